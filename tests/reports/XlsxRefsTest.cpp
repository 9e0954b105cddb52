#include "XlsxRefs.h"

#include <gtest/gtest.h>

using namespace oxv::xlsx;

namespace {

struct ShiftCase {
    const char* formula;
    const char* ownSheet;
    const char* expected;
};

// Two rows inserted before row 5 of "Data".
const TRowInsert kInsert{"Data", 5, 2};

} // namespace

TEST(XlsxRefs, rowInsertion_movesReferencesAtOrBelowTheInsertionPoint) {
    const ShiftCase cases[] = {
        {"A4+A5", "Data", "A4+A7"},                       // above stays, at moves
        {"$B$9*2", "Data", "$B$11*2"},                    // absolute references move as well
        {"SUM(B3:B4)", "Data", "SUM(B3:B4)"},             // wholly above
        {"SUM(B3:B6)", "Data", "SUM(B3:B8)"},             // spanning grows
        {"SUM(B5:B6)", "Data", "SUM(B7:B8)"},             // wholly below moves
        {"SUM(B6:B3)", "Data", "SUM(B8:B3)"},             // reversed range still grows
        {"SUM(A:A)", "Data", "SUM(A:A)"},                 // whole columns stay
        {"SUM(4:6)", "Data", "SUM(4:8)"},                 // whole rows grow
        {"Other!A9", "Data", "Other!A9"},                 // another sheet's cell
        {"A9", "Other", "A9"},                            // unqualified on another sheet
        {"Data!A9+data!A1", "Other", "Data!A11+data!A1"}, // qualified, names ignore case
        {"'Data'!$A$5:$C$5", "", "'Data'!$A$7:$C$7"},     // quoted sheet
        {"LOG10(A9)", "Data", "LOG10(A11)"},              // a function name is no cell
        {"\"A9\"&A9", "Data", "\"A9\"&A11"},              // text stays text
        {"Values1+1.5E3", "Data", "Values1+1.5E3"},       // a defined name and a number
        {"Table1[Col5]+A9", "Data", "Table1[Col5]+A11"},  // structured part untouched
        {"IF(A5>0,1,2)", "Data", "IF(A7>0,1,2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShiftFormulaRows(c.formula, c.ownSheet, kInsert), c.expected) << c.formula;
}

TEST(XlsxRefs, quotedSheetWithQuote_isMatchedAndKept) {
    TRowInsert ins{"Bob's", 2, 1};
    EXPECT_EQ(ShiftFormulaRows("'Bob''s'!B2*2", "", ins), "'Bob''s'!B3*2");
}

TEST(XlsxRefs, refLists_shiftEachRange) {
    EXPECT_EQ(ShiftRefList("A1:H20", kInsert), "A1:H22");
    EXPECT_EQ(ShiftRefList("A1 B5:C6 D2:D3", kInsert), "A1 B7:C8 D2:D3");
}

TEST(XlsxRefs, sharedFormula_translatesRelativePartsOnly) {
    const struct {
        const char* formula;
        int dr, dc;
        const char* expected;
    } cases[] = {
        {"A1+$B$1+C$1+$D1", 2, 1, "B3+$B$1+D$1+$D3"},
        {"SUM(A1:A3)", 3, 0, "SUM(A4:A6)"},
        {"Other!B2*2", 1, 0, "Other!B3*2"},
        {"A1", -1, 0, "#REF!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslateFormula(c.formula, c.dr, c.dc), c.expected) << c.formula;
}

TEST(XlsxRefs, nameTargets_singleQualifiedCellsOnly) {
    auto t = ParseNameTarget("'Test-Configuration'!$C$7");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sheet, "Test-Configuration");
    EXPECT_EQ(t->cell, (TCellRef{7, 3}));
    t = ParseNameTarget("Sheet1!B2");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sheet, "Sheet1");
    EXPECT_EQ(t->cell, (TCellRef{2, 2}));
    for (const char* bad : {"Sheet1!$A$1:$A$5", "B2", "#REF!", "Sheet1!#REF!", "'Unclosed!A1"})
        EXPECT_FALSE(ParseNameTarget(bad)) << bad;
}

TEST(XlsxRefs, cellNames_roundTrip) {
    for (auto [row, col, name] :
         {std::tuple{1, 1, "A1"}, {10, 26, "Z10"}, {3, 27, "AA3"}, {1048576, 16384, "XFD1048576"}}) {
        EXPECT_EQ(CellName(row, col), name);
        EXPECT_EQ(ParseCellRef(name), (TCellRef{row, col}));
    }
    EXPECT_FALSE(ParseCellRef("XFE1"));
    EXPECT_FALSE(ParseCellRef("A0"));
}
