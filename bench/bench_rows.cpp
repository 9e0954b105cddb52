// Reload of a long data file against a plain read of the same file.
//
// A 120-cell row with CO2 and meter temperatures, one slot per minute for 30 days (43,200 lines),
// is written to a temporary folder; then the best of several runs of Reload (parse into the time
// table) and of a plain line-by-line read are printed with their ratio. Goal: ratio within 4.
#include "Config.h"
#include "NumTools.h"
#include "Row.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The writer and each timed reader get their row from here, so both sides agree on the 120 cells,
// CO2, T(LF) and the interval, and the file written by one fits the other.
oxv::TRow makeRow(const std::string& dir) {
    oxv::TRow row;
    row.UniqueNr = 1;
    row.Name = "bench";
    row.isTemplate = true;
    for (int c = 1; c <= 120; ++c)
        row.AddCell(c, "", 250, 0, 0, oxv::kNoReal, oxv::kNoReal, oxv::kNoReal);
    row.withCO2 = true;
    row.storeEC71_T = true;
    row.State = 6;
    row.intDuration = 30;
    // The interval is a fraction of a day: 30 days at 1/1440 give 43,200 slots, the same number as
    // kSlots.
    row.intInterval = 1.0 / 1440;
    row.DataDir = dir;
    return row;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char tmpl[] = "/tmp/oxv-bench-rows-XXXXXX";
    const char* dirName = ::mkdtemp(tmpl);
    if (!dirName) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirName;
    // Both number settings are made before the file is written and stay untouched until the last
    // Reload, so writing and reading run under the same ones.
    oxv::SetDecimalComma(false);
    oxv::config().csvDecimalComma = true;

    constexpr int kSlots = 30 * 1440;
    {
        // The writing row lives only in this block, so its full time table is released before the
        // timed runs begin.
        oxv::TRow row = makeRow(dir);
        row.AllocRTV();
        const double start = 45300.0;
        for (int k = 1; k <= kSlots; ++k) {
            // Slots count from 1, and slot k is appended before its time and values are stored.
            row.appendSlot();
            row.RTV[k] = {start + (k - 1) / 1440.0, 200 + k % 37};
            // Cell 1 in slot 70 gets 70 / 7 + 1 = 11, 1200000 - 210 + 11 = 1199801 and 20.70.
            for (int c = 1; c <= 120; ++c)
                row.RowCells[c].Values[k] = {k / 7 + c, 1200000 - k * 3 + c * 11, 20.0 + (k % 100) * 0.01};
        }
        row.RewriteDataFile();
    }
    const std::string file = dir + "/" + oxv::kDataFileName;
    const auto bytes = std::filesystem::file_size(file);

    double bestPlain = 1e9, bestReload = 1e9, bestAlloc = 1e9;
    std::size_t plainLines = 0;
    int slots = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        {
            std::ifstream in(file, std::ios::binary);
            std::string line;
            std::size_t n = 0, chars = 0;
            while (std::getline(in, line)) {
                ++n;
                chars += line.size();
            }
            plainLines = n;
            // Testing the sum keeps the line lengths in use, and an empty file ends the run with
            // code 1.
            if (chars == 0)
                return 1;
        }
        bestPlain = std::min(bestPlain, seconds(std::chrono::steady_clock::now() - t0));

        oxv::TRow row = makeRow(dir);
        t0 = std::chrono::steady_clock::now();
        // AllocRTV is timed apart, so the ratio compares Reload alone with the plain read.
        row.AllocRTV();
        const auto t1 = std::chrono::steady_clock::now();
        row.Reload(false);
        const auto t2 = std::chrono::steady_clock::now();
        bestAlloc = std::min(bestAlloc, seconds(t1 - t0));
        bestReload = std::min(bestReload, seconds(t2 - t1));
        slots = row.iRTV;
    }
    std::filesystem::remove_all(dir);

    std::printf("data file: %d slots x 120 cells with CO2 and T(LF), %.1f MB, %zu lines\n", kSlots,
                static_cast<double>(bytes) / 1e6, plainLines);
    std::printf("plain read : %8.3f s\n", bestPlain);
    std::printf("AllocRTV   : %8.3f s (the time table, before reading)\n", bestAlloc);
    std::printf("Reload     : %8.3f s (%d slots loaded)\n", bestReload, slots);
    std::printf("ratio Reload / plain read: %.2f (goal: within 4)\n", bestReload / bestPlain);
    // The exit code tells whether the last Reload brought back all 43,200 slots; the ratio does
    // not affect it.
    return slots == kSlots ? 0 : 1;
}
