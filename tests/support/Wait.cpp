#include "Wait.h"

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
    if (on.waitUntil(ready, start + boundMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "waited " << (on.steadyMs() - start) / 1000.0 << " s of " << (discrete ? "clock" : "real")
           << " time (bound " << boundMs / 1000.0 << " s) for: " << std::string(what);
}

} // namespace oxv::test
