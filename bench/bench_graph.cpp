// Redraw of a large graph against drawing every point.
//
// A 30-day row with one slot per minute (43,200 slots) and 24 selected O2 curves (noisy oxygen
// uptake with spikes, symbol "+") is drawn with DrawGraph into a 1920 x 1080 image, the size of a
// full-screen graph window. Printed, each the best of several drawings (wall and processor time):
// a repaint as the graph window does it with nothing new (the curves' thinned points kept from the
// drawing before), a repaint after one new slot, a drawing after a changed axis (every curve
// converted and thinned anew, as at the first drawing) and drawing every point (the reference),
// with the ratios. Goal: a repaint and a repaint after a new slot under 16 ms (one frame at 60 Hz).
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
constexpr int kNewSlots = 64; // the last slots come one by one (their values are there from the start)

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

// The best of runs drawings; before each, prepare(k) changes the row or the fields.
template <class Prepare>
TRun best(oxv::TRow& row, oxv::TGraphFields& fields, bool thinOut, int runs, Prepare prepare) {
    TRun r;
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    for (int k = 0; k < runs; ++k) {
        prepare(k);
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

void print(const char* what, const TRun& r) {
    std::printf("  %-34s %8.1f ms wall, %8.1f ms cpu  (%d points drawn)\n", what, r.seconds * 1000,
                r.cpuSeconds * 1000, r.points);
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    oxv::SetDateTimeFormat("GE");
    oxv::TRow row = makeRow();
    oxv::TGraphFields fields = oxv::FieldsFromRow(row);
    const std::string yMax = fields.yMax;
    auto nothing = [](int) {};
    // A changed axis at every drawing: every curve is converted and thinned anew.
    const TRun changed = best(row, fields, true, 7, [&](int k) { fields.yMax = k % 2 ? "401" : yMax; });
    fields.yMax = yMax;
    const TRun repaint = best(row, fields, true, 7, nothing);
    const TRun newSlot =
        best(row, fields, true, kNewSlots, [&](int k) { row.iRTV = kSlots - kNewSlots + k + 1; });
    const TRun all = best(row, fields, false, 2, nothing);
    std::printf("bench_graph: %d slots x %d curves at %dx%d\n", kSlots, kCurves, kWidth, kHeight);
    print("repaint (thinned, nothing new):", repaint);
    print("repaint after a new slot:", newSlot);
    print("after a changed axis (all anew):", changed);
    print("every point:", all);
    const double frame = 0.016;
    std::printf("  ratio every point / repaint: %.1f; changed axis / repaint: %.1f\n",
                all.cpuSeconds / repaint.cpuSeconds, changed.cpuSeconds / repaint.cpuSeconds);
    std::printf("  goal: repaint and repaint after a new slot under 16 ms (processor time) -> %s\n",
                repaint.cpuSeconds < frame && newSlot.cpuSeconds < frame ? "met" : "NOT met");
    return 0;
}
