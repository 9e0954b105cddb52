// What the controller knows of one data device's tact queue and of its read-back. The poll counts
// the tact each report names; tacts it did not see (a late tick, an answer lost on the line, the
// device or the controller away) stay in the device's queue and are read back by the measuring
// tick, a few parts per tick, while the other devices are polled as usual. Nothing is acknowledged
// to the device (which then drops it) before it is counted and written to the count journal.
#pragma once

#include "TactLedger.h"

#include <atomic>
#include <cstdint>

namespace oxv {

// Owner: the measuring tick (its poll and read-back rounds; each device is served by one bridge
// worker), and the start-up and quit steps while no tick runs. The device check (window thread)
// asks a read-back that was given up to try again and reads which queues are unread (retry and
// unreadSince, atomics); nothing else is read off the tick's threads.
struct TDeviceReadBack {
    TTactLedger ledger;
    bool polled = false;   // this tick's poll read a report (the read-back runs only then)
    bool ackDue = false;   // that report is not acknowledged yet ("o#" once nothing is missing)
    int partTacts = 0;     // a part read this round, acknowledged after the journal (0: none)
    int failures = 0;      // failed attempts since the last part read whole
    bool givenUp = false;  // ten failures in a row: rests until the device check lets it retry
    std::atomic<bool> retry{false};
    bool skipBacklog = false; // NoSync: what the device queued before its first poll is not read
    bool wasComplete = true;  // nothing was missing when the tick began (ends an episode)
    // A queue that could not be read: reported once when given up, once when it is read at last.
    bool unreadableReported = false;
    // The same for the device check and the status texts, which run on other threads: since when the
    // impulses of a queue reported unreadable are missing (-1: not known), 0 while it is not.
    std::atomic<TDateTime> unreadSince{0};
    long attemptsSinceReport = 0; // attempts that failed since it was reported
    bool marked = false;        // its cells' slots were marked incomplete (the marks go once read)
    long lostReported = 0;      // tacts reported lost (queue cleared, restarted, overflowed)
    long entriesRead = 0;       // queue entries read since the episode began
    long impulsesRead = 0;      // the impulses they held
    long afterEnd = 0;          // of those, dosed after their cell's series had ended (in no slot)
    std::int64_t lastPartMs = -1; // clock ms of the last "O#" (a pause of 200 ms between parts)
    std::int64_t lastReportMs = -1; // clock ms of the last report the poll could read

    void resetTick() {
        polled = false;
        ackDue = false;
        partTacts = 0;
        wasComplete = ledger.complete();
    }
};

// An impulse read back into a slot that is on disk already: kept in the count journal until the
// row's data file holds it (the file is then written anew).
struct TPendingPlacement {
    int row = 0;
    int cell = 0;
    TDateTime slotTime = 0;
    bool operator==(const TPendingPlacement&) const = default;
};

} // namespace oxv
