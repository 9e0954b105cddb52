// The workbooks of a large row: 120 cells, one slot every `minutes` for 28 days (default 10,
// giving 4,032 slots and about half a million oxygen values, CO2 alike). "301f" fills a small
// 301f template and saves it; "plain" writes the data window's workbook of the same cells with
// libxlsxwriter alone (its constant-memory mode), the reference of the time. Each runs in a child
// process of its own, so the peak memory printed is that process's alone (the row's values
// included). Prints both and the ratio of their times.
//   bench_reports [minutes] [301f|plain]     (both when no kind is given; minutes may be a fraction)
#include "Form301f.h"
#include "NumTools.h"
#include "RowExport.h"
#include "XlsxTemplate.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr int kCells = 120;

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void writeTemplate(const std::string& path) {
    lxw_workbook* wb = workbook_new(path.c_str());
    workbook_add_worksheet(wb, "O2-RawData");
    workbook_add_worksheet(wb, "CO2-RawData");
    lxw_worksheet* cfg = workbook_add_worksheet(wb, "Test-Configuration");
    worksheet_write_formula(cfg, 15, 0, "=SUM(A14:A15)", nullptr);
    const char* names[][2] = {{"RowName", "B2"},  {"RowComment", "B3"},  {"RowState", "B6"},
                              {"RowStart", "B7"}, {"RowDuration", "B8"}, {"RowInterval", "B9"},
                              {"RowStop", "B10"}, {"NrCells", "B11"},    {"CellDescription", "A13"}};
    for (auto& n : names)
        workbook_define_name(wb, n[0], (std::string("='Test-Configuration'!") + n[1]).c_str());
    workbook_define_name(wb, "O2_Raw", "='O2-RawData'!$A$3");
    workbook_define_name(wb, "CO2_Raw", "='CO2-RawData'!$A$3");
    workbook_close(wb);
}

double value(int cell, int slot) {
    return slot * 0.01 + cell;
}

// Returns the seconds taken; the file is written into dir.
double run301f(const std::string& dir, int slots) {
    writeTemplate(dir + "/301f.xlsx");
    oxv::T301fSource row;
    row.name = "bench";
    row.withCO2 = true;
    row.decimals = 2;
    row.degreeText = "C";
    for (int s = 0; s < slots; ++s) {
        row.slotTimes.push_back(45300.0 + s * 1.0 / (slots / 28.0));
        row.slotTemps.push_back(200 + s % 37);
    }
    for (int c = 1; c <= kCells; ++c) {
        row.cells.push_back({c, 250, 7.5, "cell"});
        std::vector<double> v(static_cast<size_t>(slots));
        for (int s = 0; s < slots; ++s)
            v[static_cast<size_t>(s)] = value(c, s);
        row.o2mgl.push_back(v);
        row.co2mg.push_back(v);
    }
    const auto t0 = std::chrono::steady_clock::now();
    oxv::xlsx::TXlsxTemplate book(dir + "/301f.xlsx");
    oxv::Fill301fWorkbook(book, row);
    book.saveAs(dir + "/out.xlsx");
    return seconds(std::chrono::steady_clock::now() - t0);
}

double runPlain(const std::string& dir, int slots) {
    oxv::TRowExport row;
    row.name = "bench";
    row.stateText = "stopped";
    row.start = 45300;
    row.stop = 45328;
    row.withCO2 = true;
    for (int c = 1; c <= kCells; ++c)
        row.cells.push_back({c, 250, 0, value(c, slots - 1), "cell"});
    for (int s = 0; s < slots; ++s) {
        row.slotTimes.push_back(45300.0 + s * 28.0 / slots);
        row.slotTemps.push_back(200 + s % 37);
    }
    for (int c = 1; c <= kCells; ++c) {
        std::vector<double> v(static_cast<size_t>(slots));
        for (int s = 0; s < slots; ++s)
            v[static_cast<size_t>(s)] = value(c, s);
        row.o2.push_back(v);
        row.co2.push_back(v);
    }
    oxv::TExportOptions o;
    o.fValue = 2;
    const auto t0 = std::chrono::steady_clock::now();
    oxv::SaveXLS(row, dir + "/plain.xlsx", o, 45330);
    return seconds(std::chrono::steady_clock::now() - t0);
}

// Runs one kind in a child process; prints its time, file size and the child's peak memory.
int runChild(const char* kind, int slots, double minutes, double& seconds) {
    char tmpl[] = "/tmp/oxv-bench-reports-XXXXXX";
    const char* dirName = ::mkdtemp(tmpl);
    if (!dirName) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirName;
    const bool plain = std::strcmp(kind, "plain") == 0;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        double t = 0;
        try {
            t = plain ? runPlain(dir, slots) : run301f(dir, slots);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", kind, e.what());
            ::_exit(1);
        }
        std::FILE* f = std::fopen((dir + "/time").c_str(), "w");
        if (f) {
            std::fprintf(f, "%.3f", t);
            std::fclose(f);
        }
        ::_exit(0);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    double t = -1;
    if (std::FILE* f = std::fopen((dir + "/time").c_str(), "r")) {
        if (std::fscanf(f, "%lf", &t) != 1)
            t = -1;
        std::fclose(f);
    }
    const std::string out = dir + (plain ? "/plain.xlsx" : "/out.xlsx");
    std::error_code ec;
    const double mb = std::filesystem::exists(out) ? std::filesystem::file_size(out) / 1e6 : 0;
    // CPU time of the whole child (building the row included) tells more than the wall time on a
    // busy machine.
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    seconds = t;
    std::printf("%-5s  %d cells x %d slots (28 days at %g min, O2 and CO2)  time %.2f s  (child CPU %.2f s)  "
                "file %.1f MB  "
                "peak %.0f MB%s\n",
                kind, kCells, slots, minutes, t, cpu, mb, ru.ru_maxrss / 1024.0,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  FAILED");
    std::filesystem::remove_all(dir, ec);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 10;
    const int slots = static_cast<int>(28 * 1440 / minutes);
    int rc = 0;
    double times[2] = {-1, -1};
    int k = 0;
    for (const char* kind : {"301f", "plain"}) {
        if (argc <= 2 || std::strcmp(argv[2], kind) == 0)
            rc |= runChild(kind, slots, minutes, times[k]);
        ++k;
    }
    if (times[0] > 0 && times[1] > 0)
        std::printf("ratio 301f / plain (libxlsxwriter alone): %.2f\n", times[0] / times[1]);
    return rc;
}
