// The 301f workbook: a row's description, cell list and all raw oxygen (and CO2) values copied
// into a copy of the laboratory's 301f template, whose formulas evaluate the test.
#pragma once

#include "Clock.h"
#include "XlsxTemplate.h"

#include <array>
#include <string>
#include <vector>

namespace oxv {

struct T301fCell {
    int cellNr = 0; // physical cell number
    double vol = 0;
    double lastO2mgl = 0; // O2mgl at the last slot; no-value when there is none
    std::string designation;
    bool lastMarked = false; // the last slot is incomplete (highlighted)
};

// What the workbook takes from a row (the conversions have already been applied).
struct T301fSource {
    std::string name;
    std::array<std::string, 3> comment;
    std::string stateText, durationText, intervalText;
    TDateTime start = 0, stop = 0;
    std::vector<T301fCell> cells;
    std::vector<TDateTime> slotTimes;       // slot s at [s - 1]
    std::vector<int> slotTemps;             // tenths of a degree, kNoInt when none; per slot
    std::vector<std::vector<double>> o2mgl; // [cell][s - 1]
    bool withCO2 = false;
    std::vector<std::vector<double>> co2mg; // [cell][s - 1], only with CO2
    int decimals = 1;                       // csvfValue
    std::string degreeText;
    // Incomplete slots (SlotMarks.h), empty when none: the O2 values highlighted, a column
    // "incomplete" after the temperature of the O2 sheet naming the cells of each slot.
    std::vector<std::vector<bool>> o2Marked; // [cell][s - 1]
    std::vector<std::string> slotMarks;      // [s - 1]: SlotMarksShort
    std::vector<std::string> markNotes;      // MarkText of every mark
};

// Writes everything into the workbook. Throws xlsx::TXlsxError when a sheet or name is missing.
// The raw tables are made from `row` while the workbook is saved: `row` must live until then.
void Fill301fWorkbook(xlsx::TXlsxTemplate& book, const T301fSource& row);

// Opens a copy of the template, fills it, saves resultPath + safe name + "_301f.xlsx" (the
// folder is created when missing) and returns the message for the operator (with the marks of
// incomplete slots when there are any).
std::string Write301fWorkbook(const std::string& templatePath, const std::string& resultPath,
                              const T301fSource& row);

} // namespace oxv
