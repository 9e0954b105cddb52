// Reload of a long data file against plain reads of the same file.
//
// A 120-cell row with CO2 and meter temperatures, one slot per minute for 30 days (43,200 lines),
// is written to a temporary folder; then the medians of several runs of Reload (parse into the time
// table), of a read that splits every line at its separators and converts every field's digits (what
// any reader of the file must do) and of a line-by-line read that looks at nothing are printed with
// the ratios. Goal: Reload within 4 of the splitting read.
#include "Config.h"
#include "NumTools.h"
#include "Row.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Every line split at ';' and the digits of every field converted (a date's and time's parts, a
// count, a decimal with its comma); returns a sum of what was read, so that nothing is left out.
long long splitRead(const std::string& file, std::size_t& fields) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    long long sum = 0;
    fields = 0;
    while (std::getline(in, line)) {
        const char* p = line.data();
        const char* end = p + line.size();
        while (p < end) {
            const char* sep =
                static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)));
            const char* fieldEnd = sep ? sep : end;
            ++fields;
            // The digit groups of the field (12.03.2026 08:00:00 has six, 21,5 two).
            while (p < fieldEnd) {
                long long v = 0;
                const auto r = std::from_chars(p, fieldEnd, v);
                if (r.ec == std::errc()) {
                    sum += v;
                    p = r.ptr;
                } else {
                    ++p;
                }
            }
            p = fieldEnd + 1;
        }
    }
    return sum;
}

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
    oxv::SetDecimalComma(false);
    oxv::config().csvDecimalComma = true;

    constexpr int kSlots = 30 * 1440;
    {
        oxv::TRow row = makeRow(dir);
        row.AllocRTV();
        const double start = 45300.0;
        for (int k = 1; k <= kSlots; ++k) {
            row.appendSlot();
            row.RTV[k] = {start + (k - 1) / 1440.0, 200 + k % 37};
            for (int c = 1; c <= 120; ++c)
                row.RowCells[c].Values[k] = {k / 7 + c, 1200000 - k * 3 + c * 11, 20.0 + (k % 100) * 0.01};
        }
        row.RewriteDataFile();
    }
    const std::string file = dir + "/" + oxv::kDataFileName;
    const auto bytes = std::filesystem::file_size(file);

    std::vector<double> plain, split, reload, alloc;
    std::size_t plainLines = 0, fields = 0;
    long long splitSum = 0;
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
            if (chars == 0)
                return 1;
        }
        plain.push_back(seconds(std::chrono::steady_clock::now() - t0));

        t0 = std::chrono::steady_clock::now();
        splitSum += splitRead(file, fields);
        split.push_back(seconds(std::chrono::steady_clock::now() - t0));

        oxv::TRow row = makeRow(dir);
        t0 = std::chrono::steady_clock::now();
        row.AllocRTV();
        const auto t1 = std::chrono::steady_clock::now();
        row.Reload(false);
        const auto t2 = std::chrono::steady_clock::now();
        alloc.push_back(seconds(t1 - t0));
        reload.push_back(seconds(t2 - t1));
        slots = row.iRTV;
    }
    std::filesystem::remove_all(dir);

    const double p = median(plain), sp = median(split), re = median(reload);
    std::printf("data file: %d slots x 120 cells with CO2 and T(LF), %.1f MB, %zu lines, %zu fields (medians "
                "of %d runs)\n",
                kSlots, static_cast<double>(bytes) / 1e6, plainLines, fields, runs);
    std::printf("lines read, nothing looked at    : %8.3f s\n", p);
    std::printf("lines split, every field read    : %8.3f s (digit sum %lld)\n", sp, splitSum % 1000);
    std::printf("AllocRTV                         : %8.3f s (the time table, before reading)\n",
                median(alloc));
    std::printf("Reload                           : %8.3f s (%d slots loaded)\n", re, slots);
    std::printf("ratio Reload / split read: %.2f (goal: within 4); Reload / lines read: %.2f\n", re / sp,
                re / p);
    return slots == kSlots ? 0 : 1;
}
