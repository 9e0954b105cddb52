// Pieces of the read-back benchmarks (bench_sync, bench_ftdi): a clock that can jump forward, and
// one running row over all 120 cells with a slot every 10 minutes behind the engine's row interface.
#pragma once

#include "Clock.h"
#include "EngineRows.h"
#include "NumTools.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace oxv {

// The system clock, moved forward at will: the plant's devices count the skipped time as tacts at
// once, while every wait of the controller takes real time.
class JumpClock : public Clock {
public:
    // TDateTime counts days, so the offset is divided by the 86400000 ms of a day: a jump of
    // 3600000 ms moves the time by 1/24.
    TDateTime now() override { return m_sys.now() + m_offsetMs.load() / 86400000.0; }
    std::int64_t steadyMs() override { return m_sys.steadyMs() + m_offsetMs.load(); }
    void sleepMs(int ms) override { m_sys.sleepMs(ms); }
    // Jumps add up, and the atomic offset lets other threads read the clock meanwhile.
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
        // Index 0 is a placeholder, so an unfilled row gives 0 and three slots give 3.
        return static_cast<int>(t.size()) - 1;
    }
    int iRTV_lastSaved() const override { return 0; }
    int SlotOfCell(int cell) const override { return cell >= 1 && cell <= 120 ? cell : 0; }
    int get_iRTV(TDateTime tt) const override {
        std::lock_guard l(m);
        // Finds the first slot ending at or after tt: with slots at 10 and 20 minutes, minute 12
        // gives 2. A time past the last slot gives 0.
        for (std::size_t k = 1; k < t.size(); ++k)
            if (t[k] >= tt)
                return static_cast<int>(k);
        return 0;
    }
    void fillRTV(TDateTime upTo) override {
        std::lock_guard l(m);
        if (first == 0)
            first = static_cast<int>(t.size());
        // Adds slots until the last one reaches upTo, and at least one to an unfilled row. For 25
        // minutes after start it makes three, at 10, 20 and 30 minutes.
        while (t.size() == 1 || t.back() < upTo) {
            t.push_back((t.size() == 1 ? start : t.back()) + 600 / 86400.0);
            T.push_back(kNoInt);
            // Counters are running totals, so a new slot starts from the previous one's counts.
            // The first gets 121 zeros, which lets cells 1 to 120 serve as indexes directly.
            O2.push_back(O2.size() > 1 ? O2.back() : std::vector<int>(121, 0));
        }
    }
    int counter(int s, int k) const override {
        std::lock_guard l(m);
        return O2[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)];
    }
    void addImpulse(int s, int k0) override {
        std::lock_guard l(m);
        // Later slots include this impulse too: with three slots and k0 = 2, slots 2 and 3 go up
        // by one.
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
    // Not recursive, so a method holding it must not call another that locks.
    mutable std::mutex m;
    int first = 0;
    // t, T and O2 share their indexes and must grow together.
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
    // An impulse before the row's start gets the default result. One past the last slot is
    // reported with row 1 and the counter flag, but no count is raised. Otherwise it is added from
    // its slot onwards.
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

} // namespace oxv
