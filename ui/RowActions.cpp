/*
 * Carries out the operator's commands on rows and templates: create, edit, start, abort, delete,
 * export, import and copy. run picks the handler; a handler finds its row from the list index,
 * asks for password or confirmation where needed, changes the row list, saves it and refreshes the
 * main window's lists. The row list is shared with background work, so changes to its membership
 * are made under rows().mutex(), while dialogs and questions run without that lock. Starting or
 * stopping and deleting also exclude each other through the rowOperation flag in the run state.
 */
#include "RowActions.h"

#include "BackgroundAction.h"
#include "CellStatus.h"
#include "MainWindow.h"
#include "PassWdDlg.h"
#include "RowCellsStart.h"
#include "RowForm.h"

#include "Lifecycle.h"
#include "Row.h"
#include "RowFile.h"
#include "RowList.h"

#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
#include "RunState.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <QApplication>
#include <QCursor>

#include <filesystem>
#include <mutex>

namespace oxv::ui {

namespace {

// Names and cell designations built here are limited to 80 characters.
std::string cut80(const std::string& s) {
    return CutText(s, 80);
}

// The hourglass for the duration of a scope.
class TWaitCursor {
public:
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor
    // gives it on early returns too, and copying is disabled because a copy would restore twice.
    TWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

constexpr const char* kRddFilterSave = "Oxvina/NT Row Definition and Data File (*.RDD *.rdd);;All files (*)";
constexpr const char* kRddFilterOpen = "Oxvina/NT Row Definition and Data File (*.RDD *.rdd)";

} // namespace

TRowActions::TRowActions(TfrmMain& main, TMainWindowHost& host, TUiPrompts& prompts)
    : m_main(main), m_host(host), m_prompts(prompts) {}

TRowActions::~TRowActions() = default;

// The dialog is made at first use and then shared by the row and template actions, so it must be
// prepared again before each use or it keeps the state of the last one.
TfrmRow& TRowActions::rowDialog() {
    if (m_rowDlg == nullptr)
        m_rowDlg = new TfrmRow(m_prompts, &m_main, &m_main);
    return *m_rowDlg;
}

// Also made on demand, because it needs the host's hardware.
TfrmRowCellsStartDlg& TRowActions::startDialog() {
    if (m_startDlg == nullptr)
        m_startDlg = new TfrmRowCellsStartDlg(m_prompts, m_host.hardware(), &m_main, &m_main);
    return *m_startDlg;
}

TfrmRowStatus& TRowActions::rowStatusDialog() {
    if (m_rowStatus == nullptr)
        m_rowStatus = new TfrmRowStatus(&m_main);
    return *m_rowStatus;
}

int TRowActions::RowEditDlg(TRow& row) {
    return rowDialog().RowEditDlg(row);
}

int TRowActions::RowStartDlg(TRow& row) {
    return startDialog().RowStartDlg(row);
}

// Maps a command to its handler. Creating and importing need no selection and ignore listIndex. A
// template started from here has no list line, so the empty string makes the question show the
// template's name.
void TRowActions::run(TRowAction action, int listIndex) {
    switch (action) {
    case TRowAction::NewRow: btnNewRowClick(); break;
    case TRowAction::EditRow: btnEditRowClick(listIndex); break;
    case TRowAction::StartStopRow: btnStartStopRowClick(listIndex); break;
    case TRowAction::DeleteRow: btnDeleteRowClick(listIndex); break;
    case TRowAction::RowData: break; // the data window belongs to the main window
    case TRowAction::RowInfo: btnRowInfoClick(listIndex); break;
    case TRowAction::ExportRow: btnExportRowClick(listIndex); break;
    case TRowAction::ImportRow: btnImportRowClick(); break;
    case TRowAction::Row2Template: btnRow2TemplateClick(listIndex); break;
    case TRowAction::NewTemplate: btnNewTemplateClick(); break;
    case TRowAction::EditTemplate: btnEditTemplateClick(listIndex); break;
    case TRowAction::DeleteTemplate: btnDeleteTemplateClick(listIndex); break;
    case TRowAction::NewRowFromTemplate: btnNewRowFromTemplateClick(listIndex, std::string()); break;
    }
}

// Copies and new templates are checked against the same limit as new rows, since they are added
// with AddRow too. The lock is released on return, so callers still test the result of their own
// AddRow.
bool TRowActions::listFull() {
    std::lock_guard lock(rows().mutex());
    return rows().Count() >= kMaxRows;
}

// Takes the lock itself; the handlers call it after their own locked block has ended.
void TRowActions::saveAll() {
    std::lock_guard lock(rows().mutex());
    rows().Save(true);
}

// Start directory for the export and import file dialogs: the host's home directory, or the
// current directory if that is empty. With the error_code overload, a failing lookup gives an
// empty path instead of an exception.
std::string TRowActions::programDir() const {
    const std::string home = m_host.homeDir();
    if (!home.empty())
        return home;
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

// The reference is dead once this returns, so callers must not touch the row afterwards.
void TRowActions::deleteRow(TRow& row) {
    // A data window on this row shows the row's own memory: it closes before the row goes.
    m_main.closeRowDataOf(&row);
    std::lock_guard lock(rows().mutex());
    rows().DeleteRow(row.UniqueNr);
}

void TRowActions::btnNewRowClick() {
    if (listFull()) {
        m_prompts.warning(&m_main, "Too many rows defined, max. " + IntToText(kMaxRows) + " rows possible !");
        return;
    }
    TRow* row = nullptr;
    int uniqueNr = 0;
    {
        std::lock_guard lock(rows().mutex());
        // The row joins the list before the dialog opens, and the dialog edits that live row.
        // Cancelling therefore means taking it out again, for which uniqueNr is kept.
        uniqueNr = rows().AddRow(0);
        row = rows().FindByUniqueNr(uniqueNr);
        if (row == nullptr)
            return;
        const TDateTime now = CurrentTime();
        // The configured defaults are filled in first, so the dialog opens with them.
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
    }
    // Runs after the lock is released: the dialog can stay open for long, and other threads need
    // the row list meanwhile.
    rowDialog().prepare(TRowDlgUse::NewRow, *row);
    // A result other than 1 discards the row. Its cells go first, from the last to the first, so
    // that a removal cannot shift a cell still to be visited; the start index is limited to
    // kMaxRowCells in case NrCells is larger.
    if (RowEditDlg(*row) != 1) {
        std::lock_guard lock(rows().mutex());
        for (int i = std::min(row->NrCells, kMaxRowCells); i >= 1; --i)
            row->RemoveCell(i, true);
        rows().DeleteRow(uniqueNr);
    }
    runState().refreshRequest = true;
    // Saved after a cancel as well, so that the file matches the list without the discarded row.
    saveAll();
    m_main.refreshRowsList();
    m_main.refreshTemplateList();
}

void TRowActions::btnEditRowClick(int listIndex) {
    TRow* row = rows().FindRowByListIndex(listIndex);
    if (listIndex < 0 || row == nullptr)
        return;
    // With a refused password the row is neither edited nor saved, but both lists are still
    // refreshed.
    if (AskRowPassword(row->PassWd, m_prompts, &m_main)) {
        rowDialog().prepare(TRowDlgUse::EditRow, *row);
        // The dialog's result is not looked at; the list is saved whatever the operator answered.
        RowEditDlg(*row);
        saveAll();
    }
    m_main.refreshRowsList();
    m_main.refreshTemplateList();
}

void TRowActions::btnStartStopRowClick(int listIndex) {
    TRunState& rs = runState();
    // Tested before the guard below is built, otherwise the handler would meet its own flag. It
    // stops a second start, stop or delete from being triggered while the first still shows a
    // dialog or waits for its cells.
    if (rs.rowOperation.load()) {
        m_prompts.warning(&m_main, LookupText("uMain", "StartStopDeleteRow",
                                              "Start/Stop or Delete operation in progress - please wait."));
        return;
    }
    TFlagScope guard(rs.rowOperation);
    TWaitCursor wait;
    TRow* row = listIndex >= 0 ? rows().FindRowByListIndex(listIndex) : nullptr;
    if (row == nullptr)
        return;
    // Cells are numbered from 1. The first one that is not assigned ends the command, for starting
    // and for aborting alike; a row with no cells passes this loop.
    for (int i = 1; i <= std::min(row->NrCells, kMaxRowCells); ++i)
        if (!row->RowCells[static_cast<std::size_t>(i)].bValid) {
            m_prompts.warning(&m_main, FormatText("uMain", "RowStartAbort", "Not all cells of %s are assigned.", row->Name));
            return;
        }
    if (AskRowPassword(row->PassWd, m_prompts, &m_main)) {
        // A row in state 4 whose cells have not all started gets the start dialog again, so the
        // rest can follow. With all cells started the same button offers the abort instead.
        // Example: state 3 starts, state 4 with bAllCellsStarted set asks to abort, state 5 does
        // nothing but refresh the list.
        if (row->State < 4 || (row->State == 4 && !row->bAllCellsStarted)) {
            RowStartDlg(*row);
        } else if (row->State == 4) {
            if (m_prompts.question(&m_main, FormatText("uMain", "RowAbort", "Abort %s ?", row->Name), false) ==
                TAnswer::Yes) {
                // The worker gets the number and the reason by value and looks the row up itself,
                // so it does not depend on a row pointer taken before it began.
                const int uniqueNr = row->UniqueNr;
                const std::string reason = LookupText("uRows", "ReasonAborted", "aborted by the operator");
                // The last cycle and the cells' stops (with the delay between them) run off the window.
                RunInBackground(
                    &m_main,
                    QString::fromStdString(FormatText("uMain", "RowAborting", "Aborting %s", row->Name)),
                    false, [uniqueNr, reason](TActionProgress&) {
                        TRow* r = nullptr;
                        {
                            // Held for the lookup only; Update and StopRowByNr are called without
                            // this lock. If the row has gone in the meantime, there is nothing
                            // left to stop.
                            std::lock_guard lock(rows().mutex());
                            r = rows().FindByUniqueNr(uniqueNr);
                        }
                        if (r == nullptr)
                            return;
                        try {
                            Update(*r, true);
                        } catch (const TRowIOError& e) {
                            // The stop goes on; the slot stays in memory for the next save.
                            Trace("Rows", std::string("abort: last cycle not stored: ") + e.what(), true);
                        }
                        StopRowByNr(uniqueNr, reason);
                    });
                m_main.FormPaint();
            }
        }
    }
    m_main.refreshRowsList();
}

void TRowActions::btnDeleteRowClick(int listIndex) {
    TRunState& rs = runState();
    // The same flag as in btnStartStopRowClick, so a row cannot be deleted while another is being
    // started or aborted.
    if (rs.rowOperation.load()) {
        m_prompts.information(&m_main, "Oxvina",
                              LookupText("frmMain", "StartStopDeleteRow",
                                         "Start/Stop or Delete operation in progress - please wait."));
        return;
    }
    TFlagScope guard(rs.rowOperation);
    TWaitCursor wait;
    TRow* row = listIndex >= 0 ? rows().FindRowByListIndex(listIndex) : nullptr;
    if (row == nullptr)
        return;
    if (!AskRowPassword(row->PassWd, m_prompts, &m_main))
        return;
    if (m_prompts.question(&m_main, FormatText("uMain", "RowDelete", "Delete %s ?", row->Name), false) != TAnswer::Yes)
        return;
    // Kept because the row is looked up again by number, in the worker and once more after it.
    const int uniqueNr = row->UniqueNr;
    // A row in state 4 or 5 is stopped before it is deleted; rows in other states go straight to
    // the deletion below.
    if (row->State == 4 || row->State == 5) {
        const std::string reason = LookupText("uRows", "ReasonDeleted", "deleted by the operator");
        RunInBackground(&m_main,
                        QString::fromStdString(FormatText("uMain", "RowDeleting", "Stopping %s", row->Name)),
                        false, [uniqueNr, reason](TActionProgress&) {
                            // The state is checked again under the lock, as it may have changed
                            // since the click. A unique_lock is used because it can be released
                            // before the end of the scope.
                            std::unique_lock lock(rows().mutex());
                            TRow* r = rows().FindByUniqueNr(uniqueNr);
                            if (r == nullptr || (r->State != 4 && r->State != 5))
                                return;
                            lock.unlock(); // StopRow releases it between the cells
                            StopRow(*r, reason);
                        });
    }
    // Looked up afresh, since the stop ran in between and the old pointer may no longer hold. If
    // the row has already gone, only the saving and refreshing remain.
    if (TRow* still = rows().FindByUniqueNr(uniqueNr))
        deleteRow(*still);
    saveAll();
    runState().refreshRequest = true;
    m_main.refreshRowsList();
    m_main.refreshTemplateList();
    m_main.FormPaint();
}

void TRowActions::btnRowInfoClick(int listIndex) {
    TRow* row = listIndex >= 0 ? rows().FindRowByListIndex(listIndex) : nullptr;
    // The status dialog is given the row's number, not a pointer to it.
    if (row != nullptr)
        rowStatusDialog().showRow(row->UniqueNr);
}

void TRowActions::btnExportRowClick(int listIndex) {
    TRow* row = listIndex >= 0 ? rows().FindRowByListIndex(listIndex) : nullptr;
    if (row == nullptr)
        return;
    // Export ends with deleting the row, so only states 6 and 7 are accepted, and this is tested
    // before the password and the question.
    if (row->State != 6 && row->State != 7) {
        m_prompts.warning(&m_main, FormatText("uMain", "RowExportNotPossible",
                                              "Export of row %s is not possible (not Done/Canceled)", row->Name));
        return;
    }
    if (!AskRowPassword(row->PassWd, m_prompts, &m_main))
        return;
    if (m_prompts.question(&m_main, FormatText("uMain", "RowExport", "Export and delete %s ?", row->Name), false) !=
        TAnswer::Yes)
        return;
    // The row name is the proposed file name, so characters that would break a path are replaced:
    // "Test 3/4: A?" becomes "Test 3_4_ A_". A slash left in would be taken as a directory.
    std::string proposed = row->Name;
    for (char& c : proposed)
        if (c == '*' || c == '/' || c == ':' || c == '?')
            c = '_';
    const std::optional<std::string> file = m_prompts.saveFileNameAt(
        &m_main, LookupText("frmMain", "RowExportDlgTitle", "Export Row Data to File"), kRddFilterSave, "RDD",
        (std::filesystem::path(programDir()) / proposed).string());
    // Cancelling the file dialog leaves the row untouched, although the question was answered with
    // Yes.
    if (!file)
        return;
    const std::string name = row->Name;
    int records = 0;
    {
        std::lock_guard lock(rows().mutex());
        // Cleared first, so that an error found afterwards belongs to this export and not to an
        // earlier operation.
        rowEnv().lastError.clear();
        records = rows().ExportToFile(*row, *file);
    }
    // Either sign of failure returns before the deletion, so the row stays in the list. Zero
    // records without an error counts as a success.
    if (!rowEnv().lastError.empty() || records < 0) {
        const std::string why = rows().lastExportError();
        AddMessage(FormatText("frmMain", "ExportRow_Failure", "Row [%s] NOT successfull exported to [%s] .",
                              name, *file) +
                       (why.empty() ? std::string() : " (" + why + ")"),
                   true);
        return;
    }
    AddMessage(FormatText("frmMain", "ExportRow_Success", "Row [%s] successfull exported to [%s] .", name, *file) +
                   "  (" + IntToText(records) + " Records)",
               true);
    // Reached only after a successful export. The message above comes first because the row is
    // gone after this call.
    deleteRow(*row);
    saveAll();
    runState().refreshRequest = true;
    m_main.FormPaint();
    m_main.refreshRowsList();
}

void TRowActions::btnImportRowClick() {
    const std::optional<std::string> file = m_prompts.openFileName(
        &m_main, LookupText("frmMain", "RowImportDlgTitle", "Import Row Data from File"), kRddFilterOpen, programDir());
    if (!file)
        return;
    std::string name;
    {
        std::lock_guard lock(rows().mutex());
        // As for the export, an old error must not be mistaken for one of this import.
        rowEnv().lastError.clear();
        name = rows().ImportFromFile(*file);
    }
    // An empty name also means failure, even if no error was recorded.
    if (!rowEnv().lastError.empty() || name.empty()) {
        const std::string why = rows().lastImportError();
        AddMessage(FormatText("frmMain", "ImportRow_Failure", "Row [%s] NOT successfull imported.", *file) +
                       (why.empty() ? std::string() : " (" + why + ")"),
                   true);
        return;
    }
    AddMessage(FormatText("frmMain", "ImportRow_Success", "File [%s] successfull imported to [%s] .", *file, name), true);
    saveAll();
    runState().refreshRequest = true;
    m_main.FormPaint();
    m_main.refreshRowsList();
}

void TRowActions::btnRow2TemplateClick(int listIndex) {
    if (listFull()) {
        m_prompts.warning(&m_main, FormatText("uMain", "tooManyRows", "Too many rows defined, max. %s rows possible !",
                                              IntToText(kMaxRows)));
        return;
    }
    TRow* source = listIndex >= 0 ? rows().FindRowByListIndex(listIndex) : nullptr;
    // Nothing has been added up to here, so a missing row or an answer other than Yes leaves the
    // list as it was.
    if (source == nullptr)
        return;
    if (m_prompts.question(&m_main,
                           FormatText("uMain", "txtNewTemplateFromRow", "Create new template based on row [%s] ?",
                                      source->Name),
                           false) != TAnswer::Yes)
        return;
    std::string created;
    {
        std::lock_guard lock(rows().mutex());
        const int uniqueNr = rows().AddRow(0);
        TRow* t = rows().FindByUniqueNr(uniqueNr);
        if (t == nullptr)
            return;
        const TDateTime now = CurrentTime();
        t->Created = now;
        // The message at the end shows this text alone; the template's name adds the source row's
        // name in brackets and is then cut. With a long source name the closing bracket may be
        // lost.
        created = FormatText("uMain", "NewTemplateName", "Template created: %s", DateTimeText(now));
        t->Name = cut80(created + " [" + source->Name + "]");
        t->isTemplate = true;
        t->State = 3;
        // From here on the settings are copied field by field. A new row setting that templates
        // should carry has to be added to this list. PassWd, DataDir and RowSection are not
        // copied.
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
        // Reset rather than copied, because the source may be running and the template has started
        // nothing.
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
        // Limited to the size of the cell table, so a larger NrCells in the source cannot lead the
        // loop past it.
        const int n = std::min(source->NrCells, kMaxRowCells);
        t->NrCells = n;
        for (int i = 1; i <= n; ++i) {
            const TRowCell& from = source->RowCells[static_cast<std::size_t>(i)];
            TRowCell& to = t->RowCells[static_cast<std::size_t>(i)];
            // Cleared before the copying, since it would wipe fields already set. What is not
            // listed below keeps its cleared value.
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
            to.GraphStyle = from.GraphStyle;
            // The designation is built anew from the cell number, so the source's own cell names
            // do not reach the template.
            to.Designation =
                cut80(FormatText("uRowForm", "NewCellName_Template", "Cell ##", IntToText(from.CellNr)));
            // The cell keeps its number but counts as not assigned; btnStartStopRowClick refuses a
            // row as long as one of its cells is in this condition.
            to.bValid = false;
            to.State = cs_Assigned;
        }
    }
    saveAll();
    runState().refreshRequest = true;
    m_main.refreshTemplateList();
    m_prompts.information(&m_main, "Oxvina", created);
}

void TRowActions::btnNewTemplateClick() {
    if (listFull()) {
        m_prompts.warning(&m_main, FormatText("uMain", "tooManyRows", "Too many rows defined, max. %s rows possible !",
                                              IntToText(kMaxRows)));
        return;
    }
    TRow* t = nullptr;
    int uniqueNr = 0;
    {
        std::lock_guard lock(rows().mutex());
        // As with a new row, the template is in the list while it is being edited and is taken out
        // again on cancel.
        uniqueNr = rows().AddRow(0);
        t = rows().FindByUniqueNr(uniqueNr);
        if (t == nullptr)
            return;
        const TDateTime now = CurrentTime();
        const TConfig& cfg = config();
        t->Created = now;
        t->Name = cut80(FormatText("uMain", "NewTemplateName", "Template created at: %s", DateTimeText(now)));
        t->isTemplate = true;
        t->extInterval = cfg.DefRowInterval;
        t->extIntervalUnit = cfg.DefRowSIInterval;
        t->extDuration = cfg.DefRowDuration;
        t->extDurationUnit = cfg.DefRowSIDuration;
        t->Tact = cfg.DefRowTact;
    }
    TfrmRow& dlg = rowDialog();
    // The dialog is shared, so marks from a template edited earlier would otherwise still be set.
    dlg.clearMarks();
    dlg.prepare(TRowDlgUse::NewTemplate, *t);
    // The same clean-up as in btnNewRowClick, from the last cell down, except that RemoveCell gets
    // false here.
    if (RowEditDlg(*t) != 1) {
        std::lock_guard lock(rows().mutex());
        for (int i = std::min(t->NrCells, kMaxRowCells); i >= 1; --i)
            t->RemoveCell(i, false);
        rows().DeleteRow(uniqueNr);
    }
    saveAll();
    runState().refreshRequest = true;
    m_main.refreshTemplateList();
}

void TRowActions::btnEditTemplateClick(int listIndex) {
    TRow* t = listIndex >= 0 ? rows().FindTemplateByListIndex(listIndex) : nullptr;
    if (t == nullptr)
        return;
    if (AskRowPassword(t->PassWd, m_prompts, &m_main)) {
        TfrmRow& dlg = rowDialog();
        dlg.clearMarks();
        // Marks the cells the template uses, indexed by cell number and not by position: a
        // template with cells 3 and 7 sets CellMarks[3] and CellMarks[7]. validCell keeps a number
        // outside the range from being used as an index.
        for (int i = 1; i <= std::min(t->NrCells, kMaxRowCells); ++i) {
            const int nr = t->RowCells[static_cast<std::size_t>(i)].CellNr;
            if (TCells::validCell(nr))
                dlg.CellMarks[static_cast<std::size_t>(nr)] = 1;
        }
        dlg.prepare(TRowDlgUse::EditTemplate, *t);
        RowEditDlg(*t);
        saveAll();
    }
    m_main.refreshTemplateList();
}

void TRowActions::btnDeleteTemplateClick(int listIndex) {
    TRow* t = listIndex >= 0 ? rows().FindTemplateByListIndex(listIndex) : nullptr;
    if (t == nullptr)
        return;
    if (!AskRowPassword(t->PassWd, m_prompts, &m_main))
        return;
    if (m_prompts.question(&m_main, FormatText("uMain", "TemplateDelete", "Delete %s ?", t->Name), false) != TAnswer::Yes)
        return;
    {
        // The template is removed directly, without the stop and the closing of a data window that
        // deleting a row involves.
        std::lock_guard lock(rows().mutex());
        rows().DeleteRow(t->UniqueNr);
    }
    saveAll();
    m_main.refreshTemplateList();
    m_main.FormPaint();
}

// Makes a row by reading the template's section of the row file into a newly added row, instead of
// copying fields in memory as btnRow2TemplateClick does. The result then goes through the password
// check and the row dialog.
void TRowActions::btnNewRowFromTemplateClick(int listIndex, const std::string& listLine) {
    if (listIndex < 0)
        return;
    // Needed here only for the name in the question, and only when the caller gave no list line; a
    // null pointer is tolerated until the second lookup.
    TRow* t = rows().FindTemplateByListIndex(listIndex);
    const std::string shown = !listLine.empty() ? listLine : (t != nullptr ? t->Name : std::string());
    if (m_prompts.question(&m_main,
                           FormatText("uMain", "txtNewRowFromTemplate", "Create new row based on template %s ?", shown),
                           false) != TAnswer::Yes)
        return;
    // Looked up again because the list may have changed while the question was open. Without a row
    // file there is nothing to read the template from, so that case ends here too.
    t = rows().FindTemplateByListIndex(listIndex);
    if (t == nullptr || rows().fileName().empty()) {
        Trace("Template", "creating new row from template [NIL]", true);
        return;
    }
    Trace("Template",
          "creating new row from template [" + t->Name + "] in section [" + t->RowSection + "] with uniqueNr [" +
              IntToText(t->UniqueNr) + "]",
          true);
    TRow* row = nullptr;
    {
        // One lock covers saving, adding and loading, so that other users of the mutex cannot
        // change the template between its saving and its reading.
        std::lock_guard lock(rows().mutex());
        // The template is read from the row file: it has to be there as it is now.
        rows().Save(false);
        const int uniqueNr = rows().AddRow(0);
        row = rows().FindByUniqueNr(uniqueNr);
        if (row == nullptr)
            return;
        Trace("Template", "new row with uNr [" + IntToText(uniqueNr) + "]", true);
        // Loading fills the row with the template's stored values. The number and the template
        // flag are therefore set after it, not before; the row has to keep the number AddRow gave
        // it.
        RowLoad(*row, rows().fileName(), t->RowSection, false);
        row->UniqueNr = uniqueNr;
        row->isTemplate = false;
        // The new series gets a data directory of its own when it starts.
        row->DataDir.clear();
        // Runs over the whole cell table, not just NrCells. The cells must be assigned for the new
        // row before btnStartStopRowClick accepts it.
        for (int i = 1; i <= kMaxRowCells; ++i)
            row->RowCells[static_cast<std::size_t>(i)].bValid = false;
    }
    if (AskRowPassword(row->PassWd, m_prompts, &m_main)) {
        rowDialog().prepare(TRowDlgUse::RowFromTemplate, *row);
        RowEditDlg(*row);
    }
    m_main.refreshRowsList();
    m_main.refreshTemplateList();
    // Held to the end of the function, so the row is read back from the file as it was just saved.
    // A row without a section has nothing to read back.
    std::lock_guard lock(rows().mutex());
    rows().Save(true);
    if (!row->RowSection.empty())
        RowLoad(*row, rows().fileName(), row->RowSection, true);
}

} // namespace oxv::ui
