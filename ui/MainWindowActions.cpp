// The main window's handlers: the cell dialogs, the configuration dialog, the row and template
// page buttons, the data window, the status fields and the message buttons, the automatic row
// save, the quit steps and the texts other threads post to the window.
#include "MainWindow.h"
#include "MainWindowParts.h"
#include "Modal.h"

#include "AlarmWindow.h"
#include "BackgroundAction.h"
#include "CellStatus.h"
#include "ConfigDialog.h"
#include "PassWdDlg.h"
#include "RowActions.h"
#include "RowDataWindow.h"
#include "StatusDialog.h"

#include "Config.h"
#include "Messages.h"
#include "PassWd.h"
#include "PlantCommands.h"
#include "Row.h"
#include "Trace.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>

namespace oxv::ui {

using namespace mainwindow;

// A tick that meets start-up or a running measuring tick is dropped, not queued, so the rows wait
// for the next tick that finds both idle. The false asks for a save without the backup copy; the
// quit steps ask for one with it.
void TfrmMain::RowAutoSaveTimer() {
    if (m_host.startupInProgress() || m_host.commands().measuringTickBusy())
        return;
    m_host.saveRows(false);
}

void TfrmMain::CellsGridDblClick(int gridRow, int gridColumn) {
    if (gridColumn < 1)
        return; // the group header is no cell
    // Each group of six cells takes two grid lines, and the integer division gives both lines the
    // same cell: gridRow 2 or 3 with column 4 gives 1 * 6 + 4 = 10. paintCells numbers the cells
    // by the same formula, so the two must change together.
    const int cell = (gridRow / 2) * 6 + gridColumn;
    const bool debug = debugPageVisible();
    // The replacement gets the cell number as calculated; the check against the configured cells
    // is in openCellDialog.
    if (onCellDialog) {
        onCellDialog(cell, debug);
        return;
    }
    openCellDialog(cell, debug);
}

void TfrmMain::MenuCmd_File_ConfigClick() {
    if (onConfiguration) {
        onConfiguration();
        return;
    }
    if (frmConfigDlg == nullptr)
        frmConfigDlg = new TfrmConfigDlg(m_host, *m_prompts, this);
    frmConfigDlg->Execute();
    // The dialog can change withCO2, which decides between three and five display items, so the
    // items are rebuilt at once. The rebuild also puts the choice back to item 1.
    bRefreshCellModes = true;
    FormPaint();
}

// Builds the dialog once and returns the same object at later calls, so what it keeps between two
// openings survives.
TfrmCellStatus& TfrmMain::cellStatusDialog() {
    if (frmCellStatus == nullptr)
        frmCellStatus = new TfrmCellStatus(*m_prompts, m_host.commands(), this);
    return *frmCellStatus;
}

TfrmCellStatus_Debug& TfrmMain::cellDebugWindow() {
    if (frmCellStatus_Debug == nullptr)
        frmCellStatus_Debug = new TfrmCellStatus_Debug(m_host.commands(), this);
    return *frmCellStatus_Debug;
}

// Numbers outside 1 to the configured cell count are ignored without a message: with 20 configured
// cells, cell 21 opens nothing.
void TfrmMain::openCellDialog(int cell, bool debug) {
    if (cell < 1 || cell > std::min(config().Cells, kCellCount))
        return;
    if (debug)
        cellDebugWindow().showCell(cell);
    else
        cellStatusDialog().showCell(cell);
    // After the modal status dialog this shows its effects without waiting for the timer. The
    // debug window is non-modal, so there the repaint runs while it is still open.
    FormPaint();
}

int TfrmMain::RowEditDlg(int uniqueNr) {
    return m_rowActions->RowEditDlg(uniqueNr);
}

int TfrmMain::RowStartDlg(int uniqueNr) {
    return m_rowActions->RowStartDlg(uniqueNr);
}

// Must run while the row still exists, because the window refers to it. The pointer is cleared
// after the delete, so the next "Data..." builds a new window instead of using the deleted one.
void TfrmMain::closeRowDataOf(int uniqueNr) {
    if (frmRowData == nullptr || frmRowData->row() == nullptr || frmRowData->rowNr() != uniqueNr)
        return;
    frmRowData->close();
    delete frmRowData;
    frmRowData = nullptr;
}

// The switch also changes what a double click on a cell opens, since CellsGridDblClick asks
// whether the debug page is visible.
void TfrmMain::lblTactClick() {
    m_debugSwitch = !m_debugSwitch;
    setDebugPageVisible(m_debugSwitch);
}

void TfrmMain::sbDevStatusClick() {
    const std::vector<TDeviceFault> faults = m_host.deviceFaults();
    // Nothing wrong: say so instead of a warning with an empty list.
    if (faults.empty()) {
        m_prompts->information(this, "Oxvina",
                               LookupText(kSection, "DevStatus_AllOK", "All devices answer."));
        return;
    }
    std::string text =
        LookupText(kSection, "DevStatus_Header", "Devices in error and/or missing state:") + "\r\n";
    // The header already ends with a line break, so one is put only before the second and later
    // faults; the text then has neither a blank line nor a trailing break.
    bool first = true;
    for (const TDeviceFault& f : faults) {
        if (!first)
            text += "\r\n";
        text += "  - " + f.name + ": " + f.message;
        first = false;
    }
    m_prompts->warning(this, text);
}

void TfrmMain::sbStatusClick() {
    TfrmStatus dlg(this);
    dlg.fill(kInternalVersion);
    RunModal(dlg);
}

void TfrmMain::sbInfo2Click() {
    frmAlarm->showAlarms();
}

void TfrmMain::btnNewMsgClick() {
    const std::optional<std::string> text =
        m_prompts->inputText(this, LookupText("uMain", "NewMsgHeader", "Insert new message"),
                             LookupText("uMain", "NewMsgPrompt", "New message text:"));
    // Cancel (no value) and an empty text both leave the message list as it is.
    if (!text || text->empty())
        return;
    AddMessage(*text, true);
    FormPaint();
}

void TfrmMain::btnSaveMsgsClick() {
    const std::optional<std::string> file =
        m_prompts->saveFileName(this, LookupText(kSection, "MsgSaveDlgTitle", "Save messages to file"),
                                "Oxvina/NT message file (*.Msg);;All files (*)", "Msg");
    if (!file)
        return;
    if (!messages().SaveMessagesAs(*file))
        m_prompts->warning(this, "Messages could not be saved to " + *file);
    FormPaint();
}

// Any answer other than Yes keeps the messages.
void TfrmMain::btnDelMsgsClick() {
    if (m_prompts->question(this, LookupText("uMain", "DeleteMsgs", "Delete all messages ?"), false) !=
        TAnswer::Yes)
        return;
    messages().DeleteMessages();
    FormPaint();
}

// Finds the row by the line number that fillRowLists stored in it, asks for its password, checks
// its state and only then opens the window. Each step that fails ends the handler and leaves an
// open data window untouched.
void TfrmMain::btnRowDataClick() {
    const int index = RowsList->currentRow();
    if (index < 0)
        return;
    const TRow* row = nullptr;
    TStoredPassword password;
    int state = 0;
    {
        const std::vector<const TRow*> list = m_host.rowList();
        // Password and state are copied inside this scope so that it ends before the password box
        // opens; otherwise the rows would stay locked for as long as the operator takes to answer.
        const TRowsReadScope read;
        // The same filter as in fillRowLists. Without the template test the wrong entry could
        // match, because both lists count from 0: the first series and the first template both
        // have ListIndex 0.
        for (const TRow* r : list)
            if (r != nullptr && !r->isTemplate && r->Created > 0 && r->ListIndex == index) {
                row = r;
                password = r->PassWd;
                state = r->State;
                break;
            }
    }
    if (row == nullptr)
        return;
    TPasswordBox prompt(*m_prompts, this);
    if (!AskPassword(password, LookupText("frmPasswd", "RowTitle", "Enter row password"), prompt))
        return;
    // States 4 and above pass; kNoInt is refused separately, whatever its numeric value.
    if (state == kNoInt || state <= 3)
        return;
    if (frmRowData == nullptr)
        frmRowData = new TfrmRowData(*m_prompts, this);
    // The window has this one as parent, so the flag makes it a window of its own. Changing window
    // flags hides a widget in Qt, which is why show() has to come afterwards.
    frmRowData->setWindowFlag(Qt::Window);
    frmRowData->ShowRow(*row);
    frmRowData->show();
    frmRowData->raise();
}

void TfrmMain::rowAction(TRowAction action, QListWidget* list) {
    if (action == TRowAction::RowData) {
        btnRowDataClick();
        return;
    }
    const int index = list->currentRow();
    // This handler also needs the text of the selected line. With nothing selected it gets index
    // -1 and an empty text.
    if (action == TRowAction::NewRowFromTemplate)
        m_rowActions->btnNewRowFromTemplateClick(index, index >= 0 && list->item(index) != nullptr
                                                            ? list->item(index)->text().toStdString()
                                                            : std::string());
    else
        m_rowActions->run(action, index);
    // The outcome of the action is not looked at: both lists are rebuilt whatever it did, even
    // after a cancelled dialog.
    bRefreshRowsList = true;
    bRefreshTemplateList = true;
    FormPaint();
}

// The questions come first, and each refusal returns false before anything has been stopped. Once
// bClosing is set there is no way back: the function runs to its end and returns true.
bool TfrmMain::runQuitSteps(bool fromMenu) {
    TPasswordBox prompt(*m_prompts, this);
    if (!AskPassword(passwords().quit, LookupText("frmPasswd", "QuitTitle", "Enter quit password"), prompt))
        return false;
    if (config().ConfirmQuit &&
        m_prompts->question(this, LookupText(kSection, "ConfirmQuit", "Exit Oxvina ?"), false) !=
            TAnswer::Yes)
        return false;
    bool storeNow = false;
    if (m_host.runningRowCount() > 0) {
        const TAnswer a =
            m_prompts->question(this,
                                LookupText(kSection, "UpdateOnQuit",
                                           "Store current value of data values (O2/CO2) with actual time ?"),
                                true);
        if (a == TAnswer::Cancel)
            return false;
        storeNow = a == TAnswer::Yes;
    }
    // The callbacks finish their current tick; none starts another while running is clear, and
    // none of them works on the devices once bClosing is set.
    bClosing = true;
    m_host.commands().stopMeasuring();
    RefreshTimer->stop();
    DeviceCheckTimer->stop();
    RowAutoSave->stop();
    // Stopping the timers also reads the devices' queues, so the stored values include the tacts
    // since the last poll. It waits for a running tick and talks to the devices: off the window,
    // which keeps painting meanwhile.
    RunInBackground(this, q(LookupText(kSection, "Quitting", "Stopping the measurement ...")), false,
                    [this](TActionProgress&) { m_host.stopTimers(); });
    // The answer was taken earlier but is carried out only now, with the timers stopped, and
    // before saveRows, so that the row file includes the lines just stored.
    if (storeNow) {
        Trace(fromMenu ? "Exit (0)" : "Exit (x)", "calling Rows.Update(True)", true);
        m_host.updateAllRows(true);
    }
    m_host.saveRows(true);
    m_host.saveState();
    return true;
}

void TfrmMain::MenuCmd_File_ExitClick() {
    if (m_quitDone || !runQuitSteps(true))
        return;
    // Set before the application is asked to end: if a close event follows, closeEvent accepts it
    // without asking the questions again.
    m_quitDone = true;
    m_host.writeTankData();
    m_host.quitApplication();
}

// Closing the window runs the same steps as the menu; the false only changes the trace text. An
// ignored event keeps the window open, which is how a refused password or question cancels the
// closing.
void TfrmMain::closeEvent(QCloseEvent* event) {
    if (m_quitDone || runQuitSteps(false)) {
        m_quitDone = true;
        frmAlarm->close();
        event->accept();
        return;
    }
    event->ignore();
}

void TfrmMain::setStatusText(const std::string& text) {
    statusBar()->showMessage(q(text));
}

// On the GUI thread fn runs before the call returns. From another thread it is queued for the
// event loop, so the caller goes on before the widget has changed.
void TfrmMain::runOnGui(std::function<void()> fn) {
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void TfrmMain::postDevStatus(const std::string& text, bool ok) {
    // The text is captured by value because the caller's string may be gone when the queued call
    // runs; the other post functions do the same.
    runOnGui([this, text, ok] {
        sbDevStatus->setText(q(text));
        colourText(sbDevStatus, ok ? QColor(0, 128, 0) : QColor(Qt::red));
    });
}

void TfrmMain::postInfo1(const std::string& text, bool red) {
    runOnGui([this, text, red] {
        sbInfo1->setText(q(text));
        colourText(sbInfo1, red ? QColor(Qt::red) : QColor(Qt::black));
    });
}

void TfrmMain::postInfo2(const std::string& text) {
    runOnGui([this, text] { sbInfo2->setText(q(text)); });
}

void TfrmMain::postDeviceLine(int n, const std::string& text) {
    // Checked before posting, so the lambda can index without a test. Lines count from 1 to 24,
    // and element 0 of lblDevice stays unused.
    if (n < 1 || n > kDeviceLabels)
        return;
    runOnGui([this, n, text] { lblDevice[static_cast<std::size_t>(n)]->setText(q(text)); });
}

void TfrmMain::postStatusText(const std::string& text) {
    runOnGui([this, text] { setStatusText(text); });
}

} // namespace oxv::ui
