/*
 * Plays the meter on a thread of its own: run() gathers bytes from the pseudo-terminal, cuts them
 * into STX..ETX lines and gives each to handleLine(), which logs it and writes the answer. Tests
 * reach that thread through shared state: single values are atomics, while conductivities, model,
 * texts and logs are guarded by m_mutex. Between lines the meter remembers a channel and a
 * calibration step, so <sM> answers for the last <mD> and <sC> counts from the last <pC>.
 */
#include "EC71Sim.h"

#include <cstdio>
#include <cstdlib>

namespace oxv::sim {

namespace {

constexpr char STX = 2, ETX = 3, ACK = 6, NAK = 21;

std::string num(double v, const char* fmt) {
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// The element name of a line: the text after the first "<" up to a blank, "/" or ">".
std::string elementOf(const std::string& line) {
    const auto lt = line.find('<');
    if (lt == std::string::npos)
        return std::string();
    std::string name;
    for (std::size_t i = lt + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '/' || c == '>')
            break;
        name += c;
    }
    return name;
}

// The value of attribute attr='...' in line.
std::string attrOf(const std::string& line, const std::string& attr) {
    // In <mD ch='7'/> the key ch=' is found at 4 and the closing quote at 9, so 9 - 4 - 4 = 1
    // character, "7", is returned. A missing attribute or closing quote gives an empty string.
    const std::string key = attr + "='";
    const auto p = line.find(key);
    if (p == std::string::npos)
        return std::string();
    const auto e = line.find('\'', p + key.size());
    return e == std::string::npos ? std::string() : line.substr(p + key.size(), e - p - key.size());
}

} // namespace

// STX and ETX stay out of the check byte. For "<oM>" it is 3C ^ 6F ^ 4D ^ 3E = 20 (hex); an empty
// body gives 0.
std::string EC71Block(const std::string& body) {
    unsigned char chk = 0;
    for (char c : body)
        chk ^= static_cast<unsigned char>(c);
    std::string b;
    b += STX;
    b += body;
    b += ETX;
    b += static_cast<char>(chk);
    return b;
}

// The thread starts last, once the channels have their values, since run() may handle a line at
// once.
TEC71Sim::TEC71Sim() {
    m_lf.fill(1.5);
    m_thread = std::thread([this] { run(); });
}

TEC71Sim::~TEC71Sim() {
    // run() looks at the flag between reads of 10 ms; it has to be over before the members it uses
    // are destroyed.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void TEC71Sim::setConductivity(int channel, double lf_mS) {
    std::lock_guard lock(m_mutex);
    // Other channels are ignored. The array has 121 places so that a channel is its own index.
    if (channel >= 1 && channel <= 120)
        m_lf[static_cast<std::size_t>(channel)] = lf_mS;
}

void TEC71Sim::setModel(std::function<double(int)> model) {
    std::lock_guard lock(m_mutex);
    m_model = std::move(model);
}

void TEC71Sim::setSerialNr(const std::string& s) {
    std::lock_guard lock(m_mutex);
    m_serial = s;
}

void TEC71Sim::setCalibrationError(const std::string& code) {
    std::lock_guard lock(m_mutex);
    m_calError = code;
}

std::vector<std::string> TEC71Sim::elements() const {
    std::lock_guard lock(m_mutex);
    return m_elements;
}

std::vector<std::string> TEC71Sim::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void TEC71Sim::clearLog() {
    std::lock_guard lock(m_mutex);
    m_elements.clear();
    m_lines.clear();
}

double TEC71Sim::conductivity(int channel) {
    std::lock_guard lock(m_mutex);
    // The model runs with m_mutex held, so it must not call a method that locks it, such as
    // setSerialNr().
    if (m_model)
        return m_model(channel);
    return channel >= 1 && channel <= 120 ? m_lf[static_cast<std::size_t>(channel)] : 0.0;
}

void TEC71Sim::run() {
    std::string buffer;
    while (!m_stop.load()) {
        buffer += m_pty.read(10);
        for (;;) {
            // Bytes outside a line (the controller's block acknowledgements) are dropped.
            const auto stx = buffer.find(STX);
            if (stx == std::string::npos) {
                buffer.clear();
                break;
            }
            // Searched from the STX on, so a stray ETX before it cannot end the line. Without an
            // ETX the started line stays in buffer for the next read.
            const auto etx = buffer.find(ETX, stx);
            if (etx == std::string::npos) {
                buffer.erase(0, stx);
                break;
            }
            const std::string line = buffer.substr(stx + 1, etx - stx - 1);
            buffer.erase(0, etx + 1);
            handleLine(line);
        }
    }
}

void TEC71Sim::handleLine(const std::string& line) {
    const std::string el = elementOf(line);
    {
        // Logged before the fault is looked at, so a line that gets NAK or no answer still shows
        // in elements() and lines().
        std::lock_guard lock(m_mutex);
        m_elements.push_back(el);
        m_lines.push_back(line);
    }
    const Fault f = m_fault.load();
    if (f == Fault::Silent)
        return;
    if (f == Fault::Nak) {
        m_pty.write(std::string(1, NAK));
        return;
    }
    std::string answer(1, ACK);
    if (el == "rD") {
        std::string serial;
        {
            std::lock_guard lock(m_mutex);
            serial = m_serial;
        }
        answer += EC71Block("<oP><d no='modEqu' va='EC71'/><d no='vEquip' va='2.10'/><d no='numSer' va='" +
                            serial + "'/></oP>");
    } else if (el == "mD") {
        // A missing or unreadable ch becomes 0 through atoi and leaves the channel as it was; the
        // answer is a plain ACK either way.
        const int ch = std::atoi(attrOf(line, "ch").c_str());
        if (ch >= 1 && ch <= 120)
            m_channel.store(ch);
    } else if (el == "pM") {
        answer += EC71Block("<oM>");
    } else if (el == "sM") {
        const double lf = conductivity(m_channel.load());
        const std::string state = m_unstable.load() ? "mesurant" : "estabilitat";
        answer +=
            EC71Block("<d no='estat' va='" + state + "'/><d no='mesura' un='mS/cm' va='" + num(lf, "%.4f") +
                      "'/><d no='temp' un='C' va='" + num(m_temp.load(), "%.1f") + "'/></oM>");
    } else if (el == "pC") {
        m_calStep.store(0);
        answer += EC71Block("<oC>");
    } else if (el == "sC") {
        // step is 1 for the first <sC> after <pC>. With two points, step 1 gets the "</mP>" block
        // and step 2 the result; with one point, step 1 already gets the result.
        const int step = m_calStep.fetch_add(1) + 1;
        std::string err;
        {
            std::lock_guard lock(m_mutex);
            err = m_calError;
        }
        const int points = m_calPoints.load();
        const bool last = points == 1 || step >= 2;
        if (!last) {
            answer += EC71Block("<mP va='" + std::to_string(step) + "'/></mP>");
        } else if (!err.empty()) {
            answer += EC71Block("<rC><d no='err' va='" + err + "'/></rC></oC>");
        } else {
            answer += EC71Block("<rC><d no='mesura' un='mS/cm' va='12.91'/><d no='temp' un='C' va='" +
                                num(m_temp.load(), "%.1f") +
                                "'/><d no='temps' un='C' va='25'/><d no='ag1' un='%' va='0.3'/></rC>");
            answer += EC71Block("<re><d no='m' va='1.0023'/><d no='b' va='-0.012'/></re></oC>");
        }
    }
    m_pty.write(answer);
}

} // namespace oxv::sim
