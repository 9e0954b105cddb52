/*
 * Plays one device of the plant, driven entirely by the times its callers pass in. advance() turns
 * elapsed time into whole tacts, and runTact() turns the demand of each cell into impulses and one
 * queue byte per tact. In the other direction receive() collects bytes into a command, handle()
 * answers it by device type, and the answer waits in m_out, each byte with its own ready time,
 * until takeOutput() fetches it. Commands do not move time on, so an answer shows the state left
 * by the last advance(). start() has to set the time base before the first advance(), and no lock
 * is taken here, so calls from several threads must be serialised outside.
 */
#include "SimDevice.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace oxv::sim {

namespace {
// The whole string must be a number that fits an int: "12x", " 5" and an empty string fail. The
// leading plus is skipped by hand because from_chars does not accept one. After a failure v may
// already hold the digits read, as with "12x", so use it only when the result is true.
bool parseInt(const std::string& s, int& v) {
    if (s.empty())
        return false;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (*b == '+')
        ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    return ec == std::errc() && p == e;
}

std::string I(long v) {
    return std::to_string(v);
}

// Copies only what a controller can set and the device can store. The cell, the inputs, the model
// and the dosing record stay out, so a restart cannot rewind the ground truth.
void copySettings(TSimPosition& to, const TSimPosition& from) {
    to.tact = from.tact;
    to.h = from.h;
    to.active = from.active;
    to.measure = from.measure;
    to.lower = from.lower;
    to.upper = from.upper;
}
} // namespace

// Case and white space do not matter: "Half Answer" and "halfanswer" name the same fault. An
// unknown name leaves fault untouched.
bool ParseFault(const std::string& name, TSimFault& fault) {
    static const std::pair<const char*, TSimFault> kNames[] = {
        {"absent", TSimFault::Absent},         {"silent", TSimFault::Silent},
        {"garbage", TSimFault::Garbage},       {"halfanswer", TSimFault::HalfAnswer},
        {"shortchunk", TSimFault::ShortChunk},
    };
    std::string lower;
    for (char c : name)
        if (!std::isspace(static_cast<unsigned char>(c)))
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [n, f] : kNames)
        if (lower == n) {
            fault = f;
            return true;
        }
    return false;
}

std::string FaultName(TSimFault fault) {
    switch (fault) {
    case TSimFault::Absent:
        return "Absent";
    case TSimFault::Silent:
        return "Silent";
    case TSimFault::Garbage:
        return "Garbage";
    case TSimFault::HalfAnswer:
        return "HalfAnswer";
    case TSimFault::ShortChunk:
        return "ShortChunk";
    }
    return "";
}

// Total demand since the start, not a rate; callers take differences. With ultimateMg 100,
// ratePerDay 0.2 and blankMgPerDay 1, five days give 100 * (1 - exp(-1)) + 5, about 68.2.
double TCellModel::demandMg(double days) const {
    if (days <= 0)
        return 0;
    return ultimateMg * (1.0 - std::exp(-ratePerDay * days)) + blankMgPerDay * days;
}

double ImpulseMg(int tactValue) {
    return 0.25 * (3.0 * tactValue) / 30.0;
}

// ---------------------------------------------------------------------------------------------
// Time

void TSimDevice::start(std::int64_t nowMs) {
    m_baseMs = nowMs;
    m_tact = 0;
    // The settings present at the start count as stored, so a restart before any "z" command comes
    // back to them.
    for (int p = 1; p <= 6; ++p)
        copySettings(m_stored[static_cast<std::size_t>(p)], pos[static_cast<std::size_t>(p)]);
}

// A clock that goes back by more than this was set back; less is a caller a little behind.
constexpr std::int64_t kSetBackMs = 10000;

void TSimDevice::advance(std::int64_t nowMs, TDateTime now) {
    if (type != 1)
        return;
    const std::int64_t current = m_baseMs + m_tact * kTactMs;
    // Moving the base makes the current tact fall on nowMs, so the counter neither jumps nor runs
    // backwards. The test below still compares with the old time and returns; tacts go on with the
    // next call that is a full tact later.
    if (nowMs < current - kSetBackMs) // the clock was set back: go on from here
        m_baseMs = nowMs - m_tact * kTactMs;
    if (nowMs < current) // a caller a little behind (another bridge's worker): nothing to do yet
        return;
    const std::int64_t target = (nowMs - m_baseMs) / kTactMs;
    // Every missed tact is run on its own, so a late call still yields one queue entry per tact,
    // and each impulse is dated with the time of its tact instead of the time of the call.
    while (m_tact < target) {
        const int nr = m_tact + 1;
        const std::int64_t tactMs = m_baseMs + nr * kTactMs;
        runTact(nr, now - static_cast<double>(nowMs - tactMs) / 86400000.0);
        m_tact = nr;
    }
}

void TSimDevice::runTact(int tactNr, TDateTime when) {
    std::uint8_t mask = 0;
    for (int p = 1; p <= 6; ++p) {
        TSimPosition& s = pos[static_cast<std::size_t>(p)];
        // Counted for idle positions too, so a position switched on after a long pause need not
        // wait a full interval before its first dose.
        ++s.tactsSinceImpulse;
        if (s.cell == 0 || !s.active || s.tact <= 0)
            continue;
        // The model's clock runs only while the position is in use, so demand stands still during
        // a pause and resumes at the same point of the curve.
        const double before = s.model.demandMg(s.modelDays);
        s.modelDays += kTactMs / 86400000.0;
        s.pendingMg += s.model.demandMg(s.modelDays) - before;
        const double size = ImpulseMg(s.tact);
        // One dose at most per cell tact: the valve opens once per tact of the position.
        if (s.tactsSinceImpulse >= s.tact && s.pendingMg >= size) {
            // The rest is carried over. At a tact of 10 and 0.6 mg pending, one dose of 0.25 mg
            // leaves 0.35 mg, and the next dose comes 10 tacts later at the earliest, so a high
            // demand builds up a backlog.
            s.pendingMg -= size;
            s.tactsSinceImpulse = 0;
            ++s.impulses;
            s.deliveredMg += size;
            s.impulseTimes.push_back(when);
            mask |= static_cast<std::uint8_t>(1u << (p - 1));
        }
    }
    // Position p is bit p - 1 here: doses at positions 1 and 3 give mask 5 and the queue byte
    // 0x45. A tact without a dose still queues 0x40, which keeps one entry per tact.
    m_lastMask = mask;
    // Bit 6 is always set so that a queue byte is never a zero byte nor "#".
    m_queue.push_back({tactNr, static_cast<std::uint8_t>(0x40 | mask)});
    // A full queue loses its oldest entries, so after a long time without a controller the most
    // recent tacts are the ones left.
    while (m_queue.size() > queueCapacity) {
        m_queue.pop_front();
        ++m_dropped;
    }
}

// Everything volatile goes: the queue, half-received commands, unsent answers and open
// acknowledgements. Settings changed since the last "z" fall back to the stored ones, while the
// impulses dosed and the demand reached stay as they are.
void TSimDevice::restart(std::int64_t nowMs) {
    m_baseMs = nowMs;
    m_tact = 0;
    m_queue.clear();
    m_in.clear();
    m_out.clear();
    m_pendingReport = -1;
    m_pendingChunk = 0;
    m_chunkPending = false;
    m_lastMask = 0;
    m_i = 0;
    for (int p = 1; p <= 6; ++p)
        copySettings(pos[static_cast<std::size_t>(p)], m_stored[static_cast<std::size_t>(p)]);
    relaysOn.clear();
}

std::vector<std::uint8_t> TSimDevice::queueBytes() const {
    std::vector<std::uint8_t> out;
    for (const auto& e : m_queue)
        out.push_back(e.byte);
    return out;
}

// Position p is bit p, unlike the impulse and status masks, which begin at bit 0: position 1 alone
// gives 2, all six give 126.
int TSimDevice::activeMask() const {
    int mask = 0;
    for (int p = 1; p <= 6; ++p)
        if (pos[static_cast<std::size_t>(p)].active)
            mask |= 1 << p;
    return mask;
}

// ---------------------------------------------------------------------------------------------
// Byte stream

void TSimDevice::receive(char c, std::int64_t nowMs, int lineBaud) {
    if (has(TSimFault::Silent) || lineBaud != baud)
        return; // a hung device, or a line at the wrong speed: nothing understood
    m_in += c;
    std::string cmd;
    // The end mark is not part of the command, so "T3#" is handled as "T3". A "#" on its own makes
    // an empty command, which is logged but not answered.
    if (c == '#') {
        cmd = m_in.substr(0, m_in.size() - 1);
        m_in.clear();
    } else if (type == 1 && m_in.size() == 2 && m_in[0] == 'm' && (m_in[1] == '0' || m_in[1] == '1')) {
        // This has to act on the second byte, as no end mark may follow. If one does, it arrives
        // as an empty command and changes nothing.
        cmd = m_in; // master off/on is sent without "#"
        m_in.clear();
    } else {
        // Bounds the buffer when no "#" ever comes; the collected bytes are dropped without an
        // answer.
        if (m_in.size() > 200)
            m_in.clear();
        return;
    }
    if (log.size() >= 2000)
        log.erase(log.begin(), log.begin() + 1000);
    log.push_back(cmd);
    std::string answer = handle(cmd);
    if (answer.empty())
        return;
    // The command has taken effect by now; the faults spoil only the answer. Garbage keeps the
    // length but overwrites the closing "#" as well, and it wins when HalfAnswer is set too.
    if (has(TSimFault::Garbage)) {
        std::string g;
        for (std::size_t i = 0; i < answer.size(); ++i) {
            m_garbageSeed = m_garbageSeed * 1103515245u + 12345u;
            g += static_cast<char>(0x80 | ((m_garbageSeed >> 16) & 0x7F)); // never "=", "#" or zero
        }
        answer = g;
    } else if (has(TSimFault::HalfAnswer)) {
        // The end is what gets lost, so the closing "#" never arrives: "S=12#" becomes "S=".
        answer = answer.substr(0, answer.size() / 2);
    }
    // Ten bits on the line for each byte (start, eight data, stop): about 1.04 ms at 9600 baud.
    const double byteMs = lineTimed ? 10000.0 / std::max(baud, 1) : 0.0;
    const std::size_t parts = static_cast<std::size_t>(std::max(answerParts, 1));
    // Rounded up so that no more than the wanted number of parts results: 10 bytes in 3 parts go
    // as 4, 4 and 2, with answerGapMs added before the second and again before the third.
    const std::size_t partSize = (answer.size() + parts - 1) / parts;
    // A timed line sends one byte after the other: nothing overtakes what is still queued.
    const std::int64_t lineFree = lineTimed && !m_out.empty() ? m_out.back().readyMs : 0;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        std::int64_t ready = nowMs + answerDelayMs +
                             static_cast<std::int64_t>(static_cast<double>(i) * byteMs) +
                             static_cast<std::int64_t>(i / partSize) * answerGapMs;
        m_out.push_back({std::max(ready, lineFree), answer[i]});
    }
}

// Strictly first in, first out: a byte not yet due holds back all behind it, even those already
// due. This keeps answers in order when the line is not timed.
std::string TSimDevice::takeOutput(std::int64_t nowMs, int maxBytes) {
    std::string s;
    while (!m_out.empty() && m_out.front().readyMs <= nowMs && static_cast<int>(s.size()) < maxBytes) {
        s += m_out.front().byte;
        m_out.pop_front();
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Commands

std::string TSimDevice::handle(const std::string& cmd) {
    if (cmd.empty())
        return {};
    switch (type) {
    case 1:
        return handleData(cmd);
    case 2:
        return handleCase(cmd);
    case 3:
        return handleCO2(cmd);
    default:
        return {};
    }
}

std::string TSimDevice::pollAnswer() {
    std::string s = "V1;T";
    for (int p = 1; p <= 6; ++p)
        s += ";" + I(pos[static_cast<std::size_t>(p)].tact);
    s += ";nCC;";
    // Before the first tact there is nothing to report, so the answer ends here and no report is
    // opened for acknowledgement.
    if (m_tact < 1)
        return s + "#";
    int status = 0;
    for (int p = 1; p <= 6; ++p) {
        const auto& q = pos[static_cast<std::size_t>(p)];
        if (q.analogue < q.lower || q.analogue > q.upper)
            status |= 1 << (p - 1);
    }
    s += "cv=" + I(m_tact) + ";" + I(m_lastMask) + ";" + I(status) + ";" + I(activeMask()) + ";AD";
    for (int p = 1; p <= 6; ++p)
        s += ";" + I(pos[static_cast<std::size_t>(p)].analogue);
    s += ";MAN";
    for (int p = 1; p <= 6; ++p)
        s += ";" + I(pos[static_cast<std::size_t>(p)].manometer);
    // Remembers how far the controller has been told, so that "o#" releases the entries up to this
    // tact and keeps those added after the poll.
    m_pendingReport = m_tact;
    return s + "#";
}

// Only copies the front of the queue; the entries stay until "o#" confirms them, so asking again
// without it repeats them. An empty queue gives "O=#".
std::string TSimDevice::chunkAnswer() {
    std::size_t n = std::min<std::size_t>(kChunk, m_queue.size());
    m_pendingChunkWhole = true;
    if (has(TSimFault::ShortChunk)) {
        // 25 entries shrink to 15 and 7 to 3. The answer still ends in "#", so only its length
        // shows that something is missing.
        n = n > 10 ? n - 10 : n / 2;
        m_pendingChunkWhole = false;
    }
    m_pendingChunk = static_cast<int>(n);
    m_chunkPending = true;
    std::string s = "O=";
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(m_queue[i].byte);
    return s + "#";
}

// "o#": commits a queue part delivered whole, or acknowledges the last poll report (the queue then
// drops every entry up to that tact). A part delivered short stays and is sent again.
void TSimDevice::acknowledge() {
    // An open queue part takes precedence over a poll report. The report stays open, and it takes
    // a further "o#" to acknowledge it.
    if (m_chunkPending) {
        if (m_pendingChunkWhole)
            for (int i = 0; i < m_pendingChunk && !m_queue.empty(); ++i)
                m_queue.pop_front();
        m_pendingChunk = 0;
        m_chunkPending = false;
        m_pendingChunkWhole = false;
        return;
    }
    if (m_pendingReport < 0) {
        return;
    }
    // After a poll at tact 7 this drops entries up to 7 and keeps 8 onwards. Going by tact number
    // makes it harmless if some have already left the queue.
    while (!m_queue.empty() && m_queue.front().tact <= m_pendingReport)
        m_queue.pop_front();
    m_pendingReport = -1;
}

std::string TSimDevice::handleData(const std::string& cmd) {
    const char c = cmd[0];
    const std::string rest = cmd.substr(1);
    auto P = [this](int k) -> TSimPosition& { return pos[static_cast<std::size_t>(k)]; };
    // The range check guards the indexing in P, which does none itself; call it before P(k) with
    // any number taken from a command.
    auto position = [](const std::string& digits, int& k) { return parseInt(digits, k) && k >= 1 && k <= 6; };

    if (c == 'V')
        return pollAnswer();
    // Upper case asks and is answered with the command echoed before the value, as in "T3=120#";
    // an unknown question gets no answer at all.
    if (std::isupper(static_cast<unsigned char>(c))) {
        int k = 0;
        const std::string name = cmd + "=";
        if (rest.empty()) {
            switch (c) {
            case 'Z':
                return "Z=" + ident + "#";
            case 'S':
                return "S=" + I(m_tact) + "#";
            case 'T': {
                std::string s = "T=";
                for (int p = 1; p <= 6; ++p)
                    s += (p > 1 ? ";" : "") + I(P(p).tact);
                return s + "#";
            }
            case 'A':
                return "A=" + I(activeMask()) + "#";
            case 'O':
                return chunkAnswer();
            case 'E':
                return "E=" + I(m_e) + "#";
            case 'N':
                return "N=" + I(m_n) + "#";
            case 'W':
                return "W=" + I(m_w) + "#";
            case 'D':
                return "D=" + I(m_d) + "#";
            case 'M':
                return "M=" + I(m_master ? 1 : 0) + "#";
            case 'I':
                return "I=" + I(m_i) + "#";
            default:
                return {};
            }
        }
        if (c == 'F') {
            if (rest == "1")
                return name + I(m_f1) + "#";
            if (rest == "2")
                return name + I(m_f2) + "#";
            if (rest == "3")
                return name + I(static_cast<long>(m_queue.size())) + "#";
            return {};
        }
        if (!position(rest, k))
            return {};
        switch (c) {
        case 'T':
            return name + I(P(k).tact) + "#";
        case 'H':
            return name + I(P(k).h) + "#";
        case 'A':
            return name + I(P(k).active ? 1 : 0) + "#";
        case 'L':
            return name + I(P(k).lower) + "#";
        case 'U':
            return name + I(P(k).upper) + "#";
        case 'C':
            return name + I(P(k).measure ? P(k).analogue : 0) + "#";
        default:
            return {};
        }
    }

    // Settings and actions (lower case); none of them answers.
    int v = 0;
    const auto eq = rest.find('=');
    // "t3=120" splits into position "3" and value 120. If either does not parse, or the position
    // is outside 1 to 6, the command is dropped silently.
    if (eq != std::string::npos) {
        int k = 0;
        const std::string digits = rest.substr(0, eq);
        if (!parseInt(rest.substr(eq + 1), v))
            return {};
        // Here the digit selects a value of the device, not a position, so it is handled before
        // the position check. "f3=100" discards the oldest entries until 100 are left; a negative
        // value discards none.
        if (c == 'f') {
            if (digits == "1")
                m_f1 = v;
            else if (digits == "2")
                m_f2 = v;
            else if (digits == "3")
                while (v >= 0 && m_queue.size() > static_cast<std::size_t>(v))
                    m_queue.pop_front();
            return {};
        }
        if (!position(digits, k))
            return {};
        switch (c) {
        case 't':
            // A tact of 0 switches dosing off, since runTact() skips such a position; negative
            // values are treated the same.
            P(k).tact = v < 0 ? 0 : v;
            break;
        case 'h':
            P(k).h = v;
            break;
        case 'a':
            P(k).active = v != 0;
            break;
        case 'b':
            break;
        case 'c':
            P(k).measure = v;
            break;
        case 'l':
            P(k).lower = v;
            break;
        case 'u':
            P(k).upper = v;
            break;
        default:
            break;
        }
        return {};
    }
    switch (c) {
    case 'o':
        acknowledge();
        break;
    case 'v':
        ++valveRestarts;
        break;
    case 'z':
        // From here on a restart brings back the present settings of all six positions.
        ++storeCount;
        for (int p = 1; p <= 6; ++p)
            copySettings(m_stored[static_cast<std::size_t>(p)], P(p));
        break;
    case 's':
        break;
    case 'i':
        if (parseInt(rest, v))
            m_i = v;
        break;
    case 'f':
        if (rest == "0") {
            // Open acknowledgements go with the queue; otherwise a later "o#" would remove entries
            // queued after the clearing.
            m_queue.clear();
            m_pendingChunk = 0;
            m_chunkPending = false;
            m_pendingReport = -1;
        }
        break;
    case 'e':
        if (parseInt(rest, v))
            m_e = v;
        break;
    case 'n':
        if (parseInt(rest, v))
            m_n = v;
        break;
    case 'w':
        if (parseInt(rest, v))
            m_w = v;
        break;
    case 'd':
        if (parseInt(rest, v))
            m_d = v;
        break;
    case 'm':
        m_master = rest == "1";
        break;
    default:
        break;
    }
    return {};
}

std::string TSimDevice::handleCase(const std::string& cmd) {
    if (cmd == "Z")
        return "Z=" + ident + "#";
    // The temperature travels as a whole number of tenths, rounded to the nearest: 20.26 is sent
    // as "T2=203#".
    if (cmd == "T2")
        return "T2=" + I(std::lround(temperature * 10.0)) + "#";
    return {};
}

std::string TSimDevice::handleCO2(const std::string& cmd) {
    const char c = cmd[0];
    const std::string rest = cmd.substr(1);
    int v = 0;
    if (cmd == "Z")
        return "Z=" + ident + "#";
    if (cmd == "T") {
        std::string s = "T=";
        for (int p = 1; p <= 6; ++p)
            s += (p > 1 ? ";" : "") + I(pos[static_cast<std::size_t>(p)].co2Input);
        return s + "#";
    }
    // One input by number, while the bare "T" above lists all six, separated by semicolons.
    if (c == 'T' && parseInt(rest, v) && v >= 1 && v <= 6)
        return cmd + "=" + I(pos[static_cast<std::size_t>(v)].co2Input) + "#";
    // "c" adds the numbered relay to the set and "b" takes it out; repeating either changes
    // nothing. The number is not limited to 1 to 6.
    if (c == 'c' && parseInt(rest, v))
        relaysOn.insert(v);
    else if (c == 'b' && parseInt(rest, v))
        relaysOn.erase(v);
    // "e", "a", "g", "l", "m": accepted without answer.
    return {};
}

} // namespace oxv::sim
