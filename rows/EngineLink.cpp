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
                // The last slot on disk keeps its line (what the read-back adds to it reaches the file
                // with the next slot); an earlier one changed makes the next save rewrite the file.
                if (k0 < r.iRTV_lastSaved)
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
