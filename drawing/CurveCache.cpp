/*
 * Judges how much of an earlier drawing's curve points can be used again. A drawing calls plot()
 * for its row and plot size, then curve() for a curve in it, computes the slots after keptSlots
 * itself and ends with noteCounts(), which records what those points were made from. plot() may
 * add or erase entries and curve() may append one, so a reference from an earlier call to the same
 * function must not be used after the next one.
 */
#include "CurveCache.h"

#include <algorithm>
#include <climits>

namespace oxv {
namespace {

// A slot that gets its value later changes from INT_MIN to a count, so the comparison in curve()
// notices it.
int countOf(const TRow& row, int cell, int k) {
    const std::vector<TValueSlot>& v = row.RowCells[static_cast<std::size_t>(cell)].Values;
    return static_cast<std::size_t>(k) < v.size() ? v[static_cast<std::size_t>(k)].O2 : INT_MIN;
}

double timeOf(const TRow& row, int k) {
    return row.RTV[static_cast<std::size_t>(k)].t;
}

} // namespace

TCurveCache::TPlot& TCurveCache::plot(const TCurvePlotKey& key, const TRow& row, int nSlots) {
    ++m_uses;
    auto it = std::find_if(m_plots.begin(), m_plots.end(), [&key](const TPlot& p) { return p.key == key; });
    if (it == m_plots.end()) {
        // m_uses grows with every call, so the smallest `used` is the plot drawn longest ago.
        if (m_plots.size() >= kPlots)
            m_plots.erase(std::min_element(m_plots.begin(), m_plots.end(),
                                           [](const TPlot& a, const TPlot& b) { return a.used < b.used; }));
        m_plots.push_back(TPlot{key, {}, {}, 0});
        it = m_plots.end() - 1;
    }
    TPlot& p = *it;
    p.used = m_uses;
    // Index 0 is unused, so 101 stored times mean 100 slots; with nSlots 103 and equal times only
    // 101 to 103 are copied.
    const int old = p.times.empty() ? 0 : static_cast<int>(p.times.size()) - 1;
    bool same = old <= nSlots;
    for (int k = 1; same && k <= old; ++k)
        same = p.times[static_cast<std::size_t>(k)] == timeOf(row, k);
    const int from = same ? old + 1 : 1;
    if (!same)
        p.curves.clear();
    p.times.resize(static_cast<std::size_t>(nSlots) + 1);
    for (int k = from; k <= nSlots; ++k)
        p.times[static_cast<std::size_t>(k)] = timeOf(row, k);
    return p;
}

TKeptCurve& TCurveCache::curve(TPlot& plot, const TCurveRef& ref, const TRow& row, double yMin, double yMax,
                               int nSlots, int& keptSlots) {
    auto it = std::find_if(plot.curves.begin(), plot.curves.end(),
                           [&ref](const TKeptCurve& c) { return c.ref == ref; });
    if (it == plot.curves.end()) {
        plot.curves.push_back(TKeptCurve{});
        it = plot.curves.end() - 1;
        it->ref = ref;
    }
    TKeptCurve& c = *it;
    const int cell = ref.cell;
    const bool cellOk = cell >= 1 && cell <= std::min(row.NrCells, kMaxRowCells);
    const double vol = cellOk ? row.RowCells[static_cast<std::size_t>(cell)].Vol : 0;
    // The size check keeps the loop below inside counts.
    bool same = cellOk && c.slotCount <= nSlots && c.yMin == yMin && c.yMax == yMax &&
                c.rowMode == row.RowMode && c.tact == row.Tact && c.nrCells == row.NrCells && c.vol == vol &&
                static_cast<int>(c.counts.size()) > c.slotCount;
    for (int k = 1; same && k <= c.slotCount; ++k)
        same = c.counts[static_cast<std::size_t>(k)] == countOf(row, cell, k);
    keptSlots = same ? c.slotCount : 0;
    if (!same) {
        c.yMin = yMin;
        c.yMax = yMax;
        c.rowMode = row.RowMode;
        c.tact = row.Tact;
        c.nrCells = row.NrCells;
        c.vol = vol;
        // One element stands for the unused index 0.
        c.counts.assign(1, 0);
        c.pts.clear();
        c.ptSlots.clear();
        c.resumeSlot = 1;
        c.resumeOut = 0;
        c.slotCount = 0;
    }
    return c;
}

void TCurveCache::noteCounts(TKeptCurve& curve, const TRow& row, int from, int nSlots) {
    curve.counts.resize(static_cast<std::size_t>(nSlots) + 1);
    for (int k = std::max(from, 1); k <= nSlots; ++k)
        curve.counts[static_cast<std::size_t>(k)] = countOf(row, curve.ref.cell, k);
    curve.slotCount = nSlots;
}

} // namespace oxv
