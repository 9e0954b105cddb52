// The OECD 301F verdicts against a calculation of their own, written here apart from
// rows/Verdicts.cpp and working on nothing but the counts the synthetic rows store: slot timing
// with offsets and late readings, missing days, blanks, replicates with their own amounts, the
// reference (set or in mode 3), the toxicity control on the total ThOD, the 10-day window, the
// plateau, rows stopped early and rows still running. A table of rows described by hand and rows
// drawn from seeds; every figure, state and verdict must agree.
#include "RowsFixture.h"
#include "Verdicts.h"

#include <cmath>
#include <random>
#include <sstream>

namespace oxv {
// Failures name the states in words.
static void PrintTo(TVerdict v, std::ostream* os) {
    *os << VerdictText(v);
}
// GoogleTest finds PrintTo by argument-dependent lookup, so the three overloads have to stay in
// oxv, the namespace of the enums. Moved into the test namespace they would no longer be found and
// failures would print raw values.
static void PrintTo(TCheckState s, std::ostream* os) {
    *os << CheckStateText(s);
}
static void PrintTo(TValidity v, std::ostream* os) {
    *os << ValidityText(v);
}
} // namespace oxv

namespace oxv::test {
namespace {

// One second in days, the unit of every slot time here. It is the tolerance of the time
// comparisons, so that rounding in the last digits of a day number does not move a reading across
// a limit.
constexpr double kSec = 1.0 / 86400.0;
const double NaN = std::nan("");

using TCurve = std::vector<std::pair<double, double>>; // (day, value), straight between them

// Expects at least one point, with the days ascending. Before the first point and after the last
// the value is held, not extended: {{0, 0}, {28, 28}} gives 14 on day 14 and 28 on day 30.
double curveAt(const TCurve& c, double t) {
    if (t <= c.front().first)
        return c.front().second;
    for (std::size_t k = 1; k < c.size(); ++k)
        if (t <= c[k].first)
            return c[k - 1].second +
                   (c[k].second - c[k - 1].second) * (t - c[k - 1].first) / (c[k].first - c[k - 1].first);
    return c.back().second;
}

// The test table fills this struct by position, so the order of the fields is part of its use. A
// new field belongs at the end, or every braced bottle below changes meaning without a compile
// error.
struct SBottle {
    int mode = 1; // 1 check, 3 reference
    double index = 1;
    // The demand is ptc * bth1 in mg/l, so 100 and 1.6 give 160 mg/l. A NaN bth1 leaves the demand
    // unknown and the bottle's whole group cannot be judged.
    double ptc = 100, bth1 = 1.0;
    TCurve degradation;                 // true degradation in percent of the bottle's demand
    double refPtc = NaN, refBth1 = NaN; // the reference part of a toxicity control
    bool cancelled = false;
    // With the NaN defaults both comparisons in storedCounts are false, so a bottle without these
    // limits has a value in every slot.
    double missingFrom = NaN, missingTo = NaN; // no value stored in [from, to) (a cell not counting)
};

// Also filled by position in the table, down to the last field a row needs; the fields left out
// keep the defaults given here.
struct SRow {
    std::string what;
    std::vector<double> days; // slot times in days since the start
    double interval = 0.25;   // the row's interval in days
    // The inner lists are one curve per blank cell. The two defaults give a mean of 29 mg/l on day
    // 28, below the limit of 60.
    std::vector<TCurve> blanks = {{{0, 0}, {28, 28}}, {{0, 0}, {28, 30}}}; // uptake in mg/l
    bool blanksCancelled = false;
    std::vector<SBottle> bottles;
    // Each names a group by the index of its mode-1 bottles. NaN means not set; buildRow passes it
    // on as kNoReal.
    double reference = NaN, toxicity = NaN; // group indexes set in the row
    double testDays = 28, passLevel = 60;
    bool stopped = true;
};

// ---- the row as the controller stores it --------------------------------------------------

// Whole impulses of 1/40 mg/l (cells of 1000 ml at tact 3); per cell, per slot.
std::vector<std::vector<int>> storedCounts(const SRow& r) {
    // The blanks come first, then the bottles in the row's order. buildRow adds its cells in the
    // same order and run() finds bottle b at nb + b, so the three places have to change together.
    // Both calculations start from these rounded counts, so the rounding cannot make them differ.
    std::vector<std::vector<int>> counts;
    for (const TCurve& b : r.blanks) {
        counts.emplace_back();
        for (double t : r.days)
            counts.back().push_back(static_cast<int>(std::lround(curveAt(b, t) * 40)));
    }
    for (const SBottle& b : r.bottles) {
        counts.emplace_back();
        double demand = b.ptc * b.bth1;
        // The curve of a toxicity control is a percentage of the test substance and the reference
        // together: 50 * 2 + 40 * 1.6 makes 164 mg/l, and 20 % of it is 32.8 mg/l above the blank.
        if (!std::isnan(b.refPtc))
            demand += b.refPtc * b.refBth1;
        for (double t : r.days) {
            // A bottle takes up the blank's oxygen as well as its own. The mean of the blank
            // curves is added here so that subtracting the mean blank later gives the degradation
            // back, but for the rounding.
            double blank = 0;
            for (const TCurve& c : r.blanks)
                blank += curveAt(c, t) / static_cast<double>(r.blanks.size());
            if (t >= b.missingFrom && t < b.missingTo) {
                counts.back().push_back(-1); // stored as "no value"
                continue;
            }
            counts.back().push_back(
                static_cast<int>(std::lround((blank + curveAt(b.degradation, t) / 100 * demand) * 40)));
        }
    }
    return counts;
}

// The order matters: the cells are added first, then AllocRTV is called, and the slots are
// appended and filled last. The cells are numbered from 1, hence ++nr before each AddCell and c +
// 1 when the counts are written.
void buildRow(TRow& row, const SRow& r, TDateTime t0) {
    row.Name = "calc";
    row.Tact = 3;
    row.State = r.stopped ? 7 : 4;
    row.SpecialCellMode = true;
    row.Start = t0;
    row.intInterval = r.interval;
    row.Verdict.referenceIndex = std::isnan(r.reference) ? kNoReal : r.reference;
    row.Verdict.toxicityIndex = std::isnan(r.toxicity) ? kNoReal : r.toxicity;
    row.Verdict.testDays = r.testDays;
    row.Verdict.passLevel = r.passLevel;
    int nr = 0;
    for (std::size_t b = 0; b < r.blanks.size(); ++b) {
        row.AddCell(++nr, "blank", 1000, 2, 0, kNoReal, kNoReal, kNoReal);
        if (r.blanksCancelled)
            row.RowCells[static_cast<std::size_t>(nr)].State = cs_Cancelled;
    }
    // The distinct indexes of the mode-1 bottles in order of first appearance. A cancelled bottle
    // still contributes its index, as it does in run(), so its group exists on both sides even
    // when no bottle is left in it.
    std::vector<double> indexes;
    for (const SBottle& b : r.bottles) {
        const int i = row.AddCell(++nr, "bottle", 1000, b.mode, 0, b.mode == 1 ? b.index : kNoReal, b.ptc,
                                  std::isnan(b.bth1) ? kNoReal : b.bth1);
        TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        rc.RefPTC = std::isnan(b.refPtc) ? kNoReal : b.refPtc;
        rc.RefBTh1 = std::isnan(b.refBth1) ? kNoReal : b.refBth1;
        if (b.cancelled)
            rc.State = cs_Cancelled;
        if (b.mode == 1 && std::find(indexes.begin(), indexes.end(), b.index) == indexes.end())
            indexes.push_back(b.index);
    }
    // The indexes go in from entry 1 and entry 0 is left alone, which is why the number is one
    // more than the indexes found.
    row.NrSpecialCells = static_cast<int>(indexes.size()) + 1;
    for (std::size_t k = 0; k < indexes.size(); ++k)
        row.SpecialCells[k + 1].Index = indexes[k];
    row.AllocRTV();
    const auto counts = storedCounts(r);
    for (std::size_t s = 0; s < r.days.size(); ++s) {
        const int slot = row.appendSlot();
        row.RTV[static_cast<std::size_t>(slot)].t = t0 + r.days[s];
        row.RTV[static_cast<std::size_t>(slot)].T = 220;
        // A count of -1 is written like any other; it is the marker for a slot without a value.
        for (std::size_t c = 0; c < counts.size(); ++c)
            row.RowCells[c + 1].Values[static_cast<std::size_t>(slot)].O2 = counts[c][s];
    }
}

// ---- the calculation of its own -----------------------------------------------------------

struct OCheck {
    // Pending is the starting state, so code that finds nothing to decide yet simply leaves it. A
    // NaN figure stands for no figure.
    TCheckState state = TCheckState::Pending;
    double figure = NaN;
};
struct OGroup {
    std::string name;
    TVerdict verdict = TVerdict::Pending;
    TValidity validity = TValidity::Pending;
    // Times are in days and the other figures in percent. Each stays NaN until the readings reach
    // the point it belongs to, and expectFigure then demands that the row's result has no value
    // either.
    double start = NaN, end = NaN, atEnd = NaN, toPass = NaN, atTestEnd = NaN, plateau = NaN, atPlateau = NaN;
    OCheck replicates;
};
struct OResult {
    std::vector<OGroup> groups;
    OCheck reference, blank, toxicity;
    bool withToxicity = false;
    TValidity validity = TValidity::Pending;
};

// The second calculation. The constructor fixes which slots belong to the test and how near a
// reading must be to stand for a day; run() does the rest with the small helpers in between. It
// holds a reference to the row, which has to outlive it.
struct OCalc {
    const SRow& r;
    std::vector<double> t; // slot days within the test
    double half = 0;

    // Needs the slot days ascending. Then t is a leading part of r.days, and slot s of t is also
    // slot s of the stored counts; run() relies on that when it indexes both with the same s.
    explicit OCalc(const SRow& row) : r(row) {
        std::vector<double> gaps;
        for (std::size_t s = 1; s < r.days.size(); ++s)
            gaps.push_back(r.days[s] - r.days[s - 1]);
        std::sort(gaps.begin(), gaps.end());
        // Half the larger of the set interval and the median gap, so readings rarer than the
        // interval says are still found. The median keeps one long gap from widening the search:
        // 6-hourly readings with three days missing still give half = 0.125 day.
        const double median = gaps.empty() ? 0 : gaps[gaps.size() / 2];
        half = std::max(r.interval, median) / 2;
        // A last reading slightly after the test end still belongs to the test: with half = 0.125
        // slots up to day 28.125 count, and later ones are left out of every figure.
        for (double d : r.days)
            if (d <= r.testDays + half + kSec)
                t.push_back(d);
    }
    // The slot of day d: the nearest within half an interval, the earlier of two as near.
    int at(double d) const {
        // Returns -1 when no slot is near enough. A later slot must be nearer by more than a
        // second to replace an earlier one, so for day 14 the slots 13.5 and 14.5 of a daily row
        // give 13.5.
        int best = -1;
        for (int s = 0; s < static_cast<int>(t.size()); ++s)
            if (std::fabs(t[s] - d) <= half + kSec &&
                (best < 0 || std::fabs(t[s] - d) < std::fabs(t[best] - d) - kSec))
                best = s;
        return best;
    }
    // The test has ended when a reading stands for its last day, not when the row is stopped. At a
    // 6-hour interval a reading on day 27.9 is enough, as it lies within 0.125 day of 28; a row
    // stopped on day 20 has not ended its test.
    bool testEnded() const { return at(r.testDays) >= 0; }
    // A day can be past although at() finds no slot for it, as when it falls into a gap with
    // readings after it.
    bool past(double d) const { return testEnded() || (!t.empty() && t.back() >= d - kSec); }
    // Takes the -1 of at() and turns it into NaN, so the two can be chained without a test in
    // between.
    static double value(const std::vector<double>& v, int s) {
        return s < 0 ? NaN : v[static_cast<std::size_t>(s)];
    }
    // The first time v reaches level, straight between the slot before and the slot that reaches it.
    double reaches(const std::vector<double>& v, double level) const {
        // With 8 % on day 3 and 12 % on day 4 the level 10 is reached on day 3.5. Slots without a
        // value are passed over. The divisor is above zero: the slot before lies below the level,
        // or the loop would have returned there.
        for (std::size_t s = 0; s < t.size(); ++s) {
            if (std::isnan(v[s]) || v[s] < level)
                continue;
            // With no value just before there is no line to draw, so the slot's own time is taken,
            // even if the level was really crossed inside the gap.
            if (s == 0 || std::isnan(v[s - 1]))
                return t[s];
            return t[s - 1] + (level - v[s - 1]) / (v[s] - v[s - 1]) * (t[s] - t[s - 1]);
        }
        return NaN;
    }
    double lastOf(const std::vector<double>& v) const {
        // The index is unsigned, so it is tested and then lowered in the condition; this visits
        // slot 0 and also ends at once when there are no slots.
        for (std::size_t s = t.size(); s-- > 0;)
            if (!std::isnan(v[s]))
                return v[s];
        return NaN;
    }
    // "Reaches level by day": judged on that day's figure.
    OCheck byDay(const std::vector<double>& v, double level, double day) const {
        OCheck c;
        const int s = at(day);
        // A later reading is never used in place of the day's own: if the nearest slot has no
        // value, the check cannot be evaluated.
        if (s >= 0 && !std::isnan(v[static_cast<std::size_t>(s)])) {
            c.figure = v[static_cast<std::size_t>(s)];
            c.state = c.figure >= level ? TCheckState::Passed : TCheckState::Failed;
        } else if (s >= 0 || past(day) || r.stopped) {
            c.state = TCheckState::NotEvaluable; // no reading on that day, or the data ended before it
        } else {
            // The row is still running and the day lies ahead, so the state stays Pending and the
            // figure shows the latest value so far.
            c.figure = lastOf(v);
        }
        return c;
    }

    // Goes from the counts to the blank mean, to the groups and their curves, then to the verdict
    // and replicates of each group, and last to the row's checks and validity. Validity needs the
    // reference and blank states, so it is filled in after the loop over the groups.
    OResult run() const {
        OResult res;
        // The blanks stand at 0 to nb - 1 and bottle b at nb + b, whether cancelled or not, so
        // cancelling a cell does not shift the others.
        const auto counts = storedCounts(r);
        const std::size_t nb = r.blanks.size();
        std::vector<double> blank(t.size(), NaN);
        if (!r.blanksCancelled)
            for (std::size_t s = 0; s < t.size(); ++s) {
                double sum = 0;
                for (std::size_t b = 0; b < nb; ++b)
                    sum += counts[b][s] / 40.0;
                blank[s] = sum / static_cast<double>(nb);
            }
        // The groups: every index of the check bottles in order, then the mode-3 bottles when no
        // reference group is set.
        struct G {
            std::string name;
            double index;
            std::vector<std::size_t> bottles;
        };
        std::vector<G> gs;
        for (std::size_t b = 0; b < r.bottles.size(); ++b) {
            const SBottle& x = r.bottles[b];
            if (x.mode != 1)
                continue;
            // Exact comparison of doubles is enough here: bottles of one group carry the same
            // literal or the same converted integer, not computed values.
            auto it = std::find_if(gs.begin(), gs.end(), [&](const G& g) { return g.index == x.index; });
            if (it == gs.end()) {
                // A stream writes the index 1 as "1", giving the group name "I=1"; std::to_string
                // would give "1.000000" and the names would not agree.
                std::ostringstream n;
                n << "I=" << x.index;
                gs.push_back({n.str(), x.index, {}});
                it = gs.end() - 1;
            }
            // The group was created before this test on purpose. If every bottle of an index is
            // cancelled the group remains, empty, and its mean curve is NaN throughout.
            if (!x.cancelled)
                it->bottles.push_back(b);
        }
        // -1 means no such group. An unset index is NaN and equals nothing, so the loop needs no
        // separate test for it.
        int refGroup = -1, toxGroup = -1;
        for (std::size_t g = 0; g < gs.size(); ++g) {
            if (gs[g].index == r.reference)
                refGroup = static_cast<int>(g);
            if (gs[g].index == r.toxicity)
                toxGroup = static_cast<int>(g);
        }
        // Mode-3 bottles are used when no reference index is set. Their group is appended last, so
        // the positions of the groups found above stay valid, and it appears only if one bottle is
        // not cancelled.
        if (std::isnan(r.reference)) {
            G ref{"Ref", kReferenceIndex, {}};
            for (std::size_t b = 0; b < r.bottles.size(); ++b)
                if (r.bottles[b].mode == 3 && !r.bottles[b].cancelled)
                    ref.bottles.push_back(b);
            if (!ref.bottles.empty()) {
                gs.push_back(ref);
                refGroup = static_cast<int>(gs.size()) - 1;
            }
        }
        // Indexed by group, then bottle, then slot. The bottle position counts the bottles in use,
        // not those of the row.
        std::vector<std::vector<std::vector<double>>> reps(gs.size());
        std::vector<std::vector<double>> means(gs.size());
        std::vector<bool> evaluable(gs.size(), true);
        for (std::size_t g = 0; g < gs.size(); ++g) {
            for (std::size_t b : gs[g].bottles) {
                const SBottle& x = r.bottles[b];
                double demand = x.ptc * x.bth1;
                // The reference part joins the demand only in the group set as toxicity control,
                // matching the total from which storedCounts made the uptake.
                if (static_cast<int>(g) == toxGroup && !std::isnan(x.refPtc))
                    demand += x.refPtc * x.refBth1;
                // One bottle with an unknown demand, or no blank to subtract, rules out the whole
                // group; the mean is not formed from the rest as a substitute.
                if (std::isnan(demand) || r.blanksCancelled)
                    evaluable[g] = false;
                std::vector<double> d(t.size());
                // A count of 2240 is 56 mg/l; less a blank of 14 that leaves 42 mg/l, or 42 % of a
                // demand of 100. The marker -1 has to be caught first, or it would pass as a small
                // negative uptake.
                for (std::size_t s = 0; s < t.size(); ++s)
                    d[s] = counts[nb + b][s] < 0 ? NaN : (counts[nb + b][s] / 40.0 - blank[s]) / demand * 100;
                reps[g].push_back(d);
            }
            // The mean of the bottles that have a value.
            means[g].assign(t.size(), NaN);
            // Taken slot by slot, so a bottle that drops out for some days leaves the mean to the
            // others. The slot is NaN when no bottle has a value.
            for (std::size_t s = 0; s < t.size(); ++s) {
                double sum = 0;
                int n = 0;
                for (const auto& d : reps[g])
                    if (!std::isnan(d[s]))
                        sum += d[s], ++n;
                if (n > 0)
                    means[g][s] = sum / n;
            }
        }
        const bool ended = testEnded();
        const double stopDay = t.empty() ? 0 : t.back();
        (void)stopDay;
        for (std::size_t g = 0; g < gs.size(); ++g) {
            OGroup o;
            o.name = gs[g].name;
            if (!evaluable[g]) {
                o.verdict = TVerdict::NotEvaluable;
                o.validity = TValidity::NotEvaluable;
                // Fewer than two bottles have no spread to judge, whatever else is missing; that
                // is a different answer from a check whose input is missing.
                o.replicates.state =
                    reps[g].size() < 2 ? TCheckState::NotApplicable : TCheckState::NotEvaluable;
                res.groups.push_back(o);
                continue;
            }
            const auto& m = means[g];
            // The 10-day window opens when the mean curve reaches 10 %, between two readings if
            // need be. Without this moment there is no window and no plateau.
            o.start = reaches(m, 10);
            o.toPass = reaches(m, r.passLevel);
            if (!std::isnan(o.start)) {
                // The window does not run beyond the test: a start on day 22 of a 28-day test ends
                // on day 28. The figure at its end is taken once that day is past, and stays NaN
                // if no reading stands for it.
                o.end = std::min(o.start + 10, r.testDays);
                if (past(o.end))
                    o.atEnd = value(m, at(o.end));
                // Plateau: the first slot from the window start after which the curve rises less
                // than the plateau setting up to the end, with a reading 3 days after it.
                for (std::size_t s = 0; s < t.size(); ++s) {
                    if (t[s] < o.start - kSec || at(t[s] + 3) < 0)
                        continue;
                    if (std::isnan(m[s]))
                        continue;
                    // Each later slot is compared with the candidate itself, not with its
                    // neighbour. A slow creep that adds up to 2 points therefore rules the
                    // candidate out, and so does a climb after a long stall.
                    bool flat = true;
                    for (std::size_t u = s + 1; u < t.size(); ++u)
                        flat = flat && (std::isnan(m[u]) || m[u] - m[s] < 2.0);
                    if (flat) {
                        o.plateau = t[s];
                        o.atPlateau = value(m, at(t[s] + 3));
                        break;
                    }
                }
            }
            if (ended)
                o.atTestEnd = value(m, at(r.testDays));
            // Quick reaches 10 % at about day 3.4 and 60 % at about 10.6, inside the window, so it
            // is Ready, even while the row runs. Slow starts at about 7.2 and ends its window at
            // 17.2 below 60 %, so stopping on day 20 still gives NotReady. With the window open,
            // stopping gives NotEvaluable and running stays Pending.
            if (!std::isnan(o.toPass) && !std::isnan(o.end) && o.toPass <= o.end + kSec)
                o.verdict = TVerdict::Ready;
            else if ((!std::isnan(o.end) && past(o.end)) || ended)
                o.verdict = TVerdict::NotReady;
            else if (r.stopped)
                o.verdict = TVerdict::NotEvaluable;
            // Replicates: the spread at the window end and the test end (and 3 days after the
            // plateau start), each where there is a reading of two bottles at least.
            OCheck& rc = o.replicates;
            if (reps[g].size() < 2) {
                rc.state = TCheckState::NotApplicable;
            } else {
                // The window end is judged as soon as it is past. The plateau of a running row can
                // still move with new readings, so its point waits for the end of the test.
                std::vector<double> points;
                if (!std::isnan(o.end) && past(o.end))
                    points.push_back(o.end);
                if (ended) {
                    points.push_back(r.testDays);
                    if (!std::isnan(o.plateau))
                        points.push_back(o.plateau + 3);
                }
                bool failed = false;
                int judged = 0;
                for (double d : points) {
                    const int s = at(d);
                    if (s < 0)
                        continue;
                    // Start values beyond any percentage, so the first reading sets both ends.
                    // They are not used otherwise, as a point with fewer than two values is
                    // skipped.
                    double lo = 1e300, hi = -1e300;
                    int values = 0;
                    for (const auto& rep : reps[g]) {
                        const double x = rep[static_cast<std::size_t>(s)];
                        if (!std::isnan(x))
                            lo = std::min(lo, x), hi = std::max(hi, x), ++values;
                    }
                    if (values < 2)
                        continue;
                    ++judged;
                    // The figure is the widest spread among the judged points, while a single
                    // spread of 20 or more fails the check. In the stall row the bottles agree at
                    // the window end but stand near 70 and 40 % on day 28, a spread of about 30.
                    rc.figure = std::isnan(rc.figure) ? hi - lo : std::max(rc.figure, hi - lo);
                    failed = failed || hi - lo >= 20;
                }
                // A failure stands at once, even in a running row. Passing waits for the end of
                // the test, because a later point could still fail, and needs one judged point at
                // least.
                if (failed)
                    rc.state = TCheckState::Failed;
                else if (ended)
                    rc.state = judged > 0 ? TCheckState::Passed : TCheckState::NotEvaluable;
                else if (r.stopped)
                    rc.state = TCheckState::NotEvaluable;
            }
            res.groups.push_back(o);
        }
        // Reference at day 14, the blank at day 28 (failed as soon as it is above the limit).
        const double refDay = std::min(14.0, r.testDays);
        // The reference has to reach the row's own pass level, 60 or 70 in these tests, on day 14
        // or on the last day of a shorter test.
        if (refGroup < 0 || !evaluable[static_cast<std::size_t>(refGroup)])
            res.reference.state = TCheckState::NotEvaluable;
        else
            res.reference = byDay(means[static_cast<std::size_t>(refGroup)], r.passLevel, refDay);
        const double blankDay = std::min(28.0, r.testDays);
        if (r.blanksCancelled) {
            res.blank.state = TCheckState::NotEvaluable;
        } else {
            // With a reading for the day, that reading alone decides and exactly 60 mg/l still
            // passes. An earlier higher value is not looked at in this case.
            const int s = at(blankDay);
            if (s >= 0) {
                res.blank.figure = blank[static_cast<std::size_t>(s)];
                res.blank.state = res.blank.figure <= 60 ? TCheckState::Passed : TCheckState::Failed;
            } else {
                // Without that reading a value above 60 already decides. A blank rising to 90 by
                // day 28 stands at 67.5 on day 21, so the check fails while the row is still
                // running. With no slots highest stays NaN and the comparison is false.
                double highest = NaN;
                for (double b : blank)
                    highest = std::isnan(highest) ? b : std::max(highest, b);
                if (highest > 60)
                    res.blank = {TCheckState::Failed, highest};
                else if (r.stopped)
                    res.blank.state = TCheckState::NotEvaluable;
                else
                    res.blank.figure = lastOf(blank);
            }
        }
        // The control has to reach 25 % by the same day as the reference. Bottles at 20 and 22 %
        // have a mean of 21 and fail.
        if (!std::isnan(r.toxicity)) {
            res.withToxicity = true;
            if (toxGroup < 0 || !evaluable[static_cast<std::size_t>(toxGroup)])
                res.toxicity.state = TCheckState::NotEvaluable;
            else
                res.toxicity = byDay(means[static_cast<std::size_t>(toxGroup)], 25, refDay);
        }
        // Validity: a failure makes it not valid, then a missing input, then what is pending.
        auto combine = [](std::initializer_list<TCheckState> states) {
            // The order of the tests is the order of weight. NotApplicable matches none of them,
            // so a group with a single bottle can still be valid.
            auto any = [&](TCheckState s) {
                return std::find(states.begin(), states.end(), s) != states.end();
            };
            if (any(TCheckState::Failed))
                return TValidity::NotValid;
            if (any(TCheckState::NotEvaluable))
                return TValidity::NotEvaluable;
            if (any(TCheckState::Pending))
                return TValidity::Pending;
            return TValidity::Valid;
        };
        // The row's validity rests on the reference and the blank. Replicates count in their own
        // group's validity, and the toxicity control enters neither.
        res.validity = combine({res.reference.state, res.blank.state});
        // A group without a verdict has no validity of its own either.
        for (auto& o : res.groups)
            o.validity = o.verdict == TVerdict::NotEvaluable
                             ? TValidity::NotEvaluable
                             : combine({res.reference.state, res.blank.state, o.replicates.state});
        return res;
    }
};

// ---- the comparison -------------------------------------------------------------------------

void expectFigure(double got, double want, const std::string& what) {
    // A figure missing in this calculation must also be missing in the row's result; a number
    // there is a disagreement, not a bonus.
    if (std::isnan(want))
        EXPECT_TRUE(IsNoValue(got)) << what << " = " << got;
    else
        EXPECT_NEAR(got, want, 1e-6) << what;
}

// Builds the row, evaluates it both ways and compares the results. The trace adds the row's
// description to every failure, which is how a failing seed is found.
void compare(const SRow& r) {
    SCOPED_TRACE(r.what);
    TRow row;
    buildRow(row, r, At(2024, 3, 4, 9));
    const T301fResult got = Evaluate301f(Input301fOf(row), row.Verdict);
    const OResult want = OCalc(r).run();
    // An assertion, not an expectation: the loop indexes both lists together. It leaves this
    // function only, so the caller goes on with the next row.
    ASSERT_EQ(got.groups.size(), want.groups.size());
    for (std::size_t g = 0; g < want.groups.size(); ++g) {
        const T301fGroupResult& a = got.groups[g];
        const OGroup& b = want.groups[g];
        const std::string n = b.name + " ";
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.verdict, b.verdict) << n << QualifiedVerdictText(a);
        EXPECT_EQ(a.validity, b.validity) << n << QualifiedVerdictText(a) << " / " << a.validityReason;
        // With no window start on either side there are no figures to compare. A group that has a
        // start, as in a row stopped with its window open, is still compared in full.
        if (b.verdict == TVerdict::NotEvaluable && IsNoValue(a.windowStart) && std::isnan(b.start))
            continue;
        expectFigure(a.windowStart, b.start, n + "window start");
        expectFigure(a.windowEnd, b.end, n + "window end");
        expectFigure(a.atWindowEnd, b.atEnd, n + "at window end");
        expectFigure(a.timeToPass, b.toPass, n + "time to pass");
        expectFigure(a.atTestEnd, b.atTestEnd, n + "at test end");
        expectFigure(a.plateauStart, b.plateau, n + "plateau start");
        expectFigure(a.atPlateau, b.atPlateau, n + "at plateau");
    }
    // The names of the checks go on after these beginnings, so they are found by prefix; nullptr
    // means the result has no such check.
    auto check = [&](const char* prefix) -> const TValidityCheck* {
        for (const auto& c : got.checks)
            if (c.name.rfind(prefix, 0) == 0)
                return &c;
        return nullptr;
    };
    // The ASSERT returns from the lambda alone, so a missing check is reported without reading
    // through the null pointer, and the remaining checks are still compared.
    auto expectCheck = [&](const TValidityCheck* c, const OCheck& w, const std::string& what) {
        ASSERT_NE(c, nullptr) << what;
        EXPECT_EQ(c->state, w.state) << what << ": " << CheckStateText(c->state) << " " << c->note;
        // The figure of a pending check is compared too, so the latest value shown for a running
        // row has to agree as well.
        if (w.state != TCheckState::NotEvaluable && w.state != TCheckState::NotApplicable)
            expectFigure(c->figure, w.figure, what);
    };
    expectCheck(check("Reference substance"), want.reference, "reference");
    expectCheck(check("Blank oxygen uptake"), want.blank, "blank");
    if (want.withToxicity)
        expectCheck(check("Toxicity control"), want.toxicity, "toxicity");
    // The space after the name ends the match, or "I=1" would also find the replicates of "I=10".
    for (const OGroup& g : want.groups)
        expectCheck(check(("Replicates of " + g.name + " ").c_str()), g.replicates,
                    "replicates of " + g.name);
    EXPECT_EQ(got.validity, want.validity) << ValidityLine(got.validity, got.validityReason);
}

// Slot days: first at `offset`, then every interval (each stored `late` after its time, whole
// seconds), none in [gapFrom, gapTo), the last at the stop.
std::vector<double> slots(double interval, double offset, double stop, double late = 0, double gapFrom = NaN,
                          double gapTo = NaN) {
    // Needs an interval above zero. With 0.25, an offset of a minute and a stop on day 28 the
    // slots run from one minute after the start to day 27.75 and a minute, and then day 28 itself.
    std::vector<double> d;
    for (int k = 0;; ++k) {
        const double t = std::round((offset + k * interval + late) * 86400) / 86400;
        if (t >= stop - kSec)
            break;
        // Written as a negation because the gap is NaN when there is none: both comparisons are
        // then false and the slot is kept.
        if (!(t >= gapFrom && t < gapTo))
            d.push_back(t);
    }
    // The stop is added even if it lies in the gap. The loop ends a second before it, so the same
    // time is not stored twice.
    d.push_back(stop);
    return d;
}

// Gives these tests a suite name of their own on top of the shared fixture.
class VerdictCalcTest : public RowsFixture {};

TEST_F(VerdictCalcTest, rowsDescribedByHand_agreeWithTheCalculation) {
    const double minute = 60 * kSec;
    // The five shapes cover the cases of the verdict: a reference above 60 % by day 14, one that
    // never gets to 60, one that passes inside its window, one that stalls near 30 and climbs
    // late, and one that levels off just above 60.
    const TCurve ref = {{0, 0}, {2, 0}, {14, 72}, {20, 85}};
    const TCurve slow = {{0, 0}, {5, 0}, {15, 45}, {28, 58}};
    const TCurve quick = {{0, 0}, {3, 7}, {4, 14}, {12, 70}, {28, 80}};
    const TCurve stall = {{0, 0}, {1, 0}, {4, 30}, {15, 31}, {25, 70}};
    const TCurve flat = {{0, 0}, {2, 0}, {6, 40}, {9, 65}, {28, 66}};
    // After the bottles come, by position, the reference index, the toxicity index, the test days,
    // the pass level and whether the row is stopped. Changing a later one means writing those
    // before it, hence the NaN for an unset toxicity index.
    std::vector<SRow> rows = {
        {"controller timing",
         slots(0.25, minute, 28),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, 1, quick}, {1, 1, 100, 1, quick}, {1, 2, 100, 1.6, ref}},
         2},
        {"daily readings a minute late",
         slots(1, minute, 28),
         1,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, 1, slow}, {1, 1, 120, 1, slow}, {1, 2, 100, 1.6, ref}},
         2},
        {"readings 2 h late, 6-hourly",
         slots(0.25, 0, 28, 2.0 / 24),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 90, 1.2, flat}, {1, 1, 110, 1.2, flat}, {3, 0, 100, 1.6, ref}}},
        {"days 12 to 15 missing",
         slots(0.25, minute, 28, 0, 12, 15),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, 1, quick}, {1, 1, 100, 1, quick}, {1, 2, 100, 1.6, ref}},
         2},
        {"daily, day 14 missing",
         slots(1, minute, 28, 0, 13.5, 14.5),
         1,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, 1, quick}, {1, 2, 100, 1.6, ref}},
         2},
        {"stopped on day 20",
         slots(0.25, minute, 20),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, 1, slow}, {1, 1, 100, 1, slow}, {1, 2, 100, 1.6, ref}},
         2},
        {"running on day 11",
         slots(0.25, minute, 11),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, 1, quick}, {1, 1, 100, 1, quick}, {1, 2, 100, 1.6, ref}},
         2,
         NaN,
         28,
         60,
         false},
        {"blank above the limit on day 20, running",
         slots(0.25, minute, 21),
         0.25,
         {{{0, 0}, {28, 90}}},
         false,
         {{1, 1, 100, 1, quick}, {1, 2, 100, 1.6, ref}},
         2,
         NaN,
         28,
         60,
         false},
        {"stall then climb, replicates part",
         slots(0.25, minute, 28),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, 1, stall},
          {1, 1, 100, 1, {{0, 0}, {1, 0}, {4, 30}, {15, 31}, {25, 40}}},
          {1, 2, 100, 1.6, ref}},
         2},
        {"toxicity control, inhibited",
         slots(0.25, minute, 28),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 3, 50, 2, {{0, 0}, {14, 20}, {28, 30}}, 40, 1.6},
          {1, 3, 50, 2, {{0, 0}, {14, 22}, {28, 30}}, 40, 1.6},
          {1, 2, 100, 1.6, ref}},
         2,
         3},
        {"no blank",
         slots(0.25, minute, 28),
         0.25,
         {{{0, 0}, {28, 28}}},
         true,
         {{1, 1, 100, 1, quick}, {1, 2, 100, 1.6, ref}},
         2},
        {"no BTh1 in one bottle",
         slots(0.25, minute, 28),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, NaN, quick}, {1, 1, 100, 1, quick}, {1, 2, 100, 1.6, ref}},
         2},
        {"reference fails, test 21 days, pass level 70",
         slots(0.25, minute, 21),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, 1, quick}, {1, 1, 100, 1, quick}, {1, 2, 100, 1.6, slow}},
         2,
         NaN,
         21,
         70},
        {"a cancelled bottle, no reference",
         slots(0.25, minute, 28),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, 1, quick}, {1, 1, 100, 1, stall, NaN, NaN, true}}},
        {"one bottle without values on days 12 to 15 (around day 14 and the window end)",
         slots(0.25, minute, 28),
         0.25,
         {{{0, 0}, {28, 28}}},
         false,
         {{1, 1, 100, 1, quick},
          {1, 1, 120, 1, slow, NaN, NaN, false, 12, 15},
          {1, 2, 100, 1.6, ref},
          {1, 2, 90, 1.6, ref, NaN, NaN, false, 12, 15}},
         2},
    };
    for (const SRow& r : rows)
        compare(r);
}

// Rows drawn from seeds: interval, offset, lateness, a gap, the stop, blanks, groups of one to
// three bottles with their own amounts, curves with a lag, a rise and a plateau or a later climb,
// the reference set or in mode 3, a toxicity control; stopped or still running.
TEST_F(VerdictCalcTest, rowsFromSeeds_agreeWithTheCalculation) {
    // One generator per seed, so a failing row can be drawn again alone. The draws depend on their
    // order: a draw added or moved changes everything after it in each seed. The distribution is
    // left to the standard library, so another library may draw other rows.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        SRow r;
        r.what = "seed " + std::to_string(seed);
        const double intervals[] = {0.25, 1.0, 0.125, 0.5};
        r.interval = intervals[pick(4)];
        const double offset = std::round(uni(0, 300)) * kSec;
        // At most 0.4 of the interval, so even with the offset of up to 300 s a reading stays
        // within half an interval of its nominal time. At 0.125 day that is 4620 s at most against
        // 5400.
        const double late = pick(3) == 0 ? std::round(uni(0, r.interval * 0.4 * 86400)) * kSec : 0;
        r.testDays = pick(4) == 0 ? 21 : 28;
        r.passLevel = pick(3) == 0 ? 70 : 60;
        r.stopped = pick(4) != 0;
        // A stopped row ends early in about one case of three, otherwise on its last test day. A
        // running row has its latest reading drawn from day 3 up to the test end.
        const double stop = r.stopped ? (pick(3) == 0 ? uni(8, r.testDays) : r.testDays) : uni(3, r.testDays);
        double gapFrom = NaN, gapTo = NaN;
        if (pick(3) == 0)
            gapFrom = uni(1, 25), gapTo = gapFrom + uni(0.3, 4);
        r.days = slots(r.interval, offset, std::round(stop * 86400) / 86400, late, gapFrom, gapTo);
        r.blanks.clear();
        // Uptakes of 10 to 75 mg/l on day 28 fall on both sides of the limit of 60.
        for (int b = 0, nb = 1 + pick(3); b < nb; ++b)
            r.blanks.push_back({{0, 0}, {28, uni(10, 75)}});
        r.blanksCancelled = pick(12) == 0;
        auto curve = [&] {
            // The first 10 % can come late and the level may stay below the pass level, or even
            // below 10 %, so rows without a window are drawn too.
            const double lag = uni(0, 9), level = uni(3, 100), rise = uni(2, 20);
            TCurve c = {{0, 0}, {lag, 0}, {lag + rise, level}};
            if (pick(3) == 0)
                c.push_back({lag + rise + uni(2, 8), level}),
                    c.push_back({29, std::min(110.0, level + uni(5, 50))});
            else
                c.push_back({29, level + uni(0, 4)});
            return c;
        };
        const int groups = 1 + pick(3);
        for (int g = 1; g <= groups; ++g) {
            // One curve for the group. Where its bottles are made to part, each point gets a
            // factor of its own, so they differ in shape as well as height and the replicate check
            // can pass or fail.
            const TCurve c = curve();
            for (int b = 0, n = 1 + pick(3); b < n; ++b) {
                SBottle x{1, static_cast<double>(g), uni(60, 130), uni(0.8, 2.5), c};
                if (pick(2) == 0) // bottles of one group part somewhat
                    for (auto& [d, v] : x.degradation)
                        v *= uni(0.75, 1.25);
                // A group drawn with one bottle keeps it; in a larger group each bottle is drawn
                // separately, so several may be cancelled.
                x.cancelled = n > 1 && pick(10) == 0;
                if (pick(8) == 0) // the cell did not count for a while
                    x.missingFrom = uni(0, 25), x.missingTo = x.missingFrom + uni(0.2, 5);
                r.bottles.push_back(x);
            }
        }
        const TCurve refCurve = curve();
        // A reference index names one of the groups just drawn. With no reference at all, the
        // reference check must come out as not evaluable.
        switch (pick(3)) {
        case 0:
            r.reference = 1 + pick(groups);
            break;
        case 1:
            for (int b = 0, n = 1 + pick(2); b < n; ++b)
                r.bottles.push_back({3, 0, 100, 1.6655, refCurve});
            break;
        default:
            break; // none
        }
        // Done after the bottles exist, as it adds the reference part to those of the last group.
        // The same group may also have been drawn as the reference; both checks then use its one
        // curve on the total demand.
        if (groups >= 2 && pick(2) == 0) {
            r.toxicity = groups;
            for (auto& x : r.bottles)
                if (x.mode == 1 && x.index == groups)
                    x.refPtc = uni(20, 60), x.refBth1 = 1.6655;
        }
        compare(r);
    }
}

} // namespace
} // namespace oxv::test
