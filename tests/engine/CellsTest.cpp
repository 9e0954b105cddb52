/*
 * Checks the cell table TCells on its own: state changes, the device commands they send, counters,
 * history, oxygen values and texts. The fixture connects it to a recorder of commands, a map of
 * rows and a list of status lines, and sets the time with a test clock. Many tests map cell 5 to
 * row 77, start it, act on it and then compare its fields and the recorded commands. Mapping has
 * to come before starting, because a cell without an owner does not start.
 */
#include "Cells.h"
#include "Config.h"
#include "DateTimeMath.h"
#include "TestClock.h"
#include "Texts.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace oxv {
namespace {

// Records every device command in order.
class RecordingCommands : public TCellDeviceCommands {
public:
    // Each entry holds the command and the cell, such as "tact 5", so one comparison of the log
    // covers commands, cells and order.
    void USB_SetCellTact(int cell) override { log.push_back("tact " + std::to_string(cell)); }
    void USB_SetCellActive(int cell) override { log.push_back("active " + std::to_string(cell)); }
    void USB_SetCellInactive(int cell) override { log.push_back("inactive " + std::to_string(cell)); }
    void USB_StoreConfig(int cell) override { log.push_back("store " + std::to_string(cell)); }
    std::vector<std::string> log;
};

struct FakeRow {
    std::string name;
    int tact = 30;
    TDateTime stop = 0;
};

// An unknown row answers with "n/a" or 0 instead of throwing. Tests change the map directly to
// alter a row while a cell is mapped to it.
class FakeRows : public TCellRowLookup {
public:
    bool rowExists(int nr) const override { return rows.count(nr) != 0; }
    std::string rowName(int nr) const override { return rowExists(nr) ? rows.at(nr).name : "n/a"; }
    int rowTact(int nr) const override { return rowExists(nr) ? rows.at(nr).tact : 0; }
    TDateTime rowStop(int nr) const override { return rowExists(nr) ? rows.at(nr).stop : 0; }
    std::map<int, FakeRow> rows;
};

class CellsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected texts contain a decimal point, as in "Index=2.5".
        SetDecimalComma(false);
        m_rows.rows[77] = FakeRow{"Row 77", 30, EncodeDate(2024, 2, 1)};
        m_cells.setDeviceCommands(&m_commands);
        m_cells.setRowLookup(&m_rows);
        m_cells.setStatusLine([this](const std::string& s) { m_status.push_back(s); });
        m_cells.resetAll(0);
    }

    // Cell 5 mapped to row 77 and started.
    void startCell5() {
        m_cells.MapCell(5, 77);
        m_cells.StartCell(5, 0, 250, 0, 0, kNoReal, kNoReal, kNoReal, 1);
        // Drops the commands of the start itself, so the log holds just those of the action under
        // test.
        m_commands.log.clear();
    }

    test::TestClock m_clock{45000.5};
    // TCells is given the addresses of m_commands and m_rows, so both are declared before it and
    // outlive it.
    RecordingCommands m_commands;
    FakeRows m_rows;
    TCells m_cells;
    std::vector<std::string> m_status;
};

TEST_F(CellsTest, resetAll_givesFreeCellsWithDefaults) {
    config().firstCell = 1;
    m_cells.resetAll(1);
    const TCell& c = m_cells[120];
    EXPECT_EQ(c.CellNr.load(), 120);
    EXPECT_EQ(c.State.load(), 1);
    EXPECT_EQ(c.Owner.load(), 0);
    EXPECT_DOUBLE_EQ(c.Vol.load(), 250);
    EXPECT_EQ(c.WaitForZero.load(), 1);
    EXPECT_EQ(c.CellRowMode.load(), 1);
    EXPECT_EQ(c.AnalogueReading.load(), kNoInt);
    EXPECT_TRUE(IsNoValue(c.Index.load()));
    EXPECT_EQ(c.History[24].load(), kNoInt);
    // The history time starts one day before the clock, here at 44999.5.
    EXPECT_DOUBLE_EQ(c.HistoryTime.load(), 45000.5 - 1);
    // Valid cell numbers run from 1 to 120, and the nearest numbers outside throw.
    EXPECT_THROW(m_cells[0], std::out_of_range);
    EXPECT_THROW(m_cells[121], std::out_of_range);
}

// Owner 0 means no row: mapping to it takes the cell from state 3 back to 1, the state of a free
// cell.
TEST_F(CellsTest, mapCell_setsOwnerAndState) {
    m_cells.MapCell(3, 77);
    EXPECT_EQ(m_cells[3].Owner.load(), 77);
    EXPECT_EQ(m_cells.GetState(3), 3);
    m_cells.MapCell(3, 0);
    EXPECT_EQ(m_cells[3].Owner.load(), 0);
    EXPECT_EQ(m_cells.GetState(3), 1);
}

TEST_F(CellsTest, startCell_sendsTactActiveStoreAndResetsCounters) {
    m_cells.MapCell(5, 77);
    // The volume, count and latch get values unlike those of a reset, so the checks below can tell
    // what the start keeps and what it clears.
    m_cells[5].Vol = 180;
    m_cells.SetCount(5, 12);
    m_cells[5].RangeLatch = true;
    // Moves the clock on from the reset, so Start must be the time of the start call.
    m_clock.set(45001.25);
    // 3, 4 and 5 differ so that a swapped argument shows: the middle one must arrive in PTC.
    m_cells.StartCell(5, 1, 0, 2.5, 1, 3, 4, 5, 1);
    EXPECT_EQ(m_commands.log, (std::vector<std::string>{"tact 5", "active 5", "store 5"}));
    const TCell& c = m_cells[5];
    EXPECT_EQ(c.State.load(), 4);
    EXPECT_DOUBLE_EQ(c.Start.load(), 45001.25);
    // The stop time is not an argument; it comes from row 77 through the row lookup.
    EXPECT_DOUBLE_EQ(c.Stop.load(), EncodeDate(2024, 2, 1));
    EXPECT_DOUBLE_EQ(c.Vol.load(), 180); // Vol 0 keeps the previous volume
    EXPECT_DOUBLE_EQ(c.TS.load(), 2.5);
    EXPECT_EQ(c.Mode.load(), 1);
    EXPECT_DOUBLE_EQ(c.PTC.load(), 4);
    EXPECT_EQ(c.Count.load(), 0);
    EXPECT_EQ(c.PrevCount.load(), 0);
    EXPECT_EQ(c.WaitForZero.load(), 1);
    EXPECT_FALSE(c.RangeLatch.load());
    EXPECT_DOUBLE_EQ(c.LF_0.load(), -1.0);
    EXPECT_DOUBLE_EQ(c.T.load(), 0.0);
    EXPECT_EQ(m_status, (std::vector<std::string>{"Starting cell 5"}));
}

TEST_F(CellsTest, startCell_withoutOwnerOrAlreadyRunning_sendsNothing) {
    m_cells.StartCell(6, 0, 250, 0, 0, kNoReal, kNoReal, kNoReal, 1);
    EXPECT_EQ(m_cells.GetState(6), 1);
    startCell5();
    // A start that went through would set the count to 0, so the 9 still there at the end shows
    // that the second start was refused.
    m_cells.SetCount(5, 9);
    m_cells.StartCell(5, 0, 250, 0, 0, kNoReal, kNoReal, kNoReal, 1);
    EXPECT_TRUE(m_commands.log.empty());
    EXPECT_EQ(m_cells.GetCount(5), 9);
}

// A flag that is set puts that part on hold: O2 alone gives state 10, CO2 alone 11, both 5. With
// neither, the cell stays in state 4, yet the device commands are still sent.
TEST_F(CellsTest, holdCell_newStateForEachFlagPair) {
    struct Case {
        bool o2, co2;
        int state;
    };
    const Case cases[] = {{true, false, 10}, {false, true, 11}, {true, true, 5}, {false, false, 4}};
    for (const Case& c : cases) {
        // Frees the cell again, so each case starts from a running cell and not from the hold of
        // the case before.
        m_cells.resetAll(0);
        startCell5();
        m_cells.SetCount(5, 8);
        EXPECT_EQ(m_cells.HoldCell(5, c.o2, c.co2), c.state);
        EXPECT_EQ(m_cells.GetState(5), c.state);
        EXPECT_FALSE(m_cells.CountChanged(5));
        // The cell is deactivated in its device in every case.
        EXPECT_EQ(m_commands.log, (std::vector<std::string>{"inactive 5", "store 5"}));
    }
    // Cell 6 is mapped but not started, so there is nothing to hold and the answer is 0 instead of
    // a state.
    m_cells.MapCell(6, 77);
    EXPECT_EQ(m_cells.HoldCell(6, true, true), 0);
}

// The flags name what resumes, so the states mirror those of the hold. From state 5, continuing O2
// alone leaves CO2 held, which is state 11; continuing CO2 alone gives 10.
TEST_F(CellsTest, continueCell_newStateForEachFlagPair) {
    struct Case {
        bool o2, co2;
        int state;
    };
    const Case cases[] = {{true, true, 4}, {true, false, 11}, {false, true, 10}, {false, false, 5}};
    for (const Case& c : cases) {
        m_cells.resetAll(0);
        startCell5();
        m_cells.HoldCell(5, true, true);
        m_commands.log.clear();
        EXPECT_EQ(m_cells.ContinueCell(5, c.o2, c.co2), c.state);
        EXPECT_EQ(m_commands.log, (std::vector<std::string>{"active 5", "store 5"}));
    }
    startCell5();
    EXPECT_EQ(m_cells.ContinueCell(5, true, true), 0); // running cells are not continued
}

// StopCell deactivates the cell in its device and keeps the designation. ClearCell sends no
// command, wipes the designation and puts the default volume of 250 back.
TEST_F(CellsTest, stopAndClearCell_freeTheCell) {
    startCell5();
    m_cells.SetCount(5, 40);
    m_cells[5].Designation = "sludge";
    m_cells.StopCell(5);
    EXPECT_EQ(m_commands.log, (std::vector<std::string>{"inactive 5", "store 5"}));
    EXPECT_EQ(m_cells.GetState(5), 1);
    EXPECT_EQ(m_cells[5].Owner.load(), 0);
    EXPECT_EQ(m_cells.GetCount(5), 0);
    EXPECT_EQ(m_cells[5].aiCO2.load(), -1);
    EXPECT_EQ(m_cells[5].Designation, "sludge");

    startCell5();
    m_cells.ClearCell(5);
    EXPECT_TRUE(m_commands.log.empty());
    EXPECT_EQ(m_cells[5].Designation, "");
    EXPECT_DOUBLE_EQ(m_cells[5].Vol.load(), 250);
    EXPECT_DOUBLE_EQ(m_cells[5].Start.load(), 0);
}

TEST_F(CellsTest, history_pushesNewestFirstAndIgnoresZero) {
    m_cells.ResetHistory(2);
    // The clock moves after the reset, so a push that sets the history time can be told from one
    // that leaves it alone. The push of 0 must leave it at the reset's value.
    m_clock.set(45002.0);
    m_cells.PushHistory(2, 0);
    EXPECT_DOUBLE_EQ(m_cells[2].HistoryTime.load(), 45000.5 - 1);
    m_cells.PushHistory(2, 5);
    m_cells.PushHistory(2, 7);
    EXPECT_EQ(m_cells[2].History[0].load(), 7);
    EXPECT_EQ(m_cells[2].History[1].load(), 5);
    EXPECT_DOUBLE_EQ(m_cells[2].HistoryTime.load(), 45002.0);
}

TEST_F(CellsTest, liveOxygenValues) {
    startCell5();
    m_cells[5].Vol = 250;
    m_cells[5].TS = 50;
    m_cells.SetCount(5, 4);
    // 4 impulses at tact 30 give 1.0 mg. In a volume of 250 that is 4.0 per litre, and a TS of 50
    // percent divides by 0.5.
    EXPECT_DOUBLE_EQ(m_cells.O2_mg(5), 1.0);
    EXPECT_DOUBLE_EQ(m_cells.O2_mgl(5), 4.0);
    EXPECT_DOUBLE_EQ(m_cells.O2_mgTS(5), 1.0 / 250 / 0.5);
    // The tact is looked up in the row at each call, so the change acts on a running cell: a tenth
    // of the tact gives 0.1 instead of 1.0.
    m_rows.rows[77].tact = 3;
    EXPECT_DOUBLE_EQ(m_cells.O2_mg(5), 0.1);

    // mg tells whether O2_mg and O2_mgl have a value, ts_ whether O2_mgTS has one.
    struct Case {
        double vol, ts;
        int count;
        bool mg, ts_;
    };
    // A volume that is missing or almost zero, or a negative count, leaves no value at all. A
    // missing or zero TS takes away just the value per TS.
    const Case cases[] = {{0.00001, 1, 4, false, false},
                          {kNoReal, 1, 4, false, false},
                          {250, 0, 4, true, false},
                          {250, kNoReal, 4, true, false},
                          {250, 1, -1, false, false}};
    for (const Case& c : cases) {
        m_cells[5].Vol = c.vol;
        m_cells[5].TS = c.ts;
        m_cells.SetCount(5, c.count);
        EXPECT_EQ(!IsNoValue(m_cells.O2_mg(5)), c.mg);
        EXPECT_EQ(!IsNoValue(m_cells.O2_mgl(5)), c.mg);
        EXPECT_EQ(!IsNoValue(m_cells.O2_mgTS(5)), c.ts_);
    }
    // Restores a usable volume and count first, so the missing row is the one reason left for
    // having no value.
    m_cells[5].Vol = 250;
    m_cells.SetCount(5, 4);
    m_rows.rows.erase(77);
    EXPECT_TRUE(IsNoValue(m_cells.O2_mg(5)));
}

TEST_F(CellsTest, stateAndModeTexts) {
    EXPECT_EQ(StateText(8), "<<< invalid state >>>");
    EXPECT_EQ(StateText(0), "<<< invalid state >>>");
    EXPECT_EQ(StateText(12), "<<< invalid state >>>");
    EXPECT_EQ(StateText(4), "running  (running)");
    // Written straight into the field to get a number that has no text; such a state gives the
    // marker text and does not throw.
    m_cells[3].State = 8;
    EXPECT_EQ(m_cells.CellStateText(3), "<<< invalid state >>>");
    m_cells[3].Mode = 1;
    m_cells[3].Index = 2.5;
    m_cells[3].PTC = 100;
    // Numbers in the text have at most six significant digits, so 1.234567 appears as 1.23457.
    m_cells[3].BTh1 = 1.234567;
    EXPECT_EQ(m_cells.CellModeText(3), "check, Index=2.5, P(TC)=100, BTH1=1.23457");
    // The index, P(TC) and BTH1 are still set, but mode 2 shows none of them.
    m_cells[3].Mode = 2;
    EXPECT_EQ(m_cells.CellModeText(3), "blind");
}

TEST_F(CellsTest, cellNumbersInTexts_areShownNumbers) {
    // firstCell is the number shown for cell 1, so cell 5 appears as 101 + 5 - 1 = 105, while the
    // calls go on using 5.
    config().firstCell = 101;
    m_cells.MapCell(5, 77);
    m_cells.StartCell(5, 0, 250, 0, 0, kNoReal, kNoReal, kNoReal, 1);
    EXPECT_EQ(m_status, (std::vector<std::string>{"Starting cell 105"}));
}

} // namespace
} // namespace oxv
