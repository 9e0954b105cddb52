// What the controller has counted of one data device, tact by tact. A data device numbers its tacts
// (one every 3 s) and keeps one queue entry per tact until it is acknowledged; the poll reports the
// newest tact with its impulses. The ledger knows the newest tact counted and the tacts not counted
// yet (missed by the poll, or queued while the device or the controller was away): those are read
// from the device's queue, and nothing that is still missing may be acknowledged away. It also
// estimates when each tact happened, from the moments the device reported its tact counter.
//
// Owner: the measuring tick (the poll and the read-back of the device); the start-up and the quit
// steps write it while the tick is stopped. Not thread-safe by itself.
#pragma once

#include "Clock.h"

#include <climits>
#include <string>
#include <vector>

namespace oxv {

struct TTactRange {
    int from = 0; // kQueueHead: from whatever the queue holds
    int to = 0;   // inclusive
    bool operator==(const TTactRange&) const = default;
};

class TTactLedger {
public:
    static constexpr int kUnknown = -1;
    // A range that starts at the head of the queue: every entry queued up to its end is uncounted
    // (after a start without journal, or after the device's queue was cleared).
    static constexpr int kQueueHead = INT_MIN / 2;
    static constexpr double kTactDays = 3.0 / 86400.0;

    enum class TSeen {
        Same,      // the tact was counted already
        Next,      // the tact after the last one counted
        Gap,       // tacts were missed in between: they are missing now
        First,     // nothing was counted before: whatever the queue holds before it is missing
        Restarted, // the device's tact counter went back: its queue was cleared by a restart
    };

    bool known() const { return m_counted != kUnknown; }
    int counted() const { return m_counted; }
    bool complete() const { return m_missing.empty(); }
    const std::vector<TTactRange>& missing() const { return m_missing; }
    // Missing tacts with a known number (a range from the queue's head counts as its end only).
    long missingCount() const;
    bool isMissing(int tact) const;

    // The poll reported tact as the device's newest. Updates what is counted and missing; the
    // caller counts the reported tact's impulses unless the answer is Same. For Restarted the
    // missing ranges before the restart are dropped (lostOnRestart tells how many were known).
    TSeen seen(int tact);
    long lostOnRestart() const { return m_lostOnRestart; }

    // A tact read from the queue: true when it was missing (its impulses count now), false when it
    // was counted already (skipped). The tact is not missing afterwards.
    bool take(int tact);
    // The queue begins at firstQueued: missing tacts before it are not in the device any more (its
    // queue lost them). Returns how many known-numbered tacts were lost.
    long dropBefore(int firstQueued);
    // Forgets every missing tact (they will not be read: NoSync, or lost).
    void clearMissing() {
        m_missing.clear();
        m_missingSince = 0;
    }
    // After a restart of the controller: tacts from..to that the first look at the queue finds
    // dropped were acknowledged after the journal was last written, which is only left out for
    // tacts without an impulse (and never for longer than a minute): they are not lost. Once.
    void softenFirstDrop(int from, int to) {
        m_softFrom = from;
        m_softTo = to;
    }
    // Starts afresh: nothing counted, nothing missing, no time estimate.
    void reset();
    // Counted up to tact, nothing missing (what the poll had counted, kept in the settings).
    void startAt(int tact) {
        reset();
        m_counted = tact;
    }
    // Marks the whole queue up to tact as missing (a start without a known ledger).
    void missAllUpTo(int tact);
    // Tacts after the newest counted up to tact are missing (read from the queue before a poll
    // reported them). Nothing when tact is not newer.
    void extendTo(int tact);
    // The first missing tact with a known number (kQueueHead when the first range starts at the
    // queue's head, 0 when nothing is missing).
    int firstMissing() const { return m_missing.empty() ? 0 : m_missing.front().from; }

    // The device's tact counter read as value between the moments before and after (the exchange
    // of a poll or of "S#"): narrows the estimate of when each tact happened.
    void observe(int tact, TDateTime before, TDateTime after);
    bool timed() const { return m_baseLo <= m_baseHi && m_baseHi > 0; }
    // Estimated time of a tact (the middle of what the observations allow); 0 when not timed.
    TDateTime timeOf(int tact) const;
    // The earliest and latest time the observations allow for a tact; false when not timed.
    bool timeBounds(int tact, TDateTime& earliest, TDateTime& latest) const {
        if (!timed())
            return false;
        earliest = m_baseLo + tact * kTactDays;
        latest = m_baseHi + tact * kTactDays;
        return true;
    }

    // The moment since which impulses are missing (for the marks and messages); 0 when complete.
    TDateTime missingSince() const { return m_missingSince; }
    void setMissingSince(TDateTime t) { m_missingSince = t; }

    // "<counted>;<base lo>;<base hi>;<since>;<from>-<to>,..." ("head" for kQueueHead); parse gives
    // false for anything else.
    std::string text() const;
    bool parse(const std::string& text);

private:
    void addMissing(int from, int to);

    int m_counted = kUnknown;
    std::vector<TTactRange> m_missing; // sorted, disjoint
    long m_lostOnRestart = 0;
    TDateTime m_baseLo = 1, m_baseHi = 0; // bounds of the time of tact 0 (lo > hi: none)
    TDateTime m_missingSince = 0;
    int m_softFrom = INT_MAX; // see softenFirstDrop
    int m_softTo = INT_MIN;
};

} // namespace oxv
