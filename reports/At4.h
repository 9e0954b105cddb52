// The AT4 evaluation: one oxygen value per full hour since the first slot for the first four
// cells of a row, filled into a copy of the laboratory's AT4 workbook template.
#pragma once

#include "Clock.h"
#include "XlsxTemplate.h"

#include <array>
#include <string>
#include <vector>

namespace oxv {

constexpr int kAt4LastHour = 240;
constexpr int kAt4Columns = 4;

// What the evaluation reads from a row (the conversions have already been applied).
struct TAt4Source {
    std::string rowName;
    TDateTime start = 0;                         // the row's Start
    TDateTime realStop = 0;                      // the row's realStop
    std::vector<TDateTime> slotTimes;            // slot k at [k - 1], k = 1 .. iRTV
    std::vector<std::vector<double>> cellValues; // O2mg per row cell in slot order: [cell][k - 1]
    // Per row cell the first slot k that is incomplete (SlotMarks.h), 0 when every slot is complete.
    std::vector<int> firstMarkedSlot;
};

// The hourly table: hours[h][c] is AT4 column c + 1 at full hour h, no-value where unknown.
struct TAt4Table {
    std::array<std::array<double, kAt4Columns>, kAt4LastHour + 1> hours;
    int fullHours = 0;
    // The last hour line the workbook gets: fullHours - 1, or fullHours itself when the data end
    // within a minute of that full hour (a 4-day row then fills its 96-hour line); at most 240.
    int lastHour = -1;
    int columns = 0;
    // The hour's value comes from an incomplete slot (the workbook highlights it).
    std::array<std::array<bool, kAt4Columns>, kAt4LastHour + 1> marked{};
    TAt4Table();
};

// Exact hits within 5 s (whole seconds), else straight-line interpolation between the slots
// around the hour. Data that end less than a minute before a full hour count that hour as full.
// `now` cuts the data when the last slot lies in the future. Traces under "AT4" when
// dbg().bDebug_AT4 is on.
TAt4Table TransferRowValues_to_at4(const TAt4Source& row, TDateTime now);

// True when the table has too few hours for the workbook (5 or less).
bool At4TooLessData(const TAt4Table& table);
std::string At4TooLessDataText(); // "Too less data (5 hours min)." or its translation

// The sample data of the AT4 workbook.
struct TAt4Sample {
    std::string name, sampleDate, sampleTemp, sampleAnalytiker;
    TDateTime firstSlot = 0;
    std::vector<double> vol;            // per AT4 column
    std::vector<double> ts;             // per AT4 column
    std::vector<std::string> markNotes; // MarkText of the marks of the AT4 columns' cells
};

// Writes the named cells and the hour table into the workbook; values from incomplete slots get
// the highlight fill. Throws xlsx::TXlsxError when a name of sheet 1 is missing; the names of
// sheet 2 are optional.
void FillAt4Workbook(xlsx::TXlsxTemplate& book, const TAt4Sample& sample, const TAt4Table& table);

// The row name made fit for a file name on a Windows share and in a shell: ASCII letters, digits
// and - . + , = @ stay, umlauts and a few other letters take their plain spelling (ä ae, µ u),
// every other run of characters becomes one "_"; never empty, hidden or a Windows device name.
std::string SafeFileStem(const std::string& name);

// The name the data window's save dialog proposes: the safe row name and the date,
// "<name>_<yyyy-mm-dd>.xlsx".
std::string ProposedDataFileName(const std::string& rowName, TDateTime now);

// resultPath + SafeFileStem(row name) + suffix.
std::string ResultFileName(const std::string& resultPath, const std::string& rowName,
                           const std::string& suffix);

// The whole AT4 command after the evaluation: returns the message for the operator (the
// too-less-data text without writing anything, or the saved text with the sample's marks). Creates the result
// folder when missing. Throws xlsx::TXlsxError when the template cannot be used or the file not written.
std::string WriteAt4Workbook(const std::string& templatePath, const std::string& resultPath,
                             const TAt4Sample& sample, const TAt4Table& table);

// "Data [%s] saved to %s" or its translation.
std::string SavedToXlsText(const std::string& rowName, const std::string& fileName);
// The operator's message with the marks of incomplete slots after it ("... - Incomplete values:
// slots of cell 2 ...; ..."); unchanged without marks.
std::string WithMarksNote(const std::string& message, const std::vector<std::string>& markNotes);

// Creates the result folder (and its parents) when missing; throws xlsx::TXlsxError otherwise.
void EnsureResultFolder(const std::string& resultPath);

} // namespace oxv
