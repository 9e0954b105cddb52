/*
 * Answers the main window's questions by first finding a device number in the list and then
 * reading that entry. Device numbers start at 1, so 0 means that no device fits and has to be
 * tested before list.device(n) is called.
 */
#include "PlantLookups.h"

#include "NumTools.h"

namespace oxv::ui {

int DataDeviceCaseOfCell(const usb::TOXVDeviceList& list, int cell) {
    const int n = list.dataDeviceOfCell(cell, false);
    return n == 0 ? 0 : list.device(n).Case;
}

std::optional<double> CaseTemperature(const usb::TOXVDeviceList& list, int deviceCase) {
    const int n = list.caseDeviceOfCase(deviceCase, false);
    if (n == 0)
        return std::nullopt;
    const double t = list.device(n).temperature.load();
    // A device whose stored temperature is the no-value marker also gives nullopt, so the caller
    // sees no difference from a case without a device.
    return IsNoValue(t) ? std::nullopt : std::optional<double>(t);
}

int LastTactNrOfCell(const usb::TOXVDeviceList& list, int cell) {
    const int n = list.dataDeviceOfCell(cell, false);
    return n == 0 ? 0 : list.device(n).lastTactNr.load();
}

std::vector<TDeviceFault> DeviceFaults(const usb::TOXVDeviceList& list,
                                       const std::vector<TMeterState>& meters) {
    std::vector<TDeviceFault> faults;
    for (int n = 1; n <= list.nDevices(); ++n) {
        const usb::TOXVDeviceListEntry& d = list.device(n);
        if (d.errorCode.load() != 0)
            faults.push_back({d.logName, d.errorMessage});
    }
    // One false flag is enough: a meter that is initialised but offline is listed too.
    for (const TMeterState& m : meters)
        if (!(m.initialised && m.online))
            faults.push_back({"EC71 (" + m.name + ")", m.statusText});
    return faults;
}

} // namespace oxv::ui
