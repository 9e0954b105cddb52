#include "ConfigDialog.h"

#include "BackgroundAction.h"
#include "DeviceDialogs.h"

#include "PlantCommands.h"

#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "ConfigKeys.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PassWd.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

namespace oxv::ui {

namespace {
constexpr const char* kSection = "frmConfigDlg";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QString& t) {
    return t.toStdString();
}
std::string s(const QLineEdit* e) {
    return e->text().toStdString();
}

template <class W> W* named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// Adds "label: edit" to a form; the label is named "lbl" + the edit's name.
QLineEdit* field(QFormLayout* form, QWidget* parent, const char* name, const char* caption) {
    auto* e = named(new QLineEdit(parent), name);
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString("lbl") + name);
    form->addRow(l, e);
    return e;
}

QCheckBox* check(QWidget* parent, const char* name, const char* caption) {
    return named(new QCheckBox(caption, parent), name);
}

QPushButton* button(QWidget* parent, const char* name, const char* caption) {
    return named(new QPushButton(caption, parent), name);
}

QTableWidget* grid(QWidget* parent, const char* name, int columns) {
    auto* g = named(new QTableWidget(0, columns, parent), name);
    g->verticalHeader()->setVisible(false);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    // Headers and values (serial numbers) readable at any size: each column as wide as its texts,
    // the last one takes what is left.
    g->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

// The "|"-separated parts of a text, trimmed.
QStringList parts(const std::string& text) {
    QStringList list;
    std::string rest = text;
    while (!rest.empty())
        list << q(Trim(Token(rest, "|")));
    return list;
}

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
double realOr(const QLineEdit* e, double old) {
    const double v = TextToReal(s(e));
    return IsNoValue(v) ? old : v;
}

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
        l->repaint();
    }
    void showError(const std::string& text) override { m_dlg.m_prompts.warning(&m_dlg, text); }
    void setCancelEnabled(bool on) override { m_dlg.btnEC71_CalibCancel->setEnabled(on); }
    void processEvents() override { QCoreApplication::processEvents(); }

private:
    TfrmConfigDlg& m_dlg;
};

TfrmConfigDlg::TfrmConfigDlg(TMainWindowHost& host, TUiPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_host(host), m_prompts(prompts) {
    setObjectName("frmConfigDlg");
    setWindowTitle("Oxvina/USB configuration");
    runModal = [](QDialog& d) { return d.exec(); };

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
    top->addWidget(ConfigPages);
    top->addLayout(buttons);

    cfgLiveSignal = named(new QTimer(this), "cfgLiveSignal");
    cfgLiveSignal->setInterval(5000);

    connect(btnOK, &QPushButton::clicked, this, &TfrmConfigDlg::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmConfigDlg::btnCancelClick);
    connect(cfgLiveSignal, &QTimer::timeout, this, &TfrmConfigDlg::cfgLiveSignalTimer);
    connect(ConfigPages, &QTabWidget::currentChanged, this, [this] {
        if (!m_filling)
            ConfigPagesEnter();
    });
    for (QLineEdit* e : {NrCells, NrCases, FT_BaudRate})
        connect(e, &QLineEdit::editingFinished, this, &TfrmConfigDlg::NrCellsExit);
    connect(MasterPwd, &QLineEdit::editingFinished, this, &TfrmConfigDlg::MasterPwdChange);

    translate();
    frmDeviceEdit = new TfrmDeviceEdit(this);
    frmDeviceTerminal = new TfrmDeviceTerminal(this);
    m_calibrationPanel = std::make_unique<CalibrationPanel>(*this);
    resize(760, 560);
}

TfrmConfigDlg::~TfrmConfigDlg() {
    joinSendTests();
}

QWidget* TfrmConfigDlg::buildHardwarePage() {
    Hardware = named(new QWidget, "Hardware");
    auto* form = new QFormLayout;
    NrCells = field(form, Hardware, "NrCells", "Number of cells");
    NrCases = field(form, Hardware, "NrCases", "Number of cases");
    FT_BaudRate = field(form, Hardware, "FT_BaudRate", "115200/57600/38400/19200/9600 = $Baud");
    Cxy = grid(Hardware, "Cxy", 6);
    CPresentUSB = grid(Hardware, "CPresentUSB", 2);
    btnRefresh = button(Hardware, "btnRefresh", "Refresh");
    btnEditDevice = button(Hardware, "btnEditDevice", "Edit...");
    btnDeviceTerminal = button(Hardware, "btnDeviceTerminal", "Terminal");
    auto* grids = new QHBoxLayout;
    grids->addWidget(Cxy, 3);
    grids->addWidget(CPresentUSB, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnEditDevice);
    buttons->addWidget(btnDeviceTerminal);
    buttons->addStretch();
    buttons->addWidget(btnRefresh);
    auto* v = new QVBoxLayout(Hardware);
    v->addLayout(form);
    v->addLayout(grids);
    v->addLayout(buttons);
    connect(btnRefresh, &QPushButton::clicked, this, &TfrmConfigDlg::btnRefreshClick);
    connect(btnEditDevice, &QPushButton::clicked, this, &TfrmConfigDlg::btnEditDeviceClick);
    connect(Cxy, &QTableWidget::cellDoubleClicked, this, [this] { btnEditDeviceClick(); });
    connect(btnDeviceTerminal, &QPushButton::clicked, this, &TfrmConfigDlg::btnDeviceTerminalClick);
    return Hardware;
}

QWidget* TfrmConfigDlg::buildCellPage() {
    CellConfig = named(new QWidget, "CellConfig");
    CCellConfiguration = grid(CellConfig, "CCellConfiguration", 4);
    btnMeasure = button(CellConfig, "btnMeasure", "Measure");
    btnSetLower = button(CellConfig, "btnSetLower", "Set Lower");
    btnSetUpper = button(CellConfig, "btnSetUpper", "Set Upper");
    btnWriteLU = button(CellConfig, "btnWriteLU", "Write to Device(s)");
    CCellO2Tank = grid(CellConfig, "CCellO2Tank", 6);
    btnO2Refill = button(CellConfig, "btnO2Refill", "Refill");
    btnSaveO2TankData = button(CellConfig, "btnSaveO2TankData", "Save");
    auto* cellButtons = new QVBoxLayout;
    for (QPushButton* b : {btnMeasure, btnSetLower, btnSetUpper, btnWriteLU})
        cellButtons->addWidget(b);
    cellButtons->addStretch();
    auto* tankButtons = new QVBoxLayout;
    tankButtons->addWidget(btnO2Refill);
    tankButtons->addWidget(btnSaveO2TankData);
    tankButtons->addStretch();
    auto* h = new QHBoxLayout(CellConfig);
    h->addWidget(CCellConfiguration, 2);
    h->addLayout(cellButtons);
    h->addWidget(CCellO2Tank, 3);
    h->addLayout(tankButtons);
    connect(btnMeasure, &QPushButton::clicked, this, &TfrmConfigDlg::btnMeasureClick);
    connect(btnSetLower, &QPushButton::clicked, this, &TfrmConfigDlg::btnSetLowerClick);
    connect(btnSetUpper, &QPushButton::clicked, this, &TfrmConfigDlg::btnSetUpperClick);
    connect(btnWriteLU, &QPushButton::clicked, this, &TfrmConfigDlg::btnWriteLUClick);
    connect(btnO2Refill, &QPushButton::clicked, this, &TfrmConfigDlg::btnO2RefillClick);
    connect(btnSaveO2TankData, &QPushButton::clicked, this, &TfrmConfigDlg::btnSaveO2TankDataClick);
    connect(CCellO2Tank, &QTableWidget::cellChanged, this, &TfrmConfigDlg::CCellO2TankSetEditText);
    return CellConfig;
}

QWidget* TfrmConfigDlg::buildCO2CellPage() {
    CO2CellConfig = named(new QWidget, "CO2CellConfig");
    CCellCO2Configuration = grid(CO2CellConfig, "CCellCO2Configuration", 5);
    btnCO2SetLower = button(CO2CellConfig, "btnCO2SetLower", "Set Lower");
    btnCO2SetUpper = button(CO2CellConfig, "btnCO2SetUpper", "Set Upper");
    CO2_Option = named(new QGroupBox("CO2 Option", CO2CellConfig), "CO2_Option");
    m_co2OptionButtons = new QButtonGroup(this);
    auto* optionLayout = new QVBoxLayout(CO2_Option);
    const char* options[] = {"USB/AD", "CDM 210", "EC71"};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(options[i], CO2_Option);
        r->setObjectName(QString("CO2_Option%1").arg(i));
        m_co2OptionButtons->addButton(r, i);
        optionLayout->addWidget(r);
    }
    auto* side = new QVBoxLayout;
    side->addWidget(CO2_Option);
    side->addWidget(btnCO2SetLower);
    side->addWidget(btnCO2SetUpper);
    side->addStretch();
    auto* h = new QHBoxLayout(CO2CellConfig);
    h->addWidget(CCellCO2Configuration, 1);
    h->addLayout(side);
    connect(m_co2OptionButtons, &QButtonGroup::idClicked, this, [this] { CO2_OptionClick(); });
    connect(btnCO2SetLower, &QPushButton::clicked, this, &TfrmConfigDlg::btnCO2SetLowerClick);
    connect(btnCO2SetUpper, &QPushButton::clicked, this, &TfrmConfigDlg::btnCO2SetUpperClick);
    return CO2CellConfig;
}

QWidget* TfrmConfigDlg::buildCDMPage() {
    CDMConfiguration = named(new QWidget, "CDM-Configuration");
    auto* g = new QGridLayout;
    auto commandRow = [&](int row, const char* name, const char* caption, const char* buttonName) {
        auto* l = new QLabel(caption, CDMConfiguration);
        l->setObjectName(QString("lbl") + name);
        auto* e = named(new QLineEdit(CDMConfiguration), name);
        auto* b = button(CDMConfiguration, buttonName, "-->");
        g->addWidget(l, row, 0);
        g->addWidget(e, row, 1);
        g->addWidget(b, row, 2);
        return std::pair{e, b};
    };
    auto* portLabel = new QLabel("COM port", CDMConfiguration);
    portLabel->setObjectName("lblcdm_COMx");
    cdm_COMx = named(new QLineEdit(CDMConfiguration), "cdm_COMx");
    g->addWidget(portLabel, 0, 0);
    g->addWidget(cdm_COMx, 0, 1);
    std::tie(cdm_cmd_Init, btn_CDM_Init) = commandRow(1, "cdm_cmd_Init", "Init", "btn_CDM_Init");
    std::tie(cdm_cmd_Close, btn_CDM_Close) = commandRow(2, "cdm_cmd_Close", "Close", "btn_CDM_Close");
    std::tie(cdm_cmd_Sample, btn_CDM_Sample) = commandRow(3, "cdm_cmd_Sample", "Sample", "btn_CDM_Sample");
    std::tie(cdm_cmd_ReadDisplay, btn_CDM_ReadDisplay) =
        commandRow(4, "cdm_cmd_ReadDisplay", "Read Display", "btn_CDM_ReadDisplay");
    auto* form = new QFormLayout;
    cdm_ReadDisplay_Retries =
        field(form, CDMConfiguration, "cdm_ReadDisplay_Retries", "Read display retries");
    cdm_mmTimerInt = field(form, CDMConfiguration, "cdm_mmTimerInt", "Timer interval (ms)");
    cdm_mux_Sample_Delay = field(form, CDMConfiguration, "cdm_mux_Sample_Delay", "MUX - Sample delay (s)");
    cdm_mux_Sample_ReadDisplay_Delay =
        field(form, CDMConfiguration, "cdm_mux_Sample_ReadDisplay_Delay", "Sample - ReadDisplay delay (s)");
    cdm_mux_ReadDisplay_Read_Delay =
        field(form, CDMConfiguration, "cdm_mux_ReadDisplay_Read_Delay", "ReadDisplay - Read delay (s)");
    cdm_mux_Read_Delay = field(form, CDMConfiguration, "cdm_mux_Read_Delay", "Read delay (s)");
    cdm_mux_Loop_Duration = field(form, CDMConfiguration, "cdm_mux_Loop_Duration", "Loop duration (s)");
    txtCDM_Output = named(new QPlainTextEdit(CDMConfiguration), "txtCDM_Output");
    txtCDM_Output->setReadOnly(true);
    auto* v = new QVBoxLayout(CDMConfiguration);
    v->addLayout(g);
    v->addLayout(form);
    v->addWidget(txtCDM_Output);
    connect(btn_CDM_Init, &QPushButton::clicked, this, &TfrmConfigDlg::btn_CDM_InitClick);
    connect(btn_CDM_Close, &QPushButton::clicked, this, &TfrmConfigDlg::btn_CDM_CloseClick);
    connect(btn_CDM_Sample, &QPushButton::clicked, this, &TfrmConfigDlg::btn_CDM_SampleClick);
    connect(btn_CDM_ReadDisplay, &QPushButton::clicked, this, &TfrmConfigDlg::btn_CDM_ReadDisplayClick);
    return CDMConfiguration;
}

QWidget* TfrmConfigDlg::buildEC71Page() {
    EC71Configuration = named(new QWidget, "EC71-Configuration");
    EC71_Present = check(EC71Configuration, "EC71_Present", "EC71 present");
    auto* meters = new QGridLayout;
    meters->addWidget(named(new QLabel("COM port", EC71Configuration), "lblec71_COMx"), 0, 1);
    meters->addWidget(named(new QLabel("first cell", EC71Configuration), "lblEC71_firstCell"), 0, 2);
    meters->addWidget(named(new QLabel("last cell", EC71Configuration), "lblEC71_lastCell"), 0, 3);
    for (int i = 0; i < 3; ++i) {
        const QString n = QString::number(i + 1);
        meters->addWidget(new QLabel("EC71 #" + n, EC71Configuration), i + 1, 0);
        ec71_COMx[i] = new QLineEdit(EC71Configuration);
        ec71_COMx[i]->setObjectName("ec71_" + n + "_COMx");
        EC71_firstCell[i] = new QLineEdit(EC71Configuration);
        EC71_firstCell[i]->setObjectName("EC71_" + n + "_firstCell");
        EC71_lastCell[i] = new QLineEdit(EC71Configuration);
        EC71_lastCell[i]->setObjectName("EC71_" + n + "_lastCell");
        meters->addWidget(ec71_COMx[i], i + 1, 1);
        meters->addWidget(EC71_firstCell[i], i + 1, 2);
        meters->addWidget(EC71_lastCell[i], i + 1, 3);
    }
    auto* form = new QFormLayout;
    EC71_mmTimerInt = field(form, EC71Configuration, "EC71_mmTimerInt", "Timer interval (ms)");
    EC71_setMUX_Start_Delay =
        field(form, EC71Configuration, "EC71_setMUX_Start_Delay", "MUX - Start delay (s)");
    EC71_mux_Sample_Delay = field(form, EC71Configuration, "EC71_mux_Sample_Delay", "Sample delay (s)");
    EC71_mux_Sample_Read_Delay =
        field(form, EC71Configuration, "EC71_mux_Sample_Read_Delay", "Sample - Read delay (s)");
    EC71_mux_Read_Delay = field(form, EC71Configuration, "EC71_mux_Read_Delay", "Read delay (s)");
    EC71_maxReadData = field(form, EC71Configuration, "EC71_maxReadData", "Max. reads");
    EC71_mux_Loop_Duration = field(form, EC71Configuration, "EC71_mux_Loop_Duration", "Loop duration (s)");
    EC71_nCals = field(form, EC71Configuration, "EC71_nCals", "Calibration points");
    EC71_CalibrationUnit = field(form, EC71Configuration, "EC71_CalibrationUnit", "Calibration unit");
    EC71_CalibrationValue[0] =
        field(form, EC71Configuration, "EC71_CalibrationValue1", "Calibration value 1");
    EC71_CalibrationValue[1] =
        field(form, EC71Configuration, "EC71_CalibrationValue2", "Calibration value 2");
    EC71_CalibrationValue[2] =
        field(form, EC71Configuration, "EC71_CalibrationValue3", "Calibration value 3");
    lblEC71_CalibrationValue3 = qobject_cast<QLabel*>(form->labelForField(EC71_CalibrationValue[2]));
    EC71_CalibrationValue[2]->setVisible(false);
    lblEC71_CalibrationValue3->setVisible(false);
    LF2CO2_const1 = field(form, EC71Configuration, "LF2CO2_const1", "LF -> CO2 constant 1");
    EC71_Cells = named(new QComboBox(EC71Configuration), "EC71_Cells");
    EC71_Cells->setEditable(true);
    btnEC71_Calib = button(EC71Configuration, "btnEC71_Calib", "Calibrate ...");
    btnEC71_CalibCancel = button(EC71Configuration, "btnEC71_CalibCancel", "Cancel Calibration");
    btnEC71_CalibCancel->setEnabled(false);
    lblEC71_CalibrationMsg = named(new QLabel(EC71Configuration), "lblEC71_CalibrationMsg");
    lblEC71_CalibrationMsg->setAutoFillBackground(true);
    auto* cal = new QHBoxLayout;
    cal->addWidget(EC71_Cells);
    cal->addWidget(btnEC71_Calib);
    cal->addWidget(btnEC71_CalibCancel);
    auto* v = new QVBoxLayout(EC71Configuration);
    v->addWidget(EC71_Present);
    v->addLayout(meters);
    v->addLayout(form);
    v->addLayout(cal);
    v->addWidget(lblEC71_CalibrationMsg);
    connect(btnEC71_Calib, &QPushButton::clicked, this, &TfrmConfigDlg::btnEC71_CalibClick);
    connect(btnEC71_CalibCancel, &QPushButton::clicked, this, &TfrmConfigDlg::btnEC71_CalibCancelClick);
    return EC71Configuration;
}

QWidget* TfrmConfigDlg::buildPasswordPage() {
    Passwords = named(new QWidget, "Passwords");
    auto* form = new QFormLayout(Passwords);
    QuitPwd = field(form, Passwords, "QuitPwd", "Quit password");
    confirmQuitPwd = field(form, Passwords, "confirmQuitPwd", "Confirm");
    ConfigPwd = field(form, Passwords, "ConfigPwd", "Config password");
    confirmConfigPwd = field(form, Passwords, "confirmConfigPwd", "Confirm");
    MasterPwd = field(form, Passwords, "MasterPwd", "Master password");
    confirmMasterPwd = field(form, Passwords, "confirmMasterPwd", "Confirm");
    for (QLineEdit* e : {QuitPwd, confirmQuitPwd, ConfigPwd, confirmConfigPwd, MasterPwd, confirmMasterPwd}) {
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(static_cast<int>(kMaxPasswordLength));
    }
    auto* hint = named(new QLabel("Leave a field empty to keep its password.", Passwords), "lblPwdUnchanged");
    form->addRow(hint);
    return Passwords;
}

QWidget* TfrmConfigDlg::buildMiscPage() {
    Misc = named(new QWidget, "Misc");
    auto* left = new QFormLayout;
    DataRoot = field(left, Misc, "DataRoot", "Data root");
    btnDataRootSelect = button(Misc, "btnDataRootSelect", "...");
    left->addRow(QString(), btnDataRootSelect);
    DecimalComma = check(Misc, "DecimalComma", "Decimal comma");
    left->addRow(QString(), DecimalComma);
    csvStrDelim = field(left, Misc, "csvStrDelim", "String delimiter");
    csvColSep = field(left, Misc, "csvColSep", "Column separator");
    csvfValue = field(left, Misc, "csvfValue", "Decimals (export)");
    prtLeftMargin = field(left, Misc, "prtLeftMargin", "Left margin (mm)");
    prtTopMargin = field(left, Misc, "prtTopMargin", "Top margin (mm)");
    prtfValue = field(left, Misc, "prtfValue", "Decimals (print)");
    ConfirmExit = check(Misc, "ConfirmExit", "Confirm exit");
    left->addRow(QString(), ConfirmExit);

    auto* axes = new QGridLayout;
    const QStringList rowNames = parts(LookupText(kSection, "lblgoCntO2", "Impulses|O2"));
    auto axisRow = [&](int row, const QString& caption, QLineEdit*& mn, QLineEdit*& mx, QLineEdit*& delta,
                       QLineEdit*& text, const char* prefix) {
        auto* l = new QLabel(caption, Misc);
        mn = named(new QLineEdit(Misc), (std::string(prefix) + "YMin").c_str());
        mx = named(new QLineEdit(Misc), (std::string(prefix) + "YMax").c_str());
        delta = named(new QLineEdit(Misc), (std::string(prefix) + "YDelta").c_str());
        text = named(new QLineEdit(Misc), (std::string(prefix) + "_yText").c_str());
        axes->addWidget(l, row, 0);
        axes->addWidget(mn, row, 1);
        axes->addWidget(mx, row, 2);
        axes->addWidget(delta, row, 3);
        axes->addWidget(text, row, 4);
        return l;
    };
    axisRow(0, rowNames.value(0, "Impulses"), goCntYMin, goCntYMax, goCntYDelta, goCnt_yText, "goCnt");
    axisRow(1, rowNames.value(1, "O2"), goO2YMin, goO2YMax, goO2YDelta, goO2_yText, "goO2");
    lblgoCO2 = axisRow(2, "CO2", goCO2YMin, goCO2YMax, goCO2YDelta, goCO2_yText, "goCO2");
    lblgoCO2->setObjectName("lblgoCO2");

    auto* rowForm = new QFormLayout;
    Row_Mode = named(new QComboBox(Misc), "Row_Mode");
    Row_Mode->addItems(parts(LookupText("frmRow", "Row_ModeEntries", "mg/l | g")).mid(0, 2));
    rowForm->addRow(q(LookupText("frmRow", "lblRow_Mode", "Mode")), Row_Mode);
    // A value field with its unit box, as in the row dialog.
    auto valueWithUnit = [&](const std::string& name, QLineEdit*& value, QComboBox*& unit) {
        value = named(new QLineEdit(Misc), ("Row_" + name).c_str());
        unit = named(new QComboBox(Misc), ("Row_SI" + name).c_str());
        unit->addItems(parts(LookupText("frmRow", "Row_SI" + name + "Items", "Minutes|Hours|Days")).mid(0, 3));
        auto* line = new QHBoxLayout;
        line->addWidget(value);
        line->addWidget(unit);
        rowForm->addRow(q(LookupText("frmRow", "lblRow_" + name, name)), line);
    };
    valueWithUnit("Duration", Row_Duration, Row_SIDuration);
    valueWithUnit("Interval", Row_Interval, Row_SIInterval);
    Row_Tact = named(new QLineEdit(Misc), "Row_Tact");
    Row_Tact->setVisible(false);
    Row_ZeroNeeded = check(Misc, "Row_ZeroNeeded", "Wait for zero signal");
    Row_withCO2 = check(Misc, "Row_withCO2", "with CO2");
    rowForm->addRow(QString(), Row_ZeroNeeded);
    rowForm->addRow(QString(), Row_withCO2);

    auto* debug = new QGridLayout;
    const std::array<std::pair<QCheckBox**, const char*>, 11> debugBoxes{
        {{&bDebug, "bDebug"},
         {&bDebug_FT, "bDebug_FT"},
         {&bDebug_Sync, "bDebug_Sync"},
         {&bDebug_Rows, "bDebug_Rows"},
         {&bDebug_Cells, "bDebug_Cells"},
         {&bDebug_USB, "bDebug_USB"},
         {&bDebug_USB_Data, "bDebug_USB_Data"},
         {&bDebug_Print, "bDebug_Print"},
         {&bDebug_Display, "bDebug_Display"},
         {&bDebug_RS232, "bDebug_RS232"},
         {&bDisplay_mA, "bDisplay_mA"}}};
    int i = 0;
    for (const auto& [box, name] : debugBoxes) {
        *box = check(Misc, name, name);
        debug->addWidget(*box, i / 4, i % 4);
        ++i;
    }

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    auto* right = new QVBoxLayout;
    right->addLayout(axes);
    right->addLayout(rowForm);
    columns->addLayout(right);
    auto* v = new QVBoxLayout(Misc);
    v->addLayout(columns);
    v->addLayout(debug);
    connect(btnDataRootSelect, &QPushButton::clicked, this, &TfrmConfigDlg::btnDataRootSelectClick);
    return Misc;
}

// Captions, hints and headers from the language file, the design texts as defaults.
void TfrmConfigDlg::translate() {
    setWindowTitle(q(LookupText(kSection, "DefaultTitle", "Configuration")));
    for (QLabel* l : findChildren<QLabel*>()) {
        if (l->objectName().isEmpty() || l == lblEC71_CalibrationMsg)
            continue;
        const char* key = l->objectName() == "lblFT_BaudRate" ? "lblFT_Baudrate" : nullptr;
        l->setText(q(LookupText(kSection, key ? std::string(key) : s(l->objectName()), s(l->text()))));
    }
    for (QAbstractButton* b : findChildren<QAbstractButton*>())
        // Qt's own scroll arrows of the page tabs are no controls of this dialog.
        if (!b->objectName().isEmpty() && b->parent() != nullptr &&
            !b->objectName().startsWith("CO2_Option") && !b->objectName().startsWith("Scroll"))
            b->setText(q(LookupText(kSection, s(b->objectName()), s(b->text()))));
    for (QWidget* w : findChildren<QWidget*>())
        if (!w->objectName().isEmpty() && !w->toolTip().isEmpty())
            w->setToolTip(q(LookupText(kSection, s(w->objectName()) + "Hint", s(w->toolTip()))));
    for (int i = 0; i < ConfigPages->count(); ++i)
        ConfigPages->setTabText(
            i, q(LookupText(kSection, s(ConfigPages->widget(i)->objectName()), s(ConfigPages->tabText(i)))));
    CO2_Option->setTitle(q(LookupText(kSection, "CO2_Option", s(CO2_Option->title()))));
    const QStringList options = parts(LookupText(kSection, "CO2_OptionItems", "USB/AD|CDM 210|EC71"));
    for (int k = 0; k < 3 && k < options.size(); ++k)
        m_co2OptionButtons->button(k)->setText(options[k]);

    auto headers = [](QTableWidget* g, const char* prefix, const std::vector<const char*>& defaults) {
        QStringList list;
        for (std::size_t k = 0; k < defaults.size(); ++k)
            list << q(LookupText(kSection, std::string(prefix) + std::to_string(k) + "0", defaults[k]));
        g->setHorizontalHeaderLabels(list);
    };
    headers(Cxy, "Cxy", {"Cell\\Case", "Case#", "FT-Serial#", "Master", "OK"});
    Cxy->setHorizontalHeaderItem(5, new QTableWidgetItem("Dev#"));
    CPresentUSB->setHorizontalHeaderLabels({"Nr.", q(LookupText(kSection, "Cxy20", "FT-Serial#"))});
    headers(CCellConfiguration, "CCellConfiguration", {"Cell#", "AD lower", "AD upper", "AD actual"});
    headers(CCellO2Tank, "CCellO2Tank", {"Cell#", "Total Count", "Last refill", "max.Imp", "act.Imp", "  %"});
}

// --- opening ---

void TfrmConfigDlg::Execute() {
    if (!Open())
        return;
    runModal(*this);
    Finish();
}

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
    m_filling = true;
    m_open = true;
    m_okPressed = false;
    m_closedWithOK = false;
    m_masterConfirmedFor.clear();
    m_calibration =
        std::make_unique<TEC71Calibration>(*m_calibrationPanel, TEC71Calibration::Settings::fromConfig());
    ConfigPages->setTabVisible(ConfigPages->indexOf(CO2CellConfig), false);
    ConfigPages->setTabVisible(ConfigPages->indexOf(CDMConfiguration), cfg.withCO2 && cfg.CDM_Present);
    ConfigPages->setTabVisible(ConfigPages->indexOf(EC71Configuration), cfg.withCO2 && cfg.EC71_Present);
    for (QWidget* w :
         std::initializer_list<QWidget*>{lblgoCO2, goCO2YMin, goCO2YMax, goCO2YDelta, goCO2_yText})
        w->setVisible(cfg.withCO2);
    if (cfg.withCO2) {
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
    for (std::size_t k = 0; k < 3; ++k)
        EC71_CalibrationValue[k]->setText(q(realText(5, cfg.EC71_CalibrationValue[0][k])));
    LF2CO2_const1->setText(q(realText(5, cfg.DefLF2CO2_const1)));
    EC71_Cells->clear();
    EC71_Cells->setEditText(q(IntToText(cfg.firstCell)));
    lblEC71_CalibrationMsg->clear();
    lblEC71_CalibrationMsg->setStyleSheet(QString());
    btnEC71_CalibCancel->setEnabled(false);
}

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
    bDebug_Display->setChecked(traceLog().copyToMessages());
    bDebug_RS232->setChecked(d.bDebug_RS232);
    bDisplay_mA->setChecked(d.bDisplay_mA);
}

// --- closing ---

void TfrmConfigDlg::copyADLimitsToCells() {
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
    if (config().EC71_Present && plant.hasHardware())
        RunInBackground(this, windowTitle(), false, [&plant](TActionProgress&) { plant.allCellRelaysOff(); });
}

void TfrmConfigDlg::btnOKClick() {
    copyADLimitsToCells();
    relaysOffWithEC71();
    m_okPressed = true;
    done(Accepted);
}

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
    btnCancelClick();
}

void TfrmConfigDlg::done(int r) {
    if (r == Accepted && m_okPressed && !FormCloseQuery())
        return;
    m_closedWithOK = r == Accepted && m_okPressed;
    cfgLiveSignal->stop();
    QDialog::done(r);
}

bool TfrmConfigDlg::failField(QWidget* fieldWidget, const std::string& message) {
    m_prompts.warning(this, InvalidFieldText(message, fieldWidget));
    for (int i = 0; i < ConfigPages->count(); ++i)
        if (ConfigPages->widget(i)->isAncestorOf(fieldWidget))
            ConfigPages->setCurrentIndex(i);
    fieldWidget->setFocus();
    return false;
}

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
    if (config().withCO2)
        for (QLineEdit* e : {goCO2YMin, goCO2YMax, goCO2YDelta})
            if (!isNumber(e))
                return failField(e, invalid);
    for (QLineEdit* e : {Row_Duration, Row_Interval})
        if (!isNumber(e))
            return failField(e, invalid);
    // The calibration record of a cell holds three points.
    if (ConfigPages->isTabVisible(ConfigPages->indexOf(EC71Configuration)) &&
        !inRange(EC71_nCals, "EC71_NrOfCalibrationPoints"))
        return failField(EC71_nCals, invalid);
    return checkNotifyPage();
}

// --- applying ---

void TfrmConfigDlg::apply() {
    // The fields go into a copy, which becomes the configuration in one step (applySettings below).
    TConfig cfg = config();
    TPlantCommands& plant = m_host.commands();
    cfg.Cells = TextToInt(s(NrCells));
    cfg.Cases = TextToInt(s(NrCases));
    cfg.FT_Baudrate = TextToInt(s(FT_BaudRate));

    if (cfg.withCO2) {
        const int option = m_co2OptionButtons->checkedId();
        cfg.CDM_Present = option == 1;
        cfg.EC71_Present = option == 2;
        cfg.EC71_Present = EC71_Present->isChecked();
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
        const bool co2Row = r < CCellCO2Configuration->rowCount();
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
    if (!MasterPwd->text().isEmpty() && s(MasterPwd) == m_masterConfirmedFor)
        pw.master.set(s(MasterPwd));
    cfg.DataRoot = s(DataRoot);
    const bool comma = DecimalComma->isChecked();
    SetDecimalComma(comma);
    cfg.DecimalComma = comma;
    cfg.csvDecimalComma = comma;
    cfg.csvStrDelim = s(csvStrDelim);
    cfg.csvColSep = s(csvColSep);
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
    if (Row_SIDuration->currentIndex() >= 0)
        cfg.DefRowSIDuration = Row_SIDuration->currentIndex();
    cfg.DefRowInterval = TextToReal(s(Row_Interval));
    if (Row_SIInterval->currentIndex() >= 0)
        cfg.DefRowSIInterval = Row_SIInterval->currentIndex();
    cfg.DefRowTact = intOr(Row_Tact, cfg.DefRowTact);
    cfg.DefRowZeroNeeded = Row_ZeroNeeded->isChecked() ? 1 : 0;
    cfg.DefRowWithCO2 = Row_withCO2->isChecked() ? 1 : 0;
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
    plant.applySettings(cfg);

    applyNotifyPage();

    const std::string question = FormatText(
        kSection, "SaveChanges",
        "Save changes to configuration file ?\r\nIt is recommended to backup the original configuration "
        "file prior to saving !!!");
    if (m_prompts.question(this, question, false) != TAnswer::Yes)
        return;
    TIniFile* ini = m_host.settingsFile();
    if (ini == nullptr)
        return;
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
    if (!m_open)
        return;
    m_open = false;
    cfgLiveSignal->stop();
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
    if (!m_filling)
        m_prompts.warning(
            this, LookupText(kSection, "RestartWarning", "Please restart Oxvina after this change !"));
}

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
    if (dir && !dir->empty())
        DataRoot->setText(q(WithBackslash(*dir)));
}

void TfrmConfigDlg::CO2_OptionClick() {
    const int option = m_co2OptionButtons->checkedId();
    btnCO2SetLower->setVisible(option == 0);
    btnCO2SetUpper->setVisible(option == 0);
    ConfigPages->setTabVisible(ConfigPages->indexOf(CDMConfiguration), option == 1);
    ConfigPages->setTabVisible(ConfigPages->indexOf(EC71Configuration), option == 2);
    DrawCCellCO2Configuration();
}

void TfrmConfigDlg::cfgLiveSignalTimer() {
    m_host.refreshLiveSignal();
}

} // namespace oxv::ui
