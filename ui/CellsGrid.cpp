/*
 * Turns the cell records and the list of series into the texts, shades and progress figures of the
 * main window's cells grid, without touching a widget. Cells come in groups of six: each group
 * fills two grid rows, states above and values of the chosen display mode below, with the cell
 * range and the temperature in column 0. BuildCellsGrid first collects facts about the series
 * under the rows' read scope and then loads the cell fields one by one. Cells, groups and the cell
 * slots of a series count from 1, grid rows from 0.
 */
#include "CellsGrid.h"

#include "Cells.h"
#include "Config.h"
#include "NumTools.h"
#include "PlantCommands.h"
#include "Row.h"
#include "StringTools.h"
#include "Texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace oxv::ui {

namespace {

std::string beforeBar(const std::string& text) {
    const auto p = text.find('|');
    return Trim(p == std::string::npos ? text : text.substr(0, p));
}

// Counts k from 0. A k past the end gives an empty string, so a language entry with too few bars
// leaves a mark blank instead of reading outside the vector.
std::string partOf(const std::string& text, int k) {
    const std::vector<std::string> parts = SplitBar(text);
    return k < static_cast<int>(parts.size()) ? parts[static_cast<std::size_t>(k)] : std::string();
}

std::string valueText(double value) {
    const TConfig& cfg = config();
    if (IsNoValue(value))
        return std::string();
    return RealToText(cfg.ValueWidth, cfg.ValueDecimals, value);
}

// What the grid needs of the series (by UniqueNr): which measure CO2, which measure amounts (mg).
struct TRowFacts {
    std::set<int> withCO2;
    std::set<int> amounts;
};

// Copies the facts into sets, so the read scope ends with this function and the cell loop runs
// without holding the rows.
TRowFacts rowFacts(TMainWindowHost& host) {
    TRowFacts facts;
    const std::vector<const TRow*> list = host.rowList();
    const TRowsReadScope read;
    for (const TRow* r : list) {
        if (r != nullptr && r->withCO2)
            facts.withCO2.insert(r->UniqueNr);
        if (r != nullptr && r->RowMode == 1)
            facts.amounts.insert(r->UniqueNr);
    }
    return facts;
}

std::string cellValueText(int mode, int i, const TCells& records, const TRowFacts& facts,
                          const TMainWindowHost& host) {
    const TConfig& cfg = config();
    const TCell& c = records[i];
    // Either source is enough: the cell's own flag or the series that owns it.
    const bool co2 = c.withCO2.load() || facts.withCO2.count(c.Owner.load()) > 0;
    switch (mode) {
    case dmCount:
        return valueText(c.Count.load());
    case dmO2: {
        // One unit per series: its mode, not a field of the cell that an older file may contradict.
        const bool mg = facts.amounts.count(c.Owner.load()) > 0;
        return valueText(mg ? records.O2_mg(i) : records.O2_mgl(i)) + (mg ? " mg" : " mg/l");
    }
    case dmO2TS:
        return valueText(records.O2_mgTS(i));
    case dmCO2:
        return co2 ? valueText(host.co2OfCell(i)) : std::string();
    case dmLF:
        if (!co2)
            return std::string();
        if (cfg.CDM_Present || cfg.EC71_Present) {
            const double lf = c.LF.load();
            // -1.0 counts as no reading and leaves the field blank; the test is exact.
            return lf == -1.0 ? std::string() : valueText(lf);
        }
        return valueText(host.lfFromADC(i));
    default:
        return std::string();
    }
}

} // namespace

// Cuts at each bar and adds what is left after the last one, so the result has at least one part:
// "a| b |" gives "a", "b" and "", an empty text gives one empty part.
std::vector<std::string> SplitBar(const std::string& text) {
    std::vector<std::string> parts;
    std::string rest = text;
    std::size_t p;
    while ((p = rest.find('|')) != std::string::npos) {
        parts.push_back(Trim(rest.substr(0, p)));
        rest.erase(0, p + 1);
    }
    parts.push_back(Trim(rest));
    return parts;
}

TGridTexts TGridTexts::fromLanguageFile() {
    TGridTexts t;
    for (int k = 1; k <= 12; ++k)
        t.cellStates[static_cast<std::size_t>(k)] = beforeBar(LookupText("uCells", IntToText(k), ""));
    const std::string mano = LookupText("uCells", "Manometer", "[I]|[X]");
    t.manometerClosed = partOf(mano, 0);
    t.manometerOpen = partOf(mano, 1);
    const std::string ma = LookupText("uCells", "mA", "mA!|mA*");
    t.rangeOut = partOf(ma, 0);
    t.rangeIn = partOf(ma, 1);
    t.caseWord = LookupText("frmMain", "Case", "Case");
    return t;
}

std::string GroupHeaderText(int g, const TMainWindowHost& host, const TGridTexts& texts) {
    const TConfig& cfg = config();
    // With firstCell 1, group 2 runs from 1 + 6 = 7 to 1 - 1 + 12 = 12. The case lookup takes the
    // physical cell instead, here 6 * 2 - 5 = 7, whatever firstCell is.
    const int a = cfg.firstCell + 6 * (g - 1);
    const int b = cfg.firstCell - 1 + 6 * g;
    const int caseNr = host.dataDeviceCaseOfCell(6 * g - 5) + cfg.firstCase - 1;
    return PadRight(IntToText(a) + "-" + IntToText(b), 9) + "  [" + texts.caseWord + " " +
           IntToText(caseNr, 2) + "]";
}

std::string GroupTemperatureText(int g, const TMainWindowHost& host) {
    const int deviceCase = host.dataDeviceCaseOfCell(6 * g - 5);
    const std::optional<double> t = deviceCase > 0 ? host.caseTemperature(deviceCase) : std::nullopt;
    // Without a case control for this case there is no temperature: a neutral dash.
    const std::string value = t && !IsNoValue(*t) ? RealToText(-20, -1, *t) : std::string("-");
    return std::string(16, ' ') + "T=" + value + " " + config().degreeText;
}

TCellsGridContent BuildCellsGrid(int mode, TMainWindowHost& host, const TGridTexts& texts) {
    const TConfig& cfg = config();
    TPlantCommands& plant = host.commands();
    const TCells& records = plant.cellRecords();
    const TRowFacts facts = mode == dmCO2 || mode == dmLF || mode == dmO2 ? rowFacts(host) : TRowFacts{};
    TCellsGridContent grid;
    // Bounds the count to the cell records. The division then keeps whole groups only: 20 cells
    // give 3 groups, so 18 are shown.
    const int cellCount = std::clamp(cfg.Cells, 0, kCellCount);
    const int groups = cellCount / 6;
    grid.col0Width = cfg.firstCell + cfg.Cells >= 100 ? 125 : 110;
    grid.rows.resize(static_cast<std::size_t>(groups * 2));
    // A state outside 1..12 gives an empty text instead of an index beyond the array.
    auto stateText = [&](int state) {
        return state >= 1 && state <= 12 ? texts.cellStates[static_cast<std::size_t>(state)] : std::string();
    };
    for (int g = 1; g <= groups; ++g) {
        auto& top = grid.rows[static_cast<std::size_t>(2 * g - 2)];
        auto& bottom = grid.rows[static_cast<std::size_t>(2 * g - 1)];
        top[0] = GroupHeaderText(g, host, texts);
        bottom[0] = GroupTemperatureText(g, host);
        for (int col = 1; col <= 6; ++col) {
            // Group 2, column 3 is cell 6 * 1 + 3 = 9; its texts go to grid rows 2 and 3.
            const int i = 6 * (g - 1) + col;
            const TCell& c = records[i];
            const std::string mark =
                c.ManometerReading.load() < 10 ? texts.manometerClosed : texts.manometerOpen;
            std::string state, value;
            // A cell without an owner shows as free whatever state its record holds, and its value
            // stays empty.
            if (c.Owner.load() == 0) {
                state = stateText(cs_Free) + "  " + mark;
            } else {
                state = stateText(c.State.load()) + "  " + mark;
                if (c.State.load() == cs_Running) {
                    const int reading = c.AnalogueReading.load();
                    if (dbg().bDisplay_mA.load() && reading != kNoInt)
                        state += "  (" + IntToText(reading) + ")";
                    state += "  " + (c.DeviceRangeFlag.load() ? texts.rangeOut : texts.rangeIn);
                    // Tied to the drawing: rebuilding the grid more often also checks the running
                    // cells more often.
                    plant.checkAnalogueRange(i, host.lastTactNrOfCell(i));
                }
                value = cellValueText(mode, i, records, facts, host);
            }
            top[static_cast<std::size_t>(col)] = state;
            bottom[static_cast<std::size_t>(col)] = value;
        }
    }
    return grid;
}

// All looks start as Free without names, so a cell without an owner needs no further work. An
// owner that matches no row keeps its shade but gets no name.
std::vector<TCellLook> BuildCellLooks(const TCells& records, const std::vector<const TRow*>& rows) {
    std::vector<TCellLook> looks(static_cast<std::size_t>(kCellCount) + 1);
    const TRowsReadScope read;
    for (int i = 1; i <= kCellCount; ++i) {
        const TCell& c = records[i];
        TCellLook& look = looks[static_cast<std::size_t>(i)];
        const int owner = c.Owner.load();
        if (owner == 0)
            continue;
        const int state = c.State.load();
        switch (state) {
        case cs_Assigned:
            look.shade = TCellShade::Assigned;
            break;
        case cs_Running:
            look.shade = TCellShade::Running;
            break;
        case cs_Suspended:
        case cs_O2Held:
        case cs_CO2Held:
            look.shade = TCellShade::Held;
            break;
        case cs_Cancelled:
        case cs_Stopped:
            look.shade = TCellShade::Stopped;
            break;
        default:
            look.shade = TCellShade::Free;
            break;
        }
        // Comes after the switch so that the alarm replaces the shade chosen there.
        if (IsRunningCellState(state) && c.DeviceRangeFlag.load())
            look.shade = TCellShade::Alarm;
        for (const TRow* r : rows) {
            if (r == nullptr || r->isTemplate || r->UniqueNr != owner)
                continue;
            look.rowName = r->Name;
            // RowCells counts from 1, and the bound guards against a NrCells above kMaxRowCells.
            // If a cell is entered twice, the last designation wins.
            for (int k = 1; k <= std::min(r->NrCells, kMaxRowCells); ++k)
                if (r->RowCells[static_cast<std::size_t>(k)].CellNr == i)
                    look.designation = r->RowCells[static_cast<std::size_t>(k)].Designation;
            break;
        }
    }
    return looks;
}

std::vector<TRowProgress> RunningRowsProgress(const std::vector<const TRow*>& rows, TDateTime now) {
    std::vector<TRowProgress> out;
    const TRowsReadScope read;
    for (const TRow* r : rows) {
        if (r == nullptr || r->isTemplate || r->State != 4)
            continue;
        TRowProgress p;
        p.uniqueNr = r->UniqueNr;
        p.name = r->Name;
        for (int k = 1; k <= std::min(r->NrCells, kMaxRowCells); ++k)
            if (IsRunningCellState(r->RowCells[static_cast<std::size_t>(k)].State))
                ++p.cells;
        // A row without a start keeps zero in all three figures; one whose end is not after its
        // start gets only the elapsed time, which also keeps the divisor above zero. Start 100,
        // stop 104 and now 101 give elapsed 1, remaining 3 and share 0.25.
        if (r->Start > 0) {
            p.elapsed = std::max(0.0, now - r->Start);
            if (r->Stop > r->Start) {
                p.remaining = std::max(0.0, r->Stop - now);
                p.share = std::clamp(p.elapsed / (r->Stop - r->Start), 0.0, 1.0);
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::string SpanText(double days) {
    // Rounds to whole minutes before splitting, so 59.6 minutes become 01:00 and not 00:60. 4565
    // minutes give 3 days, 76 % 24 = 4 hours and 5 minutes. Negative spans count as zero.
    const long long minutes = std::llround(std::max(0.0, days) * 1440.0);
    const long long d = minutes / 1440, h = minutes / 60 % 24, m = minutes % 60;
    char hm[16];
    std::snprintf(hm, sizeof hm, "%02lld:%02lld", h, m);
    return d > 0 ? std::to_string(d) + " d " + hm : std::string(hm);
}

} // namespace oxv::ui
