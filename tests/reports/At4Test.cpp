#include "At4.h"
#include "DateTimeMath.h"
#include "NumTools.h"
#include "TempDir.h"
#include "Trace.h"

#include "Fixtures.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <filesystem>

using namespace oxv;
using oxv::test::TempDir;
using namespace oxv::test;

TEST(At4Table, dataSpan_decidesTheFullHours) {
    const struct {
        double interval, span;
        int fullHours;
        bool tooLess;
    } cases[] = {
        {1, 5 * 60 + 59, 5, true}, {1, 6 * 60, 6, false},      {60, 6 * 60, 6, false},
        {10, 0, 0, true},          {60, 300 * 60, 300, false},
    };
    for (const auto& c : cases) {
        auto table = TransferRowValues_to_at4(makeAt4Row(2, c.interval, c.span), kLongAfter);
        EXPECT_EQ(table.fullHours, c.fullHours) << c.span;
        EXPECT_EQ(At4TooLessData(table), c.tooLess) << c.span;
    }
    EXPECT_EQ(At4TooLessDataText(), "Too less data (5 hours min).");
    EXPECT_TRUE(At4TooLessData(TransferRowValues_to_at4(TAt4Source{}, kLongAfter)));
}

TEST(At4Table, quarterHourSlots_takeTheExactHits) {
    auto row = makeAt4Row(2, 15, 8 * 60);
    // A slot three seconds late still counts as the slot of that hour.
    row.slotTimes[8] += 3.0 / 86400;
    row.cellValues[0][8] = 777;
    auto table = TransferRowValues_to_at4(row, kLongAfter);
    for (int h = 0; h <= 8; ++h) {
        double want = h == 2 ? 777 : at4Expected(0, h * 60);
        EXPECT_DOUBLE_EQ(table.hours[static_cast<size_t>(h)][0], want) << h;
        EXPECT_DOUBLE_EQ(table.hours[static_cast<size_t>(h)][1], at4Expected(1, h * 60)) << h;
    }
}

// Slots stamped as the controller stamps them (whole seconds, a few seconds after each hour) over
// ten days: 5 s after the hour is always an exact hit, 6 s never, whatever the day fractions round to.
TEST(At4Table, slotsFiveSecondsAfterTheHour_areExactHitsOnEveryHour) {
    for (int late : {5, 6}) {
        TAt4Source row;
        row.rowName = "Stamps";
        row.cellValues.resize(1);
        const TDateTime day0 = EncodeDate(2026, 1, 17);
        row.slotTimes.push_back(day0 + EncodeTime(9, 0, 0));
        row.cellValues[0].push_back(0);
        for (int h = 1; h <= 240; ++h) {
            const int hour = 9 + h;
            row.slotTimes.push_back(day0 + hour / 24 + EncodeTime(hour % 24, 0, late));
            row.cellValues[0].push_back(1000.0 * h);
        }
        auto table = TransferRowValues_to_at4(row, kLongAfter);
        int exact = 0;
        for (int h = 1; h <= 240; ++h)
            exact += table.hours[static_cast<size_t>(h)][0] == 1000.0 * h;
        EXPECT_EQ(exact, late == 5 ? 240 : 0) << late << " s after the hour";
        // Not exact: between the slot before (3600 - 6 s earlier) and this one.
        if (late == 6) {
            EXPECT_DOUBLE_EQ(table.hours[2][0], 1000.0 + 1000.0 * (3600 - 6) / 3600);
        }
    }
}

// The last hour line of the workbook: the data reach a full hour when they end less than a minute
// before it (or up to a minute after it).
TEST(At4Table, dataEndingWithinAMinuteOfAFullHour_includeThatHour) {
    const struct {
        double endMinutes; // of the last slot, from the first
        int fullHours, lastHour;
    } cases[] = {
        {96 * 60 - 5.0 / 60, 96, 96}, // four days, first slot 5 s after the start
        {96 * 60, 96, 96},
        {96 * 60 + 0.5, 96, 96},
        {96 * 60 - 1.5, 95, 94}, // 90 s short: hour 96 is not reached
        {96 * 60 + 10, 96, 95},
        {5 * 60 + 59, 5, 4}, // one minute short: still too less data
        {300 * 60, 300, 240},
    };
    for (const auto& c : cases) {
        auto row = makeAt4Row(1, 60, c.endMinutes);
        if (row.slotTimes.back() < kAt4T0 + c.endMinutes / 1440.0 - 1e-9) {
            row.slotTimes.push_back(kAt4T0 + c.endMinutes / 1440.0);
            row.cellValues[0].push_back(at4Expected(0, c.endMinutes));
        }
        auto table = TransferRowValues_to_at4(row, kLongAfter);
        EXPECT_EQ(table.fullHours, c.fullHours) << c.endMinutes;
        EXPECT_EQ(table.lastHour, c.lastHour) << c.endMinutes;
    }
    auto fourDays = makeAt4Row(1, 60, 95 * 60);
    fourDays.slotTimes.push_back(kAt4T0 + 4 - 5.0 / 86400);
    fourDays.cellValues[0].push_back(123);
    EXPECT_DOUBLE_EQ(TransferRowValues_to_at4(fourDays, kLongAfter).hours[96][0], 123); // an exact hit
}

TEST(At4Table, fortyMinuteSlots_interpolateBetweenNeighbours) {
    auto row = makeAt4Row(1, 40, 8 * 60);
    row.cellValues[0][2] = 130; // slot at 80 min: hour 1 lies halfway between 40 and 80 min
    auto table = TransferRowValues_to_at4(row, kLongAfter);
    EXPECT_NEAR(table.hours[1][0], at4Expected(0, 40) + (130 - at4Expected(0, 40)) / 2, 1e-6);
    EXPECT_DOUBLE_EQ(table.hours[2][0], at4Expected(0, 120));  // 120 min is a slot
    EXPECT_NEAR(table.hours[5][0], at4Expected(0, 300), 1e-9); // between 280 and 320 min

    row.cellValues[0][1] = kNoReal; // a missing neighbour gives no value
    EXPECT_TRUE(IsNoValue(TransferRowValues_to_at4(row, kLongAfter).hours[1][0]));
}

TEST(At4Table, longRowsAndManyCells_areCutToTheTable) {
    auto table = TransferRowValues_to_at4(makeAt4Row(6, 60, 300 * 60), kLongAfter);
    EXPECT_EQ(table.columns, 4);
    EXPECT_DOUBLE_EQ(table.hours[240][3], at4Expected(3, 240 * 60));
    EXPECT_DOUBLE_EQ(table.hours[0][0], at4Expected(0, 0));

    // Slots stamped in the future (a clock set back) end the data at the current time.
    auto cut = TransferRowValues_to_at4(makeAt4Row(2, 60, 20 * 60), kAt4T0 + 7.5 / 24);
    EXPECT_EQ(cut.fullHours, 7);
    EXPECT_EQ(cut.columns, 2);
}

TEST(At4Table, traceSwitch_writesSlotsAndHourLines) {
    TempDir dir;
    traceLog().close();
    traceLog().open(dir.file("trace.dbg"));
    auto row = makeAt4Row(1, 40, 6 * 60);
    SetDecimalComma(false); // trace numbers follow the display setting
    dbg().bDebug_AT4 = false;
    TransferRowValues_to_at4(row, kLongAfter);
    EXPECT_EQ(readFile(dir.file("trace.dbg")), "");
    dbg().bDebug_AT4 = true;
    TransferRowValues_to_at4(row, kLongAfter);
    dbg().bDebug_AT4 = false;
    traceLog().close();
    const std::string trace = readFile(dir.file("trace.dbg"));
    for (std::string line : {std::string("Start TransferRowValues_to_at4"), std::string("..Row=Sludge"),
                             "   1 " + DateTimeText(kAt4T0) + "     100.00", std::string("fullHours=6"),
                             "  1 " + DateTimeText(kAt4T0 + 1.0 / 24) + " i0=2, i1=3; values=  106.00",
                             "  0 " + DateTimeText(kAt4T0) + " i0=-1, i1=-1; values=  100.00",
                             std::string("Stop TransferRowValues_to_at4")})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

TEST(At4Workbook, resultNames_areSafeAndInTheResultFolder) {
    EXPECT_EQ(ResultFileName("/data/results", "A/B:1", "_AT4.xlsx"), "/data/results/A_B_1_AT4.xlsx");
    EXPECT_EQ(ResultFileName("/data/results/", "x*?", "_301f.xlsx"), "/data/results/x_301f.xlsx");
    EXPECT_EQ(ResultFileName("", "A", "_AT4.xlsx"), "A_AT4.xlsx");
    const struct {
        const char* name;
        const char* stem;
    } cases[] = {
        {"Sludge \"B\"; 20 \xC2\xB5g/l", "Sludge_B_20_ug_l"},
        {"Kl\xC3\xA4ranlage S\xC3\xBC\xC3\x9F", "Klaeranlage_Suess"},
        {"a|b<c>d\\e$f`g&h'i!j(k)", "a_b_c_d_e_f_g_h_i_j_k"},
        {"\xE6\xB0\xB4 sample", "sample"}, // a letter without plain spelling
        {"-rf", "_-rf"},
        {".hidden", "_.hidden"},
        {"con", "_con"},
        {"NUL.txt", "_NUL.txt"},
        {"??", "row"},
        {"Test 301f", "Test_301f"},
        {"tab\there\x01", "tab_here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeFileStem(c.name), c.stem) << c.name;
    EXPECT_EQ(SafeFileStem(std::string(300, 'x')).size(), 120u);
}

TEST(At4Workbook, tooLessData_writesNothing) {
    TempDir dir;
    writeAt4Template(dir.file("at4.xlsx"), true);
    auto table = TransferRowValues_to_at4(makeAt4Row(2, 1, 5 * 60 + 59), kLongAfter);
    EXPECT_EQ(WriteAt4Workbook(dir.file("at4.xlsx"), dir.file("out"), at4Sample("R", 2), table),
              "Too less data (5 hours min).");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST(At4Workbook, missingNameOfTheFirstSheet_stopsTheCommand) {
    TempDir dir;
    lxw_workbook* wb = workbook_new(dir.file("bad.xlsx").c_str());
    workbook_add_worksheet(wb, "AT4");
    workbook_define_name(wb, "AnalysenNr", "=AT4!$B$1");
    workbook_close(wb);
    auto table = TransferRowValues_to_at4(makeAt4Row(2, 60, 8 * 60), kLongAfter);
    try {
        WriteAt4Workbook(dir.file("bad.xlsx"), dir.file("out"), at4Sample("R", 2), table);
        FAIL() << "no error";
    } catch (const xlsx::TXlsxError& e) {
        EXPECT_NE(std::string(e.what()).find("Name [RowStart] not found"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/R_AT4.xlsx")));
}
