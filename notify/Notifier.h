// Notifications of operator events (alarms, series started/ended, file errors, polls missing) to
// the lab: desktop notifications, e-mail, an HTTP webhook. post() only queues; one worker thread
// sends, retries with backoff and keeps a flood down (one message per event kind and cell per
// rate-limit window, then a summary of what was held back).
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
    int rateLimitMin = 15;
    int retries = 3;
    int retryDelaySec = 10; // doubled at every further attempt
    std::string home;       // told in every message (which installation)
    // From the secrets file, never traced.
    std::string smtpPassword;
    std::string webhookToken;

    static TNotifySettings read(const TIniFile& ini);
    // Writes the [Notify] keys (never the secrets); false when the file could not be written.
    bool write(TIniFile& ini) const;
};

// The secrets file's name in the home directory.
constexpr const char* kNotifySecretsFileName = "OxvinaNT.Secrets";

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

    TNotifier(std::vector<std::unique_ptr<TNotifyChannel>> channels, const TNotifySettings& settings);
    ~TNotifier();
    TNotifier(const TNotifier&) = delete;
    TNotifier& operator=(const TNotifier&) = delete;

    // Any thread; never blocks on sending (takes the queue's lock only to append).
    void post(TNotifyEvent event);
    // Waits until everything queued was handled (sent, failed or held back) and sends the summaries
    // whose window has ended; false when that took longer than maxMs of real time.
    bool flush(int maxMs);
    // Sends what is queued (bounded) and ends the worker.
    void stop();

    // Any thread: the channels and settings from the next message on (the worker takes them over
    // between two messages; the rate-limit windows stay).
    void reconfigure(std::vector<std::unique_ptr<TNotifyChannel>> channels, const TNotifySettings& settings);
    std::size_t channelCount() const;
    struct Stats {
        int sent = 0;      // messages that went out on a channel
        int failed = 0;    // messages given up on a channel after the retries
        int held = 0;      // events held back by the rate limit
        int summaries = 0; // summaries posted for held-back events
    };
    Stats stats() const;

private:
    void run();
    void deliver(const TNotifyEvent& event, bool stopping);
    void summariesDue(bool all);

    void takeNext(); // worker, m_mutex held

    std::vector<std::unique_ptr<TNotifyChannel>> m_channels; // used by the worker only
    TNotifySettings m_settings;                              // written by the worker only (takeNext)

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
