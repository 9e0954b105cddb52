// What the controller tells the lab through notify/: every condition the engine shows the operator
// as an error (a panel in front of the real one) with its all-clear when it ends: devices not OK
// (also those missing since the start-up) and "Devices OK again", the poll stalled and resumed,
// the alarms of the alarm window, data files not written and written again; error boxes; series
// started and ended; test verdicts as they become known (heard from the rows when a slot is
// stored). Each subject names the event and the row, cell or device.
#pragma once

#include "Notifier.h"
#include "OperatorPanel.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

    // Device check (GUI thread), after the engine's: the device and poll conditions the status
    // fields show now, series started or ended since the last look. rows may be null (no
    // process-wide row list).
    void check(TRows* rows);
    // Where the details come from (set before the timers start; called on the GUI thread, and
    // alarmLines on the tick's): the devices not OK, one line each ("name [serial]: what"); the
    // alarm window's text (lines "date time text").
    void setDevicesNotOk(std::function<std::vector<std::string>()> lister) {
        m_devicesNotOk = std::move(lister);
    }
    void setAlarmText(std::function<std::string()> source) { m_alarmText = std::move(source); }
    // A data file that cannot be written (failing) or is written again: told before the engine
    // shows it (its error box is then not told a second time). Any thread.
    void dataFile(const std::string& file, const std::string& text, bool failing);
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
    void alarmChanged(const std::string& text);
    void checkDevices(const std::string& info1, bool devicesRed);

    std::unique_ptr<TNotifier> m_notifier;
    OperatorPanel* m_inner = nullptr;
    std::function<std::vector<std::string>()> m_devicesNotOk;
    std::function<std::string()> m_alarmText;
    // What the status fields show: setStatus comes from the tick and the GUI side. Guarded by m_mutex.
    std::mutex m_mutex;
    std::string m_info1, m_alarm;
    bool m_devicesRed = false;
    std::size_t m_alarmLinesSeen = 0;                  // lines of the alarm window's text already told
    std::set<std::string> m_fileTexts;                 // data file texts told through dataFile()
    std::map<std::string, std::string> m_failingFiles; // file -> its text, while it fails
    // Device check only (GUI thread).
    std::map<int, int> m_rowStates; // UniqueNr -> state at the last look
    bool m_rowsSeen = false;
    bool m_stallPosted = false;
    bool m_devicesPosted = false;
    std::string m_devicesPostedText;
};

} // namespace oxv
