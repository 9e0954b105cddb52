/*
 * Decides which requests the web status answers and how they appear in the trace.
 * TWebSettings::read turns the [Web] section into settings once, with host names normalised and
 * the token hashed; for a request, WebHostAllowed checks the Host header and WebTokenMatches the
 * presented token against those settings. Both sides of a comparison pass through the same
 * function, WebHostName or HashWebToken, so a change to either also affects values already stored.
 * Only the trace limiter keeps state between calls.
 */
#include "WebAccess.h"

#include "IniFile.h"

#include <sodium.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace oxv {

namespace {
constexpr std::string_view kHashPrefix = "blake2b:";
constexpr std::size_t kHashBytes = 32;
} // namespace

bool IsLoopbackAddress(std::string_view a) {
    return a == "localhost" || a == "::1" || a == "[::1]" || a.rfind("127.", 0) == 0;
}

std::string WebHostName(std::string_view h) {
    while (!h.empty() && (h.front() == ' ' || h.front() == '\t'))
        h.remove_prefix(1);
    while (!h.empty() && (h.back() == ' ' || h.back() == '\t'))
        h.remove_suffix(1);
    std::string_view name = h;
    // An IPv6 address holds colons itself, so it is cut at the bracket, not at a colon: in
    // "[fe80::1]:80" the bracket closes at 8 and substr(1, 7) gives "fe80::1".
    if (!h.empty() && h.front() == '[') {
        const auto close = h.find(']');
        // An unclosed bracket gives the empty name, which WebHostAllowed refuses.
        if (close == std::string_view::npos)
            return {};
        name = h.substr(1, close - 1);
    } else if (const auto colon = h.find(':'); colon != std::string_view::npos) {
        name = h.substr(0, colon);
    }
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

bool WebHostAllowed(std::string_view hostHeader, const TWebSettings& s,
                    const std::vector<std::string>& localAddresses) {
    const std::string name = WebHostName(hostHeader);
    if (name.empty())
        return false;
    for (const std::string& h : s.hosts)
        if (WebHostName(h) == name)
            return true;
    // The configured address has no brackets as a rule; without them WebHostName would cut "::1"
    // at its first colon and leave an empty name.
    const std::string bind = WebHostName(
        s.bind.find(':') != std::string::npos && s.bind.front() != '[' ? "[" + s.bind + "]" : s.bind);
    if (name == bind)
        return true;
    const bool everyInterface = bind == "0.0.0.0" || bind == "::";
    if (IsLoopbackAddress(bind) || everyInterface) {
        // The prefix alone would also accept a DNS name such as "127.example.org", so the name
        // must parse as an IPv4 address as well.
        in_addr v4{};
        if (name == "localhost" || name == "::1" ||
            (::inet_pton(AF_INET, name.c_str(), &v4) == 1 && name.rfind("127.", 0) == 0))
            return true;
    }
    if (everyInterface)
        for (const std::string& a : localAddresses)
            if (WebHostName("[" + a + "]") == name)
                return true;
    return false;
}

std::string WebTraceTarget(std::string_view target, std::size_t maxChars) {
    std::string out;
    // The limit counts written characters, not read ones. An escape is never split, so with
    // maxChars 200 one begun at 199 ends at 203.
    for (std::size_t i = 0; i < target.size() && out.size() < maxChars; ++i) {
        const unsigned char c = static_cast<unsigned char>(target[i]);
        // The backslash is escaped too; otherwise a literal \x0A in the request would look like an
        // escaped line feed.
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (out.size() >= maxChars && target.size() > 0)
        out += "... (" + std::to_string(target.size()) + " characters)";
    return out;
}

bool TWebTraceLimit::admit(bool authenticated, std::int64_t nowMs, long* skipped) {
    const double burst = 2.0 * m_perSecond;
    // With 5 a second a token returns every 200 ms, up to 10. The first call (m_lastMs is -1) adds
    // nothing, as the constructor already filled the bucket.
    if (m_lastMs >= 0 && nowMs > m_lastMs)
        m_tokens = std::min(burst, m_tokens + (nowMs - m_lastMs) * m_perSecond / 1000.0);
    // m_lastMs never moves back, so no stretch of time is credited twice.
    if (m_lastMs < 0 || nowMs > m_lastMs)
        m_lastMs = nowMs;
    if (!authenticated) {
        if (m_tokens < 1.0) {
            ++m_skipped;
            return false;
        }
        m_tokens -= 1.0;
    }
    // Authenticated lines cost no token, yet they too report the skipped count and reset it.
    if (skipped)
        *skipped = m_skipped;
    m_skipped = 0;
    return true;
}

bool TWebSettings::tokenRequired() const {
    return requireTokenOnLocalhost || !IsLoopbackAddress(bind);
}

bool IsWebTokenHash(std::string_view stored) {
    // 8 characters of prefix and 64 hex digits: 72 in all. Anything else is taken for a clear-text
    // token by read().
    return stored.size() == kHashPrefix.size() + 2 * kHashBytes &&
           stored.substr(0, kHashPrefix.size()) == kHashPrefix;
}

std::string HashWebToken(std::string_view token) {
    if (sodium_init() < 0)
        return {};
    std::array<unsigned char, kHashBytes> h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    std::array<char, 2 * kHashBytes + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), h.data(), h.size());
    return std::string(kHashPrefix) + hex.data();
}

bool WebTokenMatches(std::string_view presented, std::string_view storedHash) {
    if (presented.empty() || !IsWebTokenHash(storedHash))
        return false;
    const std::string h = HashWebToken(presented);
    // If hashing failed, h is empty and the size test refuses the token. That test must also come
    // first because sodium_memcmp reads h.size() bytes from both.
    return h.size() == storedHash.size() && sodium_memcmp(h.data(), storedHash.data(), h.size()) == 0;
}

TWebSettings TWebSettings::read(TIniFile& ini, int overridePort, std::string* note) {
    TWebSettings s;
    s.port = overridePort > 0 ? overridePort : ini.readInteger("Web", "Port", 0);
    // An impossible port switches the web status off: 70000 becomes 0.
    if (s.port < 0 || s.port > 65535)
        s.port = 0;
    s.bind = ini.readString("Web", "Bind", "127.0.0.1");
    if (s.bind.empty())
        s.bind = "127.0.0.1";
    s.requireTokenOnLocalhost = ini.readInteger("Web", "RequireToken", 0) == 1;
    const std::string hosts = ini.readString("Web", "Hosts", "");
    std::size_t start = 0;
    // The last name has no comma after it, so comma becomes the text's size and start then passes
    // it, which ends the loop. Empty entries, as in "a,,b", are dropped.
    while (start <= hosts.size()) {
        const std::size_t comma = std::min(hosts.find(',', start), hosts.size());
        const std::string name = WebHostName(hosts.substr(start, comma - start));
        if (!name.empty())
            s.hosts.push_back(name);
        start = comma + 1;
    }
    s.maxConnections = std::clamp(ini.readInteger("Web", "MaxConnections", 32), 1, 1000);
    s.idleTimeoutMs = 1000 * std::clamp(ini.readInteger("Web", "IdleTimeout(Sec)", 20), 1, 3600);
    const std::string token = ini.readString("Web", "Token", "");
    if (IsWebTokenHash(token)) {
        s.tokenHash = token;
    } else if (!token.empty()) {
        s.tokenHash = HashWebToken(token);
        const bool saved = ini.writeString("Web", "Token", s.tokenHash);
        if (note)
            *note = saved ? "[Web] Token was stored in the clear; it is now stored as a hash"
                          : "[Web] Token is stored in the clear and could not be replaced by its hash: " +
                                ini.lastError();
    }
    return s;
}

} // namespace oxv
