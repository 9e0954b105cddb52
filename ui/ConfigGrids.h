// The texts of the configuration dialog's device and cell grids, as plain tables so that they can
// be built and checked without a screen. Each row is one grid line without the header.
#pragma once

#include <string>
#include <vector>

namespace oxv {
namespace usb {
class TOXVDeviceList;
}

namespace ui {

using TGridRows = std::vector<std::vector<std::string>>;

// Number of cells typed into the dialog when it is one the grids can show: a whole number from 1
// to 120 and a multiple of 6; 0 otherwise.
int GridCellCount(const std::string& nrCellsText);

// Device assignment ("Cell\Case", "Case#", "FT-Serial#", "Master", "OK", "Dev#"): one row per group
// of six cells with its data device, one per case with its case device, and with CO2 one per group
// with its CO2 device. Empty unless nrCellsText is a valid cell count.
TGridRows CxyRows(const usb::TOXVDeviceList& devices, const std::string& nrCellsText, int cases, bool withCO2,
                  int firstCell, int firstCase, const std::string& caseText);

// The bridges found on the bus: number (three wide) and serial number.
TGridRows PresentUsbRows(const usb::TOXVDeviceList& devices);

// Used share of a tank in percent, one decimal, five wide; empty without a capacity.
std::string TankPercentText(const std::string& capacityText, const std::string& usedText);

// Device number in the "Dev#" column when it names a configured device; 0 otherwise.
int DeviceOfCxyText(const usb::TOXVDeviceList& devices, const std::string& devText);

} // namespace ui
} // namespace oxv
