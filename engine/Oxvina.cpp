#include "Oxvina.h"

#include "AtOnce.h"
#include "CdmCycle.h"
#include "CellConfig.h"
#include "EC71Cycle.h"

#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
#include "RunState.h"
#include "Trace.h"

namespace oxv {

TOxvina::TOxvina(std::shared_ptr<usb::TFtBackend> backend)
    : m_devices(std::make_unique<usb::TOXVDeviceList>(std::move(backend))),
      m_commands(std::make_unique<usb::TUSBCommands>(*m_devices, *this)),
      m_ownPanel(std::make_unique<THeadlessPanel>(false)), m_panel(m_ownPanel.get()) {
    // Starts the grace period in which the device check suppresses errors of case devices;
    // setProgramStart can move it.
    m_programStart = clock().now();
    meterInError = [] { return ec71Cycle().metersInError(); };
    cdmCheck = [] { cdm().deviceCheck(); };
    cells().setDeviceCommands(this);
    SetInstrumentHost(this);
}

// The timers go first, because their callbacks use this object and the hooks taken down below.
TOxvina::~TOxvina() {
    StopTimers();
    // Another host may have been installed since; only our own registration is withdrawn.
    if (instrumentHost() == this)
        SetInstrumentHost(nullptr);
    cells().setDeviceCommands(nullptr);
    usb::RemoveDeviceHooks();
    // The installed hook captures this object, so it must not outlive it. The cell hooks capture
    // only their predecessors and can stay.
    if (m_tankHookInstalled)
        config().hooks.loadTank = m_prevTankHook;
}

// Null selects the silent built-in panel, so m_panel can be used without a check.
void TOxvina::setPanel(OperatorPanel* panel) {
    m_panel = panel ? panel : m_ownPanel.get();
}

void TOxvina::Init(TIniFile& ini) {
    TConfig& cfg = config();
    auto prevCells = cfg.hooks.loadCells;
    cfg.hooks.loadCells = [prevCells](TIniFile& f) {
        // The reset comes before both readers, so that it cannot undo what they store in the cell
        // records.
        cells().resetAll(config().DefRowMode);
        ReadCellCalibration(f);
        if (prevCells)
            prevCells(f);
    };
    auto prevSaveCells = cfg.hooks.saveCells;
    cfg.hooks.saveCells = [prevSaveCells](TIniFile& f) {
        WriteCellCalibration(f);
        if (prevSaveCells)
            prevSaveCells(f);
    };
    usb::InstallDeviceHooks(*m_devices);
    auto prevTank = cfg.hooks.loadTank;
    m_prevTankHook = prevTank;
    m_tankHookInstalled = true;
    cfg.hooks.loadTank = [this, prevTank](TIniFile& f) {
        if (prevTank)
            prevTank(f);
        resetSupervision();
        read_O2TankData();
    };
    // Loading runs the hooks, so all of them have to be in place by now.
    cfg.load(ini);
}

// --- the read-back of the queues ---

void TOxvina::resumeAfterStart(bool readBack) {
    m_journal.apply();
    m_readBack.resumeAfterStart(readBack);
}

void TOxvina::readBackBeforeStop() {
    Trace("App", "... reading what the data devices queued since the last poll", true);
    // The tacts after the last poll are counted now, before the rows store their last slot; what a
    // device still keeps queued then (a long gap, a queue that cannot be read) stays there and in
    // the journal for the next start.
    if (!readBackNow(10000))
        Trace("App", "... not every queue was read before the stop: the rest is read at the next start",
              true);
    m_journal.write();
}

// --- timers ---

void TOxvina::StartTimers(bool threaded) {
    const TConfig& cfg = config();
    // The threads by name: "oxv-usb-tick" polls the data devices. The first poll at once: after a
    // start the devices' queues are read back without delay.
    m_usbTimer.start(
        cfg.mmTimerInt, [this] { mmTimerCallback(); }, threaded, "oxv-usb-tick", true);
    if (cfg.CDM_Present)
        m_cdmTimer.start(
            cfg.cdm_mmTimerInt, [] { cdm().tick(); }, threaded, "oxv-cdm-tick");
    if (cfg.EC71_Present)
        m_ec71Timer.start(
            cfg.EC71_mmTimerInt, [] { ec71Cycle().tick(); }, threaded, "oxv-ec71-tick");
}

int TOxvina::pumpTimers() {
    // The three cycles take their turns in the order their due times come; pumping them one after
    // another per short step keeps that order close enough for the manual clock.
    return m_usbTimer.pump() + m_cdmTimer.pump() + m_ec71Timer.pump();
}

void TOxvina::StopTimers() {
    TRunState& rs = runState();
    rs.running = false;
    // A callback that has begun finishes its tick; stopping a timer joins its thread, so nothing
    // of it runs afterwards. The busy flags are waited for first so a manual-mode owner sees the
    // same order as the quit paths.
    if (m_usbTimer.active())
        WaitForCallbacksIdle(2000, "the timers stop");
    m_usbTimer.stop();
    m_cdmTimer.stop();
    m_ec71Timer.stop();
}

// --- start-up device steps ---

void TOxvina::sendI(bool on) {
    m_commands->USB_Set_i(on, 0);
}

void TOxvina::setUpCell(int c) {
    const int state = cells().GetState(c);
    // A cell whose oxygen is held stays held (inactive) across a restart.
    if (IsRunningCellState(state) && !IsO2HeldCellState(state)) {
        m_commands->USB_SetCellTact(c);
        m_commands->USB_SetCellActive(c);
    } else {
        m_commands->USB_SetCellInactive(c);
    }
    if (c % 6 == 0)
        m_commands->USB_StoreConfig(c);
}

void TOxvina::setUpCells(const std::function<void(int cell)>& perCell) {
    const int n = std::min(config().Cells, kCellCount);
    if (!m_devices->parallel()) {
        for (int c = 1; c <= n; ++c) {
            if (perCell)
                perCell(c);
            setUpCell(c);
        }
        return;
    }
    // Each data device gets its cells in order (and z# after a sixth cell of its own), the bridges at
    // the same time; a cell that no device serves gets nothing.
    std::vector<int> devices;
    std::vector<std::vector<int>> cellsOf(static_cast<std::size_t>(m_devices->nDevices()) + 1);
    std::atomic<int> done{0};
    for (int c = 1; c <= n; ++c) {
        const int d = m_devices->dataDeviceOfCell(c, true);
        if (d == 0) {
            done.fetch_add(1);
            continue;
        }
        if (cellsOf[static_cast<std::size_t>(d)].empty())
            devices.push_back(d);
        cellsOf[static_cast<std::size_t>(d)].push_back(c);
    }
    const std::vector<std::vector<int>> groups = m_devices->bridgeGroups(devices);
    // The cells done so far, each counted once and in order, on this thread.
    int shown = 0;
    auto progress = [&perCell, &done, &shown] {
        for (const int upTo = done.load(); shown < upTo;) {
            ++shown;
            if (perCell)
                perCell(shown);
        }
    };
    const TDeviceAccessScope access;
    ServeAtOnce(
        groups.size(),
        [this, &groups, &cellsOf, &done](std::size_t g) {
            for (int d : groups[g])
                for (int c : cellsOf[static_cast<std::size_t>(d)]) {
                    setUpCell(c);
                    done.fetch_add(1);
                }
        },
        progress);
}

// --- TCellLink ---

bool TOxvina::cellDeviceReachable(int cell) const {
    const int d = m_devices->dataDeviceOfCell(cell, true);
    if (d == 0)
        return false;
    const auto& dev = m_devices->device(d);
    // A device that answers again still counts as unreachable until its queue has been read and
    // the device check ends the wait.
    return dev.errorCode.load() == 0 && !dev.awaitingResync.load();
}

int TOxvina::cellState(int cell) const {
    return TCells::validCell(cell) ? cells()[cell].State.load() : cs_Free;
}

bool TOxvina::rowExists(int cell) const {
    return TCells::validCell(cell) && m_rows->rowOfOwner(cells()[cell].Owner.load()).exists;
}

int TOxvina::rowTact(int cell) const {
    return TCells::validCell(cell) ? m_rows->rowOfOwner(cells()[cell].Owner.load()).Tact : 3;
}

int TOxvina::attritionDivider(int cell) const {
    return TCells::validCell(cell) ? m_rows->rowOfOwner(cells()[cell].Owner.load()).AttritionDivider : 1;
}

int TOxvina::rowState(int cell) const {
    if (!TCells::validCell(cell))
        return 0;
    const TCellRowInfo r = m_rows->rowOfOwner(cells()[cell].Owner.load());
    // A missing row reports 0, whatever state the default row record holds.
    return r.exists ? r.State : 0;
}

// --- IInstrumentHost ---

bool TOxvina::cellMeasuresCO2(int cell) const {
    if (!TCells::validCell(cell))
        return false;
    // The cell's own flag is enough; the row is asked only when it is not set.
    if (cells()[cell].withCO2.load())
        return true;
    return m_rows->rowOfOwner(cells()[cell].Owner.load()).withCO2;
}

// The pointer leads into the process-wide cell records, so the caller does not own it; a cell
// outside the configured range gives null.
TCellCO2* TOxvina::cellCO2(int cell) {
    if (cell < 1 || cell > config().Cells || cell > kCellCount)
        return nullptr;
    return &cells()[cell];
}

void TOxvina::setRowLF0(int cell, double lf0) {
    if (TCells::validCell(cell))
        m_rows->setRowLF0(cells()[cell].Owner.load(), cell, lf0);
}

// Returns the number of the CO2 device addressed, or 0 when the cell has none and nothing was
// sent.
int TOxvina::sendRelayCommand(int cell, const std::string& command) {
    const int d = m_devices->co2DeviceOfCell(cell, true);
    if (d == 0)
        return 0;
    m_devices->ftdi().WriteText(m_devices->device(d).FTHandle.load(), command);
    return d;
}

void TOxvina::postMessage(const std::string& text) {
    AddMessage(text, true);
}

void TOxvina::setInstrumentStatus(const std::string& text) {
    m_panel->setStatus(TStatusField::Instruments, text, TPanelColour::Black);
}

void TOxvina::refreshLive() const {
    if (m_live)
        m_live->RefreshLiveFile();
}

void TOxvina::touchLive() const {
    if (m_live)
        m_live->TouchLiveFile();
}

} // namespace oxv
