/*
 * Runs the trace file, the message log and the language texts against real files in a temporary
 * directory and compares what was written with literal expected lines. The log tests share one
 * fixture: it puts a fixed clock in place, points traceLog() and messages() at files in the
 * directory, and the free functions Trace and AddMessage then write through those two objects.
 * Results are read back from disk or from the message grid. The Texts tests do without the
 * fixture; they load small language files into a table of their own or into the shared one behind
 * texts().
 */
#include "Messages.h"
#include "NumTools.h"
#include "StringTools.h"
#include "TempDir.h"
#include "TestClock.h"
#include "Texts.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace oxv;

namespace {

// Splits at line feeds and drops them. A line feed at the very end adds no empty entry, so
// "a\nb\n" gives two lines and size() equals the number of lines written. A carriage return would
// stay in the entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        traceLog().open(dir.file("Dbg/trace.Dbg"));
        traceLog().setFillChar("");
        // The file name has to be set first: LoadMessages and openForAppend take no argument and
        // work on the name stored here.
        messages().setFileName(dir.file("OxvinaNT.Msg"));
        messages().setUserName("tester");
        messages().LoadMessages();
        messages().openForAppend();
    }
    // The whole part counts days from 30.12.1899, the fraction is the part of the day, so .5 is
    // noon. Every expected stamp in the log tests depends on this value.
    test::TestClock clk{45356.5}; // 05.03.2024 12:00:00
    test::TempDir dir;
};

} // namespace

// The braces count towards the 40 columns: {App} is 5 wide and gets 35 dots. The 39-letter
// category makes 41 with its braces, so it gets no fill and is not cut. Width is counted in
// characters, as each dot is two bytes in UTF-8. The call with false leaves no line, hence three
// lines from four calls.
TEST_F(LogTest, traceLineLayout_categoryPaddedTo40) {
    Trace("App", "Start", true);
    Trace("", "no category", true);
    Trace("App", "switched off", false);
    const std::string longCat(39, 'c');
    Trace(longCat, "long", true);
    const auto l = lines(test::readFile(dir.file("Dbg/trace.Dbg")));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "05.03.2024 12:00:00 {App}" + RepeatChar("\xC2\xB7", 35) + " Start");
    EXPECT_EQ(l[1], "05.03.2024 12:00:00 {Msg}" + RepeatChar("\xC2\xB7", 35) + " no category");
    EXPECT_EQ(l[2], "05.03.2024 12:00:00 {" + longCat + "} long");
}

TEST_F(LogTest, fillCharacterFromSetting) {
    // Just the first character of the setting is used as fill. {A} is 3 wide, which leaves 37
    // stars up to column 40.
    traceLog().setFillChar("*x");
    Trace("A", "t", true);
    EXPECT_EQ(lines(test::readFile(dir.file("Dbg/trace.Dbg")))[0],
              "05.03.2024 12:00:00 {A}" + std::string(37, '*') + " t");
}

TEST_F(LogTest, messagesStampedWithTimeAndUser) {
    AddMessage("Device lost", false);
    EXPECT_EQ(lines(test::readFile(dir.file("OxvinaNT.Msg"))).back(),
              "05.03.2024 12:00:00  [tester]  Device lost");
}

TEST_F(LogTest, copiedTraceLineNotStampedTwice) {
    // A trace line brings its own time, so its copy among the messages must come without a second
    // stamp or a user name.
    traceLog().setCopyToMessages(true);
    Trace("App", "copied", true);
    const auto grid = messages().FillMessageGrid();
    ASSERT_EQ(grid.size(), 1u);
    EXPECT_EQ(grid[0], " 05.03.2024 12:00:00 {App}" + RepeatChar("\xC2\xB7", 35) + " copied");
    // Brackets and braces inside a message must not be mistaken for the stamp or a category: the
    // grid gives back a blank and the whole text.
    AddMessage("x [12] {y}", false);
    EXPECT_EQ(messages().FillMessageGrid()[0], " x [12] {y}");
}

// The ring has 500 slots counted from 1, so message 501 lands in slot 1 and m1 is lost. total()
// goes on counting past the ring size. The grid runs backwards from the newest: entry 499 is 501 -
// 499 = m2.
TEST_F(LogTest, ring501stMessageOverwritesSlot1_gridNewestFirst) {
    for (int i = 1; i <= 501; ++i)
        AddMessage("m" + std::to_string(i), false);
    EXPECT_EQ(messages().total(), 501);
    EXPECT_EQ(messages().ringIndex(), 1);
    const auto grid = messages().FillMessageGrid();
    ASSERT_EQ(grid.size(), 500u);
    // Takes what follows the last blank, which works because the test messages contain none
    // themselves.
    auto text = [](const std::string& e) { return e.substr(e.rfind(' ') + 1); };
    EXPECT_EQ(text(grid[0]), "m501");
    EXPECT_EQ(text(grid[1]), "m500");
    EXPECT_EQ(text(grid[499]), "m2");
    EXPECT_FALSE(messages().gridRefresh());
}

TEST_F(LogTest, loadMessagesRefillsRingFromFile) {
    // The fixture left the log open for appending; it is closed before the test replaces the file
    // underneath it.
    messages().close();
    std::string file;
    for (int i = 1; i <= 3; ++i)
        file += "old" + std::to_string(i) + "\r\n";
    test::writeFile(dir.file("OxvinaNT.Msg"), file);
    messages().LoadMessages();
    EXPECT_EQ(messages().total(), 3);
    // Lines without a stamp come back whole, newest first, and without the carriage return of
    // their CRLF ends.
    EXPECT_EQ(messages().FillMessageGrid(), (std::vector<std::string>{"old3", "old2", "old1"}));
}

TEST_F(LogTest, saveAndDeleteMessages) {
    AddMessage("one", false);
    ASSERT_TRUE(messages().SaveMessagesAs(dir.file("saved.txt")));
    EXPECT_NE(test::readFile(dir.file("saved.txt")).find("one"), std::string::npos);
    // Saving is itself logged, after the copy was asked for, so the log now ends with this line.
    EXPECT_EQ(lines(test::readFile(dir.file("OxvinaNT.Msg"))).back(),
              "05.03.2024 12:00:00  [tester]  Messages saved to " + dir.file("saved.txt"));
    messages().DeleteMessages();
    // The count starts again from zero and the note about the deletion is the first new message,
    // hence 1. The file likewise holds that one line and nothing older.
    EXPECT_EQ(messages().total(), 1);
    EXPECT_EQ(test::readFile(dir.file("OxvinaNT.Msg")), "05.03.2024 12:00:00  [tester]  Messages deleted\n");
}

TEST_F(LogTest, refreshRequestRaisedOnlyWhenAsked) {
    int raised = 0;
    // The callback is counted, so the test notices a call for the quiet message as well as a
    // second call for the loud one.
    messages().setRefreshRequest([&] { ++raised; });
    AddMessage("quiet", false);
    AddMessage("loud", true);
    EXPECT_EQ(raised, 1);
}

TEST_F(LogTest, linesFromManyThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads are already running.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                Trace("T" + std::to_string(t), std::string(50, static_cast<char>('a' + t)), true);
                AddMessage(std::string(30, static_cast<char>('a' + t)), false);
            }
        });
    for (auto& th : threads)
        th.join();
    const auto tl = lines(test::readFile(dir.file("Dbg/trace.Dbg")));
    ASSERT_EQ(tl.size(), 800u);
    for (const auto& l : tl) {
        // Each thread writes 50 copies of its own letter, so a tail with two different letters
        // means that two lines were mixed. The files are read after all joins, when 4 * 200 = 800
        // lines must be there.
        const std::string tail = l.substr(l.size() - 50);
        EXPECT_EQ(tail, std::string(50, tail[0]));
    }
    EXPECT_EQ(messages().total(), 800);
}

// Section and key are compared without regard to letter case, and blanks around the separators are
// dropped. With "*" as section the first entry with that key wins, here Beenden and not Ende.
// Comments and blank lines take no place in the table, but the line without := does.
TEST(Texts, lookupRulesAndLimits) {
    test::TempDir dir;
    std::string file = "; comment\n\nuMain\\DeviceNotFound := Device %s not found on %s\n"
                       "FRMMAIN \\ btnQuit := Beenden\nlonely line\nother\\btnQuit:=Ende\n";
    // Writes more entries than the table takes, so the load has to stop at the limit and report
    // that number.
    for (int i = 0; i < TTexts::kMaxEntries + 100; ++i)
        file += "bulk\\k" + std::to_string(i) + ":=v" + std::to_string(i) + "\n";
    test::writeFile(dir.file("OxvinaNT.Txt"), file);
    TTexts t;
    EXPECT_EQ(t.LoadTexts(dir.file("OxvinaNT.Txt")), TTexts::kMaxEntries);
    EXPECT_EQ(t.LookupText("frmMain", "BTNQUIT", "Quit"), "Beenden");
    EXPECT_EQ(t.LookupText("*", "btnQuit", "Quit"), "Beenden");
    EXPECT_EQ(t.LookupText("other", "btnQuit", "Quit"), "Ende");
    EXPECT_EQ(t.LookupText("frmMain", "missing", "Quit"), "Quit");
    // Four entries come before the bulk: the last one the table holds is bulk k(limit - 5).
    const std::string last = "k" + std::to_string(TTexts::kMaxEntries - 5);
    // The first entry that no longer fits; looking it up must give the default.
    const std::string first = "k" + std::to_string(TTexts::kMaxEntries - 4);
    EXPECT_EQ(t.LookupText("bulk", last, "-"), "v" + std::to_string(TTexts::kMaxEntries - 5));
    EXPECT_EQ(t.LookupText("bulk", first, "-"), "-");
    EXPECT_EQ(t.LookupText("lonely line", "", "-"), "");
    EXPECT_EQ(TTexts().LoadTexts(dir.file("missing.Txt")), 0);
}

// A language file saved with a byte-order mark and CRLF line ends keeps its first entry.
TEST(Texts, byteOrderMarkAndCrlf_firstEntryKept) {
    test::TempDir dir;
    // The literal is split after the mark because a hex escape takes all hex digits that follow,
    // and the f of frmMain is one.
    test::writeFile(dir.file("OxvinaNT.Txt"), "\xEF\xBB\xBF"
                                              "frmMain\\btnQuit := Beenden\r\nuRows\\4 := running\r\n");
    TTexts t;
    EXPECT_EQ(t.LoadTexts(dir.file("OxvinaNT.Txt")), 2);
    EXPECT_EQ(t.LookupText("frmMain", "btnQuit", "Quit"), "Beenden");
    EXPECT_EQ(t.LookupText("uRows", "4", "-"), "running");
}

TEST(Texts, formatTextFillsPlaceholdersInOrder) {
    test::TempDir dir;
    // The single byte E4 is ä in Latin-1 and not valid UTF-8 here; the text is expected back as
    // UTF-8, where the letter is the two bytes C3 A4.
    test::writeFile(dir.file("l.Txt"), "uMain\\DeviceNotFound := Ger\xE4t %s fehlt (%s)\n");
    texts().LoadTexts(dir.file("l.Txt"));
    EXPECT_EQ(FormatText("uMain", "DeviceNotFound", "Device %s not found", "A", "B"),
              "Ger\xC3\xA4t A fehlt (B)");
    // With the table empty the default text is used. It has one placeholder, so the surplus
    // argument B is dropped.
    texts().clear();
    EXPECT_EQ(FormatText("uMain", "DeviceNotFound", "Device %s not found", "A", "B"), "Device A not found");
    // Four places are filled, those without an argument with nothing; the fifth placeholder stays
    // as it stands.
    EXPECT_EQ(FormatText("x", "y", "%s-%s-%s-%s-%s", "1", "2"), "1-2---%s");
    // A user's text is an argument, never a format: a "%s" in it stays as it is.
    EXPECT_EQ(FormatText("x", "y", "Row [%s] exported to [%s] .", "a%sb%s", "f.RDD"),
              "Row [a%sb%s] exported to [f.RDD] .");
    // Text that was filled in is not searched again: x goes to the second placeholder of the
    // format, not into the %s just inserted.
    EXPECT_EQ(FillPlaceholders("%s|%s", "%s", "x"), "%s|x");
}
