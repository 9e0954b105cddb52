/*
 * Reads the [Web] settings and decides whether a presented token matches the stored one. A stored
 * token is recognised by its shape: text already in hash form is taken over unchanged, other
 * non-empty text is hashed and written back, so the settings object never carries the clear text.
 * Checking a request uses the same hashing function, so matching tokens give identical strings,
 * prefix included.
 */
#include "WebAccess.h"

#include "IniFile.h"

#include <sodium.h>

#include <array>

namespace oxv {

namespace {
constexpr std::string_view kHashPrefix = "blake2b:";
constexpr std::size_t kHashBytes = 32;
} // namespace

bool IsLoopbackAddress(std::string_view a) {
    return a == "localhost" || a == "::1" || a == "[::1]" || a.rfind("127.", 0) == 0;
}

bool TWebSettings::tokenRequired() const {
    return requireTokenOnLocalhost || !IsLoopbackAddress(bind);
}

bool IsWebTokenHash(std::string_view stored) {
    // Length and prefix decide: 8 characters of prefix plus 2 * 32 hex digits make 72.
    return stored.size() == kHashPrefix.size() + 2 * kHashBytes &&
           stored.substr(0, kHashPrefix.size()) == kHashPrefix;
}

std::string HashWebToken(std::string_view token) {
    if (sodium_init() < 0)
        return {};
    std::array<unsigned char, kHashBytes> h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    // One extra char for the terminating zero, which the append below relies on.
    std::array<char, 2 * kHashBytes + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), h.data(), h.size());
    return std::string(kHashPrefix) + hex.data();
}

bool WebTokenMatches(std::string_view presented, std::string_view storedHash) {
    if (presented.empty() || !IsWebTokenHash(storedHash))
        return false;
    const std::string h = HashWebToken(presented);
    // The sizes must agree first, because sodium_memcmp reads h.size() bytes from both.
    return h.size() == storedHash.size() && sodium_memcmp(h.data(), storedHash.data(), h.size()) == 0;
}

TWebSettings TWebSettings::read(TIniFile& ini, int overridePort, std::string* note) {
    TWebSettings s;
    s.port = overridePort > 0 ? overridePort : ini.readInteger("Web", "Port", 0);
    // An out-of-range port such as 70000 becomes 0, which turns the web status off.
    if (s.port < 0 || s.port > 65535)
        s.port = 0;
    s.bind = ini.readString("Web", "Bind", "127.0.0.1");
    if (s.bind.empty())
        s.bind = "127.0.0.1";
    s.requireTokenOnLocalhost = ini.readInteger("Web", "RequireToken", 0) == 1;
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
