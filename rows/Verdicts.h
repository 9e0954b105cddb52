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
// SlotMarks.h): what the stored values say is not given as a verdict. NotEvaluable: an input the
// evaluation needs is missing (no blank value, no BTh1 or P(TC), no dried matter); the reason
// says which. NotApplicable: the check does not apply (a replicate check of a single bottle).
enum class TVerdict { Pending, Ready, NotReady, Undecidable, NotEvaluable };
enum class TCheckState { Pending, Passed, Failed, Undecidable, NotApplicable, NotEvaluable };
// The validity of the test (reference and blank), and of a group's result (with its replicates).
enum class TValidity { Pending, Valid, NotValid, Undecidable, NotEvaluable };

// "readily biodegradable", "not readily biodegradable", "not yet decided", "not decidable",
// "not evaluable".
std::string VerdictText(TVerdict v);
// "passed", "failed", "not yet decidable", "not decidable", "not applicable", "not evaluable".
std::string CheckStateText(TCheckState s);
// "valid", "not valid", "not yet decidable", "not decidable", "not evaluable".
std::string ValidityText(TValidity v);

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
    std::string name; // e.g. "I=1", "Ref"
    // Group degradation in percent per slot: the mean of the bottles' degradations.
    std::vector<double> mean;
    // Per bottle (check cell), percent per slot, each against its own P(TC) and ThOD.
    std::vector<std::vector<double>> replicates;
    std::vector<int> cellNrs; // display numbers of the replicates
    TInputMark mark;          // of its check cells and the blanks (days)
    // Why the group cannot be evaluated ("no blank value", "cell 5: no BTh1"); empty: it can.
    std::string notEvaluable;
    bool reference = false; // the reference substance's group (set, or the cells in mode 3)
    bool toxicity = false;  // the toxicity control (test substance plus reference)
};

struct T301fInput {
    std::vector<double> days;  // slot times in days since the test start
    std::vector<double> blank; // blank mean O2 in mg/l per slot
    std::vector<T301fGroupInput> groups;
    TInputMark blankMark; // of the blanks (days)
    // The measuring interval in days: the figure of a day is the slot nearest to it within half
    // an interval. The median spacing of the slots when that is longer (or this is 0).
    double interval = 0;
    std::string noBlank; // "no blank value" when the row has no blank to subtract
    // The row is stopped: no more slots come, so what the data have not decided by their end is
    // "not evaluable" (incomplete) rather than "not yet decided".
    bool stopped = false;
};

// Days are counted from the test start; kNoReal where a figure is not (yet) known.
struct T301fGroupResult {
    double index = 0;
    std::string name;
    double windowStart = kNoReal;  // time of 10 %, interpolated between the slots around it
    double windowEnd = kNoReal;    // 10 days later, not after the test end
    double atWindowEnd = kNoReal;  // degradation there (once the data reach it)
    double plateauStart = kNoReal; // first slot from which the curve stays within plateauRise to the end
    double atPlateau = kNoReal;    // degradation 3 days after the plateau start
    double atTestEnd = kNoReal;
    double timeToPass = kNoReal; // time of the pass level, interpolated
    double last = kNoReal;       // latest degradation within the test
    TVerdict verdict = TVerdict::Pending;
    // Why the verdict is not decidable, or while it is pending, the marks of the slots used so far.
    std::string incomplete;
    std::string reason; // why it is not evaluable
    // The validity the verdict stands on: the test's (reference, blank) with the group's replicates.
    TValidity validity = TValidity::Pending;
    std::string validityReason; // e.g. "reference failed", "no blank value"
    bool reference = false, toxicity = false;
};

struct TValidityCheck {
    std::string name; // what is checked
    TCheckState state = TCheckState::Pending;
    double figure = kNoReal;
    std::string unit;       // of the figure
    std::string note;       // e.g. "inhibitory", "no reference group set"
    std::string incomplete; // as T301fGroupResult::incomplete
    // Information about the test substance (the toxicity control), not a condition of validity.
    bool information = false;
    double group = kNoReal; // index of the group a replicate check belongs to
};

struct T301fResult {
    std::vector<T301fGroupResult> groups;
    std::vector<TValidityCheck> checks;
    double dataDays = 0;                     // the data reach this day
    TValidity validity = TValidity::Pending; // of the test: reference and blank
    std::string validityReason;
};

T301fResult Evaluate301f(const T301fInput& in, const TVerdictSettings& settings);

// The input from a row: per bottle the degradation against the blank mean with its own P(TC) and
// BTh1 (the toxicity control against the total ThOD of test substance and reference), the group
// means of those, the blank mean O2mgl, slot times from the test start (the row's start), and the
// marks of incomplete slots. Without a reference group set, the cells in mode 3 are the reference.
T301fInput Input301fOf(const TRow& row);

// The slot (0-based in in.days) that gives the figure of day d: the nearest within half an
// interval, among the slots within testDays; -1 when none.
int NearestSlot(const T301fInput& in, double d, double testDays);

// "valid", "not valid: reference failed", "not yet decidable", ... of a result.
std::string ValidityLine(TValidity v, const std::string& reason);
// The verdict with the validity it stands on: "readily biodegradable (not valid: reference
// failed)", "not readily biodegradable (valid)", "not evaluable: cell 5: no BTh1".
std::string QualifiedVerdictText(const T301fGroupResult& r);

// ---- AT4 ----------------------------------------------------------------------------------

struct TAt4ColumnInput {
    int cellNr = 0;             // display number
    std::vector<double> hourly; // cumulative O2 in mg per g dried matter at full hours 0, 1, ...
    TInputMark mark;            // the first hour whose value uses an incomplete slot
    bool noDriedMatter = false; // the cell has no mass or no dried matter
    bool ended = false;         // the row is stopped: no more hours come
};

struct TAt4Result {
    int cellNr = 0;
    double lagHours = kNoReal;                // end of the lag phase in hours (0 = no lag phase)
    double at4 = kNoReal;                     // mg O2 / g dried matter over at4Days after the lag phase
    double soFar = kNoReal;                   // uptake after the lag phase up to the data end while pending
    TCheckState state = TCheckState::Pending; // Passed: at4 <= limit
    std::string incomplete;                   // as T301fGroupResult::incomplete
    std::string reason;                       // NotEvaluable: "no dried matter", "incomplete"
};

TAt4Result EvaluateAt4(const TAt4ColumnInput& in, const TVerdictSettings& settings);

// The AT4 of one sample: the mean and spread (largest minus smallest) of its replicates' values.
// Decided when every replicate is; not evaluable when one is not.
struct TAt4SampleResult {
    std::string name;                                      // "I=1" or the designation
    std::vector<int> cellNrs;                              // display numbers
    double mean = kNoReal, spread = kNoReal, sd = kNoReal; // sd: sample standard deviation (n >= 2)
    TCheckState state = TCheckState::Pending;
    std::string reason; // of a replicate that is not evaluable or not decidable
};
TAt4SampleResult At4SampleOf(const std::vector<TAt4Result>& replicates, const TVerdictSettings& settings);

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
