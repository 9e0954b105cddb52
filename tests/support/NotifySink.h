// What systemd does for the tests: a bound datagram socket on NOTIFY_SOCKET that collects the
// sd_notify messages of a controller.
#pragma once

#include "Wait.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace oxv::test {

class TNotifySink {
public:
    // name: a file system path, or "@name" for an abstract socket.
    explicit TNotifySink(std::string name) : m_name(std::move(name)) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, m_name.data(), m_name.size());
        socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_name.size());
        if (m_name[0] == '@')
            addr.sun_path[0] = '\0';
        else
            ++len;
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    }
    ~TNotifySink() { ::close(m_fd); }
    bool bound() const { return m_bound; }
    const std::string& name() const { return m_name; }
    int fd() const { return m_fd; }

    // The message waiting now, or "" when none is (a datagram is in the receive queue when its
    // send has returned).
    std::string pending() {
        char buf[4096];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    // The next message, from another process (real time); "" when none comes.
    std::string next() {
        std::string m;
        (void)oxv::test::waitUntil(
            "a message", [&] { return !(m = pending()).empty(); }, oxv::test::realTime());
        return m;
    }
    // The next message within maxMs of real time, "" when none comes so long (what systemd's
    // watchdog waits: a period without a ping).
    std::string receive(int maxMs) {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, maxMs) > 0 ? pending() : std::string();
    }
    // Messages until one starts with prefix (included); empty when it does not come (real time:
    // the sender is a process of its own).
    std::vector<std::string> receiveUntil(const std::string& prefix) {
        std::vector<std::string> got;
        const bool came = oxv::test::waitUntil(
            "a message " + prefix,
            [&] {
                const std::string m = pending();
                if (!m.empty())
                    got.push_back(m);
                return !m.empty() && m.rfind(prefix, 0) == 0;
            },
            oxv::test::realTime());
        return came ? got : std::vector<std::string>{};
    }

private:
    std::string m_name;
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace oxv::test
