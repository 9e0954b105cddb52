// A minimal blocking HTTP/1.1 client for the web status tests (127.0.0.1 only), and the TCP ports
// this process listens on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace oxv::test {

struct HttpAnswer {
    int status = 0;
    std::string headers;
    std::string body;
};

// GET (or another method) with optional extra header lines; status 0 when the connection failed.
inline HttpAnswer httpRequest(int port, const std::string& path, const std::string& extraHeaders = "",
                              const std::string& method = "GET") {
    HttpAnswer a;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return a;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return a;
    }
    const std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                            extraHeaders + "Content-Length: 0\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return a;
    }
    std::string data;
    char buf[65536];
    std::size_t expected = std::string::npos;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) // network I/O only: bounded
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
        const auto end = data.find("\r\n\r\n");
        if (end != std::string::npos && expected == std::string::npos) {
            std::string head = data.substr(0, end);
            for (auto& c : head)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto cl = head.find("content-length:");
            if (cl != std::string::npos)
                expected = end + 4 + std::stoul(head.substr(cl + 15));
        }
        if (expected != std::string::npos && data.size() >= expected)
            break;
    }
    ::close(fd);
    const auto end = data.find("\r\n\r\n");
    if (data.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
        return a;
    a.status = std::stoi(data.substr(9, 3));
    a.headers = data.substr(0, end);
    a.body = data.substr(end + 4);
    return a;
}

// A connection to 127.0.0.1:port for requests written byte by byte (-1 when refused).
inline int openConnection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct RawAnswer {
    std::string data;    // everything received
    bool closed = false; // the server closed the connection
};

// Sends text (may be empty) and reads what comes until the server closes the connection or
// nothing comes for quietMs (network I/O only: bounded).
inline RawAnswer exchange(int fd, const std::string& text, int quietMs) {
    RawAnswer a;
    if (!text.empty() &&
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return a;
    char buf[65536];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            a.closed = true;
            break;
        }
        a.data.append(buf, static_cast<std::size_t>(n));
    }
    return a;
}

// TCP ports on which this process has a listening socket (from /proc).
inline std::set<int> ownListeningPorts() {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const auto target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode;
            s >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode;
            if (st == "0A" && inodes.count(inode))
                ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return ports;
}

} // namespace oxv::test
