// oxvina-tool check-config on homes with settings in and out of their ranges: each value out of
// range is named with what the controller uses instead, a value with which measuring cannot run
// gives its own status, and the home's settings file is never written.
#include "RunTool.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace oxv::test {
namespace {

TEST(CheckConfig, eachValueOutOfRangeNamed_statusSaysWhetherTheControllerStarts) {
    struct Case {
        const char* ini;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"[Oxvina]\nmmTimerInt=2000\nCells=12\n", 0, {"every setting within its range"}},
        {"[Oxvina]\nmmTimerInt=600000\nCells=0\n",
         1,
         {"Setting [Oxvina] Cells=0 out of range (1 to 120), using 1.",
          "Setting [Oxvina] mmTimerInt=600000 out of range (100 to 60000), using 60000.",
          "2 setting(s) out of range; the controller starts with the values used"}},
        {"[Oxvina]\nFT_Baudrate=-1\n",
         3,
         {"Setting [Oxvina] FT_Baudrate=-1 out of range (300 to 3000000): measuring cannot run with it.",
          "the controller does not start with them"}},
        {"[USB]\nDevices=2\n[USBDevice-1]\nphysCells=1,2147483647\nDelayInFT_Read=60000\n"
         "[USBDevice-2]\nphysCells=7,12\nDelayInFT_Write=-5\n",
         1,
         {"Setting [USBDevice-1] physCells=1,2147483647 out of range (a device serves 1 to 6 of the cells 1 "
          "to "
          "120), using 1, 6.",
          "Setting [USBDevice-1] DelayInFT_Read=60000 out of range (0 to 1000 ms), using 1000.",
          "Setting [USBDevice-2] DelayInFT_Write=-5 out of range (0 to 1000 ms), using 0."}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir.file("home"));
        writeFile(dir.file("home/OxvinaNT.Ini"), c.ini);
        const TRun r = runTool(dir, {"check-config"});
        EXPECT_EQ(r.status, c.status) << c.ini << r.out << r.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << c.ini << "\n" << line << "\n" << r.out;
        EXPECT_EQ(readFile(dir.file("home/OxvinaNT.Ini")), c.ini) << "the home's settings file was written";
    }
}

TEST(CheckConfig, homeWithoutSettingsFile_saysSo) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("home"));
    const TRun r = runTool(dir, {"check-config"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no settings file"), std::string::npos) << r.err;
}

} // namespace
} // namespace oxv::test
