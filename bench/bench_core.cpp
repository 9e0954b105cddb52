// Settings-file reads at the size of a full row file (hundreds of sections), next to reading the
// same file plainly line by line; and formatting of the numbers and time stamps of one data line.
#include "IniFile.h"
#include "NumTools.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Times a plain line-by-line read of a generated settings file, a load of the same file through
// TIniFile with a lookup of every key, and the building of one tab-separated data line. The first
// two share one file, so their difference shows the cost of parsing and lookup. Section names, key
// names and counts here must match those in the lookup benchmark, or it would time misses that
// return defaults.
std::string makeRowLikeFile() {
    const std::string path = (std::filesystem::temp_directory_path() / "oxv_bench_rows.ini").string();
    std::ofstream out(path);
    // A section takes 182 lines (header, 60 integers, 120 cells, blank), so the file has 36,400.
    for (int r = 1; r <= 200; ++r) {
        out << "[Row-" << r << "]\n";
        for (int k = 0; k < 60; ++k)
            out << "Key" << k << "=" << (r * 1000 + k) << "\n";
        for (int c = 1; c <= 120; ++c)
            out << "Cell-" << c << "=" << c << ", 4, 250, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, x\n";
        out << "\n";
    }
    return path;
}

const std::string& rowFile() {
    static const std::string path = makeRowLikeFile();
    return path;
}

void BM_PlainRead(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(rowFile());
        std::string line;
        std::size_t n = 0;
        while (std::getline(in, line))
            n += line.size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

void BM_IniLoadAndReadEveryKey(benchmark::State& state) {
    for (auto _ : state) {
        // Built inside the loop so that each iteration pays for the load as well as the 36,000
        // lookups.
        oxv::TIniFile ini(rowFile());
        long sum = 0;
        for (int r = 1; r <= 200; ++r) {
            const std::string sec = "Row-" + std::to_string(r);
            for (int k = 0; k < 60; ++k)
                sum += ini.readInteger(sec, "Key" + std::to_string(k), 0);
            for (int c = 1; c <= 120; ++c)
                sum += static_cast<long>(ini.readString(sec, "Cell-" + std::to_string(c), "").size());
        }
        // Keeps the compiler from discarding the otherwise unused sum.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_IniLoadAndReadEveryKey)->Unit(benchmark::kMillisecond);

void BM_FormatDataLine(benchmark::State& state) {
    for (auto _ : state) {
        std::string line = oxv::DateTimeText(45000.123456);
        // Adds 240 fields after the time stamp; c = 3 gives 111 and 0.375.
        for (int c = 0; c < 120; ++c)
            line += "\t" + oxv::IntToText(c * 37) + "\t" + oxv::RealToText(0, 3, c * 0.125);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_FormatDataLine);

} // namespace

BENCHMARK_MAIN();
