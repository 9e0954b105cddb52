/*
 * Shows the measured values of one row as a read-only table and hands the row on to printing, the
 * test report, the CSV or workbook export and the two template workbooks. ShowRow copies the row
 * under the rows lock and builds the table from that copy; the three switches later rewrite just
 * the cell columns from the same copy. The output commands take a fresh snapshot of the listed row
 * instead, so they can contain slots the table does not show yet. ShowRow has to run first:
 * without a row, snapshot gives nullptr and the commands that need one return at once.
 */
#include "RowDataWindow.h"

#include "GraphDraw.h"
#include "PrintRow.h"
#include "Printing.h"
#include "ResultsPage.h"
#include "TestReport.h"

#include "At4.h"
#include "Config.h"
#include "ExportSettings.h"
#include "Form301f.h"
#include "Messages.h"
#include "NumTools.h"
#include "PlantCommands.h"
#include "Row.h"
#include "RowExport.h"
#include "RowSources.h"
#include "SlotMarks.h"
#include "StringTools.h"
#include "Texts.h"

#include "Clock.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPrinter>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>

namespace oxv::ui {

namespace {

constexpr const char* kSection = "frmRowData";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string txt(const char* key, const char* def) {
    return LookupText(kSection, key, def);
}

// The unit of the O2 columns for the row mode: part 1 or 2 of "Row_ModeEntries_SI".
std::string o2Unit(int rowMode) {
    // Without the language key the units are named plainly (as the exports and the printout do).
    const std::string list = LookupText("frmRow", "Row_ModeEntries_SI", "mg/l O2|mg O2");
    // With "mg/l O2|mg O2" the bar is at 7: mode 1 gets "mg O2", every other mode "mg/l O2".
    // Without a bar, substr up to npos gives the whole text for the other modes, and mode 1 gets
    // an empty unit.
    const std::size_t bar = list.find('|');
    if (rowMode != 1)
        return list.substr(0, bar);
    if (bar == std::string::npos)
        return std::string();
    const std::string rest = list.substr(bar + 1);
    // A further bar ends the second part, so additional entries in the language text do not get
    // into the unit.
    return rest.substr(0, rest.find('|'));
}

// RowCells is used from index 1 here, and i is the cell's place in the row, not its number. The
// number shown is shifted by the configured first cell: CellNr 3 with firstCell 101 shows as 103,
// and with firstCell 1 it stays 3.
int displayNr(const TRow& row, int i) {
    return row.RowCells[static_cast<size_t>(i)].CellNr + config().firstCell - 1;
}

// The cell's number and unit, and under it the cell's designation (what the operator named it).
std::string cellHeader(const TRow& row, int i, const std::string& unit) {
    const std::string& designation = row.RowCells[static_cast<std::size_t>(i)].Designation;
    return IntToText(displayNr(row, i), 3) + "  (" + unit + ")" +
           (designation.empty() ? "" : "\n" + designation);
}

std::string valueText(double v) {
    return RealToText(config().ValueWidth, config().ValueDecimals, v);
}

// The number of filled slots, held within 0 and the size of the slot store. The inner max keeps
// the upper bound from falling below the lower one, which std::clamp does not allow.
int slotCount(const TRow& row) {
    return std::clamp(row.iRTV, 0, std::max(0, row.RTVSize));
}

// Collects the format settings for an export. The daily hour is not set here, because it belongs
// to the window: a caller that wants one line per day adds it to the result.
TExportOptions exportOptions() {
    const TConfig& cfg = config();
    TExportOptions o;
    o.strDelim = cfg.csvStrDelim;
    o.colSep = cfg.csvColSep;
    o.fValue = cfg.csvfValue;
    o.decimalComma = cfg.csvDecimalComma;
    o.bom = exportSettings().csvBOM;
    o.degreeText = cfg.degreeText;
    return o;
}

} // namespace

// Builds the two pages and their widgets but shows no row yet. The widgets get Qt parents, which
// delete them, so the raw pointers in the members own nothing.
TfrmRowData::TfrmRowData(TUiPrompts& prompts, QWidget* parent) : QMainWindow(parent), m_prompts(prompts) {
    setObjectName("frmRowData");
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* switches = new QHBoxLayout;
    bCO2 = new QCheckBox(q(txt("bCO2", "CO2")), central);
    bLF = new QCheckBox(q(txt("bLF", "LF")), central);
    bO2TS = new QCheckBox(q(txt("bO2TS", "O2 TS")), central);
    for (QCheckBox* box : {bCO2, bLF, bO2TS}) {
        box->setObjectName(box == bCO2 ? "bCO2" : box == bLF ? "bLF" : "bO2TS");
        switches->addWidget(box);
        // The clicked signal comes from the operator's click and not from setChecked, so ShowRow
        // and switchClicked can change the boxes without starting another refill of the table.
        connect(box, &QCheckBox::clicked, this, [this, box] { switchClicked(box); });
    }
    seDailyHour = new QSpinBox(central);
    seDailyHour->setObjectName("seDailyHour");
    // The minimum -1 lies outside the hours of a day and stands for "no daily table". Qt shows the
    // special value text in place of prefix, number and suffix while the box is at its minimum, so
    // -1 reads "every slot" and 6 reads "daily at 6:00".
    seDailyHour->setRange(-1, 23);
    seDailyHour->setValue(-1);
    seDailyHour->setSpecialValueText(q(txt("DailyEverySlot", "every slot")));
    seDailyHour->setPrefix(q(txt("DailyAt", "daily at ")));
    seDailyHour->setSuffix(":00");
    seDailyHour->setToolTip(
        q(txt("DailyHint", "Printout and workbook: one line per day, the first slot at or after this hour")));
    switches->addStretch(1);
    switches->addWidget(seDailyHour);
    layout->addLayout(switches);
    m_marksNote = new QLabel(central);
    m_marksNote->setObjectName("lblIncomplete");
    m_marksNote->setWordWrap(true);
    m_marksNote->setAutoFillBackground(true);
    QPalette notePalette = m_marksNote->palette();
    // The note has the same background colour as the marked cells, so the line above the table
    // also serves as their legend.
    notePalette.setColor(QPalette::Window, IncompleteHighlight());
    m_marksNote->setPalette(notePalette);
    m_marksNote->setVisible(false);
    layout->addWidget(m_marksNote);
    m_grid = new QTableWidget(central);
    m_grid->setObjectName("RowDataGrid");
    m_grid->horizontalHeader()->hide();
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_grid, 1);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("RowDataPages");
    m_tabs->addTab(central, q(txt("tabData", "Data")));
    m_results = new TResultsPage(m_tabs);
    m_tabs->addTab(m_results, q(txt("tabResults", "Results")));
    // The results follow the row as it is when the page is shown (a running test moves on).
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int page) {
        // Page 1 is the results page because it is added second; a page inserted before it would
        // need a new number here and in showResultsPage.
        if (page == 1)
            if (const auto copy = snapshot())
                m_results->showRow(*copy);
    });
    setCentralWidget(m_tabs);
    buildMenuAndToolBar();
    resize(900, 500);
}

void TfrmRowData::buildMenuAndToolBar() {
    QMenu* file = menuBar()->addMenu(q(txt("rdMenu_File", "File")));
    file->setObjectName("rdMenu_File");
    // The name is both the object name and the language key of the item, so renaming one changes
    // the other. The action is returned for the entries whose state ShowRow sets later.
    auto menuItem = [&](const char* name, const char* def, auto fn) {
        QAction* a = file->addAction(q(txt(name, def)));
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, fn);
        return a;
    };
    menuItem("rdMenu_File_Save", "Save...", [this] { sbRowData_SaveClick(); });
    file->addSeparator();
    menuItem("rdMenu_File_PrintOV", "Print overview...", [this] { printRow(false, false); });
    menuItem("rdMenu_File_PrintData", "Print data...", [this] { printRow(true, false); });
    rdMenu_File_PrintAll = menuItem("rdMenu_File_PrintAll", "Print all...", [this] { printRow(true, true); });
    file->addSeparator();
    QAction* exit = menuItem("rdMenu_File_Exit", "Exit", [this] { close(); });
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4));

    QToolBar* bar = addToolBar("RowData");
    bar->setObjectName("tbRowData");
    // A tool button has two language keys: the name with "_Text" for its caption and the plain
    // name for its tooltip.
    auto button = [&](const char* name, const char* text, const char* hint, auto fn) {
        QAction* a = bar->addAction(q(LookupText(kSection, std::string(name) + "_Text", text)));
        a->setObjectName(name);
        a->setToolTip(q(txt(name, hint)));
        connect(a, &QAction::triggered, this, fn);
        return a;
    };
    button("sbRowData_Close", "Close", "Close window", [this] { close(); });
    button("sbRowData_Save", "Save", "Save data to diskfile...", [this] { sbRowData_SaveClick(); });
    sbRowData_SaveXLS_AT4 = button("sbRowData_SaveXLS_AT4", "AT4", "Save data to Excel file  (AT4)",
                                   [this] { sbRowData_SaveXLS_AT4Click(); });
    sbRowData_SaveXLS_301f = button("sbRowData_SaveXLS_301f", "301f", "Save data to Excel file  (301f)",
                                    [this] { sbRowData_SaveXLS_301fClick(); });
    button("sbRowData_PrintSetup", "Setup", "Printer setup...", [this] { sbRowData_PrintSetupClick(); });
    button("sbRowData_PrintOV", "Overview", "Print overview...", [this] { printRow(false, false); });
    button("sbRowData_PrintData", "Data", "Print data...", [this] { printRow(true, false); });
    sbRowData_PrintAll =
        button("sbRowData_PrintAll", "All", "Print all...", [this] { printRow(true, true); });
    sbRowData_PrintAll->setVisible(false); // enabled with the special cells, but never shown
    button("sbRowData_Report", "Report", "Test report to a PDF file...", [this] { sbRowData_ReportClick(); });
}

// Setting the current page sends currentChanged just when the page really changes. The explicit
// showRow therefore brings the results up to date when the page was already open.
void TfrmRowData::showResultsPage() {
    m_tabs->setCurrentIndex(1);
    if (const auto copy = snapshot())
        m_results->showRow(*copy);
}

// The report is made from a snapshot taken before the file dialog opens, so slots that arrive
// while the operator chooses a name are not in it. A cancelled dialog or an empty name ends the
// command without a file.
void TfrmRowData::sbRowData_ReportClick() {
    const auto copy = snapshot();
    if (!copy)
        return;
    const std::optional<std::string> file =
        m_prompts.saveFileName(this, txt("ReportDlgTitle", "Save test report"), "PDF file (*.pdf)", "pdf");
    if (!file || file->empty())
        return;
    try {
        TestReportToPdf(*file, *copy);
    } catch (const std::exception& e) {
        m_prompts.warning(this, e.what());
    }
}

void TfrmRowData::sbRowData_PrintSetupClick() {
    m_prompts.printerSetup(this, mainPrinter());
}

// Prints a fresh snapshot with the quantity chosen by the switches and with the daily hour. The
// variant with all needs a row in special cell mode; the check here holds even if a caller does
// not look at the state of the menu entry.
void TfrmRowData::printRow(bool withData, bool withAll) {
    const auto copy = snapshot();
    if (copy == nullptr || (withAll && !copy->SpecialCellMode))
        return;
    // The same printer object goes to the printer setup, so what is set there applies to this
    // print as well.
    QPrinter& printer = mainPrinter();
    if (!ChoosePrintTarget(this, m_prompts, printer))
        return;
    try {
        PrintRow(printer, *copy,
                 {withData, withAll, bCO2->isChecked(), bLF->isChecked(), bO2TS->isChecked(),
                  seDailyHour->value()});
    } catch (const std::exception& e) {
        m_prompts.warning(this, e.what());
    }
}

TfrmRowData::~TfrmRowData() = default;

std::unique_ptr<TRow> TfrmRowData::snapshot() const {
    if (m_row == nullptr)
        return nullptr;
    // A row is deleted only after its data window is closed (closeRowDataOf), so m_row lives.
    const TRowsReadScope read;
    // The copy is complete before the read scope ends, since the return value is built first and
    // the local lock is released afterwards. Callers can then work on it, and show dialogs,
    // without holding the lock.
    return std::make_unique<TRow>(*m_row);
}

// A table position has no item until something is written there, so the item is made on first use;
// setItem gives its ownership to the table.
void TfrmRowData::setText(int line, int column, const std::string& text) {
    auto* item = m_grid->item(line, column);
    if (!item) {
        item = new QTableWidgetItem;
        m_grid->setItem(line, column, item);
    }
    item->setText(q(text));
}

void TfrmRowData::markCell(int line, int column, const std::string& why) {
    auto* item = m_grid->item(line, column);
    if (!item) {
        if (why.empty())
            return;
        item = new QTableWidgetItem;
        m_grid->setItem(line, column, item);
    }
    // A default QBrush has the style NoBrush, and cellMark recognises an unmarked cell by exactly
    // that. Taking a mark away must therefore reset the brush and not paint the cell white.
    item->setBackground(why.empty() ? QBrush() : QBrush(IncompleteHighlight()));
    item->setToolTip(q(why));
}

std::string TfrmRowData::cellText(int line, int column) const {
    const auto* item = m_grid->item(line, column);
    return item ? item->text().toStdString() : std::string();
}

std::string TfrmRowData::cellMark(int line, int column) const {
    const auto* item = m_grid->item(line, column);
    return item && item->background().style() != Qt::NoBrush ? item->toolTip().toStdString() : std::string();
}

std::string TfrmRowData::marksNote() const {
    // isHidden tells whether the note itself was hidden. isVisible would also be false while the
    // window or its data page is not on the screen, and the text would seem to be missing.
    return !m_marksNote->isHidden() ? m_marksNote->text().toStdString() : std::string();
}
int TfrmRowData::columnCount() const {
    return m_grid->columnCount();
}
int TfrmRowData::lineCount() const {
    return m_grid->rowCount();
}

// Replaces the whole contents of the window. The row is copied first and everything below reads
// the copy, so header, values and marks belong to the same moment even while the poll thread adds
// slots. The address of the listed row is kept for later snapshots.
void TfrmRowData::ShowRow(const TRow& listed) {
    for (QCheckBox* box : {bCO2, bLF, bO2TS})
        box->setChecked(false);
    m_row = &listed;
    {
        // The scope ends with this block: the lock is held for the copying and not while the table
        // is filled.
        const TRowsReadScope read;
        m_rowNr = listed.UniqueNr;
        m_copy = std::make_unique<TRow>(listed);
    }
    const TRow& row = *m_copy;
    rdMenu_File_PrintAll->setEnabled(row.SpecialCellMode);
    sbRowData_PrintAll->setEnabled(row.SpecialCellMode);
    setWindowTitle(q(FormatText(kSection, "DefaultTitle", "Data: %s", row.Name)));

    m_results->showRow(row);
    const TRowExport x = RowExportOf(row, rowConversions(), false, config().firstCell);
    const int nCells = static_cast<int>(x.cells.size());
    const int nGroups = row.SpecialCellMode ? static_cast<int>(x.groups.size()) : 0;
    const int nSlots = static_cast<int>(x.slotTimes.size());
    // Column 0 is the time, then come the cells, three columns per group, the reference mean and
    // the temperature. Six cells and two groups in special mode give cells in 1 to 6, groups in 7
    // to 12, the reference in 13 and tCol 14, so m_colsBeforeTLF is 15. Without special mode tCol
    // is 7 and m_colsBeforeTLF 8.
    const int tCol = 1 + nCells + (row.SpecialCellMode ? 3 * nGroups + 1 : 0);
    m_colsBeforeTLF = tCol + 1;
    const int nCols = m_colsBeforeTLF + (row.storeEC71_T ? nCells : 0);

    // Clearing drops the old items with their texts and highlights. Without it the marks of the
    // row shown before could remain, since the loops below set marks but do not remove any.
    m_grid->clear();
    m_grid->setColumnCount(nCols);
    m_grid->setRowCount(nSlots + 1);
    for (int c = 0; c < nCols; ++c)
        m_grid->setColumnWidth(c, c == 0 ? 110 : 60);

    const std::string degree = config().degreeText;
    const std::string unit = o2Unit(row.RowMode);
    for (int i = 1; i <= nCells; ++i) {
        setText(0, i, cellHeader(row, i, unit));
        m_grid->setColumnWidth(i, 90);
    }
    for (int k = 0; k < nGroups; ++k)
        for (int j = 1; j <= 3; ++j)
            setText(0, nCells + 3 * k + j,
                    GroupHeader(x.groupIndexes[static_cast<size_t>(k)], j, DecimalComma()));
    if (row.SpecialCellMode)
        setText(0, tCol - 1, "Ref \xC3\x98");
    setText(0, tCol, "T (" + degree + ")");
    m_grid->resizeRowToContents(0); // the designations under the cell numbers
    if (row.storeEC71_T)
        for (int i = 1; i <= nCells; ++i)
            setText(0, m_colsBeforeTLF + i - 1,
                    IntToText(row.RowCells[static_cast<size_t>(i)].CellNr) + " T(" + degree + ")");

    // The tooltips of incomplete values: one text per set of marks (built once, not per slot).
    const TMarkTexts markTexts;
    std::map<std::vector<std::pair<int, TDateTime>>, std::string> tips;
    // Returns the tooltip for a set of marks and builds it when the set comes up for the first
    // time. The reference stays valid while further texts are added, because a std::map does not
    // move its elements.
    auto tip = [&](const std::vector<TSlotMark>& marks) -> const std::string& {
        std::vector<std::pair<int, TDateTime>> key;
        for (const TSlotMark& m : marks)
            key.emplace_back(m.cellNr * 3 + static_cast<int>(m.reason), m.since);
        // try_emplace puts in an empty text just for a new key, and fresh tells that it still has
        // to be filled.
        auto [it, fresh] = tips.try_emplace(key);
        if (fresh)
            it->second = markTexts.marks(marks);
        return it->second;
    };
    // The order must match the three columns of a group, because the same index j picks the series
    // here, the value in x.groups and the flag in x.groupMarked.
    static const TDerived kGroupSeries[] = {TDerived::SpecUptake, TDerived::Degradation, TDerived::CheckMean};
    std::vector<std::array<std::vector<int>, 3>> groupCells(static_cast<size_t>(nGroups));
    for (int k = 0; k < nGroups; ++k)
        for (int j = 0; j < 3; ++j)
            groupCells[static_cast<size_t>(k)][static_cast<size_t>(j)] =
                CellsUsedBy(row, kGroupSeries[j], k + 1);
    const std::vector<int> refCells = CellsUsedBy(row, TDerived::RefMean);
    for (int s = 1; s <= nSlots; ++s) {
        const size_t si = static_cast<size_t>(s - 1);
        setText(s, 0, DateTimeText(x.slotTimes[si]));
        for (int i = 1; i <= nCells; ++i) {
            setText(s, i, valueText(x.o2[static_cast<size_t>(i - 1)][si]));
            if (x.hasMarks())
                if (const TSlotMark m = SlotMark(row, i, s))
                    markCell(s, i, tip({m}));
        }
        for (int k = 0; k < nGroups; ++k)
            for (int j = 0; j < 3; ++j) {
                setText(s, nCells + 3 * k + j + 1,
                        valueText(x.groups[static_cast<size_t>(k)][si][static_cast<size_t>(j)]));
                if (x.hasMarks() && x.groupMarked[static_cast<size_t>(k)][si][static_cast<size_t>(j)])
                    markCell(
                        s, nCells + 3 * k + j + 1,
                        tip(MarksAtSlot(row, groupCells[static_cast<size_t>(k)][static_cast<size_t>(j)], s)));
            }
        if (row.SpecialCellMode) {
            setText(s, tCol - 1, valueText(x.refMean[si]));
            if (x.hasMarks() && x.refMarked[si])
                markCell(s, tCol - 1, tip(MarksAtSlot(row, refCells, s)));
        }
        // The temperature is held in tenths of a degree: 215 is shown as 21.5. A slot without one
        // leaves the field empty.
        const int t = x.slotTemps[si];
        setText(s, tCol, t == kNoInt ? std::string() : RealToText(-10, 1, t / 10.0));
        if (row.storeEC71_T)
            for (int i = 1; i <= nCells; ++i) {
                // The number of stored values can be smaller than the number of slots, so the
                // index is checked and a missing entry is handled as "no value".
                const auto& values = row.RowCells[static_cast<size_t>(i)].Values;
                const double v =
                    static_cast<size_t>(s) < values.size() ? values[static_cast<size_t>(s)].TLF : kNoReal;
                setText(s, m_colsBeforeTLF + i - 1, RealToText(-20, -5, v));
            }
    }

    m_marksNote->setText(q(HighlightedNote(RowMarks(row))));
    m_marksNote->setVisible(x.hasMarks());
    bCO2->setVisible(row.withCO2);
    bLF->setVisible(row.withCO2);
    bO2TS->setVisible(row.RowMode == 1);
    sbRowData_SaveXLS_AT4->setVisible(!config().Template_AT4.empty());
    sbRowData_SaveXLS_301f->setVisible(!config().Template_301f.empty());
}

// At most one switch stays on. Switching the active one off leaves none, and the columns go back
// to the O2 values.
void TfrmRowData::switchClicked(QCheckBox* box) {
    if (box->isChecked())
        for (QCheckBox* other : {bCO2, bLF, bO2TS})
            if (other != box)
                other->setChecked(false);
    fillCellColumns();
}

// The cell columns as the switches ask for them (the other columns stay as they were).
void TfrmRowData::fillCellColumns() {
    if (!m_copy)
        return;
    const TRow& row = *m_copy; // the table shows this copy
    const TRowConversions& conv = rowConversions();
    // Besides the cell columns at least the time and the temperature stand before m_colsBeforeTLF,
    // hence the 2. Six cells without special mode give 8 - 2 = 6, so the loop cannot write beyond
    // the table.
    const int nCells = std::max(0, std::min(row.NrCells, m_colsBeforeTLF - 2));
    const int nSlots = std::min(slotCount(row), lineCount() - 1);
    const TMarkTexts markTexts;
    const bool marks = RowHasMarks(row);
    for (int i = 1; i <= nCells; ++i) {
        std::string unit;
        // This choice and the one for the value below must test the same conditions in the same
        // order, otherwise a column would carry the wrong unit. A switch counts only if the row
        // has that quantity.
        if (bCO2->isChecked() && row.withCO2)
            unit = txt("SI_CO2", "CO2 mg");
        else if (bLF->isChecked() && row.withCO2)
            unit = txt("SI_LF", "mS/cm");
        else if (bO2TS->isChecked() && row.RowMode == 1)
            unit = txt("SI_O2TS", "mg O2/g TS");
        else
            unit = o2Unit(row.RowMode);
        setText(0, i, cellHeader(row, i, unit));
        for (int s = 1; s <= nSlots; ++s) {
            double v;
            if (bCO2->isChecked() && row.withCO2)
                v = conv.CO2mg(row, i, s);
            else if (bLF->isChecked() && row.withCO2)
                v = StoredLF(row, i, s);
            else if (bO2TS->isChecked() && row.RowMode == 1)
                v = conv.O2TS(row, i, s);
            else
                v = row.RowMode == 1 ? conv.O2mg(row, i, s) : conv.O2mgl(row, i, s);
            setText(s, i, valueText(v));
            // CO2 and conductivity come from the meters: only the O2 values can be incomplete.
            const bool o2 = !((bCO2->isChecked() || bLF->isChecked()) && row.withCO2);
            // The empty text removes the highlight left from the O2 view; going back to O2 sets it
            // again. Rows without marks skip this, as ShowRow gave them no highlights.
            if (marks)
                markCell(s, i, o2 ? markTexts.mark(SlotMark(row, i, s)) : std::string());
        }
    }
}

void TfrmRowData::sbRowData_SaveClick() {
    const auto copy = snapshot();
    if (!copy)
        return;
    // The dialog opens in the folder used last (else the user's documents) and proposes the row
    // name and today's date.
    static std::string lastFolder;
    // The static folder is shared by all data windows and lasts until the program ends. A folder
    // that has disappeared meanwhile is not proposed again.
    std::string folder = lastFolder;
    if (folder.empty() || !std::filesystem::is_directory(folder)) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
        if (folder.empty() || !std::filesystem::is_directory(folder))
            folder = QDir::homePath().toStdString();
    }
    const std::string proposed =
        (std::filesystem::path(folder) / ProposedDataFileName(copy->Name, clock().now())).string();
    const std::optional<std::string> file = m_prompts.saveFileNameAt(
        this, LookupText("frmMain", "RowDataSaveDlgTitle", "Save data to Excel- or CSV-File"),
        "Oxvina/NT XLSX data file (*.xlsx);;Oxvina/NT CSV data file (*.csv)", "xlsx", proposed);
    if (!file || file->empty())
        return;
    // Remembered before the file is written, so a failed save also leads back to this folder next
    // time.
    lastFolder = std::filesystem::path(*file).parent_path().string();
    try {
        const TRowExport x = RowExportOf(*copy, rowConversions(), bLF->isChecked(), config().firstCell);
        TExportOptions o = exportOptions();
        // The daily hour goes into the options of the workbook. The CSV branch takes fresh options
        // without it and so writes its file independently of the hour box.
        o.dailyHour = seDailyHour->value();
        if (IsWorkbookName(*file))
            SaveXLS(x, *file, o, clock().now());
        else
            SaveCSV(x, *file, exportOptions(), clock().now());
    } catch (const std::exception& e) {
        m_prompts.warning(this, e.what());
    }
}

// Turns a snapshot into the AT4 table and writes it into a copy of the configured template's form
// in the result folder. With too few data no workbook is written and the operator gets the
// explanation instead.
void TfrmRowData::sbRowData_SaveXLS_AT4Click() {
    const auto copy = snapshot();
    if (!copy || config().Template_AT4.empty())
        return;
    try {
        const TAt4Table table = TransferRowValues_to_at4(At4SourceOf(*copy, rowConversions()), clock().now());
        // The outcome, too few hours included, is an information for the operator and goes to the
        // message list as well.
        const std::string done =
            At4TooLessData(table)
                ? At4TooLessDataText()
                : WriteAt4Workbook(config().inHome(config().Template_AT4),
                                   config().inHome(config().ResultPath), At4SampleOf(*copy), table);
        AddMessage(done, true);
        m_prompts.information(this, "Oxvina", done);
    } catch (const std::exception& e) {
        m_prompts.warning(this, e.what());
    }
}

void TfrmRowData::sbRowData_SaveXLS_301fClick() {
    const auto copy = snapshot();
    if (!copy || config().Template_301f.empty())
        return;
    try {
        const T301fSource src =
            T301fSourceOf(*copy, rowConversions(), config().csvfValue, config().degreeText);
        // The returned text is used both for the message list and for the box. An exception skips
        // both and is shown as a warning.
        const std::string done = Write301fWorkbook(config().inHome(config().Template_301f),
                                                   config().inHome(config().ResultPath), src);
        AddMessage(done, true);
        m_prompts.information(this, "Oxvina", done);
    } catch (const std::exception& e) {
        m_prompts.warning(this, e.what());
    }
}

} // namespace oxv::ui
