// What the controller tells the lab through notify/: alarms and devices in error as the engine
// shows them to the operator (a panel in front of the real one), error boxes (file and disk
// errors), series started and ended, polls missing for three periods (seen by the device check),
// and test verdicts as they become known (heard from the rows when a slot is stored).
#pragma once

#include "Notifier.h"
#include "OperatorPanel.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace oxv {

class TIniFile;
class THome;
class TRows;

struct TVerdictChange;
// The notification of a group's verdict that became known.
TNotifyEvent VerdictEvent(const TVerdictChange& change);

class TEventNotify : public OperatorPanel {
public:
    // With the channels [Notify] switches on (none: events are dropped until reconfigure()).
    static std::unique_ptr<TEventNotify> create(const TIniFile& ini, const THome& home);
    explicit TEventNotify(std::unique_ptr<TNotifier> notifier);
    ~TEventNotify() override;

    // The panel the engine talks to; everything is passed on to inner.
    void setInner(OperatorPanel* inner) { m_inner = inner; }
    TNotifier& notifier() { return *m_notifier; }
    void post(TNotifyEvent event) { m_notifier->post(std::move(event)); }
    // The settings changed in the configuration dialog (GUI thread): the channels they switch on
    // from the next message on.
    void reconfigure(const TNotifySettings& settings);

    // Device check (GUI thread): series started or ended since the last look, polls missing.
    // tickNumber: the engine's poll count; rows may be null (no process-wide row list);
    // pollPeriodMs is mmTimerInt.
    void check(long tickNumber, TRows* rows, int pollPeriodMs);
    // Sends what is queued (bounded) and ends the worker.
    void stop();

    void setStatus(TStatusField field, const std::string& text, TPanelColour colour) override;
    std::string status(TStatusField field) const override { return m_inner->status(field); }
    bool showsDeviceLines() const override { return m_inner->showsDeviceLines(); }
    void setDeviceLine(int device, const std::string& text) override { m_inner->setDeviceLine(device, text); }
    void errorBox(const std::string& text) override;
    void showProgress(bool visible) override { m_inner->showProgress(visible); }
    void setTaskText(const std::string& text) override { m_inner->setTaskText(text); }
    void setProgressLabel(TProgressLabel l, const std::string& t) override {
        m_inner->setProgressLabel(l, t);
    }
    void setGauge(TProgressGauge g, int max, int pos) override { m_inner->setGauge(g, max, pos); }
    void setGaugesVisible(bool visible) override { m_inner->setGaugesVisible(visible); }
    bool cancelRequested() const override { return m_inner->cancelRequested(); }
    void processEvents() override { m_inner->processEvents(); }
    bool closing() const override { return m_inner->closing(); }

private:
    std::unique_ptr<TNotifier> m_notifier;
    OperatorPanel* m_inner = nullptr;
    // The last alarm and device texts: setStatus comes from the tick and the GUI side.
    std::mutex m_mutex;
    std::string m_devicesInError, m_alarm;
    // Device check only (GUI thread).
    std::map<int, int> m_rowStates; // UniqueNr -> state at the last look
    bool m_rowsSeen = false;
    long m_lastTick = -1;
    std::int64_t m_lastTickMs = 0;
    bool m_noPollPosted = false;
};

} // namespace oxv
