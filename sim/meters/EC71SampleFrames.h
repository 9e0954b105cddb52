// The sample EC71 frame set (the 24 frame sections) that the simulated meter understands.
#pragma once

namespace oxv::sim {
const char* EC71SampleFrames();
}
