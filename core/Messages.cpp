/*
 * Keeps a message log in two places: a text file that grows line by line, and an in-memory ring of
 * the latest entries from which the grid's rows are built. New entries all pass through append,
 * which updates file, ring and counters under m_mutex. The ring uses slots 1 to kRingSize: m_index
 * is the newest slot (0 when empty), while m_total keeps counting past the ring size. Without an
 * open file handle, entries reach the ring only.
 */
#include "Messages.h"

#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace oxv {

TMessageList& messages() {
    static TMessageList list;
    return list;
}

std::string LoginName() {
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[4096];
    // A user without an entry gives return code 0 with res null, so both are checked. pw_name
    // points into buf; returning it copies the text out in time.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name && *res->pw_name)
        return res->pw_name;
    return "Unknown";
}

TMessageList::TMessageList() : m_userName(LoginName()) {}

void TMessageList::LoadMessages() {
    std::lock_guard lock(m_mutex);
    m_total = 0;
    m_index = 0;
    std::ifstream in(m_fileName, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_index = m_index == kRingSize ? 1 : m_index + 1;
        m_ring[static_cast<std::size_t>(m_index)] = FileTextToUtf8(line);
        // Old slots aren't cleared on loading; resetting the counters is enough, because
        // FillMessageGrid reads no slot above m_total until the ring is full.
        ++m_total;
    }
    m_gridRefresh = true;
}

bool TMessageList::openForAppend() {
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(m_fileName.c_str(), "ae");
    return m_file != nullptr;
}

void TMessageList::close() {
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

void TMessageList::append(const std::string& entry, bool raiseRefresh) {
    {
        std::lock_guard lock(m_mutex);
        if (m_file) {
            std::fwrite(entry.data(), 1, entry.size(), m_file);
            std::fputc('\n', m_file);
            std::fflush(m_file);
        }
        ++m_total;
        m_index = m_index == kRingSize ? 1 : m_index + 1;
        m_ring[static_cast<std::size_t>(m_index)] = entry;
        m_gridRefresh = true;
    }
    // Called after the lock is released, so the callback can itself call FillMessageGrid, which
    // takes m_mutex.
    if (raiseRefresh && m_refreshRequest)
        m_refreshRequest();
}

void TMessageList::AddMessage(std::string_view text, bool raiseRefresh) {
    std::string entry;
    // Text containing "] {" gets only a leading blank, without time and user.
    if (text.find("] {") != std::string_view::npos)
        entry = " " + std::string(text);
    else
        entry = DateTimeText(CurrentTime()) + "  [" + m_userName + "]  " + std::string(text);
    append(entry, raiseRefresh);
}

void TMessageList::postTraceCopy(std::string_view traceLine) {
    append(" " + std::string(traceLine), true);
}

bool TMessageList::SaveMessagesAs(const std::string& fileName) {
    std::error_code ec;
    {
        std::lock_guard lock(m_mutex);
        // Pushes buffered text to disk first, since the copy reads the file by name.
        if (m_file)
            std::fflush(m_file);
        std::filesystem::copy_file(m_fileName, fileName, std::filesystem::copy_options::overwrite_existing,
                                   ec);
    }
    AddMessage(FormatText("uMsgs", "SaveMsgs", "Messages saved to %s", fileName), true);
    return !ec;
}

void TMessageList::DeleteMessages() {
    {
        std::lock_guard lock(m_mutex);
        std::error_code ec;
        if (std::filesystem::exists(m_fileName, ec)) {
            // Closed before removal, as a handle left open would go on writing to the deleted
            // file.
            if (m_file)
                std::fclose(m_file);
            std::filesystem::remove(m_fileName, ec);
            m_file = std::fopen(m_fileName.c_str(), "ae");
        }
        m_total = 0;
        m_index = 0;
        for (auto& s : m_ring)
            s.clear();
        m_gridRefresh = true;
    }
    AddMessage(LookupText("uMsgs", "MsgsDeleted", "Messages deleted"), true);
}

std::vector<std::string> TMessageList::FillMessageGrid() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> rows;
    if (m_total <= kRingSize) {
        for (int i = m_total; i >= 1; --i)
            rows.push_back(m_ring[static_cast<std::size_t>(i)]);
    } else {
        // Newest first across the wrap: with a ring of 3 and 5 entries, m_index is 2, so slots 2,
        // 1, 3 give entries 5, 4, 3.
        for (int i = m_index; i >= 1; --i)
            rows.push_back(m_ring[static_cast<std::size_t>(i)]);
        for (int i = kRingSize; i > m_index; --i)
            rows.push_back(m_ring[static_cast<std::size_t>(i)]);
    }
    m_gridRefresh = false;
    return rows;
}

int TMessageList::total() const {
    std::lock_guard lock(m_mutex);
    return m_total;
}

int TMessageList::ringIndex() const {
    std::lock_guard lock(m_mutex);
    return m_index;
}

} // namespace oxv
