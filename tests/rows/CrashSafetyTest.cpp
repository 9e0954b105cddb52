// A writer killed at any moment leaves a whole row file and a data file whose every complete line
// is read back.
#include "IniFile.h"
#include "RowFile.h"
#include "RowsFixture.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace oxv::test {

// Runs the writer in a child process, kills it and reads its files in the parent. Both sides build
// the row with makeRow, so they agree on cells and folder without sharing memory.
class CrashSafetyTest : public RowsFixture {
protected:
    TRow makeRow() {
        TRow row;
        row.UniqueNr = 900;
        row.Name = "crash";
        row.isTemplate = true;
        for (int c : {1, 2, 3})
            row.AddCell(c, "cell " + IntToText(c), 250, 0, 0, kNoReal, kNoReal, kNoReal);
        row.withCO2 = true;
        row.State = 6;
        row.intInterval = 1.0 / 1440;
        row.intDuration = 1;
        row.DataDir = m_dir.file("data/900");
        row.AllocRTV();
        return row;
    }

    // The child: reloads what is there, then appends one slot and saves the row file, endlessly.
    [[noreturn]] void writer() {
        // Reload continues after the slots left by the killed predecessor. The values follow from
        // the slot number, so the parent can recompute them. The data line is written before the
        // row file, which therefore never names a slot the data file lacks. The length of
        // SampleDate drops from 199 to 0 at slot 200, so remains of a longer earlier file would
        // show.
        TRow row = makeRow();
        std::filesystem::create_directories(row.DataDir);
        row.Reload();
        std::vector<TRow*> list{&row};
        for (int i = row.iRTV;; ++i) {
            const int k = row.appendSlot();
            row.RTV[k] = {At(2024, 1, 15) + k / 1440.0, 200 + k % 50};
            for (int c = 1; c <= 3; ++c)
                row.RowCells[c].Values[k] = {k * c, 1000 + k, 0};
            row.DFLine(k, false);
            row.Name = "crash " + IntToText(k);
            row.SampleDate = std::string(static_cast<std::size_t>(k % 200), 'x');
            SaveToFile(list, m_dir.file("OxvinaNT.Row"), false);
            (void)i;
        }
    }
};

TEST_F(CrashSafetyTest, writerKilledAtRandomMoments_filesStayWhole) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delayMs(5, 120);
    const std::string rowFile = m_dir.file("OxvinaNT.Row");
    m_clock.set(At(2024, 3, 1)); // after every slot the writer can store (one a minute from 15.01.)
    int previousSlots = 0;
    for (int round = 0; round < 8; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                writer();
            } catch (...) {
                ::_exit(3);
            }
        }
        // Real time on purpose: the writer is a child process killed at a random moment of its work,
        // whatever it is doing then (no wait for a condition: each moment is as good as another).
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;

        TRow back = makeRow();
        back.Reload(false);
        const std::string data = readFile(back.dataFileName());
        const int completeLines =
            static_cast<int>(std::count(data.begin(), data.end(), '\n')) - 1; // minus header
        EXPECT_EQ(back.iRTV, completeLines) << "round " << round;
        EXPECT_GE(back.iRTV, previousSlots);
        for (int k = 1; k <= back.iRTV; ++k) {
            ASSERT_EQ(back.RowCells[3].Values[k].O2, 3 * k) << "slot " << k;
            ASSERT_EQ(back.RowCells[1].Values[k].LF, 1000 + k);
        }
        previousSlots = back.iRTV;

        if (!std::filesystem::exists(rowFile))
            continue;
        const std::string text = readFile(rowFile);
        ASSERT_EQ(text.rfind("[Current]\n1=1\n\n\n[1]\n", 0), 0u);
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
        TRow saved;
        RowLoad(saved, rowFile, "1", false);
        EXPECT_EQ(saved.NrCells, 3);
        EXPECT_EQ(saved.RowCells[3].Designation, "cell 3");
        // The row file names a slot that the data file already holds.
        const int savedSlot = TextToInt(saved.Name.substr(6));
        EXPECT_GE(savedSlot, 1);
        EXPECT_LE(savedSlot, back.iRTV);
        EXPECT_EQ(saved.SampleDate.size(), static_cast<std::size_t>(std::min(savedSlot % 200, 80)));
    }
    EXPECT_GT(previousSlots, 0);
}

} // namespace oxv::test
