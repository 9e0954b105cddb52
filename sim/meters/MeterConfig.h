// Configuration lines that point the controller at simulated meters (for the demo home and the
// sim-meters tool).
#pragma once

#include <string>
#include <vector>

namespace oxv::sim {

// The [Oxvina] keys for a CDM on portPath that speaks the simulator's commands (no section line).
std::string CdmConfigLines(const std::string& portPath);

struct EC71MeterPlace {
    std::string portPath;
    int firstCell = 1, lastCell = 12;
};
// The [Oxvina] keys for EC71 meters (no section line); the frame sections are EC71SampleFrames().
std::string EC71ConfigLines(const std::vector<EC71MeterPlace>& meters);

} // namespace oxv::sim
