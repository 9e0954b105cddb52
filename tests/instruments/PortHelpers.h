// Helpers for tests that talk to simulated meters over pseudo-terminals.
#pragma once

#include "WinSIO.h"

#include <chrono>
#include <thread>

namespace oxv::test {

// Waits (real time, bounded) until at least n bytes wait on h: the kernel hands bytes from one end
// of a pseudo-terminal to the other asynchronously, and the meters answer on their own thread.
inline bool waitInQue(TComHandle h, int n, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (com_InQue(h) < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until the queue has stopped growing for quietMs (a whole answer has arrived).
inline int waitQuiet(TComHandle h, int quietMs = 30, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int last = com_InQue(h);
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int n = com_InQue(h);
        if (n != last) {
            last = n;
            since = std::chrono::steady_clock::now();
        } else if (n > 0 && std::chrono::steady_clock::now() - since > std::chrono::milliseconds(quietMs)) {
            break;
        }
    }
    return last;
}

} // namespace oxv::test
