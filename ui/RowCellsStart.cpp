/*
 * Lists the cells of one row that have a cell number and starts them singly or all together.
 * RowStartDlg() loads the row and runs the dialog; the start handlers pass the work to
 * TPlantCommands through RunInBackground and then look at the result for an error and for
 * allStarted. DrawRowCells() fetches the row definition again, so the list shows the states after
 * a start. Once all cells are started the dialog closes itself.
 */
#include "RowCellsStart.h"

#include "BackgroundAction.h"
#include "MainWindow.h"
#include "Modal.h"
#include "RowForm.h"

#include "PlantCommands.h"
#include "Row.h"

#include "Cells.h"
#include "Config.h"
#include "NumTools.h"
#include "Texts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace oxv::ui {

namespace {

constexpr const char* kSection = "frmRowCellsStartDlg";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

TfrmRowCellsStartDlg::TfrmRowCellsStartDlg(TUiPrompts& prompts, TPlantCommands& plant, TfrmMain* main,
                                           QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_plant(plant), m_main(main) {
    setObjectName("frmRowCellsStartDlg");
    RowCells = new QListWidget(this);
    RowCells->setObjectName("RowCells");
    RowCells->setMinimumWidth(360);
    btnCellStart = new QPushButton(q(LookupText(kSection, "btnCellStart", "Start cell")), this);
    btnCellStart->setObjectName("btnCellStart");
    btnCellStartAll = new QPushButton(q(LookupText(kSection, "btnCellStartAll", "Start all cells")), this);
    btnCellStartAll->setObjectName("btnCellStartAll");
    btnClose = new QPushButton(q(LookupText(kSection, "btnClose", "Close")), this);
    btnClose->setObjectName("btnClose");
    cbCountAfterFullStart = new QCheckBox(
        q(LookupText(kSection, "cbCountAfterFullStart", "do not count until all cells are started")), this);
    cbCountAfterFullStart->setObjectName("cbCountAfterFullStart");

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnCellStart);
    buttons->addWidget(btnCellStartAll);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto* top = new QHBoxLayout;
    top->addWidget(RowCells, 1);
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(cbCountAfterFullStart);

    connect(btnCellStart, &QPushButton::clicked, this, &TfrmRowCellsStartDlg::btnCellStartClick);
    // A double click selects its line first, so it starts the cell under the mouse.
    connect(RowCells, &QListWidget::itemDoubleClicked, this, [this] { btnCellStartClick(); });
    connect(btnCellStartAll, &QPushButton::clicked, this, &TfrmRowCellsStartDlg::btnCellStartAllClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmRowCellsStartDlg::btnCloseClick);
}

TfrmRowCellsStartDlg::~TfrmRowCellsStartDlg() = default;

// Returns 2 however the dialog ended, so the result does not tell whether cells were started.
int TfrmRowCellsStartDlg::RowStartDlg(int uniqueNr) {
    // Each opening begins with the configured default, not with the operator's last choice.
    cbCountAfterFullStart->setChecked(config().DefCountAfterFullStart);
    m_rowNr = uniqueNr;
    m_row = m_plant.rowDefinition(uniqueNr);
    setWindowTitle(
        q(LookupText(kSection, "DefaultTitle", "Start row") + ": " + (m_row ? m_row->Name : std::string())));
    DrawRowCells();
    // DrawRowCells() restores the line number selected before, which may come from another row;
    // the first line is therefore selected explicitly.
    if (RowCells->count() > 0)
        RowCells->setCurrentRow(0);
    RunModal(*this);
    // Done after Close too, because single cells may have been started before it. The main window
    // is optional.
    if (m_main != nullptr) {
        m_main->refreshRowsList();
        m_main->FormPaint();
    }
    return 2;
}

void TfrmRowCellsStartDlg::DrawRowCells() {
    // clear() loses the selection, so the line is remembered first and restored at the end if the
    // new list still has it.
    const int selected = RowCells->currentRow();
    RowCells->clear();
    // Row number 0 stands for no row; the list then stays empty.
    m_row = m_rowNr != 0 ? m_plant.rowDefinition(m_rowNr) : nullptr;
    if (m_row == nullptr)
        return;
    for (int i = 1; i <= std::min(m_row->NrCells, kMaxRowCells); ++i) {
        const TRowCell& rc = m_row->RowCells[static_cast<std::size_t>(i)];
        // Slots without a cell number are left out, so a list line is not a slot number;
        // btnCellStartClick() must skip by the same rule.
        if (rc.CellNr <= 0)
            continue;
        RowCells->addItem(q(ShortCellStateText(rc.State) + " " + IntToText(TCells::shownNumber(rc.CellNr)) +
                            " - " + rc.Designation + " (" + RealToText(0, -2, rc.Vol) +
                            (m_row->RowMode == 1 ? " g)" : "ml)")));
    }
    if (selected >= 0 && selected < RowCells->count())
        RowCells->setCurrentRow(selected);
}

void TfrmRowCellsStartDlg::btnCellStartClick() {
    if (m_row == nullptr)
        return;
    const int line = RowCells->currentRow();
    // Read here because the action below runs off the window's thread, where widgets must not be
    // touched.
    const bool countAfterFullStart = cbCountAfterFullStart->isChecked();
    int slot = 0;
    // The list shows the row cells with a cell number, in order.
    for (int i = 1, k = -1; line >= 0 && i <= std::min(m_row->NrCells, kMaxRowCells); ++i)
        if (m_row->RowCells[static_cast<std::size_t>(i)].CellNr > 0 && ++k == line) {
            slot = i;
            break;
        }
    TStartCellsResult done;
    // The cell's device commands run off the window.
    RunInBackground(this, windowTitle(), false, [&](TActionProgress& progress) {
        progress.step(1, 1);
        done = m_plant.startCell(m_rowNr, slot, countAfterFullStart);
    });
    if (!done.error.empty()) {
        m_prompts.warning(this, done.error);
        return;
    }
    if (line >= 0) {
        DrawRowCells();
        // After a single start the rest is started one by one too. The button is enabled again
        // when all cells are started or on Close, because the dialog is reused.
        btnCellStartAll->setEnabled(false);
    }
    if (done.allStarted) {
        btnCellStartAll->setEnabled(true);
        accept();
    }
}

// Starts the whole row whatever line is selected. An error is shown and leaves the dialog open.
void TfrmRowCellsStartDlg::btnCellStartAllClick() {
    if (m_row == nullptr || m_row->NrCells <= 0)
        return;
    const bool countAfterFullStart = cbCountAfterFullStart->isChecked();
    TStartCellsResult done;
    // The cells one after the other on the action thread, with the delay between them; the window
    // repaints meanwhile, and the operator may stop between two cells (the rest stay assigned and
    // can be started later).
    RunInBackground(this, windowTitle(), true, [&](TActionProgress& progress) {
        done = m_plant.startAllCells(m_rowNr, countAfterFullStart, progress);
    });
    if (!done.error.empty()) {
        m_prompts.warning(this, done.error);
        return;
    }
    // Comes before the test for a stop, so after one the list shows which cells are started
    // already.
    DrawRowCells();
    if (!done.allStarted)
        return; // cancelled: the dialog stays open for the cells not started yet
    // accept() does not leave this handler, so the status text of the main window is still cleared
    // below.
    accept();
    if (m_main != nullptr)
        m_main->setStatusText(std::string());
}

void TfrmRowCellsStartDlg::btnCloseClick() {
    btnCellStartAll->setEnabled(true);
    reject();
}

} // namespace oxv::ui
