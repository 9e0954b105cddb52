// The watchdog's trace file under a small size limit, on a manual clock.
#include "MonitorCheck.h"
#include "MonitorProcess.h"
#include "TempDir.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Small enough that a test fills a file quickly: a numbered line takes 20 characters for the stamp
// and its blank, 47 to 49 for the text and one for the newline, so at most 30 of them fit.
constexpr std::uint64_t kLimit = 2048;

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(oxv::test::readFile(path));
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

bool endsWith(const std::string& text, const std::string& tail) {
    // The sizes are compared first because they are unsigned: for a text shorter than the tail the
    // subtraction would wrap round and compare() would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The text of a numbered line ("<stamp> line <n> ..."), -1 for any other line.
int numberOf(const std::string& line) {
    // The blanks on both sides matter: "line(s) not written" and "lines are dropped" in the
    // trace's own messages do not match and give -1.
    const std::size_t at = line.find(" line ");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 6));
}

std::string numbered(int i) {
    return "line " + std::to_string(i) + " " + std::string(40, 'x');
}

class MonitorTraceFile : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    std::string inFolder(const std::string& name) const { return folder + "/" + name; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        // A directory iterator promises no order, so the names are sorted to be comparable with a
        // sorted list.
        std::sort(out.begin(), out.end());
        return out;
    }

    // No test hands this clock to the trace, yet advancing it is what lets the retry time pass.
    // While it stands still, lines written one after the other bear the same stamp.
    oxv::test::TestClock clk{45356.5}; // 05.03.2024 12:00:00
    oxv::test::TempDir dir;
    // The initialisers of folder and current use dir, so dir has to stay declared before them.
    std::string folder = dir.file("Dbg");
    std::string current = oxv::monitorTraceFile(dir.path());
};

} // namespace

TEST_F(MonitorTraceFile, fullFileKeptUnderNumber1_olderShiftUp_theOldestBeyondKeepGoes) {
    struct Case {
        int keep;
        std::vector<std::string> files; // besides the controller's files
    } cases[] = {
        {0, {"Oxvina_Monitor.Dbg"}},
        {1, {"Oxvina_Monitor.1.Dbg", "Oxvina_Monitor.Dbg"}},
        {2, {"Oxvina_Monitor.1.Dbg", "Oxvina_Monitor.2.Dbg", "Oxvina_Monitor.Dbg"}},
        {3, {"Oxvina_Monitor.1.Dbg", "Oxvina_Monitor.2.Dbg", "Oxvina_Monitor.3.Dbg", "Oxvina_Monitor.Dbg"}},
    };
    // The controller's trace and the row file's backup live beside it.
    const std::vector<std::string> others = {"Oxvina_2024-03-05_11-00-00.Dbg",
                                             "Oxvina_2024-03-05_11-00-00.Row"};
    for (const Case& c : cases) {
        SCOPED_TRACE("keep " + std::to_string(c.keep));
        // Files left from the previous round would show up in names() and break the run of
        // numbers.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const std::string& n : others)
            oxv::test::writeFile(inFolder(n), "not the monitor's");
        {
            oxv::TMonitorTraceFile trace;
            trace.setLimits(kLimit, c.keep);
            ASSERT_TRUE(trace.open(current));
            // The 200 lines come to 13890 bytes, more than the 8192 that four files can hold. So
            // even with keep 3 the first lines are lost and the oldest kept file is itself a
            // continuation.
            for (int i = 0; i < 200; ++i)
                trace.write(numbered(i));
        }
        std::vector<std::string> expected = c.files;
        expected.insert(expected.end(), others.begin(), others.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(), expected);
        for (const std::string& n : others)
            EXPECT_EQ(oxv::test::readFile(inFolder(n)), "not the monitor's") << n;

        // Oldest first, the numbered lines run on without a gap up to the last one, each whole.
        std::vector<std::string> chain;
        // The highest number is the oldest file. With keep 0 the loop adds nothing and the chain
        // is the current file alone.
        for (int k = c.keep; k >= 1; --k)
            chain.push_back(oxv::TMonitorTraceFile::keptFileName(current, k));
        chain.push_back(current);
        // -1 means no number seen yet: the oldest surviving line may have any number, and only the
        // lines after it must follow on.
        int expectedNumber = -1;
        for (const std::string& file : chain) {
            SCOPED_TRACE(file);
            // The limit covers the opening and closing lines as well, not just the numbered ones.
            EXPECT_LE(fs::file_size(file), kLimit);
            const auto l = lines(file);
            ASSERT_GE(l.size(), 2u);
            EXPECT_TRUE(endsWith(l.front(), " continues [Oxvina_Monitor.1.Dbg]") || c.keep == 0) << l.front();
            // A file gets its closing line when it becomes number 1, and later shifts only rename
            // it. Number 3 therefore still says it is number 1.
            if (file != current) {
                EXPECT_TRUE(endsWith(l.back(), " the trace goes on in [Oxvina_Monitor.Dbg], this file is now "
                                               "[Oxvina_Monitor.1.Dbg]"))
                    << l.back();
            }
            for (const std::string& line : l) {
                const int n = numberOf(line);
                if (n < 0)
                    continue;
                if (expectedNumber >= 0) {
                    EXPECT_EQ(n, expectedNumber) << line;
                }
                EXPECT_TRUE(endsWith(line, numbered(n))) << line;
                expectedNumber = n + 1;
            }
        }
        EXPECT_EQ(expectedNumber, 200);
    }
}

// A file written before there was a limit is moved aside at the first line.
TEST_F(MonitorTraceFile, oversizedFileFromEarlier_keptAsNumber1AtTheFirstLine) {
    // 5001 bytes, already over the limit. The newline at the end lets the closing line stand on
    // its own as kept[1].
    oxv::test::writeFile(current, std::string(5000, 'o') + "\n");
    oxv::TMonitorTraceFile trace;
    trace.setLimits(kLimit, 2);
    ASSERT_TRUE(trace.open(current));
    trace.write("Start Oxvina/Monitor");
    // The trace is still open here, so a line must be in the file by the time write() returns.
    const auto kept = lines(oxv::TMonitorTraceFile::keptFileName(current, 1));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], std::string(5000, 'o'));
    EXPECT_TRUE(endsWith(
        kept[1], " the trace goes on in [Oxvina_Monitor.Dbg], this file is now [Oxvina_Monitor.1.Dbg]"));
    const auto l = lines(current);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(endsWith(l[1], " Start Oxvina/Monitor"));
}

// The folder goes away at the rotation: the full file says why it ends, standard error too, lines
// are counted while dropped, and the trace resumes once the folder is back and the retry time
// has passed.
TEST_F(MonitorTraceFile, folderGoneAtRotation_reported_linesCounted_resumesAfterRetryTime) {
    EXPECT_FALSE(oxv::TMonitorTraceFile().open(dir.file("none/Dbg/Oxvina_Monitor.Dbg")));

    oxv::TMonitorTraceFile trace;
    trace.setLimits(kLimit, 2);
    ASSERT_TRUE(trace.open(current));
    const std::string away = dir.file("Dbg.away");
    // The open file moves along with its folder, so lines still reach it under the new path until
    // it is full.
    fs::rename(folder, away);
    // A plain file under the folder's name makes every path through it fail with "Not a
    // directory".
    oxv::test::writeFile(folder, "in the way");

    testing::internal::CaptureStderr();
    constexpr int kLines = 60;
    for (int i = 0; i < kLines; ++i)
        trace.write(numbered(i));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string why =
        "cannot rename the full trace file [Oxvina_Monitor.Dbg] to [Oxvina_Monitor.1.Dbg]: "
        "Not a directory; lines are dropped until it works (next try in 60 s)";
    EXPECT_NE(err.find(why), std::string::npos) << err;
    const std::string full = away + "/Oxvina_Monitor.Dbg";
    EXPECT_LE(fs::file_size(full), kLimit);
    const auto l = lines(full);
    ASSERT_GE(l.size(), 2u);
    EXPECT_TRUE(endsWith(l.back(), why)) << l.back();
    const auto written = static_cast<int>(
        std::count_if(l.begin(), l.end(), [](const std::string& line) { return numberOf(line) >= 0; }));
    // This file has no opening line, so its numbered lines fill the indexes 0 to written - 1 and
    // index written is the first report. The first 20 characters are the stamp, the same for both.
    EXPECT_EQ(l[static_cast<std::size_t>(written)],
              l.front().substr(0, 20) +
                  "cannot remove the old trace file [Oxvina_Monitor.2.Dbg]: Not a directory")
        << "what else failed on the way is said before";

    // The plain file has to go first, as a folder cannot be renamed onto it.
    fs::remove(folder);
    fs::rename(away, folder);
    // The folder is back but the clock has not moved, so this line is dropped too, and counted.
    trace.write("before the retry time");
    EXPECT_FALSE(fs::exists(oxv::TMonitorTraceFile::keptFileName(current, 1)));
    clk.advanceMs(oxv::TMonitorTraceFile::kRetryMs);
    trace.write("after it");
    // The one line more is added to the full file when the rotation succeeds at last.
    EXPECT_EQ(lines(oxv::TMonitorTraceFile::keptFileName(current, 1)).size(), l.size() + 1);
    const auto resumed = lines(current);
    ASSERT_EQ(resumed.size(), 3u);
    EXPECT_TRUE(endsWith(resumed[0], " continues [Oxvina_Monitor.1.Dbg]")) << resumed[0];
    // With 25 lines written, for example, 35 of the 60 were dropped, and the one before the retry
    // time makes 36.
    EXPECT_TRUE(endsWith(resumed[1], " " + std::to_string(kLines - written + 1) +
                                         " line(s) not written while the trace file could not be written"))
        << resumed[1];
    EXPECT_TRUE(endsWith(resumed[2], " after it")) << resumed[2];
}
