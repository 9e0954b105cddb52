// Work that runs on several bridges at the same time: one share per bridge, each share on a thread of
// its own that takes part in clock time, so that the delays of different bridges overlap on the
// manual clock as they do on a real plant (Clock.h). On a clock with inline workers the shares run
// one after another on the calling thread, each in a clock branch from the same time.
//
// Threads: the workers are marked as threads of the USB tick (TTickThreadScope): a device operation
// they call takes the device access without waiting, as inside the poll. The caller therefore either
// runs inside the tick or holds the device access itself (TDeviceAccessScope) for the whole call, or
// no other thread talks to the devices yet (the start-up before the timers). Each share talks to its
// own bridge only; what the shares write in common takes its own lock.
#pragma once

#include <cstddef>
#include <functional>

namespace oxv {

// Runs serve(0) .. serve(shares - 1) at the same time and returns when all have ended, at the clock
// time the last one ended. The calling thread serves share 0 itself.
void ServeAtOnce(std::size_t shares, const std::function<void(std::size_t)>& serve);

// The same, but the calling thread serves no share: it calls progress() every progressMs of clock
// time while the shares run (a window's events, a live file, a gauge) and once when all have ended.
// With inline workers progress() runs after each share.
void ServeAtOnce(std::size_t shares, const std::function<void(std::size_t)>& serve,
                 const std::function<void()>& progress, int progressMs = 100);

} // namespace oxv
