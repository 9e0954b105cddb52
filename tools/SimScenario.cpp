/*
 * Reads and checks a scenario for a simulated run, and checks or writes the plant it runs on.
 * ReadScenario goes from the plant and controller sources to the run length, the rows and then the
 * events, because a row's default duration needs the run length and an event is checked against
 * the rows. Reading stops at the first problem, which comes back as text. The other half works on
 * a plant layout, from which PlantText and ControllerText write two matching configuration texts.
 */
#include "SimScenario.h"

#include "IniFile.h"
#include "StringTools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace oxv::tool {

namespace fs = std::filesystem;

namespace {

// Highest cell number a list or a plant device may use. The error messages spell it out as 1..120,
// so they must change with it.
constexpr int kMaxCell = 120;

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Searching backwards from position 0 can match only at the very start, so "USBDevice-1" does not
// count as starting with "Device-".
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return UpperText(text).rfind(UpperText(prefix), 0) == 0;
}

bool sameNoCase(const std::string& a, const std::string& b) {
    return UpperText(a) == UpperText(b);
}

// A number of hours ("10.5"); false when the text is none.
bool parseHours(const std::string& text, double& hours) {
    const std::string t = Trim(text);
    if (t.empty())
        return false;
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so the test below passes "10.5" and
    // refuses "10.5h". It also reads "inf", which isfinite turns away. hours is overwritten even
    // when the result is false.
    hours = std::strtod(t.c_str(), &end);
    return end && *end == '\0' && std::isfinite(hours);
}

// Takes digits only, so a sign or a point fails. Nine digits reach 999999999 at most, which fits a
// 32-bit int, so stoi cannot throw.
bool parseInt(const std::string& text, int& v) {
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 9 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    v = std::stoi(t);
    return true;
}

// Hours of a key: def when the key is missing; false when it is there and no number.
bool readHours(const TIniFile& ini, const std::string& section, const std::string& key, double def,
               double& v) {
    // A key that is there with an empty value gets the default too.
    const std::string text = Trim(ini.readString(section, key, ""));
    if (text.empty()) {
        v = def;
        return true;
    }
    return parseHours(text, v);
}

// Names count from the scenario's folder, not the working directory: "plant.ini" in "/work/a.ini"
// becomes "/work/plant.ini".
std::string resolveNextTo(const std::string& scenario, const std::string& name) {
    if (name.empty() || name.front() == '/')
        return name;
    return (fs::path(scenario).parent_path() / name).string();
}

// True when the key is empty or names the scenario file itself: its sections are in the file.
bool inside(const std::string& scenario, const std::string& value, std::string& resolved) {
    const std::string v = Trim(value);
    if (v.empty())
        return true;
    resolved = resolveNextTo(scenario, v);
    std::error_code ec;
    // equivalent compares the files and not the spelling, so a link to the scenario counts as the
    // scenario. A name that does not exist gives false without an exception and stays in resolved.
    return fs::exists(resolved, ec) && fs::equivalent(resolved, scenario, ec);
}

// Ends several messages of parseEvent. A word added to DeviceWords or kActions works without being
// listed here, so extend this text by hand.
const char* const kEventHelp =
    "events: \"HOURS start|stop|crash\", \"HOURS "
    "absent|back|silent|quiet|garbage|clean|half|whole|short|full "
    "SERIAL\", \"HOURS hold|continue|stopcell|startcell ROW CELL\", \"HOURS startall|abort|delete ROW\"";

struct ActionWord {
    const char* word;
    TEventKind kind;
    bool cell; // takes a cell after the row
};
// Words must be lower case, since parseEvent lowers the event's word before comparing. None may
// repeat a device word, because those are tried first.
const ActionWord kActions[] = {
    {"hold", TEventKind::Hold, true},          {"continue", TEventKind::Continue, true},
    {"stopcell", TEventKind::StopCell, true},  {"startcell", TEventKind::StartCell, true},
    {"startall", TEventKind::StartAll, false}, {"abort", TEventKind::Abort, false},
    {"delete", TEventKind::Delete, false},
};

// Tries the controller words, then the device words, then the row actions. For "12.5 Hold row-1 3"
// the word becomes "hold" and the arguments are "row-1" and "3". On false, e may be partly filled.
bool parseEvent(const TScenario& s, const std::string& key, const std::string& value, TScenarioEvent& e,
                std::string& error) {
    const std::string where = "[Events] " + key + ": ";
    const std::vector<std::string> w = words(value);
    e.key = key;
    if (w.empty() || !parseHours(w[0], e.hour) || e.hour < 0) {
        error = where + "\"" + Trim(value) + "\" must begin with a number of hours, 0 or more; " + kEventHelp;
        return false;
    }
    if (w.size() < 2) {
        error = where + "no event after the hours; " + kEventHelp;
        return false;
    }
    e.word = LowerText(w[1]);
    const std::vector<std::string> args(w.begin() + 2, w.end());
    auto argCount = [&](std::size_t n, const std::string& what) {
        if (args.size() == n)
            return true;
        error = where + "\"" + e.word + "\" " + (n == 0 ? "takes no argument" : "needs " + what) + " (\"" +
                Trim(value) + "\")";
        return false;
    };
    if (e.word == "start" || e.word == "stop" || e.word == "crash") {
        e.kind = e.word == "start"  ? TEventKind::Start
                 : e.word == "stop" ? TEventKind::Stop
                                    : TEventKind::Crash;
        return argCount(0, "");
    }
    for (const TDeviceWord& d : DeviceWords())
        if (e.word == d.word) {
            e.kind = TEventKind::Device;
            e.fault = d.fault;
            e.on = d.on;
            if (!argCount(1, "the serial number of a device, e.g. \"" + HourText(e.hour) + " " + e.word +
                                 " OXV12D01\""))
                return false;
            e.serial = args[0];
            return true;
        }
    for (const ActionWord& a : kActions) {
        if (e.word != a.word)
            continue;
        e.kind = a.kind;
        const std::string example = HourText(e.hour) + " " + e.word + " Row-1" + (a.cell ? " 3" : "");
        if (!argCount(a.cell ? 2 : 1, std::string(a.cell ? "ROW CELL: a [Row...] section and one of its cells"
                                                         : "ROW: a [Row...] section") +
                                          ", e.g. \"" + example + "\""))
            return false;
        const TScenarioRow* r = s.row(args[0]);
        if (!r) {
            error = where + "\"" + args[0] + "\" is no [Row...] section of this scenario (\"" + Trim(value) +
                    "\")";
            return false;
        }
        // Stores the section's own spelling, so an event that says "row-1" still carries "Row-1"
        // in text() and afterwards.
        e.row = r->section;
        if (a.cell) {
            // binary_search needs ascending cells, which ParseCellList delivers. With Cells=1-4,7
            // cell 7 passes and 5 fails.
            if (!parseInt(args[1], e.cell) || !std::binary_search(r->cells.begin(), r->cells.end(), e.cell)) {
                error = where + "\"" + args[1] + "\" is no cell of [" + r->section +
                        "] (Cells=" + CellListText(r->cells) + ")";
                return false;
            }
        }
        return true;
    }
    error = where + "unknown event \"" + w[1] + "\"; " + kEventHelp;
    return false;
}

bool parseRow(const TIniFile& ini, const std::string& sec, double hours, TScenarioRow& r,
              std::string& error) {
    r.section = sec;
    r.name = ini.readString(sec, "Name", sec);
    if (!ParseCellList(ini.readString(sec, "Cells", ""), r.cells) || r.cells.empty()) {
        error = "[" + sec + "] Cells must be cells or ranges within 1..120, like 1-12, 3 or 1-4,7,9-12";
        return false;
    }
    // Without Duration(h) a row gets the run length plus 24 hours, so it outlasts the run: 48
    // hours for a run of 24. Only the start may be 0.
    if (!readHours(ini, sec, "Start(h)", 0, r.startHour) ||
        !readHours(ini, sec, "Interval(h)", 1, r.intervalHours) ||
        !readHours(ini, sec, "Duration(h)", hours + 24, r.durationHours) || r.startHour < 0 ||
        !(r.intervalHours > 0) || !(r.durationHours > 0)) {
        error = "[" + sec + "] Start(h) must be 0 or more, Interval(h) and Duration(h) above 0";
        return false;
    }
    const std::string start = Trim(ini.readString(sec, "StartCells", "all"));
    if (sameNoCase(start, "all") || start.empty()) {
        r.startCells = TStartCells::All;
    } else if (sameNoCase(start, "none")) {
        r.startCells = TStartCells::None;
    } else {
        r.startCells = TStartCells::Some;
        // A bad list leaves startList empty, so the loop has nothing to test and ok stays false.
        // With Cells=1-6, "3,5-6" passes and "3,7" fails.
        bool ok = ParseCellList(start, r.startList) && !r.startList.empty();
        for (int c : r.startList)
            ok = ok && std::binary_search(r.cells.begin(), r.cells.end(), c);
        if (!ok) {
            error = "[" + sec + "] StartCells must be all, none or some of the row's cells (Cells=" +
                    CellListText(r.cells) + "), like 3,5-6";
            return false;
        }
    }
    return true;
}

// Writes three decimals, then strips the zeros at the end: 0.35 goes from "0.350" to "0.35". The
// point stops the loop, so 100 goes from "100.000" to "100." and then "100".
std::string realText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

const char* deviceKind(int type) {
    return type == 1 ? "data device" : type == 2 ? "case control" : "CO2 device";
}

} // namespace

std::string HourText(double h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", h);
    return buf;
}

// Words come in pairs: one switches a fault on, the next switches the same fault off. The list is
// built once, at the first call.
const std::vector<TDeviceWord>& DeviceWords() {
    using sim::TSimFault;
    static const std::vector<TDeviceWord> w{
        {"absent", TSimFault::Absent, true},    {"back", TSimFault::Absent, false},
        {"silent", TSimFault::Silent, true},    {"quiet", TSimFault::Silent, false},
        {"garbage", TSimFault::Garbage, true},  {"clean", TSimFault::Garbage, false},
        {"half", TSimFault::HalfAnswer, true},  {"whole", TSimFault::HalfAnswer, false},
        {"short", TSimFault::ShortChunk, true}, {"full", TSimFault::ShortChunk, false},
    };
    return w;
}

std::string TScenarioEvent::text() const {
    std::string t = HourText(hour) + " " + word;
    if (!serial.empty())
        t += " " + serial;
    if (!row.empty())
        t += " " + row;
    if (cell > 0)
        t += " " + std::to_string(cell);
    return t;
}

// The pointer leads into rows, so it holds only until that vector changes. The first of several
// matching sections wins.
const TScenarioRow* TScenario::row(const std::string& section) const {
    for (const TScenarioRow& r : rows)
        if (sameNoCase(r.section, section))
            return &r;
    return nullptr;
}

// The set sorts the cells and drops repeats: "3,1-4" gives 1, 2, 3, 4. An empty text succeeds with
// no cells, so callers test for that themselves. On false, cells is unchanged.
bool ParseCellList(const std::string& text, std::vector<int>& cells) {
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', ' ');
    std::set<int> out;
    for (const std::string& part : words(t)) {
        const auto dash = part.find('-');
        int from = 0, to = 0;
        // Without a dash both ends come from the whole part, so "7" means 7 to 7. "1-" fails on
        // its empty end, and "1 - 4" fails because the blanks split it into three parts.
        if (!parseInt(part.substr(0, dash), from) ||
            !parseInt(dash == std::string::npos ? part : part.substr(dash + 1), to) || from < 1 ||
            to < from || to > kMaxCell)
            return false;
        for (int c = from; c <= to; ++c)
            out.insert(c);
    }
    cells.assign(out.begin(), out.end());
    return true;
}

// j runs to the last cell of an unbroken run that starts at i. For {1,2,3,4,7} the first run ends
// at index 3 and gives "1-4"; then index 4 gives "7".
std::string CellListText(const std::vector<int>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size();) {
        std::size_t j = i;
        while (j + 1 < cells.size() && cells[j + 1] == cells[j] + 1)
            ++j;
        out += (out.empty() ? "" : ",") + std::to_string(cells[i]);
        if (j > i)
            out += "-" + std::to_string(cells[j]);
        i = j + 1;
    }
    return out;
}

bool IsPlantSection(const std::string& section) {
    return sameNoCase(section, "Plant") || sameNoCase(section, "Cells") ||
           startsWithNoCase(section, "Device-") || startsWithNoCase(section, "Cell-");
}

// ReadScenario finds the rows by the same "Row" prefix, without a dash, so change both together.
bool IsScenarioSection(const std::string& section) {
    return sameNoCase(section, "Simulation") || sameNoCase(section, "Events") ||
           startsWithNoCase(section, "Row");
}

// The target changes only at a section header. After [Row-1] nothing is copied until a plant or
// controller section begins, such as [Plant] or [USB].
void SplitScenarioText(const std::string& text, std::string& plant, std::string& controller) {
    plant.clear();
    controller.clear();
    std::string* to = nullptr; // lines before the first section belong to the scenario
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        const std::string t = Trim(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            const std::string sec = Trim(t.substr(1, t.size() - 2));
            // A name that neither test knows goes to the controller, so a new plant or scenario
            // section must be added to its test.
            to = IsScenarioSection(sec) ? nullptr : IsPlantSection(sec) ? &plant : &controller;
        }
        if (to)
            *to += line + "\n";
    }
}

// s keeps its old content when the file is not found. Later failures leave it partly filled, so
// use it only after true.
bool ReadScenario(const std::string& file, TScenario& s, std::string& error) {
    if (!fs::exists(file)) {
        error = "scenario file not found: " + file;
        return false;
    }
    s = TScenario{};
    s.file = file;
    const TIniFile ini(file);
    s.plantInside = inside(file, ini.readString("Simulation", "Plant", ""), s.plantFile);
    s.controllerInside = inside(file, ini.readString("Simulation", "Controller", ""), s.controllerFile);
    if (s.plantInside) {
        // inside fills in the path when the key names the scenario itself. Clearing it gives that
        // case and the empty key the same result.
        s.plantFile.clear();
        if (!ini.sectionExists("Plant")) {
            error =
                "[Simulation] Plant is empty (or names this file), and the scenario has no [Plant] section";
            return false;
        }
    }
    if (s.controllerInside) {
        s.controllerFile.clear();
        if (!ini.sectionExists("Oxvina") || !ini.sectionExists("USB")) {
            error =
                "[Simulation] Controller is empty (or names this file), and the scenario has no [Oxvina] and "
                "[USB] sections";
            return false;
        }
    }
    if (!readHours(ini, "Simulation", "Hours", 24, s.hours) || !(s.hours > 0)) {
        error = "[Simulation] Hours must be a number of hours above 0";
        return false;
    }
    s.stepMs = ini.readInteger("Simulation", "Step(ms)", 250);
    if (s.stepMs < 10) {
        error = "[Simulation] Step(ms) must be at least 10";
        return false;
    }
    s.home = ini.readString("Simulation", "Home", "");
    for (const std::string& sec : ini.sectionNames()) {
        if (!startsWithNoCase(sec, "Row"))
            continue;
        TScenarioRow r;
        if (!parseRow(ini, sec, s.hours, r, error))
            return false;
        s.rows.push_back(r);
    }
    if (s.rows.empty()) {
        error = "no [Row...] section";
        return false;
    }
    for (const std::string& key : ini.keyNames("Events")) {
        TScenarioEvent e;
        if (!parseEvent(s, key, ini.readString("Events", key, ""), e, error))
            return false;
        s.events.push_back(e);
    }
    // The sort must be stable: "5 crash" followed by "5 start" has to stay in that order, or the
    // start comes first.
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const TScenarioEvent& a, const TScenarioEvent& b) { return a.hour < b.hour; });
    return true;
}

// ---- plant descriptions -------------------------------------------------------------------

int TPlantLayout::cellCount() const {
    // Gives the highest cell number, not how many cells there are: devices on 1-6 and 13-18 give
    // 18. Case controls serve no cells and are skipped.
    int n = 0;
    for (const TPlantDevice& d : devices)
        if (d.type != 2)
            n = std::max(n, d.to);
    return n;
}

// The pointers lead into devices, so adding or removing a device can make them invalid.
std::vector<const TPlantDevice*> TPlantLayout::dataDevices() const {
    std::vector<const TPlantDevice*> out;
    for (const TPlantDevice& d : devices)
        if (d.type == 1)
            out.push_back(&d);
    return out;
}

std::vector<int> TPlantLayout::dataCells() const {
    std::set<int> cells;
    for (const TPlantDevice* d : dataDevices())
        for (int c = d->from; c <= d->to; ++c)
            cells.insert(c);
    return {cells.begin(), cells.end()};
}

const TPlantDevice* TPlantLayout::deviceOfCell(int cell) const {
    for (const TPlantDevice* d : dataDevices())
        if (cell >= d->from && cell <= d->to)
            return d;
    return nullptr;
}

// Returns the first problem found. The first loop also notes the cell owners and the cases, and
// the checks after it need those notes complete.
std::string PlantProblem(const TPlantLayout& plant) {
    std::set<std::string> serials;
    std::map<int, std::string> owner; // cell -> data device
    std::set<int> cases, controls;
    for (const TPlantDevice& d : plant.devices) {
        const std::string name = std::string(deviceKind(d.type)) + " " + d.serial;
        if (d.serial.empty() || !serials.insert(d.serial).second)
            return "serial number \"" + d.serial + "\" empty or used twice";
        if (d.type < 1 || d.type > 3)
            return name + ": type " + std::to_string(d.type) + " is none of 1, 2, 3";
        if (d.caseNr < 1 || d.caseNr > 4)
            return name + ": case " + std::to_string(d.caseNr) + " outside 1..4";
        if (d.type == 2) {
            controls.insert(d.caseNr);
            continue;
        }
        // The difference is one less than the number of cells: 1-6 gives 5 and passes, 1-7 gives 6
        // and fails.
        if (d.from < 1 || d.to < d.from || d.to - d.from > 5 || d.to > kMaxCell)
            return name + ": cells " + std::to_string(d.from) + "-" + std::to_string(d.to) +
                   " are not 1 to 6 cells within 1..120";
        if (d.type == 1) {
            cases.insert(d.caseNr);
            // emplace does not replace an entry, so owner[c] still names the first device for the
            // message.
            for (int c = d.from; c <= d.to; ++c)
                if (!owner.emplace(c, d.serial).second)
                    return "cell " + std::to_string(c) + " is on " + owner[c] + " and on " + d.serial;
        }
    }
    // Needs a second pass, because a CO2 device may be listed before the data device that owns its
    // cells.
    for (const TPlantDevice& d : plant.devices)
        if (d.type == 3)
            for (int c = d.from; c <= d.to; ++c)
                if (!owner.count(c))
                    return "CO2 device " + d.serial + ": cell " + std::to_string(c) + " is on no data device";
    if (owner.empty())
        return "no data device";
    for (int c : cases)
        if (!controls.count(c))
            return "case " + std::to_string(c) + " has no case control";
    // Once sorted, a valid order reads 0, 1, 2 and so on: {2,0,1} passes, {0,0,1} fails at index
    // 1. An empty order skips the loop and passes, and PlantText then uses the list order.
    std::vector<int> order = plant.busOrder;
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] != static_cast<int>(i) || order.size() != plant.devices.size())
            return "the bus order is no order of the devices";
    return "";
}

std::string PlantText(const TPlantLayout& plant) {
    std::string t = "; The simulated plant (keys as in sim/plants/demo12.ini)\n[Plant]\nDevices=" +
                    std::to_string(plant.devices.size()) + "\nAnswerDelay(ms)=1\n";
    // An order of the wrong length gives way to the list order. The entries index devices
    // directly, so they must be in range, as PlantProblem checks.
    std::vector<int> order = plant.busOrder;
    if (order.size() != plant.devices.size()) {
        order.clear();
        for (std::size_t i = 0; i < plant.devices.size(); ++i)
            order.push_back(static_cast<int>(i));
    }
    // Sections are numbered along the bus: with the order {2,0,1}, devices[2] becomes [Device-1].
    int n = 0;
    for (int i : order) {
        const TPlantDevice& d = plant.devices[static_cast<std::size_t>(i)];
        t += "\n[Device-" + std::to_string(++n) + "]\nSerialNr=" + d.serial +
             "\nType=" + std::to_string(d.type) + "\n";
        if (d.type != 2)
            t += "physCells=" + std::to_string(d.from) + ", " + std::to_string(d.to) + "\n";
        if (d.type == 1)
            t += "Firmware=OXV/USB V1.4.1\nBaud=115200\n";
    }
    auto model = [](const TCellUptake& m) {
        return "UltimateMg=" + realText(m.ultimateMg) + "\nRatePerDay=" + realText(m.ratePerDay) +
               "\nBlankMgPerDay=" + realText(m.blankMgPerDay) + "\n";
    };
    t += "\n[Cells]\n" + model(plant.defaults) + "Manometer=100\nAnalogue=500\nCO2Input=300\n";
    for (const TCellUptake& m : plant.models)
        t += "\n[Cell-" + std::to_string(m.cell) + "]\n" + model(m);
    return t;
}

// Numbers the devices in list order, while PlantText follows the bus, so [USBDevice-1] and
// [Device-1] can be different devices. Both texts give the serial number.
std::string ControllerText(const TPlantLayout& plant) {
    std::string t =
        "; The controller's configuration for the plant (copied as OxvinaNT.Ini into the work folder)\n"
        "[Oxvina]\nCells=" +
        std::to_string(plant.cellCount()) +
        "\nfirstCell=1\nFT_Baudrate=115200\n\n[FT232R]\nBackend=sim\n\n[USB]\nDevices=" +
        std::to_string(plant.devices.size()) + "\n";
    int n = 0;
    for (const TPlantDevice& d : plant.devices) {
        t += "\n[USBDevice-" + std::to_string(++n) + "]\nSerialNr=" + d.serial +
             "\nType=" + std::to_string(d.type) + "\nCase=" + std::to_string(d.caseNr) + "\n";
        if (d.type == 1)
            t += std::string("Master=") + (d.master ? "1" : "0") + "\n";
        if (d.type != 2)
            t += "physCells=" + std::to_string(d.from) + ", " + std::to_string(d.to) + "\n";
        t += "DelayInFT_Read=5\nDelayInFT_Write=5\n";
    }
    return t;
}

// Keeps the file's own order, so busOrder simply counts up from 0. Case numbers, the master flag
// and the uptake models stay at their defaults.
bool ReadPlantDevices(const std::string& plantFile, TPlantLayout& plant, std::string& error) {
    if (!fs::exists(plantFile)) {
        error = "plant " + plantFile + " not found";
        return false;
    }
    plant = TPlantLayout{};
    const TIniFile ini(plantFile);
    const int n = ini.readInteger("Plant", "Devices", 0);
    for (int i = 1; i <= n; ++i) {
        const std::string sec = "Device-" + std::to_string(i);
        TPlantDevice d;
        d.serial = ini.readString(sec, "SerialNr", "");
        d.type = ini.readInteger(sec, "Type", 1);
        const auto cells = SplitList(ini.readString(sec, "physCells", ""));
        // A missing bound becomes 0. PlantProblem refuses that for data and CO2 devices and
        // ignores it for case controls.
        d.from = cells.size() > 0 ? ListInt(cells[0]) : 0;
        d.to = cells.size() > 1 ? ListInt(cells[1]) : 0;
        plant.busOrder.push_back(static_cast<int>(plant.devices.size()));
        plant.devices.push_back(d);
    }
    if (plant.dataDevices().empty()) {
        error = "plant " + plantFile + " has no data device";
        return false;
    }
    return true;
}

} // namespace oxv::tool
