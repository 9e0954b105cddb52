// Damaged files and odd inputs: one damaged byte, a Windows editor or a typing slip never makes the
// row layer invent slots, drop stored lines (beyond the single offending ones, without a backup) or
// change text it did not edit. The fixtures are inputs of the mutation runs (data/fuzz/found), so
// the fuzz target reads them as well.
#include "IniFile.h"
#include "LifecycleFixture.h"
#include "RowFile.h"
#include "StringTools.h"

#include <sys/stat.h>

#include <filesystem>

namespace oxv::test {
namespace {

namespace fs = std::filesystem;

const std::string kFound = std::string(OXV_TEST_DATA_DIR) + "/fuzz/found/";
const std::string kHome = std::string(OXV_TEST_DATA_DIR) + "/home/";

int dataLines(const std::string& text) {
    int n = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        if (!line.empty() && line.rfind("Date/Time", 0) != 0)
            ++n;
        pos = eol + 1;
    }
    return n;
}

class DamagedFilesTest : public LifecycleFixture {
protected:
    std::string dataDir() const { return m_dir.file("data/4711"); }

    // Row 4711 of the test home (finished, hourly, cells 7 and 8, with CO2) reading the data file
    // fixture from a folder of its own.
    TRow& homeRow(const std::string& dataFixture) {
        fs::create_directories(dataDir());
        fs::copy_file(dataFixture, dataDir() + "/OXVdata.1", fs::copy_options::overwrite_existing);
        rows().LoadFromFile(kHome + "OxvinaNT.Row", "", false);
        TRow* row = rows().FindByUniqueNr(4711);
        EXPECT_NE(row, nullptr);
        row->DataDir = dataDir();
        row->AllocRTV();
        return *row;
    }

    std::vector<std::string> backups() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dataDir()))
            if (e.path().extension() == ".bak")
                out.push_back(e.path().string());
        return out;
    }

    // A copy of a row file fixture as the list's own row file.
    std::string rowFileCopy(const std::string& fixture) {
        const std::string file = m_dir.file("OxvinaNT.Row");
        fs::copy_file(kFound + fixture, file, fs::copy_options::overwrite_existing);
        return file;
    }
    // Loads the row file, edits every row (so it is written anew, not as read) and saves it.
    std::string loadEditSave(const std::string& file) {
        rows().clear();
        cells().resetAll(0);
        rows().LoadFromFile(file, "", false);
        for (TRow* r : rows().all())
            r->Comment[3] = r->Comment[3] == "a" ? "b" : "a";
        EXPECT_TRUE(rows().Save(false)) << rows().loadProblem();
        return readFile(file);
    }
};

// ---- time stamps ---------------------------------------------------------------------------

TEST_F(DamagedFilesTest, unreadableTimeStamp_lineIgnoredNeverTakenAsTimeZero) {
    TRow& row = homeRow(kFound + "datafile-unreadable-time.1");
    row.Reload(false);
    EXPECT_EQ(row.iRTV, 0);
    EXPECT_EQ(row.lastLoadedTime, 0);
    EXPECT_TRUE(traced("has no readable time")) << traceText();
}

// Lines with a time and no fields (or an empty one): slots without values, read without looking
// into a buffer that is not there (the sanitizer build stops on that).
TEST_F(DamagedFilesTest, lineWithoutFields_slotWithoutValues) {
    TRow& row = homeRow(kFound + "datafile-no-fields.1");
    row.Reload(false);
    ASSERT_EQ(row.iRTV, 3);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(row.RowCells[1].Values[static_cast<std::size_t>(k)].O2, kNoInt) << k;
        EXPECT_EQ(row.RowCells[2].Values[static_cast<std::size_t>(k)].LF, kNoInt) << k;
        EXPECT_EQ(row.RTV[static_cast<std::size_t>(k)].T, kNoInt) << k;
    }
    EXPECT_EQ(row.RowCells[2].Values[3].O2, 92);
}

// A slot from long before the series (what a damaged stamp once became) is no place to fill from:
// the gap is refused with a message, never filled slot by slot since then.
TEST_F(DamagedFilesTest, gapFromBeforeTheStart_isNotFilled) {
    TRow& row = newRow("Gap", {1, 2});
    row.extDuration = 2; // days
    row.extDurationUnit = 2;
    row.extInterval = 1; // hour
    row.extIntervalUnit = 1;
    startAll(row);
    ASSERT_EQ(row.appendSlot(), 1);
    row.RTV[1].t = 0; // 30.12.1899
    m_clock.advanceSeconds(3 * 3600);
    row.fillRTV(m_clock.now());
    EXPECT_EQ(row.iRTV, 1);
    EXPECT_TRUE(messaged("is not filled")) << traceText();

    // A gap within the series is filled as before.
    row.RTV[1].t = row.Start + 1.0 / 24;
    row.fillRTV(m_clock.now());
    EXPECT_EQ(row.iRTV, 3);
    EXPECT_LE(row.iRTV, row.plannedSlots() + 1);
}

// Lines the reader leaves out but the file keeps (no readable time, a last line without its line
// end): the first write that would drop them, an append after the cut-off line or a rewrite,
// keeps the file as it was beside the new one and says so; the slots read stay in the file.
TEST_F(DamagedFilesTest, linesLeftInTheFile_goOnlyWithABackupAndAMessage) {
    const std::string good = readFile(kHome + "data/4711/OXVdata.1");
    const std::string firstSlot = "31.10.2023 13:00:05;118;97;";
    struct Case {
        const char* what;
        std::string text;
        bool rewrite; // written anew, else a slot appended
        const char* message;
    } cases[] = {
        {"last line end lost, then an append", good.substr(0, good.size() - 1), false, "had no line end"},
        {"garbage instead of the file, then an append", "x", false, "had no line end"},
        {"an unreadable stamp, then a rewrite", good + "44.10.2023 15:00:05;140;110;21,5;1240000;1290000\n",
         true, "that could not be read are left out"},
        {"a cut-off last line, then a rewrite", good + "31.10.2023 15:00:05;14", true,
         "that could not be read are left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dataDir());
        messages().DeleteMessages();
        const std::string fixture = m_dir.file("fixture.1");
        writeFile(fixture, c.text);
        TRow& row = homeRow(fixture);
        row.Reload(true);
        EXPECT_TRUE(backups().empty()) << "nothing is written yet";
        if (c.rewrite) {
            row.RewriteDataFile();
        } else {
            const int k = row.appendSlot();
            row.RTV[static_cast<std::size_t>(k)].t = row.Stop - 1.0 / 24;
            row.StoreUnsavedSlots(false);
        }
        const auto kept = backups();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readFile(kept[0]), c.text);
        EXPECT_TRUE(messaged(c.message)) << traceText();
        if (c.text != "x") {
            EXPECT_NE(readFile(dataDir() + "/OXVdata.1").find(firstSlot), std::string::npos);
        }
        // Only once: the file holds what the table holds now.
        row.RewriteDataFile();
        EXPECT_EQ(backups().size(), 1u);
    }
}

// One stamp in the future: only that line goes, the file as it was is kept beside the rewritten
// one; every later line stays in memory and in the rewritten file.
TEST_F(DamagedFilesTest, oneFutureStamp_onlyThatLineIsDropped) {
    TRow& row = homeRow(kFound + "datafile-future-stamp.1");
    row.Reload(true);
    ASSERT_EQ(row.iRTV, 11);
    for (int k = 2; k <= row.iRTV; ++k)
        EXPECT_GT(row.RTV[static_cast<std::size_t>(k)].t, row.RTV[static_cast<std::size_t>(k - 1)].t) << k;
    EXPECT_EQ(DateTimeText(row.RTV[11].t), "01.11.2023 11:00:05");
    EXPECT_EQ(row.RowCells[1].Values[11].O2, 111);
    const std::string text = readFile(dataDir() + "/OXVdata.1");
    EXPECT_EQ(dataLines(text), 11);
    EXPECT_EQ(text.find("2031"), std::string::npos);
    EXPECT_NE(text.find("01.11.2023 11:00:05;111;101"), std::string::npos) << text;
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(readFile(backups()[0]), readFile(kFound + "datafile-future-stamp.1"));
    EXPECT_TRUE(messaged("1 lines of")) << traceText();
}

// The newest line of a running row ten years ahead (one flipped bit of its year), alone or followed
// by the genuine slot of an orderly stop: the damaged line drops only itself (kept in the backup, with
// a message), the counts go on from the last genuine line and the next slot is planned from it,
// never from the future.
TEST_F(DamagedFilesTest, futureNewestLineOfRunningRow_dropsOnlyItselfNeverPlansTheNextSlot) {
    struct Case {
        const char* fixture;
        int slots;
        const char* last;
        const char* next;
    };
    const Case cases[] = {
        {"datafile-future-last.1", 5, "01.11.2023 04:00:05", "01.11.2023 05:00:05"},
        {"datafile-future-then-stop.1", 6, "01.11.2023 05:20:00", "01.11.2023 06:00:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        rows().clear();
        fs::remove_all(dataDir());
        m_clock.set(At(2023, 11, 1, 5, 30, 0));
        TRow& row = homeRow(kFound + c.fixture);
        row.State = cs_Running;
        row.Reload(true);
        ASSERT_EQ(row.iRTV, c.slots);
        EXPECT_EQ(DateTimeText(row.RTV[static_cast<std::size_t>(row.iRTV)].t), c.last);
        EXPECT_EQ(DateTimeText(row.NextCycle), c.next);
        EXPECT_LE(row.NextCycle, m_clock.now() + row.intInterval);
        const std::string text = readFile(dataDir() + "/OXVdata.1");
        EXPECT_EQ(dataLines(text), c.slots);
        EXPECT_EQ(text.find("2033"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(c.last) + ";"), std::string::npos) << text;
        ASSERT_EQ(backups().size(), 1u);
        EXPECT_EQ(readFile(backups()[0]), readFile(kFound + c.fixture));
        EXPECT_TRUE(messaged("have a time after now")) << traceText();
    }
}

// A run of lines out of order (a clock set a year ahead for a while): the file as it was is kept
// beside the new one and a message says so.
TEST_F(DamagedFilesTest, runOfFutureStamps_originalKeptAsDatedBackup) {
    const std::string fixture = kFound + "datafile-future-run.1";
    TRow& row = homeRow(fixture);
    row.Reload(true);
    EXPECT_EQ(row.iRTV, 9);
    const auto kept = backups();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept[0]), readFile(fixture));
    EXPECT_NE(kept[0].find("OXVdata.1.2024-01-15_12-00-00"), std::string::npos) << kept[0];
    EXPECT_TRUE(messaged("5 lines of")) << traceText();
    EXPECT_TRUE(messaged("out of time order")) << traceText();
    EXPECT_EQ(dataLines(readFile(dataDir() + "/OXVdata.1")), 9);

    // Inspection reads the same but writes nothing.
    fs::remove(kept[0]);
    fs::copy_file(fixture, dataDir() + "/OXVdata.1", fs::copy_options::overwrite_existing);
    row.Reload(false);
    EXPECT_EQ(row.iRTV, 9);
    EXPECT_EQ(readFile(dataDir() + "/OXVdata.1"), readFile(fixture));
    EXPECT_TRUE(backups().empty());
}

// ---- planned size of the time table --------------------------------------------------------

TEST_F(DamagedFilesTest, extremeDurationOrInterval_rowRefusedTableGrowsOnDemand) {
    EXPECT_TRUE(rows().ImportFromFile(kFound + "transfer-huge-duration.RDD").empty());
    EXPECT_NE(rows().lastImportError().find("slots"), std::string::npos) << rows().lastImportError();
    EXPECT_EQ(rows().Count(), 0);

    // A running row of such a row file is read, but not its data: the file stays as it is.
    std::string text = readFile(kHome + "OxvinaNT.Row");
    text.replace(text.find("State=6"), 7, "State=4");
    text.replace(text.find("intDurInt=5, 0.04166666666666666435"), 35, "intDurInt=100000, 0.0000001");
    const std::string file = m_dir.file("OxvinaNT.Row");
    writeFile(file, text);
    rows().clear();
    rows().LoadFromFile(file);
    TRow* row = rows().FindByUniqueNr(4711);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->RTVSize, 0);
    EXPECT_FALSE(row->bActive);
    EXPECT_TRUE(messaged("more than the 1000000 a series can hold")) << traceText();
    EXPECT_EQ(readFile(file), text);

    // Starting such a row is refused; a large but possible plan takes its table as slots come.
    TRow& big = newRow("Big", {1});
    big.extDuration = 1000;
    big.extDurationUnit = 2;
    big.extInterval = 1;
    big.extIntervalUnit = 0; // a minute: 1.44 million slots
    EXPECT_THROW(StartRow(big, false), TRowIOError);
    EXPECT_NE(big.State, 4);
    big.extDuration = 600; // 864,000 slots
    StartRow(big, false);
    EXPECT_EQ(big.RTVSize, 50000);
    EXPECT_TRUE(big.ensureSlot(60000));
    EXPECT_GE(big.RTVSize, 60000);
}

// The storage interval of a running row as a Windows installation writes it (decimal comma), or
// one that could store no slot (0 or 1e-300 days, or less than a second): never read as 0. What
// cannot be read is taken from the duration and interval as entered (eXtDurInt); where those give
// no interval either, the row is not run; no reload or fill spins on it.
TEST_F(DamagedFilesTest, storageIntervalUnreadableOrTooShort_neverZeroNeverSpins) {
    struct Case {
        const char* fixture;
        double interval; // days; 0: the row is not run
        const char* message;
    };
    const Case cases[] = {
        {"rowfile-decimal-comma-interval.Row", 1.0 / 24, ""},
        {"rowfile-vanishing-interval.Row", 1.0 / 24, "taken from eXtDurInt"},
        {"rowfile-no-interval.Row", 0, "less than a second: no slot can be stored"},
    };
    config().HomeDir = m_dir.path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        rows().clear();
        cells().resetAll(0);
        messages().DeleteMessages();
        m_clock.set(At(2023, 11, 2, 6, 30, 0)); // within the series
        const std::string file = rowFileCopy(c.fixture);
        rows().LoadFromFile(file);
        TRow* row = rows().FindByUniqueNr(4711);
        ASSERT_NE(row, nullptr);
        if (*c.message != '\0') {
            EXPECT_TRUE(messaged(c.message)) << traceText();
        }
        if (c.interval == 0) {
            EXPECT_FALSE(row->bActive);
            EXPECT_EQ(row->RTVSize, 0);
            continue;
        }
        EXPECT_NEAR(row->intInterval, c.interval, 1e-12);
        EXPECT_NEAR(row->intDuration, 5, 1e-12);
        EXPECT_TRUE(row->bActive);
        // The gap up to now is filled slot by slot on the grid, and ends.
        row->fillRTV(m_clock.now());
        EXPECT_GE(row->iRTV, 1);
        EXPECT_LE(row->iRTV, 7 * 24);
        EXPECT_GT(row->NextCycle, m_clock.now());
        EXPECT_LE(row->NextCycle, m_clock.now() + row->intInterval);
        // Written back with a point: an edited row never stores an interval of 0.
        row->Comment[3] = "edited";
        ASSERT_TRUE(rows().Save(false));
        const std::string text = readFile(file);
        EXPECT_NE(text.find("intDurInt=5, 0.0416666666666666"), std::string::npos) << text;
    }
}

// ---- transfer files ------------------------------------------------------------------------

TEST_F(DamagedFilesTest, transferFileWithInvalidDates_everyLineLeftOutIsCounted) {
    const std::string name = rows().ImportFromFile(kFound + "transfer-invalid-date.RDD");
    ASSERT_EQ(name, "Sludge A");
    EXPECT_NE(rows().lastImportNote().find("2 data line(s)"), std::string::npos) << rows().lastImportNote();
    EXPECT_NE(rows().lastImportNote().find("2 with an unreadable time"), std::string::npos);
    EXPECT_EQ(rows().at(0)->iRTV, 3);
}

// Twelve data lines, one of them damaged: the section line ("[RowDat\x01]") refuses the import
// with a reason, never a row of 0 slots announced as a success; one line dated 2100 (after now) or
// one line later than all others (out of order against its neighbours) drops only itself, never the
// eleven good lines after it.
TEST_F(DamagedFilesTest, transferFileWithOneDamagedLine_dropsOnlyThatLineOrIsRefused) {
    struct Case {
        const char* fixture;
        int slots; // 0: refused
        const char* said;
    };
    const Case cases[] = {
        {"transfer-damaged-section.RDD", 0,
         "12 line(s) that look like data stand outside a [RowData] section"},
        {"transfer-line-2100.RDD", 11, "1 with a time after now"},
        {"transfer-line-late.RDD", 11, "1 out of time order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        rows().clear();
        const std::string name = rows().ImportFromFile(kFound + c.fixture);
        if (c.slots == 0) {
            EXPECT_TRUE(name.empty());
            EXPECT_NE(rows().lastImportError().find(c.said), std::string::npos) << rows().lastImportError();
            EXPECT_EQ(rows().Count(), 0);
            continue;
        }
        ASSERT_EQ(name, "Sludge A") << rows().lastImportError();
        const TRow& row = *rows().at(0);
        ASSERT_EQ(row.iRTV, c.slots);
        EXPECT_EQ(DateTimeText(row.RTV[1].t), "31.10.2023 14:00:05");
        EXPECT_EQ(row.RowCells[1].Values[11].O2, 131);
        EXPECT_NE(rows().lastImportNote().find("1 data line(s)"), std::string::npos)
            << rows().lastImportNote();
        EXPECT_NE(rows().lastImportNote().find(c.said), std::string::npos) << rows().lastImportNote();
        EXPECT_EQ(dataLines(readFile(row.dataFileName())), c.slots);
    }
}

TEST_F(DamagedFilesTest, transferFileWithCrLf_importsItsData) {
    const std::string name = rows().ImportFromFile(kFound + "transfer-crlf.RDD");
    ASSERT_EQ(name, "Sludge A");
    const TRow& row = *rows().at(0);
    ASSERT_EQ(row.iRTV, 2);
    EXPECT_EQ(row.RowCells[2].Values[2].O2, 101);
    EXPECT_EQ(row.RowCells[2].Values[2].LF, 1300000);
    EXPECT_EQ(dataLines(readFile(row.dataFileName())), 2);
}

TEST_F(DamagedFilesTest, transferFileWhoseDataLinesAreAllUnreadable_isRefused) {
    std::string text = readFile(std::string(OXV_TEST_DATA_DIR) + "/fuzz/transfer.RDD");
    for (std::size_t p = text.find("31.10.2023 1", text.find("[RowData]")); p != std::string::npos;
         p = text.find("31.10.2023 1", p))
        text.replace(p, 10, "31.13.2023");
    const std::string file = m_dir.file("bad.RDD");
    writeFile(file, text);
    EXPECT_TRUE(rows().ImportFromFile(file).empty());
    EXPECT_NE(rows().lastImportError().find("none of the 2 data line(s)"), std::string::npos)
        << rows().lastImportError();
    EXPECT_EQ(rows().Count(), 0);
}

TEST_F(DamagedFilesTest, transferFileThatIsNoRegularFile_isRefused) {
    const std::string fifo = m_dir.file("fifo.RDD");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& file : {fifo, std::string("/dev/zero"), m_dir.path()}) {
        EXPECT_TRUE(rows().ImportFromFile(file).empty()) << file;
        EXPECT_EQ(rows().lastImportError(), "not a regular file") << file;
    }
}

TEST_F(DamagedFilesTest, exportTarget_neverInsideTheDataOrAFileOfTheHome) {
    config().HomeDir = m_dir.path();
    TRow& row = homeRow(kHome + "data/4711/OXVdata.1");
    row.Reload(false);
    const std::string data = readFile(row.dataFileName());
    writeFile(m_dir.file("OxvinaNT.Ini"), "[Oxvina]\n");
    struct Case {
        std::string target;
        std::string why;
    };
    for (const Case& c : {Case{row.dataFileName(), "data directory of the series"},
                          Case{dataDir() + "/../4711/copy.RDD", "data directory of the series"},
                          Case{m_dir.file("data/other.RDD"), "data root"},
                          Case{m_dir.file("OxvinaNT.Ini"), "file of the home directory"}}) {
        EXPECT_EQ(rows().ExportToFile(row, c.target), -1) << c.target;
        EXPECT_NE(rows().lastExportError().find(c.why), std::string::npos) << rows().lastExportError();
    }
    EXPECT_EQ(readFile(row.dataFileName()), data);
    EXPECT_EQ(readFile(m_dir.file("OxvinaNT.Ini")), "[Oxvina]\n");
    // A transfer file in the home, and again over itself, is fine.
    EXPECT_EQ(rows().ExportToFile(row, m_dir.file("out.RDD")), 2);
    EXPECT_EQ(rows().ExportToFile(row, m_dir.file("out.RDD")), 2);
}

// A relative data directory or data root is taken from the home, not from the working directory.
// A relative data directory is the home's, an empty one the series' default <DataRoot>/<UniqueNr>
// (never the folder the program was started in); either way the stored data is found.
TEST_F(DamagedFilesTest, relativeDataPaths_resolveAgainstTheHome) {
    config().HomeDir = m_dir.path();
    config().DataRoot = "data";
    struct Case {
        const char* dataDir;
        std::string file;
    };
    const Case cases[] = {
        {"data/4711", m_dir.file("data/4711/OXVdata.1")},
        {"", m_dir.file("data/4711/OXVdata.1")},
        {"/nowhere/4711", "/nowhere/4711/OXVdata.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("DataDir=") + c.dataDir);
        rows().clear();
        TRow& row = homeRow(kHome + "data/4711/OXVdata.1");
        row.DataDir = c.dataDir;
        EXPECT_EQ(row.dataFileName(), c.file);
        if (c.dataDir[0] == '/')
            continue;
        row.Reload(false);
        EXPECT_EQ(row.iRTV, 2);
        EXPECT_FALSE(row.dataFileMissing);
    }
    // The data root itself relative to the home, empty too: the home's own folder.
    config().DataRoot = "";
    rows().FindByUniqueNr(4711)->DataDir = "";
    EXPECT_EQ(rows().FindByUniqueNr(4711)->dataFileName(), m_dir.file("4711/OXVdata.1"));

    config().DataRoot = "rel-data";
    rows().clear();
    TRow& fresh = newRow("Fresh", {1});
    startAll(fresh);
    EXPECT_EQ(fresh.DataDir, "rel-data/" + IntToText(fresh.UniqueNr));
    EXPECT_TRUE(fs::is_directory(m_dir.file("rel-data/" + IntToText(fresh.UniqueNr))));
}

// ---- texts ---------------------------------------------------------------------------------

// A name of 79 letters and two umlauts is cut at 80 characters, never inside one; other texts keep
// their umlauts over any number of loads and saves.
TEST_F(DamagedFilesTest, longNameWithUmlaut_cutAtCharactersAndNeverReEncoded) {
    const std::string file = rowFileCopy("rowfile-long-umlaut-name.Row");
    const std::string first = loadEditSave(file);
    EXPECT_TRUE(IsValidUtf8(first));
    const TRow* row = rows().FindByUniqueNr(4711);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Name, std::string(79, 'C') + "\xC3\xBC");
    EXPECT_EQ(row->SampleAnalytiker, "M\xC3\xBCller");
    for (int round = 0; round < 3; ++round) {
        loadEditSave(file); // the comment edit goes "a" -> "b" -> "a": every save writes the rows anew
        EXPECT_EQ(loadEditSave(file), first) << round;
    }
    EXPECT_EQ(rows().FindByUniqueNr(4711)->SampleAnalytiker, "M\xC3\xBCller");
}

// A file that an older version damaged (a name cut inside a character) is read as UTF-8 without the
// cut piece, not as Windows-1252 with every other umlaut turned into two characters.
TEST_F(DamagedFilesTest, rowFileWithACutCharacter_staysUtf8) {
    const std::string file = rowFileCopy("rowfile-cut-character.Row");
    loadEditSave(file);
    const TRow* row = rows().FindByUniqueNr(4711);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Name, std::string(79, 'B'));
    EXPECT_EQ(row->SampleAnalytiker, "M\xC3\xBCller");
    EXPECT_TRUE(IsValidUtf8(readFile(file)));
}

TEST_F(DamagedFilesTest, datesBefore1899_stayWhereTheyAreOverSaves) {
    const std::string file = rowFileCopy("rowfile-old-dates.Row");
    for (int round = 0; round < 3; ++round) {
        loadEditSave(file);
        EXPECT_EQ(TIniFile(file).readString("1", "realStop", ""), "01.01.1800 08:00:00") << round;
    }
}

TEST_F(DamagedFilesTest, percentInAName_isTextNotAPlaceholder) {
    rows().LoadFromFile(rowFileCopy("rowfile-percent-name.Row"), "", false);
    ASSERT_NE(rows().FindByUniqueNr(4711), nullptr);
    EXPECT_EQ(FormatText("x", "y", "Row [%s] exported to [%s] .", rows().RowName(4711), "out.RDD"),
              "Row [Sludge %s %s A] exported to [out.RDD] .");
    rows().DeleteRow(4711);
    EXPECT_TRUE(messaged("Deleted meas. series Sludge %s %s A")) << traceText();
}

} // namespace
} // namespace oxv::test
