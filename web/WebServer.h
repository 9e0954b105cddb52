// The web status: a read-only HTTP server inside the controller. It runs on a thread of its own
// (a Qt event loop), so neither the GUI thread nor the measuring tick ever waits for a client; its
// handlers read copies of the state (StatusJson.h), each request one snapshot of the configuration. It serves
// a fixed set of JSON documents and the files of one HTML page compiled into the program: no request names a
// file of the file system.
#pragma once

#include "StatusJson.h"
#include "WebAccess.h"

#include <QByteArray>

#include <memory>
#include <string>

class QThread;
class QObject;

namespace oxv {

// One answer of the web status.
struct TWebReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    bool askForToken = false; // 401: the WWW-Authenticate header goes with it
    QByteArray allow;         // 405: the methods that are answered (the Allow header)
};

// What the web status answers to one GET request (method and authorisation checked by the caller
// except where noted). authorized: the request carried the token, or none is required. Static page
// files need no token (they hold no data); every /api document does.
TWebReply WebRoute(const QByteArray& method, const QString& path, const QString& query, bool authorized,
                   const TStatusSources& sources, const std::string& version);

class TWebServer {
public:
    TWebServer(TWebSettings settings, TStatusSources sources, std::string version);
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Starts the server thread and listens; false with the reason in *error (port taken, bind
    // address not of this machine, token missing while bound beyond localhost).
    bool start(std::string* error);
    void stop();
    // The port it listens on (useful with [Web] Port chosen by the system in tests), 0 when stopped.
    int port() const { return m_port; }

private:
    TWebSettings m_settings;
    TStatusSources m_sources;
    std::string m_version;
    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr; // lives on m_thread; parent of the HTTP server
    int m_port = 0;
};

} // namespace oxv
