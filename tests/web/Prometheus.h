// A real Prometheus (Debian's prometheus) for the /metrics tests: started on a free port of
// 127.0.0.1 with its data in a temporary folder, scraping one target every second, and asked
// through its HTTP API.
#pragma once

#include "HttpGet.h"
#include "TempDir.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace oxv::test {

inline const char* kPrometheusBin = "/usr/bin/prometheus";

class PrometheusServer {
public:
    static bool available() { return ::access(kPrometheusBin, X_OK) == 0; }

    // Scrapes http://127.0.0.1:<targetPort>/metrics every second, with the bearer token when given.
    PrometheusServer(int targetPort, const std::string& token) {
        m_port = freePortForTests();
        std::string conf = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n"
                           "  - job_name: oxvina\n    metrics_path: /metrics\n";
        if (!token.empty())
            conf += "    authorization:\n      credentials: " + token + "\n";
        conf += "    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(targetPort) + "']\n";
        writeFile(m_dir.file("prometheus.yml"), conf);
    }
    ~PrometheusServer() { stop(); }

    bool start() {
        const std::string config = "--config.file=" + m_dir.file("prometheus.yml");
        const std::string storage = "--storage.tsdb.path=" + m_dir.file("data");
        const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(m_port);
        const std::string log = "--log.level=warn";
        char* argv[] = {const_cast<char*>(kPrometheusBin),  const_cast<char*>(config.c_str()),
                        const_cast<char*>(storage.c_str()), const_cast<char*>(listen.c_str()),
                        const_cast<char*>(log.c_str()),     nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string logFile = m_dir.file("prometheus.log");
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool ok = ::posix_spawn(&m_pid, kPrometheusBin, &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!ok)
            m_pid = 0;
        return ok;
    }
    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }
    // The answer of /api/v1/query for an instant query (an empty object when Prometheus does not answer).
    QJsonObject query(const std::string& promql) const {
        const QByteArray q = QUrl::toPercentEncoding(QString::fromStdString(promql));
        const HttpAnswer a = httpRequest(m_port, "/api/v1/query?query=" + q.toStdString());
        std::string body = a.body;
        if (a.headers.find("Transfer-Encoding: chunked") != std::string::npos) {
            body.clear();
            std::size_t at = 0;
            while (at < a.body.size()) {
                const std::size_t eol = a.body.find("\r\n", at);
                if (eol == std::string::npos)
                    break;
                const std::size_t size = std::stoul(a.body.substr(at, eol - at), nullptr, 16);
                if (size == 0)
                    break;
                body += a.body.substr(eol + 2, size);
                at = eol + 2 + size + 2;
            }
        }
        return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    }
    std::string log() const { return readFile(m_dir.file("prometheus.log")); }

private:
    static int freePortForTests() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }

    TempDir m_dir;
    int m_port = 0;
    pid_t m_pid = 0;
};

} // namespace oxv::test
