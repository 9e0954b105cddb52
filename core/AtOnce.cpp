#include "AtOnce.h"

#include "Clock.h"
#include "RunState.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace oxv {
namespace {

// Shares first..shares-1 on workers of their own; the returned count falls to 0 as they end.
std::vector<std::thread> startWorkers(std::size_t first, std::size_t shares,
                                      const std::function<void(std::size_t)>& serve,
                                      std::atomic<std::size_t>& running) {
    std::vector<std::thread> workers;
    workers.reserve(shares - first);
    for (std::size_t s = first; s < shares; ++s)
        workers.push_back(StartClockThread([&serve, &running, s] {
            {
                const TTickThreadScope tickThread;
                serve(s);
            }
            running.fetch_sub(1);
        }));
    return workers;
}

void joinWorkers(std::vector<std::thread>& workers) {
    // Still counted as running while the workers leave: time does not move on until the call ends.
    for (auto& w : workers)
        w.join();
}

// Inline workers: the shares one after another, each from the same clock time; the caller goes on at
// the time the longest ended.
void serveInline(std::size_t shares, const std::function<void(std::size_t)>& serve,
                 const std::function<void()>& afterEach) {
    const std::int64_t t0 = clock().steadyMs();
    std::int64_t end = t0;
    for (std::size_t s = 0; s < shares; ++s) {
        {
            const ClockBranch branch(t0);
            serve(s);
            end = std::max(end, branch.endMs());
        }
        if (afterEach)
            afterEach();
    }
    clock().sleepUntilMs(end, nullptr);
}

} // namespace

void ServeAtOnce(std::size_t shares, const std::function<void(std::size_t)>& serve) {
    if (shares == 0)
        return;
    if (shares == 1) {
        serve(0);
        return;
    }
    if (clock().inlineWorkers()) {
        serveInline(shares, serve, {});
        return;
    }
    // The calling thread and the workers take part in clock time, so their delays overlap.
    const ClockActor self;
    std::atomic<std::size_t> running{shares - 1};
    std::vector<std::thread> workers = startWorkers(1, shares, serve, running);
    serve(0);
    // The caller goes on at the clock time the last worker ended (not when this thread sees it).
    clock().waitUntil([&running] { return running.load() == 0; });
    joinWorkers(workers);
}

void ServeAtOnce(std::size_t shares, const std::function<void(std::size_t)>& serve,
                 const std::function<void()>& progress, int progressMs) {
    if (clock().inlineWorkers()) {
        serveInline(shares, serve, progress);
        if (shares == 0 && progress)
            progress();
        return;
    }
    const ClockActor self;
    std::atomic<std::size_t> running{shares};
    std::vector<std::thread> workers = startWorkers(0, shares, serve, running);
    const std::int64_t step = std::max(progressMs, 1);
    while (!clock().waitUntil([&running] { return running.load() == 0; }, clock().steadyMs() + step))
        if (progress)
            progress();
    joinWorkers(workers);
    if (progress)
        progress();
}

} // namespace oxv
