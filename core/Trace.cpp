/*
 * Builds trace lines and appends them to a file, with an optional copy to the message list.
 * trace() calls formatLine, which locks m_mutex briefly to copy the fill character, and then locks
 * it again to write. The mutex is not recursive, so formatLine must not be called while it is
 * held.
 */
#include "Trace.h"

#include "Messages.h"
#include "NumTools.h"
#include "StringTools.h"

#include <filesystem>

namespace oxv {

TraceSwitches& dbg() {
    static TraceSwitches switches;
    return switches;
}

TTraceLog& traceLog() {
    static TTraceLog log;
    return log;
}

bool TTraceLog::open(const std::string& fileName) {
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_fileName = fileName;
    std::error_code ec;
    const auto dir = std::filesystem::path(fileName).parent_path();
    // With ec a folder that cannot be created throws nothing; the failure shows when fopen returns
    // null.
    if (!dir.empty())
        std::filesystem::create_directories(dir, ec);
    m_file = std::fopen(fileName.c_str(), "ae");
    return m_file != nullptr;
}

void TTraceLog::close() {
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

bool TTraceLog::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_file != nullptr;
}

void TTraceLog::setFillChar(std::string_view text) {
    std::lock_guard lock(m_mutex);
    const std::string first = FirstUtf8Char(text);
    // An empty text sets the middle dot again, whatever was set before.
    m_fill = first.empty() ? std::string("\xC2\xB7") : first;
}

std::string TTraceLog::formatLine(std::string_view category, std::string_view text) const {
    std::string fill;
    {
        std::lock_guard lock(m_mutex);
        fill = m_fill;
    }
    const std::string cat = category.empty() ? std::string("Msg") : std::string(category);
    const std::string column = PadRightWith("{" + cat + "} ", 40, fill);
    std::string line = DateTimeText(CurrentTime());
    line += ' ';
    line += column;
    line += ' ';
    line += text;
    return line;
}

void TTraceLog::trace(std::string_view category, std::string_view text, bool enabled) {
    if (!enabled)
        return;
    const std::string line = formatLine(category, text);
    {
        std::lock_guard lock(m_mutex);
        if (m_file) {
            std::fwrite(line.data(), 1, line.size(), m_file);
            std::fputc('\n', m_file);
            std::fflush(m_file);
        }
    }
    // Posted after the lock is released, so the message list never runs under m_mutex. The copy
    // does not depend on m_file: it is posted even while no file is open.
    if (copyToMessages())
        messages().postTraceCopy(line);
}

} // namespace oxv
