// What the windows show, in the language chosen: every window and dialog is opened over a
// controller whose home holds a shipped language file, every visible text is collected (captions,
// labels, buttons, boxes, tabs, menus, table headers, fixed item lists, window titles) and each must
// come from that language file; numbers, units and proper names aside.
#include "PlantWindow.h"

#include "AlarmWindow.h"
#include "CellStatus.h"
#include "ConfigDialog.h"
#include "DeviceDialogs.h"
#include "GraphPage.h"
#include "GraphicWindow.h"
#include "PassWdDlg.h"
#include "Prompts.h"
#include "RowCellEdit.h"
#include "RowCellsStart.h"
#include "RowDataWindow.h"
#include "RowForm.h"
#include "StatusDialog.h"

#include "GraphCurves.h"
#include "StringTools.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

namespace oxv::ui::test {
namespace {

// A text as the language file and a window may write it: without "&", trailing ":" and blanks.
std::string normal(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] != '&' || (i + 1 < s.size() && s[i + 1] == '&'))
            out += s[i];
    out = Trim(out);
    while (!out.empty() && (out.back() == ':' || out.back() == ' '))
        out.pop_back();
    return Trim(out);
}

// The texts of a language file: each value, each of its "|" parts, and its formats as patterns.
struct TLanguage {
    std::set<std::string> texts;
    std::vector<QRegularExpression> formats;

    explicit TLanguage(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (Trim(line).empty() || line[0] == ';')
                continue;
            const std::size_t at = line.find(":=");
            if (at == std::string::npos)
                continue;
            add(line.substr(at + 2));
        }
    }
    void add(const std::string& value) {
        std::vector<std::string> parts = SplitBar(value);
        parts.push_back(value);
        for (const std::string& p : parts) {
            const std::string n = normal(p);
            if (n.empty())
                continue;
            texts.insert(n);
            if (n.find("%s") != std::string::npos) {
                const QStringList pieces = QString::fromStdString(n).split("%s");
                QStringList quoted;
                for (const QString& piece : pieces)
                    quoted << QRegularExpression::escape(piece);
                formats.emplace_back("^" + quoted.join(".*") + "$");
            }
        }
    }
    bool has(const std::string& text) const {
        if (texts.count(text) > 0)
            return true;
        // A caption followed by what it is about ("Edit cell: 3", "Start row: Sludge A").
        if (const std::size_t colon = text.find(": ");
            colon != std::string::npos && texts.count(text.substr(0, colon)) > 0)
            return true;
        const QString t = QString::fromStdString(text);
        for (const QRegularExpression& f : formats)
            if (f.match(t).hasMatch())
                return true;
        return false;
    }
};

// Numbers, units, signs and the names that stay as they are in every language.
bool languageFree(const std::string& text) {
    static const QRegularExpression numbers(
        R"(^[\d\s.,:;+\-/*()%#<>=\[\]|!?°Ø]*(mg/l|mg|ml|g|s|min|h|d|m|%|°C|mA|mS/cm|ms)?[\d\s.,:;+\-/*()%#<>=\[\]]*$)");
    if (numbers.match(QString::fromStdString(text)).hasMatch())
        return true;
    static const std::set<std::string> names = {
        "Oxvina",
        "Oxvina/NT",
        "O2",
        "CO2",
        "LF",
        "AT4",
        "301f",
        "USB",
        "USB/AD",
        "CDM",
        "EC71",
        "ThOD",
        "BTh1",
        "P(TC)",
        "B(Th1)",
        "OK",
        "mg",
        "mg/l",
        "mS/cm",
        "FTDI",
        "n/a",
        "Ref Ø",
        "T",
        "Cnt",
        "O2 TS",
        "TS",
        "Pa",
        "Bluetooth",
        "MQTT",
        "SMTP",
        "ntfy",
        "Prometheus",
        "PDF",
        "CSV",
        "NH4",
        "NO3",
        "\u25CA" /* the tact symbol */,
    };
    if (names.count(text) > 0)
        return true;
    // The program's title and version, the bridges' own descriptions and the devices' names with
    // their firmware ("Cell 1-6  (OXV/USB V1.4.1)", the names the trace and the settings use).
    static const QRegularExpression named(
        R"(^(Oxvina - .*|Oxvina for Linux|The Oxvina developers|FT232R USB UART|.*\(OXV/USB .*\))$)");
    return named.match(QString::fromStdString(text)).hasMatch();
}

// Every text the window shows (of the widgets not hidden), with where it was seen.
void collect(QWidget& top, std::multimap<std::string, std::string>& seen) {
    const std::string where = top.objectName().toStdString();
    auto add = [&](const QString& text, const QObject* o) {
        const std::string t = normal(text.toStdString());
        if (!t.empty())
            seen.emplace(t, where + "/" + o->objectName().toStdString());
    };
    add(top.windowTitle(), &top);
    for (QWidget* w : top.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&top) && w != &top)
            continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->textFormat() != Qt::RichText && !Qt::mightBeRichText(l->text()))
                add(l->text(), l);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            add(b->text(), b);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            add(g->title(), g);
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            if (!c->isEditable())
                for (int i = 0; i < c->count(); ++i)
                    add(c->itemText(i), c);
        }
        if (auto* g = qobject_cast<QGroupBox*>(w))
            add(g->title(), g);
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->tabText(i), tabs);
        if (auto* t = qobject_cast<QTableWidget*>(w))
            if (t->horizontalHeader()->isVisibleTo(&top))
                for (int i = 0; i < t->columnCount(); ++i)
                    if (const QTableWidgetItem* h = t->horizontalHeaderItem(i))
                        add(h->text(), t);
        if (auto* bar = qobject_cast<QMenuBar*>(w))
            for (QAction* a : bar->actions()) {
                add(a->text(), bar);
                if (a->menu() != nullptr)
                    for (QAction* m : a->menu()->actions())
                        add(m->text(), a->menu());
            }
        if (auto* bar = qobject_cast<QToolBar*>(w))
            for (QAction* a : bar->actions())
                if (!a->isSeparator())
                    add(a->text(), bar);
    }
}

class WindowTextsTest : public PlantWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        // The home's language file, as a lab installs it: read by the start-up.
        oxv::test::writeFile(home.file("OxvinaNT.Txt"),
                             oxv::test::readFile(std::string(OXV_SOURCE_DIR) + "/lang/" + GetParam()));
        PlantWindowTest::SetUp();
    }

    // The language's short name ("English", "German").
    static std::string language() {
        return std::string(GetParam()).substr(0, std::string(GetParam()).find('.'));
    }
    // With OXV_SCREENSHOT_DIR set, the window as shown goes there as <what>-<language>.png (the
    // pictures in docs/screenshots are made so); without it the picture is only taken.
    static void screenshot(const char* what, QWidget& w) {
        const QPixmap picture = w.grab();
        EXPECT_FALSE(picture.isNull()) << what;
        if (const char* dir = std::getenv("OXV_SCREENSHOT_DIR"); dir != nullptr && *dir != '\0') {
            EXPECT_TRUE(picture.save(
                QString::fromStdString(std::string(dir) + "/" + what + "-" + language() + ".png")))
                << what;
        }
    }

    // Opens every window and dialog and collects what each shows.
    std::multimap<std::string, std::string> everyWindowsTexts() {
        std::multimap<std::string, std::string> seen;
        config().withCO2 = true;
        window->resize(1366, 700);
        window->show();
        window->refreshCellModes();
        window->FormPaint();
        collect(*window, seen);
        window->graphPage()->GrPageEnter();
        collect(*window, seen);

        // Two series: one with a check group, its blank and its reference (the verdicts and the
        // validity table show), one that measures amounts (the AT4 table shows).
        struct TCellPlan {
            int cell, mode;
        };
        const struct {
            const char* name;
            int rowMode;
            std::vector<TCellPlan> cells;
        } series[] = {{"Language", 0, {{1, 1}, {2, 2}, {3, 3}}}, {"Sludge", 1, {{7, 0}, {8, 0}}}};
        for (const auto& plan : series) {
            dialogs.handlers.push_back([&](QDialog& d) {
                auto& dlg = dynamic_cast<TfrmRow&>(d);
                collect(dlg, seen);
                dlg.Row_Name->setText(plan.name);
                dlg.Row_Mode->setCurrentIndex(plan.rowMode);
                for (const TCellPlan& c : plan.cells) {
                    dlg.Row_AvailableCells->setCurrentIndex(
                        dlg.Row_AvailableCells->findText(QString::number(c.cell)));
                    dialogs.handlers.push_front([&, c](QDialog& cd) {
                        auto& edit = dynamic_cast<TfrmRowCellEdit&>(cd);
                        if (c.mode > 0) {
                            edit.m_modes->button(c.mode)->click();
                            edit.RowCell_Index->setText("1");
                            edit.RowCell_PTC->setText("100");
                            edit.RowCell_BTH1->setText("1.5");
                        }
                        collect(cd, seen);
                        edit.btnOK->click();
                    });
                    dlg.btnRow_AddCell->click();
                }
                if (plan.rowMode == 0)
                    screenshot("row-dialog", dlg);
                dlg.btnOK->click();
            });
            click(*window, "btnNewRow");
        }
        for (int line : {0, 1}) {
            dialogs.handlers.push_back([&](QDialog& d) {
                collect(d, seen);
                dynamic_cast<TfrmRowCellsStartDlg&>(d).btnCellStartAll->click();
            });
            pageButton("RowsList", line, "btnStartStopRow");
        }
        run(1800); // half an hour of the day
        window->FormPaint();
        collect(*window, seen);
        screenshot("main-window", *window);
        std::vector<TRow*> started;
        {
            std::lock_guard lock(rows().mutex());
            for (TRow* r : rows().all())
                if (!r->isTemplate)
                    started.push_back(r);
        }
        EXPECT_EQ(started.size(), 2u);
        for (TRow* row : started) {
            TfrmCellStatus status(prompts, host->commands());
            status.fill(row->RowCells[1].CellNr);
            collect(status, seen);
            TfrmRowStatus rowStatus(host->commands());
            rowStatus.fill(row->UniqueNr);
            collect(rowStatus, seen);
            TfrmRowData data(prompts);
            data.resize(1100, 600);
            data.show();
            data.ShowRow(*row);
            collect(data, seen);
            if (row->RowMode == 0)
                screenshot("data-window", data);
            data.showResultsPage();
            collect(data, seen);
            if (row->RowMode == 0)
                screenshot("results-page", data);
        }
        TfrmGraphic graphic(
            prompts, [] { return static_cast<const TRow*>(nullptr); }, [] { return TGraphFields{}; });
        collect(graphic, seen);
        TfrmDeviceEdit edit;
        edit.load(host->commands(), 1);
        collect(edit, seen);
        TfrmDeviceTerminal terminal;
        terminal.setDevice(host->commands(), 1);
        collect(terminal, seen);
        TfrmStatus about;
        about.fill("2.6.4");
        collect(about, seen);
        TfrmPassWd password;
        collect(password, seen);
        TfrmAlarm alarm(*host);
        collect(alarm, seen);
        TfrmConfigDlg configDlg(*host, prompts);
        configDlg.runModal = [&](QDialog& d) {
            collect(d, seen);
            return 0;
        };
        configDlg.Execute();
        for (bool withCancel : {false, true}) {
            const auto box = QuestionBox(nullptr, "x", withCancel);
            for (QAbstractButton* b : box->buttons())
                seen.emplace(normal(b->text().toStdString()), "QuestionBox/" + b->objectName().toStdString());
        }
        return seen;
    }
};

TEST_P(WindowTextsTest, everyVisibleText_isFromTheLanguageFileInUse) {
    const TLanguage language(std::string(OXV_SOURCE_DIR) + "/lang/" + GetParam());
    const std::multimap<std::string, std::string> seen = everyWindowsTexts();
    ASSERT_GT(seen.size(), 300u); // the windows were there and showed their texts
    // The pages that show only with check groups and amounts were seen, in the language in use.
    for (const char* key : {"ResultsVerdicts2", "ResultsChecks0", "ResultsAT40"})
        EXPECT_GT(seen.count(normal(LookupText("frmRowData", key, ""))), 0u) << key;
    std::map<std::string, std::string> foreign;
    for (const auto& [text, where] : seen)
        if (!languageFree(text) && !language.has(text))
            foreign.emplace(text, where);
    // The boxes the day showed (notes, questions), as the prompts received them.
    for (const std::string& box : prompts.shown) {
        const std::string text = normal(box.substr(box.find(' ') + 1));
        if (!languageFree(text) && !language.has(text))
            foreign.emplace(text, "box");
    }
    for (const auto& [text, where] : foreign)
        ADD_FAILURE() << "\"" << text << "\" in " << where << " is not from " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(ShippedLanguages, WindowTextsTest, ::testing::Values("English.Txt", "German.Txt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

} // namespace
} // namespace oxv::ui::test
