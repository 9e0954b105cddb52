// Notifications of operator events (alarms, series started/ended, file errors, polls missing) to
// the lab: desktop notifications, e-mail, an HTTP webhook. post() only queues; one worker thread
// keeps a flood down (one message per event kind and cell per rate-limit window, then a summary of
// what was held back), keeps every message it accepted in the outbox file until each channel has
// it (so that a server away for hours and a restart of the controller lose nothing), and sends
// them in order, retrying a failing channel with a growing pause until the message is older than
// RetryFor(h); then it gives up on it and says so in the message list.
#pragma once

#include "Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace oxv {

class TIniFile;
class THome;

enum class TNotifyKind { Alarm, SeriesStarted, SeriesEnded, FileError, NoPoll, Verdict, Test, Summary };
// "alarm", "series-started", ... (the JSON "kind" and the mail subject's tag)
const char* NotifyKindName(TNotifyKind kind);

struct TNotifyEvent {
    TNotifyKind kind = TNotifyKind::Test;
    int cell = 0; // display cell number; 0 = not about one cell
    // What the rate limit tells apart within a kind ("leakage", "device-lost", "device-back", ...);
    // empty: the kind alone.
    std::string topic;
    std::string subject; // one line
    std::string text;    // the message itself
    TDateTime time = 0;  // when it happened
    // Set when the notifier accepts it: the same on every attempt and after a restart (the mail's
    // Message-ID), unique per outbox.
    std::string uid = {};
};

// One way of telling the lab. send() runs on the notifier's worker thread only.
class TNotifyChannel {
public:
    virtual ~TNotifyChannel() = default;
    virtual std::string name() const = 0;
    // False with a reason (never containing a secret) when the message did not go out.
    virtual bool send(const TNotifyEvent& event, std::string& error) = 0;
};

// The [Notify] settings of OxvinaNT.Ini and the secrets from the owner-only secrets file.
struct TNotifySettings {
    bool desktop = false;
    std::string smtpUrl; // smtp://mail.example.org:587 (STARTTLS) or smtps://...:465
    bool smtpStartTls = true;
    std::string smtpUser;
    std::string smtpCaFile; // extra CA certificate of the lab's mail server
    std::string mailFrom;
    std::string mailTo; // addresses separated by ","
    std::string webhookUrl;
    // Login over a connection without TLS (SmtpStartTLS=0 on smtp://): refused unless this says so.
    bool smtpPlainLogin = false;
    int rateLimitMin = 15;
    int retryHours = 24;    // a message is given up when it could not be sent for so long
    int retryDelaySec = 10; // the first pause of a failing channel, doubled up to kMaxRetryDelaySec
    static constexpr int kMaxRetryDelaySec = 600;
    std::string home;       // told in every message (which installation)
    std::string outboxFile; // where accepted messages wait until sent; empty: in memory only
    // From the secrets file, never traced.
    std::string smtpPassword;
    std::string webhookToken;

    static TNotifySettings read(const TIniFile& ini);
    // Writes the [Notify] keys (never the secrets); false when the file could not be written.
    bool write(TIniFile& ini) const;
};

// The secrets file's name in the home directory.
constexpr const char* kNotifySecretsFileName = "OxvinaNT.Secrets";
// The outbox of the notifications in the home directory.
constexpr const char* kNotifyOutboxFileName = "OxvinaNT.Outbox";

// The secrets file: "key=value" lines, readable by the owner only. A file that others can read is
// refused (the secrets in it count as leaked); false with the reason.
bool ReadSecrets(const std::string& fileName, std::map<std::string, std::string>& out, std::string& error);
// Sets one secret, an empty value removes it (the file is created owner-only and replaced
// atomically).
bool WriteSecret(const std::string& fileName, const std::string& key, const std::string& value,
                 std::string& error);
// The secrets file of the notifications in a home directory.
std::string NotifySecretsFile(const THome& home);
// The [Notify] settings and the secrets of a home; false with a reason when the secrets file is
// refused (the settings are then used without secrets).
bool ReadNotifySettings(const TIniFile& ini, const THome& home, TNotifySettings& out, std::string& warning);
// The URL without user and password, for traces.
std::string UrlForTrace(const std::string& url);
// The webhook's body for an event: one line of JSON with the keys in this order,
// {"cell":7,"home":"...","host":"...","kind":"alarm","source":"oxvina","subject":"...","text":"...",
// "time":"2026-12-15T04:03:22","topic":"leakage"}; broken UTF-8 in a text becomes U+FFFD, one for
// each maximal part that is no character.
std::string WebhookBody(const TNotifyEvent& event, const std::string& host, const std::string& home);

class TNotifier {
public:
    static constexpr std::size_t kMaxQueued = 1000;
    static constexpr std::size_t kMaxPending = 10000; // accepted and waiting for a channel

    TNotifier(std::vector<std::unique_ptr<TNotifyChannel>> channels, const TNotifySettings& settings);
    ~TNotifier();
    TNotifier(const TNotifier&) = delete;
    TNotifier& operator=(const TNotifier&) = delete;

    // Any thread; never blocks on sending (takes the queue's lock only to append).
    void post(TNotifyEvent event);
    // Waits until everything queued was handled (sent, held back, or waiting for the retry of a
    // failing channel) and the attempts due by the clock were made, and sends the summaries whose
    // window has ended; false when that took longer than maxMs of real time.
    bool flush(int maxMs);
    // Sends what is queued (bounded) and ends the worker.
    void stop();

    // Any thread: the channels and settings from the next message on (the worker takes them over
    // between two messages; the rate-limit windows stay).
    void reconfigure(std::vector<std::unique_ptr<TNotifyChannel>> channels, const TNotifySettings& settings);
    std::size_t channelCount() const;
    struct Stats {
        int sent = 0;      // messages that went out on a channel
        int failed = 0;    // messages given up on a channel (retried for RetryFor(h)), or dropped
        int held = 0;      // events held back by the rate limit
        int summaries = 0; // summaries posted for held-back events
        int pending = 0;   // messages in the outbox that some channel has not had yet
        int loaded = 0;    // messages taken over from the outbox at the start
    };
    Stats stats() const;

private:
    struct TPending {
        TNotifyEvent event;
        std::vector<std::string> done; // channels that had it (or gave up on it)
        bool doneBy(const std::string& channel) const;
    };
    struct TChannelState {
        std::int64_t nextTryMs = 0;
        int delayMs = 0;
        bool failing = false;
    };
    void run();
    // Worker, m_mutex not held: the new messages into the outbox, then every channel that is due
    // sends what it has not had, in order.
    void accept(std::vector<TNotifyEvent> events);
    void deliverDue(bool stopping);
    bool deliverOn(TNotifyChannel& channel, bool stopping);
    void giveUpOld(const std::string& channel, const std::string& error);
    bool anyDue() const; // worker
    void summariesDue(bool all);
    void takeNext(); // worker, m_mutex held
    // The outbox file (worker only, besides the constructor).
    void loadOutbox();
    void appendOutbox(const std::string& line);
    void rewriteOutbox();

    std::vector<std::unique_ptr<TNotifyChannel>> m_channels; // used by the worker only
    TNotifySettings m_settings;                              // written by the worker only (takeNext)
    // Worker only (and the constructor before the worker starts).
    std::deque<TPending> m_pending;
    std::map<std::string, TChannelState> m_channelStates;
    std::uint64_t m_nextId = 1;
    std::string m_outboxStamp;
    bool m_outboxFailed = false;

    struct Window {
        std::int64_t startMs = 0;
        int held = 0;
        TNotifyEvent last;
    };
    // Guarded by m_mutex: written by post() (any thread) and the worker.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<TNotifyEvent> m_queue;
    std::map<std::pair<std::string, int>, Window> m_windows; // (kind/topic, cell) -> current window
    bool m_busy = false;
    bool m_stop = false;
    bool m_flushSummaries = false;
    Stats m_stats;
    std::size_t m_channelCount = 0;
    // What reconfigure() handed over, until the worker takes it.
    bool m_hasNext = false;
    std::vector<std::unique_ptr<TNotifyChannel>> m_nextChannels;
    TNotifySettings m_nextSettings;
    std::thread m_worker;
};

// The channels the settings switch on: desktop (only with a session bus), e-mail, webhook.
std::vector<std::unique_ptr<TNotifyChannel>> MakeNotifyChannels(const TNotifySettings& settings);

enum class TNotifyChannelKind { Desktop, Mail, Webhook };
// One channel from the settings, switched on or not (the "Send test" of a channel); null with the
// reason in words when it cannot work as set (no session bus, no server given).
std::unique_ptr<TNotifyChannel> MakeNotifyChannel(TNotifyChannelKind kind, const TNotifySettings& settings,
                                                  std::string& error);
// The message of a "Send test".
TNotifyEvent NotifyTestEvent(const std::string& home);

} // namespace oxv
