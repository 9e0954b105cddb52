// The trace log: one technical text file per program start, written line by line and flushed at
// once, switched per topic by the trace switches of the configuration.
#pragma once

#include <atomic>
#include <cstdio>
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

class TTraceLog {
public:
    // Opens fileName for appending (creating it and its folder when missing). A file that cannot be
    // opened makes every later write do nothing.
    bool open(const std::string& fileName);
    void close();
    bool isOpen() const;
    const std::string& fileName() const { return m_fileName; }

    // Fill character of the category column: the first character of text; empty keeps "·".
    void setFillChar(std::string_view text);
    // When set, every written line is also posted to the message list.
    void setCopyToMessages(bool on) { m_copyToMessages.store(on, std::memory_order_relaxed); }
    bool copyToMessages() const { return m_copyToMessages.load(std::memory_order_relaxed); }

    void trace(std::string_view category, std::string_view text, bool enabled);
    // The line that trace() writes, without writing it.
    std::string formatLine(std::string_view category, std::string_view text) const;

private:
    mutable std::mutex m_mutex; // guards m_file, m_fileName and m_fill: trace() is called from every thread
    std::FILE* m_file = nullptr;
    std::string m_fileName;
    std::string m_fill = "\xC2\xB7";
    std::atomic<bool> m_copyToMessages{false};
};

TTraceLog& traceLog();

inline void Trace(std::string_view category, std::string_view text, bool enabled) {
    traceLog().trace(category, text, enabled);
}

} // namespace oxv
