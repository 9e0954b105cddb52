// Slots whose oxygen impulses are not all in them: a data device's queue not read yet (the mark
// goes when it is read) or impulses lost for good. The row cells carry the marks (IncompleteSince,
// LostSince, kept in the row file); this says which slot and which derived value they reach, why,
// since when, and gives the texts that the data window, the exports, the printouts, the graphs and
// the verdicts show. Only the O2 values (impulses) are marked: conductivity, CO2 and temperatures
// come from other instruments.
#pragma once

#include "Row.h"

#include <string>
#include <vector>

namespace oxv {

enum class TMarkReason { None, Pending, Lost };

struct TSlotMark {
    TMarkReason reason = TMarkReason::None;
    TDateTime since = 0; // the cell's IncompleteSince or LostSince
    int cellNr = 0;      // shown number of the cell the mark belongs to
    explicit operator bool() const { return reason != TMarkReason::None; }
    bool operator==(const TSlotMark&) const = default;
};

// The mark of row cell i (1..NrCells) at time t: Lost from its LostSince on (short for good),
// else Pending from its IncompleteSince on; none before both.
TSlotMark CellMarkAt(const TRow& row, int i, TDateTime t);
// The mark of slot k (1..iRTV) of row cell i; none outside the cells or slots.
TSlotMark SlotMark(const TRow& row, int i, int k);
// True when some cell of the row carries a mark.
bool RowHasMarks(const TRow& row);
// The marks the given row cells carry (a cell with both marks gives two, the earlier first).
std::vector<TSlotMark> MarksOfCells(const TRow& row, const std::vector<int>& rowCells);
// Every mark of the row, by cell.
std::vector<TSlotMark> RowMarks(const TRow& row);

// Values derived from several cells' O2 (Conversions.h), and the row cells each one uses: the
// check cells of group k (1..NrSpecialCells-1), with the blanks for the specific uptake and the
// degradation; the reference cells; the blanks. Cancelled cells are left out, as the means do.
enum class TDerived { CheckMean, SpecUptake, Degradation, RefMean, BlankMean };
std::vector<int> CellsUsedBy(const TRow& row, TDerived what, int group = 0);
// The marks of those cells that reach slot k (empty: the value is complete).
std::vector<TSlotMark> DerivedMarks(const TRow& row, TDerived what, int group, int k);
// The marks of the given row cells that reach slot k.
std::vector<TSlotMark> MarksAtSlot(const TRow& row, const std::vector<int>& rowCells, int k);
// The first slot (1..iRTV) that a mark of one of the cells reaches; 0 when none.
int FirstMarkedSlot(const TRow& row, const std::vector<int>& rowCells);

// The texts of marks, looked up in the language file once (for loops over many slots); the free
// functions below look them up at each call.
class TMarkTexts {
public:
    TMarkTexts();
    const std::string& reason(TMarkReason reason) const;
    const std::string& shortReason(TMarkReason reason) const;
    std::string mark(const TSlotMark& mark) const;
    std::string marks(const std::vector<TSlotMark>& marks) const;
    std::string slotShort(const std::vector<TSlotMark>& marks) const;

private:
    std::string m_pending, m_lost, m_pendingShort, m_lostShort, m_format, m_none;
};

// "queue of its data device not read yet" / "impulses lost".
std::string MarkReasonText(TMarkReason reason);
// "not read yet" / "lost" (the per-slot column of the exports).
std::string MarkReasonShort(TMarkReason reason);
// "slots of cell 2 incomplete since 05.03.2024 18:57:53 (impulses lost)".
std::string MarkText(const TSlotMark& mark);
// The texts of several marks joined by "; " (empty for none).
std::string MarksText(const std::vector<TSlotMark>& marks);
// The marks of one slot for its export column: "2 not read yet, 3 lost" (empty for none).
std::string SlotMarksShort(const std::vector<TSlotMark>& marks);
// "Incomplete values:" (label of the export's note lines) and "incomplete" (its column).
std::string IncompleteLabel();
std::string IncompleteColumn();
// "Highlighted values are incomplete: <marks>" (the windows' and the graph's note).
std::string HighlightedNote(const std::vector<TSlotMark>& marks);

} // namespace oxv
