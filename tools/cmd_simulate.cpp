// oxvina-tool simulate SCENARIO.ini: runs the headless controller against a simulated plant in
// accelerated clock time (a manual clock, timers, device check and row auto-save pumped here) as the
// scenario file describes (tools/SimScenario.h): the plant, the controller configuration, rows with
// their cells and start times, the duration, and events at given hours: the controller's stops,
// crashes and starts, device faults, and the operator's actions on rows and cells, each applied as
// the main window applies it. Device faults and crashes take effect at their exact clock time, also
// while the controller is busy (a crash inside the start-up's read-back kills it there); stops,
// starts and the operator's actions come when the controller next listens. At the end the
// controller stops in order and the tool prints, per cell, the plant's ground truth (impulses since
// the cell was started), the counter of the row's last stored slot and their difference, and checks
// every row's data file on disk against the ground truth slot by slot (checkFiles). Exit status 0
// only when every difference is 0 and every data file is exact.
//
// oxvina-tool simulate --random SEED [--plant PLANT.ini] [--hours H]: makes a scenario from the seed
// (tools/SimGenerate.h; a plant of its own unless --plant is given), prints it as a scenario file
// and runs it; a failing seed is replayed from the printed text alone.
#include "ToolCommands.h"

#include "Controller.h"
#include "OperatorPanel.h"
#include "Oxvina.h"
#include "RowFile.h"
#include "RowList.h"
#include "SimBackend.h"
#include "SimFileCheck.h"
#include "SimGenerate.h"
#include "SimOperator.h"
#include "SimPlant.h"
#include "SimScenario.h"

#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"
#include "RunState.h"
#include "StringTools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace oxv;
namespace fs = std::filesystem;
using tool::TEventKind;
using tool::TScenarioEvent;

// Thrown out of the controller's calls by a crash that falls inside them. Not an std::exception,
// so that no handler of the controller's takes it for a fault of its own.
struct TSimCrash {};

using RowPlan = tool::TSimRowPlan;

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

// The headless operator interface, keeping the task the controller shows (a crash names it).
class TSimPanel : public THeadlessPanel {
public:
    TSimPanel() : THeadlessPanel(false) {}
    void setTaskText(const std::string& text) override {
        task = text;
        THeadlessPanel::setTaskText(text);
    }
    std::string task; // written and read on the tool's thread
};

class Simulation {
public:
    std::string error;

    bool load(const std::string& file) {
        if (!tool::ReadScenario(file, scenario, error))
            return false;
        for (const tool::TScenarioRow& r : scenario.rows) {
            RowPlan p;
            p.planned = r;
            p.name = r.name;
            rowPlans.push_back(p);
        }
        hours = scenario.hours;
        stepMs = scenario.stepMs;
        return true;
    }

    int run() {
        home = scenario.home;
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
        if (!prepareFiles())
            return 2;
        if (!plant->load(plantFile, &error))
            return 2;
        const std::vector<std::string> serials = plant->serials();
        for (const TScenarioEvent& e : scenario.events)
            if (e.kind == TEventKind::Device && std::find(serials.begin(), serials.end(), e.serial) == serials.end()) {
                error = "[Events] " + e.key + ": \"" + e.serial + "\" is no device of the plant";
                return 2;
            }
        sim::RegisterSimBackend(plant);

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
    // The plant description and the controller's configuration: from their files, or split out of
    // the scenario file into the work folder.
    bool prepareFiles() {
        std::string plantText, controllerText;
        if (scenario.plantInside || scenario.controllerInside) {
            std::string text;
            if (!ReadWholeFile(scenario.file, text)) {
                error = "cannot read " + scenario.file;
                return false;
            }
            tool::SplitScenarioText(text, plantText, controllerText);
        }
        plantFile = scenario.plantFile;
        if (scenario.plantInside) {
            plantFile = home + "/SimPlant.ini";
            if (!WriteFileAtomically(plantFile, plantText, &error))
                return false;
        }
        if (!scenario.controllerInside && !ReadWholeFile(scenario.controllerFile, controllerText)) {
            error = "cannot read controller configuration " + scenario.controllerFile;
            return false;
        }
        return WriteFileAtomically(home + "/OxvinaNT.Ini", controllerText, &error);
    }

    double elapsedHours() { return (clk.now() - t0) * 24.0; }
    // The clock time of an hour of the run.
    std::int64_t msOf(double hour) const { return startMs + std::llround(hour * 3600000.0); }
    RowPlan* planOf(const std::string& section) {
        for (RowPlan& r : rowPlans)
            if (UpperText(r.planned.section) == UpperText(section))
                return &r;
        return nullptr;
    }

    // ---- crashes at their clock time ----

    // Runs f, a call into the controller, with crashes armed: a crash due inside it kills the
    // controller there. False when the controller is gone afterwards.
    template <class F>
    bool guarded(const char* what, F&& f) {
        if (!controller)
            return false;
        const char* outer = busyWith;
        busyWith = what;
        try {
            f();
        } catch (const TSimCrash&) {
        }
        busyWith = outer;
        if (crashPending && !outer)
            crashNow();
        return controller != nullptr;
    }

    // A crash event at its clock time. Inside a call into the controller it throws (again at every
    // move of time afterwards, until the call has ended: a handler that took it meets it again),
    // never while an exception is on its way already; in between it is taken as soon as the tool's
    // call returns. The controller's catch (...) handlers: the read-back's bridges (engine/Sync.cpp)
    // keep the first exception and raise it again after the other bridges' shares, which meet the
    // crash themselves once their branch passes its time; the rows lock's deferred device work
    // (core/LockRules.cpp) traces "device work failed" and goes on, so the crash is pending and
    // taken when the call returns. No destructor moves the clock while a crash is armed: the
    // controller is destroyed only after its calls, with the run state cleared first (its
    // StopTimers waits for busy ticks on the clock).
    void crashEvent(double hour) {
        if (!controller || crashing) {
            if (!crashPending)
                std::printf("%7.2f h  crash (the controller is not running)\n", hour);
            return;
        }
        if (!crashPending) {
            crashPending = true;
            const bool named = busyWith && *busyWith;
            // The task the start-up or the device check shows (the task of a poll is an old one).
            const bool tasked = named && std::string(busyWith) != "a poll" && !panel.task.empty();
            const std::string task = tasked ? " (" + panel.task + ")" : "";
            std::printf("%7.2f h  crash%s%s%s\n", hour, named ? " inside " : "", named ? busyWith : "", task.c_str());
        }
        if (busyWith && std::uncaught_exceptions() == 0 && std::this_thread::get_id() == toolThread) {
            refire = clk.callAt(msOf(hour), [this, hour] { crashEvent(hour); });
            throw TSimCrash{};
        }
    }

    // The process dies: nothing is stored or saved, the devices are not idled. What a new process
    // starts without: the run state of the ticks that were under way.
    void crashNow() {
        crashPending = false;
        if (refire)
            clk.cancelCall(refire);
        refire = 0;
        crashing = true;
        resetRunState();
        controller->abandon();
        controller.reset();
        resetRunState();
        crashing = false;
    }

    static void resetRunState() {
        TRunState& rs = runState();
        rs.starting = false;
        rs.running = false;
        rs.usbTickBusy = false;
        rs.cdmBusy = false;
        rs.ec71Busy = false;
        rs.deviceAccess = false;
        rs.deviceCheck = false;
        rs.rowOperation = false;
        rs.pollWaiting = false;
    }

    // A device fault at its clock time (inside a branch of a read-back too, without moving the
    // devices of other bridges to that branch's time).
    void deviceEvent(const TScenarioEvent& e) {
        const bool named = busyWith && *busyWith;
        std::printf("%7.2f h  %s %s%s%s\n", elapsedHours(), e.word.c_str(), e.serial.c_str(),
                    named ? " (inside " : "", named ? (std::string(busyWith) + ")").c_str() : "");
        plant->setFault(e.serial, e.fault, e.on, false);
    }

    // ---- the controller ----

    bool startController() {
        TStartOptions o;
        o.homeDir = home;
        o.headless = true;
        o.threadedTimers = false;
        o.echoStatus = false;
        o.registerSimBackend = false;
        controller = std::make_unique<TController>(o);
        panel.task.clear();
        controller->setPanel(&panel);
        TController::StartResult result = TController::StartResult::Failed;
        const std::int64_t startedAt = clk.steadyMs();
        if (!guarded("the start-up", [&] { result = controller->start(); }))
            return false; // crashed inside its start-up
        if (result != TController::StartResult::Started) {
            error = "controller did not start: " + controller->error();
            controller.reset();
            return false;
        }
        if (config().DataRoot.empty())
            config().DataRoot = home + "/data";
        nextCheck = clk.steadyMs() + config().DeviceCheckTimer_mSec;
        nextAutoSave = clk.steadyMs() + (config().RowAutoSave_mSec > 0 ? config().RowAutoSave_mSec : 300000);
        std::printf("%7.2f h  controller started (its start-up took %.1f s)\n", elapsedHours(),
                    (clk.steadyMs() - startedAt) / 1000.0);
        // What waited for the controller: rows due meanwhile, then the operator's actions.
        for (RowPlan& r : rowPlans)
            if (!r.made && controller && msOf(r.planned.startHour) <= clk.steadyMs())
                op.makeRow(r);
        std::vector<TScenarioEvent> waiting;
        waiting.swap(deferred);
        for (const TScenarioEvent& e : waiting)
            if (controller)
                operatorAction(e, true);
            else
                deferred.push_back(e);
        return controller != nullptr;
    }

    void stopController() {
        stopTimes.push_back(clk.now());
        if (guarded("the orderly stop", [&] {
                controller->stop();
                controller->shutdown();
            }))
            controller.reset();
    }

    // One step of the main loop: time moves on by at most stepMs, the timers run, and the device
    // check and the row auto-save when they are due.
    void tick(std::int64_t stopMs) {
        // Armed between the calls too (unnamed): a crash there ends the controller at its time.
        if (!guarded("", [&] { clk.advanceMs(std::min<std::int64_t>(stepMs, stopMs - clk.steadyMs())); }) ||
            !guarded("a poll", [&] { controller->oxvina()->pumpTimers(); }))
            return;
        if (clk.steadyMs() >= nextCheck) {
            if (!guarded("a device check", [&] { controller->deviceCheck(); }))
                return;
            nextCheck += config().DeviceCheckTimer_mSec;
        }
        if (clk.steadyMs() >= nextAutoSave) {
            if (!guarded("the row auto-save", [&] { controller->rowAutoSave(); }))
                return;
            nextAutoSave += config().RowAutoSave_mSec > 0 ? config().RowAutoSave_mSec : 300000;
        }
    }

    void stepTo(double hour) {
        const std::int64_t stop = msOf(hour);
        while (clk.steadyMs() < stop) {
            if (!controller) {
                clk.advanceMs(stop - clk.steadyMs());
                plant->advance();
            } else {
                tick(stop);
            }
        }
    }

    // Lets ms of clock time pass with the controller running (an operator's pause between two
    // cells): false when it crashed meanwhile.
    bool passTime(int ms) {
        const std::int64_t stop = clk.steadyMs() + ms;
        while (controller && clk.steadyMs() < stop)
            tick(stop);
        return controller != nullptr;
    }

    // ---- the operator's actions ----

    // An operator's action (tools/SimOperator.h). While the controller is down it waits until it
    // is up.
    void operatorAction(const TScenarioEvent& e, bool late) {
        RowPlan& r = *planOf(e.row);
        std::string note;
        if (!controller)
            note = " (the controller is not running: done when it is up again)";
        else if (r.deleted)
            note = " (the row is deleted: nothing to do)";
        else if (!r.made)
            note = " (the row is not made yet: nothing to do)";
        std::printf("%7.2f h  %s%s%s\n", elapsedHours(), e.text().substr(e.text().find(' ') + 1).c_str(),
                    late ? " (waited for the controller)" : "", note.c_str());
        if (!controller) {
            deferred.push_back(e);
            return;
        }
        if (r.deleted || !r.made || !r.uniqueNr)
            return;
        op.apply(e, r);
    }

    // ---- the run ----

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

    // The events that run at their clock time whatever the controller does (device faults,
    // crashes) as clock callbacks; the others for the main loop, in order.
    void scheduleEvents() {
        for (const TScenarioEvent& e : scenario.events) {
            if (e.kind == TEventKind::Device)
                clk.callAt(msOf(e.hour), [this, e] { deviceEvent(e); });
            else if (e.kind == TEventKind::Crash)
                clk.callAt(msOf(e.hour), [this, h = e.hour] { crashEvent(h); });
            else
                mainEvents.push_back(e);
        }
    }

    void applyMainEvent(const TScenarioEvent& e) {
        switch (e.kind) {
        case TEventKind::Start:
            std::printf("%7.2f h  start%s\n", elapsedHours(), controller ? " (the controller runs)" : "");
            if (!controller && !startController() && !error.empty()) {
                std::printf("%7.2f h  %s\n", elapsedHours(), error.c_str());
                error.clear();
            }
            break;
        case TEventKind::Stop:
            std::printf("%7.2f h  stop%s\n", elapsedHours(), controller ? "" : " (the controller is not running)");
            if (controller)
                stopController();
            break;
        default:
            operatorAction(e, false);
            break;
        }
    }

    int simulate() {
        t0 = clk.now();
        startMs = clk.steadyMs();
        wallStart = wallMs();
        toolThread = std::this_thread::get_id();
        scheduleEvents();
        if (!startController() && !controller && !error.empty())
            return 2;
        std::size_t next = 0;
        for (;;) {
            double until = hours;
            for (const RowPlan& r : rowPlans)
                if (!r.made && (controller || msOf(r.planned.startHour) > clk.steadyMs()))
                    until = std::min(until, r.planned.startHour);
            if (next < mainEvents.size())
                until = std::min(until, mainEvents[next].hour);
            stepTo(until);
            if (next < mainEvents.size() && msOf(mainEvents[next].hour) <= clk.steadyMs()) {
                applyMainEvent(mainEvents[next++]);
                continue;
            }
            bool made = false;
            for (RowPlan& r : rowPlans)
                if (!r.made && controller && msOf(r.planned.startHour) <= clk.steadyMs()) {
                    op.makeRow(r);
                    made = true;
                }
            if (made)
                continue;
            if (until >= hours && clk.steadyMs() >= msOf(hours))
                break;
        }
        if (!controller && !startController())
            return 2;
        for (const RowPlan& r : rowPlans)
            if (!r.made)
                std::printf("%7.2f h  row %s was never made (due at %.2f h)\n", elapsedHours(), r.name.c_str(),
                            r.planned.startHour);
        settle();
        if (!controller && !startController())
            return 2;
        // The ground truth is the plant as the controller's last reading leaves it: what the
        // devices dose after it stays queued for the next start.
        plant->setHeld(true);
        stopTimes.push_back(clk.now());
        controller->stop();

        // Cells whose device still sends its queue parts short: what it queued while the controller
        // was not polling can never be read, so their last slot cannot be exact (the file check
        // sees whether their slots are marked incomplete).
        std::map<int, std::string> unread;
        unreadAtEnd.clear();
        for (const std::string& serial : plant->serials())
            plant->withDevice(serial, [&](sim::TSimDevice& d) {
                if (d.type == 1 && d.has(sim::TSimFault::ShortChunk))
                    for (int c = d.firstCell; c <= d.lastCell; ++c)
                        unread[c] = serial;
                // A queue the controller cannot read at the end: its cells' slots may be short
                // where the series marks them as waiting for it.
                const bool away = d.has(sim::TSimFault::Absent) || d.has(sim::TSimFault::Silent) ||
                                  d.has(sim::TSimFault::Garbage) || d.has(sim::TSimFault::HalfAnswer) ||
                                  d.has(sim::TSimFault::ShortChunk);
                if (d.type == 1 && away)
                    for (int c = d.firstCell; c <= d.lastCell; ++c)
                        unreadAtEnd.insert(c);
            });
        int worst = 0;
        long memoryOff = 0;
        std::vector<std::string> explanations;
        std::vector<std::pair<std::string, std::string>> dataFiles;
        std::printf("\n%-16s %5s %12s %12s %8s\n", "Row", "Cell", "GroundTruth", "LastSlot", "Diff");
        {
            std::lock_guard lock(rows().mutex());
            for (const auto& r : rowPlans) {
                if (r.deleted) {
                    std::printf("%-16s deleted by the operator: not compared\n", r.name.c_str());
                    continue;
                }
                TRow* row = r.uniqueNr ? rows().FindByUniqueNr(r.uniqueNr) : nullptr;
                for (int c : r.planned.cells) {
                    const int s = row ? row->SlotOfCell(c) : 0;
                    const TRowCell* rc = s > 0 ? &row->RowCells[static_cast<std::size_t>(s)] : nullptr;
                    if (row && (!rc || rc->Start <= 0 || !r.base.count(c))) {
                        std::printf("%-16s %5d %12s %12s %8s\n", r.name.c_str(), c, "-", "(unstarted)", "-");
                        continue;
                    }
                    const long base = r.base.count(c) ? r.base.at(c) : 0;
                    const long truth = plant->impulses(c) - base;
                    long stored = -1;
                    if (row && row->iRTV >= 1 && row->iRTV_lastSaved >= row->iRTV) {
                        // A stopped cell's last value is its last slot before the stop.
                        for (int i = row->iRTV; i >= 1 && stored < 0; --i) {
                            const int v = rc->Values[static_cast<std::size_t>(i)].O2;
                            if (v != kNoInt)
                                stored = v;
                            if (rc->State != cs_Cancelled)
                                break;
                        }
                    }
                    // A cell stopped on its own, a series that ended before the run did, and a cell
                    // whose device cannot deliver its queue: their last value holds what they dosed
                    // up to their last slot's time, not what they dosed while their device was
                    // told to stop (late, when it was away or the controller down), so the file
                    // check judges their slots against the ground truth at each slot's time. More
                    // than they dosed in all is a fault all the same.
                    const bool ended = row->State == 6 || row->State == 7;
                    // A cell whose impulses the controller reported lost (a queue that overflowed
                    // or was cleared before it could be read) is marked so in the row file.
                    const char* judged = rc->State == cs_Cancelled ? "stopped"
                                         : unread.count(c)         ? "unread"
                                         : rc->LostSince > 0       ? "lost"
                                         : ended                   ? "ended"
                                                                   : nullptr;
                    if (judged && stored <= truth) {
                        std::printf("%-16s %5d %12ld %12s %8s\n", r.name.c_str(), c, truth,
                                    stored < 0 ? "(none)" : std::to_string(stored).c_str(), judged);
                        continue;
                    }
                    const long diff = stored < 0 ? truth : stored - truth;
                    if (diff != 0)
                        worst = 1;
                    memoryOff += std::labs(diff);
                    std::printf("%-16s %5d %12ld %12s %8ld\n", r.name.c_str(), c, truth,
                                stored < 0 ? "(none)" : std::to_string(stored).c_str(), diff);
                    if (diff != 0 && row)
                        explainCell(*row, c, base, explanations);
                }
                if (row && row->Start > 0)
                    dataFiles.emplace_back(r.name, row->dataFileName());
            }
        }
        for (const std::string& e : explanations)
            std::printf("%s\n", e.c_str());
        std::map<std::string, std::vector<int>> unreadOf;
        for (const auto& [c, serial] : unread)
            unreadOf[serial].push_back(c);
        for (const auto& [serial, cells] : unreadOf)
            std::printf("  \"unread\": %s sends its queue parts short until the end (cells %s); what it queued "
                        "unpolled is never read\n",
                        serial.c_str(), tool::CellListText(cells).c_str());
        for (const auto& [name, file] : dataFiles) {
            const std::string problem = checkDataFile(file);
            std::printf("Data file of %s: %s\n", name.c_str(), problem.empty() ? "clean" : problem.c_str());
            if (!problem.empty())
                worst = 1;
        }
        std::printf("Counters: %ld impulse(s) off\n", memoryOff);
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
        printMessagesAndTrace();
        std::printf("%s\n", worst == 0      ? "All counters equal the ground truth."
                             : !memoryExact ? "Counters differ from the ground truth."
                                            : "Data files differ from the ground truth.");
        std::printf("Simulated %.2f h in %.1f s (%.0f times real time).\n", elapsedHours(),
                    (wallMs() - wallStart) / 1000.0,
                    elapsedHours() * 3600000.0 / std::max<double>(1, wallMs() - wallStart));
        return worst;
    }

    // How much the run left in the message list and the trace folder (a flapping device must not
    // flood either).
    void printMessagesAndTrace() const {
        std::error_code ec;
        long lines = 0;
        if (std::FILE* f = std::fopen((home + "/OxvinaNT.Msg").c_str(), "rb")) {
            for (int ch; (ch = std::fgetc(f)) != EOF;)
                lines += ch == '\n';
            std::fclose(f);
        }
        std::uintmax_t bytes = 0, largest = 0;
        int files = 0;
        for (const auto& e : fs::directory_iterator(home + "/Dbg", ec)) {
            if (!e.is_regular_file(ec) || e.path().extension() != ".Dbg")
                continue;
            const std::uintmax_t n = e.file_size(ec);
            if (ec)
                continue;
            bytes += n;
            largest = std::max(largest, n);
            ++files;
        }
        std::printf("Messages: %ld line(s); trace: %.1f MB in %d file(s), the largest %.1f MB\n", lines,
                    bytes / 1048576.0, files, largest / 1048576.0);
    }

    // A data device on the bus that the controller has not read back yet: back in the last moments
    // of the run (found at one of the next device checks), or with a backlog the polls still read
    // part by part (its queue still long; one whose parts come short can never be read). Names it.
    std::string deviceNotYetReadBack() {
        TOxvina& ox = *controller->oxvina();
        for (int n = 1; n <= ox.devices().nDevices(); ++n) {
            const auto& d = ox.devices().device(n);
            if (d.Type != 1)
                continue;
            bool present = false, backlog = false;
            std::size_t queued = 0;
            plant->withDevice(d.SerialNr, [&](sim::TSimDevice& s) {
                present = !s.has(sim::TSimFault::Absent) && !s.has(sim::TSimFault::Silent);
                queued = s.queueSize();
                backlog = !s.has(sim::TSimFault::ShortChunk) && queued > 3;
            });
            if (present && (!d.online || d.errorCode.load() != 0 || d.awaitingResync.load() || backlog))
                return d.SerialNr + " (" + std::to_string(queued) + " entries queued)";
        }
        return "";
    }

    void settle() {
        // Impulses still queued in a device that came back just before the end, or in a backlog
        // the polls read part by part, are not lost: the comparison waits until the controller has
        // read every device on the bus (four hours at most), as it would on a plant that goes on.
        std::string waiting;
        for (int i = 0; i < 4 * 3600 && controller && !(waiting = deviceNotYetReadBack()).empty(); ++i)
            stepTo(elapsedHours() + 1.0 / 3600);
        if (!waiting.empty())
            std::printf("%7.2f h  the end: %s not read after four hours; compared as it is\n", elapsedHours(),
                        waiting.c_str());
        for (int i = 0; i < 10 && controller; ++i) {
            TOxvina& ox = *controller->oxvina();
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
            if (rp.deleted) {
                std::printf("File check of %s: deleted by the operator, not checked\n", rp.name.c_str());
                continue;
            }
            TRow* row = loadedRow(rp.uniqueNr);
            if (!row) {
                std::printf("File check of %s: the series is not in the row file\n", rp.name.c_str());
                ++faulty;
                ++faults;
                continue;
            }
            if (row->Start <= 0 || row->DataDir.empty()) {
                std::printf("File check of %s: never started, no data file\n", rp.name.c_str());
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
                // A mark excuses a short value where the loss was reported (lost), or where the
                // queue it waits for cannot be read at the end; a mark on a queue that could be
                // read and was not is no excuse.
                tc.incompleteSince = unreadAtEnd.count(rc.CellNr) ? rc.incompleteFrom() : rc.LostSince;
                if (rc.State == cs_Cancelled)
                    tc.stoppedAt = rc.Stop;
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

    tool::TScenario scenario;
    std::vector<TDateTime> stopTimes; // orderly stops of the controller (a forced slot each)
    std::set<int> unreadAtEnd;        // cells whose device's queue cannot be read at the end
    std::string plantFile, home;
    bool removeHome = false;
    double hours = 24;
    int stepMs = 250;
    std::vector<RowPlan> rowPlans;
    std::vector<TScenarioEvent> mainEvents; // starts, stops and the operator's actions, by hour
    std::vector<TScenarioEvent> deferred;   // operator's actions waiting for the controller
    ManualClock clk{45356.5};
    TDateTime t0 = 0;
    std::int64_t startMs = 0; // the clock's steadyMs() at hour 0
    std::int64_t wallStart = 0;
    std::int64_t nextCheck = 0;
    std::int64_t nextAutoSave = 0;
    // The crash machinery (written and read on the tool's thread only, callbacks included).
    std::thread::id toolThread;
    const char* busyWith = nullptr; // the call into the controller under way ("the start-up", ...)
    bool crashPending = false;      // a crash came due: the controller dies when the call ends
    bool crashing = false;          // the controller is being abandoned
    std::uint64_t refire = 0;       // the crash's callback armed again, until the controller is gone
    std::shared_ptr<sim::TSimPlant> plant = std::make_shared<sim::TSimPlant>();
    TSimPanel panel; // outlives every controller
    std::unique_ptr<TController> controller;
    tool::TSimOperator op{{[this](const char* what, const std::function<void()>& step) { return guarded(what, step); },
                           [this](int ms) { return passTime(ms); }, [this](int cell) { return plant->impulses(cell); },
                           [this] { return elapsedHours(); }}};
};

int runSimulate(oxv::tool::ToolContext& ctx) {
    const char* const usage = "usage: oxvina-tool simulate SCENARIO.ini\n"
                              "       oxvina-tool simulate --random SEED [--plant PLANT.ini] [--hours H]\n";
    std::string scenarioFile;
    std::string generatedDir;
    if (ctx.args.size() == 1 && ctx.args[0].rfind("--", 0) != 0) {
        scenarioFile = ctx.args[0];
    } else {
        std::string seedText, plant;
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
        if (!tool::GenerateScenario(static_cast<unsigned>(std::stoul(seedText)), plant, hours, text, error)) {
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
