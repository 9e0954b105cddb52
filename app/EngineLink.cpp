#include "EngineLink.h"

#include "CdmCycle.h"
#include "InstrumentHost.h"
#include "Lifecycle.h"
#include "LockRules.h"
#include "Oxvina.h"

#include <mutex>

namespace oxv {

namespace {

// One started row as the synchronisation reads and fills it.
class TRowSyncView : public ISyncRow {
public:
    TRowSyncView(TRows& list, int uniqueNr) : m_list(list), m_nr(uniqueNr) {}

    std::string name() const override {
        return with([](TRow& r) { return r.Name; }, std::string());
    }
    int uniqueNr() const override { return m_nr; }
    TDateTime slotTime(int k) const override {
        return with([k](TRow& r) { return k >= 1 && k < static_cast<int>(r.RTV.size()) ? r.RTV[k].t : 0.0; },
                    0.0);
    }
    void carryCount(int s, int n) override {
        with(
            [s, n](TRow& r) {
                if (s >= 1 && s <= kMaxRowCells)
                    r.RowCells[s].carriedO2 = n;
                return 0;
            },
            0);
    }
    int lastValidTemp() const override {
        return with([](TRow& r) { return r.lastValidTemp; }, kNoInt);
    }
    int iRTV0() const override {
        return with([](TRow& r) { return r.iRTV0; }, 0);
    }
    int iRTV() const override {
        return with([](TRow& r) { return r.iRTV; }, 0);
    }
    int iRTV_lastSaved() const override {
        return with([](TRow& r) { return r.iRTV_lastSaved; }, 0);
    }
    int SlotOfCell(int cell) const override {
        return with([cell](TRow& r) { return r.SlotOfCell(cell); }, 0);
    }
    int get_iRTV(TDateTime t) const override {
        return with([t](TRow& r) { return r.get_iRTV(t); }, 0);
    }
    void fillRTV(TDateTime upTo) override {
        with(
            [upTo](TRow& r) {
                r.fillRTV(upTo);
                return 0;
            },
            0);
    }
    bool beyondLastSlot(TDateTime t, int cell) const override {
        return with(
            [t, cell](TRow& r) {
                if (r.iRTV <= 0 || r.iRTV >= static_cast<int>(r.RTV.size()))
                    return false;
                if (t <= r.RTV[static_cast<std::size_t>(r.iRTV)].t)
                    return false;
                // A cell stopped with its row doses until its device takes the stop (sent after the
                // start-up's reload, failed on the way, or the device away): whatever its position
                // doses while no other row has the cell is this row's.
                if (const int s = TCells::validCell(cell) ? r.SlotOfCell(cell) : 0;
                    s > 0 && r.RowCells[static_cast<std::size_t>(s)].State == cs_Stopped &&
                    (cells()[cell].Owner.load() == 0 || cells()[cell].Owner.load() == r.UniqueNr))
                    return true;
                TDateTime end = r.realStop > 0 ? r.realStop : r.Stop;
                // A cell stopped while its device was away dosed on until the device was told.
                if (TCells::validCell(cell) && cells()[cell].StopPendingRow.load() == r.UniqueNr) {
                    const TDateTime told = cells()[cell].DeviceStopTime.load();
                    end = told > 0 ? std::max(end, told) : std::max(end, t);
                }
                return t > r.RTV[static_cast<std::size_t>(r.iRTV)].t && t <= end;
            },
            false);
    }
    int counter(int s, int k) const override {
        return with([s, k](TRow& r) { return validSlot(r, s, k) ? r.RowCells[s].Values[k].O2 : 0; }, 0);
    }
    void addImpulse(int s, int k0) override {
        with(
            [s, k0](TRow& r) {
                for (int k = std::max(k0, 1); k <= r.iRTV; ++k)
                    if (validSlot(r, s, k) && r.RowCells[s].Values[k].O2 != kNoInt)
                        ++r.RowCells[s].Values[k].O2;
                // A slot on disk changed (the last one too): the next save writes the file anew.
                if (k0 <= r.iRTV_lastSaved)
                    r.savedSlotChanged = true;
                r.Saved = false;
                return 0;
            },
            0);
    }
    int temperature(int k) const override {
        return with(
            [k](TRow& r) { return k >= 1 && k < static_cast<int>(r.RTV.size()) ? r.RTV[k].T : kNoInt; },
            kNoInt);
    }
    void setTemperature(int k, int tenths) override {
        with(
            [k, tenths](TRow& r) {
                if (k >= 1 && k < static_cast<int>(r.RTV.size())) {
                    r.RTV[k].T = tenths;
                    if (k < r.iRTV_lastSaved)
                        r.savedSlotChanged = true;
                }
                return 0;
            },
            0);
    }
    void addToLastSlot(int s) override {
        with(
            [s](TRow& r) {
                if (r.iRTV >= 1 && validSlot(r, s, r.iRTV) && r.RowCells[s].Values[r.iRTV].O2 != kNoInt) {
                    ++r.RowCells[s].Values[r.iRTV].O2;
                    if (r.iRTV <= r.iRTV_lastSaved)
                        r.savedSlotChanged = true;
                }
                return 0;
            },
            0);
    }
    bool changedOnDisk() const override {
        return with([](TRow& r) { return r.savedSlotChanged; }, false);
    }
    bool fillable() const override {
        return with(
            [](TRow& r) {
                return !r.isTemplate && !r.dataFileMissing && (r.State == cs_Running || r.endedWhileAway);
            },
            false);
    }
    bool replayPlacement(int s, TDateTime slotTime) override {
        return with(
            [s, slotTime](TRow& r) {
                const int k = r.slotOfTime(slotTime);
                if (k < 1 || !validSlot(r, s, k))
                    return false;
                for (int i = k; i <= r.iRTV; ++i)
                    if (validSlot(r, s, i) && r.RowCells[s].Values[i].O2 != kNoInt)
                        ++r.RowCells[s].Values[i].O2;
                if (k <= r.iRTV_lastSaved)
                    r.savedSlotChanged = true;
                r.Saved = false;
                return true;
            },
            false);
    }
    std::uint64_t loadedFileHash() const override {
        return with([](TRow& r) { return r.loadedFileHash; }, std::uint64_t{0});
    }
    void SaveSynchronizedData(int start) override {
        with(
            [start](TRow& r) {
                try {
                    r.SaveSynchronizedData(start);
                } catch (const TRowIOError&) {
                    // Reported by the file layer; the slots stay in memory and the row's next write
                    // stores them.
                }
                return 0;
            },
            0);
    }

private:
    static bool validSlot(const TRow& r, int s, int k) {
        return s >= 1 && s <= kMaxRowCells && k >= 1 && k < static_cast<int>(r.RowCells[s].Values.size());
    }
    template <class F, class T> T with(F f, T none) const {
        std::lock_guard lock(m_list.mutex());
        TRow* r = m_list.FindByUniqueNr(m_nr);
        return r ? static_cast<T>(f(*r)) : none;
    }

    TRows& m_list;
    int m_nr;
};

bool runningCellState(int s) {
    return s == 4 || s == 5 || s == 10 || s == 11;
}

} // namespace

TRowListEngine::~TRowListEngine() = default;

TCellRowInfo TRowListEngine::rowOfOwner(int owner) const {
    TCellRowInfo info;
    if (owner == 0)
        return info;
    std::lock_guard lock(m_list.mutex());
    const TRow* r = m_list.FindByUniqueNr(owner);
    if (!r)
        return info;
    info.exists = true;
    info.name = r->Name;
    info.State = r->State;
    info.Tact = r->Tact;
    info.AttritionDivider = r->AttritionDivider;
    info.withCO2 = r->withCO2;
    info.bO2LeakageAlarm = r->bO2LeakageAlarm;
    info.AlarmCount = r->AlarmCount;
    info.AlarmHours = r->AlarmHours;
    info.bCountAfterAllCellsStarted = r->bCountAfterAllCellsStarted;
    info.bAllCellsStarted = r->bAllCellsStarted;
    return info;
}

void TRowListEngine::UpdateAll(bool force) {
    m_list.UpdateAll(force);
}

void TRowListEngine::SuspendCell(int owner, int cell) {
    std::lock_guard lock(m_list.mutex());
    TRow* r = m_list.FindByUniqueNr(owner);
    if (!r)
        return;
    const int slot = r->SlotOfCell(cell);
    if (slot > 0)
        oxv::SuspendCell(*r, slot, true, true);
}

void TRowListEngine::setRowLF0(int owner, int cell, double lf0) {
    std::lock_guard lock(m_list.mutex());
    TRow* r = m_list.FindByUniqueNr(owner);
    if (!r)
        return;
    if (TRowCell* rc = r->CellOfNumber(cell)) {
        rc->LF0.r = lf0;
        r->Saved = false;
    }
}

bool TRowListEngine::empty() const {
    std::lock_guard lock(m_list.mutex());
    return m_list.Count() == 0;
}

ISyncRow& TRowListEngine::syncRow(TRow& row) {
    auto& v = m_views[row.UniqueNr];
    if (!v)
        v = std::make_unique<TRowSyncView>(m_list, row.UniqueNr);
    return *v;
}

ISyncRow* TRowListEngine::rowOfCellAt(int cell, TDateTime t) {
    std::lock_guard lock(m_list.mutex());
    // A cell stopped with its row owns what its position doses after the row's start as long as no
    // other row has taken the cell: a position doses only until its device takes the stop, which
    // can be long after the row ended (a device away, a stop that failed on the way, the start-up's
    // reload). Of several rows that used the cell, the one started last before t owns it.
    TRow* stoppedOwner = nullptr;
    const bool free = TCells::validCell(cell) && cells()[cell].Owner.load() == 0;
    for (TRow* r : m_list.all()) {
        if (r->isTemplate || t < r->Start)
            continue;
        const int slot = r->SlotOfCell(cell);
        if (slot <= 0)
            continue;
        const TRowCell& rc = r->RowCells[slot];
        const bool ours = free || (TCells::validCell(cell) && cells()[cell].Owner.load() == r->UniqueNr);
        if (rc.State == cs_Stopped && ours && t >= rc.Start) {
            if (!stoppedOwner || rc.Start > stoppedOwner->RowCells[stoppedOwner->SlotOfCell(cell)].Start)
                stoppedOwner = r;
            continue;
        }
        if (t > (r->realStop > 0 ? r->realStop : r->Stop))
            continue;
        if (runningCellState(rc.State))
            return &syncRow(*r);
    }
    return stoppedOwner ? &syncRow(*stoppedOwner) : nullptr;
}

namespace {

// The row that had cell at time t: a running row that holds it (from the cell's start), a row
// whose cell was stopped on its own (up to that stop, and until its device took the stop), or a row
// that stopped with the cell while no other row has it (its device doses until it takes the stop);
// of several rows that used the cell, the one started last before t.
TRow* rowOfCellAtLocked(TRows& list, int cell, TDateTime t) {
    TRow* best = nullptr;
    TDateTime bestStart = 0;
    const bool valid = TCells::validCell(cell);
    const int owner = valid ? cells()[cell].Owner.load() : 0;
    for (TRow* r : list.all()) {
        if (r->isTemplate || t < r->Start)
            continue;
        const int slot = r->SlotOfCell(cell);
        if (slot <= 0)
            continue;
        const TRowCell& rc = r->RowCells[static_cast<std::size_t>(slot)];
        if (rc.Start <= 0 || t < rc.Start - 1.0 / 86400.0)
            continue;
        bool owns = false;
        if (runningCellState(rc.State)) {
            owns = t <= (r->realStop > 0 ? r->realStop : r->Stop) + 1.0 / 86400.0 || owner == r->UniqueNr;
        } else if (rc.State == cs_Stopped) {
            owns = owner == 0 || owner == r->UniqueNr;
        } else if (rc.State == cs_Cancelled) {
            TDateTime end = rc.Stop;
            if (valid && cells()[cell].StopPendingRow.load() == r->UniqueNr) {
                const TDateTime told = cells()[cell].DeviceStopTime.load();
                end = told > 0 ? std::max(end, told) : std::max(end, t);
            }
            owns = t <= end + 1.0 / 86400.0;
        }
        if (owns && (!best || rc.Start > bestStart)) {
            best = r;
            bestStart = rc.Start;
        }
    }
    return best;
}

} // namespace

TPlaced TRowListEngine::placeImpulse(int cell, TDateTime t) {
    TPlaced p;
    std::lock_guard lock(m_list.mutex());
    TRow* r = rowOfCellAtLocked(m_list, cell, t);
    if (!r)
        return p;
    const int s = r->SlotOfCell(cell);
    TRowCell& rc = r->RowCells[static_cast<std::size_t>(s)];
    p.row = r->UniqueNr;
    const bool runsThere = TCells::validCell(cell) && cells()[cell].Owner.load() == r->UniqueNr &&
                           runningCellState(cells()[cell].State.load()) && runningCellState(rc.State);
    const int k = r->slotAtOrAfter(t);
    if (k < 1) {
        if (runsThere)
            p.counter = true; // after the last slot: the next slot stores it from the counter
        else if (rc.State == cs_Cancelled && rc.stoppedCount != kNoInt && t <= rc.Stop + 1.0 / 86400.0) {
            ++rc.stoppedCount; // stopped on its own: its last value, stored with the next slot
            p.stoppedCountRaised = true;
            r->Saved = false;
        } else
            p.afterEnd = true; // the cell's last slot there lies before it
        return p;
    }
    bool raised = false;
    for (int i = k; i <= r->iRTV; ++i)
        if (i < static_cast<int>(rc.Values.size()) && rc.Values[static_cast<std::size_t>(i)].O2 != kNoInt) {
            ++rc.Values[static_cast<std::size_t>(i)].O2;
            raised = true;
        }
    // Stopped on its own with its last value not stored yet: that value holds it too.
    if (rc.State == cs_Cancelled && rc.stoppedCount != kNoInt && t <= rc.Stop + 1.0 / 86400.0) {
        ++rc.stoppedCount;
        p.stoppedCountRaised = true;
        raised = true;
    }
    if (!raised && !runsThere) {
        p.afterEnd = true; // the cell has no value in these slots (stopped on its own before)
        return p;
    }
    p.counter = runsThere;
    p.slotTime = r->RTV[static_cast<std::size_t>(k)].t;
    r->Saved = false;
    if (raised && k <= r->iRTV_lastSaved) {
        r->savedSlotChanged = true;
        p.onDisk = true;
    }
    return p;
}

bool TRowListEngine::markIncomplete(int cell, TDateTime since, bool lost) {
    std::lock_guard lock(m_list.mutex());
    bool changed = false;
    for (TRow* r : m_list.all()) {
        if (r->isTemplate || r->iRTV < 1)
            continue;
        const int s = r->SlotOfCell(cell);
        if (s <= 0)
            continue;
        TRowCell& rc = r->RowCells[static_cast<std::size_t>(s)];
        // Only where a slot at or after that moment exists (and the cell ran then).
        const TDateTime from = std::max(since, rc.Start);
        const TDateTime last = r->RTV[static_cast<std::size_t>(r->iRTV)].t;
        const bool ran =
            runningCellState(rc.State) || (rc.Stop > 0 && rc.Stop >= from) || rc.State == cs_Stopped;
        if (rc.Start <= 0 || last < from || !ran)
            continue;
        TDateTime& mark = lost ? rc.LostSince : rc.IncompleteSince;
        if (mark > 0 && mark <= from)
            continue;
        mark = from;
        r->Saved = false;
        changed = true;
    }
    return changed;
}

bool TRowListEngine::clearIncomplete(int cell) {
    std::lock_guard lock(m_list.mutex());
    bool changed = false;
    for (TRow* r : m_list.all()) {
        const int s = r->isTemplate ? 0 : r->SlotOfCell(cell);
        if (s <= 0 || r->RowCells[static_cast<std::size_t>(s)].IncompleteSince <= 0)
            continue;
        r->RowCells[static_cast<std::size_t>(s)].IncompleteSince = 0;
        r->Saved = false;
        changed = true;
    }
    return changed;
}

void TRowListEngine::saveRowFile() {
    std::lock_guard lock(m_list.mutex());
    m_list.Save(false);
}

void TRowListEngine::forEachRow(const std::function<void(ISyncRow&)>& f) {
    std::vector<ISyncRow*> views;
    {
        std::lock_guard lock(m_list.mutex());
        for (TRow* r : m_list.all())
            if (!r->isTemplate)
                views.push_back(&syncRow(*r));
    }
    for (ISyncRow* v : views)
        f(*v);
}

double TOxvinaRowHost::caseTemperature(int cellNr) {
    auto& list = m_ox.devices();
    const int caseNr = list.caseOfCell(cellNr);
    if (caseNr <= 0)
        return kNoReal;
    const int d = list.caseDeviceOfCase(caseNr, true);
    return d > 0 ? list.device(d).temperature.load() : kNoReal;
}

double TOxvinaRowHost::co2CorrectionFactor(int cellNr) {
    auto& list = m_ox.devices();
    const int d = list.co2DeviceOfCell(cellNr, false);
    return d > 0 ? list.device(d).CO2CorrectionFactor : 1.0;
}

// The device work of a row change runs after the rows lock is released (the CDM's new cycle waits
// for the CDM tick, which may itself wait for the rows lock).
void TOxvinaRowHost::forceNewCdmCycle() {
    RunOutsideLocks([] { cdm().CDM_ForceNewCycle(); });
}

void TOxvinaRowHost::co2RelayOff(int cellNr) {
    RunOutsideLocks([cellNr] { CDM_SetCellRelais(cellNr, false); });
}

void TOxvinaRowHost::deactivateCell(int cellNr) {
    TOxvina& ox = m_ox;
    RunOutsideLocks([&ox, cellNr] { ox.USB_SetCellInactive(cellNr); });
}

void TOxvinaRowHost::pollWhileStopping() {
    m_ox.pollFromTick();
}

} // namespace oxv
