// The program's version, as the start message, the configuration file and the test report give it.
#pragma once

namespace oxv {

inline constexpr const char* kVersionText = "2.6.4 (31.10.2023)";

} // namespace oxv
