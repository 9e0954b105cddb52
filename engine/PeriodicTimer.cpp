#include "PeriodicTimer.h"

#include "Clock.h"

#include <algorithm>
#include <chrono>

namespace oxv {

void TPeriodicTimer::start(int periodMs, std::function<void()> callback, bool threaded) {
    stop();
    m_period = periodMs > 0 ? periodMs : 1;
    m_callback = std::move(callback);
    m_next = clock().steadyMs() + m_period;
    m_stop = false;
    m_active = true;
    if (threaded)
        m_thread = std::thread([this] { run(); });
}

void TPeriodicTimer::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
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
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const std::int64_t now = clock().steadyMs();
        if (now >= m_next) {
            lock.unlock();
            ++m_calls;
            m_callback();
            // A callback that overran its period is not called again for the periods it missed.
            const std::int64_t after = clock().steadyMs();
            m_next += m_period;
            if (m_next <= after)
                m_next = after + m_period;
            lock.lock();
            continue;
        }
        // Real waits are capped so that a manual clock moved by a test is noticed promptly.
        const auto wait = std::chrono::milliseconds(std::min<std::int64_t>(m_next - now, 5));
        m_cv.wait_for(lock, wait, [this] { return m_stop; });
    }
}

} // namespace oxv
