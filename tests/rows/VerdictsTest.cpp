#include "Verdicts.h"
#include "RowFile.h"
#include "RowsFixture.h"
#include "ThOD.h"
#include "VerdictRow.h"

#include "IniFile.h"

namespace oxv::test {
namespace {

// ---- ThOD from the formula ----------------------------------------------------------------

TEST(ThODTest, workedValues_matchTheGuidelineFigures) {
    struct Case {
        const char* formula;
        TNitrogenEnd n;
        double thod; // mg O2 / mg, two decimals
        double mw;   // g/mol
    };
    const Case cases[] = {
        {"C6H12O6", TNitrogenEnd::NH4, 1.07, 180.16},   {"C18H29NaO3S", TNitrogenEnd::NH4, 2.34, 348.48},
        {"C6H7N", TNitrogenEnd::NH4, 2.41, 93.13},      {"C6H7N", TNitrogenEnd::NO3, 3.09, 93.13},
        {"C7H5NaO2", TNitrogenEnd::NH4, 1.67, 144.105}, {" CH3COONa ", TNitrogenEnd::NH4, 0.78, 82.03},
        {"C6H12O6", TNitrogenEnd::NO3, 1.07, 180.16}, // no nitrogen: the choice does not matter
    };
    // Four decimals, computed by hand from the same atomic weights: halogens end as the hydrogen
    // halide, potassium as sodium, water of hydration adds to the molar mass only.
    const Case more[] = {
        {"C6H5Br", TNitrogenEnd::NH4, 1.4267, 157.010},
        {"C6H5F", TNitrogenEnd::NH4, 2.3308, 96.104},
        {"C6H5I", TNitrogenEnd::NH4, 1.0980, 204.006},
        {"C8H5KO4", TNitrogenEnd::NH4, 1.1752, 204.222},
        {"C6H12O6\xC2\xB7H2O", TNitrogenEnd::NH4, 0.9689, 198.171},
        {"C6H12O6*H2O", TNitrogenEnd::NH4, 0.9689, 198.171},
        {"CH3COONa*3H2O", TNitrogenEnd::NH4, 0.4703, 136.079},
        {"CH3COONa", TNitrogenEnd::NH4, 0.7802, 82.034},
    };
    for (const Case& c : more) {
        std::string error;
        const auto f = ParseFormula(c.formula, &error);
        ASSERT_TRUE(f) << c.formula << ": " << error;
        EXPECT_NEAR(MolarMass(*f), c.mw, 0.0005) << c.formula;
        EXPECT_NEAR(ThOD(*f, c.n), c.thod, 0.00005) << c.formula;
    }
    for (const Case& c : cases) {
        std::string error;
        const auto f = ParseFormula(c.formula, &error);
        ASSERT_TRUE(f) << c.formula << ": " << error;
        EXPECT_NEAR(MolarMass(*f), c.mw, 0.005) << c.formula;
        EXPECT_NEAR(ThOD(*f, c.n), c.thod, 0.005) << c.formula << " " << NitrogenText(c.n);
    }
}

TEST(ThODTest, badFormula_messageNamesThePosition) {
    struct Case {
        const char* formula;
        const char* part; // expected in the message
    };
    const Case cases[] = {
        {"C6H12X6", "unknown element \"X\" (allowed: C H Br Cl F I K N Na O P S) at position 6"},
        {"C6H12O6*H2X", "unknown element \"X\" (allowed: C H Br Cl F I K N Na O P S) at position 11"},
        {"CaCl2*2H2O", "unknown element \"Ca\""},
        {"C6H12O6*", "nothing after the separator at position 8"},
        {"C6H12O6**H2O", "nothing after the separator at position 9"},
        {"C6H12O6*0H2O", "count 0 at position 9"},
        {"*H2O", "nothing before the separator at position 1"},
        {"C6h12", "unexpected character \"h\" at position 3"},
        {"6CH4", "a count without an element at position 1"},
        {"C6(H12)", "unexpected character \"(\" at position 3"},
        {"C0H4", "count 0 at position 2"},
        {"Ca2", "unknown element \"Ca\""},
        {"C6 H12", "unexpected character \" \" at position 3"},
        {"", "Formula is empty."},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseFormula(c.formula, &error)) << c.formula;
        EXPECT_NE(error.find(c.part), std::string::npos) << c.formula << " -> " << error;
    }
}

// ---- OECD 301F on the synthetic row -------------------------------------------------------

class VerdictsTest : public RowsFixture {
protected:
    T301fResult evaluate(int slots) {
        m_row = std::make_unique<TRow>();
        MakeVerdictRow(*m_row, At(2024, 1, 1, 8), slots);
        if (slots < 113)
            m_row->State = 4; // running: more slots come
        return Evaluate301f(Input301fOf(*m_row), m_row->Verdict);
    }
    std::unique_ptr<TRow> m_row;
};

bool nv(double v) {
    return IsNoValue(v);
}

// Expected value: NaN stands for "no value".
void expectFigure(double got, double want, const std::string& what) {
    // NaN compares unequal even to itself, so it needs its own branch. The result is tested with
    // IsNoValue because the evaluated code decides how a missing figure is marked.
    if (std::isnan(want))
        EXPECT_TRUE(nv(got)) << what << " = " << got;
    else
        EXPECT_NEAR(got, want, 1e-6) << what;
}

TEST_F(VerdictsTest, fullTest_windowsVerdictsAndFiguresKnownInAdvance) {
    const double none = std::nan("");
    const T301fResult res = evaluate(113);
    ASSERT_EQ(res.groups.size(), 4u);
    EXPECT_NEAR(res.dataDays, 28.0, 1e-6);
    struct Case {
        double start, end, atEnd, toPass, plateau, atPlateau, atTestEnd;
        TVerdict verdict;
    };
    const Case want[] = {
        {3.0, 13.0, 80.0, 8.0, 10.0, 80.0, 80.0, TVerdict::Ready},
        // Passes 60 % on day 18.5, after its window closed on day 16.
        {6.0, 16.0, 50.0, 18.5, 20.75, 70.0, 70.0, TVerdict::NotReady},
        // The reference passes exactly at its window end (day 15), but only after day 14.
        {5.0, 15.0, 60.0, 15.0, 20.75, 90.0, 90.0, TVerdict::Ready},
        // 10 % between the slots of day 6.5 (9.75 %) and 6.75 (10.125 %): day 6 2/3, interpolated;
        // its window end (16 2/3) takes the nearest slot, day 16.75.
        {20.0 / 3, 20.0 / 3 + 10, 25.125, none, none, none, 42.0, TVerdict::NotReady},
    };
    for (std::size_t g = 0; g < 4; ++g) {
        const auto& r = res.groups[g];
        const Case& w = want[g];
        const std::string n = "group " + std::to_string(g + 1) + " ";
        expectFigure(r.windowStart, w.start, n + "window start");
        expectFigure(r.windowEnd, w.end, n + "window end");
        expectFigure(r.atWindowEnd, w.atEnd, n + "at window end");
        expectFigure(r.timeToPass, w.toPass, n + "time to 60 %");
        expectFigure(r.plateauStart, w.plateau, n + "plateau start");
        expectFigure(r.atPlateau, w.atPlateau, n + "at plateau");
        expectFigure(r.atTestEnd, w.atTestEnd, n + "at test end");
        EXPECT_EQ(r.verdict, w.verdict) << n;
    }
    EXPECT_EQ(VerdictText(res.groups[1].verdict), "not readily biodegradable");

    // Reference, blank, four replicate checks, toxicity control.
    ASSERT_EQ(res.checks.size(), 7u);
    struct CheckCase {
        TCheckState state;
        double figure;
        const char* note;
    };
    const CheckCase checks[] = {
        {TCheckState::Failed, 55.0, ""},           // reference at day 14
        {TCheckState::Passed, 56.0, ""},           // blank at day 28
        {TCheckState::Passed, 8.0, "test end"},    // group 1 at days 13 and 28
        {TCheckState::Failed, 24.0, "window end"}, // group 2 from day 16 on
        {TCheckState::Passed, 0.0, "plateau"},     // reference
        {TCheckState::Passed, 0.0, "test end"},    // toxicity control has no plateau
        {TCheckState::Failed, 21.0, "inhibitory"}, // toxicity control at day 14
    };
    for (std::size_t i = 0; i < 7; ++i) {
        const auto& c = res.checks[i];
        EXPECT_EQ(c.state, checks[i].state) << c.name;
        expectFigure(c.figure, checks[i].figure, c.name);
        EXPECT_NE(c.note.find(checks[i].note), std::string::npos) << c.name << ": " << c.note;
    }
    EXPECT_EQ(res.checks[0].name, "Reference substance reaches 60 % by day 14");
    EXPECT_EQ(res.checks[3].note,
              "window end (day 16) 24.0, plateau (day 23.75) 24.0, test end (day 28) 24.0");
    EXPECT_EQ(res.checks[2].note, "window end (day 13) 8.0, plateau (day 13) 8.0, test end (day 28) 8.0");
    // The reference failed: no group result is valid; the toxicity control is information only.
    EXPECT_EQ(res.validity, TValidity::NotValid);
    EXPECT_EQ(res.validityReason, "reference failed");
    EXPECT_TRUE(res.checks[6].information);
    EXPECT_EQ(QualifiedVerdictText(res.groups[0]), "readily biodegradable (not valid: reference failed)");
    EXPECT_EQ(QualifiedVerdictText(res.groups[1]),
              "not readily biodegradable (not valid: reference failed; replicates differ by 24.0 points)");
}

TEST_F(VerdictsTest, runningTest_decidesOnlyWhatTheDataAllow) {
    const double none = std::nan("");
    const T301fResult res = evaluate(49); // day 0 .. 12
    ASSERT_EQ(res.groups.size(), 4u);
    // A pass inside the window is final at once, whereas a failure can only be decided when the
    // window has closed. Groups 2 to 4 stand at 34, 45 and 18 % on day 12, with their windows
    // still open.
    EXPECT_EQ(res.groups[0].verdict, TVerdict::Ready); // 60 % on day 8, inside its window
    for (std::size_t g = 1; g < 4; ++g)
        EXPECT_EQ(res.groups[g].verdict, TVerdict::Pending) << g;
    expectFigure(res.groups[0].atWindowEnd, none, "window end not reached");
    // The end is known as soon as the window has opened, here on day 6, even though the data stop
    // before it.
    expectFigure(res.groups[1].windowEnd, 16.0, "window end known");
    expectFigure(res.groups[2].last, 45.0, "reference so far");
    const TCheckState pending = TCheckState::Pending;
    EXPECT_EQ(res.checks[0].state, pending);
    expectFigure(res.checks[0].figure, 45.0, "reference so far");
    // 24 mg/l is within the limit, but the blank can still rise before the test ends, so it has
    // not passed yet.
    EXPECT_EQ(res.checks[1].state, pending);
    expectFigure(res.checks[1].figure, 24.0, "blank so far");
    EXPECT_EQ(res.checks[2].state, pending); // group 1: plateau from day 10 needs day 13
    EXPECT_EQ(res.checks[6].state, pending);
    EXPECT_EQ(CheckStateText(pending), "not yet decidable");
}

TEST_F(VerdictsTest, settings_passLevelTestLengthAndMissingGroups) {
    m_row = std::make_unique<TRow>();
    MakeVerdictRow(*m_row, At(2024, 1, 1, 8));
    TVerdictSettings s = m_row->Verdict;
    s.passLevel = 50; // group 2 now passes at day 16.0, its window end
    s.referenceIndex = kNoReal;
    s.toxicityIndex = kNoReal;
    s.testDays = 10; // windows are cut at the test end
    const T301fResult res = Evaluate301f(Input301fOf(*m_row), s);
    EXPECT_EQ(res.groups[0].verdict, TVerdict::Ready);
    expectFigure(res.groups[1].windowEnd, 10.0, "cut window");
    EXPECT_EQ(res.groups[1].verdict, TVerdict::NotReady);
    expectFigure(res.dataDays, 10.0, "data within the test");
    ASSERT_EQ(res.checks.size(), 6u); // no toxicity check
    // Without a reference the test's validity cannot be established.
    EXPECT_EQ(res.checks[0].state, TCheckState::NotEvaluable);
    EXPECT_EQ(res.checks[0].note, "no reference group set");
    EXPECT_EQ(res.validity, TValidity::NotEvaluable);
    expectFigure(res.checks[1].figure, 20.0, "blank at the test end");

    s = m_row->Verdict;
    s.passLevel = 50;
    const T301fResult full = Evaluate301f(Input301fOf(*m_row), s);
    EXPECT_EQ(full.groups[1].verdict, TVerdict::Ready);
    expectFigure(full.groups[1].timeToPass, 16.0, "50 % on day 16");
}

// A blank over the limit cannot come down again, so the check fails on day 20 without waiting for
// the test to end. The input is built by hand with no groups, which shows that the blank check
// does not depend on them.
TEST(VerdictsPlain, blank_failsAsSoonAsItPassesTheLimit) {
    T301fInput in;
    for (int k = 0; k <= 80; ++k) { // day 0 .. 20, 4 mg/l per day
        in.days.push_back(k * 0.25);
        in.blank.push_back(k * 1.0);
    }
    const T301fResult res = Evaluate301f(in, TVerdictSettings{});
    ASSERT_GE(res.checks.size(), 2u);
    EXPECT_EQ(res.checks[1].state, TCheckState::Failed);
    EXPECT_NEAR(res.checks[1].figure, 80.0, 1e-9);
}

TEST_F(VerdictsTest, messages_postedOnceWhenAGroupIsDecided) {
    m_row = std::make_unique<TRow>();
    MakeVerdictRow(*m_row, At(2024, 1, 1, 8));
    m_row->UniqueNr = 4242;
    const int all = m_row->iRTV;
    for (int k = 1; k <= all; ++k) {
        m_row->iRTV = k;
        PostVerdictChanges(*m_row);
    }
    const auto grid = messages().FillMessageGrid();
    std::vector<std::string> posted;
    for (const auto& m : grid)
        if (m.find("Meas. series Verdict 301F") != std::string::npos)
            posted.push_back(m);
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_TRUE(messaged("group I=1: readily biodegradable (60 % reached on day 8.00)"));
    EXPECT_TRUE(messaged("group I=2: not readily biodegradable (50.0 % at the end of the window)"));
    EXPECT_TRUE(messaged("group I=3: readily biodegradable (60 % reached on day 15.00)"));
    EXPECT_TRUE(messaged("group I=4: not readily biodegradable (25.1 % at the end of the window)"));
}

// A row stopped before its groups are decided leaves them "not evaluable": that is no verdict
// and no message tells of one.
TEST_F(VerdictsTest, messages_stoppedEarlyPostsNothing) {
    m_row = std::make_unique<TRow>();
    MakeVerdictRow(*m_row, At(2024, 1, 1, 8));
    m_row->UniqueNr = 4244;
    m_row->State = 4;
    m_row->iRTV = 24; // day 5.75
    PostVerdictChanges(*m_row);
    m_row->iRTV = 25;
    m_row->State = 7; // stopped on day 6
    PostVerdictChanges(*m_row);
    const T301fResult res = Evaluate301f(Input301fOf(*m_row), m_row->Verdict);
    EXPECT_EQ(QualifiedVerdictText(res.groups[1]), "not evaluable: incomplete: the data end on day 6.00");
    EXPECT_FALSE(messaged("Meas. series Verdict 301F"));
}

// ---- incomplete slots ---------------------------------------------------------------------

// A verdict or check taken from the slots up to its decision is not given when a mark of one of
// the cells it uses reaches those slots ("not decidable"); one decided before the mark stands.
TEST_F(VerdictsTest, incompleteSlots_holdBackTheDecisionsThatDependOnThem) {
    const TVerdict R = TVerdict::Ready, N = TVerdict::NotReady, U = TVerdict::Undecidable;
    const TCheckState P = TCheckState::Passed, F = TCheckState::Failed, X = TCheckState::Undecidable;
    struct Case {
        const char* what;
        int cell;   // row cell with the mark
        double day; // the mark's time in days after the first slot
        bool lost;
        TVerdict groups[4];
        // Reference, blank, replicates of groups 1..4, toxicity control.
        TCheckState checks[7];
    };
    const Case cases[] = {
        {"no mark", 0, 0, false, {R, N, R, N}, {F, P, P, F, P, P, F}},
        // Group 1 passed on day 8: a loss from day 10 on changes nothing of it, but its replicates
        // are compared at the plateau's end (day 13).
        {"group 1 lost from day 10", 3, 10, true, {R, N, R, N}, {F, P, X, F, P, P, F}},
        {"group 1 not read from day 5", 3, 5, false, {U, N, R, N}, {F, P, X, F, P, P, F}},
        // A blank is in every group's degradation: what was decided before day 20 stands (group
        // 2's replicates failed at its window end, day 16); the test-end figures do not.
        {"blank lost from day 20", 1, 20, true, {R, N, R, N}, {F, X, X, F, X, X, F}},
        // The reference passed on day 15; its check failed on day 14, before the mark.
        {"reference not read from day 14.5", 7, 14.5, false, {R, N, U, N}, {F, P, P, F, X, P, F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_row = std::make_unique<TRow>();
        const TDateTime t0 = At(2024, 1, 1, 8);
        MakeVerdictRow(*m_row, t0);
        // A minute before the slot of that day: the slot is the first one the mark reaches.
        const TDateTime since = t0 + c.day - 1.0 / 1440;
        if (c.cell > 0)
            (c.lost ? m_row->RowCells[static_cast<std::size_t>(c.cell)].LostSince
                    : m_row->RowCells[static_cast<std::size_t>(c.cell)].IncompleteSince) = since;
        const T301fResult res = Evaluate301f(Input301fOf(*m_row), m_row->Verdict);
        ASSERT_EQ(res.groups.size(), 4u);
        ASSERT_EQ(res.checks.size(), 7u);
        const std::string mark =
            c.cell > 0
                ? "slots of cell " + std::to_string(c.cell) + " incomplete since " + DateTimeText(since) +
                      (c.lost ? " (impulses lost)" : " (queue of its data device not read yet)")
                : "";
        for (std::size_t g = 0; g < 4; ++g) {
            EXPECT_EQ(res.groups[g].verdict, c.groups[g]) << "group " << g + 1;
            EXPECT_EQ(res.groups[g].incomplete, c.groups[g] == U ? mark : "") << "group " << g + 1;
        }
        for (std::size_t k = 0; k < 7; ++k) {
            EXPECT_EQ(res.checks[k].state, c.checks[k]) << res.checks[k].name;
            EXPECT_EQ(res.checks[k].incomplete, c.checks[k] == X ? mark : "") << res.checks[k].name;
        }
    }
    EXPECT_EQ(VerdictText(TVerdict::Undecidable), "not decidable");
    EXPECT_EQ(CheckStateText(TCheckState::Undecidable), "not decidable");
}

// A verdict that cannot be given is not posted; it is once the queue has been read.
TEST_F(VerdictsTest, messages_notDecidableIsNotPostedTheCompletedVerdictIs) {
    m_row = std::make_unique<TRow>();
    const TDateTime t0 = At(2024, 1, 1, 8);
    MakeVerdictRow(*m_row, t0);
    m_row->UniqueNr = 4243;
    auto posted = [] {
        int n = 0;
        for (const auto& m : messages().FillMessageGrid())
            n += m.find("group I=1: readily biodegradable") != std::string::npos ? 1 : 0;
        return n;
    };
    m_row->iRTV = 29; // day 7: group 1 not decided yet
    PostVerdictChanges(*m_row);
    m_row->RowCells[3].IncompleteSince = t0 + 7.5;
    m_row->iRTV = 37; // day 9: 60 % on day 8, from a slot that lacks impulses
    PostVerdictChanges(*m_row);
    EXPECT_EQ(posted(), 0);
    EXPECT_EQ(Evaluate301f(Input301fOf(*m_row), m_row->Verdict).groups[0].verdict, TVerdict::Undecidable);
    m_row->RowCells[3].IncompleteSince = 0; // read back: the slots are complete
    PostVerdictChanges(*m_row);
    EXPECT_EQ(posted(), 1);
}

TEST(At4Verdict, incompleteHour_withinTheDataHoldsTheValueBack) {
    struct Case {
        int hours;
        double markHour; // NaN: none
        TCheckState state;
    };
    const double none = std::nan("");
    const Case cases[] = {
        {120, none, TCheckState::Passed},
        {120, 60, TCheckState::Undecidable},
        {120, 121, TCheckState::Passed}, // after the data
        {90, 60, TCheckState::Pending},  // not yet 4 days: pending, naming the marks
    };
    for (const Case& c : cases) {
        TAt4ColumnInput in;
        in.cellNr = 1;
        for (int h = 0; h <= c.hours; ++h)
            in.hourly.push_back(0.05 * h);
        if (!std::isnan(c.markHour)) {
            in.mark.from = c.markHour;
            in.mark.text = "slots of cell 1 incomplete since ...";
        }
        const TAt4Result r = EvaluateAt4(in, TVerdictSettings{});
        EXPECT_EQ(r.state, c.state) << c.hours << " h, mark at " << c.markHour;
        const bool within = !std::isnan(c.markHour) && c.markHour <= c.hours;
        EXPECT_EQ(r.incomplete, within ? in.mark.text : "") << c.hours << " h, mark at " << c.markHour;
    }
}

// ---- AT4 ----------------------------------------------------------------------------------

TEST(At4Verdict, lagPhase_at4AndLimit) {
    // Makes a column of running totals, one per hour from hour 0: zero up to the lag, then rising
    // by the rate. With lag 20 and rate 0.06, hour 100 holds 0.06 x 80 = 4.8.
    auto linear = [](int hours, double lag, double rate) {
        TAt4ColumnInput in;
        in.cellNr = 1;
        for (int h = 0; h <= hours; ++h)
            in.hourly.push_back(h <= lag ? 0.0 : rate * (h - lag));
        return in;
    };
    struct Case {
        TAt4ColumnInput in;
        double lag, at4, soFar;
        TCheckState state;
    };
    const double none = std::nan("");
    // AT4 is the total 96 hours after the lag end: from hour 18 that is hour 114, so 100 or 110
    // hours of data give only a "so far" figure. In the last case the lag is longer than the data
    // and the steepest slope is 0; any share of 0 would be met at once, so this must be treated as
    // having no lag end.
    const Case cases[] = {
        // No lag phase: 0.05 mg/g per hour, 4.8 mg/g over 96 h.
        {linear(120, 0, 0.05), 0, 4.8, none, TCheckState::Passed},
        // Uptake from hour 20 on at 0.06 mg/g per hour: the run of hours 18..21 is the first
        // whose mean (0.02) reaches 25 % of the steepest (0.015); AT4 = 0.06 x 94 h; "so far" counts from
        // hour 18.
        {linear(120, 20, 0.06), 18, 5.64, none, TCheckState::Failed},
        // Not yet 4 days after the lag phase, still below the limit.
        {linear(100, 20, 0.06), 18, none, 4.8, TCheckState::Pending},
        // Not yet 4 days, but above the limit already.
        {linear(110, 20, 0.06), 18, none, 5.4, TCheckState::Failed},
        // Nothing consumed: no lag end.
        {linear(120, 200, 0.06), none, none, none, TCheckState::Pending},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TAt4Result r = EvaluateAt4(cases[i].in, TVerdictSettings{});
        const std::string n = "case " + std::to_string(i);
        expectFigure(r.lagHours, cases[i].lag, n + " lag");
        expectFigure(r.at4, cases[i].at4, n + " AT4");
        expectFigure(r.soFar, cases[i].soFar, n + " so far");
        EXPECT_EQ(r.state, cases[i].state) << n;
    }
    // Thresholds are settings: a 50 % threshold moves the lag end to hour 19.
    TVerdictSettings s;
    // Half of the steepest slope is 0.03. The run from hour 18 has a mean of 0.02 and falls short;
    // the one from hour 19 has 0.04. AT4 is then read at hour 115, and 5.7 stays under the raised
    // limit of 6.
    s.at4LagPercent = 50;
    s.at4Limit = 6;
    const TAt4Result r = EvaluateAt4(linear(120, 20, 0.06), s);
    expectFigure(r.lagHours, 19, "lag at 50 %");
    expectFigure(r.at4, 0.06 * 95, "AT4");
    EXPECT_EQ(r.state, TCheckState::Passed);
}

// ---- row file -----------------------------------------------------------------------------

TEST_F(VerdictsTest, rowFile_newKeysRoundTripAndOldFilesGetDefaults) {
    TRow row;
    MakeVerdictRow(row, At(2024, 1, 1, 8), 1);
    row.State = 3;
    row.UniqueNr = 77;
    row.Verdict.passLevel = 70;
    row.Verdict.at4Limit = 7.5;
    row.RowCells[3].Formula = "C6H7N";
    row.RowCells[3].FormulaNO3 = true;
    row.RowCells[9].RefPTC = 50;
    row.RowCells[9].RefBTh1 = 1.6655;
    row.RowCells[10].RefFormula = "C7H5NaO2";
    row.TestInfo.guideline = "OECD 301F";
    row.TestInfo.cas = "50-99-7";
    row.TestInfo.deviations = "none\nat all"; // one line in the file
    const std::string file = m_dir.file("v.Row");
    ASSERT_TRUE(RowSave(row, file, "1", true));
    const std::string text = readFile(file);
    EXPECT_NE(text.find("Verdict=3|4|28|70|2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AT4Verdict=3|25|4|7.5\n"), std::string::npos);
    EXPECT_NE(text.find("Formula3=C6H7N|NO3\n"), std::string::npos);
    EXPECT_NE(text.find("Formula7=C7H5NaO2|NH4\n"), std::string::npos);
    EXPECT_NE(text.find("ToxRef9=50|1.6655||NH4\n"), std::string::npos);
    EXPECT_NE(text.find("ToxRef10=||C7H5NaO2|NH4\n"), std::string::npos);
    EXPECT_NE(text.find("TestGuideline=OECD 301F\n"), std::string::npos);
    EXPECT_NE(text.find("TestSubstanceCAS=50-99-7\n"), std::string::npos);
    EXPECT_NE(text.find("Deviations=none at all\n"), std::string::npos);
    EXPECT_EQ(text.find("TestSubstance="), std::string::npos); // not entered: no key

    TRow back;
    RowLoad(back, file, "1", false);
    EXPECT_EQ(back.Verdict, row.Verdict);
    EXPECT_EQ(back.RowCells[3].Formula, "C6H7N");
    EXPECT_TRUE(back.RowCells[3].FormulaNO3);
    EXPECT_EQ(back.RowCells[7].Formula, "C7H5NaO2");
    EXPECT_FALSE(back.RowCells[7].FormulaNO3);
    EXPECT_TRUE(back.RowCells[1].Formula.empty());
    EXPECT_EQ(back.RowCells[9].RefPTC, 50);
    EXPECT_EQ(back.RowCells[9].RefBTh1, 1.6655);
    EXPECT_TRUE(back.RowCells[9].RefFormula.empty());
    EXPECT_TRUE(IsNoValue(back.RowCells[10].RefPTC));
    EXPECT_EQ(back.RowCells[10].RefFormula, "C7H5NaO2");
    EXPECT_TRUE(IsNoValue(back.RowCells[3].RefPTC));
    TTestInfo info = row.TestInfo;
    info.deviations = "none at all";
    EXPECT_EQ(back.TestInfo, info);
    // Read and saved unchanged: the section as it was read.
    const std::string again = m_dir.file("again.Row");
    ASSERT_TRUE(SaveToFile({&back}, again, false));
    EXPECT_NE(readFile(again).find(text.substr(text.find("UniqueNr="))), std::string::npos);

    // The same section without the new keys (an older file): defaults.
    std::string old;
    for (std::size_t p = 0, e; p < text.size(); p = e + 1) {
        e = text.find('\n', p);
        const std::string line = text.substr(p, e - p);
        const bool added =
            line.rfind("ToxRef", 0) == 0 || line.rfind("Test", 0) == 0 || line.rfind("Deviations=", 0) == 0;
        if (line.rfind("Verdict=", 0) != 0 && line.rfind("AT4Verdict=", 0) != 0 &&
            line.rfind("Formula", 0) != 0 && !added)
            old += line + "\n";
    }
    writeFile(file, old);
    TRow older;
    RowLoad(older, file, "1", false);
    EXPECT_EQ(older.Verdict, TVerdictSettings{});
    EXPECT_TRUE(older.RowCells[7].Formula.empty());
    EXPECT_TRUE(IsNoValue(older.RowCells[9].RefPTC));
    EXPECT_EQ(older.TestInfo, TTestInfo{});
    EXPECT_EQ(older.NrCells, row.NrCells);
}

} // namespace
} // namespace oxv::test
