#include "RowCellsStart.h"

#include "BackgroundAction.h"
#include "MainWindow.h"
#include "Modal.h"
#include "RowForm.h"

#include "Lifecycle.h"
#include "Oxvina.h"
#include "Row.h"
#include "RowList.h"

#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "NumTools.h"
#include "RunState.h"
#include "Texts.h"
#include "Trace.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

namespace oxv::ui {

namespace {

constexpr const char* kSection = "frmRowCellsStartDlg";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

int startedCells(const TRow& row) {
    int n = 0;
    for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i)
        if (row.RowCells[static_cast<std::size_t>(i)].State == cs_Running)
            ++n;
    return n;
}

} // namespace

TfrmRowCellsStartDlg::TfrmRowCellsStartDlg(TUiPrompts& prompts, TOxvina* hardware, TfrmMain* main, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_hardware(hardware), m_main(main) {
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
    connect(RowCells, &QListWidget::itemDoubleClicked, this, [this] { btnCellStartClick(); });
    connect(btnCellStartAll, &QPushButton::clicked, this, &TfrmRowCellsStartDlg::btnCellStartAllClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmRowCellsStartDlg::btnCloseClick);
}

int TfrmRowCellsStartDlg::RowStartDlg(TRow& row) {
    cbCountAfterFullStart->setChecked(config().DefCountAfterFullStart);
    m_row = &row;
    setWindowTitle(q(LookupText(kSection, "DefaultTitle", "Start row") + ": " + row.Name));
    DrawRowCells();
    if (RowCells->count() > 0)
        RowCells->setCurrentRow(0);
    RunModal(*this);
    if (m_main != nullptr) {
        m_main->refreshRowsList();
        m_main->FormPaint();
    }
    return 2;
}

void TfrmRowCellsStartDlg::DrawRowCells() {
    const int selected = RowCells->currentRow();
    RowCells->clear();
    if (m_row == nullptr)
        return;
    std::lock_guard lock(rows().mutex());
    for (int i = 1; i <= std::min(m_row->NrCells, kMaxRowCells); ++i) {
        const TRowCell& rc = m_row->RowCells[static_cast<std::size_t>(i)];
        if (rc.CellNr <= 0)
            continue;
        RowCells->addItem(q(ShortCellStateText(rc.State) + " " + IntToText(TCells::shownNumber(rc.CellNr)) +
                            " - " + rc.Designation + " (" + RealToText(0, -2, rc.Vol) +
                            (m_row->RowMode == 1 ? " g)" : "ml)")));
    }
    if (selected >= 0 && selected < RowCells->count())
        RowCells->setCurrentRow(selected);
}

bool TfrmRowCellsStartDlg::startRowIfNew(TRow& row, std::string& error) {
    // Only a row that has not started yet: starting a running row again would begin a new time
    // table and lose the slots it has stored.
    if (row.State >= 4)
        return true;
    const bool meter = config().CDM_Present || config().EC71_Present;
    try {
        StartRow(row, row.withCO2 && meter);
    } catch (const TRowIOError& e) {
        error = e.what();
        return false;
    }
    return true;
}

void TfrmRowCellsStartDlg::btnCellStartClick() {
    if (m_row == nullptr)
        return;
    TRow& row = *m_row;
    const int uniqueNr = row.UniqueNr;
    const int line = RowCells->currentRow();
    const bool countAfterFullStart = cbCountAfterFullStart->isChecked();
    int slot = 0;
    {
        // The list shows the row cells with a cell number, in order.
        std::lock_guard lock(rows().mutex());
        for (int i = 1, k = -1; line >= 0 && i <= std::min(row.NrCells, kMaxRowCells); ++i)
            if (row.RowCells[static_cast<std::size_t>(i)].CellNr > 0 && ++k == line) {
                slot = i;
                break;
            }
    }
    int started = 0;
    bool allStarted = false;
    std::string error;
    // The cell's device commands and the clearing of the tact queues run off the window.
    RunInBackground(this, windowTitle(), false, [&](TActionProgress& progress) {
        progress.step(1, 1);
        {
            std::lock_guard lock(rows().mutex());
            if (rows().FindByUniqueNr(uniqueNr) != &row)
                return;
            row.bCountAfterAllCellsStarted = countAfterFullStart;
            started = startedCells(row);
            if (slot > 0) {
                if (!startRowIfNew(row, error))
                    return;
                StartCell(row, slot, row.ZeroNeeded);
                row.State = 4;
                started = startedCells(row);
            }
            if (started == row.NrCells) {
                row.bAllCellsStarted = true;
                rows().Save(true);
                allStarted = true;
            }
        }
    });
    if (!error.empty()) {
        m_prompts.warning(this, error);
        return;
    }
    if (line >= 0) {
        DrawRowCells();
        btnCellStartAll->setEnabled(false);
    }
    if (allStarted) {
        btnCellStartAll->setEnabled(true);
        accept();
    }
}

void TfrmRowCellsStartDlg::btnCellStartAllClick() {
    if (m_row == nullptr || m_row->NrCells <= 0)
        return;
    TRow& row = *m_row;
    const int uniqueNr = row.UniqueNr;
    const bool countAfterFullStart = cbCountAfterFullStart->isChecked();
    std::string error;
    bool complete = false;
    // The cells one after the other on the action thread, with the delay between them; the window
    // repaints meanwhile, and the operator may stop between two cells (the rest stay assigned and
    // can be started later).
    RunInBackground(this, windowTitle(), true, [&](TActionProgress& progress) {
        int n = 0;
        {
            std::lock_guard lock(rows().mutex());
            if (rows().FindByUniqueNr(uniqueNr) != &row)
                return;
            row.bCountAfterAllCellsStarted = countAfterFullStart;
            if (!startRowIfNew(row, error))
                return;
            n = std::min(row.NrCells, kMaxRowCells);
        }
        for (int i = 1; i <= n; ++i) {
            if (progress.cancelled())
                break;
            progress.step(i, n);
            {
                std::lock_guard lock(rows().mutex());
                if (rows().FindByUniqueNr(uniqueNr) != &row || i > std::min(row.NrCells, kMaxRowCells))
                    break;
                StartCell(row, i, row.ZeroNeeded);
            } // the cell's device commands are sent here, after the lock is released
            clock().sleepMs(config().DelayBetweenStartCells);
        }
        {
            std::lock_guard lock(rows().mutex());
            if (rows().FindByUniqueNr(uniqueNr) == &row && !progress.cancelled()) {
                row.bAllCellsStarted = true;
                complete = true;
            }
            rows().Save(true);
        }
    });
    if (!error.empty()) {
        m_prompts.warning(this, error);
        return;
    }
    DrawRowCells();
    if (!complete)
        return; // cancelled: the dialog stays open for the cells not started yet
    accept();
    if (m_main != nullptr)
        m_main->setStatusText(std::string());
}

void TfrmRowCellsStartDlg::btnCloseClick() {
    btnCellStartAll->setEnabled(true);
    reject();
}

} // namespace oxv::ui
