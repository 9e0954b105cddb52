// A full disk during a run: the controller measures on the simulated plant while its home fills up
// and later gets room again. Nothing ends the controller, the failure is posted and shown once, the
// slots stay in memory with their own counts, and after the space returns every slot is in the
// data file exactly once, in order, with the counters equal to the ground truth.
//
// With OXV_DISKFULL_TMPFS=1 (CTest runs the binary so in a mount namespace of its own, see
// on-tmpfs.sh) the home is a small tmpfs that a filler file fills for real; otherwise the file
// layer's write fault stands in for the full disk.
#include "PlantController.h"

#include "DiskSpace.h"
#include "EngineLink.h"
#include "Lifecycle.h"
#include "RowList.h"

#include "NumTools.h"
#include "StringTools.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/mount.h>
#include <unistd.h>

using namespace oxv;
using namespace oxv::test;

namespace {

bool onTmpfs() {
    const char* v = std::getenv("OXV_DISKFULL_TMPFS");
    return v != nullptr && std::string(v) == "1";
}

class DiskFull : public PlantController {
protected:
    void SetUp() override {
        if (onTmpfs()) {
            // 32 MB: room for the home and hours of trace; the filler takes the rest.
            ASSERT_EQ(::mount("tmpfs", home.path().c_str(), "tmpfs", 0, "size=32m,mode=0700"), 0)
                << std::strerror(errno);
            m_mounted = true;
        }
        PlantController::SetUp();
    }
    void TearDown() override {
        if (controller)
            controller->abandon();
        PlantController::TearDown();
        if (m_mounted)
            ::umount2(home.path().c_str(), MNT_DETACH);
    }

    void start() {
        startController();
        config().DataRoot = home.file("data");
        controller->oxvina()->setParallelPoll(false);
    }
    // A row on all 12 cells storing a slot every minute for a day.
    void startRow() {
        std::lock_guard lock(rows().mutex());
        TRow& row = *rows().FindByUniqueNr(rows().AddRow(0));
        row.Name = "Full disk";
        for (int c = 1; c <= 12; ++c) {
            row.AddCell(c, "cell " + IntToText(c), 250, 0, 0, kNoReal, kNoReal, kNoReal);
            base[c] = plant->impulses(c);
        }
        row.extDuration = 1;
        row.extDurationUnit = 2;
        row.extInterval = 1;
        row.extIntervalUnit = 0;
        StartRow(row, false);
        for (int i = 1; i <= row.NrCells; ++i)
            StartCell(row, i, -1);
        rows().Save(false);
        rowNr = row.UniqueNr;
    }
    template <class F> auto withRow(F f) {
        std::lock_guard lock(rows().mutex());
        TRow* r = rows().FindByUniqueNr(rowNr);
        EXPECT_NE(r, nullptr);
        return f(*r);
    }

    // The disk fills: the filler takes every free block of the tmpfs, or the write fault is set.
    void fill() {
        if (!m_mounted) {
            SetDataFileWriteFault([](const std::string&) { return ENOSPC; });
            return;
        }
        const int fd = ::open(home.file("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(64 * 1024, 'x');
        std::size_t size = block.size();
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), size);
            if (n >= 0)
                continue;
            if (errno != ENOSPC)
                break;
            if (size == 1)
                break;
            size = size > 4096 ? 4096 : 1; // the last blocks one by one
        }
        ::close(fd);
    }
    void freeSpace() {
        if (m_mounted)
            std::filesystem::remove(home.file("filler"));
        else
            SetDataFileWriteFault(nullptr);
    }
    std::vector<std::string> messageList() { return messages().FillMessageGrid(); }
    int posted(const std::string& part) {
        int n = 0;
        for (const auto& m : messageList())
            n += m.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    // Polls until the poll has seen every data device's newest tact.
    void settle() {
        for (int i = 0; i < 10; ++i) {
            bool same = true;
            for (int n = 1; n <= 2; ++n) {
                const auto& d = controller->oxvina()->devices().device(n);
                plant->withDevice(d.SerialNr, [&](sim::TSimDevice& s) {
                    same = same && s.tactCounter() == d.lastTactNr.load();
                });
            }
            if (same)
                return;
            clk.advanceMs(700);
            controller->oxvina()->mmTimerCallback();
        }
    }

    bool m_mounted = false;
    std::map<int, long> base;
    int rowNr = 0;
};

TEST_F(DiskFull, fillsDuringRunThenFrees_errorShownOnceAndEverySlotOnDiskOnce) {
    start();
    startRow();
    run(30 * 60);
    const std::string dataFile = withRow([](TRow& r) { return r.dataFileName(); });
    const std::string failed = "Disk full: cannot write the data of series Full disk to " + dataFile;
    const std::string recovered = "The data of series Full disk are written to " + dataFile + " again";
    ASSERT_GE(withRow([](TRow& r) { return r.iRTV_lastSaved; }), 29);

    fill();
    // The data file's last block may still take some lines: the run goes on until the disk refuses.
    for (int minutes = 0; DataFilesInError().empty() && minutes < 6 * 60; minutes += 10)
        run(10 * 60);
    ASSERT_EQ(DataFilesInError(), std::vector<std::string>{dataFile}) << "the disk never filled";
    const int savedWhenFull = withRow([](TRow& r) { return r.iRTV_lastSaved; });
    run(30 * 60); // half an hour on the full disk
    withRow([&](TRow& r) {
        EXPECT_GE(r.iRTV - r.iRTV_lastSaved, 30) << "the slots of the full disk stay in memory";
        EXPECT_EQ(r.iRTV_lastSaved, savedWhenFull);
        EXPECT_EQ(r.State, 4);
        return 0;
    });
    EXPECT_EQ(posted(failed), 1) << "once per file and episode";
    EXPECT_NE(controller->panel().status(TStatusField::Info2).find(failed), std::string::npos);
    EXPECT_NE(controller->oxvina()->alarmText().find(failed), std::string::npos);

    freeSpace();
    run(30 * 60);
    EXPECT_TRUE(DataFilesInError().empty());
    EXPECT_EQ(posted(recovered), 1);
    EXPECT_EQ(controller->panel().status(TStatusField::Info2).find("Disk full"), std::string::npos);

    settle();
    controller->stop();
    std::map<int, long> truth;
    for (int c = 1; c <= 12; ++c)
        truth[c] = plant->impulses(c) - base[c];
    // The file holds every slot once, in order, as the table has it, and the last one holds the
    // ground truth.
    withRow([&](TRow& r) {
        EXPECT_EQ(r.iRTV_lastSaved, r.iRTV);
        const std::string data = readFile(dataFile);
        std::vector<std::string> lines;
        for (std::size_t pos = 0; pos < data.size();) {
            const std::size_t eol = data.find('\n', pos);
            lines.push_back(data.substr(pos, eol - pos));
            pos = eol == std::string::npos ? data.size() : eol + 1;
        }
        lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
        EXPECT_EQ(static_cast<int>(lines.size()), 1 + r.iRTV);
        for (int k = 1; k <= r.iRTV && k < static_cast<int>(lines.size()); ++k)
            EXPECT_EQ(lines[static_cast<std::size_t>(k)], r.dataLine(k)) << "slot " << k;
        for (int k = 2; k <= r.iRTV; ++k)
            EXPECT_GT(r.RTV[static_cast<std::size_t>(k)].t, r.RTV[static_cast<std::size_t>(k - 1)].t) << k;
        for (int s = 1; s <= r.NrCells; ++s)
            EXPECT_EQ(r.RowCells[s].Values[static_cast<std::size_t>(r.iRTV)].O2, truth[r.RowCells[s].CellNr])
                << "cell " << r.RowCells[s].CellNr;
        return 0;
    });
    controller->shutdown();
    EXPECT_FALSE(controller->finalSavesFailed());
    controller.reset();
}

// Still full at the stop: the controller stops in order and says so in its exit status.
TEST_F(DiskFull, fullAtTheStop_stopsInOrderAndFinalSavesFail) {
    start();
    startRow();
    run(10 * 60);
    fill();
    for (int minutes = 0; DataFilesInError().empty() && minutes < 6 * 60; minutes += 10)
        run(10 * 60);
    ASSERT_FALSE(DataFilesInError().empty()) << "the disk never filled";
    controller->stop();
    controller->shutdown();
    EXPECT_TRUE(controller->finalSavesFailed());
    controller.reset();
    freeSpace();
}

// The data's disk running low is warned once before it is full (below 5 % of its size here, which
// is more than the 1 GB), with the alarm; when it has room again the list says so.
TEST_F(DiskFull, lowDiskSpace_warnedOnceBeforeFull_andWhenThereIsRoomAgain) {
    constexpr std::uint64_t kGB = 1024ull * 1024 * 1024;
    std::uint64_t freeBytes = 50 * kGB;
    SetDiskSpaceProbe([&](const std::string&) {
        return std::optional<TDiskSpace>(TDiskSpace{freeBytes, 100 * kGB});
    });
    start();
    startRow();
    run(10 * 60);
    EXPECT_EQ(posted("Low disk space"), 0);
    freeBytes = 4 * kGB;
    run(60);
    EXPECT_EQ(posted("Low disk space: 4096 MB free for the data in " + config().DataRoot +
                     " (warned below 5120 MB)."),
              1);
    EXPECT_NE(controller->oxvina()->alarmText().find("Low disk space"), std::string::npos);
    run(30 * 60);
    EXPECT_EQ(posted("Low disk space"), 1) << "once while it is low";
    freeBytes = 5 * kGB + kGB / 4; // above the limit, but not by a tenth: still low
    run(60);
    EXPECT_EQ(posted("MB free again"), 0);
    freeBytes = 6 * kGB;
    run(60);
    EXPECT_EQ(posted("Disk space for the data in " + config().DataRoot + ": 6144 MB free again."), 1);
    SetDiskSpaceProbe(nullptr);
    controller->stop();
    controller->shutdown();
    controller.reset();
}

// While a data file cannot be written, a reminder is posted every hour (the first report stays the
// only error box); none after it can be written again.
TEST_F(DiskFull, writesFailing_reminderEveryHourUntilTheyWorkAgain) {
    start();
    startRow();
    run(10 * 60);
    fill();
    for (int minutes = 0; DataFilesInError().empty() && minutes < 6 * 60; minutes += 10)
        run(10 * 60);
    ASSERT_FALSE(DataFilesInError().empty()) << "the disk never filled";
    run(2.5 * 3600);
    EXPECT_EQ(posted("Still failing since "), 2);
    freeSpace();
    run(2 * 3600);
    EXPECT_EQ(posted("Still failing since "), 2);
    controller->stop();
    controller->shutdown();
    controller.reset();
}

} // namespace
