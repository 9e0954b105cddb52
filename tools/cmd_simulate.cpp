// oxvina-tool simulate SCENARIO.ini: runs the headless controller against a simulated plant in
// accelerated clock time (a manual clock, timers pumped here) as the scenario file describes: the
// plant, the controller configuration, rows with their cells and start times, the duration, and
// events (orderly stops, crashes, restarts, device faults) at given hours. At the end the
// controller stops in order and the tool prints, per cell, the plant's ground truth (impulses since
// the cell was started), the counter of the row's last stored slot and their difference. Exit status
// 0 only when every difference is 0.
#include "ToolCommands.h"

#include "Controller.h"
#include "Lifecycle.h"
#include "Oxvina.h"
#include "RowList.h"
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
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
    std::string what;   // start, stop, crash, absent, back, silent, quiet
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
            if (IsNoValue(r.startHour) || r.startHour < 0 || IsNoValue(r.intervalHours) || !(r.intervalHours > 0) ||
                IsNoValue(r.durationHours) || !(r.durationHours > 0)) {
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
            static const std::vector<std::string> known{"start", "stop", "crash", "absent", "back", "silent", "quiet"};
            if (IsNoValue(e.hour) || e.hour < 0 || std::find(known.begin(), known.end(), e.what) == known.end() ||
                ((e.what == "absent" || e.what == "back" || e.what == "silent" || e.what == "quiet") &&
                 e.device.empty())) {
                error = "[Events] " + key + ": expected \"HOURS start|stop|crash\" or \"HOURS absent|back|silent|quiet SERIAL\"";
                return false;
            }
            events.push_back(e);
        }
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.hour < b.hour; });
        return true;
    }

    int run() {
        if (!plant->load(plantFile, &error))
            return 2;
        sim::RegisterSimBackend(plant);
        home = keepHome;
        if (home.empty()) {
            std::string tmpl = (fs::temp_directory_path() / "oxvsim-XXXXXX").string();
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
        controller->oxvina()->setParallelPoll(false); // nothing to gain on a manual clock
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
        std::printf("%7.2f h  row %s started with cells %d-%d\n", elapsedHours(), r.name.c_str(), r.from, r.to);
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
    void settle() {
        TOxvina& ox = *controller->oxvina();
        for (int i = 0; i < 10; ++i) {
            bool same = true;
            for (int n = 1; n <= ox.devices().nDevices(); ++n) {
                const auto& d = ox.devices().device(n);
                if (d.Type != 1 || !d.online)
                    continue;
                plant->withDevice(d.SerialNr,
                                  [&](sim::TSimDevice& s) { same = same && s.tactCounter() == d.lastTactNr.load(); });
            }
            if (same)
                return;
            clk.advanceMs(700);
            ox.mmTimerCallback();
        }
    }

    void applyEvent(const Event& e) {
        std::printf("%7.2f h  %s%s\n", elapsedHours(), e.what.c_str(), e.device.empty() ? "" : (" " + e.device).c_str());
        if (e.what == "start") {
            if (!controller)
                startController();
        } else if (e.what == "stop") {
            if (controller) {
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
            sim::TSimFault f = e.what == "absent" || e.what == "back" ? sim::TSimFault::Absent : sim::TSimFault::Silent;
            plant->setFault(e.device, f, e.what == "absent" || e.what == "silent");
        }
    }

    int simulate() {
        t0 = clk.now();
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
        controller->stop();

        int worst = 0;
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
                            stored = row->RowCells[static_cast<std::size_t>(s)].Values[static_cast<std::size_t>(row->iRTV)].O2;
                    }
                    const long diff = stored < 0 ? truth : stored - truth;
                    if (diff != 0)
                        worst = 1;
                    std::printf("%-16s %5d %12ld %12s %8ld\n", r.name.c_str(), c, truth,
                                stored < 0 ? "(none)" : std::to_string(stored).c_str(), diff);
                }
            }
        }
        controller->shutdown();
        controller.reset();
        std::printf("%s\n", worst == 0 ? "All counters equal the ground truth." : "Counters differ from the ground truth.");
        return worst;
    }

    std::string plantFile, controllerFile, keepHome, home;
    bool removeHome = false;
    double hours = 24;
    int stepMs = 250;
    std::vector<RowPlan> rowPlans;
    std::vector<Event> events;
    std::map<int, long> base;
    ManualClock clk{45356.5};
    TDateTime t0 = 0;
    std::int64_t nextCheck = 0;
    std::shared_ptr<sim::TSimPlant> plant = std::make_shared<sim::TSimPlant>();
    std::unique_ptr<TController> controller;
};

int runSimulate(oxv::tool::ToolContext& ctx) {
    if (ctx.args.size() != 1) {
        std::fprintf(stderr, "usage: oxvina-tool simulate SCENARIO.ini\n");
        return 2;
    }
    Simulation s;
    if (!s.load(ctx.args[0])) {
        std::fprintf(stderr, "simulate: %s\n", s.error.c_str());
        return 2;
    }
    const int rc = s.run();
    if (rc == 2)
        std::fprintf(stderr, "simulate: %s\n", s.error.c_str());
    return rc;
}

oxv::tool::Registrar reg({"simulate",
                          "simulate SCENARIO.ini   run the headless controller on a simulated plant and compare counters",
                          runSimulate});

} // namespace
