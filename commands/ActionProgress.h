// The progress of a command that works cell by cell (start all cells, limits written to the
// devices): which cell it is at, and whether whoever started it asked it to stop.
//
// Threads: written by the thread that runs the command (an action thread of the windows), read by
// the thread that shows it; cancel() comes from that other thread. Atomics only.
#pragma once

#include <atomic>

namespace oxv {

class TActionProgress {
public:
    // Cell n of total (n counts from 1; 0 = not begun).
    void step(int n, int total) {
        m_total = total;
        m_done = n;
    }
    // True once cancel() was called; the command stops at its next cell boundary.
    bool cancelled() const { return m_cancel.load(); }

    int done() const { return m_done.load(); }
    int total() const { return m_total.load(); }
    void cancel() { m_cancel = true; }

private:
    std::atomic<int> m_done{0};
    std::atomic<int> m_total{0};
    std::atomic<bool> m_cancel{false};
};

} // namespace oxv
