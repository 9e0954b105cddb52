/*
 * Takes two simulated meters through the whole life of the instruments: install hooks, load the
 * configuration, start, save, stop. The order matters, since the hooks make the load fill meters
 * and calibration table, and the start then initialises the meters that were loaded.
 */
#include "InstrumentsSetup.h"
#include "CalibrationData.h"
#include "EC71.h"
#include "EC71SampleFrames.h"
#include "EC71Sim.h"
#include "FakeHost.h"
#include "TempDir.h"
#include "TestClock.h"
#include "WinSIO.h"

#include <gtest/gtest.h>

namespace oxv {
namespace {

TEST(InstrumentsSetup, configurationLoadFillsMetersAndCalibration_startUpInitialisesThem_saveWritesRecords) {
    test::TestClock clk;
    test::FakeHost host;
    SetInstrumentHost(&host);
    sim::TEC71Sim sim1, sim2;
    test::TempDir dir;
    const std::string file = dir.file("OxvinaNT.Ini");
    test::writeFile(file,
                    "[Oxvina]\nCells=12\nCOM_PathPattern=/dev/ttyUSB%d\nEC71_Present=1\nEC71_NrDevices=2\n"
                    "EC71_1_Port=" +
                        sim1.portPath() +
                        ", 9600, n, 8, 1\nEC71_1_CellRange=1, 6\n"
                        "EC71_2_Port=" +
                        sim2.portPath() +
                        ", 9600, n, 8, 1\nEC71_2_CellRange=7, 12\n"
                        "EC71_CalibrationValue-1-3=12.88, 111.8, \nEC71_sendFrameLine_nMax=500\n"
                        "[EC71-CalibrationData]\nC1-1=C;21.5;C;25;mS/cm;12.91;%;0.3;1.0023;-0.012\n" +
                        std::string(sim::EC71SampleFrames()));
    // Clears what earlier tests left in the global configuration, so the values checked below come
    // from the file.
    config() = TConfig();
    InstallInstrumentHooks();
    InstallInstrumentHooks(); // once is enough
    {
        TIniFile ini(file);
        config().load(ini);
    }
    EXPECT_EQ(ComPathPattern(), "/dev/ttyUSB%d");
    ASSERT_EQ(EC71Count(), 2);
    EXPECT_EQ(EC71Meter(2).label, "7-12");
    EXPECT_EQ(EC71Meter(2).sDev(), "EC71 [7-12]");
    EXPECT_EQ(EC71Meter(1).getFrameIndexByName("StartMeasure"), 14);
    EXPECT_NEAR(calibrationTable().get(9).point[0].mesura, 12.91, 1e-12); // cell 1's entry

    std::vector<std::string> tasks;
    StartInstruments([&](const std::string& t) { tasks.push_back(t); });
    // One task text is reported for the interface, not one for each of the two meters.
    EXPECT_EQ(tasks, std::vector<std::string>{"Initializing USB/RS232 EC71 interface..."});
    EXPECT_TRUE(EC71Meter(1).initialised.load());
    EXPECT_TRUE(EC71Meter(2).initialised.load());
    EXPECT_TRUE(host.messages.empty());

    {
        TIniFile ini(file);
        ASSERT_TRUE(config().saveConfig(ini));
    }
    // The file held just C1-1, so this line comes from the save: cell 9 is written with the values
    // it took over from cell 1, and the numbers keep their text form.
    EXPECT_NE(test::readFile(file).find("C9-1=C;21.5;C;25;mS/cm;12.91;%;0.3;1.0023;-0.012"),
              std::string::npos);

    // Closes the ports while the simulators, which are local to this test, still exist.
    StopInstruments();
    EXPECT_EQ(EC71Meter(1).handle.load(), kInvalidComHandle);
}

} // namespace
} // namespace oxv
