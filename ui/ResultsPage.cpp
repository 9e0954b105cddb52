/*
 * Evaluates a row and shows the outcome as a summary, four tables and a graph. The constructor
 * builds the widgets once; showRow stores the evaluation in m_v, refills labels and tables from it
 * and hands the graph a pointer to that same m_v. Which parts are visible depends on the flags
 * oecd and at4 in the evaluation. The text accessors read the widgets back, so they give what the
 * last showRow put there.
 */
#include "ResultsPage.h"

#include "GraphDraw.h"
#include "NumTools.h"
#include "Row.h"
#include "SlotMarks.h"
#include "TestReport.h"
#include "Texts.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace oxv::ui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// NaN and infinity count as missing, just like the program's own no-value marker.
bool has(double v) {
    return !IsNoValue(v) && std::isfinite(v);
}

// Figures with the installation's decimal separator, as the verdicts' texts have them.
std::string num(int decimals, double v) {
    // A missing figure gives an empty cell instead of the marker's number.
    return has(v) ? RealToText(-20, decimals, v) : std::string();
}

// A table with its column headers from the language file (section frmRowData, key = the table's
// name and the column's number from 0, the design header as default).
QTableWidget* table(QWidget* parent, const char* name, const std::vector<const char*>& design) {
    QStringList heads;
    // The key depends on the column's position: "ResultsVerdicts2" is the third column, "Verdict".
    // Inserting a column shifts the keys of those after it, and the column numbers used in showRow
    // must move along.
    for (std::size_t k = 0; k < design.size(); ++k)
        heads << q(LookupText("frmRowData", std::string(name) + std::to_string(k), design[k]));
    auto* t = new QTableWidget(0, static_cast<int>(heads.size()), parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(heads);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return t;
}

void put(QTableWidget* t, int r, int c, const std::string& s, const QColor& bg = QColor()) {
    // The table takes ownership of the item and deletes the one it replaces, so cells can be
    // refilled freely. Without a valid colour the table's own background stays.
    auto* item = new QTableWidgetItem(q(s));
    if (bg.isValid())
        item->setBackground(bg);
    item->setToolTip(q(s));
    t->setItem(r, c, item);
}

std::string textOf(const QTableWidget* t, int r, int c) {
    // A cell outside the table or not yet filled has no item; it reads as an empty string.
    const auto* item = t->item(r, c);
    return item ? item->text().toStdString() : std::string();
}

QColor stateColour(TCheckState s) {
    return s == TCheckState::Passed        ? QColor(200, 240, 200)
           : s == TCheckState::Failed      ? QColor(250, 200, 200)
           : s == TCheckState::Undecidable ? IncompleteHighlight()
                                           : QColor(240, 240, 240);
}

// A pass is green only on a valid test: otherwise it is no plain pass.
QColor verdictColour(const T301fGroupResult& r) {
    const TVerdict v = r.verdict;
    // The order of the tests matters: the second catches each Ready that the first let through, so
    // a pass on a test that is not Valid turns yellow. Verdicts not named here end up grey.
    return v == TVerdict::Ready && r.validity == TValidity::Valid ? QColor(200, 240, 200)
           : v == TVerdict::Ready                                 ? QColor(250, 235, 180)
           : v == TVerdict::NotReady                              ? QColor(250, 200, 200)
           : v == TVerdict::Undecidable                           ? IncompleteHighlight()
                                                                  : QColor(240, 240, 240);
}

// The verdict's text with why it is not decidable (or what it has so far), the reason as tooltip too.
std::string withIncomplete(const std::string& text, const std::string& incomplete) {
    return incomplete.empty() ? text : text + ": " + incomplete;
}

} // namespace

TDegradationGraph::TDegradationGraph(QWidget* parent) : QWidget(parent) {
    setObjectName("ResultsGraph");
    setMinimumHeight(220);
}

void TDegradationGraph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Before the first showRow m_v is null, and a row without an OECD evaluation has oecd false;
    // both leave a plain white area.
    if (m_v && m_v->oecd)
        DrawDegradationGraph(p, QRectF(rect()).adjusted(4, 4, -4, -4), *m_v, 12);
}

TResultsPage::TResultsPage(QWidget* parent) : QWidget(parent) {
    setObjectName("ResultsPage");
    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    m_summary->setObjectName("lblResultsSummary");
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    m_validity = new QLabel(this);
    m_validity->setObjectName("lblResultsValidity");
    m_validity->setWordWrap(true);
    layout->addWidget(m_validity);
    m_warnings = new QLabel(this);
    m_warnings->setObjectName("lblResultsWarnings");
    m_warnings->setWordWrap(true);
    m_warnings->setStyleSheet("color: #b00000;");
    layout->addWidget(m_warnings);
    auto* split = new QSplitter(Qt::Vertical, this);
    // The names given here serve as object names and as the start of the language keys, so
    // renaming a table also changes where its headers are looked up.
    m_verdicts = table(split, "ResultsVerdicts",
                       {"Group", "Role", "Verdict", "Window start (d)", "Window end (d)", "At window end (%)",
                        "Plateau from (d)", "At plateau (%)", "At test end (%)", "Time to pass (d)",
                        "Latest (%)", "Validity"});
    m_checks = table(split, "ResultsChecks", {"Validity check", "State", "Figure", "Note"});
    m_at4 = table(split, "ResultsAT4",
                  {"AT4 cell", "Lag phase (h)", "AT4 (mg O2/g TS)", "So far", "Limit", "Verdict"});
    m_at4Samples = table(split, "ResultsAT4Samples",
                         {"AT4 sample", "Cells", "Mean (mg O2/g TS)", "Spread", "s", "Limit", "Verdict"});
    m_graph = new TDegradationGraph(split);
    // The order of these calls fixes the splitter indexes: the four tables are 0 to 3 and the
    // graph is 4, the index that setStretchFactor uses below. A table added before the graph must
    // raise that number.
    split->addWidget(m_verdicts);
    split->addWidget(m_checks);
    split->addWidget(m_at4);
    split->addWidget(m_at4Samples);
    split->addWidget(m_graph);
    split->setStretchFactor(4, 3);
    // The splitter has the one non-zero stretch in the layout, so it takes the spare height while
    // the labels above keep theirs.
    layout->addWidget(split, 1);
}

void TResultsPage::showRow(const TRow& row) {
    // The new evaluation overwrites the old one in place. All that follows reads m_v, so this has
    // to come first; the graph's pointer from an earlier call also leads to the new data.
    m_v = RowVerdictsOf(row);
    const TVerdictSettings& s = m_v.settings;
    std::string summary =
        FormatText("frmRowData", "ResultsSummary",
                   "OECD 301F: test length %s d, pass level %s % ThOD; data up to day %s",
                   RealToText(-20, -2, s.testDays), RealToText(-20, -2, s.passLevel),
                   RealToText(-20, 2, m_v.result.dataDays)) +
        (m_v.running ? " " + LookupText("frmRowData", "ResultsRunning", "(running)") : std::string());
    // This replaces the whole summary built above, since test length and pass level say nothing
    // without an evaluation. The note on highlighted marks is still added afterwards.
    if (!m_v.oecd)
        summary = LookupText("Verdicts", "NoGroups", "The row has no check groups: no OECD 301F evaluation.");
    if (RowHasMarks(row))
        summary += "\n" + HighlightedNote(RowMarks(row));
    m_summary->setText(q(summary));

    // Surplus lines of the previous row disappear here, and the loop writes all 12 columns of the
    // remaining ones, so no old text is left standing.
    m_verdicts->setRowCount(static_cast<int>(m_v.result.groups.size()));
    for (std::size_t g = 0; g < m_v.result.groups.size(); ++g) {
        const auto& r = m_v.result.groups[g];
        const int i = static_cast<int>(g);
        put(m_verdicts, i, 0, r.name, GroupColour(g).lighter(170));
        // Role and result are matched by index in two separate lists; if the list with the roles
        // is shorter, the cell stays empty.
        put(m_verdicts, i, 1, g < m_v.groups.size() ? m_v.groups[g].role : "");
        // The verdict with the validity it stands on, or why it is not evaluable.
        put(m_verdicts, i, 2, withIncomplete(QualifiedVerdictText(r), r.incomplete), verdictColour(r));
        // The order must follow the headers of columns 3 to 10, as the loop below writes
        // figures[c] to column 3 + c.
        const double figures[] = {r.windowStart, r.windowEnd, r.atWindowEnd, r.plateauStart,
                                  r.atPlateau,   r.atTestEnd, r.timeToPass,  r.last};
        // Days get two decimals, percentages one. With c = 6 the figure is timeToPass, which goes
        // to column 9, "Time to pass (d)", with two; c = 7 is the latest percentage with one.
        for (int c = 0; c < 8; ++c)
            put(m_verdicts, i, 3 + c, num(c == 0 || c == 1 || c == 3 || c == 6 ? 2 : 1, figures[c]));
        // What the verdict stands on: the test's validity and the group's replicates.
        put(m_verdicts, i, 11,
            r.verdict == TVerdict::NotEvaluable ? std::string() : ValidityLine(r.validity, r.validityReason));
    }
    m_validity->setVisible(m_v.oecd);
    m_validity->setText(q(m_v.oecd ? TestValidityLine(m_v) : std::string()));
    std::string warnings;
    // The line break goes in front of each warning but the first, so two warnings give "! a", a
    // break, "! b" with none trailing.
    for (const std::string& w : m_v.warnings)
        warnings += (warnings.empty() ? "" : "\n") + ("! " + w);
    m_warnings->setVisible(!warnings.empty());
    m_warnings->setText(q(warnings));
    // Without an OECD evaluation the list is empty, so checkLines() gives 0 instead of the
    // previous row's count. The conditional yields a temporary vector, which the reference keeps
    // alive to the end of the function.
    const auto& checks = m_v.oecd ? m_v.result.checks : std::vector<TValidityCheck>{};
    m_checks->setRowCount(static_cast<int>(checks.size()));
    for (std::size_t k = 0; k < checks.size(); ++k) {
        const auto& c = checks[k];
        const int i = static_cast<int>(k);
        put(m_checks, i, 0, c.name);
        put(m_checks, i, 1, withIncomplete(CheckStateText(c.state), c.incomplete), stateColour(c.state));
        // The unit is left out together with a missing figure, so no cell shows a bare unit.
        put(m_checks, i, 2, has(c.figure) ? RealToText(-20, 1, c.figure) + " " + c.unit : "");
        put(m_checks, i, 3, c.note);
    }
    m_at4->setVisible(m_v.at4);
    m_at4->setRowCount(static_cast<int>(m_v.at4Results.size()));
    for (std::size_t k = 0; k < m_v.at4Results.size(); ++k) {
        const auto& a = m_v.at4Results[k];
        const int i = static_cast<int>(k);
        put(m_at4, i, 0, IntToText(a.cellNr));
        put(m_at4, i, 1, num(0, a.lagHours));
        put(m_at4, i, 2, num(2, a.at4));
        put(m_at4, i, 3, num(2, a.soFar));
        put(m_at4, i, 4, RealToText(-20, -2, s.at4Limit));
        // A reason takes the place of the general state text when the cell is not evaluable; in
        // the other states the state text stands. The sample table below adds its reason behind
        // the state instead.
        const std::string state =
            a.state == TCheckState::NotEvaluable && !a.reason.empty() ? a.reason : At4StateText(a.state);
        put(m_at4, i, 5, withIncomplete(state, a.incomplete), stateColour(a.state));
    }
    // The replicates of one sample together.
    m_at4Samples->setVisible(m_v.at4);
    m_at4Samples->setRowCount(static_cast<int>(m_v.at4Samples.size()));
    for (std::size_t k = 0; k < m_v.at4Samples.size(); ++k) {
        const TAt4SampleResult& a = m_v.at4Samples[k];
        const int i = static_cast<int>(k);
        std::string cells;
        // Cells 3, 4 and 7 become "3, 4, 7".
        for (int nr : a.cellNrs)
            cells += (cells.empty() ? "" : ", ") + IntToText(nr);
        put(m_at4Samples, i, 0, a.name);
        put(m_at4Samples, i, 1, cells);
        put(m_at4Samples, i, 2, num(2, a.mean));
        // A spread needs at least two replicates; for a single cell the column stays blank
        // whatever a.spread holds.
        put(m_at4Samples, i, 3, a.cellNrs.size() >= 2 ? num(2, a.spread) : std::string());
        put(m_at4Samples, i, 4, num(2, a.sd));
        put(m_at4Samples, i, 5, RealToText(-20, -2, s.at4Limit));
        put(m_at4Samples, i, 6, At4StateText(a.state) + (a.reason.empty() ? "" : ": " + a.reason),
            stateColour(a.state));
    }
    // oecd and at4 are separate flags, so a row can show either set of tables, both or neither.
    m_verdicts->setVisible(m_v.oecd);
    m_checks->setVisible(m_v.oecd);
    m_graph->setVisible(m_v.oecd);
    // The pointer is the same on each call; the call is still needed because setVerdicts requests
    // the repaint. The graph keeps no copy and reads m_v whenever it paints.
    m_graph->setVerdicts(&m_v);
}

// Line and column count from 0 here and in the other accessors. Column 2 of a line is the verdict
// with its reason.
std::string TResultsPage::verdictText(int line, int column) const {
    return textOf(m_verdicts, line, column);
}
std::string TResultsPage::checkText(int line, int column) const {
    return textOf(m_checks, line, column);
}
std::string TResultsPage::at4Text(int line, int column) const {
    return textOf(m_at4, line, column);
}
int TResultsPage::verdictLines() const {
    return m_verdicts->rowCount();
}
int TResultsPage::checkLines() const {
    return m_checks->rowCount();
}
int TResultsPage::at4Lines() const {
    return m_at4->rowCount();
}
std::string TResultsPage::at4SampleText(int line, int column) const {
    return textOf(m_at4Samples, line, column);
}
int TResultsPage::at4SampleLines() const {
    return m_at4Samples->rowCount();
}
std::string TResultsPage::validityText() const {
    return m_validity->text().toStdString();
}
std::string TResultsPage::warningsText() const {
    return m_warnings->text().toStdString();
}

} // namespace oxv::ui
