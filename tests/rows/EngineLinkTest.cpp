// The row list as the measurement engine sees it: the row of a cell at a time for the read-back of
// the devices' queues, impulses raised from their slot on, and the running counter's share.
#include "EngineLink.h"
#include "LifecycleFixture.h"

namespace oxv::test {
namespace {

// One second as a fraction of a day, since a TDateTime counts in days; it steps a time just past
// or just before a boundary.
constexpr double kSecond = 1.0 / 86400.0;

class EngineLinkTest : public LifecycleFixture {
protected:
    // A running row of cells 1 and 2 with three slots an hour apart.
    TRow& runningRow() {
        TRow& row = newRow("Linked", {1, 2});
        startAll(row);
        for (int h = 1; h <= 2; ++h) {
            // The clock moves first because UpdateAll works from the simulated time; without the
            // hour's step no new cycle would be due.
            m_clock.advanceSeconds(3600);
            rows().UpdateAll(false);
        }
        return row;
    }
    TRowListEngine link{rows()};
};

TEST_F(EngineLinkTest, rowOfCellAt_findsRunningRowsWithinTheirTime) {
    TRow& row = runningRow();
    // Slots count from 1, so RTV[1] is the first stored one; a second must follow, or the time one
    // second after it would lie behind the last slot.
    ASSERT_GE(row.iRTV, 2);
    const TDateTime inside = row.RTV[1].t + kSecond;
    struct Case {
        const char* what;
        int cell;
        TDateTime t;
        bool found;
    } cases[] = {
        {"running cell inside", 1, inside, true},
        {"cell not in the row", 3, inside, false},
        {"before the start", 1, row.Start - kSecond, false},
        {"after the stop", 1, row.Stop + kSecond, false},
    };
    for (const auto& c : cases) {
        ISyncRow* r = link.rowOfCellAt(c.cell, c.t);
        EXPECT_EQ(r != nullptr, c.found) << c.what;
        if (r) {
            EXPECT_EQ(r->name(), "Linked");
        }
    }
    row.realStop = row.RTV[1].t; // stopped early: the end is the real stop
    EXPECT_EQ(link.rowOfCellAt(1, row.RTV[1].t + kSecond), nullptr);
    // Zero means no early stop; with it restored, the nullptr below can come only from isTemplate.
    row.realStop = 0;
    row.isTemplate = true;
    EXPECT_EQ(link.rowOfCellAt(1, inside), nullptr);
}

TEST_F(EngineLinkTest, addImpulse_raisesItsSlotAndEveryLaterOne) {
    TRow& row = runningRow();
    ISyncRow* r = link.rowOfCellAt(2, row.RTV[1].t);
    ASSERT_NE(r, nullptr);
    // Counters are addressed by the cell's position in the row, not by its physical number, hence
    // the conversion.
    const int s = r->SlotOfCell(2);
    std::vector<int> before;
    for (int k = 1; k <= row.iRTV; ++k)
        before.push_back(r->counter(s, k));
    // Counts are running totals, so an impulse at slot 2 belongs to slot 2 and all later ones,
    // while slot 1 keeps its count. The vector starts at 0: slot k is compared with before[k - 1].
    r->addImpulse(s, 2);
    EXPECT_EQ(r->counter(s, 1), before[0]);
    for (int k = 2; k <= row.iRTV; ++k)
        EXPECT_EQ(r->counter(s, k), before[static_cast<std::size_t>(k - 1)] + 1) << k;
    EXPECT_EQ(r->counter(r->SlotOfCell(1), row.iRTV), row.RowCells[1].Values[row.iRTV].O2);
}

TEST_F(EngineLinkTest, beyondLastSlot_onlyBetweenLastSlotAndRowEnd) {
    TRow& row = runningRow();
    ISyncRow* r = link.rowOfCellAt(1, row.RTV[1].t);
    ASSERT_NE(r, nullptr);
    const TDateTime last = row.RTV[row.iRTV].t;
    // The bound is strict: the last slot's own time still belongs to that slot, and one second
    // later is beyond it.
    EXPECT_FALSE(r->beyondLastSlot(last));
    EXPECT_TRUE(r->beyondLastSlot(last + kSecond));
    EXPECT_FALSE(r->beyondLastSlot(row.Stop + kSecond));
    EXPECT_FALSE(r->beyondLastSlot(row.RTV[1].t));
}

TEST_F(EngineLinkTest, rowOfOwner_mirrorsTheRowAndAlarmHoldsTheCell) {
    TRow& row = runningRow();
    // Set after the row was started, so the info has to reflect the row's present fields and not
    // those at its start.
    row.AlarmHours = 2;
    row.bO2LeakageAlarm = true;
    const TCellRowInfo info = link.rowOfOwner(row.UniqueNr);
    EXPECT_TRUE(info.exists);
    EXPECT_EQ(info.name, "Linked");
    EXPECT_EQ(info.AlarmHours, 2);
    EXPECT_TRUE(info.bO2LeakageAlarm);
    EXPECT_FALSE(link.rowOfOwner(row.UniqueNr + 1).exists);
    // The alarm holds the O2 side of the one cell named: it becomes cs_O2Held, not cs_Suspended,
    // and its neighbour goes on running.
    link.SuspendCell(row.UniqueNr, 2);
    EXPECT_EQ(row.RowCells[2].State, cs_O2Held);
    EXPECT_EQ(row.RowCells[1].State, cs_Running);
}

} // namespace
} // namespace oxv::test
