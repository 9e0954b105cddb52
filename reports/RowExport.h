// The data window's file exports of a row: the CSV file and the plain spreadsheet workbook, both
// written from the row's already-converted values.
#pragma once

#include "Clock.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace oxv {

struct TRowVerdicts; // RowVerdicts.h

// An export that could not be written; the text is meant for the operator.
class TExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TExportOptions {
    std::string strDelim;      // csvStrDelim: put before and after every text field (doubled inside it)
    std::string colSep = " ";  // csvColSep
    int fValue = 1;            // csvfValue: decimals, negative = at most that many
    bool decimalComma = false; // csvDecimalComma (CSV only; workbooks always use a point)
    bool bom = true;           // csvBOM: the CSV file starts with a UTF-8 byte-order mark
    int dailyHour = -1;        // workbook: 0..23 gives one data line per day (DailySlots), -1 every slot
    std::string degreeText = "\xC2\xB0"
                             "C";
};

struct TExportCell {
    int displayNr = 0;
    double vol = 0;
    double ts = 0;
    double lastO2 = 0; // O2 value at the last slot
    std::string designation;
    bool lastMarked = false; // the last slot is incomplete (SlotMarks.h)
};

// One distinct index of the check groups with the P(TC) and B(Th1) of its first cell.
struct TExportIndex {
    double index = 0;
    bool hasCell = false;
    double ptc = 0, bth1 = 0;
    std::string cells; // CellsOfMode(1, index)
};

// Everything the two exports show, converted (O2 value by row mode, evaluations, CO2 or LF).
struct TRowExport {
    std::string name;
    std::array<std::string, 3> comment;
    std::string stateText, durationText, intervalText;
    TDateTime start = 0, stop = 0;
    int rowMode = 0;                // 1: amounts (mass and dried matter)
    std::string o2Unit = "mg/l O2"; // unit of the O2 values in the row's mode ("mg O2" for amounts)
    bool specialCellMode = false;
    bool withCO2 = false;
    bool conductivity = false; // the LF switch: CO2 columns hold conductivities
    std::vector<TExportCell> cells;
    std::vector<std::string> modeNames;     // split "RowCell_ModeItems": modes 0..3
    std::string referenceCells, blindCells; // CellsOfMode(3), CellsOfMode(2)
    std::vector<TExportIndex> indexes;
    std::vector<double> groupIndexes; // Index of special cells 1 .. NrSpecialCells - 1
    std::vector<TDateTime> slotTimes;
    std::vector<int> slotTemps;          // tenths, kNoInt when none
    std::vector<std::vector<double>> o2; // [cell][slot]
    std::vector<std::vector<std::array<double, 3>>>
        groups;                           // [group][slot]: SpecUptake, Degradation, CheckMean
    std::vector<double> refMean;          // [slot]
    std::vector<std::vector<double>> co2; // [cell][slot]: CO2mg, or LF x 0.000001
    // The test verdicts; when set, the workbook gets a "Results" sheet.
    std::shared_ptr<const TRowVerdicts> verdicts;
    // Incomplete slots (SlotMarks.h); all empty when no cell of the row carries a mark. Only O2
    // values and the evaluations from them are marked, never CO2 or conductivity.
    std::vector<std::string> markNotes;                        // MarkText of every mark
    std::vector<std::vector<bool>> o2Marked;                   // [cell][slot]
    std::vector<std::vector<std::array<bool, 3>>> groupMarked; // [group][slot], as groups
    std::vector<bool> refMarked;                               // [slot]
    std::vector<std::string> slotMarks;                        // [slot]: SlotMarksShort
    bool hasMarks() const { return !markNotes.empty(); }
};

// The daily table of a study report: for every calendar day the first slot at or after `hour`
// o'clock (0..23) of that day; days whose slots all lie before the hour have no line. Indexes
// into slotTimes, ascending.
std::vector<size_t> DailySlots(const std::vector<TDateTime>& slotTimes, int hour);

// "I=" + index + " B(SP)" / " X(G)" / " Ø" for j = 1, 2, 3.
std::string GroupHeader(double index, int j, bool decimalComma);

// One field of a CSV line (RFC 4180 with the configured quote character D and separator S): a text
// field is D + text + D with every D inside doubled; without D, and for numbers and date-times, a
// field that holds S, a double quote or a line break is put in double quotes (doubled inside).
std::string CsvField(const std::string& value, bool textField, const std::string& D, const std::string& S);

// Writes the CSV file (replacing an existing one). Every write is checked; on an error the file
// keeps what was written and TExportError says which file failed. `now` stamps the first line.
// A row with incomplete slots gets one "Incomplete values:" line per mark after "Stop:" and a last
// column "incomplete" naming the cells incomplete in each slot; the value columns stay numbers.
void SaveCSV(const TRowExport& row, const std::string& fileName, const TExportOptions& options,
             TDateTime now);

// Writes the plain workbook (.xlsx) in the same layout; numbers are numeric cells, date-times are
// dates with a date-time format, values of incomplete slots have the highlight fill. The sheets
// are streamed, so memory stays small for long rows.
void SaveXLS(const TRowExport& row, const std::string& fileName, const TExportOptions& options,
             TDateTime now);

// True when the chosen file name asks for a workbook (.xls or .xlsx, any case), else CSV.
bool IsWorkbookName(const std::string& fileName);

} // namespace oxv
