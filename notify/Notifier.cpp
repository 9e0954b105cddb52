/*
 * Turns posted events into messages on the configured channels, and reads and writes the settings,
 * secrets and outbox files this needs. An event goes from post() into m_queue; run() takes it out
 * under m_mutex, holds it back or passes it to accept(), which gives it a uid, appends it to the
 * outbox and puts it in m_pending. deliverDue() then offers the pending messages to each channel
 * and drops those that all channels are done with. The queue, windows, counters and handed-over
 * settings are shared under m_mutex; the pending list, channel states and outbox belong to the
 * worker, so files and sends are handled with the mutex released.
 */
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace oxv {

namespace {
void trace(const std::string& text) {
    Trace("Notify", text, true);
}
} // namespace

// These names are also stored in the outbox and form part of the rate-limit key. Renaming one
// makes loadOutbox() skip the lines an earlier run wrote with the old name.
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
    // Reached only by a value outside the enum; kindFromName() does not accept this name back.
    return "event";
}

// Fills only what the ini file holds; home, outbox file and secrets stay empty until
// ReadNotifySettings() adds them. Numbers out of range are pulled to the nearest limit instead of
// being refused: RetryFor(h)=0 becomes 1, RetryDelay(sec)=5000 becomes 3600, and a negative
// RateLimit(min) becomes 0, which turns the rate limit off.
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
    s.smtpPlainLogin = ini.readFlag("Notify", "SmtpPlainLogin", false);
    s.rateLimitMin = std::max(0, ini.readInteger("Notify", "RateLimit(min)", 15));
    s.retryHours = std::clamp(ini.readInteger("Notify", "RetryFor(h)", 24), 1, 720);
    s.retryDelaySec = std::clamp(ini.readInteger("Notify", "RetryDelay(sec)", 10), 0, 3600);
    return s;
}

// The comparison is with the values after read() has limited them. If the file says
// RetryFor(h)=9999, read() gives 720, so saving an unchanged 720 leaves the 9999 in the file.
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
    flag("SmtpPlainLogin", smtpPlainLogin, was.smtpPlainLogin);
    number("RateLimit(min)", rateLimitMin, was.rateLimitMin);
    number("RetryFor(h)", retryHours, was.retryHours);
    number("RetryDelay(sec)", retryDelaySec, was.retryDelaySec);
    if (changed.empty())
        return true;
    TIniFile::Batch batch(ini);
    for (const auto& [key, value] : changed)
        ini.writeString("Notify", key, value);
    return ini.save();
}

// A missing file counts as success with an empty map, so callers need not tell "no secrets" from
// "no file". On a refused file the map is empty too, as it is cleared first.
bool ReadSecrets(const std::string& fileName, std::map<std::string, std::string>& out, std::string& error) {
    out.clear();
    // O_NOFOLLOW makes the open fail when the name itself is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs this process starts.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return true; // no secrets configured
        error = fileName + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Checked on the open descriptor, so that the file tested is the very one read below, even if
    // the name is replaced meanwhile. 077 covers all group and other bits: mode 0640 leaves 040
    // and is refused, 0600 leaves 0. The owner must also be the effective user.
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
        // Accepts files with CR LF line ends; otherwise the CR would become part of the secret.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos || Trim(line).rfind(';', 0) == 0 || Trim(line).rfind('#', 0) == 0)
            continue;
        // The key is trimmed but the value is kept as it stands, since blanks may belong to a
        // secret. Only the first '=' separates, so "WebhookToken=a=b" gives "a=b". A key given
        // twice keeps its last value.
        out[Trim(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return true;
}

std::string NotifySecretsFile(const THome& home) {
    return home.path(kNotifySecretsFileName);
}

// The settings, home and outbox file are filled in before the secrets are read, so they are usable
// even when this returns false. A secret that is not in the file becomes an empty string.
bool ReadNotifySettings(const TIniFile& ini, const THome& home, TNotifySettings& out, std::string& warning) {
    out = TNotifySettings::read(ini);
    out.home = home.dir();
    out.outboxFile = home.path(kNotifyOutboxFileName);
    std::map<std::string, std::string> secrets;
    if (!ReadSecrets(NotifySecretsFile(home), secrets, warning))
        return false;
    out.smtpPassword = secrets["SmtpPassword"];
    out.webhookToken = secrets["WebhookToken"];
    return true;
}

// Reads the whole file, changes one entry and writes everything anew. A file that ReadSecrets()
// refuses is therefore left as it is, while comments and lines without '=' are lost and the keys
// come out sorted.
bool WriteSecret(const std::string& fileName, const std::string& key, const std::string& value,
                 std::string& error) {
    std::map<std::string, std::string> secrets;
    if (!ReadSecrets(fileName, secrets, error))
        return false;
    // A '=' in the key would move the place where ReadSecrets() splits the line, and a line end in
    // either part would start another entry.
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
    // The temporary file is in the same directory as the target, because rename() replaces a file
    // atomically only within one file system.
    const std::string tmp = fileName + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = tmp + ": " + std::strerror(errno);
        return false;
    }
    // The mode given to open() counts only when the file is created; fchmod() also covers a
    // temporary file left over with other rights. The data is synced before the rename, so that
    // the final name does not come to stand for content not yet on disk.
    const bool ok = ::fchmod(fd, 0600) == 0 &&
                    ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    ::fsync(fd) == 0;
    // Kept now because close() may change errno. Below, ok means that the rename failed and errno
    // is its own; otherwise err tells which earlier step failed.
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

// The kind Test is exempt from the rate limit in run(), so repeated tests are not held back.
TNotifyEvent NotifyTestEvent(const std::string& home) {
    return TNotifyEvent{TNotifyKind::Test,
                        0,
                        "",
                        "Test message",
                        "A test message from Oxvina (" + home +
                            "). If you read this, the notifications work.",
                        CurrentTime()};
}

namespace {

// A field of an outbox line: tabs, line ends and backslashes escaped.
std::string escapeField(const std::string& text) {
    // The backslash has to be escaped as well: a text with a real backslash followed by 't' would
    // otherwise come back from the outbox as a tab.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// The reverse of escapeField(). An unknown escape gives the character after the backslash, which
// also turns a doubled backslash into one; a single backslash at the very end is kept.
std::string unescapeField(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Returns at least one field, even for an empty line, so loadOutbox() can look at f[0] without a
// check. Empty fields are kept: an event without a topic still has its eight fields.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', from);
        out.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos)
            return out;
        from = tab + 1;
    }
}

// Searches by NotifyKindName() so that the names are spelled in one place. A new kind must be
// added to this list too, or its outbox lines are skipped at the next start. When nothing matches,
// kind is left unchanged.
bool kindFromName(const std::string& name, TNotifyKind& kind) {
    for (TNotifyKind k :
         {TNotifyKind::Alarm, TNotifyKind::SeriesStarted, TNotifyKind::SeriesEnded, TNotifyKind::FileError,
          TNotifyKind::NoPoll, TNotifyKind::Verdict, TNotifyKind::Test, TNotifyKind::Summary})
        if (name == NotifyKindName(k)) {
            kind = k;
            return true;
        }
    return false;
}

// Makes the eight tab-separated fields that loadOutbox() expects; a change here must be made there
// as well. The time is in days, so eight decimals keep it to about a millisecond (0.00000001 day
// is 0.000864 s).
std::string eventLine(const TNotifyEvent& e, std::uint64_t id) {
    char time[32];
    std::snprintf(time, sizeof time, "%.8f", e.time);
    return "E\t" + std::to_string(id) + "\t" + NotifyKindName(e.kind) + "\t" + std::to_string(e.cell) + "\t" +
           time + "\t" + escapeField(e.topic) + "\t" + escapeField(e.subject) + "\t" + escapeField(e.text);
}

// The first field of the outbox's head line; the second is the stamp that the uids of its messages
// begin with.
constexpr const char* kOutboxHeader = "oxvina-outbox 1";

} // namespace

// Channels are told apart by name alone, here and in m_channelStates. Two channels with the same
// name would share one entry, and the second would be skipped as done.
bool TNotifier::TPending::doneBy(const std::string& channel) const {
    return std::find(done.begin(), done.end(), channel) != done.end();
}

// The outbox is loaded before the thread starts, so loadOutbox() can use the worker's members
// without a lock, and the messages taken over stand ahead of new ones.
TNotifier::TNotifier(std::vector<std::unique_ptr<TNotifyChannel>> channels, const TNotifySettings& settings)
    : m_channels(std::move(channels)), m_settings(settings), m_channelCount(m_channels.size()) {
    loadOutbox();
    m_worker = std::thread([this] { run(); });
}

// The messages a controller accepted and not every channel had: taken over in their order, the
// file written anew with them alone. A line that cannot be read is skipped (and traced).
void TNotifier::loadOutbox() {
    char stamp[32];
    // Start time and process id in hex make a stamp for a new outbox, so that ids counting from 1
    // again still give new uids. A head line in an existing file replaces it, which keeps the uids
    // of its messages the same after a restart.
    std::snprintf(stamp, sizeof stamp, "%llx.%x", static_cast<unsigned long long>(std::time(nullptr)),
                  static_cast<unsigned>(::getpid()));
    m_outboxStamp = stamp;
    if (m_settings.outboxFile.empty())
        return;
    std::string text;
    if (!ReadWholeFile(m_settings.outboxFile, text)) {
        if (::access(m_settings.outboxFile.c_str(), F_OK) == 0)
            trace("... the outbox [" + m_settings.outboxFile + "] cannot be read: " + std::strerror(errno));
        return;
    }
    std::istringstream in(text);
    int skipped = 0;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = splitTabs(line);
        if (f[0].rfind(kOutboxHeader, 0) == 0 && f.size() == 2) {
            m_outboxStamp = f[1];
        } else if (f[0] == "E" && f.size() == 8) {
            TPending p;
            const std::uint64_t id = std::strtoull(f[1].c_str(), nullptr, 10);
            // Ids start at 1, and strtoull() gives 0 for text that is no number, so 0 marks a
            // damaged line.
            if (id == 0 || !kindFromName(f[2], p.event.kind)) {
                ++skipped;
                continue;
            }
            p.event.cell = std::atoi(f[3].c_str());
            p.event.time = std::strtod(f[4].c_str(), nullptr);
            p.event.topic = unescapeField(f[5]);
            p.event.subject = unescapeField(f[6]);
            p.event.text = unescapeField(f[7]);
            p.event.uid = m_outboxStamp + "." + f[1];
            // New ids continue above the highest one loaded: after a line with id 7 the next
            // message gets 8.
            m_nextId = std::max(m_nextId, id + 1);
            m_pending.push_back(std::move(p));
        } else if ((f[0] == "D" || f[0] == "G") && f.size() == 3) {
            // "D" (delivered) and "G" (given up) mean the same here: this channel is finished with
            // the message. The message's "E" line stands earlier in the file, because accept()
            // appends it before any attempt to send.
            const std::string uid = m_outboxStamp + "." + f[1];
            for (TPending& p : m_pending)
                if (p.event.uid == uid)
                    p.done.push_back(f[2]);
        } else if (!line.empty()) {
            ++skipped;
        }
    }
    if (skipped > 0)
        trace("... the outbox [" + m_settings.outboxFile + "]: " + std::to_string(skipped) +
              " line(s) that cannot be read were skipped");
    m_stats.loaded = static_cast<int>(m_pending.size());
    m_stats.pending = m_stats.loaded;
    if (!m_pending.empty())
        trace("... " + std::to_string(m_pending.size()) + " notification(s) not yet sent taken over from [" +
              m_settings.outboxFile + "]");
    // Drops skipped lines, and removes the file when there is nothing to take over.
    rewriteOutbox();
}

// Replaces the file by the current m_pending, or removes it when that is empty; the next
// appendOutbox() then creates it again with a head line. Given-up channels are written as "D",
// which loads the same way as "G".
void TNotifier::rewriteOutbox() {
    if (m_settings.outboxFile.empty())
        return;
    if (m_pending.empty()) {
        if (::unlink(m_settings.outboxFile.c_str()) != 0 && errno != ENOENT)
            trace("... the outbox [" + m_settings.outboxFile +
                  "] cannot be removed: " + std::strerror(errno));
        return;
    }
    std::string text = std::string(kOutboxHeader) + "\t" + m_outboxStamp + "\n";
    for (const TPending& p : m_pending) {
        // The stamp contains a dot itself, so the id is what follows the last one: "65a.1f.12"
        // gives "12".
        const std::string id = p.event.uid.substr(p.event.uid.rfind('.') + 1);
        text += eventLine(p.event, std::strtoull(id.c_str(), nullptr, 10)) + "\n";
        for (const std::string& c : p.done)
            text += "D\t" + id + "\t" + c + "\n";
    }
    std::string why;
    if (!WriteFileAtomically(m_settings.outboxFile, text, &why))
        trace("... the outbox [" + m_settings.outboxFile + "] cannot be written: " + why);
}

// Appended and synced line by line: what was accepted or sent before a crash is known afterwards.
void TNotifier::appendOutbox(const std::string& line) {
    if (m_settings.outboxFile.empty())
        return;
    // A new file needs its head line first. It goes out in the same write as the entry, because
    // without the stamp the next start would give the messages other uids.
    const bool fresh = ::access(m_settings.outboxFile.c_str(), F_OK) != 0;
    const std::string text =
        (fresh ? std::string(kOutboxHeader) + "\t" + m_outboxStamp + "\n" : "") + line + "\n";
    const int fd = ::open(m_settings.outboxFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    ::fdatasync(fd) == 0;
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    if (ok) {
        if (m_outboxFailed)
            trace("... the outbox [" + m_settings.outboxFile + "] is written again");
        m_outboxFailed = false;
        return;
    }
    // Reported once when the failure begins, not for each line; the flag is cleared by the next
    // append that succeeds, and a later failure is then reported again.
    if (!m_outboxFailed) {
        const std::string text2 = "The notifications' outbox " + m_settings.outboxFile +
                                  " cannot be written (" + std::strerror(err) +
                                  "): unsent notifications are kept in memory only";
        trace("... " + text2);
        AddMessage(text2, true);
    }
    m_outboxFailed = true;
}

// Only leaves the new channels and settings for takeNext(), since the worker may be sending on the
// old ones. A second call before the worker takes them replaces the first. channelCount() gives
// the new number at once.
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

// Pending messages stay and keep their lists of finished channels, so a new channel with the same
// name as an old one does not repeat what that one had sent.
void TNotifier::takeNext() {
    if (!m_hasNext)
        return;
    m_hasNext = false;
    // The old channels end here, on the worker that used them; none is sending now.
    m_channels = std::move(m_nextChannels);
    m_nextChannels.clear();
    const std::string outbox = m_settings.outboxFile;
    m_settings = m_nextSettings;
    if (m_settings.outboxFile.empty())
        m_settings.outboxFile = outbox; // the dialog's settings name no file: the outbox stays
    m_nextSettings = TNotifySettings{};
    m_channelStates.clear(); // new channels are tried at once
}

TNotifier::~TNotifier() {
    stop();
}

// Events posted after stop() are dropped without being counted. With a full queue the oldest event
// makes room for the new one and counts as failed.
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

// The flag wakes the worker even when the queue is empty, and run() clears it only after a round
// that left nothing queued or due. m_busy covers events already taken from the queue but not yet
// dealt with. Also returns true once the notifier is stopping.
bool TNotifier::flush(int maxMs) {
    std::unique_lock lock(m_mutex);
    m_flushSummaries = true;
    m_wake.notify_one();
    return m_idle.wait_for(lock, std::chrono::milliseconds(maxMs),
                           [this] { return (m_queue.empty() && !m_busy && !m_flushSummaries) || m_stop; });
}

// Can be called again, as the destructor does after an explicit stop. The join must come after the
// lock is released, because run() needs m_mutex to finish its last round.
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

// Worker, m_mutex not held.
void TNotifier::accept(std::vector<TNotifyEvent> events) {
    for (TNotifyEvent& e : events) {
        const std::uint64_t id = m_nextId++;
        e.uid = m_outboxStamp + "." + std::to_string(id);
        // Written and synced before the first attempt to send, so a crash in between leaves the
        // message to the next start. Without channels deliverDue() drops the message in the same
        // round, and nothing need be stored.
        if (!m_channels.empty())
            appendOutbox(eventLine(e, id));
        m_pending.push_back(TPending{std::move(e), {}});
    }
    // A channel away for very long with a flood meanwhile: the oldest go first (and are counted).
    if (m_pending.size() > kMaxPending) {
        const std::size_t drop = m_pending.size() - kMaxPending;
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(drop));
        trace("... " + std::to_string(drop) + " unsent notification(s) dropped: more than " +
              std::to_string(kMaxPending) + " waiting");
        // Takes the dropped messages out of the file too; otherwise they would come back at the
        // next start.
        rewriteOutbox();
        std::lock_guard lock(m_mutex);
        m_stats.failed += static_cast<int>(drop);
    }
}

// Tells whether a channel not in its retry pause still lacks a message. While this holds, run()
// does not report itself idle, so flush() goes on waiting.
bool TNotifier::anyDue() const {
    const std::int64_t now = clock().steadyMs();
    for (const auto& c : m_channels) {
        const auto it = m_channelStates.find(c->name());
        if (it != m_channelStates.end() && now < it->second.nextTryMs)
            continue;
        for (const TPending& p : m_pending)
            if (!p.doneBy(c->name()))
                return true;
    }
    return false;
}

// A failing channel gives up on every message it could not send for RetryFor(h).
void TNotifier::giveUpOld(const std::string& channel, const std::string& error) {
    // The age counts from the event's own time, in days: 0.5 is 12 h and is kept with the default
    // of 24 h, 1.5 is 36 h and is given up. As this runs only after a failed attempt, an old
    // message taken over at a start is still tried first.
    const TDateTime now = clock().now();
    for (TPending& p : m_pending) {
        if (p.doneBy(channel) || (now - p.event.time) * 24.0 < m_settings.retryHours)
            continue;
        p.done.push_back(channel);
        const std::string id = p.event.uid.substr(p.event.uid.rfind('.') + 1);
        appendOutbox("G\t" + id + "\t" + channel);
        const std::string text = "Notification by " + channel + " failed for " +
                                 std::to_string(m_settings.retryHours) +
                                 " h and was given up: " + p.event.subject + " (" + error + ")";
        trace("... " + text);
        AddMessage(text, true); // not under m_mutex: post() never waits for the message file
        std::lock_guard lock(m_mutex);
        ++m_stats.failed;
    }
}

// What one channel has not had yet, in order, until an attempt fails; true when it sent any.
bool TNotifier::deliverOn(TNotifyChannel& channel, bool stopping) {
    const std::string name = channel.name();
    TChannelState& st = m_channelStates[name];
    const std::int64_t now = clock().steadyMs();
    // A stop ignores the pause, so each channel gets a last attempt even in the middle of a long
    // one.
    if (now < st.nextTryMs && !stopping)
        return false;
    bool any = false;
    for (TPending& p : m_pending) {
        if (p.doneBy(name))
            continue;
        std::string error;
        if (!channel.send(p.event, error)) {
            // Only the first failure in a row goes to the message list; later ones are just
            // traced, so that a long outage does not fill the list.
            if (!st.failing) {
                const std::string text = "Notification by " + name + " failed: " + error +
                                         "; tried again for up to " + std::to_string(m_settings.retryHours) +
                                         " h";
                trace("... " + text);
                AddMessage(text, true);
            } else {
                trace("... " + name + ": attempt failed again: " + error);
            }
            st.failing = true;
            // With the default of 10 s the pauses are 10, 20, 40, 80, 160, 320 and then 600 s, as
            // 640 is above the maximum. A setting of 0 still waits 1 s, as a delay of 0 stands for
            // "no failure yet".
            st.delayMs = st.delayMs == 0
                             ? std::max(1000, m_settings.retryDelaySec * 1000)
                             : std::min(st.delayMs * 2, TNotifySettings::kMaxRetryDelaySec * 1000);
            // The clock is read again because the attempt itself may have taken long; the pause
            // counts from its end.
            st.nextTryMs = clock().steadyMs() + st.delayMs;
            giveUpOld(name, error);
            // Later messages are not tried after a failure, which keeps their order on this
            // channel.
            return any;
        }
        if (st.failing) {
            trace("... " + name + " works again: the notifications kept are sent");
            AddMessage("Notification by " + name + " works again: the notifications kept are sent", true);
        }
        // One success ends the failing state and the pause; the next failure starts again with the
        // first delay.
        st = TChannelState{};
        any = true;
        p.done.push_back(name);
        // Noted only after the send succeeded. A crash between the two sends the message again
        // after the restart, with the same uid.
        appendOutbox("D\t" + p.event.uid.substr(p.event.uid.rfind('.') + 1) + "\t" + name);
        std::lock_guard lock(m_mutex);
        ++m_stats.sent;
    }
    return any;
}

// While stopping, one attempt per channel, so that the stop is not held up by a server that is
// gone; what is not sent stays in the outbox for the next start.
void TNotifier::deliverDue(bool stopping) {
    for (const auto& channel : m_channels)
        deliverOn(*channel, stopping);
    const std::size_t before = m_pending.size();
    // A message leaves the list once every present channel is done with it. With no channels
    // all_of() is true, so nothing piles up.
    std::erase_if(m_pending, [this](const TPending& p) {
        return std::all_of(m_channels.begin(), m_channels.end(),
                           [&p](const auto& c) { return p.doneBy(c->name()); });
    });
    if (m_pending.empty() && before > 0)
        rewriteOutbox(); // everything had: the file goes
    std::lock_guard lock(m_mutex);
    m_stats.pending = static_cast<int>(m_pending.size());
}

// With m_mutex held: the summaries of windows that have ended (all: every window with held events).
void TNotifier::summariesDue(bool all) {
    const std::int64_t now = clock().steadyMs();
    // Widened before multiplying, as a large number of minutes in milliseconds does not fit an
    // int; 15 min are 900000 ms. With a limit of 0 every window counts as ended.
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
        // The window goes even when it held nothing, so the next event of its kind, topic and cell
        // is sent at once and opens a new one.
        it = m_windows.erase(it);
    }
}

// Holds m_mutex throughout, except while waiting and during accept(), deliverDue() and anyDue().
// Each round takes over new settings first, so that the windows are judged by the new limit, and
// then queues the summaries, which the loop below picks up in the same round.
void TNotifier::run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        // The worker looks at the rate-limit windows and the retries every second of real time.
        m_wake.wait_for(lock, std::chrono::seconds(1),
                        [this] { return m_stop || m_flushSummaries || m_hasNext || !m_queue.empty(); });
        takeNext();
        summariesDue(m_stop);
        // The rate limit, then the accepted ones into the outbox (outside the lock: post() never
        // waits for the file).
        std::vector<TNotifyEvent> accepted;
        while (!m_queue.empty()) {
            TNotifyEvent e = std::move(m_queue.front());
            m_queue.pop_front();
            // Summaries must pass freely, or the limit would hold back its own reports.
            if (e.kind != TNotifyKind::Summary && e.kind != TNotifyKind::Test &&
                m_settings.rateLimitMin > 0) {
                const auto key = std::make_pair(std::string(NotifyKindName(e.kind)) + "/" + e.topic, e.cell);
                auto it = m_windows.find(key);
                if (it != m_windows.end()) {
                    // Only the count and the newest event are kept. Of five equal alarms in one
                    // window the first is sent, and the summary says "4 more" with the text of the
                    // fifth.
                    ++it->second.held;
                    it->second.last = std::move(e);
                    ++m_stats.held;
                    continue;
                }
                m_windows[key].startMs = clock().steadyMs();
            }
            accepted.push_back(std::move(e));
        }
        // Read while the lock is held, so that the whole round acts on one value. As post()
        // refuses events once m_stop is set, the loop above has emptied the queue for good when
        // this is true.
        const bool stopping = m_stop;
        m_busy = true;
        lock.unlock();
        accept(std::move(accepted));
        deliverDue(stopping);
        const bool due = !stopping && anyDue();
        lock.lock();
        m_busy = false;
        if (stopping)
            break;
        if (due || !m_queue.empty())
            continue; // another round at once (a channel that works sends its backlog)
        if (m_flushSummaries) {
            m_flushSummaries = false;
        }
        m_idle.notify_all();
    }
    // Wakes a flush() still waiting when the worker ends.
    m_idle.notify_all();
}

} // namespace oxv
