/*
 * Checks how a row and the process-wide cell model behind cells() are kept in step. Adding a cell
 * fills the next slot of the row and writes owner, state, volume and mode into the model; removing
 * one closes the gap and resets the model's entry. The owner stored there is the row's UniqueNr,
 * and slots count from 1, so 0 can mean "in no slot". The remaining tests cover the texts and cell
 * lists a row derives from its own fields.
 */
#include "RowsFixture.h"

namespace oxv::test {

class RowModelTest : public RowsFixture {};

TEST_F(RowModelTest, newRow_hasDefaultsOfANewSeries) {
    const TRow row = TRow::Create(7);
    EXPECT_EQ(row.Tact, 3);
    EXPECT_DOUBLE_EQ(row.extDuration, 1.0);
    EXPECT_EQ(row.extDurationUnit, 2);
    EXPECT_DOUBLE_EQ(row.extInterval, 1.0);
    EXPECT_EQ(row.extIntervalUnit, 1);
    EXPECT_EQ(row.AlarmCount, 95);
    EXPECT_EQ(row.AlarmHours, 1);
    EXPECT_EQ(row.State, 3);
    EXPECT_TRUE(row.Saved);
    EXPECT_EQ(row.NrCells, 0);
    EXPECT_EQ(row.RTVSize, 0);
    // Trunc((Now - 40000) * 100000) + offset
    const int expected = static_cast<int>((At(2024, 1, 15, 12) - 40000.0) * 100000.0) + 7;
    // The manual clock stands still, so the number can be computed exactly. One step of it is
    // 1/100000 day, or 0.864 s: rows created within the same step differ only through the offset
    // passed to Create.
    EXPECT_EQ(row.UniqueNr, expected);
    EXPECT_TRUE(traced("Creating new row with UniqueNr=" + IntToText(expected)));
}

TEST_F(RowModelTest, addCell_mapsCellOntoCellModel) {
    TRow row = TRow::Create(0);
    row.Name = "R1";
    rowRegistry().add(&row);
    // A count other than zero is set first, so that the 0 expected below proves that adding a cell
    // resets it.
    cells().SetCount(5, 17);
    EXPECT_EQ(row.AddCell(5, std::string(100, 'x'), 300, 1, 1, 2.0, 3.0, 4.0), 1);
    EXPECT_EQ(row.NrCells, 1);
    const TRowCell& rc = row.RowCells[1];
    EXPECT_EQ(rc.CellNr, 5);
    // The designation of 100 characters is cut to 80.
    EXPECT_EQ(rc.Designation.size(), 80u);
    EXPECT_EQ(rc.State, 3);
    EXPECT_EQ(rc.LF0, (TLFPair{-1, -1.0}));
    EXPECT_DOUBLE_EQ(rc.lastLF.r, -1.0);
    EXPECT_EQ(cells()[5].Owner.load(), row.UniqueNr);
    EXPECT_EQ(cells()[5].State.load(), 3);
    EXPECT_DOUBLE_EQ(cells()[5].Vol.load(), 300);
    EXPECT_EQ(cells()[5].Mode.load(), 1);
    EXPECT_EQ(cells()[5].Count.load(), 0);
    EXPECT_TRUE(traced("Adding cell 5 to row R1, NrCells=1"));
}

TEST_F(RowModelTest, addCellToTemplate_leavesCellModelAlone) {
    TRow row = TRow::Create(0);
    row.isTemplate = true;
    EXPECT_EQ(row.AddCell(5, "t", 250, 0, 0, kNoReal, kNoReal, kNoReal), 1);
    // Owner 0 and state 1 are also what a removed cell goes back to, so a template leaves its
    // cells free for real rows.
    EXPECT_EQ(cells()[5].Owner.load(), 0);
    EXPECT_EQ(cells()[5].State.load(), 1);
}

TEST_F(RowModelTest, addCellToFullRowOrBadNumber_refused) {
    TRow row = TRow::Create(0);
    row.isTemplate = true;
    // The row is still empty here, so the refusal comes from the numbers 0 and 121, which lie just
    // outside 1 to 120.
    EXPECT_EQ(row.AddCell(0, "", 1, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(row.AddCell(121, "", 1, 0, 0, 0, 0, 0), -1);
    for (int c = 1; c <= 120; ++c)
        ASSERT_EQ(row.AddCell(c, "", 1, 0, 0, 0, 0, 0), c);
    EXPECT_EQ(row.AddCell(1, "", 1, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(row.NrCells, 120);
}

TEST_F(RowModelTest, removeCellInSlot2_packsSlotsAndReleasesCell) {
    // Differs from the 250 the cells are added with, so the volume checked below can only come
    // from the configured default.
    config().DefVolume = 123;
    TRow row = TRow::Create(0);
    rowRegistry().add(&row);
    row.DataDir = "somewhere";
    for (int c : {11, 12, 13, 14})
        row.AddCell(c, "c" + IntToText(c), 250, 0, 0, kNoReal, kNoReal, kNoReal);
    // The argument is a slot, not a cell number: slot 2 holds cell 12. Cell 13 then moves from
    // slot 3 to 2, cell 14 from 4 to 3, and slot 4 is blanked.
    row.RemoveCell(2, true);
    EXPECT_EQ(row.NrCells, 3);
    EXPECT_EQ(row.RowCells[1].CellNr, 11);
    EXPECT_EQ(row.RowCells[2].CellNr, 13);
    EXPECT_EQ(row.RowCells[2].Designation, "c13");
    EXPECT_EQ(row.RowCells[3].CellNr, 14);
    EXPECT_EQ(row.RowCells[4].CellNr, 0);
    EXPECT_EQ(row.RowCells[4].Designation, "");
    EXPECT_EQ(row.DataDir, "");
    EXPECT_EQ(cells()[12].Owner.load(), 0);
    EXPECT_EQ(cells()[12].State.load(), 1);
    EXPECT_DOUBLE_EQ(cells()[12].Vol.load(), 123);
    EXPECT_DOUBLE_EQ(cells()[12].LF.load(), -1.0);
    EXPECT_EQ(cells()[13].Owner.load(), row.UniqueNr);
    EXPECT_TRUE(traced("Deleting cell 12"));
}

TEST_F(RowModelTest, removeCellOutsideSlotsOrOnEmptyRow_doesNothing) {
    TRow row = TRow::Create(0);
    row.RemoveCell(1, true);
    EXPECT_EQ(row.NrCells, 0);
    row.AddCell(3, "", 250, 0, 0, kNoReal, kNoReal, kNoReal);
    row.RemoveCell(0, true);
    row.RemoveCell(121, true);
    EXPECT_EQ(row.NrCells, 1);
    EXPECT_EQ(row.SlotOfCell(3), 1);
    EXPECT_EQ(row.SlotOfCell(4), 0);
    EXPECT_EQ(row.CellOfNumber(4), nullptr);
    ASSERT_NE(row.CellOfNumber(3), nullptr);
    EXPECT_EQ(row.CellOfNumber(3)->CellNr, 3);
}

TEST_F(RowModelTest, durationAndIntervalTexts) {
    struct Case {
        double value;
        int unit;
        const char* text;
    };
    // Units 0, 1 and 2 give m, h and d; an unknown unit such as 7 leaves the bare number. Values
    // are rounded to two decimals, 1.256 to 1.26, and trailing zeros are dropped.
    const Case cases[] = {
        {1.5, 1, "1.5 h"}, {2, 2, "2 d"}, {30, 0, "30 m"}, {1.256, 1, "1.26 h"}, {4, 7, "4"}};
    for (const Case& c : cases) {
        TRow row;
        row.extDuration = c.value;
        row.extDurationUnit = c.unit;
        row.extInterval = c.value;
        row.extIntervalUnit = c.unit;
        EXPECT_EQ(row.DurationText(), c.text);
        EXPECT_EQ(row.IntervalText(), c.text);
    }
}

TEST_F(RowModelTest, stateTexts_fromLanguageFileOrInvalid) {
    writeFile(m_dir.file("lang.txt"), "uRows\\4 := Run|Running now\nuRows\\9 := kaputt\n"
                                      "frmRow\\Row_ModeEntries := mg/l | g\n");
    texts().LoadTexts(m_dir.file("lang.txt"));
    TRow row;
    row.State = 4;
    EXPECT_EQ(row.RowStateText(), "Running now  (Run)");
    // State 12 finds its text under key 9, so a state and its key need not have the same number.
    // An entry without a bar is shown as it is.
    row.State = 12;
    EXPECT_EQ(row.RowStateText(), "kaputt");
    texts().clear();
    EXPECT_EQ(row.RowStateText(), "<<< invalid state >>>");
    texts().LoadTexts(m_dir.file("lang.txt"));
    row.RowMode = 0;
    EXPECT_EQ(row.RowModeText(), "mg/l");
    row.RowMode = 1;
    EXPECT_EQ(row.RowModeText(), "g");
}

TEST_F(RowModelTest, cellsOfMode_filtersByModeAndIndex) {
    TRow row;
    row.isTemplate = true;
    row.AddCell(1, "", 1, 1, 0, 2, 0, 0);
    row.AddCell(2, "", 1, 1, 0, 3, 0, 0);
    row.AddCell(3, "", 1, 0, 0, 2, 0, 0);
    row.AddCell(4, "", 1, 1, 0, 2, 0, 0);
    // An index of -1 switches the index filter off. Cell 3 shares index 2 with cells 1 and 4 but
    // has mode 0, so both conditions must hold.
    EXPECT_EQ(row.CellsOfMode(1, -1), "1, 2, 4");
    EXPECT_EQ(row.CellsOfMode(1, 2), "1, 4");
    EXPECT_EQ(row.CellsOfMode(3, -1), "");
}

} // namespace oxv::test
