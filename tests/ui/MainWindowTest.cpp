// The main window on the offscreen platform against a fake controller: captions from the language
// file, the display modes, the lists, the message grid, the toolbar fields and the quit paths.
#include "UiFixture.h"

#include "CellStatus.h"
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace oxv::ui::test {
namespace {

// Each test sets up the fixture's configuration and host, builds a real TfrmMain, calls its
// handlers directly or clicks its buttons, and then reads the widgets back by object name.
// FormPaint() is called by hand where grids or lists must be filled, so no test waits for the
// refresh timer. What the window asks of its surroundings ends up in host.calls, prompts.shown and
// dialogs.shown, and the tests compare these as whole lists or by entry, so the order of steps
// counts as much as their presence.
class MainWindowTest : public UiTest {
protected:
    // The window gets a pointer to prompts and works on the fixture's host. Tests hold it in a
    // local, so it is destroyed before either of them.
    std::unique_ptr<TfrmMain> makeWindow() { return std::make_unique<TfrmMain>(host, &prompts); }
    // Looks through the whole widget tree by Qt object name, so renaming a widget breaks the tests
    // even if its caption stays. EXPECT is used because gtest's ASSERT macros need a function that
    // returns void.
    template <class T> T* child(TfrmMain& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Goes from the page widget to its index, so the order of the tabs doesn't matter. A page that
    // is not in PageControl gives index -1 and an empty text.
    QString tabText(TfrmMain& w, const char* page) {
        auto* tabs = child<QTabWidget>(w, "PageControl");
        return tabs->tabText(tabs->indexOf(child<QWidget>(w, page)));
    }

    // answers feeds the questions and inputs the text entries, both used up from the front. shown
    // collects what was displayed, with a lead such as "i " or "! " that belongs to the compared
    // text.
    TScriptedPrompts prompts;
};

TEST_F(MainWindowTest, captions_comeFromLanguageFileWithDesignDefaults) {
    // Must run before makeWindow() for the captions to be translated. The German texts below show
    // that the file reached the widgets, the English ones that the design text stays where there
    // is no translation.
    loadLanguage();
    auto w = makeWindow();
    EXPECT_EQ(w->windowTitle(), "Oxvina");
    EXPECT_EQ(tabText(*w, "MsgPage"), "Meldungen");
    EXPECT_EQ(tabText(*w, "RowsPage"), "Meas. series");
    EXPECT_EQ(child<QPushButton>(*w, "btnNewRow")->text(), "neu...");
    EXPECT_EQ(child<QPushButton>(*w, "btnRow2Template")->text(), "create Template");
    EXPECT_EQ(child<QMenu>(*w, "MenuCmd_File")->title(), "&Datei");
    EXPECT_EQ(child<QAction>(*w, "MenuCmd_File_Exit")->text(), "&Quit");
    EXPECT_EQ(child<QAction>(*w, "MenuCmd_File_Exit")->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(child<QToolButton>(*w, "sbQuit")->toolTip(), "Oxvina beenden");
    EXPECT_EQ(child<QToolButton>(*w, "sbStatus")->toolTip(), "Program status information");
    EXPECT_EQ(child<QToolButton>(*w, "sbDevStatus")->text(), "Geraete: OK");
    EXPECT_EQ(child<QGroupBox>(*w, "rgCellMode")->title(), "Anzeige");
    for (int n : {1, 24})
        EXPECT_NE(w->findChild<QLabel*>(QString("lblDevice%1").arg(n)), nullptr) << n;
}

TEST_F(MainWindowTest, displayModes_threeWithoutCO2FiveWithIt) {
    loadLanguage();
    for (bool withCO2 : {false, true}) {
        // Set before the window is built, and a new window is made for each pass, so the number of
        // modes can follow the flag.
        config().withCO2 = withCO2;
        auto w = makeWindow();
        w->FormPaint();
        const auto items = child<QGroupBox>(*w, "rgCellMode")->findChildren<QRadioButton*>();
        // ASSERT, because items[2] below would be out of range with a shorter list.
        ASSERT_EQ(items.size(), withCO2 ? 5 : 3);
        EXPECT_EQ(items[0]->text(), "Imp");
        EXPECT_EQ(items[2]->text(), "O2 TS");
        EXPECT_EQ(w->cellMode(), 1);
    }
}

TEST_F(MainWindowTest, paint_fillsGridInSelectedMode) {
    loadLanguage();
    config().Cells = 14;
    TRow& row = host.addRow("A", 4, false);
    // Cell 8 is expected in rows 2 and 3, column 2: column 0 is the header, the first group holds
    // 6 cells, and 8 - 6 = 2. The upper row of a group shows the status, the lower one the value.
    mapCell(8, row, cs_Running);
    cells()[8].Count = 7;
    auto w = makeWindow();
    w->FormPaint();
    auto* grid = child<QTableWidget>(*w, "CellsGrid");
    ASSERT_EQ(grid->rowCount(), 4);
    EXPECT_GE(grid->columnWidth(0), 110);
    EXPECT_EQ(grid->item(2, 2)->text(), "running  [I]  mA*");
    EXPECT_EQ(grid->item(3, 2)->text(), "         7 mg/l");
    // No FormPaint() follows, so setCellMode() itself has to refresh the grid. The same count of 7
    // then appears without its unit.
    w->setCellMode(0);
    EXPECT_EQ(grid->item(3, 2)->text(), "         7");
}

TEST_F(MainWindowTest, headerColumn_growsWhenCaseTemperatureTextGetsLonger) {
    config().Cells = 12;
    config().DecimalComma = true;
    SetDecimalComma(true);
    auto w = makeWindow();
    w->FormPaint();
    auto* grid = child<QTableWidget>(*w, "CellsGrid");
    const int before = grid->columnWidth(0);
    host.temperatures[1] = -123456.75; // "T=-123456,8 °C" instead of "T=-"
    w->FormPaint();
    const QString text = grid->item(1, 0)->text();
    // The compared part ends before the decimals, so neither the rounding to one place nor the
    // separator affects this check.
    ASSERT_TRUE(text.contains("T=-123456")) << text.toStdString();
    QFont bold = grid->font();
    // The width is measured in bold, so the column has to be wide enough for a header in the bold
    // face too.
    bold.setBold(true);
    EXPECT_GE(grid->columnWidth(0), QFontMetrics(bold).horizontalAdvance(text));
    EXPECT_GE(grid->columnWidth(0), before);
    // The setting is not tied to this window, so it is switched back for the tests that run
    // afterwards in the same process.
    SetDecimalComma(false);
}

TEST_F(MainWindowTest, doubleClick_opensStatusOrDebugDialogOfTheCell) {
    config().Cells = 12;
    auto w = makeWindow();
    std::vector<std::pair<int, bool>> opened;
    // Records the requests as cell and debug flag. The next test leaves this hook unset and gets
    // the real dialogs.
    w->onCellDialog = [&](int cell, bool debug) { opened.emplace_back(cell, debug); };
    // Row 3 / 2 gives group 1, and 1 * 6 + column 2 gives cell 8. Row 2 lies in the same group, so
    // the second double click must name cell 8 as well, this time with the debug flag.
    w->CellsGridDblClick(3, 2); // second group, value row
    w->lblTactClick();          // debug page on
    EXPECT_TRUE(w->debugPageVisible());
    w->CellsGridDblClick(2, 2);
    w->lblTactClick();
    EXPECT_FALSE(w->debugPageVisible());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], std::make_pair(8, false));
    EXPECT_EQ(opened[1], std::make_pair(8, true));
}

TEST_F(MainWindowTest, doubleClick_opensCellStatusDialogOrDebugWindow) {
    config().Cells = 12;
    auto w = makeWindow();
    std::string title;
    // The handler stands in for the user: it has to end the dialog, and it copies the title while
    // the dialog still exists.
    dialogs.handlers.push_back([&](QDialog& d) {
        title = d.windowTitle().toStdString();
        d.accept();
    });
    w->CellsGridDblClick(3, 2);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"frmCellStatus"});
    EXPECT_EQ(title, "Information for cell 8");
    w->lblTactClick(); // debug page on: the non-modal debug window
    // Group 0, column 1 is cell 1. The debug window is not modal, so it needs no handler and can
    // be examined after the call returns.
    w->CellsGridDblClick(0, 1);
    EXPECT_TRUE(w->cellDebugWindow().isVisible());
    EXPECT_EQ(w->cellDebugWindow().cell(), 1);
    w->cellDebugWindow().btnOKClick();
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(MainWindowTest, debugPage_withFlagSetFirstClickKeepsItSecondHides) {
    // With the flag set before construction the page is visible from the start. The first click
    // then changes nothing visible and only the second hides it, whereas without the flag the
    // first click shows the page.
    dbg().bDebug_USB_Data = true;
    auto w = makeWindow();
    EXPECT_TRUE(w->debugPageVisible());
    w->lblTactClick();
    EXPECT_TRUE(w->debugPageVisible());
    w->lblTactClick();
    EXPECT_FALSE(w->debugPageVisible());
}

TEST_F(MainWindowTest, rowLists_showStateAndNameAndSetListIndex) {
    loadLanguage();
    TRow& r1 = host.addRow("Sludge A", 4, false);
    TRow& t1 = host.addRow("Template 301F", 3, true);
    TRow& uncreated = host.addRow("never created", 3, false, 0);
    // Added after the uncreated row, which appears in neither list. ListIndex therefore counts
    // list entries, not rows: this is the fourth row added but gets index 1, while the template
    // starts again at 0 in its own list.
    TRow& r2 = host.addRow("Sludge B", 6, false);
    auto w = makeWindow();
    w->FormPaint();
    auto* rows = child<QListWidget>(*w, "RowsList");
    auto* templates = child<QListWidget>(*w, "TemplateList");
    ASSERT_EQ(rows->count(), 2);
    EXPECT_EQ(rows->item(0)->text(), "[running]      Sludge A");
    EXPECT_EQ(rows->item(1)->text(), "[stopped]      Sludge B");
    ASSERT_EQ(templates->count(), 1);
    EXPECT_EQ(templates->item(0)->text(), "Template 301F");
    EXPECT_EQ(r1.ListIndex, 0);
    EXPECT_EQ(r2.ListIndex, 1);
    EXPECT_EQ(t1.ListIndex, 0);
    (void)uncreated;

    // A row action rebuilds the list at the next paint and keeps the selection.
    rows->setCurrentRow(1);
    // The new name alone does not change the list. The test calls no FormPaint() after the click,
    // so the button's handler has to bring about the repaint.
    r2.Name = "Sludge B2";
    child<QPushButton>(*w, "btnEditRow")->click();
    EXPECT_EQ(rows->item(1)->text(), "[stopped]      Sludge B2");
    EXPECT_EQ(rows->currentRow(), 1);
}

TEST_F(MainWindowTest, messageGrid_showsNewestFirstAfterRingWraps) {
    auto w = makeWindow();
    // One message more than the 500 grid rows: row r shows message 501 - r, so row 499 holds
    // message 2 and message 1 has dropped out.
    for (int k = 1; k <= 501; ++k)
        AddMessage("message " + std::to_string(k), true);
    w->FormPaint();
    auto* grid = child<QTableWidget>(*w, "MsgGrid");
    ASSERT_EQ(grid->rowCount(), 500);
    EXPECT_TRUE(grid->item(0, 0)->text().endsWith("message 501"));
    EXPECT_TRUE(grid->item(1, 0)->text().endsWith("message 500"));
    EXPECT_TRUE(grid->item(499, 0)->text().endsWith("message 2"));
}

TEST_F(MainWindowTest, messageButtons_postSaveAndDelete) {
    messages().setFileName(tmp.file("OxvinaNT.Msg"));
    ASSERT_TRUE(messages().openForAppend());
    auto w = makeWindow();
    // One entry for each of the three clicks below, in this order.
    prompts.inputs = {std::string("tank refilled"), std::string(), std::nullopt};
    w->btnNewMsgClick();
    w->btnNewMsgClick(); // empty answer: nothing
    w->btnNewMsgClick(); // Cancel: nothing
    auto* grid = child<QTableWidget>(*w, "MsgGrid");
    EXPECT_TRUE(grid->item(0, 0)->text().endsWith("tank refilled"));
    EXPECT_FALSE(grid->item(1, 0)->text().contains("tank refilled"));

    prompts.inputs = {tmp.file("saved.Msg")};
    w->btnSaveMsgsClick();
    EXPECT_NE(oxv::test::readFile(tmp.file("saved.Msg")).find("tank refilled"), std::string::npos);

    prompts.answers = {TAnswer::No, TAnswer::Yes};
    w->btnDelMsgsClick();
    // A newer message now stands above it, hence row 1 instead of row 0. The answer No must leave
    // the text in place.
    EXPECT_TRUE(grid->item(1, 0)->text().endsWith("tank refilled"));
    w->btnDelMsgsClick();
    // Deleting leaves a message of its own, so the grid is not empty afterwards.
    EXPECT_TRUE(grid->item(0, 0)->text().endsWith("Messages deleted"));
    EXPECT_EQ(prompts.shown.back(), "?2 Delete all messages ?");
    messages().close();
}

TEST_F(MainWindowTest, deviceErrorList_namesEveryFaultUnderTheHeaderOrSaysAllAnswer) {
    auto w = makeWindow();
    w->sbDevStatusClick();
    // Changed while the window exists: the list is put together at each click, not when the window
    // is built.
    host.faults = {{"O2-1", "no answer"}, {"EC71 (EC71-1)", "offline"}};
    w->sbDevStatusClick();
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[0], "i All devices answer.");
    EXPECT_EQ(
        prompts.shown[1],
        "! Devices in error and/or missing state:\r\n  - O2-1: no answer\r\n  - EC71 (EC71-1): offline");
}

TEST_F(MainWindowTest, toolbarFields_postedFromAnotherThreadReachTheWidgets) {
    auto w = makeWindow();
    std::thread t([&] {
        w->postDevStatus("Devices: NOT OK", false);
        w->postInfo1("Check USB (1)  (O2-1)", true);
        w->postInfo2("Cell Alarm Control");
        w->postDeviceLine(3, "V1# -> 0012");
        w->postDeviceLine(99, "ignored");
    });
    t.join();
    QApplication::processEvents();
    EXPECT_EQ(child<QToolButton>(*w, "sbDevStatus")->text(), "Devices: NOT OK");
    EXPECT_EQ(child<QLabel>(*w, "sbInfo1")->text(), "Check USB (1)  (O2-1)");
    EXPECT_EQ(child<QToolButton>(*w, "sbInfo2")->text(), "Cell Alarm Control");
    EXPECT_EQ(child<QLabel>(*w, "lblDevice3")->text(), "V1# -> 0012");
}

TEST_F(MainWindowTest, rowAutoSave_skipsDuringStartupAndBusyCycles) {
    auto w = makeWindow();
    host.startup = true;
    w->RowAutoSaveTimer();
    host.startup = false;
    // Startup is already over here, so each condition is shown to block the save by itself.
    // Skipped saves are not made up later: the three calls leave a single "saveRows".
    runState().cdmBusy = true;
    w->RowAutoSaveTimer();
    runState().cdmBusy = false;
    w->RowAutoSaveTimer();
    EXPECT_EQ(host.calls, std::vector<std::string>{"saveRows"});
}

TEST_F(MainWindowTest, timers_takeTheirIntervalsFromTheConfiguration) {
    // Both values are set before the window is built, which is when the timers take them. The
    // refresh interval stays at 1000 ms.
    config().DeviceCheckTimer_mSec = 2500;
    config().RowAutoSave_mSec = 60000;
    auto w = makeWindow();
    EXPECT_EQ(child<QTimer>(*w, "RefreshTimer")->interval(), 1000);
    EXPECT_EQ(child<QTimer>(*w, "DeviceCheckTimer")->interval(), 2500);
    EXPECT_EQ(child<QTimer>(*w, "RowAutoSave")->interval(), 60000);
    EXPECT_TRUE(child<QTimer>(*w, "RefreshTimer")->isActive());
}

// The quit paths: menu command and window close.
TEST_F(MainWindowTest, quitWithoutRunningRows_neverAsksToStoreAndRunsAllSteps) {
    auto w = makeWindow();
    w->MenuCmd_File_ExitClick();
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_TRUE(w->closing());
    EXPECT_FALSE(runState().running.load());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stopTimers", "saveRows(backup)", "saveState",
                                                    "writeTankData", "quit"}));
}

TEST_F(MainWindowTest, quitQuestions_answersDecideWhatHappens) {
    // answers is both the script and the measure of how many questions may come: the loop derives
    // from its size whether the store question was due.
    struct Case {
        const char* name;
        bool confirm;
        std::deque<TAnswer> answers;
        bool closes;
        std::vector<std::string> calls;
        bool traced;
    };
    const std::vector<std::string> steps = {"stopTimers", "saveRows(backup)", "saveState", "writeTankData",
                                            "quit"};
    // The store comes after the timers stopped (which reads the devices' queues), so the stored
    // values include the tacts since the last poll.
    std::vector<std::string> withStore = steps;
    // Position 1 puts the update right behind "stopTimers" and ahead of "saveRows(backup)", so the
    // backup already contains the stored values.
    withStore.insert(withStore.begin() + 1, "updateAll(true)");
    const Case cases[] = {
        {"cancel at store question", false, {TAnswer::Cancel}, false, {}, false},
        {"no at store question", false, {TAnswer::No}, true, steps, false},
        {"yes at store question", false, {TAnswer::Yes}, true, withStore, true},
        {"no at confirm", true, {TAnswer::No}, false, {}, false},
        {"yes at confirm, yes at store", true, {TAnswer::Yes, TAnswer::Yes}, true, withStore, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace is closed and removed so that text from an earlier case cannot satisfy the
        // search below. SetUp() is run again because a case that closes leaves running at false,
        // while "no at confirm" later expects it to be true.
        traceLog().close();
        std::filesystem::remove(tmp.file("trace.Dbg"));
        SetUp();
        host.calls.clear();
        // One running row is what makes the store question come up; without one the menu command
        // quits unasked.
        host.running = 1;
        config().ConfirmQuit = c.confirm;
        prompts.answers = c.answers;
        prompts.shown.clear();
        auto w = makeWindow();
        w->MenuCmd_File_ExitClick();
        // An answer left over would mean that an expected question was never asked.
        EXPECT_TRUE(prompts.answers.empty());
        EXPECT_EQ(w->closing(), c.closes);
        EXPECT_EQ(runState().running.load(), !c.closes);
        EXPECT_EQ(host.calls, c.calls);
        EXPECT_EQ(traceText().find("calling Rows.Update(True)") != std::string::npos, c.traced);
        const bool askedStore =
            std::find(prompts.shown.begin(), prompts.shown.end(),
                      "?3 Store current value of data values (O2/CO2) with actual time ?") !=
            prompts.shown.end();
        // For "no at confirm" this compares 1 with 2, so the store question must not have
        // appeared. For "yes at confirm, yes at store" it is 2 and 2, so it must have.
        EXPECT_EQ(askedStore, c.answers.size() == (c.confirm ? 2u : 1u));
    }
}

TEST_F(MainWindowTest, quitPassword_wrongOrCancelledKeepsRunning) {
    passwords().quit.set("secret");
    auto w = makeWindow();
    prompts.inputs = {std::string("guess"), std::nullopt, std::string("secret")};
    w->MenuCmd_File_ExitClick();
    w->MenuCmd_File_ExitClick();
    // Neither the wrong password nor Cancel may start any quit step, not even stopping the timers;
    // host.calls has to be empty.
    EXPECT_FALSE(w->closing());
    EXPECT_TRUE(host.calls.empty());
    w->MenuCmd_File_ExitClick();
    EXPECT_TRUE(w->closing());
    EXPECT_EQ(prompts.shown[0], "password Enter quit password");
}

TEST_F(MainWindowTest, windowClose_runsQuitStepsWithoutTankFile) {
    host.running = 1;
    auto w = makeWindow();
    prompts.answers = {TAnswer::Cancel, TAnswer::Yes};
    // A QCloseEvent starts out accepted, so a refusal is only seen if the window ignores it
    // explicitly. sendEvent() delivers at once, and the flag can be read right after it.
    QCloseEvent refused;
    QApplication::sendEvent(w.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_TRUE(host.calls.empty());
    QCloseEvent accepted;
    QApplication::sendEvent(w.get(), &accepted);
    EXPECT_TRUE(accepted.isAccepted());
    // Compared with the menu path, "writeTankData" and "quit" are absent, while the timers still
    // stop before the update and the backup.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"stopTimers", "updateAll(true)", "saveRows(backup)", "saveState"}));
    EXPECT_NE(traceText().find("Exit (x)"), std::string::npos);
}

} // namespace
} // namespace oxv::ui::test
