// The measuring tick: the poll of the data devices (with the read-back of what the polls missed,
// the journal and the acknowledgements), the case temperatures, the temperature log, the periodic
// repair of the devices' cell settings and the tank file, the analogue CO2 inputs and the rows'
// store.
//
// Threads: tick() runs on the USB timer thread; the devices of different bridges are served by
// workers of their own (one bridge, one caller; each writes the cells and read-back states of its
// own devices). The tick number, the polls held off and the time of the last poll are atomics that
// others read; everything else is the tick's own.
#pragma once

#include "EngineEnv.h"
#include "EngineRows.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace oxv {

class TJournalKeeper;
class TQueueReadBack;
class TSupervision;

class TPoll {
public:
    TPoll(TEngineEnv& env, TQueueReadBack& readBack, TJournalKeeper& journal, TSupervision& supervision)
        : m_env(env), m_readBack(readBack), m_journal(journal), m_supervision(supervision) {}

    // One tick of the USB timer.
    void tick();
    // From inside the tick (a series reaching its end stops its cells there): the data devices
    // polled once more, so the other cells miss no tact while the stop waits between cells. Does
    // nothing on any other thread.
    void pollFromTick();
    // Outside the timers: polls until every data device the poll serves has nothing uncounted left
    // (true) or boundMs of clock time have passed (false).
    bool pollUntilRead(std::int64_t boundMs);

    long tickNumber() const { return m_tickNr.load(); }
    // Ticks whose poll did not run because a device operation outside the poll held the device
    // access for longer than three timer intervals (the poll waits that long before it gives way).
    long pollsHeldOff() const { return m_pollsHeldOff.load(); }
    // Clock ms of the last poll of the data devices (-1: none yet).
    std::int64_t lastPollMs() const { return m_lastPollMs.load(); }
    // Devices on different bridges are served at the same time (default); false: one after another
    // in list order (the reference of the benchmarks).
    void setParallel(bool on) { m_parallel = on; }
    // The devices of this type that the poll serves: online, without error, not settling.
    std::vector<int> pollableDevices(int type) const;
    // Runs serve(n) for each of devices: the bridges at the same time, each bridge's devices in
    // list order.
    void forEachBridge(const std::vector<int>& devices, const std::function<void(int)>& serve);
    // The analogue CO2 input of one cell (USB/AD option only).
    void setCellCO2(int cell, double value);

private:
    bool awaitDeviceAccess();
    void chores();
    void pollDataDevices(bool withReadBack);
    void acknowledgeComplete(const std::vector<int>& devices);
    bool pollDataDevice(int n);
    // "V1#" up to three times until a report arrives; empty when none could be read.
    std::string askReport(int n, TDateTime& asked, TDateTime& answered);
    bool countReport(int n, const std::vector<std::string>& f, TDateTime tactTime);
    void restartForManometer(int n, const std::vector<int>& closed);
    void countCell(int cell, int countMask, int bit, TDateTime tactTime, const TCellRowInfo& row,
                   bool& restart, std::vector<int>& closed);
    void readCaseTemperatures();
    void readAnalogueCO2();
    void showDataLine(int n, const std::string& category, const std::string& answer);

    TEngineEnv& m_env;
    TQueueReadBack& m_readBack;
    TJournalKeeper& m_journal;
    TSupervision& m_supervision;
    std::atomic<long> m_tickNr{0};
    std::atomic<long> m_pollsHeldOff{0};
    std::atomic<std::int64_t> m_lastPollMs{-1};
    std::atomic<bool> m_parallel{true};
    int m_tick3 = 0;  // tick thread: case temperatures every third tick
    int m_tick50 = 0; // tick thread: repair and tank file every fiftieth
    TDateTime m_tickTime = 0;
};

} // namespace oxv
