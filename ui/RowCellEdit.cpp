/*
 * Runs the modal dialog for one row cell and copies its fields back into the caller's TRowCell.
 * edit() loads the widgets, enables what row mode, cell mode and row state allow, and waits in
 * RunModal; the OK handler closes the dialog once fieldsValid() accepts the input. The cell is
 * written after that, so a cancelled dialog leaves it as it was. Numbers travel as text: the text
 * shown at load is kept, and a number field is converted back when its text differs from it. The
 * index look-up and the ThOD button write into fields, not into the cell.
 */
#include "RowCellEdit.h"

#include "CellsGrid.h"
#include "Modal.h"

#include "NumTools.h"
#include "Row.h"
#include "StringTools.h"
#include "Texts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace oxv::ui {

namespace {

constexpr const char* kSection = "frmRowCellEdit";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
// In the constructor the key is the widget's object name and the fallback its English design text,
// so a text without an entry keeps its design wording.
QString tx(const char* key, const QString& def) {
    return q(LookupText(kSection, key, def.toStdString()));
}
std::string text(const QLineEdit* e) {
    return e->text().toStdString();
}
std::string twoDecimals(double v) {
    return RealToText(0, -2, v);
}

} // namespace

// setColor without a colour group sets the active, inactive and disabled colours alike, so the
// grey also shows while the field is disabled.
void SetFieldEnabled(QLineEdit* field, bool on) {
    field->setEnabled(on);
    QPalette p = field->palette();
    p.setColor(QPalette::Base, on ? QColor(Qt::white) : QColor(0xD4, 0xD0, 0xC8));
    field->setPalette(p);
}

TfrmRowCellEdit::TfrmRowCellEdit(TUiPrompts& prompts, QWidget* parent) : QDialog(parent), m_prompts(prompts) {
    setObjectName("frmRowCellEdit");
    // These flags ask for a title without a close button. Esc still rejects the dialog, and does
    // so without passing btnCancelClick.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    // Makes a label and its edit field as children of the dialog, which therefore deletes them.
    // The label pointer comes in by reference, so the call fills the member while the field is the
    // return value.
    auto field = [&](const char* name, const char* label, QLabel*& lbl, const char* labelName) {
        lbl = new QLabel(label, this);
        lbl->setObjectName(labelName);
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        lbl->setBuddy(e);
        return e;
    };
    RowCell_Name = field("RowCell_Name", "Designation", lblRowCell_Name, "lblRowCell_Name");
    // The limit counts UTF-16 units, whereas edit() works on the UTF-8 text, where an umlaut takes
    // two bytes; edit() therefore cuts to 80 once more.
    RowCell_Name->setMaxLength(80);
    RowCell_Vol = field("RowCell_Vol", "Vol. (ml)", lblRowCell_Vol, "lblRowCell_Vol");
    RowCell_TS = field("RowCell_TS", "Dried matter (%)", lblRowCell_TS, "lblRowCell_TS");
    RowCell_Index = field("RowCell_Index", "Index", lblRowCell_Index, "lblRowCell_Index");
    RowCell_PTC = field("RowCell_PTC", "P(TC)  [mg/l]", lblRowCell_PTC, "lblRowCell_PTC");
    RowCell_BTH1 = field("RowCell_BTH1", "BTh1  [mg O2/mg]", lblRowCell_BTH1, "lblRowCell_BTH1");
    RowCell_Formula = field("RowCell_Formula", "Formula", lblRowCell_Formula, "lblRowCell_Formula");
    RowCell_Formula->setPlaceholderText("e.g. C7H5NaO2");
    RowCell_Nitrogen = new QComboBox(this);
    RowCell_Nitrogen->setObjectName("RowCell_Nitrogen");
    RowCell_Nitrogen->addItems({"NH4", "NO3"});
    RowCell_RefPTC =
        field("RowCell_RefPTC", "Reference P(TC)  [mg/l]", lblRowCell_RefPTC, "lblRowCell_RefPTC");
    RowCell_RefBTH1 =
        field("RowCell_RefBTH1", "Reference ThOD  [mg O2/mg]", lblRowCell_RefBTH1, "lblRowCell_RefBTH1");
    RowCell_RefFormula =
        field("RowCell_RefFormula", "Reference formula", lblRowCell_RefFormula, "lblRowCell_RefFormula");
    RowCell_RefFormula->setPlaceholderText("toxicity control only");
    RowCell_RefNitrogen = new QComboBox(this);
    RowCell_RefNitrogen->setObjectName("RowCell_RefNitrogen");
    RowCell_RefNitrogen->addItems({"NH4", "NO3"});
    btnRowCell_ThOD = new QPushButton("ThOD -> BTh1", this);
    btnRowCell_ThOD->setObjectName("btnRowCell_ThOD");
    lblRowCell_ThODValue = new QLabel(this);
    lblRowCell_ThODValue->setObjectName("lblRowCell_ThODValue");
    RowCell_Mode = new QGroupBox("Cell mode", this);
    RowCell_Mode->setObjectName("RowCell_Mode");
    m_modes = new QButtonGroup(this);
    auto* modeLayout = new QVBoxLayout(RowCell_Mode);
    // The position of an item is its button id and goes unchanged into TRowCell::Mode: 0 normal, 1
    // check, 2 blind, 3 reference. Reordering the items would change the meaning of stored cells.
    const char* items[] = {"normal", "check", "blind", "reference"};
    for (int k = 0; k < 4; ++k) {
        auto* r = new QRadioButton(items[k], RowCell_Mode);
        r->setObjectName(QString("RowCell_ModeItem%1").arg(k));
        m_modes->addButton(r, k);
        modeLayout->addWidget(r);
    }
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");

    auto* grid = new QGridLayout;
    QLabel* labels[] = {lblRowCell_Name, lblRowCell_Vol, lblRowCell_TS};
    QLineEdit* edits[] = {RowCell_Name, RowCell_Vol, RowCell_TS};
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(labels[r], r, 0);
        grid->addWidget(edits[r], r, 1, 1, 3);
    }
    grid->addWidget(RowCell_Mode, 3, 0, 3, 2);
    QLabel* checkLabels[] = {lblRowCell_Index, lblRowCell_PTC, lblRowCell_BTH1};
    QLineEdit* checkEdits[] = {RowCell_Index, RowCell_PTC, RowCell_BTH1};
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(checkLabels[r], 3 + r, 2);
        grid->addWidget(checkEdits[r], 3 + r, 3);
    }
    grid->addWidget(lblRowCell_Formula, 6, 0);
    grid->addWidget(RowCell_Formula, 6, 1);
    grid->addWidget(RowCell_Nitrogen, 6, 2);
    grid->addWidget(btnRowCell_ThOD, 6, 3);
    grid->addWidget(lblRowCell_ThODValue, 7, 0, 1, 4);
    grid->addWidget(lblRowCell_RefPTC, 8, 0);
    grid->addWidget(RowCell_RefPTC, 8, 1);
    grid->addWidget(lblRowCell_RefBTH1, 8, 2);
    grid->addWidget(RowCell_RefBTH1, 8, 3);
    grid->addWidget(lblRowCell_RefFormula, 9, 0);
    grid->addWidget(RowCell_RefFormula, 9, 1);
    grid->addWidget(RowCell_RefNitrogen, 9, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    // FormCreate: the texts.
    lblRowCell_Name->setText(tx("lblRowCell_Name", lblRowCell_Name->text()));
    lblRowCell_Vol->setText(tx("lblRowCell_Vol", lblRowCell_Vol->text()));
    lblRowCell_TS->setText(tx("lblRowCell_TS", lblRowCell_TS->text()));
    lblRowCell_Index->setText(tx("lblRowCell_Index", lblRowCell_Index->text()));
    lblRowCell_PTC->setText(tx("lblRowCell_PTC", lblRowCell_PTC->text()));
    lblRowCell_BTH1->setText(tx("lblRowCell_BTH1", lblRowCell_BTH1->text()));
    lblRowCell_RefPTC->setText(tx("lblRowCell_RefPTC", lblRowCell_RefPTC->text()));
    lblRowCell_RefBTH1->setText(tx("lblRowCell_RefBTH1", lblRowCell_RefBTH1->text()));
    lblRowCell_RefFormula->setText(tx("lblRowCell_RefFormula", lblRowCell_RefFormula->text()));
    lblRowCell_Formula->setText(tx("lblRowCell_Formula", lblRowCell_Formula->text()));
    btnRowCell_ThOD->setText(tx("btnRowCell_ThOD", btnRowCell_ThOD->text()));
    RowCell_Mode->setTitle(tx("RowCell_Mode", RowCell_Mode->title()));
    const std::vector<std::string> modeItems = SplitBar(LookupText(kSection, "RowCell_ModeItems", ""));
    if (modeItems.size() >= 4) { // no built-in default: the design items stay otherwise
        for (int k = 0; k < 4; ++k)
            m_modes->button(k)->setText(q(modeItems[static_cast<std::size_t>(k)]));
    }
    btnOK->setText(q(LookupText("*", "btnOK", "OK")));
    btnCancel->setText(q(LookupText("*", "btnCancel", "Cancel")));

    connect(btnOK, &QPushButton::clicked, this, &TfrmRowCellEdit::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmRowCellEdit::btnCancelClick);
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int) { RowCell_ModeClick(); });
    // textChanged also fires on setText, so loading a cell in edit() runs the look-up as well, not
    // just typing.
    connect(RowCell_Index, &QLineEdit::textChanged, this, [this] { RowCell_IndexChange(); });
    connect(btnRowCell_ThOD, &QPushButton::clicked, this, [this] { btnRowCell_ThODClick(); });
    // Shows the molar mass and ThOD, or the parser's message, while the formula is being typed.
    // For C7H5NaO2, 15 O atoms per molecule are 240 g O2 on 144.1 g, so the label reads about M =
    // 144.10 and ThOD = 1.67; NH4 or NO3 makes no difference without nitrogen in the formula.
    auto showThOD = [this] {
        std::string error;
        const std::string f = text(RowCell_Formula);
        // An empty formula is not parsed, so the label goes blank instead of showing an error.
        const auto parsed = f.empty() ? std::nullopt : ParseFormula(f, &error);
        lblRowCell_ThODValue->setText(
            f.empty() ? QString()
            : parsed  ? q("M = " + RealToPointText(2, MolarMass(*parsed)) +
                          " g/mol, ThOD = " + RealToPointText(2, ThOD(*parsed, nitrogen())) + " mg O2/mg")
                      : q(error));
    };
    connect(RowCell_Formula, &QLineEdit::textChanged, this, showThOD);
    connect(RowCell_Nitrogen, &QComboBox::currentIndexChanged, this, showThOD);
}

TNitrogenEnd TfrmRowCellEdit::nitrogen() const {
    return RowCell_Nitrogen->currentIndex() == 1 ? TNitrogenEnd::NO3 : TNitrogenEnd::NH4;
}

// Parses the formula afresh and does not rely on the label. A failed parse leaves BTh1 as it was
// and moves the focus to the formula.
bool TfrmRowCellEdit::btnRowCell_ThODClick() {
    std::string error;
    const auto f = ParseFormula(text(RowCell_Formula), &error);
    if (!f) {
        m_prompts.warning(this, error);
        RowCell_Formula->setFocus();
        return false;
    }
    // The figure goes in as rounded text. As that text differs from the one loaded, edit() reads
    // it back on OK, and the cell gets the rounded number.
    RowCell_BTH1->setText(q(RealToText(0, -4, ThOD(*f, nitrogen()))));
    return true;
}

// A mode outside 0 to 3 selects "normal". setChecked does not emit idClicked, so the caller has to
// run enableCheckFields() itself.
void TfrmRowCellEdit::setMode(int m) {
    if (QAbstractButton* b = m_modes->button(m >= 0 && m <= 3 ? m : 0))
        b->setChecked(true);
}

// checkedId() is -1 while no button is checked; that counts as normal.
int TfrmRowCellEdit::mode() const {
    return m_modes->checkedId() < 0 ? 0 : m_modes->checkedId();
}

// Derives the enabled fields from the checked mode and from whether the mode box is enabled. The
// box is disabled for a row of mode 1, which switches all these fields off. Index and the
// reference part belong to mode 1, the substance fields to modes 1 and 3.
void TfrmRowCellEdit::enableCheckFields() {
    const bool check = mode() == 1 && RowCell_Mode->isEnabled();
    // A reference cell (mode 3) has its amount and ThOD too: the verdicts' reference group is
    // made of those cells when no reference group is set.
    const bool substance = (mode() == 1 || mode() == 3) && RowCell_Mode->isEnabled();
    SetFieldEnabled(RowCell_Index, check);
    SetFieldEnabled(RowCell_PTC, substance);
    SetFieldEnabled(RowCell_BTH1, substance);
    SetFieldEnabled(RowCell_Formula, substance);
    RowCell_Nitrogen->setEnabled(substance);
    btnRowCell_ThOD->setEnabled(substance);
    for (QLineEdit* e : {RowCell_RefPTC, RowCell_RefBTH1, RowCell_RefFormula})
        SetFieldEnabled(e, check);
    RowCell_RefNitrogen->setEnabled(check);
}

// Order matters here: load the texts, set the mode, apply the general enabling, then the
// exceptions for the row's mode and state, since each later step overrides the earlier ones.
int TfrmRowCellEdit::edit(const TRow& row, TRowCell& cell, int rowMode, int rowState, int shownNumber) {
    // The index look-up reads the row through this pointer, so it is set before the index text is
    // loaded below.
    m_row = &row;
    // Esc closes the dialog without a handler of this class, so the flag must start as false; a
    // true left from an earlier call would store the fields.
    m_closedWithOK = false;
    RowCell_Name->setText(q(cell.Designation));
    const std::string shownVol = twoDecimals(cell.Vol), shownTS = twoDecimals(cell.TS);
    // A check cell's figures with their decimals (up to 5, as the ThOD button gives them).
    const std::string shownIndex = RealToText(0, -5, cell.Index), shownPTC = RealToText(0, -5, cell.PTC),
                      shownBTh1 = RealToText(0, -5, cell.BTh1);
    RowCell_Vol->setText(q(shownVol));
    RowCell_TS->setText(q(shownTS));
    setMode(cell.Mode);
    // Index goes in before P(TC) and BTh1. Its change signal copies the figures of a check cell
    // with the same index into those two fields, and the next two lines then put this cell's own
    // figures back.
    RowCell_Index->setText(q(shownIndex));
    RowCell_PTC->setText(q(shownPTC));
    RowCell_BTH1->setText(q(shownBTh1));
    // This may update the ThOD label with the nitrogen choice of the previous cell. If the choice
    // differs, the next line changes it and the label is computed again.
    RowCell_Formula->setText(q(cell.Formula));
    RowCell_Nitrogen->setCurrentIndex(cell.FormulaNO3 ? 1 : 0);
    const std::string shownRefPTC = twoDecimals(cell.RefPTC), shownRefBTh1 = RealToText(0, -4, cell.RefBTh1);
    RowCell_RefPTC->setText(q(shownRefPTC));
    RowCell_RefBTH1->setText(q(shownRefBTh1));
    RowCell_RefFormula->setText(q(cell.RefFormula));
    RowCell_RefNitrogen->setCurrentIndex(cell.RefFormulaNO3 ? 1 : 0);
    // An earlier call with a row state above 3 may have left the volume disabled, and
    // enableCheckFields() does not touch it.
    SetFieldEnabled(RowCell_Vol, true);
    if (rowMode == 1) {
        lblRowCell_Vol->setText(tx("lblRowCell_g", "Mass (g)"));
        // Cells of such a row have no cell mode. On OK this 0 is stored, which also clears the
        // formula and the reference part.
        setMode(0);
        RowCell_Mode->setEnabled(false);
        SetFieldEnabled(RowCell_TS, true);
    } else {
        lblRowCell_Vol->setText(tx("lblRowCell_Vol", "Vol. (ml)"));
        RowCell_Mode->setEnabled(true);
        SetFieldEnabled(RowCell_TS, false);
    }
    // Needs the final mode and the final state of the mode box, so it comes after the branch
    // above.
    enableCheckFields();
    // An AT4 cell's index names the sample its replicates share (optional).
    m_at4 = rowMode == 1;
    // Must follow enableCheckFields(), which has just disabled the index because the mode is 0.
    if (m_at4)
        SetFieldEnabled(RowCell_Index, true);
    // Comes last because it overrides all of the above. From state 4 on the designation stays
    // editable, and in a row of mode 1 the dried matter too; the disabled fields keep their loaded
    // text and so their values.
    if (rowState > 3) {
        SetFieldEnabled(RowCell_Vol, false);
        RowCell_Mode->setEnabled(false);
        SetFieldEnabled(RowCell_Index, false);
        SetFieldEnabled(RowCell_PTC, false);
        SetFieldEnabled(RowCell_BTH1, false);
        SetFieldEnabled(RowCell_Formula, false);
        RowCell_Nitrogen->setEnabled(false);
        btnRowCell_ThOD->setEnabled(false);
        for (QLineEdit* e : {RowCell_RefPTC, RowCell_RefBTH1, RowCell_RefFormula})
            SetFieldEnabled(e, false);
        RowCell_RefNitrogen->setEnabled(false);
    }
    setWindowTitle(q(LookupText(kSection, "DefaultTitle", "Edit cell") + ": " + IntToText(shownNumber)));
    RowCell_Name->setFocus();
    RunModal(*this);
    if (!m_closedWithOK)
        return 2;
    cell.Designation = CutText(text(RowCell_Name), 80);
    // The fields show numbers with two decimals: only a field the user changed is read back, so
    // an unchanged value keeps all its decimals (a check cell's index must match its group).
    auto readBack = [](const QLineEdit* e, const std::string& shown, double& value) {
        // Example: a volume of 432.124 is shown as 432.12. Left alone, the texts are equal and
        // 432.124 stays; changed to 432.5, the new text is converted.
        if (text(e) != shown)
            value = TextToReal(text(e));
    };
    readBack(RowCell_Vol, shownVol, cell.Vol);
    readBack(RowCell_TS, shownTS, cell.TS);
    cell.Mode = mode();
    // Index, P(TC) and BTh1 are read back in every mode, so a cell switched to normal keeps these
    // figures unless their text was changed.
    readBack(RowCell_Index, shownIndex, cell.Index);
    readBack(RowCell_PTC, shownPTC, cell.PTC);
    readBack(RowCell_BTH1, shownBTh1, cell.BTh1);
    const bool substance = cell.Mode == 1 || cell.Mode == 3;
    // A formula is kept for the modes that have a substance; OK in mode 0 or 2 drops it together
    // with its nitrogen choice.
    cell.Formula = substance ? Trim(text(RowCell_Formula)) : std::string();
    cell.FormulaNO3 = substance && nitrogen() == TNitrogenEnd::NO3;
    // The reference part of a toxicity control: an empty field is none.
    auto optional = [](const QLineEdit* e, const std::string& shown, double& value) {
        if (text(e) == shown)
            return;
        // Clearing a field that held 50 gives kNoReal, and " 40 " gives 40.
        value = Trim(text(e)).empty() ? kNoReal : TextToReal(Trim(text(e)));
    };
    if (cell.Mode == 1) {
        optional(RowCell_RefPTC, shownRefPTC, cell.RefPTC);
        optional(RowCell_RefBTH1, shownRefBTh1, cell.RefBTh1);
        cell.RefFormula = Trim(text(RowCell_RefFormula));
        cell.RefFormulaNO3 = RowCell_RefNitrogen->currentIndex() == 1;
    } else {
        // A cell that is not, or no longer, a check cell must not carry a reference part, so even
        // unchanged values are cleared.
        cell.RefPTC = cell.RefBTh1 = kNoReal;
        cell.RefFormula.clear();
        cell.RefFormulaNO3 = false;
    }
    return 1;
}

// Checks in a fixed order and stops at the first bad field, so the operator sees one message at a
// time. The general fields come first, then those of the chosen mode; fields of another mode are
// not checked.
bool TfrmRowCellEdit::fieldsValid() {
    auto refuse = [&](QLineEdit* e) {
        m_prompts.warning(this,
                          InvalidFieldText(LookupText("*", "InvalidValue", "Invalid value entered !"), e));
        e->setFocus();
        return false;
    };
    // "|" separates the fields of the cell's line in the row file; a line break would end it.
    if (text(RowCell_Name).find_first_of("|\r\n") != std::string::npos) {
        m_prompts.warning(this, LookupText(kSection, "InvalidDesignation",
                                           "The designation may not contain \"|\" or line breaks !"));
        RowCell_Name->setFocus();
        return false;
    }
    const double vol = TextToReal(text(RowCell_Vol));
    if (IsNoValue(vol) || vol <= 0)
        return refuse(RowCell_Vol);
    // Unlike the volume, dried matter may be 0.
    const double ts = TextToReal(text(RowCell_TS));
    if (IsNoValue(ts) || ts < 0)
        return refuse(RowCell_TS);
    // In a row of mode 1 the index may stay blank, but text that is not a number is refused.
    if (m_at4 && !Trim(text(RowCell_Index)).empty() && !IsRealText(Trim(text(RowCell_Index))))
        return refuse(RowCell_Index);
    if (mode() == 1) {
        // A formula must parse; the message names the position.
        if (!text(RowCell_Formula).empty()) {
            std::string error;
            if (!ParseFormula(text(RowCell_Formula), &error)) {
                m_prompts.warning(this, error);
                RowCell_Formula->setFocus();
                return false;
            }
        }
        // Any number will do as index, 0 and negative ones included; it serves as a group key, not
        // as an amount.
        if (!IsRealText(text(RowCell_Index)))
            return refuse(RowCell_Index);
        const double ptc = TextToReal(text(RowCell_PTC));
        if (IsNoValue(ptc) || ptc <= 0)
            return refuse(RowCell_PTC);
        const double bth1 = TextToReal(text(RowCell_BTH1));
        if (IsNoValue(bth1) || bth1 <= 0)
            return refuse(RowCell_BTH1);
        // The reference part: each field empty or a number above 0, the formula one that parses,
        // an amount with its ThOD or its formula.
        for (QLineEdit* e : {RowCell_RefPTC, RowCell_RefBTH1}) {
            const std::string t = Trim(text(e));
            if (!t.empty() && (!IsRealText(t) || TextToReal(t) <= 0))
                return refuse(e);
        }
        if (!Trim(text(RowCell_RefFormula)).empty()) {
            std::string error;
            if (!ParseFormula(Trim(text(RowCell_RefFormula)), &error)) {
                m_prompts.warning(this, error);
                RowCell_RefFormula->setFocus();
                return false;
            }
        }
        // An amount of 50 with neither ThOD nor formula is refused at the ThOD field; with a
        // formula it passes, and RefBTh1 may stay empty. A ThOD without an amount is accepted.
        if (!Trim(text(RowCell_RefPTC)).empty() && Trim(text(RowCell_RefBTH1)).empty() &&
            Trim(text(RowCell_RefFormula)).empty())
            return refuse(RowCell_RefBTH1);
    } else if (mode() == 3) {
        // A reference cell's amount and ThOD are optional; given, they are numbers above 0.
        for (QLineEdit* e : {RowCell_PTC, RowCell_BTH1}) {
            const std::string t = Trim(text(e));
            if (!t.empty() && (!IsRealText(t) || TextToReal(t) <= 0))
                return refuse(e);
        }
        if (!Trim(text(RowCell_Formula)).empty()) {
            std::string error;
            if (!ParseFormula(Trim(text(RowCell_Formula)), &error)) {
                m_prompts.warning(this, error);
                RowCell_Formula->setFocus();
                return false;
            }
        }
    }
    return true;
}

// A refused field leaves the dialog open with its input intact. The flag is what edit() looks at
// after RunModal.
void TfrmRowCellEdit::btnOKClick() {
    if (!fieldsValid())
        return;
    m_closedWithOK = true;
    accept();
}

void TfrmRowCellEdit::btnCancelClick() {
    m_closedWithOK = false;
    reject();
}

// Switching the mode just enables or greys the fields. Their texts stay, so switching back before
// OK brings nothing to retype.
void TfrmRowCellEdit::RowCell_ModeClick() {
    enableCheckFields();
}

// Takes over amount and ThOD from a check cell of the row with the same index, so a group's
// figures need typing once. It runs at every keystroke: typing 12 looks up 1, then 12. Without a
// match both fields stay as they are.
void TfrmRowCellEdit::RowCell_IndexChange() {
    const double index = TextToReal(text(RowCell_Index));
    if (IsNoValue(index) || m_row == nullptr)
        return;
    // Row cells count from 1, and the minimum keeps the loop inside the array whatever NrCells
    // says.
    for (int i = 1; i <= std::min(m_row->NrCells, kMaxRowCells); ++i) {
        const TRowCell& rc = m_row->RowCells[static_cast<std::size_t>(i)];
        // The comparison is exact, which is why the index is shown with more decimals than the
        // volume and left unconverted when unchanged.
        if (rc.Mode != 1 || rc.Index != index)
            continue;
        // The loop goes on after a match, so with several matching cells the figures of the last
        // one stand.
        RowCell_PTC->setText(q(RealToText(0, -5, rc.PTC)));
        RowCell_BTH1->setText(q(RealToText(0, -5, rc.BTh1)));
    }
}

} // namespace oxv::ui
