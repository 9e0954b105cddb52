// oxvina-tool migrate on a copied Windows installation (tests/tools/data/windows-install, made by
// make-windows-fixture.py): every row reloads from the new home with the slots it had.
#include "Migrate.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PassWd.h"
#include "Row.h"
#include "RowFile.h"
#include "StringTools.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using oxv::tool::TMigrateOptions;
using oxv::tool::TMigrationReport;

// The build supplies OXV_TEST_DATA_DIR. The tests hand this folder itself to Migrate, not a copy
// in a temporary folder, so a migration that wrote into it would change the test data of later
// runs.
const std::string kFixture = std::string(OXV_TEST_DATA_DIR) + "/windows-install";

// Path and size of every file of a tree: the Windows copy must stay as it was.
std::map<std::string, std::uintmax_t> treeOf(const std::string& dir) {
    // Keyed by full path, so two snapshots can be compared with == although a
    // recursive_directory_iterator promises no order of its entries.
    std::map<std::string, std::uintmax_t> out;
    // Folders have no entry of their own; they show only through the paths of the files in them.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[e.path().string()] = e.file_size();
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
    // A line counts when it holds the part anywhere, so callers pass just the words that must be
    // there and the rest of the line may change. An empty part would match the first line.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// gtest builds a new object for each TEST_F, so each migration starts with its own empty m_dir and
// no test sees the home another one has written.
class MigrateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before each test because these calls take no object: the password checks, the dates
        // and the reals read later in the test depend on them, not on what an earlier test left
        // behind.
        oxv::InitPasswords();
        oxv::UseFastPasswordHashing();
        oxv::SetDateTimeFormat("GE");
        oxv::SetDecimalComma(false);
    }
    oxv::test::TempDir m_dir;
};

// Expected per row: UniqueNr -> slots in its data file (-1: none).
const std::map<int, int> kSlots{{1234567, 40}, {1234568, 25}, {1234569, -1}, {1234570, -1}};

} // namespace

TEST_F(MigrateTest, windowsCopy_everyRowReloadsWithItsSlots_copyUnchanged) {
    // Must be taken before Migrate runs; afterwards there would be nothing to compare the tree
    // with.
    const auto before = treeOf(kFixture);
    TMigrateOptions o;
    o.windowsDir = kFixture;
    o.newHome = m_dir.file("lab");
    TMigrationReport report;
    std::string error;
    ASSERT_TRUE(oxv::tool::Migrate(o, report, error)) << error;
    EXPECT_EQ(treeOf(kFixture), before) << "the Windows copy is only read";

    // ASSERT, because rows[0] and rows[1] are indexed below. In the loop kSlots.at throws for a
    // UniqueNr that is not expected, which gtest reports as a failure too.
    ASSERT_EQ(report.rows.size(), 4u);
    for (const auto& r : report.rows)
        EXPECT_EQ(r.slots, kSlots.at(r.uniqueNr)) << r.uniqueNr;
    // Data found where the row file says (under another drive letter) and by its UniqueNr alone.
    EXPECT_EQ(report.rows[0].foundDir, kFixture + "/Daten/1234567");
    EXPECT_EQ(report.rows[1].foundDir, kFixture + "/Archiv/2022/1234568");
    // Rows 1234569 and 1234570 both have -1 slots, but just the first is a problem: 1234570 is a
    // template, for which missing data are normal. The count of 1 below holds that difference.
    EXPECT_TRUE(contains(report.problems, "row 1234569")) << "missing data are reported";
    EXPECT_EQ(report.problems.size(), 1u);
    EXPECT_TRUE(contains(report.notMigrated, "OxvinaNT.exe"));
    EXPECT_TRUE(contains(report.notMigrated, "Dbg/"));
    EXPECT_TRUE(contains(report.notMigrated, "1239999/ (a data folder of no row"));
    // As many as the next test verifies on the same fixture: Quit, Config and the password of row
    // 1. Master is empty there.
    EXPECT_EQ(report.passwordsHashed, 3);

    // The new home as the controller reads it: every row with its slot count.
    const std::string home = m_dir.file("lab");
    // Read back through the row classes and not through the report, so a report that is right
    // about a wrongly written home would still fail.
    const oxv::TIniFile rows(home + "/OxvinaNT.Row");
    int seen = 0;
    for (const std::string& section : oxv::RowFileSections(rows)) {
        oxv::TRow row;
        oxv::RowLoad(row, rows, section, false);
        // Checked before kSlots.at is used further down, so an unknown row is named instead of
        // ending in an exception.
        ASSERT_TRUE(kSlots.count(row.UniqueNr)) << row.UniqueNr;
        // Counted before the template branch leaves the loop, so the final 4 is three rows and one
        // template.
        ++seen;
        // A template has no data to reload; its settings are checked and the steps from DataDir on
        // are skipped.
        if (row.UniqueNr == 1234570) {
            EXPECT_TRUE(row.isTemplate);
            EXPECT_EQ(row.NrCells, 3);
            continue;
        }
        EXPECT_EQ(row.DataDir, home + "/data/" + std::to_string(row.UniqueNr));
        row.AllocRTV();
        row.Reload(false);
        // iRTV is compared after Reload: 40 for row 1234567 and 25 for 1234568. For 1234569 the -1
        // (no data file) becomes 0 through max, as nothing could be loaded.
        EXPECT_EQ(row.iRTV, std::max(0, kSlots.at(row.UniqueNr))) << row.Name;
    }
    EXPECT_EQ(seen, 4);
}

TEST_F(MigrateTest, windowsCopy_textsUtf8Lf_pathsMapped_passwordsHashed) {
    TMigrateOptions o;
    o.windowsDir = kFixture;
    o.newHome = m_dir.file("lab");
    o.programDir = "/usr/bin";
    TMigrationReport report;
    std::string error;
    ASSERT_TRUE(oxv::tool::Migrate(o, report, error)) << error;
    const std::string home = m_dir.file("lab");

    for (const char* name :
         {"OxvinaNT.Ini", "OxvinaNT.Row", "OxvinaNT.Txt", "OxvinaNT.Msg", "O2_TankData.Txt",
          "Oxvina_Monitor.Ini", "data/1234567/OXVdata.1", "data/1234568/OXVdata.1"}) {
        // The check for an empty text comes first because an empty string is valid UTF-8 and holds
        // no carriage return: it would pass both other checks.
        const std::string text = oxv::test::readFile(home + "/" + name);
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_TRUE(oxv::IsValidUtf8(text)) << name;
        EXPECT_EQ(text.find('\r'), std::string::npos) << name;
    }
    const oxv::TIniFile ini(home + "/OxvinaNT.Ini");
    // (section, key, value after the migration)
    const std::vector<std::array<std::string, 3>> expected{
        {"General", "Title",
         "Respirometer Labor S\xC3\xBC"
         "d"},
        {"Oxvina", "DataRoot", home + "/data"},
        {"Oxvina", "LiveFN", "OxvinaNT.Live"},
        {"Oxvina", "CDM_Port", "3, 9600,n,8,1"},
        {"Oxvina", "GrdText",
         "\xC2\xB0"
         "C"},
        {"Excel", "Template_AT4", home + "/Excel/AT4_Vorlage.xlsx"},
        {"Excel", "Template", home + "/Excel/Auswertung.XLS"},
        {"Excel", "ResultPath", home + "/Excel"},
        {"USBDevice-1", "SerialNr", "OXV12D01"},
        {"USBDevice-1", "lastTactNr", "4711"},
        {"PassWd", "Master", ""},
    };
    // The default "?" is no expected value, so a key that falls back to it fails, even Master,
    // which must be empty. Some literals above are split in two because a hex escape takes every
    // hex digit that follows: without the split, \xBC and the "d" would be read as one number.
    for (const auto& [section, key, value] : expected)
        EXPECT_EQ(ini.readString(section, key, "?"), value) << section << " " << key;
    // The path written to Template_AT4 above must lead to a real file, so the workbook has to be
    // copied along with the setting.
    EXPECT_TRUE(fs::exists(home + "/Excel/AT4_Vorlage.xlsx"));
    // A salted hash cannot be compared with a fixed text; it is verified with the plain password
    // instead.
    EXPECT_TRUE(oxv::VerifyPassword("beenden", ini.readString("PassWd", "Quit", "")));
    EXPECT_TRUE(oxv::VerifyPassword("konfig", ini.readString("PassWd", "Config", "")));

    const oxv::TIniFile rows(home + "/OxvinaNT.Row");
    EXPECT_TRUE(oxv::VerifyPassword("reihe1", rows.readString("1", "PassWd", "")));
    EXPECT_EQ(rows.readString("1", "SampleAnalytiker", ""), "J\xC3\xBCrgen Gro\xC3\x9F");
    EXPECT_TRUE(fs::exists(home + "/data/1234567/Notizen.txt")) << "other files of a data folder come along";
    // Reals of the Windows row file with a decimal comma are written with a point, each one named:
    // the storage interval "14, 0,0416..." is never read as 0.
    EXPECT_EQ(rows.readString("1", "intDurInt", ""), "14, 0.04166666666666666435");
    EXPECT_EQ(rows.readString("1", "LF2CO2", ""), "9.7216");
    EXPECT_TRUE(contains(report.settings, "[OxvinaNT.Row 1] intDurInt: 14, 0,04166666666666666435 -> 14, "
                                          "0.04166666666666666435  (decimal comma)"));

    const oxv::TIniFile monitor(home + "/Oxvina_Monitor.Ini");
    // Built from o.programDir, "/usr/bin", and the program name. The parameter below carries the
    // new home in single quotes.
    EXPECT_EQ(monitor.readString("Monitor", "Command", ""), "/usr/bin/OxvinaNT");
    EXPECT_EQ(monitor.readString("Monitor", "Parameter", ""), "--headless --home '" + home + "' NoSync");

    // Settings without meaning here are named with what became of them.
    for (const char* part : {"[FT232R] DevConCmd", "[Printer] SaveFolder", "[Oxvina] CDM_Port",
                             "[Oxvina] LiveFN", "[PassWd] Quit: scrambled -> salted hash"})
        EXPECT_TRUE(contains(report.settings, part)) << part;
    // The second argument tells whether the run was a dry one; the dry run test passes true and
    // looks for the matching words.
    const std::string text = oxv::tool::MigrationReportText(report, false);
    // The report lists the template among its four rows, but the text counts it apart: 3 + 1.
    EXPECT_NE(text.find("Rows found: 3, templates: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("1234567  row  state 4  cells 4  slots 40"), std::string::npos) << text;
}

TEST_F(MigrateTest, dryRun_reportsTheSame_writesNothing) {
    TMigrateOptions o;
    o.windowsDir = kFixture;
    o.newHome = m_dir.file("lab");
    // A data root outside the new home, so the test can tell the two folders apart: neither may be
    // created, and newDataDir must follow this one and not lab/data.
    o.dataRoot = m_dir.file("elsewhere");
    o.dryRun = true;
    TMigrationReport report;
    std::string error;
    ASSERT_TRUE(oxv::tool::Migrate(o, report, error)) << error;
    EXPECT_FALSE(fs::exists(m_dir.file("lab")));
    EXPECT_FALSE(fs::exists(m_dir.file("elsewhere")));
    // Slots and folders must be worked out from the Windows copy alone, since no new home exists
    // to count them in.
    ASSERT_EQ(report.rows.size(), 4u);
    for (const auto& r : report.rows)
        EXPECT_EQ(r.slots, kSlots.at(r.uniqueNr)) << r.uniqueNr;
    EXPECT_EQ(report.rows[0].newDataDir, m_dir.file("elsewhere") + "/1234567");
    EXPECT_NE(oxv::tool::MigrationReportText(report, true).find("Dry run (nothing written)"),
              std::string::npos);
}

TEST_F(MigrateTest, refused_noInstallation_orHomeInUse) {
    // An existing folder gets past "not a folder" and so reaches the check for OxvinaNT.Ini.
    fs::create_directories(m_dir.file("empty"));
    fs::create_directories(m_dir.file("used"));
    // One row file is enough to make a home count as used. The case for it pairs the home with the
    // good fixture, so that the home is the only possible reason to refuse.
    oxv::test::writeFile(m_dir.file("used/OxvinaNT.Row"), "[Current]\n");
    // (Windows folder, new home, words of the reason)
    const std::vector<std::array<std::string, 3>> cases{
        {m_dir.file("missing"), m_dir.file("a"), "not a folder"},
        {m_dir.file("empty"), m_dir.file("b"), "no OxvinaNT.Ini"},
        {kFixture, m_dir.file("used"), "already holds OxvinaNT.Row"},
    };
    for (const auto& [win, home, reason] : cases) {
        TMigrateOptions o;
        o.windowsDir = win;
        o.newHome = home;
        TMigrationReport report;
        std::string error;
        EXPECT_FALSE(oxv::tool::Migrate(o, report, error)) << win;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
    EXPECT_EQ(oxv::test::readFile(m_dir.file("used/OxvinaNT.Row")), "[Current]\n")
        << "an existing home is untouched";
}

TEST(MigratePaths, windowsPathParts) {
    // (value, parts joined by "|")
    const std::vector<std::pair<std::string, std::string>> cases{
        {"D:\\Oxvina\\Daten\\1234567", "Oxvina|Daten|1234567"},
        {"d:/Oxvina/Daten/", "Oxvina|Daten"},
        {"\\\\LABORSERVER\\Messungen\\1234568", "1234568"},
        {"Daten\\1234567", "Daten|1234567"},
        {"", ""},
    };
    for (const auto& [value, joined] : cases) {
        std::string got;
        // The first part gets no separator: "Oxvina", then "Oxvina|Daten". For an empty value the
        // loop does not run and the result stays empty. Drive letters, a trailing slash, and the
        // server and share of a network path must give no part.
        for (const auto& p : oxv::tool::WindowsPathParts(value))
            got += (got.empty() ? "" : "|") + p;
        EXPECT_EQ(got, joined) << value;
    }
    EXPECT_TRUE(oxv::tool::LooksLikeWindowsPath("C:\\Oxvina"));
    EXPECT_TRUE(oxv::tool::LooksLikeWindowsPath("\\\\server\\share"));
    EXPECT_FALSE(oxv::tool::LooksLikeWindowsPath("/home/lab"));
    // The value of CDM_Port. Taken for a path it would be mapped, while the migration has to keep
    // it as it is.
    EXPECT_FALSE(oxv::tool::LooksLikeWindowsPath("3, 9600,n,8,1"));
}
