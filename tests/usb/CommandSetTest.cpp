#include "CommandSet.h"
#include "Clock.h"
#include "SimBackend.h"
#include "UsbTestSupport.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

using namespace oxv;
using namespace oxv::usb;
using namespace oxv::sim;

namespace {

struct FakeCells : TCellLink {
    struct Cell {
        int state = 1;
        int rowTact = 0; // 0 = no row
        int attrition = 0;
        int rowState = 0;
    };
    std::map<int, Cell> cells;
    int cellState(int c) const override { return at(c).state; }
    bool rowExists(int c) const override { return at(c).rowTact > 0; }
    int rowTact(int c) const override {
        accessSeen = accessSeen || runState().deviceAccess.load();
        return at(c).rowTact;
    }
    mutable bool accessSeen = false;
    int attritionDivider(int c) const override { return at(c).attrition; }
    int rowState(int c) const override { return at(c).rowState; }
    Cell at(int c) const {
        auto it = cells.find(c);
        return it == cells.end() ? Cell{} : it->second;
    }
};

} // namespace

class CommandSetTest : public oxv::test::UsbFixture {
protected:
    void SetUp() override {
        UsbFixture::SetUp();
        addData("D1", 1, 6);
        addData("D2", 7, 12);
        oxv::test::writeFile(dir.file("OxvinaNT.Ini"),
                             "[USB]\nDevices=2\n[USBDevice-1]\nSerialNr=D1\nType=1\nCase=1\nphysCells=1, 6\n"
                             "[USBDevice-2]\nSerialNr=D2\nType=1\nCase=1\nphysCells=7, 12\n");
    }
    void addData(const std::string& serial, int first, int last) {
        TSimDevice d;
        d.serial = serial;
        d.firstCell = first;
        d.lastCell = last;
        plant->addDevice(d);
    }
    void load() {
        TIniFile ini(dir.file("OxvinaNT.Ini"));
        list.USB_Init(0);
        list.loadDevices(ini);
    }
    std::vector<std::string> takeLog(const std::string& serial) {
        std::vector<std::string> out;
        plant->withDevice(serial, [&](TSimDevice& d) {
            out = d.log;
            d.log.clear();
        });
        return out;
    }
    // The settings written (lower-case commands) in order.
    std::vector<std::string> settings(const std::string& serial) {
        std::vector<std::string> out;
        for (const auto& c : takeLog(serial))
            if (!c.empty() && std::islower(static_cast<unsigned char>(c[0])))
                out.push_back(c);
        return out;
    }
    TSimPosition position(const std::string& serial, int k) {
        TSimPosition p;
        plant->withDevice(serial, [&](TSimDevice& d) { p = d.pos[static_cast<std::size_t>(k)]; });
        return p;
    }

    std::shared_ptr<TSimPlant> plant = std::make_shared<TSimPlant>();
    TOXVDeviceList list{std::make_shared<TSimBackend>(plant)};
    FakeCells cells;
    TUSBCommands cmds{list, cells};
};

TEST(CommandSetText, activeMaskBitsOneToSix) {
    EXPECT_EQ(ActiveText("6"), "110000");
    EXPECT_EQ(ActiveText("126"), "111111");
    EXPECT_EQ(ActiveText("1"), "000000"); // bit 0 is no position
    EXPECT_EQ(ActiveText("64"), "000001");
    EXPECT_EQ(ActiveText(""), "------");
}

TEST(CommandSetText, firmwareFeaturesByPlainTextComparison) {
    struct Case {
        const char* ident;
        bool h, t;
    } cases[] = {
        {"OXV/USB V1.3.1", false, false},
        {"OXV/USB V1.3.2", true, false},
        {"OXV/USB V1.4.0", true, false},
        {"OXV/USB V1.4.1", true, true},
        {"OXV/USB V2.0.0", true, true},
        {"(unknown)", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirmwareHasH(c.ident), c.h) << c.ident;
        EXPECT_EQ(FirmwareHasTQuery(c.ident), c.t) << c.ident;
    }
}

TEST_F(CommandSetTest, cellTact_positionAndTactDividedByThree) {
    load();
    struct Case {
        int rowTact;
        const char* setting;
        int deviceTact;
    } cases[] = {{3, "t3=1", 1}, {15, "t3=5", 5}, {60, "t3=20", 20}};
    for (const auto& c : cases) {
        cells.cells[9] = {4, c.rowTact, 2, 4};
        takeLog("D2");
        cmds.USB_SetCellTact(9);
        EXPECT_EQ(settings("D2"), (std::vector<std::string>{c.setting, "h3=2"}));
        EXPECT_EQ(position("D2", 3).tact, c.deviceTact);
    }
    EXPECT_EQ(list.device(2).errorCode.load(), 0);
}

TEST_F(CommandSetTest, cellTact_withoutRowSendsNothing) {
    load();
    takeLog("D1");
    cmds.USB_SetCellTact(2);
    EXPECT_TRUE(settings("D1").empty());
}

TEST_F(CommandSetTest, hSettingOnlyFromFirmware132) {
    struct Case {
        const char* ident;
        bool h;
    } cases[] = {{"OXV/USB V1.3.1", false}, {"OXV/USB V1.3.2", true}, {"OXV/USB V1.4.1", true}};
    for (const auto& c : cases) {
        plant->withDevice("D1", [&](TSimDevice& d) { d.ident = c.ident; });
        load();
        cells.cells[1] = {4, 30, 3, 4};
        takeLog("D1");
        cmds.USB_SetCellTact(1);
        const auto s = settings("D1");
        EXPECT_EQ(std::count(s.begin(), s.end(), "h1=3"), c.h ? 1 : 0) << c.ident;
        list.closeHandles();
    }
}

TEST_F(CommandSetTest, activeAndInactive_settingsAndReadBacksWithoutError) {
    load();
    cells.cells[8] = {4, 30, 0, 4};
    takeLog("D2");
    cmds.USB_SetCellActive(8);
    EXPECT_EQ(settings("D2"), (std::vector<std::string>{"t2=10", "h2=0", "a2=1", "b2=0"}));
    EXPECT_TRUE(position("D2", 2).active);
    cmds.USB_SetCellInactive(8);
    const auto log = takeLog("D2");
    EXPECT_EQ(log, (std::vector<std::string>{"a2=0", "A2", "t2=0", "T2", "c2=0", "C2"}));
    EXPECT_FALSE(position("D2", 2).active);
    EXPECT_EQ(position("D2", 2).tact, 0);
    EXPECT_EQ(list.device(2).errorCode.load(), 0);
}

// Two operations that overlap (a window action and a tick-side stop): whichever ends first, the
// access is held until both have ended and is free afterwards (a saved-and-restored flag stayed set
// for good, and every tick returned at once from then on).
TEST(DeviceAccess, overlappingHoldersLeaveItFreeWhenBothEnd) {
    for (bool firstEndsFirst : {true, false}) {
        auto a = std::make_unique<TDeviceAccessScope>();
        auto b = std::make_unique<TDeviceAccessScope>();
        (firstEndsFirst ? a : b).reset();
        EXPECT_TRUE(runState().deviceAccess.load());
        (firstEndsFirst ? b : a).reset();
        EXPECT_FALSE(runState().deviceAccess.load());
    }
}

TEST_F(CommandSetTest, deviceAccessFlagHeldDuringOperationsOnly) {
    load();
    cells.cells[1] = {4, 30, 0, 4};
    cmds.USB_SetCellActive(1);
    EXPECT_TRUE(cells.accessSeen);
    EXPECT_FALSE(runState().deviceAccess.load());
    runState().deviceAccess = true; // an outer operation holds it: still set afterwards
    cmds.USB_SetCellTact(1);
    EXPECT_TRUE(runState().deviceAccess.load());
}

// A row started on the GUI thread while the poll tick is talking to the devices: the operation
// raises the device-access flag and waits for the tick to end before it sends anything. Inside the
// tick (the periodic repair, a cell held by the alarm) it does not wait for the tick.
TEST_F(CommandSetTest, operationDuringTick_waitsForTickToEnd) {
    load();
    cells.cells[8] = {4, 30, 0, 4};
    takeLog("D2");
    // This thread plays the tick: an actor of the clock, running while it polls.
    const ClockActor tick;
    runState().usbTickBusy = true;
    std::atomic<bool> done{false};
    std::thread gui = StartClockThread([&] {
        cmds.USB_SetCellActive(8);
        done = true;
    });
    // The tick polls on for a second of clock time. Clock time passes only while every actor sleeps,
    // so an operation that did not wait for the tick would have sent its commands meanwhile (a few
    // characters with a delay after each).
    clk.sleepMs(1000);
    EXPECT_FALSE(done.load()) << "the operation did not wait for the tick";
    EXPECT_TRUE(runState().deviceAccess.load());
    EXPECT_TRUE(takeLog("D2").empty()) << "sent while the tick was polling";
    runState().usbTickBusy = false;
    {
        const ClockWait wait;
        gui.join();
    }
    EXPECT_EQ(settings("D2"), (std::vector<std::string>{"t2=10", "h2=0", "a2=1", "b2=0"}));
    EXPECT_FALSE(runState().deviceAccess.load());
}

TEST_F(CommandSetTest, operationInsideTick_doesNotWaitForItself) {
    load();
    cells.cells[8] = {4, 30, 0, 4};
    takeLog("D2");
    runState().usbTickBusy = true;
    {
        const TTickThreadScope tick;
        cmds.USB_SetCellInactive(8);
    }
    runState().usbTickBusy = false;
    EXPECT_EQ(settings("D2"), (std::vector<std::string>{"a2=0", "t2=0", "c2=0"}));
}

TEST_F(CommandSetTest, setI_allOnlineDataDevicesAndTactNumbersReset) {
    load();
    list.device(1).lastTactNr = 40;
    list.device(2).lastTactNr = 41;
    cmds.USB_Set_i(true, 0);
    int i1 = 0, i2 = 0;
    plant->withDevice("D1", [&](TSimDevice& d) { i1 = d.iValue(); });
    plant->withDevice("D2", [&](TSimDevice& d) { i2 = d.iValue(); });
    EXPECT_EQ(i1, 1);
    EXPECT_EQ(i2, 1);
    EXPECT_EQ(list.device(1).lastTactNr.load(), 0);
    EXPECT_EQ(list.device(2).lastTactNr.load(), 0);
    cmds.USB_Set_i(false, 8);
    plant->withDevice("D2", [&](TSimDevice& d) { i2 = d.iValue(); });
    EXPECT_EQ(i2, 0);
}

TEST_F(CommandSetTest, sentToEveryDataDeviceExceptThoseInError) {
    load();
    list.device(1).errorCode = 4;
    takeLog("D1");
    takeLog("D2");
    cmds.USB_Send_s();
    EXPECT_TRUE(takeLog("D1").empty());
    EXPECT_EQ(takeLog("D2"), std::vector<std::string>{"s"});
}

TEST_F(CommandSetTest, periodicRepair_runningCellReportedInactiveIsActivated) {
    load();
    cells.cells[9] = {4, 30, 0, 4}; // running, device knows nothing of it
    plant->withDevice("D2", [](TSimDevice& d) {
        d.pos[5].active = true; // cell 11: free but active in the device
        d.pos[5].tact = 10;
    });
    int stored = 0;
    plant->withDevice("D2", [&](TSimDevice& d) { stored = d.storeCount; });
    cmds.USB_setCells_ActiveAndTact();
    EXPECT_TRUE(position("D2", 3).active);
    EXPECT_EQ(position("D2", 3).tact, 10);
    EXPECT_FALSE(position("D2", 5).active);
    EXPECT_EQ(position("D2", 5).tact, 0);
    EXPECT_TRUE(traced("{set_ActiveAndTact} Cell 7-12: sActive=[000010]; sTact=[0;0;0;0;10;0]"));
    EXPECT_TRUE(traced(
        "{set_ActiveAndTact} Setting Cell-9 to Active; Cause= State = cs_Running: not active in Device; "
        "State = cs_Running: with Tact<=0; running Row: diff. Tact - 0;"));
    EXPECT_TRUE(traced(
        "{set_ActiveAndTact} Setting Cell-11 to Inactive; Cause= State <> cs_Running: active in Device; "
        "State <> cs_Running: with Tact>0;"));
    EXPECT_TRUE(traced("{set_ActiveAndTact} calling USB_StoreConfig(cell=12); Device=Cell 7-12"));
    int after = 0;
    plant->withDevice("D2", [&](TSimDevice& d) { after = d.storeCount; });
    EXPECT_EQ(after, stored + 1);

    // A second pass finds nothing to repair but still stores the settings.
    cmds.set_ActiveAndTact(2);
    EXPECT_EQ(tracedContaining("Setting Cell-9"), 1);
    plant->withDevice("D2", [&](TSimDevice& d) { after = d.storeCount; });
    EXPECT_EQ(after, stored + 2);
}

// A cell whose oxygen is held (suspended, O2 held) stays inactive in its device: the repair
// deactivates it when the device reports it active and never activates it; CO2 held counts O2.
TEST_F(CommandSetTest, periodicRepair_heldCellStaysInactive) {
    load();
    cells.cells[7] = {5, 30, 0, 4};  // suspended, the device still counts it
    cells.cells[8] = {10, 30, 0, 4}; // O2 held, inactive with tact 0 as the hold left it: nothing to do
    cells.cells[9] = {11, 30, 0, 4}; // CO2 held: O2 counts, the device must have it active
    plant->withDevice("D2", [](TSimDevice& d) {
        d.pos[1].active = true;
        d.pos[1].tact = 10;
    });
    cmds.USB_setCells_ActiveAndTact();
    EXPECT_FALSE(position("D2", 1).active);
    EXPECT_FALSE(position("D2", 2).active);
    EXPECT_TRUE(position("D2", 3).active);
    EXPECT_EQ(position("D2", 3).tact, 10);
    EXPECT_EQ(tracedContaining("Setting Cell-7 to Inactive (held)"), 1);
    EXPECT_EQ(tracedContaining("Setting Cell-8"), 0);
    EXPECT_EQ(tracedContaining("Setting Cell-9 to Active"), 1);
    // A second pass leaves the held cells alone.
    cmds.set_ActiveAndTact(2);
    EXPECT_EQ(tracedContaining("Setting Cell-7"), 1);
    EXPECT_EQ(tracedContaining("Setting Cell-8"), 0);
}

TEST_F(CommandSetTest, periodicRepair_olderFirmwareReadsTactsFromPoll) {
    plant->withDevice("D1", [](TSimDevice& d) {
        d.ident = "OXV/USB V1.3.5";
        d.pos[2].active = true;
        d.pos[2].tact = 5;
    });
    load();
    cells.cells[2] = {4, 15, 0, 4};
    takeLog("D1");
    cmds.set_ActiveAndTact(1);
    const auto log = takeLog("D1");
    EXPECT_EQ(std::count(log.begin(), log.end(), "T"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "V1"), 1);
    EXPECT_TRUE(traced("{set_ActiveAndTact} calling USB_StoreConfig(cell=6); Device=Cell 1-6") == false);
    EXPECT_EQ(tracedContaining("Setting Cell-2"), 0);
}

// A device back after an absence: cells that stopped meanwhile are made inactive, running ones it
// lost are activated, held ones made inactive (held while it was away, they dosed on); the device
// is asked for its active mask only, never
// polled, so the queue that the read-back reads next keeps every entry (a poll's report would be
// dropped by the read-back's first acknowledgement). The device's ident is not known yet.
TEST_F(CommandSetTest, afterAbsence_cellsMatchTheirStatesWithoutAPoll) {
    plant->withDevice("D2", [](TSimDevice& d) { d.ident = "OXV/USB V1.3.5"; });
    load();
    cells.cells[7] = {7, 30, 0, 4}; // stopped while the device was away: it still doses
    cells.cells[8] = {4, 30, 0, 4}; // started meanwhile: inactive in the device
    cells.cells[9] = {5, 30, 0, 4}; // suspended while away: still active in the device
    plant->withDevice("D2", [](TSimDevice& d) {
        d.pos[1].active = true;
        d.pos[1].tact = 10;
        d.pos[3].active = true;
        d.pos[3].tact = 10;
    });
    takeLog("D2");
    EXPECT_TRUE(cmds.matchCellsAfterAbsence(2));
    EXPECT_FALSE(position("D2", 1).active);
    EXPECT_EQ(position("D2", 1).tact, 0);
    EXPECT_TRUE(position("D2", 2).active);
    EXPECT_EQ(position("D2", 2).tact, 10);
    EXPECT_FALSE(position("D2", 3).active);
    const auto log = takeLog("D2");
    EXPECT_EQ(std::count(log.begin(), log.end(), "V1"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "T"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "A"), 1);
    // Nothing left to change: a second call sends no setting.
    EXPECT_FALSE(cmds.matchCellsAfterAbsence(2));
}
