// What the main window shows: the display mode, the cells grid with its colours, the running
// series' progress, the live chart's choice, the row and template lists and the message list,
// refreshed by its timer.
#include "MainWindow.h"
#include "MainWindowParts.h"

#include "LiveChart.h"

#include "Cells.h"
#include "Config.h"
#include "Messages.h"
#include "PlantCommands.h"
#include "Row.h"
#include "StringTools.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHeaderView>
#include <QLayout>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace oxv::ui {

using namespace mainwindow;

namespace {

QColor shadeColour(TCellShade shade, bool valueLine) {
    QColor c;
    switch (shade) {
    case TCellShade::Free:
        c = QColor(0xFF, 0xFF, 0xFF);
        break;
    case TCellShade::Assigned:
        c = QColor(0xDD, 0xE8, 0xF8);
        break;
    case TCellShade::Running:
        c = QColor(0xCF, 0xEE, 0xCF);
        break;
    case TCellShade::Held:
        c = QColor(0xFF, 0xE4, 0xA8);
        break;
    case TCellShade::Stopped:
        c = QColor(0xDA, 0xDA, 0xDA);
        break;
    case TCellShade::Alarm:
        c = QColor(0xFF, 0xB8, 0xB8);
        break;
    }
    // The value line is slightly lighter than the state line above it. A colour already at full
    // brightness becomes paler instead, and white stays white.
    return valueLine ? c.lighter(106) : c;
}
} // namespace

int TfrmMain::cellMode() const {
    return m_modeButtons->checkedId();
}

// A number without a button is ignored, for example 3 or 4 while CO2 is switched off, or any mode
// before the first paint has built the items.
void TfrmMain::setCellMode(int mode) {
    if (QAbstractButton* b = m_modeButtons->button(mode)) {
        b->setChecked(true);
        FormPaint();
    }
}

void TfrmMain::paintAlarms() {
    const TAlarmData a = m_host.alarmData();
    // One alarm per time-stamped line of the alarm window.
    int count = 0;
    // Walks the text line by line; a last line without a line feed ends at the end of the text.
    // Lines holding only blanks, tabs or a carriage return do not count: "a\r\n\r\nb\r\n" gives 2.
    for (std::size_t from = 0; from < a.text.size();) {
        std::size_t end = a.text.find('\n', from);
        if (end == std::string::npos)
            end = a.text.size();
        const std::string line = a.text.substr(from, end - from);
        count += line.find_first_not_of(" \r\t") == std::string::npos ? 0 : 1;
        from = end + 1;
    }
    sbAlarms->setText(q(FormatText(kSection, "sbAlarms", "Alarms: %s", IntToText(count))));
    // Both colours are set in both cases, so the button loses the red again once the flag is
    // cleared. The normal colours come from the window's palette, since the button's own may still
    // hold the red.
    QPalette p = sbAlarms->palette();
    p.setColor(QPalette::Button, a.raised ? QColor(Qt::red) : palette().color(QPalette::Button));
    p.setColor(QPalette::ButtonText, a.raised ? QColor(Qt::white) : palette().color(QPalette::ButtonText));
    sbAlarms->setPalette(p);
    sbAlarms->setProperty("raised", a.raised);
    sbAlarms->setToolTip(
        q(LookupText(kSection, "sbAlarms_Hint", "Alarm window: the alarms since the list was cleared")));
}

// Runs at every timer tick and after many handlers, so the expensive parts wait for a request
// flag. The display items must be built before paintCells, because cellMode() is -1 while no
// button is checked.
void TfrmMain::FormPaint() {
    PageControl->setTabText(PageControl->indexOf(CellsPage), tx(kSection, "CellsPage", "Cells"));
    if (bRefreshCellModes) {
        bRefreshCellModes = false;
        rgCellMode->setTitle(tx(kSection, "rgCellMode", "Display"));
        // buttons() returns a copy of the list, so buttons can be removed from the group and
        // deleted inside the loop.
        for (QAbstractButton* b : m_modeButtons->buttons()) {
            m_modeButtons->removeButton(b);
            delete b;
        }
        const std::vector<std::string> items =
            SplitBar(LookupText(kSection, "rgCellModeItems", "Cnt|O2|O2 TS|CO2|LF"));
        // Without CO2 the last two items, numbers 3 and 4, are left out; the numbers of the others
        // stay the same.
        const int count = config().withCO2 ? 5 : 3;
        for (int k = 0; k < count; ++k) {
            // A translated text with too few parts gives an item without a label instead of an
            // access beyond the vector.
            const std::string text =
                k < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(k)] : "";
            auto* r = new QRadioButton(q(text), rgCellMode);
            r->setObjectName(QString("rgCellModeItem%1").arg(k));
            m_modeButtons->addButton(r, k);
            rgCellMode->layout()->addWidget(r);
        }
        // Every rebuild selects item 1, whatever was chosen before, so that cellMode() is valid
        // for the paint that follows.
        m_modeButtons->button(1)->setChecked(true);
    }
    paintCells();
    paintRowProgress();
    paintAlarms();
    // Kept current while not hidden by the operator (also behind another page, so it is ready).
    if (!m_liveChart->isHidden()) {
        // The paint chooses a series only while the chart shows none; a series already shown is
        // just refreshed and not replaced from here.
        if (m_liveChart->shownRow() == 0)
            followSelection();
        m_liveChart->refresh();
    }
    // Row-state texts: looked up again while the first one is still missing.
    if (Trim(m_rowStates[1]).size() < 2) {
        for (int k = 1; k <= 8; ++k) {
            // The present text is the default, so a missing key changes nothing and the lookup is
            // tried again at the next paint. Only the part before the first bar is kept: "abc|def"
            // becomes "abc".
            const std::string text =
                LookupText("uRows", IntToText(k), m_rowStates[static_cast<std::size_t>(k)]);
            const auto p = text.find('|');
            m_rowStates[static_cast<std::size_t>(k)] = p == std::string::npos ? text : text.substr(0, p);
        }
    }
    // Comes after the state texts, because fillRowLists copies them into its lines and builds
    // those lines only on request.
    fillRowLists();
    if (messages().gridRefresh()) {
        const std::vector<std::string> lines = messages().FillMessageGrid();
        // Goes through the whole ring size, not just the present messages, so that lines left over
        // from a longer list are blanked.
        for (int r = 0; r < TMessageList::kRingSize; ++r) {
            const QString text =
                r < static_cast<int>(lines.size()) ? q(lines[static_cast<std::size_t>(r)]) : QString();
            QTableWidgetItem* item = MsgGrid->item(r, 0);
            if (item == nullptr)
                MsgGrid->setItem(r, 0, new QTableWidgetItem(text));
            else
                item->setText(text);
        }
    }
}

// Builds the complete content first and then writes only what differs from the table. Items are
// created once and reused, which keeps a paint at every timer tick cheap and leaves the operator's
// selection alone.
void TfrmMain::paintCells() {
    const TCellsGridContent grid = BuildCellsGrid(cellMode(), m_host, m_gridTexts);
    const std::vector<TCellLook> looks = BuildCellLooks(m_host.commands().cellRecords(), m_host.rowList());
    const int rows = static_cast<int>(grid.rows.size());
    if (CellsGrid->rowCount() != rows)
        CellsGrid->setRowCount(rows);
    const QFont header = boldFont(CellsGrid->font());
    // The header column is as wide as the design asks, or as its texts need in the font used here;
    // it grows when a text gets longer (the first temperature of a case replaces "T=-").
    {
        const QFontMetrics fm(header);
        int width = grid.col0Width;
        for (const auto& line : grid.rows)
            width = std::max(width, fm.horizontalAdvance(q(line[0])) + 12);
        // When the number of lines or the design width changes, the column is set to the
        // calculated width, even if that is narrower. Otherwise it only grows, so it does not jump
        // with each changing text.
        if (rows != m_gridRows || grid.col0Width != m_gridCol0 || width > CellsGrid->columnWidth(0)) {
            m_gridRows = rows;
            m_gridCol0 = grid.col0Width;
            CellsGrid->setColumnWidth(0, width);
        }
    }
    for (int r = 0; r < rows; ++r) {
        // Alternate group shading keeps the two lines of a group together on a large plant.
        const QColor shade = (r / 2) % 2 == 0 ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xEE, 0xF2, 0xF7);
        for (int c = 0; c < TCellsGridContent::kColumns; ++c) {
            const QString text = q(grid.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
            QTableWidgetItem* item = CellsGrid->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                item->setBackground(c == 0 ? QColor(0xDD, 0xDD, 0xDD) : shade);
                if (c == 0)
                    item->setFont(header);
                if (c > 0 && r % 2 == 1)
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                CellsGrid->setItem(r, c, item);
            }
            if (item->text() != text)
                item->setText(text);
            if (c > 0) {
                const int cell = (r / 2) * 6 + c;
                // The clamp keeps the index at kCellCount or below when the last group has more
                // places than there are cells.
                const TCellLook& look = looks[static_cast<std::size_t>(std::min(cell, kCellCount))];
                const QColor colour = shadeColour(look.shade, r % 2 == 1);
                if (item->background().color() != colour)
                    item->setBackground(colour);
                if (r % 2 == 0) {
                    // Designation and row name are joined by a middle dot when both exist; one
                    // alone stands without the dot. The result is kept under kLookRole, apart from
                    // the item's own text, and only on the state line.
                    QString extra = q(look.designation);
                    if (!look.rowName.empty())
                        extra += (extra.isEmpty() ? "" : " \u00B7 ") + q(look.rowName);
                    if (item->data(kLookRole).toString() != extra) {
                        item->setData(kLookRole, extra);
                        item->setToolTip(extra);
                    }
                }
            }
        }
        // The state line carries the designation and row name below the state text.
        const int height = r % 2 == 0 ? 34 : 20;
        if (CellsGrid->rowHeight(r) != height)
            CellsGrid->setRowHeight(r, height);
    }
}

void TfrmMain::paintRowProgress() {
    const std::vector<TRowProgress> progress = RunningRowsProgress(m_host.rowList(), CurrentTime());
    const int n = static_cast<int>(progress.size());
    if (RowProgress->rowCount() != n)
        RowProgress->setRowCount(n);
    RowProgress->setVisible(n > 0);
    // Room for at most four series at 20 pixels each, plus the header and 4 pixels: two series
    // give header + 44, and six give header + 84 with the rest reached by scrolling.
    RowProgress->setFixedHeight(RowProgress->horizontalHeader()->height() + 20 * std::min(n, 4) + 4);
    for (int r = 0; r < n; ++r) {
        const TRowProgress& p = progress[static_cast<std::size_t>(r)];
        const QString texts[] = {q(p.name), QString::number(p.cells), q(SpanText(p.elapsed)),
                                 q(SpanText(p.remaining))};
        for (int c = 0; c < 4; ++c) {
            QTableWidgetItem* item = RowProgress->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                RowProgress->setItem(r, c, item);
            }
            if (item->text() != texts[c])
                item->setText(texts[c]);
        }
        auto* bar = qobject_cast<QProgressBar*>(RowProgress->cellWidget(r, 4));
        if (bar == nullptr) {
            bar = new QProgressBar(RowProgress);
            // The share is shown in thousandths, so the bar moves in finer steps than the whole
            // percent in its text: a share of 0.2567 sets 257 and reads "25 %".
            bar->setRange(0, 1000);
            bar->setFormat("%p %");
            RowProgress->setCellWidget(r, 4, bar);
        }
        bar->setValue(static_cast<int>(std::lround(p.share * 1000)));
    }
}

void TfrmMain::followSelection() {
    // Cells selected in the grid: those of the first selected cell's row; else the series selected
    // on the rows page; else the first running series.
    std::vector<int> selected;
    for (const QModelIndex& i : CellsGrid->selectionModel()->selectedIndexes())
        if (i.column() > 0) {
            const int cell = (i.row() / 2) * 6 + i.column();
            // Both grid lines of a cell give the same number, so a cell selected on both lines is
            // taken once.
            if (std::find(selected.begin(), selected.end(), cell) == selected.end())
                selected.push_back(cell);
        }
    int uniqueNr = 0;
    std::vector<int> only;
    const TCells& records = m_host.commands().cellRecords();
    for (int cell : selected) {
        // A number outside the cell range counts as a cell without a row and is skipped like an
        // unassigned one.
        const int owner = cell >= 1 && cell <= kCellCount ? records[cell].Owner.load() : 0;
        if (owner == 0)
            continue;
        if (uniqueNr == 0)
            uniqueNr = owner;
        // Cells of other rows are dropped: if 3, 4 and 5 are selected with owners 12, 15 and 12,
        // the chart gets row 12 with cells 3 and 5.
        if (owner == uniqueNr)
            only.push_back(cell);
    }
    const std::vector<const TRow*> list = m_host.rowList();
    {
        // One scope covers both searches, since they read fields of the rows; it ends before the
        // chart is called.
        const TRowsReadScope read;
        if (uniqueNr == 0 && RowsList->currentRow() >= 0)
            for (const TRow* r : list)
                if (r != nullptr && !r->isTemplate && r->Created > 0 &&
                    r->ListIndex == RowsList->currentRow())
                    uniqueNr = r->UniqueNr;
        if (uniqueNr == 0)
            for (const TRow* r : list)
                if (r != nullptr && !r->isTemplate && r->State == 4) {
                    uniqueNr = r->UniqueNr;
                    break;
                }
    }
    // The cell list is filled only when the row came from the grid selection. For a row found by
    // one of the two searches it is empty, and the number is 0 when no row was found.
    m_liveChart->showRow(uniqueNr, only);
}

// The row list is fetched only when at least one of the two lists was requested. Each flag is
// cleared after its own list has been filled, so an ordinary paint does no work here.
void TfrmMain::fillRowLists() {
    std::vector<const TRow*> rows;
    if (bRefreshRowsList || bRefreshTemplateList)
        rows = m_host.rowList();
    auto fill = [&](QListWidget* list, bool templates) {
        // The lines are taken under the rows lock, the list is filled after it.
        std::vector<std::pair<int, std::string>> lines; // UniqueNr, text
        {
            const TRowsReadScope read;
            for (const TRow* row : rows) {
                if (row == nullptr || row->isTemplate != templates || (!templates && row->Created <= 0))
                    continue;
                std::string line;
                if (templates) {
                    line = row->Name;
                } else {
                    const std::string state = row->State >= 1 && row->State <= 8
                                                  ? m_rowStates[static_cast<std::size_t>(row->State)]
                                                  : "";
                    // Short states are padded to 15 characters so that the names start at the same
                    // position: "[abcd]" has 6 characters and gets 9 blanks.
                    line = PadRight(Trim("[" + state + "] "), 15) + row->Name;
                }
                lines.emplace_back(row->UniqueNr, line);
            }
        }
        // clear() loses the selection, so its line number is remembered. It is the position that
        // is restored, not the row, and nothing is selected again if the list has become shorter
        // than that.
        const int selected = list->currentRow();
        list->clear();
        int index = 0;
        for (const auto& [uniqueNr, line] : lines) {
            list->addItem(q(line));
            // The stored index must equal the line's position, because btnRowDataClick and
            // followSelection find the row by it. Each list counts from 0, so a series and a
            // template can share an index and searches must also test isTemplate.
            m_host.setListIndex(uniqueNr, index++);
        }
        if (selected >= 0 && selected < list->count())
            list->setCurrentRow(selected);
    };
    if (bRefreshRowsList) {
        fill(RowsList, false);
        bRefreshRowsList = false;
    }
    if (bRefreshTemplateList) {
        fill(TemplateList, true);
        bRefreshTemplateList = false;
    }
}

// The regular paint on the GUI thread. Handlers call FormPaint themselves only to show their
// changes before the next tick; the clock text changes here alone.
void TfrmMain::RefreshTimerTimer() {
    FormPaint();
    update();
    m_host.clearRefreshRequests();
    sbTime->setText(q(TimeText(CurrentTime())));
}

} // namespace oxv::ui
