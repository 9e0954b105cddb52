/*
 * Shows one cell or one measurement series in three windows and passes the operator's stop, hold,
 * continue and refill to the plant. Every fill asks the plant for a fresh copy of the series and
 * reads the cell's own values with load(), so the windows keep no measured data, only the number
 * of the cell and of its series. In the modal cell dialog fill sets these numbers and the button
 * handlers use them, so fill has to come first. A handler makes its checks on the GUI thread,
 * gives copies of its inputs to RunInBackground and then fills the dialog again. The debug window
 * repeats its fill from a timer, which starts when the window is shown.
 */
#include "CellStatus.h"

#include "BackgroundAction.h"

#include "Modal.h"
#include "PassWdDlg.h"

#include "PlantCommands.h"
#include "Row.h"

#include "Cells.h"
#include "Config.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace oxv::ui {

namespace {

// The bytes are read as UTF-8, which is what fromStdString expects.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Label and read-only field pairs in a grid, two pairs a line.
class TFieldGrid {
public:
    // columns counts pairs, not grid columns: 2 pairs a line take the grid columns 0 to 3.
    TFieldGrid(QWidget* owner, QGridLayout* grid, int columns)
        : m_owner(owner), m_grid(grid), m_columns(columns) {}
    QLineEdit* add(const char* name, const char* labelName, const QString& label,
                   QLabel** labelOut = nullptr) {
        auto* l = new QLabel(label, m_owner);
        l->setObjectName(labelName);
        auto* e = new QLineEdit(m_owner);
        e->setObjectName(name);
        e->setReadOnly(true);
        e->setMinimumWidth(170);
        QPalette p = e->palette();
        p.setColor(QPalette::Base, QColor(0xEE, 0xEE, 0xEE));
        e->setPalette(p);
        l->setBuddy(e);
        m_grid->addWidget(l, m_row, m_col * 2);
        m_grid->addWidget(e, m_row, m_col * 2 + 1);
        // m_row and m_col name the next free place, so the step to a new line is made as soon as a
        // line is full.
        if (++m_col == m_columns) {
            m_col = 0;
            ++m_row;
        }
        if (labelOut)
            *labelOut = l;
        return e;
    }
    void newLine() {
        if (m_col != 0) {
            m_col = 0;
            ++m_row;
        }
    }
    // This line is sure to be empty only when the last line was full or newLine was called before.
    int row() const { return m_row; }

private:
    QWidget* m_owner;
    QGridLayout* m_grid;
    int m_columns;
    int m_row = 0;
    int m_col = 0;
};

// Read-only fields as wide as their texts (a long name or data directory is not clipped; at most
// 600 pixels, the whole text in the tooltip) and showing their beginning.
void fitFields(QWidget& dialog) {
    for (QLineEdit* e : dialog.findChildren<QLineEdit*>()) {
        // Editable fields keep their width and cursor.
        if (!e->isReadOnly())
            continue;
        const int need = e->fontMetrics().horizontalAdvance(e->text()) + 16;
        // The width follows the text between the two limits: a text of 300 pixels needs 316 and
        // gets it, an empty one gets 170, one of 700 gets 600 and is read in the tooltip.
        e->setMinimumWidth(std::clamp(need, 170, 600));
        e->setToolTip(e->text());
        // setText leaves the cursor at the end, and a text wider than its field would then show
        // its tail.
        e->setCursorPosition(0);
    }
}

QString tx(const char* section, const char* key, const char* def) {
    return q(LookupText(section, key, def));
}

// A time of 0 stands for "not set" and gives an empty field instead of a date.
std::string timeOrEmpty(TDateTime t) {
    return t == 0 ? std::string() : DateTimeText(t);
}

QPushButton* makeButton(QWidget* owner, const char* name, const QString& text) {
    auto* b = new QPushButton(text, owner);
    b->setObjectName(name);
    return b;
}

QCheckBox* makeBox(QWidget* owner, const char* name, const char* text) {
    auto* c = new QCheckBox(text, owner);
    c->setObjectName(name);
    return c;
}

} // namespace

// --- TfrmCellStatus ---

TfrmCellStatus::TfrmCellStatus(TUiPrompts& prompts, TPlantCommands& plant, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_plant(plant) {
    setObjectName("frmCellStatus");
    // setWindowFlags replaces the whole set of flags, so Qt::Dialog has to be named again along
    // with the title bar and close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    constexpr const char* s = "frmCellStatus";
    auto* grid = new QGridLayout;
    TFieldGrid f(this, grid, 2);
    RowName = f.add("RowName", "lblRowName", tx(s, "lblRowName", "meas. series"));
    CellComment = f.add("CellComment", "lblCellComment", tx(s, "lblCellComment", "designation"));
    // The label is kept because fill changes its text between volume and mass.
    CellVol = f.add("CellVol", "lblCellVol", tx(s, "lblCellVol", "vol. (ml)"), &lblCellVol);
    CellTact = f.add("CellTact", "lblCellTact", tx(s, "lblCellTact", "Tact (sec)"));
    currTemp = f.add("currTemp", "lblcurrTemp", tx(s, "lblcurrTemp", "Temp "));
    CellState = f.add("CellState", "lblCellState", tx(s, "lblCellState", "state"));
    CellCount = f.add("CellCount", "lblCellCount", tx(s, "lblCellCount", "counter"));
    CellMode = f.add("CellMode", "lblCellMode", tx(s, "lblCellMode", "mode"));
    O2TankPercent = f.add("O2TankPercent", "lblO2Tank", tx(s, "lblO2Tank", "O2 Tank"));
    f.newLine();
    CellStart = f.add("CellStart", "lblCellStart", tx(s, "lblCellStart", "start"));
    CellStop = f.add("CellStop", "lblCellStop", tx(s, "lblCellStop", "end"));
    NextCycle = f.add("NextCycle", "lblNextCycle", tx(s, "lblNextCycle", "next cycle"));
    PrevCycle = f.add("PrevCycle", "lblPrevCycle", tx(s, "lblPrevCycle", "prev. cycle"));

    btnRow_StartCell = makeButton(this, "btnRow_StartCell", tx("frmRow", "btnRow_StartCell", "Start"));
    btnRow_StopCell = makeButton(this, "btnRow_StopCell", tx("frmRow", "btnRow_StopCell", "Stop"));
    btnRow_HoldCell = makeButton(this, "btnRow_HoldCell", tx("frmRow", "btnRow_HoldCell", "Hold"));
    btnRow_ContinueCell =
        makeButton(this, "btnRow_ContinueCell", tx("frmRow", "btnRow_ContinueCell", "Continue"));
    btnO2TankRefill = makeButton(this, "btnO2TankRefill", tx(s, "btnO2TankRefill", "Refill"));
    btnOK = makeButton(this, "btnOK", tx("*", "btnOK", "OK"));
    btnOK->setDefault(true);
    hold_O2 = makeBox(this, "hold_O2", "O2");
    hold_CO2 = makeBox(this, "hold_CO2", "CO2");
    cont_O2 = makeBox(this, "cont_O2", "O2");
    cont_CO2 = makeBox(this, "cont_CO2", "CO2");

    auto* actions = new QGridLayout;
    actions->addWidget(btnRow_StartCell, 0, 0);
    actions->addWidget(btnRow_StopCell, 0, 1);
    actions->addWidget(btnRow_HoldCell, 1, 0);
    actions->addWidget(hold_O2, 1, 1);
    actions->addWidget(hold_CO2, 1, 2);
    actions->addWidget(btnRow_ContinueCell, 2, 0);
    actions->addWidget(cont_O2, 2, 1);
    actions->addWidget(cont_CO2, 2, 2);
    actions->addWidget(btnO2TankRefill, 0, 3);
    actions->addWidget(btnOK, 2, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(actions);

    connect(btnRow_StopCell, &QPushButton::clicked, this, &TfrmCellStatus::btnRow_StopCellClick);
    connect(btnRow_HoldCell, &QPushButton::clicked, this, &TfrmCellStatus::btnRow_HoldCellClick);
    connect(btnRow_ContinueCell, &QPushButton::clicked, this, &TfrmCellStatus::btnRow_ContinueCellClick);
    connect(btnO2TankRefill, &QPushButton::clicked, this, &TfrmCellStatus::btnO2TankRefillClick);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    // The boxes start disabled; RefreshButtonStatus enables a pair only for a series with CO2
    // whose Hold or Continue button is enabled.
    for (QCheckBox* c : {hold_O2, hold_CO2, cont_O2, cont_CO2})
        c->setEnabled(false);
}

// Asks the plant anew on each call, so a handler sees the series as it is at the click and not as
// it was at the last fill. The result can be nullptr even if fill found a series, so callers test
// it.
std::unique_ptr<TRow> TfrmCellStatus::row() const {
    return m_rowNr > 0 ? m_plant.rowDefinition(m_rowNr) : nullptr;
}

void TfrmCellStatus::fillTank() {
    const TCell& c = m_plant.cellRecords()[m_cell];
    // Read once, so that the test for 0 and the division below use the same value.
    const int max = c.O2TankMaxImp.load();
    // Without a tank capacity there is no percentage to show.
    if (max <= 0) {
        O2TankPercent->clear();
        return;
    }
    // The counter tells how much of the capacity is used: 500 of 2000 gives 100 - 25 = 75 percent.
    // Without the cast the integer division would give 0 for any count below the capacity.
    const double percent = 100.0 - static_cast<double>(c.O2TankActImp.load()) / max * 100.0;
    O2TankPercent->setText(q(RealToText(5, 1, percent) + "%"));
}

void TfrmCellStatus::fill(int cell) {
    // An invalid index changes nothing, so the fields, m_cell and m_rowNr still belong together.
    if (!TCells::validCell(cell))
        return;
    m_cell = cell;
    m_shown = TCells::shownNumber(cell);
    setWindowTitle(
        q(FormatText("frmCellStatus", "DefaultTitle", "Information for cell %s", IntToText(m_shown))));
    const TCells& records = m_plant.cellRecords();
    const TCell& c = records[cell];
    RowName->clear();
    const int owner = c.Owner.load();
    const std::unique_ptr<TRow> r = owner >= 1 ? m_plant.rowDefinition(owner) : nullptr;
    // Set before RefreshButtonStatus is called below, because that reaches the series through
    // m_rowNr. It becomes 0 both for a cell without an owner and for an owner whose definition the
    // plant does not return.
    m_rowNr = r != nullptr ? r->UniqueNr : 0;
    if (r != nullptr) {
        RowName->setText(q(r->Name));
        // Written for both cases, because the same dialog can be filled for a volume series after
        // a mass series.
        lblCellVol->setText(r->RowMode != 0 ? tx("frmCellStatus", "lblCellG", "mass (g)")
                                            : tx("frmCellStatus", "lblCellVol", "vol. (ml)"));
    }
    // Points into the copy held by r and is valid only as long as r is. It stays null when the
    // series has no slot for the cell; slots count from 1.
    const TRowCell* rc = nullptr;
    if (r != nullptr)
        if (const int slot = r->SlotOfCell(cell); slot > 0)
            rc = &r->RowCells[static_cast<std::size_t>(slot)];
    CellComment->setText(rc != nullptr ? q(rc->Designation) : QString());
    CellVol->setText(q(RealToText(0, -2, c.Vol.load())));
    CellState->setText(q(records.CellStateText(cell)));
    CellMode->setText(q(records.CellModeText(cell)));
    CellTact->setText(r != nullptr ? q(IntToText(r->Tact)) : QString());
    CellCount->setText(q(IntToText(c.Count.load())));
    CellStart->setText(r != nullptr ? q(timeOrEmpty(c.Start.load())) : QString());
    CellStop->setText(r != nullptr ? q(timeOrEmpty(c.Stop.load())) : QString());
    NextCycle->setText(r != nullptr ? q(timeOrEmpty(r->NextCycle)) : QString());
    // The previous cycle is not stored but worked out: with the next one at 10:30 and an interval
    // of half an hour it is 10:00. Without a next cycle there is nothing to subtract from, so the
    // field stays empty.
    PrevCycle->setText(r != nullptr && r->NextCycle != 0 ? q(DateTimeText(r->NextCycle - r->intInterval))
                                                         : QString());
    const double temp = m_plant.lastCaseTemperature();
    currTemp->setText(q(RealToText(0, 1, temp)));
    fillTank();
    RefreshButtonStatus();
    // Comes last because the widths are measured from the texts set above.
    fitFields(*this);
}

void TfrmCellStatus::showCell(int cell) {
    fill(cell);
    // The focus starts on OK: Enter or Space closes the dialog, never refills a tank or stops a cell.
    btnOK->setFocus();
    if (m_cell == cell)
        RunModal(*this);
}

void TfrmCellStatus::RefreshButtonStatus() {
    // The state is loaded once, so all buttons and boxes follow the same value even if the cell
    // changes meanwhile.
    const int c = m_plant.cellRecords()[m_cell].State.load();
    // Start stays disabled whatever the state is; this dialog does not start cells.
    btnRow_StartCell->setEnabled(false);
    // Depends on the cell state alone. A running cell without a series therefore has Stop enabled,
    // and btnRow_StopCellClick explains why it cannot be stopped.
    btnRow_StopCell->setEnabled(IsRunningCellState(c));
    const std::unique_ptr<TRow> r = row();
    if (r == nullptr) {
        btnRow_HoldCell->setEnabled(false);
        btnRow_ContinueCell->setEnabled(false);
        return;
    }
    const bool co2 = r->withCO2;
    if (co2) {
        // With CO2 the two gases are held separately. A cell with only one of them held can have
        // the other held too or the held one continued, so in these two states both buttons are
        // enabled.
        btnRow_HoldCell->setEnabled(c == cs_Running || c == cs_O2Held || c == cs_CO2Held);
        btnRow_ContinueCell->setEnabled(c == cs_Suspended || c == cs_O2Held || c == cs_CO2Held);
    } else {
        btnRow_HoldCell->setEnabled(c == cs_Running);
        // Without CO2 there is no partial hold: a cell in cs_O2Held can only be continued, just
        // like a suspended one.
        btnRow_ContinueCell->setEnabled(c == cs_Suspended || c == cs_O2Held);
    }
    for (QCheckBox* b : {hold_O2, hold_CO2, cont_O2, cont_CO2})
        b->setVisible(co2);
    hold_O2->setEnabled(co2 && btnRow_HoldCell->isEnabled());
    hold_CO2->setEnabled(co2 && btnRow_HoldCell->isEnabled());
    cont_O2->setEnabled(co2 && btnRow_ContinueCell->isEnabled());
    cont_CO2->setEnabled(co2 && btnRow_ContinueCell->isEnabled());
    // The hold boxes show what is held already: cs_O2Held ticks O2 and leaves CO2 clear, a running
    // cell has neither. This overwrites the operator's ticks, so the handlers read the boxes
    // before they fill the dialog again.
    hold_O2->setChecked(c == cs_Suspended || c == cs_O2Held);
    hold_CO2->setChecked(c == cs_Suspended || c == cs_CO2Held);
    // Continue starts with both gases ticked; the operator clears the one that is to stay held.
    cont_O2->setChecked(true);
    cont_CO2->setChecked(true);
}

// False also when the series is gone, so no command is sent for a cell without one. The password
// compared is that of the fresh copy.
bool TfrmCellStatus::rowPassword() {
    const std::unique_ptr<TRow> r = row();
    return r != nullptr && AskRowPassword(r->PassWd, m_prompts, this);
}

// True means the handler may go on. That includes a missing series, which rowPassword turns down
// next, and a series without CO2, whose boxes are hidden and cannot be ticked.
bool TfrmCellStatus::somethingTicked(QCheckBox* o2, QCheckBox* co2) {
    const std::unique_ptr<TRow> r = row();
    if (r == nullptr || !r->withCO2 || o2->isChecked() || co2->isChecked())
        return true;
    m_prompts.warning(this, LookupText("frmCellStatus", "NothingTicked", "Tick O2, CO2 or both first."));
    return false;
}

void TfrmCellStatus::btnRow_HoldCellClick() {
    // The ticks are checked first, so nobody types a password for a command that would then be
    // refused.
    if (somethingTicked(hold_O2, hold_CO2) && rowPassword()) {
        // Read here because the widgets belong to the GUI thread and the work below runs on
        // another one.
        const bool o2 = hold_O2->isChecked(), co2 = hold_CO2->isChecked();
        // Series, cell and ticks go into the work as copies, since the GUI thread serves events
        // meanwhile and could change the members. The dialog itself is captured only to reach
        // m_plant.
        RunInBackground(this, windowTitle(), false,
                        [this, rowNr = m_rowNr, cell = m_cell, o2, co2](TActionProgress& progress) {
                            progress.step(1, 1);
                            m_plant.holdCell(rowNr, cell, o2, co2);
                        });
    }
    fill(m_cell); // state, counter and buttons as they are now
}

void TfrmCellStatus::btnRow_ContinueCellClick() {
    // The same order as for Hold: ticks, password, then the work with copies of the boxes.
    if (somethingTicked(cont_O2, cont_CO2) && rowPassword()) {
        const bool o2 = cont_O2->isChecked(), co2 = cont_CO2->isChecked();
        RunInBackground(this, windowTitle(), false,
                        [this, rowNr = m_rowNr, cell = m_cell, o2, co2](TActionProgress& progress) {
                            progress.step(1, 1);
                            m_plant.continueCell(rowNr, cell, o2, co2);
                        });
    }
    fill(m_cell);
}

void TfrmCellStatus::btnRow_StopCellClick() {
    const std::string shown = IntToText(m_shown);
    const std::unique_ptr<TRow> r = row();
    // Slot 0 means that the series does not list this cell, which is treated below like having no
    // series.
    const int slot = r != nullptr ? r->SlotOfCell(m_cell) : 0;
    // A running cell that no series holds has no password and no row cell to cancel: it is left as
    // it is, and the operator is told why.
    if (r == nullptr || slot == 0) {
        m_prompts.information(this, "Oxvina",
                              FormatText("frmCellStatus", "StopCellWithoutRow",
                                         "Cell %s belongs to no meas. series: it cannot be stopped here.",
                                         shown));
        RefreshButtonStatus();
        return;
    }
    // Nothing has been sent to the plant yet, so refreshing the buttons is enough here.
    if (!rowPassword()) {
        RefreshButtonStatus();
        return;
    }
    // The question comes after the password, as the last step before the cell is stopped. After a
    // No the dialog is still filled again with current values.
    if (m_prompts.question(this, FormatText("uRowForm", "StopCell", "Stop cell %s ?", shown), false) ==
        TAnswer::Yes) {
        RunInBackground(this, windowTitle(), false,
                        [this, rowNr = m_rowNr, cell = m_cell](TActionProgress& progress) {
                            progress.step(1, 1);
                            m_plant.stopCell(rowNr, cell);
                        });
    }
    fill(m_cell);
}

void TfrmCellStatus::btnO2TankRefillClick() {
    const std::string text =
        FormatText("frmCellStatus", "O2TankRefill_Confirm", "Refill O2 Tank of cell %s", IntToText(m_shown));
    if (m_prompts.question(this, text, false) != TAnswer::Yes)
        return;
    // Runs directly on the GUI thread, without password or progress dialog. Only the tank field is
    // renewed afterwards; the other fields keep their values.
    m_plant.refillTank(m_cell);
    fillTank();
}

// --- TfrmCellStatus_Debug ---

std::string HourlyValuesText(const TCell& c) {
    // The lines end in CR LF; the debug window turns them into plain line feeds for its text
    // field.
    std::string s = " (now) " + PadLeft(IntToText(c.Count.load()), 8) + "\r\n";
    const int period = config().AlarmFactor_min;
    // Slot 0 is not listed. The second limit keeps the index inside the history if it has fewer
    // than 25 slots.
    for (int i = 1; i <= 24 && i < kHistorySlots; ++i) {
        const int v = c.History[static_cast<std::size_t>(i)].load();
        // The age is the slot number times the period in minutes: with a period of 60, slot 2 is
        // labelled with the text for 120. A slot holding kNoInt has no value and leaves its number
        // blank.
        s += "-" + MinSecText(i * period) + " " + PadLeft(v == kNoInt ? std::string() : IntToText(v), 8) +
             "\r\n";
    }
    return s;
}

TfrmCellStatus_Debug::TfrmCellStatus_Debug(TPlantCommands& plant, QWidget* parent)
    : QDialog(parent), m_plant(plant) {
    setObjectName("frmCellStatus_Debug");
    setWindowFlag(Qt::Window);
    setModal(false);
    QFont mono("Courier New");
    mono.setStyleHint(QFont::TypeWriter);
    // QFontInfo describes the font really found, not the one asked for, so this notices a missing
    // Courier New. A fixed pitch keeps the padded numbers of the hourly list in line.
    if (!QFontInfo(mono).fixedPitch())
        mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(mono);
    auto* grid = new QGridLayout;
    TFieldGrid f(this, grid, 2);
    RowName = f.add("RowName", "lblRowName", "Actual Row");
    RowState = f.add("RowState", "lblRowState", "Row State");
    RowMode = f.add("RowMode", "lblRowMode", "Row Mode");
    CellTact = f.add("CellTact", "lblCellTact", "Tact (sec)");
    CellStart = f.add("CellStart", "lblCellStart", "start");
    CellStop = f.add("CellStop", "lblCellStop", "end");
    NextCycle = f.add("NextCycle", "lblNextCycle", "next cycle");
    PrevCycle = f.add("PrevCycle", "lblPrevCycle", "prev. cycle");
    txtPhysCellNr = f.add("txtPhysCellNr", "lblPhysCellNr", "Phys.Cell Nr");
    CellState = f.add("CellState", "lblCellState", "Cell State");
    Cell_cdm_LF_0 = f.add("Cell_cdm_LF_0", "lblCell_cdm_LF_0", "cdm_LF_0");
    Cell_cdm_LF_Last = f.add("Cell_cdm_LF_Last", "lblCell_cdm_LF_Last", "cdm_LF_Last");
    Cell_cdm_LF = f.add("Cell_cdm_LF", "lblCell_cdm_LF", "cdm_LF / T");
    Cell_cdm_T = f.add("Cell_cdm_T", "lblCell_cdm_T", "");
    Cell_EC71_StartValues = f.add("Cell_EC71_StartValues", "lblCell_EC71_StartValues", "StartValues");
    Cell_EC71_Gradients = f.add("Cell_EC71_Gradients", "lblCell_EC71_Gradients", "Gradients");
    RowCellNr = f.add("RowCellNr", "lblRowCellNr", "RowCell Nr");
    RowComment = f.add("RowComment", "lblRowComment", "Comment");
    RowCell_cdm_LF_0 = f.add("RowCell_cdm_LF_0", "lblRowCell_cdm_LF_0", "cdm_LF_0");
    RowCell_cdm_LF_Last = f.add("RowCell_cdm_LF_Last", "lblRowCell_cdm_LF_Last", "cdm_LF_Last");
    // Only a first text: fill writes the configured period into this label.
    Row_AlarmCount = f.add("Row_AlarmCount", "lblAlarm", "Percent >  in %smin", &lblAlarm);
    Row_AlarmHours = f.add("Row_AlarmHours", "lblRow_AlarmHours", "");
    Cell_lastHourlyValue = f.add("Cell_lastHourlyValue", "lblCell_lastHourlyValue", "");
    f.newLine();
    withCO2 = new QCheckBox("with CO2", this);
    withCO2->setObjectName("withCO2");
    withCO2->setEnabled(false);
    grid->addWidget(withCO2, f.row(), 1);
    HourlyValues = new QPlainTextEdit(this);
    HourlyValues->setObjectName("HourlyValues");
    HourlyValues->setReadOnly(true);
    HourlyValues->setMinimumHeight(200);
    auto* hourlyLabel = new QLabel("Hourly Values", this);
    hourlyLabel->setObjectName("lblHourlyValues");
    btnRefresh = makeButton(this, "btnRefresh", "Refresh");
    btnPrev = makeButton(this, "btnPrev", "<");
    btnNext = makeButton(this, "btnNext", ">");
    btnOK = makeButton(this, "btnOK", "Close");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnPrev);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnRefresh);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(hourlyLabel);
    layout->addWidget(HourlyValues);
    layout->addLayout(buttons);
    // Only created here; showCell starts it, so a window not yet shown does no work.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfrmCellStatus_Debug::Timer1Timer);
    connect(btnRefresh, &QPushButton::clicked, this, &TfrmCellStatus_Debug::btnRefreshClick);
    connect(btnPrev, &QPushButton::clicked, this, &TfrmCellStatus_Debug::btnPrevClick);
    connect(btnNext, &QPushButton::clicked, this, &TfrmCellStatus_Debug::btnNextClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmCellStatus_Debug::btnOKClick);
}

void TfrmCellStatus_Debug::fill(int cell) {
    // The upper limit is the smaller of the configured cells and the size of the cell records,
    // since a configuration may name more cells than there are records.
    if (cell < 1 || cell > std::min(config().Cells, kCellCount))
        return;
    m_cell = cell;
    setWindowTitle(q("Debug Information for cell " + IntToText(TCells::shownNumber(cell))));
    const QString na = "n/a";
    // The fields that depend on a series are reset first. Without this a cell with no series would
    // go on showing the values of the cell viewed before it.
    for (QLineEdit* e :
         {RowName, RowState, RowMode, CellTact, CellStart, CellStop, NextCycle, PrevCycle, RowCellNr,
          RowComment, RowCell_cdm_LF_0, RowCell_cdm_LF_Last, Row_AlarmCount, Row_AlarmHours})
        e->setText(na);
    HourlyValues->setPlainText(na);
    withCO2->setChecked(false);
    const TCells& records = m_plant.cellRecords();
    const TCell& c = records[cell];
    lblAlarm->setText(q("Percent >  in " + IntToText(config().AlarmFactor_min) + "min"));
    {
        const int owner = c.Owner.load();
        const std::unique_ptr<TRow> r = owner >= 1 ? m_plant.rowDefinition(owner) : nullptr;
        if (r != nullptr) {
            RowName->setText(q(r->Name));
            RowState->setText(q(r->RowStateText()));
            RowMode->setText(q(r->RowModeText()));
            CellTact->setText(q(IntToText(r->Tact)));
            withCO2->setChecked(r->withCO2);
            CellStart->setText(q(timeOrEmpty(c.Start.load())));
            CellStop->setText(q(timeOrEmpty(c.Stop.load())));
            NextCycle->setText(q(timeOrEmpty(r->NextCycle)));
            PrevCycle->setText(r->NextCycle != 0 ? q(DateTimeText(r->NextCycle - r->intInterval))
                                                 : QString());
            HourlyValues->setPlainText(q(ReplaceAll(HourlyValuesText(c), "\r\n", "\n")));
            Row_AlarmCount->setText(q(IntToText(r->AlarmCount)));
            Row_AlarmHours->setText(q(IntToText(r->AlarmHours)));
            // If the series does not list the cell, the slot fields keep their "n/a" while the
            // series fields above are filled.
            if (const int slot = r->SlotOfCell(cell); slot > 0) {
                const TRowCell& rc = r->RowCells[static_cast<std::size_t>(slot)];
                RowCellNr->setText(q(IntToText(slot)));
                RowComment->setText(q(rc.Designation));
                RowCell_cdm_LF_0->setText(q(RealToText(0, -5, rc.LF0.r)));
                RowCell_cdm_LF_Last->setText(q(RealToText(0, -5, rc.lastLF.r)));
            }
        }
    }
    // From here on the values come from the cell record itself and are shown for cells without a
    // series too.
    Cell_lastHourlyValue->setText(q(timeOrEmpty(c.HistoryTime.load())));
    txtPhysCellNr->setText(q(IntToText(cell)));
    CellState->setText(q(records.CellStateText(cell)));
    Cell_cdm_LF_0->setText(q(RealToText(0, -5, c.LF_0.load())));
    Cell_cdm_LF_Last->setText(q(RealToText(0, -5, c.lastLF.load())));
    Cell_cdm_LF->setText(q(RealToText(0, -5, c.LF.load())));
    Cell_cdm_T->setText(q(RealToText(0, -5, c.T.load())));
    // The limited count guards the array index in the loop, while the text shows the count as it
    // is stored. With 3 values and 5 configured the field reads "3/5:" and then the three values,
    // each followed by a semicolon.
    const int n = std::clamp(c.startValueCount.load(), 0, kStartValues);
    std::string sv = IntToText(c.startValueCount.load()) + "/" + IntToText(config().EC71_NrStartValues) + ":";
    for (int k = 0; k < n; ++k)
        sv += RealToText(0, -3, c.startValues[static_cast<std::size_t>(k)].load()) + ";";
    Cell_EC71_StartValues->setText(q(sv));
    std::string gr;
    // No count goes with the gradients here, so all places are listed, filled or not.
    for (int k = 0; k < kStartValues; ++k)
        gr += RealToText(0, -3, c.gradients[static_cast<std::size_t>(k)].load()) + ";";
    Cell_EC71_Gradients->setText(q(gr));
}

void TfrmCellStatus_Debug::showCell(int cell) {
    // Tested here as well as in fill, so that a wrong number neither brings up the window nor
    // starts the timer.
    if (cell < 1 || cell > std::min(config().Cells, kCellCount))
        return;
    fill(cell);
    show();
    raise();
    // Starting a running timer begins its second anew, so a repeated call does not lead to a
    // second set of ticks.
    Timer1->start();
}

void TfrmCellStatus_Debug::btnRefreshClick() {
    fill(m_cell);
}
void TfrmCellStatus_Debug::Timer1Timer() {
    fill(m_cell);
}
void TfrmCellStatus_Debug::btnPrevClick() {
    // At cell 1 the step back stays at 1 and just refreshes the fields.
    fill(std::max(1, m_cell - 1));
}
void TfrmCellStatus_Debug::btnNextClick() {
    // Stops at the same upper limit that fill accepts, so the last cell is filled again rather
    // than turned down.
    fill(std::min(std::min(config().Cells, kCellCount), m_cell + 1));
}
void TfrmCellStatus_Debug::btnOKClick() {
    // Without this the timer would go on filling the closed window; showCell starts it again.
    Timer1->stop();
    close();
}

// --- TfrmRowStatus ---

TfrmRowStatus::TfrmRowStatus(TPlantCommands& plant, QWidget* parent) : QDialog(parent), m_plant(plant) {
    setObjectName("frmRowStatus");
    constexpr const char* s = "frmRowStatus";
    auto* grid = new QGridLayout;
    TFieldGrid f(this, grid, 2);
    RowName = f.add("RowName", "lblRowName", tx(s, "lblRowName", "name"));
    RowState = f.add("RowState", "lblRowState", tx(s, "lblRowState", "status"));
    Section = f.add("Section", "lblSection", "");
    UniqueNr = f.add("UniqueNr", "lblUniqueNr", "");
    RowStart = f.add("RowStart", "lblRowStart", tx(s, "lblRowStart", "start"));
    RowStop = f.add("RowStop", "lblRowStop", tx(s, "lblRowStop", "end"));
    Duration = f.add("Duration", "lblDuration", tx(s, "lblDuration", "duration"));
    Interval = f.add("Interval", "lblInterval", tx(s, "lblInterval", "interval"));
    Row_Tact = f.add("Row_Tact", "lblRow_Tact", tx("frmRow", "Row_Tact", "Tact (sec)"));
    NrEntries = f.add("NrEntries", "lblNrEntries", tx(s, "lblNrEntries", "entries"));
    DataDir = f.add("DataDir", "lblDataDir", tx(s, "lblDataDir", "directory"));
    f.newLine();
    NextCycle = f.add("NextCycle", "lblNextCycle", tx(s, "lblNextCycle", "next cycle"));
    PrevCycle = f.add("PrevCycle", "lblPrevCycle", tx(s, "lblPrevCycle", "prev. cycle"));
    btnOK = makeButton(this, "btnOK", tx("*", "btnOK", "OK"));
    btnOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

bool TfrmRowStatus::fill(int uniqueNr) {
    const std::unique_ptr<TRow> r = m_plant.rowDefinition(uniqueNr);
    // An unknown number leaves the fields as they were, and the false result keeps showRow from
    // opening the dialog.
    if (r == nullptr)
        return false;
    setWindowTitle(q(FormatText("frmRowStatus", "DefaultTitle", "Information for row %s", r->Name)));
    RowName->setText(q(r->Name));
    RowState->setText(q(r->RowStateText()));
    Section->setText(q("[" + r->RowSection + "]"));
    UniqueNr->setText(q(IntToText(r->UniqueNr)));
    RowStart->setText(q(timeOrEmpty(r->Start)));
    RowStop->setText(q(timeOrEmpty(r->Stop)));
    Duration->setText(q(r->DurationText()));
    Interval->setText(q(r->IntervalText()));
    Row_Tact->setText(q(IntToText(r->Tact)));
    NrEntries->setText(q(IntToText(r->RTVSize)));
    DataDir->setText(q(r->DataDir));
    // The cycle times are shown in this state only; in all others both fields are cleared,
    // whatever the series has stored.
    const bool running = r->State == 4;
    NextCycle->setText(running ? q(timeOrEmpty(r->NextCycle)) : QString());
    PrevCycle->setText(running ? q(DateTimeText(r->NextCycle - r->intInterval)) : QString());
    fitFields(*this);
    return true;
}

void TfrmRowStatus::showRow(int uniqueNr) {
    if (fill(uniqueNr))
        RunModal(*this);
}

} // namespace oxv::ui
