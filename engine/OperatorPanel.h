// The one interface through which the measurement engine talks to the operator: the main window's
// status fields and device lines, error boxes, the start-up/synchronisation progress window and
// "let the GUI process pending events". The window front-end implements it with queued calls into
// the GUI thread; THeadlessPanel writes the same information to the trace and standard output.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace oxv {

enum class TPanelColour { Black, Red, Green };

// Status fields of the main window that the engine writes.
enum class TStatusField {
    Status2,     // second field of the status bar (the periodic repair shows itself there)
    Info1,       // sbInfo1: devices in error
    Info2,       // sbInfo2: alarm and tank warnings
    DevStatus,   // sbDevStatus: "Devices: OK" / "Devices: NOT OK"
    Instruments, // caption of the conductivity instruments' label
};

// Labels and gauges of the progress window.
enum class TProgressLabel { NrDevices, NrValues, DeviceCounterCaption };
enum class TProgressGauge { Devices, Values };

class OperatorPanel {
public:
    virtual ~OperatorPanel() = default;

    // Callable from any thread; the front-end hands the text to the GUI thread.
    virtual void setStatus(TStatusField field, const std::string& text, TPanelColour colour) = 0;
    virtual std::string status(TStatusField field) const = 0;
    // Whether the main window shows the device lines, and the line of device n.
    virtual bool showsDeviceLines() const { return false; }
    virtual void setDeviceLine(int /*device*/, const std::string& /*text*/) {}
    virtual void errorBox(const std::string& text) = 0;

    // Progress window (GUI thread).
    virtual void showProgress(bool visible) = 0;
    virtual void setTaskText(const std::string& text) = 0;
    virtual void setProgressLabel(TProgressLabel label, const std::string& text) = 0;
    virtual void setGauge(TProgressGauge gauge, int max, int position) = 0;
    virtual void setGaugesVisible(bool /*visible*/) {}
    // Cancel button of the progress window.
    virtual bool cancelRequested() const = 0;
    // Lets the GUI process pending events (GUI thread only).
    virtual void processEvents() {}
    // The main window is closing (bClosing): ticks and checks leave the devices alone.
    virtual bool closing() const = 0;
};

// Status lines to the trace (category "Panel") and, when echo is set, to standard output.
class THeadlessPanel : public OperatorPanel {
public:
    explicit THeadlessPanel(bool echo = true) : m_echo(echo) {}

    void setStatus(TStatusField field, const std::string& text, TPanelColour colour) override;
    std::string status(TStatusField field) const override;
    void errorBox(const std::string& text) override;
    void showProgress(bool visible) override;
    void setTaskText(const std::string& text) override;
    void setProgressLabel(TProgressLabel label, const std::string& text) override;
    void setGauge(TProgressGauge, int, int) override {}
    bool cancelRequested() const override { return m_cancel.load(); }
    bool closing() const override { return m_closing.load(); }

    void requestCancel(bool on) { m_cancel = on; }
    void setClosing(bool on) { m_closing = on; }
    TPanelColour colour(TStatusField field) const;

private:
    void line(const std::string& text) const;

    bool m_echo;
    mutable std::mutex m_mutex; // guards the field texts (written by the tick and the GUI side)
    std::string m_fields[5];
    TPanelColour m_colours[5]{};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_closing{false};
};

} // namespace oxv
