/*
 * Chooses a measurement series, edits how its curves are drawn and opens the graph window for it.
 * GrPageEnter() fills the series box and m_rows in parallel, and grRowChange() copies the chosen
 * row's settings into the fields. The curve buttons change the row at once through
 * changeSelected(), which passes a function to the host, and then rebuild the list. Ranges, axis
 * texts and legend reach the row when btnPreviewClick() has run its checks. The graph window calls
 * back for selectedRow() and fields(), so it works with what the page holds at that moment.
 */
#include "GraphPage.h"

#include "CellsGrid.h"
#include "GraphicWindow.h"

#include "Config.h"
#include "LiveSeries.h"
#include "NumTools.h"
#include "PlantCommands.h"
#include "Row.h"
#include "StringTools.h"
#include "Texts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>

namespace oxv::ui {

namespace {

constexpr const char* kSection = "frmMain";
// Property holding the built-in caption. translate() uses it as the default each time, so after a
// second language change a missing key gives the built-in text, not the previous translation.
constexpr const char* kDesignText = "designText";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QLineEdit* e) {
    return e->text().toStdString();
}

// QFontInfo describes the font the system really matched, which may differ from the one asked for;
// when that match is not fixed pitch, the system's own fixed font is taken.
QFont listFont() {
    QFont f("Courier New");
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    if (!QFontInfo(f).fixedPitch())
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return f;
}

std::vector<std::string> parts(const std::string& text) {
    std::vector<std::string> p;
    for (const std::string& x : SplitBar(text))
        p.push_back(Trim(x));
    return p;
}

} // namespace

// host and prompts are kept as references and must outlive the page. rowsListIndex may be empty;
// GrPageEnter() then acts as if nothing were chosen on the rows page. translate() comes last, when
// the widgets it sets exist.
TGraphPage::TGraphPage(TMainWindowHost& host, TUiPrompts& prompts, std::function<int()> rowsListIndex,
                       QWidget* parent)
    : QWidget(parent), m_host(host), m_prompts(prompts), m_rowsListIndex(std::move(rowsListIndex)) {
    setObjectName("GrPage");
    // Adds the label to m_labels, the list translate() walks; a label left out of it would keep
    // its built-in caption.
    auto label = [&](const char* name, const char* text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->setProperty(kDesignText, QString(text));
        m_labels.push_back(l);
        return l;
    };
    auto edit = [&](const char* name, int width) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        if (width > 0)
            e->setMaximumWidth(width);
        return e;
    };
    auto button = [&](const char* name, const char* text, void (TGraphPage::*handler)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setProperty(kDesignText, QString(text));
        connect(b, &QPushButton::clicked, this, handler);
        m_buttons.push_back(b);
        return b;
    };

    auto* top = new QHBoxLayout(this);
    // Left: the row box and the curve list with its buttons.
    auto* left = new QVBoxLayout;
    auto* rowLine = new QHBoxLayout;
    rowLine->addWidget(label("lblgrRow", "Meas. series:"));
    grRow = new QComboBox(this);
    grRow->setObjectName("grRow");
    grRow->setMinimumWidth(260);
    // activated is emitted for a choice by the user and not for setCurrentIndex(), so
    // GrPageEnter() has to call grRowChange() itself.
    connect(grRow, &QComboBox::activated, this, [this](int) { grRowChange(); });
    rowLine->addWidget(grRow, 1);
    left->addLayout(rowLine);
    left->addWidget(label("lblgrCellList", "Curves:"));
    grCellList = new QListWidget(this);
    grCellList->setObjectName("grCellList");
    grCellList->setFont(listFont());
    connect(grCellList, &QListWidget::itemDoubleClicked, this, [this] { grCellListDblClick(); });
    left->addWidget(grCellList, 1);
    auto* buttons = new QGridLayout;
    buttons->addWidget(button("btngrSelectAll", "select all", &TGraphPage::btngrSelectAllClick), 0, 0);
    buttons->addWidget(button("btngrDeselectAll", "deselect all", &TGraphPage::btngrDeselectAllClick), 0, 1);
    buttons->addWidget(button("btngrToggle", "toggle", &TGraphPage::btngrToggleClick), 0, 2);
    buttons->addWidget(button("btnYAxe", "Y-Axe (L/R)", &TGraphPage::btnYAxeClick), 0, 3);
    buttons->addWidget(button("btngrLine", "Linestyle", &TGraphPage::btngrLineClick), 1, 0);
    buttons->addWidget(button("btngrColor", "Color", &TGraphPage::btngrColorClick), 1, 1);
    auto* symbols = new QHBoxLayout;
    symbols->addWidget(button("btngrSymbol", "Symbol", &TGraphPage::btngrSymbolClick));
    // Shares its handler with the Symbol button: both step to the next symbol.
    QPushButton* plus = button("btngrSymbol_Plus", "+", &TGraphPage::btngrSymbolClick);
    QPushButton* minus = button("btngrSymbol_Minus", "--", &TGraphPage::btngrSymbol_MinusClick);
    plus->setMaximumWidth(30);
    minus->setMaximumWidth(30);
    symbols->addWidget(plus);
    symbols->addWidget(minus);
    buttons->addLayout(symbols, 1, 2);
    auto* legend = new QHBoxLayout;
    QPushButton* col1 = button("btngrLegendCol1", "1", &TGraphPage::btngrLegendCol1Click);
    QPushButton* col2 = button("btngrLegendCol2", "2", &TGraphPage::btngrLegendCol2Click);
    col1->setMaximumWidth(30);
    col2->setMaximumWidth(30);
    legend->addWidget(col1);
    legend->addWidget(col2);
    cbLCS = new QCheckBox("for all selected", this);
    cbLCS->setObjectName("cbLCS");
    legend->addWidget(cbLCS);
    buttons->addLayout(legend, 1, 3);
    left->addLayout(buttons);
    top->addLayout(left, 1);

    // Right: x range, y axes, legend position, preview.
    auto* right = new QVBoxLayout;
    auto* x = new QGridLayout;
    x->addWidget(label("lblxMin", "Start d/t"), 0, 0);
    xMinD = edit("xMinD", 100);
    xMinT = edit("xMinT", 80);
    x->addWidget(xMinD, 0, 1);
    x->addWidget(xMinT, 0, 2);
    x->addWidget(label("lblxMax", "Stop d/t"), 1, 0);
    xMaxD = edit("xMaxD", 100);
    xMaxT = edit("xMaxT", 80);
    x->addWidget(xMaxD, 1, 1);
    x->addWidget(xMaxT, 1, 2);
    x->addWidget(label("lblxDelta", "Delta d/t"), 2, 0);
    xDelta = edit("xDelta", 100);
    x->addWidget(xDelta, 2, 1);
    xDeltaSI = new QComboBox(this);
    xDeltaSI->setObjectName("xDeltaSI");
    x->addWidget(xDeltaSI, 2, 2);
    right->addLayout(x);
    // The four edit pointers come in by reference and are set here, so the helper must have run
    // for both axes before the edits are connected below.
    auto axisGroup = [&](const char* name, const char* title, QLineEdit*& mn, QLineEdit*& mx, QLineEdit*& d,
                         QLineEdit*& t, const char* suffix) {
        auto* g = new QGroupBox(title, this);
        g->setObjectName(name);
        auto* l = new QGridLayout(g);
        const std::string sfx = suffix;
        auto lab = [&](const char* key, const char* text, int r) {
            auto* w = new QLabel(text, g);
            w->setObjectName(q(std::string(key) + sfx));
            w->setProperty(kDesignText, QString(text));
            // Both axes share one translation per caption: the label "lblyMin_2" keeps a name of
            // its own, while its textKey "lblyMin" is what translate() looks up.
            w->setProperty("textKey", QString(key));
            m_labels.push_back(w);
            l->addWidget(w, r, 0);
        };
        lab("lblyMin", "Min", 0);
        lab("lblyMax", "Max", 1);
        lab("lblyDelta", "Delta", 2);
        lab("lblyText", "Text", 3);
        const std::string base = std::string(name) == "y1" ? "y" : "y2";
        mn = new QLineEdit(g);
        mn->setObjectName(q(base + "Min"));
        mx = new QLineEdit(g);
        mx->setObjectName(q(base + "Max"));
        d = new QLineEdit(g);
        d->setObjectName(q(base + "Delta"));
        t = new QLineEdit(g);
        t->setObjectName(q(base + "Text"));
        l->addWidget(mn, 0, 1);
        l->addWidget(mx, 1, 1);
        l->addWidget(d, 2, 1);
        l->addWidget(t, 3, 1);
        return g;
    };
    y1 = axisGroup("y1", "Y-Axe (left)", yMin, yMax, yDelta, yText, "");
    y2 = axisGroup("y2", "Y-Axe (right)", y2Min, y2Max, y2Delta, y2Text, "_2");
    right->addWidget(y1);
    right->addWidget(y2);
    cbAutoScale = new QCheckBox("Autoscale", this);
    cbAutoScale->setObjectName("cbAutoScale");
    // Ticked before the connection below exists, so the handler does not run while the page is
    // still being built.
    cbAutoScale->setChecked(true);
    connect(cbAutoScale, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            applyAutoScale();
    });
    right->addWidget(cbAutoScale);
    // A range typed by the operator is kept: autoscale goes off.
    for (QLineEdit* e : {xMinD, xMinT, xMaxD, xMaxT, xDelta, yMin, yMax, yDelta, y2Min, y2Max, y2Delta})
        connect(e, &QLineEdit::textEdited, this, [this] { cbAutoScale->setChecked(false); });
    legLeftRight = new QGroupBox("Legend position", this);
    legLeftRight->setObjectName("legLeftRight");
    auto* legLayout = new QGridLayout(legLeftRight);
    // Radio buttons with the same parent exclude one another. The two groups split the four, so
    // left or right can be chosen independently of top or bottom.
    m_legLeftRight = new QButtonGroup(this);
    m_legTopBottom = new QButtonGroup(this);
    const char* lr[] = {"left", "right"};
    const char* tb[] = {"top", "bottom"};
    for (int k = 0; k < 2; ++k) {
        auto* a = new QRadioButton(lr[k], legLeftRight);
        a->setObjectName(QString("legLeftRightItem%1").arg(k));
        m_legLeftRight->addButton(a, k);
        legLayout->addWidget(a, k, 0);
        auto* b = new QRadioButton(tb[k], legLeftRight);
        b->setObjectName(QString("legTopBottomItem%1").arg(k));
        m_legTopBottom->addButton(b, k);
        legLayout->addWidget(b, k, 1);
    }
    m_legLeftRight->button(0)->setChecked(true);
    m_legTopBottom->button(0)->setChecked(true);
    right->addWidget(legLeftRight);
    btnPreview = button("btnPreview", "Preview", &TGraphPage::btnPreviewClick);
    btnPreview->setDefault(true);
    btnPreview->setToolTip("Display graphic preview");
    right->addWidget(btnPreview);
    right->addStretch(1);
    top->addLayout(right);

    // An open graph window follows the fields as they are typed.
    for (QLineEdit* e : {xMinD, xMinT, xMaxD, xMaxT, xDelta, yMin, yMax, yDelta, y2Min, y2Max, y2Delta})
        connect(e, &QLineEdit::textChanged, this, [this] {
            if (frmGraphic != nullptr && frmGraphic->isVisible())
                frmGraphic->update();
        });
    translate();
}

void TGraphPage::translate() {
    for (QLabel* l : m_labels) {
        const QString key =
            l->property("textKey").isValid() ? l->property("textKey").toString() : l->objectName();
        l->setText(
            q(LookupText(kSection, key.toStdString(), l->property(kDesignText).toString().toStdString())));
    }
    for (QPushButton* b : m_buttons) {
        // The language file spells the deselect key with a capital S.
        const std::string key =
            b->objectName() == "btngrDeselectAll" ? "btngrDeSelectAll" : b->objectName().toStdString();
        // These buttons show fixed signs or digits. The underscore in the prefix matters:
        // "btngrSymbol" itself does not match and is translated.
        if (b->objectName().startsWith("btngrSymbol_") || b->objectName().startsWith("btngrLegendCol"))
            continue;
        b->setText(q(LookupText(kSection, key, b->property(kDesignText).toString().toStdString())));
    }
    btnPreview->setToolTip(q(LookupText(kSection, "btnPreviewHint", "Display graphic preview")));
    y1->setTitle(q(LookupText(kSection, "y1", "Y-Axe (left)")));
    y2->setTitle(q(LookupText(kSection, "y2", "Y-Axe (right)")));
    cbLCS->setText(q(LookupText(kSection, "cbLCS", "for all selected")));
    cbAutoScale->setText(q(LookupText(kSection, "cbAutoScale", "Autoscale")));
    cbLCS->setChecked(false);
    legLeftRight->setTitle(q(LookupText(kSection, "legLeftRight", "Legend position")));
    const std::vector<std::string> si = parts(LookupText(kSection, "xDeltaSIItems", "min|h|d"));
    // clear() loses the index, so it is saved first. On the first call the box is empty, the index
    // is -1 and entry 1 ("h" in the default text) is chosen.
    const int unit = xDeltaSI->currentIndex();
    xDeltaSI->clear();
    // Three entries are made even when the text lists fewer, with empty names for the rest,
    // because the index, not the name, is stored as the unit.
    for (int k = 0; k < 3; ++k)
        xDeltaSI->addItem(q(k < static_cast<int>(si.size()) ? si[static_cast<size_t>(k)] : ""));
    xDeltaSI->setCurrentIndex(unit >= 0 ? unit : 1);
    const std::vector<std::string> lr = parts(LookupText(kSection, "legLeftRightItems", "left|right"));
    const std::vector<std::string> tb = parts(LookupText(kSection, "legTopBottomItems", "top|bottom"));
    for (int k = 0; k < 2; ++k) {
        if (k < static_cast<int>(lr.size()))
            m_legLeftRight->button(k)->setText(q(lr[static_cast<size_t>(k)]));
        if (k < static_cast<int>(tb.size()))
            m_legTopBottom->button(k)->setText(q(tb[static_cast<size_t>(k)]));
    }
}

// Returns the row behind the box's current entry, or null. The pointer in m_rows may be stale, so
// it is compared by address with the host's present list and handed out after a match, without
// being followed here. Fetch it anew for each action instead of keeping it.
const TRow* TGraphPage::selectedRow() const {
    const int k = grRow->currentIndex();
    if (k < 0 || k >= static_cast<int>(m_rows.size()))
        return nullptr;
    // A row deleted since the page was entered is no longer offered.
    const TRow* row = m_rows[static_cast<size_t>(k)];
    for (const TRow* r : m_host.rowList())
        if (r == row)
            return row;
    return nullptr;
}

// Changes to a row go through here. The host gets the row's UniqueNr, read under a scope that
// closes before the host is called; 0 counts as no row and the change is dropped. Callers that
// fill their own variables inside the function, such as grCellListRefresh(), rely on it having run
// when this returns.
void TGraphPage::changeSelected(const std::function<void(TRow&)>& change) {
    const TRow* row = selectedRow();
    int uniqueNr = 0;
    if (row != nullptr) {
        const TRowsReadScope read;
        uniqueNr = row->UniqueNr;
    }
    if (uniqueNr != 0)
        m_host.changeGraphSettings(uniqueNr, change);
}

// A snapshot of the texts as typed, unchecked. No selection (-1) in the unit box or a legend group
// becomes 0, so the numbers can serve as indexes.
TGraphFields TGraphPage::fields() const {
    TGraphFields f;
    f.xMinD = s(xMinD);
    f.xMinT = s(xMinT);
    f.xMaxD = s(xMaxD);
    f.xMaxT = s(xMaxT);
    f.xDelta = s(xDelta);
    f.xDeltaSI = std::max(0, xDeltaSI->currentIndex());
    f.yMin = s(yMin);
    f.yMax = s(yMax);
    f.yDelta = s(yDelta);
    f.yText = s(yText);
    f.y2Min = s(y2Min);
    f.y2Max = s(y2Max);
    f.y2Delta = s(y2Delta);
    f.y2Text = s(y2Text);
    f.legendLeftRight = std::max(0, m_legLeftRight->checkedId());
    f.legendTopBottom = std::max(0, m_legTopBottom->checkedId());
    return f;
}

// Rebuilds the page from the host's present rows. Fields and curve list are emptied first, so
// nothing of a former series stays when no row can be chosen.
void TGraphPage::GrPageEnter() {
    grRow->clear();
    m_rows.clear();
    for (QLineEdit* e :
         {xMinD, xMinT, xMaxD, xMaxT, xDelta, yMin, yMax, yDelta, yText, y2Min, y2Max, y2Delta, y2Text})
        e->clear();
    grCellList->clear();
    const std::vector<const TRow*> list = m_host.rowList();
    std::vector<std::string> names;
    // An index into m_rows, not into list, since templates and rows without a creation time are
    // left out. With a template, a row in another state and a row in State 4, in that order,
    // running becomes 1.
    int running = -1;
    {
        const TRowsReadScope read;
        for (const TRow* r : list)
            if (r != nullptr && !r->isTemplate && r->Created > 0) {
                if (running < 0 && r->State == 4)
                    running = static_cast<int>(m_rows.size());
                m_rows.push_back(r);
                names.push_back(r->Name);
            }
    }
    for (const std::string& name : names)
        grRow->addItem(q(name));
    // The index from the rows page is used unchanged for this box, so both lists have to hold the
    // same rows in the same order.
    int index = m_rowsListIndex ? m_rowsListIndex() : -1;
    // Nothing chosen on the rows page: the first running series, else the first series.
    if (index < 0 || index >= grRow->count()) {
        index = running >= 0 ? running : grRow->count() > 0 ? 0 : -1;
    }
    grRow->setCurrentIndex(index);
    if (selectedRow() != nullptr)
        grRowChange();
}

// Refreshing the list may write defaults into the row, so it comes before the row's settings are
// read. Without a row the fields keep their contents.
void TGraphPage::grRowChange() {
    grCellListRefresh();
    const TRow* row = selectedRow();
    if (row == nullptr)
        return;
    TGraphFields f;
    {
        const TRowsReadScope read;
        f = FieldsFromRow(*row);
    }
    xMinD->setText(q(f.xMinD));
    xMinT->setText(q(f.xMinT));
    xMaxD->setText(q(f.xMaxD));
    xMaxT->setText(q(f.xMaxT));
    xDelta->setText(q(f.xDelta));
    xDeltaSI->setCurrentIndex(f.xDeltaSI);
    // button() returns null for an unknown id, so the row's legend values must be 0 or 1 here.
    m_legLeftRight->button(f.legendLeftRight)->setChecked(true);
    m_legTopBottom->button(f.legendTopBottom)->setChecked(true);
    yMin->setText(q(f.yMin));
    yMax->setText(q(f.yMax));
    yDelta->setText(q(f.yDelta));
    yText->setText(q(f.yText));
    y2Min->setText(q(f.y2Min));
    y2Max->setText(q(f.y2Max));
    y2Delta->setText(q(f.y2Delta));
    y2Text->setText(q(f.y2Text));
    // Autoscale then replaces the ranges just filled in; axis texts and legend stay those of the
    // row.
    if (cbAutoScale->isChecked())
        applyAutoScale();
}

bool TGraphPage::autoScale() const {
    return cbAutoScale->isChecked();
}

// Turning it on reaches applyAutoScale() through the toggled signal. When the box is ticked
// already there is no signal, and the ranges stay as they are.
void TGraphPage::setAutoScale(bool on) {
    cbAutoScale->setChecked(on);
}

// Starts from the current fields, so whatever AutoScaleGraphFields() leaves alone comes back
// unchanged. The axis texts and the legend are not written back.
void TGraphPage::applyAutoScale() {
    const TRow* row = selectedRow();
    if (row == nullptr)
        return;
    TGraphFields f = fields();
    {
        const TRowsReadScope read;
        AutoScaleGraphFields(*row, f, CurrentTime());
    }
    const QSignalBlocker b1(xDeltaSI);
    // setText() emits textChanged but not textEdited: a visible graph window is redrawn, while
    // autoscale is not switched off as it is by typing.
    xMinD->setText(q(f.xMinD));
    xMinT->setText(q(f.xMinT));
    xMaxD->setText(q(f.xMaxD));
    xMaxT->setText(q(f.xMaxT));
    xDelta->setText(q(f.xDelta));
    xDeltaSI->setCurrentIndex(f.xDeltaSI);
    yMin->setText(q(f.yMin));
    yMax->setText(q(f.yMax));
    yDelta->setText(q(f.yDelta));
    y2Min->setText(q(f.y2Min));
    y2Max->setText(q(f.y2Max));
    y2Delta->setText(q(f.y2Delta));
}

// Reloads just the y fields from the row: slots 4 to 6 hold minimum, maximum and step of the left
// axis, 7 to 9 those of the right, and texts 2 and 3 the axis texts. btnPreviewClick() writes the
// same slots.
void TGraphPage::SetYValues() {
    const TRow* row = selectedRow();
    if (row == nullptr)
        return;
    const TRowsReadScope read; // memory only: the fields are filled from the row
    yMin->setText(q(RealToText(-20, -5, row->YValues[4])));
    yMax->setText(q(RealToText(-20, -5, row->YValues[5])));
    yDelta->setText(q(RealToText(-20, -5, row->YValues[6])));
    yText->setText(q(row->YTexts[2]));
    y2Min->setText(q(RealToText(-20, -5, row->YValues[7])));
    y2Max->setText(q(RealToText(-20, -5, row->YValues[8])));
    y2Delta->setText(q(RealToText(-20, -5, row->YValues[9])));
    y2Text->setText(q(row->YTexts[3]));
}

// Gets the lines through changeSelected(), not by a plain read, because listing can change the
// row. clear() also drops the current line; keepSelection() is there to restore it.
void TGraphPage::grCellListRefresh() {
    if (selectedRow() == nullptr)
        return;
    grCellList->clear();
    // The list gives the curves without settings their defaults (kept in the row).
    std::vector<std::string> lines;
    const int firstCell = config().firstCell;
    changeSelected([&](TRow& row) { lines = CurveListLines(row, firstCell); });
    for (const std::string& line : lines)
        grCellList->addItem(q(line));
}

// line is the position noted before the change. A negative or too large one selects nothing; the
// focus goes back to the list in either case, so work can go on by keyboard.
void TGraphPage::keepSelection(int line) {
    grCellListRefresh();
    if (line >= 0 && line < grCellList->count())
        grCellList->setCurrentRow(line);
    grCellList->setFocus();
}

void TGraphPage::grCellListDblClick() {
    btngrToggleClick();
}

void TGraphPage::btngrToggleClick() {
    const int line = grCellList->currentRow();
    if (selectedRow() == nullptr || line < 0)
        return;
    changeSelected([line](TRow& row) { ToggleCurve(row, line); });
    keepSelection(line);
}

void TGraphPage::btngrSelectAllClick() {
    if (selectedRow() != nullptr) {
        const int line = grCellList->currentRow();
        changeSelected([](TRow& row) { SelectAllCurves(row); });
        keepSelection(line);
    }
}

void TGraphPage::btngrDeselectAllClick() {
    if (selectedRow() != nullptr) {
        const int line = grCellList->currentRow();
        changeSelected([](TRow& row) { DeselectAllCurves(row); });
        keepSelection(line);
    }
}

// Shared by the axis, line, colour, symbol and legend buttons. A current line is required even
// when the change is meant for the selected curves together.
void TGraphPage::changeProperty(TCurveProperty property) {
    const int line = grCellList->currentRow();
    if (selectedRow() == nullptr || line < 0)
        return;
    const bool forAllSelected = cbLCS->isChecked();
    changeSelected([&](TRow& row) { ChangeCurveProperty(row, line, property, forAllSelected); });
    keepSelection(line);
}

void TGraphPage::btnYAxeClick() {
    changeProperty(TCurveProperty::Axis);
}
void TGraphPage::btngrLineClick() {
    changeProperty(TCurveProperty::LineStyle);
}
void TGraphPage::btngrColorClick() {
    changeProperty(TCurveProperty::Colour);
}
void TGraphPage::btngrSymbolClick() {
    changeProperty(TCurveProperty::SymbolNext);
}
void TGraphPage::btngrSymbol_MinusClick() {
    changeProperty(TCurveProperty::SymbolPrevious);
}
void TGraphPage::btngrLegendCol1Click() {
    changeProperty(TCurveProperty::LegendColumn1);
}
void TGraphPage::btngrLegendCol2Click() {
    changeProperty(TCurveProperty::LegendColumn2);
}

// Returns ok unchanged; when it is false, the warning comes first and the field then gets the
// focus. Joined with || in btnPreviewClick(), the checks stop at the first bad field, so one
// warning appears.
bool TGraphPage::checkField(bool ok, QWidget* field) {
    if (ok)
        return true;
    m_prompts.warning(this,
                      InvalidFieldText(LookupText("*", "InvalidValue", "Invalid value entered !"), field));
    field->setFocus();
    return false;
}

// Works in a fixed order: autoscale, check, store, show. A failed check returns before the row's
// ranges are changed or the window is opened.
void TGraphPage::btnPreviewClick() {
    const TRow* row = selectedRow();
    if (row == nullptr) {
        m_prompts.warning(this, LookupText("uMain", "NoRowSelected", "No row selected !"));
        grRow->setFocus();
        return;
    }
    if (cbAutoScale->isChecked())
        applyAutoScale();
    // Date and time are joined and read as one text; Trim() drops the blank left over when one of
    // them is empty. A result of 0 counts as unreadable in the checks.
    const TDateTime start = DateTimeParse(Trim(s(xMinD) + " " + s(xMinT)));
    const TDateTime end = DateTimeParse(Trim(s(xMaxD) + " " + s(xMaxT)));
    // A range of zero width cannot be scaled: refused like an unreadable end.
    if (!checkField(start != 0, xMinD) || !checkField(end != 0 && end != start, xMaxD) ||
        !checkField(IsRealText(s(xDelta)), xDelta) || !checkField(IsRealText(s(yMin)), yMin) ||
        !checkField(IsRealText(s(yMax)), yMax) || !checkField(IsRealText(s(yDelta)), yDelta) ||
        !checkField(s(yText).find_first_of("|\r\n") == std::string::npos, yText) ||
        !checkField(s(y2Text).find_first_of("|\r\n") == std::string::npos, y2Text))
        return;

    // The page's ranges and legend become the row's graph settings (saved with the row).
    TXValues x;
    // Date and time are stored apart; a part that cannot be read on its own becomes 0.
    x.startDate = DateParse(Trim(s(xMinD))).value_or(0);
    x.startTime = TimeParse(Trim(s(xMinT))).value_or(0);
    x.endDate = DateParse(Trim(s(xMaxD))).value_or(0);
    x.endTime = TimeParse(Trim(s(xMaxT))).value_or(0);
    x.step = TextToReal(s(xDelta));
    x.stepUnit = std::max(0, xDeltaSI->currentIndex());
    // In the order of the row's slots 4 to 9: entry 3, the minimum of the right axis, goes to slot
    // 7, where SetYValues() reads it.
    const double y[] = {TextToReal(s(yMin)),  TextToReal(s(yMax)),  TextToReal(s(yDelta)),
                        TextToReal(s(y2Min)), TextToReal(s(y2Max)), TextToReal(s(y2Delta))};
    const std::string texts[] = {s(yText), s(y2Text)};
    // First left (0) or right (1), then top (0) or bottom (1): right and bottom give {1, 1}.
    const std::array<int, 2> legend{std::max(0, m_legLeftRight->checkedId()),
                                    std::max(0, m_legTopBottom->checkedId())};
    std::string name;
    // One call stores the settings together and also copies the name, which the window title needs
    // after the function has returned.
    changeSelected([&](TRow& r) {
        r.XValues = x;
        for (std::size_t k = 0; k < 6; ++k)
            r.YValues[4 + k] = y[k];
        r.YTexts[2] = texts[0];
        r.YTexts[3] = texts[1];
        r.LegendPosition = legend;
        name = r.Name;
    });

    // Made on the first preview and reused later, with this page as parent. It gets functions
    // instead of values, so a later choice of series or a typed range reaches it without a new
    // window.
    if (frmGraphic == nullptr)
        frmGraphic = new TfrmGraphic(
            m_prompts, [this] { return selectedRow(); }, [this] { return fields(); }, this);
    frmGraphic->setWindowTitle(q(name));
    frmGraphic->show();
    frmGraphic->raise();
    // show() does not repaint a window that was already open, so the new settings need this.
    frmGraphic->update();
}

} // namespace oxv::ui
