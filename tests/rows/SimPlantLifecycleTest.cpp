// A row's lifecycle against the simulated plant: the cell model's device commands go through the
// real command set and device list to simulated data devices.
#include "CommandSet.h"
#include "DeviceList.h"
#include "IniFile.h"
#include "LifecycleFixture.h"
#include "SimBackend.h"
#include "SimPlant.h"

#include <memory>

namespace oxv::test {
namespace {

// The cell model and the row list as the command set sees them.
struct CellLink : usb::TCellLink {
    // Goes from the cell's owner number to the registered row; null if no row has that number, in
    // which case the queries below answer false or 0.
    static const TRow* rowOf(int c) { return rowRegistry().find(cells()[c].Owner.load()); }
    int cellState(int c) const override { return cells().GetState(c); }
    bool rowExists(int c) const override { return rowOf(c) != nullptr; }
    int rowTact(int c) const override { return rowOf(c) ? rowOf(c)->Tact : 0; }
    int attritionDivider(int c) const override { return rowOf(c) ? rowOf(c)->AttritionDivider : 0; }
    int rowState(int c) const override { return rowOf(c) ? rowOf(c)->State : 0; }
};

// Passes the cell model's device commands on to the command set. It keeps only a reference, so the
// command set must outlive it.
struct DeviceCommands : TCellDeviceCommands {
    explicit DeviceCommands(usb::TUSBCommands& c) : usb(c) {}
    void USB_SetCellTact(int cell) override { usb.USB_SetCellTact(cell); }
    void USB_SetCellActive(int cell) override { usb.USB_SetCellActive(cell); }
    void USB_SetCellInactive(int cell) override { usb.USB_SetCellInactive(cell); }
    void USB_StoreConfig(int cell) override { usb.USB_StoreConfig(cell); }
    usb::TUSBCommands& usb;
};

class SimPlantLifecycleTest : public LifecycleFixture {
protected:
    void SetUp() override {
        LifecycleFixture::SetUp();
        config().DelayBetweenFT_Write_Read = 0;
        sim::TSimDevice d;
        d.serial = "D1";
        d.firstCell = 1;
        d.lastCell = 6;
        plant->addDevice(d);
        // The ini section and the simulated device must agree: the serial D1 links them, and both
        // cover cells 1 to 6.
        writeFile(m_dir.file("OxvinaNT.Ini"),
                  "[USB]\nDevices=1\n[USBDevice-1]\nSerialNr=D1\nType=1\nCase=1\nphysCells=1, 6\n");
        TIniFile ini(m_dir.file("OxvinaNT.Ini"));
        list.USB_Init(0);
        list.loadDevices(ini);
        // From here on the cell model's commands reach the simulated plant, so this has to happen
        // before a test starts a row.
        cells().setDeviceCommands(&commands);
    }
    void TearDown() override { list.closeHandles(); }
    // Returns a copy taken inside withDevice, so it shows one moment only; call it again after the
    // plant has changed. Since the device starts at cell 1, position k belongs to cell k.
    sim::TSimPosition position(int k) {
        sim::TSimPosition p;
        plant->withDevice("D1", [&](sim::TSimDevice& d) { p = d.pos[static_cast<std::size_t>(k)]; });
        return p;
    }

    // The order of these members matters: each is built from the ones above it, and destruction
    // runs the other way round.
    std::shared_ptr<sim::TSimPlant> plant = std::make_shared<sim::TSimPlant>();
    usb::TOXVDeviceList list{std::make_shared<sim::TSimBackend>(plant)};
    CellLink link;
    usb::TUSBCommands usbCommands{list, link};
    DeviceCommands commands{usbCommands};
};

TEST_F(SimPlantLifecycleTest, startedRow_activatesItsPositionsAndStoppingDeactivatesThem) {
    TRow& row = newRow("Plant", {1, 2});
    row.extDuration = 3;
    row.extDurationUnit = 1; // 3 h
    startAll(row);
    EXPECT_TRUE(position(1).active);
    EXPECT_TRUE(position(2).active);
    EXPECT_FALSE(position(3).active);
    EXPECT_EQ(position(1).tact, 1); // row tact 3 s
    // The 3 h row needs about 180 passes; the limit of 200 only keeps a row that never ends from
    // looping forever. Within a pass, time moves first, then the plant, then the counts, so that
    // UpdateAll works with the impulses of that same minute.
    for (int minute = 1; minute <= 200 && row.State == 4; ++minute) {
        m_clock.advanceMs(60 * 1000);
        plant->advance();
        for (int nr = 1; nr <= 2; ++nr)
            cells().SetCount(nr, static_cast<int>(plant->impulses(nr))); // what the poll would count
        rows().UpdateAll(false);
    }
    EXPECT_EQ(row.State, 7);
    EXPECT_EQ(row.iRTV, 4); // after 1 min, 1 h 1 min, 2 h 1 min, and at the end
    // The plant has not advanced since the last pass, so its total still equals the value in the
    // final slot.
    EXPECT_EQ(row.RowCells[1].Values[4].O2, plant->impulses(1));
    // Nothing here stops the row explicitly: reaching its duration during UpdateAll is what must
    // switch the positions off.
    EXPECT_FALSE(position(1).active);
    EXPECT_FALSE(position(2).active);
    EXPECT_EQ(list.device(1).errorCode.load(), 0);
}

} // namespace
} // namespace oxv::test
