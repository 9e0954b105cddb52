// What the measurement engine needs from the row list: the row of a cell (by its owner), the rows'
// store at the end of every tick, the hold of a cell in alarm, and, for the synchronisation, the
// running row of a cell at a time with its time table. The row list implements it (holding its
// rows mutex inside each call); tests use a fake.
#pragma once

#include "Clock.h"
#include "NumTools.h"

#include <cstdint>
#include <functional>
#include <string>

namespace oxv {

// The settings of a cell's row that the tick and the command set read.
struct TCellRowInfo {
    bool exists = false;
    std::string name;
    int State = 0;
    int Tact = 3; // seconds
    int AttritionDivider = 1;
    bool withCO2 = false;
    bool bO2LeakageAlarm = false;
    int AlarmCount = 0;
    int AlarmHours = 0;
    bool bCountAfterAllCellsStarted = false;
    bool bAllCellsStarted = false;
};

// One started row as the synchronisation sees it. Slots k are 1-based time-table indices, slot
// numbers s are row-cell indices (SlotOfCell).
class ISyncRow {
public:
    virtual ~ISyncRow() = default;
    virtual std::string name() const = 0;
    virtual int uniqueNr() const { return 0; }
    virtual int lastValidTemp() const = 0;
    virtual int iRTV0() const = 0;
    virtual int iRTV() const = 0;
    virtual int iRTV_lastSaved() const = 0;
    virtual int SlotOfCell(int cell) const = 0;
    virtual int get_iRTV(TDateTime t) const = 0;
    virtual void fillRTV(TDateTime upTo) = 0;
    // t lies after the row's last slot and not after the row's end (for a cell stopped while its
    // device was away: not after the device was told): an impulse at t belongs to the cell's
    // running counter or, for a stopped cell, to the row's last slot.
    virtual bool beyondLastSlot(TDateTime /*t*/, int /*cell*/ = 0) const { return false; }
    // Oxygen counter of row cell s in value slot k.
    virtual int counter(int s, int k) const = 0;
    // Raises the counter of row cell s in every value slot k0 .. iRTV by one.
    virtual void addImpulse(int s, int k0) = 0;
    // Time of time-table slot k (0 = none).
    virtual TDateTime slotTime(int /*k*/) const { return 0; }
    // Counted for row cell s after its last slot and not stored (restart after a crash): the slots
    // that fillRTV appends next start from the last slot's counter plus n. 0 withdraws it.
    virtual void carryCount(int /*s*/, int /*n*/) {}
    // Temperature of time-table slot k (tenths of a degree, kNoInt = none).
    virtual int temperature(int k) const = 0;
    virtual void setTemperature(int k, int tenths) = 0;
    virtual void SaveSynchronizedData(int start) = 0;
    // An impulse of a cell stopped with its row, counted after the row's last slot but before the
    // cell's device stopped it: it goes into the last slot (the file is then rewritten).
    virtual void addToLastSlot(int /*s*/) {}
    // True when the read-back changed a slot that is already on disk (the file is then rewritten).
    virtual bool changedOnDisk() const { return false; }

    // --- the start-up: the gap since the controller stopped ---
    // The row's slots are filled up to the present after a start (running, or ended while the
    // controller was away: then up to its end).
    virtual bool fillable() const { return false; }
    // Raises row cell s from its slot of time slotTime on (an impulse kept in the count journal
    // because its slot was on disk already); false when the row has no slot of that time.
    virtual bool replayPlacement(int /*s*/, TDateTime /*slotTime*/) { return false; }
    // FNV-1a hash of the data file as it was read at start-up (0: not read).
    virtual std::uint64_t loadedFileHash() const { return 0; }
};

// Where an impulse read back from a device's queue went.
struct TPlaced {
    int row = 0;            // UniqueNr of the row that had the cell at that time (0: none)
    bool counter = false;   // after the row's last slot: the cell's running counter takes it
    bool onDisk = false;    // a slot already on disk was raised (the data file is written anew)
    TDateTime slotTime = 0; // the first slot raised (0: none)
    // Dosed after the cell had stopped in that row (its device was not told yet): in no slot.
    bool afterEnd = false;
    // The last value of a cell stopped on its own, not in a slot yet, was raised (it is kept in the
    // row file, which is saved before the device drops the tact).
    bool stoppedCountRaised = false;
};

class TEngineRows {
public:
    virtual ~TEngineRows() = default;
    // The row whose UniqueNr is owner (exists = false when there is none). Called by the tick thread.
    virtual TCellRowInfo rowOfOwner(int owner) const = 0;
    // Lets every active row store its values (end of every tick; force at quit).
    virtual void UpdateAll(bool force) = 0;
    // Holds cell in its row for oxygen and CO2 (R.SuspendCell(SlotOfCell(cell), true, true)).
    virtual void SuspendCell(int owner, int cell) = 0;
    // Copies a cell's LF_0 into its row.
    virtual void setRowLF0(int /*owner*/, int /*cell*/, double /*lf0*/) {}

    // Synchronisation (GUI thread, the tick held off).
    virtual bool empty() const = 0;
    // The first row (not a template) running at t with this cell in state 4, 5, 10 or 11.
    virtual ISyncRow* rowOfCellAt(int cell, TDateTime t) = 0;
    // Every row that is not a template, in list order.
    virtual void forEachRow(const std::function<void(ISyncRow&)>& f) = 0;

    // An impulse of cell at time t, read back from its device's queue: the row that had the cell
    // then gets it in every slot from the first at or after t (cumulative counters), or, after its
    // last slot, its running cell's counter (counter = true: the caller raises it). A slot holds what
    // was dosed up to its time: what a cell dosed after its last slot in a row where it no longer
    // runs is in no slot (afterEnd). One call under the rows lock.
    virtual TPlaced placeImpulse(int cell, TDateTime t) = 0;
    // The slots of the rows that have the cell at or after since may lack impulses: its device's
    // queue is not read yet (lost = false) or lost what it held (lost = true, for good). True when
    // a mark was set or moved (the row file is saved then).
    virtual bool markIncomplete(int cell, TDateTime since, bool lost) = 0;
    // The queue was read: the marks of the cell that wait for it go (those of a loss stay). True
    // when a mark went.
    virtual bool clearIncomplete(int cell) = 0;
    // Saves the row file (after marks changed); GUI-independent, takes the rows lock itself.
    virtual void saveRowFile() = 0;
};

} // namespace oxv
