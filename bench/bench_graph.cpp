// Redraw of a large graph against drawing every point.
//
// A 30-day row with one slot per minute (43,200 slots) and 24 selected O2 curves (noisy oxygen
// uptake with spikes, symbol "+") is drawn with DrawGraph into a 1920 x 1080 image, the size of a
// full-screen graph window. Printed: the best of several redraws as the graph window does them
// (the lowest and highest point per pixel column and curve, symbols at least 0.5 mm apart) and of
// drawing every point, wall and processor time, with their ratio. Goal: redraw under 50 ms.
#include "DateTimeMath.h"
#include "GraphDraw.h"
#include "NumTools.h"
#include "Row.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kSlots = 43200;
constexpr int kCurves = 24;
constexpr int kWidth = 1920, kHeight = 1080;

oxv::TRow makeRow() {
    oxv::TRow row;
    row.Name = "bench: 30 days, 24 curves";
    row.Tact = 30;
    row.State = 6;
    row.NrCells = kCurves;
    row.RTVSize = kSlots;
    row.RTV.assign(kSlots + 1, oxv::TRTVSlot{});
    const oxv::TDateTime t0 = oxv::EncodeDate(2026, 1, 1);
    for (int s = 1; s <= kSlots; ++s)
        row.RTV[static_cast<size_t>(s)] = {t0 + (s - 1) / 1440.0, 215};
    row.iRTV = kSlots;
    unsigned seed = 12345;
    for (int i = 1; i <= kCurves; ++i) {
        oxv::TRowCell& rc = row.RowCells[static_cast<size_t>(i)];
        rc.CellNr = i;
        rc.Vol = 250;
        rc.Designation = "cell " + std::to_string(i);
        rc.GraphStyle[0] = {true, 1 + i % 5, 1 + i % 14, 1, 1 + i % 2, 1};
        rc.Values.assign(kSlots + 1, oxv::TValueSlot{});
        const double a = 150 + 8 * i;
        for (int s = 1; s <= kSlots; ++s) {
            seed = seed * 1103515245u + 12345u;
            const double noise = static_cast<double>((seed >> 16) % 100) / 25.0 - 2;
            const double spike = (s % 5000 == i * 100) ? 40 : 0;
            const double d = (s - 1) / 1440.0;
            rc.Values[static_cast<size_t>(s)].O2 =
                static_cast<int>(a * (1 - std::exp(-0.2 * d)) + noise + spike);
        }
    }
    row.YValues[4] = 0;
    row.YValues[5] = 400;
    row.YValues[6] = 50;
    row.YTexts[2] = "O2 (mg/l)";
    row.XValues = {t0, 0, t0 + 30, 0, 2, 2};
    return row;
}

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

struct TRun {
    double seconds = 1e9;
    double cpuSeconds = 1e9; // processor time of the drawing thread (the machine may be busy)
    int points = 0;
};

TRun best(const oxv::TRow& row, const oxv::TGraphFields& fields, bool thinOut, int runs) {
    TRun r;
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    for (int k = 0; k < runs; ++k) {
        img.fill(Qt::white);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadSeconds();
        QPainter p(&img);
        // The printable area of an A4 landscape page fitted into the image.
        const int W = 2870, H = 2000;
        p.scale(static_cast<double>(kWidth) / W, static_cast<double>(kHeight) / H);
        const oxv::TGraphResult res = oxv::DrawGraph(p, W, H, &row, fields, "Oxvina - bench", {thinOut});
        p.end();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.seconds = std::min(r.seconds, s);
        r.cpuSeconds = std::min(r.cpuSeconds, threadSeconds() - cpuStart);
        r.points = res.pointsDrawn;
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    oxv::SetDateTimeFormat("GE");
    const oxv::TRow row = makeRow();
    const oxv::TGraphFields fields = oxv::FieldsFromRow(row);
    const TRun fast = best(row, fields, true, 7);
    const TRun all = best(row, fields, false, 2);
    std::printf("bench_graph: %d slots x %d curves at %dx%d\n", kSlots, kCurves, kWidth, kHeight);
    std::printf("  redraw (thinned):    %8.1f ms wall, %8.1f ms cpu  (%d points drawn)\n",
                fast.seconds * 1000, fast.cpuSeconds * 1000, fast.points);
    std::printf("  every point:         %8.1f ms wall, %8.1f ms cpu  (%d points drawn)\n", all.seconds * 1000,
                all.cpuSeconds * 1000, all.points);
    std::printf("  ratio every point / redraw: %.1f   goal: redraw under 50 ms -> %s\n",
                all.cpuSeconds / fast.cpuSeconds,
                fast.cpuSeconds < 0.050 ? "met (processor time)" : "NOT met");
    return 0;
}
