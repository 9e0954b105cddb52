// TOxvina: the hardware and measurement object of the controller. It owns the device list, the
// command set and the parts that work on them: the measuring tick (TPoll), the read-back of the
// devices' queues (TQueueReadBack), the count journal (TJournalKeeper), the device check
// (TDeviceCheck) and the supervision of tanks and alarms (TSupervision), and the three periodic
// timers; the cell records are the process-wide cells(). It serves the command set (TCellLink),
// the cell model (TCellDeviceCommands) and the instruments (IInstrumentHost), and reaches rows only
// through TEngineRows and the operator only through OperatorPanel.
//
// Threads: mmTimerCallback runs on the USB timer thread; DeviceCheckTimerTimer and the start-up and
// quit steps on the window's thread (or the headless main loop). They are kept apart by the
// run-state flags and the device access (runState(), TDeviceAccessScope), as the cycles of the
// instruments are. Each part names what of its state other threads may read.
#pragma once

#include "Cells.h"
#include "CommandSet.h"
#include "DeviceCheck.h"
#include "DeviceList.h"
#include "EngineEnv.h"
#include "EngineRows.h"
#include "InstrumentHost.h"
#include "JournalKeeper.h"
#include "OperatorPanel.h"
#include "PeriodicTimer.h"
#include "Poll.h"
#include "ReadBack.h"
#include "Supervision.h"

#include "Clock.h"
#include "Home.h"
#include "IniFile.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace oxv {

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

class TOxvina : public TEngineEnv, public usb::TCellLink, public TCellDeviceCommands, public IInstrumentHost {
public:
    explicit TOxvina(std::shared_ptr<usb::TFtBackend> backend);
    ~TOxvina() override;
    TOxvina(const TOxvina&) = delete;
    TOxvina& operator=(const TOxvina&) = delete;

    // --- wiring (before Init) ---
    void setRows(TEngineRows* rows) { m_rows = rows ? rows : &m_noRows; }
    void setPanel(OperatorPanel* panel);
    void setLiveFile(const TLiveFile* live) { m_live = live; }
    // Folder of the tank file, the temperature log and the count journal (the home directory).
    void setHomeDir(const std::string& dir) { m_homeDir = dir; }
    void setProgramStart(TDateTime t) { m_programStart = t; }

    // --- TEngineEnv ---
    usb::TOXVDeviceList& devices() override { return *m_devices; }
    usb::TUSBCommands& commands() override { return *m_commands; }
    TEngineRows& rows() override { return *m_rows; }
    OperatorPanel& panel() override { return *m_panel; }
    TDateTime programStart() const override { return m_programStart; }
    const std::string& homeDir() const override { return m_homeDir; }
    void refreshLive() const override;
    void touchLive() const override;

    // Installs the configuration hooks of the cells, the devices and the tank file and loads the
    // whole configuration (this opens the devices).
    void Init(TIniFile& ini);

    TCells& cellRecords() { return cells(); }
    TPoll& poll() { return m_poll; }
    TQueueReadBack& readBack() { return m_readBack; }
    TJournalKeeper& journal() { return m_journal; }
    TSupervision& supervision() { return m_supervision; }
    TDeviceCheck& deviceCheck() { return m_deviceCheck; }

    // --- timers ---
    // The USB poll timer always, the CDM and EC71 timers when their meters are configured.
    // threaded = false: no threads; pumpTimers() then runs what is due (tests on a manual clock).
    void StartTimers(bool threaded = true);
    int pumpTimers();
    // Quit steps: running cleared, the busy flags drained, the timers killed.
    void StopTimers();
    bool timersActive() const { return m_usbTimer.active(); }

    // --- measuring tick (Poll.h) ---
    void mmTimerCallback() { m_poll.tick(); }
    long tickNumber() const { return m_poll.tickNumber(); }
    long pollsHeldOff() const { return m_poll.pollsHeldOff(); }
    void setParallelPoll(bool on) { m_poll.setParallel(on); }
    void SetCellCO2(int cell, double value) { m_poll.setCellCO2(cell, value); }
    void pollFromTick() { m_poll.pollFromTick(); }

    // --- tank, temperature log, alarms (Supervision.h) ---
    std::string tankFile() const { return m_supervision.tankFile(); }
    std::string tempLogFile() const { return m_supervision.tempLogFile(); }
    void read_O2TankData() { m_supervision.readTankFile(); }
    bool write_O2TankData() { return m_supervision.writeTankFile(); }
    void write_TempLog() { m_supervision.writeTempLog(); }
    void CheckHourlyValues(int cell, int alarmCount, int alarmHours) {
        m_supervision.checkHourlyValues(cell, alarmCount, alarmHours);
    }
    bool tankLow() const { return m_supervision.tankLow(); }
    bool tankLowPosted() const { return m_supervision.tankLowPosted(); }
    bool alarmRaised() const { return m_supervision.alarmRaised(); }
    std::string alarmText() const { return m_supervision.alarmText(); }
    std::string tankDetails() const { return m_supervision.tankDetails(); }
    void clearAlarm() { m_supervision.clearAlarm(); }
    void clearAlarmIndicator() { m_supervision.clearAlarmIndicator(); }
    void resetSupervision() { m_supervision.reset(); }
    void dataFileError(const std::string& file, const std::string& text, bool failing) {
        m_supervision.dataFileError(file, text, failing);
    }
    std::string dataFileErrorText() const { return m_supervision.dataFileErrorText(); }

    // --- device check (DeviceCheck.h) ---
    void DeviceCheckTimerTimer() { m_deviceCheck.run(); }
    // Meter steps of the device check, by default the instruments' own checks: meterInError
    // reports each EC71 meter's loss and return and gives the names to list of those that count
    // as devices in error, joined by ", " ("EC71" with one meter, "EC71 [1-6]" each of several);
    // cdmCheck closes the CDM port after the meter went offline.
    std::function<std::string()> meterInError;
    std::function<void()> cdmCheck;

    // --- count journal (JournalKeeper.h) ---
    std::string countJournalFile() const { return m_journal.file(); }
    void journalCounts() { m_journal.write(); }
    void applyCountJournal() { m_journal.apply(); }
    void dataFileReplacing(int row, std::uint64_t hash) { m_journal.dataFileReplacing(row, hash); }
    void dataFileReplaced(int row) { m_journal.dataFileReplaced(row); }

    // --- the read-back of the devices' queues (ReadBack.h) ---
    // Start-up, after the rows were loaded: the journal taken back and every row's gap since its
    // last slot filled up to now (written at once). The ticks then read back what the devices
    // queued meanwhile. readBack false (NoSync): the queues are not read, the gap's slots are
    // marked as lost.
    void resumeAfterStart(bool readBack);
    // Outside the timers: polls until every data device the poll serves has nothing uncounted left
    // (true) or boundMs of clock time have passed (false).
    bool readBackNow(std::int64_t boundMs) { return m_poll.pollUntilRead(boundMs); }
    // The quit steps, after the timers stopped: the tacts since the last poll are counted (what a
    // device still keeps queued then stays for the next start).
    void readBackBeforeStop();
    const TDeviceReadBack& readBackOf(int device) const { return m_readBack.device(device); }
    std::string unreadQueuesText() const { return m_readBack.unreadQueuesText(); }
    void retryReadBacks() { m_readBack.retryAll(); }
    void setParallelSync(bool on) { m_poll.setParallel(on); }

    // --- start-up and shutdown steps on the devices ---
    // i0#/i1# to every data device found on the bus (last tact numbers to 0).
    void sendI(bool on);
    // Tact and activity of every cell from its state, z# after every sixth cell: the cells of each
    // data device in order, the bridges at the same time (the calling thread holds the device access
    // and serves none itself). perCell(k) runs on the calling thread once for each k = 1 .. Cells,
    // in order, as the k-th cell is done (live file, GUI events, gauge). With the device list's
    // parallel set-up off: the cells one after another, perCell(c) before cell c.
    void setUpCells(const std::function<void(int cell)>& perCell);
    // The start-up's device steps (the idents and tact numbers, i0#/s#/i1#, the cells) on the
    // bridges at the same time (default) or one device after another (the benchmarks' reference).
    void setParallelStart(bool on) { m_devices->setParallel(on); }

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

private:
    // One cell's tact and activity from its state (setUpCells).
    void setUpCell(int cell);

    std::unique_ptr<usb::TOXVDeviceList> m_devices;
    std::unique_ptr<usb::TUSBCommands> m_commands;
    TNoRows m_noRows;
    TEngineRows* m_rows = &m_noRows;
    std::unique_ptr<OperatorPanel> m_ownPanel;
    OperatorPanel* m_panel = nullptr;
    const TLiveFile* m_live = nullptr;
    std::string m_homeDir = ".";
    TDateTime m_programStart = 0;
    std::atomic<bool> m_valuesChanged{false};

    // The parts (each names its threads and guards).
    TSupervision m_supervision{*this};
    TQueueReadBack m_readBack{*this, m_journal, m_supervision};
    TJournalKeeper m_journal{*this, m_readBack};
    TPoll m_poll{*this, m_readBack, m_journal, m_supervision};
    TDeviceCheck m_deviceCheck{*this, m_poll, m_readBack, m_supervision, meterInError, cdmCheck};

    std::function<void(TIniFile&)> m_prevTankHook; // restored when this object goes
    bool m_tankHookInstalled = false;

    TPeriodicTimer m_usbTimer;
    TPeriodicTimer m_cdmTimer;
    TPeriodicTimer m_ec71Timer;
};

} // namespace oxv
