#include "PeriodicTimer.h"

#include "Clock.h"

#include <pthread.h>

namespace oxv {

void TPeriodicTimer::start(int periodMs, std::function<void()> callback, bool threaded,
                           const char* threadName, bool firstAtOnce) {
    stop();
    m_period = periodMs > 0 ? periodMs : 1;
    m_callback = std::move(callback);
    m_next = clock().steadyMs() + (firstAtOnce ? 0 : m_period);
    m_stop = false;
    m_active = true;
    if (threaded) {
        m_thread = StartClockThread([this] { run(); });
        if (threadName != nullptr)
            ::pthread_setname_np(m_thread.native_handle(), threadName);
    }
}

void TPeriodicTimer::stop() {
    m_stop = true;
    clock().interrupt();
    if (m_thread.joinable()) {
        const ClockWait wait;
        m_thread.join();
    }
    m_active = false;
}

int TPeriodicTimer::pump() {
    if (!m_active || m_thread.joinable())
        return 0;
    int n = 0;
    while (clock().steadyMs() >= m_next) {
        m_next += m_period;
        ++m_calls;
        ++n;
        m_callback();
    }
    return n;
}

void TPeriodicTimer::run() {
    while (!m_stop.load()) {
        if (clock().steadyMs() >= m_next) {
            ++m_calls;
            m_callback();
            // A callback that overran its period is not called again for the periods it missed.
            const std::int64_t after = clock().steadyMs();
            m_next += m_period;
            if (m_next <= after)
                m_next = after + m_period;
            continue;
        }
        // Sleeps on the clock until the next call is due; stop() wakes it.
        clock().sleepUntilMs(m_next, &m_stop);
    }
}

} // namespace oxv
