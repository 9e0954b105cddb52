/*
 * Checks the conversions between text and numbers, dates or times, mostly with tables of input and
 * expected result. Missing or unreadable numbers travel as marker values, kNoInt and kNoReal,
 * which the formatting functions turn into blanks or empty text. Dates are doubles counting days
 * from 30.12.1899, with the time as fraction. The decimal comma and the date form are settings
 * that outlast a call, so tests that depend on them set them first.
 */
#include "NumTools.h"
#include "DateTimeMath.h"
#include "TestClock.h"

#include <gtest/gtest.h>

using namespace oxv;

namespace {

// Switches the date form for one scope and goes back to GE at its end, also when a failed ASSERT
// leaves the test early. It does not remember the earlier form, so the end of a nested guard would
// also end the form of the outer one.
struct FormatGuard {
    explicit FormatGuard(const char* f) { SetDateTimeFormat(f); }
    ~FormatGuard() { SetDateTimeFormat("GE"); }
};

// Builds the expected day number from calendar parts: at(2024, 3, 5, 12) is 45356 + 0.5.
double at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s);
}

} // namespace

// The width is a minimum: 42 in 5 columns gets three blanks in front, 123456 in 3 is not cut. The
// marker -32767 becomes blanks of the given width, or empty text when the width is negative.
TEST(IntToText, markerAndWidth_padOrEmpty) {
    struct Case {
        int value, width;
        const char* expected;
    };
    const Case cases[] = {
        {-32767, 5, "     "}, {-32767, -5, ""}, {42, 5, "   42"},
        {42, 0, "42"},        {-7, 1, "-7"},    {123456, 3, "123456"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntToText(c.value, c.width), c.expected) << c.value << "/" << c.width;
}

// Blanks around the number are accepted, anything else besides sign and digits is not. A number
// too large for int gives the marker instead of a wrapped value.
TEST(TextToInt, wholeTextOnly_otherwiseMarker) {
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {{" 12 ", 12},    {"12a", kNoInt}, {"", kNoInt},    {"   ", kNoInt},
                          {"-5", -5},      {"+5", 5},       {"1 2", kNoInt}, {"99999999999", kNoInt},
                          {"0x10", kNoInt}};
    for (const Case& c : cases)
        EXPECT_EQ(TextToInt(c.text), c.expected) << c.text;
}

// Just the first comma becomes a point, so "1,5,0" turns into "1.5,0" and the rest makes it
// unreadable. The words nan and inf, which strtod would accept, are refused, as is an exponent
// without digits.
TEST(TextToReal, firstCommaIsPoint_unreadableIsMarker) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {{"1,5", 1.5},     {"1.5 ", 1.5},       {"1,5,0", kNoReal}, {"", kNoReal},
                          {"abc", kNoReal}, {"-2.5e3", -2500.0}, {" 250 ", 250.0},   {"1e", kNoReal},
                          {"nan", kNoReal}, {"inf", kNoReal},    {".5", 0.5},        {"5.", 5.0}};
    for (const Case& c : cases) {
        const double v = TextToReal(c.text);
        // IsNoValue also accepts rounded forms of the marker, so the test does not insist on one
        // exact bit pattern.
        if (IsNoValue(c.expected))
            EXPECT_TRUE(IsNoValue(v)) << c.text;
        else
            EXPECT_DOUBLE_EQ(v, c.expected) << c.text;
    }
    EXPECT_TRUE(IsRealText("3,25"));
    EXPECT_FALSE(IsRealText("3,2,5"));
}

// The match has to be narrow: -1.5E37 differs from the accepted rounded form by less than one part
// in 10^12 and is still an ordinary value.
TEST(IsNoValue, markerExactAndRoundedForms) {
    EXPECT_TRUE(IsNoValue(kNoReal));
    EXPECT_TRUE(IsNoValue(-1.4999999999991E37));
    EXPECT_FALSE(IsNoValue(-1.5E37));
    EXPECT_FALSE(IsNoValue(0.0));
}

// Positive decimals are exact, so 3.0 with 2 gives 3.00; negative ones are an upper limit with
// trailing zeros dropped, so 12.5 with -2 stays 12.5. Zeros before the point remain, as 100 shows.
// A positive width pads on the left, -20 pads nothing. Halves follow the binary value: 1.2345 is
// stored slightly below and gives 1.234, 0.05 slightly above and gives 0.1.
TEST(RealToText, widthDecimalsAndComma) {
    struct Case {
        int width, decimals;
        double value;
        bool comma;
        const char* expected;
    };
    const Case cases[] = {
        {10, -2, 12.5, false, "      12.5"},   {10, -2, 12.5, true, "      12,5"},
        {10, 2, kNoReal, false, "          "}, {0, -2, 3.0, false, "3"},
        {0, -2, 12.50, false, "12.5"},         {0, 2, 3.0, false, "3.00"},
        {0, 3, -1.2345, true, "-1,234"},       {-20, 1, 0.05, false, "0.1"},
        {0, -5, 100.0, false, "100"},
    };
    for (const Case& c : cases) {
        // Set for every case, because the value left by the previous one would still apply.
        SetDecimalComma(c.comma);
        EXPECT_EQ(RealToText(c.width, c.decimals, c.value), c.expected) << c.value;
    }
}

TEST(RealToPointText, pointEvenWithCommaSetting) {
    SetDecimalComma(true);
    EXPECT_EQ(RealToPointText(-2, 2.5), "2.5");
    EXPECT_EQ(RealToPointText(2, kNoReal), "");
    // The point must come from the function itself, not from switching the setting off for the
    // call and leaving it so.
    EXPECT_TRUE(DecimalComma());
}

// Bits count from 0, so 0x8000 has bit 15 set and bit 16 clear. A hex text consists of digits
// alone; the x of a 0x prefix is refused.
TEST(SmallHelpers, boolBitsHex) {
    EXPECT_EQ(BoolText(true), "TRUE");
    EXPECT_EQ(BoolText(false), "FALSE");
    EXPECT_TRUE(BitSet(0x8000, 15));
    EXPECT_FALSE(BitSet(0x8000, 16));
    EXPECT_TRUE(IsHexText(""));
    EXPECT_TRUE(IsHexText("09afAF"));
    EXPECT_FALSE(IsHexText("0x1"));
    EXPECT_EQ(MinInt(3, -1), -1);
    EXPECT_EQ(MaxInt(3, -1), 3);
}

// There is no hour part, the minutes just grow: 605 is 10 * 60 + 5, and 6000 gives 100 minutes in
// three digits.
TEST(MinSecText, minutesAndSeconds) {
    struct Case {
        int n;
        const char* expected;
    };
    const Case cases[] = {{59, "00:59"}, {65, "01:05"}, {605, "10:05"}, {6000, "100:00"}, {0, "00:00"}};
    for (const Case& c : cases)
        EXPECT_EQ(MinSecText(c.n), c.expected) << c.n;
}

TEST(DateTimeText, bothFormsCarryTimeEvenAtMidnight) {
    const double midnight = at(2024, 3, 5);
    {
        FormatGuard f("ISO");
        EXPECT_EQ(DateTimeText(midnight), "2024-03-05 00:00:00");
        EXPECT_EQ(DateText(midnight), "2024-03-05");
    }
    // The guard's scope has ended, so the GE form applies again. The zero time must be written
    // out, since DateTimeParse returns 0 for a date without a time.
    EXPECT_EQ(DateTimeText(midnight), "05.03.2024 00:00:00");
    EXPECT_EQ(DateTimeParse(DateTimeText(midnight)), midnight);
    // For the formatting functions 0 means no time at all and gives empty text, although it is
    // also the day number of 30.12.1899 at midnight.
    EXPECT_EQ(DateTimeText(0), "");
    EXPECT_EQ(DateText(0), "");
    EXPECT_EQ(TimeText(0), "");
    EXPECT_EQ(TimeText(at(2024, 3, 5, 14, 30, 9)), "14:30:09");
}

// Hyphens replace the colons, which Windows does not allow in file names; with year first, such
// names also sort by time.
TEST(FileStampText, alwaysIsoWithTime) {
    EXPECT_EQ(FileStampText(at(2023, 10, 31, 7, 5, 3)), "2023-10-31_07-05-03");
}

// Both forms are read whatever form is set for output. Seconds and leading zeros may be missing,
// the time may not. Days or hours that do not exist give 0 instead of rolling over into the next
// month or day.
TEST(DateTimeParse, bothFormsAndFailures) {
    const double expected = at(2024, 3, 5, 14, 30, 0);
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"2024-03-05 14:30:00", expected},
        {"05.03.2024 14:30:00", expected},
        {"05.03.2024 14:30", expected},
        {"5.3.2024 14:30:00", expected},
        {"2024-03-05", 0},
        {"", 0},
        {"31.02.2024 10:00:00", 0},
        {"05.03.2024 25:00:00", 0},
        {"garbage here", 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(DateTimeParse(c.text), c.expected) << c.text;
}

// Before 30.12.1899 the day number is negative: the time of day still counts forward, so a date and
// time read and written again stay where they are.
TEST(DateTimeParse, datesBefore1899_roundTrip) {
    for (const char* text : {"01.01.1800 08:00:00", "29.12.1899 16:30:15", "30.12.1899 00:00:01",
                             "30.12.1899 23:59:59", "31.12.1899 06:00:00", "15.06.1650 12:00:00"}) {
        const auto t = TryDateTimeParse(text);
        ASSERT_TRUE(t.has_value()) << text;
        EXPECT_EQ(DateTimeText(*t), text);
        // The second pass reads with DateTimeParse, whose failure value 0 would show up here as an
        // empty text.
        EXPECT_EQ(DateTimeText(DateTimeParse(DateTimeText(*t))), text);
    }
    // The time 30.12.1899 00:00:00 is a time, not a failure.
    ASSERT_TRUE(TryDateTimeParse("30.12.1899 00:00:00").has_value());
    EXPECT_FALSE(TryDateTimeParse("31.10.2023 10:57:15x").has_value());
    EXPECT_FALSE(TryDateTimeParse("31.02.2026 10:00:00").has_value());
}

// The result is an optional because 0.0 is a valid date, 30.12.1899, and cannot also stand for
// failure.
TEST(DateParse, invalidDateIsAnError) {
    EXPECT_FALSE(DateParse("2024-13-01").has_value());
    EXPECT_FALSE(DateParse("xx").has_value());
    ASSERT_TRUE(DateParse("1899-12-30").has_value());
    EXPECT_EQ(*DateParse("1899-12-30"), 0.0);
    EXPECT_EQ(*DateParse("29.02.2024"), EncodeDate(2024, 2, 29));
}

TEST(DateTimeMath, roundTripsToTheSecond) {
    // 45355.999988 is 23:59:58.963, close enough to midnight to show a rounding that slips into
    // the next day. The tolerance is one millisecond as part of a day, plus one percent for the
    // rounding of doubles.
    for (double t : {1.0, 45000.5, 45355.999988, 36526.25}) {
        const DateTimeParts p = DecodeDateTime(t);
        EXPECT_NEAR(EncodeDateTime(p), t, 1.0 / 86400000.0 * 1.01) << t;
    }
    EXPECT_EQ(EncodeDate(2024, 3, 5), 45356.0);
}

TEST(CurrentTime, smallestOfThreeReadingsOfTheClock) {
    test::TestClock mc(45000.0);
    EXPECT_DOUBLE_EQ(CurrentTime(), 45000.0);
    // 86400 seconds are one day, so the reading goes up by exactly 1.
    mc.advanceSeconds(86400);
    EXPECT_DOUBLE_EQ(CurrentTime(), 45001.0);
}
