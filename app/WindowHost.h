// TControllerHost: what the main window asks of the controller, answered by the hardware object
// (TOxvina), the row list (rows()) and the run state. Every call comes from the GUI thread.
#pragma once

#include "MainWindowHost.h"
#include "PlantCommands.h"

#include <functional>

namespace oxv {

class TController;
class TOxvina;

class TControllerHost : public ui::TMainWindowHost {
public:
    explicit TControllerHost(TController& controller) : m_controller(controller) {}

    std::vector<const TRow*> rowList() override;
    void setListIndex(int uniqueNr, int listIndex) override;
    void changeGraphSettings(int uniqueNr, const std::function<void(TRow&)>& change) override;
    int runningRowCount() const override;
    void updateAllRows(bool force) override;
    bool saveRows(bool backup) override;

    int dataDeviceCaseOfCell(int cell) const override;
    std::optional<double> caseTemperature(int deviceCase) const override;
    int lastTactNrOfCell(int cell) const override;
    double co2OfCell(int cell) const override;
    double lfFromADC(int cell) const override;
    std::vector<ui::TDeviceFault> deviceFaults() const override;

    void stopTimers() override;
    void saveState() override;
    void writeTankData() override;
    void quitApplication() override;

    void deviceCheckTick() override;
    bool startupInProgress() const override;
    void clearRefreshRequests() override;

    TPlantCommands& commands() override;
    TIniFile* settingsFile() override;
    std::string homeDir() const override;
    void refreshLiveSignal() override;
    void applyNotifySettings(const TNotifySettings& settings) override;

    ui::TAlarmData alarmData() const override;
    void clearAlarmIndicator() override;
    void clearAlarmList() override;

    // The window's quit steps have stopped the timers and saved rows and state.
    bool stopped() const { return m_stopped; }
    // What quitApplication does (default: end the Qt event loop).
    std::function<void()> onQuit;

private:
    TController& m_controller;
    TPlantCommands m_commands;     // over the controller's hardware object
    TOxvina* m_hardware = nullptr; // the one m_commands was given (GUI thread)
    bool m_stopped = false;
};

} // namespace oxv
