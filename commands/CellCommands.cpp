// The cell and tank commands of TPlantCommands: the oxygen tanks, the cells' calibration fields, the
// analogue range check of the cells grid, the device list entries and the EC71 calibration values.
#include "PlantCommands.h"

#include "EC71.h"
#include "Oxvina.h"

#include "Cells.h"
#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
#include "Texts.h"
#include "Trace.h"
#include "Trail.h"

#include <cmath>
#include <cstdio>

namespace oxv {

// Empty when no hardware object is set.
std::string TPlantCommands::tankFile() const {
    return m_hw != nullptr ? m_hw->tankFile() : std::string();
}

namespace {
// Fifteen significant digits keep a typed value readable: 0.1 stays 0.1, where 17 digits would
// show 0.10000000000000001.
std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

std::string cellObject(const char* what, int cell) {
    return std::string(what) + " of cell " + IntToText(TCells::shownNumber(cell));
}

// An unchanged value leaves no entry, so callers may pass every field they were given.
void auditField(const char* kind, const std::string& object, double before, double after) {
    if (before != after)
        Audit(kind, 0, object, num(before), num(after));
}
} // namespace

// False means either a bad cell number, where nothing happens, or a tank file that could not be
// written. In the second case the record is already refilled and text, if given, is filled.
bool TPlantCommands::refillTank(int cell, std::string* text) {
    if (!TCells::validCell(cell))
        return false;
    TCell& c = cells()[cell];
    // Audited before the fields are written, because the entry quotes the old use of the tank.
    Audit("tank", c.Owner.load(), cellObject("O2 tank", cell),
          IntToText(c.O2TankActImp.load()) + " of " + IntToText(c.O2TankMaxImp.load()) + " impulses used",
          "refilled (" + IntToText(config().DefMaxO2Imp) + " impulses)");
    // Cuts the time of day, so only the date of the refill is kept: 45000.75 becomes 45000.
    c.O2LastRefill = std::floor(CurrentTime());
    c.O2TankMaxImp = config().DefMaxO2Imp;
    c.O2TankActImp = 0;
    // The tank file keeps the refill at once, not only at the next device check.
    const bool written = m_hw == nullptr || m_hw->write_O2TankData();
    const std::string said = FormatText("frmCellStatus", "O2TankRefill_Confirm", "Refill O2 Tank of cell %s",
                                        IntToText(TCells::shownNumber(cell)));
    AddMessage(said, true);
    if (text != nullptr)
        *text = said;
    return written;
}

// Fields not given keep their value, and tanks with a bad cell number are skipped without an
// error. An empty result means success.
std::string TPlantCommands::setTankData(const std::vector<std::pair<int, TTankFields>>& tanks) {
    for (const auto& [cell, f] : tanks) {
        if (!TCells::validCell(cell))
            continue;
        TCell& c = cells()[cell];
        const std::string tank = cellObject("O2 tank", cell);
        // The given fields are all audited before the first one is written, since the audit reads
        // the old values from the record.
        if (f.totalCount)
            auditField("tank", tank + " TotalCount", c.O2TotalCount.load(), *f.totalCount);
        if (f.lastRefill)
            auditField("tank", tank + " LastRefill", c.O2LastRefill.load(), *f.lastRefill);
        if (f.maxImp)
            auditField("tank", tank + " MaxImp", c.O2TankMaxImp.load(), *f.maxImp);
        if (f.actImp)
            auditField("tank", tank + " ActImp", c.O2TankActImp.load(), *f.actImp);
        if (f.totalCount)
            c.O2TotalCount = *f.totalCount;
        if (f.lastRefill)
            c.O2LastRefill = *f.lastRefill;
        if (f.maxImp)
            c.O2TankMaxImp = *f.maxImp;
        if (f.actImp)
            c.O2TankActImp = *f.actImp;
    }
    // One write for all tanks, after the loop. If it fails, the records keep the new values and
    // only the returned text tells of it.
    if (m_hw != nullptr && !m_hw->write_O2TankData())
        return "Runtime Error writing to file [" + m_hw->tankFile() + "] .";
    return std::string();
}

// Changes the cell record in memory and nothing else; a field that is not given stays as it is.
void TPlantCommands::setCellCalibration(int cell, const TCellCalibration& k) {
    if (!TCells::validCell(cell))
        return;
    TCell& c = cells()[cell];
    const std::string o = cellObject("calibration", cell);
    // Generic because the fields are optionals of different number types; the cast brings them to
    // the double that auditField compares.
    auto field = [&o](const char* name, const auto& given, double now) {
        if (given)
            auditField("calibration", o + " " + name, now, static_cast<double>(*given));
    };
    field("AD_Lower", k.adLower, c.AD_Lower.load());
    field("AD_Upper", k.adUpper, c.AD_Upper.load());
    field("minADC", k.minADC, c.minADC.load());
    field("maxADC", k.maxADC, c.maxADC.load());
    field("minLF", k.minLF, c.minLF.load());
    field("maxLF", k.maxLF, c.maxLF.load());
    field("CellConstant", k.cellConstant, c.CellConstant.load());
    field("Resistance", k.resistance, c.Resistance.load());
    if (k.adLower)
        c.AD_Lower = *k.adLower;
    if (k.adUpper)
        c.AD_Upper = *k.adUpper;
    if (k.minADC)
        c.minADC = *k.minADC;
    if (k.minLF)
        c.minLF = *k.minLF;
    if (k.maxADC)
        c.maxADC = *k.maxADC;
    if (k.maxLF)
        c.maxLF = *k.maxLF;
    if (k.cellConstant)
        c.CellConstant = *k.cellConstant;
    if (k.resistance)
        c.Resistance = *k.resistance;
}

// Compares the device's own out-of-range flag with the limits and traces on changes only,
// RangeLatch remembering that a message is out. With limits 100..900, a reading of 950 with the
// flag set is traced once and then stays silent; 500 with the flag cleared traces the return and
// releases the latch.
void TPlantCommands::checkAnalogueRange(int cell, int lastTactNr) {
    if (!TCells::validCell(cell))
        return;
    TCell& c = cells()[cell];
    const int reading = c.AnalogueReading.load();
    // Without a reading, with a manometer reading of 10 or more, or before tact 5 nothing is
    // judged, and the latch keeps its state.
    if (reading == kNoInt || c.ManometerReading.load() >= 10 || lastTactNr < 5)
        return;
    const int lower = c.AD_Lower.load();
    const int upper = c.AD_Upper.load();
    // Both limits belong to the range.
    const bool inRange = lower <= reading && reading <= upper;
    const bool d = c.DeviceRangeFlag.load();
    const bool latched = c.RangeLatch.load();
    const std::string numbers = IntToText(reading) + ") ";
    const std::string limits = "AD_Lower..Upper  (" + IntToText(lower) + ".." + IntToText(upper) + ")";
    std::string t;
    // The first two cases are contradictions between flag and limits. After them a set flag
    // implies a reading out of range, so the last two only separate the first report from its
    // repeats, marked "..". An empty text means that both agree on in range.
    if (d && inRange)
        t = "Device.OutOfRange set but ADC-value (" + numbers + "in " + limits;
    else if (!d && !inRange)
        t = "Device.OutOfRange NOT set but ADC-value (" + numbers + "out of " + limits;
    else if (!latched && d)
        t = "Device.OutOfRange set because ADC-value (" + numbers + "NOT in " + limits;
    else if (latched && d)
        t = "..";
    const std::string category = "mA-OutOfRange cell# " + IntToText(cell);
    if (t == "..")
        return;
    // A contradiction that persists comes here on each call, so the latch is tested again to trace
    // it only once.
    if (!t.empty()) {
        if (!latched)
            Trace(category, t, true);
        c.RangeLatch.store(true);
        return;
    }
    if (latched)
        Trace(category, "ADC-value is again in AD_Lower..Upper", true);
    c.RangeLatch.store(false);
}

// Only master is optional. The other fields are always taken over, so the caller must fill them
// with the present values where nothing is to change.
void TPlantCommands::setDeviceEntry(int device, const TDeviceEntryFields& f) {
    if (m_hw == nullptr || !m_hw->devices().validDevice(device))
        return;
    // A reference into the device list, so the audits have to precede the assignments below.
    usb::TOXVDeviceListEntry& d = m_hw->devices().device(device);
    const std::string o = "device " + IntToText(device);
    if (f.master && *f.master != d.Master)
        Audit("device", 0, o + " Master", d.Master ? "yes" : "no", *f.master ? "yes" : "no");
    auditField("device", o + " Case", d.Case, f.deviceCase);
    if (d.SerialNr != f.serialNr)
        Audit("device", 0, o + " SerialNr", d.SerialNr, f.serialNr);
    auditField("device", o + " DelayInFT_Read", d.DelayInFT_Read, f.delayRead);
    auditField("device", o + " DelayInFT_Write", d.DelayInFT_Write, f.delayWrite);
    if (f.master)
        d.Master = *f.master;
    d.Case = f.deviceCase;
    d.SerialNr = f.serialNr;
    d.DelayInFT_Read = f.delayRead;
    d.DelayInFT_Write = f.delayWrite;
}

// Concerns meter 1 only. The entries number the values from 1, so values[0] appears as calibration
// value 1.
void TPlantCommands::setEC71CalibrationValues(const std::array<double, 3>& values) {
    const std::array<double, 3> before = EC71Meter(1).calValue;
    for (std::size_t i = 0; i < values.size(); ++i)
        auditField("calibration", "EC71 meter 1 calibration value " + std::to_string(i + 1), before[i],
                   values[i]);
    EC71Meter(1).calValue = values;
}

} // namespace oxv
