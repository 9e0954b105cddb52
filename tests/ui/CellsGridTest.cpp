// The cells grid texts: group headers, geometry, cell texts in the display modes and the analogue
// range check, built from cell records in a known state.
#include "UiFixture.h"

#include "CellsGrid.h"

namespace oxv::ui::test {
namespace {

// Each test puts configuration, cells and the fake host into a known state and then builds the
// grid from them. Rows come in pairs for six cells: the even row holds the cell range and the
// state texts, the odd row the temperature and the values. Column 0 is the group's heading,
// columns 1 to 6 its cells.
class CellsGridTest : public UiTest {
protected:
    // The texts are fetched on each call, so a test that wants the language file's words calls
    // loadLanguage() before build().
    TCellsGridContent build(int mode) { return BuildCellsGrid(mode, host, TGridTexts::fromLanguageFile()); }
};

TEST_F(CellsGridTest, groupHeaders_showCellRangeCaseAndTemperature) {
    loadLanguage();
    config().Cells = 12;
    config().firstCase = 3;
    // The case shown is the device's case counted from firstCase: case 2 of cell 7 with firstCase
    // 3 gives 3 + 2 - 1 = 4.
    host.deviceCaseOfCell[7] = 2;
    // Temperatures are rounded to one decimal and lose a trailing zero: 21.47 shows as 21.5, 20.0
    // as 20.
    host.temperatures[1] = 21.47;
    host.temperatures[2] = 20.0;
    const TCellsGridContent g = build(dmCount);
    ASSERT_EQ(g.rows.size(), 4u);
    EXPECT_EQ(g.rows[0][0], "1-6        [Gehaeuse  3]");
    // The literal is split before the C because C is a hex digit: written in one piece, the escape
    // \xB0 would swallow it. The two bytes before it are the degree sign in UTF-8.
    EXPECT_EQ(g.rows[1][0], std::string(16, ' ') + "T=21.5 \xC2\xB0"
                                                   "C");
    EXPECT_EQ(g.rows[2][0], "7-12       [Gehaeuse  4]");
    EXPECT_EQ(g.rows[3][0], std::string(16, ' ') + "T=20 \xC2\xB0"
                                                   "C");
}

// No temperature is set, so a dash takes its place while the unit stays. Without a loaded language
// the heading falls back to "Case".
TEST_F(CellsGridTest, groupWithoutCaseControl_showsDashForTemperature) {
    config().Cells = 6;
    const TCellsGridContent g = build(dmCount);
    EXPECT_EQ(g.rows[0][0], "1-6        [Case  1]");
    EXPECT_EQ(g.rows[1][0], std::string(16, ' ') + "T=- \xC2\xB0"
                                                   "C");
}

TEST_F(CellsGridTest, geometry_followsCellCountAndFirstCell) {
    struct Case {
        int firstCell, cells;
        std::size_t rows;
        int col0;
    };
    // Only full groups of six count, two rows each: 14 cells give 2 groups and 4 rows, 11 cells
    // give 1 group and 2 rows. The wider first column goes with three-digit numbers: here the sums
    // of first cell and cell count from 100 up (89 + 11) take 125, those up to 97 (1 + 96) take
    // 110.
    const Case cases[] = {
        {1, 12, 4, 110},  {95, 12, 4, 125}, {1, 96, 32, 110},
        {89, 11, 2, 125}, {1, 14, 4, 110},  {1, 120, 40, 125},
    };
    for (const Case& c : cases) {
        config().firstCell = c.firstCell;
        config().Cells = c.cells;
        const TCellsGridContent g = build(dmCount);
        EXPECT_EQ(g.rows.size(), c.rows) << c.firstCell << "/" << c.cells;
        EXPECT_EQ(g.col0Width, c.col0) << c.firstCell << "/" << c.cells;
    }
}

TEST_F(CellsGridTest, displayedCellNumbers_startAtFirstCell) {
    config().firstCell = 95;
    config().Cells = 12;
    const TCellsGridContent g = build(dmCount);
    // Row 2 heads the second group: with the first cell at 95, the first group is 95-100 and this
    // one starts at 95 + 6 = 101.
    EXPECT_EQ(g.rows[2][0].substr(0, 9), "101-106  ");
}

TEST_F(CellsGridTest, cellTexts_followDisplayModeAndCellState) {
    loadLanguage();
    config().Cells = 6;
    config().withCO2 = true;
    TRow& row = host.addRow("A", 4, false);
    TRow& mgRow = host.addRow("B", 4, false);
    mgRow.withCO2 = true;
    mgRow.RowMode = 1;
    // The unit is the series': a cell field that says otherwise (as an older row file left it) is
    // not shown.
    mapCell(1, row, cs_Running); // mg/l, no CO2
    cells()[1].CellRowMode = 1;
    cells()[1].Count = 12;
    // With 250 as volume and 0.5 as TS, the count of 12 stays 12 in mg/l, and the O2TS mode shows
    // 12 / (0.5 * 10) = 2.4.
    cells()[1].Vol = 250;
    cells()[1].TS = 0.5;
    mapCell(2, mgRow, cs_Running); // mg, CO2 through its row
    cells()[2].Count = 12;
    cells()[2].CellRowMode = 0;
    cells()[2].LF = -1.0;
    mapCell(3, row, cs_Assigned); // mapped but without a volume: no O2 value
    cells()[3].Vol = 0;
    // Cell 3 has CO2 through its own field, cell 2 through its row; the conductivity cases show
    // that either is enough.
    cells()[3].withCO2 = true;
    cells()[3].LF = 1.25;

    struct Case {
        int mode, cell;
        std::string value;
    };
    // Without a volume the number is missing but the unit stays, hence " mg/l" for cell 3. Cells 2
    // and 3 both show 0.75 in dmLF although their LF fields hold -1.0 and 1.25: the field is not
    // what is shown here, unlike in the test with CDM_Present set. Cell 4 belongs to no row and
    // stays empty.
    const Case cases[] = {
        {dmCount, 1, "        12"}, {dmO2, 1, "        12 mg/l"},
        {dmO2, 2, "         3 mg"}, {dmO2, 3, " mg/l"},
        {dmO2TS, 1, "       2.4"},  {dmCO2, 1, ""},
        {dmCO2, 2, "       4.5"},   {dmLF, 1, ""},
        {dmLF, 2, "      0.75"},    {dmLF, 3, "      0.75"},
        {dmCount, 4, ""},           {dmO2, 4, ""},
    };
    for (const Case& c : cases) {
        const TCellsGridContent g = build(c.mode);
        EXPECT_EQ(g.rows[1][static_cast<std::size_t>(c.cell)], c.value)
            << "mode " << c.mode << " cell " << c.cell;
    }
}

// An LF of -1 stands for no reading and gives an empty text. The 1.25 in the next cell proves that
// the mode does show values, so the empty one is no accident.
TEST_F(CellsGridTest, conductivityWithMeter_showsLFAndLeavesMinusOneEmpty) {
    config().Cells = 6;
    config().CDM_Present = true;
    TRow& row = host.addRow("A", 4, false);
    row.withCO2 = true;
    mapCell(1, row, cs_Running);
    cells()[1].LF = -1.0;
    mapCell(2, row, cs_Running);
    cells()[2].LF = 1.25;
    const TCellsGridContent g = build(dmLF);
    EXPECT_EQ(g.rows[1][1], "");
    EXPECT_EQ(g.rows[1][2], "      1.25");
}

TEST_F(CellsGridTest, stateTexts_showStateManometerAndRangeMarks) {
    loadLanguage();
    config().Cells = 6;
    TRow& row = host.addRow("A", 4, false);
    mapCell(1, row, cs_Running);
    mapCell(2, row, cs_Running);
    // A manometer reading turns [I] into [X], and the device's range flag turns the mark mA* into
    // mA!.
    cells()[2].ManometerReading = 10;
    cells()[2].DeviceRangeFlag = true;
    cells()[2].AnalogueReading = 2000;
    mapCell(3, row, cs_Assigned);
    cells()[4].Owner = 0;
    // The missing owner outweighs the state: the cell reads as free although its state says
    // running.
    cells()[4].State = cs_Running; // not mapped: shown as free
    const TCellsGridContent g = build(dmCount);
    EXPECT_EQ(g.rows[0][1], "running  [I]  mA*");
    EXPECT_EQ(g.rows[0][2], "running  [X]  mA!");
    EXPECT_EQ(g.rows[0][3], "assigned  [I]");
    EXPECT_EQ(g.rows[0][4], "free  [I]");

    // The switch puts the reading in parentheses before the mark, and only for a cell that has
    // one.
    dbg().bDisplay_mA = true;
    const TCellsGridContent withMa = build(dmCount);
    EXPECT_EQ(withMa.rows[0][1], "running  [I]  mA*"); // no reading: nothing shown
    EXPECT_EQ(withMa.rows[0][2], "running  [X]  (2000)  mA!");
}

// Without a loaded language the state word has no fallback, but the spacing and the manometer mark
// stay.
TEST_F(CellsGridTest, missingStateTexts_leaveStateEmpty) {
    config().Cells = 6;
    const TCellsGridContent g = build(dmCount);
    EXPECT_EQ(g.rows[0][1], "  [I]");
}

// Building the grid also runs the range check, which remembers in the cell's RangeLatch that it
// has reported. So 950 is traced by the first build, the second build and the change to 960 stay
// silent, 500 is traced as the return, and the last build is silent again.
TEST_F(CellsGridTest, rangeCheck_tracesEachTransitionOnce) {
    config().Cells = 6;
    TRow& row = host.addRow("A", 4, false);
    mapCell(1, row, cs_Running);
    TCell& c = cells()[1];
    c.AD_Lower = 100;
    c.AD_Upper = 900;
    c.AnalogueReading = 950; // out of range, device flag still clear
    build(dmCount);
    build(dmCount);
    c.AnalogueReading = 960;
    build(dmCount);
    c.AnalogueReading = 500; // back in range
    build(dmCount);
    build(dmCount);
    const std::string trace = traceText();
    const std::string out =
        "Device.OutOfRange NOT set but ADC-value (950) out of AD_Lower..Upper  (100..900)";
    const std::string back = "ADC-value is again in AD_Lower..Upper";
    ASSERT_NE(trace.find(out), std::string::npos) << trace;
    // Searching again from one character past the first hit finds nothing only if the text occurs
    // once.
    EXPECT_EQ(trace.find(out, trace.find(out) + 1), std::string::npos) << trace;
    // The latch follows being out of range, not the value: a new value that is still outside gives
    // no second line.
    EXPECT_EQ(trace.find("(960)"), std::string::npos) << trace;
    ASSERT_NE(trace.find(back), std::string::npos) << trace;
    EXPECT_EQ(trace.find(back, trace.find(back) + 1), std::string::npos) << trace;
    EXPECT_NE(trace.find("mA-OutOfRange cell# 1"), std::string::npos) << trace;
    EXPECT_FALSE(c.RangeLatch.load());
}

TEST_F(CellsGridTest, rangeCheck_deviceFlagSetOutOfRangeTracedOnceThenQuiet) {
    config().Cells = 6;
    TRow& row = host.addRow("A", 4, false);
    mapCell(1, row, cs_Running);
    TCell& c = cells()[1];
    c.AD_Lower = 0;
    c.AD_Upper = 900;
    c.AnalogueReading = 950;
    // With the device's own flag set as well, the trace uses a different wording, again once for
    // two builds.
    c.DeviceRangeFlag = true;
    build(dmCount);
    build(dmCount);
    const std::string trace = traceText();
    const std::string text = "Device.OutOfRange set because ADC-value (950) NOT in AD_Lower..Upper  (0..900)";
    ASSERT_NE(trace.find(text), std::string::npos) << trace;
    EXPECT_EQ(trace.find(text, trace.find(text) + 1), std::string::npos) << trace;
}

// Each build has one reason to skip: first the tact is 4 while the manometer is closed, then the
// tact is high enough but the manometer is open. The latch must stay clear too, since a set latch
// would silence a later real report.
TEST_F(CellsGridTest, rangeCheck_skippedBeforeFifthTactOrWithOpenManometer) {
    config().Cells = 6;
    TRow& row = host.addRow("A", 4, false);
    mapCell(1, row, cs_Running);
    cells()[1].AnalogueReading = 5000;
    host.lastTact = 4;
    build(dmCount);
    host.lastTact = 10;
    cells()[1].ManometerReading = 10;
    build(dmCount);
    EXPECT_EQ(traceText().find("mA-OutOfRange"), std::string::npos);
    EXPECT_FALSE(cells()[1].RangeLatch.load());
}

// The colour class, designation and row name of each cell, and the progress of running series.
TEST_F(CellsGridTest, cellLooks_colourByStateAndNameDesignationAndRow) {
    TRow r;
    r.Name = "Sludge A";
    r.UniqueNr = 77;
    r.Created = 45000;
    r.State = 4;
    r.NrCells = 2;
    // The row's entries count from 1 and carry the cell number: entry 1 is cell 3, entry 2 is cell
    // 4. A lookup by entry instead of CellNr would name the wrong cells.
    r.RowCells[1].CellNr = 3;
    r.RowCells[1].Designation = "Blank 1";
    r.RowCells[2].CellNr = 4;
    r.RowCells[2].Designation = "Test 1";
    struct Case {
        int cell, state, manometer;
        TCellShade shade;
    };
    // Cell 6 is running like cell 3, but its range flag takes precedence and gives the alarm
    // shade.
    const Case cases[] = {{3, cs_Running, 0, TCellShade::Running},
                          {4, cs_O2Held, 0, TCellShade::Held},
                          {5, cs_Stopped, 0, TCellShade::Stopped},
                          {6, cs_Running, 12, TCellShade::Alarm},
                          {7, cs_Assigned, 0, TCellShade::Assigned}};
    for (const Case& c : cases) {
        mapCell(c.cell, r, c.state);
        // The table's manometer value serves as a switch here; the number itself is not put into
        // the cell.
        cells()[c.cell].DeviceRangeFlag = c.manometer > 0; // the device reports its input out of range
    }
    const std::vector<TCellLook> looks = BuildCellLooks(cells(), {&r});
    // The looks are indexed by cell number, so there is one more than there are cells and entry 0
    // stands for none.
    ASSERT_EQ(looks.size(), static_cast<std::size_t>(kCellCount + 1));
    EXPECT_EQ(looks[1].shade, TCellShade::Free);
    for (const Case& c : cases)
        EXPECT_EQ(looks[static_cast<std::size_t>(c.cell)].shade, c.shade) << c.cell;
    EXPECT_EQ(looks[3].designation, "Blank 1");
    EXPECT_EQ(looks[4].designation, "Test 1");
    EXPECT_EQ(looks[3].rowName, "Sludge A");
    EXPECT_EQ(looks[1].rowName, "");
}

// Times are days as real numbers. Of the 28 days from 45000 to 45028, 7 days and 3.5 hours have
// passed, which leaves 20 days and 20.5 hours and makes the share about 0.255.
TEST_F(CellsGridTest, runningRowsProgress_elapsedRemainingAndShare) {
    TRow running, done;
    running.Name = "Running";
    running.State = 4;
    running.Start = 45000.0;
    running.Stop = 45028.0;
    running.NrCells = 2;
    running.RowCells[1].CellNr = 1;
    running.RowCells[1].State = cs_Running;
    running.RowCells[2].CellNr = 2;
    running.RowCells[2].State = cs_Stopped;
    done.Name = "Done";
    done.State = 6;
    const std::vector<TRowProgress> p = RunningRowsProgress({&running, &done}, 45007.0 + 3.5 / 24);
    // The series in state 6 is left out; the one in state 4 is listed.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].name, "Running");
    // Counts the cells still running: one of the two is stopped.
    EXPECT_EQ(p[0].cells, 1);
    EXPECT_EQ(SpanText(p[0].elapsed), "7 d 03:30");
    EXPECT_EQ(SpanText(p[0].remaining), "20 d 20:30");
    EXPECT_NEAR(p[0].share, (7 + 3.5 / 24) / 28, 1e-9);
    // A span under a day is written without the day part.
    EXPECT_EQ(SpanText(0.5 / 24), "00:30");
}

} // namespace
} // namespace oxv::ui::test
