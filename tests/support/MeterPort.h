// Waits for what a simulated meter (sim/meters) sends through a pseudo-terminal, and for what the
// controller has sent it. The meters answer on threads of their own, outside clock time, and the
// kernel hands the bytes from one end to the other asynchronously: these waits are in real time,
// bounded. Header only: it needs the serial port layer of the instruments and the meters' end of
// the pseudo-terminals, which only such tests link.
#pragma once

#include "PtyPeer.h"
#include "Wait.h"
#include "WinSIO.h"

#include <cstdint>
#include <string>

namespace oxv::test {

// Until at least n bytes wait on h.
inline ::testing::AssertionResult waitForBytes(TComHandle h, int n) {
    return waitUntil(
        std::to_string(n) + " bytes waiting on the port", [&] { return com_InQue(h) >= n; }, realTime());
}

// Until the answer waiting on h is whole: bytes have come and no more for quietMs. A meter that is
// silent on purpose sends nothing: after boundMs the wait ends all the same. Returns the bytes
// waiting.
inline int waitForAnswer(TComHandle h, int quietMs, int boundMs) {
    Clock& real = realTime();
    int last = com_InQue(h);
    std::int64_t changedAt = real.steadyMs();
    (void)waitUntil(
        "a whole answer on the port",
        [&] {
            const int n = com_InQue(h);
            if (n != last) {
                last = n;
                changedAt = real.steadyMs();
            }
            return n > 0 && real.steadyMs() - changedAt >= quietMs;
        },
        real, boundMs);
    return last;
}

// What the controller has written to the meter's end of peer and the meter has not read yet, as the
// meter receives it: a marker written after it on the controller's end is awaited, so nothing the
// controller wrote before is missed however late the kernel hands it over, and "nothing written"
// is seen as such, not as "nothing within a pause". The controller writes nothing meanwhile.
inline std::string writtenToMeter(sim::TPtyPeer& peer) {
    static const std::string kMarker = "\x1e<test marker>\x1e";
    std::string got;
    if (!peer.writeOnControllersEnd(kMarker)) {
        ADD_FAILURE() << "cannot write the marker on the controller's end of " << peer.slavePath();
        return got;
    }
    EXPECT_TRUE(waitUntil(
        "the marker after the controller's bytes",
        [&] {
            got += peer.read(0);
            return got.find(kMarker) != std::string::npos;
        },
        realTime()));
    return got.substr(0, got.find(kMarker));
}

} // namespace oxv::test
