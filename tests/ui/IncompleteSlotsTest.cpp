// Incomplete slots in the data window (offscreen): highlighted values with the reason as tooltip,
// a line above the table naming every mark, no highlight on CO2 or conductivity values, the
// evaluation columns marked through their cells; and the "Results" page giving no verdict from
// incomplete slots.
#include "UiFixture.h"

#include "../rows/VerdictRow.h"
#include "DateTimeMath.h"
#include "GraphDraw.h"
#include "ResultsPage.h"
#include "RowDataWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QTableWidget>

#include <cstdlib>

namespace oxv::ui::test {
namespace {

using oxv::test::MakeVerdictRow;

const TDateTime kT0 = EncodeDate(2026, 3, 2) + EncodeTime(8, 0, 0, 0);
const std::string kPending =
    "slots of cell 2 incomplete since 02.03.2026 09:30:00 (queue of its data device not read yet)";
const std::string kLost = "slots of cell 2 incomplete since 02.03.2026 10:30:00 (impulses lost)";

class IncompleteSlotsTest : public UiTest {
protected:
    // Cells 1 and 2 with CO2, four hourly slots from 08:00; cell 2 waits for its queue from 09:30
    // and lost impulses from 10:30 on.
    TRow& markedRow() {
        TRow& r = host.addRow("Marked", 6, false);
        r.withCO2 = true;
        r.AddCell(1, "sludge A", 250, 0, 0, kNoReal, kNoReal, kNoReal);
        r.AddCell(2, "sludge B", 250, 0, 0, kNoReal, kNoReal, kNoReal);
        r.AllocRTV();
        for (int k = 1; k <= 4; ++k) {
            const int s = r.appendSlot();
            r.RTV[static_cast<size_t>(s)] = {kT0 + (k - 1) / 24.0, 215};
            for (int i = 1; i <= 2; ++i)
                r.RowCells[static_cast<size_t>(i)].Values[static_cast<size_t>(s)] = {10 * i * k, 500000, 0};
        }
        r.RowCells[2].IncompleteSince = kT0 + 1.5 / 24;
        r.RowCells[2].LostSince = kT0 + 2.5 / 24;
        return r;
    }
    static QColor background(const TfrmRowData& w, int line, int column) {
        const QTableWidgetItem* item = w.findChild<QTableWidget*>("RowDataGrid")->item(line, column);
        return item ? item->background().color() : QColor();
    }
    TScriptedPrompts prompts;
};

TEST_F(IncompleteSlotsTest, dataWindow_highlightsIncompleteValuesAndNamesTheMarks) {
    TRow& row = markedRow();
    TfrmRowData w(prompts);
    w.ShowRow(row);
    EXPECT_EQ(w.marksNote(), "Highlighted values are incomplete: " + kPending + "; " + kLost);
    EXPECT_FALSE(w.findChild<QLabel*>("lblIncomplete")->isHidden());
    const std::string want[4][2] = {
        {"", ""}, {"", ""}, {"", kPending}, {"", kLost}}; // lines 1..4, cells 1, 2
    for (int line = 1; line <= 4; ++line)
        for (int cell = 1; cell <= 2; ++cell) {
            const std::string& why = want[line - 1][cell - 1];
            EXPECT_EQ(w.cellMark(line, cell), why) << line << "/" << cell;
            EXPECT_EQ(background(w, line, cell) == IncompleteHighlight(), !why.empty())
                << line << "/" << cell;
            EXPECT_EQ(w.cellText(line, cell).find('*'), std::string::npos); // the value itself stays a number
        }
    EXPECT_EQ(w.cellMark(3, 3), ""); // the temperature
    // A picture for the documentation when asked for.
    if (const char* dir = std::getenv("OXV_SCREENSHOT_DIR")) {
        w.resize(760, 330);
        w.show();
        w.grab().save(QString(dir) + "/data-window-incomplete.png");
    }

    // CO2 comes from the meters: no highlight; back to O2, the highlight returns.
    auto* co2 = w.findChild<QCheckBox*>("bCO2");
    co2->click();
    EXPECT_EQ(w.cellMark(3, 2), "");
    co2->click();
    EXPECT_EQ(w.cellMark(3, 2), kPending);

    // A row without marks: no line, nothing highlighted.
    row.RowCells[2].IncompleteSince = row.RowCells[2].LostSince = 0;
    w.ShowRow(row);
    EXPECT_EQ(w.marksNote(), "");
    EXPECT_EQ(w.cellMark(4, 2), "");
}

// The evaluation columns are incomplete where a cell they use is; the verdict is not given.
TEST_F(IncompleteSlotsTest, checkGroups_evaluationsMarkedAndVerdictNotGiven) {
    TRow row;
    MakeVerdictRow(row, kT0);
    row.RowCells[3].IncompleteSince = kT0 + 5; // a check cell of group 1, from day 5 (slot 21)
    TfrmRowData w(prompts);
    w.ShowRow(row);
    const std::string mark =
        "slots of cell 3 incomplete since 07.03.2026 08:00:00 (queue of its data device not read yet)";
    const int nCells = 10;
    // Group columns after the cells: I=1 B(SP), X(G), mean; then I=2 ...
    EXPECT_EQ(w.cellMark(20, 3), "");
    EXPECT_EQ(w.cellMark(21, 3), mark);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(w.cellMark(20, nCells + j), "") << j;
        EXPECT_EQ(w.cellMark(21, nCells + j), mark) << j;
        EXPECT_EQ(w.cellMark(21, nCells + 3 + j), "") << j; // group 2 uses other cells
    }
    w.showResultsPage();
    const TResultsPage& p = *w.results();
    EXPECT_EQ(p.verdictText(0, 2), "not decidable: " + mark);
    EXPECT_EQ(p.verdictText(1, 2),
              "not readily biodegradable (not valid: reference failed; replicates differ by 24.0 points)");
    const QTableWidgetItem* verdict = p.findChild<QTableWidget*>("ResultsVerdicts")->item(0, 2);
    EXPECT_EQ(verdict->background().color(), IncompleteHighlight());
    EXPECT_NE(p.findChild<QLabel*>("lblResultsSummary")->text().toStdString().find(mark), std::string::npos);
}

} // namespace
} // namespace oxv::ui::test
