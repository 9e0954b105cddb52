// The curve list of the graph page: lines, order, defaults and the property buttons.
#include "DrawingFixture.h"

#include "GraphCurves.h"

namespace oxv::test {
namespace {

// Holds the one row that makeRow fills and the tests then change. Curves are addressed by their
// position in CurveRefs(row), counted from 0, so the order of that list is part of what is tested.
class GraphCurvesTest : public DrawingTest {
protected:
    // Two cells; with special cells: check groups of index 1 and 2.5 and the reference entry, all
    // with zero settings as an older row file leaves them.
    TRow& makeRow(bool co2, bool special) {
        fillRow(row, 2, 3);
        row.withCO2 = co2;
        if (special) {
            row.SpecialCellMode = true;
            row.NrSpecialCells = 3;
            // kReferenceIndex turns the third entry into the reference, which gets one line in the
            // list where a check group gets three.
            const double idx[] = {1, 2.5, kReferenceIndex};
            for (int k = 1; k <= 3; ++k) {
                row.SpecialCells[static_cast<size_t>(k)].Index = idx[k - 1];
                for (TGraphStyle& s : row.SpecialCells[static_cast<size_t>(k)].GraphStyle)
                    s = TGraphStyle{false, 0, 0, 0, 0, 0};
            }
        }
        return row;
    }
    std::vector<std::string> names() {
        std::vector<std::string> n;
        for (const TCurveRef& c : CurveRefs(row))
            n.push_back(CurveLegendName(row, c));
        return n;
    }
    TRow row;
};

// The cells' own curves come first, then their CO2 curves, then three lines for a check group and
// one for the reference.
TEST_F(GraphCurvesTest, curveList_linesInOrderWithAndWithoutCo2AndSpecialCells) {
    makeRow(false, false);
    EXPECT_EQ(names(), (std::vector<std::string>{"cell 1", "cell 2"}));

    makeRow(true, false);
    EXPECT_EQ(names(), (std::vector<std::string>{"cell 1", "cell 2", "CO2 cell 1", "CO2 cell 2"}));

    makeRow(false, true);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"cell 1", "cell 2", "I=1 B(SP)", "I=1 X(G)", "I=1 \xC3\x98",
                                        "I=2.5 B(SP)", "I=2.5 X(G)", "I=2.5 \xC3\x98", "Ref \xC3\x98"}));

    makeRow(true, true);
    const std::vector<TCurveRef> refs = CurveRefs(row);
    // 2 cells + 2 CO2 curves + 2 check groups x 3 lines + 1 reference line = 11.
    ASSERT_EQ(refs.size(), 11u);
    for (size_t n = 0; n < refs.size(); ++n)
        EXPECT_EQ(SC_PropertyIndex(row, static_cast<int>(n)), refs[n]) << "line " << n;
}

TEST_F(GraphCurvesTest, curveLines_fixedPitchLayoutWithDefaults) {
    makeRow(true, true);
    config().firstCell = 1;
    // A selected curve shows as the star at the start of its line.
    row.RowCells[2].GraphStyle[0].selected = true;
    row.RowCells[1].GraphStyle[1] = TGraphStyle{false, 0, 0, 0, 0, 0};
    const std::vector<std::string> lines = CurveListLines(row, 1);
    ASSERT_EQ(lines.size(), 11u);
    // The name is padded to 40 characters in cell lines (6 + 34 here, 12 + 28 for the CO2 line)
    // and to 80 in the check group line below (11 + 69).
    EXPECT_EQ(lines[0], "    1 / cell 1" + std::string(34, ' ') + " ------ Black      +    1   L");
    EXPECT_EQ(lines[1], "*   2 / cell 2" + std::string(34, ' ') + " ------ Black      +    1   L");
    // A zero CO2 setting gets style, colour, symbol 1 and the right axis; its legend column stays 0.
    EXPECT_EQ(lines[2], "    1 / [CO2] cell 1" + std::string(28, ' ') + " ------ Black      +    0   R");
    EXPECT_EQ(lines[7], "  ... / I=2.5 B(SP)" + std::string(69, ' ') + " - - -  Maroon     []    1   L");
    // 14 is a byte count: 8 for the lead, 4 for "Ref " and 2 for the average sign.
    EXPECT_EQ(lines[10].substr(0, 14), "  ... / Ref \xC3\x98");
    // The defaults were written into the row.
    EXPECT_EQ(row.SpecialCells[3].GraphStyle[0], (TGraphStyle{false, 2, 2, 2, 1, 1}));

    // Display numbers follow firstCell.
    EXPECT_EQ(CurveListLines(row, 11)[0].substr(0, 6), "   11 ");
}

// The values of a TGraphStyle stand in the order selected, line style, colour, symbol, legend
// column, axis.
struct PropertyCase {
    TCurveProperty property;
    TGraphStyle before;
    TGraphStyle after;
};

// The cases fix the ranges: line styles 1 to 5, colours 1 to 15, symbols 1 to 6, axis 1 or 2. A
// step past the end goes back to 1, and the previous symbol of 1 is 6. The legend buttons set
// their column directly instead of stepping.
TEST_F(GraphCurvesTest, propertyButtons_wrapAround) {
    const PropertyCase cases[] = {
        {TCurveProperty::LineStyle, {false, 5, 1, 1, 1, 1}, {false, 1, 1, 1, 1, 1}},
        {TCurveProperty::LineStyle, {false, 1, 1, 1, 1, 1}, {false, 2, 1, 1, 1, 1}},
        {TCurveProperty::Colour, {false, 1, 15, 1, 1, 1}, {false, 1, 1, 1, 1, 1}},
        {TCurveProperty::Colour, {false, 1, 9, 1, 1, 1}, {false, 1, 10, 1, 1, 1}},
        {TCurveProperty::SymbolNext, {false, 1, 1, 6, 1, 1}, {false, 1, 1, 1, 1, 1}},
        {TCurveProperty::SymbolPrevious, {false, 1, 1, 1, 1, 1}, {false, 1, 1, 6, 1, 1}},
        {TCurveProperty::SymbolPrevious, {false, 1, 1, 3, 1, 1}, {false, 1, 1, 2, 1, 1}},
        {TCurveProperty::Axis, {false, 1, 1, 1, 1, 1}, {false, 1, 1, 1, 1, 2}},
        {TCurveProperty::Axis, {false, 1, 1, 1, 1, 2}, {false, 1, 1, 1, 1, 1}},
        {TCurveProperty::LegendColumn2, {false, 1, 1, 1, 1, 1}, {false, 1, 1, 1, 2, 1}},
        {TCurveProperty::LegendColumn1, {false, 1, 1, 1, 2, 1}, {false, 1, 1, 1, 1, 1}},
    };
    makeRow(false, false);
    for (const PropertyCase& c : cases) {
        row.RowCells[2].GraphStyle[0] = c.before;
        ChangeCurveProperty(row, 1, c.property, false);
        EXPECT_EQ(row.RowCells[2].GraphStyle[0], c.after) << static_cast<int>(c.property);
        EXPECT_EQ(row.RowCells[1].GraphStyle[0].lineStyle, 1); // the other curve is left alone
    }
}

// The new value is worked out once, from the highlighted line: colour 4 + 1 = 5. The selected
// curves take that 5 instead of stepping on from their own 9 and 12. The highlighted curve is not
// selected here, so it keeps 4.
TEST_F(GraphCurvesTest, forAllSelected_valueFromHighlightedLineGoesToSelectedCurvesOnly) {
    fillRow(row, 3, 2);
    row.RowCells[1].GraphStyle[0].colour = 4; // highlighted, not selected
    row.RowCells[2].GraphStyle[0] = {true, 1, 9, 1, 1, 1};
    row.RowCells[3].GraphStyle[0] = {true, 1, 12, 1, 1, 1};
    ChangeCurveProperty(row, 0, TCurveProperty::Colour, true);
    EXPECT_EQ(row.RowCells[1].GraphStyle[0].colour, 4);
    EXPECT_EQ(row.RowCells[2].GraphStyle[0].colour, 5);
    EXPECT_EQ(row.RowCells[3].GraphStyle[0].colour, 5);

    // Without the flag the change goes to the highlighted curve whether it is selected or not, and
    // the selected ones stay at 5.
    ChangeCurveProperty(row, 0, TCurveProperty::Colour, false);
    EXPECT_EQ(row.RowCells[1].GraphStyle[0].colour, 5);
    EXPECT_EQ(row.RowCells[2].GraphStyle[0].colour, 5);
}

TEST_F(GraphCurvesTest, selectAllAndToggle_referenceKeepsOnlyItsFirstSeries) {
    makeRow(true, true);
    SelectAllCurves(row);
    EXPECT_TRUE(row.RowCells[1].GraphStyle[0].selected);
    EXPECT_TRUE(row.RowCells[2].GraphStyle[1].selected);
    EXPECT_TRUE(row.SpecialCells[2].GraphStyle[2].selected);
    EXPECT_TRUE(row.SpecialCells[3].GraphStyle[0].selected);
    EXPECT_FALSE(row.SpecialCells[3].GraphStyle[1].selected);
    EXPECT_FALSE(row.SpecialCells[3].GraphStyle[2].selected);

    ToggleCurve(row, 10); // the reference line
    EXPECT_FALSE(row.SpecialCells[3].GraphStyle[0].selected);
    ToggleCurve(row, 3); // CO2 of cell 2
    EXPECT_FALSE(row.RowCells[2].GraphStyle[1].selected);

    DeselectAllCurves(row);
    for (const TCurveRef& c : CurveRefs(row))
        EXPECT_FALSE(CurveStyle(row, c).selected);
}

} // namespace
} // namespace oxv::test
