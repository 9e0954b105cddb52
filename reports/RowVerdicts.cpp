/*
 * Turns one row into a set of verdicts and then into text lines and a worksheet. RowVerdictsOf
 * does the gathering: it runs the 301F evaluation over the whole row, collects the data and bottle
 * figures of each group, and in amount mode also evaluates AT4 per cell and per sample. The line
 * functions and WriteResultsSheet only read the finished TRowVerdicts, so it must be filled first.
 * Its vectors are tied together by position: groups matches result.groups, and at4Results, at4Mass
 * and at4TS follow the row cells. Missing figures travel as kNoReal and are tested with has()
 * before they are used in arithmetic or shown.
 */
#include "RowVerdicts.h"

#include "At4.h"
#include "Cells.h"
#include "Conversions.h"
#include "RowSources.h"
#include "SlotMarks.h"
#include "StringTools.h"
#include "Texts.h"
#include "ThOD.h"
#include "XlsxWriter.h"

#include <algorithm>
#include <cmath>

namespace oxv {

namespace {

// Treats the no-value marker, NaN and infinity alike, so one test covers a figure that was not
// stored and one that a calculation spoiled.
bool has(double v) {
    return !IsNoValue(v) && std::isfinite(v);
}

// For figures that may be missing inside a longer sentence: the placeholder "-" keeps the sentence
// whole.
std::string num(int decimals, double v) {
    return has(v) ? RealToText(-20, decimals, v) : std::string("-");
}
// Has no guard of its own, so computed figures are tested with has() before they come here;
// settings are passed directly. The sign of `decimals` matters: the header's example shows the
// pass level, printed with -2, as 60, and a day, printed with 2, as 8.00.
std::string fig(int decimals, double v) {
    return RealToText(-20, decimals, v);
}

// Gives kNoReal both for an empty formula and for one that does not parse. A caller that must tell
// the two apart checks for the empty formula first, as the warnings below do. The flag picks
// whether nitrogen is taken to end as NO3 or as NH4.
double thodOf(const std::string& formula, bool no3) {
    if (formula.empty())
        return kNoReal;
    const auto f = ParseFormula(formula, nullptr);
    return f ? ThOD(*f, no3 ? TNitrogenEnd::NO3 : TNitrogenEnd::NH4) : kNoReal;
}

// The sample an AT4 cell belongs to: its group index when it has one, else its designation.
std::string sampleKey(const TRowCell& rc) {
    // The "I=" prefix keeps group index 1 apart from a cell whose designation is just "1".
    // Trimming lets designations that differ only in outer blanks fall together. Cells with
    // neither an index nor a designation share the empty key and so form one sample.
    return has(rc.Index) ? "I=" + RealToPointText(-5, rc.Index) : Trim(rc.Designation);
}

} // namespace

// Works in a fixed order: settings and input first, since the evaluation needs both, then the
// groups with their bottles, then AT4. The AT4 part does not depend on the group loop.
TRowVerdicts RowVerdictsOf(const TRow& row) {
    TRowVerdicts v;
    v.rowName = row.Name;
    v.settings = row.Verdict;
    v.running = row.State == 4;
    v.oecd = row.SpecialCellMode;
    v.input = Input301fOf(row);
    v.result = Evaluate301f(v.input, v.settings);
    // RowCells is indexed from 1 to this count below, so the clamp keeps a stored count that is
    // negative or too large from reaching outside the array.
    const int nrCells = std::clamp(row.NrCells, 0, kMaxRowCells);
    // A test length of zero or less falls back to 28 days. The value limits both the list of
    // reported days and the slot search; v.settings itself keeps what was stored.
    const double testDays = v.settings.testDays > 0 ? v.settings.testDays : 28.0;
    for (std::size_t gi = 0; gi < v.input.groups.size(); ++gi) {
        const auto& g = v.input.groups[gi];
        TVerdictGroup info;
        info.index = g.index;
        info.name = g.name;
        for (int nr : g.cellNrs)
            info.cells += (info.cells.empty() ? "" : ", ") + IntToText(nr);
        for (int i = 1; i <= nrCells; ++i) {
            const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
            // The reference group gathers cells by mode and leaves cancelled ones out here; other
            // groups gather cells by mode and group index, cancelled ones included. A cancelled
            // check cell can therefore still supply group data and raise warnings.
            const bool member = g.index == kReferenceIndex && g.reference
                                    ? rc.Mode == 3 && rc.State != cs_Cancelled
                                    : rc.Mode == 1 && rc.Index == g.index;
            if (!member)
                continue;
            // The bottle loop below pairs rowCells[b] with replicates[b] and cellNrs[b], so a
            // cancelled cell must not take a place in this list.
            if (rc.State != cs_Cancelled)
                info.rowCells.push_back(i);
            // Holds until a member with a P(TC) is found, so the fields come together from the
            // first such cell. When no member has one, each pass overwrites them and the last
            // member's values remain.
            if (!has(info.ptc)) {
                info.ptc = rc.PTC;
                info.bth1 = rc.BTh1;
                info.designation = rc.Designation;
                info.refPtc = rc.RefPTC;
                info.refBth1 = rc.RefBTh1;
                info.refFormula = rc.RefFormula;
            }
            // Looked up apart from the P(TC) data, so the formula may come from a different cell.
            // The nitrogen flag and the ThOD are taken along with it, as they only make sense with
            // that formula.
            if (info.formula.empty() && !rc.Formula.empty()) {
                info.formula = rc.Formula;
                info.no3 = rc.FormulaNO3;
                info.thod = thodOf(rc.Formula, rc.FormulaNO3);
            }
            // A BTh1 that is not the ThOD of the cell's own formula.
            const std::string cell =
                FormatText("Verdicts", "CellNr", "cell %s", IntToText(TCells::shownNumber(rc.CellNr)));
            // Runs for each member, not just the one that supplied the group data, so a single
            // deviating cell in a group is named.
            if (!rc.Formula.empty()) {
                const double thod = thodOf(rc.Formula, rc.FormulaNO3);
                if (!has(thod)) {
                    // thodOf drops the parser's message, so the formula is parsed a second time
                    // just to fetch the text for the warning.
                    std::string error;
                    ParseFormula(rc.Formula, &error);
                    v.warnings.push_back(g.name + ", " + cell + ": " + error);
                } else if (has(rc.BTh1) && std::fabs(rc.BTh1 - thod) > 0.01 * thod) {
                    // The tolerance is 1 % of the ThOD. With a ThOD of 2.00 and a BTh1 of 2.03 the
                    // difference of 0.03 exceeds 0.02 and is reported as 1.5 %; a BTh1 of 2.01
                    // passes without a warning. The percentage keeps its sign, so a BTh1 below the
                    // ThOD shows as negative.
                    v.warnings.push_back(
                        g.name + ", " + cell + ": " +
                        FormatText("Verdicts", "BTh1Differs",
                                   "BTh1 %s differs from the ThOD of %s (%s mg O2/mg) by %s %",
                                   fig(-4, rc.BTh1), rc.Formula, fig(4, thod),
                                   fig(1, (rc.BTh1 - thod) / thod * 100.0)));
                }
            }
            // The same 1 % comparison for the reference substance in a toxicity control. It is
            // made only when its formula yields a ThOD.
            if (!rc.RefFormula.empty() && has(rc.RefBTh1)) {
                const double thod = thodOf(rc.RefFormula, rc.RefFormulaNO3);
                if (has(thod) && std::fabs(rc.RefBTh1 - thod) > 0.01 * thod)
                    v.warnings.push_back(
                        g.name + ", " + cell + ": " +
                        FormatText(
                            "Verdicts", "RefBTh1Differs",
                            "ThOD of the reference %s differs from the ThOD of %s (%s mg O2/mg) by %s %",
                            fig(-4, rc.RefBTh1), rc.RefFormula, fig(4, thod),
                            fig(1, (rc.RefBTh1 - thod) / thod * 100.0)));
            }
        }
        // result.groups is read with the index of input.groups, so both must keep the same order.
        // A group that is neither reference nor toxicity control keeps an empty role.
        if (v.result.groups[gi].reference)
            info.role = LookupText("Verdicts", "RoleReference", "reference");
        else if (v.result.groups[gi].toxicity)
            info.role = LookupText("Verdicts", "RoleToxicity", "toxicity control");
        // Per bottle, the figures of the days the rules name.
        const T301fGroupResult& r = v.result.groups[gi];
        // The fixed days are limited to the test length, with a tiny margin so that rounding does
        // not lose the last one: a test of 14 days lists days 7 and 14, one of 28 days all four.
        std::vector<std::pair<std::string, double>> days;
        for (double d : {7.0, 14.0, 21.0, 28.0})
            if (d <= testDays + 1e-9)
                days.push_back({LookupText("Verdicts", "Day", "day") + " " + RealToText(-20, -2, d), d});
        // Window days exist only once the degradation has reached the start of the window; without
        // one the bottles show the fixed days alone.
        if (has(r.windowStart)) {
            days.push_back({LookupText("Verdicts", "window start", "window start"), r.windowStart});
            days.push_back({LookupText("Verdicts", "window end", "window end"), r.windowEnd});
        }
        // Stops at the shorter of the two lists, so neither is read past its end if they differ in
        // length.
        for (std::size_t b = 0; b < g.replicates.size() && b < info.rowCells.size(); ++b) {
            TBottleFigures bf;
            bf.group = g.name;
            bf.cellNr = g.cellNrs[b];
            for (const auto& [label, d] : days) {
                TBottleDay bd;
                bd.label = label;
                bd.day = d;
                // The slot is counted from 0, as the vectors of the input are, while O2mgl counts
                // slots from 1, hence s + 1 for it alone. A negative result means no slot lies
                // near enough to the day.
                const int s = NearestSlot(v.input, d, testDays);
                if (s >= 0) {
                    bd.slotDay = v.input.days[static_cast<std::size_t>(s)];
                    bd.uptake = O2mgl(row, info.rowCells[b], s + 1);
                    const double blank = v.input.blank[static_cast<std::size_t>(s)];
                    // Uptake less the blank mean of the same slot: 120 mg/l in the bottle and 20
                    // mg/l in the blank give 100. If either is missing there is no figure, as
                    // subtracting the marker would yield a number that looks real.
                    bd.bod = has(bd.uptake) && has(blank) ? bd.uptake - blank : kNoReal;
                    bd.percent = g.replicates[b][static_cast<std::size_t>(s)];
                }
                // Added even when no slot was found, with the figures left at kNoReal, so all
                // bottles of a group carry the same days in the same order.
                bf.days.push_back(bd);
            }
            v.bottles.push_back(bf);
        }
        v.groups.push_back(info);
    }

    v.at4 = row.RowMode == 1 && nrCells > 0;
    if (v.at4) {
        // The data are never cut here: the row's own slots are all in the past. The hour table
        // holds four columns: the cells go through it four at a time.
        TAt4Source all = At4SourceOf(row, rowConversions());
        // Hours count from the test start, as the days of OECD 301F do: the first slot comes a
        // minute or more after it, and a 4-day test would end short of its last hour. At the start
        // the cells have taken up nothing yet.
        if (row.Start > 0 && !all.slotTimes.empty() && row.Start < all.slotTimes.front() - 1.0 / 86400) {
            // Times, values and mark positions have to shift together. With a new first entry at
            // the front, a first marked slot of 3 becomes 4; a position of 0 or less stays as it
            // is.
            all.slotTimes.insert(all.slotTimes.begin(), row.Start);
            for (auto& values : all.cellValues)
                values.insert(values.begin(), 0.0);
            for (int& first : all.firstMarkedSlot)
                first = first > 0 ? first + 1 : first;
        }
        const bool ended = row.State >= 6;
        // With 10 cells and four columns the passes cover cells 0 to 3, 4 to 7 and 8 to 9; the
        // last table is simply narrower. c counts cells from 0, while RowCells starts at 1, hence
        // c + 1 below.
        for (int c0 = 0; c0 < nrCells; c0 += kAt4Columns) {
            // The copy keeps the common slot times; only the lists per cell are then narrowed to
            // this pass.
            TAt4Source part = all;
            const int c1 = std::min(nrCells, c0 + kAt4Columns);
            part.cellValues.assign(all.cellValues.begin() + c0, all.cellValues.begin() + c1);
            part.firstMarkedSlot.assign(all.firstMarkedSlot.begin() + c0, all.firstMarkedSlot.begin() + c1);
            const TAt4Table table = TransferRowValues_to_at4(part, 1e9);
            for (int c = c0; c < c1; ++c) {
                const TRowCell& rc = row.RowCells[static_cast<std::size_t>(c + 1)];
                const std::size_t col = static_cast<std::size_t>(c - c0);
                TAt4ColumnInput in;
                in.cellNr = TCells::shownNumber(rc.CellNr);
                in.ended = ended;
                // 40 g at 50 % TS hold 20 g of dried matter, so an uptake of 150 mg becomes 7.5 mg
                // O2/g TS.
                const double dry = rc.Vol * rc.TS / 100.0; // g dried matter
                // Mass and TS are also tested one by one, because two negative values would
                // multiply to a positive amount. The lower bound keeps the division below from
                // blowing up on an almost empty cell; hourly stays empty in that case.
                in.noDriedMatter = !(has(dry) && dry > 0.0001 && rc.Vol > 0 && rc.TS > 0);
                if (!in.noDriedMatter)
                    for (int h = 0; h <= std::min(table.fullHours, kAt4LastHour); ++h) {
                        // The position in `hourly` is the hour itself, so an hour without a value
                        // is entered as kNoReal and not skipped.
                        const double mg = table.hours[static_cast<std::size_t>(h)][col];
                        in.hourly.push_back(has(mg) ? mg / dry : kNoReal);
                        // Set once, so it keeps the first marked hour of the column.
                        if (!has(in.mark.from) && table.marked[static_cast<std::size_t>(h)][col])
                            in.mark.from = h;
                    }
                if (has(in.mark.from))
                    in.mark.text = MarksText(MarksOfCells(row, {c + 1}));
                // Cancelled cells are evaluated too, so that entry c stays the result of row cell
                // c + 1. The grouping below and the lists of mass and TS rely on this.
                v.at4Results.push_back(EvaluateAt4(in, v.settings));
                v.at4Mass.push_back(rc.Vol);
                v.at4TS.push_back(rc.TS);
            }
        }
        // Replicates of one sample: the cells of one group index, else of one designation.
        std::vector<std::string> keys;
        // Runs parallel to `keys`; samples appear in the order in which their first cell stands in
        // the row.
        std::vector<std::vector<TAt4Result>> members;
        for (int c = 0; c < nrCells; ++c) {
            const TRowCell& rc = row.RowCells[static_cast<std::size_t>(c + 1)];
            // A cancelled cell keeps its own result line but does not count towards the figures of
            // its sample.
            if (rc.State == cs_Cancelled)
                continue;
            const std::string key = sampleKey(rc);
            auto it = std::find(keys.begin(), keys.end(), key);
            if (it == keys.end()) {
                keys.push_back(key);
                members.emplace_back();
                // Adding to `keys` may move its storage and invalidate `it`, so the iterator is
                // taken anew before its position is used.
                it = keys.end() - 1;
            }
            members[static_cast<std::size_t>(it - keys.begin())].push_back(
                v.at4Results[static_cast<std::size_t>(c)]);
        }
        for (std::size_t k = 0; k < keys.size(); ++k) {
            TAt4SampleResult sr = At4SampleOf(members[k], v.settings);
            sr.name = keys[k].empty() ? LookupText("Verdicts", "At4NoName", "(no designation)") : keys[k];
            v.at4Samples.push_back(sr);
        }
    }
    return v;
}

// `g` must be a valid index of result.groups. The line grows from left to right with what is
// known: verdict, incomplete slots, window, degradation at its end, day of the pass level.
std::string GroupVerdictLine(const TRowVerdicts& v, std::size_t g) {
    const T301fGroupResult& r = v.result.groups[g];
    std::string s = r.name + ": " + QualifiedVerdictText(r);
    if (!r.incomplete.empty())
        s += ": " + r.incomplete;
    // Without an evaluation "10 % not reached" would be a claim the data do not support, so the
    // line ends here.
    if (r.verdict == TVerdict::NotEvaluable)
        return s;
    if (has(r.windowStart))
        s += " - " + FormatText("Verdicts", "LineWindow", "window day %s .. %s", num(2, r.windowStart),
                                num(2, r.windowEnd));
    else
        s += " - " + LookupText("Verdicts", "LineNoWindow", "10 % not reached");
    if (has(r.atWindowEnd))
        s += ", " + FormatText("Verdicts", "LineAtEnd", "%s % at its end", num(1, r.atWindowEnd));
    if (has(r.timeToPass))
        s += ", " + FormatText("Verdicts", "LinePass", "%s % on day %s", fig(-2, v.settings.passLevel),
                               num(2, r.timeToPass));
    return s;
}

// Unlike the verdict line, this one does not stop at a group that is not evaluable: it shows the
// figures that exist and only drops the "not reached" phrases. The result may be empty.
std::string GroupWindowLine(const TRowVerdicts& v, std::size_t g) {
    const T301fGroupResult& r = v.result.groups[g];
    std::vector<std::string> parts;
    if (has(r.windowStart))
        parts.push_back(FormatText("Verdicts", "FigWindow", "10 % on day %s, window end day %s",
                                   num(2, r.windowStart), num(2, r.windowEnd)));
    else if (r.verdict != TVerdict::NotEvaluable)
        parts.push_back(LookupText("Verdicts", "LineNoWindow", "10 % not reached"));
    if (has(r.timeToPass))
        parts.push_back(FormatText("Verdicts", "FigPass", "time to %s %: %s d", fig(-2, v.settings.passLevel),
                                   num(2, r.timeToPass)));
    else if (r.verdict != TVerdict::NotEvaluable)
        parts.push_back(
            FormatText("Verdicts", "FigNoPass", "%s % not reached", fig(-2, v.settings.passLevel)));
    std::string s;
    for (const auto& p : parts)
        s += (s.empty() ? "" : "; ") + p;
    return s;
}

// Collects the known parts first, so the leading word "degradation" is written only when something
// follows it. With no figure at all the result is empty.
std::string GroupFiguresLine(const TRowVerdicts& v, std::size_t g) {
    const T301fGroupResult& r = v.result.groups[g];
    std::vector<std::string> parts;
    if (has(r.atWindowEnd))
        parts.push_back(
            FormatText("Verdicts", "FigAtWindowEnd", "at window end %s %", num(1, r.atWindowEnd)));
    if (has(r.plateauStart))
        parts.push_back(FormatText("Verdicts", "FigAtPlateau", "at plateau %s % (from day %s)",
                                   num(1, r.atPlateau), num(2, r.plateauStart)));
    // The value at the test end takes precedence; the latest value, with the day the data reach
    // to, stands in until it exists.
    if (has(r.atTestEnd))
        parts.push_back(FormatText("Verdicts", "FigAtTestEnd", "at test end %s %", num(1, r.atTestEnd)));
    else if (has(r.last))
        parts.push_back(FormatText("Verdicts", "FigLatest", "latest %s % (day %s)", num(1, r.last),
                                   num(2, v.result.dataDays)));
    if (parts.empty())
        return std::string();
    std::string s = LookupText("Verdicts", "FigDegradation", "degradation") + " ";
    for (std::size_t i = 0; i < parts.size(); ++i)
        s += (i ? ", " : "") + parts[i];
    return s;
}

std::string CheckLine(const TValidityCheck& c) {
    std::string state = CheckStateText(c.state);
    // The toxicity control tells about the test substance: inhibitory or not, no pass or fail.
    if (c.information && (c.state == TCheckState::Passed || c.state == TCheckState::Failed))
        state = c.note;
    // By now the state of an information check that has been decided is its note, which is why the
    // note is not appended again further down.
    std::string s = c.name + ": " + state;
    if (!c.incomplete.empty())
        s += ": " + c.incomplete;
    if (has(c.figure))
        s += " (" + fig(1, c.figure) + " " + c.unit + ")";
    if (!c.note.empty() && !(c.information && state == c.note))
        s += " - " + c.note;
    return s;
}

std::string TestValidityLine(const TRowVerdicts& v) {
    return LookupText("Verdicts", "TestValidity", "Test validity") + ": " +
           ValidityLine(v.result.validity, v.result.validityReason);
}

// AT4 is judged against an upper limit, so Passed means at or under it in words of the limit, not
// of the test. States not named here, a pending one included, read as not yet decided.
std::string At4StateText(TCheckState s) {
    switch (s) {
    case TCheckState::Passed:
        return LookupText("Verdicts", "At4Meets", "meets the limit");
    case TCheckState::Failed:
        return LookupText("Verdicts", "At4Exceeds", "exceeds the limit");
    case TCheckState::Undecidable:
        return LookupText("Verdicts", "NotDecidable", "not decidable");
    case TCheckState::NotEvaluable:
        return LookupText("Verdicts", "NotEvaluable", "not evaluable");
    default:
        return LookupText("Verdicts", "Pending", "not yet decided");
    }
}

// `c` counts cells from 0, cancelled ones included. For a cell that is not evaluable the specific
// reason replaces the general wording, if there is one.
std::string At4Line(const TRowVerdicts& v, std::size_t c) {
    const TAt4Result& r = v.at4Results[c];
    std::string s = FormatText("Verdicts", "At4Cell", "AT4 cell %s: ", IntToText(r.cellNr));
    s += r.state == TCheckState::NotEvaluable && !r.reason.empty() ? r.reason : At4StateText(r.state);
    if (!r.incomplete.empty())
        s += ": " + r.incomplete;
    // Either the final AT4 or the uptake so far is shown, not both; the final value wins.
    if (has(r.at4))
        s += " - AT4 = " + fig(2, r.at4) + " mg O2/g TS";
    else if (has(r.soFar))
        s += " - " + FormatText("Verdicts", "At4SoFar", "%s mg O2/g TS so far", fig(2, r.soFar));
    s += ", " + FormatText("Verdicts", "At4Limit", "limit %s", fig(-2, v.settings.at4Limit));
    // A lag of 0 hours is a finding and gets its own words; a lag that is not known adds nothing
    // to the line.
    if (has(r.lagHours))
        s += ", " + (r.lagHours == 0 ? LookupText("Verdicts", "NoLag", "no lag phase")
                                     : FormatText("Verdicts", "Lag", "lag phase %s h", num(0, r.lagHours)));
    return s;
}

// `k` is an index of at4Samples, not a cell. Unlike the line of a cell, the reason here follows
// the state and does not replace it.
std::string At4SampleLine(const TRowVerdicts& v, std::size_t k) {
    const TAt4SampleResult& r = v.at4Samples[k];
    std::string cells;
    for (int nr : r.cellNrs)
        cells += (cells.empty() ? "" : ", ") + IntToText(nr);
    std::string s = FormatText("Verdicts", "At4Sample", "AT4 sample %s (cells %s): ", r.name, cells);
    s += At4StateText(r.state);
    if (!r.reason.empty())
        s += ": " + r.reason;
    if (has(r.mean)) {
        s += " - " + FormatText("Verdicts", "At4Mean", "mean %s mg O2/g TS", fig(2, r.mean));
        // A spread says nothing about a single cell, so it is shown from two cells on. The
        // standard deviation depends only on whether it has a value.
        if (r.cellNrs.size() >= 2 && has(r.spread))
            s += ", " + FormatText("Verdicts", "At4Spread", "spread %s", fig(2, r.spread));
        if (has(r.sd))
            s += ", " + FormatText("Verdicts", "At4Sd", "s = %s", fig(2, r.sd));
    }
    s += ", " + FormatText("Verdicts", "At4Limit", "limit %s", fig(-2, v.settings.at4Limit));
    return s;
}

// `r` is the next free row and each block leaves it below its last line, so blocks can be absent
// without gaps in the numbering. The title takes row 1 and the first block starts in row 3. A row
// with neither check groups nor AT4 still gets its settings.
void WriteResultsSheet(xlsx::TXlsxWriter& w, const TRowVerdicts& v) {
    w.addSheet("Results");
    // A missing figure leaves the cell empty; writing the marker would put a false number into the
    // sheet and into sums made from it.
    auto n = [&](int r, int c, double x) {
        if (has(x))
            w.number(r, c, x);
    };
    int r = 1;
    w.text(r, 1, "Results");
    w.text(r++, 2, v.rowName);
    ++r;
    if (v.oecd) {
        const char* head[] = {"Group",
                              "Index",
                              "Role",
                              "Cells",
                              "P(TC) mg/l",
                              "BTh1 mg O2/mg",
                              "Formula",
                              "ThOD from formula mg O2/mg",
                              "Window start (d)",
                              "Window end (d)",
                              "Degradation at window end (%)",
                              "Plateau start (d)",
                              "Degradation at plateau (%)",
                              "Degradation at test end (%)",
                              "Time to pass level (d)",
                              "Latest degradation (%)",
                              "Verdict",
                              "Incomplete slots",
                              "Validity"};
        // The columns below are written by fixed numbers, so a heading added or moved here needs
        // the same change there, and in the block of eight figures.
        for (int c = 0; c < static_cast<int>(std::size(head)); ++c)
            w.text(r, c + 1, head[c]);
        ++r;
        for (std::size_t g = 0; g < v.result.groups.size(); ++g, ++r) {
            const auto& res = v.result.groups[g];
            // Relies on v.groups having been filled in the order of result.groups.
            const auto& info = v.groups[g];
            w.text(r, 1, res.name);
            n(r, 2, res.index);
            w.text(r, 3, info.role);
            w.text(r, 4, info.cells);
            n(r, 5, info.ptc);
            n(r, 6, info.bth1);
            w.text(r, 7, info.formula.empty() ? "" : info.formula + (info.no3 ? " (NO3)" : " (NH4)"));
            // Tested before rounding, so that the marker is not put through RoundForExport and
            // then taken for a figure.
            n(r, 8, has(info.thod) ? xlsx::RoundForExport(info.thod, -4) : kNoReal);
            // These fill columns 9 to 16, so their order has to follow the headings from "Window
            // start (d)" to "Latest degradation (%)".
            const double figures[] = {res.windowStart, res.windowEnd, res.atWindowEnd, res.plateauStart,
                                      res.atPlateau,   res.atTestEnd, res.timeToPass,  res.last};
            for (int c = 0; c < 8; ++c)
                n(r, 9 + c, has(figures[c]) ? xlsx::RoundForExport(figures[c], -4) : kNoReal);
            w.text(r, 17, VerdictText(res.verdict));
            // The column does double duty: for a group that is not evaluable it gives the reason,
            // otherwise the incomplete slots. The validity column stays blank for such a group.
            w.text(r, 18, res.verdict == TVerdict::NotEvaluable ? res.reason : res.incomplete);
            w.text(r, 19,
                   res.verdict == TVerdict::NotEvaluable ? std::string()
                                                         : ValidityLine(res.validity, res.validityReason));
        }
        // With two groups the table ends in row 5 and the checks begin in row 8, leaving two blank
        // rows.
        r += 2;
        const char* checkHead[] = {"Validity check", "State", "Figure", "Unit", "Note", "Incomplete slots"};
        for (int c = 0; c < 6; ++c)
            w.text(r, c + 1, checkHead[c]);
        ++r;
        for (const auto& c : v.result.checks) {
            w.text(r, 1, c.name);
            w.text(r, 2, CheckStateText(c.state));
            n(r, 3, has(c.figure) ? xlsx::RoundForExport(c.figure, -4) : kNoReal);
            w.text(r, 4, c.unit);
            w.text(r, 5, c.note);
            w.text(r++, 6, c.incomplete);
        }
        w.text(r, 1, LookupText("Verdicts", "TestValidity", "Test validity"));
        w.text(r++, 2, ValidityLine(v.result.validity, v.result.validityReason));
        for (const auto& warning : v.warnings)
            w.text(r++, 1, warning);
        r += 1;
    }
    if (v.at4) {
        const char* head[] = {"AT4 cell",           "Mass (g)",
                              "Dried matter (%)",   "Lag phase (h)",
                              "AT4 (mg O2/g TS)",   "Uptake so far (mg O2/g TS)",
                              "Limit (mg O2/g TS)", "Verdict",
                              "Incomplete slots",   "Reason"};
        for (int c = 0; c < 10; ++c)
            w.text(r, c + 1, head[c]);
        ++r;
        // One line per row cell, cancelled ones included; mass and TS are read at the same
        // position as the result.
        for (std::size_t c = 0; c < v.at4Results.size(); ++c, ++r) {
            const TAt4Result& a = v.at4Results[c];
            w.number(r, 1, a.cellNr);
            n(r, 2, v.at4Mass[c]);
            n(r, 3, v.at4TS[c]);
            n(r, 4, a.lagHours);
            n(r, 5, has(a.at4) ? xlsx::RoundForExport(a.at4, -4) : kNoReal);
            n(r, 6, has(a.soFar) ? xlsx::RoundForExport(a.soFar, -4) : kNoReal);
            n(r, 7, v.settings.at4Limit);
            w.text(r, 8, At4StateText(a.state));
            w.text(r, 9, a.incomplete);
            w.text(r, 10, a.reason);
        }
        r += 1;
        const char* sampleHead[] = {
            "AT4 sample", "Cells", "Mean AT4 (mg O2/g TS)", "Spread (mg O2/g TS)", "Standard deviation",
            "Verdict",    "Reason"};
        for (int c = 0; c < 7; ++c)
            w.text(r, c + 1, sampleHead[c]);
        ++r;
        // Cancelled cells are missing from these lists of cells, so a sample can name fewer cells
        // than the table above shows for it.
        for (const TAt4SampleResult& a : v.at4Samples) {
            std::string cells;
            for (int nr : a.cellNrs)
                cells += (cells.empty() ? "" : ", ") + IntToText(nr);
            w.text(r, 1, a.name);
            w.text(r, 2, cells);
            n(r, 3, has(a.mean) ? xlsx::RoundForExport(a.mean, -4) : kNoReal);
            n(r, 4, has(a.spread) ? xlsx::RoundForExport(a.spread, -4) : kNoReal);
            n(r, 5, has(a.sd) ? xlsx::RoundForExport(a.sd, -4) : kNoReal);
            w.text(r, 6, At4StateText(a.state));
            w.text(r++, 7, a.reason);
        }
        r += 1;
    }
    // Written with the results so that the sheet shows which limits the verdicts rest on. These
    // are the values as stored: a test length of zero appears as 0, although the bottle days were
    // then chosen for 28.
    const std::pair<const char*, double> settings[] = {
        {"Test length (d)", v.settings.testDays},
        {"Pass level (% ThOD)", v.settings.passLevel},
        {"Plateau: rise over 3 days below (points)", v.settings.plateauRise},
        {"Reference group index", v.settings.referenceIndex},
        {"Toxicity control group index", v.settings.toxicityIndex},
        {"AT4 lag: run of hours", v.settings.at4LagHours},
        {"AT4 lag: percent of the steepest run", v.settings.at4LagPercent},
        {"AT4 days after the lag phase", v.settings.at4Days},
        {"AT4 limit (mg O2/g TS)", v.settings.at4Limit}};
    w.text(r++, 1, "Settings");
    for (const auto& [label, value] : settings) {
        w.text(r, 1, label);
        n(r++, 2, value);
    }
}

} // namespace oxv
