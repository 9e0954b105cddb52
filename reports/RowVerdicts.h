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
    std::string name;          // "I=1", "Ref"
    std::string designation;   // of its first check cell
    std::string cells;         // display numbers of its check cells
    std::vector<int> rowCells; // its bottles (row cells 1..NrCells), in the order of the replicates
    double ptc = kNoReal, bth1 = kNoReal;
    std::string formula; // of its first check cell with one
    bool no3 = false;
    double thod = kNoReal; // from the formula; kNoReal when none or it does not parse
    std::string role;      // "reference", "toxicity control" or empty
    // The reference substance in a toxicity control (of its first cell).
    double refPtc = kNoReal, refBth1 = kNoReal;
    std::string refFormula;
};

// The figures of one bottle on one day a rule names: the slot nearest to it within half an
// interval; its O2 uptake, the uptake less the blank mean (BOD) and the degradation.
struct TBottleDay {
    std::string label; // "day 7", "window start", ...
    double day = kNoReal, slotDay = kNoReal;
    double uptake = kNoReal, bod = kNoReal, percent = kNoReal;
};
struct TBottleFigures {
    std::string group; // "I=1"
    int cellNr = 0;    // display number
    std::vector<TBottleDay> days;
};

struct TRowVerdicts {
    std::string rowName;
    TVerdictSettings settings;
    bool running = false;
    bool oecd = false; // the row has check groups
    T301fInput input;
    T301fResult result;
    std::vector<TVerdictGroup> groups; // in the order of result.groups
    // What the Results page and the report warn about: a BTh1 that differs from the ThOD of the
    // cell's formula by more than 1 %, a formula that does not parse.
    std::vector<std::string> warnings;
    std::vector<TBottleFigures> bottles;      // per bottle of every group, days 7, 14, 21, 28, window
    bool at4 = false;                         // amount mode: AT4 columns evaluated
    std::vector<TAt4Result> at4Results;       // every cell of the row
    std::vector<double> at4Mass, at4TS;       // per AT4 column
    std::vector<TAt4SampleResult> at4Samples; // replicates of one sample together
};

TRowVerdicts RowVerdictsOf(const TRow& row);

// One-line texts of the report and the windows, e.g. "I=1: readily biodegradable (valid) -
// window day 3.00 .. 13.00, 80.0 % at its end, 60 % on day 8.00". Numbers with the decimal
// separator of the installation.
std::string GroupVerdictLine(const TRowVerdicts& v, std::size_t g);
// "10 % on day 3.00, window end day 13.00; time to 60 %: 8.00 d" and "degradation at window end
// 80.0 %, at plateau 80.0 % (from day 10.00), at test end 80.0 %", leaving out what is not known.
std::string GroupWindowLine(const TRowVerdicts& v, std::size_t g);
std::string GroupFiguresLine(const TRowVerdicts& v, std::size_t g);
std::string CheckLine(const TValidityCheck& c);
// "Test validity: valid" / "Test validity: not valid: reference failed".
std::string TestValidityLine(const TRowVerdicts& v);
std::string At4Line(const TRowVerdicts& v, std::size_t c);
std::string At4SampleLine(const TRowVerdicts& v, std::size_t s);
// "meets the limit" / "exceeds the limit" / "not yet decided".
std::string At4StateText(TCheckState s);

// Adds the sheet "Results" to the workbook: the 301F table per group, the validity checks, the
// AT4 table and the settings; figures are numeric cells.
void WriteResultsSheet(xlsx::TXlsxWriter& w, const TRowVerdicts& v);

} // namespace oxv
