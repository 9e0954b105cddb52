/*
 * Copies a stored row into the plain structures that the forms and exports work from, so that
 * those need no access to TRow. Cells and slots count from 1 in the row and from 0 in the results,
 * so slot s ends up at [s - 1]. The builders take their limits from cellCount and slotCount and
 * get converted values from the TRowConversions passed in. Mark tables are filled only for a row
 * that has marks, which lets readers take an empty table as unmarked.
 */
#include "RowSources.h"

#include "Conversions.h"
#include "NumTools.h"
#include "RowVerdicts.h"
#include "SlotMarks.h"
#include "Texts.h"

#include <algorithm>

namespace oxv {

namespace {

// i is the row's own cell number and is not checked; callers stay within 1 to cellCount.
const TRowCell& cellAt(const TRow& row, int i) {
    return row.RowCells[static_cast<size_t>(i)];
}
// Clamped so that a wrong count in the row cannot lead the loops past the cell array.
int cellCount(const TRow& row) {
    return std::clamp(row.NrCells, 0, kMaxRowCells);
}
// Element 0 of RTV is not used as a slot, so the usable count is at most the size minus one: with
// iRTV 12 and 11 elements the result is 10. The inner max keeps the upper limit at 0 for an empty
// RTV.
int slotCount(const TRow& row) {
    return std::clamp(row.iRTV, 0, std::max(0, static_cast<int>(row.RTV.size()) - 1));
}
TDateTime slotTime(const TRow& row, int s) {
    return row.RTV[static_cast<size_t>(s)].t;
}

std::vector<std::string> markTexts(const std::vector<TSlotMark>& marks) {
    std::vector<std::string> out;
    for (const TSlotMark& m : marks)
        out.push_back(MarkText(m));
    return out;
}

// The export column of each slot: which cells are incomplete in it.
std::vector<std::string> slotMarkColumn(const TRow& row) {
    // Passes all cells of the row, so each slot's text can name any of them.
    std::vector<int> all;
    for (int i = 1; i <= cellCount(row); ++i)
        all.push_back(i);
    const TMarkTexts texts;
    std::vector<std::string> out;
    for (int s = 1; s <= slotCount(row); ++s)
        out.push_back(texts.slotShort(MarksAtSlot(row, all, s)));
    return out;
}

std::vector<bool> cellMarked(const TRow& row, int i) {
    std::vector<bool> out;
    for (int s = 1; s <= slotCount(row); ++s)
        out.push_back(static_cast<bool>(SlotMark(row, i, s)));
    return out;
}

// Keeps empty parts so that positions stay equal to mode numbers: "a||b" gives three parts, and an
// empty text gives one empty part.
std::vector<std::string> splitBar(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return parts;
}

} // namespace

// The object is created on the first call and lives until the program ends, so callers may keep
// the reference.
const TRowConversions& rowConversions() {
    static const TRowValueConversions conv;
    return conv;
}

// Returns the stored value times 0.000001, so 1500000 gives 1.5. A cell or slot out of range and a
// negative value give kNoReal, while zero is a valid result.
double StoredLF(const TRow& row, int i, int s) {
    if (i < 1 || i > cellCount(row) || s < 1 || s > slotCount(row))
        return kNoReal;
    const auto& values = cellAt(row, i).Values;
    // The cell's own value list can be shorter than the row's slot list, so it needs its own
    // check.
    if (static_cast<size_t>(s) >= values.size())
        return kNoReal;
    const double v = values[static_cast<size_t>(s)].LF * 0.000001;
    return v < 0 ? kNoReal : v;
}

// Takes amounts (O2mg) whatever the row's mode. slotTimes and each entry of cellValues have the
// same length, and firstMarkedSlot has one entry per cell.
TAt4Source At4SourceOf(const TRow& row, const TRowConversions& conv) {
    TAt4Source src;
    src.rowName = row.Name;
    src.start = row.Start;
    src.realStop = row.realStop;
    const int n = slotCount(row);
    for (int s = 1; s <= n; ++s)
        src.slotTimes.push_back(slotTime(row, s));
    for (int i = 1; i <= cellCount(row); ++i) {
        std::vector<double> v;
        for (int s = 1; s <= n; ++s)
            v.push_back(conv.O2mg(row, i, s));
        src.cellValues.push_back(std::move(v));
        src.firstMarkedSlot.push_back(FirstMarkedSlot(row, {i}));
    }
    return src;
}

TAt4Sample At4SampleOf(const TRow& row) {
    TAt4Sample sample;
    sample.name = row.Name;
    sample.sampleDate = row.SampleDate;
    sample.sampleTemp = row.SampleTemp;
    sample.sampleAnalytiker = row.SampleAnalytiker;
    // A row without slots has no first time; 0 stands for that.
    sample.firstSlot = slotCount(row) >= 1 ? slotTime(row, 1) : 0;
    std::vector<int> columns;
    // Copies no more cells than the form has columns. The same cell numbers are collected for the
    // notes below, so marks of cells left out of the form are not mentioned.
    for (int i = 1; i <= std::min(cellCount(row), kAt4Columns); ++i) {
        sample.vol.push_back(cellAt(row, i).Vol);
        sample.ts.push_back(cellAt(row, i).TS);
        columns.push_back(i);
    }
    sample.markNotes = markTexts(MarksOfCells(row, columns));
    return sample;
}

// Takes concentrations (O2mgl) whatever the row's mode, and the cells keep their own CellNr,
// unlike in RowExportOf.
T301fSource T301fSourceOf(const TRow& row, const TRowConversions& conv, int decimals,
                          const std::string& degreeText) {
    T301fSource src;
    src.name = row.Name;
    src.comment = {row.Comment[1], row.Comment[2], row.Comment[3]};
    src.stateText = row.RowStateText();
    src.durationText = row.DurationText();
    src.intervalText = row.IntervalText();
    src.start = row.Start;
    src.stop = row.Stop;
    src.withCO2 = row.withCO2;
    src.decimals = decimals;
    src.degreeText = degreeText;
    const int n = slotCount(row);
    for (int s = 1; s <= n; ++s) {
        src.slotTimes.push_back(slotTime(row, s));
        src.slotTemps.push_back(row.RTV[static_cast<size_t>(s)].T);
    }
    for (int i = 1; i <= cellCount(row); ++i) {
        const TRowCell& rc = cellAt(row, i);
        src.cells.push_back({rc.CellNr, rc.Vol, n >= 1 ? conv.O2mgl(row, i, n) : kNoReal, rc.Designation,
                             static_cast<bool>(SlotMark(row, i, n))});
        std::vector<double> o2, co2;
        for (int s = 1; s <= n; ++s) {
            o2.push_back(conv.O2mgl(row, i, s));
            if (row.withCO2)
                co2.push_back(conv.CO2mg(row, i, s));
        }
        src.o2mgl.push_back(std::move(o2));
        // Added even without CO2, as an empty list, so the outer index still matches the cell.
        src.co2mg.push_back(std::move(co2));
    }
    if (RowHasMarks(row)) {
        src.markNotes = markTexts(RowMarks(row));
        for (int i = 1; i <= cellCount(row); ++i)
            src.o2Marked.push_back(cellMarked(row, i));
        src.slotMarks = slotMarkColumn(row);
    }
    return src;
}

TRowExport RowExportOf(const TRow& row, const TRowConversions& conv, bool conductivity, int firstCell) {
    TRowExport x;
    x.name = row.Name;
    x.comment = {row.Comment[1], row.Comment[2], row.Comment[3]};
    x.stateText = row.RowStateText();
    x.durationText = row.DurationText();
    x.intervalText = row.IntervalText();
    x.start = row.Start;
    x.stop = row.Stop;
    x.rowMode = row.RowMode;
    x.o2Unit = row.O2UnitText();
    x.specialCellMode = row.SpecialCellMode;
    x.withCO2 = row.withCO2;
    x.conductivity = conductivity;
    // Verdicts are worked out only for rows with special cells or in amount mode; for others the
    // pointer stays null and the workbook gets no results sheet.
    if (row.SpecialCellMode || row.RowMode == 1)
        x.verdicts = std::make_shared<const TRowVerdicts>(RowVerdictsOf(row));
    const int n = slotCount(row);
    // Chooses the O2 value by row mode in one place, so that the last value in the cell table and
    // the slot columns agree.
    auto o2 = [&](int i, int s) { return row.RowMode == 1 ? conv.O2mg(row, i, s) : conv.O2mgl(row, i, s); };

    for (int i = 1; i <= cellCount(row); ++i) {
        const TRowCell& rc = cellAt(row, i);
        // Shifts the shown number by the row's first cell: with firstCell 13, CellNr 1 is shown as
        // 13 and CellNr 3 as 15.
        x.cells.push_back({rc.CellNr + firstCell - 1, rc.Vol, rc.TS, n >= 1 ? o2(i, n) : kNoReal,
                           rc.Designation, static_cast<bool>(SlotMark(row, i, n))});
        std::vector<double> v, c;
        for (int s = 1; s <= n; ++s) {
            v.push_back(o2(i, s));
            // Conductivity is read straight from the stored values, while CO2 goes through the
            // conversions. Without CO2 the list stays empty.
            if (row.withCO2)
                c.push_back(conductivity ? StoredLF(row, i, s) : conv.CO2mg(row, i, s));
        }
        x.o2.push_back(std::move(v));
        x.co2.push_back(std::move(c));
    }
    for (int s = 1; s <= n; ++s) {
        x.slotTimes.push_back(slotTime(row, s));
        x.slotTemps.push_back(row.RTV[static_cast<size_t>(s)].T);
    }

    if (row.SpecialCellMode) {
        x.modeNames = splitBar(LookupText("frmRowCellEdit", "RowCell_ModeItems", ""));
        x.referenceCells = row.CellsOfMode(3, -1);
        x.blindCells = row.CellsOfMode(2, -1);
        // Special cell 0 is not a group, so NrSpecialCells 4 gives groups 1 to 3, and 0 or 1 gives
        // none.
        const int groups = std::clamp(row.NrSpecialCells - 1, 0, kMaxSpecialCells);
        std::vector<std::string> seen;
        for (int k = 1; k <= groups; ++k) {
            const double index = row.SpecialCells[static_cast<size_t>(k)].Index;
            x.groupIndexes.push_back(index);
            std::vector<std::array<double, 3>> g;
            for (int s = 1; s <= n; ++s)
                g.push_back(
                    {conv.SpecUptake(row, s, k), conv.Degradation(row, s, k), conv.CheckMean(row, s, k)});
            x.groups.push_back(std::move(g));

            // Indexes count as equal when their text with at most five decimals is equal. Groups
            // with the indexes 0.5, 1 and 0.5 keep three sets of columns but give two lines in the
            // index table.
            const std::string key = RealToPointText(-5, index);
            if (std::find(seen.begin(), seen.end(), key) != seen.end())
                continue;
            seen.push_back(key);
            TExportIndex ix;
            ix.index = index;
            // The first cell with exactly this index supplies P(TC) and B(Th1). If there is none,
            // hasCell stays false and the two zeros are not to be shown.
            for (int i = 1; i <= cellCount(row); ++i)
                if (cellAt(row, i).Index == index) {
                    ix.hasCell = true;
                    ix.ptc = cellAt(row, i).PTC;
                    ix.bth1 = cellAt(row, i).BTh1;
                    break;
                }
            ix.cells = row.CellsOfMode(1, index);
            x.indexes.push_back(ix);
        }
        for (int s = 1; s <= n; ++s)
            x.refMean.push_back(conv.RefMean(row, s));
    }

    if (RowHasMarks(row)) {
        x.markNotes = markTexts(RowMarks(row));
        for (int i = 1; i <= cellCount(row); ++i)
            x.o2Marked.push_back(cellMarked(row, i));
        x.slotMarks = slotMarkColumn(row);
        // A mark holds from its time on: an evaluation is incomplete from the first slot one of its
        // cells' marks reaches.
        auto from = [&](TDerived what, int k) {
            // With no mark among the cells used, the result is n + 1, a slot that is never
            // reached, so the comparisons below are false for all slots.
            const int first = FirstMarkedSlot(row, CellsUsedBy(row, what, k));
            return first > 0 ? first : n + 1;
        };
        // Runs over groupIndexes so that groupMarked lines up with groups; without special cells
        // it is empty and the loop does nothing.
        for (int k = 1; k <= static_cast<int>(x.groupIndexes.size()); ++k) {
            const int a = from(TDerived::SpecUptake, k), b = from(TDerived::Degradation, k),
                      c = from(TDerived::CheckMean, k);
            std::vector<std::array<bool, 3>> g;
            // With n = 5 and a = 3, the first flag is false for slots 1 and 2 and true for slots 3
            // to 5.
            for (int s = 1; s <= n; ++s)
                g.push_back({s >= a, s >= b, s >= c});
            x.groupMarked.push_back(std::move(g));
        }
        if (row.SpecialCellMode) {
            // The reference mean belongs to no group, so 0 is passed as the group number.
            const int r = from(TDerived::RefMean, 0);
            for (int s = 1; s <= n; ++s)
                x.refMarked.push_back(s >= r);
        }
    }
    return x;
}

} // namespace oxv
