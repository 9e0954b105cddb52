// The lifecycle of a row: start, the measuring cycle, stop at its end or on request, and the
// requests on single cells (start, hold, continue, stop, cancel).
// Callers hold the rows mutex (rows().mutex()) around each call, except Update, StopRow and
// CancelCell, which take it themselves step by step and release it while cells are stopped one
// after the other (the delay between cell stops and the window system's events run without it).
#pragma once

#include "Row.h"

#include <string>

namespace oxv {

void StartRow(TRow& row, bool forceCycle);
// One measuring cycle. Returns true when the row has reached its Stop and has to be stopped
// (UpdateAll then calls StopRow). A data line that cannot be written (reported by the file layer)
// leaves its slot in memory, and the next write appends it; throws TRowIOError only when there is
// no memory for a new slot.
bool UpdateRow(TRow& row, bool bForce);
// Update followed by the stop at the row's end, as one call.
void Update(TRow& row, bool bForce);
void StopRow(TRow& row, const std::string& reason);
// StopRow of the row with this number when it is listed and running; false otherwise. For callers
// that released the rows lock since they found the row (it may have been deleted meanwhile).
bool StopRowByNr(int uniqueNr, const std::string& reason);
// The reason of a row that stops because its duration has passed (message list and trace).
std::string DurationReachedReason(TDateTime now, TDateTime stop);
void StartCell(TRow& row, int slot, int option);
void StopCell(TRow& row, int slot, TDateTime stopTime);
void CancelCell(TRow& row, int slot, bool withMessage);
void SuspendCell(TRow& row, int slot, bool holdO2, bool holdCO2);
void UnSuspendCell(TRow& row, int slot, bool continueO2, bool continueCO2);

// First-cycle offset in days for a row that starts now (60 s, or the CDM timing per CO2 cell).
double FirstCycleOffset(const TRow& row);

} // namespace oxv
