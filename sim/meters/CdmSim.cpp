/*
 * Plays the meter from a thread of its own: run collects bytes from the pseudo-terminal, and
 * handle cuts complete commands out of them and writes the replies. Settings reach the thread
 * through atomics, the model through a mutex.
 */
#include "CdmSim.h"

#include <cmath>
#include <cstdio>

namespace oxv::sim {

std::string CdmDisplayText(double lf_mS, double temperature) {
    char value[32];
    std::string prefix = "m";
    double v = lf_mS;
    // 0.0567 is shown as 56.70 with the micro byte, 12.34 stays in mS/cm.
    if (v < 1.0) {
        v *= 1000.0;
        prefix = "\xE6";
    }
    // Five characters for the value, as the meter's display field.
    if (v < 100)
        std::snprintf(value, sizeof value, "%5.2f", v);
    else if (v < 1000)
        std::snprintf(value, sizeof value, "%5.1f", v);
    else
        std::snprintf(value, sizeof value, "%5.0f", v);
    char temp[32];
    std::snprintf(temp, sizeof temp, "%4.1f", temperature);
    return std::string(value) + prefix + "S/cm  " + temp +
           "\xF8"
           "C\r";
}

TCdmSim::TCdmSim(Commands commands) : m_cmd(std::move(commands)) {
    m_thread = std::thread([this] { run(); });
}

TCdmSim::~TCdmSim() {
    // The thread must end before the members it uses are destroyed; it sees the flag after its
    // current read returns.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void TCdmSim::setModel(std::function<double()> model) {
    std::lock_guard lock(m_modelMutex);
    m_model = std::move(model);
}

void TCdmSim::run() {
    std::string buffer;
    while (!m_stop.load()) {
        buffer += m_pty.read(10);
        handle(buffer);
        // Bytes that match no command would pile up; the last 256 are kept, as they may hold the
        // start of one.
        if (buffer.size() > 4096)
            buffer.erase(0, buffer.size() - 256);
    }
}

void TCdmSim::handle(std::string& buffer) {
    for (;;) {
        // The earliest complete command in the buffer.
        std::size_t best = std::string::npos;
        const std::string* which = nullptr;
        for (const std::string* c : {&m_cmd.init, &m_cmd.sample, &m_cmd.readDisplay}) {
            // An empty command would match at once and erase nothing, so the loop would not end.
            if (c->empty())
                continue;
            const auto p = buffer.find(*c);
            if (p != std::string::npos && p < best) {
                best = p;
                which = c;
            }
        }
        if (!which)
            return;
        // Anything before the command goes too. Silence is tested afterwards, so commands sent
        // meanwhile are lost, not answered later.
        buffer.erase(0, best + which->size());
        if (m_silent.load())
            continue;
        if (which == &m_cmd.init) {
            m_pty.write("CDM210 READY\r");
        } else if (which == &m_cmd.sample) {
            m_samples.fetch_add(1);
        } else {
            m_displayReads.fetch_add(1);
            if (m_garbage.load()) {
                m_pty.write("--.-- ERR\r");
                continue;
            }
            double lf = m_lf.load();
            {
                // The model runs under the lock, so it must not call setModel.
                std::lock_guard lock(m_modelMutex);
                if (m_model)
                    lf = m_model();
            }
            m_pty.write(CdmDisplayText(lf, m_temp.load()));
        }
    }
}

} // namespace oxv::sim
