// TOxvina: the hardware and measurement object of the controller. It owns the device list, the
// command set, the tick state, the tank and alarm state
// and the three periodic timers; the cell records are the process-wide cells(). It serves the
// command set (TCellLink), the cell model (TCellDeviceCommands) and the instruments
// (IInstrumentHost), and reaches rows only through TEngineRows and the operator only through
// OperatorPanel.
//
// Threads: mmTimerCallback runs on the USB timer thread; DeviceCheckTimerTimer, SyncWithDevices
// and the start-up/quit steps on the GUI thread (or the headless main loop). They are kept apart by
// the run-state flags (runState()), as the cycles of the instruments are.
#pragma once

#include "Cells.h"
#include "CommandSet.h"
#include "CountJournal.h"
#include "DeviceList.h"
#include "EngineRows.h"
#include "InstrumentHost.h"
#include "OperatorPanel.h"
#include "PeriodicTimer.h"
#include "ReadBack.h"

#include "Clock.h"
#include "Home.h"
#include "IniFile.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxv {

struct TCountJournalEntryState {
    int owner = 0;
    TDateTime start = 0;
    int count = -1;
};

// Rows and operator stand-ins used until the owners install theirs: no rows, no windows.
class TNoRows : public TEngineRows {
public:
    TCellRowInfo rowOfOwner(int) const override { return {}; }
    void UpdateAll(bool) override {}
    void SuspendCell(int, int) override {}
    bool empty() const override { return true; }
    ISyncRow* rowOfCellAt(int, TDateTime) override { return nullptr; }
    void forEachRow(const std::function<void(ISyncRow&)>&) override {}
    TPlaced placeImpulse(int, TDateTime) override { return {}; }
    bool markIncomplete(int, TDateTime, bool) override { return false; }
    bool clearIncomplete(int) override { return false; }
    void saveRowFile() override {}
};

class TOxvina : public usb::TCellLink, public TCellDeviceCommands, public IInstrumentHost {
public:
    explicit TOxvina(std::shared_ptr<usb::TFtBackend> backend);
    ~TOxvina() override;
    TOxvina(const TOxvina&) = delete;
    TOxvina& operator=(const TOxvina&) = delete;

    // --- wiring (before Init) ---
    void setRows(TEngineRows* rows) { m_rows = rows ? rows : &m_noRows; }
    void setPanel(OperatorPanel* panel);
    void setLiveFile(const TLiveFile* live) { m_live = live; }
    // Folder of the tank file and the temperature log (the home directory).
    void setHomeDir(const std::string& dir) { m_homeDir = dir; }
    void setProgramStart(TDateTime t) { m_programStart = t; }
    TEngineRows& rows() { return *m_rows; }
    OperatorPanel& panel() { return *m_panel; }

    // Installs the configuration hooks of the cells, the devices and the tank file and loads the
    // whole configuration (this opens the devices).
    void Init(TIniFile& ini);

    usb::TOXVDeviceList& devices() { return *m_devices; }
    usb::TUSBCommands& commands() { return *m_commands; }
    TCells& cellRecords() { return cells(); }

    // --- timers ---
    // The USB poll timer always, the CDM and EC71 timers when their meters are configured.
    // threaded = false: no threads; pumpTimers() then runs what is due (tests on a manual clock).
    void StartTimers(bool threaded = true);
    int pumpTimers();
    // Quit steps: running cleared, the busy flags drained, the timers killed.
    void StopTimers();
    bool timersActive() const { return m_usbTimer.active(); }

    // --- measuring tick ---
    void mmTimerCallback();
    long tickNumber() const { return m_tickNr.load(); }
    // Ticks whose poll did not run because a device operation outside the poll held the device
    // access for longer than three timer intervals (the poll waits that long before it gives way).
    long pollsHeldOff() const { return m_pollsHeldOff.load(); }
    // Data devices, case controls and CO2 devices on different bridges are read at the same time
    // (default); false reads them one after another in list order (the reference of the tick
    // benchmark).
    void setParallelPoll(bool on) { m_parallelPoll = on; }
    // The analogue CO2 input of one cell (USB/AD option only).
    void SetCellCO2(int cell, double value);

    // --- tank, temperature log, alarms, device check ---
    std::string tankFile() const { return m_homeDir + "/O2_TankData.Txt"; }
    std::string tempLogFile() const { return m_homeDir + "/TempLog.Txt"; }
    void read_O2TankData();
    bool write_O2TankData();
    void write_TempLog();

    // --- count journal (CountJournal.h) ---
    std::string countJournalFile() const { return m_homeDir + "/OxvinaNT.Counts"; }
    // Writes the counting state (running cells' counters, the data devices' tact ledgers, impulses
    // read back into slots on disk) when it differs from what was written last: after each poll
    // and each read-back round, before anything is acknowledged to the devices.
    void journalCounts();
    // Start-up, after the rows were reloaded: the ledgers, the impulses read back before the stop
    // into slots whose file was not written anew, and each running cell's counter (when its row and
    // start match, the journal is newer than the row's last slot and counts more).
    void applyCountJournal();
    // The rows' data-file hooks: a file written anew is about to replace / has replaced the old one.
    void dataFileReplacing(int row, std::uint64_t hash);
    void dataFileReplaced(int row);
    void CheckHourlyValues(int cell, int alarmCount, int alarmHours);
    void DeviceCheckTimerTimer();
    // Refill of a cell's tank.
    void RefillTank(int cell);

    bool tankLow() const { return m_tankLow.load(); }
    bool tankLowPosted() const { return m_tankLowPosted.load(); }
    bool alarmRaised() const { return m_alarmRaised.load(); }
    std::string alarmText() const;
    // "O2-Tank low for cell(s): ..." while a tank is low, else empty.
    std::string tankDetails() const;
    // "Clear Alarm List": the alarm lines, the raised flag and the alarm field.
    void clearAlarm();
    // "Clear Alarm Indicator": the raised flag and the alarm field; the lines stay.
    void clearAlarmIndicator();
    // Resets what the configuration load resets (tank-low posted, alarm state).
    void resetSupervision();
    // A data file cannot be written (failing) or can be written again: the text goes to the alarm
    // window, and while any file fails it leads the alarm field of the status bar; the first
    // failure of an episode also opens an error box. Callable from any thread.
    void dataFileError(const std::string& file, const std::string& text, bool failing);
    // The texts of the data files that cannot be written now, joined; empty when none.
    std::string dataFileErrorText() const;

    // Meter steps of the device check, by default the instruments' own checks: meterInError
    // reports each EC71 meter's loss and return and gives the names to list of those that count
    // as devices in error, joined by ", " ("EC71" with one meter, "EC71 [1-6]" each of several);
    // cdmCheck closes the CDM port after the meter went offline.
    std::function<std::string()> meterInError;
    std::function<void()> cdmCheck;

    // --- the read-back of the devices' queues (ReadBack.cpp) ---
    // Start-up, after the rows were loaded: the journal taken back and every row's gap since its
    // last slot filled up to now (written at once). The ticks then read back what the devices
    // queued meanwhile. readBack false (NoSync): the queues are not read, the gap's slots are
    // marked as lost.
    void resumeAfterStart(bool readBack);
    // Outside the timers: polls until every data device the poll serves has nothing uncounted left
    // (true) or boundMs of clock time have passed (false).
    bool readBackNow(std::int64_t boundMs);
    // The quit steps, after the timers stopped: the tacts since the last poll are counted (what a
    // device still keeps queued then stays for the next start).
    void readBackBeforeStop();
    // What the controller knows of data device n's queue.
    const TDeviceReadBack& readBackOf(int device) const;
    // The devices whose queue cannot be read, with their cells and since when ("" when none).
    std::string unreadQueuesText() const;
    // The device check: a read-back that was given up tries again.
    void retryReadBacks();
    // Data devices on different bridges are read back at the same time (the poll's setting).
    void setParallelSync(bool on) { m_parallelPoll = on; }

    // --- start-up and shutdown steps on the devices ---
    // i0#/i1# to every data device found on the bus (last tact numbers to 0).
    void sendI(bool on);
    // Tact and activity of every cell from its state, z# after every sixth cell; perCell runs
    // before each cell (live file, GUI events, gauge).
    void setUpCells(const std::function<void(int cell)>& perCell);

    // --- TCellLink ---
    int cellState(int cell) const override;
    bool rowExists(int cell) const override;
    int rowTact(int cell) const override;
    int attritionDivider(int cell) const override;
    int rowState(int cell) const override;

    // --- TCellDeviceCommands ---
    void USB_SetCellTact(int cell) override { m_commands->USB_SetCellTact(cell); }
    void USB_SetCellActive(int cell) override { m_commands->USB_SetCellActive(cell); }
    void USB_SetCellInactive(int cell) override { m_commands->USB_SetCellInactive(cell); }
    void USB_StoreConfig(int cell) override { m_commands->USB_StoreConfig(cell); }
    bool cellDeviceReachable(int cell) const override;

    // --- IInstrumentHost ---
    bool cellMeasuresCO2(int cell) const override;
    TCellCO2* cellCO2(int cell) override;
    void setRowLF0(int cell, double lf0) override;
    int sendRelayCommand(int cell, const std::string& command) override;
    void postMessage(const std::string& text) override;
    void setInstrumentStatus(const std::string& text) override;
    void setValuesChanged(bool changed) override { m_valuesChanged = changed; }
    bool valuesChanged() const { return m_valuesChanged.load(); }
    void showError(const std::string& text) override { m_panel->errorBox(text); }
    bool quitting() const override { return m_panel->closing(); }

    // Called from inside the tick (a series reaching its end stops its cells there): polls the
    // data devices once more, so the other cells miss no tact while the stop waits between cells.
    // Does nothing on any other thread.
    void pollFromTick();

private:
    // Tick parts.
    bool awaitDeviceAccess();
    // The devices of a type the poll serves (online, no error, not settling after a loss).
    std::vector<int> pollableDevices(int type) const;
    // Runs serve(n) for each of devices: the bridges at the same time (parallel poll), each
    // bridge's devices in list order.
    void forEachBridgeInTick(const std::vector<int>& devices, const std::function<void(int)>& serve);
    void forEachBridgeInTick(int type, const std::function<void(int)>& serve);
    // The poll of every data device; withReadBack: then the read-back rounds within the tick's share.
    void pollDataDevices(bool withReadBack);
    bool pollDataDevice(int n);
    void readCaseTemperatures();
    void readAnalogueCO2();
    void showDataLine(int n, const std::string& category, const std::string& answer);
    void countCell(int cell, int countMask, int bit, TDateTime tactTime, const TCellRowInfo& row, bool& restart,
                   std::vector<int>& closed);
    // Read-back parts (ReadBack.cpp).
    void readBackRounds(const std::vector<int>& devices, std::int64_t untilMs);
    void readPart(int n);
    void partFailed(int n, const std::string& why);
    void placeTact(int n, int tact, int v);
    void placeImpulse(int cell, TDateTime t);
    void noteMissingSince(int n);
    void deviceRestarted(int n, int last, int tact);
    void queueLost(int n, long lost, TDateTime since, const std::string& why);
    void markCellsLost(int n, TDateTime since);
    void markIncompleteCells();
    void endReadBackEpisode(int n);
    std::string cellsText(int n) const;
    void carryRunningCounts();
    // Device-check parts.
    void checkTanks();
    // Supervision of the poll itself: no poll completed for three periods while data devices are
    // online is traced, posted and shown (once per episode), and so is its end.
    void checkPolling();
    void refreshLive() const;
    void touchLive() const;
    std::string statusLine2() const;
    // The alarm field: text, led by the data-file errors while there are any.
    void showInfo2(const std::string& text, TPanelColour colour);

    std::unique_ptr<usb::TOXVDeviceList> m_devices;
    std::unique_ptr<usb::TUSBCommands> m_commands;
    TNoRows m_noRows;
    TEngineRows* m_rows = &m_noRows;
    std::unique_ptr<OperatorPanel> m_ownPanel;
    OperatorPanel* m_panel = nullptr;
    const TLiveFile* m_live = nullptr;
    std::string m_homeDir = ".";
    TDateTime m_programStart = 0;

    // Tick state: written by the USB timer thread only (tick number read by others).
    std::atomic<long> m_tickNr{0};
    std::atomic<long> m_pollsHeldOff{0}; // written by the tick thread, read by anyone
    // Data devices back after a loss of connection, settling before the poll serves them again
    // (device check only, one thread): device -> clock ms when it may be polled.
    std::map<int, std::int64_t> m_settling;
    // Drops of a device's connection until it is steady again (device check only).
    struct TDeviceEpisode {
        TDateTime since = 0;        // the first drop of the episode (0: none)
        int drops = 0;
        std::int64_t lastBackMs = -1; // clock ms of the last return
        long reopenAttempts = 0;      // since it went (the trace has the first ones)
    };
    std::array<TDeviceEpisode, kMaxDevices + 1> m_episodes{};
    int m_tick3 = 0;
    int m_tick50 = 0;
    TDateTime m_tickTime = 0;
    std::atomic<std::int64_t> m_lastPollMs{-1}; // clock ms of the last completed poll (tick thread)
    bool m_pollStalled = false;                 // device check thread only
    std::atomic<bool> m_parallelPoll{true};

    // Supervision state: tank flags and alarm written by the tick (alarm) and the device check
    // (tank); the texts are guarded by m_textMutex.
    std::atomic<bool> m_tankLow{false};
    std::atomic<bool> m_tankLowPosted{false};
    std::atomic<bool> m_alarmRaised{false};
    mutable std::mutex m_textMutex;
    std::string m_tankCaption;
    std::string m_tankDetails;
    std::string m_alarmText;
    std::map<std::string, std::string> m_fileErrors; // data file -> text, while it cannot be written
    std::atomic<TDateTime> m_lastTempLog{0};
    std::mutex m_tankFileMutex; // the tick and the GUI side both write the tank file
    std::atomic<bool> m_valuesChanged{false};

    // The read-back state of every data device (ReadBack.h): the tick's (each bridge worker its own
    // devices), the start-up's and the quit steps' while no tick runs.
    std::array<TDeviceReadBack, kMaxDevices + 1> m_readBack{};
    TDateTime m_journalTime = 0; // time of the journal found at start-up (0: none)
    // A read-back raised the last value of a cell stopped on its own (bridge workers set it, the
    // tick saves the row file before the acknowledgements).
    std::atomic<bool> m_rowFileDirty{false};

    // Count journal: what was written last (by cell; owner 0 = no entry, and the devices' ledgers),
    // the impulses read back into slots on disk whose file is not written anew yet, and the files
    // being written anew. Guarded by m_journalMutex (taken after the rows lock, never before it).
    std::mutex m_journalMutex;
    std::array<TCountJournalEntryState, kCellCount + 1> m_journaled{};
    std::vector<std::pair<std::string, std::string>> m_journaledLedgers;
    std::vector<TPendingPlacement> m_placements;
    std::vector<std::pair<int, std::uint64_t>> m_rewriting;
    bool m_journalDirty = false;
    std::int64_t m_journalWrittenMs = -1000000000; // clock ms of the last journal written
    bool m_journalErrorTraced = false;
    void writeJournalLocked(bool force);
    static std::string ledgerMissingPart(const std::string& text);
    void carryJournalOfStoppedRow(const TCountJournalEntry& e, TDateTime counted);
    ISyncRow* rowByNr(int uniqueNr);
    void reconcileCellsInDevices(const std::vector<int>& devices);
    // A line of the alarm window (the alarm field shows that there is one).
    void addAlarmLine(const std::string& text);

    std::function<void(TIniFile&)> m_prevTankHook; // restored when this object goes
    bool m_tankHookInstalled = false;

    TPeriodicTimer m_usbTimer;
    TPeriodicTimer m_cdmTimer;
    TPeriodicTimer m_ec71Timer;
};

} // namespace oxv
