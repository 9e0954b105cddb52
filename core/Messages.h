// The message list: the operator's log of events, kept in the message file and in a ring of the
// last 500 entries that the main window shows.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace oxv {

class TMessageList {
public:
    static constexpr int kRingSize = 500;

    TMessageList();

    void setFileName(const std::string& fileName) { m_fileName = fileName; }
    const std::string& fileName() const { return m_fileName; }
    // Login name used in the stamps ("Unknown" when it cannot be read).
    void setUserName(std::string name) { m_userName = std::move(name); }
    const std::string& userName() const { return m_userName; }
    // Called when a post asks for a display refresh (the hardware object's refresh request).
    void setRefreshRequest(std::function<void()> fn) { m_refreshRequest = std::move(fn); }

    // Reads the message file into the ring (start-up, before openForAppend).
    void LoadMessages();
    // Opens the message file for appending for the rest of the run (creating it when missing).
    bool openForAppend();
    void close();

    void AddMessage(std::string_view text, bool raiseRefresh);
    // A line copied from the trace log: posted as it is, without a second stamp.
    void postTraceCopy(std::string_view traceLine);
    bool SaveMessagesAs(const std::string& fileName);
    void DeleteMessages();

    // The ring newest first (what the main window's message grid shows, row 0 on top).
    std::vector<std::string> FillMessageGrid();
    bool gridRefresh() const { return m_gridRefresh.load(std::memory_order_relaxed); }

    int total() const;
    int ringIndex() const;

private:
    void append(const std::string& entry, bool raiseRefresh);

    mutable std::mutex m_mutex; // guards the file, the ring and its counters (posted from every thread)
    std::string m_fileName;
    std::string m_userName;
    std::FILE* m_file = nullptr;
    std::array<std::string, kRingSize + 1> m_ring; // slots 1..500
    int m_index = 0;
    int m_total = 0;
    std::atomic<bool> m_gridRefresh{false};
    std::function<void()> m_refreshRequest;
};

TMessageList& messages();

inline void AddMessage(std::string_view text, bool raiseRefresh) {
    messages().AddMessage(text, raiseRefresh);
}

// Login name of the effective user, "Unknown" when it cannot be read.
std::string LoginName();

} // namespace oxv
