// The line protocol of the plant process ("oxvina-tool sim-plant"): one request line, one answer
// line ("ok ..." or "err WHY"), over a Unix stream socket. Byte strings travel as hex digits, so a
// line never holds a space or a line end of its own. The requests are listed in PlantServer.h.
// Header-only and without other project headers: the emulated FT232R bridges (a test library that
// is loaded into the controller) speak it without carrying a copy of the project's libraries.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace oxv::sim::wire {

inline std::string ToHex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

inline bool FromHex(std::string_view hex, std::string& bytes) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    bytes.clear();
    if (hex.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// The words of a line, split at single spaces.
inline std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= line.size()) {
        const std::size_t to = std::min(line.find(' ', from), line.size());
        if (to > from)
            out.emplace_back(line.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

// One end of a connection: whole lines out, whole lines in. Not shared between threads.
class TLineSocket {
public:
    TLineSocket() = default;
    explicit TLineSocket(int fd) : m_fd(fd) {}
    ~TLineSocket() { close(); }
    TLineSocket(const TLineSocket&) = delete;
    TLineSocket& operator=(const TLineSocket&) = delete;

    // Connects to the socket at path; false (errno kept) when nothing listens there.
    bool connect(const std::string& path) {
        close();
        sockaddr_un addr{};
        if (path.empty() || path.size() >= sizeof addr.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            const int e = errno;
            close();
            errno = e;
            return false;
        }
        return true;
    }
    bool open() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_in.clear();
    }

    bool sendLine(std::string_view line) {
        std::string out(line);
        out += '\n';
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::send(m_fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next line without its line end; false when the other end closed or failed.
    bool readLine(std::string& line) {
        for (;;) {
            const auto nl = m_in.find('\n');
            if (nl != std::string::npos) {
                line = m_in.substr(0, nl);
                m_in.erase(0, nl + 1);
                return true;
            }
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_in.append(buf, static_cast<std::size_t>(n));
        }
    }

    // A request and its answer line; "err connection" when the plant is gone.
    std::string call(std::string_view request) {
        std::string answer;
        if (m_fd < 0 || !sendLine(request) || !readLine(answer))
            return "err connection";
        return answer;
    }

private:
    int m_fd = -1;
    std::string m_in;
};

} // namespace oxv::sim::wire
