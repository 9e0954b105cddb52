#include "Notifier.h"

#include "Home.h"
#include "IniFile.h"
#include "Messages.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace oxv {

namespace {
void trace(const std::string& text) {
    Trace("Notify", text, true);
}
} // namespace

const char* NotifyKindName(TNotifyKind kind) {
    switch (kind) {
    case TNotifyKind::Alarm:
        return "alarm";
    case TNotifyKind::SeriesStarted:
        return "series-started";
    case TNotifyKind::SeriesEnded:
        return "series-ended";
    case TNotifyKind::FileError:
        return "file-error";
    case TNotifyKind::NoPoll:
        return "no-poll";
    case TNotifyKind::Verdict:
        return "verdict";
    case TNotifyKind::Test:
        return "test";
    case TNotifyKind::Summary:
        return "summary";
    }
    return "event";
}

TNotifySettings TNotifySettings::read(const TIniFile& ini) {
    TNotifySettings s;
    s.desktop = ini.readFlag("Notify", "Desktop", false);
    s.smtpUrl = Trim(ini.readString("Notify", "SmtpUrl", ""));
    s.smtpStartTls = ini.readFlag("Notify", "SmtpStartTLS", true);
    s.smtpUser = ini.readString("Notify", "SmtpUser", "");
    s.smtpCaFile = ini.readString("Notify", "SmtpCaFile", "");
    s.mailFrom = Trim(ini.readString("Notify", "MailFrom", ""));
    s.mailTo = Trim(ini.readString("Notify", "MailTo", ""));
    s.webhookUrl = Trim(ini.readString("Notify", "WebhookUrl", ""));
    s.rateLimitMin = std::max(0, ini.readInteger("Notify", "RateLimit(min)", 15));
    s.retries = std::clamp(ini.readInteger("Notify", "Retries", 3), 1, 10);
    s.retryDelaySec = std::clamp(ini.readInteger("Notify", "RetryDelay(sec)", 10), 0, 3600);
    return s;
}

bool TNotifySettings::write(TIniFile& ini) const {
    // Only what differs from what the file says (or means by its defaults): a file without
    // [Notify] stays untouched while nothing is switched on.
    const TNotifySettings was = read(ini);
    std::vector<std::pair<const char*, std::string>> changed;
    auto flag = [&](const char* key, bool now, bool before) {
        if (now != before)
            changed.emplace_back(key, now ? "-1" : "0");
    };
    auto text = [&](const char* key, const std::string& now, const std::string& before) {
        if (now != before)
            changed.emplace_back(key, now);
    };
    auto number = [&](const char* key, int now, int before) {
        if (now != before)
            changed.emplace_back(key, std::to_string(now));
    };
    flag("Desktop", desktop, was.desktop);
    text("SmtpUrl", smtpUrl, was.smtpUrl);
    flag("SmtpStartTLS", smtpStartTls, was.smtpStartTls);
    text("SmtpUser", smtpUser, was.smtpUser);
    text("SmtpCaFile", smtpCaFile, was.smtpCaFile);
    text("MailFrom", mailFrom, was.mailFrom);
    text("MailTo", mailTo, was.mailTo);
    text("WebhookUrl", webhookUrl, was.webhookUrl);
    number("RateLimit(min)", rateLimitMin, was.rateLimitMin);
    number("Retries", retries, was.retries);
    number("RetryDelay(sec)", retryDelaySec, was.retryDelaySec);
    if (changed.empty())
        return true;
    TIniFile::Batch batch(ini);
    for (const auto& [key, value] : changed)
        ini.writeString("Notify", key, value);
    return ini.save();
}

bool ReadSecrets(const std::string& fileName, std::map<std::string, std::string>& out, std::string& error) {
    out.clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return true; // no secrets configured
        error = fileName + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        error =
            fileName + " can be read by others than its owner (chmod 600 it and change the secrets in it)";
        return false;
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos || Trim(line).rfind(';', 0) == 0 || Trim(line).rfind('#', 0) == 0)
            continue;
        out[Trim(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return true;
}

std::string NotifySecretsFile(const THome& home) {
    return home.path(kNotifySecretsFileName);
}

bool ReadNotifySettings(const TIniFile& ini, const THome& home, TNotifySettings& out, std::string& warning) {
    out = TNotifySettings::read(ini);
    out.home = home.dir();
    std::map<std::string, std::string> secrets;
    if (!ReadSecrets(NotifySecretsFile(home), secrets, warning))
        return false;
    out.smtpPassword = secrets["SmtpPassword"];
    out.webhookToken = secrets["WebhookToken"];
    return true;
}

bool WriteSecret(const std::string& fileName, const std::string& key, const std::string& value,
                 std::string& error) {
    std::map<std::string, std::string> secrets;
    if (!ReadSecrets(fileName, secrets, error))
        return false;
    if (key.find_first_of("=\n\r") != std::string::npos || value.find_first_of("\n\r") != std::string::npos) {
        error = "a secret is one line";
        return false;
    }
    if (value.empty())
        secrets.erase(key);
    else
        secrets[key] = value;
    std::string text = "; secrets of the notifications, readable by the owner only\n";
    for (const auto& [k, v] : secrets)
        text += k + "=" + v + "\n";
    const std::string tmp = fileName + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = tmp + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::fchmod(fd, 0600) == 0 &&
                    ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), fileName.c_str()) != 0) {
        error = fileName + ": " + std::strerror(ok ? errno : err);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string UrlForTrace(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const auto hostStart = scheme + 3;
    const auto at = url.find('@', hostStart);
    const auto slash = url.find('/', hostStart);
    if (at == std::string::npos || (slash != std::string::npos && at > slash))
        return url;
    return url.substr(0, hostStart) + "***@" + url.substr(at + 1);
}

TNotifyEvent NotifyTestEvent(const std::string& home) {
    return TNotifyEvent{TNotifyKind::Test,
                        0,
                        "",
                        "Test message",
                        "A test message from Oxvina (" + home +
                            "). If you read this, the notifications work.",
                        CurrentTime()};
}

TNotifier::TNotifier(std::vector<std::unique_ptr<TNotifyChannel>> channels, const TNotifySettings& settings)
    : m_channels(std::move(channels)), m_settings(settings), m_channelCount(m_channels.size()) {
    m_worker = std::thread([this] { run(); });
}

void TNotifier::reconfigure(std::vector<std::unique_ptr<TNotifyChannel>> channels,
                            const TNotifySettings& settings) {
    {
        std::lock_guard lock(m_mutex);
        m_nextChannels = std::move(channels);
        m_nextSettings = settings;
        m_channelCount = m_nextChannels.size();
        m_hasNext = true;
    }
    m_wake.notify_one();
}

std::size_t TNotifier::channelCount() const {
    std::lock_guard lock(m_mutex);
    return m_channelCount;
}

void TNotifier::takeNext() {
    if (!m_hasNext)
        return;
    m_hasNext = false;
    // The old channels end here, on the worker that used them; none is sending now.
    m_channels = std::move(m_nextChannels);
    m_nextChannels.clear();
    m_settings = m_nextSettings;
    m_nextSettings = TNotifySettings{};
}

TNotifier::~TNotifier() {
    stop();
}

void TNotifier::post(TNotifyEvent event) {
    if (event.time == 0)
        event.time = clock().now();
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        if (m_queue.size() >= kMaxQueued) {
            m_queue.pop_front();
            ++m_stats.failed;
        }
        m_queue.push_back(std::move(event));
    }
    m_wake.notify_one();
}

bool TNotifier::flush(int maxMs) {
    std::unique_lock lock(m_mutex);
    m_flushSummaries = true;
    m_wake.notify_one();
    return m_idle.wait_for(lock, std::chrono::milliseconds(maxMs),
                           [this] { return (m_queue.empty() && !m_busy && !m_flushSummaries) || m_stop; });
}

void TNotifier::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stop && !m_worker.joinable())
            return;
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

TNotifier::Stats TNotifier::stats() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
}

// Runs on the worker with m_mutex not held.
// While stopping, one attempt each, so that the stop is not held up by a server that is gone.
void TNotifier::deliver(const TNotifyEvent& event, bool stopping) {
    const int attempts = stopping ? 1 : m_settings.retries;
    for (const auto& channel : m_channels) {
        std::string error;
        bool ok = false;
        int delayMs = m_settings.retryDelaySec * 1000;
        for (int attempt = 1; attempt <= attempts && !ok; ++attempt) {
            ok = channel->send(event, error);
            if (ok)
                break;
            trace("... " + channel->name() + ": attempt " + std::to_string(attempt) + " of " +
                  std::to_string(attempts) + " failed: " + error);
            if (attempt < attempts) {
                clock().sleepMs(delayMs);
                delayMs *= 2;
            }
        }
        std::lock_guard lock(m_mutex);
        if (ok) {
            ++m_stats.sent;
        } else {
            ++m_stats.failed;
            // Into the message list as well, where the operator looks.
            AddMessage("Notification by " + channel->name() + " failed: " + error, true);
        }
    }
}

// With m_mutex held: the summaries of windows that have ended (all: every window with held events).
void TNotifier::summariesDue(bool all) {
    const std::int64_t now = clock().steadyMs();
    const std::int64_t window = static_cast<std::int64_t>(m_settings.rateLimitMin) * 60'000;
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        Window& w = it->second;
        if (now - w.startMs < window && !all) {
            ++it;
            continue;
        }
        if (w.held > 0) {
            TNotifyEvent s;
            s.kind = TNotifyKind::Summary;
            s.cell = w.last.cell;
            s.time = clock().now();
            s.subject = std::to_string(w.held) + " more: " + w.last.subject;
            s.topic = w.last.topic;
            s.text = std::to_string(w.held) + " more message(s) of kind " + NotifyKindName(w.last.kind) +
                     (w.last.topic.empty() ? std::string() : " (" + w.last.topic + ")") +
                     (w.last.cell > 0 ? " for cell " + std::to_string(w.last.cell) : std::string()) +
                     " within " + std::to_string(m_settings.rateLimitMin) +
                     " min were held back; the last one:\n" + w.last.text;
            m_queue.push_back(std::move(s));
            ++m_stats.summaries;
        }
        it = m_windows.erase(it);
    }
}

void TNotifier::run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        // The worker looks at the rate-limit windows every second of real time.
        m_wake.wait_for(lock, std::chrono::seconds(1),
                        [this] { return m_stop || m_flushSummaries || m_hasNext || !m_queue.empty(); });
        takeNext();
        summariesDue(m_stop);
        if (m_flushSummaries && m_queue.empty()) {
            m_flushSummaries = false;
            m_idle.notify_all();
        }
        if (m_queue.empty()) {
            if (m_stop)
                break;
            m_idle.notify_all();
            continue;
        }
        TNotifyEvent e = std::move(m_queue.front());
        m_queue.pop_front();
        if (e.kind != TNotifyKind::Summary && e.kind != TNotifyKind::Test && m_settings.rateLimitMin > 0) {
            const auto key = std::make_pair(std::string(NotifyKindName(e.kind)) + "/" + e.topic, e.cell);
            auto it = m_windows.find(key);
            if (it != m_windows.end()) {
                ++it->second.held;
                it->second.last = std::move(e);
                ++m_stats.held;
                continue;
            }
            m_windows[key].startMs = clock().steadyMs();
        }
        m_busy = true;
        const bool stopping = m_stop;
        lock.unlock();
        deliver(e, stopping);
        lock.lock();
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
    m_idle.notify_all();
}

} // namespace oxv
