// The count journal: the counting state of every running cell, written by the measuring tick after
// each poll that changed a count, so that a restart after a crash continues from what the polls had
// counted (and acknowledged to the devices) after a row's last stored slot.
//
// File (home directory, "OxvinaNT.Counts"), plain text, '.' as decimal point:
//   OxvinaNT.Counts 1
//   Time=<time of the write, days since 1899-12-30>
//   C<cell>=<owner row UniqueNr>;<cell start, days>;<count>[;<time counted, days>]
//   ...
//   End=<number of C lines>
// The time of an entry is the file's time unless it has its own (an entry kept from an earlier
// journal: the count of a row that ended while the controller was away, whose device was not read
// yet). A file that does not follow this form exactly (torn, garbage, wrong number of lines) is rejected.
#pragma once

#include "Clock.h"

#include <string>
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

struct TCountJournal {
    TDateTime time = 0;
    std::vector<TCountJournalEntry> entries;
};

std::string FormatCountJournal(const TCountJournal& journal);
// False (and why) when the text is not a whole journal.
bool ParseCountJournal(const std::string& text, TCountJournal& journal, std::string* why = nullptr);
bool ReadCountJournal(const std::string& path, TCountJournal& journal, std::string* why = nullptr);
// Atomic replace (temporary file and rename), without fsync: the journal guards against a crash of the
// process, whose written data the kernel keeps; a power loss is not what it is for.
bool WriteCountJournal(const std::string& path, const TCountJournal& journal, std::string* error = nullptr);

} // namespace oxv
