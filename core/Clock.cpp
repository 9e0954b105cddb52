#include "Clock.h"

#include "DateTimeMath.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace oxv {

namespace {
// Per thread: how deep it is an actor of the process clock, and how deep it waits for others.
thread_local int t_actorDepth = 0;
thread_local int t_waitDepth = 0;

// An actor that sleeps on the clock stops counting as running; one that sleeps inside a wait
// already does not count.
bool sleepsAsActor() {
    return t_actorDepth > 0 && t_waitDepth == 0;
}

// The calling thread's own clock branch (ClockBranch): the clock it belongs to and its time.
thread_local const void* t_branchClock = nullptr;
thread_local std::int64_t t_branchMs = 0;

// Real time a sleeper allows a running actor before the clock moves on without it.
constexpr auto kGrace = std::chrono::milliseconds(1000);
} // namespace

bool Clock::sleepUntilMs(std::int64_t untilMs, const std::atomic<bool>* cancel) {
    for (;;) {
        if (cancel && cancel->load())
            return false;
        const std::int64_t left = untilMs - steadyMs();
        if (left <= 0)
            return true;
        // Short steps, so that a cancel is seen promptly.
        sleepMs(static_cast<int>(left < 5 ? left : 5));
    }
}

bool Clock::waitUntil(const std::function<bool()>& ready, std::int64_t untilMs) {
    for (;;) {
        if (ready())
            return true;
        if (untilMs != kForever && steadyMs() >= untilMs)
            return false;
        sleepMs(1);
    }
}

void TClockMutex::lockSlow() {
    // A thread that is no actor holds no time: it blocks as on any mutex.
    if (!clock().discrete() || !isClockActor()) {
        const ClockWait wait;
        m_mutex.lock();
        m_holds.fetch_add(1);
        return;
    }
    while (!try_lock()) {
        clock().waitUntil([this] { return m_holds.load() == 0; });
        std::this_thread::yield(); // the holder is between its count and its release
    }
}

TDateTime SystemClock::now() {
    using namespace std::chrono;
    const auto tp = system_clock::now();
    const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm lt{};
    localtime_r(&secs, &lt);
    const TDateTime day = EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    const int msOfDay = ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + static_cast<int>(ms % 1000);
    return day + msOfDay / 86400000.0;
}

std::int64_t SystemClock::unixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t Clock::unixMs() {
    const TDateTime t = now();
    const double day = std::floor(t);
    const std::int64_t msOfDay = std::llround((t - day) * 86400000.0);
    const DateTimeParts p = DecodeDateTime(day);
    std::tm lt{};
    lt.tm_year = p.year - 1900;
    lt.tm_mon = p.month - 1;
    lt.tm_mday = p.day;
    lt.tm_hour = static_cast<int>(msOfDay / 3600000);
    lt.tm_min = static_cast<int>(msOfDay / 60000 % 60);
    lt.tm_sec = static_cast<int>(msOfDay / 1000 % 60);
    lt.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&lt)) * 1000 + msOfDay % 1000;
}

std::int64_t SystemClock::steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepMs(int ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ManualClock::ManualClock(TDateTime start) : m_start(start) {}

ManualClock::~ManualClock() {
    // Nobody may sleep on a clock that goes away; wake any straggler so it does not hang.
    std::lock_guard lock(m_mutex);
    while (!m_sleepers.empty())
        wakeLocked(m_sleepers.begin());
}

TDateTime ManualClock::now() {
    return m_start.load(std::memory_order_relaxed) + static_cast<double>(steadyMs()) / 86400000.0;
}

std::int64_t ManualClock::steadyMs() {
    if (t_branchClock == this)
        return t_branchMs;
    return m_elapsedMs.load(std::memory_order_relaxed);
}

bool ManualClock::waitUntil(const std::function<bool()>& ready, std::int64_t untilMs) {
    if (ready())
        return true;
    if (t_branchClock == this || !sleepsAsActor()) {
        // A branch runs alone, and a thread that is no actor (or already waits) holds no time: it
        // looks again after every millisecond of its own sleep.
        return Clock::waitUntil(ready, untilMs);
    }
    waitFor(untilMs, nullptr, &ready);
    return ready();
}

void ManualClock::sleepMs(int ms) {
    if (ms > 0)
        advanceMs(ms);
}

bool ManualClock::sleepUntilMs(std::int64_t untilMs, const std::atomic<bool>* cancel) {
    if (cancel && cancel->load())
        return false;
    if (untilMs <= steadyMs())
        return true;
    if (t_branchClock == this) {
        branchMoveTo(untilMs);
        return true;
    }
    return waitFor(untilMs, cancel, nullptr);
}

void ManualClock::advanceMs(std::int64_t ms) {
    if (ms <= 0)
        return;
    if (t_branchClock == this)
        branchMoveTo(t_branchMs + ms);
    else
        waitFor(steadyMs() + ms, nullptr, nullptr);
}

std::uint64_t ManualClock::callAt(std::int64_t atMs, std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextCall++;
    m_calls.emplace(atMs, Call{id, std::move(fn)});
    ++m_events;
    return id;
}

bool ManualClock::cancelCall(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_calls.begin(); it != m_calls.end(); ++it)
        if (it->second.id == id) {
            m_calls.erase(it);
            return true;
        }
    return false;
}

int ManualClock::pendingCalls() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_calls.size());
}

// Runs the callbacks due up to upToMs one by one with the lock released; each leaves the table
// before it runs, so it runs once even when it throws.
void ManualClock::fireDueLocked(std::unique_lock<std::mutex>& lock, std::int64_t upToMs) {
    while (!m_calls.empty() && m_calls.begin()->first <= upToMs) {
        std::function<void()> fn = std::move(m_calls.begin()->second.fn);
        m_calls.erase(m_calls.begin());
        m_firing = true;
        ++m_events;
        lock.unlock();
        try {
            fn();
        } catch (...) {
            lock.lock();
            m_firing = false;
            ++m_events;
            throw;
        }
        lock.lock();
        m_firing = false;
        ++m_events;
    }
}

// A branch's time moves on alone: the callbacks due on the way run at their times in it.
void ManualClock::branchMoveTo(std::int64_t targetMs) {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mutex);
            if (m_firing || m_calls.empty() || m_calls.begin()->first > targetMs)
                break;
            const auto it = m_calls.begin();
            t_branchMs = std::max(t_branchMs, it->first);
            fn = std::move(it->second.fn);
            m_calls.erase(it);
            m_firing = true;
            ++m_events;
        }
        struct Fired {
            ManualClock& clock;
            ~Fired() {
                std::lock_guard lock(clock.m_mutex);
                clock.m_firing = false;
                ++clock.m_events;
            }
        } fired{*this};
        fn();
    }
    t_branchMs = std::max(t_branchMs, targetMs);
}

void ManualClock::set(TDateTime t) {
    std::lock_guard lock(m_mutex);
    if (m_sleepers.empty()) {
        m_start = t;
        m_elapsedMs.store(0, std::memory_order_relaxed);
    } else {
        m_start = t - static_cast<double>(m_elapsedMs.load()) / 86400000.0;
    }
    ++m_events;
}

void ManualClock::wakeLocked(std::multimap<std::int64_t, Sleeper*>::iterator it) {
    Sleeper* s = it->second;
    m_sleepers.erase(it);
    if (s->ready)
        --m_conditional;
    s->done = true;
    if (s->actor)
        ++m_busy; // counted as running from now on, before it is scheduled again
    s->cv.notify_one();
    ++m_events;
}

// Wakes every waiter of waitUntil whose condition holds; true if one woke.
bool ManualClock::wakeReadyLocked() {
    if (m_conditional == 0)
        return false;
    bool woke = false;
    for (auto it = m_sleepers.begin(); it != m_sleepers.end();) {
        auto next = std::next(it);
        if (it->second->ready && (*it->second->ready)()) {
            wakeLocked(it);
            woke = true;
        }
        it = next;
    }
    return woke;
}

// Time moves to the earliest wake-up while no actor runs (or once, forced, after the grace period).
// A waiter whose condition holds runs first: time never passes it by. A callback due before that
// wake-up stops time at its own moment and runs there first.
void ManualClock::advanceLocked(std::unique_lock<std::mutex>& lock, bool force, bool mayFire) {
    while (!m_sleepers.empty()) {
        if (m_firing)
            return; // the thread running a callback moves time on afterwards
        if (wakeReadyLocked())
            return;
        if (m_busy > 0 && !force)
            return;
        const std::int64_t t = m_sleepers.begin()->first;
        if (t == kForever)
            return; // only waiters without a bound: nothing to move to
        if (!m_calls.empty() && m_calls.begin()->first <= t) {
            if (!mayFire) {
                // This thread cannot take a callback's exception: the earliest sleeper runs it.
                m_fireRequest = true;
                ++m_events;
                m_sleepers.begin()->second->cv.notify_one();
                return;
            }
            force = false;
            const std::int64_t at =
                std::max(m_calls.begin()->first, m_elapsedMs.load(std::memory_order_relaxed));
            m_elapsedMs.store(at, std::memory_order_relaxed);
            fireDueLocked(lock, at);
            continue;
        }
        force = false;
        if (t > m_elapsedMs.load(std::memory_order_relaxed))
            m_elapsedMs.store(t, std::memory_order_relaxed);
        while (!m_sleepers.empty() && m_sleepers.begin()->first <= t)
            wakeLocked(m_sleepers.begin());
    }
}

bool ManualClock::waitFor(std::int64_t wakeMs, const std::atomic<bool>* cancel,
                          const std::function<bool()>* ready) {
    Sleeper s;
    s.wake = wakeMs;
    s.actor = sleepsAsActor();
    s.cancel = cancel;
    s.ready = ready;
    std::unique_lock lock(m_mutex);
    if (wakeMs <= m_elapsedMs.load(std::memory_order_relaxed))
        return true;
    if (s.actor)
        --m_busy;
    const auto self = m_sleepers.emplace(wakeMs, &s);
    if (ready)
        ++m_conditional;
    ++m_events;
    // A callback's exception ends this wait: the sleeper leaves, counted as running again.
    auto leave = [&] {
        if (!s.done) {
            m_sleepers.erase(self);
            if (ready)
                --m_conditional;
            if (s.actor)
                ++m_busy;
            s.done = true;
        }
        ++m_events;
        advanceLocked(lock, false, false);
    };
    auto advance = [&](bool force) {
        try {
            advanceLocked(lock, force, true);
        } catch (...) {
            leave();
            throw;
        }
    };
    advance(false);
    // A condition can also come true on a thread that never calls the clock: such a waiter looks
    // at it itself every millisecond of real time.
    const auto step = ready ? std::chrono::milliseconds(1) : kGrace;
    auto quietSince = std::chrono::steady_clock::now();
    std::uint64_t seen = m_events;
    while (!s.done) {
        s.cv.wait_for(lock, step, [&] { return s.done || (m_fireRequest && !m_firing); });
        if (s.done)
            break;
        if (m_fireRequest && !m_firing) {
            m_fireRequest = false;
            advance(false);
            continue;
        }
        if (ready && (*ready)()) {
            wakeLocked(self);
            break;
        }
        const auto realNow = std::chrono::steady_clock::now();
        if (m_events != seen) {
            seen = m_events;
            quietSince = realNow;
        } else if (realNow - quietSince >= kGrace) {
            // Nothing moved for the grace period although a sleeper waits: an actor is blocked on
            // something the clock does not see. Time moves on rather than hang.
            ++m_forced;
            advance(true);
            seen = m_events;
            quietSince = realNow;
        }
    }
    return !(cancel && cancel->load());
}

void ManualClock::interrupt() {
    std::lock_guard lock(m_mutex);
    for (auto it = m_sleepers.begin(); it != m_sleepers.end();) {
        auto next = std::next(it);
        if (it->second->cancel && it->second->cancel->load())
            wakeLocked(it);
        it = next;
    }
}

void ManualClock::addActor() {
    std::lock_guard lock(m_mutex);
    ++m_busy;
    ++m_events;
}

void ManualClock::removeActor() {
    std::unique_lock lock(m_mutex);
    --m_busy;
    ++m_events;
    advanceLocked(lock, false, false);
}

void ManualClock::beginWait() {
    removeActor();
}

void ManualClock::endWait() {
    addActor();
}

int ManualClock::busyActors() const {
    std::lock_guard lock(m_mutex);
    return m_busy;
}

int ManualClock::sleepers() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_sleepers.size());
}

namespace {
SystemClock g_systemClock;
Clock* g_clock = &g_systemClock;
} // namespace

Clock& clock() {
    return *g_clock;
}

void setClock(Clock* c) {
    g_clock = c ? c : &g_systemClock;
}

bool isClockActor() {
    return t_actorDepth > 0;
}

ClockBranch::ClockBranch(std::int64_t startMs) {
    if (dynamic_cast<ManualClock*>(&clock()) == nullptr)
        return;
    m_saved = true;
    m_prevClock = t_branchClock;
    m_prevMs = t_branchMs;
    t_branchClock = &clock();
    t_branchMs = startMs;
}

ClockBranch::~ClockBranch() {
    if (!m_saved)
        return;
    t_branchClock = m_prevClock;
    t_branchMs = m_prevMs;
}

std::int64_t ClockBranch::endMs() const {
    return clock().steadyMs();
}

namespace detail {
void enterActorThread() {
    ++t_actorDepth;
}
void leaveActorThread(Clock* c) {
    --t_actorDepth;
    c->removeActor();
}
} // namespace detail

ClockActor::ClockActor() {
    if (t_actorDepth == 0) {
        m_clock = &clock();
        m_clock->addActor();
    }
    ++t_actorDepth;
}

ClockActor::~ClockActor() {
    if (m_clock)
        detail::leaveActorThread(m_clock);
    else
        --t_actorDepth;
}

ClockWait::ClockWait() {
    if (t_actorDepth > 0) {
        m_counted = true;
        if (t_waitDepth++ == 0) {
            m_clock = &clock();
            m_clock->beginWait();
        }
    }
}

ClockWait::~ClockWait() {
    if (m_counted && --t_waitDepth == 0 && m_clock)
        m_clock->endWait();
}

} // namespace oxv
