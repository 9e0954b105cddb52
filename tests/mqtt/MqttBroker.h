// A real Mosquitto broker for the publisher tests (127.0.0.1, a free port, persistence in a
// temporary folder so that a restart keeps a durable subscriber's session), and a subscriber that
// records everything it receives.
#pragma once

#include "TempDir.h"
#include "Wait.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace oxv::test {

inline const char* kMosquittoBin = "/usr/sbin/mosquitto";

// Runs a command line of the test's own making (certificates, password files); true on exit 0.
inline bool runQuiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A certificate authority and a server certificate it signed for 127.0.0.1 only (EC keys, made in
// the folder given): ca.pem, server.pem, server.key; a second authority other-ca.pem that signed
// nothing of this broker.
inline bool makeTestCertificates(const std::string& d) {
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    return runQuiet("cd " + d + " && openssl req -x509 " + ec +
                    " -keyout ca.key -out ca.pem -days 2 -subj /CN=oxvina-test-ca") &&
           runQuiet("cd " + d + " && openssl req -x509 " + ec +
                    " -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=other-ca") &&
           runQuiet("cd " + d + " && openssl req " + ec +
                    " -keyout server.key -out server.csr -subj /CN=127.0.0.1") &&
           runQuiet("cd " + d +
                    " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && openssl x509 -req -in "
                    "server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile "
                    "san.ext");
}

inline int freeTcpPort() {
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

inline bool portAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

class MosquittoBroker {
public:
    static std::string userName() {
        const passwd* pw = ::getpwuid(::getuid());
        return pw ? pw->pw_name : "root";
    }
    static bool available() { return ::access(kMosquittoBin, X_OK) == 0; }

    MosquittoBroker() : m_port(freeTcpPort()) {
        configure("listener " + std::to_string(m_port) + " 127.0.0.1\nallow_anonymous true\n");
    }
    // Replaces the listeners and access rules (persistence and log stay in the broker's folder).
    void configure(const std::string& listeners) {
        const std::string& d = m_dir.path();
        // Started as root, mosquitto would switch to the user "mosquitto", who cannot write here.
        writeFile(m_dir.file("mosquitto.conf"), listeners + "persistence true\npersistence_location " + d +
                                                    "/\nlog_dest file " + d + "/mosquitto.log\nuser " +
                                                    userName() + "\n");
    }
    // The broker's folder (certificates and password files of a test go here).
    const TempDir& dir() const { return m_dir; }
    ~MosquittoBroker() { stop(); }

    ::testing::AssertionResult start() {
        const std::string conf = m_dir.file("mosquitto.conf");
        char* argv[] = {const_cast<char*>(kMosquittoBin), const_cast<char*>("-c"),
                        const_cast<char*>(conf.c_str()), nullptr};
        if (::posix_spawn(&m_pid, kMosquittoBin, nullptr, nullptr, argv, environ) != 0) {
            m_pid = 0;
            return ::testing::AssertionFailure() << "cannot start " << kMosquittoBin;
        }
        return waitUntil(
            "the broker accepts connections", [this] { return portAccepts(m_port); }, realTime());
    }
    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }
    int port() const { return m_port; }

private:
    TempDir m_dir;
    int m_port;
    pid_t m_pid = 0;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A durable subscriber (clean session off, QoS 1) on oxvina/#, reconnecting by itself.
class Subscriber {
public:
    explicit Subscriber(int port) {
        mosquitto_lib_init();
        m_mosq = mosquitto_new("oxvina-test-subscriber", false, this);
        mosquitto_connect_callback_set(m_mosq, [](mosquitto* m, void*, int rc) {
            if (rc == 0) {
                // One request for both, so that "subscribed" means both.
                char* topics[] = {const_cast<char*>("oxvina/#"), const_cast<char*>("homeassistant/#")};
                mosquitto_subscribe_multiple(m, nullptr, 2, topics, 1, 0, nullptr);
            }
        });
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Subscriber*>(self)->m_subscribed = true;
        });
        mosquitto_publish_callback_set(m_mosq, [](mosquitto*, void* self, int mid) {
            static_cast<Subscriber*>(self)->m_lastAcked = mid;
        });
        mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->m_mutex);
            s->m_received.push_back(Received{msg->topic,
                                             std::string(static_cast<const char*>(msg->payload),
                                                         static_cast<std::size_t>(msg->payloadlen)),
                                             msg->retain});
        });
        mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
        mosquitto_connect(m_mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_mosq);
    }
    ~Subscriber() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    bool subscribed() const { return m_subscribed.load(); }
    // Waits until the broker has taken every acknowledgement this subscriber sent so far: the
    // broker reads a client's packets in order, so its answer to a QoS 1 message sent now comes
    // after it has read them. A broker stopped before that keeps the deliveries whose
    // acknowledgement it did not read as in flight and, after its restart, delivers them to the
    // durable session once more (QoS 1 is at least once).
    ::testing::AssertionResult settle() {
        int mid = 0;
        if (mosquitto_publish(m_mosq, &mid, "oxvina-test/settle", 1, "s", 1, false) != MOSQ_ERR_SUCCESS)
            return ::testing::AssertionFailure() << "cannot publish to the broker";
        return waitUntil(
            "the broker has answered a message sent after the acknowledgements",
            [&] { return m_lastAcked.load() == mid; }, realTime());
    }
    std::vector<Received> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    std::vector<Received> onTopic(const std::string& topic) const {
        std::vector<Received> out;
        for (const auto& r : received())
            if (r.topic == topic)
                out.push_back(r);
        return out;
    }

private:
    mosquitto* m_mosq = nullptr;
    std::atomic<bool> m_subscribed{false};
    std::atomic<int> m_lastAcked{0}; // message id of the last own message the broker acknowledged
    mutable std::mutex m_mutex;      // the received list: written by libmosquitto's thread, read by the test
    std::vector<Received> m_received;
};

} // namespace oxv::test
