/*
 * Replaces a visible panel with text lines in the trace, echoed to standard output if m_echo is
 * set. setStatus also keeps the last text and colour of each field under m_mutex for status and
 * colour to return.
 */
#include "OperatorPanel.h"

#include "Trace.h"

namespace oxv {

namespace {
const char* fieldName(TStatusField f) {
    switch (f) {
    case TStatusField::Status2:
        return "Status";
    case TStatusField::Info1:
        return "Info1";
    case TStatusField::Info2:
        return "Info2";
    case TStatusField::DevStatus:
        return "DevStatus";
    case TStatusField::Instruments:
        return "Instruments";
    }
    return "?";
}
} // namespace

void THeadlessPanel::line(const std::string& text) const {
    Trace("Panel", text, true);
    if (m_echo) {
        std::fprintf(stdout, "%s\n", text.c_str());
        // Flushed per line so that a pipe or log reader sees it immediately.
        std::fflush(stdout);
    }
}

void THeadlessPanel::setStatus(TStatusField field, const std::string& text, TPanelColour colour) {
    const auto i = static_cast<std::size_t>(field);
    {
        std::lock_guard lock(m_mutex);
        // Repeating the same status writes nothing, but a change of colour alone writes the text
        // again.
        if (m_fields[i] == text && m_colours[i] == colour)
            return;
        m_fields[i] = text;
        m_colours[i] = colour;
    }
    // Written outside the lock, so slow output does not hold up readers.
    line(std::string(fieldName(field)) + ": " + text);
}

std::string THeadlessPanel::status(TStatusField field) const {
    std::lock_guard lock(m_mutex);
    return m_fields[static_cast<std::size_t>(field)];
}

TPanelColour THeadlessPanel::colour(TStatusField field) const {
    std::lock_guard lock(m_mutex);
    return m_colours[static_cast<std::size_t>(field)];
}

void THeadlessPanel::errorBox(const std::string& text) {
    line("Error: " + text);
}

void THeadlessPanel::showProgress(bool visible) {
    // Hiding the progress clears a cancel request, so it cannot affect the next task.
    if (!visible)
        m_cancel = false;
}

void THeadlessPanel::setTaskText(const std::string& text) {
    line("Task: " + text);
}

void THeadlessPanel::setProgressLabel(TProgressLabel label, const std::string& text) {
    // Other labels are dropped; this one goes to the trace without echo.
    if (label == TProgressLabel::NrDevices)
        Trace("Panel", "Devices: " + text, true);
}

} // namespace oxv
