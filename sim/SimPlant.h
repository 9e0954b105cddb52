// The simulated plant: the USB devices described by a small INI file (see sim/plants/demo12.ini),
// their bus with enumeration, opening and byte streams, faults that tests switch on, and the ground
// truth of every impulse generated. Driven by the process clock, so tests on a manual clock can run
// a day of plant time in milliseconds. Thread-safe: one mutex guards the whole plant.
#pragma once

#include "FtBackend.h"
#include "IniFile.h"
#include "SimDevice.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxv::sim {

using usb::FtHandle;

class TSimPlant {
public:
    TSimPlant();

    // Reads a plant description; false with a reason in *error.
    bool load(const std::string& fileName, std::string* error);
    bool load(TIniFile& ini, std::string* error);
    // Adds a device directly (tests); its tact counter starts now.
    TSimDevice& addDevice(const TSimDevice& device);

    // --- the bus (used by TSimBackend) ---
    int count();
    bool listed(int index0, std::string& serial, std::string& description, long& location);
    int open(int index0, FtHandle& handle);
    int close(FtHandle handle);
    int setBaud(FtHandle handle, int baud);
    int valid(FtHandle handle);
    int read(FtHandle handle, char* buffer, int maxBytes, int& got);
    int write(FtHandle handle, const char* data, int size, int& written);

    // --- the devices by their place in the plant description (the plant process's bus) ---
    std::size_t deviceCount();
    // False when there is no device i.
    bool deviceAt(std::size_t i, std::string& serial, std::string& description, bool& present);
    // Opens device i like open() opens a listed one.
    int openAt(std::size_t i, FtHandle& handle);
    // Device i's serial line: its answers' timing (TSimDevice::lineTimed, answerParts, answerGapMs).
    void setLine(std::size_t i, bool timed, int parts, int gapMs);

    // --- what tests and tools see ---
    // Runs f on the device with this serial number under the plant lock; false when there is none.
    bool withDevice(const std::string& serial, const std::function<void(TSimDevice&)>& f);
    // Every device catches up with the clock first unless catchUp is false: a caller inside a clock
    // branch (one bridge's share of work run on its own time) must not move the other bridges'
    // devices to its time. A fault changes answers only, never what a device counts.
    void setFault(const std::string& serial, TSimFault fault, bool on, bool catchUp = true);
    void restart(const std::string& serial);
    std::vector<std::string> serials();
    // Ground truth per physical cell: impulses generated, mg delivered, their times, model demand.
    long impulses(int cell);
    double deliveredMg(int cell);
    std::vector<TDateTime> impulseTimes(int cell);
    // CO2 a cell has produced (mg): its oxygen demand so far times 44/32 (respiratory quotient 1).
    static constexpr double kCO2PerO2 = 44.0 / 32.0;
    double co2Mg(int cell);
    // Conductivity (mS/cm) of the cell's CO2 absorber: [Cells]/[Cell-n] Conductivity at the start
    // (12), falling by 1 mS/cm per CO2mgPerMScm (9.7216) mg CO2 absorbed, never below 5 % of it.
    double conductivity(int cell);
    // The cell whose multiplexer relay is on (the first relay on of the first CO2 device that has
    // one on), 0 when every relay is off: the measuring point a CDM sees.
    int selectedCO2Cell();
    // Catches every device up with the clock.
    void advance();
    // While held, no device moves on (no tact, no impulse) however the clock goes; released, each
    // catches up with the clock at once. Tests hold the plant while the controller stops, so that
    // the ground truth is the plant as the controller's last reading of each device left it.
    void setHeld(bool held);

private:
    struct Open {
        std::size_t device;
        int epoch;
        int baud = 9600;
    };
    struct Bus {
        int epoch = 0;
        FtHandle claimedBy = 0;
    };
    void advanceLocked();
    int openLocked(std::size_t i, FtHandle& handle);
    std::vector<std::size_t> presentLocked() const;
    TSimDevice* deviceOf(FtHandle h, int& status);
    const TSimPosition* positionOf(int cell) const;

    std::mutex m_mutex; // guards everything below; the bus calls come from the GUI and poll threads
    std::vector<std::unique_ptr<TSimDevice>> m_devices;
    bool m_held = false;
    std::vector<Bus> m_bus;
    std::map<FtHandle, Open> m_open;
    FtHandle m_nextHandle = 1;
};

} // namespace oxv::sim
