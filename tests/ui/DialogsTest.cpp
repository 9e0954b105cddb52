// The alarm window, the program information dialog and the start-up progress window.
#include "UiFixture.h"

#include "AlarmWindow.h"
#include "CellStatus.h"
#include "MainWindow.h"
#include "PassWdDlg.h"
#include "RowCellEdit.h"
#include "SplashScreen.h"
#include "StatusDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>

namespace oxv::ui::test {
namespace {

using DialogsTest = UiTest;

// Enter and Esc in a question give the answer that changes nothing; the buttons speak the language
// of the texts.
TEST_F(DialogsTest, questionBoxes_defaultKeepsThingsAndButtonsAreTranslated) {
    struct Case {
        bool german, withCancel;
        std::vector<std::string> buttons;
        // Text of the button that must be both the default and the escape button: "No" in a
        // two-button box, "Cancel" once there is one.
        std::string keeps;
    };
    const Case cases[] = {
        {false, false, {"&Yes", "&No"}, "&No"},
        {false, true, {"&Yes", "&No", "Cancel"}, "Cancel"},
        {true, false, {"&Ja", "&Nein"}, "&Nein"},
        {true, true, {"&Ja", "&Nein", "Abbrechen"}, "Abbrechen"},
    };
    for (const Case& c : cases) {
        // The text table outlives a pass of the loop, so it is emptied before the next language is
        // loaded; the labels then come from the file this case names.
        texts().clear();
        texts().LoadTexts(std::string(OXV_SOURCE_DIR) +
                          (c.german ? "/lang/German.Txt" : "/lang/English.Txt"));
        // The box is built but not run, so its buttons can be inspected without a modal loop that
        // somebody would have to answer.
        const auto box = QuestionBox(nullptr, "Exit Oxvina ?", c.withCancel);
        std::vector<std::string> buttons;
        for (QAbstractButton* b : box->buttons())
            buttons.push_back(b->text().toStdString());
        // Both lists are sorted because the order of the buttons depends on the box's layout; the
        // check is about which labels exist, not where they stand.
        std::sort(buttons.begin(), buttons.end());
        std::vector<std::string> expected = c.buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(buttons, expected);
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text().toStdString(), c.keeps);
        EXPECT_EQ(box->escapeButton(), box->defaultButton());
    }
    // The German texts of the last case are still loaded here, and the button of a notice reads
    // "OK" all the same.
    const auto notice = NoticeBox(nullptr, true, "Oxvina", "Invalid value entered !");
    ASSERT_NE(notice->defaultButton(), nullptr);
    EXPECT_EQ(notice->defaultButton()->text().toStdString(), "OK");
}

// The file dialogs start in the folder of the last file chosen, else in the documents folder.
TEST_F(DialogsTest, fileDialogs_startInTheLastFolderElseTheDocuments) {
    const std::string documents =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    struct Case {
        std::string chosen, startsIn;
    };
    // The order of the cases matters, since the remembered folder carries over from one to the
    // next: the bare name expects "exports" because the case before it chose exports/day.csv.
    const Case cases[] = {
        {"", documents},
        {tmp.file("exports/day.csv"), tmp.file("exports")},
        {"no-folder.csv", tmp.file("exports")}, // a bare name changes nothing
        {tmp.file("pdf/report.pdf"), tmp.file("pdf")},
    };
    for (const Case& c : cases) {
        if (!c.chosen.empty())
            RememberDialogFolder(c.chosen);
        if (c.chosen.empty() && DialogStartFolder() != documents)
            continue; // an earlier test of this process chose a file already
        EXPECT_EQ(DialogStartFolder(), c.startsIn) << c.chosen;
    }
}

// The lock rule is counted where every dialog and box opens: one opened under the rows lock is
// seen (the fixtures then fail the test), one opened after it is released is not.
TEST_F(DialogsTest, dialogOpenedUnderTheRowsLock_isCounted) {
    TScriptedPrompts prompts;
    // One answer for each of the two RunModal calls below. Both reject at once, so that the calls
    // return.
    dialogs.handlers.push_back([](QDialog& d) { d.reject(); });
    dialogs.handlers.push_back([](QDialog& d) { d.reject(); });
    QDialog dlg;
    // The counter runs on across tests, so the checks compare with its value at the start and not
    // with zero.
    const long before = DialogsUnderLockCount();
    {
        // The lock lives as long as this block. Within it one warning and one modal dialog open,
        // which makes the 2 expected below; the same pair after the closing brace must add
        // nothing.
        const TRowsReadScope read;
        prompts.warning(nullptr, "under the lock");
        RunModal(dlg);
    }
    EXPECT_EQ(DialogsUnderLockCount(), before + 2);
    prompts.warning(nullptr, "after it");
    RunModal(dlg);
    EXPECT_EQ(DialogsUnderLockCount(), before + 2);
    EXPECT_NE(traceText().find("dialog opened while the rows lock is held"), std::string::npos);
    // Moves the fixture's own mark up by the two openings counted above, else its check would fail
    // this test. If the number of openings in the locked block changes, this number must change
    // with it.
    noDialogUnderLock.at += 2; // planted on purpose
}

// The window puts the tank text in front of the alarm list. Its two clear buttons differ: btnClear
// resets the raised flag and the field in the main window but leaves the list, btnClearList
// empties the list as well.
TEST_F(DialogsTest, alarmWindow_showsTankTextThenAlarmsAndClearsOnRequest) {
    host.alarm = {"Cell Alarm Control", "12.12.2026 10:00:00 cell 3 leaking\r\n",
                  "O2-Tank low for cell(s): 4 ", true};
    TScriptedPrompts prompts;
    TfrmMain main(host, &prompts);
    // Fills the field first, so that finding it empty after the clear proves that the button did
    // it.
    main.postInfo2("Cell Alarm Control");
    main.sbInfo2Click();
    auto* alarm = main.findChild<TfrmAlarm*>("frmAlarm");
    ASSERT_NE(alarm, nullptr);
    auto* memo = alarm->findChild<QPlainTextEdit*>("msgAlarm");
    auto* field = main.findChild<QToolButton*>("sbInfo2");
    EXPECT_EQ(alarm->windowTitle(), "Cell Alarm Control");
    EXPECT_TRUE(alarm->isVisible());
    // The tank text ends in a blank and not in a line break, so the first alarm follows on the
    // same line. The text widget gives back "\r\n" as "\n".
    EXPECT_EQ(memo->toPlainText(), "O2-Tank low for cell(s): 4 12.12.2026 10:00:00 cell 3 leaking\n");

    alarm->findChild<QPushButton*>("btnClear")->click();
    EXPECT_FALSE(host.alarm.raised);
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(memo->toPlainText().isEmpty());
    main.sbInfo2Click(); // reopening shows the list again
    EXPECT_NE(memo->toPlainText().indexOf("cell 3 leaking"), -1);

    // The first clear dropped the flag and emptied the field. Both are set again, otherwise the
    // checks after btnClearList would pass even if it left them alone.
    host.alarm.raised = true;
    main.postInfo2("Cell Alarm Control");
    alarm->findChild<QPushButton*>("btnClearList")->click();
    EXPECT_EQ(memo->toPlainText(), "");
    EXPECT_EQ(host.alarm.text, "");
    EXPECT_FALSE(host.alarm.raised);
    EXPECT_EQ(field->text(), "");

    alarm->findChild<QPushButton*>("btnOK")->click();
    EXPECT_FALSE(alarm->isVisible());
}

// The alarm indicator is where the eye goes: it counts the alarms of the alarm window, is red while
// one is not cleared, and opens the window.
TEST_F(DialogsTest, alarmIndicator_countsTheAlarmsRedWhileRaisedAndOpensTheWindow) {
    struct Case {
        std::string text;
        bool raised;
        std::string caption;
    };
    // Caption and colour come from different sources: the number follows the lines in the text,
    // the red follows the raised flag. Two lines, each led by "\r\n", give "Alarms: 2"; the last
    // case keeps its count of 1 without the red.
    const Case cases[] = {
        {"", false, "Alarms: 0"},
        {"\r\n04.01.2027 10:00:00 No poll of the data devices for 16 s: measuring has stopped", true,
         "Alarms: 1"},
        {"\r\n04.01.2027 10:00:00 cell 3 leaking\r\n04.01.2027 10:05:00 Connection to Data Device Cell 1-6 "
         "is down.",
         true, "Alarms: 2"},
        {"\r\n04.01.2027 10:00:00 cell 3 leaking", false, "Alarms: 1"}, // cleared indicator: the line stays
    };
    TScriptedPrompts prompts;
    TfrmMain main(host, &prompts);
    // A child widget counts as visible only when its window is shown, so isVisible() below needs
    // this.
    main.show();
    auto* indicator = main.findChild<QToolButton*>("sbAlarms");
    ASSERT_NE(indicator, nullptr);
    for (const Case& c : cases) {
        host.alarm.text = c.text;
        host.alarm.raised = c.raised;
        // Called directly, so the indicator takes over the host's new state without waiting for a
        // paint event.
        main.FormPaint();
        EXPECT_EQ(indicator->text().toStdString(), c.caption);
        EXPECT_TRUE(indicator->isVisible());
        // Comparing two truth values checks both directions: red when raised, and not red when it
        // is not.
        EXPECT_EQ(indicator->palette().color(QPalette::Button) == QColor(Qt::red), c.raised) << c.caption;
    }
    // The state of the last case still holds, so the window must open even though no alarm is
    // raised.
    indicator->click();
    auto* alarm = main.findChild<TfrmAlarm*>("frmAlarm");
    ASSERT_NE(alarm, nullptr);
    EXPECT_TRUE(alarm->isVisible());
    alarm->close();
}

// The option decides first: without it both lines stay blank, even with CDM_Present set. With it
// CDM goes before EC71, and USB/AD is named when neither is present.
TEST_F(DialogsTest, statusDialog_co2LinesFollowTheConfiguredOption) {
    struct Case {
        bool withCO2, cdm, ec71;
        const char* option;
        const char* device;
    };
    const Case cases[] = {
        {false, true, false, "", ""},
        {true, true, true, "CO2-Option", "CDM-Device"},
        {true, false, true, "CO2-Option", "EC71-Device"},
        {true, false, false, "CO2-Option", "USB/AD-Device"},
    };
    for (const Case& c : cases) {
        config().withCO2 = c.withCO2;
        config().CDM_Present = c.cdm;
        config().EC71_Present = c.ec71;
        TfrmStatus dlg;
        dlg.fill(kInternalVersion);
        EXPECT_EQ(dlg.findChild<QLabel*>("lblCO2Option")->text(), c.option);
        EXPECT_EQ(dlg.findChild<QLabel*>("lblCO2OptionCDM")->text(), c.device);
    }
}

TEST_F(DialogsTest, statusDialog_showsTitleCellsAndTrader) {
    config().Title = "Oxvina/NT";
    config().Cells = 48;
    // The array counts from 0 and the labels from 1, so entry 0 appears in lblTraderInfo1.
    config().TraderInfo[0] = "Lab Supplies Ltd";
    TfrmStatus dlg;
    dlg.fill(kInternalVersion);
    EXPECT_EQ(dlg.windowTitle(), "Oxvina status information");
    EXPECT_EQ(dlg.findChild<QLabel*>("lblTitleVersion")->text(), "Oxvina/NT - 2.6.4 (31.10.2023)");
    EXPECT_EQ(dlg.findChild<QLabel*>("lblNrCells")->text(), "Nr. of cells: 48");
    EXPECT_EQ(dlg.findChild<QLabel*>("lblTraderInfo1")->text(), "Lab Supplies Ltd");
    EXPECT_EQ(dlg.findChild<QLabel*>("lblInterfaceCardName")->text(), "FT232R USB UART");
    EXPECT_EQ(dlg.findChild<QLabel*>("lblInternalVersion")->text(), "2.6.4 (31.10.2023)");
}

TEST_F(DialogsTest, splash_cancelSetsFlagUntilReset) {
    TfrmSplashScreen splash;
    // A second name for the same object: the progress calls go through the base class, while the
    // widgets are looked up in the window.
    TStartupProgress& progress = splash;
    progress.setTask("Synchronizing Oxvina with Devices...");
    progress.setDevices(4, 2, "2/4");
    progress.setValuesVisible(false);
    EXPECT_EQ(splash.findChild<QLabel*>("lblTask")->text(), "Synchronizing Oxvina with Devices...");
    EXPECT_EQ(splash.findChild<QLabel*>("lblNrDevices")->text(), "2/4");
    EXPECT_FALSE(progress.cancelRequested());
    splash.findChild<QPushButton*>("btnCancel")->click();
    EXPECT_TRUE(progress.cancelRequested());
    progress.resetCancel();
    EXPECT_FALSE(progress.cancelRequested());
}

TEST_F(DialogsTest, passwordWindow_hidesTheEntryAndReturnsItOnlyWithOK) {
    TfrmPassWd dlg;
    EXPECT_EQ(dlg.findChild<QLabel*>("lblPassword")->text(), "Password");
    EXPECT_EQ(dlg.Password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dlg.btnOK->isDefault());
    std::string title;
    // The handler runs while ask() is still waiting in its modal loop. It therefore stores the
    // title in a variable outside, to be compared once ask() has returned.
    dialogs.handlers.push_back([&](QDialog& d) {
        title = d.windowTitle().toStdString();
        EXPECT_TRUE(dlg.Password->text().isEmpty()); // emptied before it shows
        dlg.Password->setText("s3cret");
        dlg.btnOK->click();
    });
    EXPECT_EQ(dlg.ask(""), std::optional<std::string>("s3cret"));
    EXPECT_EQ(title, "Enter valid password");
    // Cancel refuses even with the right text in the field.
    dialogs.handlers.push_back([&](QDialog&) {
        dlg.Password->setText("s3cret");
        dlg.btnCancel->click();
    });
    EXPECT_EQ(dlg.ask("Enter quit password"), std::nullopt);
}

TEST_F(DialogsTest, rowPassword_emptyPassesWithoutPromptMasterPassesAnyRow) {
    TScriptedPrompts prompts;
    EXPECT_TRUE(AskRowPassword(TStoredPassword{}, prompts, nullptr));
    EXPECT_TRUE(prompts.shown.empty());
    TStoredPassword row;
    row.set("row");
    passwords().master.set("master");
    // The answers are used up in this order, one per call below: the master password passes, the
    // second answer is refused, the row's own password passes.
    prompts.inputs = {std::string("master"), std::string(""), std::string("row")};
    EXPECT_TRUE(AskRowPassword(row, prompts, nullptr));
    EXPECT_FALSE(AskRowPassword(row, prompts, nullptr));
    EXPECT_TRUE(AskRowPassword(row, prompts, nullptr));
    EXPECT_EQ(prompts.shown[0], "password Enter row password");
    // The master password is shared state that outlives this test, so it is taken out again for
    // the tests that follow.
    passwords().master = TStoredPassword{};
}

TEST_F(DialogsTest, hourlyValues_nowThenOneLinePerHistorySlot) {
    // With 60 here slot 1 is labelled -01:00 and slot 24 -24:00.
    config().AlarmFactor_min = 60;
    cells()[2].Count = 123;
    cells()[2].History[1] = 100;
    // Slots holding kNoInt still get their line, with blanks in place of the number.
    for (std::size_t i = 2; i < cells()[2].History.size(); ++i)
        cells()[2].History[i] = kNoInt;
    const std::string text = HourlyValuesText(cells()[2]);
    // Each full line has 15 characters plus "\r\n", so two lines make 34 and the 35th is the "-"
    // that starts the third.
    EXPECT_EQ(text.substr(0, 35), " (now)      123\r\n-01:00      100\r\n-");
    EXPECT_NE(text.find("-24:00         \r\n"), std::string::npos);
    // One line for now and 24 for the history slots.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
}

// The cell dialog shows two decimals: OK writes back only the fields the user changed, so renaming
// a check cell of a running row keeps its index, P(TC) and BTh1 to the last decimal. A "|" in the
// designation is refused.
TEST_F(DialogsTest, cellDialog_writesBackOnlyChangedFields_refusesBar) {
    TScriptedPrompts prompts;
    TfrmRowCellEdit dlg(prompts);
    TRow row = TRow::Create(0);
    TRowCell cell;
    cell.CellNr = 3;
    cell.Designation = "check";
    // The numbers here carry a third decimal on purpose: a trip through a two-decimal field would
    // turn 1.234 into 1.23 and show up in the checks below.
    cell.Vol = 164.125;
    cell.Mode = 1;
    cell.Index = 2.125;
    cell.PTC = 100.125;
    cell.BTh1 = 1.234;
    dialogs.handlers.push_back([](QDialog& d) {
        // The cast to a reference throws if a dialog of another type opens, so the handler cannot
        // work on the wrong one.
        auto& c = dynamic_cast<TfrmRowCellEdit&>(d);
        c.RowCell_Name->setText("check renamed");
        c.btnOK->click();
    });
    // edit() returns 1 after OK and 2 after Cancel.
    ASSERT_EQ(dlg.edit(row, cell, 0, 4, 3), 1);
    EXPECT_EQ(cell.Designation, "check renamed");
    EXPECT_DOUBLE_EQ(cell.Vol, 164.125);
    EXPECT_DOUBLE_EQ(cell.Index, 2.125);
    EXPECT_DOUBLE_EQ(cell.PTC, 100.125);
    EXPECT_DOUBLE_EQ(cell.BTh1, 1.234);

    // A field the user changed is read.
    dialogs.handlers.push_back([](QDialog& d) {
        auto& c = dynamic_cast<TfrmRowCellEdit&>(d);
        c.RowCell_Vol->setText("200");
        c.btnOK->click();
    });
    ASSERT_EQ(dlg.edit(row, cell, 0, 3, 3), 1);
    EXPECT_DOUBLE_EQ(cell.Vol, 200);
    // Still the third decimal after a second OK: changing the volume does not cause the
    // neighbouring fields to be read.
    EXPECT_DOUBLE_EQ(cell.BTh1, 1.234);

    bool stayedOpen = false;
    dialogs.handlers.push_back([&](QDialog& d) {
        auto& c = dynamic_cast<TfrmRowCellEdit&>(d);
        c.RowCell_Name->setText("a|b");
        c.btnOK->click();
        // Must be noted inside the handler, because the dialog is closed by the time edit()
        // returns.
        stayedOpen = c.isVisible();
        // The refused OK leaves the dialog open, so Cancel is needed to end the modal run.
        c.btnCancel->click();
    });
    EXPECT_EQ(dlg.edit(row, cell, 0, 3, 3), 2);
    EXPECT_TRUE(stayedOpen);
    ASSERT_FALSE(prompts.shown.empty());
    EXPECT_EQ(prompts.shown.back(), "! The designation may not contain \"|\" or line breaks !");
    EXPECT_EQ(cell.Designation, "check renamed");
}

} // namespace
} // namespace oxv::ui::test
