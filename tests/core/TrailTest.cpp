// The audit trail: entries written through the writer thread with their links, the side-file
// chains of data files and of the row file, and the check that names the first line changed,
// removed or inserted outside the program.
#include "Trail.h"
#include "Messages.h"
#include "TempDir.h"
#include "TrailVerify.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

using namespace oxv;

namespace {

// Reads in binary so that line ends and bytes come back as they are on disk; a file that cannot be
// opened gives an empty text.
std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes past the trail, as an editor outside the program would. The temporary stream closes at
// the end of the statement, so the text is in the file when the next step reads it.
void put(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Appends lines to a data file the way the row layer does: the file first, then the trail.
void appendLines(const std::string& file, const std::string& lines) {
    // The size has to be taken before the write: it tells the trail where the new lines begin, and
    // so whether lines it does not know stand in front of them. A new file begins at 0.
    const auto before =
        std::filesystem::exists(file) ? static_cast<long long>(std::filesystem::file_size(file)) : 0LL;
    std::ofstream(file, std::ios::binary | std::ios::app) << lines;
    trail().dataLinesAppended(file, before, lines);
}

// Each k gives a line of its own. For k = 1 it is 01.01.2027 11:00:00;7;3;21.5, and the two
// counters grow by 7 and 3 with every step.
std::string dataLine(int k) {
    return "0" + std::to_string(1 + k / 24) + ".01.2027 " + std::to_string(10 + k % 10) + ":00:00;" +
           std::to_string(k * 7) + ";" + std::to_string(k * 3) + ";21.5\n";
}

// The pointer leads into the report's own findings, so the report must outlive it. Null means that
// nothing is broken.
const TVerifyFinding* firstBroken(const TVerifyReport& r) {
    for (const TVerifyFinding& f : r.findings)
        if (f.level == TVerifyFinding::Level::Broken)
            return &f;
    return nullptr;
}

std::string joined(const TVerifyReport& r) {
    std::string s;
    for (const std::string& l : r.lines())
        s += l + "\n";
    return s;
}

// All tests share the one trail object. SetUp opens it on this test's own home folder with the
// source "tool", and TearDown closes it before that folder is removed with the fixture.
class TrailTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = home.file("OXVdata.1");
        trail().open(home.path(), "tool");
    }
    void TearDown() override { trail().close(); }

    // Ten lines (a header and nine slots) written in three appends, all linked.
    void writeTenLines() {
        appendLines(data, "Date/Time;O2 1;O2 2;T\n" + dataLine(1) + dataLine(2));
        appendLines(data, dataLine(3) + dataLine(4) + dataLine(5));
        appendLines(data, dataLine(6) + dataLine(7) + dataLine(8) + dataLine(9));
        ASSERT_TRUE(trail().flush());
    }

    // The audit log is read first, because the check of the data file needs its entries to
    // recognise a rewrite made by the program. Both checks add to one report, so a damaged log
    // counts as broken here too.
    TVerifyReport verifyData() {
        TVerifyReport r;
        std::vector<TAuditEntry> audit;
        VerifyAuditLog(home.file(kAuditFileName), r, audit);
        VerifyDataFile(data, audit, r);
        return r;
    }

    test::TempDir home;
    std::string data;
};

} // namespace

TEST(TrailLines, entryRoundTrip_keepsTabsLineEndsAndBackslashes) {
    TAuditEntry e;
    e.seq = 42;
    e.utc = "2027-01-04T12:00:00Z";
    e.local = "04.01.2027 13:00:00";
    e.user = "lab";
    e.source = "window";
    e.kind = "row";
    e.row = 7;
    // Tabs part the fields and a line end closes the entry, so both must be escaped inside a
    // value, and the backslash as well.
    e.object = "series A\tB: cell 3 Vol";
    e.oldValue = "250";
    e.newValue = "line1\nline2\\";
    e.reason = "typo\r\nfixed";
    // Comes last, because the hash covers the body made of the other fields; a field set after it
    // would no longer fit. As a first entry it is chained to the zero hash.
    e.hash = ChainHash(ZeroChainHash(), AuditLineBody(e));
    const std::string line = AuditLine(e);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    TAuditEntry back;
    ASSERT_TRUE(ParseAuditLine(line, back));
    // Writing the parsed entry again must give the same bytes, otherwise its hash could not be
    // checked from the parsed fields.
    EXPECT_EQ(AuditLine(back), line);
    EXPECT_EQ(back.object, e.object);
    EXPECT_EQ(back.newValue, e.newValue);
    EXPECT_EQ(back.reason, e.reason);
    EXPECT_EQ(back.row, 7);
}

TEST(TrailLines, chainOfText_coversCompleteLinesOnly) {
    long long n = 0;
    EXPECT_EQ(ChainOfText("", &n), ZeroChainHash());
    EXPECT_EQ(n, 0);
    const std::string two = ChainOfText("a\nb\n", &n);
    EXPECT_EQ(n, 2);
    // Each link is the hash of the link before it and the line without its line end, so a change
    // in one line alters all later links.
    EXPECT_EQ(two, ChainHash(ChainHash(ZeroChainHash(), "a"), "b"));
    // The torn last line has no line end yet and stays out of the chain.
    EXPECT_EQ(ChainOfText("a\nb\ntor", &n), two);
    // The last argument stops the chain after that many lines, here 2 of 3.
    EXPECT_EQ(ChainOfText("a\nb\nc\n", &n, 2), two);
    EXPECT_NE(ChainHash(ZeroChainHash(), "a"), ChainHash(ZeroChainHash(), "b"));
}

TEST_F(TrailTest, untouchedFile_isIntactAndStartsAtLineOne) {
    writeTenLines();
    const TVerifyReport r = verifyData();
    EXPECT_FALSE(r.broken()) << joined(r);
    EXPECT_NE(joined(r).find("intact: 10 lines, the chain starts at line 1"), std::string::npos) << joined(r);
    // The data file is exactly what was appended: the chain lives beside it.
    EXPECT_EQ(slurp(data).substr(0, 21), "Date/Time;O2 1;O2 2;T");
    EXPECT_TRUE(std::filesystem::exists(data + kChainSuffix));
}

// What an editor can do to a data file, and the first line the check must name.
TEST_F(TrailTest, tamperedDataFile_namesTheFirstLineConcerned) {
    struct Case {
        const char* what;
        std::function<void(std::string& text, const std::string& side)> tamper;
        long long line;
        const char* words;
    };
    // Finds where line k begins, counted from 1: for k = 3 it steps over two line ends. The line
    // has to exist.
    auto lineStart = [](const std::string& t, int k) {
        std::size_t p = 0;
        for (int i = 1; i < k; ++i)
            p = t.find('\n', p) + 1;
        return p;
    };
    const Case cases[] = {
        {"a counter edited by hand",
         [&](std::string& t, const std::string&) {
             const std::size_t p = t.find(';', lineStart(t, 6)) + 1;
             t[p] = t[p] == '9' ? '8' : '9';
         },
         6, "was changed"},
        {"a line removed",
         [&](std::string& t, const std::string&) {
             const std::size_t p = lineStart(t, 4);
             t.erase(p, lineStart(t, 5) - p);
         },
         4, "was removed"},
        {"a line inserted",
         [&](std::string& t, const std::string&) { t.insert(lineStart(t, 3), dataLine(77)); }, 3,
         "was inserted"},
        {"the last lines cut off", [&](std::string& t, const std::string&) { t.erase(lineStart(t, 9)); }, 9,
         "were removed"},
        {"a line added at the end", [&](std::string& t, const std::string&) { t += dataLine(10); }, 11,
         "not in the chain"},
        {"the side file deleted",
         [&](std::string&, const std::string& side) { std::filesystem::remove(side); }, 0, "is missing"},
        {"the side file's link edited",
         [&](std::string&, const std::string& side) {
             std::string s = slurp(side);
             const std::size_t p = s.rfind('\n', s.size() - 2) + 1;
             s[p] = s[p] == 'a' ? 'b' : 'a';
             put(side, s);
         },
         10, "was changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder. The trail is closed before its files are deleted and opened
        // again afterwards, so each case starts with a new chain.
        TearDown();
        std::filesystem::remove(data);
        std::filesystem::remove(data + kChainSuffix);
        std::filesystem::remove(home.file(kAuditFileName));
        SetUp();
        writeTenLines();
        std::string text = slurp(data);
        // A case changes either the text in memory, written back by the next statement, or the
        // side file directly.
        c.tamper(text, data + kChainSuffix);
        put(data, text);
        const TVerifyReport r = verifyData();
        const TVerifyFinding* f = firstBroken(r);
        ASSERT_NE(f, nullptr) << joined(r);
        EXPECT_EQ(f->line, c.line) << joined(r);
        EXPECT_NE(f->text.find(c.words), std::string::npos) << joined(r);
    }
}

TEST_F(TrailTest, fileWrittenBeforeTheChains_chainStartsAtTheNextLineAndTheCheckSaysSo) {
    // Written without a word to the trail, like a file from before the chains: three lines and no
    // side file, which the check reports without calling it broken.
    put(data, "Date/Time;O2 1;T\n" + dataLine(1) + dataLine(2));
    {
        const TVerifyReport r = verifyData();
        EXPECT_FALSE(r.broken()) << joined(r);
        EXPECT_NE(joined(r).find("no chain yet"), std::string::npos) << joined(r);
    }
    appendLines(data, dataLine(3));
    ASSERT_TRUE(trail().flush());
    const TVerifyReport r = verifyData();
    EXPECT_FALSE(r.broken()) << joined(r);
    EXPECT_NE(joined(r).find("the chain starts at line 4"), std::string::npos) << joined(r);
    EXPECT_NE(joined(r).find("lines 1..3 were written before the chains"), std::string::npos) << joined(r);
    // The old lines are held as one block from then on.
    std::string text = slurp(data);
    text[text.find(';') + 1] = 'X';
    put(data, text);
    const TVerifyReport changed = verifyData();
    const TVerifyFinding* f = firstBroken(changed);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->text.find("one of lines 1..3"), std::string::npos) << f->file << ": " << f->text;
}

TEST_F(TrailTest, linesOnDiskBeforeTheirLinks_areLinkedAtTheNextWriteAndNamed) {
    writeTenLines();
    trail().close();
    // A crash after the data were synced, before the trail wrote their links.
    std::ofstream(data, std::ios::binary | std::ios::app) << dataLine(10) << dataLine(11);
    // Until the program writes again, lines without links look the same as lines added by hand, so
    // the check calls them broken.
    EXPECT_TRUE(verifyData().broken());
    trail().open(home.path(), "controller");
    appendLines(data, dataLine(12));
    ASSERT_TRUE(trail().flush());
    const TVerifyReport r = verifyData();
    EXPECT_FALSE(r.broken()) << joined(r);
    EXPECT_NE(joined(r).find("lines 11..12 were on disk before their links"), std::string::npos) << joined(r);
}

TEST_F(TrailTest, rewriteByTheProgram_restartsTheChainAndTheAuditLogShowsIt) {
    writeTenLines();
    std::string text = slurp(data);
    text.replace(text.find(";7;"), 3, ";8;");
    put(data, text);
    // The new text is already on disk at this point. The trail starts the chain over from it and
    // puts the row number and the reason into the audit log.
    trail().dataFileRewritten(data, 5, text, "impulses read back late");
    // Shows that ordinary appends carry on from the restarted chain.
    appendLines(data, dataLine(10));
    ASSERT_TRUE(trail().flush());
    TVerifyReport r = verifyData();
    EXPECT_FALSE(r.broken()) << joined(r);
    EXPECT_NE(joined(r).find("written anew by the program"), std::string::npos) << joined(r);
    EXPECT_NE(joined(r).find("impulses read back late"), std::string::npos) << joined(r);
    // Without its audit entry the rewrite is not the program's.
    std::vector<TAuditEntry> entries;
    ASSERT_TRUE(ReadAuditLog(home.file(kAuditFileName), entries));
    ASSERT_FALSE(entries.empty());
    // The rewrite is still the last entry, since the append after it went to the side file only.
    EXPECT_EQ(entries.back().row, 5);
    TVerifyReport noLog;
    // Given no audit entries, the check does not accept the restart noted in the side file, so the
    // side file alone cannot justify a rewrite.
    VerifyDataFile(data, {}, noLog);
    EXPECT_TRUE(noLog.broken()) << joined(noLog);
}

// What an editor can do to the audit log, and the line the check must name.
TEST_F(TrailTest, tamperedAuditLog_namesTheFirstLineConcerned) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>& lines)> tamper;
        long long line;
        const char* words;
    };
    const Case cases[] = {
        {"a value edited",
         [](std::vector<std::string>& l) {
             // Index 2 is the entry for i = 2, from 260 to 270; its new value is found between its
             // tabs.
             const std::size_t p = l[2].find("\t270\t");
             l[2].replace(p, 5, "\t280\t");
         },
         3, "was changed"},
        {"an entry removed", [](std::vector<std::string>& l) { l.erase(l.begin() + 1); }, 2, "were removed"},
        {"an entry inserted", [](std::vector<std::string>& l) { l.insert(l.begin() + 2, l[0]); }, 3,
         "was inserted"},
        {"a line that is no entry", [](std::vector<std::string>& l) { l[3] = "edited by hand"; }, 4,
         "no entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = home.file(kAuditFileName);
        // The log is deleted while the trail stays open, so the next entries have to begin a new
        // chain in a new file. The check before the tampering shows that they do.
        std::filesystem::remove(file);
        for (int i = 0; i < 5; ++i)
            Audit("cell", 3, "cell 3 Vol", std::to_string(250 + i * 10 - 10), std::to_string(250 + i * 10),
                  "r");
        ASSERT_TRUE(trail().flush());
        TVerifyReport clean;
        std::vector<TAuditEntry> entries;
        VerifyAuditLog(file, clean, entries);
        // Makes sure that whatever is found later comes from the tampering alone.
        ASSERT_FALSE(clean.broken()) << joined(clean);
        ASSERT_EQ(entries.size(), 5u);
        std::vector<std::string> lines;
        std::istringstream in(slurp(file));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        c.tamper(lines);
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        put(file, text);
        TVerifyReport r;
        VerifyAuditLog(file, r, entries);
        const TVerifyFinding* f = firstBroken(r);
        ASSERT_NE(f, nullptr) << joined(r);
        EXPECT_EQ(f->line, c.line) << joined(r);
        EXPECT_NE(f->text.find(c.words), std::string::npos) << joined(r);
    }
}

TEST_F(TrailTest, rowFileSaves_areChainedAndAnEditAfterTheLastSaveIsNamed) {
    const std::string rowFile = home.file("OxvinaNT.Row");
    for (const char* text : {"[Current]\r\n", "[Current]\r\n1=1\r\n"}) {
        put(rowFile, text);
        trail().fileSaved(rowFile, text);
    }
    // Another row file in the same folder is not the home's own, so the trail passes over it and
    // makes no side file.
    trail().fileSaved(home.file("Other.Row"), "not the home's row file");
    trail().fileSaved(home.file("OxvinaNT.Ini"), "[Oxvina]\r\n");
    ASSERT_TRUE(trail().flush());
    EXPECT_FALSE(std::filesystem::exists(home.file("Other.Row.chain")));
    EXPECT_TRUE(std::filesystem::exists(
        home.file("OxvinaNT.Ini.chain"))); // the settings' saves have a chain of their own
    TVerifyReport ok;
    VerifyRowFile(rowFile, ok);
    EXPECT_FALSE(ok.broken()) << joined(ok);
    EXPECT_NE(joined(ok).find("2 saves chained"), std::string::npos) << joined(ok);
    // A save not reported to the trail: the content no longer fits the hash of the last save.
    put(rowFile, "[Current]\r\n1=2\r\n");
    TVerifyReport edited;
    VerifyRowFile(rowFile, edited);
    ASSERT_TRUE(edited.broken());
    EXPECT_NE(joined(edited).find("changed outside the program after its last save"), std::string::npos);
}

TEST_F(TrailTest, writeFailure_isReportedOnceKeptAndWrittenWhenItCanBe) {
    int failing = 0, recovered = 0;
    // The last argument tells a failure (true) from a recovery (false).
    trail().setErrorHook(
        [&](const std::string&, const std::string&, bool f) { (f ? failing : recovered)++; });
    int err = ENOSPC;
    // The hook returns the error number that a write is to fail with, and 0 lets it through. It
    // reads err by reference, so the test can end the fault later.
    trail().setWriteFault([&err](const std::string&) { return err; });
    Audit("settings", 0, "[Oxvina] mmTimerInt", "2000", "1000");
    Audit("settings", 0, "[Oxvina] Cells", "12", "24");
    // Both flushes fail, but only the first change from working to failing is reported; the two
    // entries wait in memory.
    EXPECT_FALSE(trail().flush());
    EXPECT_FALSE(trail().flush());
    EXPECT_EQ(failing, 1);
    EXPECT_EQ(recovered, 0);
    err = 0;
    EXPECT_TRUE(trail().flush());
    EXPECT_EQ(recovered, 1);
    std::vector<TAuditEntry> entries;
    ASSERT_TRUE(ReadAuditLog(home.file(kAuditFileName), entries));
    ASSERT_EQ(entries.size(), 2u);
    // The kept entries are written in their order and numbered from 1, as if no write had failed.
    EXPECT_EQ(entries[0].seq, 1);
    EXPECT_EQ(entries[1].newValue, "24");
    EXPECT_EQ(entries[1].source, "tool");
    // Both hooks refer to local variables of this test and the trail lives on after it, so they
    // have to be taken out before it returns.
    trail().setWriteFault(nullptr);
    trail().setErrorHook(nullptr);
}

TEST_F(TrailTest, sourceScope_namesWhereTheChangeCameFrom) {
    Audit("row", 1, "series A: Name", "A", "B");
    {
        TAuditSourceScope web("web");
        Audit("row", 1, "series B: Name", "B", "C");
    }
    // The flush comes after the scope has ended, and the second entry still says web: the source
    // is fixed when Audit is called, not when the writer thread stores the entry.
    ASSERT_TRUE(trail().flush());
    std::vector<TAuditEntry> entries;
    ASSERT_TRUE(ReadAuditLog(home.file(kAuditFileName), entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, "tool");
    EXPECT_EQ(entries[1].source, "web");
    EXPECT_EQ(entries[1].user, messages().userName());
}

// Uses no fixture, so no trail is open. Program code may report changes at any time, and without a
// home there must be neither a file nor a failure: flush has nothing to write and succeeds.
TEST(TrailClosed, callsWithoutAnOpenTrail_doNothing) {
    test::TempDir dir;
    Audit("row", 1, "x", "a", "b");
    trail().dataLinesAppended(dir.file("OXVdata.1"), 0, "a\n");
    EXPECT_TRUE(trail().flush());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
