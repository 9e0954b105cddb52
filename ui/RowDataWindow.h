// The data window: the measured values of one started row as a table (a picture taken when the
// window opens), the CO2/LF/O2-TS switches for the cell columns, and the commands that save the
// row as CSV or workbook and fill the AT4 and 301f templates.
#pragma once

#include "Prompts.h"

#include <QMainWindow>

#include <memory>

#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QToolButton;

namespace oxv {
class TRow;
namespace ui {

class TResultsPage;

class TfrmRowData : public QMainWindow {
    Q_OBJECT
public:
    // prompts answers every box (the window does not own it).
    explicit TfrmRowData(TUiPrompts& prompts, QWidget* parent = nullptr);
    ~TfrmRowData() override;

    // Shows `row` (replacing what was shown): fills the table and sets title and switches.
    void ShowRow(const TRow& row);
    const TRow* row() const { return m_row; }
    int rowNr() const { return m_rowNr; }

    // Text of table line `line` (0 = headers), column `column`.
    std::string cellText(int line, int column) const;
    int columnCount() const;
    int lineCount() const;
    // Number of table columns before the conductivity-meter temperature columns.
    int columnsBeforeTLF() const { return m_colsBeforeTLF; }
    // A value of an incomplete slot: highlighted, its tooltip naming cell, time and reason ("" when
    // the value is complete); and the line above the table naming every mark ("" and hidden when none).
    std::string cellMark(int line, int column) const;
    std::string marksNote() const;

    // The window commands.
    void sbRowData_SaveClick();
    void sbRowData_SaveXLS_AT4Click();
    void sbRowData_SaveXLS_301fClick();
    void switchClicked(QCheckBox* box);
    // Printer set-up, and print overview (false, false), data (true, false) or all (true, true)
    // after the print dialog, with the quantity of the switches.
    void sbRowData_PrintSetupClick();
    void printRow(bool withData, bool withAll);
    // The test report (verdicts, checks, curves, raw data) to a PDF file chosen by the operator.
    void sbRowData_ReportClick();
    // The "Results" page (evaluated again each time it is shown) and the page switch.
    TResultsPage* results() const { return m_results; }
    void showResultsPage();

private:
    void buildMenuAndToolBar();
    void setText(int line, int column, const std::string& text);
    // Highlights the cell with `why` as its tooltip; an empty `why` takes the highlight away.
    void markCell(int line, int column, const std::string& why);
    void fillCellColumns();

    // A copy of the row under the rows lock (the poll thread appends slots to a running row
    // meanwhile); nullptr when the row is gone. GUI thread.
    std::unique_ptr<TRow> snapshot() const;

    TUiPrompts& m_prompts;
    const TRow* m_row = nullptr;  // the listed row shown (identity only; read through snapshot())
    int m_rowNr = 0;              // its number
    std::unique_ptr<TRow> m_copy; // what the table shows: the row as it was at ShowRow
    int m_colsBeforeTLF = 0;
    QTableWidget* m_grid = nullptr;
    QLabel* m_marksNote = nullptr;
    QCheckBox* bCO2 = nullptr;
    QCheckBox* bLF = nullptr;
    QCheckBox* bO2TS = nullptr;
    // "Daily table at HH:00" for the printout and the workbook; -1 (shown as "every slot") prints
    // and saves every slot.
    QSpinBox* seDailyHour = nullptr;
    QAction* rdMenu_File_PrintAll = nullptr;
    QAction* sbRowData_PrintAll = nullptr;
    QAction* sbRowData_SaveXLS_AT4 = nullptr;
    QAction* sbRowData_SaveXLS_301f = nullptr;
    QTabWidget* m_tabs = nullptr;
    TResultsPage* m_results = nullptr;
};

} // namespace ui
} // namespace oxv
