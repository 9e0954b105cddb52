// The tact ledger of a data device: what the polls and read-backs counted, what is still queued.
#include "TactLedger.h"

#include <gtest/gtest.h>

using oxv::TTactLedger;
using oxv::TTactRange;

namespace {

using TSeen = TTactLedger::TSeen;
constexpr int kHead = TTactLedger::kQueueHead;

struct PollCase {
    const char* name;
    std::vector<int> polls;
    TSeen last;
    std::vector<TTactRange> missing;
};

class TactLedgerPolls : public ::testing::TestWithParam<PollCase> {};

TEST_P(TactLedgerPolls, seenTactsGiveMissingRanges) {
    const PollCase& c = GetParam();
    TTactLedger l;
    TSeen seen = TSeen::Same;
    for (int t : c.polls)
        seen = l.seen(t);
    EXPECT_EQ(seen, c.last);
    EXPECT_EQ(l.missing(), c.missing);
    EXPECT_EQ(l.counted(), c.polls.back());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TactLedgerPolls,
    ::testing::Values(PollCase{"first", {40}, TSeen::First, {{kHead, 39}}},
                      PollCase{"firstOfAll", {1}, TSeen::First, {}},
                      PollCase{"next", {1, 2, 3}, TSeen::Next, {}},
                      PollCase{"same", {1, 2, 2}, TSeen::Same, {}},
                      PollCase{"gap", {1, 2, 5}, TSeen::Gap, {{3, 4}}},
                      PollCase{"gapsMerge", {1, 3, 5, 6, 8}, TSeen::Gap, {{2, 2}, {4, 4}, {7, 7}}},
                      PollCase{"restart", {10, 12, 3}, TSeen::Restarted, {{1, 2}}}),
    [](const ::testing::TestParamInfo<PollCase>& i) { return std::string(i.param.name); });

TEST(TactLedger, takeInQueueOrder_emptiesTheMissingRanges) {
    TTactLedger l;
    l.seen(1);
    l.seen(8);               // 2..7 missing
    EXPECT_FALSE(l.take(1)); // counted already
    for (int t = 2; t <= 7; ++t)
        EXPECT_TRUE(l.take(t)) << t;
    EXPECT_TRUE(l.complete());
    EXPECT_FALSE(l.take(8));
}

TEST(TactLedger, queueHead_becomesKnownWhenTheQueueIsLookedAt) {
    TTactLedger l;
    l.seen(100);                    // whatever is queued up to 99
    EXPECT_EQ(l.dropBefore(60), 0); // the queue begins at 60: nothing known was lost
    EXPECT_EQ(l.missing(), (std::vector<TTactRange>{{60, 99}}));
    EXPECT_EQ(l.missingCount(), 40);
}

TEST(TactLedger, queueThatLostTacts_countsThemOnceSoftAfterARestartOfTheController) {
    TTactLedger l;
    l.startAt(10);
    l.seen(20);                     // 11..19 missing
    EXPECT_EQ(l.dropBefore(15), 4); // 11..14 gone from the queue
    TTactLedger r;
    r.startAt(10);
    r.seen(20);
    r.softenFirstDrop(11, 30); // acknowledged after the journal was written: tacts without impulses
    EXPECT_EQ(r.dropBefore(15), 0);
    EXPECT_EQ(r.dropBefore(17), 2); // only the first look is soft
    // Beyond the soft range (longer than the journal goes unwritten) a dropped tact is lost.
    TTactLedger w;
    w.startAt(10);
    w.seen(100);
    w.softenFirstDrop(11, 30);
    EXPECT_EQ(w.dropBefore(60), 29); // 31..59
}

TEST(TactLedger, partBeyondTheLastPoll_extendsWhatIsMissing) {
    TTactLedger l;
    l.startAt(10);
    l.extendTo(13);
    EXPECT_EQ(l.missing(), (std::vector<TTactRange>{{11, 13}}));
    EXPECT_EQ(l.counted(), 13);
    EXPECT_EQ(l.seen(14), TSeen::Next);
}

TEST(TactLedger, observations_narrowTheTimeOfEachTact) {
    TTactLedger l;
    constexpr double kS = 1.0 / 86400.0;
    const double base = 45000.0; // tact 0
    // Tact 10 was reported between 31.5 s and 32 s after tact 0: tact 10 happened at 30 s.
    l.observe(10, base + 31.5 * kS, base + 32 * kS);
    l.observe(12, base + 38.9 * kS, base + 39.0 * kS);
    ASSERT_TRUE(l.timed());
    EXPECT_NEAR((l.timeOf(20) - base) / kS, 60.0, 1.5);
}

TEST(TactLedger, textRoundTrip_andDamagedTextRejected) {
    TTactLedger l;
    l.seen(50);
    l.dropBefore(20);
    l.seen(55);
    l.observe(55, 45000.1, 45000.10001);
    l.setMissingSince(45000.05);
    TTactLedger back;
    ASSERT_TRUE(back.parse(l.text()));
    EXPECT_EQ(back.text(), l.text());
    EXPECT_EQ(back.missing(), l.missing());
    for (const char* bad : {"", "x", "5;0;0;0", "5;0;0;0;3-1", "5;0;0;0;a-b", "5;0;0;0;1-2,"}) {
        TTactLedger b;
        EXPECT_FALSE(b.parse(bad)) << bad;
    }
}

} // namespace
