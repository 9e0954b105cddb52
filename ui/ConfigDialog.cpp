// The configuration dialog: opening (password, pause, pages filled), the checks of OK, applying the
// fields and resuming. The pages' layout is in ConfigDialogLayout.cpp, the hardware, cell and meter
// pages' grids and device buttons in ConfigDialogPages.cpp, the notifications page in
// ConfigNotifyPage.cpp.
#include "ConfigDialog.h"
#include "ConfigDialogParts.h"

#include "DialogRules.h"
#include "Modal.h"

#include "BackgroundAction.h"
#include "DeviceDialogs.h"

#include "PlantCommands.h"

#include "Cells.h"
#include "Config.h"
#include "ConfigKeys.h"
#include "NumTools.h"
#include "PassWd.h"
#include "StringTools.h"
#include "Texts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

namespace oxv::ui {

using namespace configdialog;

namespace {

std::string realText(int decimals, double v) {
    return RealToText(0, -decimals, v);
}

bool isNumber(const QLineEdit* e) {
    return IsRealText(s(e));
}

// A whole number typed into a field the checks do not cover; the old value when it is none.
int intOr(const QLineEdit* e, int old) {
    const int v = TextToInt(s(e));
    return v == kNoInt ? old : v;
}
// The real counterpart of intOr: the caller passes the setting in force, which survives a text
// that is no number.
double realOr(const QLineEdit* e, double old) {
    const double v = TextToReal(s(e));
    return IsNoValue(v) ? old : v;
}

// Lets AskPassword ask through the dialog's prompts. It holds only a reference and a parent
// pointer, so it is made on the stack for one question, and the answer is passed on unchanged.
class TPasswordAdapter : public PasswordPrompt {
public:
    TPasswordAdapter(TUiPrompts& prompts, QWidget* parent) : m_prompts(prompts), m_parent(parent) {}
    std::optional<std::string> ask(const std::string& title) override {
        return m_prompts.password(m_parent, title);
    }

private:
    TUiPrompts& m_prompts;
    QWidget* m_parent;
};

} // namespace

// The EC71 page as the calibration procedure sees it.
class TfrmConfigDlg::CalibrationPanel : public ICalibrationPanel {
public:
    // Borrows the dialog and works on its widgets directly. The dialog holds the panel in
    // m_calibrationPanel, so the panel does not outlive it.
    explicit CalibrationPanel(TfrmConfigDlg& dlg) : m_dlg(dlg) {}
    bool ask(const std::string& question) override {
        return m_dlg.m_prompts.question(&m_dlg, question, false) == TAnswer::Yes;
    }
    void setStatus(const std::string& text, Colour colour) override {
        QLabel* l = m_dlg.lblEC71_CalibrationMsg;
        l->setText(q(text));
        if (colour == Colour::Original)
            l->setStyleSheet(QString());
        else if (colour == Colour::Red)
            l->setStyleSheet("background-color: rgb(255, 0, 0);");
        else if (colour == Colour::Green)
            l->setStyleSheet("background-color: rgb(0, 128, 0);");
        // Paints at once; a plain update would wait for the next pass of the event loop, which a
        // running calibration can hold up.
        l->repaint();
    }
    void showError(const std::string& text) override { m_dlg.m_prompts.warning(&m_dlg, text); }
    void setCancelEnabled(bool on) override { m_dlg.btnEC71_CalibCancel->setEnabled(on); }
    // Lets clicks through while the calibration runs, its cancel button among them. The same
    // events can bring Escape, which reject() ignores while m_calibrating is set.
    void processEvents() override { QCoreApplication::processEvents(); }

private:
    TfrmConfigDlg& m_dlg;
};

// Builds the widgets and connections once; nothing is filled or paused here. Open() loads the
// settings at each opening, so the same dialog object can be shown again.
TfrmConfigDlg::TfrmConfigDlg(TMainWindowHost& host, TUiPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_host(host), m_prompts(prompts) {
    setObjectName("frmConfigDlg");
    setWindowTitle("Oxvina/USB configuration");
    // Execute() runs the dialog through this member, so the modal loop can be exchanged without
    // touching Open() or Finish().
    runModal = [](QDialog& d) {
        NoteDialogOpened("configuration dialog");
        return d.exec();
    };

    ConfigPages = named(new QTabWidget(this), "ConfigPages");
    ConfigPages->addTab(buildHardwarePage(), "Hardware");
    ConfigPages->addTab(buildCellPage(), "CellConfig");
    ConfigPages->addTab(buildCO2CellPage(), "CO2CellConfig");
    ConfigPages->addTab(buildCDMPage(), "CDM-Configuration");
    ConfigPages->addTab(buildEC71Page(), "EC71-Configuration");
    ConfigPages->addTab(buildPasswordPage(), "Passwords");
    ConfigPages->addTab(buildMiscPage(), "Misc");
    ConfigPages->addTab(buildNotifyPage(), "Notifications");

    btnOK = button(this, "btnOK", "OK");
    btnOK->setDefault(true);
    btnCancel = button(this, "btnCancel", "Cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* top = new QVBoxLayout(this);
    // What the dialog does to the plant, said where it is seen: the measuring pauses while it is open.
    auto* paused =
        named(new QLabel(q(LookupText(kSection, "lblPausedNote",
                                      "Measuring is paused while this dialog is open: the devices are "
                                      "not polled until OK or Cancel.")),
                         this),
              "lblPausedNote");
    paused->setWordWrap(true);
    QFont bold = paused->font();
    bold.setBold(true);
    paused->setFont(bold);
    top->addWidget(paused);
    top->addWidget(ConfigPages);
    top->addLayout(buttons);

    cfgLiveSignal = named(new QTimer(this), "cfgLiveSignal");
    // 5000 ms: the live signal is refreshed every 5 seconds while the dialog is open. Open()
    // starts the timer, done() and Finish() stop it.
    cfgLiveSignal->setInterval(5000);

    connect(btnOK, &QPushButton::clicked, this, &TfrmConfigDlg::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmConfigDlg::btnCancelClick);
    connect(cfgLiveSignal, &QTimer::timeout, this, &TfrmConfigDlg::cfgLiveSignalTimer);
    // Showing and hiding tabs in Open() can change the current page; m_filling keeps such a change
    // from running the page handler on half-filled fields.
    connect(ConfigPages, &QTabWidget::currentChanged, this, [this] {
        if (!m_filling)
            ConfigPagesEnter();
    });
    // editingFinished comes on Enter or when the field loses focus, not on each key, so the grids
    // are redrawn for a complete entry and not for each digit.
    for (QLineEdit* e : {NrCells, NrCases, FT_BaudRate})
        connect(e, &QLineEdit::editingFinished, this, &TfrmConfigDlg::NrCellsExit);
    connect(MasterPwd, &QLineEdit::editingFinished, this, &TfrmConfigDlg::MasterPwdChange);

    translate();
    // Both are children of this dialog, so Qt deletes them with it.
    frmDeviceEdit = new TfrmDeviceEdit(this);
    frmDeviceTerminal = new TfrmDeviceTerminal(this);
    m_calibrationPanel = std::make_unique<CalibrationPanel>(*this);
    resize(760, 560);
}

// The body of a destructor runs before the members are destroyed, so the send tests are joined
// while the dialog's members still exist.
TfrmConfigDlg::~TfrmConfigDlg() {
    joinSendTests();
}

// --- opening ---

void TfrmConfigDlg::Execute() {
    // A refused password ends here with measuring still running and m_open unset, so there is
    // nothing for Finish() to undo.
    if (!Open())
        return;
    SetDefaultButton(*this);
    runModal(*this);
    // Runs after OK and Cancel alike, since measuring was paused in both cases.
    Finish();
}

// Returns false only when the password is refused, before anything has changed. After true,
// Finish() has to follow, or measuring stays paused.
bool TfrmConfigDlg::Open() {
    TPasswordAdapter prompt(m_prompts, this);
    if (!AskPassword(passwords().config,
                     LookupText("frmPasswd", "ConfigurationTitle", "Enter configuration password"), prompt))
        return false;
    // Measuring pauses and the devices are told so, off the window: the running tick ends first,
    // then every data device's setting is read back.
    TPlantCommands& plant = m_host.commands();
    RunInBackground(this, windowTitle(), false, [&plant](TActionProgress&) { plant.pauseMeasuring(); });

    const TConfig& cfg = config();
    // Holds back the page handler and the restart warning while code, not the user, changes the
    // widgets.
    m_filling = true;
    m_open = true;
    m_okPressed = false;
    m_closedWithOK = false;
    // A confirmation of the old master password counts for one opening only.
    m_masterConfirmedFor.clear();
    // Made anew each time, because it takes its settings from the configuration as it is at this
    // opening.
    m_calibration =
        std::make_unique<TEC71Calibration>(*m_calibrationPanel, TEC71Calibration::Settings::fromConfig());
    ConfigPages->setTabVisible(ConfigPages->indexOf(CO2CellConfig), false);
    ConfigPages->setTabVisible(ConfigPages->indexOf(CDMConfiguration), cfg.withCO2 && cfg.CDM_Present);
    ConfigPages->setTabVisible(ConfigPages->indexOf(EC71Configuration), cfg.withCO2 && cfg.EC71_Present);
    for (QWidget* w :
         std::initializer_list<QWidget*>{lblgoCO2, goCO2YMin, goCO2YMax, goCO2YDelta, goCO2_yText})
        w->setVisible(cfg.withCO2);
    if (cfg.withCO2) {
        // The EC71 wins if both meters are set in the configuration: 2 stands for EC71, 1 for CDM,
        // 0 for neither. CO2_OptionClick() and apply() read the same numbers back from the button
        // group.
        const int option = cfg.EC71_Present ? 2 : cfg.CDM_Present ? 1 : 0;
        m_co2OptionButtons->button(option)->setChecked(true);
        if (cfg.CDM_Present)
            fillCDMPage();
        EC71_Present->setChecked(cfg.EC71_Present);
        if (cfg.EC71_Present)
            fillEC71Page();
    }
    fill();
    fillNotifyPage();
    m_filling = false;
    // Filling has ended by now, so a real change of page runs its handler on complete fields. If
    // page 0 is already the current one, Qt sends no signal.
    ConfigPages->setCurrentIndex(0);
    cfgLiveSignal->start();
    return true;
}

void TfrmConfigDlg::fillCDMPage() {
    const TConfig& cfg = config();
    cdm_COMx->setText(q(cfg.CDM_Port.text()));
    cdm_cmd_Init->setText(q(cfg.CDM_Cmd_Init));
    cdm_cmd_Close->setText(q(cfg.CDM_Cmd_Close));
    cdm_cmd_Sample->setText(q(cfg.CDM_Cmd_Sample));
    cdm_cmd_ReadDisplay->setText(q(cfg.CDM_Cmd_ReadDisplay));
    cdm_ReadDisplay_Retries->setText(q(IntToText(cfg.CDM_ReadDisplay_Retries)));
    cdm_mmTimerInt->setText(q(IntToText(cfg.cdm_mmTimerInt)));
    cdm_mux_Sample_Delay->setText(q(realText(2, cfg.CDM_MUX_Sample_Delay)));
    cdm_mux_Sample_ReadDisplay_Delay->setText(q(realText(2, cfg.CDM_Sample_ReadDisplay_Delay)));
    cdm_mux_ReadDisplay_Read_Delay->setText(q(realText(2, cfg.CDM_ReadDisplay_Read_Delay)));
    cdm_mux_Read_Delay->setText(q(realText(2, cfg.CDM_Read_Delay)));
    cdm_mux_Loop_Duration->setText(q(realText(2, cfg.CDM_MUX_Loop_Duration)));
    txtCDM_Output->clear();
}

void TfrmConfigDlg::fillEC71Page() {
    const TConfig& cfg = config();
    // At least one and at most kMaxEC71 meters are shown, so a stored count of 0 still shows the
    // first. Fields beyond the count are blanked: with two meters the third port and its cell
    // range are empty. apply() later counts the meters by their filled ports.
    const int meters = cfg.EC71_NrDevices < 1 ? 1 : std::min(cfg.EC71_NrDevices, kMaxEC71);
    for (std::size_t i = 0; i < 3; ++i) {
        const bool used = static_cast<int>(i) < meters;
        ec71_COMx[i]->setText(used ? q(cfg.EC71_Port[i].text()) : QString());
        EC71_firstCell[i]->setText(used ? q(IntToText(cfg.EC71_CellRange[i][0])) : QString());
        EC71_lastCell[i]->setText(used ? q(IntToText(cfg.EC71_CellRange[i][1])) : QString());
    }
    EC71_mmTimerInt->setText(q(IntToText(cfg.EC71_mmTimerInt)));
    EC71_setMUX_Start_Delay->setText(q(realText(5, cfg.EC71_setMUX_Start_Delay)));
    EC71_mux_Sample_Delay->setText(q(realText(5, cfg.EC71_Sample_Delay)));
    EC71_mux_Sample_Read_Delay->setText(q(realText(5, cfg.EC71_Sample_Read_Delay)));
    EC71_mux_Read_Delay->setText(q(realText(5, cfg.EC71_Read_Delay)));
    EC71_maxReadData->setText(q(IntToText(cfg.EC71_maxReadData)));
    EC71_mux_Loop_Duration->setText(q(realText(2, cfg.EC71_Loop_Duration)));
    EC71_nCals->setText(q(IntToText(cfg.EC71_NrOfCalibrationPoints)));
    EC71_CalibrationUnit->setText(q(cfg.EC71_CalibrationUnit));
    // The three points come from the values at index 0 of the configuration; apply() writes them
    // back to the same place.
    for (std::size_t k = 0; k < 3; ++k)
        EC71_CalibrationValue[k]->setText(q(realText(5, cfg.EC71_CalibrationValue[0][k])));
    LF2CO2_const1->setText(q(realText(5, cfg.DefLF2CO2_const1)));
    // What an earlier calibration left on the page is removed here: the cell list, the message
    // with its colour, and an enabled cancel button.
    EC71_Cells->clear();
    EC71_Cells->setEditText(q(IntToText(cfg.firstCell)));
    lblEC71_CalibrationMsg->clear();
    lblEC71_CalibrationMsg->setStyleSheet(QString());
    btnEC71_CalibCancel->setEnabled(false);
}

// Reloads the fields at each opening, so edits dropped with Cancel do not come back.
void TfrmConfigDlg::fill() {
    const TConfig& cfg = config();
    NrCells->setText(q(IntToText(cfg.Cells)));
    NrCases->setText(q(IntToText(cfg.Cases)));
    FT_BaudRate->setText(q(IntToText(cfg.FT_Baudrate)));
    DrawCxy();
    DrawCPresentUSB();
    DrawCCellConfiguration();
    DrawCCellCO2Configuration();
    DrawCCellO2Tank();

    // Stored passwords are hashes: the fields start empty and an empty field keeps its password.
    for (QLineEdit* e : {QuitPwd, confirmQuitPwd, ConfigPwd, confirmConfigPwd, MasterPwd, confirmMasterPwd})
        e->clear();
    DataRoot->setText(q(cfg.DataRoot));
    DecimalComma->setChecked(oxv::DecimalComma());
    csvStrDelim->setText(q(cfg.csvStrDelim));
    csvColSep->setText(q(cfg.csvColSep));
    csvfValue->setText(q(IntToText(cfg.csvfValue)));
    // The margin fields show a tenth of the stored number: 150 appears as 15, and apply()
    // multiplies by 10 again.
    prtLeftMargin->setText(q(IntToText(cfg.prtLeft / 10)));
    prtTopMargin->setText(q(IntToText(cfg.prtTop / 10)));
    prtfValue->setText(q(IntToText(cfg.prtfValue)));
    ConfirmExit->setChecked(cfg.ConfirmQuit);
    auto axis = [](const TAxisSetting& a, QLineEdit* mn, QLineEdit* mx, QLineEdit* delta, QLineEdit* text) {
        mn->setText(q(realText(5, a.min)));
        mx->setText(q(realText(5, a.max)));
        delta->setText(q(realText(5, a.step)));
        text->setText(q(a.text));
    };
    axis(cfg.Cnt_Y, goCntYMin, goCntYMax, goCntYDelta, goCnt_yText);
    axis(cfg.O2_Y, goO2YMin, goO2YMax, goO2YDelta, goO2_yText);
    axis(cfg.CO2_Y, goCO2YMin, goCO2YMax, goCO2YDelta, goCO2_yText);
    // A stored mode outside the list selects nothing (-1). apply() takes over an index only from 0
    // up, so the old mode is then kept and -1 does not reach the configuration.
    Row_Mode->setCurrentIndex(cfg.DefRowMode >= 0 && cfg.DefRowMode < Row_Mode->count() ? cfg.DefRowMode
                                                                                        : -1);
    Row_Duration->setText(q(realText(5, cfg.DefRowDuration)));
    Row_SIDuration->setCurrentIndex(cfg.DefRowSIDuration);
    Row_Interval->setText(q(realText(5, cfg.DefRowInterval)));
    Row_SIInterval->setCurrentIndex(cfg.DefRowSIInterval);
    Row_Tact->setText(q(IntToText(cfg.DefRowTact)));
    Row_ZeroNeeded->setChecked(cfg.DefRowZeroNeeded != 0);
    Row_withCO2->setChecked(cfg.DefRowWithCO2 != 0);
    const TraceSwitches& d = dbg();
    bDebug->setChecked(d.bDebug);
    bDebug_FT->setChecked(d.bDebug_FT);
    bDebug_Sync->setChecked(d.bDebug_Sync);
    bDebug_Rows->setChecked(d.bDebug_Rows);
    bDebug_Cells->setChecked(d.bDebug_Cells);
    bDebug_USB->setChecked(d.bDebug_USB);
    bDebug_USB_Data->setChecked(d.bDebug_USB_Data);
    bDebug_Print->setChecked(d.bDebug_Print);
    // This switch lives in the trace log, not in TraceSwitches, and apply() puts it back there.
    bDebug_Display->setChecked(traceLog().copyToMessages());
    bDebug_RS232->setChecked(d.bDebug_RS232);
    bDisplay_mA->setChecked(d.bDisplay_mA);
}

// --- closing ---

void TfrmConfigDlg::copyADLimitsToCells() {
    // Table row r belongs to cell r + 1, with the limits in columns 1 and 2. The loop ends at the
    // first number that is no valid cell, and a missing table item counts as an empty text.
    for (int r = 0; r < CCellConfiguration->rowCount(); ++r) {
        const int cell = r + 1;
        if (!TCells::validCell(cell))
            break;
        auto text = [&](int c) {
            const QTableWidgetItem* it = CCellConfiguration->item(r, c);
            return it ? s(it->text()) : std::string();
        };
        TCellCalibration limits;
        limits.adLower = TextToInt(text(1));
        limits.adUpper = TextToInt(text(2));
        m_host.commands().setCellCalibration(cell, limits);
    }
}

void TfrmConfigDlg::relaysOffWithEC71() {
    // One command per cell, sent off the window.
    TPlantCommands& plant = m_host.commands();
    // Does nothing without an EC71 or without hardware. The test uses the configuration in force,
    // not the option chosen in the dialog, which is applied later in Finish().
    if (config().EC71_Present && plant.hasHardware())
        RunInBackground(this, windowTitle(), false, [&plant](TActionProgress&) { plant.allCellRelaysOff(); });
}

// The configuration itself is not changed here: done() runs the checks and Finish() applies the
// fields after the dialog has closed. m_okPressed has to be set before done(), which reads it to
// tell whether the checks are due.
void TfrmConfigDlg::btnOKClick() {
    copyADLimitsToCells();
    relaysOffWithEC71();
    m_okPressed = true;
    done(Accepted);
}

// Calls QDialog::done directly, past the override and its checks. m_closedWithOK then keeps the
// false set in Open(), so Finish() skips apply() and only resumes.
void TfrmConfigDlg::btnCancelClick() {
    relaysOffWithEC71();
    m_okPressed = false;
    QDialog::done(Rejected);
}

void TfrmConfigDlg::reject() {
    // Escape or the window's close button while a calibration waits for the meter: the
    // calibration has its own cancel button.
    if (m_calibrating)
        return;
    // Other ways of closing take the Cancel path, so the relays are switched off here too.
    // btnCancelClick() does not call reject(), so there is no recursion.
    btnCancelClick();
}

// A failed check returns without closing, and the user goes on editing. Once the checks have
// passed, m_closedWithOK is set, which Finish() reads to decide on apply().
void TfrmConfigDlg::done(int r) {
    if (r == Accepted && m_okPressed && !FormCloseQuery())
        return;
    m_closedWithOK = r == Accepted && m_okPressed;
    cfgLiveSignal->stop();
    QDialog::done(r);
}

// Returns false so that a check can end with a single return statement. isAncestorOf finds the
// page however deep the field is nested in it, and the page is brought up before the field gets
// the focus, since a field on a hidden page could not show it.
bool TfrmConfigDlg::failField(QWidget* fieldWidget, const std::string& message) {
    m_prompts.warning(this, InvalidFieldText(message, fieldWidget));
    for (int i = 0; i < ConfigPages->count(); ++i)
        if (ConfigPages->widget(i)->isAncestorOf(fieldWidget))
            ConfigPages->setCurrentIndex(i);
    fieldWidget->setFocus();
    return false;
}

// Tests in a fixed order and stops at the first bad field, so the user gets one warning at a time.
// apply() relies on these checks: it takes the cell count, the axis limits and the default
// duration straight from the text, with no old value to fall back on.
bool TfrmConfigDlg::FormCloseQuery() {
    if (!m_okPressed)
        return true;
    const std::string invalid = LookupText("*", "InvalidValue", "Invalid value entered !");
    // A number field takes the range of its key (ConfigKeys.h); a text that is no number is none.
    auto inRange = [](QLineEdit* field, const char* key) {
        return ConfigKey("Oxvina", key).range.contains(TextToInt(s(field)));
    };
    // A data device serves six cells.
    if (!inRange(NrCells, "Cells") || TextToInt(s(NrCells)) % 6 != 0)
        return failField(NrCells, invalid);
    // The case count and the baud rate are stored as whole numbers; a text that is none would
    // end up in the configuration file as a bogus count.
    if (!inRange(NrCases, "Cases"))
        return failField(NrCases, invalid);
    if (!inRange(FT_BaudRate, "FT_Baudrate"))
        return failField(FT_BaudRate, invalid);
    // Two empty fields are equal and pass; apply() then leaves the stored password alone. The same
    // holds for the next two pairs.
    if (QuitPwd->text() != confirmQuitPwd->text())
        return failField(QuitPwd,
                         LookupText("uConfigDlg", "QuitPwdConfirmation", "Quit password is not confirmed !"));
    if (ConfigPwd->text() != confirmConfigPwd->text())
        return failField(ConfigPwd, LookupText("uConfigDlg", "ConfigPwdConfirmation",
                                               "Config password is not confirmed !"));
    if (MasterPwd->text() != confirmMasterPwd->text())
        return failField(MasterPwd, LookupText("uConfigDlg", "MasterPwdConfirmation",
                                               "Master password is not confirmed !"));
    // A new master password needs the old one, also when OK is pressed without leaving the field.
    if (!MasterPwd->text().isEmpty() && s(MasterPwd) != m_masterConfirmedFor) {
        // Asks for the old password now. On refusal MasterPwdChange() empties the field, and that
        // is what the next test looks at.
        MasterPwdChange();
        if (MasterPwd->text().isEmpty())
            return failField(MasterPwd,
                             LookupText("uConfigDlg", "MasterPwdRefused", "Master password not changed !"));
    }
    if (Trim(s(DataRoot)).empty())
        return failField(DataRoot, invalid);
    for (QLineEdit* e : {csvfValue, goCntYMin, goCntYMax, goCntYDelta, goO2YMin, goO2YMax, goO2YDelta})
        if (!isNumber(e))
            return failField(e, invalid);
    // Checked under the same condition under which apply() stores them, so fields hidden without
    // CO2 cannot block OK.
    if (config().withCO2)
        for (QLineEdit* e : {goCO2YMin, goCO2YMax, goCO2YDelta})
            if (!isNumber(e))
                return failField(e, invalid);
    for (QLineEdit* e : {Row_Duration, Row_Interval})
        if (!isNumber(e))
            return failField(e, invalid);
    // The calibration record of a cell holds three points; the meters' periods and counts take the
    // ranges the load holds them to (a period of 0 ms would be a busy loop).
    if (ConfigPages->isTabVisible(ConfigPages->indexOf(EC71Configuration))) {
        if (!inRange(EC71_nCals, "EC71_NrOfCalibrationPoints"))
            return failField(EC71_nCals, invalid);
        if (!inRange(EC71_mmTimerInt, "EC71_mmTimerInt"))
            return failField(EC71_mmTimerInt, invalid);
        if (!inRange(EC71_maxReadData, "EC71_maxReadData"))
            return failField(EC71_maxReadData, invalid);
    }
    // The visible page stands for the chosen meter, so a bad entry left on the hidden page of the
    // other one does not block OK.
    if (ConfigPages->isTabVisible(ConfigPages->indexOf(CDMConfiguration))) {
        if (!inRange(cdm_mmTimerInt, "cdm_mmTimerInt"))
            return failField(cdm_mmTimerInt, invalid);
        if (!inRange(cdm_ReadDisplay_Retries, "CDM_ReadDisplay_Retries"))
            return failField(cdm_ReadDisplay_Retries, invalid);
    }
    // The notifications page is checked last, after the other pages have passed, and its answer
    // decides whether the dialog may close.
    return checkNotifyPage();
}

// --- applying ---

void TfrmConfigDlg::apply() {
    // The fields go into a copy, which becomes the configuration in one step (applySettings below).
    TConfig cfg = config();
    TPlantCommands& plant = m_host.commands();
    // These three need no fallback: FormCloseQuery() has already held them to their ranges.
    cfg.Cells = TextToInt(s(NrCells));
    cfg.Cases = TextToInt(s(NrCases));
    cfg.FT_Baudrate = TextToInt(s(FT_BaudRate));

    if (cfg.withCO2) {
        const int option = m_co2OptionButtons->checkedId();
        cfg.CDM_Present = option == 1;
        cfg.EC71_Present = option == 2;
        cfg.EC71_Present = EC71_Present->isChecked();
        // The CDM fields are read only with the CDM selected; otherwise the copy keeps the stored
        // settings, ready for a later change of meter.
        if (cfg.CDM_Present) {
            cfg.CDM_Port = TPortSetting::parse(s(cdm_COMx), cfg.CDM_Port);
            cfg.CDM_Cmd_Init = s(cdm_cmd_Init);
            cfg.CDM_Cmd_Close = s(cdm_cmd_Close);
            cfg.CDM_Cmd_Sample = s(cdm_cmd_Sample);
            cfg.CDM_Cmd_ReadDisplay = s(cdm_cmd_ReadDisplay);
            cfg.CDM_ReadDisplay_Retries = intOr(cdm_ReadDisplay_Retries, cfg.CDM_ReadDisplay_Retries);
            cfg.cdm_mmTimerInt = intOr(cdm_mmTimerInt, cfg.cdm_mmTimerInt);
            cfg.CDM_MUX_Sample_Delay = realOr(cdm_mux_Sample_Delay, cfg.CDM_MUX_Sample_Delay);
            cfg.CDM_Sample_ReadDisplay_Delay =
                realOr(cdm_mux_Sample_ReadDisplay_Delay, cfg.CDM_Sample_ReadDisplay_Delay);
            cfg.CDM_ReadDisplay_Read_Delay =
                realOr(cdm_mux_ReadDisplay_Read_Delay, cfg.CDM_ReadDisplay_Read_Delay);
            cfg.CDM_Read_Delay = realOr(cdm_mux_Read_Delay, cfg.CDM_Read_Delay);
            cfg.CDM_MUX_Loop_Duration = realOr(cdm_mux_Loop_Duration, cfg.CDM_MUX_Loop_Duration);
        }
        if (cfg.EC71_Present) {
            // The number of meters is the position of the last filled port field, not the number
            // of filled ones: ports in fields 1 and 3 give 3. With no port at all the old number
            // stays.
            int meters = 0;
            for (std::size_t i = 0; i < 3; ++i)
                if (!Trim(s(ec71_COMx[i])).empty())
                    meters = static_cast<int>(i) + 1;
            for (std::size_t i = 0; i < static_cast<std::size_t>(meters); ++i) {
                cfg.EC71_Port[i] = TPortSetting::parse(s(ec71_COMx[i]), cfg.EC71_Port[i]);
                cfg.EC71_CellRange[i][0] = intOr(EC71_firstCell[i], cfg.EC71_CellRange[i][0]);
                cfg.EC71_CellRange[i][1] = intOr(EC71_lastCell[i], cfg.EC71_CellRange[i][1]);
            }
            if (meters > 0)
                cfg.EC71_NrDevices = meters;
            cfg.EC71_mmTimerInt = intOr(EC71_mmTimerInt, cfg.EC71_mmTimerInt);
            cfg.EC71_setMUX_Start_Delay = realOr(EC71_setMUX_Start_Delay, cfg.EC71_setMUX_Start_Delay);
            cfg.EC71_Sample_Delay = realOr(EC71_mux_Sample_Delay, cfg.EC71_Sample_Delay);
            cfg.EC71_Sample_Read_Delay = realOr(EC71_mux_Sample_Read_Delay, cfg.EC71_Sample_Read_Delay);
            cfg.EC71_Read_Delay = realOr(EC71_mux_Read_Delay, cfg.EC71_Read_Delay);
            cfg.EC71_maxReadData = intOr(EC71_maxReadData, cfg.EC71_maxReadData);
            cfg.EC71_Loop_Duration = realOr(EC71_mux_Loop_Duration, cfg.EC71_Loop_Duration);
            cfg.EC71_NrOfCalibrationPoints = intOr(EC71_nCals, cfg.EC71_NrOfCalibrationPoints);
            cfg.EC71_CalibrationUnit = s(EC71_CalibrationUnit);
            for (std::size_t k = 0; k < 3; ++k) {
                // An empty third value means "none", as in the configuration file.
                const std::string t = Trim(s(EC71_CalibrationValue[k]));
                cfg.EC71_CalibrationValue[0][k] =
                    t.empty() ? kNoReal : realOr(EC71_CalibrationValue[k], cfg.EC71_CalibrationValue[0][k]);
            }
            // The calibration values go to the plant here, ahead of applySettings(), which hands
            // over the configuration as a whole.
            plant.setEC71CalibrationValues(cfg.EC71_CalibrationValue[0]);
            cfg.DefLF2CO2_const1 = realOr(LF2CO2_const1, cfg.DefLF2CO2_const1);
        }
    }

    // Cells: the CO2 grid holds constant and resistance with a conductivity meter (drawn only for
    // the CDM; the EC71 leaves the cells' values as they are), the analogue calibration otherwise.
    std::vector<int> storeCells;
    for (int r = 0; r < CCellConfiguration->rowCount(); ++r) {
        const int cell = r + 1;
        if (!TCells::validCell(cell))
            break;
        auto co2Text = [&](int col) {
            const QTableWidgetItem* it = CCellCO2Configuration->item(r, col);
            return it ? s(it->text()) : std::string();
        };
        // The CO2 table can have fewer rows than the cell table; the cells beyond its end take no
        // values from it.
        const bool co2Row = r < CCellCO2Configuration->rowCount();
        // Fields that no branch below sets keep the defaults of TCellCalibration; with the EC71
        // alone that is the whole record.
        TCellCalibration k;
        if (cfg.CDM_Present || cfg.EC71_Present) {
            if (cfg.CDM_Present && co2Row) {
                k.cellConstant = TextToReal(co2Text(1));
                k.resistance = TextToReal(co2Text(2));
            }
        } else {
            auto adText = [&](int col) {
                const QTableWidgetItem* it = CCellConfiguration->item(r, col);
                return it ? s(it->text()) : std::string();
            };
            k.adLower = TextToInt(adText(1));
            k.adUpper = TextToInt(adText(2));
            if (cfg.withCO2 && co2Row) {
                k.minADC = TextToInt(co2Text(1));
                k.minLF = TextToReal(co2Text(2));
                k.maxADC = TextToInt(co2Text(3));
                k.maxLF = TextToReal(co2Text(4));
            }
        }
        // The calibration is passed on for each valid cell with or without hardware; only with
        // hardware does the cell also join the list for storing. The background action borrows
        // that list by reference, so it has to end before apply() returns.
        plant.setCellCalibration(cell, k);
        if (plant.hasHardware())
            storeCells.push_back(cell);
    }
    // Each cell's settings stored in its device, off the window.
    if (!storeCells.empty())
        RunInBackground(this, windowTitle(), false,
                        [&](TActionProgress& progress) { plant.storeCellConfig(storeCells, progress); });

    TPasswords& pw = passwords();
    if (!QuitPwd->text().isEmpty())
        pw.quit.set(s(QuitPwd));
    if (!ConfigPwd->text().isEmpty())
        pw.config.set(s(ConfigPwd));
    // Stored only if the old password was confirmed for exactly this text; a text that differs
    // from the confirmed one is dropped.
    if (!MasterPwd->text().isEmpty() && s(MasterPwd) == m_masterConfirmedFor)
        pw.master.set(s(MasterPwd));
    cfg.DataRoot = s(DataRoot);
    const bool comma = DecimalComma->isChecked();
    // One check box sets three places alike: the program-wide setting and two fields of the
    // configuration.
    SetDecimalComma(comma);
    cfg.DecimalComma = comma;
    cfg.csvDecimalComma = comma;
    cfg.csvStrDelim = s(csvStrDelim);
    cfg.csvColSep = s(csvColSep);
    // The check on OK lets a real number through. Where TextToInt finds no whole number in it, the
    // real value is read and its fraction cut off, so 2.7 becomes 2.
    cfg.csvfValue = TextToInt(s(csvfValue)) != kNoInt ? TextToInt(s(csvfValue))
                                                      : static_cast<int>(TextToReal(s(csvfValue)));
    cfg.prtLeft = intOr(prtLeftMargin, cfg.prtLeft / 10) * 10;
    cfg.prtTop = intOr(prtTopMargin, cfg.prtTop / 10) * 10;
    cfg.prtfValue = intOr(prtfValue, cfg.prtfValue);
    cfg.ConfirmQuit = ConfirmExit->isChecked();
    auto axis = [](TAxisSetting& a, QLineEdit* mn, QLineEdit* mx, QLineEdit* delta, QLineEdit* text) {
        a.min = TextToReal(s(mn));
        a.max = TextToReal(s(mx));
        a.step = TextToReal(s(delta));
        a.text = s(text);
    };
    axis(cfg.Cnt_Y, goCntYMin, goCntYMax, goCntYDelta, goCnt_yText);
    axis(cfg.O2_Y, goO2YMin, goO2YMax, goO2YDelta, goO2_yText);
    if (cfg.withCO2)
        axis(cfg.CO2_Y, goCO2YMin, goCO2YMax, goCO2YDelta, goCO2_yText);
    if (Row_Mode->currentIndex() >= 0)
        cfg.DefRowMode = Row_Mode->currentIndex();
    cfg.DefRowDuration = TextToReal(s(Row_Duration));
    // A Qt combo box reports -1 when nothing is selected; the old unit then stays.
    if (Row_SIDuration->currentIndex() >= 0)
        cfg.DefRowSIDuration = Row_SIDuration->currentIndex();
    cfg.DefRowInterval = TextToReal(s(Row_Interval));
    if (Row_SIInterval->currentIndex() >= 0)
        cfg.DefRowSIInterval = Row_SIInterval->currentIndex();
    cfg.DefRowTact = intOr(Row_Tact, cfg.DefRowTact);
    cfg.DefRowZeroNeeded = Row_ZeroNeeded->isChecked() ? 1 : 0;
    cfg.DefRowWithCO2 = Row_withCO2->isChecked() ? 1 : 0;
    // Written to the live switches directly and not through the copy in cfg, so they act at once
    // and do not wait for applySettings().
    TraceSwitches& d = dbg();
    d.bDebug = bDebug->isChecked();
    d.bDebug_FT = bDebug_FT->isChecked();
    d.bDebug_Sync = bDebug_Sync->isChecked();
    d.bDebug_Rows = bDebug_Rows->isChecked();
    d.bDebug_Cells = bDebug_Cells->isChecked();
    d.bDebug_USB = bDebug_USB->isChecked();
    d.bDebug_USB_Data = bDebug_USB_Data->isChecked();
    d.bDebug_Print = bDebug_Print->isChecked();
    traceLog().setCopyToMessages(bDebug_Display->isChecked());
    d.bDebug_RS232 = bDebug_RS232->isChecked();
    d.bDisplay_mA = bDisplay_mA->isChecked();
    // Has to come before the saving below, which writes config() and not the local copy.
    plant.applySettings(cfg);

    applyNotifyPage();

    const std::string question = FormatText(
        kSection, "SaveChanges",
        "Save changes to configuration file ?\r\nIt is recommended to backup the original configuration "
        "file prior to saving !!!");
    // Any answer but Yes leaves the new settings in force and the file untouched.
    if (m_prompts.question(this, question, false) != TAnswer::Yes)
        return;
    TIniFile* ini = m_host.settingsFile();
    if (ini == nullptr)
        return;
    // The notifications are written only if the configuration was written. After a failure
    // m_notifyApplied is kept, because the file does not hold those settings yet. The warning
    // takes the file's own error text and falls back to a general one when that is empty.
    if (!config().saveConfig(*ini) || !m_notifyApplied->write(*ini))
        m_prompts.warning(this, ini->lastError().empty()
                                    ? "Runtime Error writing to file [" + ini->fileName() + "] ."
                                    : ini->lastError());
    else
        m_notifyApplied.reset(); // the file holds them now
}

void TfrmConfigDlg::resume() {
    TPlantCommands& plant = m_host.commands();
    // The devices measure again, told off the window (the meters are initialised anew); measuring
    // goes on unless something else stopped it meanwhile (the quit, another pause).
    if (plant.hasHardware())
        RunInBackground(this, windowTitle(), false, [&plant](TActionProgress&) { plant.resumeMeasuring(); });
    else
        plant.resumeMeasuring();
}

void TfrmConfigDlg::Finish() {
    // Lets the closing steps run once for each successful Open(): a further call finds m_open
    // unset and returns.
    if (!m_open)
        return;
    m_open = false;
    cfgLiveSignal->stop();
    // Applied before resume(), so the cell settings are stored and the configuration is exchanged
    // while measuring still rests.
    if (m_closedWithOK)
        apply();
    resume();
}

// --- field handlers ---

void TfrmConfigDlg::NrCellsExit() {
    DrawCxy();
    DrawCPresentUSB();
    DrawCCellConfiguration();
    DrawCCellO2Tank();
    // The case count and the baud rate share this handler, so the warning comes for them as well.
    if (!m_filling)
        m_prompts.warning(
            this, LookupText(kSection, "RestartWarning", "Please restart Oxvina after this change !"));
}

// Runs when the field is left and again from FormCloseQuery(). The confirmation is tied to the
// typed text: once "abc" is confirmed, leaving the field again asks nothing, while a change to
// "abd" asks anew.
void TfrmConfigDlg::MasterPwdChange() {
    const std::string typed = s(MasterPwd);
    if (typed.empty() || typed == m_masterConfirmedFor)
        return;
    TPasswordAdapter prompt(m_prompts, this);
    if (AskPassword(passwords().master, LookupText("frmPasswd", "MasterTitle", "Enter old master password"),
                    prompt)) {
        m_masterConfirmedFor = typed;
        return;
    }
    // Refused: the master password stays as it is.
    MasterPwd->clear();
    confirmMasterPwd->clear();
    m_masterConfirmedFor.clear();
}

void TfrmConfigDlg::btnDataRootSelectClick() {
    const auto dir = m_prompts.directoryName(
        this, LookupText(kSection, "SelectDirectory", "Select directory"), s(DataRoot));
    // A cancelled choice or an empty path leaves the field as it was.
    if (dir && !dir->empty())
        DataRoot->setText(q(WithBackslash(*dir)));
}

// Option 0 shows the two set buttons, 1 the CDM page and 2 the EC71 page. FormCloseQuery() decides
// by the visible page which meter's fields to check, so the tabs have to follow the option.
void TfrmConfigDlg::CO2_OptionClick() {
    const int option = m_co2OptionButtons->checkedId();
    btnCO2SetLower->setVisible(option == 0);
    btnCO2SetUpper->setVisible(option == 0);
    ConfigPages->setTabVisible(ConfigPages->indexOf(CDMConfiguration), option == 1);
    ConfigPages->setTabVisible(ConfigPages->indexOf(EC71Configuration), option == 2);
    DrawCCellCO2Configuration();
}

// Needed because the dialog can stay open for a long time with measuring paused; the refresh goes
// on from here until done() or Finish() stops the timer.
void TfrmConfigDlg::cfgLiveSignalTimer() {
    m_host.refreshLiveSignal();
}

} // namespace oxv::ui
