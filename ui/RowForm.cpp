// The row dialog: its layout and texts, the preparation for each use, loading the row's fields,
// the checks of OK and the row's own settings. The cells list and its buttons are in RowFormCells.cpp.
#include "RowForm.h"

#include "CellsGrid.h"
#include "MainWindow.h"
#include "Modal.h"
#include "RowCellEdit.h"

#include "PlantCommands.h"
#include "Row.h"

#include "Config.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace oxv::ui {

namespace {

constexpr const char* kSection = "frmRow";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string text(const QLineEdit* e) {
    return e->text().toStdString();
}
std::string twoDecimals(double v) {
    return RealToText(0, -2, v);
}
void infoBox(TUiPrompts& prompts, QWidget* parent, const std::string& message) {
    prompts.information(parent, "Oxvina", message);
}

} // namespace

// Searches from the end, so parentheses inside the long text do no harm. "Running  (run)" has its
// last parentheses at 9 and 13 and gives the 3 characters "run". A text without a proper pair
// comes back whole.
std::string ShortCellStateText(int state) {
    // StateText gives "long text  (short text)".
    const std::string s = StateText(state);
    const auto open = s.rfind('(');
    const auto close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return s;
    return s.substr(open + 1, close - open - 1);
}

// The order matters: buildLayout creates the widgets and enters them in m_texts, and FormCreate
// then goes through that list to translate them. The cell dialog is a child of this one and is
// deleted with it.
TfrmRow::TfrmRow(TUiPrompts& prompts, TPlantCommands& plant, TfrmMain* main, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_plant(plant), m_main(main) {
    setObjectName("frmRow");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    m_cellDlg = new TfrmRowCellEdit(prompts, this);
    buildLayout();
    FormCreate();
}

TfrmRow::~TfrmRow() = default;

// Creates the widgets, arranges them in three columns and connects the signals. The small helpers
// give each widget its object name and enter the translatable ones in m_texts together with their
// language key; the English design text serves as fallback.
void TfrmRow::buildLayout() {
    auto edit = [&](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        return e;
    };
    auto label = [&](const char* name, const char* design, QWidget* buddy) {
        auto* l = new QLabel(design, this);
        l->setObjectName(name);
        if (buddy)
            l->setBuddy(buddy);
        m_texts.emplace_back(l, name);
        return l;
    };
    // The arrow buttons pass false, since their captions are signs and not words; they stay out of
    // the translation list.
    auto button = [&](const char* name, const char* design, bool translated = true) {
        auto* b = new QPushButton(design, this);
        b->setObjectName(name);
        if (translated)
            m_texts.emplace_back(b, name);
        return b;
    };
    // The language key can differ from the object name, as with storeEC71_T and "EC71_T". A null
    // key leaves the caption as it is, which suits the O2 and CO2 boxes.
    auto check = [&](const char* name, const char* design, const char* key) {
        auto* c = new QCheckBox(design, this);
        c->setObjectName(name);
        if (key)
            m_texts.emplace_back(c, key);
        return c;
    };
    // Makes a group box with the three time units. The button group is returned through the
    // reference because loading and reading the unit go through it and not through the box.
    auto units = [&](const char* name, const char* design, QButtonGroup*& group) {
        auto* g = new QGroupBox(design, this);
        g->setObjectName(name);
        group = new QButtonGroup(g);
        auto* l = new QHBoxLayout(g);
        const char* items[] = {"min", "h", "d"};
        for (int k = 0; k < 3; ++k) {
            auto* r = new QRadioButton(items[k], g);
            r->setObjectName(QString("%1Item%2").arg(name).arg(k));
            // The id k is the unit number stored in the row: 0 for min, 1 for h and 2 for d.
            // Changing the order of the items would change the meaning of stored rows.
            group->addButton(r, k);
            l->addWidget(r);
        }
        m_texts.emplace_back(g, name);
        return g;
    };

    Row_Name = edit("Row_Name");
    Row_Name->setMinimumWidth(240);
    Row_Name->setMaxLength(80);
    // The comment fields are used from index 1 to 3, the same as the comments of the row and of
    // the settings, so no index has to be shifted.
    for (int k = 1; k <= 3; ++k) {
        Row_Comment[static_cast<std::size_t>(k)] = edit(qPrintable(QString("Row_Comment%1").arg(k)));
        Row_Comment[static_cast<std::size_t>(k)]->setObjectName(QString("Row_Comment%1").arg(k));
        Row_Comment[static_cast<std::size_t>(k)]->setMaxLength(80);
    }
    Row_SampleDate = edit("Row_SampleDate");
    Row_SampleTemp = edit("Row_SampleTemp");
    Row_SampleAnalytiker = edit("Row_SampleAnalytiker");
    for (QLineEdit* e : {Row_SampleDate, Row_SampleTemp, Row_SampleAnalytiker})
        e->setMaxLength(80);
    Row_LF2CO2 = edit("Row_LF2CO2");
    Row_LF2CO2->setMinimumWidth(90);
    btnRow_resetLF2CO2 = button("btnRow_resetLF2CO2", "Default");
    Row_AvailableCells = new QComboBox(this);
    Row_AvailableCells->setObjectName("Row_AvailableCells");
    Row_UsedCells = new QListWidget(this);
    Row_UsedCells->setObjectName("Row_UsedCells");
    Row_UsedCells->setMinimumWidth(380);
    btnRow_AddCell = button("btnRow_AddCell", "--->", false);
    btnRow_RemoveCell = button("btnRow_RemoveCell", "<---", false);
    btnAssign = button("btnAssign", "<--->", false);
    Row_Mode = new QComboBox(this);
    Row_Mode->setObjectName("Row_Mode");
    Row_Mode->addItems({"mg/l", "g"});
    withCO2 = check("withCO2", "with CO2", "withCO2");
    CO2Mean = check("CO2Mean", "store mean CO2", "CO2Mean");
    storeEC71_T = check("storeEC71_T", "store EC71 Temp", "EC71_T");
    Row_Duration = edit("Row_Duration");
    Row_SIDuration = units("Row_SIDuration", "Duration unit", m_durationUnits);
    Row_Interval = edit("Row_Interval");
    Row_SIInterval = units("Row_SIInterval", "Interval unit", m_intervalUnits);
    Row_Tact = new QComboBox(this);
    Row_Tact->setObjectName("Row_Tact");
    Row_Tact->setEditable(true);
    Row_Tact->addItems({"3", "15", "30", "60"});
    // The box is hidden but still in use: loadRow puts the row's value into it and
    // settingsOfFields reads it back, so the value survives an edit.
    Row_Tact->setVisible(false);
    Row_ZeroNeeded = check("Row_ZeroNeeded", "wait for 0 after start", "Row_ZeroNeeded");
    Row_O2LeakageAlarm = check("Row_O2LeakageAlarm", "Oxygen Leakage Alarm", "Row_O2LeakageAlarm");
    Row_Alarm = new QGroupBox("", this);
    Row_Alarm->setObjectName("Row_Alarm");
    m_texts.emplace_back(Row_Alarm, "Row_Alarm");
    Row_AlarmCount = edit("Row_AlarmCount");
    Row_AlarmHours = edit("Row_AlarmHours");
    Row_AttritionDivider = edit("Row_AttritionDivider");
    btnRow_EditCell = button("btnRow_EditCell", "Edit...");
    btnRow_EditCellCounter = button("btnRow_EditCellCounter", "Counter...");
    btnRow_StartCell = button("btnRow_StartCell", "Start");
    btnRow_StopCell = button("btnRow_StopCell", "Stop");
    btnRow_HoldCell = button("btnRow_HoldCell", "Hold");
    btnRow_ContinueCell = button("btnRow_ContinueCell", "Continue");
    btnRow_PassWd = button("btnRow_PassWd", "Password...");
    btnRow_TestInfo = button("btnRow_TestInfo", "Test identification...");
    hold_O2 = check("hold_O2", "O2", nullptr);
    hold_CO2 = check("hold_CO2", "CO2", nullptr);
    cont_O2 = check("cont_O2", "O2", nullptr);
    cont_CO2 = check("cont_CO2", "CO2", nullptr);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");

    // Left: description; middle: cells; right: settings.
    auto* desc = new QGridLayout;
    // r is the current grid line. It is raised with the last widget of a line, so a label and its
    // field share the same number.
    int r = 0;
    desc->addWidget(label("lblRow_Name", "Name", Row_Name), r, 0);
    desc->addWidget(Row_Name, r++, 1);
    desc->addWidget(label("lblRow_Comment", "Comment", Row_Comment[1]), r, 0);
    for (int k = 1; k <= 3; ++k)
        desc->addWidget(Row_Comment[static_cast<std::size_t>(k)], r++, 1);
    desc->addWidget(label("lblRow_SampleDate", "Date of Sampling", Row_SampleDate), r, 0);
    desc->addWidget(Row_SampleDate, r++, 1);
    desc->addWidget(label("lblRow_SampleTemp",
                          "Storage  [\xC2\xB0"
                          "C]",
                          Row_SampleTemp),
                    r, 0);
    desc->addWidget(Row_SampleTemp, r++, 1);
    desc->addWidget(label("lblRow_SampleAnalytiker", "Analyst", Row_SampleAnalytiker), r, 0);
    desc->addWidget(Row_SampleAnalytiker, r++, 1);
    desc->addWidget(label("lblRow_Mode", "Row mode", Row_Mode), r, 0);
    desc->addWidget(Row_Mode, r++, 1);
    desc->addWidget(withCO2, r, 0);
    desc->addWidget(CO2Mean, r++, 1);
    desc->addWidget(storeEC71_T, r++, 1);
    desc->addWidget(label("lblRow_LF2CO2", "LF -> CO2", Row_LF2CO2), r, 0);
    auto* lf = new QHBoxLayout;
    lf->addWidget(Row_LF2CO2);
    lf->addWidget(btnRow_resetLF2CO2);
    desc->addLayout(lf, r++, 1);
    desc->setRowStretch(r, 1);

    auto* cellsBox = new QGridLayout;
    cellsBox->addWidget(label("lblRow_AvailableCells", "Avail. cells", Row_AvailableCells), 0, 0);
    cellsBox->addWidget(Row_AvailableCells, 1, 0);
    auto* moves = new QVBoxLayout;
    moves->addWidget(btnRow_AddCell);
    moves->addWidget(btnRow_RemoveCell);
    moves->addWidget(btnAssign);
    moves->addStretch(1);
    cellsBox->addLayout(moves, 2, 0);
    cellsBox->addWidget(Row_UsedCells, 0, 1, 3, 1);
    auto* cellButtons = new QGridLayout;
    cellButtons->addWidget(btnRow_EditCell, 0, 0);
    cellButtons->addWidget(btnRow_EditCellCounter, 0, 1);
    cellButtons->addWidget(btnRow_StartCell, 0, 2);
    cellButtons->addWidget(btnRow_StopCell, 0, 3);
    cellButtons->addWidget(btnRow_HoldCell, 1, 0);
    cellButtons->addWidget(hold_O2, 1, 1);
    cellButtons->addWidget(hold_CO2, 1, 2);
    cellButtons->addWidget(btnRow_ContinueCell, 2, 0);
    cellButtons->addWidget(cont_O2, 2, 1);
    cellButtons->addWidget(cont_CO2, 2, 2);
    cellButtons->addWidget(btnRow_PassWd, 2, 3);
    cellsBox->addLayout(cellButtons, 3, 0, 1, 2);

    auto* settings = new QGridLayout;
    r = 0;
    settings->addWidget(label("lblRow_Duration", "Duration", Row_Duration), r, 0);
    settings->addWidget(Row_Duration, r++, 1);
    settings->addWidget(Row_SIDuration, r++, 0, 1, 2);
    settings->addWidget(label("lblRow_Interval", "Interval", Row_Interval), r, 0);
    settings->addWidget(Row_Interval, r++, 1);
    settings->addWidget(Row_SIInterval, r++, 0, 1, 2);
    // This label is made without the helper and so is not in m_texts; FormCreate translates it
    // separately under the key "Row_Tact".
    lblRow_Tact = new QLabel("Tact (sec)", this);
    lblRow_Tact->setObjectName("lblRow_Tact");
    lblRow_Tact->setVisible(false);
    settings->addWidget(lblRow_Tact, r, 0);
    settings->addWidget(Row_Tact, r++, 1);
    settings->addWidget(Row_ZeroNeeded, r++, 0, 1, 2);
    settings->addWidget(Row_O2LeakageAlarm, r++, 0, 1, 2);
    auto* alarm = new QGridLayout(Row_Alarm);
    lblRow_AlarmCount = label("lblRow_AlarmCount", "Max O2 Production Rate (%)", Row_AlarmCount);
    lblRow_AlarmHours = label("lblRow_AlarmHours", "Measurement time (h)", Row_AlarmHours);
    // Keeps the label as a pattern. loadRow fills a number into the visible text, and from that
    // text the place for the number could not be found again.
    m_alarmHoursDesign = lblRow_AlarmHours->text();
    alarm->addWidget(lblRow_AlarmCount, 0, 0);
    alarm->addWidget(Row_AlarmCount, 0, 1);
    alarm->addWidget(lblRow_AlarmHours, 1, 0);
    alarm->addWidget(Row_AlarmHours, 1, 1);
    settings->addWidget(Row_Alarm, r++, 0, 1, 2);
    lblRow_AttritionDivider = label("lblRow_AttritionDivider", "Attrition-Divider", Row_AttritionDivider);
    settings->addWidget(lblRow_AttritionDivider, r, 0);
    settings->addWidget(Row_AttritionDivider, r++, 1);
    Row_Verdict = new QGroupBox("Test verdicts", this);
    Row_Verdict->setObjectName("Row_Verdict");
    m_texts.emplace_back(Row_Verdict, "Row_Verdict");
    {
        auto* v = new QGridLayout(Row_Verdict);
        // Field, label (its language key) and the label's design text.
        const struct {
            // Points at the member that is to receive the new field, so one loop can create the
            // eight fields and also set their members.
            QLineEdit** field;
            const char* name;
            const char* label;
            const char* design;
        } fields[] = {
            {&Row_VerdictReference, "Row_VerdictReference", "lblRow_VerdictReference",
             "Reference group (index)"},
            {&Row_VerdictToxicity, "Row_VerdictToxicity", "lblRow_VerdictToxicity",
             "Toxicity control (index)"},
            {&Row_VerdictTestDays, "Row_VerdictTestDays", "lblRow_VerdictTestDays", "Test length (d)"},
            {&Row_VerdictPassLevel, "Row_VerdictPassLevel", "lblRow_VerdictPassLevel", "Pass level (% ThOD)"},
            {&Row_VerdictPlateau, "Row_VerdictPlateau", "lblRow_VerdictPlateau",
             "Plateau: rise in 3 d below"},
            {&Row_AT4LagHours, "Row_AT4LagHours", "lblRow_AT4LagHours", "AT4 lag run (h)"},
            {&Row_AT4LagPercent, "Row_AT4LagPercent", "lblRow_AT4LagPercent", "AT4 lag threshold (%)"},
            {&Row_AT4Limit, "Row_AT4Limit", "lblRow_AT4Limit", "AT4 limit (mg O2/g TS)"}};
        int vr = 0;
        for (const auto& f : fields) {
            // The field has to exist before its label, because the label takes it as buddy.
            QLineEdit* field = *f.field = edit(f.name);
            QLabel* l = label(f.label, f.design, field);
            v->addWidget(l, vr, 0);
            v->addWidget(field, vr++, 1);
        }
    }
    settings->addWidget(Row_Verdict, r++, 0, 1, 2);
    settings->addWidget(btnRow_TestInfo, r++, 0, 1, 2);
    settings->setRowStretch(r, 1);

    auto* columns = new QHBoxLayout;
    columns->addLayout(desc, 3);
    columns->addLayout(cellsBox, 4);
    columns->addLayout(settings, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, &TfrmRow::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmRow::btnCancelClick);
    connect(btnRow_AddCell, &QPushButton::clicked, this, &TfrmRow::btnRow_AddCellClick);
    connect(btnRow_RemoveCell, &QPushButton::clicked, this, &TfrmRow::btnRow_RemoveCellClick);
    connect(btnAssign, &QPushButton::clicked, this, &TfrmRow::btnAssignClick);
    // Both signals are needed: the keyboard moves the current line without a click, and a click on
    // the line that is already current does not change it. A click on another line can run the
    // handler twice, so it has to bear repetition.
    connect(Row_UsedCells, &QListWidget::itemClicked, this, [this] { Row_UsedCellsClick(); });
    connect(Row_UsedCells, &QListWidget::currentRowChanged, this, [this] { Row_UsedCellsClick(); });
    connect(Row_UsedCells, &QListWidget::itemDoubleClicked, this, [this] { btnRow_EditCellClick(); });
    connect(btnRow_EditCell, &QPushButton::clicked, this, &TfrmRow::btnRow_EditCellClick);
    connect(btnRow_EditCellCounter, &QPushButton::clicked, this, &TfrmRow::btnRow_EditCellCounterClick);
    connect(btnRow_HoldCell, &QPushButton::clicked, this, &TfrmRow::btnRow_HoldCellClick);
    connect(btnRow_ContinueCell, &QPushButton::clicked, this, &TfrmRow::btnRow_ContinueCellClick);
    connect(btnRow_StopCell, &QPushButton::clicked, this, &TfrmRow::btnRow_StopCellClick);
    connect(btnRow_PassWd, &QPushButton::clicked, this, &TfrmRow::btnRow_PassWdClick);
    connect(btnRow_TestInfo, &QPushButton::clicked, this, [this] { btnRow_TestInfoClick(); });
    // Connected to clicked, so setting the box from loadRow or prepare does not run the handler;
    // those methods set the dependent fields themselves.
    connect(withCO2, &QCheckBox::clicked, this, [this] { withCO2Click(); });
    connect(Row_O2LeakageAlarm, &QCheckBox::clicked, this, [this] { Row_O2LeakageAlarmClick(); });
    connect(btnRow_resetLF2CO2, &QPushButton::clicked, this, &TfrmRow::btnRow_resetLF2CO2Click);
    // Unlike textEdited, textChanged also comes when the program sets the text. m_loading
    // therefore has to be true while fields are filled, or message boxes would appear during
    // loading.
    connect(Row_AttritionDivider, &QLineEdit::textChanged, this, [this] { Row_AttritionDividerChange(); });
    connect(Row_AlarmCount, &QLineEdit::textChanged, this, [this] { Row_AttritionDividerChange(); });
    connect(Row_AlarmHours, &QLineEdit::textChanged, this, [this] { Row_AlarmHoursChange(); });
}

// Puts the language texts in place of the design texts and sets the first values of some fields.
// The caption already on a widget is passed as default, so a missing key leaves it unchanged.
void TfrmRow::FormCreate() {
    for (auto& [widget, key] : m_texts) {
        if (auto* l = qobject_cast<QLabel*>(widget))
            l->setText(q(LookupText(kSection, key, l->text().toStdString())));
        else if (auto* b = qobject_cast<QAbstractButton*>(widget))
            b->setText(q(LookupText(kSection, key, b->text().toStdString())));
        else if (auto* g = qobject_cast<QGroupBox*>(widget))
            g->setTitle(q(LookupText(kSection, key, g->title().toStdString())));
    }
    // Taken again after the translation, so the pattern kept for loadRow is the translated one.
    m_alarmHoursDesign = lblRow_AlarmHours->text();
    lblRow_Tact->setText(q(LookupText(kSection, "Row_Tact", "Tact (sec)")));
    const std::vector<std::string> modes = SplitBar(LookupText(kSection, "Row_ModeEntries", "mg/l | g"));
    // The box has two entries, and a language text with more or fewer parts is used only as far as
    // both reach.
    for (int k = 0; k < 2 && k < static_cast<int>(modes.size()); ++k)
        Row_Mode->setItemText(k, q(modes[static_cast<std::size_t>(k)]));
    auto unitItems = [&](const char* key, QButtonGroup* group) {
        // No built-in default: the design items stay unless the language file has all three.
        const std::vector<std::string> items = SplitBar(LookupText(kSection, key, ""));
        // Either all three units are replaced or none, so the choice does not mix two languages.
        if (items.size() < 3)
            return;
        for (int k = 0; k < 3; ++k)
            group->button(k)->setText(q(items[static_cast<std::size_t>(k)]));
    };
    unitItems("Row_SIDurationItems", m_durationUnits);
    unitItems("Row_SIIntervalItems", m_intervalUnits);
    // Days for the duration and hours for the interval are preset; loadRow replaces them with the
    // units of the row.
    m_durationUnits->button(2)->setChecked(true);
    m_intervalUnits->button(1)->setChecked(true);
    btnOK->setText(q(LookupText("*", "btnOK", "OK")));
    btnCancel->setText(q(LookupText("*", "btnCancel", "Cancel")));
    // Holds back the message boxes of the textChanged handlers while the fields get their first
    // values.
    m_loading = true;
    Row_AttritionDivider->setText("1");
    Row_AlarmCount->setText("95");
    Row_AlarmHours->setText("1");
    m_loading = false;
    Row_LF2CO2->setEnabled(false);
    btnRow_resetLF2CO2->setEnabled(false);
}

// Without a loaded row the state counts as 3, which is below the limit of 4, so withCO2Click
// treats the dialog as one whose row can still be changed.
int TfrmRow::rowState() const {
    return m_row != nullptr ? m_row->State : 3;
}

void TfrmRow::showHoldBoxes(bool on) {
    for (QCheckBox* c : {hold_O2, hold_CO2, cont_O2, cont_CO2})
        c->setVisible(on);
}

// Sets which controls can be used, depending on the purpose of the dialog and the state of the
// row. RowEditDlg does not call it, and loadRow afterwards overwrites some of the values set here.
// The tick of Row_ZeroNeeded is not among them: it is set here and not in loadRow.
void TfrmRow::prepare(TRowDlgUse use, const TRow& row) {
    const int s = row.State;
    // State 4 is the limit: below it the cells, mode, duration and interval can still be changed
    // in an existing row, from 4 on they are locked.
    const bool below4 = s < 4;
    const bool co2 = row.withCO2;
    const TConfig& cfg = config();
    using U = TRowDlgUse;
    // Chooses one of five answers, in the fixed order new row, edit row, new template, edit
    // template, row from template. For example pick(true, below4, true, true, below4) for EditRow
    // with State 4 gives false. The arguments are all evaluated before the choice, so they must be
    // free of side effects.
    auto pick = [&](bool newRow, bool editRow, bool newTpl, bool editTpl, bool fromTpl) {
        switch (use) {
        case U::NewRow:
            return newRow;
        case U::EditRow:
            return editRow;
        case U::NewTemplate:
            return newTpl;
        case U::EditTemplate:
            return editTpl;
        case U::RowFromTemplate:
            return fromTpl;
        }
        // Reached only by a value outside the five uses; the control is then locked.
        return false;
    };
    const bool structure = pick(true, below4, true, true, below4);
    btnRow_AddCell->setEnabled(structure);
    btnRow_RemoveCell->setEnabled(structure);
    btnAssign->setEnabled(pick(false, below4, false, false, below4));
    Row_Mode->setEnabled(structure);
    withCO2->setEnabled(structure);
    // For a new template the box keeps the state it already has, so no value is passed for that
    // use below.
    if (use != U::NewTemplate)
        CO2Mean->setEnabled(pick(false, below4 && co2, false, true, below4 && co2));
    // Both template uses leave these three controls as they are. For a new row they start locked,
    // until withCO2Click unlocks them when CO2 is switched on.
    if (use != U::NewTemplate && use != U::EditTemplate) {
        const bool on = pick(false, below4 && co2, false, false, below4 && co2);
        storeEC71_T->setEnabled(on);
        Row_LF2CO2->setEnabled(on);
        btnRow_resetLF2CO2->setEnabled(on);
    }
    for (QWidget* w : {static_cast<QWidget*>(Row_Interval), static_cast<QWidget*>(Row_SIInterval),
                       static_cast<QWidget*>(Row_Duration), static_cast<QWidget*>(Row_SIDuration),
                       static_cast<QWidget*>(Row_Tact)})
        w->setEnabled(structure);
    // For a new row or template the configuration decides, for an existing row its state; an
    // existing template can be changed at any time.
    Row_AttritionDivider->setEnabled(pick(cfg.withAttrition, below4, cfg.withAttrition, true, below4));
    // New rows and templates start with the defaults of the configuration. CO2 is ticked only if
    // the plant has it and the default asks for it.
    if (use == U::NewRow || use == U::NewTemplate) {
        Row_ZeroNeeded->setEnabled(true);
        Row_ZeroNeeded->setChecked(cfg.DefRowZeroNeeded == 1);
        withCO2->setChecked(cfg.withCO2 && cfg.DefRowWithCO2 == 1);
        Row_Mode->setCurrentIndex(cfg.DefRowMode == 1 ? 1 : 0);
        // The text "1" makes the change handler return at once, so this brings up no message box
        // although m_loading is not set.
        Row_AttritionDivider->setText("1");
    } else {
        // Only -1 means off. Any other stored number, 0 included, ticks the box; settingsOfFields
        // writes it back as 1 or -1.
        Row_ZeroNeeded->setChecked(row.ZeroNeeded != -1);
    }
    if (use == U::EditRow) {
        withCO2->setChecked(co2);
        Row_AlarmCount->setEnabled(row.bO2LeakageAlarm);
        Row_AlarmHours->setEnabled(row.bO2LeakageAlarm);
    }
    btnRow_EditCell->setEnabled(true);
    // The limits differ by use: in an existing row the counter can be edited up to State 4 and not
    // for a template, in a row from a template likewise up to 4, since s < 5 is the same for whole
    // numbers.
    btnRow_EditCellCounter->setEnabled(pick(true, s <= 4 && !row.isTemplate, true, false, s < 5));
    btnRow_StartCell->setEnabled(false);
    btnRow_StopCell->setEnabled(pick(false, false, false, false, s == 4));
    btnRow_HoldCell->setEnabled(pick(false, false, false, false, s == 4));
    btnRow_ContinueCell->setEnabled(pick(false, false, false, s == 4, s == 4));
    // The other uses leave the four hold and continue boxes as they are.
    if (use == U::NewRow || use == U::EditRow) {
        for (QCheckBox* c : {hold_O2, hold_CO2, cont_O2, cont_CO2})
            c->setEnabled(false);
        showHoldBoxes(use == U::EditRow && co2);
    }
}

// Fetches the row's definition again from the plant. It has to follow each command that changes
// the row there, because m_row would otherwise show the earlier contents. Number 0 means no row
// and gives nullptr.
void TfrmRow::reload() {
    m_row = m_rowNr != 0 ? m_plant.rowDefinition(m_rowNr) : nullptr;
}

// Fills the fields from the row. First the plain fields are set with m_loading on, then the cell
// lists are drawn and the first entries selected, and last comes the note about the divider if it
// applies.
void TfrmRow::loadRow(const TRow& row) {
    const TConfig& cfg = config();
    m_loading = true;
    setWindowTitle(q(row.Name));
    Row_Name->setText(q(row.Name));
    for (std::size_t k = 1; k <= 3; ++k)
        Row_Comment[k]->setText(q(row.Comment[k]));
    Row_SampleDate->setText(q(row.SampleDate));
    Row_SampleTemp->setText(q(row.SampleTemp));
    Row_SampleAnalytiker->setText(q(row.SampleAnalytiker));
    loadVerdictFields(row);
    // The test identification has no fields in this dialog. It is kept in the member, edited in
    // its own dialog and handed back by settingsOfFields.
    m_testInfo = row.TestInfo;
    Row_LF2CO2->setText(q(RealToText(0, -3, row.LF2CO2)));
    Row_Mode->setCurrentIndex(row.RowMode == 1 ? 1 : 0);

    // The configuration decides whether the CO2 controls are visible at all; the temperature of
    // the EC71 needs the device as well.
    withCO2->setVisible(cfg.withCO2);
    CO2Mean->setVisible(cfg.withCO2);
    storeEC71_T->setVisible(cfg.withCO2 && cfg.EC71_Present);
    withCO2->setText(q(LookupText(kSection, "withCO2", "with CO2")));
    CO2Mean->setText(q(LookupText(kSection, "CO2Mean", "store mean CO2")));
    storeEC71_T->setText(q(LookupText(kSection, "EC71_T", "store EC71 Temp")));
    withCO2->setChecked(row.withCO2);
    CO2Mean->setChecked(row.CO2Mean);
    storeEC71_T->setChecked(row.storeEC71_T);

    Row_Duration->setText(q(twoDecimals(row.extDuration)));
    // button gives nullptr for a number without a button. The selection then stays as it was
    // instead of the program failing on an unknown unit.
    if (QAbstractButton* b = m_durationUnits->button(row.extDurationUnit))
        b->setChecked(true);
    Row_Interval->setText(q(twoDecimals(row.extInterval)));
    if (QAbstractButton* b = m_intervalUnits->button(row.extIntervalUnit))
        b->setChecked(true);
    Row_Tact->setEditText(q(IntToText(row.Tact)));
    lblRow_AttritionDivider->setVisible(cfg.withAttrition);
    Row_AttritionDivider->setVisible(cfg.withAttrition);

    Row_O2LeakageAlarm->setChecked(row.bO2LeakageAlarm);
    Row_AlarmCount->setText(q(IntToText(row.AlarmCount)));
    Row_AlarmHours->setText(q(IntToText(row.AlarmHours)));
    Row_AlarmCount->setEnabled(row.bO2LeakageAlarm);
    Row_AlarmHours->setEnabled(row.bO2LeakageAlarm);
    // Starts from the pattern each time and not from the visible label, so the number can be
    // filled in again for the next row.
    lblRow_AlarmHours->setText(
        q(FillPlaceholders(LookupText(kSection, "lblRow_AlarmHours", m_alarmHoursDesign.toStdString()),
                           IntToText(cfg.AlarmFactor_min))));
    Row_AttritionDivider->setText(q(IntToText(row.AttritionDivider)));
    // The flag ends before the lists are drawn; from here on changes to the fields count as the
    // operator's.
    m_loading = false;

    DrawAvailableCells();
    if (Row_AvailableCells->count() > 0)
        Row_AvailableCells->setCurrentIndex(0);
    DrawUsedCells();
    if (Row_UsedCells->count() > 0)
        Row_UsedCells->setCurrentRow(0);
    // The explicit call brings the buttons into line with the selection even if the list is empty
    // and no signal came.
    Row_UsedCellsClick();
    // The note was held back while loading, so it is shown now for a row whose divider is not 1.
    if (text(Row_AttritionDivider) != "1")
        Row_AttritionDividerChange();
}

// Writes the contents of the dialog into one text that serves for comparison only. Two equal texts
// mean that nothing was changed; a change that was taken back counts as none.
QString TfrmRow::enteredState() const {
    QString state;
    // findChildren searches all levels, so fields in the group boxes and in the child dialog for
    // the cells are included as well.
    for (const QLineEdit* e : findChildren<QLineEdit*>())
        state += e->objectName() + "=" + e->text() + "\n";
    // Push buttons are left out because they hold no entry; check boxes and radio buttons are
    // checkable.
    for (const QAbstractButton* b : findChildren<QAbstractButton*>())
        if (b->isCheckable())
            state += b->objectName() + (b->isChecked() ? "=1\n" : "=0\n");
    for (const QComboBox* c : findChildren<QComboBox*>())
        state += c->objectName() + "=" + QString::number(c->currentIndex()) + "\n";
    // The list of used cells is part of the state, so adding or removing a cell also counts as a
    // change.
    for (int i = 0; i < Row_UsedCells->count(); ++i)
        state += Row_UsedCells->item(i)->text() + "\n";
    return state;
}

// The conditions are tested from left to right, so the question appears only for Escape and only
// after a change.
void TfrmRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && enteredState() != m_enteredAtOpen &&
        m_prompts.question(
            this, LookupText(kSection, "DiscardChanges", "Throw away what was entered in this dialog ?"),
            false) != TAnswer::Yes) {
        // Not calling the base class keeps the dialog open, since QDialog closes on Escape there.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Runs the dialog for one row and returns 1 if the settings were stored, otherwise 2. An unknown
// number also gives 2, without a dialog.
int TfrmRow::RowEditDlg(int uniqueNr) {
    m_rowNr = uniqueNr;
    // Reset before the dialog opens, so closing it in any way other than OK counts as cancelled,
    // even if the last use ended with OK.
    m_closedWithOK = false;
    reload();
    if (m_row == nullptr)
        return 2;
    loadRow(*m_row);
    Row_Name->setFocus();
    // Taken after loading and before the operator can type, as the state against which Escape
    // compares.
    m_enteredAtOpen = enteredState();
    RunModal(*this);
    int result = m_closedWithOK ? 1 : 2;
    // The dialog is only hidden after RunModal, so the fields still hold what was entered.
    const TRowSettings fields = settingsOfFields();
    // Starts as an empty text and not as an empty optional. If the settings do not differ, no
    // reason is asked for and *reason below still has a value.
    std::optional<std::string> reason = std::string();
    if (result == 1 && m_plant.changesRow(uniqueNr, fields) && !(reason = changeReason()))
        result = 2; // cancelled at the reason: nothing changes
    if (result == 1) {
        m_plant.storeRowSettings(uniqueNr, fields, *reason);
        if (m_main != nullptr) {
            m_main->refreshRowsList();
            m_main->refreshTemplateList();
        }
    }
    // The main window is repainted after a cancel too, not only after storing.
    if (m_main != nullptr)
        m_main->FormPaint();
    return result;
}

namespace {
// Shows "no value" as an empty field. verdictValue is the counterpart and turns a blank field back
// into kNoReal, so an unset figure survives loading and storing.
std::string verdictText(double v) {
    return IsNoValue(v) ? std::string() : RealToText(0, -5, v);
}
double verdictValue(const QLineEdit* e) {
    const std::string t = Trim(e->text().toStdString());
    return t.empty() ? kNoReal : TextToReal(t);
}
} // namespace

void TfrmRow::loadVerdictFields(const TRow& row) {
    const TVerdictSettings& v = row.Verdict;
    Row_VerdictReference->setText(q(verdictText(v.referenceIndex)));
    Row_VerdictToxicity->setText(q(verdictText(v.toxicityIndex)));
    Row_VerdictTestDays->setText(q(verdictText(v.testDays)));
    Row_VerdictPassLevel->setText(q(verdictText(v.passLevel)));
    Row_VerdictPlateau->setText(q(verdictText(v.plateauRise)));
    Row_AT4LagHours->setText(q(verdictText(v.at4LagHours)));
    Row_AT4LagPercent->setText(q(verdictText(v.at4LagPercent)));
    Row_AT4Limit->setText(q(verdictText(v.at4Limit)));
}

// Reads the fields into a settings object without checking them; fieldsValid has done that before
// OK closes the dialog. After a cancel the result is built too, but not stored.
TRowSettings TfrmRow::settingsOfFields() const {
    TRowSettings s;
    s.name = text(Row_Name);
    for (std::size_t k = 1; k <= 3; ++k)
        s.comment[k] = text(Row_Comment[k]);
    s.sampleDate = text(Row_SampleDate);
    s.sampleTemp = text(Row_SampleTemp);
    s.sampleAnalyst = text(Row_SampleAnalytiker);
    s.lf2co2 = TextToReal(text(Row_LF2CO2));
    s.rowMode = Row_Mode->currentIndex() == 1 ? 1 : 0;
    s.withCO2 = withCO2->isChecked();
    s.co2Mean = CO2Mean->isChecked();
    s.storeEC71_T = storeEC71_T->isChecked();
    s.duration = TextToReal(text(Row_Duration));
    // checkedId is -1 if no button is chosen; max turns that into 0, the first unit.
    s.durationUnit = std::max(0, m_durationUnits->checkedId());
    s.interval = TextToReal(text(Row_Interval));
    s.intervalUnit = std::max(0, m_intervalUnits->checkedId());
    s.tact = TextToInt(Row_Tact->currentText().toStdString());
    s.zeroNeeded = Row_ZeroNeeded->isChecked() ? 1 : -1;
    s.o2LeakageAlarm = Row_O2LeakageAlarm->isChecked();
    s.alarmCount = TextToInt(text(Row_AlarmCount));
    s.alarmHours = TextToInt(text(Row_AlarmHours));
    s.attritionDivider = TextToInt(text(Row_AttritionDivider));
    s.verdictReference = verdictValue(Row_VerdictReference);
    s.verdictToxicity = verdictValue(Row_VerdictToxicity);
    s.verdictTestDays = verdictValue(Row_VerdictTestDays);
    s.verdictPassLevel = verdictValue(Row_VerdictPassLevel);
    s.verdictPlateau = verdictValue(Row_VerdictPlateau);
    s.at4LagHours = verdictValue(Row_AT4LagHours);
    s.at4LagPercent = verdictValue(Row_AT4LagPercent);
    s.at4Limit = verdictValue(Row_AT4Limit);
    s.testInfo = m_testInfo;
    return s;
}

// Checks the fields in a fixed order and stops at the first bad one, which is named in a warning
// and gets the focus. The operator thus corrects one field at a time.
bool TfrmRow::fieldsValid() {
    auto refuse = [&](QLineEdit* e) {
        m_prompts.warning(this,
                          InvalidFieldText(LookupText("*", "InvalidValue", "Invalid value entered !"), e));
        e->setFocus();
        return false;
    };
    if (Trim(text(Row_Name)).empty())
        return refuse(Row_Name);
    // A duration or interval of zero or less would store a slot at every tick without end.
    if (!IsRealText(text(Row_Duration)) || TextToReal(text(Row_Duration)) <= 0)
        return refuse(Row_Duration);
    if (!IsRealText(text(Row_Interval)) || TextToReal(text(Row_Interval)) <= 0)
        return refuse(Row_Interval);
    const std::string divider = text(Row_AttritionDivider);
    // The divider must be a whole number: "2" passes, while "2.5" and "2,5" are numbers but are
    // refused for their separator.
    if (!IsRealText(divider) || divider.find_first_of(".,") != std::string::npos)
        return refuse(Row_AttritionDivider);
    // The alarm hours and count are stored as whole numbers: a text that is no whole number would
    // be stored as "no value", so it is refused like one outside 0..24.
    const int hours = TextToInt(text(Row_AlarmHours));
    // Both ends are allowed: 0 and 24 pass, 25 is refused.
    if (hours == kNoInt || hours < 0 || hours > 24)
        return refuse(Row_AlarmHours);
    if (TextToInt(text(Row_AlarmCount)) == kNoInt)
        return refuse(Row_AlarmCount);
    if (!IsRealText(text(Row_LF2CO2)))
        return refuse(Row_LF2CO2);
    // The groups may stay empty (none); the figures must be positive numbers.
    for (QLineEdit* e : {Row_VerdictReference, Row_VerdictToxicity})
        if (!Trim(text(e)).empty() && !IsRealText(Trim(text(e))))
            return refuse(e);
    for (QLineEdit* e :
         {Row_VerdictTestDays, Row_VerdictPassLevel, Row_AT4LagHours, Row_AT4LagPercent, Row_AT4Limit}) {
        const double v = verdictValue(e);
        // A blank field gives kNoReal and is refused together with zero and negative figures, so
        // these five cannot be left empty.
        if (IsNoValue(v) || v <= 0)
            return refuse(e);
    }
    const double plateau = verdictValue(Row_VerdictPlateau);
    // Unlike the figures above, the plateau may be 0.
    if (IsNoValue(plateau) || plateau < 0)
        return refuse(Row_VerdictPlateau);
    // The lag run needs at least one hour: 0.5 passes the loop above as positive and is refused
    // here.
    if (verdictValue(Row_AT4LagHours) < 1)
        return refuse(Row_AT4LagHours);
    return true;
}

// Lets the plant work out the special cells with the reference group as it stands in the field,
// which need not be stored yet, and shows the notes it returns.
void TfrmRow::deriveSpecialCells() {
    // The notes are shown after the command returned: no box while the rows lock is held.
    for (const std::string& note : m_plant.deriveSpecialCells(m_rowNr, verdictValue(Row_VerdictReference)))
        infoBox(m_prompts, this, note);
    // The plant's row may have changed, so the dialog's definition is fetched again.
    reload();
}

// A failed check leaves the dialog open. The flag is set before accept, because RowEditDlg reads
// it as soon as the modal run ends.
void TfrmRow::btnOKClick() {
    if (!fieldsValid())
        return;
    deriveSpecialCells();
    m_closedWithOK = true;
    accept();
}

void TfrmRow::btnCancelClick() {
    m_closedWithOK = false;
    reject();
}

// Edits the test identification in a dialog of its own, built from the table of fields. It returns
// 1 after OK and 2 after a cancel. The texts go into m_testInfo and reach the row only when the
// row dialog is closed with OK.
int TfrmRow::btnRow_TestInfoClick() {
    QDialog dlg(this);
    dlg.setObjectName("frmTestInfo");
    dlg.setWindowTitle(q(LookupText("frmTestInfo", "DefaultTitle", "Test identification")));
    auto* grid = new QGridLayout;
    std::vector<QLineEdit*> edits;
    int r = 0;
    for (const TTestInfoField& f : kTestInfoFields) {
        auto* l = new QLabel(q(LookupText("frmTestInfo", f.key, f.label)), &dlg);
        // f.field is a pointer to a member, so the table entry decides which text of m_testInfo is
        // shown; a new entry in the table needs no change here.
        auto* e = new QLineEdit(q(m_testInfo.*f.field), &dlg);
        e->setObjectName(QString("TestInfo_") + f.key);
        e->setMinimumWidth(360);
        l->setBuddy(e);
        grid->addWidget(l, r, 0);
        grid->addWidget(e, r++, 1);
        edits.push_back(e);
    }
    auto* ok = new QPushButton(q(LookupText("*", "btnOK", "OK")), &dlg);
    ok->setObjectName("btnOK");
    ok->setDefault(true);
    auto* cancel = new QPushButton(q(LookupText("*", "btnCancel", "Cancel")), &dlg);
    cancel->setObjectName("btnCancel");
    connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // A cancel returns before anything is copied, so m_testInfo keeps its former texts.
    if (RunModal(dlg) != QDialog::Accepted)
        return 2;
    // One line each: the row file holds a text per key.
    for (std::size_t k = 0; k < edits.size(); ++k) {
        std::string v = edits[k]->text().toStdString();
        std::replace(v.begin(), v.end(), '\n', ' ');
        std::replace(v.begin(), v.end(), '\r', ' ');
        // edits was filled in the order of kTestInfoFields, so the same k names the field and its
        // text.
        m_testInfo.*kTestInfoFields[k].field = Trim(v);
    }
    return 1;
}

// The password goes straight to the plant and not through the settings, so it does not wait for
// OK. No answer from the prompt ends the command, whereas an empty text is an answer and is passed
// on.
void TfrmRow::btnRow_PassWdClick() {
    if (m_row == nullptr)
        return;
    const std::optional<std::string> entered =
        m_prompts.password(this, LookupText("frmPasswd", "RowTitle", "Enter password for meas. series"));
    if (!entered)
        return;
    m_plant.setRowPassword(m_rowNr, *entered);
    reload();
}

// Adjusts the fields that depend on CO2 after a click. They need both the tick and a row below
// State 4; the hold and continue boxes follow the tick alone.
void TfrmRow::withCO2Click() {
    const int s = rowState();
    const bool on = withCO2->isChecked();
    CO2Mean->setEnabled(on && s < 4);
    // Reads the state just set for CO2Mean, so this line has to come after it; the EC71 must also
    // be present.
    storeEC71_T->setEnabled(CO2Mean->isEnabled() && config().EC71_Present);
    Row_LF2CO2->setEnabled(on && s < 4);
    btnRow_resetLF2CO2->setEnabled(on && s < 4);
    showHoldBoxes(on);
}

void TfrmRow::Row_O2LeakageAlarmClick() {
    Row_AlarmCount->setEnabled(Row_O2LeakageAlarm->isChecked());
    Row_AlarmHours->setEnabled(Row_O2LeakageAlarm->isChecked());
}

// Changes just the field; the row gets the default factor when the dialog is closed with OK.
void TfrmRow::btnRow_resetLF2CO2Click() {
    Row_LF2CO2->setText(q(RealToText(0, -3, config().DefLF2CO2_const1)));
}

// Reminds the operator, at each change that leaves a divider other than 1, what such a value is
// meant for. It only informs; whether the value is accepted is decided in fieldsValid.
void TfrmRow::Row_AttritionDividerChange() {
    if (m_loading || text(Row_AttritionDivider) == "1")
        return;
    infoBox(m_prompts, this,
            LookupText(kSection, "txtAttritionDivider",
                       "Please use a value other than 1 only for rows with very low O2-Attrition !"));
}

void TfrmRow::Row_AlarmHoursChange() {
    if (m_loading)
        return;
    const int hours = TextToInt(text(Row_AlarmHours));
    // Runs at each change of the text: typing 2 stays silent and a 5 after it makes 25 and brings
    // the message. The text is not corrected, so fieldsValid tests the same range again at OK, and
    // both limits have to be changed together.
    if (hours != kNoInt && hours >= 0 && hours <= 24)
        return;
    infoBox(m_prompts, this, FormatText(kSection, "txtAlarmHours", "Valid values are 0..%s", "24"));
}

} // namespace oxv::ui
