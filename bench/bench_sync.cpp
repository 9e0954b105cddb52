// Read-back of a one-hour gap on a full plant in real time: 20 data devices (120 cells, one bridge
// each) on the simulated plant with the default delays. Prints the wall time from the start-up's
// fill until every queue is read back by the polls (resumeAfterStart, then readBackNow) with the
// devices of different bridges served at the same time (the controller's way) and one after another
// in list order (the reference), and their ratio.
// Usage: bench_sync [gap minutes]   (default 60)
#include "Oxvina.h"
#include "SimBackend.h"

#include "Backends.h"
#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

using namespace oxv;

namespace {

// The system clock, moved forward at will: the plant's devices count the skipped time as tacts at
// once, while every wait of the controller takes real time.
class JumpClock : public Clock {
public:
    TDateTime now() override { return m_sys.now() + m_offsetMs.load() / 86400000.0; }
    std::int64_t steadyMs() override { return m_sys.steadyMs() + m_offsetMs.load(); }
    void sleepMs(int ms) override { m_sys.sleepMs(ms); }
    void jumpMs(std::int64_t ms) { m_offsetMs += ms; }

private:
    SystemClock m_sys;
    std::atomic<std::int64_t> m_offsetMs{0};
};

// One running row over all 120 cells, a slot every 10 minutes; each call takes the row's lock.
class BenchRow : public ISyncRow {
public:
    TDateTime start = 0;
    std::string name() const override { return "bench"; }
    int lastValidTemp() const override { return 215; }
    int iRTV0() const override {
        std::lock_guard l(m);
        return first;
    }
    int iRTV() const override {
        std::lock_guard l(m);
        return static_cast<int>(t.size()) - 1;
    }
    int iRTV_lastSaved() const override { return 0; }
    int SlotOfCell(int cell) const override { return cell >= 1 && cell <= 120 ? cell : 0; }
    int get_iRTV(TDateTime tt) const override {
        std::lock_guard l(m);
        for (std::size_t k = 1; k < t.size(); ++k)
            if (t[k] >= tt)
                return static_cast<int>(k);
        return 0;
    }
    void fillRTV(TDateTime upTo) override {
        std::lock_guard l(m);
        if (first == 0)
            first = static_cast<int>(t.size());
        while (t.size() == 1 || t.back() < upTo) {
            t.push_back((t.size() == 1 ? start : t.back()) + 600 / 86400.0);
            T.push_back(kNoInt);
            O2.push_back(O2.size() > 1 ? O2.back() : std::vector<int>(121, 0));
        }
    }
    int counter(int s, int k) const override {
        std::lock_guard l(m);
        return O2[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)];
    }
    void addImpulse(int s, int k0) override {
        std::lock_guard l(m);
        for (std::size_t k = static_cast<std::size_t>(k0); k < t.size(); ++k)
            ++O2[k][static_cast<std::size_t>(s)];
    }
    int temperature(int k) const override {
        std::lock_guard l(m);
        return T[static_cast<std::size_t>(k)];
    }
    void setTemperature(int k, int tenths) override {
        std::lock_guard l(m);
        T[static_cast<std::size_t>(k)] = tenths;
    }
    void SaveSynchronizedData(int) override {}
    bool fillable() const override { return true; }
    void reset(TDateTime s) {
        std::lock_guard l(m);
        start = s;
        first = 0;
        t.assign(1, 0);
        T.assign(1, kNoInt);
        O2.assign(1, {});
    }

private:
    mutable std::mutex m;
    int first = 0;
    std::vector<TDateTime> t{0};
    std::vector<int> T{kNoInt};
    std::vector<std::vector<int>> O2{{}};
};

class BenchRows : public TEngineRows {
public:
    BenchRow row;
    TCellRowInfo rowOfOwner(int) const override { return {}; }
    void UpdateAll(bool) override {}
    void SuspendCell(int, int) override {}
    bool empty() const override { return false; }
    ISyncRow* rowOfCellAt(int, TDateTime tt) override { return tt >= row.start ? &row : nullptr; }
    void forEachRow(const std::function<void(ISyncRow&)>& f) override { f(row); }
    TPlaced placeImpulse(int cell, TDateTime tt) override {
        TPlaced p;
        if (tt < row.start)
            return p;
        p.row = 1;
        const int k = row.get_iRTV(tt);
        if (k < 1) {
            p.counter = true;
            return p;
        }
        row.addImpulse(cell, k);
        p.counter = true;
        return p;
    }
    bool markIncomplete(int, TDateTime, bool) override { return false; }
    bool clearIncomplete(int) override { return false; }
    void saveRowFile() override {}
};

} // namespace

int main(int argc, char** argv) {
    const int gapMin = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    JumpClock clk;
    setClock(&clk);
    const auto dir =
        std::filesystem::temp_directory_path() / ("oxv-bench-sync-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    auto plant = std::make_shared<sim::TSimPlant>();
    std::string ini = "[Oxvina]\nCells=120\nFT_Baudrate=115200\n[FT232R]\nBackend=sim\n[USB]\nDevices=20\n";
    for (int d = 1; d <= 20; ++d) {
        sim::TSimDevice dev;
        dev.serial = "BD" + IntToText(d, 2);
        dev.firstCell = (d - 1) * 6 + 1;
        dev.lastCell = dev.firstCell + 5;
        dev.queueCapacity = 1000000;
        for (int p = 1; p <= 6; ++p) {
            auto& pos = dev.pos[static_cast<std::size_t>(p)];
            pos.cell = dev.firstCell + p - 1;
            pos.active = true;
            pos.tact = 1;
            pos.model.ultimateMg = 50;
            pos.model.ratePerDay = 0.5;
        }
        plant->addDevice(dev);
        ini += "[USBDevice-" + IntToText(d) + "]\nSerialNr=" + dev.serial + "\nType=1\nCase=" +
               IntToText((d - 1) / 5 + 1) + "\nphysCells=" + IntToText(dev.firstCell) + ", " +
               IntToText(dev.lastCell) + "\n";
    }
    std::ofstream(dir / "OxvinaNT.Ini") << ini;
    sim::RegisterSimBackend(plant);
    TIniFile file((dir / "OxvinaNT.Ini").string());
    std::string error;
    auto backend = usb::CreateBackend(file, &error);
    if (!backend) {
        std::fprintf(stderr, "bench_sync: %s\n", error.c_str());
        return 1;
    }
    BenchRows rows;
    double parallel = 0, sequential = 0;
    {
        TOxvina ox(backend);
        ox.setHomeDir(dir.string());
        ox.setRows(&rows);
        ox.Init(file);
        for (int c = 1; c <= 120; ++c)
            cells()[c].State = cs_Running;
        auto measure = [&](bool inParallel) {
            rows.row.reset(clk.now());
            clk.jumpMs(static_cast<std::int64_t>(gapMin) * 60000);
            plant->advance();
            ox.setParallelPoll(inParallel);
            const auto t0 = std::chrono::steady_clock::now();
            ox.resumeAfterStart(true);
            if (!ox.readBackNow(24LL * 3600 * 1000))
                std::fprintf(stderr, "bench_sync: not every queue was read back\n");
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        // Empty queues first, so both runs read exactly one gap.
        ox.setParallelPoll(true);
        ox.readBackNow(600 * 1000);
        parallel = measure(true);
        sequential = measure(false);
    }
    std::printf("read-back of a %d min gap (%d entries per device) on 20 data devices, real-time delays\n",
                gapMin, gapMin * 20);
    std::printf("devices of different bridges at the same time: %.1f s\n", parallel);
    std::printf("one device after another (list order):        %.1f s\n", sequential);
    std::printf("ratio parallel/sequential: %.3f (goal <= 0.2)\n", parallel / sequential);
    setClock(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}
