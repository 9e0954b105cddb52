// The test verdicts in the windows: the "Results" page of the data window on the synthetic 301F
// row, and the formula field of the cell dialog that offers the ThOD as BTh1.
#include "UiFixture.h"

#include "../rows/VerdictRow.h"
#include "DateTimeMath.h"
#include "ResultsPage.h"
#include "RowCellEdit.h"
#include "RowDataWindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <cstdlib>

namespace oxv::ui::test {
namespace {

using oxv::test::MakeVerdictRow;

class ResultsPageTest : public UiTest {
protected:
    TScriptedPrompts prompts;
};

TEST_F(ResultsPageTest, dataWindow_resultsPageShowsVerdictsChecksAndGraph) {
    TRow row;
    MakeVerdictRow(row, EncodeDate(2026, 3, 2) + EncodeTime(8, 0, 0, 0));
    TfrmRowData w(prompts);
    w.ShowRow(row);
    w.showResultsPage();
    EXPECT_EQ(w.findChild<QTabWidget*>("RowDataPages")->tabText(1), "Results");
    const TResultsPage& p = *w.results();
    ASSERT_EQ(p.verdictLines(), 4);
    // Each verdict with the validity it stands on: a pass of an invalid test is no plain pass.
    EXPECT_EQ(p.verdictText(0, 2), "readily biodegradable (not valid: reference failed)");
    EXPECT_EQ(p.verdictText(1, 2),
              "not readily biodegradable (not valid: reference failed; replicates differ by 24.0 points)");
    EXPECT_EQ(p.verdictText(1, 9), "18.50"); // time to 60 %, after the window closed on day 16
    EXPECT_EQ(p.verdictText(2, 1), "reference");
    ASSERT_EQ(p.checkLines(), 7);
    EXPECT_EQ(p.checkText(0, 1), "failed");
    EXPECT_EQ(p.checkText(0, 2), "55.0 %");
    EXPECT_EQ(p.checkText(6, 3), "inhibitory");
    EXPECT_EQ(p.at4Lines(), 0);
    // Each verdict with the validity it stands on, the test's validity, no warning.
    EXPECT_EQ(p.verdictText(0, 11), "not valid: reference failed");
    EXPECT_EQ(p.verdictText(1, 11), "not valid: reference failed; replicates differ by 24.0 points");
    EXPECT_EQ(p.validityText(), "Test validity: not valid: reference failed");
    // The reference's formula is sodium benzoate, its BTh1 was typed as 2.0.
    EXPECT_EQ(p.warningsText(),
              "! I=3, cell 7: BTh1 2 differs from the ThOD of C7H5NaO2 (1.6655 mg O2/mg) by 20.1 %\n"
              "! I=3, cell 8: BTh1 2 differs from the ThOD of C7H5NaO2 (1.6655 mg O2/mg) by 20.1 %");

    // A screenshot for the documentation when asked for.
    if (const char* dir = std::getenv("OXV_SCREENSHOT_DIR")) {
        w.resize(1100, 820);
        w.show();
        w.grab().save(QString(dir) + "/results-page.png");
    }
}

// A BTh1 typed by hand that is not the ThOD of the cell's formula is warned about; without BTh1
// the group is not evaluable and says why; figures with the installation's decimal comma.
TEST_F(ResultsPageTest, resultsPage_warnsOfABTh1ThatIsNotItsFormulasThOD) {
    TRow row;
    MakeVerdictRow(row, EncodeDate(2026, 3, 2) + EncodeTime(8, 0, 0, 0));
    row.RowCells[7].Formula = row.RowCells[8].Formula = "";
    row.RowCells[3].Formula = "C6H12O6";
    row.RowCells[3].BTh1 = 2.0; // the formula gives 1.0657
    row.RowCells[5].BTh1 = kNoReal;
    SetDecimalComma(true); // the page's figures as the installation writes them
    TfrmRowData w(prompts);
    w.ShowRow(row);
    w.showResultsPage();
    SetDecimalComma(false);
    const TResultsPage& p = *w.results();
    EXPECT_EQ(p.warningsText(),
              "! I=1, cell 3: BTh1 2 differs from the ThOD of C6H12O6 (1,0657 mg O2/mg) by 87,7 %");
    EXPECT_EQ(p.verdictText(0, 3), "3,00");
    EXPECT_EQ(p.verdictText(1, 2), "not evaluable: cell 5: no BTh1");
    EXPECT_EQ(p.verdictText(1, 11), "");
}

TEST_F(ResultsPageTest, cellDialog_formulaGivesBTh1AndBadFormulaNamesThePosition) {
    TRow row;
    row.Name = "F";
    row.AddCell(1, "aniline", 250, 1, 0, 1, 100, kNoReal);
    TfrmRowCellEdit dlg(prompts);
    dialogs.handlers.push_back([&](QDialog& d) {
        auto& e = dynamic_cast<TfrmRowCellEdit&>(d);
        e.RowCell_Formula->setText("C6H7N");
        e.RowCell_Nitrogen->setCurrentIndex(1); // NO3
        EXPECT_TRUE(e.btnRowCell_ThODClick());
        EXPECT_EQ(e.RowCell_BTH1->text(), "3.0925");
        e.RowCell_Nitrogen->setCurrentIndex(0); // NH4
        e.btnRowCell_ThOD->click();
        EXPECT_EQ(e.RowCell_BTH1->text(), "2.4053");
        e.RowCell_Formula->setText("C6H7Q");
        EXPECT_FALSE(e.btnRowCell_ThODClick());
        e.btnOK->click(); // refused: the formula does not parse
        e.RowCell_Formula->setText("C6H7N");
        e.btnOK->click();
    });
    EXPECT_EQ(dlg.edit(row, row.RowCells[1], 0, 3, 1), 1);
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(
        prompts.shown[0],
        "! Formula [C6H7Q]: unknown element \"Q\" (allowed: C H Br Cl F I K N Na O P S) at position 5.");
    EXPECT_EQ(prompts.shown[1], prompts.shown[0]);
    EXPECT_EQ(row.RowCells[1].Formula, "C6H7N");
    EXPECT_FALSE(row.RowCells[1].FormulaNO3);
    EXPECT_NEAR(row.RowCells[1].BTh1, 2.4053, 1e-9);
}

} // namespace
} // namespace oxv::ui::test
