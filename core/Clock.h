// Time source of the whole controller. Production code reads the wall clock through
// SystemClock; tests install a ManualClock so that nothing waits for real delays.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace oxv {

// Day number with fraction since 1899-12-30 00:00 local time; one second is 1/86400; 0 = no time.
using TDateTime = double;

class Clock {
public:
    virtual ~Clock() = default;
    // Current local time as a day number.
    virtual TDateTime now() = 0;
    // Milliseconds on a steady scale, for measuring intervals.
    virtual std::int64_t steadyMs() = 0;
    // Waits (or, for a manual clock, lets time pass) for ms milliseconds.
    virtual void sleepMs(int ms) = 0;
};

class SystemClock : public Clock {
public:
    TDateTime now() override;
    std::int64_t steadyMs() override;
    void sleepMs(int ms) override;
};

// A clock that moves only when told to, or when someone sleeps on it.
// Thread-safe: the time is an atomic, so timer threads may read it while a test advances it.
class ManualClock : public Clock {
public:
    explicit ManualClock(TDateTime start = 45000.5);
    TDateTime now() override;
    std::int64_t steadyMs() override;
    void sleepMs(int ms) override;

    void set(TDateTime t);
    void advanceMs(std::int64_t ms);
    void advanceSeconds(double s) { advanceMs(static_cast<std::int64_t>(s * 1000.0)); }

private:
    TDateTime m_start;
    std::atomic<std::int64_t> m_elapsedMs{0}; // written by the test and by sleepers, read by all
};

// The process-wide clock; SystemClock unless a test installs another one.
Clock& clock();
// Installs c as the process-wide clock (nullptr restores the system clock). Not thread-safe:
// call it before any thread reads the clock.
void setClock(Clock* c);

} // namespace oxv
