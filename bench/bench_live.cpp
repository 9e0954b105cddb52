// The main window's live chart on a full plant: 120 cells of a 30-day row with one slot a minute
// (43,200 slots each). Printed: the thinned curves of all 120 cells ("all" and "last 24 h") against
// a plain pass over every value, and the chart itself (offscreen, 1600 pixels wide) after a new
// slot (curves rebuilt) and at a tick without one (running values only).
// Goals: a new slot under 250 ms, a tick without one under 30 ms (processor time).
#include "LiveChart.h"
#include "LiveSeries.h"
#include "PlantCommands.h"

#include "Cells.h"
#include "DateTimeMath.h"
#include "NumTools.h"
#include "RowList.h"

#include <QApplication>
#include <QChart>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>

namespace {

constexpr int kCells = 120;
constexpr int kSlots = 43200;

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Best processor time of `runs` calls.
double best(int runs, const std::function<void()>& work) {
    double b = 1e9;
    for (int k = 0; k < runs; ++k) {
        const double start = cpuSeconds();
        work();
        b = std::min(b, cpuSeconds() - start);
    }
    return b;
}

void fillRow(oxv::TRow& row, oxv::TDateTime t0) {
    row.Name = "bench: 120 cells, 30 days";
    row.Created = t0;
    row.Start = t0;
    row.Stop = t0 + 30;
    row.State = 4;
    row.Tact = 30;
    row.NrCells = kCells;
    row.RTVSize = kSlots;
    row.RTV.assign(kSlots + 1, oxv::TRTVSlot{});
    for (int s = 1; s <= kSlots; ++s)
        row.RTV[static_cast<std::size_t>(s)] = {t0 + (s - 1) / 1440.0, 215};
    row.iRTV = kSlots;
    unsigned seed = 7;
    for (int i = 1; i <= kCells; ++i) {
        oxv::TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        rc.CellNr = i;
        rc.Vol = 250;
        rc.State = oxv::cs_Running;
        rc.Designation = "cell " + std::to_string(i);
        rc.Values.assign(kSlots + 1, oxv::TValueSlot{});
        const double a = 150 + 2 * i;
        for (int s = 1; s <= kSlots; ++s) {
            seed = seed * 1103515245u + 12345u;
            const double noise = static_cast<double>((seed >> 16) % 100) / 25.0 - 2;
            rc.Values[static_cast<std::size_t>(s)].O2 =
                static_cast<int>(a * (1 - std::exp(-0.2 * (s - 1) / 1440.0)) + noise);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const oxv::TDateTime t0 = oxv::CurrentTime() - 30;
    int uniqueNr = 0;
    {
        std::lock_guard lock(oxv::rows().mutex());
        uniqueNr = oxv::rows().AddRow(0);
        fillRow(*oxv::rows().FindByUniqueNr(uniqueNr), t0);
    }
    oxv::TRow& row = *oxv::rows().FindByUniqueNr(uniqueNr);

    std::size_t points = 0;
    const double plain = best(3, [&] {
        double sum = 0;
        for (int i = 1; i <= kCells; ++i)
            for (int s = 1; s <= kSlots; ++s)
                sum += oxv::LiveO2(row, i, s);
        points = static_cast<std::size_t>(sum > 0 ? 1 : 0);
    });
    const double thinAll = best(5, [&] {
        points = 0;
        for (int i = 1; i <= kCells; ++i)
            points += oxv::LiveCurvePoints(row, i, oxv::TLiveQuantity::O2, row.RTV[1].t, 0, 1600).size();
    });
    std::size_t points24 = 0;
    const double thin24 = best(5, [&] {
        points24 = 0;
        for (int i = 1; i <= kCells; ++i)
            points24 +=
                oxv::LiveCurvePoints(row, i, oxv::TLiveQuantity::O2, row.RTV[kSlots].t - 1, 0, 1600).size();
    });

    oxv::TPlantCommands plant;
    oxv::ui::TLiveChart chart(plant);
    chart.resize(1600, 600);
    chart.setRange(oxv::ui::TLiveChart::TRange::All);
    chart.show();
    app.processEvents();
    chart.showRow(uniqueNr);
    int nSlots = kSlots;
    const double newSlot = best(3, [&] {
        // One more slot each time, so that the curves are rebuilt.
        {
            std::lock_guard lock(oxv::rows().mutex());
            row.iRTV = --nSlots;
        }
        chart.refresh();
        app.processEvents();
    });
    const double tick = best(5, [&] {
        chart.refresh();
        app.processEvents();
    });

    std::printf("bench_live: %d cells x %d slots, chart 1600 px wide\n", kCells, kSlots);
    std::printf("  every value once (reference):   %8.1f ms cpu\n", plain * 1000);
    std::printf("  thinned curves, all:            %8.1f ms cpu  (%zu points, ratio to reference %.2f)\n",
                thinAll * 1000, points, thinAll / plain);
    std::printf("  thinned curves, last 24 h:      %8.1f ms cpu  (%zu points)\n", thin24 * 1000, points24);
    std::printf("  chart after a new slot:         %8.1f ms cpu  goal < 250 ms -> %s\n", newSlot * 1000,
                newSlot < 0.25 ? "met" : "NOT met");
    std::printf("  chart at a tick without a slot: %8.1f ms cpu  goal < 30 ms -> %s\n", tick * 1000,
                tick < 0.03 ? "met" : "NOT met");
    std::printf("  curves shown: %d\n", chart.curveCount());
    return 0;
}
