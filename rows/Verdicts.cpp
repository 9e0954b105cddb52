#include "Verdicts.h"

#include "Cells.h"
#include "Conversions.h"
#include "Messages.h"
#include "Row.h"
#include "SlotMarks.h"
#include "Texts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace oxv {

namespace {

constexpr double NV = kNoReal;
// Slot times are whole seconds: a day figure within 5 s counts as reached.
constexpr double kTol = 5.0 / 86400.0;

bool has(double v) {
    return !IsNoValue(v) && std::isfinite(v);
}

// Slot times and values limited to the test: slots after the test end do not count.
struct TSeries {
    const std::vector<double>& days;
    int n; // slots within the test

    // The value of the last slot at or before day d, NV when there is none or the data end before d.
    double at(const std::vector<double>& v, double d) const {
        if (n == 0 || days[static_cast<size_t>(n - 1)] < d - kTol)
            return NV;
        for (int s = n - 1; s >= 0; --s)
            if (days[static_cast<size_t>(s)] <= d + kTol)
                return s < static_cast<int>(v.size()) ? v[static_cast<size_t>(s)] : NV;
        return NV;
    }
    bool reaches(double d) const { return n > 0 && days[static_cast<size_t>(n - 1)] >= d - kTol; }
    // Time of the first slot whose value is at least level, NV when none.
    double firstAtLeast(const std::vector<double>& v, double level, int from = 0) const {
        for (int s = from; s < n && s < static_cast<int>(v.size()); ++s)
            if (has(v[static_cast<size_t>(s)]) && v[static_cast<size_t>(s)] >= level)
                return days[static_cast<size_t>(s)];
        return NV;
    }
    double lastValue(const std::vector<double>& v) const {
        for (int s = std::min(n, static_cast<int>(v.size())) - 1; s >= 0; --s)
            if (has(v[static_cast<size_t>(s)]))
                return v[static_cast<size_t>(s)];
        return NV;
    }
};

// Largest difference between the replicates at day d; NV when no replicate has a value there.
double spreadAt(const TSeries& ser, const T301fGroupInput& g, double d) {
    double lo = NV, hi = NV;
    for (const auto& r : g.replicates) {
        const double v = ser.at(r, d);
        if (!has(v))
            continue;
        lo = has(lo) ? std::min(lo, v) : v;
        hi = has(hi) ? std::max(hi, v) : v;
    }
    return has(lo) ? hi - lo : NV;
}

// "Reaches `level` by `day`": passed with the time it did, failed once the data (or the test)
// reach the day without it, pending otherwise. The figure is the degradation at the day, or the
// latest one while pending.
// `decidedBy` gets the day up to which the slots decided it.
TValidityCheck levelByDay(const TSeries& ser, const std::vector<double>& v, double level, double day,
                          double testDays, double& decidedBy) {
    TValidityCheck c;
    c.unit = "%";
    const double by = std::min(day, testDays);
    const double t = ser.firstAtLeast(v, level);
    decidedBy = NV;
    if (has(t) && t <= by + kTol) {
        c.state = TCheckState::Passed;
        c.figure = ser.reaches(by) ? ser.at(v, by) : ser.lastValue(v);
        decidedBy = t;
    } else if (ser.reaches(by)) {
        c.state = TCheckState::Failed;
        c.figure = ser.at(v, by);
        decidedBy = by;
    } else {
        c.figure = ser.lastValue(v);
    }
    return c;
}

const T301fGroupInput* groupOf(const T301fInput& in, double index) {
    if (!has(index))
        return nullptr;
    for (const auto& g : in.groups)
        if (g.index == index)
            return &g;
    return nullptr;
}

std::string dayText(double d) {
    return RealToPointText(-2, d);
}

// A decision taken from the slots up to `decidedBy` is not final when a mark reaches one of them;
// a pending one names the marks of the slots it has so far.
void holdBack(TValidityCheck& c, const TInputMark& mark, double decidedBy, double dataDays) {
    if (!has(mark.from))
        return;
    const bool decided = c.state == TCheckState::Passed || c.state == TCheckState::Failed;
    if (decided && has(decidedBy) && mark.from <= decidedBy + kTol) {
        c.state = TCheckState::Undecidable;
        c.incomplete = mark.text;
    } else if (c.state == TCheckState::Pending && mark.from <= dataDays + kTol) {
        c.incomplete = mark.text;
    }
}

void holdBack(T301fGroupResult& r, const TInputMark& mark, double decidedBy, double dataDays) {
    if (!has(mark.from))
        return;
    const bool decided = r.verdict == TVerdict::Ready || r.verdict == TVerdict::NotReady;
    if (decided && has(decidedBy) && mark.from <= decidedBy + kTol) {
        r.verdict = TVerdict::Undecidable;
        r.incomplete = mark.text;
    } else if (r.verdict == TVerdict::Pending && mark.from <= dataDays + kTol) {
        r.incomplete = mark.text;
    }
}

// The mark of the given row cells in days since the first slot.
TInputMark markOf(const TRow& row, const std::vector<int>& rowCells) {
    TInputMark m;
    const int first = FirstMarkedSlot(row, rowCells);
    if (first < 1)
        return m;
    m.from = row.RTV[static_cast<size_t>(first)].t - row.RTV[1].t;
    m.text = MarksText(MarksOfCells(row, rowCells));
    return m;
}

} // namespace

std::string VerdictText(TVerdict v) {
    switch (v) {
    case TVerdict::Ready:
        return LookupText("Verdicts", "Ready", "readily biodegradable");
    case TVerdict::NotReady:
        return LookupText("Verdicts", "NotReady", "not readily biodegradable");
    case TVerdict::Undecidable:
        return LookupText("Verdicts", "NotDecidable", "not decidable");
    default:
        return LookupText("Verdicts", "Pending", "not yet decided");
    }
}

std::string CheckStateText(TCheckState s) {
    switch (s) {
    case TCheckState::Passed:
        return LookupText("Verdicts", "Passed", "passed");
    case TCheckState::Failed:
        return LookupText("Verdicts", "Failed", "failed");
    case TCheckState::Undecidable:
        return LookupText("Verdicts", "NotDecidable", "not decidable");
    default:
        return LookupText("Verdicts", "Undecided", "not yet decidable");
    }
}

T301fResult Evaluate301f(const T301fInput& in, const TVerdictSettings& set) {
    T301fResult res;
    const double testDays = set.testDays > 0 ? set.testDays : 28.0;
    int n = 0;
    while (n < static_cast<int>(in.days.size()) && in.days[static_cast<size_t>(n)] <= testDays + kTol)
        ++n;
    const TSeries ser{in.days, n};
    res.dataDays = n > 0 ? in.days[static_cast<size_t>(n - 1)] : 0;

    for (const auto& g : in.groups) {
        T301fGroupResult r;
        r.index = g.index;
        r.name = g.name;
        r.last = ser.lastValue(g.mean);
        r.windowStart = ser.firstAtLeast(g.mean, kWindowStartLevel);
        r.timeToPass = ser.firstAtLeast(g.mean, set.passLevel);
        if (ser.reaches(testDays))
            r.atTestEnd = ser.at(g.mean, testDays);
        if (has(r.windowStart)) {
            r.windowEnd = std::min(r.windowStart + kWindowDays, testDays);
            if (ser.reaches(r.windowEnd))
                r.atWindowEnd = ser.at(g.mean, r.windowEnd);
            // Plateau: from the window start, the first slot after which the degradation rises by
            // less than plateauRise over the next 3 days.
            int from = 0;
            while (from < n && in.days[static_cast<size_t>(from)] < r.windowStart - kTol)
                ++from;
            for (int s = from; s < n; ++s) {
                const double d0 = in.days[static_cast<size_t>(s)];
                if (!ser.reaches(d0 + kPlateauDays))
                    break;
                const double a = s < static_cast<int>(g.mean.size()) ? g.mean[static_cast<size_t>(s)] : NV;
                const double b = ser.at(g.mean, d0 + kPlateauDays);
                if (has(a) && has(b) && b - a < set.plateauRise) {
                    r.plateauStart = d0;
                    r.atPlateau = b;
                    break;
                }
            }
        }
        if (has(r.windowStart) && has(r.timeToPass) && r.timeToPass <= r.windowEnd + kTol)
            r.verdict = TVerdict::Ready;
        else if ((has(r.windowEnd) && ser.reaches(r.windowEnd)) || ser.reaches(testDays))
            r.verdict = TVerdict::NotReady;
        // The slots the verdict was taken from: up to the pass (and the window start), or up to
        // the end of the window (or of the test) that passed without it.
        double decidedBy = NV;
        if (r.verdict == TVerdict::Ready)
            decidedBy = std::max(r.windowStart, r.timeToPass);
        else if (r.verdict == TVerdict::NotReady)
            decidedBy = has(r.windowEnd) && ser.reaches(r.windowEnd) ? r.windowEnd : testDays;
        holdBack(r, g.mark, decidedBy, res.dataDays);
        res.groups.push_back(r);
    }

    // Validity of the test.
    {
        const T301fGroupInput* ref = groupOf(in, set.referenceIndex);
        TValidityCheck c;
        if (ref) {
            double decidedBy = NV;
            c = levelByDay(ser, ref->mean, set.passLevel, kReferenceDay, testDays, decidedBy);
            holdBack(c, ref->mark, decidedBy, res.dataDays);
        } else {
            c.unit = "%";
            c.note = LookupText("Verdicts", "NoReference", "no reference group set");
        }
        c.name = FormatText("Verdicts", "CheckReference", "Reference substance reaches %s % by day %s",
                            RealToPointText(-2, set.passLevel), dayText(kReferenceDay));
        res.checks.push_back(c);
    }
    {
        TValidityCheck c;
        const double by = std::min(kBlankDay, testDays);
        c.name = FormatText("Verdicts", "CheckBlank", "Blank oxygen uptake at most %s mg O2/l at day %s",
                            RealToPointText(-2, kBlankLimit), dayText(by));
        c.unit = "mg/l";
        double highest = NV;
        double firstAbove = NV; // the day the uptake first passed the limit
        for (int s = 0; s < n && s < static_cast<int>(in.blank.size()); ++s)
            if (has(in.blank[static_cast<size_t>(s)]) && in.days[static_cast<size_t>(s)] <= by + kTol) {
                highest = has(highest) ? std::max(highest, in.blank[static_cast<size_t>(s)])
                                       : in.blank[static_cast<size_t>(s)];
                if (!has(firstAbove) && in.blank[static_cast<size_t>(s)] > kBlankLimit)
                    firstAbove = in.days[static_cast<size_t>(s)];
            }
        double decidedBy = NV;
        if (ser.reaches(by)) {
            decidedBy = by;
            c.figure = ser.at(in.blank, by);
            c.state = has(c.figure) && c.figure <= kBlankLimit ? TCheckState::Passed : TCheckState::Failed;
            if (!has(c.figure))
                c.state = TCheckState::Pending, c.note = LookupText("Verdicts", "NoBlank", "no blank value");
        } else {
            c.figure = ser.lastValue(in.blank);
            // The uptake only grows: above the limit before the day is a failure already.
            if (has(highest) && highest > kBlankLimit)
                c.state = TCheckState::Failed, c.figure = highest, decidedBy = firstAbove;
        }
        holdBack(c, in.blankMark, decidedBy, res.dataDays);
        res.checks.push_back(c);
    }
    for (std::size_t gi = 0; gi < in.groups.size(); ++gi) {
        const T301fGroupInput& g = in.groups[gi];
        const T301fGroupResult& r = res.groups[gi];
        TValidityCheck c;
        c.name = FormatText("Verdicts", "CheckReplicates", "Replicates of %s differ by less than %s points",
                            g.name, RealToPointText(-2, kReplicateSpread));
        c.unit = "%";
        // At the plateau when there is one, else at the test end, else at the window end.
        double when = NV;
        if (has(r.plateauStart))
            when = r.plateauStart + kPlateauDays, c.note = "plateau";
        else if (ser.reaches(testDays))
            when = testDays, c.note = "test end";
        else if (has(r.windowEnd) && ser.reaches(r.windowEnd))
            when = r.windowEnd, c.note = "window end";
        if (has(when)) {
            c.figure = spreadAt(ser, g, when);
            if (has(c.figure))
                c.state = c.figure < kReplicateSpread ? TCheckState::Passed : TCheckState::Failed;
            c.note = LookupText("Verdicts", c.note, c.note) + " (" + LookupText("Verdicts", "Day", "day") +
                     " " + dayText(when) + ")";
        }
        holdBack(c, g.mark, when, res.dataDays);
        res.checks.push_back(c);
    }
    if (has(set.toxicityIndex)) {
        const T301fGroupInput* tox = groupOf(in, set.toxicityIndex);
        TValidityCheck c;
        if (tox) {
            double decidedBy = NV;
            c = levelByDay(ser, tox->mean, kToxicityLevel, kReferenceDay, testDays, decidedBy);
            if (c.state == TCheckState::Failed)
                c.note = LookupText("Verdicts", "Inhibitory", "inhibitory");
            holdBack(c, tox->mark, decidedBy, res.dataDays);
        } else {
            c.unit = "%";
            c.note = LookupText("Verdicts", "NoToxicity", "toxicity control group not found");
        }
        c.name = FormatText("Verdicts", "CheckToxicity", "Toxicity control reaches %s % by day %s",
                            RealToPointText(-2, kToxicityLevel), dayText(kReferenceDay));
        res.checks.push_back(c);
    }
    return res;
}

T301fInput Input301fOf(const TRow& row) {
    T301fInput in;
    const int slots = std::max(0, std::min(row.iRTV, static_cast<int>(row.RTV.size()) - 1));
    if (slots == 0)
        return in;
    const TDateTime t0 = row.RTV[1].t;
    const int nrCells = std::min(row.NrCells, kMaxRowCells);
    for (int s = 1; s <= slots; ++s) {
        in.days.push_back(row.RTV[static_cast<size_t>(s)].t - t0);
        double sum = 0;
        int count = 0;
        for (int i = 1; i <= nrCells; ++i) {
            const TRowCell& rc = row.RowCells[static_cast<size_t>(i)];
            if (rc.Mode != 2 || rc.State == cs_Cancelled)
                continue;
            const double v = O2mgl(row, i, s);
            if (has(v))
                sum += v, ++count;
        }
        in.blank.push_back(count > 0 && row.SpecialCellMode ? sum / count : NV);
    }
    if (!row.SpecialCellMode)
        return in;
    in.blankMark = markOf(row, CellsUsedBy(row, TDerived::BlankMean));
    for (int k = 1; k <= std::min(row.NrSpecialCells - 1, kMaxSpecialCells); ++k) {
        T301fGroupInput g;
        g.index = row.SpecialCells[static_cast<size_t>(k)].Index;
        g.name = "I=" + RealToPointText(-5, g.index);
        g.mark = markOf(row, CellsUsedBy(row, TDerived::Degradation, k));
        for (int s = 1; s <= slots; ++s)
            g.mean.push_back(Degradation(row, s, k));
        for (int i = 1; i <= nrCells; ++i) {
            const TRowCell& rc = row.RowCells[static_cast<size_t>(i)];
            if (rc.Mode != 1 || rc.State == cs_Cancelled || rc.Index != g.index)
                continue;
            std::vector<double> d;
            for (int s = 1; s <= slots; ++s) {
                const double x = O2mgl(row, i, s);
                const double b = in.blank[static_cast<size_t>(s - 1)];
                d.push_back(has(x) && has(b) && has(rc.PTC) && has(rc.BTh1) && rc.PTC != 0 && rc.BTh1 != 0
                                ? (x - b) / rc.PTC / rc.BTh1 * 100.0
                                : NV);
            }
            g.replicates.push_back(std::move(d));
            g.cellNrs.push_back(TCells::shownNumber(rc.CellNr));
        }
        in.groups.push_back(std::move(g));
    }
    return in;
}

namespace {

TAt4Result evaluateAt4Values(const TAt4ColumnInput& in, const TVerdictSettings& set) {
    TAt4Result r;
    r.cellNr = in.cellNr;
    const int w = std::max(1, static_cast<int>(std::lround(set.at4LagHours)));
    const int span = std::max(1, static_cast<int>(std::lround(set.at4Days * 24.0)));
    // The hours that have a value, counted from hour 0 without gaps.
    int hours = 0;
    while (hours < static_cast<int>(in.hourly.size()) && has(in.hourly[static_cast<size_t>(hours)]))
        ++hours;
    if (hours <= w)
        return r;
    auto y = [&](int h) { return in.hourly[static_cast<size_t>(h)]; };
    // Mean uptake rate of every run of w hours; the steepest stands for the linear region.
    double steepest = 0;
    for (int h = 0; h + w < hours; ++h)
        steepest = std::max(steepest, (y(h + w) - y(h)) / w);
    if (steepest <= 0)
        return r;
    int lagEnd = -1;
    for (int h = 0; h + w < hours; ++h)
        if ((y(h + w) - y(h)) / w >= set.at4LagPercent / 100.0 * steepest) {
            lagEnd = h;
            break;
        }
    if (lagEnd < 0)
        return r;
    r.lagHours = lagEnd;
    if (lagEnd + span < hours) {
        r.at4 = y(lagEnd + span) - y(lagEnd);
        r.state = r.at4 <= set.at4Limit ? TCheckState::Passed : TCheckState::Failed;
    } else {
        r.soFar = y(hours - 1) - y(lagEnd);
        // The uptake only grows: above the limit before the end is a failure already.
        if (r.soFar > set.at4Limit)
            r.state = TCheckState::Failed;
    }
    return r;
}

} // namespace

TAt4Result EvaluateAt4(const TAt4ColumnInput& in, const TVerdictSettings& set) {
    TAt4Result r = evaluateAt4Values(in, set);
    // The lag phase and the steepest run are taken from every hour there is: a decided value
    // rests on all of them.
    int hours = 0;
    while (hours < static_cast<int>(in.hourly.size()) && has(in.hourly[static_cast<size_t>(hours)]))
        ++hours;
    if (!has(in.mark.from) || in.mark.from > hours - 1)
        return r;
    if (r.state == TCheckState::Passed || r.state == TCheckState::Failed)
        r.state = TCheckState::Undecidable;
    r.incomplete = in.mark.text;
    return r;
}

namespace {
// Verdicts last decided per row (UniqueNr), per group index. Written and read by whoever stores a
// slot (the measuring tick) and ForgetVerdicts (GUI thread); the mutex keeps them apart.
std::mutex g_seenMutex;
std::map<int, std::map<double, TVerdict>> g_seen;
// The listener: set by SetVerdictListener (GUI thread), called by whoever stores a slot. Its mutex
// is held during the calls, so a listener that is taken away is not called any more.
std::mutex g_listenerMutex;
TVerdictListener g_listener;
} // namespace

void PostVerdictChanges(const TRow& row) {
    if (!row.SpecialCellMode)
        return;
    const T301fResult res = Evaluate301f(Input301fOf(row), row.Verdict);
    std::vector<TVerdictChange> posts;
    {
        std::lock_guard lock(g_seenMutex);
        const bool known = g_seen.count(row.UniqueNr) != 0;
        auto& seen = g_seen[row.UniqueNr];
        for (const auto& g : res.groups) {
            if (g.verdict == TVerdict::Pending || g.verdict == TVerdict::Undecidable) {
                // Remembered as undecided only while nothing was decided before.
                seen.emplace(g.index, TVerdict::Pending);
                continue;
            }
            const auto it = seen.find(g.index);
            const bool changed = it == seen.end() || it->second != g.verdict;
            if (known && changed) {
                const std::string figure =
                    g.verdict == TVerdict::Ready
                        ? FormatText("Verdicts", "PassedAt", "%s % reached on day %s",
                                     RealToPointText(-2, row.Verdict.passLevel),
                                     RealToPointText(2, g.timeToPass))
                        : FormatText("Verdicts", "WindowClosed", "%s % at the end of the window",
                                     RealToPointText(1, has(g.atWindowEnd) ? g.atWindowEnd : g.last));
                posts.push_back(TVerdictChange{row.UniqueNr, row.Name, g.name, g.verdict,
                                               FormatText("Verdicts", "GroupDecided",
                                                          "Meas. series %s, group %s: %s (%s)", row.Name,
                                                          g.name, VerdictText(g.verdict), figure)});
            }
            seen[g.index] = g.verdict;
        }
    }
    // The message list has its own lock; it is not taken while ours is held.
    for (const auto& p : posts)
        AddMessage(p.text, true);
    if (posts.empty())
        return;
    std::lock_guard lock(g_listenerMutex);
    if (g_listener)
        for (const auto& p : posts)
            g_listener(p);
}

void SetVerdictListener(TVerdictListener listener) {
    std::lock_guard lock(g_listenerMutex);
    g_listener = std::move(listener);
}

void ForgetVerdicts(int uniqueNr) {
    std::lock_guard lock(g_seenMutex);
    g_seen.erase(uniqueNr);
}

void ForgetAllVerdicts() {
    std::lock_guard lock(g_seenMutex);
    g_seen.clear();
}

} // namespace oxv
