// oxvina-tool simulate SCENARIO.ini: runs the headless controller against a simulated plant in
// accelerated clock time (a manual clock, timers pumped here) as the scenario file describes: the
// plant, the controller configuration, rows with their cells and start times, the duration, and
// events (orderly stops, crashes, restarts, device faults) at given hours. At the end the
// controller stops in order and the tool prints, per cell, the plant's ground truth (impulses since
// the cell was started), the counter of the row's last stored slot and their difference, and checks
// every row's data file (times strictly increasing, counters per cell never falling). Exit status 0
// only when every difference is 0 and every data file is clean.
//
// oxvina-tool simulate --random SEED [--plant PLANT.ini] [--hours H]: makes a scenario from the seed
// (rows, device faults, stops, crashes, quick restarts, long downtimes), prints it as a scenario
// file and runs it; a failing seed is replayed from the printed file.
#include "ToolCommands.h"

#include "Controller.h"
#include "Lifecycle.h"
#include "Oxvina.h"
#include "RowFile.h"
#include "RowList.h"
#include "SimFileCheck.h"
#include "SimBackend.h"
#include "SimPlant.h"

#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "IniFile.h"
#include "Messages.h"
#include "NumTools.h"
#include "RunState.h"
#include "StringTools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace oxv;
namespace fs = std::filesystem;

struct RowPlan {
    std::string section, name;
    int from = 0, to = 0;
    double startHour = 0;
    double intervalHours = 1;
    double durationHours = 48;
    int uniqueNr = 0;
    bool started = false;
};

struct Event {
    double hour = 0;
    std::string what;   // start, stop, crash, absent, back, silent, quiet, garbage, clean, half, whole
    std::string device; // serial number for faults
};

std::string resolveNextTo(const std::string& scenario, const std::string& name) {
    if (name.empty() || name.front() == '/')
        return name;
    return (fs::path(scenario).parent_path() / name).string();
}

// Hours with a decimal point ("10.5"); def when the key is missing, kNoReal when it is no number.
double readHours(const TIniFile& ini, const std::string& section, const std::string& key, double def) {
    const std::string text = Trim(ini.readString(section, key, ""));
    if (text.empty())
        return def;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end && *end == '\0' ? v : kNoReal;
}

// "1-12" or "3"
bool parseCells(const std::string& text, int& from, int& to) {
    std::string t = Trim(text);
    const auto dash = t.find('-');
    from = TextToInt(Trim(t.substr(0, dash)));
    to = dash == std::string::npos ? from : TextToInt(Trim(t.substr(dash + 1)));
    return from != kNoInt && to != kNoInt && from >= 1 && to >= from && to <= kCellCount;
}

// Milliseconds of real time.
std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> splitSemicolons(const std::string& line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = line.find(';', from);
        out.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
}

bool digitsOnly(const std::string& s) {
    return !s.empty() && s.size() < 10 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "" when every line of the data file has a time after the line before and no cell's counter
// falls; else what is wrong (the first few lines named).
std::string checkDataFile(const std::string& file) {
    std::string text;
    if (!ReadWholeFile(file, text))
        return "cannot be read: " + file;
    std::string problems;
    int count = 0;
    auto problem = [&](int line, const std::string& what) {
        if (++count <= 5)
            problems += (problems.empty() ? "" : "; ") + ("line " + std::to_string(line) + ": " + what);
    };
    TDateTime last = 0;
    std::vector<long> counters;
    std::size_t nO2 = 0; // the O2 columns, from the header
    int lineNr = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = Trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        ++lineNr;
        if (line.empty())
            continue;
        const auto fields = splitSemicolons(line);
        if (line.rfind("Dat", 0) == 0) {
            nO2 = static_cast<std::size_t>(std::count_if(
                fields.begin(), fields.end(), [](const std::string& f) { return f.rfind("O2 ", 0) == 0; }));
            continue;
        }
        const TDateTime t = fields.empty() ? 0 : DateTimeParse(fields[0]);
        if (!(t > 0)) {
            problem(lineNr, "time unreadable");
            continue;
        }
        if (last > 0 && t <= last + 0.5 / 86400.0)
            problem(lineNr, "time " + fields[0] + " not after the line before");
        last = t;
        if (counters.size() < nO2 + 1)
            counters.resize(nO2 + 1, -1);
        // The O2 counters follow the time; no value stays empty.
        for (std::size_t i = 1; i <= nO2 && i < fields.size(); ++i) {
            const std::string f = Trim(fields[i]);
            if (!digitsOnly(f))
                continue;
            const long v = std::stol(f);
            if (counters[i] >= 0 && v < counters[i])
                problem(lineNr, "counter of column " + std::to_string(i) + " falls from " +
                                    std::to_string(counters[i]) + " to " + std::to_string(v));
            counters[i] = v;
        }
    }
    if (count > 5)
        problems += "; " + std::to_string(count - 5) + " more";
    return problems;
}

// ---- scenarios from a seed ---------------------------------------------------------------------

std::string defaultPlant() {
    for (const std::string& dir : {std::string(OXV_PLANTS_DIR), std::string("/usr/share/oxvina/demo")})
        if (fs::exists(dir + "/demo12.ini"))
            return dir + "/demo12.ini";
    return std::string(OXV_PLANTS_DIR) + "/demo12.ini";
}

// The controller file that belongs to a plant file: "demo12.ini" -> "demo12-OxvinaNT.Ini".
std::string controllerOf(const std::string& plant) {
    const fs::path p(plant);
    return (p.parent_path() / (p.stem().string() + "-OxvinaNT.Ini")).string();
}

std::string hourText(double h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", h);
    return buf;
}

// A scenario made from seed for the plant: 1 to 4 rows on random cells with random intervals,
// durations and starts, and episodes of stops, crashes, quick restarts, long downtimes and device
// faults at random times, many of them within seconds of a slot time.
bool generateScenario(unsigned seed, const std::string& plantFile, double hours, std::string& text,
                      std::string& error) {
    const std::string controllerFile = controllerOf(plantFile);
    if (!fs::exists(plantFile) || !fs::exists(controllerFile)) {
        error = "plant " + plantFile + " or its controller file " + controllerFile + " not found";
        return false;
    }
    std::vector<std::string> dataDevices;
    {
        const TIniFile plant(plantFile);
        for (const std::string& sec : plant.sectionNames())
            if (UpperText(sec).rfind("DEVICE-", 0) == 0 && plant.readInteger(sec, "Type", 0) == 1)
                dataDevices.push_back(plant.readString(sec, "SerialNr", ""));
    }
    const int nCells = std::clamp(TIniFile(controllerFile).readInteger("Oxvina", "Cells", 12), 1, kCellCount);
    if (dataDevices.empty()) {
        error = "plant " + plantFile + " has no data device";
        return false;
    }
    std::mt19937 rng(seed);
    auto uniform = [&](double a, double b) { return a + (b - a) * (rng() / 4294967296.0); };
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto chance = [&](double p) { return uniform(0, 1) < p; };

    std::string out = "; Scenario made by \"oxvina-tool simulate --random " + std::to_string(seed) +
                      "\"; replay it with \"oxvina-tool simulate FILE\".\n[Simulation]\nPlant=" +
                      fs::absolute(plantFile).string() +
                      "\nController=" + fs::absolute(controllerFile).string() + "\nHours=" + hourText(hours) +
                      "\n";

    struct Plan {
        double start, interval;
    };
    std::vector<Plan> plans;
    const int nRows = 1 + pick(4);
    static const int intervals[] = {10, 15, 20, 30, 45, 60, 90, 120, 180, 240, 360}; // minutes
    const int share = nCells / nRows;
    for (int r = 0; r < nRows && share >= 1; ++r) {
        const int lo = r * share + 1, hi = r == nRows - 1 ? nCells : (r + 1) * share;
        int a = lo + pick(std::max(1, (hi - lo + 1) / 3));
        int b = hi - pick(std::max(1, (hi - a + 1) / 3));
        if (b < a)
            b = a;
        const double interval = intervals[pick(static_cast<int>(std::size(intervals)))] / 60.0;
        const double start = chance(0.3) ? 0 : uniform(0, hours * 0.4);
        const double duration =
            chance(0.4) ? std::max(2 * interval, uniform(0.3, 1.0) * (hours - start)) : hours + 24;
        plans.push_back({start, interval});
        out += "\n[Row-" + std::to_string(r + 1) + "]\nName=Random " + std::to_string(r + 1) +
               "\nCells=" + std::to_string(a) + "-" + std::to_string(b) + "\nStart(h)=" + hourText(start) +
               "\nInterval(h)=" + hourText(interval) + "\nDuration(h)=" + hourText(duration) + "\n";
    }

    std::vector<std::pair<double, std::string>> events;
    const double second = 1.0 / 3600.0;
    auto add = [&](double h, const std::string& what) {
        events.emplace_back(std::clamp(h, 0.0, hours - 60 * second), what);
    };
    // A time for an episode: anywhere, or within seconds of a slot time of one of the rows.
    auto when = [&]() {
        if (chance(0.5)) {
            const Plan& p = plans[static_cast<std::size_t>(pick(static_cast<int>(plans.size())))];
            const int k = 1 + pick(std::max(1, static_cast<int>((hours - p.start) / p.interval)));
            return p.start + k * p.interval + uniform(-8, 8) * second;
        }
        return uniform(0.05, hours - 0.1);
    };
    auto gap = [&]() { // seconds to minutes, sometimes hours or days
        const double x = uniform(0, 1);
        if (x < 0.5)
            return uniform(0.5, 20) * second;
        if (x < 0.8)
            return uniform(1, 30) * 60 * second;
        if (x < 0.95)
            return uniform(0.5, 20);
        return uniform(20, 72);
    };
    auto device = [&]() {
        return dataDevices[static_cast<std::size_t>(pick(static_cast<int>(dataDevices.size())))];
    };
    static const char* const faults[][2] = {
        {"absent", "back"}, {"silent", "quiet"}, {"garbage", "clean"}, {"half", "whole"}};
    const int episodes = 2 + pick(static_cast<int>(hours / 6) + 4);
    for (int e = 0; e < episodes; ++e) {
        const double t = when();
        const std::string halt = chance(0.5) ? "stop" : "crash";
        switch (pick(6)) {
        case 0: // quick restart
            add(t, halt);
            add(t + uniform(0.2, 10) * second, "start");
            break;
        case 1: // restart after a gap
            add(t, halt);
            add(t + gap(), "start");
            break;
        case 2: { // a device fault for a while
            const auto& f = faults[pick(4)];
            const std::string d = device();
            add(t, std::string(f[0]) + " " + d);
            add(t + uniform(2, 3600) * second, std::string(f[1]) + " " + d);
            break;
        }
        case 3: { // a device absent across a restart
            const std::string d = device();
            const double stopAt = t + uniform(1, 120) * second;
            const double startAt = stopAt + gap();
            add(t, "absent " + d);
            add(stopAt, halt);
            add(startAt, "start");
            add(startAt + uniform(5, 600) * second, "back " + d);
            break;
        }
        case 4: { // the controller starts while a device is still absent
            const std::string d = device();
            add(t, halt);
            add(t + uniform(0.5, 5) * second, "absent " + d);
            const double startAt = t + uniform(6, 60) * second;
            add(startAt, "start");
            add(startAt + uniform(1, 900) * second, "back " + d);
            break;
        }
        default: { // faults within seconds of each other on two devices
            const std::string d1 = device(), d2 = device();
            const auto& f = faults[pick(4)];
            add(t, std::string(f[0]) + " " + d1);
            add(t + uniform(0, 3) * second, "silent " + d2);
            add(t + uniform(3, 90) * second, std::string(f[1]) + " " + d1);
            add(t + uniform(3, 90) * second, "quiet " + d2);
            break;
        }
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out += "\n[Events]\n";
    int i = 0;
    for (const auto& [h, what] : events)
        out += std::to_string(++i) + "=" + hourText(h) + " " + what + "\n";
    text = out;
    return true;
}

class Simulation {
public:
    std::string error;

    bool load(const std::string& file) {
        if (!fs::exists(file)) {
            error = "scenario file not found: " + file;
            return false;
        }
        TIniFile s(file);
        plantFile = resolveNextTo(file, s.readString("Simulation", "Plant", ""));
        controllerFile = resolveNextTo(file, s.readString("Simulation", "Controller", ""));
        hours = readHours(s, "Simulation", "Hours", 24);
        stepMs = s.readInteger("Simulation", "Step(ms)", 250);
        keepHome = s.readString("Simulation", "Home", "");
        if (plantFile.empty() || controllerFile.empty()) {
            error = "[Simulation] needs Plant= and Controller=";
            return false;
        }
        if (IsNoValue(hours) || !(hours > 0) || stepMs < 10) {
            error = "[Simulation] Hours must be above 0 and Step(ms) at least 10";
            return false;
        }
        for (const std::string& sec : s.sectionNames()) {
            if (UpperText(sec).rfind("ROW", 0) != 0)
                continue;
            RowPlan r;
            r.section = sec;
            r.name = s.readString(sec, "Name", sec);
            if (!parseCells(s.readString(sec, "Cells", ""), r.from, r.to)) {
                error = "[" + sec + "] Cells must be a cell or a range like 1-12";
                return false;
            }
            r.startHour = readHours(s, sec, "Start(h)", 0);
            r.intervalHours = readHours(s, sec, "Interval(h)", 1);
            r.durationHours = readHours(s, sec, "Duration(h)", hours + 24);
            if (IsNoValue(r.startHour) || r.startHour < 0 || IsNoValue(r.intervalHours) ||
                !(r.intervalHours > 0) || IsNoValue(r.durationHours) || !(r.durationHours > 0)) {
                error = "[" + sec + "] Start(h) must be 0 or more, Interval(h) and Duration(h) above 0";
                return false;
            }
            rowPlans.push_back(r);
        }
        if (rowPlans.empty()) {
            error = "no [Row...] section";
            return false;
        }
        for (const std::string& key : s.keyNames("Events")) {
            // key: any name; value: "HOURS WHAT [DEVICE]"
            std::string v = Trim(s.readString("Events", key, ""));
            Event e;
            {
                const std::string h = Token(v, " ");
                char* end = nullptr;
                e.hour = std::strtod(h.c_str(), &end);
                if (h.empty() || !end || *end != '\0')
                    e.hour = kNoReal;
            }
            v = Trim(v);
            e.what = Trim(Token(v, " "));
            e.device = Trim(v);
            static const std::vector<std::string> known{"start", "stop",   "crash", "absent",
                                                        "back",  "silent", "quiet", "garbage",
                                                        "clean", "half",   "whole"};
            const bool deviceEvent = e.what != "start" && e.what != "stop" && e.what != "crash";
            if (IsNoValue(e.hour) || e.hour < 0 ||
                std::find(known.begin(), known.end(), e.what) == known.end() ||
                (deviceEvent && e.device.empty())) {
                error = "[Events] " + key +
                        ": expected \"HOURS start|stop|crash\" or \"HOURS "
                        "absent|back|silent|quiet|garbage|clean|half|whole "
                        "SERIAL\"";
                return false;
            }
            events.push_back(e);
        }
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return a.hour < b.hour; });
        return true;
    }

    int run() {
        if (!plant->load(plantFile, &error))
            return 2;
        sim::RegisterSimBackend(plant);
        home = keepHome;
        if (home.empty()) {
            // In memory where there is a tmpfs: the home's many small atomic saves (tank file,
            // count journal) then cost no disk syncs.
            std::error_code ec;
            const fs::path base =
                fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
            std::string tmpl = (base / "oxvsim-XXXXXX").string();
            if (!::mkdtemp(tmpl.data())) {
                error = "cannot create a work folder";
                return 2;
            }
            home = tmpl;
            removeHome = true;
        }
        fs::create_directories(home);
        std::string ini;
        if (!ReadWholeFile(controllerFile, ini)) {
            error = "cannot read controller configuration " + controllerFile;
            return 2;
        }
        if (!WriteFileAtomically(home + "/OxvinaNT.Ini", ini, &error))
            return 2;

        setClock(&clk);
        clk.setInlineWorkers(true); // the bridges' workers share this thread: no thread switch per wait
        config() = TConfig{};
        const int result = simulate();
        if (controller)
            controller->abandon();
        controller.reset();
        {
            std::lock_guard lock(rows().mutex());
            rows().clear();
        }
        setClock(nullptr);
        if (removeHome) {
            std::error_code ec;
            fs::remove_all(home, ec);
        } else {
            std::printf("Work folder: %s\n", home.c_str());
        }
        return result;
    }

private:
    double elapsedHours() { return (clk.now() - t0) * 24.0; }

    bool startController() {
        TStartOptions o;
        o.homeDir = home;
        o.headless = true;
        o.threadedTimers = false;
        o.echoStatus = false;
        o.registerSimBackend = false;
        controller = std::make_unique<TController>(o);
        if (controller->start() != TController::StartResult::Started) {
            error = "controller did not start: " + controller->error();
            controller.reset();
            return false;
        }
        if (config().DataRoot.empty())
            config().DataRoot = home + "/data";
        nextCheck = clk.steadyMs() + config().DeviceCheckTimer_mSec;
        std::printf("%7.2f h  controller started\n", elapsedHours());
        return true;
    }

    void startRow(RowPlan& r) {
        std::lock_guard lock(rows().mutex());
        const int u = rows().AddRow(0);
        if (u == 0) {
            std::printf("%7.2f h  row %s: the row list is full\n", elapsedHours(), r.name.c_str());
            return;
        }
        TRow& row = *rows().FindByUniqueNr(u);
        row.Name = r.name;
        for (int c = r.from; c <= r.to; ++c) {
            row.AddCell(c, "cell " + IntToText(c), 250, 0, 0, kNoReal, kNoReal, kNoReal);
            base[c] = plant->impulses(c);
        }
        row.extDuration = r.durationHours;
        row.extDurationUnit = 1;
        row.extInterval = r.intervalHours * 60;
        row.extIntervalUnit = 0;
        StartRow(row, false);
        for (int i = 1; i <= row.NrCells; ++i)
            StartCell(row, i, -1);
        rows().Save(false);
        r.uniqueNr = u;
        r.started = true;
        std::printf("%7.2f h  row %s started with cells %d-%d\n", elapsedHours(), r.name.c_str(), r.from,
                    r.to);
    }

    void stepTo(double hour) {
        const auto end = static_cast<std::int64_t>(std::llround((t0 + hour / 24.0 - clk.now()) * 86400000.0));
        if (end <= 0)
            return;
        if (!controller) {
            clk.advanceMs(end);
            plant->advance();
            return;
        }
        const std::int64_t stop = clk.steadyMs() + end;
        while (clk.steadyMs() < stop) {
            clk.advanceMs(std::min<std::int64_t>(stepMs, stop - clk.steadyMs()));
            controller->oxvina()->pumpTimers();
            if (clk.steadyMs() >= nextCheck) {
                controller->deviceCheck();
                nextCheck += config().DeviceCheckTimer_mSec;
            }
        }
    }

    // Polls until the poll has seen each online data device's newest tact.
    // A data device on the bus that the controller has not read back yet (back in the last moments
    // of the run, found at one of the next device checks).
    bool deviceNotYetReadBack() {
        TOxvina& ox = *controller->oxvina();
        for (int n = 1; n <= ox.devices().nDevices(); ++n) {
            const auto& d = ox.devices().device(n);
            if (d.Type != 1)
                continue;
            bool present = false;
            plant->withDevice(d.SerialNr, [&](sim::TSimDevice& s) {
                present = !s.has(sim::TSimFault::Absent) && !s.has(sim::TSimFault::Silent);
            });
            if (present && (!d.online || d.errorCode.load() != 0 || d.awaitingResync.load()))
                return true;
        }
        return false;
    }

    void settle() {
        TOxvina& ox = *controller->oxvina();
        // Impulses still queued in a device that came back just before the end are not lost: the
        // comparison waits until the controller has read every device on the bus (ten minutes at
        // most), as it would on a plant that goes on running.
        for (int i = 0; i < 600 && deviceNotYetReadBack(); ++i)
            stepTo(elapsedHours() + 1.0 / 3600);
        for (int i = 0; i < 10; ++i) {
            bool same = true;
            for (int n = 1; n <= ox.devices().nDevices(); ++n) {
                const auto& d = ox.devices().device(n);
                if (d.Type != 1 || !d.online)
                    continue;
                plant->withDevice(d.SerialNr, [&](sim::TSimDevice& s) {
                    same = same && s.tactCounter() == d.lastTactNr.load();
                });
            }
            if (same)
                return;
            clk.advanceMs(700);
            ox.mmTimerCallback();
        }
    }

    void applyEvent(const Event& e) {
        std::printf("%7.2f h  %s%s\n", elapsedHours(), e.what.c_str(),
                    e.device.empty() ? "" : (" " + e.device).c_str());
        if (e.what == "start") {
            if (!controller)
                startController();
        } else if (e.what == "stop") {
            if (controller) {
                stopTimes.push_back(clk.now());
                controller->stop();
                controller->shutdown();
                controller.reset();
            }
        } else if (e.what == "crash") {
            if (controller) {
                controller->abandon();
                controller.reset();
            }
        } else {
            struct Kind {
                const char* on;
                const char* off;
                sim::TSimFault fault;
            };
            static const Kind kinds[] = {{"absent", "back", sim::TSimFault::Absent},
                                         {"silent", "quiet", sim::TSimFault::Silent},
                                         {"garbage", "clean", sim::TSimFault::Garbage},
                                         {"half", "whole", sim::TSimFault::HalfAnswer}};
            for (const Kind& k : kinds)
                if (e.what == k.on || e.what == k.off)
                    plant->setFault(e.device, k.fault, e.what == k.on);
        }
    }

    // For a cell whose last slot differs from the ground truth: where the difference arose. Each slot's
    // value is compared with the impulses the plant dosed up to the slot's time; a line is printed where
    // that difference changes (an impulse polled a moment after the slot time shows as +-1 for one slot).
    void explainCell(const TRow& row, int cell, long baseCount, std::vector<std::string>& out) {
        const int s = row.SlotOfCell(cell);
        if (s <= 0)
            return;
        const std::vector<TDateTime> times = plant->impulseTimes(cell);
        const auto& values = row.RowCells[static_cast<std::size_t>(s)].Values;
        long lastDiff = 0;
        std::size_t k = 0;
        for (int i = 1; i <= row.iRTV; ++i) {
            const TDateTime t = row.RTV[static_cast<std::size_t>(i)].t;
            while (k < times.size() && times[k] <= t)
                ++k;
            const int v = values[static_cast<std::size_t>(i)].O2;
            if (v == kNoInt)
                continue;
            const long d = v - (static_cast<long>(k) - baseCount);
            if (d != lastDiff)
                out.push_back("  cell " + std::to_string(cell) + " slot " + std::to_string(i) + " (" +
                              DateTimeText(t) + "): stored " + std::to_string(v) + ", dosed " +
                              std::to_string(static_cast<long>(k) - baseCount) + ", difference " +
                              std::to_string(d));
            lastDiff = d;
        }
        const int last = row.iRTV >= 1 ? values[static_cast<std::size_t>(row.iRTV)].O2 : kNoInt;
        if (!times.empty() && last != kNoInt) {
            const long n = last + baseCount; // impulses the stored count takes in
            std::string reached = n >= 1 && n <= static_cast<long>(times.size())
                                      ? DateTimeText(times[static_cast<std::size_t>(n - 1)])
                                      : std::string("-");
            out.push_back("  cell " + std::to_string(cell) +
                          ": the stored count reaches the impulse dosed at " + reached +
                          "; the last impulse was dosed at " + DateTimeText(times.back()));
        }
    }

    int simulate() {
        t0 = clk.now();
        wallStart = wallMs();
        if (!startController())
            return 2;
        std::size_t nextEvent = 0;
        for (;;) {
            double next = hours;
            for (const auto& r : rowPlans)
                if (!r.started)
                    next = std::min(next, r.startHour);
            if (nextEvent < events.size())
                next = std::min(next, events[nextEvent].hour);
            stepTo(next);
            if (nextEvent < events.size() && events[nextEvent].hour <= next) {
                applyEvent(events[nextEvent++]);
                continue;
            }
            bool startedOne = false;
            for (auto& r : rowPlans)
                if (!r.started && r.startHour <= next) {
                    if (!controller)
                        startController();
                    if (controller)
                        startRow(r);
                    else
                        r.started = true; // could not start: reported below as missing
                    startedOne = true;
                }
            if (startedOne)
                continue;
            if (next >= hours)
                break;
        }
        if (!controller && !startController())
            return 2;
        settle();
        stopTimes.push_back(clk.now());
        controller->stop();

        int worst = 0;
        std::vector<std::string> explanations;
        std::vector<std::pair<std::string, std::string>> dataFiles;
        std::printf("\n%-16s %5s %12s %12s %8s\n", "Row", "Cell", "GroundTruth", "LastSlot", "Diff");
        {
            std::lock_guard lock(rows().mutex());
            for (const auto& r : rowPlans) {
                TRow* row = r.uniqueNr ? rows().FindByUniqueNr(r.uniqueNr) : nullptr;
                for (int c = r.from; c <= r.to; ++c) {
                    const long truth = plant->impulses(c) - base[c];
                    long stored = -1;
                    if (row && row->iRTV >= 1 && row->iRTV_lastSaved >= row->iRTV) {
                        const int s = row->SlotOfCell(c);
                        if (s > 0)
                            stored = row->RowCells[static_cast<std::size_t>(s)]
                                         .Values[static_cast<std::size_t>(row->iRTV)]
                                         .O2;
                    }
                    const long diff = stored < 0 ? truth : stored - truth;
                    if (diff != 0)
                        worst = 1;
                    std::printf("%-16s %5d %12ld %12s %8ld\n", r.name.c_str(), c, truth,
                                stored < 0 ? "(none)" : std::to_string(stored).c_str(), diff);
                    if (diff != 0 && row)
                        explainCell(*row, c, base[c], explanations);
                }
                if (row)
                    dataFiles.emplace_back(r.name, row->dataFileName());
            }
        }
        for (const std::string& e : explanations)
            std::printf("%s\n", e.c_str());
        for (const auto& [name, file] : dataFiles) {
            const std::string problem = checkDataFile(file);
            std::printf("Data file of %s: %s\n", name.c_str(), problem.empty() ? "clean" : problem.c_str());
            if (!problem.empty())
                worst = 1;
        }
        const auto* mc = &clk;
        if (mc->forcedSteps() > 0)
            std::printf("Clock: %ld steps forced past threads that waited outside the clock\n",
                        mc->forcedSteps());
        controller->shutdown();
        controller.reset();
        const bool memoryExact = worst == 0;
        const bool filesExact = checkFiles(clk.now());
        if (!filesExact)
            worst = 1;
        std::printf("%s\n", worst == 0      ? "All counters equal the ground truth."
                             : !memoryExact ? "Counters differ from the ground truth."
                                            : "Data files differ from the ground truth.");
        std::printf("Simulated %.2f h in %.1f s (%.0f times real time).\n", elapsedHours(),
                    (wallMs() - wallStart) / 1000.0,
                    elapsedHours() * 3600000.0 / std::max<double>(1, wallMs() - wallStart));
        return worst;
    }

    // Every data file on disk against the plant's ground truth, slot by slot, and its slots against
    // the series' time span; one line per file and a summary. True when all are exact.
    bool checkFiles(TDateTime runEnd) {
        const std::string rowFile = home + "/OxvinaNT.Row";
        std::vector<std::unique_ptr<TRow>> loaded;
        if (fs::exists(rowFile)) {
            const TIniFile ini(rowFile);
            for (const std::string& sec : RowFileSections(ini)) {
                auto r = std::make_unique<TRow>();
                RowLoad(*r, ini, sec, false);
                if (!r->isTemplate)
                    loaded.push_back(std::move(r));
            }
        }
        auto loadedRow = [&](int u) -> TRow* {
            for (auto& r : loaded)
                if (r->UniqueNr == u)
                    return r.get();
            return nullptr;
        };
        // Impulses a cell doses after another series took it are that series'.
        auto nextStartOf = [&](int cell, TDateTime after) {
            TDateTime next = 0;
            for (auto& r : loaded)
                for (int i = 1; i <= std::min(r->NrCells, kMaxRowCells); ++i) {
                    const TRowCell& rc = r->RowCells[static_cast<std::size_t>(i)];
                    if (rc.CellNr == cell && rc.Start > after && (next == 0 || rc.Start < next))
                        next = rc.Start;
                }
            return next;
        };
        int files = 0, faulty = 0, faults = 0, marked = 0;
        long off = 0;
        for (const auto& rp : rowPlans) {
            if (!rp.uniqueNr)
                continue;
            TRow* row = loadedRow(rp.uniqueNr);
            if (!row) {
                std::printf("File check of %s: the series is not in the row file\n", rp.name.c_str());
                ++faulty;
                ++faults;
                continue;
            }
            tool::TDataFilePlan plan;
            plan.series = row->Name;
            plan.file = row->dataFileName();
            plan.interval = row->intInterval;
            const bool meterTiming = row->withCO2 && (config().CDM_Present || config().EC71_Present);
            plan.firstSlot = meterTiming ? 0 : row->Start + 60.0 / 86400.0;
            const bool ended = row->State == 6 || row->State == 7;
            plan.end = ended && row->realStop > 0 ? std::min(row->realStop, row->Stop) : std::min(runEnd, row->Stop);
            plan.forced = stopTimes;
            plan.forced.push_back(row->Stop);
            if (row->realStop > 0)
                plan.forced.push_back(row->realStop);
            for (int i = 1; i <= std::min(row->NrCells, kMaxRowCells); ++i) {
                const TRowCell& rc = row->RowCells[static_cast<std::size_t>(i)];
                if (!TCells::validCell(rc.CellNr) || rc.Start <= 0)
                    continue;
                tool::TTruthCell tc;
                tc.cell = rc.CellNr;
                tc.start = rc.Start;
                tc.end = nextStartOf(rc.CellNr, rc.Start);
                tc.impulses = plant->impulseTimes(rc.CellNr);
                tc.exactAtEnd = rc.State != cs_Cancelled;
                plan.cells.push_back(std::move(tc));
            }
            const tool::TDataFileVerdict v = tool::CheckDataFile(plan);
            ++files;
            faults += v.faults();
            off += v.impulsesOff;
            marked += v.markedShort;
            if (v.clean()) {
                std::printf("File check of %s: %d slots, clean\n", rp.name.c_str(), v.slots);
                continue;
            }
            ++faulty;
            std::printf("File check of %s: %d slots, %d fault(s), %ld impulse(s) off; first: %s\n", rp.name.c_str(),
                        v.slots, v.faults(), v.impulsesOff, v.firstFault.c_str());
            for (std::size_t i = 1; i < v.details.size(); ++i)
                std::printf("  %s\n", v.details[i].c_str());
        }
        std::printf("Files: %d checked, %d with faults, %d fault(s), %ld impulse(s) off, %d slot value(s) "
                    "marked incomplete\n",
                    files, faulty, faults, off, marked);
        return faulty == 0;
    }

    std::vector<TDateTime> stopTimes; // orderly stops of the controller (a forced slot each)
    std::string plantFile, controllerFile, keepHome, home;
    bool removeHome = false;
    double hours = 24;
    int stepMs = 250;
    std::vector<RowPlan> rowPlans;
    std::vector<Event> events;
    std::map<int, long> base;
    ManualClock clk{45356.5};
    TDateTime t0 = 0;
    std::int64_t wallStart = 0;
    std::int64_t nextCheck = 0;
    std::shared_ptr<sim::TSimPlant> plant = std::make_shared<sim::TSimPlant>();
    std::unique_ptr<TController> controller;
};

int runSimulate(oxv::tool::ToolContext& ctx) {
    const char* const usage = "usage: oxvina-tool simulate SCENARIO.ini\n"
                              "       oxvina-tool simulate --random SEED [--plant PLANT.ini] [--hours H]\n";
    std::string scenarioFile;
    std::string generatedDir;
    if (ctx.args.size() == 1 && ctx.args[0].rfind("--", 0) != 0) {
        scenarioFile = ctx.args[0];
    } else {
        std::string seedText, plant = defaultPlant();
        double hours = 24;
        for (std::size_t i = 0; i < ctx.args.size(); ++i) {
            const std::string& a = ctx.args[i];
            const bool hasValue = i + 1 < ctx.args.size();
            if (a == "--random" && hasValue) {
                seedText = ctx.args[++i];
            } else if (a == "--plant" && hasValue) {
                plant = ctx.args[++i];
            } else if (a == "--hours" && hasValue) {
                char* end = nullptr;
                const std::string& h = ctx.args[++i];
                hours = std::strtod(h.c_str(), &end);
                if (h.empty() || *end != '\0' || !(hours > 0) || hours > 24 * 365) {
                    std::fprintf(stderr, "simulate: --hours must be a number of hours above 0\n");
                    return 2;
                }
            } else {
                std::fprintf(stderr, "%s", usage);
                return 2;
            }
        }
        if (!digitsOnly(seedText)) {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
        std::string text, error;
        if (!generateScenario(static_cast<unsigned>(std::stoul(seedText)), plant, hours, text, error)) {
            std::fprintf(stderr, "simulate: %s\n", error.c_str());
            return 2;
        }
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        std::string tmpl = (fs::temp_directory_path() / "oxvscn-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::fprintf(stderr, "simulate: cannot create a work folder\n");
            return 2;
        }
        generatedDir = tmpl;
        scenarioFile = generatedDir + "/scenario.ini";
        std::string error2;
        if (!WriteFileAtomically(scenarioFile, text, &error2)) {
            std::fprintf(stderr, "simulate: %s\n", error2.c_str());
            return 2;
        }
    }
    Simulation s;
    int rc = 2;
    if (!s.load(scenarioFile))
        std::fprintf(stderr, "simulate: %s\n", s.error.c_str());
    else if ((rc = s.run()) == 2)
        std::fprintf(stderr, "simulate: %s\n", s.error.c_str());
    if (!generatedDir.empty()) {
        std::error_code ec;
        fs::remove_all(generatedDir, ec);
    }
    return rc;
}

oxv::tool::Registrar
    reg({"simulate",
         "simulate SCENARIO.ini | --random SEED [--plant PLANT.ini] [--hours H]   run the headless "
         "controller on a simulated plant and compare counters and data files",
         runSimulate});

} // namespace
