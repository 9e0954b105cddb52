/*
 * Builds simulated devices from an INI description and serves them through handles. Opening claims
 * a device's bridge and records its index, epoch and baud; deviceOf turns the handle back into the
 * device for reads and writes. Devices have no timer here: they move when a call catches them up
 * with the clock, which a hold suspends. m_devices and m_bus run parallel and only grow, so an
 * index kept in a handle stays good. The helpers named Locked, deviceOf and positionOf need
 * m_mutex already held; it is not recursive, so they must not call the locking methods.
 */
#include "SimPlant.h"

#include "Clock.h"
#include "StringTools.h"

#include <algorithm>

namespace oxv::sim {

using namespace oxv::usb;

TSimPlant::TSimPlant() = default;

namespace {
// What m and p hold on entry are the defaults, so calls can be layered: with UltimateMg 200 in
// [Cells] and no such key in [Cell-3], cell 3 keeps 200.
void readModel(TIniFile& ini, const std::string& sec, TCellModel& m, TSimPosition& p) {
    // A key that is absent, or whose value comes back at or below -1e30, leaves the default in
    // place.
    auto real = [&](const char* key, double def) {
        const double v = ini.readReal(sec, key, "");
        return ini.valueExists(sec, key) && v > -1e30 ? v : def;
    };
    m.ultimateMg = real("UltimateMg", m.ultimateMg);
    m.ratePerDay = real("RatePerDay", m.ratePerDay);
    m.blankMgPerDay = real("BlankMgPerDay", m.blankMgPerDay);
    p.manometer = ini.readInteger(sec, "Manometer", p.manometer);
    p.analogue = ini.readInteger(sec, "Analogue", p.analogue);
    p.co2Input = ini.readInteger(sec, "CO2Input", p.co2Input);
    p.conductivity0 = real("Conductivity", p.conductivity0);
    p.co2MgPerMScm = real("CO2mgPerMScm", p.co2MgPerMScm);
}
} // namespace

bool TSimPlant::load(const std::string& fileName, std::string* error) {
    std::string data;
    // The text read here is not used further; the read lets an unreadable file fail with its own
    // message before the INI object is built from the name.
    if (!ReadWholeFile(fileName, data)) {
        if (error)
            *error = "cannot read plant file " + fileName;
        return false;
    }
    TIniFile ini(fileName);
    return load(ini, error);
}

// Takes no lock itself, because addDevice locks for each device; holding m_mutex here would
// deadlock.
bool TSimPlant::load(TIniFile& ini, std::string* error) {
    const int n = ini.readInteger("Plant", "Devices", 0);
    if (n < 1 || n > 64) {
        if (error)
            *error = "[Plant] Devices must be 1 to 64 in " + ini.fileName();
        return false;
    }
    const int defDelay = ini.readInteger("Plant", "AnswerDelay(ms)", 1);
    TCellModel defModel;
    TSimPosition defPos;
    readModel(ini, "Cells", defModel, defPos);
    for (int i = 1; i <= n; ++i) {
        const std::string sec = "Device-" + std::to_string(i);
        TSimDevice d;
        d.serial = ini.readString(sec, "SerialNr", "");
        d.type = ini.readInteger(sec, "Type", 1);
        if (d.serial.empty() || d.type < 1 || d.type > 3) {
            if (error)
                *error = "[" + sec + "] needs SerialNr and Type 1, 2 or 3 in " + ini.fileName();
            return false;
        }
        d.description = ini.readString(sec, "Description",
                                       d.type == 1   ? "OXV Data Device"
                                       : d.type == 2 ? "OXV Case Control"
                                                     : "OXV CO2 Device");
        d.ident = ini.readString(sec, "Firmware", d.ident);
        d.baud = ini.readInteger(sec, "Baud", d.type == 1 ? 115200 : 9600);
        d.answerDelayMs = ini.readInteger(sec, "AnswerDelay(ms)", defDelay);
        const double t = ini.readReal(sec, "Temperature", "21.5");
        d.temperature = t > -1e30 ? t : 21.5;
        const auto cells = SplitList(ini.readString(sec, "physCells", ""));
        // A case control serves no cells, so its physCells is not looked at.
        if (d.type != 2) {
            d.firstCell = cells.size() > 0 ? ListInt(cells[0]) : 0;
            d.lastCell = cells.size() > 1 ? ListInt(cells[1]) : 0;
            // First 7 and last 12 pass as six cells, 7 and 13 do not. A single cell must be given
            // as both first and last, since a missing last counts as 0 and is rejected.
            if (d.firstCell < 1 || d.lastCell < d.firstCell || d.lastCell - d.firstCell > 5) {
                if (error)
                    *error = "[" + sec + "] physCells must name 1 to 6 cells in " + ini.fileName();
                return false;
            }
        }
        for (const auto& f : SplitList(ini.readString(sec, "Faults", ""))) {
            TSimFault fault;
            if (f.empty())
                continue;
            if (!ParseFault(f, fault)) {
                if (error)
                    *error = "[" + sec + "] unknown fault \"" + f + "\" in " + ini.fileName();
                return false;
            }
            d.faults.insert(fault);
        }
        // Slot 0 of pos stays unused. With cells 7 to 10, positions 1 to 4 serve them, while 5 and
        // 6 get the defaults but keep cell 0.
        for (int p = 1; p <= 6 && d.type != 2; ++p) {
            const int cell = d.firstCell + p - 1;
            TSimPosition& pos = d.pos[static_cast<std::size_t>(p)];
            pos = defPos;
            pos.model = defModel;
            if (cell > d.lastCell)
                continue;
            pos.cell = cell;
            // Overlays the cell's own section on the defaults just copied, so this must come after
            // both assignments.
            readModel(ini, "Cell-" + std::to_string(cell), pos.model, pos);
        }
        addDevice(d);
    }
    return true;
}

// Stores a copy; the returned reference is to that copy and survives later additions, because the
// vector holds pointers and not the devices themselves. The bus entry is added under the same lock
// to keep both vectors in step.
TSimDevice& TSimPlant::addDevice(const TSimDevice& device) {
    std::lock_guard lock(m_mutex);
    m_devices.push_back(std::make_unique<TSimDevice>(device));
    m_bus.emplace_back();
    TSimDevice& d = *m_devices.back();
    for (int p = 1; p <= 6; ++p)
        if (d.type != 2 && d.firstCell > 0 && d.firstCell + p - 1 <= d.lastCell)
            d.pos[static_cast<std::size_t>(p)].cell = d.firstCell + p - 1;
    d.start(clock().steadyMs());
    return d;
}

// ---------------------------------------------------------------------------------------------
// Bus

void TSimPlant::advanceLocked() {
    if (m_held)
        return;
    const auto ms = clock().steadyMs();
    // Both clock values are taken once, so that all devices are brought to the same moment.
    const auto now = clock().now();
    for (auto& d : m_devices)
        d->advance(ms, now);
}

void TSimPlant::setHeld(bool held) {
    std::lock_guard lock(m_mutex);
    m_held = held;
    if (!held)
        advanceLocked();
}

void TSimPlant::advance() {
    std::lock_guard lock(m_mutex);
    advanceLocked();
}

// Maps list positions to plant indexes: with device 1 of 0, 1, 2 absent the result is {0, 2}, so
// list position 1 means device 2.
std::vector<std::size_t> TSimPlant::presentLocked() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        if (!m_devices[i]->has(TSimFault::Absent))
            out.push_back(i);
    return out;
}

int TSimPlant::count() {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(presentLocked().size());
}

bool TSimPlant::listed(int index0, std::string& serial, std::string& description, long& location) {
    std::lock_guard lock(m_mutex);
    const auto present = presentLocked();
    if (index0 < 0 || index0 >= static_cast<int>(present.size()))
        return false;
    const auto& d = *m_devices[present[static_cast<std::size_t>(index0)]];
    serial = d.serial;
    description = d.description;
    // Built from the plant index, not the list position, so a device keeps its location when
    // another one is unplugged: device 2 has 0x102 either way.
    location = 0x100 + static_cast<long>(present[static_cast<std::size_t>(index0)]);
    return true;
}

// index0 counts present devices at this moment; a fault switched between listing and opening can
// shift it to another device.
int TSimPlant::open(int index0, FtHandle& handle) {
    std::lock_guard lock(m_mutex);
    handle = kBadHandle;
    const auto present = presentLocked();
    if (index0 < 0 || index0 >= static_cast<int>(present.size()))
        return FT_DEVICE_NOT_FOUND;
    return openLocked(present[static_cast<std::size_t>(index0)], handle);
}

int TSimPlant::openLocked(std::size_t i, FtHandle& handle) {
    handle = kBadHandle;
    if (i >= m_devices.size() || m_devices[i]->has(TSimFault::Absent))
        return FT_DEVICE_NOT_FOUND;
    if (m_bus[i].claimedBy != 0)
        return FT_DEVICE_NOT_OPENED; // already open: a bridge has one owner at a time
    // Handle numbers count up from 1 and are not reused, which leaves 0 free to mean an unclaimed
    // bridge.
    handle = m_nextHandle++;
    m_bus[i].claimedBy = handle;
    m_open[handle] = Open{i, m_bus[i].epoch, 9600};
    // A new owner must not read answers left over from the previous one.
    m_devices[i]->dropOutput();
    return FT_OK;
}

std::size_t TSimPlant::deviceCount() {
    std::lock_guard lock(m_mutex);
    return m_devices.size();
}

// Unlike listed(), i is the plant index and absent devices are reported too, with present set to
// false.
bool TSimPlant::deviceAt(std::size_t i, std::string& serial, std::string& description, bool& present) {
    std::lock_guard lock(m_mutex);
    if (i >= m_devices.size())
        return false;
    serial = m_devices[i]->serial;
    description = m_devices[i]->description;
    present = !m_devices[i]->has(TSimFault::Absent);
    return true;
}

int TSimPlant::openAt(std::size_t i, FtHandle& handle) {
    std::lock_guard lock(m_mutex);
    return openLocked(i, handle);
}

void TSimPlant::setLine(std::size_t i, bool timed, int parts, int gapMs) {
    std::lock_guard lock(m_mutex);
    if (i >= m_devices.size())
        return;
    m_devices[i]->lineTimed = timed;
    m_devices[i]->answerParts = std::max(parts, 1);
    m_devices[i]->answerGapMs = std::max(gapMs, 0);
}

// Gives null and a status for an unknown or dead handle. A handle opened at epoch 0 keeps failing
// after an unplug has raised the epoch to 1, even once the device is back.
TSimDevice* TSimPlant::deviceOf(FtHandle h, int& status) {
    auto it = m_open.find(h);
    if (it == m_open.end()) {
        status = FT_INVALID_HANDLE;
        return nullptr;
    }
    const Open& o = it->second;
    if (m_devices[o.device]->has(TSimFault::Absent) || m_bus[o.device].epoch != o.epoch) {
        status = FT_IO_ERROR; // unplugged since it was opened
        return nullptr;
    }
    status = FT_OK;
    return m_devices[o.device].get();
}

int TSimPlant::close(FtHandle handle) {
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(handle);
    if (it == m_open.end())
        return FT_INVALID_HANDLE;
    // After an unplug the bridge may already belong to a newer handle; closing the old one must
    // leave that claim alone.
    if (m_bus[it->second.device].claimedBy == handle)
        m_bus[it->second.device].claimedBy = 0;
    m_open.erase(it);
    return FT_OK;
}

int TSimPlant::setBaud(FtHandle handle, int baud) {
    std::lock_guard lock(m_mutex);
    int st = FT_OK;
    if (!deviceOf(handle, st))
        return st;
    // Indexing is fine only after deviceOf has found the handle; for an unknown one the map would
    // insert a new entry.
    m_open[handle].baud = baud;
    return FT_OK;
}

int TSimPlant::valid(FtHandle handle) {
    std::lock_guard lock(m_mutex);
    int st = FT_OK;
    deviceOf(handle, st);
    return st;
}

// The buffer must have room for maxBytes. FT_OK with got at 0 means that no byte was due.
int TSimPlant::read(FtHandle handle, char* buffer, int maxBytes, int& got) {
    std::lock_guard lock(m_mutex);
    got = 0;
    int st = FT_OK;
    TSimDevice* d = deviceOf(handle, st);
    if (!d)
        return st;
    // Only the device spoken to moves on: workers of other bridges may be at other clock times.
    if (!m_held)
        d->advance(clock().steadyMs(), clock().now());
    // Runs on the real clock even while the plant is held: a hold stops the tacts, not the
    // answers.
    const std::string s = d->takeOutput(clock().steadyMs(), maxBytes);
    std::copy(s.begin(), s.end(), buffer);
    got = static_cast<int>(s.size());
    return FT_OK;
}

int TSimPlant::write(FtHandle handle, const char* data, int size, int& written) {
    std::lock_guard lock(m_mutex);
    written = 0;
    int st = FT_OK;
    TSimDevice* d = deviceOf(handle, st);
    if (!d)
        return st;
    // Catching up comes before the bytes are handed over, so a command meets the device as it
    // stands now.
    if (!m_held)
        d->advance(clock().steadyMs(), clock().now());
    // This is the handle's line speed, which can differ from the device's own; the device is given
    // it with each byte.
    const int baud = m_open[handle].baud;
    for (int i = 0; i < size; ++i)
        d->receive(data[i], clock().steadyMs(), baud);
    written = size;
    return FT_OK;
}

// ---------------------------------------------------------------------------------------------
// Tests and tools

bool TSimPlant::withDevice(const std::string& serial, const std::function<void(TSimDevice&)>& f) {
    // f runs with the mutex held, so it must work on the device it is given and not call back into
    // the plant.
    std::lock_guard lock(m_mutex);
    advanceLocked();
    for (auto& d : m_devices)
        if (d->serial == serial) {
            f(*d);
            return true;
        }
    return false;
}

void TSimPlant::setFault(const std::string& serial, TSimFault fault, bool on, bool catchUp) {
    std::lock_guard lock(m_mutex);
    if (catchUp)
        advanceLocked();
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        TSimDevice& d = *m_devices[i];
        if (d.serial != serial)
            continue;
        // Only the change from present to absent kills handles; setting Absent again leaves the
        // epoch as it is.
        const bool was = d.has(fault);
        if (on)
            d.faults.insert(fault);
        else
            d.faults.erase(fault);
        if (fault == TSimFault::Absent && on && !was) {
            // Unplugged: every handle to it is dead, the bridge is free for the next open.
            ++m_bus[i].epoch;
            m_bus[i].claimedBy = 0;
            d.dropOutput();
        }
    }
}

void TSimPlant::restart(const std::string& serial) {
    std::lock_guard lock(m_mutex);
    // Tacts due before the restart are run first, while the old settings and counter still apply.
    advanceLocked();
    for (auto& d : m_devices)
        if (d->serial == serial)
            d->restart(clock().steadyMs());
}

std::vector<std::string> TSimPlant::serials() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (auto& d : m_devices)
        out.push_back(d->serial);
    return out;
}

// The type check matters because a CO2 device can name the same cells. With first cell 7, cell 9
// is found at position 3.
const TSimPosition* TSimPlant::positionOf(int cell) const {
    for (const auto& d : m_devices)
        if (d->type == 1 && cell >= d->firstCell && cell <= d->lastCell)
            return &d->pos[static_cast<std::size_t>(cell - d->firstCell + 1)];
    return nullptr;
}

long TSimPlant::impulses(int cell) {
    std::lock_guard lock(m_mutex);
    advanceLocked();
    const TSimPosition* p = positionOf(cell);
    return p ? p->impulses : 0;
}

double TSimPlant::deliveredMg(int cell) {
    std::lock_guard lock(m_mutex);
    advanceLocked();
    const TSimPosition* p = positionOf(cell);
    return p ? p->deliveredMg : 0;
}

// Follows the model's demand, not the impulses: 32 mg of oxygen give 44 mg of CO2.
double TSimPlant::co2Mg(int cell) {
    std::lock_guard lock(m_mutex);
    advanceLocked();
    const TSimPosition* p = positionOf(cell);
    return p ? kCO2PerO2 * p->model.demandMg(p->modelDays) : 0;
}

double TSimPlant::conductivity(int cell) {
    std::lock_guard lock(m_mutex);
    advanceLocked();
    const TSimPosition* p = positionOf(cell);
    if (!p)
        return 0;
    // With the defaults 12 and 9.7216, 48.608 mg CO2 cost 5 mS/cm and leave 7; from about 111 mg
    // on the floor of 0.6 holds. The lower bound on the divisor avoids dividing by zero.
    const double lost = kCO2PerO2 * p->model.demandMg(p->modelDays) / std::max(p->co2MgPerMScm, 1e-6);
    // The absorber never loses all of its conductivity.
    return std::max(p->conductivity0 - lost, 0.05 * p->conductivity0);
}

int TSimPlant::selectedCO2Cell() {
    std::lock_guard lock(m_mutex);
    for (const auto& d : m_devices)
        if (d->type == 3 && !d->relaysOn.empty() && d->firstCell > 0)
            return d->firstCell + *d->relaysOn.begin() - 1;
    return 0;
}

// Returns a copy, which the caller can use after the lock is released.
std::vector<TDateTime> TSimPlant::impulseTimes(int cell) {
    std::lock_guard lock(m_mutex);
    advanceLocked();
    const TSimPosition* p = positionOf(cell);
    return p ? p->impulseTimes : std::vector<TDateTime>{};
}

} // namespace oxv::sim
