// E-mail over SMTP (STARTTLS, login) and the HTTP webhook, both through libcurl.
#include "Notifier.h"

#include "IniFile.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Trace.h"

#include <curl/curl.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace oxv {

namespace {

// curl_global_init has to run before any easy handle exists and, depending on the libcurl build,
// may not be entered by two threads at once. call_once makes concurrent first senders wait until
// it has finished.
void curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns what one transfer needs: the handle, both string lists and the error text. It is meant to
// live as a local inside send() and must not be copied, because libcurl keeps a pointer to error
// and the destructor frees h and the lists.
struct TCurl {
    CURL* h = nullptr;
    // Mail recipients. libcurl keeps the pointer and does not copy the list, so it has to stay
    // alive until curl_easy_perform returns; the same holds for headers.
    curl_slist* list = nullptr;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    TCurl() {
        curlGlobalInit();
        h = curl_easy_init();
        if (h) {
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
            // Keeps libcurl from using signals for its timeouts, which would be unsafe in a
            // program with several threads.
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
            // Limits the whole transfer, including the connect phase that has its own 15 s limit,
            // so a stalled server blocks send() for about a minute at most.
            curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
        }
    }
    ~TCurl() {
        // Freeing a null list does nothing, so neither list needs a check; a send that returned
        // early may have filled none.
        curl_slist_free_all(list);
        curl_slist_free_all(headers);
        if (h)
            curl_easy_cleanup(h);
    }
    // The buffer usually holds more detail than the code's general text, but libcurl does not fill
    // it for every failure. It starts zeroed, so an empty first character means there is no
    // detail.
    std::string errorText(CURLcode rc) const {
        return error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    }
};

std::string isoTime(TDateTime t) {
    // Day number (local time) -> yyyy-mm-ddThh:nn:ss
    const std::time_t secs = static_cast<std::time_t>((t - 25569.0) * 86400.0 + 0.5);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// A text for the webhook's JSON. Broken UTF-8 (an old file's text) becomes U+FFFD, one for each
// maximal part that is no character (a character cut short is one); a leading byte-order mark
// stays. (QString::fromUtf8 would drop the mark and replace a cut character byte by byte.)
QString jsonText(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    // Appends one code point as UTF-16; above U+FFFF it takes a surrogate pair. Example: U+1F600
    // minus 0x10000 is 0xF600, the upper bits give 0xD83D and the lower ten give 0xDE00.
    auto put = [&out](char32_t c) {
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            put(b);
            ++i;
            continue;
        }
        // The length of the sequence and the range of its second byte (the well-formed sequences
        // of the Unicode standard: no overlong forms, no surrogates, nothing above U+10FFFF).
        std::size_t len = 0;
        // The range of the second byte, narrowed below for the lead bytes E0, ED, F0 and F4. Later
        // bytes may use the full 80 to BF. A byte that cannot start a sequence leaves len at 0.
        unsigned lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            lo = b == 0xE0 ? 0xA0 : lo;
            hi = b == 0xED ? 0x9F : hi;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            lo = b == 0xF0 ? 0x90 : lo;
            hi = b == 0xF4 ? 0x8F : hi;
        }
        char32_t c = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        std::size_t k = 1;
        // k counts the bytes accepted so far, including the lead byte. The loop stops at the end
        // of the text or at the first byte that does not fit, and that byte is not consumed.
        for (; k < len && i + k < s.size(); ++k) {
            const auto x = static_cast<unsigned char>(s[i + k]);
            if (x < (k == 1 ? lo : 0x80u) || x > (k == 1 ? hi : 0xBFu))
                break;
            c = (c << 6) | (x & 0x3F);
        }
        if (len > 0 && k == len) {
            put(c);
            i += len;
        } else {
            // k is at least 1, so the loop always advances. Example: E2 82 41 stops with k = 2,
            // gives one U+FFFD for the two bytes, and 41 is then read as "A". ED A0 80 fails at
            // its second byte and gives three U+FFFD, one per byte.
            put(0xFFFD);
            i += k;
        }
    }
    // The explicit length keeps embedded zero characters, and this constructor copies, so out may
    // go away afterwards.
    return QString(reinterpret_cast<const QChar*>(out.data()), static_cast<qsizetype>(out.size()));
}

std::string base64(const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
    // One or two bytes are left over; the missing ones count as zero bits and are marked with "=".
    // Example: "Ma" gives "TWE=" and "M" gives "TQ==".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A line break inside a value would end the mail header and let the rest start another one. Each
// CR and LF becomes its own space, so the length stays the same.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

// A header text in UTF-8 (RFC 2047 when it is not plain ASCII).
std::string headerText(const std::string& s) {
    const bool ascii =
        std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? oneLine(s) : "=?UTF-8?B?" + base64(oneLine(s)) + "?=";
}

// Blank entries are dropped, so the result can be empty even when the setting is not; callers test
// the result and not the string.
std::vector<std::string> addresses(const std::string& list) {
    std::vector<std::string> out;
    for (const std::string& a : SplitList(list))
        if (!Trim(a).empty())
            out.push_back(Trim(a));
    return out;
}

// One byte less than the buffer is offered, so a name cut to fit still ends in a zero. The result
// can be empty.
std::string hostName() {
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

} // namespace

// The free texts go through jsonText, so damaged bytes in an event cannot make the JSON invalid.
// time is local time without an offset, as isoTime gives it.
std::string WebhookBody(const TNotifyEvent& e, const std::string& host, const std::string& home) {
    QJsonObject o;
    o["source"] = "oxvina";
    o["kind"] = NotifyKindName(e.kind);
    o["cell"] = e.cell;
    o["topic"] = jsonText(e.topic);
    o["subject"] = jsonText(e.subject);
    o["text"] = jsonText(e.text);
    o["time"] = QString::fromStdString(isoTime(e.time));
    o["host"] = jsonText(host);
    o["home"] = jsonText(home);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// Sends each event as a mail of its own over a new connection. The settings are copied at
// construction, so later changes need a new channel.
class TSmtpChannel : public TNotifyChannel {
public:
    explicit TSmtpChannel(const TNotifySettings& s) : m_s(s) {}
    std::string name() const override { return "e-mail"; }

    bool send(const TNotifyEvent& e, std::string& error) override {
        TCurl c;
        if (!c.h) {
            error = "libcurl not usable";
            return false;
        }
        // Checked here as well because MakeNotifyChannels creates this channel as soon as a server
        // URL is set, without looking at sender or recipients.
        const auto to = addresses(m_s.mailTo);
        if (to.empty() || m_s.mailFrom.empty()) {
            error = "MailFrom or MailTo not set";
            return false;
        }
        // A login over a connection without TLS would show the password to everyone on the way.
        const bool tls = m_s.smtpStartTls || m_s.smtpUrl.rfind("smtps://", 0) == 0;
        if (!m_s.smtpUser.empty() && !tls && !m_s.smtpPlainLogin) {
            error = "login refused: without TLS (SmtpStartTLS=0) the password would be sent in clear; use "
                    "STARTTLS or smtps://, or set SmtpPlainLogin=-1 to allow it";
            return false;
        }
        // Reached without TLS only when SmtpPlainLogin allows it. The flag limits the warning to
        // one per channel object, not one per mail.
        if (!m_s.smtpUser.empty() && !tls && !m_plainWarned) {
            m_plainWarned = true;
            Trace("Notify",
                  "... WARNING: e-mail login to " + UrlForTrace(m_s.smtpUrl) +
                      " without TLS (SmtpPlainLogin=-1): the password travels in clear",
                  true);
        }
        const std::string host = hostName();
        std::string mail;
        // Date is the time of this attempt, while the last line of the body carries the time of
        // the event; the two differ when a mail is sent late.
        mail += "Date: " + mailDate() + "\r\n";
        mail += "From: " + oneLine(m_s.mailFrom) + "\r\n";
        // This is only what the reader sees. Delivery goes to the envelope recipients, built from
        // the same setting by addresses().
        mail += "To: " + oneLine(m_s.mailTo) + "\r\n";
        // The same on every attempt and after a restart: a mail that went out twice is shown once.
        if (!e.uid.empty())
            mail +=
                "Message-ID: <oxvina." + oneLine(e.uid) + "@" + (host.empty() ? "localhost" : host) + ">\r\n";
        mail +=
            "Subject: " +
            headerText("[Oxvina " + std::string(NotifyKindName(e.kind)) + "] " + host + ": " + e.subject) +
            "\r\n";
        mail += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
                "8bit\r\n\r\n";
        std::string body = e.text + "\n\n" + DateTimeText(e.time) + "  " + host + "  " + m_s.home + "\n";
        for (std::size_t p = 0; (p = body.find('\n', p)) != std::string::npos; p += 2)
            if (p == 0 || body[p - 1] != '\r')
                body.insert(p, "\r");
        // A line of a single "." would end the mail early.
        mail += ReplaceAll(body, "\r\n.", "\r\n..");
        // Refers to mail without copying it, so mail must stay unchanged and alive until the
        // transfer ends.
        Payload payload{mail, 0};

        curl_easy_setopt(c.h, CURLOPT_URL, m_s.smtpUrl.c_str());
        // CURLUSESSL_ALL makes the transfer fail when TLS cannot be set up; a weaker level could
        // carry on in clear.
        if (m_s.smtpStartTls || tls)
            curl_easy_setopt(c.h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        if (!m_s.smtpCaFile.empty())
            curl_easy_setopt(c.h, CURLOPT_CAINFO, m_s.smtpCaFile.c_str());
        if (!m_s.smtpUser.empty()) {
            curl_easy_setopt(c.h, CURLOPT_USERNAME, m_s.smtpUser.c_str());
            curl_easy_setopt(c.h, CURLOPT_PASSWORD, m_s.smtpPassword.c_str());
        }
        // The temporary string is fine here because libcurl copies string options when they are
        // set.
        curl_easy_setopt(c.h, CURLOPT_MAIL_FROM, ("<" + m_s.mailFrom + ">").c_str());
        for (const auto& a : to)
            c.list = curl_slist_append(c.list, ("<" + a + ">").c_str());
        curl_easy_setopt(c.h, CURLOPT_MAIL_RCPT, c.list);
        // Makes libcurl send a message, with its content pulled from read().
        curl_easy_setopt(c.h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c.h, CURLOPT_READFUNCTION, &TSmtpChannel::read);
        curl_easy_setopt(c.h, CURLOPT_READDATA, &payload);
        // Blocks until the server has answered or a timeout strikes. By libcurl's default one
        // refused recipient fails the whole mail.
        const CURLcode rc = curl_easy_perform(c.h);
        if (rc != CURLE_OK) {
            error = UrlForTrace(m_s.smtpUrl) + ": " + c.errorText(rc);
            return false;
        }
        return true;
    }

private:
    struct Payload {
        const std::string& text;
        std::size_t pos;
    };
    // libcurl calls this until it returns 0, which marks the end of the mail. Example: a text of
    // 10 bytes with room for 4 per call returns 4, 4, 2 and then 0. It is static because libcurl
    // takes a plain function pointer.
    static size_t read(char* buf, size_t size, size_t n, void* user) {
        auto* p = static_cast<Payload*>(user);
        const std::size_t len = std::min(size * n, p->text.size() - p->pos);
        std::memcpy(buf, p->text.data() + p->pos, len);
        p->pos += len;
        return len;
    }
    static std::string mailDate() {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);
        return buf;
    }
    TNotifySettings m_s;
    bool m_plainWarned = false;
};

// Posts each event as one JSON object and counts it as delivered only when the server answers with
// a 2xx status.
class TWebhookChannel : public TNotifyChannel {
public:
    explicit TWebhookChannel(const TNotifySettings& s) : m_s(s) {}
    std::string name() const override { return "webhook"; }

    bool send(const TNotifyEvent& e, std::string& error) override {
        TCurl c;
        if (!c.h) {
            error = "libcurl not usable";
            return false;
        }
        const std::string body = WebhookBody(e, hostName(), m_s.home);
        c.headers = curl_slist_append(c.headers, "Content-Type: application/json");
        // The list keeps its own copy of the string. Without a token no Authorization header is
        // sent.
        if (!m_s.webhookToken.empty())
            c.headers = curl_slist_append(c.headers, ("Authorization: Bearer " + m_s.webhookToken).c_str());
        curl_easy_setopt(c.h, CURLOPT_URL, m_s.webhookUrl.c_str());
        curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
        // Turns the request into a POST. Unlike other string options this one is not copied, so
        // body has to outlive curl_easy_perform.
        curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        // Discards the reply, which libcurl would otherwise write to stdout. Returning less than
        // the full count would abort the transfer. The "+" turns the lambda into the plain
        // function pointer that a variadic call needs.
        curl_easy_setopt(
            c.h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
        const CURLcode rc = curl_easy_perform(c.h);
        if (rc != CURLE_OK) {
            error = UrlForTrace(m_s.webhookUrl) + ": " + c.errorText(rc);
            return false;
        }
        long status = 0;
        curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
        // curl_easy_perform also reports success for HTTP errors, so the status is checked
        // separately. Redirects are not followed, so a 302 counts as a failure too.
        if (status < 200 || status > 299) {
            error = UrlForTrace(m_s.webhookUrl) + ": HTTP status " + std::to_string(status);
            return false;
        }
        return true;
    }

private:
    TNotifySettings m_s;
};

} // namespace

std::unique_ptr<TNotifyChannel> MakeDesktopChannel(); // DesktopChannel.cpp; null without a session bus

// Builds the channels that are set up, in the order desktop, mail, webhook. A missing session bus
// leaves the desktop channel out without an error, and the result may be empty.
std::vector<std::unique_ptr<TNotifyChannel>> MakeNotifyChannels(const TNotifySettings& s) {
    std::vector<std::unique_ptr<TNotifyChannel>> out;
    if (s.desktop)
        if (auto d = MakeDesktopChannel())
            out.push_back(std::move(d));
    if (!s.smtpUrl.empty())
        out.push_back(std::make_unique<TSmtpChannel>(s));
    if (!s.webhookUrl.empty())
        out.push_back(std::make_unique<TWebhookChannel>(s));
    return out;
}

// Builds one channel of the given kind whether or not s.desktop is set, and unlike
// MakeNotifyChannels says why it could not. On success error is left untouched.
std::unique_ptr<TNotifyChannel> MakeNotifyChannel(TNotifyChannelKind kind, const TNotifySettings& s,
                                                  std::string& error) {
    switch (kind) {
    case TNotifyChannelKind::Desktop:
        if (auto d = MakeDesktopChannel())
            return d;
        error = "no session bus here (desktop notifications need a logged-in desktop session)";
        return nullptr;
    case TNotifyChannelKind::Mail:
        if (s.smtpUrl.empty())
            error = "no mail server given";
        else if (s.mailFrom.empty() || addresses(s.mailTo).empty())
            error = "sender and recipients are needed";
        else
            return std::make_unique<TSmtpChannel>(s);
        return nullptr;
    case TNotifyChannelKind::Webhook:
        if (s.webhookUrl.empty()) {
            error = "no webhook address given";
            return nullptr;
        }
        return std::make_unique<TWebhookChannel>(s);
    }
    return nullptr;
}

} // namespace oxv
