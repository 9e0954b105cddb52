// Marks of incomplete slots: kept by the row file, the slots and evaluations they reach, and the
// texts every place shows. Fixture data/marks: two stopped rows of cells 7 and 8 with five hourly
// slots (02.03.2026 08:00 .. 12:00); cell 8 of row 5101 waits for its queue since 10:00, cell 8 of
// row 5102 since 09:30 and lost impulses since 11:00.
#include "SlotMarks.h"
#include "RowFile.h"
#include "RowsFixture.h"

#include <filesystem>

namespace oxv::test {
namespace {

namespace fs = std::filesystem;

class SlotMarksTest : public RowsFixture {
protected:
    void SetUp() override {
        RowsFixture::SetUp();
        // A copy: reading a row may write its data file.
        fs::copy(std::string(OXV_TEST_DATA_DIR) + "/marks", m_dir.file("home"), fs::copy_options::recursive);
        config().HomeDir = m_dir.file("home");
        m_clock.set(At(2026, 3, 3)); // after the rows' slots
    }
    std::string rowFile() const { return m_dir.file("home/OxvinaNT.Row"); }
    TRow load(const std::string& section) {
        TRow row;
        RowLoad(row, rowFile(), section);
        return row;
    }
};

const TDateTime kAt8 = At(2026, 3, 2, 8);
TDateTime hour(double h) {
    return kAt8 + (h - 8) / 24.0;
}

TEST_F(SlotMarksTest, rowFile_marksReadAndWrittenBackAsTheyWere) {
    struct Case {
        const char* section;
        TDateTime pending, lost;
        const char* line; // the key as written
    };
    const Case cases[] = {
        {"1", hour(10), 0, "IncompleteC2=02.03.2026 10:00:00|\n"},
        {"2", hour(9.5), hour(11), "IncompleteC2=02.03.2026 09:30:00|02.03.2026 11:00:00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        TRow row = load(c.section);
        ASSERT_EQ(row.iRTV, 5);
        EXPECT_EQ(row.RowCells[1].incompleteFrom(), 0);
        EXPECT_NEAR(row.RowCells[2].IncompleteSince, c.pending, 1e-9);
        EXPECT_NEAR(row.RowCells[2].LostSince, c.lost, 1e-9);
        const std::string text = RowSectionText(row, c.section);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(text.find("IncompleteC1="), std::string::npos);
        // Saved and read again: the same marks.
        const std::string file = m_dir.file("again.Row");
        ASSERT_TRUE(RowSave(row, file, c.section, true));
        TRow back;
        RowLoad(back, file, c.section, false);
        EXPECT_NEAR(back.RowCells[2].IncompleteSince, c.pending, 1e-9);
        EXPECT_NEAR(back.RowCells[2].LostSince, c.lost, 1e-9);
        // Once the queue is read and nothing was lost, the key goes.
        row.RowCells[2].IncompleteSince = 0;
        row.RowCells[2].LostSince = 0;
        EXPECT_EQ(RowSectionText(row, c.section).find("IncompleteC"), std::string::npos);
    }
}

TEST_F(SlotMarksTest, slots_markedFromTheMarksTimeOnWithItsReason) {
    constexpr TMarkReason o = TMarkReason::None, P = TMarkReason::Pending, L = TMarkReason::Lost;
    struct Case {
        const char* section;
        TMarkReason cell8[5]; // slots 08:00 .. 12:00
        int firstMarked;
    };
    const Case cases[] = {
        {"1", {o, o, P, P, P}, 3},
        // Pending from 09:30, lost from 11:00 on: a lost slot stays short whatever is read later.
        {"2", {o, o, P, L, L}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        const TRow row = load(c.section);
        EXPECT_TRUE(RowHasMarks(row));
        for (int k = 1; k <= 5; ++k) {
            EXPECT_FALSE(SlotMark(row, 1, k)) << "cell 7 slot " << k;
            const TSlotMark m = SlotMark(row, 2, k);
            EXPECT_EQ(m.reason, c.cell8[k - 1]) << "cell 8 slot " << k;
            if (m) {
                EXPECT_EQ(m.cellNr, 8);
            }
        }
        EXPECT_EQ(FirstMarkedSlot(row, {2}), c.firstMarked);
        EXPECT_EQ(FirstMarkedSlot(row, {1}), 0);
        EXPECT_FALSE(SlotMark(row, 2, 6)); // no such slot
    }
}

TEST_F(SlotMarksTest, texts_nameCellTimeAndReason) {
    const TRow pending = load("1");
    const TRow both = load("2");
    EXPECT_EQ(MarksText(RowMarks(pending)),
              "slots of cell 8 incomplete since 02.03.2026 10:00:00 (queue of its data device not read yet)");
    EXPECT_EQ(MarksText(RowMarks(both)),
              "slots of cell 8 incomplete since 02.03.2026 09:30:00 (queue of its data device not read yet); "
              "slots of cell 8 incomplete since 02.03.2026 11:00:00 (impulses lost)");
    EXPECT_EQ(SlotMarksShort(MarksAtSlot(both, {1, 2}, 3)), "8 not read yet");
    EXPECT_EQ(SlotMarksShort(MarksAtSlot(both, {1, 2}, 5)), "8 lost");
    EXPECT_EQ(SlotMarksShort(MarksAtSlot(both, {1, 2}, 1)), "");
    EXPECT_EQ(
        HighlightedNote(RowMarks(pending)),
        "Highlighted values are incomplete: slots of cell 8 incomplete since 02.03.2026 10:00:00 (queue of "
        "its data device not read yet)");
    EXPECT_EQ(HighlightedNote({}), "");
    // Shown numbers follow the first cell of the installation.
    config().firstCell = 0;
    EXPECT_EQ(SlotMarksShort(MarksAtSlot(both, {2}, 5)), "7 lost");
}

// An evaluation is incomplete where one of the cells it is computed from is.
TEST_F(SlotMarksTest, evaluations_markedThroughTheCellsTheyUse) {
    TRow row;
    row.SpecialCellMode = true;
    row.AddCell(1, "blank", 250, 2, 0, kNoReal, kNoReal, kNoReal);
    row.AddCell(2, "check", 250, 1, 0, 1, 50, 2);
    row.AddCell(3, "check", 250, 1, 0, 1, 50, 2);
    row.AddCell(4, "reference", 250, 3, 0, kNoReal, kNoReal, kNoReal);
    row.AddCell(5, "cancelled check", 250, 1, 0, 1, 50, 2);
    row.NrSpecialCells = 2;
    row.SpecialCells[1].Index = 1;
    row.SpecialCells[2].Index = kReferenceIndex;
    row.RowCells[5].State = cs_Cancelled;
    row.AllocRTV();
    for (int k = 1; k <= 3; ++k)
        row.RTV[static_cast<std::size_t>(row.appendSlot())].t = hour(7 + k);
    struct Case {
        int markedCell; // row cell with a pending mark from the second slot on
        bool checkMean, specUptake, refMean;
    };
    const Case cases[] = {
        {1, false, true, false}, // a blank: the uptake and the degradation, not the check mean
        {2, true, true, false},
        {4, false, false, true},
        {5, false, false, false}, // a cancelled cell is in no mean
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markedCell);
        for (int i = 1; i <= 5; ++i)
            row.RowCells[static_cast<std::size_t>(i)].IncompleteSince = i == c.markedCell ? hour(9) : 0;
        EXPECT_TRUE(DerivedMarks(row, TDerived::CheckMean, 1, 1).empty());
        EXPECT_EQ(!DerivedMarks(row, TDerived::CheckMean, 1, 2).empty(), c.checkMean);
        EXPECT_EQ(!DerivedMarks(row, TDerived::SpecUptake, 1, 2).empty(), c.specUptake);
        EXPECT_EQ(!DerivedMarks(row, TDerived::Degradation, 1, 3).empty(), c.specUptake);
        EXPECT_EQ(!DerivedMarks(row, TDerived::RefMean, 0, 2).empty(), c.refMean);
    }
}

} // namespace
} // namespace oxv::test
