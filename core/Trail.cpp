// The audit trail's hashes, the audit log's lines and the writer thread (Trail.h); the side files'
// links are written by TrailChains.cpp.
#include "Trail.h"

#include "TrailFiles.h"

#include "Clock.h"
#include "Messages.h"
#include "NumTools.h"
#include "Trace.h"

#include <sodium.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace oxv {

namespace {

// Two lower-case digits per byte, high half first: 0xA7 gives "a7". The side files' reader accepts
// a link in lower case only, so the digit table must stay as it is.
std::string toHex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

// Takes both cases and gives -1 for a character that is no hex digit; ChainHash counts that as 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Belongs to the calling thread, so it has to be read before a job is queued: on the writer thread
// this variable is a different one. Empty means the default source given to open.
thread_local std::string t_source;

// Tabs separate the fields and line ends the entries, so neither may stand in a value. The
// backslash is doubled too; otherwise a typed backslash followed by t would come back as a tab.
std::string escapeField(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes escapeField. A backslash before another character gives that character, which also covers
// the doubled backslash; a single one at the very end is kept.
std::string unescapeField(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Milliseconds are dropped: 1500 gives "1970-01-01T00:00:01Z". The text holds no blank, which the
// side files rely on, as their records are split at blanks.
std::string utcText(std::int64_t unixMs) {
    const std::time_t t = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

} // namespace

// ----- hashes -----

std::string ChainHash(std::string_view prevHex, std::string_view line) {
    // Starts as zeros, so a prevHex shorter than 64 digits leaves the remaining bytes 0: "a7"
    // gives 167 followed by 31 zero bytes.
    unsigned char prev[32] = {};
    for (std::size_t i = 0; i < 32 && 2 * i + 1 < prevHex.size(); ++i) {
        const int hi = hexDigit(prevHex[2 * i]), lo = hexDigit(prevHex[2 * i + 1]);
        prev[i] = static_cast<unsigned char>((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
    }
    // No key, 32 bytes of output. The previous link goes in first and has a fixed length, so the
    // line's bytes cannot be confused with it. The line comes without its line end.
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 32);
    crypto_generichash_update(&st, prev, sizeof prev);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(line.data()), line.size());
    unsigned char out[32];
    crypto_generichash_final(&st, out, sizeof out);
    return toHex(out, sizeof out);
}

const std::string& ZeroChainHash() {
    static const std::string zero(64, '0');
    return zero;
}

std::string ContentHash(std::string_view text) {
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       nullptr, 0);
    return toHex(out, sizeof out);
}

// A negative maxLines means no limit. For "a\nb\nc" the result is the hash of "b" chained to the
// hash of "a", with 2 lines counted; with maxLines 1 it stops after "a".
std::string ChainOfText(std::string_view text, long long* lines, long long maxLines) {
    std::string link = ZeroChainHash();
    long long n = 0;
    std::size_t pos = 0;
    while (pos < text.size() && (maxLines < 0 || n < maxLines)) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            break; // an incomplete last line is not covered
        link = ChainHash(link, text.substr(pos, nl - pos));
        ++n;
        pos = nl + 1;
    }
    if (lines)
        *lines = n;
    return link;
}

// ----- audit lines -----

std::string AuditLineBody(const TAuditEntry& e) {
    // The hash covers these eleven fields exactly as written here, so a change of order, escaping
    // or separator makes the hashes of existing logs no longer match.
    std::string s = std::to_string(e.seq);
    for (const std::string* f : {&e.utc, &e.local, &e.user, &e.source, &e.kind}) {
        s += '\t';
        s += escapeField(*f);
    }
    s += '\t';
    // Row 0 becomes an empty field, which ParseAuditLine reads as 0 again.
    s += e.row != 0 ? std::to_string(e.row) : std::string();
    for (const std::string* f : {&e.object, &e.oldValue, &e.newValue, &e.reason}) {
        s += '\t';
        s += escapeField(*f);
    }
    return s;
}

std::string AuditLine(const TAuditEntry& e) {
    return AuditLineBody(e) + '\t' + e.hash;
}

// Checks the form only: twelve fields, a 64-character hash and a positive number. Whether the hash
// fits the line before is not tested here. On false, e may already hold a changed seq.
bool ParseAuditLine(std::string_view line, TAuditEntry& e) {
    // A carriage return inside a value is escaped, so a raw one at the end belongs to the line end
    // and not to the hash.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::vector<std::string_view> f;
    std::size_t pos = 0;
    while (true) {
        const std::size_t tab = line.find('\t', pos);
        f.push_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
        if (tab == std::string_view::npos)
            break;
        pos = tab + 1;
    }
    if (f.size() != 12 || f[0].empty() || f[11].size() != 64)
        return false;
    char* end = nullptr;
    const std::string seq(f[0]);
    e.seq = std::strtoll(seq.c_str(), &end, 10);
    // The whole field has to be a number: for "12x" end stops at the x and the line is refused.
    if (end == nullptr || *end != '\0' || e.seq <= 0)
        return false;
    e.utc = unescapeField(f[1]);
    e.local = unescapeField(f[2]);
    e.user = unescapeField(f[3]);
    e.source = unescapeField(f[4]);
    e.kind = unescapeField(f[5]);
    e.row = f[6].empty() ? 0 : std::atoi(std::string(f[6]).c_str());
    e.object = unescapeField(f[7]);
    e.oldValue = unescapeField(f[8]);
    e.newValue = unescapeField(f[9]);
    e.reason = unescapeField(f[10]);
    e.hash = std::string(f[11]);
    return true;
}

bool ReadAuditLog(const std::string& file, std::vector<TAuditEntry>& entries, std::string* error, int* bad) {
    entries.clear();
    if (bad)
        *bad = 0;
    std::string text;
    if (!trailfiles::readFile(file, text, error))
        return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a line end is still tried as an entry. Empty lines are passed over
        // without being counted as bad.
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        TAuditEntry e;
        if (ParseAuditLine(std::string_view(text).substr(pos, nl - pos), e))
            entries.push_back(std::move(e));
        else if (bad && nl > pos)
            ++*bad;
        pos = nl + 1;
    }
    return true;
}

// Scopes nest: each keeps the source it replaces and puts it back at its end, so they have to end
// in reverse order and on the thread that made them.
TAuditSourceScope::TAuditSourceScope(std::string source) : m_previous(std::move(t_source)) {
    t_source = std::move(source);
}

TAuditSourceScope::~TAuditSourceScope() {
    t_source = std::move(m_previous);
}

// ----- the writer -----

using trailfiles::TJob;
using trailfiles::TWriterState;

struct TTrail::Impl {
    // Guarded by mutex: the queue and the flags; the writer state (files, chains) belongs to
    // the writer thread alone.
    mutable std::mutex mutex;
    // The writer waits on wake, for work, a retry or the stop; flush and setErrorHook wait on
    // progress, which is signalled after each attempt.
    std::condition_variable wake, progress;
    std::deque<TJob> queue;
    // busy is set while a job runs with the mutex released; failing is set while the front job
    // waits for its next attempt; retryNow asks to cut that wait short.
    bool open = false, stopping = false, busy = false, failing = false, retryNow = false;
    long long attempts = 0;
    std::string home, source;
    std::function<void(const std::string&, const std::string&, bool)> errorHook;
    std::function<int(const std::string&)> fault;
    std::thread thread;
    trailfiles::TWriterState state;

    void run();
    bool runOne(TJob& job);
};

// Holds the mutex except while a job runs or the thread waits. After a stop request it goes on
// until the queue is empty, so work queued before close is still attempted.
void TTrail::Impl::run() {
    std::unique_lock lock(mutex);
    while (true) {
        wake.wait(lock, [&] { return stopping || retryNow || (!queue.empty() && !failing); });
        // A retry request that finds nothing queued is dropped; otherwise the wait above would
        // return at once again and again.
        if (queue.empty()) {
            if (stopping)
                return;
            retryNow = false;
            continue;
        }
        retryNow = false;
        // Only this thread pops; a push at the back leaves the front where it is. The job keeps
        // what it already did (an entry written) for its next attempt.
        TJob& job = queue.front();
        busy = true;
        // Copied under the mutex, so the job can use both without it while the setters replace the
        // originals.
        state.errorHook = errorHook;
        state.fault = fault;
        // The job writes and syncs files, which can take long; callers must be able to queue
        // meanwhile.
        lock.unlock();
        const bool ok = runOne(job);
        lock.lock();
        busy = false;
        ++attempts;
        if (ok) {
            // Removed only after success. A failed job stays in front, which keeps the order of
            // the calls: later links build on earlier ones.
            queue.pop_front();
            failing = false;
        } else {
            failing = true;
            // No more waiting once the stop is requested: this failure drops the job and
            // everything behind it, and the count traced includes the failed job itself.
            if (stopping) {
                Trace("Audit",
                      "the audit trail lost " + std::to_string(queue.size()) +
                          " write(s) at the stop: " + state.lastError,
                      true);
                queue.clear();
            } else {
                // Tried again after a while, or at once when someone waits for it.
                progress.notify_all();
                wake.wait_for(lock, std::chrono::seconds(5), [&] { return stopping || retryNow; });
                failing = false;
            }
        }
        progress.notify_all();
    }
}

// Reports only the changes between working and failing: ten failed attempts followed by a good one
// give two messages. As a failed job stays in front, the success that ends the episode is its own.
// The hook runs here without the mutex, so it may queue entries, but it must not call flush or
// setErrorHook, which would wait for this very job to end.
bool TTrail::Impl::runOne(TJob& job) {
    const bool ok = job(state);
    if (!ok && !state.errorShown) {
        state.errorShown = true;
        const std::string text = "Cannot write the audit trail to " + state.errorFile + ": " +
                                 state.lastError + "; measuring goes on, the trail is written when it can be";
        Trace("Audit", text, true);
        AddMessage(text, true);
        if (state.errorHook)
            state.errorHook(state.errorFile, text, true);
    } else if (ok && state.errorShown) {
        state.errorShown = false;
        const std::string text = "The audit trail is written to " + state.errorFile + " again";
        Trace("Audit", text, true);
        AddMessage(text, true);
        if (state.errorHook)
            state.errorHook(state.errorFile, text, false);
    }
    return ok;
}

TTrail::TTrail() : m_impl(std::make_unique<Impl>()) {}

TTrail::~TTrail() {
    close();
}

void TTrail::open(const std::string& homeDir, const std::string& defaultSource) {
    close();
    Impl& d = *m_impl;
    std::lock_guard lock(d.mutex);
    d.home = homeDir;
    d.source = defaultSource;
    // The state belongs to the writer thread, so it is filled before that thread exists. The user
    // set here serves the entries the writer makes itself; record asks for the user at each call.
    d.state.reset(homeDir);
    d.state.source = defaultSource;
    d.state.user = messages().userName();
    d.open = true;
    d.stopping = false;
    d.failing = false;
    d.thread = std::thread([&d] { d.run(); });
}

void TTrail::close() {
    Impl& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        if (!d.open)
            return;
        d.stopping = true;
        // Refuses new work from here on, while the writer still empties the queue.
        d.open = false;
    }
    d.wake.notify_all();
    // Joined without the mutex, which the writer needs to finish. After that no other thread uses
    // the state, and its caches can be dropped here.
    if (d.thread.joinable())
        d.thread.join();
    std::lock_guard lock(d.mutex);
    d.queue.clear();
    d.state.closeFiles();
}

bool TTrail::active() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->open;
}

std::string TTrail::homeDir() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->home;
}

// Empty before the first open; after close it still names the last home's log.
std::string TTrail::auditFile() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->home.empty() ? std::string() : m_impl->home + "/" + kAuditFileName;
}

void TTrail::post(std::function<void()> work) {
    Impl& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        if (!d.open)
            return;
        // Wrapped as a job that reports success, so it runs once at most. It waits behind a
        // failing write like other jobs, and is dropped with them if the stop gives up.
        d.queue.push_back([work = std::move(work)](trailfiles::TWriterState&) {
            work();
            return true;
        });
    }
    d.wake.notify_one();
}

namespace trailfiles {
void queueJob(TTrail::Impl& d, TJob job);
}

void TTrail::record(const std::string& kind, int row, const std::string& object, const std::string& oldValue,
                    const std::string& newValue, const std::string& reason) {
    Impl& d = *m_impl;
    TAuditEntry e;
    {
        std::lock_guard lock(d.mutex);
        if (!d.open)
            return;
        e.source = t_source.empty() ? d.source : t_source;
    }
    // Time and user are those of the call, not of the write, which may come much later. seq and
    // hash stay open: they depend on the log's last line at the moment of writing.
    e.utc = utcText(clock().unixMs());
    e.local = DateTimeText(clock().now());
    e.user = messages().userName();
    e.kind = kind;
    e.row = row;
    e.object = object;
    e.oldValue = oldValue;
    e.newValue = newValue;
    e.reason = reason;
    // The entry lives inside the job, hence mutable: appendAudit fills in its number and hash
    // there. queueJob tests for an open trail again, as the mutex was released in between.
    trailfiles::queueJob(d, [e = std::move(e)](TWriterState& st) mutable { return st.appendAudit(e); });
}

void TTrail::dataLinesAppended(const std::string& dataFile, long long offset, std::string text) {
    if (text.empty())
        return;
    const std::string utc = utcText(clock().unixMs());
    const std::string local = DateTimeText(clock().now());
    // Path, times and text are copied or moved into the job, since the caller's strings may be
    // gone when it runs.
    trailfiles::queueJob(*m_impl, [=, text = std::move(text)](TWriterState& st) {
        return st.appendLinks(dataFile, offset, text, utc, local);
    });
}

void TTrail::dataFileRewritten(const std::string& dataFile, int row, std::string text,
                               const std::string& why) {
    TAuditEntry e;
    e.utc = utcText(clock().unixMs());
    e.local = DateTimeText(clock().now());
    e.user = messages().userName();
    e.row = row;
    {
        std::lock_guard lock(m_impl->mutex);
        e.source = t_source.empty() ? m_impl->source : t_source;
    }
    e.reason = why;
    // rewriteChain fills in kind, object and both values. The entry stays in the job between
    // attempts, and its seq tells a retry that the log already has it.
    trailfiles::queueJob(*m_impl, [=, text = std::move(text)](TWriterState& st) mutable {
        return st.rewriteChain(dataFile, text, e);
    });
}

void TTrail::fileSaved(const std::string& file, std::string text) {
    {
        // Compared as plain text, so the caller has to spell the path exactly as the home given to
        // open plus the name; other files are ignored.
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->open ||
            (file != m_impl->home + "/OxvinaNT.Row" && file != m_impl->home + "/OxvinaNT.Ini"))
            return;
    }
    const std::string utc = utcText(clock().unixMs());
    trailfiles::queueJob(*m_impl, [=, text = std::move(text)](TWriterState& st) {
        // Hashed on the writer thread, which spares the caller the work; the chain stores the
        // hash, not the text.
        return st.appendRowFileLink(file, ContentHash(text), utc);
    });
}

bool TTrail::flush() {
    Impl& d = *m_impl;
    std::unique_lock lock(d.mutex);
    if (!d.open)
        return true;
    // Ends the writer's pause between attempts, so the caller does not sit through it.
    if (d.failing) {
        d.retryNow = true;
        d.wake.notify_all();
    }
    // A failure counts for this call only if it comes from an attempt finished later: with 7 here,
    // the wait gives up on a failure once attempts is 8. Without it, the old failure would end the
    // wait before the retry.
    const long long before = d.attempts;
    d.progress.wait(lock, [&] {
        return !d.open || (d.queue.empty() && !d.busy) || (d.failing && d.attempts > before && !d.busy);
    });
    return d.queue.empty();
}

void TTrail::setErrorHook(std::function<void(const std::string&, const std::string&, bool)> hook) {
    std::unique_lock lock(m_impl->mutex);
    m_impl->errorHook = std::move(hook);
    // The job in progress may hold the hook before: it ends first (the next one copies this one).
    m_impl->progress.wait(lock, [&] { return !m_impl->busy; });
}

void TTrail::setWriteFault(std::function<int(const std::string&)> fault) {
    std::lock_guard lock(m_impl->mutex);
    // Takes effect with the next attempt; a job already running keeps the copy it started with.
    m_impl->fault = std::move(fault);
}

namespace trailfiles {
void queueJob(TTrail::Impl& d, TJob job) {
    {
        std::lock_guard lock(d.mutex);
        if (!d.open)
            return;
        d.queue.push_back(std::move(job));
    }
    // One is enough, as the writer is the only thread that waits on wake.
    d.wake.notify_one();
}
} // namespace trailfiles

// Created at the first call and destroyed at program end, where the destructor's close still
// writes what is queued.
TTrail& trail() {
    static TTrail t;
    return t;
}

} // namespace oxv
