// The count journal of the running controller (the file's form is in CountJournal.h): what the
// polls counted after the rows' last stored slots, what each data device's ledger still misses,
// and the impulses read back into slots already on disk until their data file is written anew.
//
// Threads: written by the tick after its poll and after each read-back round (before anything is
// acknowledged to the devices), by the start-up and the quit steps, and through the rows'
// data-file hooks by whichever thread writes a data file. m_mutex keeps them apart; it is taken
// after the rows lock, never before it, and never held while asking the rows.
#pragma once

#include "Cells.h"
#include "CountJournal.h"
#include "EngineEnv.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oxv {

class ISyncRow;
class TQueueReadBack;

// An impulse read back into a slot that is on disk already: kept in the count journal until the
// row's data file holds it (the file is then written anew).
struct TPendingPlacement {
    int row = 0;
    int cell = 0;
    TDateTime slotTime = 0;
    bool operator==(const TPendingPlacement&) const = default;
};

class TJournalKeeper {
public:
    TJournalKeeper(TEngineEnv& env, TQueueReadBack& readBack) : m_env(env), m_readBack(readBack) {}

    std::string file() const { return m_env.homeDir() + "/OxvinaNT.Counts"; }
    // Writes the counting state when it differs from what was written last, or a minute has passed.
    void write();
    // Writes it whatever changed.
    void writeNow();
    // An impulse read back into a slot on disk.
    void addPlacement(const TPendingPlacement& p);
    // The rows' data-file hooks: a file written anew is about to replace / has replaced the old one.
    void dataFileReplacing(int row, std::uint64_t hash);
    void dataFileReplaced(int row);
    // Start-up, after the rows were reloaded: the ledgers, the impulses read back before the stop
    // into slots whose file was not written anew, and each running cell's counter (when its row and
    // start match, the journal is newer than the row's last slot and counts more).
    void apply();
    // The time of the journal found at start-up (0: none).
    TDateTime foundTime() const { return m_foundTime; }

private:
    struct TEntryState {
        int owner = 0; // 0: no entry
        TDateTime start = 0;
        int count = -1;
    };
    void writeLocked(bool force);
    bool countsChanged();
    std::vector<std::pair<std::string, std::string>> currentLedgers() const;
    static std::string ledgerMissingPart(const std::string& text);
    void takeFutureTimesAsNow(TCountJournal& j);
    void applyLedgers(const TCountJournal& j);
    void replayPlacements(const TCountJournal& j);
    void applyEntry(const TCountJournalEntry& e, TDateTime counted);
    void carryOfEndedRow(const TCountJournalEntry& e, TDateTime counted);
    ISyncRow* rowByNr(int uniqueNr);

    TEngineEnv& m_env;
    TQueueReadBack& m_readBack;
    TDateTime m_foundTime = 0; // start-up only
    // Guarded by m_mutex: what was written last (by cell, and the devices' ledgers), the pending
    // placements, the files being written anew and when the file was written.
    std::mutex m_mutex;
    std::array<TEntryState, kCellCount + 1> m_written{};
    std::vector<std::pair<std::string, std::string>> m_writtenLedgers;
    std::vector<TPendingPlacement> m_placements;
    std::vector<std::pair<int, std::uint64_t>> m_rewriting;
    bool m_dirty = false;
    std::int64_t m_writtenMs = -1000000000; // clock ms of the last journal written
    bool m_errorTraced = false;
};

} // namespace oxv
