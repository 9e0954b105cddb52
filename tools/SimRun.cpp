// The run of "oxvina-tool simulate" (SimRun.h): the work folder, the controller's starts and stops,
// the events at their clock time, the crashes, and the main loop.
#include "SimRun.h"

#include "Config.h"
#include "IniFile.h"
#include "Oxvina.h"
#include "RowList.h"
#include "RunState.h"
#include "SimBackend.h"
#include "StringTools.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>

namespace oxv::tool {

namespace fs = std::filesystem;

// Real time from the steady clock, whose zero point is arbitrary: only the difference of two calls
// means anything. Simulated time comes from clk instead.
std::int64_t Simulation::wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Appends to rowPlans without emptying it, so an object loads one scenario, once. On a scenario
// that cannot be read the plans, hours and stepMs stay as they were.
bool Simulation::load(const std::string& file) {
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

int Simulation::run() {
    home = scenario.home;
    if (home.empty()) {
        // In memory where there is a tmpfs: the home's many small atomic saves (tank file,
        // count journal) then cost no disk syncs.
        std::error_code ec;
        // The overload with an error code answers false for a missing folder instead of throwing,
        // so the system's temporary folder is used then.
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "oxvsim-XXXXXX").string();
        // mkdtemp replaces the X's inside tmpl itself, so afterwards tmpl holds the path of the
        // folder made.
        if (!::mkdtemp(tmpl.data())) {
            error = "cannot create a work folder";
            return 2;
        }
        home = tmpl;
        // Only a folder made here is deleted at the end; a home named by the scenario is kept and
        // its path printed.
        removeHome = true;
    }
    fs::create_directories(home);
    if (!prepareFiles())
        return 2;
    if (!plant->load(plantFile, &error))
        return 2;
    // The serials are known only once the plant is loaded. A misspelt one ends the run here with
    // status 2, before any controller starts.
    const std::vector<std::string> serials = plant->serials();
    for (const TScenarioEvent& e : scenario.events)
        if (e.kind == TEventKind::Device &&
            std::find(serials.begin(), serials.end(), e.serial) == serials.end()) {
            error = "[Events] " + e.key + ": \"" + e.serial + "\" is no device of the plant";
            return 2;
        }
    sim::RegisterSimBackend(plant);

    // The clock has to be in place before the first controller starts, and the last controller has
    // to be gone before setClock(nullptr) below, because its destructor may still wait on the
    // clock.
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

bool Simulation::prepareFiles() {
    std::string plantText, controllerText;
    // One split serves both parts. Whatever comes from a file of its own is handled below: an
    // outside plant file is read where it lies, the controller's text is always written into the
    // work folder.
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

// Section names compare without regard to case. The pointer leads into rowPlans, so that list must
// not grow while it is in use.
RowPlan* Simulation::planOf(const std::string& section) {
    for (RowPlan& r : rowPlans)
        if (UpperText(r.planned.section) == UpperText(section))
            return &r;
    return nullptr;
}

void Simulation::crashEvent(double hour) {
    // While crashNow() tears the controller down the clock may call back here; crashing makes that
    // call return without a second crash.
    if (!controller || crashing) {
        if (!crashPending)
            std::printf("%7.2f h  crash (the controller is not running)\n", hour);
        return;
    }
    if (!crashPending) {
        crashPending = true;
        // busyWith has three states: null outside a guarded call, "" for a call that is armed but
        // unnamed (the clock step in tick), and a name. Only a name is printed as "inside ...".
        const bool named = busyWith && *busyWith;
        // The task the start-up or the device check shows (the task of a poll is an old one).
        const bool tasked = named && std::string(busyWith) != "a poll" && !panel.task.empty();
        const std::string task = tasked ? " (" + panel.task + ")" : "";
        std::printf("%7.2f h  crash%s%s%s\n", hour, named ? " inside " : "", named ? busyWith : "",
                    task.c_str());
    }
    // Throwing during another exception's unwinding could end the process, and on another thread
    // guarded() would not catch it. In those cases only crashPending stays set, and guarded() acts
    // on it when the outermost call returns.
    if (busyWith && std::uncaught_exceptions() == 0 && std::this_thread::get_id() == toolThread) {
        // The hour is already reached, so the new callback is due at the clock's next move.
        refire = clk.callAt(msOf(hour), [this, hour] { crashEvent(hour); });
        throw TSimCrash{};
    }
}

void Simulation::crashNow() {
    crashPending = false;
    // A callback left armed would fire at the next move of time and kill the following controller
    // too.
    if (refire)
        clk.cancelCall(refire);
    refire = 0;
    crashing = true;
    // Cleared before the teardown so that nothing waits for a tick that will never finish, and
    // again after it so that the next start finds clear flags whatever the teardown left.
    resetRunState();
    controller->abandon();
    controller.reset();
    resetRunState();
    crashing = false;
}

void Simulation::resetRunState() {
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

void Simulation::deviceEvent(const TScenarioEvent& e) {
    const bool named = busyWith && *busyWith;
    std::printf("%7.2f h  %s %s%s%s\n", elapsedHours(), e.word.c_str(), e.serial.c_str(),
                named ? " (inside " : "", named ? (std::string(busyWith) + ")").c_str() : "");
    plant->setFault(e.serial, e.fault, e.on, false);
}

// False with error set means the controller refused to start; false with error empty means a crash
// ended it. The callers tell the two apart by that.
bool Simulation::startController() {
    TStartOptions o;
    o.homeDir = home;
    o.headless = true;
    // Timers run only when tick() pumps them, which keeps their work on the tool's thread, where a
    // crash can be thrown.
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
    // Counted from the end of the start-up. A setting of zero or less gives 300000 ms, five
    // minutes.
    nextAutoSave = clk.steadyMs() + (config().RowAutoSave_mSec > 0 ? config().RowAutoSave_mSec : 300000);
    std::printf("%7.2f h  controller started (its start-up took %.1f s)\n", elapsedHours(),
                (clk.steadyMs() - startedAt) / 1000.0);
    // What waited for the controller: rows due meanwhile, then the operator's actions.
    for (RowPlan& r : rowPlans)
        if (!r.made && controller && msOf(r.planned.startHour) <= clk.steadyMs())
            op.makeRow(r);
    // operatorAction() puts actions back into deferred when the controller is gone, so the loop
    // walks a swapped-out copy. After a crash half way the remaining actions queue again in their
    // old order.
    std::vector<TScenarioEvent> waiting;
    waiting.swap(deferred);
    for (const TScenarioEvent& e : waiting)
        if (controller)
            operatorAction(e, true);
        else
            deferred.push_back(e);
    return controller != nullptr;
}

void Simulation::stopController() {
    stopTimes.push_back(clk.now());
    // When a crash falls into the stop, guarded() returns false and crashNow() has already
    // released the controller.
    if (guarded("the orderly stop", [&] {
            controller->stop();
            controller->shutdown();
        }))
        controller.reset();
}

void Simulation::tick(std::int64_t stopMs) {
    // Armed between the calls too (unnamed): a crash there ends the controller at its time.
    if (!guarded("", [&] { clk.advanceMs(std::min<std::int64_t>(stepMs, stopMs - clk.steadyMs())); }) ||
        !guarded("a poll", [&] { controller->oxvina()->pumpTimers(); }))
        return;
    if (clk.steadyMs() >= nextCheck) {
        if (!guarded("a device check", [&] { controller->deviceCheck(); }))
            return;
        // Counted from the due time, not from now: with a period of 60000 ms, a check due at
        // 100000 that ends at 170000 leaves the next one due at 160000, so the next tick makes it.
        nextCheck += config().DeviceCheckTimer_mSec;
    }
    if (clk.steadyMs() >= nextAutoSave) {
        if (!guarded("the row auto-save", [&] { controller->rowAutoSave(); }))
            return;
        nextAutoSave += config().RowAutoSave_mSec > 0 ? config().RowAutoSave_mSec : 300000;
    }
}

void Simulation::stepTo(double hour) {
    const std::int64_t stop = msOf(hour);
    while (clk.steadyMs() < stop) {
        if (!controller) {
            // With no controller to pump, one move covers the whole gap; scheduled faults and
            // crashes still get their callbacks. The plant is then brought up to the new time.
            clk.advanceMs(stop - clk.steadyMs());
            plant->advance();
        } else {
            tick(stop);
        }
    }
}

bool Simulation::passTime(int ms) {
    const std::int64_t stop = clk.steadyMs() + ms;
    while (controller && clk.steadyMs() < stop)
        tick(stop);
    return controller != nullptr;
}

void Simulation::operatorAction(const TScenarioEvent& e, bool late) {
    RowPlan& r = *planOf(e.row);
    std::string note;
    if (!controller)
        note = " (the controller is not running: done when it is up again)";
    else if (r.deleted)
        note = " (the row is deleted: nothing to do)";
    else if (!r.made)
        note = " (the row is not made yet: nothing to do)";
    // Drops the first word of the text: "a b c" prints as "b c". Without a space, find() gives
    // npos, npos + 1 wraps to 0 and the whole text is printed.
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

void Simulation::scheduleEvents() {
    for (const TScenarioEvent& e : scenario.events) {
        if (e.kind == TEventKind::Device)
            clk.callAt(msOf(e.hour), [this, e] { deviceEvent(e); });
        else if (e.kind == TEventKind::Crash)
            clk.callAt(msOf(e.hour), [this, h = e.hour] { crashEvent(h); });
        else
            mainEvents.push_back(e);
    }
}

void Simulation::applyMainEvent(const TScenarioEvent& e) {
    switch (e.kind) {
    case TEventKind::Start:
        std::printf("%7.2f h  start%s\n", elapsedHours(), controller ? " (the controller runs)" : "");
        // A failed start is reported and its error cleared, since the run goes on and a later
        // start event may succeed.
        if (!controller && !startController() && !error.empty()) {
            std::printf("%7.2f h  %s\n", elapsedHours(), error.c_str());
            error.clear();
        }
        break;
    case TEventKind::Stop:
        std::printf("%7.2f h  stop%s\n", elapsedHours(),
                    controller ? "" : " (the controller is not running)");
        if (controller)
            stopController();
        break;
    default:
        operatorAction(e, false);
        break;
    }
}

int Simulation::simulate() {
    t0 = clk.now();
    startMs = clk.steadyMs();
    wallStart = wallMs();
    toolThread = std::this_thread::get_id();
    // Scheduled before the first start, so that a fault or crash can fall inside that start-up as
    // well.
    scheduleEvents();
    if (!startController() && !controller && !error.empty())
        return 2;
    std::size_t next = 0;
    for (;;) {
        double until = hours;
        // An overdue row is left out while the controller is down, or until would lie in the past
        // and the loop would spin without moving time. With a row due at hour 3 and the controller
        // down from 2 to 5, the loop stops at 3, then goes on to the start at 5, where
        // startController() makes the row.
        for (const RowPlan& r : rowPlans)
            if (!r.made && (controller || msOf(r.planned.startHour) > clk.steadyMs()))
                until = std::min(until, r.planned.startHour);
        if (next < mainEvents.size())
            until = std::min(until, mainEvents[next].hour);
        stepTo(until);
        // One event per pass, and before rows due at the same time: a stop at a row's own hour
        // comes first and the row waits for the next start.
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
    // A controller that is down at the last hour is started once more for the end of the run; if
    // that start fails or crashes, the status is 2.
    if (!controller && !startController())
        return 2;
    for (const RowPlan& r : rowPlans)
        if (!r.made)
            std::printf("%7.2f h  row %s was never made (due at %.2f h)\n", elapsedHours(), r.name.c_str(),
                        r.planned.startHour);
    settle();
    if (!controller && !startController())
        return 2;
    return finishAndCompare();
}

} // namespace oxv::tool
