// The cells of the row dialog: the available and the used cells, adding, removing and assigning a
// cell, the cell dialog, the counter, and hold, continue and stop of a running series' cell. Each
// change is a command of TPlantCommands; the dialog then reads the row's definition anew.
#include "RowForm.h"

#include "BackgroundAction.h"
#include "RowCellEdit.h"

#include "PlantCommands.h"
#include "Row.h"

#include "Cells.h"
#include "Config.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace oxv::ui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string twoDecimals(double v) {
    return RealToText(0, -2, v);
}

} // namespace

int TfrmRow::selectedSlot() const {
    const int line = Row_UsedCells->currentRow();
    if (line < 0 || line >= static_cast<int>(m_usedSlots.size()))
        return 0;
    return m_usedSlots[static_cast<std::size_t>(line)];
}

int TfrmRow::selectedAvailableCell() const {
    if (Row_AvailableCells->currentIndex() < 0)
        return 0;
    const int n = TextToInt(Row_AvailableCells->currentText().toStdString());
    // Text that is no number becomes 0 as well, so the callers need a single test for "no cell".
    return n == kNoInt ? 0 : n;
}

void TfrmRow::DrawAvailableCells() {
    Row_AvailableCells->clear();
    if (m_row == nullptr)
        return;
    // The limit keeps the loop inside the cell tables if the configuration names more cells than
    // kCellCount; a negative count leaves the list empty.
    const int count = std::clamp(config().Cells, 0, kCellCount);
    const TCells& records = m_plant.cellRecords();
    for (int c = 1; c <= count; ++c) {
        // A template occupies no physical cell, so the marks of this dialog decide what it can
        // still take. For a row the shared cell records decide: an owner of 0 means that no row
        // has the cell.
        const bool free =
            m_row->isTemplate ? CellMarks[static_cast<std::size_t>(c)] == 0 : records[c].Owner.load() == 0;
        if (free)
            Row_AvailableCells->addItem(q(IntToText(TCells::shownNumber(c))));
    }
    if (Row_AvailableCells->count() > 0)
        Row_AvailableCells->setCurrentIndex(0);
}

void TfrmRow::DrawUsedCells() {
    const int selected = Row_UsedCells->currentRow();
    // Clearing and refilling would make the list report selection changes while its lines and
    // m_usedSlots do not match. As the block also silences the final selection, the hold and
    // continue handlers call Row_UsedCellsClick themselves.
    const QSignalBlocker block(Row_UsedCells);
    Row_UsedCells->clear();
    m_usedSlots.clear();
    if (m_row == nullptr)
        return;
    const bool weight = Row_Mode->currentIndex() == 1;
    const TRow& row = *m_row;
    for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        // Slots without a cell number get no line, so a line number cannot stand in for a slot
        // number.
        if (rc.CellNr <= 0)
            continue;
        std::string line = rc.bValid ? ShortCellStateText(rc.State) : std::string("?? ");
        line += " " + IntToText(TCells::shownNumber(rc.CellNr)) + " - " + rc.Designation + " (" +
                twoDecimals(rc.Vol);
        // Closes the bracket opened above: by weight the line shows grams and the TS percentage,
        // otherwise just millilitres.
        line += weight ? "g/" + twoDecimals(rc.TS) + "%)" : std::string("ml)");
        if (rc.Mode != 0) {
            line += ", " + ModeText(rc.Mode);
            if (rc.Mode == 1)
                line += ", Index=" + twoDecimals(rc.Index) + ", P(TC)=" + twoDecimals(rc.PTC) +
                        ", BTh1=" + twoDecimals(rc.BTh1);
        }
        Row_UsedCells->addItem(q(line));
        // Must stay paired with addItem, since selectedSlot uses the line number as the index
        // here.
        m_usedSlots.push_back(i);
    }
    if (Row_UsedCells->count() > 0)
        Row_UsedCells->setCurrentRow(selected >= 0 && selected < Row_UsedCells->count() ? selected : 0);
}

// Without a loaded row, or with a slot outside 1 to kMaxRowCells, no dialog opens and the result
// is 2, the same as Cancel.
int TfrmRow::RowCellEditDlg(int slot, int state) {
    if (m_row == nullptr || slot < 1 || slot > kMaxRowCells)
        return 2;
    // The cell dialog edits a copy; OK hands its fields to the row.
    TRowCell rc = m_row->RowCells[static_cast<std::size_t>(slot)];
    const int result =
        m_cellDlg->edit(*m_row, rc, Row_Mode->currentIndex(), state, TCells::shownNumber(rc.CellNr));
    if (result == 1) {
        // Carries the editable fields alone; the cell number, the state and the bValid mark of the
        // copy are not handed back.
        TRowCellSettings settings;
        settings.designation = rc.Designation;
        settings.vol = rc.Vol;
        settings.ts = rc.TS;
        settings.mode = rc.Mode;
        settings.index = rc.Index;
        settings.ptc = rc.PTC;
        settings.bth1 = rc.BTh1;
        settings.formula = rc.Formula;
        settings.formulaNO3 = rc.FormulaNO3;
        settings.refPtc = rc.RefPTC;
        settings.refBth1 = rc.RefBTh1;
        settings.refFormula = rc.RefFormula;
        settings.refFormulaNO3 = rc.RefFormulaNO3;
        const bool changes = m_plant.changesRowCell(m_rowNr, slot, settings);
        // Unchanged settings give an empty reason without a question, and the optional still holds
        // a value, so the command runs. Just a cancelled reason question yields no value and skips
        // it.
        if (const std::optional<std::string> reason = changes ? changeReason() : std::string())
            m_plant.setRowCellSettings(m_rowNr, slot, settings, *reason);
        reload();
    }
    return result;
}

// The cell goes into the row first and is edited afterwards, because the cell dialog needs an
// existing slot. Leaving that dialog without OK therefore has to remove the cell again. From row
// state 4 on nothing can be added.
void TfrmRow::btnRow_AddCellClick() {
    if (m_row == nullptr || rowState() >= 4)
        return;
    const int shown = selectedAvailableCell();
    if (shown == 0)
        return;
    const bool isTemplate = m_row->isTemplate;
    if (!isTemplate)
        Row_Mode->setEnabled(false);
    // Converts the displayed number to the internal one, which counts from 1. With firstCell 13,
    // the displayed cell 15 is internal cell 3. The marks, the cell records and the commands take
    // the internal number.
    const int cell = shown - config().firstCell + 1;
    if (!TCells::validCell(cell))
        return;
    // Set before the command runs, so both ways out below, a failed add and a cancelled cell
    // dialog, must clear it again.
    CellMarks[static_cast<std::size_t>(cell)] = 1;
    const bool weight = Row_Mode->currentIndex() == 1;
    const double amount = weight ? config().DefWeight : config().DefVolume;
    std::string name = FormatText("uRowForm", isTemplate ? "NewCellName_Template" : "NewCellName", "Cell ##",
                                  IntToText(shown));
    // In a row the cell is known: "##" stands for its number (a template keeps it until assigned).
    if (!isTemplate)
        name = ReplaceAll(name, "##", IntToText(shown));
    const int slot = m_plant.addRowCell(m_rowNr, cell, name, amount, weight);
    reload();
    // The row is checked again because reload has just refreshed m_row and may have left none.
    if (slot <= 0 || m_row == nullptr) {
        CellMarks[static_cast<std::size_t>(cell)] = 0;
        return;
    }
    DrawUsedCells();
    if (RowCellEditDlg(slot, rowState()) != 1) {
        CellMarks[static_cast<std::size_t>(cell)] = 0;
        // A template keeps no cell the operator cancelled either (it would be listed twice).
        m_plant.removeRowCell(m_rowNr, slot, !isTemplate);
        reload();
    }
    DrawAvailableCells();
    DrawUsedCells();
    // The mode decides whether amounts are weights or volumes, so a row's mode can be changed only
    // while it has no cells.
    if (!isTemplate)
        Row_Mode->setEnabled(m_row != nullptr && m_row->NrCells == 0);
}

void TfrmRow::btnRow_RemoveCellClick() {
    if (m_row != nullptr && rowState() < 4) {
        const int slot = selectedSlot();
        if (slot > 0) {
            // Read before the command and the reload, after which the slot no longer describes the
            // removed cell.
            const int cell = m_row->RowCells[static_cast<std::size_t>(slot)].CellNr;
            if (TCells::validCell(cell))
                CellMarks[static_cast<std::size_t>(cell)] = 0;
            // A slot above 0 proves that a line is selected, so currentItem is not null here. The
            // text must be read before DrawUsedCells deletes the items.
            const bool unassigned = Row_UsedCells->currentItem()->text().contains("??");
            m_plant.removeRowCell(m_rowNr, slot, !unassigned);
            reload();
            DrawAvailableCells();
            DrawUsedCells();
        }
    }
    Row_Mode->setEnabled(m_row != nullptr && m_row->NrCells == 0);
}

void TfrmRow::btnAssignClick() {
    if (m_row == nullptr || m_row->isTemplate || rowState() >= 4)
        return;
    const int shown = selectedAvailableCell();
    const int slot = selectedSlot();
    if (shown == 0 || slot == 0)
        return;
    if (m_row->RowCells[static_cast<std::size_t>(slot)].bValid)
        return;
    const int cell = shown - config().firstCell + 1;
    // The owner is read afresh, since another row may have taken the cell after the list of
    // available cells was drawn.
    if (!TCells::validCell(cell) || m_plant.cellRecords()[cell].Owner.load() != 0)
        return;
    // The mark follows the result: a refused assignment leaves it as it was, and the redraw below
    // shows the slot unchanged.
    if (m_plant.assignRowCell(m_rowNr, slot, cell))
        CellMarks[static_cast<std::size_t>(cell)] = 1;
    reload();
    DrawAvailableCells();
    DrawUsedCells();
}

// The hold boxes show what is held now: cs_Suspended ticks both, cs_O2Held just O2. The continue
// boxes start ticked, so continuing releases both unless the operator unticks one.
void TfrmRow::setHoldContinue(int c) {
    hold_O2->setChecked(c == cs_Suspended || c == cs_O2Held);
    hold_CO2->setChecked(c == cs_Suspended || c == cs_CO2Held);
    cont_O2->setChecked(true);
    cont_CO2->setChecked(true);
}

void TfrmRow::Row_UsedCellsClick() {
    if (m_row == nullptr || m_row->State != 4)
        return;
    const int slot = selectedSlot();
    if (slot == 0)
        return;
    const TRow& row = *m_row;
    const int nr = row.RowCells[static_cast<std::size_t>(slot)].CellNr;
    // Takes the live state from the cell records, not the copy in m_row, which is as old as the
    // last reload.
    const int c = TCells::validCell(nr) ? m_plant.cellRecords()[nr].State.load() : 0;
    const bool isRow = !row.isTemplate;
    btnRow_StartCell->setEnabled(false);
    btnRow_StopCell->setEnabled(isRow && IsRunningCellState(c));
    // With CO2 the two measurements are held separately, so a cell with one of them held can be
    // both held further and continued. For cs_O2Held both buttons are enabled, for cs_Running just
    // hold, for cs_Suspended just continue.
    if (row.withCO2) {
        btnRow_HoldCell->setEnabled(isRow && (c == cs_Running || c == cs_O2Held || c == cs_CO2Held));
        btnRow_ContinueCell->setEnabled(c == cs_Suspended || c == cs_O2Held || c == cs_CO2Held);
        showHoldBoxes(true);
        hold_O2->setEnabled(btnRow_HoldCell->isEnabled());
        hold_CO2->setEnabled(btnRow_HoldCell->isEnabled());
        cont_O2->setEnabled(btnRow_ContinueCell->isEnabled());
        cont_CO2->setEnabled(btnRow_ContinueCell->isEnabled());
    } else {
        btnRow_HoldCell->setEnabled(c == cs_Running);
        btnRow_ContinueCell->setEnabled(c == cs_Suspended || c == cs_O2Held);
        showHoldBoxes(false);
    }
    setHoldContinue(c);
}

void TfrmRow::btnRow_EditCellClick() {
    const int slot = selectedSlot();
    if (slot == 0)
        return;
    // The row state is not tested here but handed to the cell dialog. The list is redrawn after
    // Cancel too.
    RowCellEditDlg(slot, rowState());
    reload();
    DrawUsedCells();
}

void TfrmRow::btnRow_EditCellCounterClick() {
    const int slot = selectedSlot();
    if (m_row == nullptr || slot == 0)
        return;
    const TRow& row = *m_row;
    const TRowCell& rc = row.RowCells[static_cast<std::size_t>(slot)];
    const int cell = rc.CellNr;
    // Only a cell this row holds has a counter of its own (a template or an unassigned cell would
    // set the counter of a cell that another row may be using).
    if (row.isTemplate || !rc.bValid || !TCells::validCell(cell) ||
        m_plant.cellRecords()[cell].Owner.load() != row.UniqueNr)
        return;
    const std::string shown = IntToText(TCells::shownNumber(cell));
    const int old = m_plant.cellRecords().GetCount(cell);
    const std::string def = IntToText(old);
    const std::optional<std::string> answer = m_prompts.inputValue(
        this, FormatText("frmEditCellCounter", "DefaultTitle", "Set counter value for cell %s", shown),
        LookupText("frmEditCellCounter", "lblCellCount", "Counter (impulses):"), def);
    // An answer equal to the proposed text counts as no change and ends here, before a reason is
    // asked for.
    if (!answer || *answer == def || !IsRealText(*answer))
        return;
    const int v = TextToInt(*answer);
    if (v == kNoInt)
        return; // a counter is a whole number of impulses
    // Asked last, so the operator gives a reason just for a value that can be stored; cancelling
    // it leaves the counter alone.
    const std::optional<std::string> reason = changeReason();
    if (!reason)
        return;
    m_plant.setCellCounter(m_rowNr, slot, v, *reason); // the message list names the old and the new value
    reload();
}

std::optional<std::string> TfrmRow::changeReason() {
    bool running = false;
    // Reads the row from the plant instead of m_row, because the series may have started or ended
    // while the dialog was open. States 4 and 5 count as running.
    m_plant.readRow(m_rowNr, [&running](const TRow& r) {
        running = !r.isTemplate && r.State != kNoInt && r.State >= 4 && r.State <= 5;
    });
    // An empty text means "go on without a reason", while nullopt means "abandon the change".
    // Callers must test the optional, not the text.
    if (!running)
        return std::string();
    // A missing but required reason brings a warning and the question again; cancelling is the way
    // out without a reason.
    while (true) {
        const std::optional<std::string> reason = m_prompts.inputValue(
            this, LookupText("frmRow", "ReasonTitle", "Change of a running series"),
            LookupText("frmRow", "ReasonPrompt", "Reason for the change (audit trail):"), "");
        if (!reason)
            return std::nullopt;
        if (!m_plant.reasonMissing(m_rowNr, *reason))
            return reason;
        m_prompts.warning(
            this, LookupText("frmRow", "ReasonRequired",
                             "A change of a running series needs a reason ([Audit] ReasonRequired)."));
    }
}

void TfrmRow::btnRow_HoldCellClick() {
    const int slot = selectedSlot();
    if (m_row == nullptr || slot == 0)
        return;
    const int cell = m_row->RowCells[static_cast<std::size_t>(slot)].CellNr;
    // The boxes and the cell number are copied before the action starts, so it works with the
    // choice made at the click and touches no widget.
    const bool o2 = hold_O2->isChecked(), co2 = hold_CO2->isChecked();
    RunInBackground(this, windowTitle(), false, [this, cell, o2, co2](TActionProgress& progress) {
        progress.step(1, 1);
        m_plant.holdCell(m_rowNr, cell, o2, co2);
    });
    reload();
    DrawUsedCells();
    // Needed after the redraw, which selects a line silently: it sets the buttons and boxes to the
    // cell's new state.
    Row_UsedCellsClick();
}

void TfrmRow::btnRow_ContinueCellClick() {
    const int slot = selectedSlot();
    if (m_row == nullptr || slot == 0)
        return;
    const int cell = m_row->RowCells[static_cast<std::size_t>(slot)].CellNr;
    // Read before Row_UsedCellsClick below, which ticks both continue boxes again for the next
    // use.
    const bool o2 = cont_O2->isChecked(), co2 = cont_CO2->isChecked();
    RunInBackground(this, windowTitle(), false, [this, cell, o2, co2](TActionProgress& progress) {
        progress.step(1, 1);
        m_plant.continueCell(m_rowNr, cell, o2, co2);
    });
    reload();
    DrawUsedCells();
    Row_UsedCellsClick();
}

void TfrmRow::btnRow_StopCellClick() {
    const int slot = selectedSlot();
    if (m_row == nullptr || slot == 0)
        return;
    const int cell = m_row->RowCells[static_cast<std::size_t>(slot)].CellNr;
    const std::string shown = IntToText(TCells::shownNumber(cell));
    // Any answer other than Yes leaves the cell as it is.
    if (m_prompts.question(this, FormatText("uRowForm", "StopCell", "Stop cell %s ?", shown), false) !=
        TAnswer::Yes)
        return;
    RunInBackground(this, windowTitle(), false, [this, cell](TActionProgress& progress) {
        progress.step(1, 1);
        m_plant.stopCell(m_rowNr, cell);
    });
    reload();
    DrawUsedCells();
}

} // namespace oxv::ui
