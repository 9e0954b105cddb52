// The trace log: one technical text file per program start, written line by line and flushed at
// once, switched per topic by the trace switches of the configuration.
//
// Size limits keep it from filling the disk, whatever the switches: a file that reaches its limit
// is closed with a line naming its continuation, and the trace goes on in the next file of the
// same start (Oxvina_<stamp>.Dbg, Oxvina_<stamp>_001.Dbg, Oxvina_<stamp>_002.Dbg, ...), whose
// first line names the file it continues. When the trace files of the folder (of every start)
// exceed the total limit, the oldest are deleted; the file being written never is.
#pragma once

#include "Clock.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace oxv {

// Trace switches (read from the configuration; the configuration dialog may change them while the
// timer threads read them, hence atomics).
struct TraceSwitches {
    std::atomic<bool> bDebug{false};
    std::atomic<bool> bDebug_mmTimerInt{false};
    std::atomic<bool> bDebug_Sync{false};
    std::atomic<bool> bDebug_Rows{false};
    std::atomic<bool> bDebug_Cells{false};
    std::atomic<bool> bDebug_FT{false};
    std::atomic<bool> bDebug_USB{false};
    std::atomic<bool> bDebug_USB_Data{false};
    std::atomic<bool> bDebug_Print{false};
    std::atomic<bool> bDisplay_mA{false};
    std::atomic<bool> bDebug_AT4{false};
    std::atomic<bool> bDebug_RS232{false};
};
TraceSwitches& dbg();

// Size limits of the trace files in bytes; 0 = no limit.
struct TTraceLimits {
    std::uint64_t maxFileBytes = 0;  // one file; a file never grows beyond it (unless one line is longer)
    std::uint64_t maxTotalBytes = 0; // every trace file of the folder, the one being written included
};

// The names of the controller's trace files (file names, without a folder).
// The first file of the start at time start: Oxvina_<yyyy-mm-dd_hh-nn-ss>.Dbg.
std::string TraceFileName(TDateTime start);
// Continuation n (1, 2, ...) of a first file: Oxvina_<stamp>_001.Dbg (three digits, more from 1000
// on). For another name the number goes before its extension in the same way.
std::string ContinuedTraceFileName(const std::string& firstFile, int n);
// True for the names TraceFileName and ContinuedTraceFileName give, and only those: the total limit
// deletes nothing else (not the watchdog's trace, not the row file's backups beside them).
bool IsTraceFileName(std::string_view fileName);

class TTraceLog {
public:
    // Opens fileName for appending (creating it and its folder when missing). A file that cannot be
    // opened makes every later write do nothing; the reason goes to standard error. With limits,
    // the files of the folder beyond the total limit are deleted at once, and the file rotates when
    // it reaches its limit.
    bool open(const std::string& fileName, TTraceLimits limits = {});
    void close();
    bool isOpen() const;
    // The file being written now (it changes when the trace goes on in a new file).
    std::string fileName() const;
    TTraceLimits limits() const;

    // Fill character of the category column: the first character of text; empty keeps "·".
    void setFillChar(std::string_view text);
    // When set, every written line is also posted to the message list.
    void setCopyToMessages(bool on) { m_copyToMessages.store(on, std::memory_order_relaxed); }
    bool copyToMessages() const { return m_copyToMessages.load(std::memory_order_relaxed); }

    void trace(std::string_view category, std::string_view text, bool enabled);
    // The line that trace() writes, without writing it.
    std::string formatLine(std::string_view category, std::string_view text) const;

    // Removes one old trace file; false with the reason when it could not. Tests replace it to make a
    // removal fail; nullptr restores the file system's.
    using FileRemover = std::function<bool(const std::string& path, std::string* error)>;
    void setFileRemover(FileRemover remover);

    // Room kept at the end of a full file for its last line (where the trace goes on, or why it
    // cannot go on).
    static constexpr std::uint64_t kEndLineRoom = 512;
    // When the next file cannot be opened, lines are dropped (and counted) and the file is tried
    // again after this many milliseconds of the clock.
    static constexpr std::int64_t kRetryMs = 60000;

private:
    // Everything below runs with m_mutex held.
    std::string formatLocked(std::string_view category, std::string_view text) const;
    void writeLocked(const std::string& line);
    void noteLocked(const std::string& text);
    bool openFileLocked(const std::string& fileName, std::string* error);
    std::string nextFileNameLocked();
    void rotateLocked();
    void retryLocked();
    void enforceTotalLocked();

    mutable std::mutex m_mutex; // guards every member below: trace() is called from every thread
    std::FILE* m_file = nullptr;
    std::string m_fileName;
    std::string m_firstFile;   // the file open() opened; its continuations are numbered from it
    int m_continuation = 0;    // number of the file being written (0: the first)
    std::uint64_t m_bytes = 0; // size of m_file, counted as it is written (no stat per line)
    TTraceLimits m_limits;
    std::string m_failedName;     // the next file, while it cannot be opened (m_file is then null)
    std::string m_previousName;   // the file it continues
    std::int64_t m_retryAtMs = 0; // steady clock
    std::uint64_t m_lostLines = 0;
    bool m_writeFailed = false; // a write error was reported; reported again after a good write
    FileRemover m_remover;
    std::string m_fill = "\xC2\xB7";
    std::atomic<bool> m_copyToMessages{false};
};

TTraceLog& traceLog();

inline void Trace(std::string_view category, std::string_view text, bool enabled) {
    traceLog().trace(category, text, enabled);
}

} // namespace oxv
