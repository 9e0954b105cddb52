/*
 * Runs a TOXVDeviceList against a simulated plant and checks what start-up, lookup, re-open and
 * shutdown leave in its tables, in the trace and in the simulated devices. Tests put an ini text
 * into the fixture's directory, enumerate the bridges and then load the configured devices, which
 * are matched to the bridges by serial number. The fixture owns plant, backend and list together,
 * so a fault or extra device set before the load is met at start-up, and one set later by the next
 * command. Device numbers follow the configuration and bridge numbers follow the bus, both from 1;
 * iUSBDeviceList leads from the first to the second.
 */
#include "DeviceList.h"
#include "SimBackend.h"
#include "UsbTestSupport.h"

#include <algorithm>

using namespace oxv;
using namespace oxv::usb;
using namespace oxv::sim;

namespace {

// The macro has to expand to a string literal, because it is joined to the file name at compile
// time.
const char* kPlant = OXV_TEST_DATA_DIR "/plant6.ini";

// Type 1 is an O2 data device, 2 a case control and 3 a CO2 data device, as the dump test shows.
// The text ends with a newline and the section stays open, so a caller can append further keys to
// it, for example "lastTactNr=500\n".
std::string deviceSection(int n, const std::string& serial, int type, int caseNr, const std::string& cells) {
    std::string s = "[USBDevice-" + std::to_string(n) + "]\nSerialNr=" + serial +
                    "\nType=" + std::to_string(type) + "\nCase=" + std::to_string(caseNr) + "\n";
    // An empty range leaves the key out instead of writing an empty value; the case controls are
    // configured that way.
    if (!cells.empty())
        s += "physCells=" + cells + "\n";
    return s;
}

// The configuration of plant6.ini: D1 (1-6), D2 (7-12), case K1, CO2 G1 (1-6).
std::string standardConfig() {
    // The section numbers become the device numbers the tests use: D1 is 1, D2 is 2, K1 is 3 and
    // G1 is 4. The bridges come up in the same order, so here device and bridge numbers coincide.
    return "[USB]\nDevices=4\n" + deviceSection(1, "D1", 1, 1, "1, 6") +
           deviceSection(2, "D2", 1, 1, "7, 12") + deviceSection(3, "K1", 2, 1, "") +
           deviceSection(4, "G1", 3, 1, "1, 6");
}

} // namespace

class DeviceListTest : public oxv::test::UsbFixture {
protected:
    // The base class goes first because the rest builds on its set-up. A fatal failure here keeps
    // googletest from running the test body, so no test works on an empty plant.
    void SetUp() override {
        UsbFixture::SetUp();
        std::string error;
        ASSERT_TRUE(plant->load(kPlant, &error)) << error;
    }
    // Loads the device list from a configuration text the way start-up does.
    void load(const std::string& iniText) {
        // The file is overwritten on each call and the same list is filled again, which lets a
        // test load several configurations in turn.
        oxv::test::writeFile(dir.file("OxvinaNT.Ini"), iniText);
        TIniFile ini(dir.file("OxvinaNT.Ini"));
        // The bridges have to be listed before the devices are loaded: a configured serial that is
        // not among them puts its device offline with error 2.
        list.USB_Init(0);
        list.loadDevices(ini);
    }
    // The log is copied inside the callback, so the caller gets a snapshot that later commands do
    // not change.
    std::vector<std::string> log(const std::string& serial) {
        std::vector<std::string> out;
        plant->withDevice(serial, [&](TSimDevice& d) { out = d.log; });
        return out;
    }
    // The log holds commands without their closing '#', so "e" stands for a sent "e#". Whole
    // entries are compared: "a" does not match a longer command that begins with it.
    bool received(const std::string& serial, const std::string& cmd) {
        const auto l = log(serial);
        return std::find(l.begin(), l.end(), cmd) != l.end();
    }

    // The order of these three members matters: each initialiser uses the one before it, and
    // destruction runs the other way, so the list goes before its backend and plant.
    std::shared_ptr<TSimPlant> plant = std::make_shared<TSimPlant>();
    std::shared_ptr<TSimBackend> backend = std::make_shared<TSimBackend>(plant);
    TOXVDeviceList list{backend};
};

TEST_F(DeviceListTest, standardPlant_namesHandlesAndFirmware) {
    load(standardConfig());
    ASSERT_EQ(list.nUSBDevices(), 4);
    ASSERT_EQ(list.nDevices(), 4);
    // The full name is the case's name, a backslash and the log name; a case control has the
    // case's name for both.
    struct Expect {
        const char* fullName;
        const char* logName;
    } expect[] = {{"Case 1\\Cell 1-6", "Cell 1-6"},
                  {"Case 1\\Cell 7-12", "Cell 7-12"},
                  {"Case 1", "Case 1"},
                  {"Case 1\\CO2 1-6", "CO2 1-6"}};
    for (int n = 1; n <= 4; ++n) {
        const auto& d = list.device(n);
        EXPECT_EQ(list.fullName(n, false), expect[n - 1].fullName);
        EXPECT_EQ(d.logName, expect[n - 1].logName);
        EXPECT_TRUE(d.online);
        EXPECT_EQ(d.errorCode.load(), 0);
        EXPECT_EQ(d.AppName, "OXV/USB V1.4.1");
        // The handle is stored twice, in the device and in its bridge's entry, and the two must
        // agree after start-up.
        EXPECT_EQ(d.FTHandle.load(), list.usbEntry(d.iUSBDeviceList).FTHandle);
    }
    // With true as second argument the serial number and the current handle are appended, so the
    // expected text has to be built at run time.
    EXPECT_EQ(list.fullName(1, true),
              "Case 1\\Cell 1-6 [D1/" + std::to_string(list.device(1).FTHandle.load()) + "]");
    EXPECT_TRUE(received("G1", "e")); // CO2 devices get "e#" when set up
    EXPECT_FALSE(received("G1", "a"));
    EXPECT_TRUE(received("D1", "S"));
}

TEST_F(DeviceListTest, dumpListsBothTables) {
    load(standardConfig());
    const auto lines = list.dumpLines();
    auto has = [&](const std::string& cat, const std::string& text) {
        // Category and text must both match in full, including the two leading spaces of an entry.
        return std::find(lines.begin(), lines.end(), std::make_pair(cat, text)) != lines.end();
    };
    EXPECT_TRUE(has("OXV/USBDeviceList", "  USBDevices[3].SerialNr=K1"));
    EXPECT_TRUE(has("OXV/USBDeviceList", std::string(98, '-')));
    EXPECT_TRUE(has("OXV/DeviceList", "  Oxvina.Devices[2].fullName=Case 1\\Cell 7-12"));
    EXPECT_TRUE(has("OXV/DeviceList", "  Oxvina.Devices[2].physCellNr_From/To=7/12"));
    EXPECT_TRUE(has("OXV/DeviceList", "  Oxvina.Devices[3].Type=Case"));
    EXPECT_TRUE(has("OXV/DeviceList", "  Oxvina.Devices[4].Type=CO2-data"));
    EXPECT_TRUE(has("OXV/DeviceList", "  Oxvina.Devices[1].CO2-correctionFactor=1"));
    // The dump closes with an empty line in the device category.
    EXPECT_EQ(lines.back(), std::make_pair(std::string("OXV/DeviceList"), std::string()));
    EXPECT_TRUE(traced("{OXV/DeviceList}   Oxvina.Devices[1].Type=O2-data")); // loading dumps always
}

// The logical number is the physical one plus firstCell - 1: with 101, cells 7 to 12 are named 107
// to 112. Lookups go on using physical numbers, so cell 9 still finds device 2.
TEST_F(DeviceListTest, firstCellShiftsLogicalRangeOnly) {
    config().firstCell = 101;
    load(standardConfig());
    const auto& d = list.device(2);
    EXPECT_EQ(d.logName, "Cell 107-112");
    EXPECT_EQ(d.physCellNr_From, 7);
    EXPECT_EQ(d.physCellNr_To, 12);
    EXPECT_EQ(list.dataDeviceOfCell(9, true), 2);
}

// D1 is in case 2 but K1 controls case 1, so the part before the backslash stays empty. Number 3
// lies beyond the two loaded devices and gets the placeholder name.
TEST_F(DeviceListTest, dataDeviceOfCaseWithoutCaseControl_nameBeginsWithBackslash) {
    load("[USB]\nDevices=2\n" + deviceSection(1, "D1", 1, 2, "1, 6") + deviceSection(2, "K1", 2, 1, ""));
    EXPECT_EQ(list.fullName(1, false), "\\Cell 1-6");
    EXPECT_EQ(list.fullName(2, false), "Case 1");
    EXPECT_EQ(list.fullName(3, false), "(unknown?)");
}

TEST_F(DeviceListTest, duplicateSerialsInConfiguration_shareIndexAndHandle) {
    load("[USB]\nDevices=2\n" + deviceSection(1, "D2", 1, 1, "7, 12") +
         deviceSection(2, "D2", 1, 1, "7, 12"));
    // Both devices point to one entry of the bridge table, so a new handle for that bridge
    // concerns both of them.
    EXPECT_EQ(list.device(1).iUSBDeviceList, list.device(2).iUSBDeviceList);
    EXPECT_EQ(list.device(1).FTHandle.load(), list.device(2).FTHandle.load());
    EXPECT_EQ(list.deviceOfHandle(list.device(2).FTHandle.load()), 1); // lookups find the first
}

TEST_F(DeviceListTest, duplicateSerialsOnTheBus_lastBridgeWins) {
    TSimDevice clone;
    clone.serial = "D1";
    clone.firstCell = 1;
    clone.lastCell = 6;
    // The plant already has four devices, so the clone becomes bridge 5. It must be added before
    // the load, which is when the bus is listed.
    plant->addDevice(clone);
    load("[USB]\nDevices=1\n" + deviceSection(1, "D1", 1, 1, "1, 6"));
    EXPECT_EQ(list.nUSBDevices(), 5);
    EXPECT_EQ(list.device(1).iUSBDeviceList, 5);
    EXPECT_EQ(list.device(1).FTHandle.load(), list.usbEntry(5).FTHandle);
    EXPECT_TRUE(traced("{USB_Init}   USBDeviceList[1] and [5] have the same SerialNr=D1; a device configured "
                       "with it uses [5]"));
}

TEST_F(DeviceListTest, deviceNotOnBus_error2AndMessage) {
    load("[USB]\nDevices=1\n" + deviceSection(1, "X9", 1, 1, "1, 6"));
    const auto& d = list.device(1);
    EXPECT_FALSE(d.online);
    EXPECT_EQ(d.errorCode.load(), 2);
    EXPECT_EQ(d.errorMessage, "Startup: Device for Cell 1-6 (SerialNr=X9) not found !");
    EXPECT_NE(lastMessage().find("Device for Cell 1-6 (SerialNr=X9) not found !"), std::string::npos);
    // With true only online devices count, so cell 3 has none; with false the configured device is
    // found although it is missing from the bus.
    EXPECT_EQ(list.dataDeviceOfCell(3, true), 0);
    EXPECT_EQ(list.dataDeviceOfCell(3, false), 1);
}

TEST_F(DeviceListTest, deviceTactBelowStored_reportedAndTakenOver) {
    // A tact lasts 3 s, so 30 s give tact 10. That is below the stored 500, which is taken as a
    // restart of the device, and the device's own number replaces the stored one.
    clk.advanceSeconds(30); // the devices are at tact 10
    load("[USB]\nDevices=1\n" + deviceSection(1, "D1", 1, 1, "1, 6") + "lastTactNr=500\n");
    EXPECT_EQ(list.device(1).lastTactNr.load(), 10);
    EXPECT_NE(lastMessage().find("Device for cells Cell 1-6 restarted - data loss possible !"),
              std::string::npos);
}

// A transport delay out of range (a minute, the largest integer, below 0) is reported with the key,
// the value and what is used instead; no delay holds a command (or a stop) for more than a second.
TEST_F(DeviceListTest, deviceDelayOutOfRange_reportedAndClipped) {
    struct Case {
        const char* value;
        int used;
        bool reported;
    };
    // The permitted range is 0 to 1000 ms: larger values become 1000, negative ones 0, and 20
    // passes unchanged and unreported.
    const Case cases[] = {
        {"60000", 1000, true}, {"2147483647", 1000, true}, {"-5", 0, true}, {"20", 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        load("[USB]\nDevices=1\n" + deviceSection(1, "D1", 1, 1, "1, 6") + "DelayInFT_Read=" + c.value +
             "\nDelayInFT_Write=" + c.value + "\n");
        EXPECT_EQ(list.device(1).DelayInFT_Read, c.used);
        EXPECT_EQ(list.device(1).DelayInFT_Write, c.used);
        EXPECT_EQ(list.delayOfHandle(list.device(1).FTHandle.load()), c.used);
        const std::string text = std::string("Setting [USBDevice-1] DelayInFT_Read=") + c.value +
                                 " out of range (0 to 1000 ms), using " + std::to_string(c.used) + ".";
        // The text contains the configured value, so lines traced by earlier passes of the loop
        // are not counted again.
        EXPECT_EQ(tracedContaining(text), c.reported ? 1 : 0) << text;
    }
}

// A cell range no device can serve (the largest integer, beyond cell 120, backwards) is reported
// and narrowed: no loop over the device's cells runs past the table, no cell number overflows.
TEST_F(DeviceListTest, physCellsOutOfRange_reportedAndNarrowed) {
    struct Case {
        const char* cells;
        int from, to;
        bool reported;
    };
    // The start must lie in 1 to 120, or both ends become kNoInt, as for "0, 5". An end too far
    // away is cut to six cells, so "1, 2147483647" gives 1 to 6, and to the table's end, so "118,
    // 123" gives 118 to 120. An end before the start is raised to it: "6, 1" gives 6 to 6.
    const Case cases[] = {
        {"1, 6", 1, 6, false},
        {"1, 2147483647", 1, 6, true},
        {"2147483647, 2147483647", kNoInt, kNoInt, true},
        {"118, 123", 118, 120, true},
        {"6, 1", 6, 6, true},
        {"0, 5", kNoInt, kNoInt, true},
    };
    oxv::config().firstCell = 101; // the names add it to the physical numbers
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells);
        load("[USB]\nDevices=1\n" + deviceSection(1, "D1", 1, 1, c.cells));
        EXPECT_EQ(list.device(1).physCellNr_From, c.from);
        EXPECT_EQ(list.device(1).physCellNr_To, c.to);
        EXPECT_EQ(
            tracedContaining(std::string("Setting [USBDevice-1] physCells=") + c.cells + " out of range"),
            c.reported ? 1 : 0);
    }
    oxv::config().firstCell = 1;
}

TEST_F(DeviceListTest, moreThanFortyDevicesOrBridges_tablesNotOverrun) {
    // With the plant's own four this makes 45 bridges. X0 is bridge 5, so X35 is bridge 40 and X36
    // would be bridge 41, which no longer fits.
    for (int i = 0; i < 41; ++i) {
        TSimDevice d;
        d.serial = "X" + std::to_string(i);
        d.type = 2;
        plant->addDevice(d);
    }
    std::string ini = "[USB]\nDevices=45\n";
    // Device n is configured with serial Xn, so device 35 finds its bridge and device 36 does not.
    // Devices 41 to 45 are dropped from the device table.
    for (int n = 1; n <= 45; ++n)
        ini += deviceSection(n, "X" + std::to_string(n), 2, n, "");
    load(ini);
    EXPECT_EQ(list.nUSBDevices(), 40);
    EXPECT_EQ(list.nDevices(), 40);
    EXPECT_TRUE(list.device(35).online); // X35 is bridge 40, the last one kept
    EXPECT_FALSE(list.device(36).online);
}

TEST_F(DeviceListTest, lookupsByCellCaseAndHandle) {
    load(standardConfig());
    EXPECT_EQ(list.dataDeviceOfCell(9, true), 2);
    // The position counts from 1 within the device's range: 9 - 7 + 1 = 3. A cell outside the
    // range gives 0, as for device 1, which ends at cell 6.
    EXPECT_EQ(list.positionOfCell(2, 9), 3);
    EXPECT_EQ(list.positionOfCell(1, 9), 0);
    EXPECT_EQ(list.co2DeviceOfCell(4, true), 4);
    // G1 covers only cells 1 to 6, and 0 means that no device was found.
    EXPECT_EQ(list.co2DeviceOfCell(9, true), 0);
    EXPECT_EQ(list.caseOfCell(9), 1);
    EXPECT_EQ(list.caseDeviceOfCase(1, true), 3);
    EXPECT_EQ(list.caseDeviceOfCase(2, false), 0);
    const FtHandle h = list.device(2).FTHandle.load();
    EXPECT_EQ(list.deviceOfHandle(h), 2);
    EXPECT_EQ(list.delayOfHandle(h), 5);
    list.setErrorOfHandle(h, 18);
    EXPECT_EQ(list.errorOfHandle(h), 18);
    // An unknown handle is answered with fixed values: delay 5, the same as a device without the
    // key, error -1 and the placeholder name.
    EXPECT_EQ(list.delayOfHandle(999), 5);
    EXPECT_EQ(list.errorOfHandle(999), -1);
    EXPECT_EQ(list.fullNameOfHandle(999, true), "(unknown?)");
}

TEST_F(DeviceListTest, reOpenOfMissingSerial_changesOnlyTraces) {
    load(standardConfig());
    const FtHandle before = list.device(1).FTHandle.load();
    // The first argument is a number in the bridge table, not a device number. When the serial is
    // not on the bus, the old handle stays in both tables.
    list.USB_ReOpen(1, "NOPE");
    EXPECT_EQ(list.device(1).FTHandle.load(), before);
    EXPECT_EQ(list.usbEntry(1).FTHandle, before);
    EXPECT_TRUE(traced("{USB-HW} ReOpen Oxvina.USB_Device-1"));
    EXPECT_TRUE(traced("{USB_ReOpen} get_FTDeviceCount returns nDevs=4"));
    list.USB_ReOpen(99, "D1"); // outside the table: nothing written
    EXPECT_EQ(list.device(1).FTHandle.load(), before);
}

TEST_F(DeviceListTest, reOpenAfterUnplug_newHandleAndAnswersAgain) {
    load(standardConfig());
    const FtHandle old = list.device(2).FTHandle.load();
    // The fault strikes after the load, so the next command meets it: the answer is empty and
    // error 4 is stored at the device that owns the handle.
    plant->setFault("D2", TSimFault::Absent, true);
    EXPECT_EQ(list.protocol().getAnswer(old, "S#", "S="), "");
    EXPECT_EQ(list.device(2).errorCode.load(), 4);
    plant->setFault("D2", TSimFault::Absent, false);
    list.USB_ReOpen(2, "D2");
    const FtHandle h = list.device(2).FTHandle.load();
    // A re-open gives a different handle, so a caller that kept the old number has to fetch it
    // from the list again.
    EXPECT_NE(h, old);
    EXPECT_EQ(list.device(2).errorCode.load(), 4); // kept until the next answer
    EXPECT_EQ(list.protocol().getAnswer(h, "Z#", "Z="), "OXV/USB V1.4.1");
    EXPECT_EQ(list.device(2).errorCode.load(), 0);
    EXPECT_TRUE(traced("{USB-HW} ReOpen: OXVDevices[2].logName=Cell 7-12"));
}

TEST_F(DeviceListTest, reOpenOfBridgeStillOnTheBus_works) {
    load(standardConfig());
    plant->setFault("D1", TSimFault::Silent, true);
    list.protocol().getAnswer(list.device(1).FTHandle.load(), "S#", "S=");
    plant->setFault("D1", TSimFault::Silent, false);
    // The list itself still holds this bridge, and a bridge that is open refuses a second open, so
    // the re-open depends on the old handle being released first.
    list.USB_ReOpen(1, "D1");
    EXPECT_GT(list.device(1).FTHandle.load(), 0);
    // The clock has not been advanced since the start, so the device is still at tact 0.
    EXPECT_EQ(list.protocol().getAnswer(list.device(1).FTHandle.load(), "S#", "S="), "0");
}

// The queues stay: what the devices counted after the last read belongs to the next start.
TEST_F(DeviceListTest, closeHW_idlesDevicesKeepsQueuesAndClosesBridges) {
    // This has to be set before the load, because start-up decides by it which command the CO2
    // devices get.
    config().CDM_Present = true;
    load(standardConfig());
    EXPECT_TRUE(received("G1", "a")); // with a CDM the CO2 devices get "a#" at start-up
    clk.advanceSeconds(30);
    std::size_t queued = 0;
    plant->withDevice("D1", [&](TSimDevice& d) { queued = d.queueSize(); });
    // One entry is queued per 3 s tact, so 30 s leave ten.
    EXPECT_EQ(queued, 10u);
    list.Close_HW();
    plant->withDevice("D1", [&](TSimDevice& d) { queued = d.queueSize(); });
    EXPECT_EQ(queued, 10u);
    EXPECT_FALSE(received("D1", "f0"));
    EXPECT_EQ(log("G1").back(), "a");
    int got = 0;
    char buf[8];
    // Whatever handle the entry holds after closing, the backend must no longer accept it.
    EXPECT_EQ(backend->readQueued(list.usbEntry(1).FTHandle, buf, 8, got), FT_INVALID_HANDLE);
}

TEST_F(DeviceListTest, hooksLoadAndSaveDeviceKeys) {
    // With the hooks in place config() loads and saves the device sections too, so this test does
    // without the fixture's load().
    InstallDeviceHooks(list);
    oxv::test::writeFile(dir.file("OxvinaNT.Ini"),
                         "[USB]\nDevices=4\n" + deviceSection(1, "D1", 1, 1, "1, 6") +
                             deviceSection(2, "D2", 1, 1, "7, 12") + deviceSection(3, "K1", 2, 1, "") +
                             "lastTemp=21,75\n" + deviceSection(4, "G1", 3, 1, "1, 6"));
    TIniFile ini(dir.file("OxvinaNT.Ini"));
    config().load(ini);
    ASSERT_EQ(list.nDevices(), 4);
    // The file has a decimal comma, which is accepted on reading; on saving the value is written
    // with a point, as checked below.
    EXPECT_DOUBLE_EQ(list.device(3).temperature.load(), 21.75);
    EXPECT_DOUBLE_EQ(list.lastCaseTemp(), 21.75);
    list.device(1).lastTactNr = 77;
    config().saveState(ini);
    config().saveConfig(ini);
    // A second TIniFile reads the file again, so the checks see what was written to disk and not
    // what the first object holds.
    TIniFile back(dir.file("OxvinaNT.Ini"));
    EXPECT_EQ(back.readInteger("USBDevice-1", "lastTactNr", 0), 77);
    EXPECT_EQ(back.readString("USBDevice-2", "physCells", ""), "7, 12");
    // This key was not in the loaded file; saving adds it with its default. A case control, on the
    // other hand, gets no physCells key.
    EXPECT_EQ(back.readString("USBDevice-1", "Master", ""), "0");
    EXPECT_EQ(back.readString("USBDevice-3", "lastTemp", ""), "21.75");
    EXPECT_FALSE(back.valueExists("USBDevice-3", "physCells"));
    // The hooks were installed for this test's list, which is destroyed with the fixture, so they
    // must not outlive it.
    RemoveDeviceHooks();
}

// No answer must not be taken for tact 0, or the stored 500 would be lost and a restart reported.
// The device counts as online because its bridge was found; the silence shows only in error 4 and
// the empty AppName.
TEST_F(DeviceListTest, silentDeviceAtStart_storedTactNumberKept) {
    plant->setFault("D1", TSimFault::Silent, true);
    load("[USB]\nDevices=1\n" + deviceSection(1, "D1", 1, 1, "1, 6") + "lastTactNr=500\n");
    const auto& d = list.device(1);
    EXPECT_TRUE(d.online);
    EXPECT_EQ(d.errorCode.load(), 4);
    EXPECT_EQ(d.AppName, "");
    EXPECT_EQ(d.lastTactNr.load(), 500);
    EXPECT_EQ(lastMessage().find("restarted"), std::string::npos);
}

TEST_F(DeviceListTest, bridgeClaimedElsewhere_handleMinusOneAndFirstCommandFails) {
    FtHandle other = 0;
    // The backend counts bridges from 0, so this is entry 1 of the list. The bridge has to be
    // taken before the load, which tries to open it.
    ASSERT_EQ(backend->open(0, other), FT_OK); // another program holds D1
    load("[USB]\nDevices=1\n" + deviceSection(1, "D1", 1, 1, "1, 6"));
    const auto& d = list.device(1);
    EXPECT_EQ(list.usbEntry(1).FTHandle, kBadHandle);
    // Online says that the serial was found on the bus, not that the bridge could be opened; the
    // error code comes from the first command written to the bad handle.
    EXPECT_TRUE(d.online);
    EXPECT_EQ(d.FTHandle.load(), kBadHandle);
    EXPECT_EQ(d.errorCode.load(), FT_INVALID_HANDLE);
    // no case control is configured, so the name begins with the backslash
    EXPECT_TRUE(traced("{FT.DLL/FT_Write} \\Cell 1-6:  - Invalid handle..."));
}

TEST_F(DeviceListTest, refreshAfterClose_enumeratesAndOpensAgain) {
    load(standardConfig());
    list.Close_HW();
    load(standardConfig());
    // The tables are built anew: a second load appending to them would give 8 bridges.
    EXPECT_EQ(list.nUSBDevices(), 4);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_GT(list.device(n).FTHandle.load(), 0);
        EXPECT_EQ(list.device(n).AppName, "OXV/USB V1.4.1");
    }
    load(standardConfig()); // also without closing first: our own handles do not block the bridges
    EXPECT_EQ(list.device(1).AppName, "OXV/USB V1.4.1");
}
