// Test verdicts computed from a row's evaluations: OECD 301F per check group (10-day window,
// degradations, time to the pass level, plateau, verdict, validity checks) and the AT4 value with
// its lag phase per AT4 column. Plain functions of plain inputs, so that the data window, the
// report, the exports, the tool and the web page share them. Nothing here is stored.
#pragma once

#include "NumTools.h"

#include <functional>
#include <string>
#include <vector>

namespace oxv {

class TRow;

// Figures the guideline fixes (days, percent, mg O2/l).
constexpr double kWindowStartLevel = 10.0;
constexpr double kWindowDays = 10.0;
constexpr double kPlateauDays = 3.0;
constexpr double kReferenceDay = 14.0;
constexpr double kBlankDay = 28.0;
constexpr double kBlankLimit = 60.0;
constexpr double kReplicateSpread = 20.0;
constexpr double kToxicityLevel = 25.0;

// The row's settings of the verdicts (stored in the row file; a file without them gets these).
struct TVerdictSettings {
    double referenceIndex = kNoReal; // check group of the reference substance; no value = none
    double toxicityIndex = kNoReal;  // check group of the toxicity control; no value = none
    double testDays = 28.0;
    double passLevel = 60.0;  // percent of ThOD
    double plateauRise = 2.0; // percentage points over kPlateauDays
    // AT4: the lag phase ends with the first run of at4LagHours whose mean uptake rate reaches
    // at4LagPercent of the steepest such run; AT4 is the uptake over at4Days after it.
    double at4LagHours = 3.0;
    double at4LagPercent = 25.0;
    double at4Days = 4.0;
    double at4Limit = 5.0; // mg O2 per g dried matter
    bool operator==(const TVerdictSettings&) const = default;
};

// Undecidable: the data reach the decision, but a slot it depends on is incomplete (see
// SlotMarks.h): what the stored values say is not given as a verdict.
enum class TVerdict { Pending, Ready, NotReady, Undecidable };
enum class TCheckState { Pending, Passed, Failed, Undecidable };

// "readily biodegradable", "not readily biodegradable", "not yet decided", "not decidable".
std::string VerdictText(TVerdict v);
// "passed", "failed", "not yet decidable", "not decidable".
std::string CheckStateText(TCheckState s);

// Where the values an evaluation uses stop being complete: the first slot's day (or hour) that a
// mark of one of its cells reaches, and the marks as text (MarksText); kNoReal / empty when none.
struct TInputMark {
    double from = kNoReal;
    std::string text;
    bool operator==(const TInputMark&) const = default;
};

// ---- OECD 301F ----------------------------------------------------------------------------

struct T301fGroupInput {
    double index = 0;
    std::string name;                            // e.g. "I=1"
    std::vector<double> mean;                    // group degradation in percent per slot (Degradation)
    std::vector<std::vector<double>> replicates; // per check cell, percent per slot
    std::vector<int> cellNrs;                    // display numbers of the replicates
    TInputMark mark;                             // of its check cells and the blanks (days)
};

struct T301fInput {
    std::vector<double> days;  // slot times in days since the first slot
    std::vector<double> blank; // blank mean O2 in mg/l per slot
    std::vector<T301fGroupInput> groups;
    TInputMark blankMark; // of the blanks (days)
};

// Days are counted from the first slot; kNoReal where a figure is not (yet) known.
struct T301fGroupResult {
    double index = 0;
    std::string name;
    double windowStart = kNoReal;  // first time >= 10 %
    double windowEnd = kNoReal;    // 10 days later, not after the test end
    double atWindowEnd = kNoReal;  // degradation there (once the data reach it)
    double plateauStart = kNoReal; // start of the first 3 days that rise by less than plateauRise
    double atPlateau = kNoReal;    // degradation at the end of those 3 days
    double atTestEnd = kNoReal;
    double timeToPass = kNoReal; // first time >= pass level
    double last = kNoReal;       // latest degradation within the test
    TVerdict verdict = TVerdict::Pending;
    // Why the verdict is not decidable, or while it is pending, the marks of the slots used so far.
    std::string incomplete;
};

struct TValidityCheck {
    std::string name; // what is checked
    TCheckState state = TCheckState::Pending;
    double figure = kNoReal;
    std::string unit;       // of the figure
    std::string note;       // e.g. "inhibitory", "no reference group set"
    std::string incomplete; // as T301fGroupResult::incomplete
};

struct T301fResult {
    std::vector<T301fGroupResult> groups;
    std::vector<TValidityCheck> checks;
    double dataDays = 0; // the data reach this day
};

T301fResult Evaluate301f(const T301fInput& in, const TVerdictSettings& settings);

// The input from a row: Degradation per group, per-cell degradations against the blank mean,
// the blank mean O2mgl, slot times from the first slot, and the marks of incomplete slots.
T301fInput Input301fOf(const TRow& row);

// ---- AT4 ----------------------------------------------------------------------------------

struct TAt4ColumnInput {
    int cellNr = 0;             // display number
    std::vector<double> hourly; // cumulative O2 in mg per g dried matter at full hours 0, 1, ...
    TInputMark mark;            // the first hour whose value uses an incomplete slot
};

struct TAt4Result {
    int cellNr = 0;
    double lagHours = kNoReal;                // end of the lag phase in hours (0 = no lag phase)
    double at4 = kNoReal;                     // mg O2 / g dried matter over at4Days after the lag phase
    double soFar = kNoReal;                   // uptake after the lag phase up to the data end while pending
    TCheckState state = TCheckState::Pending; // Passed: at4 <= limit
    std::string incomplete;                   // as T301fGroupResult::incomplete
};

TAt4Result EvaluateAt4(const TAt4ColumnInput& in, const TVerdictSettings& settings);

// ---- while a test runs --------------------------------------------------------------------

// A group's verdict that became known (or changed to the other decided verdict).
struct TVerdictChange {
    int uniqueNr = 0;
    std::string rowName;
    std::string group; // e.g. "I=1"
    TVerdict verdict = TVerdict::Pending;
    std::string text; // the message-list line
};

// Posts "Meas. series %s, group %s: readily biodegradable ..." to the message list when a group's
// verdict became known since the last call for this row, or changed to the other decided verdict
// (remembered in memory per UniqueNr and group; the first call only remembers; a verdict that goes
// back to "not yet decided" and returns unchanged is not posted again). Called after each stored
// slot, by the measuring tick with the rows lock held. The verdict listener hears the same.
void PostVerdictChanges(const TRow& row);
// Forgets what was remembered (tests, row removal).
void ForgetVerdicts(int uniqueNr);
// The same for every row (a test's fresh start).
void ForgetAllVerdicts();
// Who else hears of verdicts (the notifications); empty: nobody. Called on the thread that stores
// the slot, with the rows lock held: it must only queue and return.
using TVerdictListener = std::function<void(const TVerdictChange&)>;
void SetVerdictListener(TVerdictListener listener);

} // namespace oxv
