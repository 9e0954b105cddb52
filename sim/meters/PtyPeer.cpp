/*
 * Opens a pseudo-terminal pair and moves raw bytes over it. write() and read() work on the
 * non-blocking master and use poll() to wait, while writeOnControllersEnd() uses a blocking handle
 * on the slave that stays open for the object's life. If the master cannot be set up, m_master is
 * -1 and slavePath() is empty.
 */
#include "PtyPeer.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace oxv::sim {

TPtyPeer::TPtyPeer() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return;
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        ::close(m_master);
        // Makes isOpen() false and keeps the destructor from closing the descriptor a second time.
        m_master = -1;
        return;
    }
    const char* name = ::ptsname(m_master);
    m_slavePath = name ? name : "";
    m_slaveKeep = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveKeep >= 0) {
        // Raw from the start: no echo, no line editing, whatever the controller sets later.
        termios tio{};
        if (::tcgetattr(m_slaveKeep, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_slaveKeep, TCSANOW, &tio);
        }
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

TPtyPeer::~TPtyPeer() {
    if (m_slaveKeep >= 0)
        ::close(m_slaveKeep);
    if (m_master >= 0)
        ::close(m_master);
}

bool TPtyPeer::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
        } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            // With the buffer full, this waits up to 100 ms for room instead of spinning, then
            // goes on from done.
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

bool TPtyPeer::writeOnControllersEnd(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::write(m_slaveKeep, bytes.data() + done, bytes.size() - done);
        if (r > 0)
            done += static_cast<std::size_t>(r);
        else if (r < 0 && errno != EINTR)
            return false;
    }
    return true;
}

std::string TPtyPeer::read(int timeoutMs) {
    std::string out;
    if (m_master < 0)
        return out;
    pollfd p{m_master, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN))
        return out;
    char buf[1024];
    // Reads until the master has nothing left; the loop ends because O_NONBLOCK makes read() fail
    // with EAGAIN instead of waiting.
    for (;;) {
        const ssize_t r = ::read(m_master, buf, sizeof buf);
        if (r > 0)
            out.append(buf, static_cast<std::size_t>(r));
        else
            break;
    }
    return out;
}

} // namespace oxv::sim
