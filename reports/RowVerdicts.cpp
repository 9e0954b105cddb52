#include "RowVerdicts.h"

#include "At4.h"
#include "Cells.h"
#include "RowSources.h"
#include "SlotMarks.h"
#include "Texts.h"
#include "ThOD.h"
#include "XlsxWriter.h"

#include <algorithm>
#include <cmath>

namespace oxv {

namespace {

bool has(double v) {
    return !IsNoValue(v) && std::isfinite(v);
}

std::string num(int decimals, double v) {
    return has(v) ? RealToPointText(decimals, v) : std::string("-");
}

} // namespace

TRowVerdicts RowVerdictsOf(const TRow& row) {
    TRowVerdicts v;
    v.rowName = row.Name;
    v.settings = row.Verdict;
    v.running = row.State == 4;
    v.oecd = row.SpecialCellMode;
    v.input = Input301fOf(row);
    v.result = Evaluate301f(v.input, v.settings);
    const int nrCells = std::clamp(row.NrCells, 0, kMaxRowCells);
    for (const auto& g : v.input.groups) {
        TVerdictGroup info;
        info.index = g.index;
        info.name = g.name;
        for (int nr : g.cellNrs)
            info.cells += (info.cells.empty() ? "" : ", ") + IntToText(nr);
        for (int i = 1; i <= nrCells; ++i) {
            const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
            if (rc.Mode != 1 || rc.Index != g.index)
                continue;
            if (!has(info.ptc)) {
                info.ptc = rc.PTC;
                info.bth1 = rc.BTh1;
                info.designation = rc.Designation;
            }
            if (info.formula.empty() && !rc.Formula.empty()) {
                info.formula = rc.Formula;
                info.no3 = rc.FormulaNO3;
                if (const auto f = ParseFormula(rc.Formula, nullptr))
                    info.thod = ThOD(*f, rc.FormulaNO3 ? TNitrogenEnd::NO3 : TNitrogenEnd::NH4);
            }
        }
        if (has(v.settings.referenceIndex) && g.index == v.settings.referenceIndex)
            info.role = LookupText("Verdicts", "RoleReference", "reference");
        else if (has(v.settings.toxicityIndex) && g.index == v.settings.toxicityIndex)
            info.role = LookupText("Verdicts", "RoleToxicity", "toxicity control");
        v.groups.push_back(info);
    }

    v.at4 = row.RowMode == 1 && nrCells > 0;
    if (v.at4) {
        // The data are never cut here: the row's own slots are all in the past.
        const TAt4Table table = TransferRowValues_to_at4(At4SourceOf(row, rowConversions()), 1e9);
        for (int c = 0; c < table.columns; ++c) {
            const TRowCell& rc = row.RowCells[static_cast<std::size_t>(c + 1)];
            TAt4ColumnInput in;
            in.cellNr = TCells::shownNumber(rc.CellNr);
            const double dry = rc.Vol * rc.TS / 100.0; // g dried matter
            if (has(dry) && dry > 0.0001 && rc.Vol > 0 && rc.TS > 0)
                for (int h = 0; h <= std::min(table.fullHours, kAt4LastHour); ++h) {
                    const double mg = table.hours[static_cast<std::size_t>(h)][static_cast<std::size_t>(c)];
                    in.hourly.push_back(has(mg) ? mg / dry : kNoReal);
                    if (!has(in.mark.from) &&
                        table.marked[static_cast<std::size_t>(h)][static_cast<std::size_t>(c)])
                        in.mark.from = h;
                }
            if (has(in.mark.from))
                in.mark.text = MarksText(MarksOfCells(row, {c + 1}));
            v.at4Results.push_back(EvaluateAt4(in, v.settings));
            v.at4Mass.push_back(rc.Vol);
            v.at4TS.push_back(rc.TS);
        }
    }
    return v;
}

std::string GroupVerdictLine(const TRowVerdicts& v, std::size_t g) {
    const T301fGroupResult& r = v.result.groups[g];
    std::string s = r.name + ": " + VerdictText(r.verdict);
    if (!r.incomplete.empty())
        s += ": " + r.incomplete;
    if (has(r.windowStart))
        s += " - " + FormatText("Verdicts", "LineWindow", "window day %s .. %s", num(2, r.windowStart),
                                num(2, r.windowEnd));
    else
        s += " - " + LookupText("Verdicts", "LineNoWindow", "10 % not reached");
    if (has(r.atWindowEnd))
        s += ", " + FormatText("Verdicts", "LineAtEnd", "%s % at its end", num(1, r.atWindowEnd));
    if (has(r.timeToPass))
        s += ", " + FormatText("Verdicts", "LinePass", "%s % on day %s",
                               RealToPointText(-2, v.settings.passLevel), num(2, r.timeToPass));
    return s;
}

std::string CheckLine(const TValidityCheck& c) {
    std::string s = c.name + ": " + CheckStateText(c.state);
    if (!c.incomplete.empty())
        s += ": " + c.incomplete;
    if (has(c.figure))
        s += " (" + RealToPointText(1, c.figure) + " " + c.unit + ")";
    if (!c.note.empty())
        s += " - " + c.note;
    return s;
}

std::string At4StateText(TCheckState s) {
    switch (s) {
    case TCheckState::Passed:
        return LookupText("Verdicts", "At4Meets", "meets the limit");
    case TCheckState::Failed:
        return LookupText("Verdicts", "At4Exceeds", "exceeds the limit");
    case TCheckState::Undecidable:
        return LookupText("Verdicts", "NotDecidable", "not decidable");
    default:
        return LookupText("Verdicts", "Pending", "not yet decided");
    }
}

std::string At4Line(const TRowVerdicts& v, std::size_t c) {
    const TAt4Result& r = v.at4Results[c];
    std::string s = FormatText("Verdicts", "At4Cell", "AT4 cell %s: ", IntToText(r.cellNr));
    s += At4StateText(r.state);
    if (!r.incomplete.empty())
        s += ": " + r.incomplete;
    if (has(r.at4))
        s += " - AT4 = " + RealToPointText(2, r.at4) + " mg O2/g TS";
    else if (has(r.soFar))
        s += " - " + FormatText("Verdicts", "At4SoFar", "%s mg O2/g TS so far", RealToPointText(2, r.soFar));
    s += ", " + FormatText("Verdicts", "At4Limit", "limit %s", RealToPointText(-2, v.settings.at4Limit));
    if (has(r.lagHours))
        s += ", " + (r.lagHours == 0 ? LookupText("Verdicts", "NoLag", "no lag phase")
                                     : FormatText("Verdicts", "Lag", "lag phase %s h", num(0, r.lagHours)));
    return s;
}

void WriteResultsSheet(xlsx::TXlsxWriter& w, const TRowVerdicts& v) {
    w.addSheet("Results");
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
                              "Incomplete slots"};
        for (int c = 0; c < static_cast<int>(std::size(head)); ++c)
            w.text(r, c + 1, head[c]);
        ++r;
        for (std::size_t g = 0; g < v.result.groups.size(); ++g, ++r) {
            const auto& res = v.result.groups[g];
            const auto& info = v.groups[g];
            w.text(r, 1, res.name);
            n(r, 2, res.index);
            w.text(r, 3, info.role);
            w.text(r, 4, info.cells);
            n(r, 5, info.ptc);
            n(r, 6, info.bth1);
            w.text(r, 7, info.formula.empty() ? "" : info.formula + (info.no3 ? " (NO3)" : " (NH4)"));
            n(r, 8, has(info.thod) ? xlsx::RoundForExport(info.thod, -4) : kNoReal);
            const double figures[] = {res.windowStart, res.windowEnd, res.atWindowEnd, res.plateauStart,
                                      res.atPlateau,   res.atTestEnd, res.timeToPass,  res.last};
            for (int c = 0; c < 8; ++c)
                n(r, 9 + c, has(figures[c]) ? xlsx::RoundForExport(figures[c], -4) : kNoReal);
            w.text(r, 17, VerdictText(res.verdict));
            w.text(r, 18, res.incomplete);
        }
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
        r += 1;
    }
    if (v.at4) {
        const char* head[] = {"AT4 cell",           "Mass (g)",         "Dried matter (%)",
                              "Lag phase (h)",      "AT4 (mg O2/g TS)", "Uptake so far (mg O2/g TS)",
                              "Limit (mg O2/g TS)", "Verdict",          "Incomplete slots"};
        for (int c = 0; c < 9; ++c)
            w.text(r, c + 1, head[c]);
        ++r;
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
        }
        r += 1;
    }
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
