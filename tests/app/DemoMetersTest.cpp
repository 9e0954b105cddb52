// Switching a demo home's CO2 measurement and starting its simulated meters.
#include "DemoMeters.h"
#include "DemoHome.h"
#include "SimPlant.h"
#include "TempDir.h"

#include "IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace oxv;

// Checks the option text that names a demo home's CO2 meter and the switch that rewrites the
// home's settings for it. The second test takes one home through Cdm, EC71 and None in that order,
// so each switch must also undo the keys of the meter before it. After each switch the settings
// are read afresh from the ini file and handed to TDemoMeters::start, which writes the ports of
// the meters it starts back into them.
TEST(DemoMeters, co2OptionText_parsedOrRefused) {
    const struct {
        const char* text;
        bool ok;
        TDemoCO2 kind;
    } cases[] = {{"cdm", true, TDemoCO2::Cdm},     {"EC71", true, TDemoCO2::EC71},
                 {" none ", true, TDemoCO2::None}, {"", false, TDemoCO2::Keep},
                 {"usb", false, TDemoCO2::Keep},   {"cdm210", false, TDemoCO2::Keep}};
    for (const auto& c : cases) {
        // Starts at Keep, the value a refused text must leave: "cdm210" begins like a known name
        // but is refused, while " none " passes despite its blanks.
        TDemoCO2 kind = TDemoCO2::Keep;
        EXPECT_EQ(ParseDemoCO2(c.text, kind), c.ok) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
    }
}

TEST(DemoMeters, switchingDemoHome_setsMeterPlantAndDeviceThenBack) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("demo");
    std::string error;
    ASSERT_TRUE(PrepareDemoHome(home, OXV_DEMO_FILES, &error)) << error;
    const std::string iniFile = home + "/OxvinaNT.Ini";

    ASSERT_TRUE(SwitchDemoHomeCO2(home, OXV_DEMO_FILES, TDemoCO2::Cdm, &error)) << error;
    {
        TIniFile ini(iniFile);
        EXPECT_TRUE(ini.readYesNo("Oxvina", "CDM_Present", "n"));
        EXPECT_FALSE(ini.readYesNo("Oxvina", "EC71_Present", "n"));
        EXPECT_TRUE(ini.readFlag("Oxvina", "withCO2", false)); // the grid's CO2 and LF modes
        EXPECT_EQ(ini.readString("Sim", "PlantFile", ""), "demo12-co2.ini");
        EXPECT_EQ(ini.readInteger("USB", "Devices", 0), 5);
        EXPECT_EQ(ini.readString("USBDevice-5", "physCells", ""), "7, 12");
        EXPECT_TRUE(std::filesystem::exists(home + "/demo12-co2.ini"));
        // The meters of a running demo take pseudo-terminals and write their paths into the ports.
        auto plant = std::make_shared<sim::TSimPlant>();
        ASSERT_TRUE(plant->load(home + "/demo12-co2.ini", &error)) << error;
        auto meters = TDemoMeters::start(ini, plant, &error);
        ASSERT_NE(meters, nullptr);
        EXPECT_NE(meters->cdm(), nullptr);
        // rfind with position 0 tests the start of the text only, so the result 0 means that the
        // port begins with /dev/pts/.
        EXPECT_EQ(ini.readString("Oxvina", "CDM_Port", "").rfind("/dev/pts/", 0), 0u);
    }

    ASSERT_TRUE(SwitchDemoHomeCO2(home, OXV_DEMO_FILES, TDemoCO2::EC71, &error)) << error;
    {
        // A new TIniFile, as the switch works on the home's path and the object of the last block
        // is gone.
        TIniFile ini(iniFile);
        EXPECT_FALSE(ini.readYesNo("Oxvina", "CDM_Present", "n"));
        EXPECT_TRUE(ini.readYesNo("Oxvina", "EC71_Present", "n"));
        EXPECT_EQ(ini.readInteger("Oxvina", "EC71_NrDevices", 0), 2);
        EXPECT_EQ(ini.readString("Oxvina", "EC71_2_CellRange", ""), "7, 12");
        EXPECT_EQ(ini.readString("EC71-SendMeasureData", "Name", ""), "SendMeasureData");
        auto meters = TDemoMeters::start(ini, std::make_shared<sim::TSimPlant>(), &error);
        ASSERT_NE(meters, nullptr);
        EXPECT_EQ(meters->ec71Count(), 2u);
        EXPECT_EQ(ini.readString("Oxvina", "EC71_2_Port", "").rfind("/dev/pts/", 0), 0u);
    }

    ASSERT_TRUE(SwitchDemoHomeCO2(home, OXV_DEMO_FILES, TDemoCO2::None, &error)) << error;
    TIniFile ini(iniFile);
    EXPECT_FALSE(ini.readYesNo("Oxvina", "CDM_Present", "n"));
    EXPECT_FALSE(ini.readYesNo("Oxvina", "EC71_Present", "n"));
    // The default is true here, so a missing key would fail; only a stored "off" passes.
    EXPECT_FALSE(ini.readFlag("Oxvina", "withCO2", true));
    EXPECT_EQ(TDemoMeters::start(ini, std::make_shared<sim::TSimPlant>(), &error), nullptr);
}
