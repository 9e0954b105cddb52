// The proof of a simulation run on what the user keeps: a row's data file on disk, slot by slot,
// against the plant's ground truth (the impulses dosed into each cell, with their times), and the
// slots against the time span of the series (none missing, none doubled, none out of order).
//
// Rule of a slot: a slot stored at time t holds every impulse dosed up to t. Where an impulse was
// dosed falls a little before or after t on the controller's side: the poll that stores a slot
// sees the tacts up to the moment it runs (a few seconds after t), and a tact read back from a
// device's queue is timed from the device's tact counter (a tact is 3 s). So a slot's value must lie
// between the impulses dosed up to t - earlySec and those dosed up to t + lateSec. What a cell doses
// after its series' last slot (while its device is told to stop) is in no slot. Impulses off: how
// far each cell's last value lies outside its window.
#pragma once

#include "Clock.h"

#include <string>
#include <vector>

namespace oxv::tool {

struct TTruthCell {
    int cell = 0;                    // physical cell number: the data file's column "O2 <cell>"
    TDateTime start = 0;             // impulses after it count for the series
    TDateTime end = 0;               // impulses after it belong to another series (0: none)
    std::vector<TDateTime> impulses; // every impulse the plant dosed into the cell, in time order
    TDateTime incompleteSince = 0;   // the series marks the cell's slots from here as incomplete
    // The cell was stopped on its own at this time (0: not): its later values hold what it dosed
    // up to then (what its device dosed until it was told is no measured value of the series).
    TDateTime stoppedAt = 0;
};

struct TDataFilePlan {
    std::string series;
    std::string file;
    TDateTime firstSlot = 0; // expected time of the first slot (0: the first line's time)
    double interval = 0;     // days between slots
    TDateTime end = 0;       // the series' last slot is at (or just before) this time
    // Times at which a slot off the grid is expected: orderly stops of the controller, the series'
    // end, an abort. A slot within forcedSec of one of them is not an unexpected slot.
    std::vector<TDateTime> forced;
    std::vector<TTruthCell> cells;
    double earlySec = 3;
    double lateSec = 6;
    double gridSec = 2.5; // a slot this close to a grid time is that grid slot
    // see forced: a slot from forcedBeforeSec before to forcedAfterSec after a forced time (an
    // orderly stop first counts what the devices queued since the last poll)
    double forcedBeforeSec = 2;
    double forcedAfterSec = 30;
    // Every empty line is a fault (the files this program writes have none).
    bool blankLinesAreFaults = true;
};

struct TDataFileVerdict {
    int slots = 0;
    int missing = 0;                  // grid times within the span without a slot
    int doubled = 0;                  // a second slot at one grid time
    int unexpected = 0;               // a slot neither on the grid nor at a forced time
    int outOfOrder = 0;               // a line not later than the one before
    int blank = 0;                    // empty lines
    int unreadable = 0;               // lines whose time or values cannot be read
    int wrongValues = 0;              // slot values outside their truth window (not marked incomplete)
    int markedShort = 0;              // slot values short where the series marks them incomplete (reported)
    long impulsesOff = 0;             // over the cells: how far the last value lies outside its window
    std::string firstFault;           // the first fault found, naming its line, slot and cell
    std::vector<std::string> details; // the first few faults
    int faults() const {
        return missing + doubled + unexpected + outOfOrder + blank + unreadable + wrongValues;
    }
    bool clean() const { return faults() == 0 && impulsesOff == 0; }
};

// Reads the file and checks it against the plan. A file that cannot be read is one fault.
TDataFileVerdict CheckDataFile(const TDataFilePlan& plan);

// Impulses of the cell counted for the series up to t (after start, not after end).
long TruthAt(const TTruthCell& cell, TDateTime t);

} // namespace oxv::tool
