// A fake controller behind the main window, scripted message boxes and dialogs, and a fixture for
// the window tests (on top of the fresh process state every test begins with: points as decimal
// separators, measuring, the trace log in a temporary folder, the dialogs scripted).
#pragma once

#include "MainWindowHost.h"
#include "Modal.h"
#include "PlantCommands.h"
#include "Prompts.h"

#include "Cells.h"
#include "Config.h"
#include "DialogRules.h"
#include "Messages.h"
#include "PassWd.h"
#include "Row.h"
#include "RunState.h"
#include "Texts.h"
#include "Trace.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oxv::ui::test {

class TFakeHost : public TMainWindowHost {
public:
    std::vector<std::unique_ptr<TRow>> rows;
    int running = 0;
    std::map<int, int> deviceCaseOfCell; // cell -> case (default 1 for cells 1..120)
    std::map<int, double> temperatures;  // case -> temperature
    int lastTact = 10;
    double co2 = 4.5, lfAdc = 0.75;
    std::vector<TDeviceFault> faults;
    TAlarmData alarm;
    bool startup = false;
    std::vector<std::string> calls; // what the window asked for, in order
    TPlantCommands plant;           // over the process-wide cells and rows, no hardware

    TRow& addRow(const std::string& name, int state, bool isTemplate, TDateTime created = 45000) {
        rows.push_back(std::make_unique<TRow>());
        TRow& r = *rows.back();
        r.Name = name;
        r.State = state;
        r.isTemplate = isTemplate;
        r.Created = created;
        // The size is taken after the push, so the first row gets 1001 and the second 1002. The
        // numbers stay unique only while no row is removed from the vector.
        r.UniqueNr = 1000 + static_cast<int>(rows.size());
        r.Tact = 30;
        return r;
    }

    std::vector<const TRow*> rowList() override {
        std::vector<const TRow*> list;
        for (auto& r : rows)
            list.push_back(r.get());
        return list;
    }
    void setListIndex(int uniqueNr, int listIndex) override {
        for (auto& r : rows)
            if (r->UniqueNr == uniqueNr)
                r->ListIndex = listIndex;
    }
    void changeGraphSettings(int uniqueNr, const std::function<void(TRow&)>& change) override {
        for (auto& r : rows)
            if (r->UniqueNr == uniqueNr)
                change(*r);
    }
    int runningRowCount() const override { return running; }
    void updateAllRows(bool force) override {
        calls.push_back(force ? "updateAll(true)" : "updateAll(false)");
    }
    bool saveRows(bool backup) override {
        calls.push_back(backup ? "saveRows(backup)" : "saveRows");
        return true;
    }
    int dataDeviceCaseOfCell(int cell) const override {
        const auto it = deviceCaseOfCell.find(cell);
        return it == deviceCaseOfCell.end() ? 1 : it->second;
    }
    std::optional<double> caseTemperature(int deviceCase) const override {
        const auto it = temperatures.find(deviceCase);
        return it == temperatures.end() ? std::nullopt : std::optional<double>(it->second);
    }
    int lastTactNrOfCell(int) const override { return lastTact; }
    double co2OfCell(int) const override { return co2; }
    double lfFromADC(int) const override { return lfAdc; }
    std::vector<TDeviceFault> deviceFaults() const override { return faults; }
    void stopTimers() override { calls.push_back("stopTimers"); }
    void saveState() override { calls.push_back("saveState"); }
    void writeTankData() override { calls.push_back("writeTankData"); }
    void quitApplication() override { calls.push_back("quit"); }
    void deviceCheckTick() override {}
    bool startupInProgress() const override { return startup; }
    void clearRefreshRequests() override {}
    TPlantCommands& commands() override { return plant; }
    TAlarmData alarmData() const override { return alarm; }
    void clearAlarmIndicator() override { alarm.raised = false; }
    void clearAlarmList() override {
        alarm.text.clear();
        alarm.raised = false;
    }
};

// Fails the test when a dialog or box opened while the rows lock was held (DialogRules.h).
struct TNoDialogUnderLock {
    long at = DialogsUnderLockCount(); // a test that plants one on purpose counts it in
    ~TNoDialogUnderLock() {
        EXPECT_EQ(DialogsUnderLockCount(), at) << "a dialog opened while the rows lock was held";
    }
};

// Answers the boxes from a script; a box without a scripted answer fails the test. Each box counts
// as opened (NoteDialogOpened), as the real ones do.
class TScriptedPrompts : public TUiPrompts {
public:
    std::deque<TAnswer> answers;
    // One queue serves text input, passwords, file names and directories, so entries must stand in
    // the order in which the boxes open. A nullopt entry is handed back like any other, without
    // the failure that an empty queue causes.
    std::deque<std::optional<std::string>> inputs;
    std::deque<TPrintTarget> printTargets; // answers of the print dialog
    bool printerSetupAnswer = false;
    std::vector<std::string> shown; // every box text, in order

    TAnswer question(QWidget*, const std::string& text, bool withCancel) override {
        NoteDialogOpened("question");
        shown.push_back(std::string(withCancel ? "?3 " : "?2 ") + text);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text;
            return TAnswer::Cancel;
        }
        const TAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void warning(QWidget*, const std::string& text) override {
        NoteDialogOpened("warning");
        shown.push_back("! " + text);
    }
    void information(QWidget*, const std::string&, const std::string& text) override {
        NoteDialogOpened("information");
        shown.push_back("i " + text);
    }
    std::optional<std::string> inputText(QWidget*, const std::string& caption, const std::string&) override {
        return nextInput("input " + caption);
    }
    std::optional<std::string> password(QWidget*, const std::string& title) override {
        return nextInput("password " + title);
    }
    std::optional<std::string> saveFileName(QWidget*, const std::string& title, const std::string&,
                                            const std::string&) override {
        return nextInput("save " + title);
    }
    std::optional<std::string> directoryName(QWidget*, const std::string& title,
                                             const std::string&) override {
        return nextInput("directory " + title);
    }
    std::string proposed; // the file the last save dialog proposed
    std::optional<std::string> saveFileNameAt(QWidget*, const std::string& title, const std::string&,
                                              const std::string&, const std::string& proposedPath) override {
        proposed = proposedPath;
        return nextInput("save " + title);
    }
    std::optional<std::string> openFileName(QWidget*, const std::string& title, const std::string&,
                                            const std::string&) override {
        return nextInput("open " + title);
    }
    TPrintTarget printDialog(QWidget*, QPrinter&) override {
        NoteDialogOpened("print dialog");
        shown.push_back("print dialog");
        if (printTargets.empty()) {
            ADD_FAILURE() << "unexpected print dialog";
            return TPrintTarget::Cancel;
        }
        const TPrintTarget t = printTargets.front();
        printTargets.pop_front();
        return t;
    }
    bool printerSetup(QWidget*, QPrinter&) override {
        NoteDialogOpened("printer setup");
        shown.push_back("printer setup");
        return printerSetupAnswer;
    }

private:
    std::optional<std::string> nextInput(const std::string& what) {
        NoteDialogOpened("input");
        shown.push_back(what);
        if (inputs.empty()) {
            ADD_FAILURE() << "unexpected " << what;
            return std::nullopt;
        }
        auto v = inputs.front();
        inputs.pop_front();
        return v;
    }
};

// Answers the modal dialogs in order: each handler drives one dialog's widgets (and closes it); a
// dialog without a handler fails the test and is closed as cancelled.
class TScriptedDialogs {
public:
    std::deque<std::function<void(QDialog&)>> handlers;
    std::vector<std::string> shown; // object names, in order

    void install() {
        SetModalHook([this](QDialog& d) {
            shown.push_back(d.objectName().toStdString());
            TScriptedDialogs::expectOkIsTheDefault(d);
            if (handlers.empty()) {
                ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString() << " \""
                              << d.windowTitle().toStdString() << "\"";
                return;
            }
            auto h = std::move(handlers.front());
            handlers.pop_front();
            h(d);
        });
    }
    // Enter presses OK and no other button: none becomes the default by having the focus.
    static void expectOkIsTheDefault(QDialog& d) {
        const QPushButton* ok = d.findChild<QPushButton*>("btnOK");
        for (const QPushButton* b : d.findChildren<QPushButton*>()) {
            EXPECT_FALSE(b->autoDefault())
                << d.objectName().toStdString() << ": " << b->objectName().toStdString();
            if (ok != nullptr) {
                EXPECT_EQ(b->isDefault(), b == ok)
                    << d.objectName().toStdString() << ": " << b->objectName().toStdString();
            }
        }
    }
};

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        config().DecimalComma = false;
        SetDecimalComma(false);
        runState().running = true;
        traceLog().open(tmp.file("trace.Dbg"));
        dialogs.install();
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs.handlers.empty())
            << dialogs.handlers.size() << " dialog(s) expected but not shown";
    }
    void loadLanguage() { texts().LoadTexts(std::string(OXV_TEST_DATA_DIR) + "/OxvinaNT.Txt"); }
    // Maps cell to row r and gives it a state.
    void mapCell(int cell, const TRow& r, int state) {
        rowRegistry().add(const_cast<TRow*>(&r));
        cells()[cell].Owner = r.UniqueNr;
        cells()[cell].State = state;
    }
    std::string traceText() { return oxv::test::readFile(tmp.file("trace.Dbg")); }

    TNoDialogUnderLock noDialogUnderLock;
    // Declared first and therefore destroyed last; the trace file inside it is closed in TearDown,
    // before the directory goes.
    oxv::test::TempDir tmp;
    TFakeHost host;
    TScriptedDialogs dialogs;
};

} // namespace oxv::ui::test
