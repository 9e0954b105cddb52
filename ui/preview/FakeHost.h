// A stand-in for the controller: a 12-cell plant in memory whose running cells count up, one
// running row, one template, a case at 21.4 degrees. Used by ui-preview only.
#pragma once

#include "MainWindowHost.h"
#include "PlantCommands.h"
#include "Row.h"

#include <memory>
#include <vector>

namespace oxv::ui {

// Requests to save, stop timers or check devices do nothing here, and the remaining answers are
// fixed or come from the plant in memory.
class TPreviewHost : public TMainWindowHost {
public:
    TPreviewHost();
    ~TPreviewHost() override;

    // The pointers belong to m_rows and must not be used after the host is gone.
    std::vector<const TRow*> rowList() override;
    void setListIndex(int uniqueNr, int listIndex) override;
    void changeGraphSettings(int uniqueNr, const std::function<void(TRow&)>& change) override;
    int runningRowCount() const override;
    void updateAllRows(bool) override {}
    // Reports success although nothing is written.
    bool saveRows(bool) override { return true; }
    // Cells up to 12 sit in case 1, the one case for which caseTemperature has a value.
    int dataDeviceCaseOfCell(int cell) const override { return cell <= 12 ? 1 : 0; }
    std::optional<double> caseTemperature(int deviceCase) const override;
    int lastTactNrOfCell(int) const override { return 10; }
    double co2OfCell(int cell) const override;
    double lfFromADC(int cell) const override;
    std::vector<TDeviceFault> deviceFaults() const override { return {}; }
    void stopTimers() override {}
    void saveState() override {}
    void writeTankData() override {}
    void quitApplication() override;
    void deviceCheckTick() override {}
    bool startupInProgress() const override { return false; }
    void clearRefreshRequests() override;
    TPlantCommands& commands() override { return m_commands; }
    // Returns a copy, so a caller sees later clearing only by asking again.
    TAlarmData alarmData() const override { return m_alarm; }
    // Lowers the flag but keeps the text; clearAlarmList drops both.
    void clearAlarmIndicator() override { m_alarm.raised = false; }
    void clearAlarmList() override {
        m_alarm.text.clear();
        m_alarm.raised = false;
    }

private:
    std::vector<std::unique_ptr<TRow>> m_rows;
    TAlarmData m_alarm;
    TPlantCommands m_commands;
    int m_ticks = 0;
};

} // namespace oxv::ui
