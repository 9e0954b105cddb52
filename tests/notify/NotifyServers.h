// The local servers of the notification tests (servers.py, on 127.0.0.1 only), each in its own
// process: the SMTP sink, the HTTP receiver and a server that accepts and never answers. Shared by
// the notifier tests and the configuration dialog's "Send test" tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Wait.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

namespace oxv::test {

// servers.py KIND DIR in its own process; stopped by closing its standard input.
// OXV_PYTHON and OXV_NOTIFY_SERVERS (the script) come from the test's build.
class TServer {
public:
    // port: the port to listen on (smtp; 0: any free one).
    TServer(const std::string& kind, const std::string& dir, int port = 0) {
        int in[2], out[2];
        // Close-on-exec, so that a second server does not hold the first one's input open.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        posix_spawn_file_actions_adddup2(&a, in[0], 0);
        posix_spawn_file_actions_adddup2(&a, out[1], 1);
        std::string py = OXV_PYTHON, script = OXV_NOTIFY_SERVERS, k = kind, d = dir, p = std::to_string(port);
        char* argv[] = {py.data(), script.data(), k.data(), d.data(), port > 0 ? p.data() : nullptr, nullptr};
        if (posix_spawn(&m_pid, py.c_str(), &a, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&a);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (line.rfind("READY ", 0) == 0)
            m_port = std::stoi(line.substr(6));
    }
    ~TServer() { stop(); }
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    int port() const { return m_port; }
    // Ends the server and waits for it (its connections close).
    void stop() {
        if (m_stdin >= 0)
            ::close(m_stdin);
        m_stdin = -1;
        if (m_pid > 0) {
            int st = 0;
            ::waitpid(m_pid, &st, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Until a server has written file (each server writes what it received as files; real time: the
// servers are processes of their own).
inline ::testing::AssertionResult serverWrote(const std::string& file) {
    return waitUntil(
        "a server writes " + file, [&] { return std::filesystem::exists(file); }, realTime());
}

} // namespace oxv::test
