/*
 * Checks reading, writing and saving of settings files, mostly by comparing the whole text of the
 * file after a write. A TIniFile holds a copy of the file it was opened on, and each write goes to
 * disk at once unless a Batch holds it back until its scope ends. A save merges this object's own
 * changes into what is on disk at that moment, so several objects or threads can work on the same
 * file.
 */
#include "IniFile.h"
#include "NumTools.h"
#include "TempDir.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

using namespace oxv;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string path = dir.file("t.ini");

    // The returned object stays bound to path, so later writes through it change the file that the
    // tests read back.
    TIniFile load(const std::string& text) {
        test::writeFile(path, text);
        return TIniFile(path);
    }
};

} // namespace

// The default stands in for a missing key or section. LiveFN is there with nothing after the
// equals sign, so it gives the empty text and counts as existing.
TEST_F(IniFileTest, namesIgnoreCase_missingGivesDefault_emptyGivesEmpty) {
    TIniFile ini = load("; comment\n[Oxvina]\nCells = 24\nLiveFN=\nName=  spaced value  \n");
    EXPECT_EQ(ini.readInteger("OXVINA", "cells", 0), 24);
    EXPECT_EQ(ini.readString("oxvina", "LiveFN", "default"), "");
    EXPECT_EQ(ini.readString("oxvina", "Missing", "default"), "default");
    EXPECT_EQ(ini.readString("Other", "Cells", "d"), "d");
    EXPECT_EQ(ini.readString("Oxvina", "Name", ""), "spaced value");
    EXPECT_TRUE(ini.valueExists("oxvina", "livefn"));
    EXPECT_FALSE(ini.valueExists("oxvina", "nothing"));
}

// [a] is the same section name as [A], so the second block is ignored as a whole: j gives the
// default of 0, although it has no duplicate.
TEST_F(IniFileTest, firstOfDuplicateSectionsAndKeysWins) {
    TIniFile ini = load("[A]\nk=1\nk=2\n[a]\nk=3\nj=4\n");
    EXPECT_EQ(ini.readInteger("A", "k", 0), 1);
    EXPECT_EQ(ini.readInteger("A", "j", 0), 0);
}

TEST_F(IniFileTest, valuesAreCutTo1023Characters) {
    TIniFile ini = load("[A]\nlong=" + std::string(2000, 'x') + "\n");
    EXPECT_EQ(ini.readString("A", "long", "").size(), 1023u);
}

TEST_F(IniFileTest, integerSyntax) {
    struct Case {
        const char* value;
        int expected;
    };
    // A value must be a number from end to end: 12abc gives the default of 99 and not 12.
    // Hexadecimal digits are taken after 0x in either case, and blanks around the number do not
    // matter.
    const Case cases[] = {{"12", 12}, {"-3", -3},   {"0x1F", 31}, {"0X10", 16},      {"12abc", 99},
                          {"", 99},   {"0xZZ", 99}, {" 7 ", 7},   {"-32767", -32767}};
    for (const Case& c : cases) {
        TIniFile ini = load(std::string("[A]\nk=") + c.value + "\n");
        EXPECT_EQ(ini.readInteger("A", "k", 99), c.expected) << c.value;
    }
}

TEST_F(IniFileTest, realYesNoAndFlagSyntax) {
    TIniFile ini =
        load("[A]\nvol=2,5\nbad=x\nempty=\ny1=Yes\ny2=J\ny3=1\nn1=no\nn2=\ny4= y,ignored\nf1=-1\nf0=0\n");
    EXPECT_DOUBLE_EQ(ini.readReal("A", "vol", "0"), 2.5);
    // A key that is there but holds no number gives the "no value" mark, not the default. The
    // default, passed as text, serves for a missing key.
    EXPECT_TRUE(IsNoValue(ini.readReal("A", "bad", "1")));
    EXPECT_TRUE(IsNoValue(ini.readReal("A", "empty", "1")));
    EXPECT_DOUBLE_EQ(ini.readReal("A", "missing", "9.7216"), 9.7216);
    // The first letter decides, so what follows the comma in y4 has no effect.
    for (const char* k : {"y1", "y2", "y3", "y4"})
        EXPECT_TRUE(ini.readYesNo("A", k, "n")) << k;
    for (const char* k : {"n1", "n2"})
        EXPECT_FALSE(ini.readYesNo("A", k, "y")) << k;
    EXPECT_TRUE(ini.readYesNo("A", "missing", "y"));
    EXPECT_TRUE(ini.readFlag("A", "f1", false));
    EXPECT_FALSE(ini.readFlag("A", "f0", true));
}

// The key is found as "a" but keeps its spelling A in the file. New goes below the last key of its
// section, above the blank line, and the unknown section is added at the end after a blank line.
TEST_F(IniFileTest, writesReplaceInPlaceOrAppend_otherLinesUntouched) {
    TIniFile ini = load("; keep me\n[One]\nA=1\n; inner comment\nB=2\n\n[Two]\nC=3\n");
    ASSERT_TRUE(ini.writeString("one", "a", "10"));
    ASSERT_TRUE(ini.writeString("One", "New", "x"));
    ASSERT_TRUE(ini.writeString("Three", "D", "4"));
    EXPECT_EQ(test::readFile(path),
              "; keep me\n[One]\nA=10\n; inner comment\nB=2\nNew=x\n\n[Two]\nC=3\n\n[Three]\nD=4\n");
    TIniFile again(path);
    EXPECT_EQ(again.readString("ONE", "new", ""), "x");
}

TEST_F(IniFileTest, crlfFilesStayCrlf_andValuesCannotBreakLines) {
    TIniFile ini = load("[A]\r\nk=1\r\n");
    // A line break inside a value would start a new line in the file and could be read as another
    // key, so it is written as a blank.
    ini.writeString("A", "k", "two\nlines");
    EXPECT_EQ(test::readFile(path), "[A]\r\nk=two lines\r\n");
}

TEST_F(IniFileTest, batchSavesOnceAtTheEnd) {
    TIniFile ini(path);
    {
        // The file does not exist until the Batch ends, which is why the check for it stands
        // inside the block. Afterwards the two ways of writing true differ: writeFlag gives -1 and
        // writeBool01 gives 1.
        TIniFile::Batch b(ini);
        ini.writeInteger("S", "a", 1);
        ini.writeReal("S", "r", 2.5, 2);
        ini.writeFlag("S", "f", true);
        ini.writeBool01("S", "g", true);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(test::readFile(path), "[S]\na=1\nr=2.5\nf=-1\ng=1\n");
}

TEST_F(IniFileTest, realsAreWrittenWithPointWhateverTheCommaSetting) {
    SetDecimalComma(true);
    TIniFile ini(path);
    ini.writeReal("S", "v", 2.5, 2);
    ini.writeReal("S", "w", 250.0, 2);
    // Small numbers are written out in full, without an exponent, and zeros at the end are
    // dropped: 250.0 with two decimals becomes 250.
    ini.writeReal("S", "x", 0.00001, 8);
    EXPECT_EQ(test::readFile(path), "[S]\nv=2.5\nw=250\nx=0.00001\n");
}

TEST_F(IniFileTest, failedWriteNamesTheFile_andLeavesOldFileWhole) {
    test::writeFile(path, "[A]\nk=1\n");
    TIniFile ini(path);
    ::chmod(dir.path().c_str(), 0500);
    // The result is kept and checked later, so the folder gets its permissions back before a
    // failed check or the skip can leave the test. The file itself stays writable; it is the
    // folder that refuses the save.
    const bool ok = ini.writeString("A", "k", "2");
    ::chmod(dir.path().c_str(), 0700);
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores directory permissions; run as a normal user to see the failure path";
    EXPECT_FALSE(ok);
    EXPECT_NE(ini.lastError().find(path), std::string::npos);
    EXPECT_EQ(test::readFile(path), "[A]\nk=1\n");
}

TEST_F(IniFileTest, failedWriteIntoMissingFolderNamesTheFile) {
    TIniFile ini(dir.file("no/such/folder/t.ini"));
    EXPECT_FALSE(ini.writeString("A", "k", "1"));
    EXPECT_NE(ini.lastError().find("no/such/folder/t.ini"), std::string::npos);
}

// A lone B7 byte is not valid UTF-8, so the file is taken as Windows-1252, and the character comes
// back as the two bytes C2 B7.
TEST_F(IniFileTest, windows1252FileIsReadAsUtf8) {
    TIniFile ini = load("[Oxvina]\ndbg_fillCh=\xB7\n");
    EXPECT_EQ(ini.readString("Oxvina", "dbg_fillCh", ""), "\xC2\xB7");
}

TEST_F(IniFileTest, listsSplitAndTrim) {
    // The comma at the end opens a fourth, empty part. A text of blanks gives no parts at all, and
    // a part that is no number gives kNoInt.
    const auto parts = SplitList("10, -2 ,x,");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(ListInt(parts[0]), 10);
    EXPECT_EQ(ListInt(parts[1]), -2);
    EXPECT_EQ(ListInt(parts[2]), kNoInt);
    EXPECT_EQ(parts[3], "");
    EXPECT_DOUBLE_EQ(ListReal("2,5"), 2.5);
    EXPECT_TRUE(SplitList("  ").empty());
}

// Names are listed in file order and in their own spelling, while lookups and erasures ignore
// case.
TEST_F(IniFileTest, sectionAndKeyNamesListed) {
    TIniFile ini = load("[One]\nA=1\nb=2\n[Two]\n");
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(ini.keyNames("one"), (std::vector<std::string>{"A", "b"}));
    ini.eraseKey("One", "a");
    ini.eraseSection("two");
    EXPECT_EQ(test::readFile(path), "[One]\nb=2\n");
}

// A save changes only the keys this object changed: a key that someone else wrote or changed in
// the file meanwhile (a person with an editor, oxvina-tool, a second object) survives the save.
TEST_F(IniFileTest, saveKeepsKeysWrittenByOthersMeanwhile) {
    test::writeFile(path, "[Oxvina]\nCells=12\nDecimalComma=y\n");
    // Both objects read the file before the edit by hand below, so both hold an outdated copy when
    // they write.
    TIniFile controller(path);
    TIniFile tool(path);
    // Edited by hand while the controller runs: one key changed, one key and a section added.
    test::writeFile(path, "[Oxvina]\nCells=12\nDecimalComma=n\nbyHand=1\n[Mine]\nx=2\n");
    ASSERT_TRUE(tool.writeString("Oxvina", "ToolKey", "t"));
    {
        TIniFile::Batch b(controller);
        controller.writeInteger("Oxvina", "Cells", 24);
        controller.writeString("Oxvina", "DecimalComma", "y"); // unchanged in the controller's copy
        controller.writeString("Other", "k", "v");
    }
    // Cells comes from the controller, ToolKey from the tool, and byHand and [Mine] from the edit.
    // DecimalComma stays n because writing y matched the controller's copy and so did not count as
    // a change.
    EXPECT_EQ(test::readFile(path),
              "[Oxvina]\nCells=24\nDecimalComma=n\nbyHand=1\nToolKey=t\n[Mine]\nx=2\n\n[Other]\nk=v\n");
    EXPECT_EQ(controller.readString("Mine", "x", ""), "2"); // the object now holds what is on disk
    // An erasure is replayed as well, and the tool's copy does not bring back what it erased.
    ASSERT_TRUE(controller.eraseKey("Oxvina", "byHand"));
    ASSERT_TRUE(tool.eraseSection("Mine"));
    // A third object reads the disk afresh, so the checks do not depend on what the other two hold
    // in memory.
    TIniFile disk(path);
    EXPECT_FALSE(disk.valueExists("Oxvina", "byHand"));
    EXPECT_FALSE(disk.sectionExists("Mine"));
    EXPECT_EQ(disk.readInteger("Oxvina", "Cells", 0), 24);
    EXPECT_EQ(disk.readString("Other", "k", ""), "v");
}

// Two programs writing different keys at the same time lose none of them (the lock orders their
// read-change-write).
TEST_F(IniFileTest, concurrentWritersLoseNoKeys) {
    test::writeFile(path, "[S]\n");
    constexpr int kKeys = 15;
    // Each thread opens its own TIniFile, so they share just the file. Without a Batch every write
    // is a separate save, which gives the two threads many chances to meet.
    auto writer = [this](const std::string& prefix) {
        TIniFile ini(path);
        for (int i = 0; i < kKeys; ++i)
            ini.writeInteger("S", prefix + std::to_string(i), i);
    };
    std::thread a(writer, "a"), b(writer, "b");
    // Both writers must have ended before the file is read for the check.
    a.join();
    b.join();
    TIniFile disk(path);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(disk.readInteger("S", "a" + std::to_string(i), -1), i);
        EXPECT_EQ(disk.readInteger("S", "b" + std::to_string(i), -1), i);
    }
}

// Blanks at the edges of a value are part of it (the CSV column separator is one blank): they are
// written in quotes and read back as written; enclosing quotes in a file are removed on reading.
TEST_F(IniFileTest, blanksAtTheEdgesOfValuesAreKept) {
    struct Case {
        const char* value;
        const char* line;
    };
    // Quotes are added where reading would otherwise change the value: blanks at an edge would be
    // trimmed, and the enclosing quotes of "q" would be removed, so it gets a second pair. A
    // single quote mark encloses nothing and is written bare.
    const Case cases[] = {{" ", "k=\" \""},
                          {"  two  ", "k=\"  two  \""},
                          {"plain", "k=plain"},
                          {"\"", "k=\""},
                          {"\"q\"", "k=\"\"q\"\""},
                          {"'", "k='"},
                          {"a b", "k=a b"},
                          {"", "k="},
                          {";", "k=;"}};
    for (const Case& c : cases) {
        test::writeFile(path, "[A]\n");
        TIniFile ini(path);
        ASSERT_TRUE(ini.writeString("A", "k", c.value));
        EXPECT_EQ(test::readFile(path), std::string("[A]\n") + c.line + "\n") << c.value;
        EXPECT_EQ(TIniFile(path).readString("A", "k", "def"), c.value) << c.value;
    }
    // Files written by hand may use single or double quotes; without them the blanks at the edges
    // are lost.
    TIniFile hand = load("[A]\nq=\"  x \"\ns=' '\nplain=  y  \n");
    EXPECT_EQ(hand.readString("A", "q", ""), "  x ");
    EXPECT_EQ(hand.readString("A", "s", ""), " ");
    EXPECT_EQ(hand.readString("A", "plain", ""), "y");
}

// A byte-order mark is no part of the first section name, and it stays in the file; NUL bytes and
// CRLF line ends do not stop the reader.
TEST_F(IniFileTest, byteOrderMarkNulAndCrlfAreTolerated) {
    static const char raw[] = "\xEF\xBB\xBF[First]\r\na=1\r\nb=x\0y\r\n[Second]\r\nc=3";
    // The length is passed because the text contains a NUL byte, at which a plain conversion to
    // std::string would stop. The 1 taken off is the NUL that ends the literal.
    TIniFile ini = load(std::string(raw, sizeof raw - 1));
    EXPECT_EQ(ini.readInteger("First", "a", 0), 1);
    EXPECT_EQ(ini.readInteger("Second", "c", 0), 3);
    ASSERT_TRUE(ini.writeString("First", "a", "2"));
    const std::string text = test::readFile(path);
    // The mark must survive a rewrite of the file, and the read after it shows that [First] is
    // still found behind it.
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(TIniFile(path).readInteger("First", "a", 0), 2);
}
