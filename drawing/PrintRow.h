// The printout of a row from its data window: the overview (description, cell list, evaluation
// groups), the data pages (all slots, six cells per block) and the evaluation pages, as fixed-pitch
// text placed in tenths of a millimetre on the pages of a printer or a PDF file.
#pragma once

#include "Row.h"
#include "RowSources.h"

#include <stdexcept>
#include <string>

class QPagedPaintDevice;

namespace oxv {

// A printout that could not be started (printer or file not available); the text is for the operator.
class TPrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What to print: the extent and the data window's switches (at most one of CO2, LF, O2TS).
struct TPrintChoice {
    bool withData = false;
    bool withAll = false; // only together with withData
    bool CO2 = false;
    bool LF = false;
    bool O2TS = false;
    // 0..23: the data and evaluation pages hold one line per day, the first slot at or after
    // this hour (a study report's daily table); -1: every slot.
    int dailyHour = -1;
};

// Prints the row on `device` (a QPrinter or a QPdfWriter), page geometry from the device's
// printable area, margins and decimals from the configuration ([Printer], [ExportOptions]).
// Returns the number of pages printed.
int PrintRow(QPagedPaintDevice& device, const TRow& row, const TPrintChoice& choice,
             const TRowConversions& conv = rowConversions());

} // namespace oxv
