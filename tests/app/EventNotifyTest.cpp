// What the controller notifies: the engine's alarm and device texts and error boxes (through the
// panel in front of the real one), series started and ended, polls missing for three periods.
#include "EventNotify.h"
#include "Clock.h"
#include "Row.h"
#include "RowList.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace oxv;

struct TRecorder : TNotifyChannel {
    std::shared_ptr<std::vector<TNotifyEvent>> got = std::make_shared<std::vector<TNotifyEvent>>();
    std::string name() const override { return "recorder"; }
    bool send(const TNotifyEvent& e, std::string&) override {
        got->push_back(e);
        return true;
    }
};

class EventNotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        setClock(&m_clock);
        auto rec = std::make_unique<TRecorder>();
        m_got = rec->got;
        std::vector<std::unique_ptr<TNotifyChannel>> v;
        v.push_back(std::move(rec));
        TNotifySettings s;
        s.rateLimitMin = 0; // every event counts here
        m_events = std::make_unique<TEventNotify>(std::make_unique<TNotifier>(std::move(v), s));
        m_events->setInner(&m_panel);
    }
    void TearDown() override {
        m_events.reset();
        setClock(nullptr);
    }
    // (kind, topic, text) of what was sent since the last call.
    std::vector<std::tuple<TNotifyKind, std::string, std::string>> sent() {
        EXPECT_TRUE(m_events->notifier().flush(10000));
        std::vector<std::tuple<TNotifyKind, std::string, std::string>> out;
        for (const auto& e : *m_got)
            out.emplace_back(e.kind, e.topic, e.text);
        m_got->clear();
        return out;
    }
    ManualClock m_clock;
    THeadlessPanel m_panel{false};
    std::shared_ptr<std::vector<TNotifyEvent>> m_got;
    std::unique_ptr<TEventNotify> m_events;
};

using Sent = std::vector<std::tuple<TNotifyKind, std::string, std::string>>;

} // namespace

TEST_F(EventNotifyTest, panelTexts_notifiedOnChange_andPassedOn) {
    OperatorPanel& p = *m_events;
    p.setStatus(TStatusField::Info1, "Check USB (1)  (OXV12D02)", TPanelColour::Red);
    p.setStatus(TStatusField::Info1, "Check USB (1)  (OXV12D02)", TPanelColour::Red); // unchanged: once
    p.setStatus(TStatusField::Info1, "", TPanelColour::Black);
    p.setStatus(TStatusField::Info2, "Alarm cell 3: leakage", TPanelColour::Red);
    p.setStatus(TStatusField::Info2, "", TPanelColour::Black); // cleared: nothing to tell
    p.setStatus(TStatusField::DevStatus, "Devices: NOT OK", TPanelColour::Red);
    p.errorBox("Runtime Error 28 reading/writing to file [/data/1/OXVdata.1] .");
    EXPECT_EQ(sent(), (Sent{{TNotifyKind::Alarm, "device-lost", "Check USB (1)  (OXV12D02)"},
                            {TNotifyKind::Alarm, "device-back",
                             "All devices answer again (before: Check USB (1)  (OXV12D02))"},
                            {TNotifyKind::Alarm, "alarm", "Alarm cell 3: leakage"},
                            {TNotifyKind::FileError, "",
                             "Runtime Error 28 reading/writing to file [/data/1/OXVdata.1] ."}}));
    EXPECT_EQ(m_panel.status(TStatusField::DevStatus), "Devices: NOT OK")
        << "everything reaches the real panel";
    EXPECT_EQ(m_panel.status(TStatusField::Info2), "");
}

TEST_F(EventNotifyTest, pollsMissingThreePeriods_notifiedOnce_thenResumed) {
    m_events->check(10, nullptr, 2000);
    m_clock.advanceMs(5999);
    m_events->check(10, nullptr, 2000);
    EXPECT_TRUE(sent().empty()) << "under three periods";
    m_clock.advanceMs(1);
    m_events->check(10, nullptr, 2000);
    m_clock.advanceMs(5000);
    m_events->check(10, nullptr, 2000);
    const Sent stalled = sent();
    ASSERT_EQ(stalled.size(), 1u);
    EXPECT_EQ(std::get<0>(stalled[0]), TNotifyKind::NoPoll);
    m_events->check(11, nullptr, 2000);
    const Sent resumed = sent();
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(std::get<1>(resumed[0]), "resumed");
}

TEST_F(EventNotifyTest, seriesStartedAndEnded_fromRowStates) {
    TRows rows;
    const int a = rows.AddRow(0);
    const int b = rows.AddRow(1);
    rows.FindByUniqueNr(a)->Name = "Sludge A";
    rows.FindByUniqueNr(b)->Name = "Sludge B";
    rows.FindByUniqueNr(b)->State = 4;
    m_events->check(1, &rows, 2000); // first look: learns, tells nothing
    EXPECT_TRUE(sent().empty());
    rows.FindByUniqueNr(a)->State = 4;
    rows.FindByUniqueNr(b)->State = 7;
    m_events->check(2, &rows, 2000);
    const Sent s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(std::get<0>(s[0]), TNotifyKind::SeriesStarted);
    EXPECT_EQ(std::get<2>(s[0]), "Measurement series Sludge A (" + std::to_string(a) + ") started.");
    EXPECT_EQ(std::get<0>(s[1]), TNotifyKind::SeriesEnded);
    EXPECT_EQ(std::get<2>(s[1]), "Measurement series Sludge B (" + std::to_string(b) + ") ended.");
}
