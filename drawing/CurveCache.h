// The thinned points of the graph's O2 curves kept between drawings, per row and plot size: a
// repaint that finds a curve's inputs unchanged draws the points it kept; new slots at the end are
// converted and thinned from the last pixel column on; anything else (a slot changed, a setting, the
// axes, the size) computes the curve anew. The inputs are compared whole at every drawing (the slot
// times, the curve's counts, the cell's volume, the row's tact and mode), so a kept curve never
// shows a value the row no longer holds.
//
// Only O2 curves with the rows' own conversions are kept (their values depend on nothing else);
// CO2 and the special cells' series are computed at every drawing.
//
// Threads: one cache per drawing thread (thread_local in GraphDraw.cpp); nothing shared.
#pragma once

#include "GraphCurves.h"
#include "Row.h"

#include <QPointF>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oxv {

// Where and how a graph's curves are drawn: what the points of every curve depend on besides its
// own inputs.
struct TCurvePlotKey {
    const TRow* row = nullptr;
    int uniqueNr = 0;
    int plotLeft = 0, plotRight = 0, plotTop = 0, plotBottom = 0;
    double pxPerUnit = 0;
    double xMin = 0, xMax = 0;
    bool operator==(const TCurvePlotKey&) const = default;
};

// One kept curve: its inputs, its thinned points and where the thinning goes on.
struct TKeptCurve {
    TCurveRef ref;
    double yMin = 0, yMax = 0;
    int rowMode = 0, tact = 0, nrCells = 0;
    double vol = 0;
    std::vector<int> counts; // the cell's O2 of slots 1..n (index 0 unused); INT_MIN: no value slot
    std::vector<QPointF> pts;
    std::vector<int> ptSlots;
    int resumeSlot = 1;        // first slot given to the thinner in the last pixel column
    std::size_t resumeOut = 0; // where that column's points begin in pts
    int slotCount = 0;         // n: the slots the points were computed from
};

class TCurveCache {
public:
    // The kept curves of a plot, with the slot times checked against the row: curves computed from
    // other times are dropped. Keeps the plots of the last few rows and sizes.
    struct TPlot {
        TCurvePlotKey key;
        std::vector<double> times; // slot times 1..n (index 0 unused)
        std::vector<TKeptCurve> curves;
        std::uint64_t used = 0;
    };
    TPlot& plot(const TCurvePlotKey& key, const TRow& row, int nSlots);

    // The kept curve of ref in plot, or a new empty one. keptSlots: how many of its slots (from 1)
    // still hold what it was computed from (0: compute it anew; then the curve is emptied).
    TKeptCurve& curve(TPlot& plot, const TCurveRef& ref, const TRow& row, double yMin, double yMax,
                      int nSlots, int& keptSlots);

    // The counts of slots from..nSlots taken into the kept curve after its points were computed.
    static void noteCounts(TKeptCurve& curve, const TRow& row, int from, int nSlots);

    static constexpr std::size_t kPlots = 4;

private:
    std::vector<TPlot> m_plots;
    std::uint64_t m_uses = 0;
};

} // namespace oxv
