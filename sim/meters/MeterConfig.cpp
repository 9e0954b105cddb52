/*
 * Builds configuration text, one key per line, from the port paths and cell ranges of the
 * simulated meters.
 */
#include "MeterConfig.h"

namespace oxv::sim {

std::string CdmConfigLines(const std::string& portPath) {
    // The doubled backslash puts the characters \013 into the text, not a control byte.
    return "CDM_Present=1\nEC71_Present=0\nCDM_Port=" + portPath +
           ", 9600, n, 8, 1\n"
           "CDM_Cmd_Init=I\\013\nCDM_Cmd_Sample=S\\013\nCDM_Cmd_ReadDisplay=D\\013\nCDM_Cmd_Close=Q\\013\n";
}

std::string EC71ConfigLines(const std::vector<EC71MeterPlace>& meters) {
    std::string s = "CDM_Present=0\nEC71_Present=1\nEC71_NrDevices=" + std::to_string(meters.size()) + "\n";
    // Keys count from 1: meters[0] becomes EC71_1_Port. An empty list leaves just the three head
    // lines.
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        s += "EC71_" + n + "_Port=" + meters[i].portPath + ", 9600, n, 8, 1\n";
        s += "EC71_" + n + "_CellRange=" + std::to_string(meters[i].firstCell) + ", " +
             std::to_string(meters[i].lastCell) + "\n";
    }
    return s;
}

} // namespace oxv::sim
