// The calibration of one cell's EC71 measuring point, started from the configuration dialog:
// relay on, calibration frames, the operator confirms the standards, the meter's answers are
// awaited, and its result block becomes calibration point 1 of the cell.
#pragma once

#include "Clock.h"

#include <atomic>
#include <string>

namespace oxv {

// What the procedure needs from the dialog. The GUI implements it on the configuration dialog's
// EC71 page; tests use a fake.
class ICalibrationPanel {
public:
    enum class Colour { Original, Red, Green, Keep };
    virtual ~ICalibrationPanel() = default;
    // Yes/No confirmation; true for Yes.
    virtual bool ask(const std::string& question) = 0;
    // The status line lblEC71_CalibrationMsg, repainted at once.
    virtual void setStatus(const std::string& text, Colour colour) = 0;
    // Error box with OK.
    virtual void showError(const std::string& text) = 0;
    // btnEC71_CalibCancel enabled or not.
    virtual void setCancelEnabled(bool on) = 0;
    // Lets the GUI process pending events (this is where a cancel click is served).
    virtual void processEvents() = 0;
};

class TEC71Calibration {
public:
    enum class Result { NotStarted, Refused, Declined, Aborted, MeterError, Finished };

    // The settings in force when the dialog opened: number of calibration points, unit, first
    // logical cell number and number of cells.
    struct Settings {
        int nPoints = 1;
        std::string unit = "mS/cm";
        int firstCell = 1;
        int cells = 12;
        static Settings fromConfig();
    };

    TEC71Calibration(ICalibrationPanel& panel, Settings settings)
        : m_panel(panel), m_settings(std::move(settings)) {}

    // btnEC71_CalibClick with the text of the cell combo box (a logical cell number).
    Result calibrate(const std::string& cellText);
    // btnEC71_CalibCancelClick.
    void cancel();

    // How long the procedure waits for each marker of the meter.
    static constexpr int kMarkerWaitSeconds = 200;

private:
    bool waitFor(const std::string& marker, std::string& answer);
    void waitFailed(const std::string& marker);
    void status(const std::string& text, ICalibrationPanel::Colour colour = ICalibrationPanel::Colour::Keep);
    int send(const char* frame);
    std::string cat() const;

    ICalibrationPanel& m_panel;
    Settings m_settings;
    std::atomic<bool> m_cancel{false};
    int m_meter = 1;
    std::string m_prefix;
};

} // namespace oxv
