// The cells page as a lab watches it: the live chart of the running series (or of the cells
// selected in the grid), the colours and names in the grid, the progress of running series, and
// the cell status dialog after Hold and Continue; on a controller that measures on the simulated
// plant. With OXV_SCREENSHOT_DIR set, the screenshot test also saves its pictures there.
#include "PlantWindow.h"

#include "CellStatus.h"
#include "GraphPage.h"
#include "LiveChart.h"
#include "RowCellEdit.h"
#include "RowCellsStart.h"
#include "RowForm.h"

#include "BackgroundAction.h"
#include "Cells.h"
#include "Messages.h"
#include "Wait.h"

#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressDialog>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QValueAxis>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace oxv::ui::test {
namespace {

class LiveMonitoringTest : public PlantWindowTest {
protected:
    // A new series on the rows page with these cells, started at once (a slot every hour, or
    // with `everyMinute` every minute).
    TRow* startedRow(const std::string& name, const std::vector<int>& cellNrs, bool everyMinute = false) {
        dialogs.handlers.push_back([=, this](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmRow&>(d);
            dlg.Row_Name->setText(QString::fromStdString(name));
            if (everyMinute)
                dlg.Row_SIInterval->findChildren<QRadioButton*>().front()->click(); // minutes
            for (int c : cellNrs) {
                dlg.Row_AvailableCells->setCurrentIndex(dlg.Row_AvailableCells->findText(QString::number(c)));
                dialogs.handlers.push_front(
                    [](QDialog& cd) { dynamic_cast<TfrmRowCellEdit&>(cd).btnOK->click(); });
                dlg.btnRow_AddCell->click();
            }
            dlg.btnOK->click();
        });
        click(*window, "btnNewRow");
        dialogs.handlers.push_back(
            [](QDialog& d) { dynamic_cast<TfrmRowCellsStartDlg&>(d).btnCellStartAll->click(); });
        pageButton("RowsList", 0, "btnStartStopRow");
        return onlyRow();
    }
    bool posted(const std::string& text) {
        for (const std::string& line : messages().FillMessageGrid())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(LiveMonitoringTest, liveChart_showsTheRunningSeriesAndFollowsTheGridSelection) {
    TRow* row = startedRow("Chart", {1, 2, 3});
    ASSERT_NE(row, nullptr);
    run(190); // three slots
    window->refreshRowsList();
    window->FormPaint();
    TLiveChart* chart = window->liveChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->shownRow(), row->UniqueNr);
    EXPECT_EQ(chart->curveCount(), 3);
    QLineSeries* s1 = chart->series(1, TLiveQuantity::O2);
    ASSERT_NE(s1, nullptr);
    EXPECT_GE(s1->count(), 2); // the stored slots and the running value
    EXPECT_TRUE(s1->name().startsWith("1 Cell 1")) << s1->name().toStdString();
    EXPECT_NE(chart->caption().find("Chart:  O2 (mg/l)"), std::string::npos) << chart->caption();
    // Autoscaled: every value inside the axis.
    for (const QPointF& p : s1->points()) {
        EXPECT_GE(p.y(), chart->o2Axis()->min());
        EXPECT_LE(p.y(), chart->o2Axis()->max());
    }

    // Cell 2 selected in the grid: the chart shows that cell only; "all" keeps it.
    auto* grid = child<QTableWidget>(*window, "CellsGrid");
    grid->setCurrentCell(0, 2);
    EXPECT_EQ(chart->curveCount(), 1);
    EXPECT_NE(chart->series(2, TLiveQuantity::O2), nullptr);
    chart->setRange(TLiveChart::TRange::All);
    EXPECT_EQ(chart->curveCount(), 1);
    grid->clearSelection();
    EXPECT_EQ(chart->curveCount(), 3);

    // The chart can be hidden.
    auto* toggle = child<QCheckBox>(*window, "cbLiveChart");
    toggle->setChecked(false);
    EXPECT_TRUE(chart->isHidden());
    toggle->setChecked(true);
    EXPECT_FALSE(chart->isHidden());
}

// The incomplete part of a curve (from the slot before its first incomplete one) lies on a
// highlight band and the caption names the mark; once the queue is read (the mark goes), so does
// the band.
TEST_F(LiveMonitoringTest, liveChart_incompletePartHighlightedUntilTheQueueIsRead) {
    TRow* row = startedRow("Marked", {1, 2}, true);
    ASSERT_NE(row, nullptr);
    run(250);
    window->refreshRowsList();
    window->FormPaint();
    TLiveChart* chart = window->liveChart();
    ASSERT_NE(chart, nullptr);
    chart->setRange(TLiveChart::TRange::All);
    EXPECT_EQ(chart->highlightCount(), 0);
    TDateTime since = 0;
    int nSlots = 0;
    {
        std::lock_guard lock(rows().mutex());
        nSlots = row->iRTV;
        ASSERT_GE(nSlots, 4);
        since = row->RTV[3].t;
        row->RowCells[2].IncompleteSince = since;
    }
    chart->refresh();
    EXPECT_EQ(chart->highlightCount(), 1);
    EXPECT_EQ(chart->highlight(1), nullptr);
    QLineSeries* band = chart->highlight(2);
    ASSERT_NE(band, nullptr);
    // Every stored slot is a point of its own over the whole range: the band holds slots 2 .. last.
    const QList<QPointF> curve = chart->series(2, TLiveQuantity::O2)->points();
    ASSERT_GE(curve.size(), nSlots);
    ASSERT_EQ(band->count(), nSlots - 1);
    for (int k = 0; k < band->count(); ++k)
        EXPECT_EQ(band->at(k), curve[k + 1]) << k;
    EXPECT_NE(chart->caption().find("Highlighted values are incomplete: slots of cell 2 incomplete since " +
                                    DateTimeText(since) + " (queue of its data device not read yet)"),
              std::string::npos)
        << chart->caption();
    {
        std::lock_guard lock(rows().mutex());
        row->RowCells[2].IncompleteSince = 0;
    }
    chart->refresh();
    EXPECT_EQ(chart->highlightCount(), 0);
    EXPECT_EQ(chart->caption().find("Highlighted"), std::string::npos) << chart->caption();
}

TEST_F(LiveMonitoringTest, cellsGrid_coloursNamesAndRunningSeriesProgress) {
    TRow* row = startedRow("Colours", {1, 2});
    ASSERT_NE(row, nullptr);
    run(70);
    window->FormPaint();
    auto* grid = child<QTableWidget>(*window, "CellsGrid");
    const QColor running = grid->item(0, 1)->background().color();
    const QColor free = grid->item(0, 3)->background().color();
    EXPECT_NE(running, free);
    EXPECT_EQ(grid->item(0, 1)->data(Qt::UserRole + 1).toString().toStdString(), "Cell 1 \xC2\xB7 Colours");
    EXPECT_TRUE(grid->item(0, 3)->data(Qt::UserRole + 1).toString().isEmpty());
    auto* progress = child<QTableWidget>(*window, "RowProgress");
    ASSERT_EQ(progress->rowCount(), 1);
    EXPECT_EQ(progress->item(0, 0)->text().toStdString(), "Colours");
    EXPECT_EQ(progress->item(0, 1)->text().toStdString(), "2");
    EXPECT_EQ(progress->item(0, 2)->text().toStdString(), "00:01");
    // Double click: still the cell under the mouse, from either line of its group.
    std::vector<int> opened;
    window->onCellDialog = [&](int cell, bool) { opened.push_back(cell); };
    window->CellsGridDblClick(1, 2);
    window->CellsGridDblClick(2, 1);
    EXPECT_EQ(opened, (std::vector<int>{2, 7}));
}

TEST_F(LiveMonitoringTest, cellStatus_holdRefusedWithNothingTicked_refreshesAfterHoldAndNamesWhatContinues) {
    config().withCO2 = true;
    config().DefRowWithCO2 = 1;
    TRow* row = startedRow("Hold", {1});
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->withCO2);
    run(10);
    TfrmCellStatus status(prompts, host->commands());
    status.fill(1);
    const QString runningText = status.CellState->text();
    status.hold_O2->setChecked(false);
    status.hold_CO2->setChecked(false);
    status.btnRow_HoldCell->click();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0], "! Tick O2, CO2 or both first.");
    EXPECT_EQ(cells()[1].State.load(), cs_Running);

    status.hold_O2->setChecked(true);
    status.btnRow_HoldCell->click();
    EXPECT_EQ(cells()[1].State.load(), cs_O2Held);
    EXPECT_NE(status.CellState->text(), runningText); // the dialog shows the new state at once
    EXPECT_EQ(status.CellState->text().toStdString(), cells().CellStateText(1));

    // Both boxes ticked (as the dialog offers it), but only O2 was held: "O2 continued".
    EXPECT_TRUE(status.cont_O2->isChecked() && status.cont_CO2->isChecked());
    status.btnRow_ContinueCell->click();
    EXPECT_EQ(cells()[1].State.load(), cs_Running);
    EXPECT_TRUE(posted("Row Hold: Cell 1 (O2) continued !"));
    EXPECT_EQ(status.CellState->text(), runningText);
}

TEST_F(LiveMonitoringTest, graphicsPage_startsWithTheRunningSeriesAutoscaledAndDistinctCurves) {
    TRow* row = startedRow("Graph", {1, 2, 3});
    ASSERT_NE(row, nullptr);
    run(250);
    child<QListWidget>(*window, "RowsList")->setCurrentRow(-1);
    TGraphPage* page = window->graphPage();
    page->GrPageEnter();
    ASSERT_EQ(page->selectedRow(), row);
    EXPECT_TRUE(page->autoScale());
    const TGraphFields f = page->fields();
    EXPECT_FALSE(f.yMax.empty());
    EXPECT_EQ(f.yMin, "0");
    EXPECT_EQ(f.xDeltaSI, 0); // minutes for a few minutes of data
    // Every O2 curve its own colour.
    EXPECT_NE(row->RowCells[1].GraphStyle[0].colour, row->RowCells[2].GraphStyle[0].colour);
    EXPECT_NE(row->RowCells[2].GraphStyle[0].colour, row->RowCells[3].GraphStyle[0].colour);
    // A range typed by the operator switches autoscale off.
    auto* yMax = child<QLineEdit>(*page, "yMax");
    yMax->setText("999");
    emit yMax->textEdited("999");
    EXPECT_FALSE(page->autoScale());
    EXPECT_EQ(page->fields().yMax, "999");
}

// Pictures of the main window with the live chart and of the Graphics page, on two days of
// history. They are saved only when OXV_SCREENSHOT_DIR names a folder (docs/images).
TEST_F(LiveMonitoringTest, screenshots_mainWindowWithLiveChartAndGraphicsPage) {
    TRow* row = startedRow("Activated sludge 301F", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_NE(row, nullptr);
    run(70);
    {
        // Two days of one-minute slots before now, an oxygen uptake curve per cell.
        std::lock_guard lock(rows().mutex());
        const int n = 2 * 1440;
        const TDateTime now = CurrentTime();
        row->Start = now - 2;
        row->Stop = row->Start + 28;
        row->RTVSize = n;
        row->RTV.assign(static_cast<std::size_t>(n) + 1, TRTVSlot{});
        for (int s = 1; s <= n; ++s)
            row->RTV[static_cast<std::size_t>(s)] = {row->Start + (s - 1) / 1440.0, 215};
        for (int i = 1; i <= row->NrCells; ++i) {
            TRowCell& rc = row->RowCells[static_cast<std::size_t>(i)];
            rc.Designation = i <= 3   ? "Blank " + std::to_string(i)
                             : i <= 9 ? "Test " + std::to_string(i - 3)
                                      : "Reference " + std::to_string(i - 9);
            rc.Values.assign(static_cast<std::size_t>(n) + 1, TValueSlot{});
            const double a = i <= 3 ? 30 + 3 * i : 120 + 9 * i;
            for (int s = 1; s <= n; ++s)
                rc.Values[static_cast<std::size_t>(s)].O2 =
                    static_cast<int>(a * (1 - std::exp(-0.9 * (s - 1) / 1440.0)));
        }
        row->iRTV = n;
    }
    cells()[5].State = cs_O2Held;
    window->resize(1366, 900);
    window->show();
    window->refreshRowsList();
    window->FormPaint();
    window->liveChart()->setRange(TLiveChart::TRange::All);
    QApplication::processEvents();
    const QPixmap main = window->grab();
    EXPECT_FALSE(main.isNull());
    auto* pages = child<QTabWidget>(*window, "PageControl");
    pages->setCurrentWidget(window->graphPage());
    window->graphPage()->btngrSelectAllClick();
    window->graphPage()->grRowChange();
    QApplication::processEvents();
    const QPixmap graph = window->grab();
    EXPECT_FALSE(graph.isNull());
    if (const char* dir = std::getenv("OXV_SCREENSHOT_DIR")) {
        EXPECT_TRUE(main.save(QString::fromStdString(std::string(dir) + "/main-window-live-chart.png")));
        EXPECT_TRUE(graph.save(QString::fromStdString(std::string(dir) + "/graphics-page.png")));
    }
    cells()[5].State = cs_Running;
}

// The progress dialog of a background action: it says which cell the action is at and offers
// Cancel where stopping between cells is allowed; the window behind it keeps repainting. Saved for
// the user guide when OXV_SCREENSHOT_DIR is set.
TEST_F(LiveMonitoringTest, progressDialog_showsCellOfNWhileTheActionRuns) {
    std::atomic<bool> shown{false}, release{false};
    QString label;
    QPixmap picture;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dlg = window->findChild<QProgressDialog*>("dlgActionProgress");
        if (dlg == nullptr || !dlg->isVisible() || !dlg->labelText().contains("Cell 3 of 12"))
            return;
        label = dlg->labelText();
        picture = dlg->grab();
        shown = true;
        release = true;
    });
    look.start(10);
    window->show();
    RunInBackground(window.get(), "Starting cells of Activated sludge 301F", true,
                    [&](TActionProgress& progress) {
                        progress.step(3, 12);
                        // Real time: the window's event loop, which looks at the dialog, runs outside the
                        // clock.
                        EXPECT_TRUE(oxv::test::waitUntil(
                            "the dialog seen on the window's thread", [&] { return release.load(); },
                            oxv::test::realTime()));
                    });
    look.stop();
    ASSERT_TRUE(shown.load());
    EXPECT_TRUE(label.contains("Starting cells of Activated sludge 301F"));
    if (const char* dir = std::getenv("OXV_SCREENSHOT_DIR")) {
        EXPECT_TRUE(picture.save(QString::fromStdString(std::string(dir) + "/progress-dialog.png")));
    }
}

} // namespace
} // namespace oxv::ui::test
