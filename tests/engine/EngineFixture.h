// Pieces shared by the engine tests and the whole-plant scenarios: a fake row side (rows by
// UniqueNr with a simple time table for the synchronisation) and a fixture that builds a TOxvina on
// a simulated plant (or a scripted bridge) with a manual clock in a temporary home directory.
#pragma once

#include "DemoPlant.h"
#include "Oxvina.h"
#include "SimBackend.h"
#include "UsbTestSupport.h"

#include "Backends.h"
#include "Cells.h"
#include "Messages.h"
#include "RunState.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace oxv::test {

// A started row for the synchronisation: slots every intervalSec from start, counters per row cell.
// Each call holds the row's lock, as the row list's own view does: devices on different bridges
// are read at the same time.
class FakeSyncRow : public ISyncRow {
    mutable std::recursive_mutex m_mutex;
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(m_mutex); }

public:
    std::string rowName = "R1";
    TDateTime start = 0;
    double intervalSec = 3600;
    std::vector<int> cellNrs;             // row cell s (1-based) -> physical cell
    std::vector<TDateTime> t{0};          // [1..iRTV]
    std::vector<int> T{kNoInt};           // temperatures
    std::vector<std::vector<int>> O2{{}}; // O2[k][s]
    int first = 0;                        // iRTV0
    int lastSaved = 0;
    int validTemp = 215;
    std::vector<int> savedFrom;
    int nr = 0;
    std::map<int, int> carried; // row cell -> carried count
    int uniqueNr() const override { return nr; }
    TDateTime slotTime(int k) const override {
        const auto l = lock();
        return k >= 1 && k < static_cast<int>(t.size()) ? t[static_cast<std::size_t>(k)] : 0;
    }
    void carryCount(int s, int n) override {
        const auto l = lock();
        carried[s] = n;
    }

    std::string name() const override {
        const auto l = lock();
        return rowName;
    }
    int lastValidTemp() const override {
        const auto l = lock();
        return validTemp;
    }
    int iRTV0() const override {
        const auto l = lock();
        return first;
    }
    int iRTV() const override {
        const auto l = lock();
        return static_cast<int>(t.size()) - 1;
    }
    int iRTV_lastSaved() const override {
        const auto l = lock();
        return lastSaved;
    }
    int SlotOfCell(int cell) const override {
        const auto l = lock();
        for (std::size_t s = 0; s < cellNrs.size(); ++s)
            if (cellNrs[s] == cell)
                return static_cast<int>(s) + 1;
        return 0;
    }
    // The slot whose time is the first at or after tt.
    int get_iRTV(TDateTime tt) const override {
        const auto l = lock();
        for (int k = 1; k <= iRTV(); ++k)
            if (t[static_cast<std::size_t>(k)] >= tt - 1e-9)
                return k;
        return 0;
    }
    // Slots every intervalSec from start + intervalSec up to upTo, from the last slot plus what is
    // carried.
    void fillRTV(TDateTime upTo) override {
        const auto l = lock();
        if (first == 0)
            first = iRTV() + 1;
        for (;;) {
            const TDateTime next =
                iRTV() == 0 ? start + intervalSec / 86400.0 : t.back() + intervalSec / 86400.0;
            if (next > upTo + 1e-9)
                break;
            t.push_back(next);
            T.push_back(kNoInt);
            std::vector<int> values = O2.size() >= 2 ? O2.back() : std::vector<int>(cellNrs.size() + 1, 0);
            for (auto& [s, n] : carried)
                if (s >= 1 && s < static_cast<int>(values.size()))
                    values[static_cast<std::size_t>(s)] += n;
            O2.push_back(values);
            for (auto& [s, n] : carried)
                n = 0;
        }
    }
    int counter(int s, int k) const override {
        const auto l = lock();
        return O2.at(static_cast<std::size_t>(k)).at(static_cast<std::size_t>(s));
    }
    void addImpulse(int s, int k0) override {
        const auto l = lock();
        for (int k = k0; k <= iRTV(); ++k)
            ++O2[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)];
    }
    int temperature(int k) const override {
        const auto l = lock();
        return T.at(static_cast<std::size_t>(k));
    }
    void setTemperature(int k, int tenths) override {
        const auto l = lock();
        T.at(static_cast<std::size_t>(k)) = tenths;
    }
    void SaveSynchronizedData(int from) override {
        const auto l = lock();
        savedFrom.push_back(from);
    }
    bool fillable() const override { return true; }
    bool replayPlacement(int s, TDateTime slotTime) override {
        const auto l = lock();
        for (int k = 1; k <= iRTV(); ++k)
            if (std::fabs(t[static_cast<std::size_t>(k)] - slotTime) < 1.5 / 86400.0) {
                addImpulse(s, k);
                return true;
            }
        return false;
    }
    // Marks of incomplete slots, by row cell: since when (pending, lost).
    std::map<int, std::pair<TDateTime, TDateTime>> marks;
};

class FakeRows : public TEngineRows {
public:
    std::map<int, TCellRowInfo> rows; // by UniqueNr
    std::vector<std::unique_ptr<FakeSyncRow>> syncRows;
    int updates = 0;
    std::vector<std::pair<int, int>> suspended; // (owner, cell)

    TCellRowInfo rowOfOwner(int owner) const override {
        const auto it = rows.find(owner);
        return it == rows.end() ? TCellRowInfo{} : it->second;
    }
    void UpdateAll(bool) override { ++updates; }
    void SuspendCell(int owner, int cell) override {
        suspended.emplace_back(owner, cell);
        cells()[cell].State = cs_Suspended;
    }
    bool empty() const override { return rows.empty() && syncRows.empty(); }
    ISyncRow* rowOfCellAt(int cell, TDateTime tt) override {
        for (auto& r : syncRows)
            if (r->start <= tt && r->SlotOfCell(cell) > 0)
                return r.get();
        return nullptr;
    }
    void forEachRow(const std::function<void(ISyncRow&)>& f) override {
        for (auto& r : syncRows)
            f(*r);
    }
    // The first fake row that has the cell since t: every slot from the first at or after t, or,
    // after its last slot, the running cell's counter.
    TPlaced placeImpulse(int cell, TDateTime tt) override {
        TPlaced p;
        FakeSyncRow* r = static_cast<FakeSyncRow*>(rowOfCellAt(cell, tt));
        if (!r)
            return p;
        p.row = r->nr;
        const int s = r->SlotOfCell(cell);
        const bool runs =
            cells()[cell].Owner.load() == r->nr && IsRunningCellState(cells()[cell].State.load());
        const int k = r->get_iRTV(tt);
        if (k < 1) {
            p.counter = runs;
            p.afterEnd = !runs;
            return p;
        }
        r->addImpulse(s, k);
        p.counter = runs;
        p.slotTime = r->slotTime(k);
        p.onDisk = k <= r->iRTV_lastSaved();
        return p;
    }
    bool markIncomplete(int cell, TDateTime since, bool lost) override {
        bool changed = false;
        for (auto& r : syncRows) {
            const int s = r->SlotOfCell(cell);
            if (s <= 0 || r->iRTV() < 1 || r->slotTime(r->iRTV()) < since)
                continue;
            auto& m = r->marks[s];
            TDateTime& mark = lost ? m.second : m.first;
            if (mark > 0 && mark <= since)
                continue;
            mark = since;
            changed = true;
        }
        return changed;
    }
    bool clearIncomplete(int cell) override {
        bool changed = false;
        for (auto& r : syncRows) {
            const int s = r->SlotOfCell(cell);
            if (s > 0 && r->marks.count(s) && r->marks[s].first > 0) {
                r->marks[s].first = 0;
                changed = true;
            }
        }
        return changed;
    }
    void saveRowFile() override { ++rowFileSaves; }
    int rowFileSaves = 0;
};

// A TOxvina on the demo plant (two data devices for cells 1-12, a case control, a CO2 device) or
// on a scripted bridge, with a manual clock and a fake row side.
class EngineFixture : public UsbFixture {
protected:
    static constexpr int kRow = 4711;

    void TearDown() override { ox.reset(); }

    // Loads the demo plant and a controller on it; extraIni is appended to the configuration.
    void buildOnPlant(const std::string& extraIni = "") {
        ASSERT_TRUE(useDemoPlant(plant, &dir, extraIni));
        build(nullptr);
    }
    // A controller on one scripted bridge serving cells 1-6.
    void buildOnBridge(const std::string& extraIni = "") {
        bridge = std::make_shared<FakeBridge>();
        writeFile(dir.file("OxvinaNT.Ini"), "[Oxvina]\nCells=6\nFT_Baudrate=115200\n[USB]\nDevices=1\n"
                                            "[USBDevice-1]\nSerialNr=FAKE1\nType=1\nCase=1\nphysCells=1, 6\n"
                                            "DelayInFT_Read=1\nDelayInFT_Write=0\n" +
                                                extraIni);
        build(bridge);
    }
    void build(std::shared_ptr<usb::TFtBackend> backend) {
        ini = std::make_unique<TIniFile>(dir.file("OxvinaNT.Ini"));
        if (!backend) {
            std::string error;
            backend = usb::CreateBackend(*ini, &error);
            ASSERT_TRUE(backend) << error;
        }
        ox = std::make_unique<TOxvina>(backend);
        ox->setHomeDir(dir.path());
        ox->setRows(&rows);
        ox->setPanel(&panel);
        ox->setProgramStart(clk.now());
        ox->Init(*ini);
        runState().running = true;
    }

    // Starts physical cells in the fake row with the given tact and activates them in the devices.
    void startCells(int from, int to, int tact = 3) {
        TCellRowInfo info;
        info.exists = true;
        info.name = "R1";
        info.State = 4;
        info.Tact = tact;
        rows.rows[kRow] = info;
        for (int c = from; c <= to; ++c) {
            cells()[c].Owner = kRow;
            cells()[c].State = cs_Running;
            cells()[c].Start = clk.now();
            cells()[c].WaitForZero = 0;
            ox->USB_SetCellActive(c);
        }
        runState().deviceAccess = false;
    }

    // Runs the poll timer (manual mode) for seconds of clock time.
    void runFor(double seconds) {
        const std::int64_t end = clk.steadyMs() + static_cast<std::int64_t>(seconds * 1000);
        while (clk.steadyMs() < end) {
            clk.advanceMs(250);
            ox->pumpTimers();
        }
    }
    // Ticks until every data device's last processed tact is the plant's current tact.
    void settle() {
        for (int i = 0; i < 10; ++i) {
            ox->mmTimerCallback();
            bool same = true;
            for (int n = 1; n <= ox->devices().nDevices(); ++n) {
                const auto& d = ox->devices().device(n);
                if (d.Type != usb::dtData)
                    continue;
                plant->withDevice(d.SerialNr, [&](sim::TSimDevice& s) {
                    same = same && s.tactCounter() == d.lastTactNr.load();
                });
            }
            if (same)
                return;
            clk.advanceMs(700);
        }
        FAIL() << "the poll did not catch up with the plant";
    }
    std::vector<std::string> messageTexts() { return messages().FillMessageGrid(); }
    int messagesContaining(const std::string& part) {
        int n = 0;
        for (const auto& m : messageTexts())
            if (m.find(part) != std::string::npos)
                ++n;
        return n;
    }

    std::shared_ptr<sim::TSimPlant> plant = std::make_shared<sim::TSimPlant>();
    std::shared_ptr<FakeBridge> bridge;
    std::unique_ptr<TIniFile> ini;
    FakeRows rows;
    THeadlessPanel panel{false};
    std::unique_ptr<TOxvina> ox;
};

} // namespace oxv::test
