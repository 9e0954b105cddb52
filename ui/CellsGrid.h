// The texts of the main window's cells grid, built from the cell records without any widget, and
// the analogue range check that runs while they are built.
#pragma once

#include "MainWindowHost.h"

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
TCellsGridContent BuildCellsGrid(int mode, const TMainWindowHost& host, const TGridTexts& texts);

// The range check of one running cell with the last tact number of its data device.
void CheckAnalogueRange(int cell, int lastTactNr);

// The header texts of group g (1-based): "a-b      [Case nn]" and the temperature line.
std::string GroupHeaderText(int g, const TMainWindowHost& host, const TGridTexts& texts);
std::string GroupTemperatureText(int g, const TMainWindowHost& host);

} // namespace oxv::ui
