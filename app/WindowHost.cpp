/*
 * Answers the main window's requests by passing them to the controller's hardware object, the row
 * list, the settings and the run state. The hardware object is fetched through
 * m_controller.oxvina() and may be null: queries that need it then give an empty or zero answer,
 * and actions on it are skipped. Row commands go through commands(), which first hands the current
 * hardware object to m_commands. When the window quits, stopTimers() ends the measuring and sets
 * the flag by which the program's main code knows that it needn't run the stop steps itself.
 */
#include "WindowHost.h"

#include "Controller.h"
#include "Conversions.h"
#include "EC71.h"
#include "Oxvina.h"
#include "PlantLookups.h"
#include "RowList.h"

#include "Cells.h"
#include "Config.h"
#include "RunState.h"

#include <QCoreApplication>

#include <mutex>

namespace oxv {

std::vector<const TRow*> TControllerHost::rowList() {
    return commands().rowList();
}

void TControllerHost::setListIndex(int uniqueNr, int listIndex) {
    commands().setListIndex(uniqueNr, listIndex);
}

void TControllerHost::changeGraphSettings(int uniqueNr, const std::function<void(TRow&)>& change) {
    commands().changeGraphSettings(uniqueNr, change);
}

// Reads m_commands directly, since a const method can't call commands(), which may change the
// stored hardware pointer.
int TControllerHost::runningRowCount() const {
    return m_commands.runningRowCount();
}

void TControllerHost::updateAllRows(bool force) {
    rows().UpdateAll(force);
}

bool TControllerHost::saveRows(bool backup) {
    std::lock_guard lock(rows().mutex());
    return rows().Save(backup);
}

TPlantCommands& TControllerHost::commands() {
    // The hardware object is made by the start-up, before the window opens and any action runs; it
    // is set again only when it changed (never while an action thread reads it).
    if (TOxvina* hw = m_controller.oxvina(); hw != m_hardware) {
        // Both pointers are null before start-up, so nothing is set then. The first call that
        // finds a hardware object passes it on; later calls compare equal and just return
        // m_commands.
        m_hardware = hw;
        m_commands.setHardware(hw);
    }
    return m_commands;
}

TIniFile* TControllerHost::settingsFile() {
    // Null until the hardware object exists, so the caller has to check. The file stays the
    // controller's own.
    return m_controller.oxvina() != nullptr ? &m_controller.ini() : nullptr;
}

void TControllerHost::applyNotifySettings(const TNotifySettings& settings) {
    m_controller.applyNotifySettings(settings);
}

std::string TControllerHost::homeDir() const {
    return m_controller.oxvina() != nullptr ? m_controller.home().dir() : std::string();
}

void TControllerHost::refreshLiveSignal() {
    // Only while the polls complete: a hanging tick is restarted by the watchdogs.
    if (m_controller.oxvina() != nullptr)
        m_controller.oxvina()->deviceCheck().feedHeartbeats();
}

int TControllerHost::dataDeviceCaseOfCell(int cell) const {
    TOxvina* ox = m_controller.oxvina();
    return ox != nullptr ? ui::DataDeviceCaseOfCell(ox->devices(), cell) : 0;
}

std::optional<double> TControllerHost::caseTemperature(int deviceCase) const {
    TOxvina* ox = m_controller.oxvina();
    // No value, rather than 0, keeps "no hardware" apart from a measured 0 degrees.
    if (ox == nullptr)
        return std::nullopt;
    return ui::CaseTemperature(ox->devices(), deviceCase);
}

int TControllerHost::lastTactNrOfCell(int cell) const {
    TOxvina* ox = m_controller.oxvina();
    return ox != nullptr ? ui::LastTactNrOfCell(ox->devices(), cell) : 0;
}

double TControllerHost::co2OfCell(int cell) const {
    const TCell& c = cells()[cell];
    return CO2_ofCell(cell, c.aiCO2.load(), c.LF.load());
}

// Works the value out from the cell's present aiCO2, whereas co2OfCell() takes the LF stored in
// the cell.
double TControllerHost::lfFromADC(int cell) const {
    return CO2_LFfromADC(cell, cells()[cell].aiCO2.load());
}

std::vector<ui::TDeviceFault> TControllerHost::deviceFaults() const {
    TOxvina* ox = m_controller.oxvina();
    if (ox == nullptr)
        return {};
    // The EC71 meters are numbered from 1 and aren't part of devices(), so their states are copied
    // into plain structs and passed along beside it.
    std::vector<ui::TMeterState> meters;
    if (config().EC71_Present) {
        for (int n = 1; n <= EC71Count(); ++n) {
            const TEC71& m = EC71Meter(n);
            ui::TMeterState s;
            s.name = m.label;
            s.initialised = m.initialised.load();
            s.online = m.onlineReported.load();
            s.statusText = m.statusText();
            meters.push_back(std::move(s));
        }
    }
    return ui::DeviceFaults(ox->devices(), meters);
}

void TControllerHost::stopTimers() {
    runState().running = false;
    if (TOxvina* ox = m_controller.oxvina()) {
        ox->StopTimers();
        // The tacts since the last poll, as on the headless path: counted now, before the rows
        // store their last slot.
        ox->readBackBeforeStop();
    }
    // Set even without hardware, and before any save: once it is true runWithWindows() skips
    // controller.stop(), so the window must still call saveRows() and saveState() itself.
    m_stopped = true;
}

void TControllerHost::saveState() {
    config().saveState(m_controller.ini());
}

void TControllerHost::writeTankData() {
    if (TOxvina* ox = m_controller.oxvina())
        ox->write_O2TankData();
}

void TControllerHost::quitApplication() {
    // A set onQuit replaces the Qt quit entirely; the event loop then ends only if onQuit sees to
    // it.
    if (onQuit)
        onQuit();
    else
        QCoreApplication::quit();
}

void TControllerHost::deviceCheckTick() {
    m_controller.deviceCheck();
}

bool TControllerHost::startupInProgress() const {
    return m_controller.startupInProgress();
}

void TControllerHost::clearRefreshRequests() {
    runState().refreshRequest = false;
    if (TOxvina* ox = m_controller.oxvina())
        ox->setValuesChanged(false);
}

ui::TAlarmData TControllerHost::alarmData() const {
    // The caption comes from the settings and is filled in even without hardware; the other fields
    // then keep their defaults.
    ui::TAlarmData a;
    a.caption = config().AlarmCaption;
    if (TOxvina* ox = m_controller.oxvina()) {
        a.text = ox->alarmText();
        a.raised = ox->alarmRaised();
        a.tankText = ox->tankDetails();
    }
    return a;
}

void TControllerHost::clearAlarmIndicator() {
    if (TOxvina* ox = m_controller.oxvina())
        ox->clearAlarmIndicator();
}

void TControllerHost::clearAlarmList() {
    if (TOxvina* ox = m_controller.oxvina())
        ox->clearAlarm();
}

} // namespace oxv
