/*
 * Carries out the operator's commands on the rows and templates listed in the main window. run
 * passes an action to its handler, which turns the list index into a row through listed(), asks
 * for the password and a confirmation where the action needs them, and lets m_plant make the
 * change. From then on the row's UniqueNr identifies it, not its place in the list. Handlers that
 * create, edit, delete or import then save the rows and refresh the lists. The dialogs are made on
 * first use and shared by later calls.
 */
#include "RowActions.h"

#include "BackgroundAction.h"
#include "CellStatus.h"
#include "MainWindow.h"
#include "PassWdDlg.h"
#include "RowCellsStart.h"
#include "RowForm.h"

#include "PlantCommands.h"
#include "Row.h"

#include "Messages.h"
#include "NumTools.h"
#include "Texts.h"

#include <QApplication>
#include <QCursor>

#include <filesystem>

namespace oxv::ui {

namespace {

// The hourglass for the duration of a scope.
class TWaitCursor {
public:
    // Qt keeps override cursors on a stack, so this needs exactly one restore. The destructor
    // gives it on every early return of a handler.
    TWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore a second time for a single set, hence neither copying nor assignment.
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

constexpr const char* kRddFilterSave = "Oxvina/NT Row Definition and Data File (*.RDD *.rdd);;All files (*)";
constexpr const char* kRddFilterOpen = "Oxvina/NT Row Definition and Data File (*.RDD *.rdd)";

} // namespace

TRowActions::TRowActions(TfrmMain& main, TMainWindowHost& host, TUiPrompts& prompts)
    : m_main(main), m_host(host), m_prompts(prompts), m_plant(host.commands()) {}

TRowActions::~TRowActions() = default;

TfrmRow& TRowActions::rowDialog() {
    // The same dialog serves new, edited and template rows, so settings of one use are still there
    // at the next. The handlers therefore call prepare before RowEditDlg.
    if (m_rowDlg == nullptr)
        m_rowDlg = new TfrmRow(m_prompts, m_plant, &m_main, &m_main);
    return *m_rowDlg;
}

TfrmRowCellsStartDlg& TRowActions::startDialog() {
    if (m_startDlg == nullptr)
        m_startDlg = new TfrmRowCellsStartDlg(m_prompts, m_plant, &m_main, &m_main);
    return *m_startDlg;
}

TfrmRowStatus& TRowActions::rowStatusDialog() {
    if (m_rowStatus == nullptr)
        m_rowStatus = new TfrmRowStatus(m_plant, &m_main);
    return *m_rowStatus;
}

// A result of 1 means the entries are kept; btnNewRowClick and btnNewTemplateClick discard the new
// row on any other value.
int TRowActions::RowEditDlg(int uniqueNr) {
    return rowDialog().RowEditDlg(uniqueNr);
}

int TRowActions::RowStartDlg(int uniqueNr) {
    return startDialog().RowStartDlg(uniqueNr);
}

// listIndex counts in the row list or in the template list, depending on the action. NewRow,
// ImportRow and NewTemplate do not use it.
void TRowActions::run(TRowAction action, int listIndex) {
    switch (action) {
    case TRowAction::NewRow:
        btnNewRowClick();
        break;
    case TRowAction::EditRow:
        btnEditRowClick(listIndex);
        break;
    case TRowAction::StartStopRow:
        btnStartStopRowClick(listIndex);
        break;
    case TRowAction::DeleteRow:
        btnDeleteRowClick(listIndex);
        break;
    case TRowAction::RowData:
        break; // the data window belongs to the main window
    case TRowAction::RowInfo:
        btnRowInfoClick(listIndex);
        break;
    case TRowAction::ExportRow:
        btnExportRowClick(listIndex);
        break;
    case TRowAction::ImportRow:
        btnImportRowClick();
        break;
    case TRowAction::Row2Template:
        btnRow2TemplateClick(listIndex);
        break;
    case TRowAction::NewTemplate:
        btnNewTemplateClick();
        break;
    case TRowAction::EditTemplate:
        btnEditTemplateClick(listIndex);
        break;
    case TRowAction::DeleteTemplate:
        btnDeleteTemplateClick(listIndex);
        break;
    case TRowAction::NewRowFromTemplate:
        // With an empty line text the handler puts the template's own name into its question.
        btnNewRowFromTemplateClick(listIndex, std::string());
        break;
    }
}

std::unique_ptr<TRow> TRowActions::listed(int listIndex, bool templates) const {
    // Number 0 stands for no row at this index. Callers get null both for that and for a row that
    // has no definition, so one null check covers the two cases. The returned object belongs to
    // the caller.
    const int uniqueNr = m_plant.rowOfListIndex(listIndex, templates);
    return uniqueNr != 0 ? m_plant.rowDefinition(uniqueNr) : nullptr;
}

void TRowActions::saveAll() {
    m_plant.saveRows(true);
}

std::string TRowActions::programDir() const {
    const std::string home = m_host.homeDir();
    if (!home.empty())
        return home;
    // The overload with an error code does not throw; if the current directory cannot be read, the
    // result is an empty string.
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

void TRowActions::deleteRow(int uniqueNr) {
    // A data window on this row shows the row's own memory: it closes before the row goes.
    m_main.closeRowDataOf(uniqueNr);
    m_plant.deleteRow(uniqueNr);
}

void TRowActions::btnNewRowClick() {
    // Checked before anything is created, so a full list leaves nothing to undo.
    if (m_plant.rowListFull()) {
        m_prompts.warning(&m_main, "Too many rows defined, max. " + IntToText(kMaxRows) + " rows possible !");
        return;
    }
    // The row exists in the plant before the dialog opens, since the dialog works on its number.
    // Cancelling must therefore remove it again, which discardRow does below.
    const int uniqueNr = m_plant.createRow();
    const std::unique_ptr<TRow> row = uniqueNr != 0 ? m_plant.rowDefinition(uniqueNr) : nullptr;
    if (row == nullptr)
        return;
    rowDialog().prepare(TRowDlgUse::NewRow, *row);
    if (RowEditDlg(uniqueNr) != 1)
        m_plant.discardRow(uniqueNr, true);
    m_plant.requestRefresh();
    // Saving follows both outcomes, so what is stored matches the list whether the row was kept or
    // discarded.
    saveAll();
    m_main.refreshRowsList();
    m_main.refreshTemplateList();
}

void TRowActions::btnEditRowClick(int listIndex) {
    const std::unique_ptr<TRow> row = listed(listIndex, false);
    if (listIndex < 0 || row == nullptr)
        return;
    // A refused password skips the dialog and the saving; the lists are refreshed in either case.
    if (AskRowPassword(row->PassWd, m_prompts, &m_main)) {
        rowDialog().prepare(TRowDlgUse::EditRow, *row);
        RowEditDlg(row->UniqueNr);
        saveAll();
    }
    m_main.refreshRowsList();
    m_main.refreshTemplateList();
}

void TRowActions::btnStartStopRowClick(int listIndex) {
    // Held until the handler returns, so through the dialogs and questions below as well. Their
    // event loops let the operator click again, and such a second start, stop or delete is turned
    // away by the acquired() check.
    const TRowOperationScope operation;
    if (!operation.acquired()) {
        m_prompts.warning(&m_main, LookupText("uMain", "StartStopDeleteRow",
                                              "Start/Stop or Delete operation in progress - please wait."));
        return;
    }
    TWaitCursor wait;
    const std::unique_ptr<TRow> row = listIndex >= 0 ? listed(listIndex, false) : nullptr;
    if (row == nullptr)
        return;
    // Cells count from 1, so NrCells = 6 checks RowCells[1] to RowCells[6]; kMaxRowCells caps the
    // index. One unassigned cell ends the handler before the password is asked, for an abort as
    // well as for a start.
    for (int i = 1; i <= std::min(row->NrCells, kMaxRowCells); ++i)
        if (!row->RowCells[static_cast<std::size_t>(i)].bValid) {
            m_prompts.warning(&m_main, FormatText("uMain", "RowStartAbort",
                                                  "Not all cells of %s are assigned.", row->Name));
            return;
        }
    if (AskRowPassword(row->PassWd, m_prompts, &m_main)) {
        // States below 4 open the start dialog. State 4 does too while some cells are not started
        // yet; once all are, the same button offers the abort instead. Higher states change
        // nothing here beyond the list refresh.
        if (row->State < 4 || (row->State == 4 && !row->bAllCellsStarted)) {
            RowStartDlg(row->UniqueNr);
        } else if (row->State == 4) {
            if (m_prompts.question(&m_main, FormatText("uMain", "RowAbort", "Abort %s ?", row->Name),
                                   false) == TAnswer::Yes) {
                // Number and reason are copied for the closure, so the background work does not
                // reach into this handler's row object.
                const int uniqueNr = row->UniqueNr;
                const std::string reason = LookupText("uRows", "ReasonAborted", "aborted by the operator");
                // The last cycle and the cells' stops (with the delay between them) run off the window.
                RunInBackground(
                    &m_main,
                    QString::fromStdString(FormatText("uMain", "RowAborting", "Aborting %s", row->Name)),
                    false,
                    [this, uniqueNr, reason](TActionProgress&) { m_plant.abortRow(uniqueNr, reason); });
                m_main.FormPaint();
            }
        }
    }
    m_main.refreshRowsList();
}

void TRowActions::btnDeleteRowClick(int listIndex) {
    // The same guard as for start and stop, so a row is not deleted while one of those operations
    // is under way.
    const TRowOperationScope operation;
    if (!operation.acquired()) {
        m_prompts.information(&m_main, "Oxvina",
                              LookupText("frmMain", "StartStopDeleteRow",
                                         "Start/Stop or Delete operation in progress - please wait."));
        return;
    }
    TWaitCursor wait;
    const std::unique_ptr<TRow> row = listIndex >= 0 ? listed(listIndex, false) : nullptr;
    if (row == nullptr)
        return;
    // Password first, then the question. Refusing either returns before the row is stopped,
    // deleted or saved.
    if (!AskRowPassword(row->PassWd, m_prompts, &m_main))
        return;
    if (m_prompts.question(&m_main, FormatText("uMain", "RowDelete", "Delete %s ?", row->Name), false) !=
        TAnswer::Yes)
        return;
    const int uniqueNr = row->UniqueNr;
    // Rows in state 4 or 5 get a stop with its reason before the deletion; in other states there
    // is nothing to stop and the row goes directly.
    if (row->State == 4 || row->State == 5) {
        const std::string reason = LookupText("uRows", "ReasonDeleted", "deleted by the operator");
        RunInBackground(
            &m_main, QString::fromStdString(FormatText("uMain", "RowDeleting", "Stopping %s", row->Name)),
            false,
            [this, uniqueNr, reason](TActionProgress&) { m_plant.stopRowForDelete(uniqueNr, reason); });
    }
    // Closes a data window on the row and then deletes it. Saving comes after that, so the stored
    // rows no longer contain it.
    deleteRow(uniqueNr);
    saveAll();
    m_plant.requestRefresh();
    m_main.refreshRowsList();
    m_main.refreshTemplateList();
    m_main.FormPaint();
}

// The status dialog gets the number and not a row object. An index without a row is ignored.
void TRowActions::btnRowInfoClick(int listIndex) {
    const int uniqueNr = m_plant.rowOfListIndex(listIndex, false);
    if (uniqueNr != 0)
        rowStatusDialog().showRow(uniqueNr);
}

void TRowActions::btnExportRowClick(int listIndex) {
    const std::unique_ptr<TRow> row = listIndex >= 0 ? listed(listIndex, false) : nullptr;
    if (row == nullptr)
        return;
    // A successful export ends with the deletion of the row, so one in state 4, for example, is
    // refused here before the password is asked.
    if (row->State != 6 && row->State != 7) {
        m_prompts.warning(&m_main,
                          FormatText("uMain", "RowExportNotPossible",
                                     "Export of row %s is not possible (not Done/Canceled)", row->Name));
        return;
    }
    if (!AskRowPassword(row->PassWd, m_prompts, &m_main))
        return;
    if (m_prompts.question(&m_main, FormatText("uMain", "RowExport", "Export and delete %s ?", row->Name),
                           false) != TAnswer::Yes)
        return;
    // These characters would be read as path parts or wildcards in a file name: "A/B:1" is
    // proposed as "A_B_1". This concerns the proposal alone; the name the operator chooses is used
    // as returned.
    std::string proposed = row->Name;
    for (char& c : proposed)
        if (c == '*' || c == '/' || c == ':' || c == '?')
            c = '_';
    const std::optional<std::string> file = m_prompts.saveFileNameAt(
        &m_main, LookupText("frmMain", "RowExportDlgTitle", "Export Row Data to File"), kRddFilterSave, "RDD",
        (std::filesystem::path(programDir()) / proposed).string());
    // Without a chosen file the handler ends here and the row stays as it was.
    if (!file)
        return;
    const std::string name = row->Name;
    const TTransferResult done = m_plant.exportRow(row->UniqueNr, *file);
    // The failure branch has to return before deleteRow below: the row's data leave the plant once
    // the export has reported ok, not earlier. The reason is appended in brackets if there is one.
    if (!done.ok) {
        AddMessage(FormatText("frmMain", "ExportRow_Failure", "Row [%s] NOT successfull exported to [%s] .",
                              name, *file) +
                       (done.reason.empty() ? std::string() : " (" + done.reason + ")"),
                   true);
        return;
    }
    AddMessage(
        FormatText("frmMain", "ExportRow_Success", "Row [%s] successfull exported to [%s] .", name, *file) +
            "  (" + IntToText(done.records) + " Records)",
        true);
    // The file now holds the data, so the row goes, together with a data window that may still
    // show it. The export question has already announced this deletion.
    deleteRow(row->UniqueNr);
    saveAll();
    m_plant.requestRefresh();
    m_main.FormPaint();
    m_main.refreshRowsList();
}

void TRowActions::btnImportRowClick() {
    const std::optional<std::string> file = m_prompts.openFileName(
        &m_main, LookupText("frmMain", "RowImportDlgTitle", "Import Row Data from File"), kRddFilterOpen,
        programDir());
    if (!file)
        return;
    // The result carries both outcomes: a reason on failure, or the name of the imported row for
    // the success message. On failure nothing is saved or refreshed.
    const TTransferResult done = m_plant.importRow(*file);
    if (!done.ok) {
        AddMessage(FormatText("frmMain", "ImportRow_Failure", "Row [%s] NOT successfull imported.", *file) +
                       (done.reason.empty() ? std::string() : " (" + done.reason + ")"),
                   true);
        return;
    }
    AddMessage(FormatText("frmMain", "ImportRow_Success", "File [%s] successfull imported to [%s] .", *file,
                          done.name),
               true);
    saveAll();
    m_plant.requestRefresh();
    m_main.FormPaint();
    m_main.refreshRowsList();
}

void TRowActions::btnRow2TemplateClick(int listIndex) {
    // Templates take places in the same list as rows, so the limit kMaxRows applies to both
    // together.
    if (m_plant.rowListFull()) {
        m_prompts.warning(&m_main,
                          FormatText("uMain", "tooManyRows", "Too many rows defined, max. %s rows possible !",
                                     IntToText(kMaxRows)));
        return;
    }
    const std::unique_ptr<TRow> source = listIndex >= 0 ? listed(listIndex, false) : nullptr;
    if (source == nullptr)
        return;
    if (m_prompts.question(&m_main,
                           FormatText("uMain", "txtNewTemplateFromRow",
                                      "Create new template based on row [%s] ?", source->Name),
                           false) != TAnswer::Yes)
        return;
    // The result is a text and not a number: it is shown to the operator below, and an empty one
    // means that no template was created, so there is nothing to save.
    const std::string created = m_plant.createTemplateFromRow(source->UniqueNr);
    if (created.empty())
        return;
    saveAll();
    m_plant.requestRefresh();
    m_main.refreshTemplateList();
    m_prompts.information(&m_main, "Oxvina", created);
}

void TRowActions::btnNewTemplateClick() {
    if (m_plant.rowListFull()) {
        m_prompts.warning(&m_main,
                          FormatText("uMain", "tooManyRows", "Too many rows defined, max. %s rows possible !",
                                     IntToText(kMaxRows)));
        return;
    }
    // As with a new row, the template is created first and edited afterwards, so a result other
    // than 1 has to discard it.
    const int uniqueNr = m_plant.createTemplate();
    const std::unique_ptr<TRow> t = uniqueNr != 0 ? m_plant.rowDefinition(uniqueNr) : nullptr;
    if (t == nullptr)
        return;
    TfrmRow& dlg = rowDialog();
    // The shared dialog may still carry the cell marks that btnEditTemplateClick set for another
    // template; a new one starts without them.
    dlg.clearMarks();
    dlg.prepare(TRowDlgUse::NewTemplate, *t);
    if (RowEditDlg(uniqueNr) != 1)
        m_plant.discardRow(uniqueNr, false);
    saveAll();
    m_plant.requestRefresh();
    m_main.refreshTemplateList();
}

void TRowActions::btnEditTemplateClick(int listIndex) {
    const std::unique_ptr<TRow> t = listIndex >= 0 ? listed(listIndex, true) : nullptr;
    if (t == nullptr)
        return;
    if (AskRowPassword(t->PassWd, m_prompts, &m_main)) {
        TfrmRow& dlg = rowDialog();
        dlg.clearMarks();
        // CellMarks is indexed by cell number, not by position in the template: RowCells[1].CellNr
        // = 7 sets CellMarks[7]. validCell keeps unusable numbers from becoming an index. The
        // marks of the previous use were cleared just before, so they do not mix.
        for (int i = 1; i <= std::min(t->NrCells, kMaxRowCells); ++i) {
            const int nr = t->RowCells[static_cast<std::size_t>(i)].CellNr;
            if (TCells::validCell(nr))
                dlg.CellMarks[static_cast<std::size_t>(nr)] = 1;
        }
        dlg.prepare(TRowDlgUse::EditTemplate, *t);
        RowEditDlg(t->UniqueNr);
        saveAll();
    }
    m_main.refreshTemplateList();
}

void TRowActions::btnDeleteTemplateClick(int listIndex) {
    const std::unique_ptr<TRow> t = listIndex >= 0 ? listed(listIndex, true) : nullptr;
    if (t == nullptr)
        return;
    if (!AskRowPassword(t->PassWd, m_prompts, &m_main))
        return;
    if (m_prompts.question(&m_main, FormatText("uMain", "TemplateDelete", "Delete %s ?", t->Name), false) !=
        TAnswer::Yes)
        return;
    // Templates need neither the operation guard nor a stop, unlike the rows in btnDeleteRowClick,
    // so the deletion follows the confirmation directly.
    m_plant.deleteRow(t->UniqueNr);
    saveAll();
    m_main.refreshTemplateList();
    m_main.FormPaint();
}

// listLine is the text to name the template by in the question; if it is empty, the template's
// name is used. A negative index means nothing is selected.
void TRowActions::btnNewRowFromTemplateClick(int listIndex, const std::string& listLine) {
    if (listIndex < 0)
        return;
    const std::unique_ptr<TRow> t = listed(listIndex, true);
    const std::string shown = !listLine.empty() ? listLine : (t != nullptr ? t->Name : std::string());
    if (m_prompts.question(
            &m_main,
            FormatText("uMain", "txtNewRowFromTemplate", "Create new row based on template %s ?", shown),
            false) != TAnswer::Yes)
        return;
    // The index is turned into a number again after the question has been answered. If no row
    // comes of it, uniqueNr is 0 and the null check below ends the handler.
    const int uniqueNr = m_plant.createRowFromTemplate(m_plant.rowOfListIndex(listIndex, true));
    const std::unique_ptr<TRow> row = uniqueNr != 0 ? m_plant.rowDefinition(uniqueNr) : nullptr;
    if (row == nullptr)
        return;
    if (AskRowPassword(row->PassWd, m_prompts, &m_main)) {
        rowDialog().prepare(TRowDlgUse::RowFromTemplate, *row);
        RowEditDlg(uniqueNr);
    }
    m_main.refreshRowsList();
    m_main.refreshTemplateList();
    // Takes the place of saveAll here: it names the new row and also reloads it after saving. It
    // runs even if the password was refused and the dialog did not open.
    m_plant.saveAndReloadRow(uniqueNr);
}

} // namespace oxv::ui
