// The views and the row commands of TPlantCommands: rows made, edited, deleted, transferred; cells
// started, held, continued and stopped.
#include "PlantCommands.h"

#include "Lifecycle.h"
#include "Oxvina.h"
#include "Row.h"
#include "RowFile.h"
#include "RowList.h"

#include "Cells.h"
#include "Config.h"
#include "ConfigKeys.h"
#include "Messages.h"
#include "NumTools.h"
#include "RunState.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"
#include "Trail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace oxv {

namespace {

// Both the stored texts and the comparison in settingsChanges go through this cut, so a long text
// typed again unchanged does not count as a change.
std::string cut80(const std::string& s) {
    return CutText(s, 80);
}

// The row with this number; the caller holds the rows lock.
TRow* find(int uniqueNr) {
    // Number 0 stands for no row throughout these commands. The pointer leads into the row list
    // itself, so it is good only until the row is deleted.
    return uniqueNr != 0 ? rows().FindByUniqueNr(uniqueNr) : nullptr;
}

// Slots count from 1. The limit at kMaxRowCells keeps a larger NrCells from reading past the end
// of the array.
int startedCells(const TRow& row) {
    int n = 0;
    for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i)
        if (row.RowCells[static_cast<std::size_t>(i)].State == cs_Running)
            ++n;
    return n;
}

// Only a row that has not started yet starts: starting a running row again would begin a new time
// table and lose the slots it has stored. False when it could not start (error says why). The
// caller holds the rows lock.
bool startRowIfNew(TRow& row, std::string& error) {
    // Already started counts as success, so starting a further cell of a running row passes
    // through here without touching its time table.
    if (row.State >= 4)
        return true;
    // The CO2 wish of the row only takes effect when one of the two configured devices is present.
    const bool meter = config().CDM_Present || config().EC71_Present;
    try {
        StartRow(row, row.withCO2 && meter);
    } catch (const TRowIOError& e) {
        // The exception ends here and becomes a text; callers detect the failure by the return
        // value or by a filled error.
        error = e.what();
        return false;
    }
    return true;
}

// The changes of an edit, field by field, as the audit trail records them (one entry each).
class TChanges {
public:
    // Equal values leave no entry, which is what lets empty() answer whether an edit changes
    // anything.
    void text(const std::string& field, const std::string& before, const std::string& after) {
        if (before != after)
            m_changes.emplace_back(field, before, after);
    }
    // Compares the numbers themselves, not their texts. Integer fields come through here as well;
    // a double holds them exactly.
    void number(const std::string& field, double before, double after) {
        if (before != after)
            m_changes.emplace_back(field, num(before), num(after));
    }
    void flag(const std::string& field, bool before, bool after) {
        if (before != after)
            m_changes.emplace_back(field, before ? "yes" : "no", after ? "yes" : "no");
    }
    bool empty() const { return m_changes.empty(); }
    // One entry per change; object names what holds the fields ("series", "cell 3").
    void record(int uniqueNr, const std::string& object, const std::string& reason) const {
        // The entries hold copies of the old and new values, so they can be written whether or not
        // the row has been changed since.
        for (const auto& [field, before, after] : m_changes)
            Audit("row", uniqueNr, object + " " + field, before, after, reason);
    }

    // A missing value becomes an empty text, so a volume entered for the first time reads as a
    // change from nothing to, say, 12.5. Fifteen digits show 0.1 as 0.1, without the rounding tail
    // that 17 digits would bring.
    static std::string num(double v) {
        if (v == kNoReal)
            return std::string();
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", v);
        return buf;
    }

private:
    // Order within the tuple: field, old value, new value. All three are strings, so the compiler
    // would not notice a swap.
    std::vector<std::tuple<std::string, std::string, std::string>> m_changes;
};

// Uses the name as it is at the moment of the call: after a rename the audit entry would carry the
// new name.
std::string seriesText(const TRow& row) {
    return (row.isTemplate ? "template " : "series ") + row.Name;
}

// Turns a slot number from outside into a cell of the row. With NrCells 3, slots 1 to 3 give a
// cell, while 0 and 4 give null, which callers treat as nothing to do.
TRowCell* slotOf(TRow& row, int slot) {
    return slot >= 1 && slot <= std::min(row.NrCells, kMaxRowCells)
               ? &row.RowCells[static_cast<std::size_t>(slot)]
               : nullptr;
}

} // namespace

// --- scopes ---

TRowsReadScope::TRowsReadScope() {
    // Held for the life of the scope. Pointers from rowList need this, because the commands that
    // delete rows wait for the same lock.
    rows().mutex().lock();
}

TRowsReadScope::~TRowsReadScope() {
    rows().mutex().unlock();
}

TRowOperationScope::TRowOperationScope() {
    bool expected = false;
    // Test and set in one atomic step: of two scopes created at the same time only one gets the
    // flag. The other does not wait; it just stays without it.
    m_acquired = runState().rowOperation.compare_exchange_strong(expected, true);
}

TRowOperationScope::~TRowOperationScope() {
    // Without this test a scope that was refused would clear the flag of the one still working.
    if (m_acquired)
        runState().rowOperation = false;
}

// --- views ---

const TCells& TPlantCommands::cellRecords() const {
    return cells();
}

std::vector<const TRow*> TPlantCommands::rowList() const {
    // The lock covers the copying of the pointers only. A caller that goes on to read the rows
    // holds a TRowsReadScope around the call and the reading.
    std::lock_guard lock(rows().mutex());
    const std::vector<TRow*> all = rows().all();
    // The range constructor turns each TRow* into a const TRow*; a vector of one pointer type does
    // not convert to the other by itself.
    return {all.begin(), all.end()};
}

int TPlantCommands::runningRowCount() const {
    std::lock_guard lock(rows().mutex());
    return rows().CountRunning();
}

std::unique_ptr<TRow> TPlantCommands::rowDefinition(int uniqueNr) const {
    // The caller gets a copy of its own, which it may keep and change after the lock is gone; its
    // time tables are empty.
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    if (row == nullptr)
        return nullptr;
    // The time tables are moved aside for the copy and back (the lock keeps everyone else out
    // meanwhile): a long row's slots are not copied for a dialog.
    struct TTablesAside {
        TRow& row;
        std::vector<TRTVSlot> rtv;
        // One more than kMaxRowCells because slots count from 1; index 0 is swapped along with the
        // rest.
        std::array<std::vector<TValueSlot>, kMaxRowCells + 1> values;
        // Swapping vectors exchanges only their buffers, so the cost does not grow with the length
        // of the series.
        explicit TTablesAside(TRow& r) : row(r) {
            rtv.swap(row.RTV);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i].swap(row.RowCells[i].Values);
        }
        // Runs when the function is left, also when the copy throws for lack of memory, so the row
        // gets its tables back in either case.
        ~TTablesAside() {
            rtv.swap(row.RTV);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i].swap(row.RowCells[i].Values);
        }
    } aside(*row);
    // The copy is complete before aside is destroyed, and aside goes before the lock because it
    // was declared later. Nobody else therefore sees the row without its tables.
    return std::make_unique<TRow>(*row);
}

bool TPlantCommands::readRow(int uniqueNr, const std::function<void(const TRow&)>& read) const {
    // The callback runs under the lock: it should be short and must not keep the reference. When
    // the row does not exist it is not called and the result is false.
    std::lock_guard lock(rows().mutex());
    const TRow* row = find(uniqueNr);
    if (row == nullptr)
        return false;
    read(*row);
    return true;
}

int TPlantCommands::rowOfListIndex(int listIndex, bool templates) const {
    // A negative index, as a list without a selection gives, means no row. Templates and series
    // are looked up separately, so the same index can name one of each.
    if (listIndex < 0)
        return 0;
    std::lock_guard lock(rows().mutex());
    const TRow* row =
        templates ? rows().FindTemplateByListIndex(listIndex) : rows().FindRowByListIndex(listIndex);
    return row != nullptr ? row->UniqueNr : 0;
}

bool TPlantCommands::rowListFull() const {
    std::lock_guard lock(rows().mutex());
    // Tests for at least the limit, so a list that already holds more than kMaxRows also counts as
    // full.
    return rows().Count() >= kMaxRows;
}

bool TPlantCommands::measuringTickBusy() const {
    const TRunState& rs = runState();
    // The flags are read one after the other without a lock. The answer is a momentary one and may
    // be out of date when the caller acts on it.
    return rs.usbTickBusy.load() || rs.cdmBusy.load() || rs.ec71Busy.load();
}

// --- rows ---

int TPlantCommands::createRow() {
    std::lock_guard lock(rows().mutex());
    // The new row is looked up by its number again. If none could be added, the lookup gives null
    // and the caller gets 0.
    const int uniqueNr = rows().AddRow(0);
    TRow* row = find(uniqueNr);
    if (row == nullptr)
        return 0;
    // Taken once, so that the creation time and the time in the name are the same.
    const TDateTime now = CurrentTime();
    const TConfig& cfg = config();
    row->Created = now;
    row->Name = cut80(FormatText("uMain", "NewRowName", "Created at: %s", DateTimeText(now)));
    row->LF2CO2 = cfg.DefLF2CO2_const1;
    row->extInterval = cfg.DefRowInterval;
    row->extIntervalUnit = cfg.DefRowSIInterval;
    row->extDuration = cfg.DefRowDuration;
    row->extDurationUnit = cfg.DefRowSIDuration;
    row->Tact = cfg.DefRowTact;
    row->withCO2 = cfg.withCO2 && cfg.DefRowWithCO2 == 1; // no CO2 on a plant without the CO2 option
    // Written after the name is set, because seriesText puts that name into the entry.
    Audit("row", uniqueNr, seriesText(*row), "", "created");
    return uniqueNr;
}

int TPlantCommands::createTemplate() {
    std::lock_guard lock(rows().mutex());
    // Works like createRow, but leaves LF2CO2 and withCO2 as AddRow set them.
    const int uniqueNr = rows().AddRow(0);
    TRow* t = find(uniqueNr);
    if (t == nullptr)
        return 0;
    const TDateTime now = CurrentTime();
    const TConfig& cfg = config();
    t->Created = now;
    t->Name = cut80(FormatText("uMain", "NewTemplateName", "Template created at: %s", DateTimeText(now)));
    // Has to come before the audit entry: seriesText says template or series according to this
    // flag.
    t->isTemplate = true;
    t->extInterval = cfg.DefRowInterval;
    t->extIntervalUnit = cfg.DefRowSIInterval;
    t->extDuration = cfg.DefRowDuration;
    t->extDurationUnit = cfg.DefRowSIDuration;
    t->Tact = cfg.DefRowTact;
    Audit("row", uniqueNr, seriesText(*t), "", "created");
    return uniqueNr;
}

std::string TPlantCommands::createTemplateFromRow(int sourceNr) {
    std::lock_guard lock(rows().mutex());
    // This pointer is still used after AddRow below, so adding a row must leave the existing ones
    // at their place in memory.
    const TRow* source = find(sourceNr);
    if (source == nullptr)
        return std::string();
    const int uniqueNr = rows().AddRow(0);
    TRow* t = find(uniqueNr);
    if (t == nullptr)
        return std::string();
    const TDateTime now = CurrentTime();
    t->Created = now;
    const std::string created =
        FormatText("uMain", "NewTemplateName", "Template created: %s", DateTimeText(now));
    // The cut applies to the joined text: with a long source name its end and the closing bracket
    // are lost, while the creation time at the front remains.
    t->Name = cut80(created + " [" + source->Name + "]");
    t->isTemplate = true;
    // Below 4, the value from which startRowIfNew takes a row as already started.
    t->State = 3;
    for (std::size_t k = 1; k <= 3; ++k)
        t->Comment[k] = source->Comment[k];
    t->SampleDate = source->SampleDate;
    t->SampleTemp = source->SampleTemp;
    t->SampleAnalytiker = source->SampleAnalytiker;
    t->extDuration = source->extDuration;
    t->extDurationUnit = source->extDurationUnit;
    t->extInterval = source->extInterval;
    t->extIntervalUnit = source->extIntervalUnit;
    t->Tact = source->Tact;
    t->RowMode = source->RowMode;
    t->ZeroNeeded = source->ZeroNeeded;
    t->withCO2 = source->withCO2;
    t->storeEC71_T = source->storeEC71_T;
    t->CO2Mean = source->CO2Mean;
    t->AttritionDivider = source->AttritionDivider;
    t->LF2CO2 = source->LF2CO2;
    t->bCountAfterAllCellsStarted = source->bCountAfterAllCellsStarted;
    // The counting option above is copied from the source, but the progress of its start is not:
    // no cell of the template has started.
    t->bAllCellsStarted = false;
    t->XValues = source->XValues;
    t->LegendPosition = source->LegendPosition;
    t->YValues = source->YValues;
    t->YTexts = source->YTexts;
    t->intDuration = source->intDuration;
    t->intInterval = source->intInterval;
    t->SpecialCellMode = source->SpecialCellMode;
    t->SpecialCells = source->SpecialCells;
    t->NrSpecialCells = source->NrSpecialCells;
    t->Verdict = source->Verdict;
    t->TestInfo = source->TestInfo;
    // The limited number is used for the loop and also stored, so the template never claims more
    // slots than were copied.
    const int n = std::min(source->NrCells, kMaxRowCells);
    t->NrCells = n;
    for (int i = 1; i <= n; ++i) {
        const TRowCell& from = source->RowCells[static_cast<std::size_t>(i)];
        TRowCell& to = t->RowCells[static_cast<std::size_t>(i)];
        // Only the settings named below are taken over. Counter readings and measured values of
        // the source cell stay behind.
        to.clear();
        to.CellNr = from.CellNr;
        to.Vol = from.Vol;
        to.TS = from.TS;
        to.Tact = from.Tact;
        to.Mode = from.Mode;
        to.CellRowMode = from.CellRowMode;
        to.Index = from.Index;
        to.PTC = from.PTC;
        to.BTh1 = from.BTh1;
        to.Formula = from.Formula;
        to.FormulaNO3 = from.FormulaNO3;
        to.RefPTC = from.RefPTC;
        to.RefBTh1 = from.RefBTh1;
        to.RefFormula = from.RefFormula;
        to.RefFormulaNO3 = from.RefFormulaNO3;
        to.GraphStyle = from.GraphStyle;
        // The ## in the default text is a placeholder that assignRowCell later replaces by the
        // number of the real cell.
        to.Designation =
            cut80(FormatText("uRowForm", "NewCellName_Template", "Cell ##", IntToText(from.CellNr)));
        // The cell number above is only remembered. With bValid false the slot holds no cell, and
        // this is also what assignRowCell requires before it assigns one.
        to.bValid = false;
        to.State = cs_Assigned;
    }
    Audit("row", uniqueNr, seriesText(*t), "", "created", "from series " + source->Name);
    // The result is the text without the source name in brackets, not the full template name; an
    // empty text means that nothing was created.
    return created;
}

int TPlantCommands::createRowFromTemplate(int templateNr) {
    std::lock_guard lock(rows().mutex());
    const TRow* t = find(templateNr);
    // Without a row file there is no section to read the template from, so this ends the same way
    // as an unknown number.
    if (t == nullptr || rows().fileName().empty()) {
        Trace("Template", "creating new row from template [NIL]", true);
        return 0;
    }
    Trace("Template",
          "creating new row from template [" + t->Name + "] in section [" + t->RowSection +
              "] with uniqueNr [" + IntToText(t->UniqueNr) + "]",
          true);
    const std::string section = t->RowSection;
    // The template is read from the row file: it has to be there as it is now.
    rows().Save(false);
    const int uniqueNr = rows().AddRow(0);
    TRow* row = find(uniqueNr);
    if (row == nullptr)
        return 0;
    Trace("Template", "new row with uNr [" + IntToText(uniqueNr) + "]", true);
    // Fills the new row from the section of the template; what belongs to the template alone is
    // corrected in the lines below.
    RowLoad(*row, rows().fileName(), section, false);
    // Set again after loading: whatever number the section holds, the new row must keep its own,
    // or find could no longer tell the two apart.
    row->UniqueNr = uniqueNr;
    row->isTemplate = false;
    // The new series gets a data directory of its own when it starts.
    row->DataDir.clear();
    // Runs over the whole array, not just NrCells. No slot holds a cell yet; each one needs
    // assignRowCell first.
    for (int i = 1; i <= kMaxRowCells; ++i)
        row->RowCells[static_cast<std::size_t>(i)].bValid = false;
    Audit("row", uniqueNr, seriesText(*row), "", "created", "from template " + t->Name);
    return uniqueNr;
}

void TPlantCommands::saveAndReloadRow(int uniqueNr) {
    std::lock_guard lock(rows().mutex());
    // Saving comes first: reading back before it would replace newer values in memory by older
    // ones from the file.
    rows().Save(true);
    TRow* row = find(uniqueNr);
    // A row without a section has nothing to read back and is left as it is in memory.
    if (row != nullptr && !row->RowSection.empty())
        RowLoad(*row, rows().fileName(), row->RowSection, true);
}

void TPlantCommands::discardRow(int uniqueNr, bool releaseCells) {
    std::lock_guard lock(rows().mutex());
    if (TRow* row = find(uniqueNr)) {
        // Written while the row still exists, because the entry needs its name.
        Audit("row", uniqueNr, seriesText(*row), "created", "discarded", "cancelled in its dialog");
        // Counts down, so the slots still to be removed keep their numbers even if a removal moves
        // later ones up. The start value is read once, before NrCells can change.
        for (int i = std::min(row->NrCells, kMaxRowCells); i >= 1; --i)
            row->RemoveCell(i, releaseCells);
        rows().DeleteRow(uniqueNr);
    }
}

bool TPlantCommands::deleteRow(int uniqueNr, const std::string& reason) {
    std::lock_guard lock(rows().mutex());
    const TRow* row = find(uniqueNr);
    if (row == nullptr)
        return false;
    // Name and state must be read before DeleteRow, after which the pointer is no longer valid.
    // The state is only recorded here; stopRowForDelete is the separate step for a row that runs.
    Audit("row", uniqueNr, seriesText(*row), row->RowStateText(), "deleted", reason);
    rows().DeleteRow(uniqueNr);
    return true;
}

void TPlantCommands::stopRowForDelete(int uniqueNr, const std::string& reason) {
    // A unique_lock because it has to be released before the end of the function.
    std::unique_lock lock(rows().mutex());
    TRow* row = find(uniqueNr);
    // Only states 4 and 5 have something to stop; for other states the call does nothing, so it
    // can be made before each deletion.
    if (row == nullptr || (row->State != 4 && row->State != 5))
        return;
    lock.unlock(); // StopRow releases it between the cells
    StopRow(*row, reason);
}

void TPlantCommands::abortRow(int uniqueNr, const std::string& reason) {
    TRow* row = nullptr;
    {
        std::lock_guard lock(rows().mutex());
        row = find(uniqueNr);
        // Written before anything is stopped, so the old value in the entry is the state the row
        // was in when it was aborted.
        if (row != nullptr)
            Audit("state", uniqueNr, seriesText(*row), row->RowStateText(), "aborted", reason);
    }
    if (row == nullptr)
        return;
    try {
        // Takes in the last cycle while the cells are still running; after the stop it would be
        // too late for it.
        Update(*row, true);
    } catch (const TRowIOError& e) {
        // The stop goes on; the slot stays in memory for the next save.
        Trace("Rows", std::string("abort: last cycle not stored: ") + e.what(), true);
    }
    // Goes by number instead of the pointer, so the row is looked up anew after the update.
    StopRowByNr(uniqueNr, reason);
    // Saved last, so the row file shows the stopped row and not the running one.
    saveRows(true);
}

bool TPlantCommands::saveRows(bool backup) {
    std::lock_guard lock(rows().mutex());
    return rows().Save(backup);
}

void TPlantCommands::setListIndex(int uniqueNr, int listIndex) {
    // Changes the row in memory only; the next save writes it. rowOfListIndex is the way back from
    // index to number.
    std::lock_guard lock(rows().mutex());
    if (TRow* row = find(uniqueNr))
        row->ListIndex = listIndex;
}

void TPlantCommands::changeGraphSettings(int uniqueNr, const std::function<void(TRow&)>& change) {
    std::lock_guard lock(rows().mutex());
    // The change runs under the lock and is neither audited nor saved here, unlike the edits in
    // storeRowSettings.
    if (TRow* row = find(uniqueNr))
        change(*row);
}

namespace {
// What the row dialog's OK changes, field by field.
TChanges settingsChanges(const TRow& row, const TRowSettings& s) {
    TChanges c;
    // Compared with the cut text, since that is what storeRowSettings stores. Otherwise a name of
    // 90 characters would be reported as changed at each OK.
    c.text("Name", row.Name, cut80(s.name));
    // Gives the field names Comment1 to Comment3; index 0 is not used.
    for (std::size_t k = 1; k <= 3; ++k)
        c.text("Comment" + std::to_string(k), row.Comment[k], cut80(s.comment[k]));
    c.text("SampleDate", row.SampleDate, cut80(s.sampleDate));
    c.text("SampleTemp", row.SampleTemp, cut80(s.sampleTemp));
    c.text("SampleAnalytiker", row.SampleAnalytiker, cut80(s.sampleAnalyst));
    c.number("LF2CO2", row.LF2CO2, s.lf2co2);
    c.number("RowMode", row.RowMode, s.rowMode);
    c.flag("withCO2", row.withCO2, s.withCO2);
    c.flag("CO2Mean", row.CO2Mean, s.co2Mean);
    c.flag("storeEC71_T", row.storeEC71_T, s.storeEC71_T);
    c.number("Duration", row.extDuration, s.duration);
    c.number("DurationUnit", row.extDurationUnit, s.durationUnit);
    c.number("Interval", row.extInterval, s.interval);
    c.number("IntervalUnit", row.extIntervalUnit, s.intervalUnit);
    c.number("Tact", row.Tact, s.tact);
    c.number("ZeroNeeded", row.ZeroNeeded, s.zeroNeeded);
    c.flag("O2LeakageAlarm", row.bO2LeakageAlarm, s.o2LeakageAlarm);
    c.number("AlarmCount", row.AlarmCount, s.alarmCount);
    c.number("AlarmHours", row.AlarmHours, s.alarmHours);
    c.number("AttritionDivider", row.AttritionDivider, s.attritionDivider);
    const TVerdictSettings& v = row.Verdict;
    c.number("VerdictReference", v.referenceIndex, s.verdictReference);
    c.number("VerdictToxicity", v.toxicityIndex, s.verdictToxicity);
    c.number("VerdictTestDays", v.testDays, s.verdictTestDays);
    c.number("VerdictPassLevel", v.passLevel, s.verdictPassLevel);
    c.number("VerdictPlateau", v.plateauRise, s.verdictPlateau);
    c.number("AT4LagHours", v.at4LagHours, s.at4LagHours);
    c.number("AT4LagPercent", v.at4LagPercent, s.at4LagPercent);
    c.number("AT4Limit", v.at4Limit, s.at4Limit);
    return c;
}

TChanges cellChanges(const TRowCell& rc, const TRowCellSettings& s) {
    TChanges c;
    // The fields here are the ones setRowCellSettings stores. One added only there would be stored
    // without an audit entry, and changesRowCell would not notice its change.
    c.text("Designation", rc.Designation, s.designation);
    c.number("Vol", rc.Vol, s.vol);
    c.number("TS", rc.TS, s.ts);
    c.number("Mode", rc.Mode, s.mode);
    c.number("Index", rc.Index, s.index);
    c.number("PTC", rc.PTC, s.ptc);
    c.number("BTh1", rc.BTh1, s.bth1);
    c.text("Formula", rc.Formula, s.formula);
    c.flag("FormulaNO3", rc.FormulaNO3, s.formulaNO3);
    c.number("RefPTC", rc.RefPTC, s.refPtc);
    c.number("RefBTh1", rc.RefBTh1, s.refBth1);
    c.text("RefFormula", rc.RefFormula, s.refFormula);
    c.flag("RefFormulaNO3", rc.RefFormulaNO3, s.refFormulaNO3);
    return c;
}
} // namespace

bool TPlantCommands::changesRow(int uniqueNr, const TRowSettings& settings) const {
    std::lock_guard lock(rows().mutex());
    const TRow* row = find(uniqueNr);
    // A row that does not exist gives false, the same as an edit that changes nothing.
    return row != nullptr && !settingsChanges(*row, settings).empty();
}

bool TPlantCommands::changesRowCell(int uniqueNr, int slot, const TRowCellSettings& settings) const {
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    const TRowCell* rc = row != nullptr ? slotOf(*row, slot) : nullptr;
    return rc != nullptr && !cellChanges(*rc, settings).empty();
}

bool TPlantCommands::reasonMissing(int uniqueNr, const std::string& reason) const {
    // A reason of blanks only counts as none. Both tests need no row, so they come before the
    // lock.
    if (!config().AuditReasonRequired || !Trim(reason).empty())
        return false;
    std::lock_guard lock(rows().mutex());
    const TRow* row = find(uniqueNr);
    // Only series in state 4 or 5 need a reason: state 3 or 6 gives false, and so does a template.
    // kNoInt, a state without a value, is excluded before the range is tested.
    return row != nullptr && !row->isTemplate && row->State != kNoInt && row->State >= 4 && row->State <= 5;
}

bool TPlantCommands::storeRowSettings(int uniqueNr, const TRowSettings& s, const std::string& reason) {
    // Asked before the lock is taken, because reasonMissing takes it itself. The false returned
    // here looks the same as for an unknown row; a caller that needs the difference asks
    // reasonMissing first.
    if (reasonMissing(uniqueNr, reason))
        return false;
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    if (row == nullptr)
        return false;
    // Must come before the assignments: the comparison needs the old values, and the entries
    // should carry the name the series had until now.
    settingsChanges(*row, s).record(uniqueNr, seriesText(*row) + ":", reason);
    Trace("Rows", "New row created as " + row->Name + " saved as " + cut80(s.name), dbg().bDebug_Rows.load());
    row->Name = cut80(s.name);
    for (std::size_t k = 1; k <= 3; ++k)
        row->Comment[k] = cut80(s.comment[k]);
    row->SampleDate = cut80(s.sampleDate);
    row->SampleTemp = cut80(s.sampleTemp);
    row->SampleAnalytiker = cut80(s.sampleAnalyst);
    row->LF2CO2 = s.lf2co2;
    row->RowMode = s.rowMode;
    // One unit per series: every cell of it, and the cell records it uses, show what it measures.
    for (int i = 1; i <= std::min(row->NrCells, kMaxRowCells); ++i) {
        TRowCell& rc = row->RowCells[static_cast<std::size_t>(i)];
        rc.CellRowMode = s.rowMode;
        // The number in a slot may be merely remembered, and another series may own that cell by
        // now. Without the owner test this edit would change the unit shown for that other series.
        if (!row->isTemplate && rc.bValid && TCells::validCell(rc.CellNr) &&
            cells()[rc.CellNr].Owner.load() == row->UniqueNr)
            cells()[rc.CellNr].CellRowMode = s.rowMode;
    }
    row->withCO2 = s.withCO2;
    row->CO2Mean = s.co2Mean;
    row->storeEC71_T = s.storeEC71_T;
    row->extDuration = s.duration;
    row->extDurationUnit = s.durationUnit;
    row->extInterval = s.interval;
    row->extIntervalUnit = s.intervalUnit;
    row->Tact = s.tact;
    row->ZeroNeeded = s.zeroNeeded;
    row->bO2LeakageAlarm = s.o2LeakageAlarm;
    row->AlarmCount = s.alarmCount;
    row->AlarmHours = s.alarmHours;
    row->AttritionDivider = s.attritionDivider;
    TVerdictSettings& v = row->Verdict;
    v.referenceIndex = s.verdictReference;
    v.toxicityIndex = s.verdictToxicity;
    v.testDays = s.verdictTestDays;
    v.passLevel = s.verdictPassLevel;
    v.plateauRise = s.verdictPlateau;
    v.at4LagHours = s.at4LagHours;
    v.at4LagPercent = s.at4LagPercent;
    v.at4Limit = s.at4Limit;
    row->TestInfo = s.testInfo;
    // Row and file change together here; the cell edits below leave the saving to a later call.
    rows().Save(true);
    return true;
}

std::vector<std::string> TPlantCommands::deriveSpecialCells(int uniqueNr, double verdictReference) {
    requestRefresh();
    std::vector<std::string> notes;
    std::lock_guard lock(rows().mutex());
    TRow* found = find(uniqueNr);
    if (found == nullptr)
        return notes;
    TRow& row = *found;
    // Mode 1 is a check cell, 2 a blind cell and 3 a reference cell. Other modes are not counted
    // and do not make the row special.
    int nCheck = 0, nBlind = 0, nRef = 0;
    bool referenceGroupFound = false; // the verdicts' reference group is a check group of the row
    const int n = std::min(row.NrCells, kMaxRowCells);
    for (int i = 1; i <= n; ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        switch (rc.Mode) {
        case 1:
            ++nCheck;
            // The small tolerance lets a group number match although it was rounded on its way
            // through text. Without a reference value no group matches.
            referenceGroupFound = referenceGroupFound || (!IsNoValue(verdictReference) &&
                                                          std::fabs(rc.Index - verdictReference) < 1e-9);
            break;
        case 2:
            ++nBlind;
            break;
        case 3:
            ++nRef;
            break;
        default:
            break;
        }
    }
    const bool special = nCheck + nBlind + nRef > 0;
    // A row of ordinary cells only needs no hints. The notes are just returned; they do not keep
    // the table below from being built.
    if (special) {
        if (nCheck == 0)
            notes.push_back(LookupText("frmRow", "RowConfig_Pruef",
                                       "No cell for check substance defined - check configuration !"));
        if (nBlind == 0)
            notes.push_back(LookupText("frmRow", "RowConfig_Blind",
                                       "No cell for blind substance defined - check configuration !"));
        // The reference substance in a check group named for the verdicts has its cells: the note
        // about reference cells would contradict it.
        if (nRef == 0 && !referenceGroupFound)
            notes.push_back(LookupText("frmRow", "RowConfig_Referenz",
                                       "No cell for reference substance defined - check configuration !"));
    }
    // Stands outside the block above on purpose of the result: a reference group named for a row
    // without check cells is reported too.
    if (!IsNoValue(verdictReference) && !referenceGroupFound)
        notes.push_back(FormatText("frmRow", "VerdictReferenceNoGroup",
                                   "The reference group %s of the verdicts is no check group of this row.",
                                   RealToText(0, -5, verdictReference)));
    row.SpecialCellMode = special;
    // For an ordinary row only the mode is switched off; the table of special cells keeps its
    // former content.
    if (!special)
        return notes;
    // Rebuilds the table with one entry per group, in order of first appearance, and the reference
    // mean at the end. Check cells with Index 10, 20, 10 give the entries 10, 20 and
    // kReferenceIndex, so NrSpecialCells ends at 3.
    row.NrSpecialCells = 0;
    for (int i = 1; i <= n; ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        if (rc.Mode != 1)
            continue;
        bool known = false;
        for (int k = 1; k <= row.NrSpecialCells; ++k)
            known = known || row.SpecialCells[static_cast<std::size_t>(k)].Index == rc.Index;
        // One place stays free for the reference mean.
        if (!known && row.NrSpecialCells < kMaxSpecialCells - 1) {
            // The count is raised first, so the entry goes to the next slot from 1 on. The empty
            // TSpecialCell removes what an earlier table held there.
            row.SpecialCells[static_cast<std::size_t>(++row.NrSpecialCells)] = TSpecialCell{};
            row.SpecialCells[static_cast<std::size_t>(row.NrSpecialCells)].Index = rc.Index;
        }
    }
    // Added for each special row, also when it has no check group; then it is the only entry. The
    // place kept free above guarantees that it fits.
    row.SpecialCells[static_cast<std::size_t>(++row.NrSpecialCells)] = TSpecialCell{};
    row.SpecialCells[static_cast<std::size_t>(row.NrSpecialCells)].Index = kReferenceIndex;
    return notes;
}

int TPlantCommands::addRowCell(int uniqueNr, int cell, const std::string& designation, double amount,
                               bool weight) {
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    if (row == nullptr || !TCells::validCell(cell))
        return 0;
    // The amount is a mass or a volume, depending on the flag passed as 1 or 0. A result of 0 or
    // less means that the cell was not added.
    const int slot = row->AddCell(cell, designation, amount, 0, weight ? 1 : 0, kNoReal, kNoReal, kNoReal);
    if (slot <= 0)
        return 0;
    Audit("row", uniqueNr, seriesText(*row) + ": cell " + IntToText(TCells::shownNumber(cell)), "",
          "added as " + designation + ", " + (weight ? "mass " : "volume ") + TChanges::num(amount));
    // A template only describes its cells and must not hold one, so the slot is marked as
    // unassigned again.
    if (row->isTemplate)
        row->RowCells[static_cast<std::size_t>(slot)].bValid = false;
    return slot;
}

void TPlantCommands::removeRowCell(int uniqueNr, int slot, bool release) {
    std::lock_guard lock(rows().mutex());
    if (TRow* row = find(uniqueNr)) {
        // Recorded before the removal, which takes the designation out of the slot.
        if (const TRowCell* rc = slotOf(*row, slot))
            Audit("row", uniqueNr, seriesText(*row) + ": cell " + IntToText(TCells::shownNumber(rc->CellNr)),
                  rc->Designation, "removed");
        row->RemoveCell(slot, release);
    }
}

bool TPlantCommands::assignRowCell(int uniqueNr, int slot, int cell) {
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    TRowCell* rc = row != nullptr ? slotOf(*row, slot) : nullptr;
    // Only an unassigned slot of a series can take a cell, and only a cell without an owner. A
    // found rc implies a found row, so row can be used after the first test.
    if (rc == nullptr || row->isTemplate || rc->bValid || !TCells::validCell(cell) ||
        cells()[cell].Owner.load() != 0)
        return false;
    Audit("row", uniqueNr, seriesText(*row) + ": slot " + IntToText(slot), "unassigned",
          "cell " + IntToText(TCells::shownNumber(cell)));
    rc->CellNr = cell;
    rc->bValid = true;
    // A designation of Cell ## becomes Cell 7 for the cell shown as 7; one without the placeholder
    // stays as it is. The shown number is used because that is what the user sees.
    rc->Designation = ReplaceAll(rc->Designation, "##", IntToText(TCells::shownNumber(cell)));
    TCells& cs = cells();
    // From here on the cell belongs to this row; setCellCounter and storeRowSettings check this
    // owner before they touch the cell record.
    cs.MapCell(cell, row->UniqueNr);
    cs.SetCellState(cell, cs_Assigned);
    // The cell record gets its own copy of the settings, so that row and record agree from the
    // start. The unit comes from the row, since a series has just one.
    cs[cell].Vol = rc->Vol;
    cs[cell].Mode = rc->Mode;
    cs[cell].CellRowMode = row->RowMode;
    // The new series must not begin with the count left by the previous one.
    cs.SetCount(cell, 0);
    return true;
}

bool TPlantCommands::setRowCellSettings(int uniqueNr, int slot, const TRowCellSettings& s,
                                        const std::string& reason) {
    if (reasonMissing(uniqueNr, reason))
        return false;
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    TRowCell* rc = row != nullptr ? slotOf(*row, slot) : nullptr;
    if (rc == nullptr)
        return false;
    // Before the assignments, while the slot still holds the old values to compare with.
    cellChanges(*rc, s).record(
        uniqueNr, seriesText(*row) + ": cell " + IntToText(TCells::shownNumber(rc->CellNr)), reason);
    rc->Designation = s.designation;
    rc->Vol = s.vol;
    rc->TS = s.ts;
    // Mode and Index decide the groups of the row; its table of special cells stays as it was
    // until deriveSpecialCells runs again.
    rc->Mode = s.mode;
    rc->Index = s.index;
    rc->PTC = s.ptc;
    rc->BTh1 = s.bth1;
    rc->Formula = s.formula;
    rc->FormulaNO3 = s.formulaNO3;
    rc->RefPTC = s.refPtc;
    rc->RefBTh1 = s.refBth1;
    rc->RefFormula = s.refFormula;
    rc->RefFormulaNO3 = s.refFormulaNO3;
    return true;
}

void TPlantCommands::setRowPassword(int uniqueNr, const std::string& password) {
    std::lock_guard lock(rows().mutex());
    // An empty password removes the protection: the trail then goes from set to none. A first
    // password goes from none to changed.
    if (TRow* row = find(uniqueNr)) {
        // Never the password itself, nor its hash.
        Audit("row", uniqueNr, seriesText(*row) + ": password", row->PassWd.empty() ? "none" : "set",
              password.empty() ? "none" : "changed");
        row->PassWd.set(password);
    }
}

bool TPlantCommands::setCellCounter(int uniqueNr, int slot, int value, const std::string& reason) {
    if (reasonMissing(uniqueNr, reason))
        return false;
    // Kept outside the block, because the message after it needs both values when the lock has
    // been released.
    int cell = 0, old = 0;
    {
        std::lock_guard lock(rows().mutex());
        TRow* row = find(uniqueNr);
        TRowCell* rc = row != nullptr ? slotOf(*row, slot) : nullptr;
        // Only a cell this row holds has a counter of its own (a template or an unassigned cell would
        // set the counter of a cell that another row may be using).
        if (rc == nullptr || row->isTemplate || !rc->bValid || !TCells::validCell(rc->CellNr) ||
            cells()[rc->CellNr].Owner.load() != row->UniqueNr)
            return false;
        cell = rc->CellNr;
        old = cells().GetCount(cell);
        cells().SetCount(cell, value);
        // The row keeps the counter too; both must hold the same value, or the row would compare
        // later readings with the old one.
        rc->lastCounter = value;
        Audit("cell", uniqueNr,
              seriesText(*row) + ": cell " + IntToText(TCells::shownNumber(cell)) + " counter",
              IntToText(old), IntToText(value), reason);
    }
    AddMessage(FormatText("frmEditCellCounter", "msgSetCellCount",
                          "Setting counter for cell %s from %s to %s", IntToText(TCells::shownNumber(cell)),
                          IntToText(old), IntToText(value)),
               true);
    return true;
}

TTransferResult TPlantCommands::exportRow(int uniqueNr, const std::string& file) {
    TTransferResult r;
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    if (row == nullptr)
        return r;
    // The error text is shared by the row operations; a leftover from an earlier one would make
    // this export look failed.
    rowEnv().lastError.clear();
    r.records = rows().ExportToFile(*row, file);
    // Zero records is still a success, for example a series without data; only a negative count or
    // an error text means failure.
    r.ok = rowEnv().lastError.empty() && r.records >= 0;
    if (!r.ok)
        r.reason = rows().lastExportError();
    if (r.ok)
        Audit("transfer", uniqueNr, seriesText(*row), "", "exported to " + file,
              IntToText(r.records) + " data record(s)");
    return r;
}

TTransferResult TPlantCommands::importRow(const std::string& file) {
    TTransferResult r;
    std::lock_guard lock(rows().mutex());
    rowEnv().lastError.clear();
    r.name = rows().ImportFromFile(file);
    // The import reports through the shared error text and the name; an empty name means that no
    // series came in.
    r.ok = rowEnv().lastError.empty() && !r.name.empty();
    r.reason = rows().lastImportError();
    r.note = rows().lastImportNote();
    if (r.ok) {
        // The import returns a name only, so the number for the trail is searched by it. With
        // several rows of that name the last one in the list counts; without a match it stays 0.
        int imported = 0;
        for (const TRow* row : rows().all())
            if (row->Name == r.name)
                imported = row->UniqueNr;
        Audit("transfer", imported, "series " + r.name, "", "imported from " + file, r.note);
    }
    return r;
}

bool TPlantCommands::readRowData(int uniqueNr, const std::string& homeDir) {
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    if (row == nullptr)
        return false;
    // A relative directory is placed under homeDir; an empty one or one starting with a slash is
    // left alone. With an absolute homeDir a second call therefore adds nothing.
    if (!row->DataDir.empty() && row->DataDir.front() != '/')
        row->DataDir = WithBackslash(homeDir) + row->DataDir;
    // The tables have to be there before Reload reads the stored data into them.
    row->AllocRTV();
    row->Reload(false);
    return true;
}

// --- cells of a running row ---

TStartCellsResult TPlantCommands::startCell(int uniqueNr, int slot, bool countAfterFullStart) {
    TStartCellsResult r;
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    if (row == nullptr)
        return r;
    row->bCountAfterAllCellsStarted = countAfterFullStart;
    // Counted before the start, so the result is right also when slot is 0 and nothing is to be
    // started.
    r.started = startedCells(*row);
    if (slot > 0) {
        // On an error the function leaves before the save, with the number of cells that were
        // already running.
        if (!startRowIfNew(*row, r.error))
            return r;
        StartCell(*row, slot, row->ZeroNeeded);
        row->State = 4;
        // Counted again rather than raised by one: a cell that was already running must not count
        // twice.
        r.started = startedCells(*row);
    }
    // In a row of 6 cells with 5 running, the start of the last one gives 6 and completes the
    // start. Held or stopped cells are not in state cs_Running and so do not count.
    if (r.started == row->NrCells) {
        row->bAllCellsStarted = true;
        r.allStarted = true;
    }
    // Saved with the cell, before its device commands go out (they are sent when the lock is
    // released): a crash after this start leaves the row file as the devices are.
    rows().Save(true);
    return r;
}

int TPlantCommands::beginStartAll(int uniqueNr, bool countAfterFullStart, std::string& error) {
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    if (row == nullptr)
        return 0;
    row->bCountAfterAllCellsStarted = countAfterFullStart;
    // The result 0 also stands for an unknown row; only error tells the caller that the start
    // itself failed.
    if (!startRowIfNew(*row, error))
        return 0;
    return std::min(row->NrCells, kMaxRowCells);
}

bool TPlantCommands::startNextOfAll(int uniqueNr, int slot) {
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    // The row is looked up at each step, since it may have been deleted or lost cells between two
    // of them. Slots are expected from 1 on.
    if (row == nullptr || slot > std::min(row->NrCells, kMaxRowCells))
        return false;
    StartCell(*row, slot, row->ZeroNeeded);
    // Saved with each cell: a crash between two cells leaves the row file as the devices are.
    rows().Save(true);
    return true;
} // the cell's device commands are sent here, after the lock is released

bool TPlantCommands::finishStartAll(int uniqueNr, bool complete) {
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    const bool all = row != nullptr && complete;
    if (all)
        row->bAllCellsStarted = true;
    // Saved also after an incomplete start, because the cells started so far go on running.
    rows().Save(true);
    return all;
}

TStartCellsResult TPlantCommands::startAllCells(int uniqueNr, bool countAfterFullStart,
                                                TActionProgress& progress,
                                                const std::function<void(int ms)>& waitMs) {
    TStartCellsResult r;
    // The lock is taken and released within each step, not held over the whole start, so other
    // work on the rows goes on during the waits.
    const int n = beginStartAll(uniqueNr, countAfterFullStart, r.error);
    if (!r.error.empty())
        return r;
    // With no cells to start, or no such row, the start does not count as complete.
    bool whole = n > 0;
    for (int i = 1; i <= n; ++i) {
        // Asked before each cell. A cancel before the third of three cells leaves two running,
        // with started at 2 and allStarted false.
        if (progress.cancelled()) {
            whole = false;
            break;
        }
        progress.step(i, n);
        if (!startNextOfAll(uniqueNr, i)) {
            whole = false;
            break;
        }
        ++r.started;
        // A caller can supply its own way of waiting, for example to keep its window alive;
        // otherwise the plant clock sleeps.
        if (waitMs)
            waitMs(config().DelayBetweenStartCells);
        else
            clock().sleepMs(config().DelayBetweenStartCells);
    }
    // Asked once more, because a cancel during the wait after the last cell comes too late for the
    // test in the loop.
    r.allStarted = finishStartAll(uniqueNr, whole && !progress.cancelled());
    return r;
}

void TPlantCommands::holdCell(int uniqueNr, int cell, bool o2, bool co2) {
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    // The caller names the cell, while SuspendCell needs its slot in the row. Slot 0 means the row
    // does not hold this cell, and nothing happens. O2 and CO2 can be held separately.
    if (const int slot = row != nullptr ? row->SlotOfCell(cell) : 0; slot > 0)
        SuspendCell(*row, slot, o2, co2);
}

void TPlantCommands::continueCell(int uniqueNr, int cell, bool o2, bool co2) {
    std::lock_guard lock(rows().mutex());
    TRow* row = find(uniqueNr);
    if (const int slot = row != nullptr ? row->SlotOfCell(cell) : 0; slot > 0)
        UnSuspendCell(*row, slot, o2, co2);
}

void TPlantCommands::stopCell(int uniqueNr, int cell) {
    TRow* row = nullptr;
    int slot = 0;
    {
        // The lock covers only the search for the slot and is released before the stop begins.
        std::lock_guard lock(rows().mutex());
        row = find(uniqueNr);
        slot = row != nullptr ? row->SlotOfCell(cell) : 0;
    }
    // CancelCell takes the lock itself, step by step.
    if (row != nullptr && slot > 0)
        CancelCell(*row, slot, true);
}

// --- settings ---

namespace {
// Each key of the table whose value the configuration dialog changed: one audit entry with the
// old and the new value (the password keys only say that they changed).
void auditSettings(const TConfig& before, const TConfig& after) {
    // Goes through the table of keys, so a new key is audited as soon as it is in the table,
    // provided its type is handled below.
    for (const TConfigKey& k : ConfigKeys()) {
        std::string was, now;
        // Each entry holds a pointer to a member of TConfig. The visit picks the branch for its
        // type and reads the same member from both configurations as text.
        std::visit(
            [&](const auto& ref) {
                using T = std::decay_t<decltype(ref)>;
                if constexpr (std::is_same_v<T, std::string TConfig::*>) {
                    was = before.*ref;
                    now = after.*ref;
                } else if constexpr (std::is_same_v<T, bool TConfig::*>) {
                    was = before.*ref ? "1" : "0";
                    now = after.*ref ? "1" : "0";
                } else if constexpr (std::is_same_v<T, int TConfig::*>) {
                    was = IntToText(before.*ref);
                    now = IntToText(after.*ref);
                } else if constexpr (std::is_same_v<T, double TConfig::*>) {
                    // The same number format as in the row entries; a missing value gives an empty
                    // text.
                    was = TChanges::num(before.*ref);
                    now = TChanges::num(after.*ref);
                } else if constexpr (std::is_same_v<T, TTextOfArray>) {
                    was = (before.*(ref.array))[ref.index];
                    now = (after.*(ref.array))[ref.index];
                }
            },
            k.value);
        if (was == now)
            continue;
        // The comparison above uses the real values, but for such a key neither text reaches the
        // trail. A section PassWd or a key AdminPassword matches, whatever the case; a new secret
        // key has to fit one of the two patterns.
        const bool secret =
            LowerText(k.section) == "passwd" || LowerText(k.key).find("password") != std::string::npos;
        // Row number 0, because a setting belongs to no series.
        Audit("settings", 0, std::string("[") + k.section + "] " + k.key, secret ? "set" : was,
              secret ? "changed" : now, "configuration dialog");
    }
}
} // namespace

void TPlantCommands::applySettings(const TConfig& changed) {
    // If the caller passes the active configuration itself, old and new are one object and there
    // is nothing to compare. Otherwise the audit must come before applyConfig, while config()
    // still holds the old values.
    if (&changed != &config())
        auditSettings(config(), changed);
    applyConfig(changed);
}

// --- run state ---

void TPlantCommands::requestRefresh() {
    // Only raises a flag and returns at once; the refresh is not done here.
    runState().refreshRequest = true;
}

} // namespace oxv
