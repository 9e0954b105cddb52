#include "EventNotify.h"

#include "DeviceCheck.h"
#include "Home.h"
#include "IniFile.h"
#include "Row.h"
#include "RowList.h"
#include "StringTools.h"
#include "Trace.h"
#include "Verdicts.h"

#include <algorithm>
#include <optional>

namespace oxv {

namespace {

// States outside this set and endedState() count as neither, so a series going from 4 to 0 posts
// nothing.
bool runningState(int s) {
    return s == 4 || s == 5 || s == 10 || s == 11;
}
// check() words state 6 as "cancelled." and state 7 as "ended."
bool endedState(int s) {
    return s == 6 || s == 7;
}

void TraceChannels(const std::vector<std::unique_ptr<TNotifyChannel>>& channels) {
    std::string names;
    for (const auto& c : channels)
        names += (names.empty() ? "" : ", ") + c->name();
    Trace("Notify", "... notifications by " + (names.empty() ? std::string("no channel") : names), true);
}

} // namespace

std::unique_ptr<TEventNotify> TEventNotify::create(const TIniFile& ini, const THome& home) {
    TNotifySettings s;
    std::string warning;
    if (!ReadNotifySettings(ini, home, s, warning))
        Trace("Notify", "... secrets not used: " + warning, true);
    auto channels = MakeNotifyChannels(s);
    // Traced before the move below, which takes the channels out of this vector.
    TraceChannels(channels);
    return std::make_unique<TEventNotify>(std::make_unique<TNotifier>(std::move(channels), s));
}

void TEventNotify::reconfigure(const TNotifySettings& settings) {
    auto channels = MakeNotifyChannels(settings);
    TraceChannels(channels);
    // The notifier object itself stays, so references from notifier() and the verdict listener
    // remain valid.
    m_notifier->reconfigure(std::move(channels), settings);
}

TEventNotify::TEventNotify(std::unique_ptr<TNotifier> notifier) : m_notifier(std::move(notifier)) {
    // Heard on the measuring tick with the rows lock held: post() only queues.
    SetVerdictListener([this](const TVerdictChange& c) { m_notifier->post(VerdictEvent(c)); });
}

TEventNotify::~TEventNotify() {
    stop();
}

void TEventNotify::stop() {
    // The listener captures this, so it is removed before the notifier stops. The destructor calls
    // stop() again after an explicit stop, so both steps must bear repeating.
    SetVerdictListener(nullptr);
    m_notifier->stop();
}

// The third field is the key: row 17 with group B gives "17/B".
TNotifyEvent VerdictEvent(const TVerdictChange& c) {
    // One rate-limit window per row and group: verdicts of different groups never hold each other back.
    return TNotifyEvent{TNotifyKind::Verdict,
                        0,
                        std::to_string(c.uniqueNr) + "/" + c.group,
                        "Verdict: " + c.rowName + ", group " + c.group + ": " + VerdictText(c.verdict),
                        c.text,
                        0};
}

void TEventNotify::setStatus(TStatusField field, const std::string& text, TPanelColour colour) {
    m_inner->setStatus(field, text, colour);
    if (field == TStatusField::Info2) {
        alarmChanged(text);
        return;
    }
    std::lock_guard lock(m_mutex);
    if (field == TStatusField::Info1)
        m_info1 = text;
    else if (field == TStatusField::DevStatus)
        m_devicesRed = colour == TPanelColour::Red;
}

// The alarm field (any thread): each new line of the alarm window is one alarm, named as the
// window names it (row and cell); a field that shows only what no line says (the tank warning)
// is told as it stands; data files are told by dataFile(). When the field is emptied after an
// alarm, that is told too.
void TEventNotify::alarmChanged(const std::string& text) {
    const std::string window = m_alarmText ? m_alarmText() : std::string();
    std::vector<TNotifyEvent> out;
    {
        std::lock_guard lock(m_mutex);
        // The field may keep its caption while the alarm window gets another line.
        const bool changed = text != m_alarm;
        const bool wasShown = !m_alarm.empty();
        m_alarm = text;
        std::vector<std::string> lines;
        for (std::size_t from = 0; from < window.size();) {
            const std::size_t end = std::min(window.find("\r\n", from), window.size());
            if (end > from)
                lines.push_back(window.substr(from, end - from));
            from = end + 2;
        }
        if (lines.size() < m_alarmLinesSeen)
            m_alarmLinesSeen = 0; // the operator cleared the window
        bool told = false;
        for (std::size_t i = m_alarmLinesSeen; i < lines.size(); ++i) {
            // "dd.mm.yyyy hh:nn:ss text": the text names the row and the cell.
            const std::size_t cut = lines[i].find(' ', lines[i].find(' ') + 1);
            const std::string what = cut == std::string::npos ? lines[i] : lines[i].substr(cut + 1);
            if (m_fileTexts.count(what))
                continue;
            out.push_back(TNotifyEvent{TNotifyKind::Alarm, 0, "alarm", "Alarm: " + what, lines[i], 0});
            told = true;
        }
        m_alarmLinesSeen = lines.size();
        std::string rest = text;
        for (const auto& [file, fileText] : m_failingFiles)
            rest = ReplaceAll(ReplaceAll(rest, fileText + " / ", ""), fileText, "");
        if (!told && !rest.empty() && changed)
            out.push_back(TNotifyEvent{TNotifyKind::Alarm, 0, "alarm", "Alarm: " + rest, text, 0});
        if (text.empty() && wasShown && changed)
            out.push_back(TNotifyEvent{TNotifyKind::Alarm, 0, "alarm-cleared", "Alarm cleared",
                                       "The alarm field is empty again.", 0});
    }
    for (auto& e : out)
        m_notifier->post(std::move(e));
}

void TEventNotify::dataFile(const std::string& file, const std::string& text, bool failing) {
    {
        std::lock_guard lock(m_mutex);
        m_fileTexts.insert(text);
        if (failing)
            m_failingFiles[file] = text;
        else
            m_failingFiles.erase(file);
    }
    m_notifier->post(TNotifyEvent{TNotifyKind::FileError, 0, (failing ? "failing:" : "written:") + file,
                                  failing ? "Data not written: " + text : "Data written again: " + text, text,
                                  0});
}

void TEventNotify::errorBox(const std::string& text) {
    m_inner->errorBox(text);
    {
        std::lock_guard lock(m_mutex);
        if (m_fileTexts.count(text))
            return; // told by dataFile()
    }
    m_notifier->post(
        TNotifyEvent{TNotifyKind::FileError, 0, "", "Error: " + text.substr(0, text.find('\n')), text, 0});
}

// Devices: not OK while the device status is red or the device field names devices; told when it
// begins (with every device not OK), when the devices named change, and when all are OK again.
void TEventNotify::checkDevices(const std::string& info1, bool devicesRed) {
    const bool bad = devicesRed || !info1.empty();
    if (!bad) {
        if (m_devicesPosted)
            m_notifier->post(TNotifyEvent{TNotifyKind::Alarm, 0, "devices-ok", "Devices OK again",
                                          "All devices answer again (before: " + m_devicesPostedText + ")",
                                          0});
        m_devicesPosted = false;
        m_devicesPostedText.clear();
        return;
    }
    std::vector<std::string> lines = m_devicesNotOk ? m_devicesNotOk() : std::vector<std::string>{};
    std::string names, details = info1;
    for (const std::string& l : lines) {
        names += (names.empty() ? "" : ", ") + l.substr(0, l.find(':'));
        details += (details.empty() ? "" : "\n") + l;
    }
    if (names.empty())
        names = info1.empty() ? std::string("see the device status") : info1;
    if (m_devicesPosted && details == m_devicesPostedText)
        return;
    m_devicesPosted = true;
    m_devicesPostedText = details;
    m_notifier->post(TNotifyEvent{TNotifyKind::Alarm, 0, "devices", "Devices NOT OK: " + names, details, 0});
}

void TEventNotify::check(TRows* rows) {
    std::string info1;
    bool devicesRed = false;
    {
        std::lock_guard lock(m_mutex);
        info1 = m_info1;
        devicesRed = m_devicesRed;
    }
    // The poll: the device check shows its stall in the device field (not a device fault).
    const bool stalled = IsNoPollText(info1);
    if (stalled != m_stallPosted) {
        m_stallPosted = stalled;
        m_notifier->post(stalled ? TNotifyEvent{TNotifyKind::NoPoll, 0, "stalled",
                                                "No poll completed: measuring has stopped", info1, 0}
                                 : TNotifyEvent{TNotifyKind::NoPoll, 0, "resumed",
                                                "Polls resumed: measuring again",
                                                "The devices are polled again.", 0});
    }
    checkDevices(stalled ? std::string() : info1, devicesRed);
    if (!rows)
        return;
    // Series: state changes since the last look (the first look only learns the states).
    std::map<int, std::pair<int, std::string>> states;
    {
        std::lock_guard lock(rows->mutex());
        for (TRow* r : rows->all())
            if (r && !r->isTemplate)
                states[r->UniqueNr] = {r->State, r->Name};
    }
    if (m_rowsSeen)
        for (const auto& [nr, st] : states) {
            const auto it = m_rowStates.find(nr);
            const int before = it == m_rowStates.end() ? 0 : it->second;
            if (runningState(st.first) && !runningState(before))
                m_notifier->post(TNotifyEvent{
                    TNotifyKind::SeriesStarted, 0, std::to_string(nr), "Series started: " + st.second,
                    "Measurement series " + st.second + " (" + std::to_string(nr) + ") started.", 0});
            else if (endedState(st.first) && runningState(before))
                m_notifier->post(TNotifyEvent{TNotifyKind::SeriesEnded, 0, std::to_string(nr),
                                              "Series ended: " + st.second,
                                              "Measurement series " + st.second + " (" + std::to_string(nr) +
                                                  ") " + (st.first == 6 ? "cancelled." : "ended."),
                                              0});
        }
    m_rowStates.clear();
    for (const auto& [nr, st] : states)
        m_rowStates[nr] = st.first;
    m_rowsSeen = true;
}

} // namespace oxv
