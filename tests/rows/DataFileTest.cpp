/*
 * Checks how a row's slot table and its data file stay in step: slots are appended in memory,
 * written as semicolon-separated lines, and read back into a second row that points at the same
 * file. Reading is tested with odd fields, blank or torn lines and times out of order, some of
 * which make Reload write the file anew. Other tests cover the filling of time gaps, the growth of
 * the table and what a reload does to a running or overdue row. Slots count from 1, temperatures
 * are whole tenths of a degree, and kNoInt stands for an empty field.
 */
#include "IniFile.h"
#include "RowFile.h"
#include "RowsFixture.h"

#include <algorithm>
#include <filesystem>

namespace oxv::test {

namespace {

// Counts newline characters, so the header counts as a line and a last line without its newline
// does not.
int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// Rows from makeRow share one data directory within a test, so a second row reads what the first
// one wrote. That is how the tests below play a program restart: one row saves, another made the
// same way calls Reload.
class DataFileTest : public RowsFixture {
protected:
    // A started row with cells 7 and 8, an hourly interval over 10 days, its data in data/4711.
    TRow makeRow(bool co2 = false, bool ec71T = false) {
        // The table is sized from interval and duration, so AllocRTV comes last: 10 days of hourly
        // slots are 240, plus a reserve of 1000, giving 1240. A test that changes either value
        // afterwards has to call AllocRTV again.
        TRow row = TRow::Create(0);
        row.UniqueNr = 4711;
        row.Name = "R";
        row.isTemplate = true; // keeps the cell model out of tests that do not look at it
        row.AddCell(7, "a", 250, 0, 0, kNoReal, kNoReal, kNoReal);
        row.AddCell(8, "b", 250, 0, 0, kNoReal, kNoReal, kNoReal);
        row.withCO2 = co2;
        row.storeEC71_T = ec71T;
        row.extInterval = 1;
        row.extIntervalUnit = 1;
        row.intInterval = 1.0 / 24;
        row.intDuration = 10;
        row.Start = At(2024, 1, 15, 9);
        row.Stop = At(2024, 1, 25, 9);
        row.State = 4;
        row.DataDir = m_dir.file("data/4711");
        std::filesystem::create_directories(row.DataDir);
        row.AllocRTV();
        return row;
    }

    // Appends slots with values that follow from the slot number, so an expected value can be
    // worked out: slot 4 has 40 and 80 as counts and 204 as temperature, written as 20.4. The
    // numbering goes on from slots already loaded. LF, TLF, lastLF and lastValidTemp are left as
    // they were.
    void setSlots(TRow& row, const std::vector<TDateTime>& times) {
        for (TDateTime t : times) {
            const int k = row.appendSlot();
            row.RTV[k].t = t;
            row.RTV[k].T = 200 + k;
            row.RowCells[1].Values[k].O2 = 10 * k;
            row.RowCells[2].Values[k].O2 = 20 * k;
        }
    }

    std::string dataFile(const TRow& row) const { return row.dataFileName(); }
};

TEST_F(DataFileTest, headerAndLines_haveTheColumnsOfTheRow) {
    // With CO2 on, the LF columns follow the temperature. The braces fill a slot as time and
    // temperature, and a cell value as O2, LF and TLF; the TLF of 0 does not reach the file here
    // because storeEC71_T is off.
    TRow row = makeRow(true, false);
    config().csvDecimalComma = true;
    const int k = row.appendSlot();
    row.RTV[k] = {At(2023, 10, 31, 13, 0, 5), 215};
    row.RowCells[1].Values[k] = {118, 1254000, 0};
    row.RowCells[2].Values[k] = {97, 1302000, 0};
    row.DFLine(k, false);
    EXPECT_EQ(readFile(dataFile(row)),
              "Date/Time;O2 7;O2 8;T;LF 7;LF 8\n31.10.2023 13:00:05;118;97;21,5;1254000;1302000\n");

    // Missing values become empty fields, so the later columns keep their places. The TLF columns
    // come last, and 20.123456 is written rounded as 20,12346 while 21.25 gets no padding zeros.
    TRow ec = makeRow(true, true);
    ec.DataDir = m_dir.file("data/ec");
    std::filesystem::create_directories(ec.DataDir);
    const int j = ec.appendSlot();
    ec.RTV[j] = {At(2023, 10, 31, 13), kNoInt};
    ec.RowCells[1].Values[j] = {kNoInt, 5, 21.25};
    ec.RowCells[2].Values[j] = {3, 6, 20.123456};
    ec.DFLine(j, true);
    // A forced slot is a line like any other (an empty line would read as an empty row).
    EXPECT_EQ(readFile(ec.dataFileName()), "Date/Time;O2 7;O2 8;T;LF 7;LF 8;T(LF) 7;T(LF) 8\n"
                                           "31.10.2023 13:00:00;;3;;5;6;21,25;20,12346\n");
}

TEST_F(DataFileTest, temperature_writtenWithChosenSeparatorAndReadBack) {
    // 215 tenths must come out as 21,5 or 21.5 and be 215 again after the reload, whichever
    // separator is set.
    for (bool comma : {false, true}) {
        config().csvDecimalComma = comma;
        TRow row = makeRow();
        const int k = row.appendSlot();
        row.RTV[k] = {At(2024, 1, 15, 10), 215};
        row.DFLine(k, false);
        EXPECT_NE(readFile(dataFile(row)).find(comma ? ";21,5" : ";21.5"), std::string::npos);
        TRow back = makeRow();
        back.Reload();
        ASSERT_EQ(back.iRTV, 1);
        EXPECT_EQ(back.RTV[1].T, 215);
        EXPECT_EQ(back.lastValidTemp, 215);
        // Both passes use the same path, so the file has to go or the second pass would append to
        // the first one's.
        std::filesystem::remove(dataFile(row));
    }
}

TEST_F(DataFileTest, headerEmptyLineAndThreeLines_reloadAsThreeSlots) {
    TRow row = makeRow(true, true);
    // Mixes what one file may hold: CRLF and bare LF, blank lines, comma and point decimals, and
    // German and ISO dates. The last line ends one field early in effect: its LF 8 is empty, and
    // the x in O2 8 is read as no value without costing the rest of the line.
    writeFile(dataFile(row), "Date/Time;O2 7;O2 8;T;LF 7;LF 8;T(LF) 7;T(LF) 8\r\n\r\n"
                             "15.01.2024 10:00:00;1;2;21,5;100;200;20,5;20.25\r\n"
                             "15.01.2024 11:00:00;;4;;101;201;;\r\n"
                             "\n"
                             "2024-01-15 12:00:00;5;x;19.9;102;;1;2\r\n");
    row.Reload();
    ASSERT_EQ(row.iRTV, 3);
    // Loaded slots are on disk already, so lastSaved moves along with lastLoaded; a later save
    // that started from 0 would write them twice.
    EXPECT_EQ(row.iRTV_lastLoaded, 3);
    EXPECT_EQ(row.iRTV_lastSaved, 3);
    EXPECT_DOUBLE_EQ(row.RTV[1].t, At(2024, 1, 15, 10));
    EXPECT_DOUBLE_EQ(row.RTV[3].t, At(2024, 1, 15, 12));
    EXPECT_DOUBLE_EQ(row.lastLoadedTime, At(2024, 1, 15, 12));
    EXPECT_EQ(row.RTV[1].T, 215);
    EXPECT_EQ(row.RTV[2].T, kNoInt);
    EXPECT_EQ(row.RTV[3].T, 199);
    // Slot 2 has no temperature, so the value carried on is the 19.9 of slot 3.
    EXPECT_EQ(row.lastValidTemp, 199);
    EXPECT_EQ(row.RowCells[1].Values[2].O2, kNoInt);
    EXPECT_EQ(row.RowCells[2].Values[2].O2, 4);
    EXPECT_EQ(row.RowCells[2].Values[3].O2, kNoInt);
    EXPECT_EQ(row.RowCells[1].Values[1].LF, 100);
    EXPECT_EQ(row.RowCells[2].Values[3].LF, kNoInt);
    EXPECT_DOUBLE_EQ(row.RowCells[1].Values[1].TLF, 20.5);
    EXPECT_DOUBLE_EQ(row.RowCells[2].Values[1].TLF, 20.25);
    EXPECT_EQ(row.RowCells[1].lastLF.i, 102);
    EXPECT_TRUE(traced("Reloading row R from file " + dataFile(row)));
    EXPECT_TRUE(traced("Reloading row R: lastValidTemp=199"));
}

TEST_F(DataFileTest, unusualFields_readByTheGeneralRules) {
    TRow row = makeRow(true, true);
    // There is no header, so the first line must be taken as data. Its date has a one-digit month
    // and no seconds, and its numbers have leading blanks or a plus sign.
    writeFile(dataFile(row), "15.1.2024 10:00;  12 ;+7;-1,25; 99999999999;-3;abc;1e2\n"
                             "15.01.2024 11:00:00;-0;12345678901;  ;5;6;-0.5;,5\n");
    row.Reload();
    ASSERT_EQ(row.iRTV, 2);
    EXPECT_DOUBLE_EQ(row.RTV[1].t, At(2024, 1, 15, 10));
    EXPECT_EQ(row.RowCells[1].Values[1].O2, 12);
    EXPECT_EQ(row.RowCells[2].Values[1].O2, 7);
    // -1,25 degrees are -12.5 tenths, and the half is rounded away from zero to -13; cutting off
    // would give -12.
    EXPECT_EQ(row.RTV[1].T, -13);
    // 99999999999 does not fit a 32-bit int. It must become no value rather than a wrapped or
    // clamped number, as must 12345678901 in the second line.
    EXPECT_EQ(row.RowCells[1].Values[1].LF, kNoInt);
    EXPECT_EQ(row.RowCells[2].Values[1].LF, -3);
    EXPECT_TRUE(IsNoValue(row.RowCells[1].Values[1].TLF));
    // Compared with TextToReal instead of a fixed number: the reload must agree with that
    // function, whatever it makes of an exponent.
    EXPECT_DOUBLE_EQ(row.RowCells[2].Values[1].TLF, TextToReal("1e2"));
    EXPECT_EQ(row.RowCells[1].Values[2].O2, 0);
    EXPECT_EQ(row.RowCells[2].Values[2].O2, kNoInt);
    EXPECT_EQ(row.RTV[2].T, kNoInt);
    EXPECT_DOUBLE_EQ(row.RowCells[1].Values[2].TLF, -0.5);
    EXPECT_DOUBLE_EQ(row.RowCells[2].Values[2].TLF, 0.5);
}

TEST_F(DataFileTest, outOfOrderLine_ignoredAndFileRewritten) {
    TRow row = makeRow();
    // The 10:30 line comes after 11:00 and is dropped. It would have been slot 3, the number the
    // trace names, and the 12:00 line then takes that slot.
    writeFile(dataFile(row), "Date/Time;O2 7;O2 8;T\n"
                             "15.01.2024 10:00:00;1;2;20.0\n"
                             "15.01.2024 11:00:00;3;4;20.0\n"
                             "15.01.2024 10:30:00;5;6;20.0\n"
                             "15.01.2024 12:00:00;7;8;20.0\n");
    row.Reload();
    ASSERT_EQ(row.iRTV, 3);
    EXPECT_EQ(row.RowCells[1].Values[3].O2, 7);
    EXPECT_TRUE(
        traced("+++ Reloading row R: line of 15.01.2024 10:30:00 (slot 3) out of time order; left out"));
    EXPECT_TRUE(traced("+++ Reloading row R: iRTV(3): rewriting data file due to d/t errors"));
    EXPECT_EQ(readFile(dataFile(row)), "Date/Time;O2 7;O2 8;T\n"
                                       "15.01.2024 10:00:00;1;2;20.0\n"
                                       "15.01.2024 11:00:00;3;4;20.0\n"
                                       "15.01.2024 12:00:00;7;8;20.0\n");
    // The line left out stays in the file as it was, kept beside it; nothing else is left behind.
    std::vector<std::string> names;
    // Listing the whole directory also catches a temporary file left by the rewrite. The names are
    // sorted because directory_iterator gives no fixed order.
    for (const auto& e : std::filesystem::directory_iterator(row.DataDir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"OXVdata.1", "OXVdata.1.2024-01-15_12-00-00.bak"}));
    EXPECT_NE(readFile(dataFile(row) + ".2024-01-15_12-00-00.bak").find("15.01.2024 10:30:00;5;6"),
              std::string::npos);
}

// Lines of one time (a slot stored again around a stop or a crash by an older version): the later
// line carries the later counts and replaces the earlier; the file is written anew without it.
TEST_F(DataFileTest, equalTimes_laterLineWinsAndFileRewritten) {
    TRow row = makeRow();
    // The second 11:00 line overwrites slot 2 instead of adding one, so 12:00 is still slot 3. The
    // blank line between the two must not hide that their times are equal.
    writeFile(dataFile(row), "Date/Time;O2 7;O2 8;T\n"
                             "15.01.2024 10:00:00;1;2;20.0\n"
                             "15.01.2024 11:00:00;3;4;20.0\n"
                             "\n"
                             "15.01.2024 11:00:00;5;6;20.0\n"
                             "15.01.2024 12:00:00;7;8;20.0\n");
    row.Reload();
    ASSERT_EQ(row.iRTV, 3);
    EXPECT_EQ(row.RowCells[1].Values[2].O2, 5);
    EXPECT_EQ(row.RowCells[2].Values[3].O2, 8);
    EXPECT_EQ(readFile(dataFile(row)), "Date/Time;O2 7;O2 8;T\n"
                                       "15.01.2024 10:00:00;1;2;20.0\n"
                                       "15.01.2024 11:00:00;5;6;20.0\n"
                                       "15.01.2024 12:00:00;7;8;20.0\n");
}

// The order is checked from the first line on: of two lines out of order the later is left out,
// never both taken with a time running backwards.
TEST_F(DataFileTest, secondLineEarlier_leftOut) {
    TRow row = makeRow();
    // With just one line before it, the 09:00 line must already be compared with 10:00.
    writeFile(dataFile(row), "15.01.2024 10:00:00;1;2;20.0\n15.01.2024 09:00:00;3;4;20.0\n");
    row.Reload();
    ASSERT_EQ(row.iRTV, 1);
    EXPECT_EQ(row.RowCells[1].Values[1].O2, 1);
}

TEST_F(DataFileTest, get_iRTV_findsSlotOfATime) {
    TRow row = makeRow();
    // 0 means that no slot was found, which is also the answer for an empty table.
    EXPECT_EQ(row.get_iRTV(At(2024, 1, 15, 10)), 0);
    setSlots(row, {At(2024, 1, 15, 10), At(2024, 1, 15, 11), At(2024, 1, 15, 12)});
    struct Case {
        TDateTime t;
        int slot;
    };
    // A time between two slots belongs to the later one: 10:30 and 11:00 both give slot 2. After
    // the last slot there is a small tolerance: 5 seconds past 12:00 still give slot 3, 20 seconds
    // give 0. At the lower end, the exact time of the first slot gives 0 and an earlier time gives
    // the last slot.
    const Case cases[] = {{At(2024, 1, 15, 10, 30), 2},   {At(2024, 1, 15, 11), 2},
                          {At(2024, 1, 15, 12, 0, 5), 3}, {At(2024, 1, 15, 12, 0, 20), 0},
                          {At(2024, 1, 15, 9), 3},        {At(2024, 1, 15, 10), 0},
                          {At(2024, 1, 15, 11, 59), 3}};
    for (const Case& c : cases)
        EXPECT_EQ(row.get_iRTV(c.t), c.slot) << DateTimeText(c.t);
}

TEST_F(DataFileTest, fillRTV_appendsTheGridSlotsOfTheGapUpToNow) {
    struct Case {
        TDateTime now, upTo;
        std::vector<TDateTime> added;
    };
    // Filling ends at the earlier of the clock and the time passed in, and a slot exactly on that
    // limit is included. With the clock at 16:00 and a limit of 14:30, or the other way round,
    // 13:00 and 14:00 are added.
    const Case cases[] = {
        {At(2024, 1, 15, 15),
         At(2024, 1, 15, 15),
         {At(2024, 1, 15, 13), At(2024, 1, 15, 14), At(2024, 1, 15, 15)}},
        {At(2024, 1, 15, 16), At(2024, 1, 15, 14, 30), {At(2024, 1, 15, 13), At(2024, 1, 15, 14)}},
        {At(2024, 1, 15, 14, 30), At(2024, 1, 15, 16), {At(2024, 1, 15, 13), At(2024, 1, 15, 14)}},
    };
    for (const Case& c : cases) {
        m_clock.set(c.now);
        TRow row = makeRow(true);
        row.RowCells[1].lastLF.i = 555;
        row.RowCells[2].lastLF.i = 666;
        setSlots(row, {At(2024, 1, 15, 11), At(2024, 1, 15, 12)});
        row.lastValidTemp = 210;
        row.fillRTV(c.upTo);
        // iRTV0 keeps the number of slots from before the gap was filled.
        EXPECT_EQ(row.iRTV0, 2);
        ASSERT_EQ(row.iRTV, 2 + static_cast<int>(c.added.size())) << DateTimeText(c.now);
        for (std::size_t i = 0; i < c.added.size(); ++i) {
            const int k = 3 + static_cast<int>(i);
            EXPECT_NEAR(row.RTV[k].t, c.added[i], 1e-8);
            // The filled temperature may vary around lastValidTemp, here 210, so a range is
            // checked: 5 tenths below to 4 above.
            EXPECT_GE(row.RTV[k].T, 205);
            EXPECT_LE(row.RTV[k].T, 214);
            // The counts repeat those of slot 2, the last real one, while LF comes from each
            // cell's lastLF.
            EXPECT_EQ(row.RowCells[1].Values[k].O2, 20);
            EXPECT_EQ(row.RowCells[2].Values[k].O2, 40);
            EXPECT_EQ(row.RowCells[1].Values[k].LF, 555);
            EXPECT_EQ(row.RowCells[2].Values[k].LF, 666);
        }
    }
}

// After an orderly stop's slot (off the grid) the gap goes on on the grid of the first slot.
TEST_F(DataFileTest, fillRTV_keepsTheGridAfterAForcedSlot) {
    m_clock.set(At(2024, 1, 15, 15, 30));
    TRow row = makeRow();
    // The third slot is off the hourly grid. Counting on from it would give 13:20:07; the grid of
    // the first slot gives 13:00, 14:00 and 15:00 as slots 4 to 6.
    setSlots(row, {At(2024, 1, 15, 11), At(2024, 1, 15, 12), At(2024, 1, 15, 12, 20, 7)});
    row.fillRTV(m_clock.now());
    ASSERT_EQ(row.iRTV, 6);
    EXPECT_NEAR(row.RTV[4].t, At(2024, 1, 15, 13), 1e-8);
    EXPECT_NEAR(row.RTV[6].t, At(2024, 1, 15, 15), 1e-8);
    EXPECT_NEAR(row.gridTimeAfter(row.RTV[6].t), At(2024, 1, 15, 16), 1e-8);
}

TEST_F(DataFileTest, fillRTV_nothingBeforeStart_fromTheFirstSlotOnAnEmptyTable_noInventedTemperature) {
    m_clock.set(At(2024, 1, 15, 20));
    TRow row = makeRow();
    row.fillRTV(At(2024, 1, 15, 8)); // before the start
    EXPECT_EQ(row.iRTV, 0);
    // No slot yet (a crash before the first one): the grid from the first slot, a minute after
    // the start; cells not started have no value.
    row.fillRTV(At(2024, 1, 15, 12));
    // The slots are 9:01, 10:01 and 11:01; the next, 12:01, lies past the limit of 12:00.
    ASSERT_EQ(row.iRTV, 3);
    EXPECT_NEAR(row.RTV[1].t, At(2024, 1, 15, 9, 1), 1e-8);
    EXPECT_NEAR(row.RTV[3].t, At(2024, 1, 15, 11, 1), 1e-8);
    EXPECT_EQ(row.RowCells[1].Values[1].O2, kNoInt);
    TRow later = makeRow();
    // makeRow set intInterval to an hour, so three slots, 12:00, 12:30 and 13:00, come about only
    // if fillRTV derives it again from the external interval of 30 minutes.
    setSlots(later, {At(2024, 1, 15, 12)});
    later.lastValidTemp = kNoInt;
    later.extIntervalUnit = 0;
    later.extInterval = 30; // minutes: the interval is recomputed
    later.fillRTV(At(2024, 1, 15, 13));
    ASSERT_EQ(later.iRTV, 3);
    EXPECT_NEAR(later.intInterval, 30.0 / 1440, 1e-12);
    EXPECT_EQ(later.RTV[3].T, kNoInt);
}

// A row started in this session has seen no temperature and no conductivity yet: gap slots get
// no value, never an invented 0 (0 degrees, the highest CO2); a value seen is carried on.
TEST_F(DataFileTest, fillRTV_neverInventsZeroTemperatureOrConductivity) {
    m_clock.set(At(2024, 1, 15, 14));
    TRow fresh = makeRow(true);
    setSlots(fresh, {At(2024, 1, 15, 12)});
    fresh.RowCells[2].Values[1].LF = 9000000;
    // These two checks hold the starting point of the test: a fresh row has 0 here, not kNoInt, so
    // fillRTV has to treat 0 as nothing seen.
    ASSERT_EQ(fresh.lastValidTemp, 0);
    ASSERT_EQ(fresh.RowCells[1].lastLF.i, 0);
    fresh.fillRTV(At(2024, 1, 15, 14));
    ASSERT_EQ(fresh.iRTV, 3);
    for (int k = 2; k <= 3; ++k) {
        EXPECT_EQ(fresh.RTV[k].T, kNoInt) << k;
        EXPECT_EQ(fresh.RowCells[1].Values[k].LF, kNoInt) << k;
        // Cell 2 has a conductivity in its last slot, and that value is carried on although the
        // test never sets its lastLF.
        EXPECT_EQ(fresh.RowCells[2].Values[k].LF, 9000000) << k;
    }
    TRow noCO2 = makeRow(false);
    setSlots(noCO2, {At(2024, 1, 15, 12)});
    noCO2.fillRTV(At(2024, 1, 15, 13));
    ASSERT_EQ(noCO2.iRTV, 2);
    // Without CO2 the LF field is not touched and keeps its 0.
    EXPECT_EQ(noCO2.RowCells[1].Values[2].LF, 0);
}

TEST_F(DataFileTest, fullTable_growsInsteadOfDroppingSlots) {
    TRow row = makeRow();
    // Hourly slots over one hour make 1 planned slot plus the reserve of 1000.
    row.intDuration = 1.0 / 24; // one slot planned: RTVSize 1001
    row.AllocRTV();
    ASSERT_EQ(row.RTVSize, 1001);
    // 2500 slots, a minute apart, force the table to grow past 1001. Each O2 is the slot number
    // less one, so the check on slot 2500 shows that growing kept slots and values together.
    for (int i = 0; i < 2500; ++i) {
        const int k = row.appendSlot();
        ASSERT_EQ(k, i + 1);
        row.RTV[k] = {At(2024, 1, 15, 10) + i / 1440.0, 200};
        row.RowCells[2].Values[k].O2 = i;
    }
    EXPECT_GE(row.RTVSize, 2500);
    EXPECT_EQ(row.RowCells[2].Values[2500].O2, 2499);
    row.SaveAllData();
    EXPECT_TRUE(traced("time table full at 1001 slots"));

    m_clock.set(At(2024, 1, 18)); // after the last slot
    // The second row starts with 1001 slots as well, so Reload has to grow the table too, and
    // without an error box.
    TRow back = makeRow();
    back.intDuration = 1.0 / 24;
    back.AllocRTV();
    back.Reload();
    EXPECT_EQ(back.iRTV, 2500);
    EXPECT_EQ(back.RowCells[2].Values[2500].O2, 2499);
    EXPECT_TRUE(m_errorBoxes.empty());
}

TEST_F(DataFileTest, saveSynchronizedData_appendsSlotsAfterLastLoaded) {
    TRow row = makeRow();
    setSlots(row, {At(2024, 1, 15, 10), At(2024, 1, 15, 11)});
    row.SaveAllData();
    TRow back = makeRow();
    back.Reload();
    ASSERT_EQ(back.iRTV_lastLoaded, 2);
    setSlots(back, {At(2024, 1, 15, 12), At(2024, 1, 15, 13)});
    // A start of 0 leaves the choice to the row, which begins after the last loaded slot, at 3.
    // The file then has the header, two old and two new lines, 5 in all.
    back.SaveSynchronizedData(0);
    EXPECT_TRUE(traced("iRTV_Start set to iRTV_lastLoaded +1"));
    EXPECT_TRUE(traced("R=R, iRTV_lastLoaded/iRTV=2/4"));
    const std::string text = readFile(dataFile(row));
    EXPECT_EQ(lineCount(text), 5);
    EXPECT_NE(text.find("15.01.2024 13:00:00;40;80;20.4\n"), std::string::npos) << text;
}

// A second read-back in the same run (a device back after a loss) appends only the slots that are
// not on disk yet, however far back the last load lies.
TEST_F(DataFileTest, saveSynchronizedData_twiceInOneRun_eachSlotOnce) {
    TRow row = makeRow();
    setSlots(row, {At(2024, 1, 15, 10), At(2024, 1, 15, 11)});
    row.SaveAllData();
    TRow back = makeRow();
    back.Reload();
    setSlots(back, {At(2024, 1, 15, 12), At(2024, 1, 15, 13)});
    back.SaveSynchronizedData(0);
    // Starting at iRTV_lastLoaded + 1 again would write 12:00 and 13:00 a second time. The third
    // save has nothing new, so 1 header and 5 slots make 6 lines.
    setSlots(back, {At(2024, 1, 15, 14)});
    back.SaveSynchronizedData(0);
    back.SaveSynchronizedData(0);
    const std::string text = readFile(dataFile(row));
    // The line count is the real check for doubles, as Reload merges lines of equal time and would
    // hide them from iRTV below.
    EXPECT_EQ(lineCount(text), 6) << text;
    m_clock.set(At(2024, 1, 15, 15)); // after the last slot
    TRow again = makeRow();
    again.Reload();
    EXPECT_EQ(again.iRTV, 5);
}

TEST_F(DataFileTest, missingDataFile_reportedAndRunningRowRestartsNow) {
    TRow row = makeRow();
    // Neither the directory nor the file exists. Reload creates the directory, reports both, and
    // leaves the row active with its next cycle due at once, since there is no slot to count from.
    row.DataDir = m_dir.file("data/gone");
    row.Reload();
    EXPECT_TRUE(std::filesystem::is_directory(row.DataDir));
    EXPECT_EQ(row.iRTV, 0);
    EXPECT_TRUE(messaged("Meas.series R data directory " + row.DataDir + " missing - new dir created."));
    EXPECT_TRUE(messaged("Meas.series R data file " + row.dataFileName() + " missing."));
    EXPECT_TRUE(traced("... File " + row.dataFileName() + " not found - row NOT reloaded"));
    EXPECT_TRUE(row.bActive);
    EXPECT_DOUBLE_EQ(row.NextCycle, m_clock.now());
}

TEST_F(DataFileTest, runningRowReloaded_cellModelBroughtToLastSlot) {
    TRow row = makeRow(true);
    // Undoes the setting of makeRow, because this test does look at the cell model. The row is
    // registered and its cells mapped before Reload, which passes the last slot on to them.
    row.isTemplate = false;
    rowRegistry().add(&row);
    cells().MapCell(7, row.UniqueNr);
    cells().MapCell(8, row.UniqueNr);
    row.RowCells[1].State = 4;
    row.RowCells[2].State = 7;
    row.RowCells[1].LF0.i = 300;
    row.RowCells[1].Mode = 1;
    row.RowCells[1].Index = 2;
    writeFile(dataFile(row), "15.01.2024 10:00:00;1;2;20.0;10;20\n15.01.2024 11:00:00;31;42;20.0;11;21\n");
    m_clock.set(At(2024, 1, 15, 13, 30));
    row.Reload();
    // Count and aiCO2 come from the last line, 31 and 11, but aiCO2_start comes from LF0, the 300
    // set above. Cell 8 is in state 7, so the 42 of that line must not reach it.
    EXPECT_EQ(cells()[7].Count.load(), 31);
    EXPECT_EQ(cells()[7].aiCO2.load(), 11);
    EXPECT_EQ(cells()[7].aiCO2_start.load(), 300);
    EXPECT_EQ(cells()[7].aiCO2_last.load(), 11);
    EXPECT_TRUE(cells()[7].withCO2.load());
    EXPECT_EQ(cells()[7].Mode.load(), 1);
    EXPECT_DOUBLE_EQ(cells()[7].Index.load(), 2);
    EXPECT_EQ(cells()[8].Count.load(), 0); // stopped cell left alone
    EXPECT_TRUE(row.bActive);
    // The next slot of the grid; the slots of the gap up to now are filled by the start-up.
    EXPECT_NEAR(row.NextCycle, At(2024, 1, 15, 12), 1e-8);
    EXPECT_TRUE(messaged("Meas.series R reloaded and restarted."));
    EXPECT_TRUE(traced("... row is running"));
}

TEST_F(DataFileTest, runningRowPastItsStop_isStopped) {
    TRow row = makeRow();
    writeFile(dataFile(row), "15.01.2024 10:00:00;1;2;20.0\n");
    std::string reason;
    // Stands in for the real stop and records the reason; it sets state 7 so that Reload finds the
    // row stopped when the call returns.
    rowEnv().stopRow = [&](TRow& r, const std::string& why) {
        reason = why;
        r.State = 7;
    };
    // One day past Stop, which makeRow sets to 25 January.
    m_clock.set(At(2024, 1, 26, 9));
    row.Reload();
    EXPECT_EQ(reason, "TRow.Reload/Now>Stop (26.01.2024 09:00:00/25.01.2024 09:00:00)");
    EXPECT_FALSE(row.bActive);
}

TEST_F(DataFileTest, rowLoadOfStartedRow_reloadsItsDataFile) {
    TRow row = makeRow();
    row.State = 6;
    setSlots(row, {At(2024, 1, 15, 10), At(2024, 1, 15, 11)});
    row.SaveAllData();
    std::vector<TRow*> list{&row};
    ASSERT_TRUE(SaveToFile(list, m_dir.file("OxvinaNT.Row"), false));
    // Built without makeRow, so its table size and data have to come through RowLoad: 10 days of
    // hourly slots plus the reserve. State 6 gets its data reloaded as well but does not make the
    // row active.
    TRow back;
    RowLoad(back, m_dir.file("OxvinaNT.Row"), "1");
    EXPECT_EQ(back.RTVSize, 240 + 1000);
    EXPECT_EQ(back.iRTV, 2);
    EXPECT_EQ(back.RowCells[2].Values[2].O2, 40);
    EXPECT_FALSE(back.bActive);
}

TEST_F(DataFileTest, tornLastLine_ignoredOnReloadAndDroppedBeforeNextAppend) {
    TRow row = makeRow();
    // The last line has a time and one count but no newline, as after a write that was cut short.
    // The missing newline marks it as incomplete, so it does not become a slot.
    writeFile(dataFile(row), "Date/Time;O2 7;O2 8;T\n15.01.2024 10:00:00;1;2;20.0\n15.01.2024 11:00:00;3;");
    row.Reload();
    EXPECT_EQ(row.iRTV, 1);
    EXPECT_TRUE(traced("incomplete last line ignored"));
    const int k = row.appendSlot();
    row.RTV[k] = {At(2024, 1, 15, 11), 201};
    // The torn piece must be removed before the append, or the new line would be joined to it. The
    // new slot has 0 for both counts because appendSlot sets them so and the test leaves them
    // alone.
    row.DFLine(k, false);
    EXPECT_EQ(readFile(dataFile(row)),
              "Date/Time;O2 7;O2 8;T\n15.01.2024 10:00:00;1;2;20.0\n15.01.2024 11:00:00;0;0;20.1\n");
}

TEST_F(DataFileTest, createDataDir_givesDefaultDirOrFails) {
    TRow row = makeRow();
    row.DataDir.clear();
    row.CreateDataDir();
    EXPECT_EQ(row.DataDir, m_dir.file("data/4711"));
    EXPECT_TRUE(std::filesystem::is_directory(row.DataDir));

    // A path below a regular file cannot be created as a directory, which gives a failure that
    // does not depend on access rights. DFLine must report it with the same exception instead of
    // losing the line.
    writeFile(m_dir.file("afile"), "x");
    row.DataDir = m_dir.file("afile/sub");
    EXPECT_THROW(row.CreateDataDir(), TRowIOError);
    EXPECT_THROW(row.DFLine(1, false), TRowIOError);
}

TEST_F(DataFileTest, freeRTV_releasesTable) {
    TRow row = makeRow();
    EXPECT_EQ(row.RTVSize, 1240);
    EXPECT_EQ(row.RTV[1].T, kNoInt);
    // One element more than the 1240 slots, since slots count from 1.
    EXPECT_EQ(row.RowCells[1].Values.size(), 1241u);
    row.FreeRTV();
    EXPECT_EQ(row.RTVSize, 0);
    EXPECT_TRUE(row.RTV.empty());
    EXPECT_TRUE(row.RowCells[1].Values.empty());
}

} // namespace oxv::test
