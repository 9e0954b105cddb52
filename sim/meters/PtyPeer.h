// The meter's end of a pseudo-terminal: the controller opens slavePath() like any serial port.
#pragma once

#include <string>

namespace oxv::sim {

class TPtyPeer {
public:
    TPtyPeer();
    ~TPtyPeer();
    TPtyPeer(const TPtyPeer&) = delete;
    TPtyPeer& operator=(const TPtyPeer&) = delete;

    bool isOpen() const { return m_master >= 0; }
    // Device path of the controller's end, e.g. "/dev/pts/7".
    const std::string& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // Writes all bytes to the controller's end; false on an error.
    bool write(const std::string& bytes);
    // Waits up to timeoutMs for bytes from the controller and returns what arrived (may be empty).
    std::string read(int timeoutMs);
    // Writes all bytes to this end as the controller would, through the peer's own handle on the
    // controller's end: they arrive here after everything the controller wrote before (a marker that
    // tells a test when it has seen all of that); false on an error.
    bool writeOnControllersEnd(const std::string& bytes);

private:
    int m_master = -1;
    int m_slaveKeep = -1; // keeps the slave side open so that the master never sees a hang-up
    std::string m_slavePath;
};

} // namespace oxv::sim
