/*
 * Works out which row cells and slots have incomplete oxygen values, and turns that into text. The
 * queries read only the TRow passed in: a cell's two times, IncompleteSince and LostSince, are
 * compared with slot times from RTV to give a TSlotMark, whose None reason stands for no mark. For
 * derived values, the contributing cells are selected first and their marks at the slot collected
 * afterwards. The text half formats such marks through TMarkTexts, and the free functions at the
 * end build a fresh one for each call.
 */
#include "SlotMarks.h"

#include "Cells.h"
#include "NumTools.h"
#include "Texts.h"

#include <algorithm>

namespace oxv {

namespace {

constexpr const char* kSection = "Incomplete";

int cellCount(const TRow& row) {
    // The stored count is limited to the range 0..kMaxRowCells, so a damaged NrCells cannot drive
    // the loops here past that limit.
    return std::clamp(row.NrCells, 0, kMaxRowCells);
}

int slotCount(const TRow& row) {
    // Slots count from 1 and element 0 of RTV is not a slot, hence size minus one. With iRTV 12
    // but only 10 elements the result is 9; an empty table gives 0.
    return std::clamp(row.iRTV, 0, std::max(0, static_cast<int>(row.RTV.size()) - 1));
}

const TRowCell* cellOf(const TRow& row, int i) {
    return i >= 1 && i <= cellCount(row) ? &row.RowCells[static_cast<std::size_t>(i)] : nullptr;
}

} // namespace

TSlotMark CellMarkAt(const TRow& row, int i, TDateTime t) {
    const TRowCell* rc = cellOf(row, i);
    if (!rc)
        return {};
    const int nr = TCells::shownNumber(rc->CellNr);
    // Loss is tested first because it outranks a pending queue. With IncompleteSince 10 and
    // LostSince 20, t = 15 gives Pending and t = 20 gives Lost; a time of 0 means that mark is not
    // set.
    if (rc->LostSince > 0 && t >= rc->LostSince)
        return {TMarkReason::Lost, rc->LostSince, nr};
    if (rc->IncompleteSince > 0 && t >= rc->IncompleteSince)
        return {TMarkReason::Pending, rc->IncompleteSince, nr};
    return {};
}

TSlotMark SlotMark(const TRow& row, int i, int k) {
    // This check must come before RTV is indexed; the cell number is checked later, in CellMarkAt.
    if (k < 1 || k > slotCount(row))
        return {};
    return CellMarkAt(row, i, row.RTV[static_cast<std::size_t>(k)].t);
}

bool RowHasMarks(const TRow& row) {
    for (int i = 1; i <= cellCount(row); ++i)
        if (row.RowCells[static_cast<std::size_t>(i)].incompleteFrom() > 0)
            return true;
    return false;
}

std::vector<TSlotMark> MarksOfCells(const TRow& row, const std::vector<int>& rowCells) {
    std::vector<TSlotMark> out;
    for (int i : rowCells) {
        const TRowCell* rc = cellOf(row, i);
        if (!rc)
            continue;
        const int nr = TCells::shownNumber(rc->CellNr);
        TSlotMark pending{TMarkReason::Pending, rc->IncompleteSince, nr};
        TSlotMark lost{TMarkReason::Lost, rc->LostSince, nr};
        // Slots after the loss are lost whatever is still pending: a pending mark from then on says nothing
        // more.
        const bool both = rc->IncompleteSince > 0 && rc->LostSince > 0;
        // Both marks are listed only if pending starts strictly earlier: pending 10 and lost 20
        // give two entries, while pending 20 and lost 10, or equal times, give just the loss.
        if (both && rc->IncompleteSince < rc->LostSince) {
            out.push_back(pending);
            out.push_back(lost);
        } else if (rc->LostSince > 0) {
            out.push_back(lost);
        } else if (rc->IncompleteSince > 0) {
            out.push_back(pending);
        }
    }
    return out;
}

std::vector<TSlotMark> RowMarks(const TRow& row) {
    std::vector<int> all;
    for (int i = 1; i <= cellCount(row); ++i)
        all.push_back(i);
    return MarksOfCells(row, all);
}

std::vector<int> CellsUsedBy(const TRow& row, TDerived what, int group) {
    std::vector<int> out;
    if (!row.SpecialCellMode)
        return out;
    // Stays at this value for RefMean and BlankMean, which select by Mode alone and ignore group.
    double index = kNoReal;
    if (what == TDerived::CheckMean || what == TDerived::SpecUptake || what == TDerived::Degradation) {
        // The default group 0 ends here too, so these three kinds yield an empty list unless a
        // group is given.
        if (group < 1 || group > kMaxSpecialCells)
            return out;
        index = row.SpecialCells[static_cast<std::size_t>(group)].Index;
    }
    for (int i = 1; i <= cellCount(row); ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        if (rc.State == cs_Cancelled)
            continue;
        // The index is compared exactly, without tolerance, so a cell belongs to the group only if
        // both hold the identical value.
        const bool check = rc.Mode == 1 && rc.Index == index;
        const bool blank = rc.Mode == 2;
        bool uses = false;
        switch (what) {
        case TDerived::CheckMean:
            uses = check;
            break;
        case TDerived::SpecUptake:
        case TDerived::Degradation:
            uses = check || blank;
            break;
        case TDerived::RefMean:
            uses = rc.Mode == 3;
            break;
        case TDerived::BlankMean:
            uses = blank;
            break;
        }
        if (uses)
            out.push_back(i);
    }
    return out;
}

std::vector<TSlotMark> MarksAtSlot(const TRow& row, const std::vector<int>& rowCells, int k) {
    std::vector<TSlotMark> out;
    for (int i : rowCells)
        if (const TSlotMark m = SlotMark(row, i, k))
            out.push_back(m);
    return out;
}

std::vector<TSlotMark> DerivedMarks(const TRow& row, TDerived what, int group, int k) {
    return MarksAtSlot(row, CellsUsedBy(row, what, group), k);
}

int FirstMarkedSlot(const TRow& row, const std::vector<int>& rowCells) {
    // Zero means no mark found yet; afterwards the earliest start among the cells is kept, so
    // starts of 8 and 5 leave 5.
    TDateTime from = 0;
    for (int i : rowCells)
        if (const TRowCell* rc = cellOf(row, i); rc && rc->incompleteFrom() > 0)
            from = from > 0 ? std::min(from, rc->incompleteFrom()) : rc->incompleteFrom();
    if (from <= 0)
        return 0;
    // A mark that begins after the last slot's time reaches no slot, so the result is 0 although a
    // cell is marked.
    for (int k = 1; k <= slotCount(row); ++k)
        if (row.RTV[static_cast<std::size_t>(k)].t >= from)
            return k;
    return 0;
}

TMarkTexts::TMarkTexts()
    : m_pending(LookupText(kSection, "Pending", "queue of its data device not read yet")),
      m_lost(LookupText(kSection, "Lost", "impulses lost")),
      m_pendingShort(LookupText(kSection, "PendingShort", "not read yet")),
      m_lostShort(LookupText(kSection, "LostShort", "lost")),
      m_format(LookupText(kSection, "SlotsOfCell", "slots of cell %s incomplete since %s (%s)")) {}

const std::string& TMarkTexts::reason(TMarkReason reason) const {
    // Returns a reference to a member, valid only as long as this object lives; None maps to
    // m_none, which stays empty.
    return reason == TMarkReason::Pending ? m_pending : reason == TMarkReason::Lost ? m_lost : m_none;
}

const std::string& TMarkTexts::shortReason(TMarkReason reason) const {
    return reason == TMarkReason::Pending ? m_pendingShort
           : reason == TMarkReason::Lost  ? m_lostShort
                                          : m_none;
}

std::string TMarkTexts::mark(const TSlotMark& mark) const {
    if (!mark)
        return std::string();
    // The arguments fill the format's placeholders in order: cell number, start time, reason.
    return FillPlaceholders(m_format, IntToText(mark.cellNr), DateTimeText(mark.since), reason(mark.reason));
}

std::string TMarkTexts::marks(const std::vector<TSlotMark>& list) const {
    std::string out;
    for (const TSlotMark& m : list)
        if (m)
            out += (out.empty() ? "" : "; ") + mark(m);
    return out;
}

std::string TMarkTexts::slotShort(const std::vector<TSlotMark>& list) const {
    std::string out;
    for (const TSlotMark& m : list)
        if (m)
            out += (out.empty() ? "" : ", ") + IntToText(m.cellNr) + " " + shortReason(m.reason);
    return out;
}

std::string MarkReasonText(TMarkReason reason) {
    // The temporary dies at the end of this statement, so returning by value matters: the text is
    // copied out first.
    return TMarkTexts().reason(reason);
}

std::string MarkReasonShort(TMarkReason reason) {
    return TMarkTexts().shortReason(reason);
}

std::string MarkText(const TSlotMark& mark) {
    return TMarkTexts().mark(mark);
}

std::string MarksText(const std::vector<TSlotMark>& marks) {
    return TMarkTexts().marks(marks);
}

std::string SlotMarksShort(const std::vector<TSlotMark>& marks) {
    return TMarkTexts().slotShort(marks);
}

std::string IncompleteLabel() {
    return LookupText(kSection, "Label", "Incomplete values:");
}

std::string IncompleteColumn() {
    return LookupText(kSection, "Column", "incomplete");
}

std::string HighlightedNote(const std::vector<TSlotMark>& marks) {
    if (marks.empty())
        return std::string();
    return FormatText(kSection, "Highlighted", "Highlighted values are incomplete: %s", MarksText(marks));
}

} // namespace oxv
