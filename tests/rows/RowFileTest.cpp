/*
 * Checks that a measurement row written as one section of an INI-style row file comes back the
 * same, and that older, damaged or hand-written sections are read with defined results. Some tests
 * build a TRow, save it with SaveToFile or RowSave and reload it with RowLoad; others write raw
 * lines through writeSection and look at what RowLoad makes of them. RowSectionText gives the
 * section's text directly, for checks of its layout. RowLoad also claims cells in the shared model
 * behind cells(), so several tests check that model too, and some reset it between rounds. Tests
 * that compare ISO date text call SetDateTimeFormat first.
 */
#include "RowFile.h"
#include "IniFile.h"
#include "PassWd.h"
#include "RowsFixture.h"

#include <cmath>
#include <filesystem>

namespace oxv::test {

namespace {

// Times are stored to the second.
void expectSameTime(TDateTime a, TDateTime b, const char* what) {
    // Half a second in days, about 5.8e-6: rounding to the nearest second passes, a difference of
    // a whole second fails.
    EXPECT_NEAR(a, b, 0.5 / 86400.0) << what;
}

// When one side has no value, the other must have none either; the marker is not compared as a
// number. Real values get a relative tolerance above 1 and an absolute one below it: 9.7216123 may
// differ by about 9.7e-9, 0.25 by 1e-9.
void expectSameReal(double a, double b, const char* what) {
    if (IsNoValue(a) || IsNoValue(b))
        EXPECT_EQ(IsNoValue(a), IsNoValue(b)) << what;
    else
        EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, std::abs(a))) << what;
}

// Every field the row file stores.
void expectSameRow(const TRow& a, const TRow& b) {
    EXPECT_EQ(a.UniqueNr, b.UniqueNr);
    EXPECT_EQ(a.isTemplate, b.isTemplate);
    EXPECT_EQ(a.Tact, b.Tact);
    expectSameReal(a.LF2CO2, b.LF2CO2, "LF2CO2");
    EXPECT_EQ(a.AttritionDivider, b.AttritionDivider);
    EXPECT_EQ(a.bO2LeakageAlarm, b.bO2LeakageAlarm);
    EXPECT_EQ(a.AlarmCount, b.AlarmCount);
    EXPECT_EQ(a.AlarmHours, b.AlarmHours);
    EXPECT_EQ(a.RowMode, b.RowMode);
    expectSameTime(a.Created, b.Created, "Created");
    expectSameTime(a.Start, b.Start, "Start");
    expectSameTime(a.realStart, b.realStart, "realStart");
    expectSameTime(a.Stop, b.Stop, "Stop");
    expectSameTime(a.orgStop, b.orgStop, "orgStop");
    expectSameTime(a.realStop, b.realStop, "realStop");
    EXPECT_EQ(a.SpecialCellMode, b.SpecialCellMode);
    // ASSERT leaves this helper when the counts differ, so the loop does not compare groups that
    // only one row has. It ends the helper alone; the calling test goes on.
    ASSERT_EQ(a.NrSpecialCells, b.NrSpecialCells);
    // Groups are numbered from 1; slot 0 is not compared.
    for (int k = 1; k <= a.NrSpecialCells; ++k) {
        expectSameReal(a.SpecialCells[k].Index, b.SpecialCells[k].Index, "SC Index");
        EXPECT_EQ(a.SpecialCells[k].GraphStyle, b.SpecialCells[k].GraphStyle) << "SC" << k;
    }
    EXPECT_EQ(a.State, b.State);
    EXPECT_EQ(a.bCountAfterAllCellsStarted, b.bCountAfterAllCellsStarted);
    EXPECT_EQ(a.bAllCellsStarted, b.bAllCellsStarted);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.SampleDate, b.SampleDate);
    EXPECT_EQ(a.SampleTemp, b.SampleTemp);
    EXPECT_EQ(a.SampleAnalytiker, b.SampleAnalytiker);
    EXPECT_EQ(a.Comment, b.Comment);
    // Stricter than matches(): a hash made anew with another salt would still fit the password but
    // differ here.
    EXPECT_EQ(a.PassWd.hash, b.PassWd.hash);
    EXPECT_EQ(a.extDurationUnit, b.extDurationUnit);
    EXPECT_EQ(a.extIntervalUnit, b.extIntervalUnit);
    expectSameReal(a.extDuration, b.extDuration, "extDuration");
    expectSameReal(a.extInterval, b.extInterval, "extInterval");
    expectSameReal(a.intDuration, b.intDuration, "intDuration");
    expectSameReal(a.intInterval, b.intInterval, "intInterval");
    EXPECT_EQ(a.ZeroNeeded, b.ZeroNeeded);
    EXPECT_EQ(a.withCO2, b.withCO2);
    EXPECT_EQ(a.storeEC71_T, b.storeEC71_T);
    EXPECT_EQ(a.CO2Mean, b.CO2Mean);
    EXPECT_EQ(a.DataDir, b.DataDir);
    EXPECT_EQ(a.Saved, b.Saved);
    expectSameTime(a.XValues.startDate, b.XValues.startDate, "X start date");
    expectSameTime(a.XValues.startTime, b.XValues.startTime, "X start time");
    expectSameTime(a.XValues.endDate, b.XValues.endDate, "X end date");
    expectSameTime(a.XValues.endTime, b.XValues.endTime, "X end time");
    expectSameReal(a.XValues.step, b.XValues.step, "X step");
    EXPECT_EQ(a.XValues.stepUnit, b.XValues.stepUnit);
    // Y values are used from index 1 to 9. Element 0 is not part of the Y-Values line and is left
    // out here.
    for (int i = 1; i <= 9; ++i)
        expectSameReal(a.YValues[i], b.YValues[i], "YValues");
    EXPECT_EQ(a.LegendPosition, b.LegendPosition);
    EXPECT_EQ(a.YTexts, b.YTexts);
    // As with the groups, a differing count stops the helper before the cells are compared pair by
    // pair.
    ASSERT_EQ(a.NrCells, b.NrCells);
    for (int i = 1; i <= a.NrCells; ++i) {
        const TRowCell& x = a.RowCells[i];
        const TRowCell& y = b.RowCells[i];
        EXPECT_EQ(x.CellNr, y.CellNr);
        EXPECT_EQ(x.bValid, y.bValid);
        EXPECT_EQ(x.Designation, y.Designation);
        expectSameReal(x.Vol, y.Vol, "Vol");
        expectSameReal(x.TS, y.TS, "TS");
        EXPECT_EQ(x.State, y.State);
        expectSameTime(x.Start, y.Start, "cell Start");
        expectSameTime(x.Stop, y.Stop, "cell Stop");
        EXPECT_EQ(x.Mode, y.Mode);
        EXPECT_EQ(x.CellRowMode, y.CellRowMode);
        expectSameReal(x.Index, y.Index, "Index");
        expectSameReal(x.PTC, y.PTC, "PTC");
        expectSameReal(x.BTh1, y.BTh1, "BTh1");
        expectSameReal(x.CO2Factor, y.CO2Factor, "CO2Factor");
        EXPECT_EQ(x.LF0, y.LF0);
        EXPECT_EQ(x.GraphStyle, y.GraphStyle) << "cell " << i;
    }
}

// Builds a row with three cells and two special groups, with settings away from plain defaults so
// that a lost or swapped field shows. The expected text in
// sectionLayout_keysInOrderWithTheirFormats is spelled out from these values: a change here needs
// the same change there.
TRow fullRow() {
    TRow row = TRow::Create(3);
    row.Name = "Sludge series";
    row.SampleDate = "10.01.2024";
    row.SampleTemp = "4 C";
    row.SampleAnalytiker = "Dr. Mueller";
    // Slot 0 is not written; the keys run from Comment/1 to Comment/3. The second text is empty,
    // and the third holds characters the format uses itself: its value has to run from the first =
    // to the end of the line, and a bar is plain text here, unlike in a cell line.
    row.Comment = {"", "first", "", "third; with = and | signs"};
    row.Tact = 30;
    row.LF2CO2 = 9.7216123;
    row.AttritionDivider = 4;
    row.bO2LeakageAlarm = true;
    row.AlarmCount = 80;
    row.AlarmHours = 3;
    row.RowMode = 1;
    row.Created = At(2024, 1, 10, 8, 0, 1);
    row.Start = row.realStart = At(2024, 1, 10, 9, 30, 15);
    row.Stop = row.orgStop = At(2024, 1, 30, 9, 30, 15);
    // A time of 0 means unset. It is written as an empty value, "realStop=", and has to be read
    // back as 0.
    row.realStop = 0;
    row.extDuration = 20;
    row.extDurationUnit = 2;
    row.extInterval = 15;
    row.extIntervalUnit = 0;
    row.intDuration = 20;
    // The interval in days: 15 minutes are 15 / 1440 = 0.0104166..., which has no finite decimal
    // form, so it also shows whether enough digits are written.
    row.intInterval = 15.0 / 1440.0;
    row.ZeroNeeded = 1;
    row.withCO2 = true;
    row.storeEC71_T = true;
    row.CO2Mean = true;
    row.bCountAfterAllCellsStarted = true;
    row.bAllCellsStarted = false;
    row.DataDir = "/data/oxvina/4711";
    row.Saved = true;
    row.State = 3;
    row.PassWd.set("secret");
    row.XValues = TXValues{
        EncodeDate(2024, 1, 10), EncodeTime(9, 30, 0), EncodeDate(2024, 1, 31), EncodeTime(18, 0, 0), 2.5, 1};
    // Ten initialisers for indexes 0 to 9. The first is the unused element, so the stored line
    // begins with the second: 0, 500, 50 and so on.
    row.YValues = {0, 0, 500, 50, 0, 120.5, 10, -1, 30, 2.25};
    row.LegendPosition = {120, 45};
    row.YTexts = {"", "Impulse", "mg/l O2", "mg CO2"};
    row.SpecialCellMode = true;
    row.NrSpecialCells = 2;
    row.SpecialCells[1].Index = 2.5;
    row.SpecialCells[1].GraphStyle = {TGraphStyle{true, 2, 3, 4, 1, 1}, TGraphStyle{false, 1, 5, 2, 2, 2},
                                      TGraphStyle{true, 3, 1, 1, 1, 2}};
    // The reference group's index is a marker value that goes to the file as -9999.9, not as an
    // empty field.
    row.SpecialCells[2].Index = kReferenceIndex;
    // After the volume come Mode, CellRowMode, Index, PTC and BTh1, as the expected C1 to C3 lines
    // show. The cells land in RowCells[1] to [3] in the order of the calls, and a kNoReal figure
    // is written as an empty field.
    row.AddCell(7, "sludge A", 250, 0, 1, kNoReal, kNoReal, kNoReal);
    row.AddCell(8, "check 1", 164.5, 1, 1, 2.5, 100.125, 1.234);
    row.AddCell(12, "blind", 250, 2, 0, kNoReal, kNoReal, kNoReal);
    row.RowCells[1].TS = 3.125;
    row.RowCells[1].Start = At(2024, 1, 10, 9, 30, 15);
    row.RowCells[1].Stop = At(2024, 1, 30, 9, 30, 15);
    row.RowCells[1].GraphStyle = {TGraphStyle{true, 3, 1, 2, 1, 1}, TGraphStyle{false, 4, 1, 1, 2, 2}};
    // Held as a whole number here and written unscaled, as 512. With a conductivity meter
    // configured the real member r is used instead, and the file holds it times a million.
    row.RowCells[2].LF0.i = 512;
    row.RowCells[2].CO2Factor = 1.12345678;
    row.RowCells[3].bValid = false;
    for (int i = 1; i <= 3; ++i)
        row.RowCells[i].Tact = row.Tact;
    return row;
}

} // namespace

class RowFileTest : public RowsFixture {
protected:
    std::string rowFile() const { return m_dir.file("OxvinaNT.Row"); }

    // A row file with one section "1" whose lines are given.
    void writeSection(const std::string& lines) {
        // Mirrors the layout SaveToFile writes: the [Current] list, two blank lines, then the
        // section. The caller's lines need no final line break, as one is added here.
        writeFile(rowFile(), "[Current]\n1=1\n\n\n[1]\n" + lines + "\n");
    }
};

TEST_F(RowFileTest, rowWithThreeCells_roundTripsEveryField) {
    // Both date formats are run because the text of the times differs between them while the
    // values read back must not.
    for (const char* format : {"GE", "ISO"}) {
        SetDateTimeFormat(format);
        TRow row = fullRow();
        std::vector<TRow*> list{&row};
        ASSERT_TRUE(SaveToFile(list, rowFile(), false));
        TRow back;
        // SaveToFile numbers sections by list position starting at 1, so the single row is found
        // in section "1".
        RowLoad(back, rowFile(), "1");
        SCOPED_TRACE(format);
        expectSameRow(row, back);
        EXPECT_EQ(back.RowSection, "1");
        EXPECT_TRUE(back.PassWd.matches("secret"));
        // Saving what was read gives the same file.
        const std::string first = readFile(rowFile());
        std::vector<TRow*> again{&back};
        ASSERT_TRUE(SaveToFile(again, rowFile(), false));
        // Comparing the whole text catches what the tolerances above let through, such as a number
        // that drifts a little with a load and save.
        EXPECT_EQ(readFile(rowFile()), first);
    }
}

// A check cell's figures are stored as entered or computed: what the dialog showed comes back
// after a restart.
TEST_F(RowFileTest, checkCellFigures_keepTheirDecimalsThroughTheFile) {
    // A few decimals, many decimals, a very small value, a larger one, and 1/3, which cannot be
    // written exactly.
    const double cases[] = {1.6655, 2.123456, 0.0001, 1234.5, 1.0 / 3.0};
    for (double v : cases) {
        TRow row = fullRow();
        row.RowCells[2].BTh1 = v;
        row.RowCells[2].PTC = v * 10;
        row.RowCells[2].Index = v;
        row.SpecialCells[1].Index = v; // its group
        std::vector<TRow*> list{&row};
        ASSERT_TRUE(SaveToFile(list, rowFile(), false));
        TRow back;
        RowLoad(back, rowFile(), "1");
        EXPECT_NEAR(back.RowCells[2].BTh1, v, 1e-10) << v;
        // PTC is ten times the other figures, so its tolerance is ten times as wide.
        EXPECT_NEAR(back.RowCells[2].PTC, v * 10, 1e-9) << v;
        EXPECT_NEAR(back.RowCells[2].Index, v, 1e-10) << v;
        // Compared exactly on purpose. The cell's index stands in line C2 and the group's in SC1;
        // both must be cut to the same digits, even for 1/3, or an equality test between them
        // would fail.
        EXPECT_EQ(back.RowCells[2].Index, back.SpecialCells[1].Index) << v; // the cell still finds its group
    }
}

TEST_F(RowFileTest, exampleCellLine_parsedAndWrittenBackIdentically) {
    SetDateTimeFormat("ISO");
    // The sixteen fields are number, designation, volume, start, stop, first graph style, State,
    // Mode, Index, PTC, BTh1, TS, CellRowMode, LF0, second graph style and CO2Factor. The three
    // empty ones in the middle are Index, PTC and BTh1.
    const std::string line =
        "C1=7|sludge A|250|2023-10-31 12:00:00|2023-11-05 12:00:00|1,3,1,2,1,1|4|0||||0|0|-1|0,4,1,1,2,2|1";
    writeSection("UniqueNr=4711\nState=3\nStart=2023-10-31 12:00:00\nCells=1\n" + line);
    TRow row;
    RowLoad(row, rowFile(), "1");
    ASSERT_EQ(row.NrCells, 1);
    const TRowCell& rc = row.RowCells[1];
    EXPECT_EQ(rc.CellNr, 7);
    EXPECT_TRUE(rc.bValid);
    EXPECT_EQ(rc.Designation, "sludge A");
    EXPECT_DOUBLE_EQ(rc.Vol, 250);
    EXPECT_DOUBLE_EQ(rc.Start, At(2023, 10, 31, 12));
    EXPECT_DOUBLE_EQ(rc.Stop, At(2023, 11, 5, 12));
    EXPECT_EQ(rc.GraphStyle[0], (TGraphStyle{true, 3, 1, 2, 1, 1}));
    EXPECT_EQ(rc.State, 4);
    EXPECT_EQ(rc.Mode, 0);
    EXPECT_TRUE(IsNoValue(rc.Index));
    EXPECT_TRUE(IsNoValue(rc.PTC));
    EXPECT_TRUE(IsNoValue(rc.BTh1));
    EXPECT_DOUBLE_EQ(rc.TS, 0);
    EXPECT_EQ(rc.CellRowMode, 0);
    EXPECT_EQ(rc.LF0.i, -1);
    EXPECT_EQ(rc.GraphStyle[1], (TGraphStyle{false, 4, 1, 1, 2, 2}));
    EXPECT_DOUBLE_EQ(rc.CO2Factor, 1.0);
    // Mapped onto the cell model as a running cell of row 4711.
    EXPECT_EQ(cells()[7].Owner.load(), 4711);
    EXPECT_EQ(cells()[7].State.load(), 4);
    EXPECT_EQ(cells()[7].WaitForZero.load(), -1);
    EXPECT_EQ(cells()[7].Designation, "sludge A");

    const std::string text = RowSectionText(row, "1");
    // The search includes the line breaks on both sides, so a field added at the end of the line
    // fails the test as well.
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << text;
}

// Cells added to a row get their own graph colour (C2, C3: colours 2 and 3).
TEST_F(RowFileTest, sectionLayout_keysInOrderWithTheirFormats) {
    SetDateTimeFormat("ISO");
    TRow row = fullRow();
    const std::string text = RowSectionText(row, "5");
    // Fragments in the order they must appear. Those ending in a line break fix the rest of their
    // line; the others fix only its beginning, as for UniqueNr=, whose number is not fixed here,
    // and PassWd=$argon2id$, whose remainder depends on the salt.
    const std::vector<std::string> keys = {
        "[5]",
        "RowSection=5",
        "UniqueNr=",
        "isTemplate=0",
        "Tact=30",
        "LF2CO2=9.7216123",
        "AttritionDivider=4",
        "bO2LeakageAlarm=1",
        "AlarmCount=80",
        "AlarmHours=3",
        "RowMode=1",
        "Created=2024-01-10 08:00:01",
        "Start=2024-01-10 09:30:15",
        "realStart=2024-01-10 09:30:15",
        "Stop=2024-01-30 09:30:15",
        "orgStop=2024-01-30 09:30:15",
        "realStop=\n",
        "SpecialCellMode=1",
        "NrSpecialCells=2",
        "SC1=2.5|1, 2, 3, 4, 1, 1, 0, 1, 5, 2, 2, 2, 1, 3, 1, 1, 1, 2, \n",
        "SC2=-9999.9|0, 1, 1, 1, 1, 1, ",
        "State=3",
        "bCountAfterAllCellsStarted=1",
        "bAllCellsStarted=0",
        "Name=Sludge series",
        "SampleDate=10.01.2024",
        "SampleTemp=4 C",
        "SampleAnalytiker=Dr. Mueller",
        "Comment/1=first",
        "Comment/2=\n",
        "Comment/3=third; with = and | signs",
        "PassWd=$argon2id$",
        "eXtDurInt=2, 0, 20, 15\n",
        "intDurInt=20, 0.0104166666666666",
        "ZeroNeeded=1",
        "withCO2=1",
        "storeEC71_T=1",
        "CO2Mean=1",
        "DataDir=/data/oxvina/4711",
        "Saved=1",
        "X-Values=2024-01-10, 09:30:00, 2024-01-31, 18:00:00, 2.5, 1\n",
        "Y-Values=0, 500, 50, 0, 120.5, 10, -1, 30, 2.25\n",
        "LegendPosition=120, 45\n",
        "Y-Texts=Impulse|mg/l O2|mg CO2\n",
        "Cells=3\n",
        "C1=7|sludge A|250|2024-01-10 09:30:15|2024-01-30 "
        "09:30:15|1,3,1,2,1,1|3|0||||3.125|1|-1|0,4,1,1,2,2|0\n",
        "C2=8|check 1|164.5|||0,1,2,1,1,1|3|1|2.5|100.125|1.234|0|1|512|0,1,2,1,2,2|1.12345678\n",
        "C3=??12|blind|250|||0,1,3,1,1,1|3|2||||0|0|-1|0,1,3,1,2,2|0\n\n\n"};
    std::size_t pos = 0;
    for (const std::string& k : keys) {
        // The search starts where the previous match ended, so a key that is present but too early
        // counts as missing.
        const auto p = text.find(k, pos);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << k << "\n" << text;
        pos = p + k.size();
    }
    // The last fragment includes the line breaks that close the section. Ending exactly at the end
    // of the text shows that nothing follows the last cell.
    EXPECT_EQ(pos, text.size());
}

TEST_F(RowFileTest, saveToFile_writesListThenSectionsAndKeepsBackup) {
    TRow a = TRow::Create(0), b = TRow::Create(1);
    a.Name = "A";
    b.Name = "B";
    b.isTemplate = true;
    // Gives the save an existing file to replace, whose contents must turn up in the backup.
    writeFile(rowFile(), "old contents\n");
    std::vector<TRow*> list{&a, &b};
    ASSERT_TRUE(SaveToFile(list, rowFile(), true));
    const std::string text = readFile(rowFile());
    // rfind with start position 0 can match only at the beginning, so this tests how the file
    // starts: the list first, then section 1 after two blank lines.
    EXPECT_EQ(text.rfind("[Current]\n1=1\n2=2\n\n\n[1]\nRowSection=1\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n\n\n[2]\nRowSection=2\n"), std::string::npos);
    // Saving also stores the new section name in the row itself, so the object in memory agrees
    // with the file.
    EXPECT_EQ(b.RowSection, "2");
    // The expected name contains a fixed time, so this depends on the fixture's clock standing at
    // 15 January 2024, 12:00:00.
    const std::string backup = m_dir.file("Dbg/Oxvina_2024-01-15_12-00-00.Row");
    EXPECT_EQ(readFile(backup), "old contents\n");

    TIniFile ini(rowFile());
    EXPECT_EQ(RowFileSections(ini), (std::vector<std::string>{"1", "2"}));
}

TEST_F(RowFileTest, saveWithDecimalCommaOn_writesPointAndKeepsSetting) {
    // Both decimal comma settings are on while saving. The file still needs the point, because a
    // comma already separates the numbers in lines such as Y-Values, and the writer has to leave
    // both settings as it found them.
    SetDecimalComma(true);
    config().csvDecimalComma = true;
    TRow row = fullRow();
    ASSERT_TRUE(RowSave(row, rowFile(), "1", true));
    const std::string text = readFile(rowFile());
    EXPECT_NE(text.find("LF2CO2=9.7216123\n"), std::string::npos);
    EXPECT_NE(text.find("Y-Values=0, 500, 50, 0, 120.5,"), std::string::npos);
    EXPECT_TRUE(DecimalComma());
    EXPECT_TRUE(config().csvDecimalComma);
}

TEST_F(RowFileTest, rowSaveWithoutRewrite_appendsSection) {
    TRow a = TRow::Create(0), b = TRow::Create(1);
    ASSERT_TRUE(RowSave(a, rowFile(), "RowDefinition", true));
    // With false as the last argument the section is added to the file. With true the file is
    // written anew, and the first section would be gone.
    ASSERT_TRUE(RowSave(b, rowFile(), "Other", false));
    TIniFile ini(rowFile());
    EXPECT_EQ(ini.readInteger("RowDefinition", "UniqueNr", 0), a.UniqueNr);
    EXPECT_EQ(ini.readInteger("Other", "UniqueNr", 0), b.UniqueNr);
}

TEST_F(RowFileTest, unwritableFile_reportedAsError) {
    TRow row = TRow::Create(0);
    // The directory does not exist, so the file cannot be created. RowSave reports this through
    // its return value, the error text, an error box and a message.
    const std::string bad = m_dir.file("missing-dir/OxvinaNT.Row");
    EXPECT_FALSE(RowSave(row, bad, "1", true));
    EXPECT_EQ(rowEnv().lastError, "Error");
    // ASSERT, because the next line reads element 0, which must exist.
    ASSERT_EQ(m_errorBoxes.size(), 1u);
    EXPECT_NE(m_errorBoxes[0].find("reading/writing to file [" + bad + "] ."), std::string::npos);
    EXPECT_TRUE(messaged("Runtime Error"));
    // The next successful write clears the error text.
    EXPECT_TRUE(RowSave(row, rowFile(), "1", true));
    EXPECT_EQ(rowEnv().lastError, "");
}

TEST_F(RowFileTest, leakageAlarmWithoutKey_followsAlarmCount) {
    struct Case {
        const char* lines;
        bool alarm;
    };
    // Without its own key the alarm follows the count: 95 switches it on, 0 switches it off, and a
    // section with neither key reads as on. An explicit bO2LeakageAlarm wins in both directions,
    // as the last two cases show.
    const Case cases[] = {{"AlarmCount=95", true},
                          {"AlarmCount=0", false},
                          {"", true},
                          {"AlarmCount=95\nbO2LeakageAlarm=0", false},
                          {"AlarmCount=0\nbO2LeakageAlarm=1", true}};
    for (const Case& c : cases) {
        writeSection(std::string("UniqueNr=1\nState=3\n") + c.lines);
        TRow row;
        RowLoad(row, rowFile(), "1");
        EXPECT_EQ(row.bO2LeakageAlarm, c.alarm) << c.lines;
    }
}

TEST_F(RowFileTest, missingSection_givesReaderDefaults) {
    // These defaults come from the configuration, so they get values that can be told apart.
    // Cnt_Y, O2_Y and CO2_Y supply YValues 1 to 3, 4 to 6 and 7 to 9, and their titles become
    // YTexts 1 to 3.
    config().DefLF2CO2_const1 = 8.5;
    config().Cnt_Y = TAxisSetting{1, 2, 3, "Imp"};
    config().O2_Y = TAxisSetting{4, 5, 6, "O2"};
    config().CO2_Y = TAxisSetting{7, 8, 9, "CO2"};
    TRow row;
    // The file does not exist at all. This is read like a missing section and gives a row made of
    // defaults.
    RowLoad(row, m_dir.file("nothing.Row"), "1");
    EXPECT_EQ(row.UniqueNr, -1);
    EXPECT_EQ(row.Tact, 0);
    EXPECT_DOUBLE_EQ(row.LF2CO2, 8.5);
    EXPECT_EQ(row.ZeroNeeded, 1);
    EXPECT_TRUE(row.bAllCellsStarted);
    EXPECT_FALSE(row.Saved);
    // A missing state is read as no value, not as one of the real states, so such a row cannot
    // pass for a running or a stopped one.
    EXPECT_EQ(row.State, kNoInt);
    EXPECT_EQ(row.NrCells, 0);
    EXPECT_EQ(row.LegendPosition, (std::array<int, 2>{0, 0}));
    for (int i = 1; i <= 9; ++i)
        EXPECT_DOUBLE_EQ(row.YValues[i], i);
    EXPECT_EQ(row.YTexts, (std::array<std::string, 4>{"", "Imp", "O2", "CO2"}));
    EXPECT_EQ(row.XValues.stepUnit, 2);
    EXPECT_DOUBLE_EQ(row.XValues.endDate, 1.0);
    EXPECT_TRUE(traced("Loading row in definition with UniqueNr=-1"));
}

TEST_F(RowFileTest, invalidCellMark_readsInvalidAndNotMapped) {
    // The first cell carries the invalid mark and the second does not; otherwise their lines have
    // the same form, so the different mapping comes from the mark alone.
    writeSection("UniqueNr=50\nState=3\nCells=2\nC1=??9|x|250|||1,1,1,1,1,1|3|0||||0|0|-1|0,1,1,1,2,2|1\n"
                 "C2=10|y|250|||1,1,1,1,1,1|3|0||||0|0|-1|0,1,1,1,2,2|1");
    TRow row;
    RowLoad(row, rowFile(), "1");
    EXPECT_FALSE(row.RowCells[1].bValid);
    EXPECT_EQ(row.RowCells[1].CellNr, 9);
    // Cell 9 stays without an owner in the cell model, although the row still lists it. Cell 10 is
    // claimed for row 50.
    EXPECT_EQ(cells()[9].Owner.load(), 0);
    EXPECT_TRUE(row.RowCells[2].bValid);
    EXPECT_EQ(cells()[10].Owner.load(), 50);
    // The mark is written again, so a save does not turn the cell into a valid one.
    EXPECT_NE(RowSectionText(row, "1").find("C1=??9|x|"), std::string::npos);
}

TEST_F(RowFileTest, olderTwelveFieldCellLine_getsDefaultsForMissingFields) {
    for (bool meter : {false, true}) {
        // Decides which member of LF0 holds the value: the real r with a meter, the whole number i
        // without. A missing field has to give -1 in either.
        config().EC71_Present = meter;
        // The line ends after the twelfth field, TS = 5. CellRowMode is then taken from RowMode,
        // here 1, LF0 becomes -1 and CO2Factor 1. The first graph style also lacks its last two
        // numbers, and both are read as 1.
        writeSection("UniqueNr=51\nState=3\nRowMode=1\nCells=1\nC1=4|old|250|||1,2,3,4,,|3|0||||5");
        TRow row;
        RowLoad(row, rowFile(), "1");
        const TRowCell& rc = row.RowCells[1];
        EXPECT_EQ(rc.CellRowMode, 1);
        if (meter)
            EXPECT_DOUBLE_EQ(rc.LF0.r, -1.0);
        else
            EXPECT_EQ(rc.LF0.i, -1);
        EXPECT_EQ(rc.GraphStyle[0], (TGraphStyle{true, 2, 3, 4, 1, 1}));
        // A second graph style that is missing altogether gets column 2 and axis 2, unlike the
        // first style, whose gaps are filled with 1.
        EXPECT_EQ(rc.GraphStyle[1].legendColumn, 2);
        EXPECT_EQ(rc.GraphStyle[1].axis, 2);
        EXPECT_DOUBLE_EQ(rc.CO2Factor, 1.0);
        EXPECT_DOUBLE_EQ(rc.TS, 5);
    }
}

TEST_F(RowFileTest, meterConfigured_startConductivityStoredTimesAMillion) {
    config().CDM_Present = true;
    TRow row = TRow::Create(0);
    row.State = 3;
    row.isTemplate = true;
    row.AddCell(3, "a", 250, 0, 0, kNoReal, kNoReal, kNoReal);
    row.AddCell(4, "b", 250, 0, 0, kNoReal, kNoReal, kNoReal);
    row.RowCells[1].LF0.r = 1.254;
    // A negative start value is not kept as it is: -0.5 goes to the file as -1000000 and comes
    // back as -1.0.
    row.RowCells[2].LF0.r = -0.5;
    ASSERT_TRUE(RowSave(row, rowFile(), "1", true));
    const std::string text = readFile(rowFile());
    // 1.254 times a million is the whole number 1254000, so three decimals survive without a
    // decimal sign in the file.
    EXPECT_NE(text.find("|1254000|"), std::string::npos);
    EXPECT_NE(text.find("|-1000000|"), std::string::npos);
    TRow back;
    RowLoad(back, rowFile(), "1");
    EXPECT_DOUBLE_EQ(back.RowCells[1].LF0.r, 1.254);
    EXPECT_DOUBLE_EQ(back.RowCells[2].LF0.r, -1.0);
}

// Conductivities above 2147 mS/cm do not fit the stored whole number: no value, traced.
TEST_F(RowFileTest, conductivityOutOfRange_storedAsNoValue) {
    // The limit is the largest signed 32-bit number, 2147483647. 2147.483647 times a million just
    // reaches it, while 2147.4837 gives 2147483700 and no longer fits.
    struct Case {
        double mScm;
        int stored;
    } cases[] = {{1.254, 1254000}, {2147.483647, 2147483647}, {2147.4837, kNoInt},
                 {1e12, kNoInt},   {-1.0, -1000000},          {kNoReal, kNoInt}};
    for (const Case& c : cases)
        EXPECT_EQ(StoredConductivity(c.mScm), c.stored) << c.mScm;
    EXPECT_TRUE(traced("conductivity 2147.4837 mS/cm out of range: stored as no value"));

    config().CDM_Present = true;
    TRow row = TRow::Create(0);
    row.State = 3;
    row.isTemplate = true;
    row.AddCell(3, "a", 250, 0, 0, kNoReal, kNoReal, kNoReal);
    // 3000 times a million is 3000000000, above the limit. The file gets no value, which a load
    // turns into -1.0, not into a wrapped number.
    row.RowCells[1].LF0.r = 3000.0;
    ASSERT_TRUE(RowSave(row, rowFile(), "1", true));
    TRow back;
    RowLoad(back, rowFile(), "1");
    EXPECT_DOUBLE_EQ(back.RowCells[1].LF0.r, -1.0);
}

TEST_F(RowFileTest, stoppedRowWithRunningCells_readsCellsStoppedAndUnmapped) {
    // Row states 6 and 7 both count as stopped, so cells listed with state 4 or 5 must come back
    // as 7 and must not occupy the cell model.
    for (int state : {6, 7}) {
        // The model is shared between the rounds. Without the reset, an owner left by the first
        // round could be taken for one set by the second.
        cells().resetAll(0);
        writeSection("UniqueNr=52\nState=" + IntToText(state) + "\nDataDir=" + m_dir.file("d52") +
                     "\nCells=2\nC1=4|a|250|||1,1,1,1,1,1|4|0||||0|0|-1|0,1,1,1,2,2|1\n"
                     "C2=5|b|250|||1,1,1,1,1,1|5|0||||0|0|-1|0,1,1,1,2,2|1");
        TRow row;
        RowLoad(row, rowFile(), "1");
        EXPECT_EQ(row.RowCells[1].State, 7);
        EXPECT_EQ(row.RowCells[2].State, 7);
        EXPECT_EQ(cells()[4].Owner.load(), 0);
        EXPECT_EQ(cells()[5].Owner.load(), 0);
        EXPECT_EQ(cells()[4].State.load(), 1);
    }
}

// A running series that measures amounts, written with the cells' own field at 0 (as the first
// demo series was): after the restart its cells still show amounts; one unit per series.
TEST_F(RowFileTest, runningCellsOfAnAmountSeries_showTheSeriesUnitAfterReload) {
    for (int rowMode : {0, 1}) {
        cells().resetAll(0);
        // The two cell lines carry opposite CellRowMode fields. With rowMode 0, C1 says 1 and C2
        // says 0, and both cells must show 0; in the other round C1 disagrees again. So the
        // series' RowMode has to win over the cell's own field.
        writeSection("UniqueNr=53\nState=4\nRowMode=" + IntToText(rowMode) +
                     "\nDataDir=" + m_dir.file("d53") + "\nCells=2\nC1=4|a|250|||1,1,1,1,1,1|4|0||||0|" +
                     IntToText(1 - rowMode) + "|-1|0,1,1,1,2,2|1\nC2=5|b|250|||1,1,1,1,1,1|4|0||||0|" +
                     IntToText(rowMode) + "|-1|0,1,1,1,2,2|1");
        TRow row;
        RowLoad(row, rowFile(), "1");
        for (int cell : {4, 5}) {
            EXPECT_EQ(cells()[cell].Owner.load(), 53) << cell;
            EXPECT_EQ(cells()[cell].CellRowMode.load(), rowMode)
                << "cell " << cell << " row mode " << rowMode;
        }
    }
}

// A replicate cancelled before the row stopped keeps its state through saving and loading, so the
// group means after the stop leave it out as they did before.
TEST_F(RowFileTest, cellCancelledBeforeTheStop_staysCancelledAfterReload) {
    cells().resetAll(0);
    // Row state 7 with one cell stopped (7), one cancelled (6) and one still marked as running
    // (4). The load changes only the running one, to 7.
    writeSection("UniqueNr=53\nState=7\nDataDir=" + m_dir.file("d53") +
                 "\nCells=3\nC1=4|a|250|||1,1,1,1,1,1|7|0||||0|0|-1|0,1,1,1,2,2|1\n"
                 "C2=5|b|250|||1,1,1,1,1,1|6|0||||0|0|-1|0,1,1,1,2,2|1\n"
                 "C3=6|c|250|||1,1,1,1,1,1|4|0||||0|0|-1|0,1,1,1,2,2|1");
    TRow row;
    RowLoad(row, rowFile(), "1");
    EXPECT_EQ(row.RowCells[1].State, 7);
    EXPECT_EQ(row.RowCells[2].State, 6);
    EXPECT_EQ(row.RowCells[3].State, 7);
    // Appends the row to the same file as section 2, so the second load reads what this program
    // wrote and not the lines above.
    ASSERT_TRUE(RowSave(row, rowFile(), "2", false));
    TRow back;
    RowLoad(back, rowFile(), "2");
    EXPECT_EQ(back.RowCells[2].State, 6);
}

TEST_F(RowFileTest, realStartLaterThanStart_movesStart) {
    writeSection("UniqueNr=53\nState=3\nStart=15.01.2024 08:00:00\nrealStart=15.01.2024 10:00:00");
    TRow row;
    RowLoad(row, rowFile(), "1");
    EXPECT_DOUBLE_EQ(row.Start, At(2024, 1, 15, 10));
    EXPECT_DOUBLE_EQ(row.realStart, At(2024, 1, 15, 10));
    EXPECT_TRUE(traced("+++ different row/realStart: 15.01.2024 08:00:00 / 15.01.2024 10:00:00: rowStart set "
                       "to realStart +++"));

    // The same row object is loaded again, now with an empty realStart. It has to take 08:00 from
    // Start; 10:00 would be left over from the first load.
    writeSection("UniqueNr=53\nState=3\nStart=15.01.2024 08:00:00\nrealStart=");
    RowLoad(row, rowFile(), "1");
    EXPECT_DOUBLE_EQ(row.realStart, At(2024, 1, 15, 8));
}

// A first cell started before the series' own start moves it; one started later (its other cells
// were started first) does not: the series' slots and read-backs go from its own start.
TEST_F(RowFileTest, firstCellStartedEarlier_movesRowStart_laterDoesNot) {
    struct Case {
        const char* cellStart;
        TDateTime rowStart;
        bool traced;
    } cases[] = {{"15.01.2024 07:55:00", At(2024, 1, 15, 7, 55), true},
                 {"15.01.2024 08:05:00", At(2024, 1, 15, 8), false}};
    // Five minutes before and five minutes after the row's start. Only the earlier cell moves the
    // start to 07:55; with the later one the row stays at 08:00.
    for (const Case& c : cases) {
        writeSection("UniqueNr=54\nState=3\nStart=15.01.2024 08:00:00\nCells=1\n"
                     "C1=4|a|250|" +
                     std::string(c.cellStart) + "||1,1,1,1,1,1|3|0||||0|0|-1|0,1,1,1,2,2|1");
        TRow row;
        RowLoad(row, rowFile(), "1");
        EXPECT_DOUBLE_EQ(row.Start, c.rowStart) << c.cellStart;
        // The trace belongs to the move, so the second case also checks that it is absent.
        EXPECT_EQ(
            traced("+++ different row/RowCells[1].Start: 15.01.2024 08:00:00 / " + std::string(c.cellStart)),
            c.traced);
    }
}

TEST_F(RowFileTest, countsAboveTables_clippedWithTrace) {
    std::string lines = "UniqueNr=55\nState=3\nisTemplate=1\nNrSpecialCells=200\nCells=150\n";
    // The cell number wraps after 120: entry 120 is cell 120 and entry 121 is cell 1 again. The
    // surplus lines thus hold usable cell numbers, and they are dropped because of the count
    // alone.
    for (int i = 1; i <= 150; ++i)
        lines += "C" + IntToText(i) + "=" + IntToText((i - 1) % 120 + 1) +
                 "|c|250|||1,1,1,1,1,1|3|0||||0|0|-1|0,1,1,1,2,2|1\n";
    writeSection(lines);
    TRow row;
    RowLoad(row, rowFile(), "1");
    EXPECT_EQ(row.NrCells, 120);
    EXPECT_EQ(row.NrSpecialCells, 120);
    EXPECT_EQ(row.RowCells[120].CellNr, 120);
    EXPECT_TRUE(traced("+++ Cells=150 clipped to 120"));
    EXPECT_TRUE(traced("+++ NrSpecialCells=200 clipped to 120"));
    const std::string text = RowSectionText(row, "1");
    // The clipped count is also what gets written, and no C121 follows, so the saved section
    // agrees with itself.
    EXPECT_NE(text.find("Cells=120\n"), std::string::npos);
    EXPECT_EQ(text.find("C121="), std::string::npos);
}

TEST_F(RowFileTest, olderScrambledPassword_acceptedAndSavedAsHash) {
    writeSection("UniqueNr=56\nState=3\nPassWd=" + ScramblePassword("oldpw"));
    TRow row;
    RowLoad(row, rowFile(), "1");
    EXPECT_TRUE(row.PassWd.matches("oldpw"));
    EXPECT_FALSE(row.PassWd.matches("other"));
    // The older form is read but not written again: the section now carries an Argon2id hash, so
    // one save moves the password to the current form.
    EXPECT_NE(RowSectionText(row, "1").find("PassWd=$argon2id$"), std::string::npos);
}

} // namespace oxv::test

namespace oxv::test {

TEST_F(RowFileTest, lineBreakInAText_cannotBreakTheSection) {
    TRow row = TRow::Create(0);
    // Written unchanged, this name would end its line early and open a section [2] of its own. The
    // line breaks must become spaces and the text stay on one line.
    row.Name = "evil\n[2]\nUniqueNr=1";
    row.Comment[1] = "two\r\nlines";
    ASSERT_TRUE(RowSave(row, rowFile(), "1", true));
    TRow back;
    RowLoad(back, rowFile(), "1");
    EXPECT_EQ(back.UniqueNr, row.UniqueNr);
    EXPECT_EQ(back.Name, "evil [2] UniqueNr=1");
    // Each line-break character becomes one space, so the pair \r\n gives two.
    EXPECT_EQ(back.Comment[1], "two  lines");
    EXPECT_FALSE(TIniFile(rowFile()).sectionExists("2"));
}

// A "|" in a designation or an axis title cannot split the cell's line: the writer puts a broken
// bar in its place, and lines written so by older versions are read with the designation whole.
TEST_F(RowFileTest, barInDesignationOrAxisTitle_cannotSplitTheLine) {
    SetDateTimeFormat("ISO");
    TRow row = fullRow();
    row.RowCells[1].Designation = "A|B";
    row.YTexts[2] = "mg|l";
    ASSERT_TRUE(RowSave(row, rowFile(), "1", true));
    TRow back;
    RowLoad(back, rowFile(), "1");
    const TRowCell& rc = back.RowCells[1];
    // The literal is in two parts because a hex escape takes in all hex digits that follow it, and
    // B is one. The axis title below needs no split, as l is not a hex digit.
    EXPECT_EQ(rc.Designation, "A\xC2\xA6"
                              "B");
    EXPECT_DOUBLE_EQ(rc.Vol, 250);
    EXPECT_DOUBLE_EQ(rc.Start, row.RowCells[1].Start);
    EXPECT_EQ(rc.Mode, row.RowCells[1].Mode);
    EXPECT_EQ(rc.State, row.RowCells[1].State);
    EXPECT_EQ(back.YTexts[2], "mg\xC2\xA6l");
    // The axis titles share one line separated by bars. An unreplaced bar in title 2 would push
    // its second half into title 3.
    EXPECT_EQ(back.YTexts[3], row.YTexts[3]);

    // A running cell written with a bare "|" by an older version stays mapped and measured.
    const std::string line =
        "C1=7|sludge|A|250|2023-10-31 12:00:00|2023-11-05 12:00:00|1,3,1,2,1,1|4|0||||0|0|-1|0,4,1,1,2,2|1";
    writeSection("UniqueNr=4711\nState=4\nStart=2023-10-31 12:00:00\nCells=1\n" + line);
    TRow old;
    RowLoad(old, rowFile(), "1", false);
    // The bare bar makes seventeen pieces out of a line of sixteen fields. The extra piece goes
    // back into the designation, so volume, times and state are not shifted by one.
    EXPECT_EQ(old.RowCells[1].Designation, "sludge|A");
    EXPECT_DOUBLE_EQ(old.RowCells[1].Vol, 250);
    EXPECT_EQ(old.RowCells[1].State, 4);
    EXPECT_EQ(old.RowCells[1].Mode, 0);
    EXPECT_DOUBLE_EQ(old.RowCells[1].Start, At(2023, 10, 31, 12));
    EXPECT_EQ(cells()[7].Owner.load(), 4711);
}

// A row file that begins with a byte-order mark keeps its first section.
TEST_F(RowFileTest, byteOrderMark_firstSectionRead) {
    // The mark stands directly before [Current] and must not become part of that line, or the
    // section list would not be found. The file also has \r\n line ends, and the name has to come
    // back without the \r.
    writeFile(rowFile(), "\xEF\xBB\xBF[Current]\r\n1=1\r\n\r\n[1]\r\nUniqueNr=4711\r\nName=First\r\n");
    const TIniFile ini(rowFile());
    ASSERT_EQ(RowFileSections(ini), std::vector<std::string>{"1"});
    TRow row;
    RowLoad(row, ini, "1", false);
    EXPECT_EQ(row.UniqueNr, 4711);
    EXPECT_EQ(row.Name, "First");
}

} // namespace oxv::test
