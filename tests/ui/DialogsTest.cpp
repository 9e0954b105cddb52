// The alarm window, the program information dialog and the start-up progress window.
#include "UiFixture.h"

#include "AlarmWindow.h"
#include "CellStatus.h"
#include "PassWdDlg.h"
#include "MainWindow.h"
#include "SplashScreen.h"
#include "StatusDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace oxv::ui::test {
namespace {

using DialogsTest = UiTest;

TEST_F(DialogsTest, alarmWindow_showsTankTextThenAlarmsAndClearsOnRequest) {
    host.alarm = {"Cell Alarm Control", "12.12.2026 10:00:00 cell 3 leaking\r\n",
                  "O2-Tank low for cell(s): 4 ", true};
    TScriptedPrompts prompts;
    TfrmMain main(host, &prompts);
    main.postInfo2("Cell Alarm Control");
    main.sbInfo2Click();
    auto* alarm = main.findChild<TfrmAlarm*>("frmAlarm");
    ASSERT_NE(alarm, nullptr);
    auto* memo = alarm->findChild<QPlainTextEdit*>("msgAlarm");
    auto* field = main.findChild<QToolButton*>("sbInfo2");
    EXPECT_EQ(alarm->windowTitle(), "Cell Alarm Control");
    EXPECT_TRUE(alarm->isVisible());
    EXPECT_EQ(memo->toPlainText(), "O2-Tank low for cell(s): 4 12.12.2026 10:00:00 cell 3 leaking\n");

    alarm->findChild<QPushButton*>("btnClear")->click();
    EXPECT_FALSE(host.alarm.raised);
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(memo->toPlainText().isEmpty());
    main.sbInfo2Click(); // reopening shows the list again
    EXPECT_NE(memo->toPlainText().indexOf("cell 3 leaking"), -1);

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
    prompts.inputs = {std::string("master"), std::string(""), std::string("row")};
    EXPECT_TRUE(AskRowPassword(row, prompts, nullptr));
    EXPECT_FALSE(AskRowPassword(row, prompts, nullptr));
    EXPECT_TRUE(AskRowPassword(row, prompts, nullptr));
    EXPECT_EQ(prompts.shown[0], "password Enter row password");
    passwords().master = TStoredPassword{};
}

TEST_F(DialogsTest, hourlyValues_nowThenOneLinePerHistorySlot) {
    config().AlarmFactor_min = 60;
    cells()[2].Count = 123;
    cells()[2].History[1] = 100;
    for (std::size_t i = 2; i < cells()[2].History.size(); ++i)
        cells()[2].History[i] = kNoInt;
    const std::string text = HourlyValuesText(2);
    EXPECT_EQ(text.substr(0, 35), " (now)      123\r\n-01:00      100\r\n-");
    EXPECT_NE(text.find("-24:00         \r\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
}

} // namespace
} // namespace oxv::ui::test
