// TQtPanel: the engine's operator interface for the windows. Status texts and device lines may come
// from the timer threads; they are kept here and reach the widgets only through queued calls into
// the GUI thread. The progress calls drive the start-up window (TStartupProgress).
#pragma once

#include "OperatorPanel.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace oxv::ui {

class TfrmMain;
class TStartupProgress;
class TUiPrompts;

class TQtPanel : public QObject, public OperatorPanel {
    Q_OBJECT
public:
    // progress: the start-up window (may be nullptr); prompts: the boxes for errorBox (nullptr: the
    // real Qt boxes). Create it on the GUI thread.
    explicit TQtPanel(TStartupProgress* progress, TUiPrompts* prompts = nullptr);
    ~TQtPanel() override;

    // GUI thread: the main window exists; the texts written so far are shown at once.
    void attachWindow(TfrmMain* window);
    void detachWindow();

    void setStatus(TStatusField field, const std::string& text, TPanelColour colour) override;
    std::string status(TStatusField field) const override;
    bool showsDeviceLines() const override { return m_window.load() != nullptr; }
    void setDeviceLine(int device, const std::string& text) override;
    void errorBox(const std::string& text) override;

    void showProgress(bool visible) override;
    void setTaskText(const std::string& text) override;
    void setProgressLabel(TProgressLabel label, const std::string& text) override;
    void setGauge(TProgressGauge gauge, int max, int position) override;
    void setGaugesVisible(bool visible) override;
    bool cancelRequested() const override;
    void processEvents() override;
    bool closing() const override;

    // The window is going away (set by the owner when the main window has run its quit steps).
    void setClosing(bool on) { m_closing = on; }

private:
    // Runs fn on the GUI thread: at once when called there, else queued.
    void onGui(std::function<void()> fn);
    void showField(TStatusField field);

    TStartupProgress* m_progress;
    std::unique_ptr<TUiPrompts> m_ownPrompts;
    TUiPrompts* m_prompts;
    std::atomic<TfrmMain*> m_window{nullptr};
    std::atomic<bool> m_closing{false};
    mutable std::mutex m_mutex; // guards the field texts
    std::string m_fields[5];
    TPanelColour m_colours[5]{};
    // Gauge state (GUI thread only): the window's calls set range, position and count together.
    int m_devMax = 0, m_devPos = 0, m_valMax = 0, m_valPos = 0;
    std::string m_devCount, m_valCount;
};

} // namespace oxv::ui
