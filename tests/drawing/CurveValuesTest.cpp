// The rule the graph, the live chart and the graph page's autoscale share: which value a curve has at
// a slot (CurveValue), and which points of a pixel column a thinned curve keeps (TColumnThinner).
#include "ColumnThinner.h"
#include "GraphCurves.h"
#include "RowSources.h"

#include "NumTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxv {
namespace {

// Every conversion answers with a number that names it and its arguments, so a test sees which one
// a curve asked and for what: 1000s O2 mg, 2000s O2 mg/l, 3000s CO2, 4000s reference mean, 5000s
// specific uptake, 6000s degradation, 7000s check mean; + 10 x cell (or group) + slot.
class TNamingConversions : public TRowConversions {
public:
    double O2mg(const TRow&, int i, int s) const override { return 1000 + 10 * i + s; }
    double O2mgl(const TRow&, int i, int s) const override { return 2000 + 10 * i + s; }
    double O2TS(const TRow&, int i, int s) const override { return 9000 + 10 * i + s; }
    double CO2mg(const TRow&, int i, int s) const override { return 3000 + 10 * i + s; }
    double RefMean(const TRow&, int s) const override { return 4000 + s; }
    double SpecUptake(const TRow&, int s, int k) const override { return 5000 + 10 * k + s; }
    double Degradation(const TRow&, int s, int k) const override { return 6000 + 10 * k + s; }
    double CheckMean(const TRow&, int s, int k) const override { return 7000 + 10 * k + s; }
};

struct TValueCase {
    const char* what;
    int rowMode;
    int specialCells; // NrSpecialCells of the row
    TCurveRef curve;
    int slot;
    double expected;
};

TEST(CurveValue, eachCurveAsksItsConversion) {
    const TValueCase cases[] = {
        {"O2 of a concentration row in mg/l", 0, 0, {TCurveKind::O2, 2, 1}, 3, 2023},
        {"O2 of an amount row in mg", 1, 0, {TCurveKind::O2, 2, 1}, 3, 1023},
        {"O2 of any other mode in mg/l", 2, 0, {TCurveKind::O2, 5, 1}, 1, 2051},
        {"CO2 whatever the mode", 1, 0, {TCurveKind::CO2, 4, 1}, 1, 3041},
        {"CO2 of a concentration row", 0, 0, {TCurveKind::CO2, 4, 1}, 2, 3042},
        {"series 1 of a group: specific uptake", 0, 3, {TCurveKind::Special, 1, 1}, 7, 5017},
        {"series 2 of a group: degradation", 0, 3, {TCurveKind::Special, 2, 2}, 7, 6027},
        {"series 3 of a group: check mean", 0, 3, {TCurveKind::Special, 2, 3}, 7, 7027},
        {"series 1 of the last special cell: reference mean", 0, 3, {TCurveKind::Special, 3, 1}, 9, 4009},
        {"series 2 of the last special cell: none", 0, 3, {TCurveKind::Special, 3, 2}, 9, kNoReal},
        {"series 3 of the last special cell: none", 0, 3, {TCurveKind::Special, 3, 3}, 9, kNoReal},
        {"a group below a damaged count: still a group",
         0,
         kMaxSpecialCells + 5,
         {TCurveKind::Special, kMaxSpecialCells - 1, 2},
         1,
         6000 + 10 * (kMaxSpecialCells - 1) + 1},
        {"the last special cell is the last the row can hold",
         0,
         kMaxSpecialCells + 5,
         {TCurveKind::Special, kMaxSpecialCells, 1},
         4,
         4004},
    };
    const TNamingConversions conv;
    for (const TValueCase& c : cases) {
        TRow row;
        row.RowMode = c.rowMode;
        row.NrSpecialCells = c.specialCells;
        EXPECT_EQ(CurveValue(row, c.curve, c.slot, conv), c.expected) << c.what;
    }
}

// One point of a curve: its column and the value compared; its slot is its position from 1.
struct TIn {
    long long column;
    double key;
};

struct TThinCase {
    const char* what;
    std::vector<TIn> points;
    std::vector<int> kept; // slots, in order
};

TEST(ColumnThinner, keepsTheFirstLowestAndHighestOfEachColumnInSlotOrder) {
    const TThinCase cases[] = {
        {"no point", {}, {}},
        {"one point", {{0, 5}}, {1}},
        {"a rising column: its ends", {{0, 1}, {0, 2}, {0, 3}}, {1, 3}},
        {"a falling column: its ends", {{0, 3}, {0, 2}, {0, 1}}, {1, 3}},
        {"a flat column: its first point", {{0, 2}, {0, 2}, {0, 2}}, {1}},
        {"a spike up and down inside a column", {{0, 5}, {0, 9}, {0, 1}, {0, 5}}, {2, 3}},
        {"ties: the first lowest and the first highest", {{0, 3}, {0, 1}, {0, 3}, {0, 1}}, {1, 2}},
        {"negative values", {{0, -1}, {0, -7}, {0, -3}}, {1, 2}},
        {"each column on its own", {{0, 1}, {0, 4}, {1, 2}, {2, 7}, {2, 7}}, {1, 2, 3, 4}},
        {"columns far apart and a lone point", {{0, 1}, {0, 2}, {5, 3}, {7, 0}, {7, 4}}, {1, 2, 3, 4, 5}},
        {"a column met again later is a new run", {{0, 1}, {1, 5}, {0, 2}}, {1, 2, 3}},
        {"a dense column thinned, the next kept whole",
         {{3, 4}, {3, 8}, {3, 0}, {3, 6}, {3, 2}, {4, 1}, {4, 9}},
         {2, 3, 6, 7}},
    };
    for (const TThinCase& c : cases) {
        // The point is its slot number, so the points kept name themselves.
        std::vector<int> points, slotsKept;
        TColumnThinner<int> thinner(points, &slotsKept);
        int slot = 0;
        for (const TIn& p : c.points) {
            ++slot;
            thinner.add(slot, p.key, slot, p.column);
        }
        thinner.flush();
        thinner.flush(); // a second flush adds nothing
        EXPECT_EQ(points, c.kept) << c.what;
        EXPECT_EQ(slotsKept, c.kept) << c.what;

        // Without the slot list the same points are kept.
        std::vector<int> alone;
        TColumnThinner<int> plain(alone);
        slot = 0;
        for (const TIn& p : c.points) {
            ++slot;
            plain.add(slot, p.key, slot, p.column);
        }
        plain.flush();
        EXPECT_EQ(alone, c.kept) << c.what;
    }
}

} // namespace
} // namespace oxv
