/*
 * Turns the device list and the texts typed in the dialog into rows of strings for the grids,
 * without touching a widget or changing the list. CxyRows puts cell groups first, then cases, then
 * CO2 groups, and ends each row with the device number. DeviceOfCxyText reads that number back
 * when the user picks a row, so the two must agree on its meaning.
 */
#include "ConfigGrids.h"

#include "DeviceList.h"

#include "Config.h"
#include "NumTools.h"

namespace oxv::ui {

namespace {

std::string flag01(bool on) {
    return on ? "1" : "0";
}

bool present(const usb::TOXVDeviceListEntry& d) {
    return d.iUSBDeviceList > 0;
}

std::string serialOrNa(const usb::TOXVDeviceListEntry& d) {
    return d.SerialNr.empty() ? "n/a" : d.SerialNr;
}

std::string groupText(int first, int last) {
    return IntToText(first, 3) + "-" + IntToText(last, 3);
}

} // namespace

int GridCellCount(const std::string& nrCellsText) {
    const int n = TextToInt(nrCellsText);
    // Cells come in groups of six, so 18 is accepted while 20 gives 0, which CxyRows answers with
    // an empty grid, case rows included.
    if (n < 1 || n > kMaxCells || n % 6 != 0)
        return 0;
    return n;
}

TGridRows CxyRows(const usb::TOXVDeviceList& devices, const std::string& nrCellsText, int cases, bool withCO2,
                  int firstCell, int firstCase, const std::string& caseText) {
    TGridRows rows;
    const int nCells = GridCellCount(nrCellsText);
    if (nCells == 0)
        return rows;
    const int offset = firstCell - 1;
    for (int c = 1; c <= nCells; c += 6) {
        const int n = devices.dataDeviceOfCell(c, false);
        // Only the group's first cell is looked up and stands for all six. With firstCell 101, c =
        // 7 is labelled with cells 107 to 112, while the lookup still uses 7.
        std::vector<std::string> r{groupText(c + offset, c + 5 + offset)};
        if (n == 0) {
            // Both branches add five values, so the device number stays in column 5; "0" means no
            // device.
            r.insert(r.end(), {"-", "n/a", "-", "-", "0"});
        } else {
            const auto& d = devices.device(n);
            r.insert(r.end(), {IntToText(d.Case + firstCase - 1), serialOrNa(d), flag01(d.Master),
                               flag01(present(d)), IntToText(n)});
        }
        rows.push_back(std::move(r));
    }
    for (int k = 1; k <= cases && k <= kMaxDevices; ++k) {
        const int shown = k + firstCase - 1;
        const int n = devices.caseDeviceOfCase(k, false);
        std::vector<std::string> r{caseText + IntToText(shown, 3), IntToText(shown)};
        if (n == 0) {
            r.insert(r.end(), {"n/a", "n/a", "-", "0"});
        } else {
            const auto& d = devices.device(n);
            // The case row already holds two values, so four more bring the device number to
            // column 5 here too.
            r.insert(r.end(), {serialOrNa(d), "n/a", flag01(present(d)), IntToText(n)});
        }
        rows.push_back(std::move(r));
    }
    if (withCO2) {
        for (int c = 1; c <= nCells; c += 6) {
            const int n = devices.co2DeviceOfCell(c, false);
            std::vector<std::string> r{"CO2: " + groupText(c + offset, c + 5 + offset)};
            if (n == 0) {
                r.insert(r.end(), {"-", "n/a", "-", "-", "0"});
            } else {
                const auto& d = devices.device(n);
                r.insert(r.end(), {IntToText(d.Case + firstCase - 1), serialOrNa(d), "-", flag01(present(d)),
                                   IntToText(n)});
            }
            rows.push_back(std::move(r));
        }
    }
    return rows;
}

TGridRows PresentUsbRows(const usb::TOXVDeviceList& devices) {
    TGridRows rows;
    for (int k = 1; k <= devices.nUSBDevices() && k <= usb::TOXVDeviceList::kMax; ++k)
        rows.push_back({IntToText(k, 3), devices.usbEntry(k).SerialNr});
    return rows;
}

std::string TankPercentText(const std::string& capacityText, const std::string& usedText) {
    const int capacity = TextToInt(capacityText);
    const int used = TextToInt(usedText);
    // A capacity of 0 or less gives empty text instead of a division by zero. Used 50 of 200 gives
    // 25.0, and a count above the capacity gives more than 100.
    if (capacity == kNoInt || used == kNoInt || capacity <= 0)
        return {};
    return RealToText(5, 1, static_cast<double>(used) / capacity * 100.0);
}

int DeviceOfCxyText(const usb::TOXVDeviceList& devices, const std::string& devText) {
    const int n = TextToInt(devText);
    return devices.validDevice(n) ? n : 0;
}

} // namespace oxv::ui
