// The count journal: its file form, and what the start-up takes from it.
#include "CountJournal.h"
#include "EngineFixture.h"

#include "IniFile.h"

#include <filesystem>

using namespace oxv;
using namespace oxv::test;

namespace {

TCountJournal sampleJournal() {
    TCountJournal j;
    j.time = 45356.123456789012;
    // The last entry kept from an earlier journal carries the time it was counted.
    j.entries = {
        {1, 535650003, 45356.50003472222, 1234}, {120, 7, 45000.25, 0}, {5, 9, 45300.0, 77, 45355.75}};
    return j;
}

} // namespace

TEST(CountJournalFile, writeAndRead_roundTripExact) {
    TempDir dir;
    const std::string path = dir.file("OxvinaNT.Counts");
    const TCountJournal j = sampleJournal();
    ASSERT_TRUE(WriteCountJournal(path, j));
    TCountJournal back;
    std::string why;
    ASSERT_TRUE(ReadCountJournal(path, back, &why)) << why;
    EXPECT_EQ(back.time, j.time);
    EXPECT_EQ(back.entries, j.entries);
}

TEST(CountJournalFile, tornOrGarbage_rejected) {
    const std::string whole = FormatCountJournal(sampleJournal());
    // Every cut short of the whole text is rejected (a torn write).
    for (std::size_t n = 0; n < whole.size(); ++n) {
        TCountJournal j;
        EXPECT_FALSE(ParseCountJournal(whole.substr(0, n), j)) << n;
    }
    const std::vector<std::string> bad = {
        "garbage\n",
        "OxvinaNT.Counts 1\nTime=x\nEnd=0\n",
        "OxvinaNT.Counts 1\nTime=45356.1\nC1=7;45000;12\nEnd=2\n",   // an entry missing
        "OxvinaNT.Counts 1\nTime=45356.1\nC121=7;45000;12\nEnd=1\n", // no such cell
        "OxvinaNT.Counts 1\nTime=45356.1\nC1=7;45000;-3\nEnd=1\n",   // negative count
        "OxvinaNT.Counts 1\nTime=45356.1\nC1=7,45000,12\nEnd=1\n",
        "OxvinaNT.Counts 1\nTime=45356.1\nC1=7;45000;12;x\nEnd=1\n", // an entry's time unreadable
        "OxvinaNT.Counts 1\nTime=45356.1\nC1=7;45000;12;0\nEnd=1\n",
        "OxvinaNT.Counts 3\nTime=45356.1\nEnd=0\n",
    };
    for (const auto& text : bad) {
        TCountJournal j;
        std::string why;
        EXPECT_FALSE(ParseCountJournal(text, j, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

// A row of cells 1-4 with two stored slots, the second an hour after the start; the reload
// restored each cell's counter from that slot.
class CountJournalApplyTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        buildOnPlant();
        startCells(1, 4);
        auto r = std::make_unique<FakeSyncRow>();
        r->nr = kRow;
        r->start = clk.now();
        r->cellNrs = {1, 2, 3, 4};
        r->t = {0, r->start, r->start + 1.0 / 24};
        r->T = {kNoInt, 200, 200};
        r->O2 = {{}, {0, 0, 0, 0, 0}, {0, 100, 100, 100, 100}};
        row = r.get();
        rows.syncRows.push_back(std::move(r));
        clk.advanceSeconds(3600 + 1800);
        for (int c = 1; c <= 4; ++c)
            cells().SetCount(c, 100);
    }
    void journal(TDateTime time, std::vector<TCountJournalEntry> entries) {
        TCountJournal j;
        j.time = time;
        j.entries = std::move(entries);
        ASSERT_TRUE(WriteCountJournal(ox->countJournalFile(), j));
    }
    TCountJournalEntry entry(int cell, int count) const {
        return {cell, kRow, cells()[cell].Start.load(), count};
    }
    FakeSyncRow* row = nullptr;
};

TEST_F(CountJournalApplyTest, matchingNewerEntries_continueFromJournalOthersIgnored) {
    TCountJournalEntry otherRow = entry(2, 150);
    otherRow.owner = kRow + 1;
    TCountJournalEntry otherStart = entry(3, 150);
    otherStart.start -= 1.0 / 24;
    journal(clk.now(), {entry(1, 130), otherRow, otherStart, entry(4, 90)});
    clk.advanceSeconds(3600); // a slot of the gap is due
    // The start-up: the journal's counts, then the gap filled from them.
    ox->resumeAfterStart(true);
    EXPECT_EQ(cells()[1].Count.load(), 130);
    for (int c = 2; c <= 4; ++c)
        EXPECT_EQ(cells()[c].Count.load(), 100) << c;
    // The slot the gap got holds the journal's count for cell 1, the slot's for the others.
    ASSERT_EQ(row->iRTV(), 3);
    EXPECT_EQ(row->counter(1, 3), 130);
    for (int s = 2; s <= 4; ++s)
        EXPECT_EQ(row->counter(s, 3), 100) << s;
    // The carry ends with the fill.
    EXPECT_EQ(row->carried[1], 0);
}

TEST_F(CountJournalApplyTest, journalOlderThanLastSlotOrUnreadable_ignored) {
    journal(row->t[2] - 1.0 / 86400, {entry(1, 130)});
    ox->applyCountJournal();
    EXPECT_EQ(cells()[1].Count.load(), 100);

    writeFile(ox->countJournalFile(), "OxvinaNT.Counts 1\nTime=99999\nC1=4711;");
    ox->applyCountJournal();
    EXPECT_EQ(cells()[1].Count.load(), 100);
    EXPECT_TRUE(row->carried.empty());
}

// A journal time after now is damage: the counts stand as counted now, the time is never the base of
// what the start-up plans (the devices' missing queues count from now), and it is reported once.
TEST_F(CountJournalApplyTest, journalTimeAfterNow_countsTakenAsOfNowAndReported) {
    TCountJournalEntry ownTime = entry(2, 140);
    ownTime.time = clk.now() + 3650; // ten years ahead
    journal(clk.now() + 365, {entry(1, 130), ownTime});
    ox->applyCountJournal();
    EXPECT_EQ(cells()[1].Count.load(), 130);
    EXPECT_EQ(cells()[2].Count.load(), 140);
    EXPECT_NEAR(ox->journal().foundTime(), clk.now(), 1.0 / 86400);
    int reports = 0;
    for (const std::string& m : messages().FillMessageGrid())
        reports += m.find("2 time(s) after now") != std::string::npos ? 1 : 0;
    EXPECT_EQ(reports, 1);
}

// The poll writes the journal when a count changed, and only then.
TEST_F(CountJournalApplyTest, tick_writesRunningCellsWhenCountsChange) {
    const std::string path = ox->countJournalFile();
    ox->journalCounts();
    TCountJournal j;
    ASSERT_TRUE(ReadCountJournal(path, j));
    ASSERT_EQ(j.entries.size(), 4u);
    EXPECT_EQ(j.entries[0], entry(1, 100));
    std::filesystem::remove(path);
    ox->journalCounts(); // nothing changed
    EXPECT_FALSE(std::filesystem::exists(path));
    cells().IncCount(2);
    cells()[4].State = cs_Stopped;
    ox->journalCounts();
    ASSERT_TRUE(ReadCountJournal(path, j));
    ASSERT_EQ(j.entries.size(), 3u);
    EXPECT_EQ(j.entries[1], entry(2, 101));
}
