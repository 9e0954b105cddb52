/*
 * Exercises the list of rows as a whole: loading and saving the row file, finding rows, reporting
 * running rows that get no data, deleting rows with their files, and moving a row to another
 * installation through a transfer file. The tests work on one shared list, rows(), and one shared
 * cell model, cells(); clearing them stands for a restart, after which everything has to come from
 * disk. newRow returns a reference to the list's own object, so values needed after a clear or a
 * delete are copied first. The tests on damaged files keep to one rule: a save must not lose what
 * the load could not use.
 */
#include "LifecycleFixture.h"
#include "RowFile.h"

#include <algorithm>
#include <filesystem>

namespace oxv::test {
namespace {

namespace fs = std::filesystem;

class RowListTest : public LifecycleFixture {};

// The order the user sees stays as it is across any number of loads and saves.
TEST_F(RowListTest, rowFile_keepsItsOrderOverLoadsAndSaves) {
    for (const char* name : {"A", "B", "C"})
        newRow(name, {});
    const std::string file = m_dir.file("order.Row");
    ASSERT_TRUE(rows().SaveToFile(file, false)); // sections 1, 2, 3 = A, B, C
    // Several rounds, so that an order changed by a save shows at the next load, not just one
    // changed by the first.
    for (int round = 0; round < 3; ++round) {
        rows().clear();
        rows().LoadFromFile(file);
        ASSERT_EQ(rows().Count(), 3);
        EXPECT_EQ(rows().at(0)->Name, "A") << round;
        EXPECT_EQ(rows().at(1)->Name, "B") << round;
        EXPECT_EQ(rows().at(2)->Name, "C") << round;
        rows().at(0)->Comment[1] = "edited " + std::to_string(round); // rewritten, not kept as read
        ASSERT_TRUE(rows().SaveToFile(file, false));
        const TIniFile ini(file);
        // The file itself is checked too: section numbers have to follow the list, with A in 1 and
        // C in 3.
        EXPECT_EQ(ini.readString("1", "Name", ""), "A");
        EXPECT_EQ(ini.readString("3", "Name", ""), "C");
    }
    EXPECT_EQ(rows().stateTexts[7], "stopped");
}

// The export options are always read, but csvDecimalComma replaces DecimalComma only where the row
// file exists.
TEST_F(RowListTest, csvDecimalCommaReplacesDecimalCommaOnlyWithARowFile) {
    const std::string ini = m_dir.file("OxvinaNT.Ini");
    writeFile(ini, "[ExportOptions]\ncsvDecimalComma=0\n");
    SetDecimalComma(true);
    // There is no row file here, but the options are read: csvDecimalComma becomes false while
    // DecimalComma keeps the value set above.
    rows().LoadFromFile(m_dir.file("none.Row"), ini);
    EXPECT_TRUE(DecimalComma());
    EXPECT_FALSE(config().csvDecimalComma);
    // An empty list is enough. What counts is that the row file exists, not that it holds rows.
    writeFile(m_dir.file("there.Row"), "[Current]\n");
    rows().LoadFromFile(m_dir.file("there.Row"), ini);
    EXPECT_FALSE(DecimalComma());
}

TEST_F(RowListTest, finds_answerByNumberAndListIndex) {
    TRow& a = newRow("A", {});
    TRow& t = newRow("T", {});
    t.isTemplate = true;
    // The row and the template share list index 2 on purpose: the two lookups must tell them apart
    // by isTemplate.
    a.ListIndex = 2;
    t.ListIndex = 2;
    a.State = 4;
    EXPECT_EQ(rows().FindByUniqueNr(a.UniqueNr), &a);
    EXPECT_NE(a.UniqueNr, t.UniqueNr);
    EXPECT_EQ(rows().FindRowByListIndex(2), &a);
    EXPECT_EQ(rows().FindTemplateByListIndex(2), &t);
    EXPECT_EQ(rows().FindRowByListIndex(5), nullptr);
    EXPECT_EQ(rows().RowName(a.UniqueNr), "A");
    // An unknown number gives the text "n/a", not an empty name.
    EXPECT_EQ(rows().RowName(12345), "n/a");
    EXPECT_EQ(rows().CountRunning(), 1);
}

// A running row is without slots when its data file got none for three storage intervals, and at
// least a minute: counted from its last slot on disk, or from its start while there is none.
TEST_F(RowListTest, rowsWithoutSlots_threeIntervalsAndAtLeastAMinute) {
    constexpr double kMin = 1.0 / 1440;
    // For an hourly row the limit is 3 x 60 = 180 minutes, so 186 counts as stalled and 174 does
    // not. With one slot a second, three intervals would be 3 seconds, so the minute applies: 0.9
    // is still fine and 1.1 is reported. A stopped or inactive row is left out even after 600
    // minutes.
    struct Case {
        const char* what;
        double interval;  // days
        double sinceLast; // days from the last slot on disk (or the start) to now
        int state;
        bool active, onDisk, stalled;
    } cases[] = {
        {"hourly, 3.1 h since the last slot", 60 * kMin, 186 * kMin, 4, true, true, true},
        {"hourly, 2.9 h", 60 * kMin, 174 * kMin, 4, true, true, false},
        {"hourly, no slot yet, 3.1 h since the start", 60 * kMin, 186 * kMin, 4, true, false, true},
        {"a slot every second: a minute at least", kMin / 60, 0.9 * kMin, 4, true, true, false},
        {"a slot every second, 1.1 min", kMin / 60, 1.1 * kMin, 4, true, true, true},
        {"stopped", 60 * kMin, 600 * kMin, 7, true, true, false},
        {"not active", 60 * kMin, 600 * kMin, 4, false, true, false},
    };
    for (const Case& c : cases) {
        rows().clear();
        TRow& r = newRow("R", {});
        const TDateTime now = 45000.5;
        r.State = c.state;
        r.bActive = c.active;
        r.intInterval = c.interval;
        // With a slot on disk the start lies another 10 minutes back. Counting from the start by
        // mistake would then turn the 174 minutes of the second case into 184 and report the row.
        r.Start = now - c.sinceLast - (c.onDisk ? 10 * kMin : 0);
        r.Stop = now + 10;
        r.AllocRTV();
        if (c.onDisk) {
            // iRTV_lastSaved is set along with iRTV, because the last slot on disk is what the
            // check counts from.
            r.iRTV = r.iRTV_lastSaved = 1;
            r.RTV[1].t = now - c.sinceLast;
        }
        const auto stalled = rows().rowsWithoutSlots(now);
        // ASSERT, because stalled[0] is read below when a stall is expected.
        ASSERT_EQ(stalled.size(), c.stalled ? 1u : 0u) << c.what;
        if (c.stalled) {
            EXPECT_EQ(stalled[0].uniqueNr, r.UniqueNr);
            // For a row without any slot, lastSlot holds its start time, so one formula covers
            // both kinds of case.
            EXPECT_NEAR(stalled[0].lastSlot, now - c.sinceLast, 1e-9) << c.what;
        }
    }
}

TEST_F(RowListTest, deleteRow_leavesCellsOfOtherRowsAndForeignFilesAlone) {
    TRow& old = newRow("Old", {5, 6});
    old.CreateDataDir();
    // The directory and the number are copied now, as DeleteRow removes the row that old refers
    // to.
    const std::string dir = old.DataDir;
    writeFile(old.dataFileName(), "Date/Time;O2 5;O2 6;T\n");
    writeFile(dir + "/notes.txt", "keep me");
    const int oldNr = old.UniqueNr;
    TRow& next = newRow("Next", {6}); // cell 6 taken over
    rows().DeleteRow(oldNr);
    EXPECT_EQ(rows().FindByUniqueNr(oldNr), nullptr);
    // Cell 5 still belonged to the deleted row and is released. Cell 6 has been taken over by
    // Next, so it must keep its owner.
    EXPECT_EQ(cells()[5].Owner.load(), 0);
    EXPECT_EQ(cells()[6].Owner.load(), next.UniqueNr);
    // The row's own data file goes, but the note placed beside it is not the program's and stays,
    // and with it the directory.
    EXPECT_FALSE(fs::exists(dir + "/OXVdata.1"));
    EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
    EXPECT_TRUE(messaged("Deleted meas. series Old"));
    rows().DeleteRow(oldNr); // unknown now: nothing happens
    EXPECT_EQ(rows().Count(), 1);
}

TEST_F(RowListTest, deleteRow_removesTheEmptyDataDirectory) {
    TRow& row = newRow("R", {1});
    row.CreateDataDir();
    writeFile(row.dataFileName(), "x\n");
    const std::string dir = row.DataDir;
    rows().DeleteRow(row.UniqueNr);
    // The counterpart to the test above: with no foreign file left inside, the directory itself is
    // removed as well.
    EXPECT_FALSE(fs::exists(dir));
}

// ---- damaged row files ------------------------------------------------------------------------

class DamagedRowFileTest : public LifecycleFixture {
protected:
    std::string file() const { return m_dir.file("OxvinaNT.Row"); }
    // A row file with rows "A", "B", "C" in sections 1..3.
    std::string threeRows() {
        // Gives a test the text of an intact file and leaves the list empty, so that it can damage
        // the text, write it back and load it.
        for (const char* name : {"A", "B", "C"})
            newRow(name, {});
        EXPECT_TRUE(rows().SaveToFile(file(), false));
        rows().clear();
        return readFile(file());
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (TRow* r : rows().all())
            out.push_back(r->Name);
        // Sorted, because these checks ask which rows are present and not in what order a rebuilt
        // list holds them.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string replaced(std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        // A text that is not found fails the test. Otherwise the case would run on an intact file
        // and pass without testing anything.
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    }
};

// [Current] missing, cut short or naming a missing section: the list is rebuilt from the row
// sections present, and the next save keeps every row (with a copy of the file as it was).
TEST_F(DamagedRowFileTest, damagedCurrentList_isRebuiltAndNoRowIsLost) {
    const std::string good = threeRows();
    // In order: the list is gone; it names only section 1, so 2 and 3 are unlisted; its second
    // entry names a section 9 that does not exist; only the heading is gone, so the entries stand
    // before any section.
    const std::string cases[] = {
        replaced(good, "[Current]\n1=1\n2=2\n3=3\n", ""),
        replaced(good, "[Current]\n1=1\n2=2\n3=3\n", "[Current]\n1=1\n"),
        replaced(good, "[Current]\n1=1\n2=2\n3=3\n", "[Current]\n1=1\n2=9\n3=3\n"),
        replaced(good, "[Current]\n", ""),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 30));
        rows().clear();
        // Empties the backup directory, so that a copy found at the end of the round was made in
        // this round.
        fs::remove_all(m_dir.file("Dbg"));
        writeFile(file(), text);
        rows().LoadFromFile(file());
        EXPECT_TRUE(rows().loadProblem().empty()) << rows().loadProblem();
        EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
        newRow("D", {});
        ASSERT_TRUE(rows().Save(false));
        rows().clear();
        rows().LoadFromFile(file());
        EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C", "D"}));
        EXPECT_TRUE(fs::exists(m_dir.file("Dbg")) && !fs::is_empty(m_dir.file("Dbg")))
            << "copy of the damaged file";
    }
}

// Something that is no row and would be dropped by a save: the file is not rewritten, the refusal
// names the file and the line, and an import is refused before it creates anything.
TEST_F(DamagedRowFileTest, unreadableSection_fileIsNeverRewritten) {
    // [Mine] holds nothing a row could be read from, so a save from the list would drop it.
    const std::string text = threeRows() + "[Mine]\nnote=keep me\n";
    writeFile(file(), text);
    rows().LoadFromFile(file());
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
    const std::string problem = rows().loadProblem();
    EXPECT_NE(problem.find(file()), std::string::npos) << problem;
    // The text ends with a line break, so the number of breaks is the number of lines. The note is
    // the last line and the [Mine] heading the one before it, hence the minus 1.
    EXPECT_NE(
        problem.find("line " + IntToText(static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 1)),
        std::string::npos)
        << problem;
    newRow("D", {});
    EXPECT_FALSE(rows().Save(false));
    EXPECT_EQ(rowEnv().lastError, "Error");
    ASSERT_FALSE(m_errorBoxes.empty());
    EXPECT_NE(m_errorBoxes.back().find(file()), std::string::npos);
    EXPECT_EQ(readFile(file()), text);
    // The transfer file does not exist either. Getting the load problem as the import error shows
    // that the refusal comes before the file is opened.
    EXPECT_EQ(rows().ImportFromFile(m_dir.file("any.RDD")), "");
    EXPECT_EQ(rows().lastImportError(), problem);
    EXPECT_EQ(readFile(file()), text);
}

// A save writes the rows it did not touch back exactly as they were read (an empty realStart, a
// key this program does not know); a changed row is written anew.
TEST_F(DamagedRowFileTest, untouchedRows_areWrittenBackAsRead) {
    threeRows();
    rows().LoadFromFile(file());
    TRow& a = *rows().at(0); // the list keeps the file's order
    ASSERT_EQ(a.Name, "A");
    // Starting the row gives it a realStart, so the file holds a time that can be replaced below.
    startAll(a);
    ASSERT_TRUE(rows().Save(false));
    std::string text = readFile(file());
    const std::string realStart = "realStart=" + DateTimeText(a.realStart) + "\n";
    // A load fills an empty realStart from Start, so a row written from memory would show a time
    // here. Finding the value still empty after the save proves that the text read was used again.
    text = replaced(text, realStart, "realStart=\nExtraKey=kept\n");
    writeFile(file(), text);
    rows().clear();
    cells().resetAll(0);
    rows().LoadFromFile(file(), "", false);
    // Adding D changes the list while A stays untouched, so the save has to combine a new section
    // with one kept as read.
    newRow("D", {});
    ASSERT_TRUE(rows().Save(false));
    const TIniFile ini(file());
    std::string section;
    // Looked up by name, as the check does not depend on which section number the row gets.
    for (const std::string& sec : RowFileSections(ini))
        if (ini.readString(sec, "Name", "") == "A")
            section = sec;
    ASSERT_FALSE(section.empty());
    EXPECT_EQ(ini.readString(section, "realStart", "missing"), "");
    EXPECT_EQ(ini.readString(section, "ExtraKey", ""), "kept");
    // Even in text kept as read, the RowSection line must agree with the section it now stands in.
    EXPECT_EQ(ini.readString(section, "RowSection", ""), section);
    // Once changed, the row is written as this program writes it.
    for (TRow* r : rows().all())
        if (r->Name == "A")
            r->Comment[1] = "changed";
    ASSERT_TRUE(rows().Save(false));
    const TIniFile after(file());
    // Without this flag the test would also pass if row A had vanished from the file and the
    // checks in the loop had not run.
    bool found = false;
    for (const std::string& sec : RowFileSections(after))
        if (after.readString(sec, "Name", "") == "A") {
            found = true;
            EXPECT_EQ(after.readString(sec, "Comment/1", ""), "changed");
            // An unknown key lasts as long as the row is unchanged; once the row is written anew
            // from its fields, the key is gone.
            EXPECT_FALSE(after.valueExists(sec, "ExtraKey"));
        }
    EXPECT_TRUE(found);
}

// ---- transfer files ---------------------------------------------------------------------------

class TransferTest : public LifecycleFixture {
protected:
    // A finished row with two cells, CO2 with meter temperatures, and 50 slots.
    TRow& finishedRow() {
        TRow& row = newRow("Soil 7/2024", {11, 12});
        row.withCO2 = true;
        row.storeEC71_T = true;
        row.extDuration = 2;
        row.extInterval = 1;
        StartRow(row, false);
        // One slot an hour, k / 24 days after the start. Slot 7 has no temperature and cell 2 has
        // no O2 value in slot 3, so that gaps have to survive the transfer too.
        for (int k = 1; k <= 50; ++k) {
            const int s = row.appendSlot();
            row.RTV[static_cast<std::size_t>(s)] = {row.Start + k / 24.0, k == 7 ? kNoInt : 200 + k};
            for (int i = 1; i <= 2; ++i)
                row.RowCells[static_cast<std::size_t>(i)].Values[static_cast<std::size_t>(s)] =
                    TValueSlot{k == 3 && i == 2 ? kNoInt : 10 * k + i, 9000000 - 1000 * k, 20.125 + i};
        }
        row.SaveAllData();
        row.State = 7;
        row.bActive = false;
        for (int i = 1; i <= 2; ++i)
            row.RowCells[static_cast<std::size_t>(i)].State = cs_Stopped;
        m_clock.set(row.Start + 51 / 24.0); // after its last slot
        return row;
    }
    // A new installation: empty list and cell model, another data root.
    void freshHome(const std::string& name) {
        // With the list and the cells empty, an imported row can keep its number. The changed root
        // makes its data land in a directory of its own.
        rows().clear();
        cells().resetAll(0);
        config().DataRoot = m_dir.file(name);
    }
};

TEST_F(TransferTest, exportedRow_isImportedWithDefinitionSlotsAndDataFile) {
    TRow& row = finishedRow();
    const std::string file = m_dir.file("soil.RDD");
    // The return value is the number of slots written.
    ASSERT_EQ(rows().ExportToFile(row, file), 50);
    const std::string text = readFile(file);
    EXPECT_NE(text.find("[RowDefinition]"), std::string::npos);
    EXPECT_NE(text.find("\n[RowData]\n"), std::string::npos);
    // A copy, because row refers to an object in the list that freshHome clears.
    TRow original = row;
    const std::string oldDir = row.DataDir;

    freshHome("data2");
    ASSERT_EQ(rows().ImportFromFile(file), "Soil 7/2024");
    TRow& copy = *rows().at(0);
    EXPECT_EQ(copy.UniqueNr, original.UniqueNr);
    EXPECT_NE(copy.DataDir, oldDir);
    EXPECT_EQ(copy.DataDir.rfind(config().DataRoot, 0), 0u);
    // Same definition apart from where the data lives.
    TRow a = original, b = copy;
    // The directory is expected to differ, so it is blanked in both copies. Both sections are
    // written under the name X, and everything else must then be the same text.
    a.DataDir = b.DataDir = "";
    EXPECT_EQ(RowSectionText(a, "X"), RowSectionText(b, "X"));
    ASSERT_EQ(copy.iRTV, 50);
    for (int k = 1; k <= 50; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        // Times are stored to the second, so rounding can move one by up to half a second; 0.6
        // leaves a little room.
        EXPECT_NEAR(copy.RTV[kk].t, original.RTV[kk].t, 0.6 / 86400);
        EXPECT_EQ(copy.RTV[kk].T, original.RTV[kk].T);
        for (std::size_t i = 1; i <= 2; ++i) {
            EXPECT_EQ(copy.RowCells[i].Values[kk].O2, original.RowCells[i].Values[kk].O2);
            EXPECT_EQ(copy.RowCells[i].Values[kk].LF, original.RowCells[i].Values[kk].LF);
            EXPECT_DOUBLE_EQ(copy.RowCells[i].Values[kk].TLF, original.RowCells[i].Values[kk].TLF);
        }
    }
    const std::string data = readFile(copy.dataFileName());
    EXPECT_EQ(data.substr(0, data.find('\n')), copy.headerLine());
    // One header line and fifty slots.
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 51);
}

TEST_F(TransferTest, decimalCommaTransferFile_readsBackTheSameValues) {
    config().csvDecimalComma = true;
    TRow& row = finishedRow();
    const std::string file = m_dir.file("comma.RDD");
    ASSERT_EQ(rows().ExportToFile(row, file), 50);
    // The temperature of slot 1 is 201 in tenths of a degree, written as 20,1 when the comma is
    // on.
    EXPECT_NE(readFile(file).find(";20,1;"), std::string::npos);
    TRow original = row;
    freshHome("data2");
    ASSERT_FALSE(rows().ImportFromFile(file).empty());
    const TRow& copy = *rows().at(0);
    ASSERT_EQ(copy.iRTV, 50);
    EXPECT_EQ(copy.RTV[1].T, original.RTV[1].T);
    EXPECT_DOUBLE_EQ(copy.RowCells[2].Values[50].TLF, original.RowCells[2].Values[50].TLF);
}

TEST_F(TransferTest, sameFileImportedTwice_givesTwoRowsWithOwnNumbersAndDirectories) {
    TRow& row = finishedRow();
    const std::string file = m_dir.file("soil.RDD");
    ASSERT_EQ(rows().ExportToFile(row, file), 50);
    freshHome("data2");
    ASSERT_FALSE(rows().ImportFromFile(file).empty());
    ASSERT_FALSE(rows().ImportFromFile(file).empty());
    ASSERT_EQ(rows().Count(), 2);
    TRow& a = *rows().at(0);
    TRow& b = *rows().at(1);
    // The first import already uses the number in the file, so the second has to get another one,
    // and a directory to go with it.
    EXPECT_NE(a.UniqueNr, b.UniqueNr);
    EXPECT_NE(a.DataDir, b.DataDir);
    const std::string data = readFile(b.dataFileName());
    // The second data file has one header and fifty slots, so nothing was added to the first
    // import's file or left out.
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 51);
    // Importing into the installation that still holds the row itself, and its old directory.
    freshHome("data");
    ASSERT_FALSE(rows().ImportFromFile(file).empty());
    // The list is empty again, but the original row's directory is still on disk under this root.
    // The import must choose a name other than the root plus the number and not write into the old
    // data.
    EXPECT_NE(rows().at(0)->DataDir, config().DataRoot + "/" + IntToText(rows().at(0)->UniqueNr));
}

TEST_F(TransferTest, transferFile_cannotChooseWhereDataGoesNorImportAnUnfinishedRow) {
    TRow& row = finishedRow();
    row.DataDir = "/etc";
    const std::string file = m_dir.file("evil.RDD");
    ASSERT_EQ(rows().ExportToFile(row, file), 50);
    freshHome("data2");
    ASSERT_FALSE(rows().ImportFromFile(file).empty());
    // The slash is part of the prefix, so a directory beside data2 whose name merely begins the
    // same way would not pass.
    EXPECT_EQ(rows().at(0)->DataDir.rfind(m_dir.file("data2") + "/", 0), 0u);

    struct Case {
        // The first text is a row still in the running state 4, the second has no [RowDefinition]
        // section. Both are refused.
        std::string text;
    } cases[] = {{"[RowDefinition]\nName=Run\nState=4\n\n[RowData]\n"}, {"[Other]\nName=x\n"}};
    for (const Case& c : cases) {
        writeFile(m_dir.file("bad.RDD"), c.text);
        EXPECT_EQ(rows().ImportFromFile(m_dir.file("bad.RDD")), "");
        EXPECT_EQ(rowEnv().lastError, "Error");
        EXPECT_FALSE(rows().lastImportError().empty());
    }
    EXPECT_EQ(rows().ImportFromFile(m_dir.file("missing.RDD")), "");
    // The one row is from the import that succeeded: the refused files have left nothing in the
    // list.
    EXPECT_EQ(rows().Count(), 1);
}

// A transfer file with no positive interval is refused; data lines with unreadable or out-of-order
// times are left out, and the import says how many and why.
TEST_F(TransferTest, badIntervalRefused_droppedDataLinesReported) {
    TRow& row = finishedRow();
    const std::string file = m_dir.file("soil.RDD");
    ASSERT_EQ(rows().ExportToFile(row, file), 50);
    const std::string text = readFile(file);
    freshHome("data2");
    const auto durInt = text.find("intDurInt=");
    const auto eol = text.find('\n', durInt);
    for (const char* interval : {"0", "-0.5", "x"}) {
        std::string bad = text;
        // Replaces the whole line, keeping a valid duration of 2, so zero, a negative number and
        // unreadable text are judged as intervals alone.
        bad.replace(durInt, eol - durInt, std::string("intDurInt=2, ") + interval);
        writeFile(m_dir.file("bad.RDD"), bad);
        EXPECT_EQ(rows().ImportFromFile(m_dir.file("bad.RDD")), "") << interval;
        EXPECT_NE(rows().lastImportError().find("interval"), std::string::npos) << rows().lastImportError();
    }
    EXPECT_EQ(rows().Count(), 0);

    // Line 3 unreadable, line 5 a copy of line 4's time, line 6 earlier than line 1.
    std::vector<std::string> lines;
    // The 10 is the length of "[RowData]" with its line break, so data points at the first data
    // line. No header comes before the slots, which is why exactly fifty lines are expected below.
    const auto data = text.find("[RowData]\n") + 10;
    for (std::size_t pos = data; pos < text.size();) {
        const auto nl = text.find('\n', pos);
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    ASSERT_EQ(lines.size(), 50u);
    auto timeOf = [](const std::string& l) { return l.substr(0, l.find(';')); };
    lines[2] = "garbage" + lines[2].substr(lines[2].find(';'));
    lines[4] = timeOf(lines[3]) + lines[4].substr(lines[4].find(';'));
    lines[5] = timeOf(lines[0]) + lines[5].substr(lines[5].find(';'));
    std::string damaged = text.substr(0, data);
    for (const std::string& l : lines)
        damaged += l + "\n";
    writeFile(m_dir.file("holes.RDD"), damaged);
    ASSERT_FALSE(rows().ImportFromFile(m_dir.file("holes.RDD")).empty());
    // 50 lines less one unreadable and two out of order leave 47. The good lines after the damaged
    // ones are still read.
    EXPECT_EQ(rows().at(0)->iRTV, 47);
    EXPECT_NE(rows().lastImportNote().find("3 data line(s)"), std::string::npos) << rows().lastImportNote();
    EXPECT_NE(rows().lastImportNote().find("1 with an unreadable time"), std::string::npos);
    EXPECT_NE(rows().lastImportNote().find("2 out of time order"), std::string::npos);
    EXPECT_TRUE(messaged("left out"));
}

} // namespace
} // namespace oxv::test
