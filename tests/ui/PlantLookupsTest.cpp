// The window's look-ups over a device list loaded from the simulated plant: group case and
// temperature, last tact number, and the device error list.
#include "UiFixture.h"

#include "PlantLookups.h"
#include "SimBackend.h"

namespace oxv::ui::test {
namespace {

// The fixture writes an ini file with four devices, loads it into a device list backed by a
// simulated plant, and the tests then set fields on those devices by hand and ask the look-ups
// about them. Device numbers follow the ini sections, so device(1) is D1 and device(3) is the case
// control K1.
class PlantLookupsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        std::string error;
        ASSERT_TRUE(plant->load(std::string(OXV_TEST_DATA_DIR) + "/plant6.ini", &error)) << error;
        // D1 (cells 1-6) in case 2, D2 (7-12) in case 1, case control K1 for case 2, D3 missing.
        oxv::test::writeFile(tmp.file("OxvinaNT.Ini"),
                             "[USB]\nDevices=4\n"
                             "[USBDevice-1]\nSerialNr=D1\nType=1\nCase=2\nphysCells=1, 6\n"
                             "[USBDevice-2]\nSerialNr=D2\nType=1\nCase=1\nphysCells=7, 12\n"
                             "[USBDevice-3]\nSerialNr=K1\nType=2\nCase=2\n"
                             "[USBDevice-4]\nSerialNr=D3\nType=1\nCase=3\nphysCells=13, 18\n");
        TIniFile ini(tmp.file("OxvinaNT.Ini"));
        list.USB_Init(0);
        list.loadDevices(ini);
    }
    void TearDown() override {
        list.closeHandles();
        UiTest::TearDown();
    }

    // Must stand before list, because members are initialised in declaration order and list builds
    // its backend from plant.
    std::shared_ptr<sim::TSimPlant> plant = std::make_shared<sim::TSimPlant>();
    usb::TOXVDeviceList list{std::make_shared<sim::TSimBackend>(plant)};
};

TEST_F(PlantLookupsTest, groupLookups_followTheDataDeviceOfTheCell) {
    // K1 supplies 22.5 for case 2, while case 1 has no case control and so gives no value. Cell 6
    // is the last of D1's range 1-6 and gets its 17; cell 19 is in no range and gives 0.
    list.device(3).temperature = 22.5;
    list.device(1).lastTactNr = 17;
    EXPECT_EQ(DataDeviceCaseOfCell(list, 1), 2);
    EXPECT_EQ(DataDeviceCaseOfCell(list, 7), 1);
    EXPECT_EQ(DataDeviceCaseOfCell(list, 19), 0);
    EXPECT_EQ(CaseTemperature(list, 2), std::optional<double>(22.5));
    EXPECT_EQ(CaseTemperature(list, 1), std::nullopt);
    EXPECT_EQ(LastTactNrOfCell(list, 6), 17);
    EXPECT_EQ(LastTactNrOfCell(list, 19), 0);
}

TEST_F(PlantLookupsTest, deviceFaults_listDevicesInErrorThenMetersNotReady) {
    // Clears whatever loading left on the devices, D3 being absent from the plant, so that device
    // 2 is the only one in error.
    for (int n = 1; n <= list.nDevices(); ++n) {
        list.device(n).errorCode = 0;
        list.device(n).errorMessage.clear();
    }
    list.device(2).errorCode = 4;
    list.device(2).errorMessage = "no answer";
    const std::vector<TMeterState> meters = {{"EC71-1", true, true, "ok"},
                                             {"EC71-2", true, false, "offline"}};
    const std::vector<TDeviceFault> faults = DeviceFaults(list, meters);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].name, list.device(2).logName);
    EXPECT_EQ(faults[0].message, "no answer");
    EXPECT_EQ(faults[1].name, "EC71 (EC71-2)");
    EXPECT_EQ(faults[1].message, "offline");
}

} // namespace
} // namespace oxv::ui::test
