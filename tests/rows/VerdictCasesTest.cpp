// The rules a lab meets every day, each as a row whose figures were computed beforehand by
// data/verdict_cases.py (its own calculation of the same curves): days counted from the test
// start with the controller's slot timing, readings stored late, bottles with different amounts,
// missing inputs, single bottles, validity, replicates that part late, the toxicity control on the
// total ThOD, interpolated times and the reference cells in mode 3.
#include "RowsFixture.h"
#include "Verdicts.h"

#include <cmath>

namespace oxv::test {
namespace {

using TCurve = std::vector<std::pair<double, double>>; // (day, value), straight between them

double curveAt(const TCurve& c, double t) {
    if (t <= c.front().first)
        return c.front().second;
    for (std::size_t k = 1; k < c.size(); ++k)
        if (t <= c[k].first)
            return c[k - 1].second +
                   (c[k].second - c[k - 1].second) * (t - c[k - 1].first) / (c[k].first - c[k - 1].first);
    return c.back().second;
}

struct TBottle {
    int mode = 1; // 1 check, 3 reference
    double index = 1;
    double ptc = 100, bth1 = 1.0;
    TCurve degradation; // true degradation in percent of the bottle's demand
    double refPtc = kNoReal, refBth1 = kNoReal;
};

const double kMinute = 60.0 / 86400.0;

std::vector<double> sixHourly() { // the controller's timing: 60 s after the start, the last at the stop
    std::vector<double> d;
    for (int k = 0; k < 112; ++k)
        d.push_back(kMinute + k * 0.25);
    d.push_back(28.0);
    return d;
}
std::vector<double> daily() { // daily readings stored a minute after the full day
    std::vector<double> d;
    for (int k = 0; k <= 28; ++k)
        d.push_back(kMinute + k);
    return d;
}

// Blanks take up 1 mg/l a day; a bottle's uptake is the blank plus its degradation of its demand.
// Cells of 1000 ml at tact 3 store whole impulses of 1/40 mg/l.
void buildRow(TRow& row, TDateTime t0, const std::vector<double>& days, double interval,
              const std::vector<TBottle>& bottles, int blanks = 2, bool blanksCancelled = false) {
    row.Name = "cases";
    row.Tact = 3;
    row.State = 7;
    row.SpecialCellMode = true;
    row.Start = t0;
    row.intInterval = interval;
    int nr = 0;
    for (int b = 0; b < blanks; ++b) {
        row.AddCell(++nr, "blank", 1000, 2, 0, kNoReal, kNoReal, kNoReal);
        if (blanksCancelled)
            row.RowCells[static_cast<std::size_t>(nr)].State = cs_Cancelled;
    }
    std::vector<double> indexes;
    for (const TBottle& b : bottles) {
        const int i = row.AddCell(++nr, "bottle", 1000, b.mode, 0, b.index, b.ptc, b.bth1);
        row.RowCells[static_cast<std::size_t>(i)].RefPTC = b.refPtc;
        row.RowCells[static_cast<std::size_t>(i)].RefBTh1 = b.refBth1;
        if (b.mode == 1 && std::find(indexes.begin(), indexes.end(), b.index) == indexes.end())
            indexes.push_back(b.index);
    }
    row.NrSpecialCells = static_cast<int>(indexes.size()) + 1;
    for (std::size_t k = 0; k < indexes.size(); ++k)
        row.SpecialCells[k + 1].Index = indexes[k];
    row.SpecialCells[indexes.size() + 1].Index = kReferenceIndex;
    row.AllocRTV();
    for (double t : days) {
        const int s = row.appendSlot();
        row.RTV[static_cast<std::size_t>(s)].t = t0 + t;
        row.RTV[static_cast<std::size_t>(s)].T = 220;
        auto set = [&](int i, double mgl) {
            row.RowCells[static_cast<std::size_t>(i)].Values[static_cast<std::size_t>(s)].O2 =
                static_cast<int>(std::lround(mgl * 40));
        };
        for (int b = 1; b <= blanks; ++b)
            set(b, t);
        // The blank mean as stored, as the bottles are corrected with it.
        const double blank = std::lround(t * 40) / 40.0;
        for (std::size_t k = 0; k < bottles.size(); ++k) {
            const TBottle& b = bottles[k];
            double demand = b.ptc * b.bth1;
            if (!IsNoValue(b.refPtc))
                demand += b.refPtc * b.refBth1;
            set(blanks + 1 + static_cast<int>(k),
                blank + curveAt(b.degradation, t) / 100.0 * (IsNoValue(demand) ? 0 : demand));
        }
    }
}

// NaN: no value expected.
void expectFigure(double got, double want, const std::string& what) {
    if (std::isnan(want))
        EXPECT_TRUE(IsNoValue(got)) << what << " = " << got;
    else
        EXPECT_NEAR(got, want, 1e-5) << what;
}

class VerdictCasesTest : public RowsFixture {};

TEST_F(VerdictCasesTest, groupsAndChecks_matchTheFiguresComputedBeforehand) {
    const double none = std::nan("");
    const TCurve ref = {{0, 0}, {2, 0}, {14, 72}, {20, 85}};
    const TCurve late = {{0, 0}, {13, 55}, {14, 64}, {28, 80}};
    const TCurve quick = {{0, 0}, {3, 7}, {4, 14}, {12, 70}, {28, 80}};
    const TCurve amounts = {{0, 0}, {3, 0}, {13, 63}, {28, 75}};
    const TCurve stallA = {{0, 0}, {1, 0}, {4, 30}, {15, 31}, {25, 70}};
    const TCurve stallB = {{0, 0}, {1, 0}, {4, 30}, {15, 31}, {25, 40}};
    const TCurve tox = {{0, 0}, {14, 30}, {28, 40}};
    const TCurve mode3 = {{0, 0}, {2, 0}, {14, 70}};
    using V = TVerdict;
    using C = TCheckState;
    using Y = TValidity;
    struct Group {
        V verdict;
        Y validity;
        double start, toPass, atWindowEnd, atTestEnd;
    };
    struct Case {
        const char* what;
        std::vector<double> days;
        double interval;
        std::vector<TBottle> bottles;
        double referenceIndex, toxicityIndex;
        std::vector<Group> groups;
        C reference, blank;
        double referenceFigure, blankFigure;
        std::vector<std::pair<C, double>> replicates; // per group: state, largest spread
        C toxicity;                                   // information; Pending: no toxicity control
        double toxicityFigure;
    };
    const Case cases[] = {
        // The data end at the stop, a minute short of 28 days after the first slot: the test end
        // is reached all the same, so the persistent substance is decided and every check too.
        {"controller timing, persistent substance",
         sixHourly(),
         0.25,
         {{1, 1, 100, 1, {{0, 0}, {28, 5.6}}},
          {1, 1, 100, 1, {{0, 0}, {28, 7.6}}},
          {1, 2, 100, 1, ref},
          {1, 2, 100, 1, ref}},
         2,
         kNoReal,
         {{V::NotReady, Y::Valid, none, none, none, 6.6},
          {V::Ready, Y::Valid, 3.667361, 12.000694, 70.5, 85.0}},
         C::Passed,
         C::Passed,
         72.0,
         28.0,
         {{C::Passed, 2.0}, {C::Passed, 0.0}},
         C::Pending,
         none},
        // The reference's day-14 reading comes a minute late: 64 %, not the 55 % of day 13. Times
        // to 10 % and 60 % are interpolated between the daily readings.
        {"daily readings a minute late",
         daily(),
         1.0,
         {{1, 1, 100, 1, quick}, {1, 1, 100, 1, quick}, {1, 2, 100, 1, late}, {1, 2, 100, 1, late}},
         2,
         kNoReal,
         {{V::Ready, Y::Valid, 3.429266, 10.572123, 70.625, 80.0},
          {V::NotReady, Y::Valid, 2.361641, 13.55625, 50.775, 80.0}},
         C::Passed,
         C::Passed,
         64.0,
         28.0,
         {{C::Passed, 0.0}, {C::Passed, 0.0}},
         C::Pending,
         none},
        // 95 and 110 mg/l, both 63 % at the window end: each bottle against its own P(TC).
        {"bottles with different amounts",
         sixHourly(),
         0.25,
         {{1, 1, 95, 2, amounts}, {1, 1, 110, 2, amounts}},
         kNoReal,
         kNoReal,
         {{V::Ready, Y::NotEvaluable, 4.586928, 12.523843, 64.200957, 75.0}},
         C::NotEvaluable,
         C::Passed,
         none,
         28.0,
         {{C::Passed, 0.007177}},
         C::Pending,
         none},
        // Level with each other up to day 15, 30 points apart at the end: no plateau, failed.
        {"replicates that part late",
         sixHourly(),
         0.25,
         {{1, 1, 100, 1, stallA}, {1, 1, 100, 1, stallB}, {1, 2, 100, 1, ref}},
         2,
         kNoReal,
         {{V::NotReady, Y::NotValid, 2.000694, none, 30.725, 55.0},
          {V::Ready, Y::Valid, 3.667361, 12.000694, 70.5, 85.0}},
         C::Passed,
         C::Passed,
         72.0,
         28.0,
         {{C::Failed, 30.0}, {C::NotApplicable, none}},
         C::Pending,
         none},
        // Test substance 100 mg/l x 1.0 plus reference 50 mg/l x 1.6: 180 mg/l in all; 30 % on
        // day 14 is no inhibition, and it is no condition of validity.
        {"toxicity control on the total ThOD",
         sixHourly(),
         0.25,
         {{1, 3, 100, 1, tox, 50, 1.6},
          {1, 3, 100, 1, tox, 50, 1.6},
          {1, 2, 100, 1, ref},
          {1, 2, 100, 1, ref}},
         2,
         3,
         {{V::NotReady, Y::Valid, 4.667361, none, 30.541667, 40.0},
          {V::Ready, Y::Valid, 3.667361, 12.000694, 70.5, 85.0}},
         C::Passed,
         C::Passed,
         72.0,
         28.0,
         {{C::Passed, 0.0}, {C::Passed, 0.0}},
         C::Passed,
         30.0},
        // No reference group set: the cells in mode "reference" are the reference ("Ref").
        {"reference cells in mode 3",
         sixHourly(),
         0.25,
         {{1, 1, 100, 1, quick},
          {1, 1, 100, 1, quick},
          {3, kNoReal, 100, 1.6, mode3},
          {3, kNoReal, 100, 1.6, mode3}},
         kNoReal,
         kNoReal,
         {{V::Ready, Y::Valid, none, none, none, none},
          {V::Ready, Y::Valid, 3.71346, 12.285641, 68.546875, 70.0}},
         C::Passed,
         C::Passed,
         70.0,
         28.0,
         {{C::Passed, none}, {C::Passed, 0.0}},
         C::Pending,
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRow row;
        buildRow(row, At(2024, 3, 4, 9), c.days, c.interval, c.bottles);
        row.Verdict.referenceIndex = c.referenceIndex;
        row.Verdict.toxicityIndex = c.toxicityIndex;
        const T301fResult res = Evaluate301f(Input301fOf(row), row.Verdict);
        ASSERT_EQ(res.groups.size(), c.groups.size());
        for (std::size_t g = 0; g < c.groups.size(); ++g) {
            const auto& r = res.groups[g];
            const Group& w = c.groups[g];
            const std::string n = r.name + " ";
            EXPECT_EQ(r.verdict, w.verdict) << n << QualifiedVerdictText(r);
            EXPECT_EQ(r.validity, w.validity) << n << QualifiedVerdictText(r);
            if (std::isnan(w.start) && w.verdict == V::Ready)
                continue; // figures of this group are checked in another case
            expectFigure(r.windowStart, w.start, n + "window start");
            expectFigure(r.timeToPass, w.toPass, n + "time to 60 %");
            expectFigure(r.atWindowEnd, w.atWindowEnd, n + "at window end");
            expectFigure(r.atTestEnd, w.atTestEnd, n + "at test end");
        }
        ASSERT_EQ(res.checks.size(), 2 + c.groups.size() + (std::isnan(c.toxicityFigure) ? 0u : 1u));
        EXPECT_EQ(res.checks[0].state, c.reference) << res.checks[0].note;
        expectFigure(res.checks[0].figure, c.referenceFigure, "reference at day 14");
        EXPECT_EQ(res.checks[1].state, c.blank);
        expectFigure(res.checks[1].figure, c.blankFigure, "blank at day 28");
        for (std::size_t g = 0; g < c.replicates.size(); ++g) {
            const auto& k = res.checks[2 + g];
            EXPECT_EQ(k.state, c.replicates[g].first) << k.name << ": " << k.note;
            if (!std::isnan(c.replicates[g].second) || k.state == C::NotApplicable)
                expectFigure(k.figure, c.replicates[g].second, k.name);
        }
        if (!std::isnan(c.toxicityFigure)) {
            const auto& k = res.checks.back();
            EXPECT_TRUE(k.information);
            EXPECT_EQ(k.state, c.toxicity);
            expectFigure(k.figure, c.toxicityFigure, "toxicity control at day 14");
            EXPECT_EQ(k.note, "not inhibitory");
        }
    }
}

// Nothing to judge is no fail: without a blank, a BTh1 or a P(TC) the verdict is "not
// evaluable" with the reason; a single bottle's replicate check does not apply.
TEST_F(VerdictCasesTest, missingInputs_areNotEvaluableAndSingleBottlesNotApplicable) {
    const TCurve quick = {{0, 0}, {3, 7}, {4, 14}, {12, 70}, {28, 80}};
    struct Case {
        const char* what;
        bool blanksCancelled;
        double bth1, ptc;
        const char* verdict; // QualifiedVerdictText of group I=1
        TCheckState blank, replicates;
        const char* validity;
    };
    const Case cases[] = {
        {"both blanks cancelled", true, 1.0, 100, "not evaluable: no blank value", TCheckState::NotEvaluable,
         TCheckState::NotEvaluable, "not evaluable: no blank value"},
        {"formula typed, ThOD not taken over", false, kNoReal, 100, "not evaluable: cell 3: no BTh1",
         TCheckState::Passed, TCheckState::NotEvaluable, "valid"},
        {"no P(TC)", false, 1.0, kNoReal, "not evaluable: cell 3: no P(TC)", TCheckState::Passed,
         TCheckState::NotEvaluable, "valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRow row;
        buildRow(row, At(2024, 3, 4, 9), sixHourly(), 0.25,
                 {{1, 1, c.ptc, c.bth1, quick}, {1, 1, 100, 1, quick}, {1, 2, 100, 1, quick}}, 2,
                 c.blanksCancelled);
        row.RowCells[3].Formula = "C6H12O6";
        row.Verdict.referenceIndex = 2;
        const T301fResult res = Evaluate301f(Input301fOf(row), row.Verdict);
        ASSERT_EQ(res.groups.size(), 2u);
        EXPECT_EQ(QualifiedVerdictText(res.groups[0]), c.verdict);
        EXPECT_TRUE(IsNoValue(res.groups[0].windowStart));
        EXPECT_EQ(res.checks[1].state, c.blank);
        EXPECT_EQ(res.checks[2].state, c.replicates);
        // The reference is a single bottle: its replicate check does not apply, whatever else.
        EXPECT_EQ(res.checks[3].state, TCheckState::NotApplicable);
        EXPECT_EQ(CheckStateText(res.checks[3].state), "not applicable");
        EXPECT_EQ(ValidityLine(res.validity, res.validityReason), c.validity);
    }
}

// Counted from the first slot, the test of the controller's own timing never ended; counted from
// the start it does, and a row started long before its first slot (edited) counts from that slot.
TEST_F(VerdictCasesTest, days_countFromTheTestStart) {
    TRow row;
    const TDateTime t0 = At(2024, 3, 4, 9);
    buildRow(row, t0, sixHourly(), 0.25,
             {{1, 1, 100, 1, {{0, 0}, {28, 5.6}}}, {1, 1, 100, 1, {{0, 0}, {28, 5.6}}}});
    T301fInput in = Input301fOf(row);
    EXPECT_NEAR(in.days.front(), kMinute, 1e-9);
    EXPECT_NEAR(in.days.back(), 28.0, 1e-9);
    EXPECT_EQ(Evaluate301f(in, row.Verdict).groups[0].verdict, TVerdict::NotReady);
    row.Start = t0 + 2.0; // after the first slot: not the start of these data
    in = Input301fOf(row);
    EXPECT_NEAR(in.days.front(), 0.0, 1e-9);
}

} // namespace
} // namespace oxv::test
