// The per-cell device operations the cell and row logic call (tact, active, inactive, store, "i",
// "s") and the periodic comparison of the devices' settings with the cell states.
#pragma once

#include "DeviceList.h"

#include <functional>
#include <string>

namespace oxv::usb {

// What the command set needs to know about a cell and its row; the measurement engine implements
// it over its cell records and row list.
class TCellLink {
public:
    virtual ~TCellLink() = default;
    virtual int cellState(int cell) const = 0;  // cell state of the physical cell
    virtual bool rowExists(int cell) const = 0; // the cell's owner row exists
    virtual int rowTact(int cell) const = 0;    // row tact in seconds
    virtual int attritionDivider(int cell) const = 0;
    virtual int rowState(int cell) const = 0; // 0 when the cell has no row
};

// Cell states that count as running (active in the data device).
bool IsRunningState(int state);

// Firmware features, by plain byte-wise comparison of the "Z#" ident.
bool FirmwareHasH(const std::string& ident);      // >= "OXV/USB V1.3.2"
bool FirmwareHasTQuery(const std::string& ident); // >= "OXV/USB V1.4.1", not "(unknown)"

// Six "1"/"0" characters for bits 1..6 of an "A=" mask; "------" for no answer.
std::string ActiveText(const std::string& answer);

class TUSBCommands {
public:
    TUSBCommands(TOXVDeviceList& devices, TCellLink& cells) : m_devices(devices), m_cells(cells) {}

    void USB_SetCellTact(int cell);
    void USB_SetCellActive(int cell);
    void USB_SetCellInactive(int cell);
    void USB_StoreConfig(int cell);
    void USB_Set_i(bool on, int cell);
    void USB_Send_s();
    void USB_setCells_ActiveAndTact();
    // Compares one data device's active mask and tacts with the cell states and repairs it.
    void set_ActiveAndTact(int device);
    // A data device back after an absence: a cell that does not run is made inactive (it may have
    // been stopped meanwhile), a running cell that the device reports inactive is activated. Asks
    // only the active mask ("A#"), never a poll, so the queue stays as it is for the read that
    // follows. True when it changed something.
    bool matchCellsAfterAbsence(int device);

private:
    // Data device of a cell (online), its handle and the cell's position; false when there is none.
    bool locate(int cell, int& device, FtHandle& h, int& position) const;
    void forEachDataDevice(bool onlineOnly, const std::function<void(TOXVDeviceListEntry&)>& serve);

    TOXVDeviceList& m_devices;
    TCellLink& m_cells;
};

} // namespace oxv::usb
