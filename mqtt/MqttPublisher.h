// Publishing the controller's state to an MQTT broker (libmosquitto), for labs that collect the data
// of several controllers in one place. Read-only towards the controller: it copies cells, slots and
// messages and never changes them.
//
// Topics (<i> = [MQTT] Instrument):
//   oxvina/<i>/status             retained: {"state":"online",...}; {"state":"offline",...} at a stop
//                                 and as the broker's last will
//   oxvina/<i>/cells/<n>          retained: the cell's state and values, after a tick that changed them
//   oxvina/<i>/rows/<UniqueNr>/slot  every stored slot, raw and converted values (QoS 1, in order)
//   oxvina/<i>/rows/<UniqueNr>/meta  retained: name, mode, cells and the unit of every field
//   <prefix>/sensor/oxvina_<i>_cell<n>_<field>/config  retained, with [MQTT] HomeAssistant=1: Home
//                                 Assistant's discovery of the cell sensors
//   oxvina/<i>/messages           every new message: {"time","severity","code","text"}
//
// Threads: onTick() runs on the tick thread and only raises a flag. Everything else runs on the
// publisher's own thread: it copies what changed (the rows mutex held only for the copy; the
// configuration from its snapshot, one per round), talks to the broker and reconnects with backoff. A broker
// that is away never makes the tick wait: stored slots wait in the rows (each row has a cursor of what the
// broker acknowledged) up to the backlog; beyond it the oldest are skipped with a message. While the broker
// is there, no slot is skipped. The cursors are kept on disk ([MQTT] cursor file, replaced atomically), so a
// controller that is stopped and started while the broker is away publishes every slot stored since the last
// acknowledged one. The publisher says once when publishing stops (with the reason) and once
// when it works again.
#pragma once

#include "StatusJson.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct mosquitto;

namespace oxv {

class TIniFile;

struct TMqttSettings {
    std::string host;          // [MQTT] Host; empty = off
    int port = 1883;           // [MQTT] Port (8883 is usual with TLS)
    bool tls = false;          // [MQTT] TLS=1
    std::string caFile;        // [MQTT] CAFile (with TLS; default: the system's certificates)
    std::string user;          // [MQTT] User
    std::string password;      // read from [MQTT] PasswordFile (never from the settings file)
    std::string instrument;    // [MQTT] Instrument (default: the host name)
    int keepAliveSec = 30;     // [MQTT] KeepAlive(Sec)
    int backlog = 10000;       // [MQTT] Backlog: slots per row kept for a broker that is away
    int reconnectMaxSec = 60;  // [MQTT] ReconnectMax(Sec): the longest wait between attempts
    int reconnectMinMs = 1000; // first wait after a lost connection (doubles up to the max)
    std::string cursorFile; // the acknowledged slots per row (MqttCursors.txt in the home); empty: not kept
    bool homeAssistant = false; // [MQTT] HomeAssistant=1: discovery of the cell sensors
    std::string homeAssistantPrefix = "homeassistant"; // [MQTT] HomeAssistantPrefix

    bool enabled() const { return !host.empty(); }
    // Reads [MQTT]; problems (password file unreadable or open to others, a clear Password key) go
    // to *error, and the publisher is then not started.
    static TMqttSettings read(const TIniFile& ini, std::string* error);
};

// The event code ("mqtt", "web-status-not-started", "message") and severity ("info", "warning")
// of a message text, as the messages topic carries them.
std::pair<std::string, std::string> MqttMessageKind(const std::string& text);

// Topic-safe form of an instrument name: '/', '+', '#' and control characters become '_'.
std::string MqttTopicName(const std::string& name);

class TMqttPublisher {
public:
    TMqttPublisher(TMqttSettings settings, TStatusSources sources, std::string version);
    ~TMqttPublisher();
    TMqttPublisher(const TMqttPublisher&) = delete;
    TMqttPublisher& operator=(const TMqttPublisher&) = delete;

    // Starts the publisher thread. Rows that exist now are published from their next stored slot
    // on; rows started later from their first slot.
    void start();
    // Publishes what is still pending for at most waitMs of real time, says "offline" and stops.
    void stop(int waitMs = 3000);

    // Tick thread, after the rows' store: no wait, no lock.
    void onTick() { m_tickPending.store(true, std::memory_order_release); }

    // For tests and the status: connected now, messages sent but not yet acknowledged, slots
    // acknowledged so far, slots skipped because the backlog was full.
    bool connected() const { return m_connected.load(); }
    int unacknowledged() const { return m_unacked.load(); }
    long slotsAcknowledged() const { return m_slotsAcked.load(); }
    long slotsSkipped() const { return m_slotsSkipped.load(); }
    // Connection attempts that failed (or connections lost) since the start.
    long failedAttempts() const { return m_failedAttempts.load(); }
    // True when every stored slot and message has been acknowledged by the broker.
    bool idle() const;
    // The publisher's state for the web status (any thread): enabled, state ("connecting",
    // "connected", "failing"), reason and since when, slots waiting, acknowledged and skipped.
    QJsonObject statusJson() const;

    std::string topic(const std::string& tail) const;

private:
    struct Cursor {
        int acked = 0;            // slots 1..acked were acknowledged by the broker
        int sent = 0;             // slots 1..sent were handed to the broker
        std::set<int> ackedAhead; // acknowledged beyond acked (acknowledgements out of order)
    };
    struct InFlight {
        int uniqueNr = 0; // 0: not a slot
        int slot = 0;
        std::string message; // a message text (sent again after a lost connection)
    };

    void run();
    bool connectOnce();
    void dropConnection();
    void publishCells(bool all);
    // The rows' metadata topics: every row on a new connection (all), else the rows that changed.
    void publishMeta(bool all);
    void publishDiscovery();
    // Hands the rows' new slots to the broker (when connected). applyBacklog: the broker was
    // away, so the oldest waiting slots beyond the backlog are skipped with a message.
    void publishSlots(bool applyBacklog);
    void publishMessages();
    bool publish(const std::string& topic, const QByteArray& payload, bool retain, InFlight what);
    void collectMessages();
    void onConnect(int rc);
    void onDisconnect(int rc);
    void onPublish(int mid);
    void note(const std::string& text, bool toMessages);
    // A connection attempt failed or a connection was lost: traced each time, a message when
    // publishing was working (or had not yet worked) before.
    void connectionFailed(const std::string& reason);
    void connectionWorks();
    void setState(const std::string& state, const std::string& reason);
    void readCursorFile();
    void saveCursors(bool now);
    QByteArray statusPayload(bool online) const;

    TMqttSettings m_settings;
    TStatusSources m_sources;
    std::string m_version;
    std::string m_base; // "oxvina/<instrument>/"

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_flushMs{0};
    std::atomic<bool> m_tickPending{true};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_unacked{0};
    std::atomic<long> m_slotsAcked{0};
    std::atomic<long> m_slotsSkipped{0};
    std::atomic<bool> m_pendingWork{true};
    std::atomic<long> m_waiting{0};
    std::atomic<long> m_failedAttempts{0}; // slots stored and not yet acknowledged, over every row

    mutable std::mutex
        m_stateMutex; // guards the three below: written by the publisher thread, read by the web status
    std::string m_state = "connecting";
    std::string m_stateReason;
    TDateTime m_stateSince = 0;

    // Everything below belongs to the publisher thread (libmosquitto's callbacks run inside its
    // mosquitto_loop call), except m_startCursors and the first entries of m_cursors, written by
    // start() before the thread exists.
    mosquitto* m_mosq = nullptr;
    bool m_justConnected = false;
    std::map<int, int> m_startCursors;      // UniqueNr -> last slot stored before the start
    std::map<int, Cursor> m_cursors;        // UniqueNr -> what the broker has of the row
    std::map<int, InFlight> m_inFlight;     // message id -> what it carries
    std::map<int, QJsonObject> m_lastCells; // cell -> what was published last
    std::map<int, QJsonObject> m_lastMeta;  // UniqueNr -> the metadata published last
    int m_messagesSeen = 0;                 // the message list's total at the last look
    std::deque<std::string> m_messages;     // messages not yet handed to the broker (bounded)
    long m_messagesDropped = 0;
    bool m_failing = false; // publishing stopped and said so; cleared by the next connection
    bool m_everConnected = false;
    std::string m_attemptReason; // why the current attempt failed, as soon as it is known
    std::string m_lastLogError;  // libmosquitto's last error line (TLS details)
    bool m_cursorsDirty = false;
    std::int64_t m_cursorsSavedMs = 0; // steady real time of the last save
    bool m_cursorSaveFailed = false;
};

} // namespace oxv
