/*
 * Publishes the controller's state over MQTT from a worker thread of its own: retained status,
 * cell values and row descriptions, plus stored slots and messages, with QoS 1. start() sets one
 * cursor per row and launches run(), which connects, drives libmosquitto's loop and feeds it, and
 * stop() sets a deadline and joins. The library's callbacks run inside that loop on the same
 * thread, so cursors, queue and in-flight table need no lock; atomics and the state mutex serve
 * readers on other threads. A slot counts as done once the broker acknowledges it. That place goes
 * to the cursor file, so a lost connection or a restart continues there.
 */
#include "MqttPublisher.h"

#include "Config.h"
#include "IniFile.h"
#include "Messages.h"
#include "NumTools.h"
#include "Row.h"
#include "RowList.h"
#include "StringTools.h"
#include "Trace.h"

#include <mosquitto.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace oxv {

namespace {

constexpr int kQoS = 1;
// Slots and messages stop being handed over at this count. Cells, row descriptions and discovery
// configs are entered in m_inFlight without the check, so the table can grow beyond it.
constexpr std::size_t kMaxInFlight = 100; // messages handed to the broker and not yet acknowledged
// Beyond this the oldest message is dropped and counted, so a long absence of the broker costs a
// bounded amount of memory.
constexpr std::size_t kMaxQueuedMessages = 1000;
// Longest wait of one loop call and of the offline sleep; it also bounds how late the thread
// normally notices a stop or a new tick.
constexpr int kLoopMs = 50;
// Measured from the start of an attempt until the broker accepts it, so it covers name lookup,
// TCP, TLS and the broker's answer together.
constexpr auto kConnectTimeout = std::chrono::seconds(15);

using SteadyClock = std::chrono::steady_clock; // real time: waits for the network only

// The buffer is zeroed and one byte less is offered to gethostname, so the text stays terminated
// even when a long name is cut.
std::string hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0)
        return "oxvina";
    return buf;
}

QByteArray compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// mosquitto_lib_init has to run before the other library calls; the flag makes it happen once per
// process however many publishers are constructed.
std::once_flag g_libInit;

std::int64_t steadyRealMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch())
        .count();
}

// The header line of the cursor file; the lines after it are "<UniqueNr> <slots acknowledged>".
constexpr const char* kCursorHeader =
    "# Oxvina MQTT publisher: slots the broker acknowledged, per row (UniqueNr slots)";

// The parts of a message line ("05.03.2024 12:00:03  [lab]  MQTT: connected ..."): its time
// (0 when the line has no stamp) and its text.
std::pair<TDateTime, std::string> splitMessage(const std::string& line) {
    // Two blanks and a bracket open the user part, a bracket and two blanks close it. In the
    // example above they are found at 19 and 25: the stamp is the first 19 characters and the text
    // starts at 25 + 3 = 28.
    const auto user = line.find("  [");
    const auto text = user == std::string::npos ? std::string::npos : line.find("]  ", user);
    if (user == std::string::npos || text == std::string::npos)
        return {0, line.size() > 0 && line[0] == ' ' ? line.substr(1) : line};
    return {DateTimeParse(line.substr(0, user)), line.substr(text + 3)};
}

} // namespace

// The event code and severity of a message, from its text: the code is the subsystem before the
// first colon ("MQTT: ..." -> "mqtt"), "message" when there is none; the severity "warning" for a
// text that tells of a failure or a loss, else "info".
std::pair<std::string, std::string> MqttMessageKind(const std::string& text) {
    std::string code;
    const auto colon = text.find(':');
    // A colon further back than 40 characters is taken as part of a sentence, not as the end of a
    // subsystem name. Runs of other characters become one dash and dashes at the ends are left
    // out: "Row 12 (A): x" gives "row-12-a".
    if (colon != std::string::npos && colon > 0 && colon <= 40) {
        for (char c : text.substr(0, colon)) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (std::isalnum(u))
                code.push_back(static_cast<char>(std::tolower(u)));
            else if (!code.empty() && code.back() != '-')
                code.push_back('-');
        }
        while (!code.empty() && code.back() == '-')
            code.pop_back();
    }
    // Also reached when the part before the colon holds no letter or digit at all.
    if (code.empty())
        code = "message";
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Matched as substrings of the lower-cased text, so "fail" also covers "failed" and "failure".
    // A new message text that contains one of these is published as a warning.
    static const char* kWarnings[] = {
        "alarm",   "cannot",           "could not",   "error",   "fail",    "lost",
        "missing", "not published",    "not started", "refused", "stopped", "skipped",
        "offline", "not acknowledged", "away"};
    for (const char* w : kWarnings)
        if (lower.find(w) != std::string::npos)
            return {code, "warning"};
    return {code, "info"};
}

namespace {} // namespace

// Makes a name usable as one topic level: the slash would split it, plus and hash are wildcards
// that a publisher may not use. "Lab/3+" becomes "Lab_3_"; bytes from 0x80 up pass, so UTF-8 names
// survive.
std::string MqttTopicName(const std::string& name) {
    std::string out;
    for (unsigned char c : name)
        out.push_back(c == '/' || c == '+' || c == '#' || c < 0x20 || c == 0x7f ? '_' : static_cast<char>(c));
    return out.empty() ? "oxvina" : out;
}

TMqttSettings TMqttSettings::read(const TIniFile& ini, std::string* error) {
    TMqttSettings s;
    s.host = ini.readString("MQTT", "Host", "");
    s.tls = ini.readInteger("MQTT", "TLS", 0) == 1;
    // The default port depends on s.tls, so TLS has to be read first.
    s.port = ini.readInteger("MQTT", "Port", s.tls ? 8883 : 1883);
    s.caFile = ini.readString("MQTT", "CAFile", "");
    s.user = ini.readString("MQTT", "User", "");
    s.instrument = MqttTopicName(ini.readString("MQTT", "Instrument", hostName()));
    // Values below the floors are raised instead of refused: KeepAlive 0 becomes 5, a Backlog of
    // -1 becomes 1.
    s.keepAliveSec = std::max(5, ini.readInteger("MQTT", "KeepAlive(Sec)", 30));
    s.backlog = std::max(1, ini.readInteger("MQTT", "Backlog", 10000));
    s.reconnectMaxSec = std::max(1, ini.readInteger("MQTT", "ReconnectMax(Sec)", 60));
    s.homeAssistant = ini.readInteger("MQTT", "HomeAssistant", 0) == 1;
    s.homeAssistantPrefix = ini.readString("MQTT", "HomeAssistantPrefix", "homeassistant");
    // The prefix may contain slashes, but a wildcard would make each discovery topic invalid, so
    // such a prefix falls back to the default.
    if (s.homeAssistantPrefix.empty() || s.homeAssistantPrefix.find_first_of("+#") != std::string::npos)
        s.homeAssistantPrefix = "homeassistant";
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        // Without a host the returned settings name no broker, so a caller that passes no error
        // pointer still does not get half-valid settings to connect with.
        s.host.clear();
        return s;
    };
    // The checks below, including the look at the password file, apply only when publishing is
    // switched on.
    if (!s.enabled())
        return s;
    if (s.port < 1 || s.port > 65535)
        return fail("[MQTT] Port must be 1-65535");
    if (ini.valueExists("MQTT", "Password"))
        return fail(
            "[MQTT] Password in the settings file is not used: put the password into a file that only "
            "this user can read (chmod 600) and name it in [MQTT] PasswordFile");
    const std::string pwFile = ini.readString("MQTT", "PasswordFile", "");
    if (!pwFile.empty()) {
        struct stat st {};
        if (::stat(pwFile.c_str(), &st) != 0)
            return fail("[MQTT] PasswordFile " + pwFile + " cannot be read");
        // The mask covers the permission bits of group and others: mode 0640 leaves 040 and is
        // refused, 0600 leaves 0 and passes.
        if ((st.st_mode & 077) != 0)
            return fail("[MQTT] PasswordFile " + pwFile + " can be read by others: chmod 600 " + pwFile);
        std::ifstream in(pwFile);
        // Only the first line is the password. A carriage return at its end is removed, while
        // other blanks are kept as part of it.
        std::getline(in, s.password);
        if (!s.password.empty() && s.password.back() == '\r')
            s.password.pop_back();
    }
    return s;
}

// m_base is built from m_settings, because the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so m_settings must stay declared before m_base.
TMqttPublisher::TMqttPublisher(TMqttSettings settings, TStatusSources sources, std::string version)
    : m_settings(std::move(settings)), m_sources(std::move(sources)), m_version(std::move(version)),
      m_base("oxvina/" + MqttTopicName(m_settings.instrument) + "/") {
    std::call_once(g_libInit, [] { mosquitto_lib_init(); });
}

// The thread must be joined before its std::thread member is destroyed, otherwise the process is
// terminated. A wait of 0 leaves no time for flushing.
TMqttPublisher::~TMqttPublisher() {
    stop(0);
}

std::string TMqttPublisher::topic(const std::string& tail) const {
    return m_base + tail;
}

// Two halves: m_unacked counts what the library has and the broker has not confirmed,
// m_pendingWork tells of slots or messages still waiting here. Both must be clear before a stop
// may end early.
bool TMqttPublisher::idle() const {
    return m_unacked.load() == 0 && !m_pendingWork.load();
}

QJsonObject TMqttPublisher::statusJson() const {
    QJsonObject o;
    o["enabled"] = true;
    o["broker"] = QString::fromStdString(m_settings.host + ":" + std::to_string(m_settings.port));
    o["topic"] = QString::fromStdString(m_base);
    {
        // Keeps state, reason and time consistent with each other. The counters below are separate
        // atomics and may already belong to a slightly later moment.
        std::lock_guard lock(m_stateMutex);
        o["state"] = QString::fromStdString(m_state);
        o["reason"] = QString::fromStdString(m_stateReason);
        o["since"] = m_stateSince > 0 ? QJsonValue(IsoTime(m_stateSince)) : QJsonValue(QJsonValue::Null);
    }
    o["connected"] = m_connected.load();
    o["slotsWaiting"] = static_cast<double>(m_waiting.load());
    o["slotsAcknowledged"] = static_cast<double>(m_slotsAcked.load());
    o["slotsSkipped"] = static_cast<double>(m_slotsSkipped.load());
    return o;
}

void TMqttPublisher::setState(const std::string& state, const std::string& reason) {
    std::lock_guard lock(m_stateMutex);
    // The time moves only when the state itself changes. Repeated failures with new reasons keep
    // the start of the outage, which connectionWorks() later reports.
    if (m_state != state)
        m_stateSince = clock().now();
    m_state = state;
    m_stateReason = reason;
}

void TMqttPublisher::connectionFailed(const std::string& reason) {
    const std::string why = reason.empty() ? "no connection" : reason;
    ++m_failedAttempts;
    Trace("MQTT", "... " + m_settings.host + ":" + std::to_string(m_settings.port) + ": " + why, true);
    // The first failure of an outage goes to the message list; the following attempts appear only
    // in the trace, so a broker that is away for hours does not fill the list.
    if (!m_failing) {
        m_failing = true;
        note("publishing stopped: " + why + " (" + m_settings.host + ":" + std::to_string(m_settings.port) +
                 "); trying again",
             true);
    }
    setState("failing", why);
    // Cleared so that the next attempt cannot be reported with the reason of this one.
    m_attemptReason.clear();
}

void TMqttPublisher::connectionWorks() {
    const std::string where = m_settings.host + ":" + std::to_string(m_settings.port);
    if (m_failing) {
        // Must be read before setState() below replaces m_stateSince with the time of the
        // reconnection. The inner block releases the mutex, which setState() takes again.
        std::string since;
        {
            std::lock_guard lock(m_stateMutex);
            since = DateTimeText(m_stateSince);
        }
        note("publishing again: connected to " + where + " (stopped since " + since + ")", true);
    } else {
        note("connected to " + where, !m_everConnected);
    }
    m_failing = false;
    m_everConnected = true;
    setState("connected", "");
}

void TMqttPublisher::readCursorFile() {
    if (m_settings.cursorFile.empty())
        return;
    std::ifstream in(m_settings.cursorFile);
    if (!in)
        return; // none yet: rows are published from their next stored slot
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        long u = 0, acked = -1;
        // The ranges are checked on long values before the casts to int. "1042 350" means that row
        // 1042 is acknowledged up to slot 350; a line that does not fit is noted and the remaining
        // lines still count.
        if (fields >> u >> acked && u > 0 && u <= 999999999 && acked >= 0 && acked <= 100000000)
            m_startCursors[static_cast<int>(u)] = static_cast<int>(acked);
        else
            note("cursor file " + m_settings.cursorFile + ": line not understood: " + line.substr(0, 80),
                 false);
    }
}

// Writes at most once a second while acknowledgements come in, unless now is set. The whole list
// is written each time, and only the acknowledged place: slots merely handed over are published
// again after a restart.
void TMqttPublisher::saveCursors(bool now) {
    if (m_settings.cursorFile.empty() || !m_cursorsDirty)
        return;
    const std::int64_t t = steadyRealMs();
    if (!now && t - m_cursorsSavedMs < 1000)
        return;
    std::string text = std::string(kCursorHeader) + "\n";
    for (const auto& [u, c] : m_cursors)
        text += std::to_string(u) + " " + std::to_string(c.acked) + "\n";
    std::string error;
    // Set before the write is tried, so a file that cannot be written is also tried only once a
    // second. The dirty flag stays set on failure, which keeps the retry alive.
    m_cursorsSavedMs = t;
    if (!WriteFileAtomically(m_settings.cursorFile, text, &error)) {
        if (!m_cursorSaveFailed)
            note("cannot keep the publishing place of the rows in " + m_settings.cursorFile + ": " + error +
                     " (after a restart, slots may be published again or not at all)",
                 true);
        m_cursorSaveFailed = true;
        return;
    }
    if (m_cursorSaveFailed)
        note("the publishing place of the rows is kept again in " + m_settings.cursorFile, true);
    m_cursorSaveFailed = false;
    m_cursorsDirty = false;
}

QByteArray TMqttPublisher::statusPayload(bool online) const {
    QJsonObject st;
    st["state"] = online ? "online" : "offline";
    st["program"] = "OxvinaNT";
    st["version"] = QString::fromStdString(m_version);
    st["instrument"] = QString::fromStdString(m_settings.instrument);
    st["since"] = IsoTime(clock().now());
    return compact(st);
}

void TMqttPublisher::note(const std::string& text, bool toMessages) {
    Trace("MQTT", "... " + text, true);
    if (toMessages)
        AddMessage("MQTT: " + text, true);
}

// Cursors and the message counter are prepared here without a lock because the worker does not
// exist yet; once the thread is created they belong to it.
void TMqttPublisher::start() {
    if (m_thread.joinable())
        return;
    readCursorFile(); // before the rows mutex: file I/O
    {
        std::lock_guard lock(rows().mutex());
        std::map<int, int> kept;
        for (TRow* row : rows().all()) {
            if (!row || row->isTemplate)
                continue;
            // A row the file knows goes on after its last acknowledged slot (every slot stored
            // since, also while the controller was stopped); one it does not know (publishing
            // newly switched on) from its next stored slot.
            const auto known = m_startCursors.find(row->UniqueNr);
            // The smaller number wins because a row may have been restarted since the file was
            // written. File 350 and row 400 continue at slot 351; file 350 and row 120 continue at
            // 121, not at a slot that does not exist yet.
            kept[row->UniqueNr] = known != m_startCursors.end() ? std::min(known->second, row->iRTV_lastSaved)
                                                                : row->iRTV_lastSaved;
        }
        m_startCursors = std::move(kept); // rows deleted meanwhile are forgotten
    }
    // Acknowledged and sent start equal because nothing is in flight.
    for (const auto& [u, acked] : m_startCursors)
        m_cursors[u] = Cursor{acked, acked, {}};
    // Makes the next save write the list without deleted rows and with new ones, even if no slot
    // is acknowledged meanwhile.
    m_cursorsDirty = true;
    // Messages added before this point are not published.
    m_messagesSeen = messages().total();
    m_stop = false;
    note("publishing to " + m_settings.host + ":" + std::to_string(m_settings.port) + " as " + m_base + "...",
         false);
    m_thread = std::thread([this] { run(); });
}

void TMqttPublisher::stop(int waitMs) {
    if (!m_thread.joinable())
        return;
    // The flush time must be stored before the stop flag, because run() reads it as soon as it
    // sees the flag. join() then blocks for up to about waitMs plus the closing exchange with the
    // broker.
    m_flushMs = waitMs;
    m_stop = true;
    m_thread.join();
}

void TMqttPublisher::run() {
    auto backoff = std::chrono::milliseconds(m_settings.reconnectMinMs);
    auto nextAttempt = SteadyClock::now();
    auto attemptStart = SteadyClock::now();
    // The maximum stands for "not stopping"; a real value is the deadline of the flush.
    auto tend = SteadyClock::time_point::max();
    bool firstRound = true;
    while (true) {
        // One configuration per round (the cells, their conversions), whatever the dialog applies
        // meanwhile.
        const TConfigReadScope settings;
        // Done once, in the first round that sees the stop. The forced tick makes the last cell
        // values and row descriptions go out before the thread ends.
        if (m_stop.load() && tend == SteadyClock::time_point::max()) {
            tend = SteadyClock::now() + std::chrono::milliseconds(m_flushMs);
            m_tickPending = true;
        }
        const bool stopping = tend != SteadyClock::time_point::max();
        // The tick flag is tested as well, since an idle publisher would otherwise leave before
        // that last tick is published. Without a connection there is nothing to wait for.
        if (stopping &&
            (SteadyClock::now() >= tend || !m_connected.load() || (idle() && !m_tickPending.load())))
            break;
        collectMessages();
        saveCursors(false);
        if (firstRound) {
            // The slots stored since the last acknowledged ones (a restart) count for the backlog.
            publishSlots(true);
            firstRound = false;
        }
        if (!m_mosq || !m_connected.load()) {
            // Waits the current backoff, then doubles it for the next failure. Starting from 1000
            // ms with a limit of 60 s the waits are 1, 2, 4, 8, 16, 32 and then 60 s.
            const auto grow = [&] {
                nextAttempt = SteadyClock::now() + backoff;
                backoff = std::min<std::chrono::milliseconds>(
                    backoff * 2, std::chrono::seconds(m_settings.reconnectMaxSec));
            };
            if (!m_mosq && SteadyClock::now() >= nextAttempt) {
                attemptStart = SteadyClock::now();
                if (!connectOnce()) {
                    connectionFailed(m_attemptReason);
                    grow();
                }
            }
            // A client exists but the broker has not accepted it yet. onConnect() runs inside this
            // loop call, and the following round then takes the connected path.
            if (m_mosq) {
                // Waiting for the connection and the broker's answer, at most kConnectTimeout.
                const int rc = mosquitto_loop(m_mosq, kLoopMs, 1);
                const bool timedOut =
                    !m_connected.load() && SteadyClock::now() - attemptStart > kConnectTimeout;
                if (rc != MOSQ_ERR_SUCCESS || timedOut) {
                    // The broker's own refusal is the most exact reason, then the time-out, then
                    // the library's code. The last library error line is added unless the text
                    // already contains it.
                    std::string why = m_attemptReason;
                    if (why.empty())
                        why = timedOut ? "no answer from the broker within 15 s" : mosquitto_strerror(rc);
                    if (!m_lastLogError.empty() && why.find(m_lastLogError) == std::string::npos)
                        why += " (" + m_lastLogError + ")";
                    dropConnection();
                    connectionFailed(why);
                    grow();
                }
            } else {
                // Only applies the backlog while the broker is away. Not on the connection that
                // follows: the tick may have stored slots after the broker took the connection,
                // and skipping those would lose slots with the broker there (a few slots more
                // than the backlog replayed lose nothing).
                publishSlots(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(kLoopMs));
            }
            continue;
        }
        // onConnect() only sets the flag; the publishing happens here, outside the callback. The
        // backoff is reset only now, so a broker that answers but refuses does not bring the short
        // waits back.
        if (m_justConnected) {
            m_justConnected = false;
            backoff = std::chrono::milliseconds(m_settings.reconnectMinMs);
            connectionWorks();
            // Replaces the retained "offline" that the will or the last stop left on the same
            // topic.
            publish(topic("status"), statusPayload(true), true, {});
            // Everything is sent again regardless of the last known values, because the broker may
            // have lost its retained messages or the lost connection may have swallowed some.
            publishCells(true);
            publishMeta(true);
            if (m_settings.homeAssistant)
                publishDiscovery();
        }
        // The flag is cleared before publishing, so a tick that arrives meanwhile stays set for
        // the next round.
        if (m_tickPending.exchange(false)) {
            publishCells(false);
            publishMeta(false);
        }
        // Slots and messages share the in-flight limit, and slots take the free places first.
        publishSlots(false);
        publishMessages();
        // publishSlots() may have dropped the client, leaving a null pointer. libmosquitto answers
        // that with an error code, so the branch below also schedules the reconnection in that
        // case.
        const int rc = mosquitto_loop(m_mosq, kLoopMs, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            std::string why = std::string("connection lost (") + mosquitto_strerror(rc) + ")";
            if (!m_lastLogError.empty())
                why += " (" + m_lastLogError + ")";
            dropConnection();
            connectionFailed(why);
            // The first retry uses the backoff without doubling it; it was reset when this
            // connection was made.
            nextAttempt = SteadyClock::now() + backoff;
        }
    }
    // After an orderly disconnect the broker discards the will, so "offline" has to be published
    // explicitly. It is not entered in m_inFlight, and onPublish() ignores its acknowledgement.
    if (m_mosq && m_connected.load()) {
        const QByteArray offline = statusPayload(false);
        int mid = 0;
        mosquitto_publish(m_mosq, &mid, topic("status").c_str(), static_cast<int>(offline.size()),
                          offline.constData(), kQoS, true);
        // Gives the message up to 20 loop calls of at most about 50 ms each, roughly one second,
        // to leave.
        for (int i = 0; i < 20 && m_connected.load(); ++i)
            if (mosquitto_loop(m_mosq, kLoopMs, 1) != MOSQ_ERR_SUCCESS)
                break;
        mosquitto_disconnect(m_mosq);
        mosquitto_loop(m_mosq, kLoopMs, 1);
    }
    // Must come before dropConnection(), which sets the unacknowledged count to 0.
    if (!idle())
        note("stopped with " + std::to_string(m_unacked.load()) +
                 " message(s) not acknowledged by the broker and " + std::to_string(m_waiting.load()) +
                 " slot(s) not yet published; they follow after the next start",
             false);
    dropConnection();
    saveCursors(true);
}

bool TMqttPublisher::connectOnce() {
    // A broker disconnects an existing client when another arrives with the same id. The process
    // id keeps two processes with the same instrument name apart.
    const std::string clientId = "oxvina-" + m_settings.instrument + "-" + std::to_string(::getpid());
    // The clean session means that the broker keeps nothing between connections; repeating is left
    // to the cursors and the message queue. The last argument is the object the callbacks get
    // back.
    m_mosq = mosquitto_new(clientId.c_str(), true, this);
    if (!m_mosq) {
        note("cannot create the client", false);
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(
        m_mosq, [](mosquitto*, void* self, int rc) { static_cast<TMqttPublisher*>(self)->onConnect(rc); });
    mosquitto_disconnect_callback_set(
        m_mosq, [](mosquitto*, void* self, int rc) { static_cast<TMqttPublisher*>(self)->onDisconnect(rc); });
    mosquitto_publish_callback_set(
        m_mosq, [](mosquitto*, void* self, int mid) { static_cast<TMqttPublisher*>(self)->onPublish(mid); });
    // libmosquitto's own error lines name what TLS did not accept (certificate, host name).
    m_lastLogError.clear();
    mosquitto_log_callback_set(m_mosq, [](mosquitto*, void* self, int level, const char* text) {
        if ((level & MOSQ_LOG_ERR) && text)
            static_cast<TMqttPublisher*>(self)->m_lastLogError = text;
    });
    QJsonObject willDoc;
    willDoc["state"] = "offline";
    willDoc["program"] = "OxvinaNT";
    willDoc["instrument"] = QString::fromStdString(m_settings.instrument);
    willDoc["reason"] = "connection lost";
    const QByteArray will = compact(willDoc);
    // The will is part of the connect request and therefore has to be set before connecting. It is
    // retained on the status topic, so a later subscriber also learns that the publisher is gone.
    mosquitto_will_set(m_mosq, topic("status").c_str(), static_cast<int>(will.size()), will.constData(), kQoS,
                       true);
    // A null password sends the user name alone, which differs from sending an empty password.
    if (!m_settings.user.empty())
        mosquitto_username_pw_set(m_mosq, m_settings.user.c_str(),
                                  m_settings.password.empty() ? nullptr : m_settings.password.c_str());
    if (m_settings.tls) {
        // The second argument is a single CA file, the third a directory of CA certificates. No
        // client certificate is offered in either case.
        const int rc =
            m_settings.caFile.empty()
                ? mosquitto_tls_set(m_mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                : mosquitto_tls_set(m_mosq, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            m_attemptReason = std::string("TLS set-up failed: ") + mosquitto_strerror(rc) +
                              (m_settings.caFile.empty() ? "" : " (CAFile " + m_settings.caFile + ")");
            dropConnection();
            return false;
        }
    }
    // Asynchronous: the TCP connect completes in the loop, so a host that does not answer never
    // holds up a stop for the length of a TCP time-out.
    const int rc =
        mosquitto_connect_async(m_mosq, m_settings.host.c_str(), m_settings.port, m_settings.keepAliveSec);
    if (rc != MOSQ_ERR_SUCCESS) {
        // With MOSQ_ERR_ERRNO the detail is in errno, so it is turned into text before other calls
        // can change it.
        m_attemptReason = std::string("cannot connect: ") +
                          (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
        if (!m_lastLogError.empty())
            m_attemptReason += " (" + m_lastLogError + ")";
        dropConnection();
        return false;
    }
    return true;
}

// Forgets the client: what was handed over without acknowledgement is sent again by the next
// connection (a new client, so libmosquitto does not also resend it from its own queue).
void TMqttPublisher::dropConnection() {
    m_connected = false;
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    // Going back to the acknowledged place repeats what was in flight. With acked 40, sent 57 and
    // slot 42 confirmed early, 41 and 43 to 57 are sent again; 42 stays in ackedAhead and is
    // passed over.
    for (auto& [nr, c] : m_cursors)
        c.sent = c.acked;
    // Only entries that carry a message text are put back. Status, cells and row descriptions need
    // no repeat, since the next connection publishes them all anew.
    std::vector<std::string> again;
    for (auto& [mid, f] : m_inFlight)
        if (f.uniqueNr == 0 && !f.message.empty())
            again.push_back(f.message);
    // Pushing to the front in reverse keeps their order and places them ahead of messages that are
    // still waiting.
    for (auto it = again.rbegin(); it != again.rend(); ++it)
        m_messages.push_front(*it);
    // Message ids belong to one client. A new client numbers from the start again, so old entries
    // would be matched with the wrong acknowledgements.
    m_inFlight.clear();
    m_unacked = 0;
    m_pendingWork = true;
}

void TMqttPublisher::onConnect(int rc) {
    if (rc != 0) {
        m_attemptReason = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
        return; // the loop's error drops the client and the backoff applies
    }
    m_connected = true;
    m_justConnected = true;
}

void TMqttPublisher::onDisconnect(int) {
    // Only the flag changes here, because a client must not be destroyed inside its own callback;
    // run() does that after the loop call returns.
    m_connected = false;
}

void TMqttPublisher::onPublish(int mid) {
    // Ids that were not recorded, such as the closing "offline", are ignored.
    const auto it = m_inFlight.find(mid);
    if (it == m_inFlight.end())
        return;
    if (it->second.uniqueNr != 0) {
        Cursor& c = m_cursors[it->second.uniqueNr];
        if (it->second.slot > c.acked)
            c.ackedAhead.insert(it->second.slot);
        // Acknowledgements may arrive out of order, but the cursor moves only over an unbroken
        // run. With acked 10, an answer for 12 is kept aside; when 11 arrives the cursor goes to
        // 11 and then to 12. A crash in between thus repeats a slot instead of leaving a gap.
        while (!c.ackedAhead.empty() && *c.ackedAhead.begin() <= c.acked + 1) {
            if (*c.ackedAhead.begin() == c.acked + 1) {
                ++c.acked;
                ++m_slotsAcked;
                m_cursorsDirty = true;
            }
            c.ackedAhead.erase(c.ackedAhead.begin());
        }
    }
    m_inFlight.erase(it);
    m_unacked = static_cast<int>(m_inFlight.size());
}

// Hands one message to the library and records under its id what has to happen on acknowledgement.
// False means that nothing was recorded, so the caller still owns the data.
bool TMqttPublisher::publish(const std::string& t, const QByteArray& payload, bool retain, InFlight what) {
    if (!m_mosq)
        return false;
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, t.c_str(), static_cast<int>(payload.size()),
                                     payload.constData(), kQoS, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        // A missing connection is not noted here; the loop's error reports it with a reason.
        if (rc != MOSQ_ERR_NO_CONN)
            note("publish " + t + ": " + mosquitto_strerror(rc), false);
        return false;
    }
    // Recording after the call is early enough, because acknowledgements are read only in
    // mosquitto_loop() on this same thread.
    m_inFlight[mid] = std::move(what);
    m_unacked = static_cast<int>(m_inFlight.size());
    return true;
}

void TMqttPublisher::publishCells(bool all) {
    const QJsonArray list = CellsJson(m_sources)["cells"].toArray();
    const QString now = IsoTime(clock().now());
    for (const auto& v : list) {
        QJsonObject c = v.toObject();
        const int cell = c["cell"].toInt();
        auto it = m_lastCells.find(cell);
        if (!all && it != m_lastCells.end() && it->second == c)
            continue;
        // Stored before the time is added. With the time inside, each comparison would differ and
        // every cell would be published on every tick.
        m_lastCells[cell] = c;
        c["time"] = now;
        publish(topic("cells/" + std::to_string(cell)), compact(c), true, {});
    }
}

void TMqttPublisher::publishMeta(bool all) {
    // Numbers are gathered first and the mutex released, since RowMetaJson() takes it by itself. A
    // row deleted in between yields no value and is skipped.
    std::vector<int> numbers;
    {
        std::lock_guard lock(rows().mutex());
        for (const TRow* row : rows().all())
            if (row && !row->isTemplate)
                numbers.push_back(row->UniqueNr);
    }
    for (int u : numbers) {
        const auto meta = RowMetaJson(u); // copies under the rows mutex, released before publishing
        if (!meta)
            continue;
        auto it = m_lastMeta.find(u);
        if (!all && it != m_lastMeta.end() && it->second == *meta)
            continue;
        // Remembered only once handed over, so a description that failed is tried again at the
        // next tick.
        if (publish(topic("rows/" + std::to_string(u) + "/meta"), compact(*meta), true, {}))
            m_lastMeta[u] = *meta;
    }
}

// Home Assistant's MQTT discovery: one retained config per cell sensor, read from the cell's own
// retained topic, available while the status says "online".
void TMqttPublisher::publishDiscovery() {
    // Discovery topics accept letters, digits, dash and underscore only, which is stricter than
    // MqttTopicName(): "Lab 2.1" becomes "Lab_2_1".
    std::string id;
    for (char c : m_settings.instrument)
        id.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_');
    struct Sensor {
        const char* field;
        const char* name;
        const char* unit;
        const char* deviceClass;
    };
    static const Sensor sensors[] = {
        {"count", "impulses", "impulses", nullptr},
        {"o2mg", "mg O2", "mg", nullptr},
        {"temperature", "temperature", "°C", "temperature"},
        {"stateText", "state", nullptr, nullptr},
    };
    QJsonObject device;
    device["identifiers"] = QJsonArray{QString::fromStdString("oxvina_" + id)};
    device["name"] = QString::fromStdString("Oxvina " + m_settings.instrument);
    device["manufacturer"] = "Oxvina";
    device["model"] = "respirometer controller";
    device["sw_version"] = QString::fromStdString(m_version);
    for (const auto& v : CellsJson(m_sources)["cells"].toArray()) {
        // Topic and unique id use the cell number, the visible name the shown number, so a changed
        // display number does not create a second sensor.
        const int cell = v.toObject()["cell"].toInt();
        const int shown = v.toObject()["shown"].toInt();
        for (const Sensor& s : sensors) {
            const std::string object = "oxvina_" + id + "_cell" + std::to_string(cell) + "_" + s.field;
            QJsonObject c;
            c["name"] = QString::fromStdString("Cell " + std::to_string(shown) + " " + s.name);
            c["unique_id"] = QString::fromStdString(object);
            c["object_id"] = QString::fromStdString(object);
            c["state_topic"] = QString::fromStdString(topic("cells/" + std::to_string(cell)));
            c["value_template"] = QString::fromStdString(std::string("{{ value_json.") + s.field + " }}");
            // Only sensors with a unit are declared measurements; the state sensor carries text,
            // for which Home Assistant keeps no numeric statistics.
            if (s.unit) {
                c["unit_of_measurement"] = s.unit;
                c["state_class"] = "measurement";
            }
            if (s.deviceClass)
                c["device_class"] = s.deviceClass;
            // The template takes the state out of the status JSON. The will says "offline" there
            // too, so the sensors become unavailable when the connection breaks.
            c["availability_topic"] = QString::fromStdString(topic("status"));
            c["availability_template"] = "{{ value_json.state }}";
            c["payload_available"] = "online";
            c["payload_not_available"] = "offline";
            c["device"] = device;
            publish(m_settings.homeAssistantPrefix + "/sensor/" + object + "/config", compact(c), true, {});
        }
    }
}

// Works in two steps: under the rows mutex it moves the cursors and copies the slots, then it
// publishes the copies unlocked, so network work does not hold up the code that stores slots.
void TMqttPublisher::publishSlots(bool applyBacklog) {
    struct Pending {
        int uniqueNr;
        std::string name;
        TSlotData slot;
        TSlotValues values;
    };
    std::vector<Pending> batch;
    std::vector<std::string> skippedNotes;
    bool more = false;
    long waiting = 0;
    const bool connected = m_mosq && m_connected.load();
    {
        std::lock_guard lock(rows().mutex());
        for (TRow* row : rows().all()) {
            if (!row || row->isTemplate)
                continue;
            const int u = row->UniqueNr;
            auto [it, fresh] = m_cursors.try_emplace(u);
            Cursor& c = it->second;
            // A row that was created after start() has no start cursor and begins at 0, so its
            // slots are published from slot 1.
            if (fresh) {
                const auto s = m_startCursors.find(u);
                c.acked = c.sent = s != m_startCursors.end() ? s->second : 0;
                m_cursorsDirty = true;
            }
            const int stored = row->iRTV_lastSaved;
            if (stored < c.acked) { // the row was read anew or restarted: follow it
                c.acked = c.sent = stored;
                c.ackedAhead.clear();
                m_cursorsDirty = true;
            }
            // Only slots stored while the broker was away count for the backlog: with the broker
            // there, a publisher that looks only now at several new slots (a busy machine, a
            // long tick) publishes every one of them.
            if (applyBacklog && stored - c.acked > m_settings.backlog) {
                const int skip = stored - m_settings.backlog - c.acked;
                c.acked = c.sent = stored - m_settings.backlog;
                c.ackedAhead.clear();
                m_slotsSkipped += skip;
                m_cursorsDirty = true;
                // Collected here and written after the mutex is released, so tracing does not run
                // under it.
                skippedNotes.push_back(std::to_string(skip) + " slot(s) of row " + row->Name + " (" +
                                       std::to_string(u) + ") were not published: the backlog of " +
                                       std::to_string(m_settings.backlog) + " slots was full");
            }
            // Slots handed over but not acknowledged count as well, so idle() stays false until
            // the broker has confirmed them.
            if (c.acked < stored)
                more = true;
            waiting += stored - c.acked;
            if (!connected)
                continue;
            TSlotValues values;
            values.o2mgl = true;
            values.co2mg = row->withCO2;
            // The limit covers this batch plus everything in flight of whatever kind. Rows early
            // in the list fill the places first; the others follow in later rounds, as
            // acknowledgements free places.
            while (c.sent < stored && m_inFlight.size() + batch.size() < kMaxInFlight) {
                const int k = c.sent + 1;
                c.sent = k;
                // Confirmed on an earlier connection while a slot before it was not, so it is not
                // sent twice.
                if (c.ackedAhead.count(k))
                    continue;
                batch.push_back(Pending{u, row->Name, CopySlot(*row, k, values), values});
            }
        }
    }
    m_waiting = waiting;
    for (const std::string& n : skippedNotes)
        note(n, true);
    for (Pending& p : batch) {
        QJsonObject o = SlotJson(p.slot, p.values);
        o["uniqueNr"] = p.uniqueNr;
        o["row"] = QString::fromStdString(p.name);
        if (!publish(topic("rows/" + std::to_string(p.uniqueNr) + "/slot"), compact(o), false,
                     InFlight{p.uniqueNr, p.slot.slot, {}})) {
            // Not handed over: taken again from here by the next connection.
            dropConnection();
            // The rest of the batch is discarded as well. dropConnection() has set the sent places
            // back, so these slots are copied again later.
            break;
        }
    }
    m_pendingWork = more || !m_messages.empty();
}

void TMqttPublisher::collectMessages() {
    TMessageList& list = messages();
    const int total = list.total();
    if (total == m_messagesSeen)
        return;
    // A total that went from 120 to 130 gives 10 new messages. More than the ring holds cannot be
    // recovered, so the count is cut to its size; a total that went down gives 0 and the counter
    // simply follows.
    const int fresh = std::clamp(total - m_messagesSeen, 0, TMessageList::kRingSize);
    m_messagesSeen = total;
    if (fresh == 0)
        return;
    const std::vector<std::string> ring = list.FillMessageGrid(); // newest first
    // The ring has the newest message at index 0, so counting down from the oldest new one queues
    // them in the order of their creation.
    for (int i = std::min(fresh, static_cast<int>(ring.size())) - 1; i >= 0; --i) {
        if (ring[static_cast<std::size_t>(i)].empty())
            continue;
        m_messages.push_back(ring[static_cast<std::size_t>(i)]);
        if (m_messages.size() > kMaxQueuedMessages) {
            m_messages.pop_front();
            ++m_messagesDropped;
        }
    }
    m_pendingWork = true;
}

void TMqttPublisher::publishMessages() {
    if (m_messagesDropped > 0) {
        const long dropped = m_messagesDropped;
        m_messagesDropped = 0;
        note(std::to_string(dropped) + " message(s) were not published: the queue was full", false);
    }
    while (!m_messages.empty() && m_inFlight.size() < kMaxInFlight) {
        // A copy, because it is also kept in the in-flight entry: dropConnection() puts this text
        // back into the queue if no acknowledgement came.
        const std::string text = m_messages.front();
        const auto [time, body] = splitMessage(text);
        const auto [code, severity] = MqttMessageKind(body);
        QJsonObject o;
        // Null for a line without a stamp, so that a subscriber does not take 0 for a real date.
        o["time"] = time > 0 ? QJsonValue(IsoTime(time)) : QJsonValue(QJsonValue::Null);
        o["severity"] = QString::fromStdString(severity);
        o["code"] = QString::fromStdString(code);
        o["text"] = QString::fromStdString(body);
        // Row number 0 marks the entry as not belonging to a slot. The message leaves the queue
        // only after a successful hand-over, so on failure it stays first in line.
        if (!publish(topic("messages"), compact(o), false, InFlight{0, 0, text}))
            return;
        m_messages.pop_front();
    }
}

} // namespace oxv
