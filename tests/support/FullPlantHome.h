// A home directory of the full plant (sim/plants/full120: 120 cells on 20 data devices, four case
// controls, two CO2 devices, backend "sim") with running series that have measured for a while: the
// row file and each series' data file as a controller leaves them, without running one. For the
// start-up test and benchmark. Header only: it needs the rows and the simulator, which only such
// tests link.
#pragma once

#include "Clock.h"
#include "Config.h"
#include "Lifecycle.h"
#include "Row.h"
#include "RowList.h"
#include "TempDir.h"

#include <string>

namespace oxv::test {

struct TFullPlantRows {
    int rows = 40; // series, each on cellsPerRow cells in turn from cell 1
    int cellsPerRow = 3;
    double days = 28;           // measured so far
    double intervalMinutes = 1; // slot interval
};

// OxvinaNT.Ini is the full plant's (sim/plants/full120-OxvinaNT.Ini) with the plant file found in
// the source tree and the series' data under "Data" in the home, followed by extra.
inline void writeFullPlantIni(const TempHome& home, const std::string& extra = std::string()) {
    std::string ini = readFile(sourceFile("sim/plants/full120-OxvinaNT.Ini"));
    const std::string key = "PlantFile=full120.ini";
    if (const auto at = ini.find(key); at != std::string::npos)
        ini.replace(at, key.size(), "PlantFile=" + sourceFile("sim/plants/full120.ini"));
    if (const auto at = ini.find("[Oxvina]\n"); at != std::string::npos)
        ini.insert(at + 9, "DataRoot=Data\n");
    home.writeIni(ini + extra);
}

// Writes the row file and the data files of home: the series were started layout.days before the
// clock's time now and have a slot each interval up to now (count values rising, temperatures
// constant). The clock stays where it is; the row list and the cell records are left as a start
// of those series leaves them (the caller clears them before a controller loads the home).
inline void writeFullPlantRows(const TempHome& home, const TFullPlantRows& layout) {
    ManualClock& clk = dynamic_cast<ManualClock&>(clock());
    const TDateTime now = clk.now();
    const TDateTime begin = now - layout.days;
    config().HomeDir = home.path();
    config().DataRoot = "Data";
    TRows& list = rows();
    list.setFileName(home.file("OxvinaNT.Row"));
    std::lock_guard lock(list.mutex());
    clk.set(begin);
    for (int r = 0; r < layout.rows; ++r) {
        TRow& row = *list.FindByUniqueNr(list.AddRow(0));
        row.Name = "Series " + std::to_string(r + 1);
        for (int i = 0; i < layout.cellsPerRow; ++i) {
            const int nr = r * layout.cellsPerRow + i + 1;
            row.AddCell(nr, "cell " + std::to_string(nr), 250, 0, 0, kNoReal, kNoReal, kNoReal);
        }
        row.extDuration = layout.days + 7;
        row.extDurationUnit = 2; // days
        row.extInterval = layout.intervalMinutes;
        row.extIntervalUnit = 0; // minutes
        StartRow(row, false);
        for (int i = 1; i <= row.NrCells; ++i)
            StartCell(row, i, -1);
        const double step = layout.intervalMinutes / 1440.0;
        for (TDateTime t = row.NextCycle; t < now; t += step) {
            const int k = row.appendSlot();
            row.RTV[static_cast<std::size_t>(k)] = {t, 215};
            for (int i = 1; i <= row.NrCells; ++i)
                row.RowCells[static_cast<std::size_t>(i)].Values[static_cast<std::size_t>(k)] = {k * 3 + i, 0,
                                                                                                 0};
            row.NextCycle = t + step;
        }
        row.RewriteDataFile();
    }
    clk.set(now);
    list.Save(false);
}

} // namespace oxv::test
