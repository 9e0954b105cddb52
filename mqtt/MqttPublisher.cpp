#include "MqttPublisher.h"

#include "Config.h"
#include "IniFile.h"
#include "Messages.h"
#include "Row.h"
#include "RowList.h"
#include "StringTools.h"
#include "Trace.h"

#include <mosquitto.h>

#include <QJsonDocument>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace oxv {

namespace {

constexpr int kQoS = 1;
constexpr std::size_t kMaxInFlight = 100; // messages handed to the broker and not yet acknowledged
constexpr std::size_t kMaxQueuedMessages = 1000;
constexpr int kLoopMs = 50;
constexpr auto kConnectTimeout = std::chrono::seconds(15);

using SteadyClock = std::chrono::steady_clock; // real time: waits for the network only

std::string hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0)
        return "oxvina";
    return buf;
}

QByteArray compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::once_flag g_libInit;

} // namespace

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
    s.port = ini.readInteger("MQTT", "Port", s.tls ? 8883 : 1883);
    s.caFile = ini.readString("MQTT", "CAFile", "");
    s.user = ini.readString("MQTT", "User", "");
    s.instrument = MqttTopicName(ini.readString("MQTT", "Instrument", hostName()));
    s.keepAliveSec = std::max(5, ini.readInteger("MQTT", "KeepAlive(Sec)", 30));
    s.backlog = std::max(1, ini.readInteger("MQTT", "Backlog", 10000));
    s.reconnectMaxSec = std::max(1, ini.readInteger("MQTT", "ReconnectMax(Sec)", 60));
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        s.host.clear();
        return s;
    };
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
        if ((st.st_mode & 077) != 0)
            return fail("[MQTT] PasswordFile " + pwFile + " can be read by others: chmod 600 " + pwFile);
        std::ifstream in(pwFile);
        std::getline(in, s.password);
        if (!s.password.empty() && s.password.back() == '\r')
            s.password.pop_back();
    }
    return s;
}

TMqttPublisher::TMqttPublisher(TMqttSettings settings, TStatusSources sources, std::string version)
    : m_settings(std::move(settings)), m_sources(std::move(sources)), m_version(std::move(version)),
      m_base("oxvina/" + MqttTopicName(m_settings.instrument) + "/") {
    std::call_once(g_libInit, [] { mosquitto_lib_init(); });
}

TMqttPublisher::~TMqttPublisher() {
    stop(0);
}

std::string TMqttPublisher::topic(const std::string& tail) const {
    return m_base + tail;
}

bool TMqttPublisher::idle() const {
    return m_unacked.load() == 0 && !m_pendingWork.load();
}

void TMqttPublisher::note(const std::string& text, bool toMessages) {
    Trace("MQTT", "... " + text, true);
    if (toMessages)
        AddMessage("MQTT: " + text, true);
}

void TMqttPublisher::start() {
    if (m_thread.joinable())
        return;
    {
        std::lock_guard lock(rows().mutex());
        for (TRow* row : rows().all())
            if (row && !row->isTemplate)
                m_startCursors[row->UniqueNr] = row->iRTV_lastSaved;
    }
    m_messagesSeen = messages().total();
    m_stop = false;
    note("publishing to " + m_settings.host + ":" + std::to_string(m_settings.port) + " as " + m_base + "...",
         false);
    m_thread = std::thread([this] { run(); });
}

void TMqttPublisher::stop(int waitMs) {
    if (!m_thread.joinable())
        return;
    m_flushMs = waitMs;
    m_stop = true;
    m_thread.join();
}

void TMqttPublisher::run() {
    auto backoff = std::chrono::milliseconds(m_settings.reconnectMinMs);
    auto nextAttempt = SteadyClock::now();
    bool everConnected = false;
    auto attemptStart = SteadyClock::now();
    auto tend = SteadyClock::time_point::max();
    while (true) {
        // One configuration per round (the cells, their conversions), whatever the dialog applies
        // meanwhile.
        const TConfigReadScope settings;
        if (m_stop.load() && tend == SteadyClock::time_point::max()) {
            tend = SteadyClock::now() + std::chrono::milliseconds(m_flushMs);
            m_tickPending = true;
        }
        const bool stopping = tend != SteadyClock::time_point::max();
        if (stopping &&
            (SteadyClock::now() >= tend || !m_connected.load() || (idle() && !m_tickPending.load())))
            break;
        collectMessages();
        if (!m_mosq || !m_connected.load()) {
            const auto grow = [&] {
                nextAttempt = SteadyClock::now() + backoff;
                backoff = std::min<std::chrono::milliseconds>(
                    backoff * 2, std::chrono::seconds(m_settings.reconnectMaxSec));
            };
            if (!m_mosq && SteadyClock::now() >= nextAttempt) {
                attemptStart = SteadyClock::now();
                if (!connectOnce())
                    grow();
            }
            if (m_mosq) {
                // Waiting for the connection and the broker's answer, at most kConnectTimeout.
                if (mosquitto_loop(m_mosq, kLoopMs, 1) != MOSQ_ERR_SUCCESS ||
                    (!m_connected.load() && SteadyClock::now() - attemptStart > kConnectTimeout)) {
                    dropConnection();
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
        if (m_justConnected) {
            m_justConnected = false;
            backoff = std::chrono::milliseconds(m_settings.reconnectMinMs);
            note("connected to " + m_settings.host + ":" + std::to_string(m_settings.port), !everConnected);
            everConnected = true;
            QJsonObject st;
            st["state"] = "online";
            st["program"] = "OxvinaNT";
            st["version"] = QString::fromStdString(m_version);
            st["instrument"] = QString::fromStdString(m_settings.instrument);
            st["since"] = IsoTime(clock().now());
            publish(topic("status"), compact(st), true, {});
            publishCells(true);
        }
        if (m_tickPending.exchange(false))
            publishCells(false);
        publishSlots(false);
        publishMessages();
        const int rc = mosquitto_loop(m_mosq, kLoopMs, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            note(std::string("connection lost (") + mosquitto_strerror(rc) + "), trying again", false);
            dropConnection();
            nextAttempt = SteadyClock::now() + backoff;
        }
    }
    if (m_mosq && m_connected.load()) {
        const QByteArray offline = "offline";
        int mid = 0;
        mosquitto_publish(m_mosq, &mid, topic("status").c_str(), offline.size(), offline.constData(), kQoS,
                          true);
        for (int i = 0; i < 20 && m_connected.load(); ++i)
            if (mosquitto_loop(m_mosq, kLoopMs, 1) != MOSQ_ERR_SUCCESS)
                break;
        mosquitto_disconnect(m_mosq);
        mosquitto_loop(m_mosq, kLoopMs, 1);
    }
    if (!idle())
        note("stopped with " + std::to_string(m_unacked.load()) +
                 " message(s) not acknowledged by the broker",
             false);
    dropConnection();
}

bool TMqttPublisher::connectOnce() {
    const std::string clientId = "oxvina-" + m_settings.instrument + "-" + std::to_string(::getpid());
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
    const std::string will = "offline";
    mosquitto_will_set(m_mosq, topic("status").c_str(), static_cast<int>(will.size()), will.data(), kQoS,
                       true);
    if (!m_settings.user.empty())
        mosquitto_username_pw_set(m_mosq, m_settings.user.c_str(),
                                  m_settings.password.empty() ? nullptr : m_settings.password.c_str());
    if (m_settings.tls) {
        const int rc =
            m_settings.caFile.empty()
                ? mosquitto_tls_set(m_mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                : mosquitto_tls_set(m_mosq, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            note(std::string("TLS set-up failed: ") + mosquitto_strerror(rc), false);
            dropConnection();
            return false;
        }
    }
    // Asynchronous: the TCP connect completes in the loop, so a host that does not answer never
    // holds up a stop for the length of a TCP time-out.
    const int rc =
        mosquitto_connect_async(m_mosq, m_settings.host.c_str(), m_settings.port, m_settings.keepAliveSec);
    if (rc != MOSQ_ERR_SUCCESS) {
        Trace("MQTT", std::string("... connect to ") + m_settings.host + ": " + mosquitto_strerror(rc), true);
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
    for (auto& [nr, c] : m_cursors)
        c.sent = c.acked;
    std::vector<std::string> again;
    for (auto& [mid, f] : m_inFlight)
        if (f.uniqueNr == 0 && !f.message.empty())
            again.push_back(f.message);
    for (auto it = again.rbegin(); it != again.rend(); ++it)
        m_messages.push_front(*it);
    m_inFlight.clear();
    m_unacked = 0;
    m_pendingWork = true;
}

void TMqttPublisher::onConnect(int rc) {
    if (rc != 0) {
        note(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc), true);
        return; // the loop's error drops the client and the backoff applies
    }
    m_connected = true;
    m_justConnected = true;
}

void TMqttPublisher::onDisconnect(int) {
    m_connected = false;
}

void TMqttPublisher::onPublish(int mid) {
    const auto it = m_inFlight.find(mid);
    if (it == m_inFlight.end())
        return;
    if (it->second.uniqueNr != 0) {
        Cursor& c = m_cursors[it->second.uniqueNr];
        if (it->second.slot > c.acked)
            c.ackedAhead.insert(it->second.slot);
        while (!c.ackedAhead.empty() && *c.ackedAhead.begin() <= c.acked + 1) {
            if (*c.ackedAhead.begin() == c.acked + 1) {
                ++c.acked;
                ++m_slotsAcked;
            }
            c.ackedAhead.erase(c.ackedAhead.begin());
        }
    }
    m_inFlight.erase(it);
    m_unacked = static_cast<int>(m_inFlight.size());
}

bool TMqttPublisher::publish(const std::string& t, const QByteArray& payload, bool retain, InFlight what) {
    if (!m_mosq)
        return false;
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, t.c_str(), static_cast<int>(payload.size()),
                                     payload.constData(), kQoS, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (rc != MOSQ_ERR_NO_CONN)
            note("publish " + t + ": " + mosquitto_strerror(rc), false);
        return false;
    }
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
        m_lastCells[cell] = c;
        c["time"] = now;
        publish(topic("cells/" + std::to_string(cell)), compact(c), true, {});
    }
}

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
    const bool connected = m_mosq && m_connected.load();
    {
        std::lock_guard lock(rows().mutex());
        for (TRow* row : rows().all()) {
            if (!row || row->isTemplate)
                continue;
            const int u = row->UniqueNr;
            auto [it, fresh] = m_cursors.try_emplace(u);
            Cursor& c = it->second;
            if (fresh) {
                const auto s = m_startCursors.find(u);
                c.acked = c.sent = s != m_startCursors.end() ? s->second : 0;
            }
            const int stored = row->iRTV_lastSaved;
            if (stored < c.acked) { // the row was read anew or restarted: follow it
                c.acked = c.sent = stored;
                c.ackedAhead.clear();
            }
            // Only slots stored while the broker was away count for the backlog: with the broker
            // there, a publisher that looks only now at several new slots (a busy machine, a
            // long tick) publishes every one of them.
            if (applyBacklog && stored - c.acked > m_settings.backlog) {
                const int skip = stored - m_settings.backlog - c.acked;
                c.acked = c.sent = stored - m_settings.backlog;
                c.ackedAhead.clear();
                m_slotsSkipped += skip;
                skippedNotes.push_back(std::to_string(skip) + " slot(s) of row " + row->Name + " (" +
                                       std::to_string(u) + ") were not published: the backlog of " +
                                       std::to_string(m_settings.backlog) + " slots was full");
            }
            if (c.acked < stored)
                more = true;
            if (!connected)
                continue;
            TSlotValues values;
            values.o2mgl = true;
            values.co2mg = row->withCO2;
            while (c.sent < stored && m_inFlight.size() + batch.size() < kMaxInFlight) {
                const int k = c.sent + 1;
                c.sent = k;
                if (c.ackedAhead.count(k))
                    continue;
                batch.push_back(Pending{u, row->Name, CopySlot(*row, k, values), values});
            }
        }
    }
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
    const int fresh = std::clamp(total - m_messagesSeen, 0, TMessageList::kRingSize);
    m_messagesSeen = total;
    if (fresh == 0)
        return;
    const std::vector<std::string> ring = list.FillMessageGrid(); // newest first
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
        const std::string text = m_messages.front();
        if (!publish(topic("messages"), QByteArray::fromStdString(text), false, InFlight{0, 0, text}))
            return;
        m_messages.pop_front();
    }
}

} // namespace oxv
