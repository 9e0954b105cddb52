// The file check of "oxvina-tool simulate": small data files against a known ground truth. Two
// cells; cell 1 doses at 12:05, 12:09, 12:15 and 12:25, cell 2 at 12:10 and 12:26; the series starts
// at 12:00 with a slot every 10 minutes and stops at 12:27:30.
#include "SimFileCheck.h"

#include "NumTools.h"

#include <gtest/gtest.h>

namespace {

using oxv::TDateTime;
using oxv::tool::CheckDataFile;
using oxv::tool::TDataFilePlan;
using oxv::tool::TDataFileVerdict;
using oxv::tool::TTruthCell;

const std::string kData = std::string(OXV_TEST_DATA_DIR) + "/filecheck/";

TDateTime at(const char* hhmmss) {
    return oxv::DateTimeParse(std::string("05.03.2024 ") + hhmmss);
}

TDataFilePlan planFor(const std::string& file) {
    TDataFilePlan p;
    p.series = "Test";
    p.file = kData + file;
    p.firstSlot = at("12:01:00");
    p.interval = 10.0 / 1440.0;
    p.end = at("12:27:30");
    p.forced = {at("12:27:30")};
    TTruthCell c1;
    c1.cell = 1;
    c1.start = at("12:00:00");
    c1.impulses = {at("11:58:00"), at("12:05:00"), at("12:09:00"), at("12:15:00"), at("12:25:00")};
    TTruthCell c2;
    c2.cell = 2;
    c2.start = at("12:00:00");
    c2.impulses = {at("12:10:00"), at("12:26:00")};
    p.cells = {c1, c2};
    return p;
}

struct Case {
    const char* file;
    int missing, doubled, unexpected, outOfOrder, blank, wrong;
    long off;
};

class FileCheck : public ::testing::TestWithParam<Case> {};

TEST_P(FileCheck, namesEveryFaultOfTheFile) {
    const Case& c = GetParam();
    const TDataFileVerdict v = CheckDataFile(planFor(c.file));
    EXPECT_EQ(v.missing, c.missing);
    EXPECT_EQ(v.doubled, c.doubled);
    EXPECT_EQ(v.unexpected, c.unexpected);
    EXPECT_EQ(v.outOfOrder, c.outOfOrder);
    EXPECT_EQ(v.blank, c.blank);
    EXPECT_EQ(v.wrongValues, c.wrong);
    EXPECT_EQ(v.impulsesOff, c.off);
    EXPECT_EQ(v.clean(),
              c.missing + c.doubled + c.unexpected + c.outOfOrder + c.blank + c.wrong + c.off == 0);
    EXPECT_EQ(v.firstFault.empty(), v.clean()) << v.firstFault;
}

INSTANTIATE_TEST_SUITE_P(
    DataFiles, FileCheck,
    ::testing::Values(Case{"clean.txt", 0, 0, 0, 0, 0, 0, 0}, Case{"wrong.txt", 0, 0, 0, 0, 0, 1, 0},
                      Case{"missing.txt", 1, 0, 0, 0, 0, 0, 0}, Case{"doubled.txt", 0, 1, 0, 0, 0, 0, 0},
                      Case{"blank.txt", 0, 0, 0, 0, 1, 0, 0}, Case{"shifted.txt", 1, 0, 2, 0, 0, 0, 0},
                      Case{"short-end.txt", 0, 0, 0, 0, 0, 1, 1},
                      Case{"outoforder.txt", 0, 0, 0, 1, 0, 0, 0}));

TEST(FileCheck, wrongSlotIsNamedWithItsLineAndCell) {
    const TDataFileVerdict v = CheckDataFile(planFor("wrong.txt"));
    EXPECT_NE(v.firstFault.find("line 3"), std::string::npos) << v.firstFault;
    EXPECT_NE(v.firstFault.find("cell 1: stored 1, dosed 2"), std::string::npos) << v.firstFault;
}

TEST(FileCheck, shortSlotsMarkedIncompleteAreReportedNotFaults) {
    TDataFilePlan p = planFor("short-end.txt");
    p.cells[0].incompleteSince = at("12:20:00");
    const TDataFileVerdict v = CheckDataFile(p);
    EXPECT_TRUE(v.clean()) << v.firstFault;
    EXPECT_EQ(v.markedShort, 1);
}

TEST(FileCheck, missingSlotsAtTheEndOfTheSpanAreFaults) {
    TDataFilePlan p = planFor("clean.txt");
    p.end = at("12:45:00"); // slots of 12:31 and 12:41 never written
    p.forced.clear();
    const TDataFileVerdict v = CheckDataFile(p);
    EXPECT_EQ(v.missing, 2);
    EXPECT_EQ(v.unexpected, 1); // the slot at 12:27:30 is no stop now
}

// A cell stopped on its own at 12:22: its last value holds what it dosed up to then; what its device
// dosed until it was told is no value of the series.
TEST(FileCheck, cellStoppedOnItsOwn_laterValuesJudgedAtItsStop) {
    TDataFilePlan p = planFor("short-end.txt"); // cell 1 ends with 3 at 12:27:30, dosed 4 by then
    EXPECT_FALSE(CheckDataFile(p).clean());
    p.cells[0].stoppedAt = at("12:22:00");
    const TDataFileVerdict v = CheckDataFile(p);
    EXPECT_TRUE(v.clean()) << v.firstFault;
}

TEST(FileCheck, fileThatCannotBeReadIsAFault) {
    const TDataFileVerdict v = CheckDataFile(planFor("no-such-file.txt"));
    EXPECT_FALSE(v.clean());
    EXPECT_EQ(v.unreadable, 1);
}

} // namespace
