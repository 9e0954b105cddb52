// The texts of the main window's cells grid, built from the cell records without any widget; the
// analogue range check (TPlantCommands::checkAnalogueRange) runs while they are built.
#pragma once

#include "MainWindowHost.h"
#include "Row.h"

#include <array>
#include <string>
#include <vector>

namespace oxv::ui {

// The trimmed parts of an item list ("a|b|c").
std::vector<std::string> SplitBar(const std::string& text);

// Display modes (the items of the "Display" group).
enum TCellDisplayMode : int { dmCount = 0, dmO2 = 1, dmO2TS = 2, dmCO2 = 3, dmLF = 4 };

// Language texts the grid uses; loaded once (fromLanguageFile) and kept by the window.
struct TGridTexts {
    std::array<std::string, 13> cellStates; // [1..12], part before the first "|"
    std::string manometerClosed = "[I]", manometerOpen = "[X]";
    std::string rangeOut = "mA!", rangeIn = "mA*";
    std::string caseWord = "Case";

    static TGridTexts fromLanguageFile();
};

struct TCellsGridContent {
    static constexpr int kColumns = 7;
    int col0Width = 110;
    std::vector<std::array<std::string, kColumns>> rows; // (cells div 6) x 2 rows
};

// Grid geometry and texts for the configured cells in one display mode. Runs the analogue range
// check of every running mapped cell (it keeps its latch in the cell record and writes trace lines).
TCellsGridContent BuildCellsGrid(int mode, TMainWindowHost& host, const TGridTexts& texts);

// The colour class of a cell in the grid. Alarm: a running cell whose device reports its analogue
// input out of range.
enum class TCellShade { Free, Assigned, Running, Held, Stopped, Alarm };

// What the grid shows of a cell besides its texts: colour class, designation and row name.
struct TCellLook {
    TCellShade shade = TCellShade::Free;
    std::string designation, rowName;
};
// Per physical cell 1..120 (index 0 unused), from the cell records and the rows (GUI thread; the
// rows are read under TRowsReadScope).
std::vector<TCellLook> BuildCellLooks(const TCells& records, const std::vector<const TRow*>& rows);

// A running series' progress: time since its start, time to its planned end, share done (0..1).
struct TRowProgress {
    int uniqueNr = 0;
    std::string name;
    int cells = 0; // cells measuring
    double elapsed = 0, remaining = 0, share = 0;
};
std::vector<TRowProgress> RunningRowsProgress(const std::vector<const TRow*>& rows, TDateTime now);
// A span of days as "3 d 04:05" ("04:05" below a day).
std::string SpanText(double days);

// The header texts of group g (1-based): "a-b      [Case nn]" and the temperature line.
std::string GroupHeaderText(int g, const TMainWindowHost& host, const TGridTexts& texts);
std::string GroupTemperatureText(int g, const TMainWindowHost& host);

} // namespace oxv::ui
