// The 301f workbook of a large row: 120 cells, one slot every `minutes` for 30 days (default 10,
// giving 4,320 slots and about half a million oxygen values, CO2 alike), filled into a small
// template and saved. Prints the time of filling and of saving and the peak memory.
#include "Form301f.h"
#include "NumTools.h"
#include "XlsxTemplate.h"

#include <sys/resource.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void writeTemplate(const std::string& path) {
    lxw_workbook* wb = workbook_new(path.c_str());
    workbook_add_worksheet(wb, "O2-RawData");
    workbook_add_worksheet(wb, "CO2-RawData");
    lxw_worksheet* cfg = workbook_add_worksheet(wb, "Test-Configuration");
    worksheet_write_formula(cfg, 15, 0, "=SUM(A14:A15)", nullptr);
    const char* names[][2] = {{"RowName", "B2"},     {"RowComment", "B3"}, {"RowState", "B6"},
                              {"RowStart", "B7"},    {"RowDuration", "B8"}, {"RowInterval", "B9"},
                              {"RowStop", "B10"},    {"NrCells", "B11"},    {"CellDescription", "A13"}};
    for (auto& n : names) workbook_define_name(wb, n[0], (std::string("='Test-Configuration'!") + n[1]).c_str());
    workbook_define_name(wb, "O2_Raw", "='O2-RawData'!$A$3");
    workbook_define_name(wb, "CO2_Raw", "='CO2-RawData'!$A$3");
    workbook_close(wb);
}

} // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char tmpl[] = "/tmp/oxv-bench-reports-XXXXXX";
    const char* dirName = ::mkdtemp(tmpl);
    if (!dirName) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirName;
    writeTemplate(dir + "/301f.xlsx");

    oxv::T301fSource row;
    row.name = "bench";
    row.withCO2 = true;
    row.decimals = 2;
    row.degreeText = "C";
    const int slots = 30 * 1440 / minutes;
    for (int s = 0; s < slots; ++s) {
        row.slotTimes.push_back(45300.0 + s * minutes / 1440.0);
        row.slotTemps.push_back(200 + s % 37);
    }
    for (int c = 1; c <= 120; ++c) {
        row.cells.push_back({c, 250, 7.5, "cell"});
        std::vector<double> v(static_cast<size_t>(slots));
        for (int s = 0; s < slots; ++s) v[static_cast<size_t>(s)] = s * 0.01 + c;
        row.o2mgl.push_back(v);
        row.co2mg.push_back(v);
    }

    auto t0 = std::chrono::steady_clock::now();
    oxv::xlsx::TXlsxTemplate book(dir + "/301f.xlsx");
    oxv::Fill301fWorkbook(book, row);
    auto t1 = std::chrono::steady_clock::now();
    book.saveAs(dir + "/out.xlsx");
    auto t2 = std::chrono::steady_clock::now();

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("301f: 120 cells x %d slots (O2 and CO2)\n", slots);
    std::printf("fill  %.2f s\nsave  %.2f s\nfile  %.1f MB\npeak  %.0f MB\n", seconds(t1 - t0), seconds(t2 - t1),
                std::filesystem::file_size(dir + "/out.xlsx") / 1e6, ru.ru_maxrss / 1024.0);
    std::filesystem::remove_all(dir);
    return 0;
}
