#include "VerdictKeys.h"

#include "IniFile.h"
#include "NumTools.h"
#include "StringTools.h"

#include <algorithm>

namespace oxv {

namespace {

std::string real(double v) {
    return RealToPointText(-5, v);
}

// Empty parts are kept so that later ones stay in place: "2||14" gives "2", "" and "14", which
// loads as reference 2, no toxicity group and 14 days. Empty text gives one empty part.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto p = text.find('|', start);
        parts.push_back(Trim(std::string_view(text).substr(start, p == std::string::npos ? p : p - start)));
        if (p == std::string::npos)
            return parts;
        start = p + 1;
    }
}

// The part as a real; def when it is missing, empty or not a number.
double realOr(const std::vector<std::string>& p, std::size_t i, double def) {
    if (i >= p.size() || p[i].empty())
        return def;
    const double v = TextToReal(p[i]);
    return IsNoValue(v) ? def : v;
}

std::string oneLine(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

std::string withoutBar(const std::string& text) {
    std::string f = oneLine(text);
    f.erase(std::remove(f.begin(), f.end(), '|'), f.end());
    return f;
}

} // namespace

std::string VerdictKeysText(const TRow& row) {
    const TVerdictSettings& v = row.Verdict;
    std::string s;
    s += "Verdict=" + real(v.referenceIndex) + "|" + real(v.toxicityIndex) + "|" + real(v.testDays) + "|" +
         real(v.passLevel) + "|" + real(v.plateauRise) + "\n";
    s += "AT4Verdict=" + real(v.at4LagHours) + "|" + real(v.at4LagPercent) + "|" + real(v.at4Days) + "|" +
         real(v.at4Limit) + "\n";
    for (int i = 1; i <= std::clamp(row.NrCells, 0, kMaxRowCells); ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        std::string f = rc.Formula;
        f.erase(std::remove_if(f.begin(), f.end(), [](char c) { return c == '|' || c == '\n' || c == '\r'; }),
                f.end());
        if (!f.empty())
            s += "Formula" + IntToText(i) + "=" + f + "|" + (rc.FormulaNO3 ? "NO3" : "NH4") + "\n";
        // The reference substance in a toxicity control: amount, ThOD, formula.
        if (!IsNoValue(rc.RefPTC) || !IsNoValue(rc.RefBTh1) || !rc.RefFormula.empty())
            s += "ToxRef" + IntToText(i) + "=" + (IsNoValue(rc.RefPTC) ? "" : real(rc.RefPTC)) + "|" +
                 (IsNoValue(rc.RefBTh1) ? "" : real(rc.RefBTh1)) + "|" + withoutBar(rc.RefFormula) + "|" +
                 (rc.RefFormulaNO3 ? "NO3" : "NH4") + "\n";
    }
    for (const TTestInfoField& f : kTestInfoFields)
        if (const std::string v = oneLine(row.TestInfo.*f.field); !Trim(v).empty())
            s += std::string(f.key) + "=" + v + "\n";
    return s;
}

void LoadVerdictKeys(TRow& row, const TIniFile& ini, const std::string& section) {
    TVerdictSettings v;
    const auto p = split(ini.readString(section, "Verdict", ""));
    v.referenceIndex = realOr(p, 0, kNoReal);
    v.toxicityIndex = realOr(p, 1, kNoReal);
    v.testDays = realOr(p, 2, v.testDays);
    v.passLevel = realOr(p, 3, v.passLevel);
    v.plateauRise = realOr(p, 4, v.plateauRise);
    const auto a = split(ini.readString(section, "AT4Verdict", ""));
    v.at4LagHours = realOr(a, 0, v.at4LagHours);
    v.at4LagPercent = realOr(a, 1, v.at4LagPercent);
    v.at4Days = realOr(a, 2, v.at4Days);
    v.at4Limit = realOr(a, 3, v.at4Limit);
    // A length, level or limit that makes no sense falls back to the default.
    const TVerdictSettings def;
    if (v.testDays <= 0)
        v.testDays = def.testDays;
    if (v.passLevel <= 0)
        v.passLevel = def.passLevel;
    if (v.at4LagHours < 1)
        v.at4LagHours = def.at4LagHours;
    if (v.at4Days <= 0)
        v.at4Days = def.at4Days;
    row.Verdict = v;
    for (int i = 1; i <= std::clamp(row.NrCells, 0, kMaxRowCells); ++i) {
        TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        const auto f = split(ini.readString(section, "Formula" + IntToText(i), ""));
        rc.Formula = f.empty() ? std::string() : f[0];
        rc.FormulaNO3 = f.size() > 1 && f[1] == "NO3";
        const auto r = split(ini.readString(section, "ToxRef" + IntToText(i), ""));
        rc.RefPTC = realOr(r, 0, kNoReal);
        rc.RefBTh1 = realOr(r, 1, kNoReal);
        rc.RefFormula = r.size() > 2 ? r[2] : std::string();
        rc.RefFormulaNO3 = r.size() > 3 && r[3] == "NO3";
    }
    row.TestInfo = TTestInfo{};
    for (const TTestInfoField& f : kTestInfoFields)
        row.TestInfo.*f.field = Trim(ini.readString(section, f.key, ""));
}

} // namespace oxv
