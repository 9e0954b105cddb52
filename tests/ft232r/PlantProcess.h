// A plant process for tests: "oxvina-tool sim-plant PLANT --socket SOCKET" started, waited for
// (in real time, bounded: it is a real process) and stopped again; tell() sends it one request.
#pragma once

#include "PlantWire.h"
#include "Wait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace oxv::test {

// A socket path of its own in /tmp: the folder of a test may be longer than a socket path can be.
inline std::string ShortSocketPath() {
    static int n = 0;
    return "/tmp/oxv-plant-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".sock";
}

class TPlantProcess {
public:
    TPlantProcess() = default;
    TPlantProcess(const TPlantProcess&) = delete;
    TPlantProcess& operator=(const TPlantProcess&) = delete;
    ~TPlantProcess() { stop(); }

    // Starts the plant and waits until it answers on its socket; false when it does not.
    bool start(const std::string& tool, const std::string& plantFile, const std::string& socket,
               const std::string& logFile) {
        m_socket = socket;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args{tool, "sim-plant", plantFile, "--socket", socket};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            return false;
        }
        return waitUntil(
                   "the plant process answers on " + socket,
                   [&] { return tell("devices").rfind("ok", 0) == 0 || !running(); }, realTime()) &&
               running();
    }

    bool running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    // One request; "err connection" when the plant does not answer.
    std::string tell(const std::string& request) const {
        sim::wire::TLineSocket s;
        if (!s.connect(m_socket))
            return "err connection";
        return s.call(request);
    }

    const std::string& socket() const { return m_socket; }

    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        if (!waitUntil(
                "the plant process ends", [&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; },
                realTime(), 10000)) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_socket;
};

} // namespace oxv::test
