// What the controller knows of each data device's tact queue, and its read-back. The poll counts
// the tact each report names; tacts it did not see (a late tick, an answer lost on the line, the
// device or the controller away) stay in the device's queue and are read back by the measuring
// tick, a few parts per tick, while the other devices are polled as usual. Nothing is acknowledged
// to the device (which then drops it) before it is counted and written to the count journal.
#pragma once

#include "Config.h"
#include "EngineEnv.h"
#include "TactLedger.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace oxv {

class TJournalKeeper;
class TSupervision;

// One data device's queue and the state of its read-back: its ledger (what is counted, what is
// still queued), this tick's poll, the failures of its parts and what the current episode read.
// Owner: the measuring tick (its poll and read-back rounds; each device is served by one bridge
// worker), and the start-up and quit steps while no tick runs. The device check (window thread)
// asks a read-back that was given up to try again and reads which queues are unread (retry and
// unreadSince, atomics); nothing else is read off the tick's threads.
class TDeviceReadBack {
public:
    static constexpr int kMaxFailures = 10; // parts that failed in a row before it is given up

    TTactLedger ledger;
    bool polled = false;  // this tick's poll read a report (the read-back runs only then)
    bool ackDue = false;  // that report is not acknowledged yet ("o#" once nothing is missing)
    int partTacts = 0;    // a part read this round, acknowledged after the journal (0: none)
    int failures = 0;     // failed attempts since the last part read whole
    bool givenUp = false; // ten failures in a row: rests until the device check lets it retry
    std::atomic<bool> retry{false};
    bool skipBacklog = false; // NoSync: what the device queued before its first poll is not read
    bool wasComplete = true;  // nothing was missing when the tick began (ends an episode)
    // A queue that could not be read: reported once when given up, once when it is read at last.
    bool unreadableReported = false;
    // The same for the device check and the status texts, which run on other threads: since when the
    // impulses of a queue reported unreadable are missing (-1: not known), 0 while it is not.
    std::atomic<TDateTime> unreadSince{0};
    long attemptsSinceReport = 0;   // attempts that failed since it was reported
    bool marked = false;            // its cells' slots were marked incomplete (the marks go once read)
    long lostReported = 0;          // tacts reported lost (queue cleared, restarted, overflowed)
    long entriesRead = 0;           // queue entries read since the episode began
    long impulsesRead = 0;          // the impulses they held
    long afterEnd = 0;              // of those, dosed after their cell's series had ended (in no slot)
    std::int64_t lastPartMs = -1;   // clock ms of the last "O#" (a pause of 200 ms between parts)
    std::int64_t lastReportMs = -1; // clock ms of the last report the poll could read

    // A new tick: nothing polled or read yet.
    void resetTick();
    // Due for a part this round: polled, tacts missing, not given up (a retry asked for by the
    // device check gives it one attempt).
    bool duePart();
    // A part that failed; true when this was the tenth in a row (it is given up now).
    bool failedPart();
    // The queue is read: the counts of the episode start again.
    void endEpisode();
    // Since when impulses are missing: the first missing tact's time, or, while the queue's head
    // is not known, `fallback` (when it was counted last).
    void noteMissingSince(TDateTime fallback);
};

// Runs serve(n) for each of the devices, the bridges at the same time (the poll's way).
using TBridgeRunner =
    std::function<void(const std::vector<int>& devices, const std::function<void(int)>& serve)>;

// The read-back of every data device's queue. Owner: as TDeviceReadBack.
class TQueueReadBack {
public:
    TQueueReadBack(TEngineEnv& env, TJournalKeeper& journal, TSupervision& supervision)
        : m_env(env), m_journal(journal), m_supervision(supervision) {}

    TDeviceReadBack& device(int n) { return m_devices.at(static_cast<std::size_t>(n)); }
    const TDeviceReadBack& device(int n) const { return m_devices.at(static_cast<std::size_t>(n)); }

    // While the share of the period lasts (at least one round): one part of every device that
    // still misses tacts, the bridges at the same time, then the journal and the parts' acks.
    void rounds(const std::vector<int>& devices, std::int64_t untilMs, const TBridgeRunner& forEach);
    // The tact a poll reported for device n went back: the device restarted and cleared its queue.
    void deviceRestarted(int n, int last, int tact);
    // Since when device n's impulses are missing (for marks and messages).
    void noteMissingSince(int n);
    // The slots stored while a device's tacts are not all counted are marked for its cells.
    void markIncompleteCells();
    // A device whose queue holds nothing uncounted any more: its marks go, a queue reported
    // unreadable is reported read, impulses dosed after a series' end are reported.
    void endEpisode(int n);
    // The devices whose queue cannot be read, with their cells and since when ("" when none).
    std::string unreadQueuesText() const;
    // The device check: every read-back that was given up tries again.
    void retryAll();
    // The cells of device n as shown ("7-12").
    std::string cellsText(int n) const;
    // Start-up, after the journal was applied: what each device's read-back starts from (readBack
    // false: NoSync, the backlog is not read) and the rows' gaps filled, from the last stored slot
    // and what was counted after it; the filled slots are written at once.
    void resumeAfterStart(bool readBack);

private:
    void readPart(int n);
    // Where the queue begins: the tact counter and the number of entries, read as a pair.
    bool readQueueHead(int n, int& tact, int& entries);
    void readChunk(int n, int head, int entries);
    void partFailed(int n, const std::string& why);
    void placeTact(int n, int tact, int v);
    void placeImpulse(int cell, TDateTime t);
    void queueLost(int n, long lost, TDateTime since, const std::string& why);
    void markCellsLost(int n, TDateTime since);
    void clearMarks(int n);
    void report(const std::string& text, bool alarm);
    void carryRunningCounts();
    void fillRows(bool readBack);

    TEngineEnv& m_env;
    TJournalKeeper& m_journal;
    TSupervision& m_supervision;
    std::array<TDeviceReadBack, kMaxDevices + 1> m_devices{};
    // A read-back raised the last value of a cell stopped on its own (bridge workers set it, the
    // tick saves the row file before the acknowledgements).
    std::atomic<bool> m_rowFileDirty{false};
};

} // namespace oxv
