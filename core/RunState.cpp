#include "RunState.h"

#include "Clock.h"
#include "Trace.h"

#include <thread>

namespace oxv {

TRunState& runState() {
    static TRunState state;
    return state;
}

namespace {

thread_local int t_tickThread = 0;  // > 0 on a thread that runs the USB tick
thread_local int t_accessDepth = 0; // nesting of TDeviceAccessScope on this thread

// The thread that holds the device access outside the tick (std::thread::id{}: none). Written by
// that thread when it takes and when it leaves the access; every thread reads it.
std::atomic<std::thread::id> g_accessOwner{};

// A running tick polls to its end before an operation talks to a device; the tick raises its busy
// flag before it looks at the access, so it either sees the access and backs out at once or the
// operation sees its busy flag here.
constexpr std::int64_t kTickEndBoundMs = 30000;
// A poll that waits for the access goes first, at most this long.
constexpr std::int64_t kYieldBoundMs = 5000;
// One hold of the access by another thread is a few device commands (a start of all cells holds
// and leaves it cell by cell): well under this bound.
constexpr std::int64_t kOwnerBoundMs = 120000;

void waitForRunningTick() {
    const TRunState& rs = runState();
    if (!rs.usbTickBusy.load())
        return;
    if (!clock().waitUntil([&rs] { return !rs.usbTickBusy.load(); }, clock().steadyMs() + kTickEndBoundMs))
        Trace("USB_DeviceAccess", "the USB tick did not end within 30 s; going on", true);
}

void yieldToWaitingPoll() {
    const TRunState& rs = runState();
    if (rs.pollWaiting.load())
        clock().waitUntil([&rs] { return !rs.pollWaiting.load(); }, clock().steadyMs() + kYieldBoundMs);
}

bool tryOwn() {
    std::thread::id none{};
    return g_accessOwner.compare_exchange_strong(none, std::this_thread::get_id());
}

} // namespace

TTickThreadScope::TTickThreadScope() {
    ++t_tickThread;
}
TTickThreadScope::~TTickThreadScope() {
    --t_tickThread;
}
bool IsTickThread() {
    return t_tickThread > 0;
}

TDeviceAccessScope::TDeviceAccessScope() {
    m_held = enter(true);
}
TDeviceAccessScope::TDeviceAccessScope(TTry) {
    m_held = enter(false);
}

bool TDeviceAccessScope::enter(bool wait) {
    TRunState& rs = runState();
    if (t_tickThread > 0 || t_accessDepth > 0) {
        // Inside the tick, or nested in this thread's own access: nothing to wait for.
        ++t_accessDepth;
        rs.deviceAccess.acquire();
        return true;
    }
    if (wait) {
        yieldToWaitingPoll();
        const std::int64_t until = clock().steadyMs() + kOwnerBoundMs;
        // The wait may end with the access free and taken again by another waiter at once: only
        // the bound ends the loop.
        while (!tryOwn()) {
            if (clock().steadyMs() >= until) {
                Trace("USB_DeviceAccess", "another operation held the device access for 120 s; going on",
                      true);
                break;
            }
            if (clock().waitUntil([] { return g_accessOwner.load() == std::thread::id{}; }, until))
                std::this_thread::yield(); // free: the next round takes it unless another was quicker
        }
    } else if (!tryOwn()) {
        return false;
    }
    ++t_accessDepth;
    rs.deviceAccess.acquire();
    waitForRunningTick();
    return true;
}

TDeviceAccessScope::~TDeviceAccessScope() {
    if (!m_held)
        return;
    runState().deviceAccess.release();
    if (--t_accessDepth == 0 && t_tickThread == 0) {
        std::thread::id me = std::this_thread::get_id();
        g_accessOwner.compare_exchange_strong(me, std::thread::id{});
    }
}

TMeasuringPause::TMeasuringPause() {
    runState().paused.fetch_add(1);
    // As long as an operation waits for a running tick: a tick that takes longer hangs in a device,
    // which the trace then says.
    WaitForCallbacksIdle(30000, "the pause of measuring");
}

TMeasuringPause::~TMeasuringPause() {
    runState().paused.fetch_sub(1);
}

bool WaitForCallbacksIdle(std::int64_t boundMs, const char* why) {
    const TRunState& rs = runState();
    if (clock().waitUntil([&rs] { return rs.callbacksIdle(); }, clock().steadyMs() + boundMs))
        return true;
    Trace("RunState",
          std::string("a periodic callback was still in its tick after ") + std::to_string(boundMs) +
              " ms (" + why + "); going on",
          true);
    return false;
}

} // namespace oxv
