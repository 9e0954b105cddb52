// The configuration dialog, the device edit dialog and the device terminal over a headless
// controller on the simulated demo plant (manual clock, scripted message boxes). What the dialogs
// did is read back from the simulated devices' command logs and from the configuration file.
#include "ConfigDialog.h"
#include "DeviceDialogs.h"
#include "LockRules.h"
#include "MainWindow.h"
#include "PlantController.h"
#include "UiFixture.h"
#include "WindowHost.h"

#include "Cells.h"
#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
#include "PassWd.h"
#include "RunState.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <sstream>

namespace oxv::test {
namespace {

using ui::TAnswer;
using ui::TfrmConfigDlg;

// A newline at the end of the text adds no empty last line, so "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The usual order is start(), then changes to config() or passwords(), then run(), because the
// dialog takes over the settings when it is executed. The prompts queue holds the scripted
// replies, and prompts.shown records each box, where a message begins with "!", a question with
// "?" and a password request with "password".
class ConfigDialogTest : public PlantController {
protected:
    void TearDown() override {
        // Whatever the dialog did with the devices, it did off the window's thread.
        MarkWindowThread(false);
        EXPECT_EQ(DeviceIoOnWindowThreadCount(), windowIo0) << "device I/O on the window's thread";
        // Goes backwards through the chain: the dialog refers to the host and the host to the
        // controller, so each goes before what it uses.
        dlg.reset();
        host.reset();
        PlantController::TearDown();
    }
    // Starts the controller and makes the dialog over it.
    void start() {
        startController();
        // An ASSERT that fails inside startController() leaves just that function; this check
        // keeps start() from building a host over a controller that did not start.
        ASSERT_FALSE(HasFatalFailure());
        config().DataRoot = home.file("data");
        host = std::make_unique<TControllerHost>(*controller);
        dlg = std::make_unique<TfrmConfigDlg>(*host, prompts);
        // From here this thread plays the window's.
        windowIo0 = DeviceIoOnWindowThreadCount();
        // Marked after the controller has started, so the device traffic of the startup on this
        // thread is not held against the dialog.
        MarkWindowThread();
    }
    long windowIo0 = 0;
    ui::test::TNoDialogUnderLock noDialogUnderLock;
    // Answers the device dialogs opened from the configuration dialog.
    std::function<int(QDialog&)> subDialog;
    // Opens the dialog, lets work() use it, presses OK (or Cancel) and runs the steps after closing.
    void run(const std::function<void()>& work, bool ok) {
        // The hook stands in for the modal event loop. The dialogs opened from this one come
        // through the same hook, hence the comparison by address. It keeps references to the
        // arguments of run(), so it is good only until run() returns; the next run() puts its own
        // in place.
        dlg->runModal = [&, ok](QDialog& d) {
            if (&d == dlg.get()) {
                // Runs while the dialog counts as open, which is the time to look at paused
                // devices or to use the fields. A test may click OK in here itself to see a
                // refusal, and then passes ok as false so that the dialog gets closed.
                work();
                (ok ? dlg->btnOK : dlg->btnCancel)->click();
                return d.result();
            }
            // Without a handler a sub-dialog ends with 0, which is QDialog::Rejected.
            return subDialog ? subDialog(d) : 0;
        };
        dlg->Execute();
    }
    std::vector<std::string> deviceLog(const std::string& serial) {
        // The log is copied inside withDevice, so the checks work on a fixed state whatever is
        // sent afterwards.
        std::vector<std::string> log;
        plant->withDevice(serial, [&](sim::TSimDevice& d) { log = d.log; });
        return log;
    }
    // Removes the commands of the startup, so that a later check sees just what the dialog caused.
    void clearLogs() {
        for (const auto& s : plant->serials())
            plant->withDevice(s, [](sim::TSimDevice& d) { d.log.clear(); });
    }
    // Matches a whole entry: "l" is found as a command of its own and not within "l2=100".
    static bool has(const std::vector<std::string>& log, const std::string& entry) {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
    static bool hasPrefix(const std::vector<std::string>& log, const std::string& prefix) {
        // Matches the start of an entry and minds the case, so "f" covers "f1=1" but not "F1".
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }
    std::string cellText(QTableWidget* g, int row, int col) {
        auto* it = g->item(row, col);
        // Tells a missing item from one with an empty text, which a failing comparison would
        // otherwise hide.
        return it ? it->text().toStdString() : std::string("<none>");
    }
    // Reads the file on disk afresh at each call, which separates what was saved from what
    // config() holds in memory.
    std::string iniText() { return readFile(home.file("OxvinaNT.Ini")); }

    ui::test::TScriptedPrompts prompts;
    std::unique_ptr<TControllerHost> host;
    std::unique_ptr<TfrmConfigDlg> dlg;
};

// 125 is above the limit and no multiple of six, 13 is within the limit but no multiple, 12
// passes.
TEST_F(ConfigDialogTest, cellCount_onlyMultiplesOfSixUpTo120Pass) {
    start();
    struct Case {
        const char* cells;
        bool accepted;
    };
    for (const Case c : {Case{"125", false}, Case{"13", false}, Case{"12", true}}) {
        SCOPED_TRACE(c.cells);
        prompts.shown.clear();
        // Only an accepted value gets as far as the question about saving, so only that case
        // queues a reply.
        if (c.accepted)
            prompts.answers = {TAnswer::No};
        bool stayedOpen = false;
        // Sets the hook directly instead of using run(), because the button that closes the dialog
        // depends on the outcome: OK is tried first, and Cancel is clicked only if the dialog is
        // still open.
        dlg->runModal = [&](QDialog&) {
            dlg->NrCells->setText(c.cells);
            dlg->btnOK->click();
            stayedOpen = !dlg->acceptedWithOK();
            if (stayedOpen)
                dlg->btnCancel->click();
            return dlg->result();
        };
        dlg->Execute();
        // A refused value must keep the dialog open and an accepted one must close it; both
        // directions are checked with one comparison.
        EXPECT_EQ(stayedOpen, !c.accepted);
        // The message names the field.
        EXPECT_EQ(!prompts.shown.empty() &&
                      prompts.shown.front().rfind("! Invalid value entered ! (", 0) == 0 &&
                      prompts.shown.front().find("Cells") != std::string::npos,
                  !c.accepted)
            << (prompts.shown.empty() ? "" : prompts.shown.front());
    }
    // The refused 125 and 13 have left no trace in the settings.
    EXPECT_EQ(config().Cells, 12);
}

// The number fields take the ranges of the keys they edit: counts of cells and cases, the baud rate,
// the EC71 calibration points, period and reads; a text that is no number is refused as well.
TEST_F(ConfigDialogTest, numberFields_refuseValuesBeyondTheirKeysRange) {
    start();
    config().withCO2 = true;
    config().EC71_Present = true; // the EC71 page shows its calibration points
    struct Case {
        // A pointer to member lets the table name a field of the dialog; it is bound to the actual
        // dialog in the loop.
        QLineEdit* TfrmConfigDlg::*field;
        const char* text;
        bool accepted;
    };
    // The values sit at or near the ends of the ranges: 41 cases are refused and 40 pass, 4
    // calibration points are refused and 3 pass. Accepted values stay in config() for the cases
    // that follow, and each field ends with its accepted one, which is what the checks after the
    // loop read.
    const Case cases[] = {
        {&TfrmConfigDlg::NrCells, "0", false},          {&TfrmConfigDlg::NrCells, "126", false},
        {&TfrmConfigDlg::NrCells, "120", true},         {&TfrmConfigDlg::NrCases, "0", false},
        {&TfrmConfigDlg::NrCases, "41", false},         {&TfrmConfigDlg::NrCases, "four", false},
        {&TfrmConfigDlg::NrCases, "40", true},          {&TfrmConfigDlg::FT_BaudRate, "0", false},
        {&TfrmConfigDlg::FT_BaudRate, "-9600", false},  {&TfrmConfigDlg::FT_BaudRate, "fast", false},
        {&TfrmConfigDlg::FT_BaudRate, "9600", true},    {&TfrmConfigDlg::EC71_nCals, "0", false},
        {&TfrmConfigDlg::EC71_nCals, "4", false},       {&TfrmConfigDlg::EC71_nCals, "3", true},
        {&TfrmConfigDlg::EC71_mmTimerInt, "0", false},  {&TfrmConfigDlg::EC71_mmTimerInt, "600000", false},
        {&TfrmConfigDlg::EC71_mmTimerInt, "500", true}, {&TfrmConfigDlg::EC71_maxReadData, "0", false},
        {&TfrmConfigDlg::EC71_maxReadData, "8", true},
    };
    for (const Case& c : cases) {
        QLineEdit* field = (*dlg).*c.field;
        SCOPED_TRACE(field->objectName().toStdString() + "=" + c.text);
        prompts.shown.clear();
        // Assigned anew for each case, so a reply that a refused case did not use cannot pile up.
        // The last case is an accepted one and uses its reply.
        prompts.answers = {TAnswer::No};
        bool stayedOpen = false;
        dlg->runModal = [&](QDialog&) {
            field->setText(c.text);
            dlg->btnOK->click();
            stayedOpen = !dlg->acceptedWithOK();
            if (stayedOpen)
                dlg->btnCancel->click();
            return dlg->result();
        };
        dlg->Execute();
        EXPECT_EQ(stayedOpen, !c.accepted);
        // In an accepted case the first box is the save question, which starts with "?2", so the
        // comparison with the "!" message is false as wanted.
        EXPECT_EQ(!prompts.shown.empty() &&
                      prompts.shown.front().rfind("! Invalid value entered ! (", 0) == 0,
                  !c.accepted)
            << (prompts.shown.empty() ? "" : prompts.shown.front());
    }
    EXPECT_EQ(config().Cells, 120);
    EXPECT_EQ(config().Cases, 40);
    EXPECT_EQ(config().FT_Baudrate, 9600);
    EXPECT_EQ(config().EC71_NrOfCalibrationPoints, 3);
    config().EC71_Present = false;
}

TEST_F(ConfigDialogTest, passwordConfirmationMismatch_keepsTheDialogOpen) {
    start();
    // Starts as true, so the check below fails if the work is not run at all.
    bool accepted = true;
    run(
        [&] {
            dlg->ConfigPwd->setText("abc");
            dlg->confirmConfigPwd->setText("abd");
            dlg->btnOK->click();
            accepted = dlg->acceptedWithOK();
        },
        false);
    EXPECT_FALSE(accepted);
    ASSERT_FALSE(prompts.shown.empty());
    EXPECT_EQ(prompts.shown.front(), "! Config password is not confirmed ! (Config password)");
    // A mismatch takes over neither of the two texts.
    EXPECT_TRUE(passwords().config.empty());
}

TEST_F(ConfigDialogTest, emptyPasswordFields_keepThePasswords) {
    passwords().quit.set("q1");
    start();
    passwords().quit.set("q1");
    // An empty field means no change, not an empty password: the quit password keeps its hash, and
    // the configuration password, which was not set, stays unset.
    const std::string hash = passwords().quit.hash;
    prompts.answers = {TAnswer::No};
    run([] {}, true);
    EXPECT_EQ(passwords().quit.hash, hash);
    EXPECT_TRUE(passwords().config.empty());
}

TEST_F(ConfigDialogTest, newMasterPassword_needsTheOldOne) {
    struct Case {
        const char* entered;
        bool changed;
    };
    start();
    for (const Case c : {Case{"wrong", false}, Case{"old", true}}) {
        SCOPED_TRACE(c.entered);
        // Puts the old password back for each round, so the outcome does not depend on the round
        // before.
        passwords().master.set("old");
        prompts.shown.clear();
        // The reply to the request for the old password, which OK brings up before a new master
        // password is taken.
        prompts.inputs = {std::string(c.entered)};
        if (c.changed)
            prompts.answers = {TAnswer::No};
        bool accepted = false;
        run(
            [&] {
                dlg->MasterPwd->setText("new");
                dlg->confirmMasterPwd->setText("new");
                dlg->btnOK->click();
                // Read inside the work, because run() clicks Cancel afterwards.
                accepted = dlg->acceptedWithOK();
            },
            false);
        EXPECT_EQ(accepted, c.changed);
        EXPECT_EQ(prompts.shown.front(), "password Enter old master password");
        // The two checks belong together: exactly one of the two passwords must be valid after
        // each round.
        EXPECT_EQ(passwords().master.matches("new"), c.changed);
        EXPECT_EQ(passwords().master.matches("old"), !c.changed);
    }
}

// "No" refuses the file, not the changes: the settings hold for the running program while the file
// stays the same byte for byte.
TEST_F(ConfigDialogTest, okWithNoAtSaveQuestion_changesSettingsButNotTheFile) {
    start();
    const std::string before = iniText();
    prompts.answers = {TAnswer::No};
    run(
        [&] {
            dlg->NrCases->setText("2");
            dlg->csvColSep->setText(";");
        },
        true);
    // Stops here if there is no box, since the next line reads the first entry.
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].rfind("?2 Save changes to configuration file ?", 0), 0u);
    EXPECT_EQ(config().Cases, 2);
    EXPECT_EQ(config().csvColSep, ";");
    // The web status and the MQTT publisher see the change at once, as a whole.
    EXPECT_EQ(configSnapshot()->Cases, 2);
    EXPECT_EQ(configSnapshot()->csvColSep, ";");
    EXPECT_EQ(iniText(), before);
    // Closing the dialog has resumed the measurement that its opening paused.
    EXPECT_TRUE(runState().measuring());
}

TEST_F(ConfigDialogTest, okWithYes_writesOnlyTheChangedKeys) {
    start();
    std::string baseline;
    prompts.answers = {TAnswer::Yes};
    run(
        [&] {
            // What a save writes with nothing changed, at this moment.
            ASSERT_TRUE(config().saveConfig(controller->ini()));
            // Saving can rewrite parts of the file by itself. Taking the baseline after a save
            // without changes leaves the three edits below as the difference.
            baseline = iniText();
            dlg->NrCases->setText("2");
            dlg->csvColSep->setText(","); // a new installation starts with ";"
            dlg->ConfirmExit->setChecked(true);
        },
        true);
    const auto was = lines(baseline);
    const auto now = lines(iniText());
    // The comparison goes by line number, so a line added or lost would shift all that follow;
    // equal counts are checked first.
    ASSERT_EQ(was.size(), now.size());
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < was.size(); ++i)
        if (was[i] != now[i])
            changed.push_back(now[i]);
    // The file has its own names and forms: the ConfirmExit box is stored as ConfirmQuit, and a
    // ticked box as -1.
    EXPECT_EQ(changed, (std::vector<std::string>{"Cases=2", "ConfirmQuit=-1", "csvColSep=,"}));
    // The lines of the file the controller started with are all still there, in their order.
    const auto original = lines(readFile(OXV_SOURCE_DIR "/sim/plants/demo12-OxvinaNT.Ini"));
    // The search goes on from the last hit and does not return to the start, so a line that is
    // present but out of order counts as missing.
    auto it = now.begin();
    // Compares comments and section headings alone, because the values on the key lines may
    // differ.
    for (const auto& l : original)
        if (l.rfind(";", 0) == 0 || l.rfind("[", 0) == 0) {
            it = std::find(it, now.end(), l);
            EXPECT_NE(it, now.end()) << l;
        }
}

TEST_F(ConfigDialogTest, cancel_stillResumesTheDevicesAndTheMeasurement) {
    start();
    // Without this, commands from the startup could satisfy the checks for the resuming ones.
    clearLogs();
    bool pausedWhileOpen = false;
    // Starts with a value that is neither the paused 0 nor the running 1, so a reading that was
    // not taken shows up.
    int iWhileOpen = -1;
    run(
        [&] {
            pausedWhileOpen = !runState().measuring();
            plant->withDevice("OXV12D01", [&](sim::TSimDevice& d) { iWhileOpen = d.iValue(); });
            dlg->NrCases->setText("3");
        },
        false);
    EXPECT_TRUE(pausedWhileOpen);
    EXPECT_EQ(iWhileOpen, 0);
    EXPECT_TRUE(runState().measuring());
    // The 3 typed into the field is dropped by Cancel.
    EXPECT_EQ(config().Cases, 1);
    const auto co2 = deviceLog("OXV12G01");
    ASSERT_FALSE(co2.empty());
    // The "m" has to be the last command sent to this device, not just one among others, so that
    // nothing follows the resuming.
    EXPECT_EQ(co2.back(), "m");
    for (const char* serial : {"OXV12D01", "OXV12D02"}) {
        // Both data devices have to be back at 1, not just the one looked at while the dialog was
        // open.
        plant->withDevice(serial, [](sim::TSimDevice& d) { EXPECT_EQ(d.iValue(), 1); });
        EXPECT_TRUE(has(deviceLog(serial), "l"));
    }
}

TEST_F(ConfigDialogTest, withoutCO2_neitherMeterPageShows) {
    start();
    struct Case {
        bool cdm, ec71;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        config().CDM_Present = c.cdm;
        config().EC71_Present = c.ec71;
        // All three start as true, the opposite of what is expected, so the checks fail if the
        // work is not run.
        bool cdmShown = true, ec71Shown = true, co2Shown = true;
        prompts.answers = {TAnswer::No};
        run(
            [&] {
                auto* pages = dlg->ConfigPages;
                cdmShown = pages->isTabVisible(pages->indexOf(dlg->CDMConfiguration));
                ec71Shown = pages->isTabVisible(pages->indexOf(dlg->EC71Configuration));
                co2Shown = pages->isTabVisible(pages->indexOf(dlg->CO2CellConfig));
            },
            true);
        EXPECT_FALSE(cdmShown);
        EXPECT_FALSE(ec71Shown);
        EXPECT_FALSE(co2Shown);
        // OK stores the settings, and a hidden page must not clear the flag of its meter on the
        // way: both flags are as they were before the dialog opened.
        EXPECT_EQ(config().CDM_Present, c.cdm);
        EXPECT_EQ(config().EC71_Present, c.ec71);
    }
    config().EC71_Present = false;
}

TEST_F(ConfigDialogTest, withCO2_showsThePageOfTheConfiguredMeter) {
    start();
    config().withCO2 = true;
    config().CDM_Present = true;
    // Set before run(), because the dialog fills its port field when it opens; the text read
    // inside the work must be the same setting in the same form.
    config().CDM_Port = TPortSetting::parse("2, 19200, e, 7, 1");
    bool cdmShown = false, ec71Shown = true, co2AxisShown = false;
    std::string port;
    int cxyRows = 0;
    prompts.answers = {TAnswer::No};
    run(
        [&] {
            auto* pages = dlg->ConfigPages;
            cdmShown = pages->isTabVisible(pages->indexOf(dlg->CDMConfiguration));
            ec71Shown = pages->isTabVisible(pages->indexOf(dlg->EC71Configuration));
            co2AxisShown = !dlg->goCO2YMin->isHidden();
            port = dlg->cdm_COMx->text().toStdString();
            cxyRows = dlg->Cxy->rowCount();
            // The new text goes through OK and back into a port setting, which proves that the
            // field is read as well as shown.
            dlg->cdm_COMx->setText("3, 9600, n, 8, 1");
        },
        true);
    EXPECT_TRUE(cdmShown);
    EXPECT_FALSE(ec71Shown);
    EXPECT_TRUE(co2AxisShown);
    EXPECT_EQ(port, "2, 19200, e, 7, 1");
    // 12 cells make two groups of six; without CO2 the same plant shows three rows.
    EXPECT_EQ(cxyRows, 5); // two cell groups, one case, two CO2 groups
    EXPECT_EQ(config().CDM_Port.text(), "3, 9600, n, 8, 1");
    EXPECT_TRUE(config().CDM_Present);
}

TEST_F(ConfigDialogTest, ec71Calibration_refusesACellThatIsNotConfigured) {
    start();
    config().withCO2 = true;
    config().EC71_Present = true;
    prompts.answers = {TAnswer::No};
    bool pageShown = false;
    run(
        [&] {
            auto* pages = dlg->ConfigPages;
            pageShown = pages->isTabVisible(pages->indexOf(dlg->EC71Configuration));
            EXPECT_EQ(dlg->EC71_Cells->currentText(), "1");
            // The box can be edited, so a number that is not in its list can be typed; the demo
            // plant ends at cell 12.
            dlg->EC71_Cells->setEditText("99");
            dlg->btnEC71_Calib->click();
            // The calibration's cancel button stays disabled, which shows that the refused cell
            // did not start one.
            EXPECT_FALSE(dlg->btnEC71_CalibCancel->isEnabled());
        },
        true);
    config().EC71_Present = false;
    EXPECT_TRUE(pageShown);
    // The refusal comes first in the list, since OK brings up the save question after it.
    EXPECT_EQ(prompts.shown.front(), "! Cell 99 is not a configured cell.");
}

TEST_F(ConfigDialogTest, deviceGrid_rowsFollowCellsAndCases) {
    start();
    run(
        [&] {
            dlg->NrCells->setText("13");
            // Setting the text moves no focus, so the handler for leaving the field is called by
            // hand. 13 is no multiple of six, and the grid is emptied.
            dlg->NrCellsExit();
            EXPECT_EQ(dlg->Cxy->rowCount(), 0);
            dlg->NrCells->setText("12");
            dlg->NrCases->setText("2");
            dlg->NrCellsExit();
            // Two groups of six cells and two cases make four rows. ASSERT stops the work here,
            // since the loop below reads four rows.
            ASSERT_EQ(dlg->Cxy->rowCount(), 4);
            // The last column is the number of the device in the controller's list, counted from
            // 1. The second case has no device yet, so its serial reads n/a and its number is 0.
            const std::vector<std::vector<std::string>> expected{
                {"  1-  6", "1", "OXV12D01", "1", "1", "1"},
                {"  7- 12", "1", "OXV12D02", "0", "1", "2"},
                {"Case#  1", "1", "OXV12C01", "n/a", "1", "3"},
                {"Case#  2", "2", "n/a", "n/a", "-", "0"}};
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 6; ++c)
                    EXPECT_EQ(cellText(dlg->Cxy, r, c), expected[r][c]) << r << "/" << c;
            EXPECT_EQ(dlg->CPresentUSB->rowCount(), 4);
        },
        false);
    // Each call of the exit handler brings its own hint, even the one with the refused 13; Cancel
    // adds no save question.
    EXPECT_EQ(prompts.shown, (std::vector<std::string>{"! Please restart Oxvina after this change !",
                                                       "! Please restart Oxvina after this change !"}));
}

TEST_F(ConfigDialogTest, measure_readsTheADValueOnlyFromAPresentDevice) {
    // Set before start(), so the controller comes up without the second data device.
    plant->setFault("OXV12D02", sim::TSimFault::Absent, true);
    start();
    run(
        [&] {
            dlg->ConfigPages->setCurrentWidget(dlg->CellConfig);
            struct Case {
                int row;
                const char* shown;
            };
            // Grid rows count from 0: row 0 is cell 1 on the first device, row 7 is cell 8 on the
            // absent second one, which shows a dash instead of an old or made-up value.
            for (const Case c : {Case{0, "500"}, Case{7, "-"}}) {
                dlg->CCellConfiguration->setCurrentCell(c.row, 0);
                dlg->btnMeasure->click();
                EXPECT_EQ(cellText(dlg->CCellConfiguration, c.row, 3), c.shown) << c.row;
            }
            // Selects cell 1 again, because the button works on the current row, which the loop
            // left at cell 8. The upper limit then takes over the measured 500.
            dlg->CCellConfiguration->setCurrentCell(0, 0);
            dlg->btnSetUpper->click();
            EXPECT_EQ(cellText(dlg->CCellConfiguration, 0, 2), "500");
        },
        false);
    // Cell 1 is position 1 on its device, which is the number in both commands.
    EXPECT_TRUE(has(deviceLog("OXV12D01"), "c1=1"));
    EXPECT_TRUE(has(deviceLog("OXV12D01"), "C1"));
}

TEST_F(ConfigDialogTest, writeLimits_textThatIsNoNumberStoresNoValueAndSendsNothing) {
    start();
    clearLogs();
    run(
        [&] {
            // Column 1 is the lower limit and column 2 the upper one, so cell 1 gets a text that
            // is no number and cell 2 gets 100 and 900.
            dlg->CCellConfiguration->item(0, 1)->setText("abc");
            dlg->CCellConfiguration->item(1, 1)->setText("100");
            dlg->CCellConfiguration->item(1, 2)->setText("900");
            dlg->btnWriteLU->click();
        },
        false);
    // The button stores at once, so these values remain although run() ends with Cancel. A text
    // that is no number becomes kNoInt and not 0, which would pass for a real limit.
    EXPECT_EQ(cells()[1].AD_Lower.load(), kNoInt);
    EXPECT_EQ(cells()[2].AD_Lower.load(), 100);
    const auto log = deviceLog("OXV12D01");
    // Neither limit of cell 1 may be sent, not even the upper one, while its neighbour on the same
    // device gets both.
    EXPECT_FALSE(hasPrefix(log, "l1=") || hasPrefix(log, "u1="));
    EXPECT_TRUE(has(log, "l2=100"));
    EXPECT_TRUE(has(log, "u2=900"));
    EXPECT_TRUE(has(log, "L2"));
    EXPECT_TRUE(has(log, "z"));
    // Looks into the device itself, because a command in the log does not prove that the value was
    // taken.
    plant->withDevice("OXV12D01", [](sim::TSimDevice& d) { EXPECT_EQ(d.pos[2].upper, 900); });
}

TEST_F(ConfigDialogTest, tankGrid_percentFollowsCapacityAndUse) {
    start();
    run(
        [&] {
            dlg->CCellO2Tank->item(0, 3)->setText("1000");
            dlg->CCellO2Tank->item(0, 4)->setText("250");
            // 250 of 1000 are 25 percent, worked out anew as soon as the items change. The text is
            // compared in the program's own number format and then read back as a number, so both
            // directions agree.
            EXPECT_EQ(cellText(dlg->CCellO2Tank, 0, 5), RealToText(5, 1, 25.0));
            EXPECT_DOUBLE_EQ(TextToReal(cellText(dlg->CCellO2Tank, 0, 5)), 25.0);
            dlg->btnSaveO2TankData->click();
            dlg->CCellO2Tank->setCurrentCell(1, 0);
            // Queued right before the click, since the refill asks first; saving the tank data
            // above needed no reply.
            prompts.answers = {TAnswer::Yes};
            dlg->btnO2Refill->click();
            EXPECT_EQ(cellText(dlg->CCellO2Tank, 1, 4), "0");
            EXPECT_DOUBLE_EQ(TextToReal(cellText(dlg->CCellO2Tank, 1, 5)), 0.0);
        },
        false);
    // Saved by the button, so Cancel does not take it back.
    EXPECT_EQ(cells()[1].O2TankMaxImp.load(), 1000);
    EXPECT_EQ(cells()[1].O2TankActImp.load(), 250);
    EXPECT_NE(readFile(home.file("O2_TankData.Txt")).find("1000"), std::string::npos);
    EXPECT_EQ(prompts.shown.back(), "?2 Refill O2 Tank of cell 2");
    // A refill sets the capacity to the configured default and the use to 0.
    EXPECT_EQ(cells()[2].O2TankMaxImp.load(), config().DefMaxO2Imp);
    EXPECT_EQ(cells()[2].O2TankActImp.load(), 0);
    // The refill time is cut to the whole day: 45000.6 would be stored as 45000.
    EXPECT_EQ(cells()[2].O2LastRefill.load(), static_cast<double>(static_cast<long>(CurrentTime())));
    // The refill is in the tank file at once (the one refill of the cell status window too).
    EXPECT_NE(readFile(home.file("O2_TankData.Txt"))
                  .find("C2=" + IntToText(cells()[2].O2TotalCount.load()) + ", " +
                        DateText(cells()[2].O2LastRefill.load()) + ", " + IntToText(config().DefMaxO2Imp) +
                        ", 0\r\n"),
              std::string::npos);
    const auto list = messages().FillMessageGrid();
    ASSERT_FALSE(list.empty());
    EXPECT_NE(list.front().find("Refill O2 Tank of cell 2"), std::string::npos);
}

TEST_F(ConfigDialogTest, editCaseDevice_writesNoDataDeviceSettings) {
    start();
    clearLogs();
    int stores = -1;
    // Remembers how often the data device has stored its settings; the edit of another device must
    // not raise the count.
    plant->withDevice("OXV12D01", [&](sim::TSimDevice& d) { stores = d.storeCount; });
    bool casePageShown = false;
    run(
        [&] {
            dlg->Cxy->setCurrentCell(2, 0); // case 1
            // The hook in run() looks at subDialog at the moment a dialog opens, so it can be set
            // within the work, just before the click that needs it.
            subDialog = [&](QDialog& d) {
                auto* edit = dlg->deviceEdit();
                if (&d == edit) {
                    casePageShown = edit->pcDevice->currentWidget() == edit->CaseDevice;
                    EXPECT_EQ(edit->txtDev_CaseNr->text(), "1");
                    EXPECT_EQ(edit->cbDevSerial->currentText(), "OXV12C01");
                    // Plays the user's OK; the edit dialog then takes over its fields.
                    return static_cast<int>(QDialog::Accepted);
                }
                return 0;
            };
            dlg->btnEditDeviceClick();
        },
        false);
    EXPECT_TRUE(casePageShown);
    // Row 2 of the grid is device 3 of the list, the first one after the two data devices.
    const auto& d = controller->oxvina()->devices().device(3);
    EXPECT_EQ(d.Type, 2);
    EXPECT_EQ(d.SerialNr, "OXV12C01");
    // Searches the logs of all three devices, since a setting sent to the wrong one would be as
    // bad. The forms with "=" match writing a value, so reading it is still allowed.
    for (const char* serial : {"OXV12C01", "OXV12D01", "OXV12D02"})
        for (const char* setting : {"e", "n", "w", "d", "f1=", "f2=", "f3="})
            EXPECT_FALSE(hasPrefix(deviceLog(serial), setting)) << serial << " " << setting;
    plant->withDevice("OXV12D01", [&](sim::TSimDevice& dev) { EXPECT_EQ(dev.storeCount, stores); });
}

// "Refresh" searches the bus again: the configured devices go on with the bridges found, so the
// device dialog shows their settings and OK keeps them, and the device check finds them well.
TEST_F(ConfigDialogTest, refreshThenEdit_devicesKeepTheirBridgesAndSettings) {
    start();
    const auto& list = controller->oxvina()->devices();
    // The configured master setting and the device's own switch can differ, so both are noted
    // before the refresh and compared with what the dialog shows.
    const bool master = list.device(1).Master;
    bool deviceMaster = false;
    plant->withDevice("OXV12D01", [&](sim::TSimDevice& d) { deviceMaster = d.master(); });
    // Makes sure that all devices were online before; otherwise the checks after the refresh would
    // prove nothing. The list counts from 1.
    for (int n = 1; n <= list.nDevices(); ++n)
        ASSERT_TRUE(list.device(n).online) << n;
    // Clears old messages, so that a device reported as down further below must come from the time
    // after the refresh.
    messages().DeleteMessages();
    std::string e, masterShown;
    run(
        [&] {
            dlg->btnRefresh->click();
            for (int n = 1; n <= list.nDevices(); ++n) {
                EXPECT_TRUE(list.device(n).online) << n;
                // The index leads into the list of the bridges found on the bus, and 0 means none.
                EXPECT_GT(list.device(n).iUSBDeviceList, 0) << n;
                // A new search can hand out new handles. The device must hold the one of its entry
                // now; with an old one its next command would fail.
                EXPECT_EQ(list.device(n).FTHandle.load(),
                          list.usbEntry(list.device(n).iUSBDeviceList).FTHandle)
                    << n;
            }
            dlg->Cxy->setCurrentCell(0, 0); // cells 1-6: data device 1
            subDialog = [&](QDialog& d) {
                auto* edit = dlg->deviceEdit();
                if (&d == edit) {
                    // Stays empty if the settings could not be read from the device, which the
                    // check after run() reports.
                    e = edit->txtDev_E->text().toStdString();
                    masterShown = edit->cbDev_M->isChecked() ? "1" : "0";
                    // The device's own switch is shown; where it is not the configured one, it says so.
                    EXPECT_EQ(!edit->lblDev_MasterNote->isHidden(), deviceMaster != master);
                    return static_cast<int>(QDialog::Accepted);
                }
                return 0;
            };
            dlg->btnEditDeviceClick();
        },
        false);
    EXPECT_FALSE(e.empty()) << "the device's settings were not read";
    EXPECT_EQ(masterShown, deviceMaster ? "1" : "0");
    MarkWindowThread(false); // the plant runs: the poll is not the window's
    // The qualified name is needed because run() of this fixture hides the one that lets the plant
    // run on.
    PlantController::run(30);
    MarkWindowThread();
    for (const std::string& line : messages().FillMessageGrid())
        EXPECT_EQ(line.find("is down"), std::string::npos) << line;
    // A stale handle might show up in the trace alone, without any message to the user, so the
    // trace file is searched as well.
    EXPECT_EQ(oxv::test::readFile(traceLog().fileName()).find("Invalid handle"), std::string::npos);
}

TEST_F(ConfigDialogTest, initQueue_sendsOnlyWithOK) {
    start();
    clearLogs();
    run(
        [&] {
            dlg->Cxy->setCurrentCell(0, 0); // cells 1-6: data device 1
            // Cancel comes first on purpose: if the click sent anything at once, or Cancel did not
            // drop the queue, the log would already hold an "f" command before the round with OK.
            for (const int answer : {QDialog::Rejected, QDialog::Accepted}) {
                // The reply is captured by value, as each round installs its own handler.
                subDialog = [&, answer](QDialog& d) {
                    if (&d == dlg->deviceEdit())
                        dlg->deviceEdit()->btnDev_f0->click();
                    return answer;
                };
                dlg->btnEditDeviceClick();
                if (answer == QDialog::Rejected) {
                    EXPECT_FALSE(hasPrefix(deviceLog("OXV12D01"), "f"));
                    // The field shows the new value at once although nothing has been sent: the
                    // button fills the form and queues the commands, and OK sends them.
                    EXPECT_EQ(dlg->deviceEdit()->txtDev_F3->text(), "0");
                }
            }
        },
        false);
    const auto log = deviceLog("OXV12D01");
    // Each value that is written is also asked for again under the capital letter.
    for (const char* entry : {"f1=1", "F1", "f2=1", "F2", "f3=0", "F3", "z"})
        EXPECT_TRUE(has(log, entry)) << entry;
    EXPECT_TRUE(has(log, "m0") || has(log, "m1"));
    // The other data device gets nothing, since the queue belongs to the device selected in the
    // grid.
    EXPECT_FALSE(hasPrefix(deviceLog("OXV12D02"), "f"));
}

TEST_F(ConfigDialogTest, terminal_showsTheRawAnswer) {
    start();
    std::string result;
    run(
        [&] {
            dlg->Cxy->setCurrentCell(1, 0); // data device 2
            subDialog = [&](QDialog& d) {
                auto* t = dlg->deviceTerminal();
                if (&d == t) {
                    EXPECT_EQ(t->windowTitle().contains("V1.4.1"), true);
                    t->DT_Command->setText("Z#");
                    t->btnDT_SendCommand->click();
                    // Copied before the terminal is set up again, which empties the field.
                    result = t->DT_Result->text().toStdString();
                    // Opened again: empty fields, the command field ready.
                    t->setDevice(host->commands(), 2);
                    EXPECT_TRUE(t->DT_Command->text().isEmpty());
                    EXPECT_TRUE(t->DT_Result->text().isEmpty());
                }
                // The terminal sends each command as its button is clicked, so its result code
                // does not matter here.
                return 0;
            };
            dlg->btnDeviceTerminalClick();
        },
        false);
    // The answer appears as the device gave it, with the echoed letter and the closing "#".
    EXPECT_EQ(result, "Z=OXV/USB V1.4.1#");
}

TEST_F(ConfigDialogTest, dataRootChooser_takesTheChosenDirectory) {
    start();
    // The scripted input takes the place of the directory chooser.
    prompts.inputs = {home.path()};
    prompts.answers = {TAnswer::No};
    run([&] { dlg->btnDataRootSelect->click(); }, true);
    // The directory gets a slash at its end, so file names can be appended to it directly.
    EXPECT_EQ(config().DataRoot, home.path() + "/");
}

TEST_F(ConfigDialogTest, configPassword_refusedOpensNothing) {
    start();
    passwords().config.set("secret");
    prompts.inputs = {std::string("guess")};
    bool opened = false;
    // The hook is set directly because it must not be called at all: the request for the password
    // comes before the dialog opens.
    dlg->runModal = [&](QDialog&) {
        opened = true;
        return 0;
    };
    dlg->Execute();
    EXPECT_FALSE(opened);
    // A refused password leaves the measurement running, since the devices are not paused for it.
    EXPECT_TRUE(runState().measuring());
    // One wrong entry ends the attempt: there is no second request and no further box.
    EXPECT_EQ(prompts.shown, (std::vector<std::string>{"password Enter configuration password"}));
}

TEST_F(ConfigDialogTest, mainWindowMenu_opensTheDialogOnTheDevices) {
    start();
    // Declared before the timer, so the window that the timer's handler refers to lives longer
    // than the timer.
    ui::TfrmMain main(*host, &prompts);
    int rows = -1;
    // Cancel once the dialog is shown (its opening pauses the devices off the window first).
    QTimer shown;
    shown.setInterval(10);
    // The menu call below does not return until the dialog is closed, so the closing has to come
    // from the event loop. The handler looks every 10 ms, because the dialog may not exist yet or
    // may not be visible.
    QObject::connect(&shown, &QTimer::timeout, [&] {
        auto* d = main.configDialog();
        if (d == nullptr || !d->isVisible())
            return;
        // Stopped before the click, so that the handler does not run again while the dialog
        // closes.
        shown.stop();
        rows = d->Cxy->rowCount();
        d->btnCancel->click();
    });
    shown.start();
    main.MenuCmd_File_ConfigClick();
    // Two groups of six cells and one case. The initial -1 would remain if the dialog had not been
    // seen open.
    EXPECT_EQ(rows, 3);
    EXPECT_TRUE(runState().measuring());
}

} // namespace
} // namespace oxv::test
