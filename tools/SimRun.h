// The run of "oxvina-tool simulate": the headless controller against a simulated plant in
// accelerated clock time (a manual clock, timers, device check and row auto-save pumped here) as the
// scenario file describes (SimScenario.h). Device faults and crashes take effect at their exact
// clock time, also while the controller is busy (a crash inside the start-up's read-back kills it
// there); stops, starts and the operator's actions come when the controller next listens. At the end
// the controller stops in order, the counters of every cell are compared with the plant's ground
// truth and every row's data file on disk is checked slot by slot (checkFiles).
// SimRun.cpp holds the run, SimResults.cpp the comparison at its end.
#pragma once

#include "Clock.h"
#include "Controller.h"
#include "OperatorPanel.h"
#include "SimOperator.h"
#include "SimPlant.h"
#include "SimScenario.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace oxv::tool {

// Thrown out of the controller's calls by a crash that falls inside them. Not an std::exception,
// so that no handler of the controller's takes it for a fault of its own.
struct TSimCrash {};

using RowPlan = TSimRowPlan;

// Up to nine decimal digits and nothing else.
inline bool digitsOnly(const std::string& s) {
    return !s.empty() && s.size() < 10 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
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

    // Reads and checks the scenario file; false with `error`.
    bool load(const std::string& file);
    // Runs the scenario: 0 when every counter and every data file equals the ground truth, 1 when
    // not, 2 when the run could not be made (`error` says why).
    int run();

private:
    // The plant description and the controller's configuration: from their files, or split out of
    // the scenario file into the work folder.
    bool prepareFiles();

    // Milliseconds of real time.
    static std::int64_t wallMs();
    double elapsedHours() { return (clk.now() - t0) * 24.0; }
    // The clock time of an hour of the run.
    std::int64_t msOf(double hour) const { return startMs + std::llround(hour * 3600000.0); }
    RowPlan* planOf(const std::string& section);

    // ---- crashes at their clock time ----

    // Runs f, a call into the controller, with crashes armed: a crash due inside it kills the
    // controller there. False when the controller is gone afterwards.
    template <class F> bool guarded(const char* what, F&& f) {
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
    void crashEvent(double hour);

    // The process dies: nothing is stored or saved, the devices are not idled. What a new process
    // starts without: the run state of the ticks that were under way.
    void crashNow();
    static void resetRunState();

    // A device fault at its clock time (inside a branch of a read-back too, without moving the
    // devices of other bridges to that branch's time).
    void deviceEvent(const TScenarioEvent& e);

    // ---- the controller ----

    bool startController();
    void stopController();

    // One step of the main loop: time moves on by at most stepMs, the timers run, and the device
    // check and the row auto-save when they are due.
    void tick(std::int64_t stopMs);
    void stepTo(double hour);

    // Lets ms of clock time pass with the controller running (an operator's pause between two
    // cells): false when it crashed meanwhile.
    bool passTime(int ms);

    // ---- the operator's actions ----

    // An operator's action (tools/SimOperator.h). While the controller is down it waits until it
    // is up.
    void operatorAction(const TScenarioEvent& e, bool late);

    // ---- the run ----

    // For a cell whose last slot differs from the ground truth: where the difference arose. Each slot's
    // value is compared with the impulses the plant dosed up to the slot's time; a line is printed where
    // that difference changes (an impulse polled a moment after the slot time shows as +-1 for one slot).
    void explainCell(const TRow& row, int cell, long baseCount, std::vector<std::string>& out);

    // The events that run at their clock time whatever the controller does (device faults,
    // crashes) as clock callbacks; the others for the main loop, in order.
    void scheduleEvents();
    void applyMainEvent(const TScenarioEvent& e);
    int simulate();
    // The end of the run: the controller stops in order, then the counters and the data files are
    // compared with the ground truth. The exit status.
    int finishAndCompare();

    // How much the run left in the message list and the trace folder (a flapping device must not
    // flood either).
    void printMessagesAndTrace() const;

    // A data device on the bus that the controller has not read back yet: back in the last moments
    // of the run (found at one of the next device checks), or with a backlog the polls still read
    // part by part (its queue still long; one whose parts come short can never be read). Names it.
    std::string deviceNotYetReadBack();
    void settle();

    // Every data file on disk against the plant's ground truth, slot by slot, and its slots against
    // the series' time span; one line per file and a summary. True when all are exact.
    bool checkFiles(TDateTime runEnd);
    TScenario scenario;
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
    TSimOperator op{
        {[this](const char* what, const std::function<void()>& step) { return guarded(what, step); },
         [this](int ms) { return passTime(ms); }, [this](int cell) { return plant->impulses(cell); },
         [this] { return elapsedHours(); }}};
};

} // namespace oxv::tool
