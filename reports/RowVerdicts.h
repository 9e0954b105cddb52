// The test verdicts of one row gathered for the exports, the report and the windows: the OECD
// 301F evaluation per check group with the group data (P(TC), BTh1, formula), and the AT4 value
// per AT4 column from the AT4 hour table; and the "Results" sheet of the plain workbook.
#pragma once

#include "Row.h"
#include "Verdicts.h"

#include <string>
#include <vector>

namespace oxv {

namespace xlsx {
class TXlsxWriter;
}

struct TVerdictGroup {
    double index = 0;
    std::string name;        // "I=1"
    std::string designation; // of its first check cell
    std::string cells;       // display numbers of its check cells
    double ptc = kNoReal, bth1 = kNoReal;
    std::string formula; // of its first check cell with one
    bool no3 = false;
    double thod = kNoReal; // from the formula; kNoReal when none or it does not parse
    std::string role;      // "reference", "toxicity control" or empty
};

struct TRowVerdicts {
    std::string rowName;
    TVerdictSettings settings;
    bool running = false;
    bool oecd = false; // the row has check groups
    T301fInput input;
    T301fResult result;
    std::vector<TVerdictGroup> groups; // in the order of result.groups
    bool at4 = false;                  // amount mode: AT4 columns evaluated
    std::vector<TAt4Result> at4Results;
    std::vector<double> at4Mass, at4TS; // per AT4 column
};

TRowVerdicts RowVerdictsOf(const TRow& row);

// One-line texts of the report and the windows, e.g. "I=1: readily biodegradable - window
// day 3.00 .. 13.00, 80.0 % at its end, 60 % on day 8.00".
std::string GroupVerdictLine(const TRowVerdicts& v, std::size_t g);
std::string CheckLine(const TValidityCheck& c);
std::string At4Line(const TRowVerdicts& v, std::size_t c);
// "meets the limit" / "exceeds the limit" / "not yet decided".
std::string At4StateText(TCheckState s);

// Adds the sheet "Results" to the workbook: the 301F table per group, the validity checks, the
// AT4 table and the settings; figures are numeric cells.
void WriteResultsSheet(xlsx::TXlsxWriter& w, const TRowVerdicts& v);

} // namespace oxv
