// The count journal: the counting state of every running cell, written by the measuring tick after
// each poll that changed a count, so that a restart after a crash continues from what the polls had
// counted (and acknowledged to the devices) after a row's last stored slot.
//
// File (home directory, "OxvinaNT.Counts"), plain text, '.' as decimal point:
//   OxvinaNT.Counts 2
//   Time=<time of the write, days since 1899-12-30>
//   C<cell>=<owner row UniqueNr>;<cell start, days>;<count>[;<time counted, days>]
//   D<device serial>=<tact ledger of the device, see TactLedger.h>
//   P<row UniqueNr>=<cell>;<slot time, days>
//   H<row UniqueNr>=<FNV-1a hash of the row's data file being written>
//   ...
//   End=<number of lines between Time= and End=>
// C: the counter of a running cell (everything counted for it, also after its row's last slot).
// D: what was counted of a data device, tact by tact, and which tacts are still in its queue.
// P: an impulse read back into a slot that was on disk already; the data file holds it once it is
//    written anew. H: such a file being written at this moment: when the data file found at the
//    next start has this hash, it holds every P of its row.
// The time of a C entry is the file's time unless it has its own. Version 1 files (C lines only,
// End= counting them) are read too. A file that does not follow this form exactly (torn, garbage,
// wrong number of lines) is rejected.
#pragma once

#include "Clock.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace oxv {

struct TCountJournalEntry {
    int cell = 0;
    int owner = 0;
    TDateTime start = 0;
    int count = 0;
    TDateTime time = 0; // when counted; 0: the journal's time
    bool operator==(const TCountJournalEntry&) const = default;
};

struct TCountJournalPlacement {
    int row = 0;
    int cell = 0;
    TDateTime slotTime = 0;
    bool operator==(const TCountJournalPlacement&) const = default;
};

struct TCountJournal {
    TDateTime time = 0;
    std::vector<TCountJournalEntry> entries;
    std::vector<std::pair<std::string, std::string>> ledgers; // device serial, ledger text
    std::vector<TCountJournalPlacement> placements;
    std::vector<std::pair<int, std::uint64_t>> rewriting; // row UniqueNr, hash of its new data file
};

std::string FormatCountJournal(const TCountJournal& journal);
// False (and why) when the text is not a whole journal.
bool ParseCountJournal(const std::string& text, TCountJournal& journal, std::string* why = nullptr);
bool ReadCountJournal(const std::string& path, TCountJournal& journal, std::string* why = nullptr);
// Atomic replace (temporary file and rename), without fsync: the journal guards against a crash of the
// process, whose written data the kernel keeps; a power loss is not what it is for.
bool WriteCountJournal(const std::string& path, const TCountJournal& journal, std::string* error = nullptr);

} // namespace oxv
