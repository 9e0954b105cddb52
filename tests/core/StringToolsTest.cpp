/*
 * Checks the text helpers on short literals: splitting, padding, escapes, marks, replacing, paths,
 * encodings and cutting. The cases share no state; only the file date case needs a real file, in a
 * temporary folder. Many inputs hold multi-byte characters or broken UTF-8, because the helpers
 * have to tell bytes from characters.
 */
#include "StringTools.h"
#include "DateTimeMath.h"
#include "TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace oxv;

// Token takes its field off the front of the text it is given, so the calls depend on their order.
// Once the text is used up, a further call gives an empty field.
TEST(Token, handsOutTrimmedFieldsThenEmpty) {
    std::string text = "a | b |";
    EXPECT_EQ(Token(text, "|"), "a");
    EXPECT_EQ(Token(text, "|"), "b");
    EXPECT_EQ(Token(text, "|"), "");
    EXPECT_EQ(text, "");
    std::string t2 = "  Section \\ Key := Some text ";
    EXPECT_EQ(Token(t2, "\\"), "Section");
    EXPECT_EQ(Token(t2, ":="), "Key");
    // What is left after the last separator is trimmed too, without a further call.
    EXPECT_EQ(t2, "Some text");
}

TEST(Padding, trimsThenPads) {
    EXPECT_EQ(Trim("  a b  "), "a b");
    EXPECT_EQ(Trim("\ta\t"), "\ta\t"); // only blanks
    EXPECT_EQ(PadLeft(" ab ", 5), "   ab");
    EXPECT_EQ(PadRight(" ab ", 5), "ab   ");
    // The width counts characters, not bytes: one x and three two-byte dots make 4 characters in 7
    // bytes.
    EXPECT_EQ(PadRightWith("x", 4, "\xC2\xB7"), "x\xC2\xB7\xC2\xB7\xC2\xB7");
    EXPECT_EQ(PadRight("abcdef", 3), "abcdef");
    EXPECT_EQ(RepeatChar("-", 3), "---");
    EXPECT_EQ(RepeatChar("-", 0), "");
    // Only ASCII letters are raised; the two bytes of the umlaut pass unchanged.
    EXPECT_EQ(UpperText("aZ\xC3\xA4"), "AZ\xC3\xA4");
    EXPECT_EQ(ReverseText("abc"), "cba");
}

TEST(Escapes, decodeEncodeAndShow) {
    struct Case {
        std::string in, decoded;
    };
    // An escape is a backslash and three decimal digits, so \013 is CR and \010 is LF. A number
    // above 255 or three characters that are no digits vanish with their backslash.
    const Case cases[] = {
        {"\\002AB\\003", std::string("\x02"
                                     "AB\x03")},
        {"\\\\x", "\\x"},
        {"\\999", ""},
        {"a\\013\\010", "a\r\n"},
        {"\\abcX", "X"},
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeEscapes(c.in), c.decoded) << c.in;
    EXPECT_EQ(EncodeBytes("A\r"), "\\065\\013");
    EXPECT_EQ(ShowControlChars(std::string("\x02"
                                           "7\r")),
              "[STX]7\\013");
    // 0x01 has no short name here and falls back to the decimal escape.
    EXPECT_EQ(ShowControlChars(std::string("\x03\x06\x15\x01")), "[ETX][ACK][NACK]\\001");
}

TEST(Between, marksAndMissingMarks) {
    EXPECT_EQ(Between("no='mesura' va='12.5' un='mS'", "va='", "'"), "12.5");
    EXPECT_EQ(Between("abc]def", "[", "]"), "abc"); // no start mark: from the beginning
    // Without its end mark a value counts as absent, unlike the missing start mark above.
    EXPECT_EQ(Between("[abc", "[", "]"), "");
    EXPECT_EQ(Between("[abc]", "[", ""), "");
}

TEST(ReplaceAll, repeatsFromStart_andStopsWhenNewContainsOld) {
    // The search starts over after a replacement: aaa becomes aa, then a. A single pass would stop
    // at aa.
    EXPECT_EQ(ReplaceAll("aaa", "aa", "a"), "a");
    EXPECT_EQ(ReplaceAll("a.b.c", ".", ","), "a,b,c");
    // Here the new text contains the old one, so starting over would never end; one pass is made.
    EXPECT_EQ(ReplaceAll("ab", "a", "aa"), "aab");
    EXPECT_EQ(ReplaceAll("ab", "", "x"), "ab");
}

TEST(Paths, nativeSeparator) {
    EXPECT_EQ(WithBackslash("/data"), "/data/");
    EXPECT_EQ(WithBackslash("/data/"), "/data/");
    EXPECT_EQ(WithBackslash(""), "");
    EXPECT_EQ(FileSafeName("a*b/c:d?e"), "a_b_c_d_e");
    EXPECT_EQ(DirOfPath("/x/y/file.txt"), "/x/y/");
    // Without a separator the whole name comes back, not an empty folder.
    EXPECT_EQ(DirOfPath("file.txt"), "file.txt");
    EXPECT_EQ(ExtOfPath("/x/y/file.txt"), "txt");
    EXPECT_EQ(ExtOfPath("noext"), "");
}

TEST(SetFileDate, setsModificationTime_missingFileFails) {
    test::TempDir dir;
    const std::string f = dir.file("a.txt");
    test::writeFile(f, "x");
    const double t = 45000.5; // 2023-03-15 12:00:00 local time
    ASSERT_TRUE(SetFileDate(f, t));
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, DateTimeToUnix(t));
    EXPECT_FALSE(SetFileDate(dir.file("missing"), t));
}

TEST(Encoding, windows1252FilesBecomeUtf8) {
    EXPECT_EQ(FileTextToUtf8("Gr\xB0"
                             "C"),
              "Gr\xC2\xB0"
              "C");
    // 0x80 is the euro sign in Windows-1252.
    EXPECT_EQ(FileTextToUtf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(FileTextToUtf8("\xC2\xB0"), "\xC2\xB0"); // valid UTF-8 stays
    EXPECT_FALSE(IsValidUtf8("\xC2"));
    EXPECT_EQ(Utf8Length("a\xC2\xB7"
                         "b"),
              3u);
    EXPECT_EQ(FirstUtf8Char("\xC2\xB7xyz"), "\xC2\xB7");
}

// One character cut short at a line end (older versions cut texts at 80 bytes) does not turn a
// UTF-8 file into Windows-1252; a Windows-1252 file whose lines end in a letter stays one.
TEST(Encoding, cutCharacterAtLineEnd_fileStaysUtf8) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Name=Bb\xC3\nA=M\xC3\xBCller\n", "Name=Bb\nA=M\xC3\xBCller\n"},
        {"Name=Bb\xE2\x82\r\nA=\xE2\x82\xAC\r\n", "Name=Bb\r\nA=\xE2\x82\xAC\r\n"},
        {"A=M\xC3\xBCller\nB=x\xC3", "A=M\xC3\xBCller\nB=x"},
        // Windows-1252: a sharp s or an e acute at a line end is a letter, not a piece.
        {"A=Fu\xDF\nB=caf\xE9\n", "A=Fu\xC3\x9F\nB=caf\xC3\xA9\n"},
        // A piece inside a line is no cut: the file is Windows-1252.
        {"A=M\xC3\xBCller \xC3x\n", "A=M\xC3\x83\xC2\xBCller \xC3\x83x\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTextToUtf8(c.in), c.out) << c.in;
}

TEST(CutText, cutsAtCharactersNeverInsideOne) {
    EXPECT_EQ(CutText("abc", 80), "abc");
    // 79 letters and one umlaut are 80 characters but 81 bytes.
    EXPECT_EQ(CutText(std::string(79, 'a') + "\xC3\xBC\xC3\xBC", 80), std::string(79, 'a') + "\xC3\xBC");
    EXPECT_EQ(CutText("\xE2\x82\xAC\xE2\x82\xAC", 1), "\xE2\x82\xAC");
    EXPECT_EQ(CutText("ab", 0), "");
    EXPECT_EQ(CutText("M\xFCller", 2), "M\xFC"); // not UTF-8: bytes
}
