/*
 * Manages the cell slots of a row, builds its display texts and lets the cell model look up rows
 * by number. Occupied slots run without gaps from 1 to NrCells: AddCell fills the first free one,
 * RemoveCell closes the gap, and the searches read no further than NrCells. For a row that is not
 * a template, both also update the shared cell model, so UniqueNr has to be set before cells are
 * added. The registry keeps plain pointers to rows it does not own, and its lookups take the rows
 * mutex.
 */
#include "Row.h"

#include "RowList.h"

#include "Config.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace oxv {

namespace {

std::string cut(const std::string& s, std::size_t n) {
    return CutText(s, n);
}

// Parts count from 0 and are separated by '|'. For "mg/l O2|mg O2" and part 1, the first pass
// takes "mg/l O2" and the second "mg O2". A part beyond the last one gives an empty string.
std::string partOf(const std::string& text, int part) {
    std::string rest = text;
    std::string p;
    for (int i = 0; i <= part; ++i) {
        const auto bar = rest.find('|');
        p = rest.substr(0, bar);
        rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
    }
    return Trim(p);
}

// Fallbacks in the form short|long, which RowStateText splits at the bar.
std::string defaultRowStateText(int state) {
    switch (state) {
    case 1:
        return "state 1|state 1";
    case 2:
        return "state 2|state 2";
    case 3:
        return "defined|defined, not started";
    case 4:
        return "running|running";
    case 5:
        return "state 5|state 5";
    case 6:
        return "stopped|stopped";
    case 7:
        return "stopped|stopped";
    case 8:
        return "state 8|state 8";
    default:
        return std::string();
    }
}

// The leading space lets the unit follow the number directly; an unknown unit leaves the bare
// number.
std::string unitText(int unit) {
    switch (unit) {
    case 0:
        return " m";
    case 1:
        return " h";
    case 2:
        return " d";
    default:
        return std::string();
    }
}

} // namespace

void TRowCell::clear() {
    *this = TRowCell{};
    // The configured mode replaces the 0 of a fresh TRowCell, so the configuration must be
    // available before any row is constructed.
    CellRowMode = config().DefRowMode;
}

TRow::TRow() {
    for (int i = 1; i <= kMaxRowCells; ++i)
        RowCells[static_cast<std::size_t>(i)].clear();
}

TRow TRow::Create(int offset) {
    TRow row;
    const TConfig& cfg = config();
    // One unit is 1/100000 day (0.864 s): a clock value of 45000.5 gives 500050000. Rows created
    // within the same unit differ only by their offset.
    row.UniqueNr = static_cast<int>(std::trunc((clock().now() - 40000.0) * 100000.0)) + offset;
    row.RowMode = cfg.DefRowMode;
    row.LF2CO2 = cfg.DefLF2CO2_const1;
    // Entries 1 to 3 hold the minimum, maximum and step of the count axis, 4 to 6 those of the O2
    // axis; 7 to 9 stay 0.
    row.YValues[1] = cfg.Cnt_Y.min;
    row.YValues[2] = cfg.Cnt_Y.max;
    row.YValues[3] = cfg.Cnt_Y.step;
    row.YValues[4] = cfg.O2_Y.min;
    row.YValues[5] = cfg.O2_Y.max;
    row.YValues[6] = cfg.O2_Y.step;
    row.YTexts[1] = cfg.Cnt_Y.text;
    row.YTexts[2] = cfg.O2_Y.text;
    Trace("Rows", "Creating new row with UniqueNr=" + IntToText(row.UniqueNr), true);
    return row;
}

int TRow::AddCell(int cellNr, const std::string& designation, double vol, int mode, int cellRowMode,
                  double index, double ptc, double bth1) {
    if (NrCells >= kMaxRowCells || !TCells::validCell(cellNr))
        return -1;
    int slot = 0;
    for (int i = 1; i <= kMaxRowCells; ++i)
        if (RowCells[static_cast<std::size_t>(i)].CellNr <= 0) {
            slot = i;
            break;
        }
    // Reached only when NrCells and the slots disagree; nothing has been changed yet.
    if (slot == 0)
        return -1;
    ++NrCells;
    TRowCell& rc = RowCells[static_cast<std::size_t>(slot)];
    rc.CellNr = cellNr;
    rc.Designation = cut(designation, 80);
    rc.Vol = vol;
    rc.Mode = mode;
    rc.CellRowMode = cellRowMode;
    rc.Index = index;
    rc.PTC = ptc;
    rc.BTh1 = bth1;
    rc.LF0 = {-1, -1.0};
    rc.lastLF.r = -1.0;
    rc.State = cs_Assigned;
    // Each new cell's curves get their own look in the graph: the 14 graph colours in turn (white
    // left out), then the next of the 5 symbols; O2 and CO2 curve of a cell share the colour.
    for (TGraphStyle& g : rc.GraphStyle) {
        // Slot 14 gets colour 14 with symbol 1, slot 15 colour 1 with symbol 2. After 14 * 5 = 70
        // slots the looks repeat, so slot 71 looks like slot 1.
        g.colour = 1 + (slot - 1) % 14;
        g.symbol = 1 + (slot - 1) / 14 % 5;
    }
    // A template only describes cells, so it must not claim the real ones in the cell model.
    if (!isTemplate) {
        TCells& cs = cells();
        cs.MapCell(cellNr, UniqueNr);
        cs[cellNr].Vol = vol;
        cs[cellNr].Mode = mode;
        cs[cellNr].CellRowMode = cellRowMode;
        cs.SetCount(cellNr, 0);
    }
    Trace("Rows",
          "Adding cell " + IntToText(TCells::shownNumber(cellNr)) + " to row " + Name +
              ", NrCells=" + IntToText(NrCells),
          true);
    return slot;
}

void TRow::RemoveCell(int slot, bool release) {
    if (slot < 1 || slot > kMaxRowCells || NrCells <= 0)
        return;
    TRowCell& rc = RowCells[static_cast<std::size_t>(slot)];
    // Read before the slot is cleared, because the release and the trace still need the number.
    const int cellNr = rc.CellNr;
    // Without release the cell model keeps its entry unchanged, including the owner; only the row
    // forgets the cell.
    if (!isTemplate && release && TCells::validCell(cellNr)) {
        TCells& cs = cells();
        TCell& c = cs[cellNr];
        c.Owner = 0;
        c.State = cs_Free;
        c.Vol = config().DefVolume;
        cs.SetCount(cellNr, 0);
        c.aiCO2 = -1;
        c.aiCO2_start = -1;
        c.LF = -1.0;
        c.lastLF = -1.0;
        c.LF_0 = -1.0;
        c.T = -1.0;
    }
    rc.clear();
    DataDir.clear();
    --NrCells;
    Trace("Rows",
          "Deleting cell " + IntToText(TCells::shownNumber(cellNr)) + " from row " + Name +
              ", NrCells=" + IntToText(NrCells),
          true);
    // Later cells move down one slot: with cells 5, 9 and 12 in slots 1 to 3, removing slot 2 puts
    // cell 12 there. Slot numbers and TRowCell pointers obtained earlier may then refer to a
    // different cell.
    for (int i = slot; i < kMaxRowCells; ++i)
        RowCells[static_cast<std::size_t>(i)] = std::move(RowCells[static_cast<std::size_t>(i + 1)]);
    // Moving a cell copies its plain numbers, so without this the last slot would still carry its
    // old cell number.
    RowCells[kMaxRowCells].clear();
}

// Returns 0 when the row does not have the cell; slot 0 is never used for one.
int TRow::SlotOfCell(int cellNr) const {
    int found = 0;
    for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i)
        if (RowCells[static_cast<std::size_t>(i)].CellNr == cellNr)
            found = i;
    return found;
}

TRowCell* TRow::CellOfNumber(int cellNr) {
    const int slot = SlotOfCell(cellNr);
    return slot == 0 ? nullptr : &RowCells[static_cast<std::size_t>(slot)];
}

std::string TRow::RowStateText() const {
    if (State < 1 || State > 8)
        return LookupText("uRows", "9", "<<< invalid state >>>");
    // State 3 with its default text becomes "defined, not started  (defined)".
    const std::string text = LookupText("uRows", IntToText(State), defaultRowStateText(State));
    const auto p = text.find('|');
    const std::string shortText = p == std::string::npos ? text : text.substr(0, p);
    const std::string longText = p == std::string::npos ? std::string() : text.substr(p + 1);
    return longText + "  (" + shortText + ")";
}

std::string TRow::DurationText() const {
    return RealToText(0, -2, extDuration) + unitText(extDurationUnit);
}
std::string TRow::IntervalText() const {
    return RealToText(0, -2, extInterval) + unitText(extIntervalUnit);
}

std::string TRow::RowModeText() const {
    return partOf(LookupText("frmRow", "Row_ModeEntries", "?"), RowMode == 1 ? 1 : 0);
}

// Without the language key the units of the two modes are named plainly, so no export or
// printout labels its values "(?)".
std::string TRow::O2UnitText() const {
    return partOf(LookupText("frmRow", "Row_ModeEntries_SI", "mg/l O2|mg O2"), RowMode == 1 ? 1 : 0);
}

// A negative index, kReferenceIndex included, switches the index filter off; otherwise the index
// must match exactly.
std::string TRow::CellsOfMode(int mode, double index) const {
    std::string s;
    for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i) {
        const TRowCell& rc = RowCells[static_cast<std::size_t>(i)];
        if (rc.Mode != mode || (index >= 0 && rc.Index != index))
            continue;
        if (!s.empty())
            s += ", ";
        s += IntToText(rc.CellNr);
    }
    return s;
}

TRowEnv& rowEnv() {
    static TRowEnv env;
    return env;
}

void TRowRegistry::add(TRow* row) {
    if (std::find(m_rows.begin(), m_rows.end(), row) == m_rows.end())
        m_rows.push_back(row);
}

void TRowRegistry::remove(TRow* row) {
    m_rows.erase(std::remove(m_rows.begin(), m_rows.end(), row), m_rows.end());
}

TRow* TRowRegistry::find(int uniqueNr) const {
    // The name, tact and stop lookups already hold this mutex when they call here, so it has to be
    // recursive. The returned pointer is protected only while the caller holds the mutex itself.
    std::lock_guard lock(rows().mutex());
    for (TRow* r : m_rows)
        if (r->UniqueNr == uniqueNr)
            return r;
    return nullptr;
}

std::string TRowRegistry::rowName(int uniqueNr) const {
    // Held until the name is copied, so the row cannot be changed or unregistered under the lock
    // between finding and reading it.
    std::lock_guard lock(rows().mutex());
    const TRow* r = find(uniqueNr);
    return r ? r->Name : std::string("n/a");
}

int TRowRegistry::rowTact(int uniqueNr) const {
    std::lock_guard lock(rows().mutex());
    const TRow* r = find(uniqueNr);
    return r ? r->Tact : 0;
}

TDateTime TRowRegistry::rowStop(int uniqueNr) const {
    std::lock_guard lock(rows().mutex());
    const TRow* r = find(uniqueNr);
    return r ? r->Stop : 0;
}

TRowRegistry& rowRegistry() {
    // The cell model finds row names, tacts and stops through this registry.
    // Never destroyed: the row list, itself never destroyed, unregisters its rows from it, and
    // threads may look up rows until the process ends.
    static TRowRegistry& registry = []() -> TRowRegistry& {
        auto* r = new TRowRegistry;
        // Runs once, during the first call. Nothing called here may call rowRegistry() again,
        // since re-entering the initialisation of a local static is undefined.
        cells().setRowLookup(r);
        return *r;
    }();
    return registry;
}

int StoredConductivity(double mScm) {
    if (IsNoValue(mScm))
        return kNoInt;
    const double v = std::round(mScm * 1000000.0);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too;
    // converting it to int would be undefined. 1.5 mS/cm is stored as 1500000, while 2200 mS/cm
    // would need 2200000000 and becomes kNoInt.
    if (!(v > static_cast<double>(std::numeric_limits<int>::min()) && v <= std::numeric_limits<int>::max())) {
        Trace("Rows",
              "+++ conductivity " + RealToPointText(-6, mScm) + " mS/cm out of range: stored as no value",
              true);
        return kNoInt;
    }
    return static_cast<int>(v);
}

} // namespace oxv
