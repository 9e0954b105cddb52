// What the controller notifies: the engine's alarm and device texts and error boxes (through the
// panel in front of the real one), series started and ended, polls missing for three periods, test
// verdicts as they become known.
#include "EventNotify.h"
#include "Clock.h"
#include "DateTimeMath.h"
#include "Row.h"
#include "RowList.h"
#include "TestClock.h"
#include "VerdictRow.h"
#include "Verdicts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

using namespace oxv;

// Sends status fields, error boxes, data file reports, row states and verdicts into TEventNotify
// and compares what arrives at a recording channel behind its TNotifier. The fixture puts
// TEventNotify in front of a headless panel, so a status call has to produce its notification and
// still reach that panel. The channel shares its list of events with the fixture, which reads it
// only after a flush and then empties it, so each look shows the news alone. The last test needs
// none of this and checks one event built from a verdict change.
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
        auto rec = std::make_unique<TRecorder>();
        // Taken before rec is moved into the notifier, after which rec is null; the shared pointer
        // keeps the list alive on both sides.
        m_got = rec->got;
        std::vector<std::unique_ptr<TNotifyChannel>> v;
        // Moved in one by one, since an initializer list would have to copy the unique_ptr.
        v.push_back(std::move(rec));
        TNotifySettings s;
        s.rateLimitMin = 0; // every event counts here
        m_events = std::make_unique<TEventNotify>(std::make_unique<TNotifier>(std::move(v), s));
        m_events->setInner(&m_panel);
    }
    // Ends the notifier while the panel it points at still exists; the other members go after
    // this.
    void TearDown() override { m_events.reset(); }
    // (kind, topic, text) of what was sent since the last call.
    std::vector<std::tuple<TNotifyKind, std::string, std::string>> sent() {
        // Events still on their way would be missing from the list, which has no lock of its own,
        // so delivery must be complete before it is read.
        EXPECT_TRUE(m_events->notifier().flush(10000));
        std::vector<std::tuple<TNotifyKind, std::string, std::string>> out;
        for (const auto& e : *m_got)
            out.emplace_back(e.kind, e.topic, e.text);
        m_got->clear();
        return out;
    }
    test::TestClock m_clock;
    // Declared before m_events, so that it outlives the object that holds its address.
    THeadlessPanel m_panel{false};
    std::shared_ptr<std::vector<TNotifyEvent>> m_got;
    std::unique_ptr<TEventNotify> m_events;
};

using Sent = std::vector<std::tuple<TNotifyKind, std::string, std::string>>;

} // namespace

// Every condition the status fields show as an error is told once when it begins and once when it
// ends; the subject names the event and the device, row or cell. One step per device check.
TEST_F(EventNotifyTest, statusConditions_toldWithTheirAllClear) {
    // The callbacks below read these two by reference, so a step changes what the notifier gets to
    // see simply by assigning to them.
    std::vector<std::string> down;
    std::string alarmWindow;
    m_events->setDevicesNotOk([&] { return down; });
    m_events->setAlarmText([&] { return alarmWindow; });
    // The status and error box calls go through the panel interface; dataFile and check are called
    // on m_events itself.
    OperatorPanel& p = *m_events;
    const std::string noPoll = "No poll of the data devices for 6 s: measuring has stopped";
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::pair<std::string, std::string>> told; // (topic, subject)
    } steps[] = {
        {"a data device missing since the start-up: only the device status is red",
         [&] {
             // The subject keeps the part before the colon: "Data 1-6 [OXV12D01]: not found on the
             // bus" is told as "Data 1-6 [OXV12D01]".
             down = {"Data 1-6 [OXV12D01]: not found on the bus"};
             p.setStatus(TStatusField::DevStatus, "Devices: NOT OK", TPanelColour::Red);
         },
         {{"devices", "Devices NOT OK: Data 1-6 [OXV12D01]"}}},
        {"the same at the next check: nothing new", [] {}, {}},
        {"a second device lost",
         [&] {
             // The field text names only cells 7-12, yet the subject must list both devices, so it
             // follows the down list and not the field.
             down.push_back("Data 7-12 [OXV12D02]: no answer (error 4)");
             p.setStatus(TStatusField::Info1, "Check USB (1)  (Data 7-12)", TPanelColour::Red);
         },
         {{"devices", "Devices NOT OK: Data 1-6 [OXV12D01], Data 7-12 [OXV12D02]"}}},
        {"all back",
         [&] {
             // Two fields return to normal in this step, but a single all-clear is expected.
             down.clear();
             p.setStatus(TStatusField::Info1, "", TPanelColour::Black);
             p.setStatus(TStatusField::DevStatus, "Devices: OK", TPanelColour::Green);
         },
         {{"devices-ok", "Devices OK again"}}},
        {"the poll stalls: told as such, not as a device fault",
         [&] { p.setStatus(TStatusField::Info1, noPoll, TPanelColour::Red); },
         {{"stalled", "No poll completed: measuring has stopped"}}},
        {"polls again",
         [&] { p.setStatus(TStatusField::Info1, "", TPanelColour::Black); },
         {{"resumed", "Polls resumed: measuring again"}}},
        {"a leakage alarm: the alarm window's line names row and cell",
         [&] {
             // The line break and the time stamp in front of the alarm line must not show up in
             // the subject.
             alarmWindow = "\r\n04.01.2027 12:00:00 Row Sludge: Cell 3 suspended due to alarm condition !";
             p.setStatus(TStatusField::Info2, "Alarm", TPanelColour::Red);
         },
         {{"alarm", "Alarm: Row Sludge: Cell 3 suspended due to alarm condition !"}}},
        {"a second alarm while the field still shows the first",
         [&] {
             // Field text and colour stay as they were; only the added line in the alarm window is
             // new, and only Cell 4 may be told.
             alarmWindow += "\r\n04.01.2027 12:00:30 Row Sludge: Cell 4 suspended due to alarm condition !";
             p.setStatus(TStatusField::Info2, "Alarm", TPanelColour::Red);
         },
         {{"alarm", "Alarm: Row Sludge: Cell 4 suspended due to alarm condition !"}}},
        {"the operator clears it",
         [&] { p.setStatus(TStatusField::Info2, "", TPanelColour::Black); },
         {{"alarm-cleared", "Alarm cleared"}}},
        {"a data file fails: told once, not again as an error box or alarm",
         [&] {
             // One text arrives four ways: as a data file report, in the alarm window, as an error
             // box and in Info2. Only the first may lead to an event, with the file's path in its
             // topic.
             const std::string t = "The data of series Sludge cannot be written to /data/1/OXVdata.1";
             m_events->dataFile("/data/1/OXVdata.1", t, true);
             alarmWindow += "\r\n04.01.2027 12:01:00 " + t;
             p.errorBox(t);
             p.setStatus(TStatusField::Info2, t, TPanelColour::Red);
         },
         {{"failing:/data/1/OXVdata.1",
           "Data not written: The data of series Sludge cannot be written to /data/1/OXVdata.1"}}},
        {"written again",
         [&] {
             const std::string t = "The data of series Sludge are written to /data/1/OXVdata.1 again";
             m_events->dataFile("/data/1/OXVdata.1", t, false);
             alarmWindow += "\r\n04.01.2027 12:02:00 " + t;
             // Info2 was red with the file's text, so clearing it is told as well, after the event
             // for the file.
             p.setStatus(TStatusField::Info2, "", TPanelColour::Black);
         },
         {{"written:/data/1/OXVdata.1",
           "Data written again: The data of series Sludge are written to /data/1/OXVdata.1 again"},
          {"alarm-cleared", "Alarm cleared"}}},
        {"another error box",
         [&] { p.errorBox("Runtime Error 28 reading/writing to file [/x] ."); },
         {{"", "Error: Runtime Error 28 reading/writing to file [/x] ."}}},
    };
    // The steps build on each other: fields, down list and alarm window carry over, so their order
    // matters. An empty told list means that nothing at all may be sent.
    for (const Step& step : steps) {
        step.act();
        // No rows are passed, so series starts and ends play no part here.
        m_events->check(nullptr);
        ASSERT_TRUE(m_events->notifier().flush(10000));
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& e : *m_got)
            got.emplace_back(e.topic, e.subject);
        m_got->clear();
        EXPECT_EQ(got, step.told) << step.what;
    }
    EXPECT_EQ(m_panel.status(TStatusField::DevStatus), "Devices: OK") << "everything reaches the real panel";
}

// Starts and ends are found by comparing a row's state between two checks: Sludge A going to 4 is
// told as started, Sludge B going from 4 to 7 as ended.
TEST_F(EventNotifyTest, seriesStartedAndEnded_fromRowStates) {
    TRows rows;
    const int a = rows.AddRow(0);
    const int b = rows.AddRow(1);
    rows.FindByUniqueNr(a)->Name = "Sludge A";
    rows.FindByUniqueNr(b)->Name = "Sludge B";
    // B already runs at the first check, which must not be reported as a start.
    rows.FindByUniqueNr(b)->State = 4;
    m_events->check(&rows); // first look: learns, tells nothing
    EXPECT_TRUE(sent().empty());
    rows.FindByUniqueNr(a)->State = 4;
    rows.FindByUniqueNr(b)->State = 7;
    m_events->check(&rows);
    const Sent s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(std::get<0>(s[0]), TNotifyKind::SeriesStarted);
    EXPECT_EQ(std::get<2>(s[0]), "Measurement series Sludge A (" + std::to_string(a) + ") started.");
    EXPECT_EQ(std::get<0>(s[1]), TNotifyKind::SeriesEnded);
    EXPECT_EQ(std::get<2>(s[1]), "Measurement series Sludge B (" + std::to_string(b) + ") ended.");
}

// The 301F row of the verdict tests, stored slot by slot: each group's verdict is notified once,
// with the row's name, the result and the validity known at that moment in the text (figures with
// the installation's decimal comma); a verdict that changes later is notified again.
TEST_F(EventNotifyTest, verdicts_notifiedOncePerRowGroupAndChange) {
    TRow row;
    test::MakeVerdictRow(row, EncodeDate(2024, 1, 1) + EncodeTime(8, 0, 0));
    row.UniqueNr = 4343;
    // The row comes with all its slots filled. Their number is kept, then iRTV is wound up from 1,
    // so that the verdicts see the series grow slot by slot.
    const int all = row.iRTV;
    row.State = 4; // running while the slots come
    for (int k = 1; k <= all; ++k) {
        row.iRTV = k;
        PostVerdictChanges(row);
        PostVerdictChanges(row); // the same slot again (a reused slot): nothing new
    }
    row.State = 7;
    const Sent decided = sent();
    const Sent expected{
        {TNotifyKind::Verdict, "4343/I=1",
         "Meas. series Verdict 301F, group I=1: readily biodegradable (60 % reached on day 8,00) - validity "
         "not yet "
         "decidable"},
        {TNotifyKind::Verdict, "4343/I=2",
         "Meas. series Verdict 301F, group I=2: not readily biodegradable (50,0 % at the end of the window) "
         "- not "
         "valid: reference failed; replicates differ by 24,0 points"},
        {TNotifyKind::Verdict, "4343/I=3",
         "Meas. series Verdict 301F, group I=3: readily biodegradable (60 % reached on day 15,00) - not "
         "valid: "
         "reference failed"},
        {TNotifyKind::Verdict, "4343/I=4",
         "Meas. series Verdict 301F, group I=4: not readily biodegradable (25,1 % at the end of the "
         "window) - not valid: reference failed"}};
    // Equal size plus every expected event found means the same set, whatever order the groups
    // were decided in: I=3 reaches its level on day 15, I=1 on day 8.
    ASSERT_EQ(decided.size(), expected.size());
    for (const auto& e : expected)
        EXPECT_NE(std::find(decided.begin(), decided.end(), e), decided.end()) << std::get<2>(e);

    // A lower pass level decides group 2 the other way: one more notification, for that group only.
    row.Verdict.passLevel = 50;
    // Group 2 ended at 50,0 %, so it misses a level of 60 but reaches 50, on day 16. Group 4 stays
    // below with 25,1 %, and groups 1 and 3 had passed already.
    PostVerdictChanges(row);
    PostVerdictChanges(row);
    const Sent changed = sent();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(std::get<1>(changed[0]), "4343/I=2");
    EXPECT_EQ(std::get<2>(changed[0]), "Meas. series Verdict 301F, group I=2: readily biodegradable (50 % "
                                       "reached on day 16,00) - not valid: "
                                       "replicates differ by 24,0 points");

    // A row first seen already decided (after a restart) tells nothing again.
    ForgetVerdicts(4343);
    // The first call after forgetting learns the verdicts as they stand, the second finds no
    // change; neither may send.
    PostVerdictChanges(row);
    PostVerdictChanges(row);
    EXPECT_TRUE(sent().empty());
}

// The subject's wording comes from the verdict value, the text is passed through unchanged, and
// the topic joins row number and group as "12/I=3".
TEST(VerdictEvent, subjectNamesRowGroupAndVerdict) {
    const TNotifyEvent e =
        VerdictEvent(TVerdictChange{12, "Sludge A", "I=3", TVerdict::NotReady, "the message line"});
    EXPECT_EQ(e.kind, TNotifyKind::Verdict);
    EXPECT_EQ(e.subject, "Verdict: Sludge A, group I=3: not readily biodegradable");
    EXPECT_EQ(e.text, "the message line");
    EXPECT_EQ(e.topic, "12/I=3");
}
