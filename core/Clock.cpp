#include "Clock.h"

#include "DateTimeMath.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace oxv {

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

std::int64_t SystemClock::steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepMs(int ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ManualClock::ManualClock(TDateTime start) : m_start(start) {}

TDateTime ManualClock::now() {
    return m_start + static_cast<double>(m_elapsedMs.load(std::memory_order_relaxed)) / 86400000.0;
}

std::int64_t ManualClock::steadyMs() { return m_elapsedMs.load(std::memory_order_relaxed); }

void ManualClock::sleepMs(int ms) {
    if (ms > 0)
        advanceMs(ms);
}

void ManualClock::set(TDateTime t) {
    m_start = t;
    m_elapsedMs.store(0, std::memory_order_relaxed);
}

void ManualClock::advanceMs(std::int64_t ms) { m_elapsedMs.fetch_add(ms, std::memory_order_relaxed); }

namespace {
SystemClock g_systemClock;
Clock* g_clock = &g_systemClock;
} // namespace

Clock& clock() { return *g_clock; }

void setClock(Clock* c) { g_clock = c ? c : &g_systemClock; }

} // namespace oxv
