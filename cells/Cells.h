// The cell model: one record per physical measuring cell (1..120), its states, the operations that
// change them, and the live oxygen values derived from the impulse counter.
#pragma once

#include "CellCO2.h"
#include "Clock.h"
#include "NumTools.h"

#include <array>
#include <atomic>
#include <functional>
#include <string>

namespace oxv {

constexpr int kCellCount = 120;
constexpr int kHistorySlots = 25;
constexpr int kStartValues = TCellCO2::kStartValueSlots;

// Cell states.
constexpr int cs_Free = 1;
constexpr int cs_Assigned = 3;
constexpr int cs_Running = 4;
constexpr int cs_Suspended = 5;
constexpr int cs_Cancelled = 6;
constexpr int cs_Stopped = 7;
constexpr int cs_O2Held = 10;
constexpr int cs_CO2Held = 11;

inline bool IsRunningCellState(int s) {
    return s == 4 || s == 5 || s == 10 || s == 11;
}
// Running states in which the cell's oxygen is held: its device position is inactive.
inline bool IsO2HeldCellState(int s) {
    return s == 5 || s == 10;
}
// States in which a row maps its cell onto the cell model.
inline bool IsActiveCellState(int s) {
    return s == 3 || IsRunningCellState(s);
}

// The per-cell device set-up commands; implemented by the device command set.
class TCellDeviceCommands {
public:
    virtual ~TCellDeviceCommands() = default;
    virtual void USB_SetCellTact(int cell) = 0;
    virtual void USB_SetCellActive(int cell) = 0;
    virtual void USB_SetCellInactive(int cell) = 0;
    virtual void USB_StoreConfig(int cell) = 0;
    // Whether a command to the cell's data device reaches it now (on the bus, no error, not waiting
    // for its queue to be read back).
    virtual bool cellDeviceReachable(int /*cell*/) const { return true; }
};

// What the cell model needs to know about rows; implemented by the row list.
class TCellRowLookup {
public:
    virtual ~TCellRowLookup() = default;
    virtual bool rowExists(int uniqueNr) const = 0;
    virtual std::string rowName(int uniqueNr) const = 0;
    virtual int rowTact(int uniqueNr) const = 0;       // seconds
    virtual TDateTime rowStop(int uniqueNr) const = 0; // planned stop
};

// One cell. Written by the GUI thread (the operations of TCells), the USB poll thread (counts,
// readings, manometer, history) and the CDM/EC71 threads (CO2 fields). Every number that one
// thread writes and another reads is an atomic (relaxed), so no reader sees half a value; which
// side may write when is arranged by the run-state flags. Designation is written and read on the
// GUI thread only. The conductivity fields (LF, T, LF_0, lastLF, start values, CDM correction) are
// those of TCellCO2 (CellCO2.h), so the CDM/EC71 cycles write into this record.
struct TCell : TCellCO2 {
    std::atomic<int> CellNr{0};
    std::atomic<int> Owner{0};
    std::atomic<int> State{cs_Free};
    std::string Designation; // GUI thread only
    std::atomic<double> Vol{250};
    std::atomic<double> TS{0};
    std::atomic<int> Mode{0};
    std::atomic<int> CellRowMode{0};
    std::atomic<double> Index{kNoReal};
    std::atomic<double> PTC{kNoReal};
    std::atomic<double> BTh1{kNoReal};
    std::atomic<TDateTime> Start{0};
    std::atomic<TDateTime> Stop{0};
    std::atomic<int> WaitForZero{1};
    std::atomic<int> PrevCount{0};
    std::atomic<int> Count{0};
    // When the latest impulses of Count happened (their tact's time; the 32 latest times): a slot
    // stored a few seconds after its time takes the count of its own time, and what came after it
    // goes to the next slot. Written by the thread that counts (the tick; the start-up and quit
    // steps while it is stopped); atomics.
    static constexpr int kRecentImpulses = 32;
    std::array<std::atomic<TDateTime>, kRecentImpulses> RecentImpulse{};
    // A cell stopped while its data device was away goes on counting in the device until it is
    // told: StopPendingRow is the UniqueNr of the row that stopped it (0: none), DeviceStopTime the
    // moment the device was told at last (0: not yet). The row keeps what the device dosed until
    // then. Written by whoever stops the cell and by the device check; atomics.
    std::atomic<int> StopPendingRow{0};
    std::atomic<TDateTime> DeviceStopTime{0};
    std::array<std::atomic<int>, kHistorySlots> History{};
    std::atomic<TDateTime> HistoryTime{0};
    std::atomic<bool> RangeLatch{false};
    std::atomic<bool> DeviceRangeFlag{false};
    std::atomic<int> AnalogueReading{kNoInt};
    std::atomic<int> AD_Lower{0};
    std::atomic<int> AD_Upper{1023};
    std::atomic<int> ManometerReading{0};
    std::atomic<int> ManometerClosedCount{0};
    // CO2 values (the conversions and the EC71 calibration records live with the instruments).
    std::atomic<bool> withCO2{false};
    std::atomic<int> aiCO2{-1};
    std::atomic<int> aiCO2_last{-1};
    std::atomic<int> aiCO2_start{-1};
    std::atomic<int> aiCO2_count{0};
    std::atomic<double> aiCO2_sum{0};
    // Calibration of the analogue signal (configuration key C<n>).
    std::atomic<int> minADC{0};
    std::atomic<int> maxADC{1023};
    std::atomic<double> minLF{0.0};
    std::atomic<double> maxLF{100.0};
    // Oxygen tank bookkeeping.
    std::atomic<int> O2TotalCount{0};
    std::atomic<TDateTime> O2LastRefill{0};
    std::atomic<int> O2TankMaxImp{0};
    std::atomic<int> O2TankActImp{0};
};

class TCells {
public:
    TCells();

    static bool validCell(int cell) { return cell >= 1 && cell <= kCellCount; }
    // The record of a physical cell; cell must be 1..120 (checked, throws std::out_of_range).
    TCell& operator[](int cell);
    const TCell& operator[](int cell) const;

    void setDeviceCommands(TCellDeviceCommands* commands) { m_commands = commands; }
    void setRowLookup(const TCellRowLookup* lookup) { m_rows = lookup; }
    // The main window's status line.
    void setStatusLine(std::function<void(const std::string&)> fn) { m_status = std::move(fn); }

    // Resets every cell as the configuration load does (before the CO2 keys are read).
    void resetAll(int defRowMode);

    void MapCell(int cell, int owner);
    void SetCellState(int cell, int state);
    void SetCellData(int cell, const std::string& designation, double vol, double ts);
    void SetCellCheckData(int cell, int mode, int cellRowMode, double index, double ptc, double bth1);
    void SetCellStart(int cell, TDateTime t);
    void SetCellStop(int cell, TDateTime t);
    void SetCount(int cell, int value);
    void IncCount(int cell);
    // One impulse counted, dosed at t (its tact's time; 0: now).
    void IncCount(int cell, TDateTime t);
    // The counter as it was at t: less the latest impulses dosed after t.
    int CountAt(int cell, TDateTime t) const;
    int GetCount(int cell) const;
    int GetState(int cell) const;
    bool CountChanged(int cell) const;
    void ResetHistory(int cell);
    void PushHistory(int cell, int value);

    void StartCell(int cell, int mode, double vol, double ts, int cellRowMode, double index, double ptc,
                   double bth1, int waitForZero);
    int HoldCell(int cell, bool holdO2, bool holdCO2);
    int ContinueCell(int cell, bool continueO2, bool continueCO2);
    void StopCell(int cell);
    // The device part of StopCell alone: the cell stops counting in its device; its record (owner,
    // state, counter) stays until StopCell(cell, false).
    void DeactivateInDevice(int cell);
    // StopCell with or without the device commands.
    void StopCell(int cell, bool inDevice);
    void ClearCell(int cell);

    std::string CellStateText(int cell) const;
    std::string CellModeText(int cell) const;

    double O2_mg(int cell) const;
    double O2_mgl(int cell) const;
    double O2_mgTS(int cell) const;

    // Shown ("logical") number of a physical cell.
    static int shownNumber(int cell);

private:
    std::string rowNameOf(int cell) const;
    void trace(const std::string& text) const;
    void status(const std::string& text) const;
    void clearCO2(TCell& c);
    // The device commands of an operation: at once, or, when the caller holds the rows lock, right
    // after it releases it (no device I/O under that lock).
    void deviceWork(std::function<void(TCellDeviceCommands&)> work);

    std::array<TCell, kCellCount + 1> m_cells; // index 0 unused
    TCellDeviceCommands* m_commands = nullptr;
    const TCellRowLookup* m_rows = nullptr;
    std::function<void(const std::string&)> m_status;
};

// Texts of a cell state and of a cell mode (language section uCells).
std::string StateText(int state);
std::string ModeText(int mode);

// The process-wide cell records (owned by the hardware object once it exists).
TCells& cells();

} // namespace oxv
