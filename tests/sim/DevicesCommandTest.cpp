// oxvina-tool devices on the 12-cell demo plant and on the libftdi backend without bridges.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {

// Runs through the shell, so the home path is quoted against spaces and 2>&1 puts error messages
// into the same text as normal output. The result is the tool's exit code, or -1 when the pipe
// can't be opened or the tool is ended by a signal.
int runTool(const std::string& home, std::string& out) {
    const std::string cmd = std::string(OXVINA_TOOL_BIN) + " --home '" + home + "' devices 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    out.clear();
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(DevicesCommand, demoPlant_listsDevicesWithFirmwareAndExitsZero) {
    oxv::test::TempDir home;
    std::filesystem::copy_file(OXV_SOURCE_DIR "/sim/plants/demo12-OxvinaNT.Ini", home.file("OxvinaNT.Ini"));
    std::filesystem::copy_file(OXV_SOURCE_DIR "/sim/plants/demo12.ini", home.file("demo12.ini"));
    std::string out;
    ASSERT_EQ(runTool(home.path(), out), 0) << out;
    EXPECT_NE(out.find("USB bridges found: 4"), std::string::npos) << out;
    // Both checks count from one in the plant file's order: the fourth bridge is OXV12G01. The
    // doubled backslash is one character in the output.
    EXPECT_NE(out.find("{OXV/DeviceList}   Oxvina.Devices[2].fullName=Case 1\\Cell 7-12"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Device 4: Case 1\\CO2 1-6 [OXV12G01/4]"), std::string::npos) << out;
    EXPECT_NE(out.find("firmware OXV/USB V1.4.1"), std::string::npos) << out;
}

TEST(DevicesCommand, missingPlantFile_reportedWithExitOne) {
    oxv::test::TempDir home;
    oxv::test::writeFile(home.file("OxvinaNT.Ini"), "[FT232R]\nBackend=sim\n[Sim]\nPlantFile=nowhere.ini\n");
    std::string out;
    // The exit code alone would not tell which setting failed, so the message must name the file.
    EXPECT_EQ(runTool(home.path(), out), 1);
    EXPECT_NE(out.find("nowhere.ini"), std::string::npos) << out;
}

TEST(DevicesCommand, libftdiWithoutBridges_zeroDevicesExitZero) {
    oxv::test::TempDir home;
    std::string out;
    // The home directory is empty: with no OxvinaNT.Ini the tool falls back to libftdi.
    ASSERT_EQ(runTool(home.path(), out), 0) << out;
    EXPECT_NE(out.find("Backend: libftdi"), std::string::npos) << out;
    // The count depends on the hardware of the machine, so only this last check is skipped.
    if (out.find("USB bridges found: 0") == std::string::npos)
        GTEST_SKIP() << "FT232R bridges are attached to this machine";
}
