// The configuration dialog's pages as the language file names their widgets: hardware, cells, CO2
// cells, CDM, EC71, passwords and the miscellaneous settings, and their captions.
#include "ConfigDialog.h"
#include "ConfigDialogParts.h"

#include "PassWd.h"
#include "StringTools.h"
#include "Texts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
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
#include <QTableWidget>
#include <QVBoxLayout>

namespace oxv::ui {

using namespace configdialog;

namespace {

// Adds "label: edit" to a form; the label is named "lbl" + the edit's name.
QLineEdit* field(QFormLayout* form, QWidget* parent, const char* name, const char* caption) {
    // The parent is passed explicitly because the form is often not yet installed on a page when
    // its rows are added.
    auto* e = named(new QLineEdit(parent), name);
    auto* l = new QLabel(caption, parent);
    // translate() uses this object name as the key into the language file and the caption as the
    // fallback, so renaming a field also changes the key of its label.
    l->setObjectName(QString("lbl") + name);
    form->addRow(l, e);
    return e;
}

// A check box carries its caption itself and gets no separate label; translate() reaches it as a
// button and looks the text up under the plain name.
QCheckBox* check(QWidget* parent, const char* name, const char* caption) {
    return named(new QCheckBox(caption, parent), name);
}

// The grid starts without rows. The column count is fixed here and has to agree with the header
// titles set in translate() and with the column numbers the handlers use.
QTableWidget* grid(QWidget* parent, const char* name, int columns) {
    auto* g = named(new QTableWidget(0, columns, parent), name);
    g->verticalHeader()->setVisible(false);
    // Whole rows, one at a time: a row stands for one cell or device, and the handlers work on the
    // current row (see cellOfRow).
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
    // Works on a copy, as Token shortens the string it reads from. "mg/l | g" gives the two
    // entries "mg/l" and "g"; an empty text gives an empty list.
    QStringList list;
    std::string rest = text;
    // The loop ends only because Token takes the part it returns off the front of rest.
    while (!rest.empty())
        list << q(Trim(Token(rest, "|")));
    return list;
}

} // namespace

QWidget* TfrmConfigDlg::buildHardwarePage() {
    // The page is created without a parent, so the caller has to take it over. The other build
    // functions do the same.
    Hardware = named(new QWidget, "Hardware");
    auto* form = new QFormLayout;
    NrCells = field(form, Hardware, "NrCells", "Number of cells");
    NrCases = field(form, Hardware, "NrCases", "Number of cases");
    // The label becomes "lblFT_BaudRate", which translate() maps to a key with a different
    // spelling.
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
    // Constructing the layout with the page installs it there; the form, the grids and the buttons
    // added below then belong to the page and are deleted with it.
    auto* v = new QVBoxLayout(Hardware);
    v->addLayout(form);
    v->addLayout(grids);
    v->addLayout(buttons);
    connect(btnRefresh, &QPushButton::clicked, this, &TfrmConfigDlg::btnRefreshClick);
    connect(btnEditDevice, &QPushButton::clicked, this, &TfrmConfigDlg::btnEditDeviceClick);
    // A double click on a row takes the same path as the Edit button. The row and column of the
    // signal are dropped, since the handler takes no arguments.
    connect(Cxy, &QTableWidget::cellDoubleClicked, this, [this] { btnEditDeviceClick(); });
    connect(btnDeviceTerminal, &QPushButton::clicked, this, &TfrmConfigDlg::btnDeviceTerminalClick);
    return Hardware;
}

QWidget* TfrmConfigDlg::buildCellPage() {
    CellConfig = named(new QWidget, "CellConfig");
    // The columns are cell number, lower limit, upper limit and actual value, numbered 0 to 3;
    // measureInto() is given one of these numbers, so a new column in between would shift its
    // targets.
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
    // The stretch takes the spare height, so the buttons stay together at the top beside the grid.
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
    // cellChanged is also emitted when code changes an item, not only after an edit by the
    // operator, so filling the grid reaches this handler too unless the signals are blocked
    // meanwhile.
    connect(CCellO2Tank, &QTableWidget::cellChanged, this, &TfrmConfigDlg::CCellO2TankSetEditText);
    return CellConfig;
}

QWidget* TfrmConfigDlg::buildCO2CellPage() {
    CO2CellConfig = named(new QWidget, "CO2CellConfig");
    CCellCO2Configuration = grid(CO2CellConfig, "CCellCO2Configuration", 5);
    btnCO2SetLower = button(CO2CellConfig, "btnCO2SetLower", "Set Lower");
    btnCO2SetUpper = button(CO2CellConfig, "btnCO2SetUpper", "Set Upper");
    CO2_Option = named(new QGroupBox("CO2 Option", CO2CellConfig), "CO2_Option");
    // The group is no widget and draws nothing: it keeps the choice exclusive and gives each radio
    // button a number. The visible frame is CO2_Option.
    m_co2OptionButtons = new QButtonGroup(this);
    auto* optionLayout = new QVBoxLayout(CO2_Option);
    const char* options[] = {"USB/AD", "CDM 210", "EC71"};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(options[i], CO2_Option);
        // The names run from "CO2_Option0" to "CO2_Option2". translate() skips buttons with this
        // prefix, because their captions come from one common text.
        r->setObjectName(QString("CO2_Option%1").arg(i));
        // The id equals the position in options; translate() fetches the buttons by it, so the
        // order here must match the order of the entries in CO2_OptionItems.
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
    // idClicked comes from a click, not from setChecked, so selecting the stored option by code
    // does not run the handler. The id is not passed on.
    connect(m_co2OptionButtons, &QButtonGroup::idClicked, this, [this] { CO2_OptionClick(); });
    connect(btnCO2SetLower, &QPushButton::clicked, this, &TfrmConfigDlg::btnCO2SetLowerClick);
    connect(btnCO2SetUpper, &QPushButton::clicked, this, &TfrmConfigDlg::btnCO2SetUpperClick);
    return CO2CellConfig;
}

QWidget* TfrmConfigDlg::buildCDMPage() {
    // The object name has a hyphen and so differs from the member name. It is the key for the tab
    // caption in translate(), so it has to stay as the language file spells it.
    CDMConfiguration = named(new QWidget, "CDM-Configuration");
    auto* g = new QGridLayout;
    // Builds one line of label, command edit and send button, and returns the edit and the button
    // as a pair. The label follows the same "lbl" naming as field(), so translate() finds it.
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
    // The port takes row 0 and has no button, which is why the command rows start at 1.
    auto* portLabel = new QLabel("COM port", CDMConfiguration);
    portLabel->setObjectName("lblcdm_COMx");
    cdm_COMx = named(new QLineEdit(CDMConfiguration), "cdm_COMx");
    g->addWidget(portLabel, 0, 0);
    g->addWidget(cdm_COMx, 0, 1);
    // std::tie unpacks the returned pair straight into the two members, edit first and button
    // second.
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
    // The box only shows output; the operator can select and copy the text but not change it.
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
    // As with the CDM page, the hyphenated object name is the language file key of the tab.
    EC71Configuration = named(new QWidget, "EC71-Configuration");
    EC71_Present = check(EC71Configuration, "EC71_Present", "EC71 present");
    auto* meters = new QGridLayout;
    meters->addWidget(named(new QLabel("COM port", EC71Configuration), "lblec71_COMx"), 0, 1);
    meters->addWidget(named(new QLabel("first cell", EC71Configuration), "lblEC71_firstCell"), 0, 2);
    meters->addWidget(named(new QLabel("last cell", EC71Configuration), "lblEC71_lastCell"), 0, 3);
    // Array index, object name and grid row are offset by one: i = 0 gives "ec71_1_COMx" and
    // "EC71_1_firstCell" in grid row 1, as row 0 holds the column titles.
    for (int i = 0; i < 3; ++i) {
        const QString n = QString::number(i + 1);
        // This label has no object name, so translate() leaves "EC71 #1" to "EC71 #3" as they are.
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
    // field() returns only the edit, so the label is fetched back from the form. The cast succeeds
    // because field() puts a QLabel in the label column.
    lblEC71_CalibrationValue3 = qobject_cast<QLabel*>(form->labelForField(EC71_CalibrationValue[2]));
    // The third value starts hidden together with its label. Code that shows one has to show the
    // other, otherwise a caption or an edit stands alone in the form.
    EC71_CalibrationValue[2]->setVisible(false);
    lblEC71_CalibrationValue3->setVisible(false);
    LF2CO2_const1 = field(form, EC71Configuration, "LF2CO2_const1", "LF -> CO2 constant 1");
    EC71_Cells = named(new QComboBox(EC71Configuration), "EC71_Cells");
    // Editable, so the operator can also type an entry that is not in the list.
    EC71_Cells->setEditable(true);
    btnEC71_Calib = button(EC71Configuration, "btnEC71_Calib", "Calibrate ...");
    btnEC71_CalibCancel = button(EC71Configuration, "btnEC71_CalibCancel", "Cancel Calibration");
    // There is nothing to cancel until a calibration has been started.
    btnEC71_CalibCancel->setEnabled(false);
    lblEC71_CalibrationMsg = named(new QLabel(EC71Configuration), "lblEC71_CalibrationMsg");
    // A label normally lets its parent's background show through; with this set, a background
    // colour given in its palette is painted behind the message.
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
    // Both this and the other confirmation fields share the default caption "Confirm", but each
    // label has its own name and can be translated separately.
    confirmQuitPwd = field(form, Passwords, "confirmQuitPwd", "Confirm");
    ConfigPwd = field(form, Passwords, "ConfigPwd", "Config password");
    confirmConfigPwd = field(form, Passwords, "confirmConfigPwd", "Confirm");
    MasterPwd = field(form, Passwords, "MasterPwd", "Master password");
    confirmMasterPwd = field(form, Passwords, "confirmMasterPwd", "Confirm");
    // Input is masked, and text beyond kMaxPasswordLength is cut off by the edit itself, for the
    // confirmation as for the password, so both are limited alike.
    for (QLineEdit* e : {QuitPwd, confirmQuitPwd, ConfigPwd, confirmConfigPwd, MasterPwd, confirmMasterPwd}) {
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(static_cast<int>(kMaxPasswordLength));
    }
    // The name makes the hint translatable like a field label; without it translate() would pass
    // it over.
    auto* hint = named(new QLabel("Leave a field empty to keep its password.", Passwords), "lblPwdUnchanged");
    form->addRow(hint);
    return Passwords;
}

QWidget* TfrmConfigDlg::buildMiscPage() {
    Misc = named(new QWidget, "Misc");
    auto* left = new QFormLayout;
    DataRoot = field(left, Misc, "DataRoot", "Data root");
    btnDataRootSelect = button(Misc, "btnDataRootSelect", "...");
    // An empty label text creates no label, so the button lines up with the edits in the
    // right-hand column. The check boxes below use the same form.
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
    // Both row captions are stored in a single text, separated by "|". If the translation has
    // fewer parts, value() falls back to the default given with each row below.
    const QStringList rowNames = parts(LookupText(kSection, "lblgoCntO2", "Impulses|O2"));
    // Creates the four edits of one axis and stores them through the references. With the prefix
    // "goCnt" they are named "goCntYMin", "goCntYMax", "goCntYDelta" and "goCnt_yText"; only the
    // last has an underscore.
    auto axisRow = [&](int row, const QString& caption, QLineEdit*& mn, QLineEdit*& mx, QLineEdit*& delta,
                       QLineEdit*& text, const char* prefix) {
        auto* l = new QLabel(caption, Misc);
        // The joined name is a temporary that lives until the end of the statement, so the pointer
        // from c_str() must not be kept longer.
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
    // The captions of the first two rows are already translated and their labels stay unnamed, so
    // translate() skips them. This row was given a plain "CO2", and its name lets translate() look
    // it up.
    lblgoCO2->setObjectName("lblgoCO2");

    auto* rowForm = new QFormLayout;
    Row_Mode = named(new QComboBox(Misc), "Row_Mode");
    // At most two entries are taken, so extra parts in a translation add no further modes and the
    // index in the box stays 0 or 1.
    Row_Mode->addItems(parts(LookupText("frmRow", "Row_ModeEntries", "mg/l | g")).mid(0, 2));
    rowForm->addRow(q(LookupText("frmRow", "lblRow_Mode", "Mode")), Row_Mode);
    // A value field with its unit box, as in the row dialog.
    auto valueWithUnit = [&](const std::string& name, QLineEdit*& value, QComboBox*& unit) {
        // The one name yields the object names and the language keys: "Duration" gives the edit
        // "Row_Duration", the box "Row_SIDuration" and the keys "Row_SIDurationItems" and
        // "lblRow_Duration".
        value = named(new QLineEdit(Misc), ("Row_" + name).c_str());
        unit = named(new QComboBox(Misc), ("Row_SI" + name).c_str());
        // The unit is identified by its position, so a translation has to keep the order minutes,
        // hours, days; parts after the third are ignored.
        unit->addItems(
            parts(LookupText("frmRow", "Row_SI" + name + "Items", "Minutes|Hours|Days")).mid(0, 3));
        auto* line = new QHBoxLayout;
        line->addWidget(value);
        line->addWidget(unit);
        // The form creates this label without an object name, so translate() will not touch it.
        // Its text therefore has to be looked up here, in the section of the row dialog.
        rowForm->addRow(q(LookupText("frmRow", "lblRow_" + name, name)), line);
    };
    valueWithUnit("Duration", Row_Duration, Row_SIDuration);
    valueWithUnit("Interval", Row_Interval, Row_SIInterval);
    // This edit is in no layout. It is hidden because it would otherwise appear in the top left
    // corner of the page, over the other controls.
    Row_Tact = named(new QLineEdit(Misc), "Row_Tact");
    Row_Tact->setVisible(false);
    Row_ZeroNeeded = check(Misc, "Row_ZeroNeeded", "Wait for zero signal");
    Row_withCO2 = check(Misc, "Row_withCO2", "with CO2");
    rowForm->addRow(QString(), Row_ZeroNeeded);
    rowForm->addRow(QString(), Row_withCO2);

    auto* debug = new QGridLayout;
    // Pairs the address of each member with its name, so the loop can create the boxes and store
    // them. The size has to match the list: a missing entry would leave a null address that the
    // loop writes through.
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
    // The name serves as object name and as default caption, so without a language entry the box
    // shows the bare name.
    for (const auto& [box, name] : debugBoxes) {
        *box = check(Misc, name, name);
        // Four boxes to a row: the last one, with i = 10, lands in row 2, column 2.
        debug->addWidget(*box, i / 4, i % 4);
        ++i;
    }

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    auto* right = new QVBoxLayout;
    right->addLayout(axes);
    right->addLayout(rowForm);
    columns->addLayout(right);
    // Until here the nested layouts belong to no widget; installing the outer layout and adding
    // them hands them to the page.
    auto* v = new QVBoxLayout(Misc);
    v->addLayout(columns);
    v->addLayout(debug);
    connect(btnDataRootSelect, &QPushButton::clicked, this, &TfrmConfigDlg::btnDataRootSelectClick);
    return Misc;
}

// Captions, hints and headers from the language file, the design texts as defaults.
void TfrmConfigDlg::translate() {
    // The pages have to be built and placed in the dialog first, because the searches below find
    // only its children. Each lookup passes a design text as default, so a missing key leaves the
    // text readable.
    setWindowTitle(q(LookupText(kSection, "DefaultTitle", "Configuration")));
    for (QLabel* l : findChildren<QLabel*>()) {
        // Unnamed labels have no key: they are fixed texts or were translated when created. The
        // calibration message is left out because it shows the state of a calibration, not a
        // caption.
        if (l->objectName().isEmpty() || l == lblEC71_CalibrationMsg)
            continue;
        // The language file spells this one key with a small "r"; the other labels use their
        // object name as it is.
        const char* key = l->objectName() == "lblFT_BaudRate" ? "lblFT_Baudrate" : nullptr;
        l->setText(q(LookupText(kSection, key ? std::string(key) : s(l->objectName()), s(l->text()))));
    }
    // QAbstractButton covers push buttons, check boxes and radio buttons in one pass. The CO2
    // option buttons are excluded here and get their texts further down.
    for (QAbstractButton* b : findChildren<QAbstractButton*>())
        // Qt's own scroll arrows of the page tabs are no controls of this dialog.
        if (!b->objectName().isEmpty() && b->parent() != nullptr &&
            !b->objectName().startsWith("CO2_Option") && !b->objectName().startsWith("Scroll"))
            b->setText(q(LookupText(kSection, s(b->objectName()), s(b->text()))));
    // Only widgets that already have a tool tip are looked up, under their name plus "Hint", such
    // as "btnRefreshHint". A hint in the language file alone does not appear; the widget needs a
    // default first.
    for (QWidget* w : findChildren<QWidget*>())
        if (!w->objectName().isEmpty() && !w->toolTip().isEmpty())
            w->setToolTip(q(LookupText(kSection, s(w->objectName()) + "Hint", s(w->toolTip()))));
    // The key is the object name of the page, not that of the tab, so it does not depend on the
    // order of the tabs.
    for (int i = 0; i < ConfigPages->count(); ++i)
        ConfigPages->setTabText(
            i, q(LookupText(kSection, s(ConfigPages->widget(i)->objectName()), s(ConfigPages->tabText(i)))));
    // A group box is neither a label nor a button, so the loops above do not reach its title.
    CO2_Option->setTitle(q(LookupText(kSection, "CO2_Option", s(CO2_Option->title()))));
    const QStringList options = parts(LookupText(kSection, "CO2_OptionItems", "USB/AD|CDM 210|EC71"));
    // Stops at the shorter of the two: a translation with only two entries leaves the third button
    // with its design caption, and extra entries are ignored.
    for (int k = 0; k < 3 && k < options.size(); ++k)
        m_co2OptionButtons->button(k)->setText(options[k]);

    // Builds each key from the prefix, the column number and a "0": the titles of Cxy come from
    // "Cxy00", "Cxy10" and so on up to "Cxy40".
    auto headers = [](QTableWidget* g, const char* prefix, const std::vector<const char*>& defaults) {
        QStringList list;
        for (std::size_t k = 0; k < defaults.size(); ++k)
            list << q(LookupText(kSection, std::string(prefix) + std::to_string(k) + "0", defaults[k]));
        // Only as many columns are titled as there are defaults; a further column keeps its
        // header.
        g->setHorizontalHeaderLabels(list);
    };
    headers(Cxy, "Cxy", {"Cell\\Case", "Case#", "FT-Serial#", "Master", "OK"});
    // The sixth column is outside the list above and gets its title as a header item of its own,
    // which the table then owns.
    Cxy->setHorizontalHeaderItem(5, new QTableWidgetItem(q(LookupText(kSection, "Cxy50", "Dev#"))));
    // The second title uses the key of the serial number column of Cxy, so both tables always name
    // it alike.
    CPresentUSB->setHorizontalHeaderLabels(
        {q(LookupText(kSection, "CPresentUSB00", "Nr.")), q(LookupText(kSection, "Cxy20", "FT-Serial#"))});
    // The order of the titles defines what the column numbers of this grid mean, so it has to
    // change together with the code that writes into them.
    headers(CCellConfiguration, "CCellConfiguration", {"Cell#", "AD lower", "AD upper", "AD actual"});
    headers(CCellO2Tank, "CCellO2Tank", {"Cell#", "Total Count", "Last refill", "max.Imp", "act.Imp", "  %"});
}

} // namespace oxv::ui
