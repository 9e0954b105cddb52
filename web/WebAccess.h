// Settings of the web status ([Web] in OxvinaNT.Ini) and its bearer token. The token is stored as a
// hash ("blake2b:<hex>"): a token written into the file in the clear is replaced by its hash at the
// next start. Tokens are long random texts, so a fast hash suffices; a presented token is hashed
// and compared with the stored hash in constant time.
#pragma once

#include <string>
#include <string_view>

namespace oxv {

class TIniFile;

struct TWebSettings {
    int port = 0;                         // [Web] Port; 0 = the web status is off
    std::string bind = "127.0.0.1";       // [Web] Bind
    std::string tokenHash;                // [Web] Token (hash form); empty = no token
    bool requireTokenOnLocalhost = false; // [Web] RequireToken=1: a token even on 127.0.0.1
    bool anyFreePort = false;             // tests: listen on a port the system chooses (port is then ignored)

    bool enabled() const { return port > 0 || anyFreePort; }
    // A token is required when the server listens beyond the loopback interface, or when asked to.
    bool tokenRequired() const;

    // Reads [Web]; a clear-text token is hashed and written back (note says so). overridePort > 0
    // (--web PORT) wins over [Web] Port.
    static TWebSettings read(TIniFile& ini, int overridePort, std::string* note);
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackAddress(std::string_view address);

bool IsWebTokenHash(std::string_view stored);
std::string HashWebToken(std::string_view token);
// Constant-time comparison of the presented token's hash with the stored hash.
bool WebTokenMatches(std::string_view presented, std::string_view storedHash);

} // namespace oxv
