// The row dialogs, the row and template page buttons and the status dialogs, driven through their
// widgets on a controller that measures on the simulated plant.
#include "PlantWindow.h"

#include "CellStatus.h"
#include "DemoHome.h"
#include "PassWdDlg.h"
#include "RowActions.h"
#include "RowCellEdit.h"
#include "RowCellsStart.h"
#include "RowDataWindow.h"
#include "RowForm.h"

#include "IniFile.h"
#include "Lifecycle.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>

namespace oxv::ui::test {
namespace {

// Runs the row, cell, start and status dialogs against a controller on the simulated plant and
// checks the outcome in the rows, the cells, the row file, the device logs and the message list. A
// modal dialog blocks the click that opens it, so its handler is queued beforehand and runs while
// the dialog is open. Dialogs opened from within a handler get theirs at the front of the queue.
// Handlers, answers and inputs left over at the end fail the test in TearDown, so each test must
// queue exactly what its steps use up.
class RowDialogsTest : public PlantWindowTest {
protected:
    // The cell dialog: optionally changes its fields, then OK.
    std::function<void(QDialog&)> cellOK(std::function<void(TfrmRowCellEdit&)> edit = {}) {
        // The edit function is captured by value, because the returned handler runs after cellOK
        // has returned.
        return [edit](QDialog& d) {
            // The cast to a reference throws std::bad_cast if another dialog appears than the one
            // expected, so a wrong order of handlers does not pass unnoticed.
            auto& dlg = dynamic_cast<TfrmRowCellEdit&>(d);
            if (edit)
                edit(dlg);
            // OK comes after the edit, so an edit that has already tried OK and was refused can
            // correct the field and leave the accepting click to this line.
            dlg.btnOK->click();
        };
    }
    // Adds the cell with that displayed number in the open row dialog; its cell dialog gets `cell`.
    void addCell(TfrmRow& dlg, int shown, std::function<void(QDialog&)> cell) {
        // The choice is found by the displayed number. A cell that is not on offer gives index -1,
        // which the next line reports with its number.
        dlg.Row_AvailableCells->setCurrentIndex(dlg.Row_AvailableCells->findText(QString::number(shown)));
        ASSERT_GE(dlg.Row_AvailableCells->currentIndex(), 0) << shown;
        // The row dialog is open at this point and later dialogs may already be queued. The cell
        // dialog comes next, so its handler must go to the front, and before the click that opens
        // it.
        dialogs.handlers.push_front(std::move(cell));
        dlg.btnRow_AddCell->click();
    }
    // A "new..." on the rows page: name, cells, then what `more` does, then OK.
    void newRow(const std::string& name, const std::vector<int>& cellNrs,
                std::function<void(TfrmRow&)> more = {}) {
        dialogs.handlers.push_back([=, this](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmRow&>(d);
            dlg.Row_Name->setText(QString::fromStdString(name));
            // The plain cells are added before `more` runs, so it finds them in the dialog. Tests
            // that need special cells pass an empty list and add them in `more`.
            for (int c : cellNrs)
                addCell(dlg, c, cellOK());
            if (more)
                more(dlg);
            dlg.btnOK->click();
        });
        // The click returns after the handler has closed the dialog, so the new row can be looked
        // up as soon as newRow returns.
        click(*window, "btnNewRow");
    }
    // Starts the row in list line 0 cell by cell (line by line of the start dialog).
    std::function<void(QDialog&)> startCells(std::vector<int> lines) {
        return [lines](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmRowCellsStartDlg&>(d);
            for (int line : lines) {
                dlg.RowCells->setCurrentRow(line);
                dlg.btnCellStart->click();
            }
            // Starting the last waiting cell closes the dialog by itself. Close is clicked just
            // when cells are left unstarted.
            if (dlg.isVisible())
                dlg.btnClose->click();
        };
    }
    // Needs no click on Close, as the dialog closes once the cells are started.
    std::function<void(QDialog&)> startAll() {
        return [](QDialog& d) { dynamic_cast<TfrmRowCellsStartDlg&>(d).btnCellStartAll->click(); };
    }
    // Reads the file anew at each call, so a check sees what has been saved up to that moment.
    std::string rowFile() { return oxv::test::readFile(home.file("OxvinaNT.Row")); }
    // Gives an empty text when no box was shown, as back() on an empty vector is undefined.
    std::string lastBox() const { return prompts.shown.empty() ? std::string() : prompts.shown.back(); }
    // Looks for a part of a line, so callers can leave out what varies. The failure is added here
    // because EXPECT_TRUE at the caller would not say which text is missing.
    bool posted(const std::string& text) {
        for (const std::string& line : messages().FillMessageGrid())
            if (line.find(text) != std::string::npos)
                return true;
        ADD_FAILURE() << "not in the message list: " << text;
        return false;
    }
};

TEST_F(RowDialogsTest, newRowStartedCellByCell_devicesGetTactAndActivationAndDataFileAppears) {
    // Cells 1 and 2 sit on the first device and cell 7 on the second, so one row covers the start
    // on both.
    newRow("Sludge A", {1, 2, 7});
    TRow* row = onlyRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Name, "Sludge A");
    ASSERT_EQ(row->NrCells, 3);
    EXPECT_EQ(row->RowCells[1].Designation, "Cell 1");
    // The cell belongs to the row as soon as the row is created, before the start.
    EXPECT_EQ(cells()[7].Owner.load(), row->UniqueNr);
    EXPECT_NE(rowFile().find("Name=Sludge A"), std::string::npos);

    dialogs.handlers.push_back([&](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmRowCellsStartDlg&>(d);
        EXPECT_EQ(dlg.windowTitle(), "Start row: Sludge A");
        ASSERT_EQ(dlg.RowCells->count(), 3);
        EXPECT_EQ(dlg.RowCells->item(2)->text().toStdString(), "assigned 7 - Cell 7 (250ml)");
        // The first cell is started alone to see the state in between: one cell running, and the
        // common start locked.
        dlg.RowCells->setCurrentRow(0);
        dlg.btnCellStart->click();
        EXPECT_FALSE(dlg.btnCellStartAll->isEnabled()); // until the dialog is closed
        EXPECT_EQ(dlg.RowCells->item(0)->text().toStdString(), "running 1 - Cell 1 (250ml)");
        for (int line : {1, 2}) {
            dlg.RowCells->setCurrentRow(line);
            dlg.btnCellStart->click();
        }
        EXPECT_FALSE(dlg.isVisible()); // the last cell closes it
    });
    pageButton("RowsList", 0, "btnStartStopRow");
    EXPECT_EQ(row->State, 4);
    EXPECT_TRUE(row->bAllCellsStarted);
    for (int c : {1, 2, 7})
        EXPECT_EQ(cells()[c].State.load(), cs_Running) << c;
    // The logs hold the commands the devices received. An activation is a<position>=1, with the
    // position counted on the device and not on the plant.
    const std::string d1 = deviceLog("OXV12D01"), d2 = deviceLog("OXV12D02");
    EXPECT_NE(d1.find("t1="), std::string::npos) << d1;
    EXPECT_NE(d1.find("a1=1"), std::string::npos) << d1;
    EXPECT_NE(d1.find("a2=1"), std::string::npos) << d1;
    EXPECT_NE(d2.find("a1=1"), std::string::npos) << d2; // cell 7 is position 1 of the second device
    // The tact queues are never cleared: what the other cells' devices queued is still to be read.
    EXPECT_EQ(d1.find("f0"), std::string::npos) << d1;
    // The flag must be down again after the start; while it is set, further starts and deletes are
    // refused.
    EXPECT_FALSE(runState().rowOperation.load());
    EXPECT_NE(rowFile().find("bAllCellsStarted=1"), std::string::npos);

    // The data file is there from the start (its header); the first cycle comes a minute later.
    const std::string dataFile = row->dataFileName();
    ASSERT_TRUE(std::filesystem::exists(dataFile));
    // The first line break is also the last character, so the file holds exactly one line, the
    // header.
    EXPECT_EQ(oxv::test::readFile(dataFile).find('\n'), oxv::test::readFile(dataFile).size() - 1);
    // 70 seconds of plant time reach past the first cycle, which comes after one minute.
    run(70);
    EXPECT_TRUE(std::filesystem::exists(dataFile));
    EXPECT_NE(oxv::test::readFile(dataFile).find("O2 7"), std::string::npos);
    // A normal start and its first cycle must not open a box.
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(RowDialogsTest, newRowStartAll_startsEveryCellAndClosesTheDialog) {
    newRow("Sludge B", {4, 5, 6});
    dialogs.handlers.push_back(startAll());
    pageButton("RowsList", 0, "btnStartStopRow");
    TRow* row = onlyRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->State, 4);
    EXPECT_TRUE(row->bAllCellsStarted);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(row->RowCells[static_cast<std::size_t>(i)].State, cs_Running) << i;
    const std::string d1 = deviceLog("OXV12D01");
    // Cells 4 to 6 have the same numbers as positions on the first device, so cell 4 is switched
    // on with a4=1.
    for (const char* cmd : {"a4=1", "a5=1", "a6=1"})
        EXPECT_NE(d1.find(cmd), std::string::npos) << cmd;
    EXPECT_EQ(d1.find("f0"), std::string::npos) << d1;
    run(70);
    EXPECT_TRUE(std::filesystem::exists(row->dataFileName()));
}

TEST_F(RowDialogsTest, cancelNewRow_leavesNoRowAndReleasesTheCell) {
    dialogs.handlers.push_back([this](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmRow&>(d);
        addCell(dlg, 3, cellOK());
        // OK in the cell dialog reserves the cell on the plant at once, while the row is still
        // being edited. Cancel in the row dialog therefore has to give it back.
        EXPECT_EQ(cells()[3].State.load(), cs_Assigned);
        dlg.btnCancel->click();
    });
    click(*window, "btnNewRow");
    EXPECT_EQ(onlyRow(), nullptr);
    EXPECT_EQ(cells()[3].Owner.load(), 0);
    EXPECT_EQ(cells()[3].State.load(), cs_Free);
    // No row entry may have reached the file, not even for the time the dialog was open.
    EXPECT_EQ(rowFile().find("Created at"), std::string::npos);
}

TEST_F(RowDialogsTest, addCellThenCancelCellDialog_leavesRowUnchangedAndCellAvailable) {
    dialogs.handlers.push_back([this](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmRow&>(d);
        // Counted before the attempt, so that the check below notices a cell that is lost from the
        // choice as well as one listed twice.
        const int available = dlg.Row_AvailableCells->count();
        addCell(dlg, 2, [](QDialog& c) { dynamic_cast<TfrmRowCellEdit&>(c).btnCancel->click(); });
        EXPECT_EQ(dlg.Row_UsedCells->count(), 0);
        EXPECT_EQ(dlg.Row_AvailableCells->count(), available);
        EXPECT_GE(dlg.Row_AvailableCells->findText("2"), 0);
        // No cell was added, so the mode of the row must still be open to change.
        EXPECT_TRUE(dlg.Row_Mode->isEnabled());
        dlg.btnCancel->click();
    });
    click(*window, "btnNewRow");
    EXPECT_EQ(cells()[2].Owner.load(), 0);
}

// One text typed into one field of an otherwise untouched new row dialog. When accepted is false,
// OK must keep the dialog open; the typing message appears on entry, before OK is clicked.
struct FieldCase {
    const char* field;
    const char* text;
    bool accepted;
    const char* typingMessage; // information shown while typing, or ""
};

TEST_F(RowDialogsTest, rowDialogChecks_refuseBadFieldsAndKeepTheDialogOpen) {
    const FieldCase cases[] = {
        {"Row_Name", "   ", false, ""},
        {"Row_Duration", "two", false, ""},
        {"Row_Interval", "", false, ""},
        {"Row_Interval", "0", false, ""}, // a slot at every tick
        {"Row_Interval", "-1", false, ""},
        {"Row_Duration", "0", false, ""},
        {"Row_AttritionDivider", "1.5", false,
         "Please use a value other than 1 only for rows with very low O2-Attrition !"},
        {"Row_AttritionDivider", "2", true,
         "Please use a value other than 1 only for rows with very low O2-Attrition !"},
        {"Row_AlarmHours", "25", false, "Valid values are 0..24"},
        {"Row_AlarmHours", "-1", false, "Valid values are 0..24"},
        {"Row_AlarmHours", "2.5", false, "Valid values are 0..24"},
        {"Row_AlarmHours", "24", true, ""},
        {"Row_LF2CO2", "abc", false, ""},
        {"Row_LF2CO2", "9,5", true, ""},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.text);
        prompts.shown.clear();
        bool stayedOpen = false;
        bool reachable = false;
        QWidget* focus = nullptr;
        dialogs.handlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmRow&>(d);
            dlg.findChild<QLineEdit*>(c.field)->setText(c.text);
            dlg.btnOK->click();
            // Read before Cancel is clicked below, which would close the dialog in either case.
            stayedOpen = dlg.isVisible();
            focus = dlg.focusWidget();
            // Only a field the operator can reach takes the focus.
            auto* field = dlg.findChild<QLineEdit*>(c.field);
            // isVisibleTo asks whether the field would show if the dialog did. It therefore also
            // works after an accepted OK has closed the dialog, and is false for a field on a
            // hidden page.
            reachable = field->isEnabled() && field->isVisibleTo(&dlg);
            if (stayedOpen)
                dlg.btnCancel->click();
        });
        click(*window, "btnNewRow");
        EXPECT_EQ(stayedOpen, !c.accepted);
        // The boxes are expected in the order in which they appear: typing first, then OK.
        // Row_AlarmHours=25 gives the note on the range and then the refusal, =24 gives no box,
        // and Row_AttritionDivider=2 gives the note alone.
        std::vector<std::string> expected;
        if (*c.typingMessage)
            expected.push_back(std::string("i ") + c.typingMessage);
        if (!c.accepted)
            expected.push_back("! Invalid value entered !");
        // The message names the field: "! Invalid value entered ! (<its caption>)".
        for (std::string& s : prompts.shown)
            if (s.rfind("! Invalid value entered ! (", 0) == 0 && s.back() == ')')
                s = "! Invalid value entered !";
        // Comparing the whole list also catches a box shown twice or in the wrong order.
        EXPECT_EQ(prompts.shown, expected);
        if (!c.accepted && reachable) {
            ASSERT_NE(focus, nullptr);
            EXPECT_EQ(focus->objectName().toStdString(), c.field);
        }
        TRow* row = onlyRow();
        EXPECT_EQ(row != nullptr, c.accepted);
        if (row != nullptr) {
            // The one accepted case for this field enters 24; in the other accepted cases the row
            // keeps the preset 1.
            EXPECT_EQ(row->AlarmHours, std::string(c.field) == "Row_AlarmHours" ? 24 : 1);
            if (std::string(c.field) == "Row_AttritionDivider") {
                EXPECT_EQ(row->AttritionDivider, 2);
            }
            if (std::string(c.field) == "Row_LF2CO2") {
                // "9,5" was typed with a comma and must be read as 9.5, not cut to 9.
                EXPECT_DOUBLE_EQ(row->LF2CO2, 9.5);
            }
            // The row goes so that onlyRow() finds the next case's row and not this one. onlyRow()
            // takes the same mutex itself, so it is called before this lock.
            std::lock_guard lock(rows().mutex());
            rows().DeleteRow(row->UniqueNr);
        }
    }
}

TEST_F(RowDialogsTest, cellDialogChecks_refuseBadAmountDriedMatterAndCheckData) {
    // A cell mode, given as the id of its button, and one bad text for one field. The id 1 is a
    // check cell and 3 a reference cell.
    struct CellCase {
        int mode;
        const char* field;
        const char* text;
    };
    const CellCase cases[] = {
        {0, "RowCell_Vol", "0"},
        {0, "RowCell_Vol", "abc"},
        {0, "RowCell_TS", ""},
        {1, "RowCell_Index", "x"},
        {1, "RowCell_PTC", "0"},
        {1, "RowCell_BTH1", "-1"},
        // The reference part of a toxicity control: an amount needs its ThOD or its formula.
        {1, "RowCell_RefPTC", "0"},
        {1, "RowCell_RefPTC", "40"},
        {1, "RowCell_RefBTH1", "x"},
        // A reference cell's amount and ThOD may stay empty; given, they are above 0.
        {3, "RowCell_PTC", "0"},
        {3, "RowCell_BTH1", "-2"},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.text);
        prompts.shown.clear();
        bool stayedOpen = false;
        dialogs.handlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmRow&>(d);
            addCell(dlg, 5, [&](QDialog& cd) {
                auto& cell = dynamic_cast<TfrmRowCellEdit&>(cd);
                // The mode comes first because it decides which fields are enabled: the amount in
                // modes 1 and 3, the reference part in mode 1 alone.
                cell.m_modes->button(c.mode)->click();
                EXPECT_EQ(cell.RowCell_PTC->isEnabled(), c.mode == 1 || c.mode == 3);
                EXPECT_EQ(cell.RowCell_RefPTC->isEnabled(), c.mode == 1);
                // Valid entries go in first and the bad text replaces one of them, so the refusal
                // can come from that field alone. With RefPTC=40 it is the missing ThOD and
                // formula that are refused.
                cell.RowCell_Index->setText("1");
                cell.RowCell_PTC->setText("100");
                cell.RowCell_BTH1->setText("2");
                cell.findChild<QLineEdit*>(c.field)->setText(c.text);
                cell.btnOK->click();
                // Noted before Cancel closes the cell dialog. The row dialog is cancelled too,
                // which frees cell 5 for the next case.
                stayedOpen = cell.isVisible();
                cell.btnCancel->click();
            });
            dlg.btnCancel->click();
        });
        click(*window, "btnNewRow");
        EXPECT_TRUE(stayedOpen);
        // Exactly one message: the check stops at the bad field and does not go on to report
        // others.
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].rfind("! Invalid value entered ! (", 0), 0u) << prompts.shown[0];
    }
}

// What the verdicts and the report need from the dialogs: a toxicity control with its reference
// part, a reference cell with its amount and ThOD, and the test identification; all in the row
// file.
TEST_F(RowDialogsTest, toxicityControlReferenceCellAndTestIdentification_reachTheRowFile) {
    // No plain cells are asked for, as each of the three needs an edit of its own: a check cell, a
    // reference cell and a blind cell.
    newRow("Tox", {}, [&](TfrmRow& dlg) {
        addCell(dlg, 1, cellOK([](TfrmRowCellEdit& c) {
                    c.m_modes->button(1)->click();
                    c.RowCell_Index->setText("1");
                    c.RowCell_PTC->setText("100");
                    c.RowCell_BTH1->setText("1");
                    // The reference part gets an amount and a formula but no ThOD; the formula
                    // alone is enough for OK to accept it.
                    c.RowCell_RefPTC->setText("40");
                    c.RowCell_RefFormula->setText("C7H5NaO2");
                }));
        addCell(dlg, 2, cellOK([](TfrmRowCellEdit& c) {
                    c.m_modes->button(3)->click();
                    c.RowCell_PTC->setText("100");
                    c.RowCell_Formula->setText("C7H5NaO2");
                    // Fills BTh1 from the formula. The row must then hold 1.6655 for this cell,
                    // although no number was typed.
                    EXPECT_TRUE(c.btnRowCell_ThODClick());
                    EXPECT_FALSE(c.RowCell_RefPTC->isEnabled());
                }));
        addCell(dlg, 3, cellOK([](TfrmRowCellEdit& c) { c.m_modes->button(2)->click(); }));
        // The identification dialog opens inside the row dialog's handler, so its own handler goes
        // to the front, like that of a cell dialog.
        dialogs.handlers.push_front([](QDialog& d) {
            d.findChild<QLineEdit*>("TestInfo_TestGuideline")->setText("OECD 301F");
            d.findChild<QLineEdit*>("TestInfo_TestSubstanceCAS")->setText("50-99-7");
            d.findChild<QLineEdit*>("TestInfo_Deviations")->setText("none");
            d.findChild<QPushButton*>("btnOK")->click();
        });
        // The call returns after the dialog has closed, with 1 for OK and 2 for Cancel. The latter
        // differs from QDialog::Rejected, which is 0.
        EXPECT_EQ(dlg.btnRow_TestInfoClick(), 1);
        // Cancel keeps what was entered before.
        dialogs.handlers.push_front([](QDialog& d) {
            d.findChild<QLineEdit*>("TestInfo_TestGuideline")->setText("ISO 9408");
            d.findChild<QPushButton*>("btnCancel")->click();
        });
        EXPECT_EQ(dlg.btnRow_TestInfoClick(), 2);
        EXPECT_EQ(dlg.testInfo().guideline, "OECD 301F");
    });
    TRow* row = onlyRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->RowCells[1].RefPTC, 40);
    EXPECT_EQ(row->RowCells[1].RefFormula, "C7H5NaO2");
    EXPECT_NEAR(row->RowCells[2].BTh1, 1.6655, 1e-9);
    EXPECT_EQ(row->TestInfo.guideline, "OECD 301F");
    EXPECT_EQ(row->TestInfo.cas, "50-99-7");
    const std::string file = rowFile();
    // The number in the key is the cell's place in the row. ToxRef1 has an empty field between the
    // amount and the formula, as no ThOD was typed, and NH4 stands there because no other nitrogen
    // form was chosen.
    for (const char* line : {"ToxRef1=40||C7H5NaO2|NH4\n", "Formula2=C7H5NaO2|NH4\n",
                             "TestGuideline=OECD 301F\n", "TestSubstanceCAS=50-99-7\n", "Deviations=none\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << file;
    // The cell in mode "reference" has what the verdicts' reference group needs.
    EXPECT_EQ(row->RowCells[2].Mode, 3);
    EXPECT_EQ(row->RowCells[2].PTC, 100);
}

// In amount mode (AT4) the cell's index names its sample: the replicates of one sample share it.
TEST_F(RowDialogsTest, at4Cells_getTheIndexOfTheirSample) {
    newRow("AT4", {}, [&](TfrmRow& dlg) {
        // Must be set before cells are added: the cell dialog follows the mode of the row and here
        // opens the index and locks P(TC).
        dlg.Row_Mode->setCurrentIndex(1);
        addCell(dlg, 1, cellOK([](TfrmRowCellEdit& c) {
                    EXPECT_TRUE(c.RowCell_Index->isEnabled());
                    EXPECT_FALSE(c.RowCell_PTC->isEnabled());
                    c.RowCell_TS->setText("50");
                    c.RowCell_Index->setText("x");
                    // This click is refused and the dialog stays open. The index is then corrected
                    // to 2, and the click in cellOK closes the dialog.
                    c.btnOK->click(); // refused: no number
                    EXPECT_TRUE(c.isVisible());
                    c.RowCell_Index->setText("2");
                }));
        addCell(dlg, 2, cellOK([](TfrmRowCellEdit& c) { c.RowCell_TS->setText("50"); }));
    });
    TRow* row = onlyRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->RowMode, 1);
    EXPECT_EQ(row->RowCells[1].Mode, 0);
    EXPECT_EQ(row->RowCells[1].Index, 2);
    // An index left empty is stored as "no value" and not as 0, which could be taken for a sample
    // of its own.
    EXPECT_TRUE(IsNoValue(row->RowCells[2].Index));
}

TEST_F(RowDialogsTest, oneCheckCell_warnsTwiceAndGetsItsIndexAndTheReferenceEntry) {
    // Returns the edit for a check cell with the given index. BTh1 is typed with the decimal
    // comma, and the row must hold 1.5.
    auto check = [](const char* index) {
        return [index](TfrmRowCellEdit& c) {
            c.m_modes->button(1)->click();
            c.RowCell_Index->setText(index);
            c.RowCell_PTC->setText("100");
            c.RowCell_BTH1->setText("1,5");
        };
    };
    newRow("Check", {}, [&](TfrmRow& dlg) { addCell(dlg, 1, cellOK(check("2"))); });
    // Both notes are information and do not stop OK: the row exists afterwards.
    EXPECT_EQ(prompts.shown, (std::vector<std::string>{
                                 "i No cell for blind substance defined - check configuration !",
                                 "i No cell for reference substance defined - check configuration !"}));
    TRow* row = onlyRow();
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->SpecialCellMode);
    // One entry for index 2 plus the closing reference entry, which is there even though the row
    // has no reference cell.
    ASSERT_EQ(row->NrSpecialCells, 2);
    EXPECT_EQ(row->SpecialCells[1].Index, 2);
    EXPECT_EQ(row->SpecialCells[2].Index, kReferenceIndex);
    EXPECT_DOUBLE_EQ(row->RowCells[1].BTh1, 1.5);

    // Two check cells with one index (the second takes P(TC) and BTh1 from the first), a blind and
    // a reference cell: one special cell for the index, no warning.
    prompts.shown.clear();
    // Edits the existing row, whose dialog already lists cell 1 with index 2; the new cells come
    // behind it.
    dialogs.handlers.push_back([&](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmRow&>(d);
        addCell(dlg, 2, cellOK([](TfrmRowCellEdit& c) {
                    c.m_modes->button(1)->click();
                    // Typing an index that is already in use brings in the values of that group,
                    // so P(TC) and BTh1 are filled without being typed.
                    c.RowCell_Index->setText("2");
                    EXPECT_EQ(c.RowCell_PTC->text(), "100");
                    EXPECT_EQ(c.RowCell_BTH1->text(), "1,5"); // the configured decimal comma
                }));
        addCell(dlg, 3, cellOK([](TfrmRowCellEdit& c) { c.m_modes->button(2)->click(); }));
        addCell(dlg, 4, cellOK([](TfrmRowCellEdit& c) { c.m_modes->button(3)->click(); }));
        // Item 1 is the second line and so the cell added first here. The text carries the values
        // taken over from cell 1.
        EXPECT_EQ(dlg.Row_UsedCells->item(1)->text().toStdString(),
                  "assigned 2 - Cell 2 (250ml), check, Index=2, P(TC)=100, BTh1=1,5");
        dlg.btnOK->click();
    });
    pageButton("RowsList", 0, "btnEditRow");
    EXPECT_TRUE(prompts.shown.empty());
    // Still 2: the second check cell shares the entry of index 2, and the blind and reference
    // cells add none of their own.
    ASSERT_EQ(row->NrSpecialCells, 2);
    EXPECT_EQ(row->SpecialCells[1].Index, 2);
    EXPECT_EQ(row->SpecialCells[2].Index, kReferenceIndex);
}

// "Reference" means two things: a cell in the reference mode and the check group the verdicts take
// for the reference substance. A reference group that is a check group of the row defines the
// reference substance: no note says it has no cells.
TEST_F(RowDialogsTest, verdictReferenceGroup_definesTheReferenceSubstance) {
    // The text typed as the verdicts' reference group, and the boxes OK must then show, in that
    // order.
    struct Case {
        const char* reference;
        std::vector<std::string> notes;
    };
    const std::string blind = "i No cell for blind substance defined - check configuration !";
    const std::string ref = "i No cell for reference substance defined - check configuration !";
    // The row has a single check group, 2. Entering 2 drops the note on the reference; 5 names a
    // group the row lacks, so that note stays and a third one says so.
    const Case cases[] = {
        {"", {blind, ref}},
        {"2", {blind}},
        {"5", {blind, ref, "i The reference group 5 of the verdicts is no check group of this row."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        prompts.shown.clear();
        dialogs.handlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmRow&>(d);
            dlg.Row_Name->setText("Reference");
            // Entered before the check cell exists. The group is therefore to be judged at OK,
            // when the cells are known.
            dlg.Row_VerdictReference->setText(c.reference);
            addCell(dlg, 1, cellOK([](TfrmRowCellEdit& e) {
                        e.m_modes->button(1)->click();
                        e.RowCell_Index->setText("2");
                        e.RowCell_PTC->setText("100");
                        e.RowCell_BTH1->setText("1.5");
                    }));
            dlg.btnOK->click();
        });
        click(*window, "btnNewRow");
        EXPECT_EQ(prompts.shown, c.notes);
        TRow* row = onlyRow();
        ASSERT_NE(row, nullptr);
        std::lock_guard lock(rows().mutex());
        // Deleting the row here bypasses the delete button. The reset that follows makes cell 1
        // available again, which the next case needs.
        rows().DeleteRow(row->UniqueNr);
        cells().resetAll(0);
    }
}

// Esc on a half-filled row dialog asks before it throws the entries away; on an untouched one it
// closes at once.
TEST_F(RowDialogsTest, escOnAHalfFilledRowDialog_asksFirst) {
    // sendEvent delivers the key before it returns, so the state of the dialog can be checked in
    // the next statement. It does not take over the event, which may thus live on the stack.
    auto esc = [](QDialog& d) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&d, &press);
    };
    dialogs.handlers.push_back([&](QDialog& d) {
        esc(d); // nothing entered: closes without a question
        EXPECT_FALSE(d.isVisible());
    });
    click(*window, "btnNewRow");
    EXPECT_TRUE(prompts.shown.empty());

    // Used up in this order: the first Esc gets No and keeps the dialog with its text, the second
    // gets Yes and closes it.
    prompts.answers = {TAnswer::No, TAnswer::Yes};
    dialogs.handlers.push_back([&](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmRow&>(d);
        dlg.Row_Name->setText("Half filled");
        esc(d);
        EXPECT_TRUE(d.isVisible()); // No: the entries stay
        EXPECT_EQ(dlg.Row_Name->text(), "Half filled");
        esc(d);
        EXPECT_FALSE(d.isVisible()); // Yes: thrown away
    });
    click(*window, "btnNewRow");
    EXPECT_EQ(prompts.shown, (std::vector<std::string>{"?2 Throw away what was entered in this dialog ?",
                                                       "?2 Throw away what was entered in this dialog ?"}));
    // Neither closing unasked nor throwing the entries away may leave a row behind.
    EXPECT_EQ(onlyRow(), nullptr);
}

TEST_F(RowDialogsTest, templateFromRow_thenRowFromTemplateMustBeAssignedBeforeStart) {
    newRow("Source", {1, 2});
    // Queued first, because the button asks for confirmation before it creates the template.
    prompts.answers.push_back(TAnswer::Yes);
    pageButton("RowsList", 0, "btnRow2Template");
    TRow* tmpl = nullptr;
    {
        // onlyRow() skips templates, so the template has to be looked up here. The lock covers the
        // walk through the list.
        std::lock_guard lock(rows().mutex());
        for (TRow* r : rows().all())
            if (r->isTemplate)
                tmpl = r;
    }
    ASSERT_NE(tmpl, nullptr);
    EXPECT_NE(tmpl->Name.find("Template created: "), std::string::npos);
    EXPECT_NE(tmpl->Name.find(" [Source]"), std::string::npos);
    ASSERT_EQ(tmpl->NrCells, 2);
    // A template keeps the number of cells and their settings but not the physical cells: the
    // entry is not valid, and its designation has a placeholder for the number.
    EXPECT_FALSE(tmpl->RowCells[1].bValid);
    EXPECT_EQ(tmpl->RowCells[1].Designation, "Cell ##");
    EXPECT_EQ(lastBox().rfind("i Template created: ", 0), 0u);

    // The source row goes, so that its cells are free for the new row.
    prompts.answers.push_back(TAnswer::Yes);
    pageButton("RowsList", 0, "btnDeleteRow");
    ASSERT_EQ(onlyRow(), nullptr);

    // A new row from the template, first left unassigned.
    prompts.answers.push_back(TAnswer::Yes);
    dialogs.handlers.push_back([](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmRow&>(d);
        ASSERT_EQ(dlg.Row_UsedCells->count(), 2);
        // The question marks stand for a cell that is still unassigned; the number behind them is
        // its place in the row.
        EXPECT_EQ(dlg.Row_UsedCells->item(0)->text().left(5), "??  1");
        dlg.Row_Name->setText("From template");
        dlg.btnOK->click();
    });
    pageButton("TemplateList", 0, "btnNewRowFromTemplate");
    TRow* row = onlyRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Name, "From template");
    // The new row is a copy with a number of its own, so the ownership of cells cannot be confused
    // with the template.
    EXPECT_NE(row->UniqueNr, tmpl->UniqueNr);
    prompts.shown.clear();
    pageButton("RowsList", 0, "btnStartStopRow");
    // The start is refused before its dialog opens: no handler is queued, so a dialog would fail
    // the test. The row stays in state 3.
    EXPECT_EQ(prompts.shown, std::vector<std::string>{"! Not all cells of From template are assigned."});
    EXPECT_EQ(row->State, 3);

    // Assigning cells 8 and 9 to the two template cells, then the start works.
    dialogs.handlers.push_back([](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmRow&>(d);
        for (int line : {0, 1}) {
            dlg.Row_UsedCells->setCurrentRow(line);
            dlg.Row_AvailableCells->setCurrentIndex(dlg.Row_AvailableCells->findText(line == 0 ? "8" : "9"));
            dlg.btnAssign->click();
        }
        EXPECT_EQ(dlg.Row_UsedCells->item(0)->text().toStdString(), "assigned 8 - Cell 8 (250ml)");
        dlg.btnOK->click();
    });
    pageButton("RowsList", 0, "btnEditRow");
    row = onlyRow();
    EXPECT_EQ(row->RowCells[1].CellNr, 8);
    // Cell 9 now belongs to the new row, so the later start can run on both cells.
    EXPECT_EQ(cells()[9].Owner.load(), row->UniqueNr);
    dialogs.handlers.push_back(startAll());
    pageButton("RowsList", 0, "btnStartStopRow");
    EXPECT_EQ(row->State, 4);
    EXPECT_EQ(cells()[8].State.load(), cs_Running);
}

TEST_F(RowDialogsTest, startAbortWhileNotAllCellsStarted_reopensTheStartDialog) {
    newRow("Half", {1, 2});
    // Starts the first of two cells and then clicks Close, as the dialog stays open while a cell
    // is waiting.
    dialogs.handlers.push_back(startCells({0}));
    pageButton("RowsList", 0, "btnStartStopRow");
    TRow* row = onlyRow();
    EXPECT_EQ(row->State, 4);
    // The row is already in state 4 with one cell still waiting. This flag, not the state, decides
    // whether the button goes on starting or asks to abort.
    EXPECT_FALSE(row->bAllCellsStarted);
    dialogs.handlers.push_back(startCells({1}));
    pageButton("RowsList", 0, "btnStartStopRow");
    // The names in the order shown: the new row with its two cell dialogs, then two start dialogs.
    // The second click thus led back to the start dialog.
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"frmRow", "frmRowCellEdit", "frmRowCellEdit",
                                                       "frmRowCellsStartDlg", "frmRowCellsStartDlg"}));
    EXPECT_TRUE(row->bAllCellsStarted);
    // All started: now the button asks to abort.
    prompts.answers.push_back(TAnswer::Yes);
    pageButton("RowsList", 0, "btnStartStopRow");
    EXPECT_EQ(lastBox(), "?2 Abort Half ?");
    EXPECT_EQ(row->State, 7);
    // Aborting returns the cells to the plant, while the row itself stays in the list with state
    // 7.
    EXPECT_EQ(cells()[1].State.load(), cs_Free);
}

TEST_F(RowDialogsTest, fullRowList_refusesNewRowsAndTemplatesNamingTheCapacity) {
    window->FormPaint();
    click(*window, "btnRow2Template"); // nothing selected, list not full: nothing happens
    EXPECT_TRUE(prompts.shown.empty());
    {
        // Fills the list directly, as AddRow returns 0 once it is full. The block ends before the
        // clicks, so that the window can take the mutex itself.
        std::lock_guard lock(rows().mutex());
        while (rows().AddRow(0) != 0) {
        }
        ASSERT_EQ(rows().Count(), kMaxRows);
    }
    click(*window, "btnNewRow");
    click(*window, "btnNewTemplate");
    click(*window, "btnRow2Template");
    const std::string refused = "! Too many rows defined, max. 360 rows possible !";
    // Three refusals and no dialog. The button for a template from a row names the full list as
    // well, even with no row selected.
    EXPECT_EQ(prompts.shown, (std::vector<std::string>{refused, refused, refused}));
    std::lock_guard lock(rows().mutex());
    EXPECT_EQ(rows().Count(), kMaxRows);
}

TEST_F(RowDialogsTest, busyGuard_refusesASecondStartOrDelete) {
    newRow("Busy", {1});
    // Set by hand to stand for an operation that is still running. It is cleared again before the
    // checks, so that it does not outlast the test.
    runState().rowOperation = true;
    pageButton("RowsList", 0, "btnStartStopRow");
    pageButton("RowsList", 0, "btnDeleteRow");
    runState().rowOperation = false;
    // The start reports an error box, the delete an information. Neither asks a question or opens
    // a dialog, as nothing is queued for them.
    EXPECT_EQ(prompts.shown,
              (std::vector<std::string>{"! Start/Stop or Delete operation in progress - please wait.",
                                        "i Start/Stop or Delete operation in progress - please wait."}));
    EXPECT_NE(onlyRow(), nullptr);
}

TEST_F(RowDialogsTest, rowPassword_guardsEditAndRefusalChangesNothing) {
    newRow("Locked", {1}, [this](TfrmRow& dlg) {
        // The password question comes up inside the row dialog, so its answer is queued right
        // before the click.
        prompts.inputs.push_back(std::string("secret"));
        dlg.btnRow_PassWd->click();
    });
    EXPECT_EQ(lastBox(), "password Enter password for meas. series");
    TRow* row = onlyRow();
    ASSERT_FALSE(row->PassWd.empty());
    // Three attempts follow: a wrong password for edit, a cancelled question for delete, and the
    // right one. A row dialog is queued for the last alone, so one opening earlier would fail the
    // test.
    prompts.inputs.push_back(std::string("wrong"));
    pageButton("RowsList", 0, "btnEditRow"); // refused: no dialog
    prompts.inputs.push_back(std::nullopt);  // cancelled
    pageButton("RowsList", 0, "btnDeleteRow");
    prompts.inputs.push_back(std::string("secret"));
    dialogs.handlers.push_back([](QDialog& d) { dynamic_cast<TfrmRow&>(d).btnCancel->click(); });
    pageButton("RowsList", 0, "btnEditRow");
    EXPECT_EQ(lastBox(), "password Enter row password");
    EXPECT_NE(onlyRow(), nullptr);
}

TEST_F(RowDialogsTest, exportRefusedWhileRunning_allowedWhenStopped_thenImportBringsItBack) {
    // The slash in the name is there for the export: it cannot be part of a file name, so the
    // proposal must read Transfer_1, while the import must bring back the name unchanged.
    newRow("Transfer/1", {3});
    dialogs.handlers.push_back(startAll());
    pageButton("RowsList", 0, "btnStartStopRow");
    // Lets the series store data, so that the import below has at least two slots to restore.
    run(130);
    // Refused while the series runs, before any confirmation or file question: none is queued
    // here.
    pageButton("RowsList", 0, "btnExportRow");
    EXPECT_EQ(lastBox(), "! Export of row Transfer/1 is not possible (not Done/Canceled)");

    // The data window is open on the row when it is exported: it closes first.
    window->btnRowDataClick();
    ASSERT_NE(window->rowDataWindow(), nullptr);
    prompts.answers.push_back(TAnswer::Yes);
    pageButton("RowsList", 0, "btnStartStopRow"); // abort
    const std::string file = home.file("export.RDD");
    // The confirmation comes first, then the file name; the last box shown is therefore the save
    // question.
    prompts.answers.push_back(TAnswer::Yes);
    prompts.inputs.push_back(file);
    pageButton("RowsList", 0, "btnExportRow");
    EXPECT_EQ(lastBox(), "save Export Row Data to File");
    EXPECT_EQ(prompts.proposed, home.file("Transfer_1"));
    EXPECT_TRUE(std::filesystem::exists(file));
    // The export moves the row out of the list, and its data window must go with it because it
    // refers to the row.
    EXPECT_EQ(onlyRow(), nullptr);
    EXPECT_EQ(window->rowDataWindow(), nullptr);
    EXPECT_TRUE(posted("Row [Transfer/1] successfull exported to [" + file + "] .  ("));

    prompts.inputs.push_back(file);
    click(*window, "btnImportRow");
    EXPECT_EQ(lastBox(), "open Import Row Data from File");
    TRow* back = onlyRow();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Name, "Transfer/1");
    EXPECT_GE(back->iRTV, 2);
    EXPECT_TRUE(posted("successfull imported to [Transfer/1]"));
    EXPECT_NE(rowFile().find("Name=Transfer/1"), std::string::npos);

    // A failed import is reported in the message list, with the file name in place of a row name.
    prompts.inputs.push_back(home.file("missing.RDD"));
    click(*window, "btnImportRow");
    EXPECT_TRUE(posted("Row [" + home.file("missing.RDD") + "] NOT successfull imported."));
}

TEST_F(RowDialogsTest, deleteRunningRow_stopsItClosesItsDataWindowAndSaves) {
    newRow("Doomed", {10, 11});
    dialogs.handlers.push_back(startAll());
    pageButton("RowsList", 0, "btnStartStopRow");
    // Open on purpose when the row is deleted: the window refers to the row and has to be closed
    // along with it.
    window->btnRowDataClick();
    ASSERT_NE(window->rowDataWindow(), nullptr);
    // One Yes is enough for a running row: the delete stops the cells itself and does not ask
    // about the abort separately.
    prompts.answers.push_back(TAnswer::Yes);
    pageButton("RowsList", 0, "btnDeleteRow");
    EXPECT_EQ(lastBox(), "?2 Delete Doomed ?");
    EXPECT_EQ(window->rowDataWindow(), nullptr);
    EXPECT_EQ(onlyRow(), nullptr);
    EXPECT_EQ(cells()[10].State.load(), cs_Free);
    EXPECT_EQ(rowFile().find("Name=Doomed"), std::string::npos);
    // Six cells sit on each device, so cell 10 is position 10 - 6 = 4 on the second one and is
    // switched off with a4=0.
    const std::string d2 = deviceLog("OXV12D02");
    EXPECT_NE(d2.find("a4=0"), std::string::npos) << d2; // cell 10 deactivated
}

TEST_F(RowDialogsTest, rowInfo_showsTheRowAndCyclesOnlyWhileRunning) {
    newRow("Info", {1});
    // Carries the text out of the handlers, so that the row not yet started and the running one
    // can be compared after their dialogs have closed.
    std::string next;
    dialogs.handlers.push_back([&](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmRowStatus&>(d);
        EXPECT_EQ(dlg.windowTitle(), "Information for row Info");
        // The presets of a new row: newRow enters neither duration nor interval.
        EXPECT_EQ(dlg.Duration->text(), "1 d");
        EXPECT_EQ(dlg.Interval->text(), "1 h");
        next = dlg.NextCycle->text().toStdString();
        dlg.btnOK->click();
    });
    pageButton("RowsList", 0, "btnRowInfo");
    EXPECT_EQ(next, "");
    dialogs.handlers.push_back(startAll());
    pageButton("RowsList", 0, "btnStartStopRow");
    dialogs.handlers.push_back([&](QDialog& d) {
        next = dynamic_cast<TfrmRowStatus&>(d).NextCycle->text().toStdString();
        // Closes the dialog directly; the OK button was already used in the first half.
        d.accept();
    });
    pageButton("RowsList", 0, "btnRowInfo");
    EXPECT_FALSE(next.empty());
}

TEST_F(RowDialogsTest, newTemplate_editAndDelete) {
    dialogs.handlers.push_back([this](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmRow&>(d);
        dlg.Row_Name->setText("Plain template");
        addCell(dlg, 4, cellOK());
        EXPECT_LT(dlg.Row_AvailableCells->findText("4"), 0); // marked as used by the template
        EXPECT_EQ(cells()[4].Owner.load(), 0);               // ... but not taken from the plant
        dlg.btnOK->click();
    });
    click(*window, "btnNewTemplate");
    dialogs.handlers.push_back([](QDialog& d) {
        // Opened again from the stored template: cell 4 must still be missing from the choice.
        auto& dlg = dynamic_cast<TfrmRow&>(d);
        EXPECT_EQ(dlg.Row_UsedCells->count(), 1);
        EXPECT_LT(dlg.Row_AvailableCells->findText("4"), 0);
        // A template has no cell on the plant, so there is no counter to set.
        EXPECT_FALSE(dlg.btnRow_EditCellCounter->isEnabled());
        dlg.btnCancel->click();
    });
    pageButton("TemplateList", 0, "btnEditTemplate");
    prompts.answers.push_back(TAnswer::Yes);
    pageButton("TemplateList", 0, "btnDeleteTemplate");
    EXPECT_EQ(lastBox(), "?2 Delete Plain template ?");
    std::lock_guard lock(rows().mutex());
    // Count() includes templates, so 0 shows that the template is really gone.
    EXPECT_EQ(rows().Count(), 0);
}

TEST_F(RowDialogsTest, rowDialogOnRunningRow_holdsContinuesAndSetsTheCounter) {
    config().withCO2 = true; // a plant with the CO2 option: new rows measure CO2 (hold O2 and CO2)
    newRow("Live", {1, 2});
    dialogs.handlers.push_back(startAll());
    pageButton("RowsList", 0, "btnStartStopRow");
    dialogs.handlers.push_back([this](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmRow&>(d);
        // Cells and duration are fixed once the series runs; holding, continuing and stopping
        // cells remain possible.
        EXPECT_FALSE(dlg.btnRow_AddCell->isEnabled());
        EXPECT_FALSE(dlg.Row_Duration->isEnabled());
        dlg.Row_UsedCells->setCurrentRow(1);
        EXPECT_TRUE(dlg.btnRow_HoldCell->isEnabled());
        EXPECT_FALSE(dlg.btnRow_ContinueCell->isEnabled());
        // A row with CO2: the boxes say what is held.
        EXPECT_TRUE(dlg.hold_O2->isVisible());
        // With both boxes set the cell is suspended as a whole. Setting one alone leads to a state
        // in between.
        dlg.hold_O2->setChecked(true);
        dlg.hold_CO2->setChecked(true);
        dlg.btnRow_HoldCell->click();
        EXPECT_EQ(cells()[2].State.load(), cs_Suspended);
        EXPECT_TRUE(dlg.btnRow_ContinueCell->isEnabled());
        dlg.btnRow_ContinueCell->click();
        EXPECT_EQ(cells()[2].State.load(), cs_Running);
        // Two questions follow from one click, first the new value and then the reason, so the
        // inputs are queued in that order.
        prompts.inputs.push_back(std::string("17"));
        // A change of a running series asks for its reason (the audit trail keeps it).
        prompts.inputs.push_back(std::string("counter read off the device"));
        dlg.btnRow_EditCellCounter->click();
        EXPECT_EQ(cells()[2].Count.load(), 17);
        prompts.answers.push_back(TAnswer::Yes);
        dlg.btnRow_StopCell->click();
        // Stopping one cell returns it to the plant at once. The row keeps its entry as cancelled
        // and goes on in state 4 with cell 1.
        EXPECT_EQ(cells()[2].State.load(), cs_Free);
        dlg.btnOK->click();
    });
    pageButton("RowsList", 0, "btnEditRow");
    EXPECT_EQ(lastBox(), "?2 Stop cell 2 ?");
    EXPECT_TRUE(posted("Setting counter for cell 2 from "));
    TRow* row = onlyRow();
    EXPECT_EQ(row->RowCells[2].State, cs_Cancelled);
    EXPECT_EQ(row->State, 4);
}

// --- status dialogs ---

TEST_F(RowDialogsTest, cellStatusButtons_followCellStateAndCO2) {
    newRow("States", {3});
    TRow* row = onlyRow();
    // The state of the cell and the CO2 option of its row, then which buttons are enabled and
    // which hold boxes are ticked.
    struct StateCase {
        int state;
        bool co2;
        bool hold, cont, holdO2, holdCO2;
    };
    // In state 10 O2 is held and in state 11 CO2. With CO2 both can still be held further or
    // continued. Without it, state 10 leaves nothing more to hold, and state 11 offers neither
    // button.
    const StateCase cases[] = {
        {4, true, true, false, false, false},  {5, true, false, true, true, true},
        {10, true, true, true, true, false},   {11, true, true, true, false, true},
        {4, false, true, false, false, false}, {5, false, false, true, true, true},
        {10, false, false, true, true, false}, {11, false, false, false, false, true},
    };
    TfrmCellStatus& dlg = window->cellStatusDialog();
    for (const StateCase& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + (c.co2 ? " with CO2" : " without CO2"));
        row->withCO2 = c.co2;
        cells()[3].State = c.state;
        dlg.fill(3);
        EXPECT_FALSE(dlg.btnRow_StartCell->isEnabled());
        EXPECT_TRUE(dlg.btnRow_StopCell->isEnabled());
        EXPECT_EQ(dlg.btnRow_HoldCell->isEnabled(), c.hold);
        EXPECT_EQ(dlg.btnRow_ContinueCell->isEnabled(), c.cont);
        // isVisibleTo, because the dialog itself is not shown and isVisible would be false for its
        // fields.
        EXPECT_EQ(dlg.hold_O2->isVisibleTo(&dlg), c.co2);
        EXPECT_EQ(dlg.hold_O2->isChecked(), c.holdO2);
        EXPECT_EQ(dlg.hold_CO2->isChecked(), c.holdCO2);
        EXPECT_TRUE(dlg.cont_O2->isChecked());
        EXPECT_TRUE(dlg.cont_CO2->isChecked());
        EXPECT_EQ(dlg.RowName->text(), "States");
    }
    // Back to the state the cell had after newRow, so that the plant is consistent again when the
    // controller is taken down.
    cells()[3].State = cs_Assigned;
}

TEST_F(RowDialogsTest, cellStatus_holdAndContinueARunningCell_stopWithoutRowOnlyExplains) {
    config().withCO2 = true; // a plant with the CO2 option: new rows measure CO2 (hold O2 and CO2)
    newRow("Held", {5});
    dialogs.handlers.push_back(startAll());
    pageButton("RowsList", 0, "btnStartStopRow");
    dialogs.handlers.push_back([this](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmCellStatus&>(d);
        EXPECT_EQ(dlg.windowTitle(), "Information for cell 5");
        EXPECT_EQ(dlg.CellComment->text(), "Cell 5");
        EXPECT_NE(dlg.CellState->text().indexOf("running"), -1);
        // Held in two steps: O2 alone gives cs_O2Held, and adding CO2 then gives cs_Suspended. One
        // click on continue releases both.
        dlg.hold_O2->setChecked(true);
        dlg.btnRow_HoldCell->click();
        EXPECT_EQ(cells()[5].State.load(), cs_O2Held);
        dlg.hold_CO2->setChecked(true);
        dlg.btnRow_HoldCell->click();
        EXPECT_EQ(cells()[5].State.load(), cs_Suspended);
        EXPECT_TRUE(dlg.btnRow_ContinueCell->isEnabled());
        dlg.btnRow_ContinueCell->click();
        EXPECT_EQ(cells()[5].State.load(), cs_Running);
        d.accept();
    });
    window->CellsGridDblClick(0, 5);

    // A running cell that no series holds: Stop explains and changes nothing.
    cells()[12].Owner = 0;
    cells()[12].State = cs_Running;
    dialogs.handlers.push_back([](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmCellStatus&>(d);
        EXPECT_TRUE(dlg.btnRow_StopCell->isEnabled());
        EXPECT_FALSE(dlg.btnRow_HoldCell->isEnabled());
        dlg.btnRow_StopCell->click();
        d.accept();
    });
    window->CellsGridDblClick(3, 6);
    EXPECT_EQ(lastBox(), "i Cell 12 belongs to no meas. series: it cannot be stopped here.");
    EXPECT_EQ(cells()[12].State.load(), cs_Running);
    cells()[12].State = cs_Free;
}

TEST_F(RowDialogsTest, tankRefill_fillsTheTankAndPostsTheMessage) {
    // 250 of 1000 impulses are used, which leaves 750 and is shown as 75,0%.
    cells()[3].O2TankMaxImp = 1000;
    cells()[3].O2TankActImp = 250;
    TfrmCellStatus& dlg = window->cellStatusDialog();
    dlg.fill(3);
    // The leading blank pads the number to the width of 100,0, so it is part of the expected text.
    EXPECT_EQ(dlg.O2TankPercent->text(), " 75,0%");
    // The answer No must leave the level as it is; the same button is then confirmed with Yes.
    prompts.answers.push_back(TAnswer::No);
    dlg.btnO2TankRefill->click();
    EXPECT_EQ(dlg.O2TankPercent->text(), " 75,0%");
    prompts.answers.push_back(TAnswer::Yes);
    dlg.btnO2TankRefill->click();
    EXPECT_EQ(lastBox(), "?2 Refill O2 Tank of cell 3");
    EXPECT_EQ(dlg.O2TankPercent->text(), "100,0%");
    // A refill also sets the capacity to the configured value, so the 1000 from above is gone.
    EXPECT_EQ(cells()[3].O2TankMaxImp.load(), config().DefMaxO2Imp);
    EXPECT_TRUE(posted("Refill O2 Tank of cell 3"));
    EXPECT_NE(oxv::test::readFile(home.file("O2_TankData.Txt")).size(), 0u);
}

TEST_F(RowDialogsTest, debugWindow_stepsWithinTheCellsAndShowsNoRowAsNA) {
    newRow("Debug", {2});
    // This window is not modal: showCell returns at once, and the test works on it directly
    // without a handler.
    TfrmCellStatus_Debug& dbgWin = window->cellDebugWindow();
    dbgWin.showCell(12);
    EXPECT_TRUE(dbgWin.isVisible());
    EXPECT_EQ(dbgWin.windowTitle(), "Debug Information for cell 12");
    EXPECT_EQ(dbgWin.RowName->text(), "n/a");
    // Cell 12 is the last one, so Next stays there and does not wrap round to 1.
    dbgWin.btnNext->click();
    EXPECT_EQ(dbgWin.cell(), 12);
    // Ten steps back from 12 lead to cell 2, which belongs to the row; its name and its place in
    // the row appear.
    for (int k = 0; k < 10; ++k)
        dbgWin.btnPrev->click();
    EXPECT_EQ(dbgWin.cell(), 2);
    EXPECT_EQ(dbgWin.RowName->text(), "Debug");
    EXPECT_EQ(dbgWin.RowCellNr->text(), "1");
    EXPECT_TRUE(dbgWin.HourlyValues->toPlainText().startsWith(" (now) "));
    // Two steps from cell 2: the first reaches cell 1, and the second must stay there.
    dbgWin.btnPrev->click();
    dbgWin.btnPrev->click();
    EXPECT_EQ(dbgWin.cell(), 1);
    dbgWin.showCell(0); // outside: unchanged
    EXPECT_EQ(dbgWin.cell(), 1);
    dbgWin.btnOKClick();
    EXPECT_FALSE(dbgWin.isVisible());
}

// What an operator does in the demo, entirely through the windows: the demo series is aborted to
// free its cells, a new series is created on three cells, started, counts, one cell is held and
// continued, the series is aborted, exported to a transfer file and imported again.
TEST_F(RowDialogsTest, demoWalkthrough_createStartCountHoldAbortExportImport) {
    config().withCO2 = true; // a plant with the CO2 option: new rows measure CO2 (hold O2 and CO2)
    ASSERT_NE(StartDemoRow(), 0);
    run(120);
    prompts.answers.push_back(TAnswer::Yes);
    pageButton("RowsList", 0, "btnStartStopRow");
    EXPECT_EQ(lastBox(), "?2 Abort Demo sludge ?");
    EXPECT_EQ(cells()[1].Owner.load(), 0);

    newRow("Walkthrough", {1, 2, 3});
    dialogs.handlers.push_back(startAll());
    pageButton("RowsList", 1, "btnStartStopRow");
    TRow* row = nullptr;
    {
        // onlyRow() returns the first row that is no template, which may be the demo series, so
        // the new one is found by name.
        std::lock_guard lock(rows().mutex());
        for (TRow* r : rows().all())
            if (r->Name == "Walkthrough")
                row = r;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->State, 4);
    // Twenty minutes of plant time in steps of 250 ms, so that the cells with consumption have
    // time to count.
    run(1200);
    // The sum is checked because it does not matter which of the two cells has counted first.
    EXPECT_GT(cells()[2].Count.load() + cells()[3].Count.load(), 0); // cell 1 is the plant's blank
    window->FormPaint();
    EXPECT_GE(row->iRTV, 1);

    dialogs.handlers.push_back([](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmCellStatus&>(d);
        dlg.hold_O2->setChecked(true);
        dlg.hold_CO2->setChecked(true);
        dlg.btnRow_HoldCell->click();
        EXPECT_EQ(cells()[2].State.load(), cs_Suspended);
        dlg.btnRow_ContinueCell->click();
        EXPECT_EQ(cells()[2].State.load(), cs_Running);
        dlg.btnOK->click();
    });
    window->CellsGridDblClick(1, 2);

    prompts.answers.push_back(TAnswer::Yes);
    pageButton("RowsList", 1, "btnStartStopRow");
    EXPECT_EQ(row->State, 7);
    // Kept before the export, which takes the row out of the list; the pointer must not be used
    // after that.
    const int stored = row->iRTV;
    const std::string file = home.file("walkthrough.RDD");
    prompts.answers.push_back(TAnswer::Yes);
    prompts.inputs.push_back(file);
    pageButton("RowsList", 1, "btnExportRow");
    // The message names the number of records, so it shows that as many were exported as the row
    // had stored.
    EXPECT_TRUE(posted("Row [Walkthrough] successfull exported to [" + file + "] .  (" +
                       std::to_string(stored) + " Records)"));
    prompts.inputs.push_back(file);
    click(*window, "btnImportRow");
    EXPECT_TRUE(posted("File [" + file + "] successfull imported to [Walkthrough] ."));
    window->refreshRowsList();
    window->FormPaint();
    auto* list = child<QListWidget>(*window, "RowsList");
    ASSERT_EQ(list->count(), 2);
    EXPECT_NE(list->item(1)->text().indexOf("Walkthrough"), -1);
}

} // namespace
} // namespace oxv::ui::test
