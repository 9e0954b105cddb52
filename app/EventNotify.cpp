#include "EventNotify.h"

#include "Home.h"
#include "IniFile.h"
#include "Row.h"
#include "RowList.h"
#include "Trace.h"
#include "Verdicts.h"

#include <optional>

namespace oxv {

namespace {

bool runningState(int s) {
    return s == 4 || s == 5 || s == 10 || s == 11;
}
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
    TraceChannels(channels);
    return std::make_unique<TEventNotify>(std::make_unique<TNotifier>(std::move(channels), s));
}

void TEventNotify::reconfigure(const TNotifySettings& settings) {
    auto channels = MakeNotifyChannels(settings);
    TraceChannels(channels);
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
    SetVerdictListener(nullptr);
    m_notifier->stop();
}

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
    if (field != TStatusField::Info1 && field != TStatusField::Info2)
        return;
    std::optional<TNotifyEvent> e;
    {
        std::lock_guard lock(m_mutex);
        std::string& last = field == TStatusField::Info1 ? m_devicesInError : m_alarm;
        if (text == last)
            return;
        const std::string before = last;
        last = text;
        if (field == TStatusField::Info1)
            e = text.empty()
                    ? TNotifyEvent{TNotifyKind::Alarm,
                                   0,
                                   "device-back",
                                   "Devices back",
                                   "All devices answer again (before: " + before + ")",
                                   0}
                    : TNotifyEvent{TNotifyKind::Alarm, 0, "device-lost", "Devices in error", text, 0};
        else if (!text.empty())
            e = TNotifyEvent{TNotifyKind::Alarm, 0, "alarm", "Alarm", text, 0};
    }
    if (e)
        m_notifier->post(std::move(*e));
}

void TEventNotify::errorBox(const std::string& text) {
    m_inner->errorBox(text);
    m_notifier->post(TNotifyEvent{TNotifyKind::FileError, 0, "", "Error", text, 0});
}

void TEventNotify::check(long tick, TRows* rows, int pollPeriodMs) {
    // Polls: the tick number stands still for three periods while the controller runs.
    const std::int64_t now = clock().steadyMs();
    if (tick != m_lastTick) {
        if (m_noPollPosted)
            m_notifier->post(TNotifyEvent{TNotifyKind::NoPoll, 0, "resumed", "Polls resumed",
                                          "The devices are polled again.", 0});
        m_lastTick = tick;
        m_lastTickMs = now;
        m_noPollPosted = false;
    } else if (!m_noPollPosted && pollPeriodMs > 0 && now - m_lastTickMs >= 3LL * pollPeriodMs) {
        m_noPollPosted = true;
        m_notifier->post(TNotifyEvent{TNotifyKind::NoPoll, 0, "stalled", "No poll completed",
                                      "No poll of the devices completed for " +
                                          std::to_string((now - m_lastTickMs) / 1000) +
                                          " s (three poll periods).",
                                      0});
    }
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
