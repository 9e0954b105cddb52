// A curve thinned to what its line needs per pixel column: the first lowest and the first highest
// point of each column, in slot order (one point where they are the same). The line through them
// covers every value of the column, so a dense curve keeps its spikes at a fraction of the points.
// The graph thins per device pixel column (GraphDraw), the live chart per chart column (LiveSeries).
#pragma once

#include <vector>

namespace oxv {

template <class Point> class TColumnThinner {
public:
    // The points kept go to `out`, their slot numbers to `slotsOut` (when given). (Not "slots":
    // Qt defines that word away.)
    explicit TColumnThinner(std::vector<Point>& out, std::vector<int>* slotsOut = nullptr)
        : m_out(out), m_slots(slotsOut) {}

    // The point of slot `slot` in pixel column `column`; `key` is what lowest and highest compare.
    // Points come in slot order, the points of a column one after the other.
    void add(const Point& p, double key, int slot, long long column) {
        if (m_count > 0 && column != m_column)
            flush();
        if (m_count == 0) {
            m_column = column;
            m_lo = m_hi = {p, key, slot};
        } else {
            if (key < m_lo.key)
                m_lo = {p, key, slot};
            if (key > m_hi.key)
                m_hi = {p, key, slot};
        }
        ++m_count;
    }

    // Gives out the points of the column under way (after the last point of a curve).
    void flush() {
        if (m_count == 0)
            return;
        const bool lowFirst = m_lo.slot <= m_hi.slot;
        const TEntry& first = lowFirst ? m_lo : m_hi;
        const TEntry& second = lowFirst ? m_hi : m_lo;
        keep(first);
        if (second.slot != first.slot)
            keep(second);
        m_count = 0;
    }

private:
    struct TEntry {
        Point p{};
        double key = 0;
        int slot = 0;
    };
    void keep(const TEntry& e) {
        m_out.push_back(e.p);
        if (m_slots)
            m_slots->push_back(e.slot);
    }

    std::vector<Point>& m_out;
    std::vector<int>* m_slots;
    long long m_column = 0;
    int m_count = 0;
    TEntry m_lo, m_hi;
};

} // namespace oxv
