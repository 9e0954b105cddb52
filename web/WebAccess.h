// Settings of the web status ([Web] in OxvinaNT.Ini) and its bearer token. The token is stored as a
// hash ("blake2b:<hex>"): a token written into the file in the clear is replaced by its hash at the
// next start. Tokens are long random texts, so a fast hash suffices; a presented token is hashed
// and compared with the stored hash in constant time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oxv {

class TIniFile;

struct TWebSettings {
    int port = 0;                         // [Web] Port; 0 = the web status is off
    std::string bind = "127.0.0.1";       // [Web] Bind
    std::string tokenHash;                // [Web] Token (hash form); empty = no token
    bool requireTokenOnLocalhost = false; // [Web] RequireToken=1: a token even on 127.0.0.1
    bool anyFreePort = false;             // tests: listen on a port the system chooses (port is then ignored)
    // [Web] Hosts: the host names (comma list) under which browsers may reach the server besides
    // the bound address; any other Host header is refused (a foreign page cannot rebind a name).
    std::vector<std::string> hosts;
    int maxConnections = 32;   // [Web] MaxConnections: open connections at once; more are refused
    int idleTimeoutMs = 20000; // [Web] IdleTimeout(Sec): a connection without a whole request is closed

    bool enabled() const { return port > 0 || anyFreePort; }
    // A token is required when the server listens beyond the loopback interface, or when asked to.
    bool tokenRequired() const;

    // Reads [Web]; a clear-text token is hashed and written back (note says so). overridePort > 0
    // (--web PORT) wins over [Web] Port.
    static TWebSettings read(TIniFile& ini, int overridePort, std::string* note);
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackAddress(std::string_view address);

// The host part of a Host header ("[::1]:8080" -> "::1", "Lab-PC.:80" -> "lab-pc"), lower case.
std::string WebHostName(std::string_view hostHeader);
// True when a request's Host header names this server: a name of [Web] Hosts, the bound address,
// for a loopback bind also "localhost" and the loopback addresses, for a bind to every interface
// any of localAddresses (this computer's addresses). A request without a Host header is refused.
bool WebHostAllowed(std::string_view hostHeader, const TWebSettings& settings,
                    const std::vector<std::string>& localAddresses);

// A request target as written to the trace: control characters, backslashes and bytes beyond
// ASCII as \xNN, cut to maxChars with the full length named.
std::string WebTraceTarget(std::string_view target, std::size_t maxChars = 200);

// How many request lines reach the trace: those of unauthenticated clients at most perSecond a
// second (a burst of twice that), so that nobody without a token can fill the disk through the
// trace. The lines left out are counted and named by the next traced line. Times on the steady
// scale of the clock (Clock::steadyMs). Not thread-safe: one per server thread.
class TWebTraceLimit {
public:
    explicit TWebTraceLimit(int perSecond = 5) : m_perSecond(perSecond), m_tokens(2.0 * perSecond) {}
    // True when the request's line is to be traced; *skipped then holds how many lines were left
    // out since the last traced one (0 when none).
    bool admit(bool authenticated, std::int64_t nowMs, long* skipped);

private:
    int m_perSecond;
    double m_tokens;
    std::int64_t m_lastMs = -1;
    long m_skipped = 0;
};

bool IsWebTokenHash(std::string_view stored);
std::string HashWebToken(std::string_view token);
// Constant-time comparison of the presented token's hash with the stored hash.
bool WebTokenMatches(std::string_view presented, std::string_view storedHash);

} // namespace oxv
