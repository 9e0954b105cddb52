// The data window on the offscreen platform: opened through "Data..." of the main window (row
// password, started rows only), the table of a small row, the switches and a CSV save.
#include "UiFixture.h"

#include "MainWindow.h"
#include "Prompts.h"
#include "RowDataWindow.h"

#include "DateTimeMath.h"
#include "Messages.h"
#include "NumTools.h"
#include "RowSources.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <regex>

namespace oxv::ui::test {
namespace {

// Opens the data window of a series through the main window and checks its table, its switches and
// its saving. Rows are filled by hand in the fixture's host: addSmallRow writes the storage,
// openMain builds and paints the main window, select marks a list line, and btnRowDataClick opens
// the data window. Rows must be in place before openMain, so that the list has a line to select.
// Answers to password and file questions go into prompts before the click that asks them; what was
// asked is then read from prompts.shown.
class RowDataWindowTest : public UiTest {
protected:
    // A started row of two cells (physical 3 and 5), two stored slots, the second without temperature.
    TRow& addSmallRow(const std::string& name, int state) {
        TRow& r = host.addRow(name, state, false);
        r.NrCells = 2;
        r.RowCells[1].CellNr = 3;
        r.RowCells[2].CellNr = 5;
        r.RowCells[1].Vol = 250;
        r.RowCells[2].Vol = 250;
        r.RTVSize = 4;
        // Slots count from 1, so a size of 4 needs 5 entries and entry 0 stays unused. The same
        // holds for Values and for RowCells.
        r.RTV.assign(5, TRTVSlot{});
        // Temperatures are stored in tenths of a degree: 215 is shown as "21.5". kNoInt in the
        // next slot marks a missing reading, which must come out as an empty text and not as a
        // number.
        r.RTV[1] = {EncodeDate(2026, 3, 2) + EncodeTime(8, 0, 0, 0), 215};
        r.RTV[2] = {EncodeDate(2026, 3, 2) + EncodeTime(9, 0, 0, 0), kNoInt};
        r.iRTV = 2;
        for (int i = 1; i <= 2; ++i) {
            r.RowCells[static_cast<size_t>(i)].Values.assign(5, TValueSlot{});
            // Slot 2 alone gets an O2 value, 100 for the first cell and 200 for the second, so
            // that swapped cells would show up in the table.
            r.RowCells[static_cast<size_t>(i)].Values[2].O2 = 100 * i;
        }
        return r;
    }
    std::unique_ptr<TfrmMain> openMain() {
        auto w = std::make_unique<TfrmMain>(host, &prompts);
        w->FormPaint();
        return w;
    }
    void select(TfrmMain& w, int line) { w.findChild<QListWidget*>("RowsList")->setCurrentRow(line); }

    TScriptedPrompts prompts;
};

TEST_F(RowDataWindowTest, startedRow_opensWithHeadersValuesAndTitle) {
    config().Template_AT4 = "at4.xlsx";
    TRow& r = addSmallRow("Sludge A", 6);
    auto w = openMain();
    select(*w, 0);
    w->btnRowDataClick();
    TfrmRowData* d = w->rowDataWindow();
    ASSERT_NE(d, nullptr);
    // Compares addresses: the window works on the host's row itself, so a later change to r shows
    // after the next ShowRow.
    EXPECT_EQ(d->row(), &r);
    EXPECT_EQ(d->windowTitle(), "Data: Sludge A");
    EXPECT_TRUE(prompts.shown.empty()); // a row without password asks nothing

    ASSERT_EQ(d->columnCount(), 4); // time, two cells, temperature
    // One header line and the two slots counted by iRTV; the unused rest of RTVSize gives no
    // lines.
    ASSERT_EQ(d->lineCount(), 3);
    EXPECT_EQ(d->cellText(0, 0), "");
    EXPECT_EQ(d->cellText(0, 1), "  3  (mg/l O2)");
    EXPECT_EQ(d->cellText(0, 2), "  5  (mg/l O2)");
    // The literal is split because a hex escape takes in each hex digit that follows: unsplit, the
    // C would become part of \xB0.
    EXPECT_EQ(d->cellText(0, 3), "T (\xC2\xB0"
                                 "C)");
    // A designated cell shows its designation under its number.
    r.RowCells[2].Designation = "sludge A, 2nd";
    d->ShowRow(r);
    EXPECT_EQ(d->cellText(0, 2), "  5  (mg/l O2)\nsludge A, 2nd");
    EXPECT_EQ(d->cellText(1, 0), DateTimeText(r.RTV[1].t));
    EXPECT_EQ(d->cellText(1, 3), "21.5");
    EXPECT_EQ(d->cellText(2, 3), ""); // no temperature stored
    // Computed with the configured width and decimals, so the check holds for other settings too.
    // The values come from cell 2 in slot 2.
    const std::string expected =
        RealToText(config().ValueWidth, config().ValueDecimals, rowConversions().O2mgl(r, 2, 2));
    EXPECT_EQ(d->cellText(2, 2), expected);

    EXPECT_TRUE(d->findChild<QAction*>("sbRowData_SaveXLS_AT4")->isVisible());
    EXPECT_FALSE(d->findChild<QAction*>("sbRowData_SaveXLS_301f")->isVisible());
    EXPECT_FALSE(d->findChild<QAction*>("rdMenu_File_PrintAll")->isEnabled());
}

TEST_F(RowDataWindowTest, twoCheckGroups_giveGroupColumnsRefMeanThenTemperature) {
    TRow& r = addSmallRow("Groups", 6);
    r.SpecialCellMode = true;
    // The count includes the closing reference entry, so two groups need 3. That entry is
    // recognised without an Index being set here.
    r.NrSpecialCells = 3; // groups of index 1 and 2, then the reference entry
    r.SpecialCells[1].Index = 1;
    r.SpecialCells[2].Index = 2;
    auto w = openMain();
    select(*w, 0);
    w->btnRowDataClick();
    TfrmRowData* d = w->rowDataWindow();
    ASSERT_NE(d, nullptr);
    const std::vector<std::string> headers = {"I=1 B(SP)",
                                              "I=1 X(G)",
                                              "I=1 \xC3\x98",
                                              "I=2 B(SP)",
                                              "I=2 X(G)",
                                              "I=2 \xC3\x98",
                                              "Ref \xC3\x98",
                                              "T (\xC2\xB0"
                                              "C)"};
    // The time and the two cells keep columns 0 to 2. Behind them come three columns for each of
    // the two groups, the reference mean and the temperature: 3 + 8 = 11.
    ASSERT_EQ(d->columnCount(), 3 + static_cast<int>(headers.size()));
    for (size_t c = 0; c < headers.size(); ++c)
        EXPECT_EQ(d->cellText(0, 3 + static_cast<int>(c)), headers[c]) << c;
    EXPECT_TRUE(d->findChild<QAction*>("rdMenu_File_PrintAll")->isEnabled());
}

TEST_F(RowDataWindowTest, refusals_openNoWindowAndShowNothing) {
    struct Case {
        const char* what;
        int state;
        const char* password;
        std::optional<std::string> entered;
    };
    const Case cases[] = {
        {"never started", 3, "", std::nullopt},
        {"wrong password", 6, "secret", std::string("guess")},
        {"password cancelled", 6, "secret", std::nullopt},
    };
    for (const Case& c : cases) {
        host.rows.clear();
        prompts.shown.clear();
        TRow& r = addSmallRow("Sludge", c.state);
        if (*c.password)
            r.PassWd.set(c.password);
        auto w = openMain();
        select(*w, 0);
        // An answer is queued just for cases that ask for a password; std::nullopt stands for a
        // cancelled question.
        if (*c.password)
            prompts.inputs.push_back(c.entered);
        w->btnRowDataClick();
        EXPECT_EQ(w->rowDataWindow(), nullptr) << c.what;
        // rfind with position 0 tests for a prefix. A password question may appear, but an error
        // or information box may not.
        for (const std::string& box : prompts.shown)
            EXPECT_EQ(box.rfind("password ", 0), 0u) << c.what << ": " << box;
    }
}

TEST_F(RowDataWindowTest, rightPassword_opensWindow) {
    TRow& r = addSmallRow("Sludge", 7);
    r.PassWd.set("secret");
    auto w = openMain();
    select(*w, 0);
    prompts.inputs.push_back(std::string("secret"));
    w->btnRowDataClick();
    ASSERT_NE(w->rowDataWindow(), nullptr);
    EXPECT_EQ(prompts.shown.front(), "password Enter row password");
}

TEST_F(RowDataWindowTest, switches_excludeEachOtherAndRewriteCellColumns) {
    TRow& r = addSmallRow("Sludge", 6);
    r.withCO2 = true;
    auto w = openMain();
    select(*w, 0);
    w->btnRowDataClick();
    TfrmRowData* d = w->rowDataWindow();
    ASSERT_NE(d, nullptr);
    auto* bCO2 = d->findChild<QCheckBox*>("bCO2");
    auto* bLF = d->findChild<QCheckBox*>("bLF");
    bLF->click();
    EXPECT_EQ(d->cellText(0, 1), "  3  (mS/cm)");
    // Clicking one switch must take the other off. A second click on bCO2 leaves both off, and the
    // cell columns return to O2.
    bCO2->click();
    EXPECT_FALSE(bLF->isChecked());
    EXPECT_EQ(d->cellText(0, 1), "  3  (CO2 mg)");
    EXPECT_EQ(d->cellText(1, 3), "21.5"); // the temperature column stays
    bCO2->click();
    EXPECT_EQ(d->cellText(0, 1), "  3  (mg/l O2)");
}

TEST_F(RowDataWindowTest, saveAsCsv_writesFileCancelWritesNothing) {
    addSmallRow("Sludge A", 6);
    auto w = openMain();
    select(*w, 0);
    w->btnRowDataClick();
    TfrmRowData* d = w->rowDataWindow();
    ASSERT_NE(d, nullptr);

    prompts.inputs.push_back(std::nullopt);
    d->sbRowData_SaveClick();
    // The file question is still the last box, so cancelling led to no error or information.
    EXPECT_EQ(prompts.shown.back(), "save Save data to Excel- or CSV-File");

    const std::string file = tmp.file("sludge.csv");
    prompts.inputs.push_back(file);
    d->sbRowData_SaveClick();
    const std::string text = oxv::test::readFile(file);
    // A blank separates the fields here, so texts holding one are quoted.
    EXPECT_NE(text.find("Name: \"Sludge A\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"date/time <> cell#\" \"3 (mg/l O2)\" \"5 (mg/l O2)\""), std::string::npos) << text;
    EXPECT_EQ(prompts.shown.back().rfind("save ", 0), 0u); // no error box

    // The next save opens in the folder used and proposes the row name and the date.
    prompts.inputs.push_back(std::nullopt);
    d->sbRowData_SaveClick();
    // The blank of the row name becomes an underscore in the proposed file name; the date and
    // .xlsx follow, although the last save was a CSV.
    const std::string want = tmp.file("Sludge_A_");
    EXPECT_EQ(prompts.proposed.rfind(want, 0), 0u) << prompts.proposed;
    // substr throws when the start lies behind the end. The std::min turns a proposal that is too
    // short into a failed expectation instead of an exception.
    EXPECT_TRUE(std::regex_match(prompts.proposed.substr(std::min(want.size(), prompts.proposed.size())),
                                 std::regex("\\d{4}-\\d\\d-\\d\\d\\.xlsx")))
        << prompts.proposed;
}

TEST_F(RowDataWindowTest, saveToMissingFolder_showsError) {
    addSmallRow("Sludge A", 6);
    auto w = openMain();
    select(*w, 0);
    w->btnRowDataClick();
    ASSERT_NE(w->rowDataWindow(), nullptr);
    prompts.inputs.push_back(tmp.file("missing/dir/x.csv"));
    w->rowDataWindow()->sbRowData_SaveClick();
    // The prefix "! " marks an error box, "i " an information.
    EXPECT_EQ(prompts.shown.back().rfind("! ", 0), 0u);
}

// AT4 with too few hours: an information box, and the same text in the message list.
TEST_F(RowDataWindowTest, at4WithTooFewHours_isAnInformationAndPosted) {
    config().Template_AT4 = "templates/AT4.xlsx";
    // The two slots lie one hour apart, well under the 5 hours the AT4 output asks for.
    addSmallRow("Sludge A", 6);
    auto w = openMain();
    select(*w, 0);
    w->btnRowDataClick();
    ASSERT_NE(w->rowDataWindow(), nullptr);
    w->rowDataWindow()->sbRowData_SaveXLS_AT4Click();
    ASSERT_FALSE(prompts.shown.empty());
    EXPECT_EQ(prompts.shown.back(), "i Too less data (5 hours min).");
    const auto list = messages().FillMessageGrid();
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const std::string& m) {
        return m.find("Too less data (5 hours min).") != std::string::npos;
    }));
}

// A name typed without suffix gets the suffix of the filter chosen in the save dialog.
TEST(SaveDialogSuffix, followsTheChosenFilter) {
    // A suffix in the name wins over the filter. A dot in a folder, as in /d.x, is no suffix, and
    // a filter without one falls back to the given xlsx.
    struct Case {
        const char* file;
        const char* filter;
        const char* expected;
    } cases[] = {
        {"/d/data", "Oxvina/NT CSV data file (*.csv)", "/d/data.csv"},
        {"/d/data", "Oxvina/NT XLSX data file (*.xlsx)", "/d/data.xlsx"},
        {"/d/data.csv", "Oxvina/NT XLSX data file (*.xlsx)", "/d/data.csv"},
        {"/d.x/data", "All files (*)", "/d.x/data.xlsx"},
        {"/d/data", "", "/d/data.xlsx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithFilterSuffix(c.file, c.filter, "xlsx"), c.expected) << c.file << " " << c.filter;
}

} // namespace
} // namespace oxv::ui::test
