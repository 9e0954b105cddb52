#include "Wait.h"

#include <algorithm>
#include <string>

namespace oxv::test {

Clock& realTime() {
    static SystemClock system;
    return system;
}

::testing::AssertionResult waitUntil(std::string_view what, const std::function<bool()>& ready, Clock& on,
                                     std::int64_t boundMs) {
    const bool discrete = on.discrete();
    if (boundMs <= 0)
        boundMs = discrete ? kClockTimeBoundMs : kRealTimeBoundMs;
    const std::int64_t start = on.steadyMs();
    if (discrete) {
        if (on.waitUntil(ready, start + boundMs))
            return ::testing::AssertionSuccess();
    } else {
        // Real time: every millisecond at first, then less often as the wait grows (at most every
        // kRealTimeLookMaxMs), so that a wait ends soon after its condition holds and a long one
        // does not keep a core busy with a condition that reads files or parses messages.
        for (;;) {
            if (ready())
                return ::testing::AssertionSuccess();
            const std::int64_t waited = on.steadyMs() - start;
            if (waited >= boundMs)
                break;
            const std::int64_t look = std::clamp<std::int64_t>(waited / 8, 1, kRealTimeLookMaxMs);
            on.sleepMs(static_cast<int>(std::min(look, boundMs - waited)));
        }
    }
    return ::testing::AssertionFailure()
           << "waited " << (on.steadyMs() - start) / 1000.0 << " s of " << (discrete ? "clock" : "real")
           << " time (bound " << boundMs / 1000.0 << " s) for: " << std::string(what);
}

} // namespace oxv::test
