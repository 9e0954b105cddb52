// The graph page of the main window, the graph window and the data window's print commands on
// the offscreen platform; printouts go to PDF files read back with pdftotext.
#include "UiFixture.h"

#include "GraphPage.h"
#include "GraphicWindow.h"
#include "MainWindow.h"
#include "RowDataWindow.h"

#include "DateTimeMath.h"
#include "NumTools.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPrinter>
#include <QTabWidget>

#include <cstdio>
#include <filesystem>

namespace oxv::ui::test {
namespace {

// Runs pdftotext through the shell and collects its output; "-" sends the text to stdout and
// -layout keeps the arrangement of the page. If the pipe cannot be opened, or the tool writes
// nothing, the result is an empty string, and the callers' searches for expected words then fail.
std::string pdfText(const std::string& pdf) {
    std::string text;
    FILE* f = ::popen(("pdftotext -layout '" + pdf + "' -").c_str(), "r");
    if (f == nullptr)
        return text;
    char buf[4096];
    // fread reports how many bytes it delivered, and just that many are appended, since the buffer
    // has no terminating zero. A count of 0 means end of output or an error and ends the loop.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    ::pclose(f);
    return text;
}

// Times are counted in days with the time of day as the fraction: 08:00 adds 8/24, so kT0 + 2 is
// 08:00 two days later and 1 / 24.0 is one hour.
const TDateTime kT0 = EncodeDate(2026, 3, 2) + EncodeTime(8, 0, 0, 0);

// Supplies a row with known curve data, an opened main window and a checked widget lookup. The row
// belongs to the host and tests hold it by reference, so what the page stores in it can be read
// back directly. The scripted prompts are a fixture member and therefore outlive the windows,
// which are locals of the tests and keep a pointer to them.
class GraphPageTest : public UiTest {
protected:
    // A started row of three cells with four hourly slots and graph settings.
    TRow& addGraphRow(const std::string& name) {
        TRow& r = host.addRow(name, 4, false);
        r.Start = kT0;
        r.Stop = kT0 + 2;
        r.NrCells = 3;
        r.RTVSize = 5;
        // Slots count from 1, so five of them need six elements and element 0 stays unused. The
        // same holds for the cells and their values below.
        r.RTV.assign(6, TRTVSlot{});
        // Slot 1 lies at 08:00 and slot 4 at 11:00 of the start day.
        for (int s = 1; s <= 4; ++s)
            r.RTV[static_cast<size_t>(s)] = {kT0 + (s - 1) / 24.0, 215};
        // Names the last filled slot; it has to match the four slots written by the loops, while
        // the fifth stays empty.
        r.iRTV = 4;
        for (int i = 1; i <= 3; ++i) {
            TRowCell& rc = r.RowCells[static_cast<size_t>(i)];
            rc.CellNr = i;
            rc.Vol = 250;
            rc.Designation = "cell " + std::to_string(i);
            rc.Values.assign(6, TValueSlot{});
            // Gives the cell the O2 values 10, 20, 30 and 40, which fit the axis maximum of 100
            // set below.
            for (int s = 1; s <= 4; ++s)
                rc.Values[static_cast<size_t>(s)].O2 = 10 * s;
        }
        // The tests below show two of these positions in the page's fields: index 5 is the left
        // axis maximum (yMax) and index 8 the right one (y2Max). The 0 at index 8 stands for a row
        // without a CO2 maximum.
        r.YValues[4] = 0;
        r.YValues[5] = 100;
        r.YValues[6] = 20;
        r.YValues[7] = 0;
        r.YValues[8] = 0;
        r.YValues[9] = 0;
        r.YTexts[2] = "mg/l";
        return r;
    }
    std::unique_ptr<TfrmMain> openMain() {
        auto w = std::make_unique<TfrmMain>(host, &prompts);
        // The window is not shown here, so its paint handler is called by hand.
        w->FormPaint();
        return w;
    }
    template <class T> T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(name);
        // ASSERT_NE needs a function returning void, so a missing widget is reported with
        // EXPECT_NE, along with the name that was looked for.
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    TScriptedPrompts prompts;
};

TEST_F(GraphPageTest, enteringThePage_offersStartedRowsAndLoadsTheSelectedOne) {
    host.addRow("Template", 3, true);
    // The template and this row, whose last argument is 0, must not be offered on the graph page;
    // that leaves two entries out of four rows.
    host.addRow("Never created", 3, false, 0);
    addGraphRow("Sludge A");
    TRow& b = addGraphRow("Sludge B");
    b.withCO2 = true;
    b.YValues[8] = 50;
    b.YTexts[3] = "mg CO2";
    auto w = openMain();
    w->graphPage()->setAutoScale(false); // the ranges stored with the row
    w->findChild<QListWidget*>("RowsList")->setCurrentRow(1);
    auto* pages = child<QTabWidget>(*w, "PageControl");
    // Switching the tab is enough to fill the page: this test does not call GrPageEnter itself, so
    // it also covers the link between tab change and page.
    pages->setCurrentWidget(w->graphPage());

    auto* grRow = child<QComboBox>(*w, "grRow");
    ASSERT_EQ(grRow->count(), 2);
    EXPECT_EQ(grRow->itemText(0), "Sludge A");
    EXPECT_EQ(w->graphPage()->selectedRow(), &b);
    EXPECT_EQ(child<QLineEdit>(*w, "xMinD")->text(), "02.03.2026");
    // The row stops on 04.03.2026 at 08:00, and the axis runs on to the following midnight, so the
    // end date shown is the 5th.
    EXPECT_EQ(child<QLineEdit>(*w, "xMaxD")->text(), "05.03.2026");
    EXPECT_EQ(child<QLineEdit>(*w, "yMax")->text(), "100");
    EXPECT_EQ(child<QLineEdit>(*w, "y2Max")->text(), "50");
    EXPECT_EQ(child<QLineEdit>(*w, "y2Text")->text(), "mg CO2");
    auto* list = child<QListWidget>(*w, "grCellList");
    ASSERT_EQ(list->count(), 6); // three O2 and three CO2 curves
    // The O2 curves come first, so item 3 is the CO2 curve of cell 1. The leading blanks mark a
    // curve that is not selected; a selected one starts with "*".
    EXPECT_TRUE(list->item(3)->text().startsWith("    1 / [CO2] cell 1"));

    // Another row without a CO2 maximum clears the right axis.
    grRow->setCurrentIndex(0);
    // The handler is called directly, so the result does not depend on which combo box signal it
    // is connected to.
    w->graphPage()->grRowChange();
    EXPECT_EQ(child<QLineEdit>(*w, "y2Max")->text(), "");
    EXPECT_EQ(list->count(), 3);
}

TEST_F(GraphPageTest, toggleAndButtons_keepTheLineAndFollowForAllSelected) {
    TRow& r = addGraphRow("Sludge A");
    auto w = openMain();
    TGraphPage& page = *w->graphPage();
    w->findChild<QListWidget*>("RowsList")->setCurrentRow(0);
    page.GrPageEnter();
    auto* list = child<QListWidget>(*w, "grCellList");
    ASSERT_EQ(list->count(), 3);
    list->setCurrentRow(1);
    page.grCellListDblClick();
    EXPECT_TRUE(r.RowCells[2].GraphStyle[0].selected);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_TRUE(list->item(1)->text().startsWith("*   2"));

    page.btngrSelectAllClick();
    list->setCurrentRow(0);
    page.btngrDeselectAllClick();
    EXPECT_FALSE(r.RowCells[2].GraphStyle[0].selected);
    EXPECT_EQ(list->currentRow(), 0);

    r.RowCells[1].GraphStyle[0].selected = true;
    r.RowCells[3].GraphStyle[0].selected = true;
    list->setCurrentRow(1); // not selected itself
    // With cbLCS checked the colour button acts on the selected curves instead of the current
    // line: cells 1 and 3 move on to colour 2, while cell 2 keeps colour 1 although the cursor is
    // on it.
    child<QCheckBox>(*w, "cbLCS")->setChecked(true);
    page.btngrColorClick();
    EXPECT_EQ(r.RowCells[1].GraphStyle[0].colour, 2);
    EXPECT_EQ(r.RowCells[2].GraphStyle[0].colour, 1);
    EXPECT_EQ(r.RowCells[3].GraphStyle[0].colour, 2);
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(GraphPageTest, preview_checksTheFieldsInOrderThenStoresThemAndShowsTheWindow) {
    auto w = openMain();
    TGraphPage& page = *w->graphPage();
    page.GrPageEnter();
    // There is no row yet, so the preview stops at its first check and the message is the only one
    // shown.
    page.btnPreviewClick();
    EXPECT_EQ(prompts.shown, (std::vector<std::string>{"! No row selected !"}));

    TRow& r = addGraphRow("Sludge A");
    // Without a current line in the rows list, the row is chosen through the page's own combo box.
    w->findChild<QListWidget*>("RowsList")->setCurrentRow(-1);
    page.setAutoScale(false); // the fields as typed are checked
    page.GrPageEnter();
    child<QComboBox>(*w, "grRow")->setCurrentIndex(0);
    page.grRowChange();
    struct Case {
        const char* field;
        const char* value;
    };
    // One field is broken at a time and put back afterwards, so the message can be traced to that
    // field. An empty yMin is refused, unlike an empty y2Max further down.
    const Case bad[] = {{"xMinD", "32.13.2026"}, {"xMaxD", "02.03.2026"}, /* zero width */
                        {"xDelta", "a"},         {"yMin", ""},
                        {"yMax", "x"},           {"yDelta", "1..2"}};
    for (const Case& c : bad) {
        auto* e = child<QLineEdit>(*w, c.field);
        const QString good = e->text();
        e->setText(c.value);
        // The end date now equals the start date, but the times could still differ. Copying the
        // start time makes both ends equal, which gives the axis of zero width.
        if (std::string(c.field) == "xMaxD")
            child<QLineEdit>(*w, "xMaxT")->setText(child<QLineEdit>(*w, "xMinT")->text());
        // Emptied per case, so a count of exactly 1 shows that checking stops at the first bad
        // field.
        prompts.shown.clear();
        page.btnPreviewClick();
        ASSERT_EQ(prompts.shown.size(), 1u) << c.field;
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // text after the bracket is left open.
        EXPECT_EQ(prompts.shown[0].rfind("! Invalid value entered ! (", 0), 0u) << prompts.shown[0];
        EXPECT_EQ(page.graphWindow(), nullptr) << c.field;
        e->setText(good);
        // Undoes the copied start time of the xMaxD case, so that the end lies at midnight again
        // for the cases that follow.
        child<QLineEdit>(*w, "xMaxT")->setText("00:00:00");
    }

    child<QLineEdit>(*w, "xMinT")->setText("06:00:00");
    child<QLineEdit>(*w, "yMax")->setText("80");
    child<QLineEdit>(*w, "y2Max")->setText("");
    prompts.shown.clear();
    page.btnPreviewClick();
    EXPECT_TRUE(prompts.shown.empty());
    // Date and time of day are stored separately: 06:00 becomes 0.25 of a day. The date is
    // compared exactly, the fraction with a tolerance.
    EXPECT_EQ(r.XValues.startDate, EncodeDate(2026, 3, 2));
    EXPECT_NEAR(r.XValues.startTime, 0.25, 1e-9);
    EXPECT_EQ(r.XValues.endDate, EncodeDate(2026, 3, 5));
    EXPECT_EQ(r.YValues[5], 80);
    // An empty right maximum is valid and is stored as "no value", not as 0.
    EXPECT_TRUE(IsNoValue(r.YValues[8]));
    ASSERT_NE(page.graphWindow(), nullptr);
    EXPECT_EQ(page.graphWindow()->windowTitle(), "Sludge A");
}

TEST_F(GraphPageTest, graphWindow_laysOutThePageAndPrintsTheGraphToPdf) {
    TRow& r = addGraphRow("Sludge A");
    r.RowCells[1].GraphStyle[0] = {true, 1, 10, 1, 2, 1};
    auto w = openMain();
    TGraphPage& page = *w->graphPage();
    page.GrPageEnter();
    child<QComboBox>(*w, "grRow")->setCurrentIndex(0);
    page.grRowChange();
    page.btnPreviewClick();
    TfrmGraphic* g = page.graphWindow();
    ASSERT_NE(g, nullptr);
    g->resize(900, 700);
    // A new QImage of this size has undefined pixels, so the white checked below must come from
    // the window's own painting.
    QImage img(g->centralWidget()->size(), QImage::Format_RGB32);
    // Rendering comes before the layout checks, so that they see the layout for the new window
    // size.
    g->centralWidget()->render(&img);
    EXPECT_FALSE(g->pageLayout().paper.isEmpty());
    EXPECT_TRUE(g->pageLayout().paper.contains(g->pageLayout().printable));
    EXPECT_EQ(g->legendColumns(), 2);
    EXPECT_EQ(img.pixelColor(g->pageLayout().printable.center()), QColor(Qt::white));

    const std::string pdf = tmp.file("graph.pdf");
    // These are the answers to the two questions of a printout: the target first, then the file
    // name.
    prompts.printTargets = {TPrintTarget::PdfFile};
    prompts.inputs = {pdf};
    g->sbGraphic_PrintClick();
    const std::string text = pdfText(pdf);
    EXPECT_NE(text.find("Sludge A"), std::string::npos);
    EXPECT_NE(text.find("date/time"), std::string::npos);
    EXPECT_NE(text.find("02.03.2026"), std::string::npos);

    // A cancelled dialog prints nothing.
    prompts.printTargets = {TPrintTarget::Cancel};
    // The file of the first printout has to go, or it would still exist and look like output of
    // the cancelled one.
    std::filesystem::remove(pdf);
    g->sbGraphic_PrintClick();
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

TEST_F(GraphPageTest, dataWindowPrint_goesThroughThePrintDialogToAPdfFile) {
    addGraphRow("Sludge A");
    auto w = openMain();
    w->findChild<QListWidget*>("RowsList")->setCurrentRow(0);
    w->btnRowDataClick();
    TfrmRowData* d = w->rowDataWindow();
    ASSERT_NE(d, nullptr);
    const std::string pdf = tmp.file("row.pdf");
    prompts.printTargets = {TPrintTarget::PdfFile};
    prompts.inputs = {pdf};
    // The menu action is triggered rather than a method called, so its connection to the print
    // path is tested too.
    d->findChild<QAction*>("rdMenu_File_PrintData")->trigger();
    const std::string text = pdfText(pdf);
    EXPECT_NE(text.find("Name:"), std::string::npos);
    EXPECT_NE(text.find("date/time <> cell#"), std::string::npos);
    EXPECT_NE(text.find("- 1 -"), std::string::npos);

    // The file chooser cancelled: nothing is printed.
    std::filesystem::remove(pdf);
    prompts.printTargets = {TPrintTarget::PdfFile};
    // The PDF target is accepted here and the refusal comes one step later, as a missing file
    // name. Cancelling at that point must leave no file either.
    prompts.inputs = {std::nullopt};
    d->findChild<QAction*>("sbRowData_PrintOV")->trigger();
    EXPECT_FALSE(std::filesystem::exists(pdf));

    d->findChild<QAction*>("sbRowData_PrintSetup")->trigger();
    EXPECT_EQ(prompts.shown.back(), "printer setup");
}

} // namespace
} // namespace oxv::ui::test
