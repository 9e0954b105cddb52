// Time source of the whole controller. Production code reads the wall clock through
// SystemClock; tests and the simulator install a ManualClock so that nothing waits for real delays.
//
// ManualClock is a discrete-event clock: waits that overlap in real time overlap in clock time.
// Threads that take part in clock time ("actors": timer threads, the bridge workers of the poll
// and the read-back, a test that drives a threaded controller) are counted; while any of them is
// running, time stands still; when every actor sleeps on the clock (or waits for another thread),
// time moves to the earliest wake-up and wakes the threads due then. Two actors sleeping 100 ms
// each at the same time so advance the clock by 100 ms, not 200. A thread that is no actor (a
// test's main thread pumping the timers itself) holds no time: its sleeps let time pass at once
// when no actor is running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace oxv {

// Day number with fraction since 1899-12-30 00:00 local time; one second is 1/86400; 0 = no time.
using TDateTime = double;

class Clock {
public:
    virtual ~Clock() = default;
    // Current local time as a day number.
    virtual TDateTime now() = 0;
    // Current time in milliseconds since 1970-01-01 00:00 UTC: no daylight-saving jumps, for the
    // age of files. The default converts now() from local time.
    virtual std::int64_t unixMs();
    // Milliseconds on a steady scale, for measuring intervals.
    virtual std::int64_t steadyMs() = 0;
    // Waits (or, for a manual clock, lets time pass) for ms milliseconds.
    virtual void sleepMs(int ms) = 0;
    // Waits until steadyMs() reaches untilMs or *cancel is true; a thread that sets *cancel calls
    // interrupt() afterwards. Returns false when cancelled.
    virtual bool sleepUntilMs(std::int64_t untilMs, const std::atomic<bool>* cancel);
    // Wakes the sleepers of sleepUntilMs whose cancel flag is set.
    virtual void interrupt() {}

    // No bound for waitUntil.
    static constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
    // Waits until ready() holds (true) or the clock reaches untilMs (false): a wait for another
    // thread, bounded in clock time. ready() reads atomics only; it may be called on any thread.
    // The system clock looks at it after every millisecond of sleep.
    virtual bool waitUntil(const std::function<bool()>& ready, std::int64_t untilMs = kForever);
    // True when time is the clock's own (a ManualClock): a blocking wait for another thread would
    // hide from it what the waiter waits for, so such waits go through waitUntil.
    virtual bool discrete() const { return false; }

    // Accounting of the threads that take part in clock time (nothing to do on the system clock).
    // addActor: one more actor, running; called by the thread that is about to start it.
    virtual void addActor() {}
    // The calling actor ends its part.
    virtual void removeActor() {}
    // The calling actor waits for other threads (a join, a lock, a condition), not for time.
    virtual void beginWait() {}
    virtual void endWait() {}

    // True when work that would run on concurrent workers runs one share after another on the
    // calling thread instead, each share in a clock branch of its own (see ClockBranch).
    virtual bool inlineWorkers() const { return false; }
};

class SystemClock : public Clock {
public:
    TDateTime now() override;
    std::int64_t unixMs() override;
    std::int64_t steadyMs() override;
    void sleepMs(int ms) override;
};

class ManualClock : public Clock {
public:
    explicit ManualClock(TDateTime start = 45000.5);
    ~ManualClock() override;
    TDateTime now() override;
    std::int64_t steadyMs() override;
    void sleepMs(int ms) override;
    bool sleepUntilMs(std::int64_t untilMs, const std::atomic<bool>* cancel) override;
    void interrupt() override;
    // An actor waiting here counts as a sleeper until untilMs; time never moves on while its
    // condition holds (it runs again first), so the wait ends at the clock time its condition came
    // true, however late its thread is scheduled.
    bool waitUntil(const std::function<bool()>& ready, std::int64_t untilMs = kForever) override;
    bool discrete() const override { return true; }
    void addActor() override;
    void removeActor() override;
    void beginWait() override;
    void endWait() override;

    // Moves the clock to t (steadyMs goes on from where it is when threads sleep on the clock).
    void set(TDateTime t);
    // Lets ms milliseconds pass for the calling thread: every sleeper due on the way wakes at its
    // own time, and an actor woken on the way runs before time moves on.
    void advanceMs(std::int64_t ms);
    void advanceSeconds(double s) { advanceMs(static_cast<std::int64_t>(s * 1000.0)); }

    // Work for concurrent workers runs on the calling thread, one share after another, each in a
    // clock branch that starts at the same time (see ClockBranch): the same clock times as
    // threads would see, without a thread switch per wait. For long simulations.
    void setInlineWorkers(bool on) { m_inline = on; }
    bool inlineWorkers() const override { return m_inline.load(); }

    // Runs fn once when clock time reaches atMs (the steadyMs() scale): on the thread whose wait
    // moves time there, after steadyMs() has reached atMs and before any sleeper due then wakes,
    // never while the clock's own lock is held. Inside a ClockBranch the branch's time counts: the
    // first branch that reaches atMs runs it. Callbacks due at one time run in the order they were
    // added; one added for a time already reached runs at the next move of time. fn may add and
    // cancel callbacks and read the clock; it must not wait on it. An exception thrown by fn
    // leaves the clock call that moved time (sleepMs, advanceMs, sleepUntilMs, waitUntil) with the
    // clock consistent; callbacks due after it run at the next move. A thread that only gives up
    // its part in time (an actor that ends or waits) never runs one: a sleeper runs it instead.
    // Returns an id for cancelCall.
    std::uint64_t callAt(std::int64_t atMs, std::function<void()> fn);
    // Removes a callback that has not run yet; false when it has run or is unknown.
    bool cancelCall(std::uint64_t id);
    // Callbacks waiting for their time.
    int pendingCalls() const;

    // Actors counted as running now; sleepers waiting.
    int busyActors() const;
    int sleepers() const;
    // Times the clock moved on although an actor still counted as running (it waited on something
    // the clock does not see for longer than the grace period of real time). 0 in a sound run.
    long forcedSteps() const { return m_forced.load(); }

private:
    struct Sleeper {
        std::int64_t wake = 0;
        bool actor = false;
        bool done = false;
        const std::atomic<bool>* cancel = nullptr;
        const std::function<bool()>* ready = nullptr; // waitUntil's condition
        std::condition_variable cv;
    };
    struct Call {
        std::uint64_t id = 0;
        std::function<void()> fn;
    };
    bool waitFor(std::int64_t wakeMs, const std::atomic<bool>* cancel, const std::function<bool()>* ready);
    bool wakeReadyLocked();
    // mayFire: the calling thread sleeps in waitFor and may run callbacks (and take their
    // exceptions); otherwise a sleeper is asked to run them.
    void advanceLocked(std::unique_lock<std::mutex>& lock, bool force, bool mayFire);
    void fireDueLocked(std::unique_lock<std::mutex>& lock, std::int64_t upToMs);
    void branchMoveTo(std::int64_t targetMs);
    void wakeLocked(std::multimap<std::int64_t, Sleeper*>::iterator it);

    std::atomic<TDateTime> m_start;
    std::atomic<std::int64_t> m_elapsedMs{0}; // written under m_mutex, read by all without it
    mutable std::mutex m_mutex;               // guards everything below
    int m_busy = 0;                           // actors running (not sleeping, not waiting)
    std::multimap<std::int64_t, Sleeper*> m_sleepers;
    std::uint64_t m_events = 0; // changes of the state above, for the grace rule
    int m_conditional = 0;      // sleepers of waitUntil among m_sleepers
    std::atomic<long> m_forced{0};
    std::atomic<bool> m_inline{false};
    std::multimap<std::int64_t, Call> m_calls; // callAt's callbacks by time, in the order added
    std::uint64_t m_nextCall = 1;
    bool m_firing = false;      // a thread runs a callback (the lock released): time stays put
    bool m_fireRequest = false; // callbacks are due and a sleeper is asked to run them
};

// While it lives, the calling thread's time on the manual clock runs on its own from the start
// given (its sleeps move only its own time, and nobody waits for them): one share of work that
// would run on a worker of its own. Its end time is endMs(). No effect on the system clock.
class ClockBranch {
public:
    explicit ClockBranch(std::int64_t startMs);
    ~ClockBranch();
    ClockBranch(const ClockBranch&) = delete;
    ClockBranch& operator=(const ClockBranch&) = delete;
    std::int64_t endMs() const;

private:
    bool m_saved = false;
    const void* m_prevClock = nullptr;
    std::int64_t m_prevMs = 0;
};

// The process-wide clock; SystemClock unless a test installs another one.
Clock& clock();
// Installs c as the process-wide clock (nullptr restores the system clock). Not thread-safe:
// call it before any thread reads the clock.
void setClock(Clock* c);

// True while the calling thread is an actor of the process clock.
bool isClockActor();

// The calling thread takes part in clock time while this object lives (no change when it already
// does): used by a thread that starts workers and serves a share of the work itself, and by a test
// that drives a threaded controller on a manual clock.
class ClockActor {
public:
    ClockActor();
    ~ClockActor();
    ClockActor(const ClockActor&) = delete;
    ClockActor& operator=(const ClockActor&) = delete;

private:
    Clock* m_clock = nullptr;
};

// The calling thread waits for other threads (not for time) while this object lives.
class ClockWait {
public:
    ClockWait();
    ~ClockWait();
    ClockWait(const ClockWait&) = delete;
    ClockWait& operator=(const ClockWait&) = delete;

private:
    Clock* m_clock = nullptr;
    bool m_counted = false;
};

namespace detail {
void enterActorThread();
void leaveActorThread(Clock* c);
} // namespace detail

// Starts a thread that takes part in clock time from the moment it is started until f returns.
template <class F> std::thread StartClockThread(F&& f) {
    Clock* c = &clock();
    c->addActor();
    return std::thread([c, fn = std::forward<F>(f)]() mutable {
        detail::enterActorThread();
        struct Leave {
            Clock* c;
            ~Leave() { detail::leaveActorThread(c); }
        } leave{c};
        fn();
    });
}

// A recursive mutex whose waiting counts as waiting for another thread on the clock, so a thread
// blocked on it never holds clock time while the holder sleeps, and time does not move on between
// its release and the waiter taking it. Same use as std::recursive_mutex.
class TClockMutex {
public:
    void lock() {
        if (!try_lock())
            lockSlow();
    }
    bool try_lock() {
        if (!m_mutex.try_lock())
            return false;
        m_holds.fetch_add(1);
        return true;
    }
    void unlock() {
        m_holds.fetch_sub(1);
        m_mutex.unlock();
    }

private:
    void lockSlow();

    std::recursive_mutex m_mutex;
    std::atomic<int> m_holds{0}; // nesting of the holder; 0 = free
};

} // namespace oxv
