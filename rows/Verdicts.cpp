#include "Verdicts.h"

#include "Cells.h"
#include "Conversions.h"
#include "Messages.h"
#include "Row.h"
#include "SlotMarks.h"
#include "Texts.h"
#include "ThOD.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace oxv {

namespace {

constexpr double NV = kNoReal;
// Slot times are whole seconds: times this close count as equal.
constexpr double kTol = 1.0 / 86400.0;

bool has(double v) {
    return !IsNoValue(v) && std::isfinite(v);
}

double valueAt(const std::vector<double>& v, int s) {
    return s >= 0 && s < static_cast<int>(v.size()) ? v[static_cast<size_t>(s)] : NV;
}

// The measuring interval: as given, or the median spacing of the slots when that is longer
// (slots stored more seldom than the row's interval says, e.g. data brought in from elsewhere).
double intervalOf(const T301fInput& in) {
    const double given = in.interval > 0 && std::isfinite(in.interval) ? in.interval : 0;
    std::vector<double> gaps;
    for (std::size_t s = 1; s < in.days.size(); ++s)
        if (in.days[s] > in.days[s - 1])
            gaps.push_back(in.days[s] - in.days[s - 1]);
    if (gaps.empty())
        return given;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    return std::max(given, gaps[gaps.size() / 2]);
}

// Slot times and values limited to the test: slots after the test end do not count. The figure
// of a day is the value of the slot nearest to it within half an interval (the earlier of two as
// near): with slots at a fixed interval no later slot can come nearer, so it is final as soon as
// it is there.
struct TSeries {
    const std::vector<double>& days;
    int n;       // slots within the test
    double half; // half an interval, in days

    int nearest(double d) const {
        int best = -1;
        for (int s = 0; s < n; ++s) {
            const double dist = std::fabs(days[static_cast<size_t>(s)] - d);
            if (dist <= half + kTol &&
                (best < 0 || dist < std::fabs(days[static_cast<size_t>(best)] - d) - kTol))
                best = s;
        }
        return best;
    }
    double at(const std::vector<double>& v, double d) const {
        const int s = nearest(d);
        return s < 0 ? NV : valueAt(v, s);
    }
    bool reaches(double d) const { return nearest(d) >= 0; }
    // The data go on to day d at least (a slot at or after it, or the test's end is reached):
    // nothing that happens before d can change any more.
    bool past(double d, double testDays) const {
        return n > 0 && (days[static_cast<size_t>(n - 1)] >= d - kTol || reaches(testDays));
    }
    // Time of the first slot whose value is at least level, interpolated linearly between it and
    // the slot before it; NV when none.
    double firstAtLeast(const std::vector<double>& v, double level) const {
        for (int s = 0; s < n; ++s) {
            const double x = valueAt(v, s);
            if (!has(x) || x < level)
                continue;
            const double t = days[static_cast<size_t>(s)];
            const double x0 = valueAt(v, s - 1);
            if (s == 0 || !has(x0) || x0 >= level || x <= x0)
                return t;
            const double t0 = days[static_cast<size_t>(s - 1)];
            return t0 + (level - x0) / (x - x0) * (t - t0);
        }
        return NV;
    }
    double lastValue(const std::vector<double>& v) const {
        for (int s = std::min(n, static_cast<int>(v.size())) - 1; s >= 0; --s)
            if (has(v[static_cast<size_t>(s)]))
                return v[static_cast<size_t>(s)];
        return NV;
    }
};

// Largest difference between the replicates at day d; NV when fewer than two have a value there.
double spreadAt(const TSeries& ser, const T301fGroupInput& g, double d) {
    double lo = NV, hi = NV;
    int count = 0;
    for (const auto& r : g.replicates) {
        const double v = ser.at(r, d);
        if (!has(v))
            continue;
        ++count;
        lo = has(lo) ? std::min(lo, v) : v;
        hi = has(hi) ? std::max(hi, v) : v;
    }
    return count >= 2 ? hi - lo : NV;
}

// "Reaches `level` by `day`", judged on the figure of that day: passed or failed once the data
// reach the day (or the test ends first), pending otherwise. The figure is the degradation at
// the day, or the latest one while pending. Without a reading near the day once the data have
// passed it, or when the row stopped before it, the check is not evaluable (`incomplete` says
// why). `decidedBy` gets the day the slots decided it.
TValidityCheck levelByDay(const TSeries& ser, const std::vector<double>& v, double level, double day,
                          double testDays, const std::string& incomplete, double& decidedBy) {
    TValidityCheck c;
    c.unit = "%";
    const double by = std::min(day, testDays);
    decidedBy = NV;
    if (ser.reaches(by) && has(ser.at(v, by))) {
        c.figure = ser.at(v, by);
        c.state = c.figure >= level ? TCheckState::Passed : TCheckState::Failed;
        decidedBy = by;
    } else if (ser.reaches(by) || ser.past(by, testDays)) {
        c.state = TCheckState::NotEvaluable;
        c.note = FormatText("Verdicts", "NoReading", "no reading on day %s", RealToText(-20, -2, by));
    } else if (!incomplete.empty()) {
        c.state = TCheckState::NotEvaluable;
        c.note = incomplete;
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
    return RealToText(-20, -2, d);
}
std::string fig(int decimals, double v) {
    return RealToText(-20, decimals, v);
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

// The validity that several checks give together: a failed one makes it not valid, then a
// missing input, an incomplete slot, a pending check, in this order.
struct TValidityOf {
    TValidity validity = TValidity::Valid;
    std::string reason;
    std::vector<std::string> failed, missing, undecidable;
    bool pending = false;
    void add(const TValidityCheck& c, const std::string& failedText) {
        switch (c.state) {
        case TCheckState::Failed:
            failed.push_back(failedText);
            break;
        case TCheckState::NotEvaluable:
            // The reason, without the figures that follow it.
            missing.push_back(c.note.substr(0, c.note.find(" - ")));
            break;
        case TCheckState::Undecidable:
            undecidable.push_back(c.incomplete);
            break;
        case TCheckState::Pending:
            pending = true;
            break;
        default:
            break;
        }
    }
    static std::string joined(const std::vector<std::string>& parts) {
        std::string s;
        for (const auto& p : parts)
            if (!p.empty() && s.find(p) == std::string::npos)
                s += (s.empty() ? "" : "; ") + p;
        return s;
    }
    void finish() {
        if (!failed.empty())
            validity = TValidity::NotValid, reason = joined(failed);
        else if (!missing.empty())
            validity = TValidity::NotEvaluable, reason = joined(missing);
        else if (!undecidable.empty())
            validity = TValidity::Undecidable, reason = joined(undecidable);
        else if (pending)
            validity = TValidity::Pending;
    }
};

// The mark of the given row cells in days since the test start.
TInputMark markOf(const TRow& row, const std::vector<int>& rowCells, TDateTime t0) {
    TInputMark m;
    const int first = FirstMarkedSlot(row, rowCells);
    if (first < 1)
        return m;
    m.from = row.RTV[static_cast<size_t>(first)].t - t0;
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
    case TVerdict::NotEvaluable:
        return LookupText("Verdicts", "NotEvaluable", "not evaluable");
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
    case TCheckState::NotApplicable:
        return LookupText("Verdicts", "NotApplicable", "not applicable");
    case TCheckState::NotEvaluable:
        return LookupText("Verdicts", "NotEvaluable", "not evaluable");
    default:
        return LookupText("Verdicts", "Undecided", "not yet decidable");
    }
}

std::string ValidityText(TValidity v) {
    switch (v) {
    case TValidity::Valid:
        return LookupText("Verdicts", "Valid", "valid");
    case TValidity::NotValid:
        return LookupText("Verdicts", "NotValid", "not valid");
    case TValidity::Undecidable:
        return LookupText("Verdicts", "NotDecidable", "not decidable");
    case TValidity::NotEvaluable:
        return LookupText("Verdicts", "NotEvaluable", "not evaluable");
    default:
        return LookupText("Verdicts", "Undecided", "not yet decidable");
    }
}

std::string ValidityLine(TValidity v, const std::string& reason) {
    std::string s = ValidityText(v);
    if (!reason.empty() && v != TValidity::Valid && v != TValidity::Pending)
        s += ": " + reason;
    return s;
}

namespace {
// "valid", "not valid: reference failed", "validity not yet decidable", ... of a group's verdict.
std::string validityPhrase(const T301fGroupResult& r) {
    return r.validity == TValidity::Pending
               ? LookupText("Verdicts", "ValidityPending", "validity not yet decidable")
           : r.validity == TValidity::Undecidable
               ? LookupText("Verdicts", "ValidityNotDecidable", "validity not decidable")
               : ValidityLine(r.validity, r.validityReason);
}
} // namespace

std::string QualifiedVerdictText(const T301fGroupResult& r) {
    if (r.verdict == TVerdict::NotEvaluable)
        return VerdictText(r.verdict) + (r.reason.empty() ? "" : ": " + r.reason);
    if (r.verdict != TVerdict::Ready && r.verdict != TVerdict::NotReady)
        return VerdictText(r.verdict);
    return VerdictText(r.verdict) + " (" + validityPhrase(r) + ")";
}

T301fResult Evaluate301f(const T301fInput& in, const TVerdictSettings& set) {
    T301fResult res;
    const double testDays = set.testDays > 0 ? set.testDays : 28.0;
    const double half = intervalOf(in) / 2.0;
    int n = 0;
    while (n < static_cast<int>(in.days.size()) && in.days[static_cast<size_t>(n)] <= testDays + half + kTol)
        ++n;
    const TSeries ser{in.days, n, half};
    res.dataDays = n > 0 ? in.days[static_cast<size_t>(n - 1)] : 0;
    const bool ended = ser.reaches(testDays);
    // A stopped row whose data end before the test end: what they leave open stays open.
    const std::string incomplete =
        in.stopped && !ended ? FormatText("Verdicts", "DataEnd", "incomplete: the data end on day %s",
                                          RealToText(-20, 2, res.dataDays))
                             : std::string();

    for (const auto& g : in.groups) {
        T301fGroupResult r;
        r.index = g.index;
        r.name = g.name;
        if (!g.notEvaluable.empty()) {
            r.verdict = TVerdict::NotEvaluable;
            r.reason = g.notEvaluable;
            r.validity = TValidity::NotEvaluable;
            r.validityReason = g.notEvaluable;
            res.groups.push_back(r);
            continue;
        }
        r.last = ser.lastValue(g.mean);
        r.windowStart = ser.firstAtLeast(g.mean, kWindowStartLevel);
        r.timeToPass = ser.firstAtLeast(g.mean, set.passLevel);
        if (ended)
            r.atTestEnd = ser.at(g.mean, testDays);
        if (has(r.windowStart)) {
            r.windowEnd = std::min(r.windowStart + kWindowDays, testDays);
            if (ser.past(r.windowEnd, testDays))
                r.atWindowEnd = ser.at(g.mean, r.windowEnd);
            // Plateau: from the window start, the first slot after which the degradation stays
            // within plateauRise of it up to the end of the data, for 3 days at least.
            for (int s = 0; s < n; ++s) {
                const double d0 = in.days[static_cast<size_t>(s)];
                const double a = valueAt(g.mean, s);
                if (d0 < r.windowStart - kTol || !has(a))
                    continue;
                if (!ser.reaches(d0 + kPlateauDays))
                    continue; // no reading 3 days later (a gap, or the data end there)
                bool flat = true;
                for (int u = s + 1; u < n && flat; ++u)
                    flat = !has(valueAt(g.mean, u)) || valueAt(g.mean, u) - a < set.plateauRise;
                if (flat) {
                    r.plateauStart = d0;
                    r.atPlateau = ser.at(g.mean, d0 + kPlateauDays);
                    break;
                }
            }
        }
        if (has(r.windowStart) && has(r.timeToPass) && r.timeToPass <= r.windowEnd + kTol)
            r.verdict = TVerdict::Ready;
        else if ((has(r.windowEnd) && ser.past(r.windowEnd, testDays)) || ended)
            r.verdict = TVerdict::NotReady;
        else if (!incomplete.empty()) {
            r.verdict = TVerdict::NotEvaluable;
            r.reason = r.validityReason = incomplete;
            r.validity = TValidity::NotEvaluable;
        }
        // The slots the verdict was taken from: up to the pass (and the window start), or up to
        // the end of the window (or of the test) that passed without it.
        double decidedBy = NV;
        if (r.verdict == TVerdict::Ready)
            decidedBy = std::max(r.windowStart, r.timeToPass);
        else if (r.verdict == TVerdict::NotReady)
            decidedBy = has(r.windowEnd) && ser.past(r.windowEnd, testDays) ? r.windowEnd : testDays;
        holdBack(r, g.mark, decidedBy, res.dataDays);
        res.groups.push_back(r);
    }

    // Validity of the test: the reference and the blank.
    TValidityOf test;
    {
        // The reference group set, else the group of the cells in mode "reference".
        const T301fGroupInput* ref = groupOf(in, set.referenceIndex);
        if (!has(set.referenceIndex))
            for (const auto& g : in.groups)
                if (g.reference && g.index == kReferenceIndex && !ref)
                    ref = &g;
        for (std::size_t gi = 0; gi < in.groups.size(); ++gi)
            res.groups[gi].reference = &in.groups[gi] == ref;
        TValidityCheck c;
        if (ref && !ref->notEvaluable.empty()) {
            c.unit = "%";
            c.state = TCheckState::NotEvaluable;
            c.note = ref->notEvaluable == in.noBlank ? in.noBlank : ref->name + ": " + ref->notEvaluable;
        } else if (ref) {
            double decidedBy = NV;
            c = levelByDay(ser, ref->mean, set.passLevel, kReferenceDay, testDays, incomplete, decidedBy);
            holdBack(c, ref->mark, decidedBy, res.dataDays);
        } else {
            c.unit = "%";
            c.state = TCheckState::NotEvaluable;
            c.note = LookupText("Verdicts", "NoReference", "no reference group set");
        }
        c.name = FormatText("Verdicts", "CheckReference", "Reference substance reaches %s % by day %s",
                            fig(-2, set.passLevel), dayText(kReferenceDay));
        test.add(c, LookupText("Verdicts", "ReferenceFailed", "reference failed"));
        res.checks.push_back(c);
    }
    {
        TValidityCheck c;
        const double by = std::min(kBlankDay, testDays);
        c.name = FormatText("Verdicts", "CheckBlank", "Blank oxygen uptake at most %s mg O2/l at day %s",
                            fig(-2, kBlankLimit), dayText(by));
        c.unit = "mg/l";
        double highest = NV;
        double firstAbove = NV; // the day the uptake first passed the limit
        for (int s = 0; s < n && s < static_cast<int>(in.blank.size()); ++s)
            if (has(in.blank[static_cast<size_t>(s)]) &&
                in.days[static_cast<size_t>(s)] <= by + half + kTol) {
                highest = has(highest) ? std::max(highest, in.blank[static_cast<size_t>(s)])
                                       : in.blank[static_cast<size_t>(s)];
                if (!has(firstAbove) && in.blank[static_cast<size_t>(s)] > kBlankLimit)
                    firstAbove = in.days[static_cast<size_t>(s)];
            }
        double decidedBy = NV;
        if (!in.noBlank.empty()) {
            c.state = TCheckState::NotEvaluable;
            c.note = in.noBlank;
        } else if (ser.reaches(by)) {
            decidedBy = by;
            c.figure = ser.at(in.blank, by);
            c.state = has(c.figure) && c.figure <= kBlankLimit ? TCheckState::Passed : TCheckState::Failed;
            if (!has(c.figure)) {
                c.state = TCheckState::NotEvaluable;
                c.note = LookupText("Verdicts", "NoBlank", "no blank value");
            }
        } else {
            c.figure = ser.lastValue(in.blank);
            // The uptake only grows: above the limit before the day is a failure already.
            if (has(highest) && highest > kBlankLimit)
                c.state = TCheckState::Failed, c.figure = highest, decidedBy = firstAbove;
            else if (!incomplete.empty())
                c.state = TCheckState::NotEvaluable, c.note = incomplete;
        }
        holdBack(c, in.blankMark, decidedBy, res.dataDays);
        test.add(c, LookupText("Verdicts", "BlankFailed", "blank uptake too high"));
        res.checks.push_back(c);
    }
    test.finish();
    res.validity = test.validity;
    res.validityReason = test.reason;

    // The replicates of each group, at the window end and at the test end (and at the plateau
    // when the curve stays flat to the end): failed as soon as one spread is too large.
    for (std::size_t gi = 0; gi < in.groups.size(); ++gi) {
        const T301fGroupInput& g = in.groups[gi];
        T301fGroupResult& r = res.groups[gi];
        TValidityCheck c;
        c.group = g.index;
        c.name = FormatText("Verdicts", "CheckReplicates", "Replicates of %s differ by less than %s points",
                            g.name, fig(-2, kReplicateSpread));
        c.unit = "%";
        double decidedBy = NV;
        if (g.replicates.size() < 2) {
            c.state = TCheckState::NotApplicable;
            c.note = LookupText("Verdicts", "OneBottle", "fewer than two bottles");
        } else if (!g.notEvaluable.empty()) {
            c.state = TCheckState::NotEvaluable;
            c.note = g.notEvaluable;
        } else {
            struct TPoint {
                const char* key;
                const char* text;
                double day;
            };
            std::vector<TPoint> points;
            if (has(r.windowEnd) && ser.past(r.windowEnd, testDays))
                points.push_back({"window end", "window end", r.windowEnd});
            if (ended) {
                points.push_back({"test end", "test end", testDays});
                if (has(r.plateauStart))
                    points.push_back({"plateau", "plateau", r.plateauStart + kPlateauDays});
            }
            std::sort(points.begin(), points.end(),
                      [](const TPoint& a, const TPoint& b) { return a.day < b.day; });
            // A point without a reading of two bottles (a gap in the data) is named and left out.
            bool failed = false;
            double failedAt = NV, lastPoint = NV;
            for (const TPoint& pt : points) {
                const double spread = spreadAt(ser, g, pt.day);
                c.note += (c.note.empty() ? "" : ", ") + LookupText("Verdicts", pt.key, pt.text) + " (" +
                          LookupText("Verdicts", "Day", "day") + " " + dayText(pt.day) + ")";
                if (!has(spread)) {
                    c.note += " " + LookupText("Verdicts", "NoReadingShort", "no reading");
                    continue;
                }
                c.note += " " + fig(1, spread);
                if (!has(c.figure) || spread > c.figure)
                    c.figure = spread;
                if (spread >= kReplicateSpread && (!failed || pt.day < failedAt))
                    failed = true, failedAt = pt.day;
                lastPoint = has(lastPoint) ? std::max(lastPoint, pt.day) : pt.day;
            }
            // A failure is decided by the slots up to it, a pass by all of them.
            decidedBy = failed ? failedAt : lastPoint;
            if (failed)
                c.state = TCheckState::Failed;
            else if (ended && has(lastPoint))
                c.state = TCheckState::Passed;
            else if (ended || !incomplete.empty()) {
                c.state = TCheckState::NotEvaluable;
                const std::string why = ended ? LookupText("Verdicts", "NoReplicateReading",
                                                           "no reading of two bottles at these points")
                                              : incomplete;
                c.note = c.note.empty() ? why : why + " - " + c.note;
            }
        }
        holdBack(c, g.mark, decidedBy, res.dataDays);
        // The group's result stands on the test's validity and on its own replicates.
        if (r.verdict != TVerdict::NotEvaluable) {
            TValidityOf v = test;
            v.validity = TValidity::Valid;
            v.add(c, FormatText("Verdicts", "ReplicatesFailed", "replicates differ by %s points",
                                fig(1, c.figure)));
            v.finish();
            r.validity = v.validity;
            r.validityReason = v.reason;
        }
        res.checks.push_back(c);
    }
    const T301fGroupInput* tox = groupOf(in, set.toxicityIndex);
    for (std::size_t gi = 0; gi < in.groups.size(); ++gi)
        res.groups[gi].toxicity = &in.groups[gi] == tox;
    if (has(set.toxicityIndex)) {
        TValidityCheck c;
        c.information = true;
        if (tox && !tox->notEvaluable.empty()) {
            c.unit = "%";
            c.state = TCheckState::NotEvaluable;
            c.note = tox->notEvaluable;
        } else if (tox) {
            double decidedBy = NV;
            c = levelByDay(ser, tox->mean, kToxicityLevel, kReferenceDay, testDays, incomplete, decidedBy);
            c.information = true;
            if (c.state == TCheckState::Failed)
                c.note = LookupText("Verdicts", "Inhibitory", "inhibitory");
            else if (c.state == TCheckState::Passed)
                c.note = LookupText("Verdicts", "NotInhibitory", "not inhibitory");
            holdBack(c, tox->mark, decidedBy, res.dataDays);
        } else {
            c.unit = "%";
            c.state = TCheckState::NotEvaluable;
            c.note = LookupText("Verdicts", "NoToxicity", "toxicity control group not found");
        }
        c.name = FormatText("Verdicts", "CheckToxicity", "Toxicity control reaches %s % by day %s",
                            fig(-2, kToxicityLevel), dayText(kReferenceDay));
        res.checks.push_back(c);
    }
    return res;
}

int NearestSlot(const T301fInput& in, double d, double testDays) {
    const double half = intervalOf(in) / 2.0;
    int n = 0;
    while (n < static_cast<int>(in.days.size()) && in.days[static_cast<size_t>(n)] <= testDays + half + kTol)
        ++n;
    return TSeries{in.days, n, half}.nearest(d);
}

T301fInput Input301fOf(const TRow& row) {
    T301fInput in;
    const int slots = std::max(0, std::min(row.iRTV, static_cast<int>(row.RTV.size()) - 1));
    if (slots == 0)
        return in;
    // Days count from the test start (the row's start, the inoculation); a start after the first
    // slot (an edited row) counts from the first slot.
    const TDateTime first = row.RTV[1].t;
    const TDateTime t0 = row.Start > 0 && row.Start <= first + kTol ? row.Start : first;
    in.interval = row.intInterval > 0 && std::isfinite(row.intInterval) ? row.intInterval : 0;
    in.stopped = row.State >= 6;
    const int nrCells = std::min(row.NrCells, kMaxRowCells);
    int blanks = 0;
    for (int i = 1; i <= nrCells; ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        blanks += rc.Mode == 2 && rc.State != cs_Cancelled ? 1 : 0;
    }
    for (int s = 1; s <= slots; ++s) {
        in.days.push_back(row.RTV[static_cast<std::size_t>(s)].t - t0);
        double sum = 0;
        int count = 0;
        for (int i = 1; i <= nrCells; ++i) {
            const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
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
    if (blanks == 0)
        in.noBlank = LookupText("Verdicts", "NoBlank", "no blank value");
    const std::vector<int> blankCells = CellsUsedBy(row, TDerived::BlankMean);
    in.blankMark = markOf(row, blankCells, t0);

    // One group of bottles: each bottle's degradation against its own theoretical demand in mg/l.
    auto makeGroup = [&](T301fGroupInput& g, const std::vector<int>& bottles) {
        std::vector<int> used = bottles;
        used.insert(used.end(), blankCells.begin(), blankCells.end());
        std::sort(used.begin(), used.end());
        g.mark = markOf(row, used, t0);
        std::vector<std::string> missing;
        if (!in.noBlank.empty())
            missing.push_back(in.noBlank);
        for (int i : bottles) {
            const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
            const std::string cell =
                FormatText("Verdicts", "CellNr", "cell %s", IntToText(TCells::shownNumber(rc.CellNr)));
            // mg O2/l the bottle's substances can take up.
            double demand = NV;
            if (!has(rc.PTC) || rc.PTC <= 0)
                missing.push_back(cell + ": " + LookupText("Verdicts", "NoPTC", "no P(TC)"));
            else if (!has(rc.BTh1) || rc.BTh1 <= 0)
                missing.push_back(cell + ": " + LookupText("Verdicts", "NoBTh1", "no BTh1"));
            else
                demand = rc.PTC * rc.BTh1;
            if (g.toxicity && has(demand) && has(rc.RefPTC) && rc.RefPTC > 0) {
                double refThod = rc.RefBTh1;
                if ((!has(refThod) || refThod <= 0) && !rc.RefFormula.empty())
                    if (const auto f = ParseFormula(rc.RefFormula, nullptr))
                        refThod = ThOD(*f, rc.RefFormulaNO3 ? TNitrogenEnd::NO3 : TNitrogenEnd::NH4);
                if (has(refThod) && refThod > 0)
                    demand += rc.RefPTC * refThod;
                else
                    missing.push_back(
                        cell + ": " +
                        LookupText("Verdicts", "NoRefThOD", "no ThOD of the reference substance"));
            }
            std::vector<double> d;
            for (int s = 1; s <= slots; ++s) {
                const double x = O2mgl(row, i, s);
                const double b = in.blank[static_cast<std::size_t>(s - 1)];
                d.push_back(has(x) && has(b) && has(demand) ? (x - b) / demand * 100.0 : NV);
            }
            g.replicates.push_back(std::move(d));
            g.cellNrs.push_back(TCells::shownNumber(rc.CellNr));
        }
        for (const auto& m : missing)
            if (g.notEvaluable.find(m) == std::string::npos)
                g.notEvaluable += (g.notEvaluable.empty() ? "" : "; ") + m;
        for (int s = 0; s < slots; ++s) {
            double sum = 0;
            int count = 0;
            for (const auto& r : g.replicates)
                if (has(r[static_cast<std::size_t>(s)]))
                    sum += r[static_cast<std::size_t>(s)], ++count;
            g.mean.push_back(count > 0 ? sum / count : NV);
        }
    };

    for (int k = 1; k <= std::min(row.NrSpecialCells - 1, kMaxSpecialCells); ++k) {
        T301fGroupInput g;
        g.index = row.SpecialCells[static_cast<size_t>(k)].Index;
        g.name = "I=" + RealToPointText(-5, g.index);
        g.reference = has(row.Verdict.referenceIndex) && g.index == row.Verdict.referenceIndex;
        g.toxicity = has(row.Verdict.toxicityIndex) && g.index == row.Verdict.toxicityIndex;
        std::vector<int> bottles;
        for (int i = 1; i <= nrCells; ++i) {
            const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
            if (rc.Mode == 1 && rc.State != cs_Cancelled && rc.Index == g.index)
                bottles.push_back(i);
        }
        makeGroup(g, bottles);
        in.groups.push_back(std::move(g));
    }
    // Without a reference group set, the cells in mode "reference" are the reference.
    if (!has(row.Verdict.referenceIndex)) {
        std::vector<int> bottles;
        for (int i = 1; i <= nrCells; ++i) {
            const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
            if (rc.Mode == 3 && rc.State != cs_Cancelled)
                bottles.push_back(i);
        }
        if (!bottles.empty()) {
            T301fGroupInput g;
            g.index = kReferenceIndex;
            g.name = LookupText("Verdicts", "RefGroup", "Ref");
            g.reference = true;
            makeGroup(g, bottles);
            in.groups.push_back(std::move(g));
        }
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
    if (in.noDriedMatter) {
        TAt4Result r;
        r.cellNr = in.cellNr;
        r.state = TCheckState::NotEvaluable;
        r.reason = LookupText("Verdicts", "NoDriedMatter", "no dried matter");
        return r;
    }
    TAt4Result r = evaluateAt4Values(in, set);
    // The lag phase and the steepest run are taken from every hour there is: a decided value
    // rests on all of them.
    int hours = 0;
    while (hours < static_cast<int>(in.hourly.size()) && has(in.hourly[static_cast<size_t>(hours)]))
        ++hours;
    if (has(in.mark.from) && in.mark.from <= hours - 1) {
        if (r.state == TCheckState::Passed || r.state == TCheckState::Failed)
            r.state = TCheckState::Undecidable;
        r.incomplete = in.mark.text;
    }
    // A stopped row whose data end before the lag phase and the days after it: no more come.
    if (in.ended && r.state == TCheckState::Pending) {
        r.state = TCheckState::NotEvaluable;
        r.reason = LookupText("Verdicts", "At4Incomplete", "incomplete");
    }
    return r;
}

TAt4SampleResult At4SampleOf(const std::vector<TAt4Result>& replicates, const TVerdictSettings& set) {
    TAt4SampleResult s;
    std::vector<double> values;
    bool pending = false, undecidable = false;
    for (const TAt4Result& r : replicates) {
        s.cellNrs.push_back(r.cellNr);
        const std::string cell = FormatText("Verdicts", "CellNr", "cell %s", IntToText(r.cellNr));
        if (r.state == TCheckState::NotEvaluable)
            s.reason += (s.reason.empty() ? "" : "; ") + cell + ": " + r.reason;
        else if (r.state == TCheckState::Undecidable)
            undecidable = true;
        else if (!has(r.at4))
            pending = true;
        else
            values.push_back(r.at4);
    }
    if (!values.empty()) {
        double sum = 0;
        for (double v : values)
            sum += v;
        s.mean = sum / static_cast<double>(values.size());
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        s.spread = *hi - *lo;
        if (values.size() >= 2) {
            double q = 0;
            for (double v : values)
                q += (v - s.mean) * (v - s.mean);
            s.sd = std::sqrt(q / static_cast<double>(values.size() - 1));
        }
    }
    if (!s.reason.empty())
        s.state = TCheckState::NotEvaluable;
    else if (undecidable)
        s.state = TCheckState::Undecidable;
    else if (pending || values.empty())
        s.state = TCheckState::Pending;
    else
        s.state = s.mean <= set.at4Limit ? TCheckState::Passed : TCheckState::Failed;
    return s;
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
            // Only a verdict is told: not one that cannot be decided or evaluated.
            if (g.verdict == TVerdict::Pending || g.verdict == TVerdict::Undecidable ||
                g.verdict == TVerdict::NotEvaluable) {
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
                                     fig(-2, row.Verdict.passLevel), fig(2, g.timeToPass))
                        : FormatText("Verdicts", "WindowClosed", "%s % at the end of the window",
                                     fig(1, has(g.atWindowEnd) ? g.atWindowEnd : g.last));
                posts.push_back(TVerdictChange{row.UniqueNr, row.Name, g.name, g.verdict,
                                               FormatText("Verdicts", "GroupDecided",
                                                          "Meas. series %s, group %s: %s (%s)", row.Name,
                                                          g.name, VerdictText(g.verdict), figure) +
                                                   // The validity as far as it is known now.
                                                   " - " + validityPhrase(g)});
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
