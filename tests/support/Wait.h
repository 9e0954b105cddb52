// The one wait of the tests: until a condition holds, bounded, with a failure that says what was
// waited for.
//
// On a manual clock (the process clock of most tests) the wait lets clock time pass: the threads
// that take part in clock time run at their times meanwhile, and the bound is clock time. On the
// system clock it looks at the condition every millisecond at first and less often as the wait
// grows, bounded by a generous stretch of real time: a wait that succeeds ends soon after its
// condition holds, so the bound costs a passing run nothing and no loaded machine or sanitizer
// build runs into it.
//
// Waits for what is outside clock time (another process, a server, a pseudo-terminal, a window's
// event loop, a handshake with threads on a manual clock that must not move it) go through
// realTime() while a manual clock is installed.
#pragma once

#include "Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace oxv::test {

// Default bounds: real time for the system clock, clock time for a manual one.
inline constexpr std::int64_t kRealTimeBoundMs = 60'000;
inline constexpr std::int64_t kClockTimeBoundMs = 3'600'000;
// On the system clock the condition is looked at every millisecond at first, then after an eighth
// of the time waited so far, at the longest after this many milliseconds.
inline constexpr std::int64_t kRealTimeLookMaxMs = 20;

// The system clock, whatever the process clock is: for waits in real time.
Clock& realTime();

// Waits until ready() holds on clock `on`, at most boundMs on that clock (0: the default bound of
// its kind). ready() runs on the calling thread; when that thread is an actor of a manual clock
// the clock may also call it under its own lock, so it then reads atomics only (Clock::waitUntil).
// Use: ASSERT_TRUE(waitUntil("the monitor has restarted the controller", [&] { ... }, realTime()));
::testing::AssertionResult waitUntil(std::string_view what, const std::function<bool()>& ready,
                                     Clock& on = clock(), std::int64_t boundMs = 0);

} // namespace oxv::test
