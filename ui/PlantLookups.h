// The main window's look-ups over the device list and the EC71 meters: what a TMainWindowHost
// implementation of the controller answers for the group headers, the range check and the device
// error list.
#pragma once

#include "MainWindowHost.h"

#include "DeviceList.h"

#include <optional>
#include <string>
#include <vector>

namespace oxv::ui {

// What the device error list needs of one EC71 meter.
struct TMeterState {
    std::string name;
    bool initialised = false;
    bool online = false;
    std::string statusText;
};

// Case number configured on the data device whose cell range holds physical cell (0 when none).
int DataDeviceCaseOfCell(const usb::TOXVDeviceList& list, int cell);
// Current temperature of the first case-control device of that case; nullopt when there is none.
std::optional<double> CaseTemperature(const usb::TOXVDeviceList& list, int deviceCase);
// Last tact number of the data device of physical cell (0 when none).
int LastTactNrOfCell(const usb::TOXVDeviceList& list, int cell);
// Every configured device with an error code, then every meter not initialised and online.
std::vector<TDeviceFault> DeviceFaults(const usb::TOXVDeviceList& list,
                                       const std::vector<TMeterState>& meters);

} // namespace oxv::ui
