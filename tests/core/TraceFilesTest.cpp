// The trace log's size limits: rotation of a full file, the total limit over the folder, and what
// happens when the folder cannot be written. Small limits set through the API, on a manual clock.
#include "TempDir.h"
#include "TestClock.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

using namespace oxv;
namespace fs = std::filesystem;

namespace {

// Agrees with the fixture's clock at 45356.5; the continuation names the tests expect are built
// from it.
constexpr const char* kFirst = "Oxvina_2024-03-05_12-00-00.Dbg";

// Splits a file at its line ends. A last line without a line end still counts, and an empty file
// gives no lines.
std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(test::readFile(path));
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The size is compared first, because the unsigned subtraction would wrap round for a tail longer
// than the text.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A trace line without its date-time: the category column and the text.
std::string traced(const char* category, const std::string& text) {
    // The cut is made at the first blank and keeps it, so an expected text begins with that blank
    // and fits a written line whatever its time.
    const std::string line = traceLog().formatLine(category, text);
    return line.substr(line.find(' '));
}

// Gives each test a fresh Dbg folder under a temporary one and a clock that stands still until the
// test moves it. Tests open the shared trace log on a file in that folder and then judge it by
// what is on disk.
class TraceFiles : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    std::string inFolder(const std::string& name) const { return folder + "/" + name; }
    // Names in the folder, in byte order (as `LC_ALL=C ls` shows them).
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        // The directory iterator gives names in no fixed order. Sorting puts trace files in the
        // order of their age, which the tests rely on when they take the first or the last name.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> traceNames() const {
        std::vector<std::string> out = names();
        out.erase(
            std::remove_if(out.begin(), out.end(), [](const std::string& n) { return !IsTraceFileName(n); }),
            out.end());
        return out;
    }
    // Counts trace files only, since the total limit leaves other files in the folder out of the
    // sum.
    std::uint64_t traceBytes() const {
        std::uint64_t sum = 0;
        for (const std::string& n : traceNames())
            sum += fs::file_size(inFolder(n));
        return sum;
    }
    // The texts of the lines traced with category, in the order of the files and their lines.
    std::vector<std::string> textsOf(const std::string& category) const {
        // The prefix is formatted now and so carries the clock's present time. Only lines written
        // at that same time match; a test that moves the clock in between would not find its
        // earlier lines here.
        const std::string prefix = traceLog().formatLine(category, "");
        std::vector<std::string> out;
        for (const std::string& n : traceNames())
            for (const std::string& l : lines(inFolder(n)))
                if (l.compare(0, prefix.size(), prefix) == 0)
                    out.push_back(l.substr(prefix.size()));
        return out;
    }
    void makeFile(const std::string& name, std::size_t size, char fill = 'o') {
        test::writeFile(inFolder(name), std::string(size, fill));
    }

    test::TestClock clk{45356.5}; // 05.03.2024 12:00:00
    test::TempDir dir;
    // Has to stay below dir, because members are set up in the order of their declaration and this
    // one asks dir for its path.
    std::string folder = dir.file("Dbg");
};

} // namespace

TEST(TraceFileNames, continuationsSortAfterTheFirstFile_onlyTheseNamesAreTraceFiles) {
    EXPECT_EQ(TraceFileName(45356.5), kFirst);
    struct Continued {
        int n;
        const char* name;
    };
    const Continued continued[] = {{1, "Oxvina_2024-03-05_12-00-00_001.Dbg"},
                                   {2, "Oxvina_2024-03-05_12-00-00_002.Dbg"},
                                   {999, "Oxvina_2024-03-05_12-00-00_999.Dbg"},
                                   {1000, "Oxvina_2024-03-05_12-00-00_1000.Dbg"}};
    // Each name is compared with the one before it, starting with the first file: there the dot of
    // .Dbg meets the underscore of _001, and the dot is the smaller byte.
    std::string previous = kFirst;
    for (const Continued& c : continued) {
        const std::string name = ContinuedTraceFileName(kFirst, c.n);
        EXPECT_EQ(name, c.name);
        EXPECT_TRUE(IsTraceFileName(name)) << name;
        // From 1000 on the number has four digits, and _1000 sorts before _999 because 1 is less
        // than 9. The order by name therefore holds up to 999 only.
        if (c.n < 1000) {
            EXPECT_LT(previous, name) << "byte order follows the order of the files";
        }
        previous = name;
    }
    // With a path in front, the number still goes before the extension and the folder stays as it
    // is.
    EXPECT_EQ(ContinuedTraceFileName("/home/lab/Dbg/" + std::string(kFirst), 3),
              "/home/lab/Dbg/Oxvina_2024-03-05_12-00-00_003.Dbg");

    // What else lives in Dbg/ and must never be taken for a trace file of the controller.
    const char* others[] = {"Oxvina_Monitor.Dbg",
                            "Oxvina_Monitor.1.Dbg",
                            "Oxvina_2024-03-05_12-00-00.Row",
                            "Oxvina_2024-03-05_12-00-00.1.Dbg",
                            "Oxvina_2024-03-05_12-00-00.001.Dbg",
                            "Oxvina_2024-03-05_12-00-00_01.Dbg",
                            "Oxvina_2024-03-05_12-00-00_000.Dbg",
                            "Oxvina_2024-03-05_12-00-00_0x1.Dbg",
                            "Oxvina_2024-03-05_12-00-00.Dbg.tmp",
                            "Oxvina_2024-03-05_12-00-0x.Dbg",
                            "Oxvina_2024-03-05 12-00-00.Dbg",
                            "oxvina_2024-03-05_12-00-00.Dbg",
                            "Oxvina_2024-03-05_12-00-00.dbg",
                            "trace.Dbg",
                            "Oxvina_.Dbg"};
    // Many of these miss the pattern by one detail: a number of two digits, the number 000
    // although continuations count from 1, a letter among the digits, a blank for the underscore,
    // or another case. A name wrongly accepted could be deleted by the total limit.
    for (const char* name : others)
        EXPECT_FALSE(IsTraceFileName(name)) << name;
}

TEST_F(TraceFiles, fullFileRotates_linesWholeInOrder_endsNameEachOther) {
    constexpr std::uint64_t kLimit = 4096;
    // The second limit, 0, means no limit on the folder's total. Nothing may be deleted here, as
    // every line is read back below.
    ASSERT_TRUE(traceLog().open(inFolder(kFirst), {kLimit, 0}));
    std::vector<std::string> written;
    for (int i = 0; i < 300; ++i) {
        written.push_back("line " + std::to_string(i) + " " +
                          std::string(static_cast<std::size_t>(i * 7 % 200), 'x'));
        Trace("Test", written.back(), true);
    }
    EXPECT_EQ(textsOf("Test"), written) << "every line once, whole, in order";

    const std::vector<std::string> files = traceNames();
    // The first 200 lines alone carry 19,900 x's, more than four files of 4096 bytes can hold, so
    // several rotations are certain.
    ASSERT_GE(files.size(), 4u);
    EXPECT_EQ(files.front(), kFirst);
    // The log reports the file being written, which is the last by name.
    EXPECT_EQ(traceLog().fileName(), inFolder(files.back()));
    for (std::size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k]);
        // The limit covers the closing line as well, so the writer has to keep room for it while
        // it adds ordinary lines.
        EXPECT_LE(fs::file_size(inFolder(files[k])), kLimit);
        const auto l = lines(inFolder(files[k]));
        ASSERT_FALSE(l.empty());
        // A file's place in the sorted list is also its continuation number, so a gap in the
        // numbering would show here. The first file continues nothing and has no opening line to
        // check.
        if (k > 0) {
            EXPECT_EQ(files[k], ContinuedTraceFileName(kFirst, static_cast<int>(k)));
            EXPECT_TRUE(endsWith(l.front(), traced("Trace", "continues [") + files[k - 1] + "]"))
                << l.front();
        }
        if (k + 1 < files.size())
            EXPECT_TRUE(endsWith(l.back(), traced("Trace", "the trace goes on in [") + files[k + 1] + "]"))
                << l.back();
        else
            EXPECT_FALSE(contains(l.back(), "goes on in")) << "the file being written has no end line";
    }
}

// A start in the same second as the one before appends to its first file (as it always did), but a
// continuation of the earlier start is left as it is.
TEST_F(TraceFiles, continuationOfAnEarlierStartInTheSameSecond_isNotAppendedTo) {
    const std::string earlier = ContinuedTraceFileName(kFirst, 1);
    test::writeFile(inFolder(earlier), "earlier\n");
    // Twenty lines of 100 characters with their prefixes exceed 2048 bytes, so the log has to
    // rotate once the first file is full.
    ASSERT_TRUE(traceLog().open(inFolder(kFirst), {2048, 0}));
    for (int i = 0; i < 20; ++i)
        Trace("Test", std::string(100, 'x'), true);
    EXPECT_EQ(test::readFile(inFolder(earlier)), "earlier\n");
    // Number 1 is taken, so the rotation goes on to 2, and the closing line names the file that
    // was really opened.
    EXPECT_TRUE(endsWith(lines(inFolder(kFirst)).back(), traced("Trace", "the trace goes on in [") +
                                                             ContinuedTraceFileName(kFirst, 2) + "]"));
}

// Whatever the trace switches, the limit is the writer's: lines from every thread rotate together.
TEST_F(TraceFiles, linesFromManyThreadsAcrossRotations_neitherCutNorLost) {
    constexpr std::uint64_t kLimit = 8192;
    ASSERT_TRUE(traceLog().open(inFolder(kFirst), {kLimit, 0}));
    // 1000 lines of more than 60 bytes make over 60,000 bytes, so rotations happen while the
    // threads are writing.
    constexpr int kThreads = 4, kLines = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each line carries its thread's digit, a running number and a letter of that thread's
            // own, so a line mixed from two threads cannot match the expected text.
            for (int i = 0; i < kLines; ++i)
                Trace("T",
                      std::to_string(t) + "-" + std::to_string(i) + " " +
                          std::string(60, static_cast<char>('a' + t)),
                      true);
        });
    for (auto& th : threads)
        th.join();
    std::map<int, int> next; // per thread: the number its next line must carry
    // The order between threads is left open, but each thread's own lines must come in the order
    // it wrote them. The first lost, doubled or cut line makes the texts differ.
    for (const std::string& text : textsOf("T")) {
        const int t = text[0] - '0';
        const std::string expected = std::to_string(t) + "-" + std::to_string(next[t]++) + " " +
                                     std::string(60, static_cast<char>('a' + t));
        ASSERT_EQ(text, expected);
    }
    // Lines lost at the end of a thread's run leave no wrong successor behind, so only the final
    // count shows them.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines) << "thread " << t;
    EXPECT_GE(traceNames().size(), 3u);
    for (const std::string& n : traceNames())
        EXPECT_LE(fs::file_size(inFolder(n)), kLimit) << n;
}

TEST_F(TraceFiles, totalLimit_oldestTraceFilesDeleted_otherFilesUntouched) {
    // The total is exactly three times the file limit: room for the file being written and two
    // full ones beside it.
    constexpr std::uint64_t kFileLimit = 4096, kTotalLimit = 12288;
    // Older starts, oldest first by their names; the oldest was touched last, so only the name can
    // tell its age.
    const std::vector<std::string> older = {
        "Oxvina_2024-03-01_08-00-00.Dbg", "Oxvina_2024-03-01_08-00-00_001.Dbg",
        "Oxvina_2024-03-02_08-00-00.Dbg", "Oxvina_2024-03-04_08-00-00.Dbg"};
    for (const std::string& n : older)
        makeFile(n, 3000);
    fs::last_write_time(inFolder(older[0]), fs::file_time_type::clock::now() + std::chrono::hours(1));
    // Four of these hold 9000 bytes each, more than the total limit together. If they were
    // counted, no older trace file could stay.
    const std::map<std::string, std::string> others = {
        {"Oxvina_Monitor.Dbg", std::string(9000, 'm')},
        {"Oxvina_Monitor.1.Dbg", std::string(9000, 'n')},
        {"Oxvina_2024-03-01_08-00-00.Row", std::string(9000, 'r')},
        {"Oxvina_2024-03-01_08-00-00.1.Dbg", std::string(9000, 'q')},
        {"notes.txt", "keep me"}};
    for (const auto& [name, text] : others)
        test::writeFile(inFolder(name), text);

    // 12288 less 4096 leaves 8192 bytes for older files. Four of 3000 bytes are too many, and so
    // are three (9000); two (6000) fit.
    ASSERT_TRUE(traceLog().open(inFolder(kFirst), {kFileLimit, kTotalLimit}));
    // The file being written may grow to its limit: 8 KB stay for the others, so the two oldest go.
    EXPECT_EQ(traceNames(), (std::vector<std::string>{older[2], older[3], kFirst}));
    const auto first = lines(inFolder(kFirst));
    ASSERT_EQ(first.size(), 1u);
    // The 6000 bytes removed are shown in megabytes with one decimal, hence 0.0.
    EXPECT_TRUE(contains(first[0], traced("Trace", "removed 2 old trace file(s), 0.0 MB"))) << first[0];

    // Keeps every file in the order of its age, also those deleted later, so that what is left on
    // disk can be compared with its end.
    std::vector<std::string> history = {older[2], older[3], kFirst};
    for (int i = 0; i < 400; ++i) {
        Trace("Test", "line " + std::to_string(i) + " " + std::string(80, 'x'), true);
        const std::string current = fs::path(traceLog().fileName()).filename().string();
        if (current != history.back())
            history.push_back(current);
        // Checked after each line, because the limit has to hold at every moment and not just
        // after a rotation has cleaned up.
        ASSERT_LE(traceBytes(), kTotalLimit) << "after line " << i;
        // Deleted oldest first: what is left is the newest part of the history.
        const std::vector<std::string> left = traceNames();
        // With five names in the history and three files left, those three must be the last three
        // names. A newer file deleted before an older one breaks the match.
        ASSERT_TRUE(std::equal(left.begin(), left.end(), history.end() - static_cast<long>(left.size())))
            << "after line " << i;
    }
    ASSERT_GE(history.size(), 8u);
    EXPECT_EQ(traceNames().size(), 3u) << "the file being written and the two before it";
    const auto last = lines(traceLog().fileName());
    ASSERT_GE(last.size(), 2u);
    EXPECT_TRUE(contains(last[0], traced("Trace", "continues ["))) << last[0];
    // In the steady state each rotation turns the current file into a third old one, so exactly
    // one has to go.
    EXPECT_TRUE(contains(last[1], traced("Trace", "removed 1 old trace file(s)"))) << last[1];
    for (const auto& [name, text] : others)
        EXPECT_EQ(test::readFile(inFolder(name)), text) << name;
}

TEST_F(TraceFiles, removalFails_reportedInTheNewFile_theNextOldestGoesInstead) {
    const std::vector<std::string> older = {
        "Oxvina_2024-03-01_08-00-00.Dbg", "Oxvina_2024-03-02_08-00-00.Dbg", "Oxvina_2024-03-03_08-00-00.Dbg"};
    for (const std::string& n : older)
        makeFile(n, 3000);
    // Stands in for the real deletion: it refuses the oldest file with an error text and deletes
    // the others as usual.
    traceLog().setFileRemover([&](const std::string& path, std::string* error) {
        if (fs::path(path).filename() == older[0]) {
            *error = "Operation not permitted";
            return false;
        }
        return fs::remove(path);
    });
    // 8192 less 4096 leaves 4096 bytes for old files. The refused file still takes 3000 of them,
    // so both younger files have to go: with one of them kept, 6000 bytes would remain.
    ASSERT_TRUE(traceLog().open(inFolder(kFirst), {4096, 8192}));
    EXPECT_EQ(traceNames(), (std::vector<std::string>{older[0], kFirst}));
    const auto l = lines(inFolder(kFirst));
    // The failure is reported first and the sum of the removals after it. Both stand in the newly
    // opened file, and the refused file is not among the two counted.
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(endsWith(l[0], traced("Trace", "cannot remove the old trace file [") + inFolder(older[0]) +
                                   "]: Operation not permitted"))
        << l[0];
    EXPECT_TRUE(contains(l[1], traced("Trace", "removed 2 old trace file(s)"))) << l[1];
}

TEST_F(TraceFiles, folderIsAFile_openReportsOnStderr_tracingDoesNothing) {
    test::writeFile(dir.file("blocked"), "a file, not a folder");
    testing::internal::CaptureStderr();
    // A parent of the path is an ordinary file, so the folder cannot be made and the system
    // reports that it is no directory.
    EXPECT_FALSE(traceLog().open(dir.file("blocked/Dbg/") + kFirst, {4096, 8192}));
    // Tracing after a failed open must be harmless for the caller, since program code traces
    // without asking whether the log is open.
    Trace("Test", "goes nowhere", true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(traceLog().isOpen());
    EXPECT_TRUE(contains(err, "cannot open the trace file [" + dir.file("blocked/Dbg/") + kFirst +
                                  "]: Not a directory"))
        << err;
    EXPECT_EQ(test::readFile(dir.file("blocked")), "a file, not a folder");
}

// The folder goes away while the trace runs (a disk unmounted, a folder replaced): the full file
// says why it ends, lines are counted while they cannot be written, and the trace resumes at the
// first line after the retry time once the folder is back.
TEST_F(TraceFiles, folderGoneAtRotation_linesCountedWhileDropped_resumesAfterRetryTime) {
    constexpr std::uint64_t kLimit = 4096;
    ASSERT_TRUE(traceLog().open(inFolder(kFirst), {kLimit, 0}));
    const std::string away = dir.file("Dbg.away");
    // The open file moves along with its folder, so lines still reach it under the new path until
    // it is full.
    fs::rename(folder, away);
    // An ordinary file under the folder's name keeps the log from simply making the folder again
    // at the rotation.
    test::writeFile(folder, "in the way");

    testing::internal::CaptureStderr();
    // 100 lines of more than 80 bytes are about twice the limit, so the first file fills up and
    // the rest has nowhere to go.
    constexpr int kLines = 100;
    for (int i = 0; i < kLines; ++i)
        Trace("Test", "line " + std::to_string(i) + " " + std::string(80, 'x'), true);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string next = ContinuedTraceFileName(kFirst, 1);
    EXPECT_TRUE(contains(err, "cannot open the next trace file [" + inFolder(next) + "]: Not a directory"))
        << err;

    const auto full = lines(away + "/" + kFirst);
    EXPECT_LE(fs::file_size(away + "/" + kFirst), kLimit);
    ASSERT_FALSE(full.empty());
    EXPECT_TRUE(
        endsWith(full.back(), traced("Trace", "cannot open the next trace file [") + next +
                                  "]: Not a directory; lines are dropped until it opens (next try in 60 s)"))
        << full.back();
    // One line is taken off for the closing message, which is not one of the test's own.
    const auto written = static_cast<int>(full.size()) - 1;
    ASSERT_GT(written, 0);
    ASSERT_LT(written, kLines);

    fs::remove(folder);
    fs::rename(away, folder);
    // The folder is back, but the clock has not moved, so no new try is made and this line is
    // dropped and counted too.
    Trace("Test", "before the retry time", true);
    EXPECT_FALSE(fs::exists(inFolder(next)));
    clk.advanceMs(TTraceLog::kRetryMs);
    Trace("Test", "after it", true);
    const auto resumed = lines(inFolder(next));
    // The failed tries did not use up number 1. The new file holds its opening line, the count of
    // dropped lines and the line that set off the retry.
    ASSERT_EQ(resumed.size(), 3u);
    EXPECT_TRUE(endsWith(resumed[0], traced("Trace", "continues [") + std::string(kFirst) + "]"))
        << resumed[0];
    // The 1 added is the line traced before the retry time: with 30 lines written, 100 - 30 + 1
    // gives 71.
    EXPECT_TRUE(endsWith(resumed[1], traced("Trace", "") + std::to_string(kLines - written + 1) +
                                         " line(s) not written while no trace file could be opened"))
        << resumed[1];
    EXPECT_TRUE(endsWith(resumed[2], traced("Test", "after it"))) << resumed[2];
}
