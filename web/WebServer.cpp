/*
 * Serves the status page, the JSON documents and the metrics read-only over HTTP from a thread of
 * its own. TWebServer::start checks the settings, starts the thread and builds the HTTP server
 * there; the listening socket limits connections and hands accepted ones on. Each request then
 * passes the token and Host checks in handleRequest, gets its reply from WebRoute, is traced
 * within a limit and is written out. WebRoute and its helpers need no socket, only their
 * arguments. The sockets, timers, connection count and trace limit belong to the server thread and
 * have no locks.
 */
#include "WebServer.h"

#include "Config.h"
#include "Metrics.h"
#include "Trace.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <map>
#include <memory>

namespace oxv {

namespace {

void webTrace(const std::string& text) {
    Trace("Web", text, true);
}

TWebReply json(const QJsonObject& o, int status = 200) {
    return TWebReply{status, "application/json", QJsonDocument(o).toJson(QJsonDocument::Compact), false, {}};
}

TWebReply error(int status, const QString& message) {
    QJsonObject o;
    o["error"] = message;
    TWebReply r = json(o, status);
    // writeAnswer turns this flag into the WWW-Authenticate header, so each 401 built here carries
    // the challenge.
    r.askForToken = status == 401;
    return r;
}

// The page's files: request path -> compiled-in resource and its type. Nothing else is served.
const std::map<QString, std::pair<QString, QByteArray>>& pageFiles() {
    // Lookup is by exact path and the file name comes from this table, never from the request, so
    // a path with ".." simply finds no entry.
    static const std::map<QString, std::pair<QString, QByteArray>> files{
        {"/", {":/web/index.html", "text/html; charset=utf-8"}},
        {"/index.html", {":/web/index.html", "text/html; charset=utf-8"}},
        {"/app.js", {":/web/app.js", "text/javascript; charset=utf-8"}},
        {"/style.css", {":/web/style.css", "text/css; charset=utf-8"}},
        {"/vendor/uplot/uPlot.iife.min.js",
         {":/web/vendor/uplot/uPlot.iife.min.js", "text/javascript; charset=utf-8"}},
        {"/vendor/uplot/uPlot.min.css", {":/web/vendor/uplot/uPlot.min.css", "text/css; charset=utf-8"}},
    };
    return files;
}

// A positive decimal number of at most nine digits (UniqueNr, slot numbers); -1 otherwise.
int positiveNumber(const QString& s) {
    // Nine digits are at most 999999999, which fits an int, so toInt cannot overflow. "0" passes
    // and comes back as 0, which is why the callers test for less than 1 and not for -1.
    if (s.isEmpty() || s.size() > 9)
        return -1;
    for (QChar c : s)
        if (!c.isDigit())
            return -1;
    return s.toInt();
}

TWebReply slotsReply(int uniqueNr, const QUrlQuery& q, const TStatusSources&) {
    TSlotPage page;
    if (q.hasQueryItem("from")) {
        page.from = positiveNumber(q.queryItemValue("from"));
        if (page.from < 1)
            return error(400, "from must be a slot number (1 or more)");
    }
    if (q.hasQueryItem("to")) {
        page.to = positiveNumber(q.queryItemValue("to"));
        if (page.to < 1)
            return error(400, "to must be a slot number (1 or more)");
        // Without "from" the comparison uses the default 1, so "to" alone always passes here.
        if (page.to < page.from)
            return error(400, "to lies before from");
    }
    if (q.hasQueryItem("limit")) {
        const int limit = positiveNumber(q.queryItemValue("limit"));
        if (limit < 1)
            return error(400, "limit must be 1 or more");
        // A client can only make the page smaller than the default: limit=50 gives 50, limit=2000
        // stays at 500.
        page.maxSlots = std::min(limit, page.maxSlots);
    }
    std::string bad;
    // A missing "values" parameter arrives as an empty text, for which parse chooses its default
    // set.
    const auto values = TSlotValues::parse(q.queryItemValue("values").toStdString(), &bad);
    if (!values)
        return error(400,
                     "unknown value '" + QString::fromStdString(bad) + "' (raw, o2mg, o2mgl, co2mg, tlf)");
    const auto doc = SlotsJson(uniqueNr, page, *values);
    if (!doc)
        return error(404, "no row " + QString::number(uniqueNr));
    return json(*doc);
}

TWebReply apiReply(const QString& path, const QUrlQuery& q, const TStatusSources& sources,
                   const std::string& version) {
    if (path == "/api/status")
        return json(StatusJson(sources, version));
    if (path == "/api/cells")
        return json(CellsJson(sources));
    if (path == "/api/rows")
        return json(RowsJson());
    if (path == "/api/messages") {
        int limit = 100;
        if (q.hasQueryItem("limit")) {
            limit = positiveNumber(q.queryItemValue("limit"));
            if (limit < 1)
                return error(400, "limit must be 1 or more");
        }
        return json(MessagesJson(limit));
    }
    if (path.startsWith("/api/rows/")) {
        // "/api/rows/" has 10 characters, so "/api/rows/17/slots" splits into "17" and "slots". A
        // trailing slash, as in "/api/rows/17/", gives a second, empty part and ends in the 404
        // below.
        const QStringList parts = path.mid(10).split('/');
        const int uniqueNr = positiveNumber(parts.value(0));
        if (uniqueNr < 1)
            return error(404, "no such row");
        if (parts.size() == 1) {
            const auto doc = RowJson(uniqueNr);
            return doc ? json(*doc) : error(404, "no row " + QString::number(uniqueNr));
        }
        if (parts.size() == 2 && parts[1] == "slots")
            return slotsReply(uniqueNr, q, sources);
    }
    return error(404, "no such document");
}

} // namespace

TWebReply WebRoute(const QByteArray& method, const QString& path, const QString& query, bool authorized,
                   const TStatusSources& sources, const std::string& version) {
    // The method is judged before path and token, so a POST gets 405 wherever it is sent. HEAD
    // takes the same route as GET; its body is dropped only when the answer is written.
    if (method != "GET" && method != "HEAD") {
        TWebReply r = error(405, "read-only: only GET is answered");
        r.allow = "GET, HEAD";
        return r;
    }
    if (path.startsWith("/api/")) {
        // The token is checked before the path is looked up, so a client without one gets 401 for
        // existing and unknown documents alike.
        if (!authorized)
            return error(401, "a bearer token is required");
        return apiReply(path, QUrlQuery(query), sources, version);
    }
    if (path == "/metrics") {
        if (!authorized)
            return error(401, "a bearer token is required");
        return TWebReply{200,
                         "text/plain; version=0.0.4; charset=utf-8",
                         QByteArray::fromStdString(MetricsText(sources, version)),
                         false,
                         {}};
    }
    // The page files are answered without a token: they are compiled in and hold no controller
    // state, and a browser can load the page before it has a token to present.
    const auto it = pageFiles().find(path);
    if (it == pageFiles().end())
        return error(404, "no such page");
    QFile f(it->second.first);
    if (!f.open(QIODevice::ReadOnly))
        return error(500, "page file missing from the program");
    return TWebReply{200, it->second.second, f.readAll(), false, {}};
}

namespace {

QByteArray methodName(QHttpServerRequest::Method m) {
    // WebRoute compares these texts, so a method added here is still refused with 405 until
    // WebRoute accepts it as well.
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

// Writes one answer with the headers of every answer, 401 and errors included: the page and the
// documents are for this server's own page only (no frames of other sites, no scripts from
// elsewhere, no sniffing).
void writeAnswer(QHttpServerResponder& responder, const TWebReply& reply, const QByteArray& body) {
    // The order is fixed by HTTP: status line, then all headers, then the body. A further header
    // must be written before writeBody.
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeaders({{"Content-Type", reply.contentType},
                            {"Content-Length", QByteArray::number(body.size())},
                            {"Cache-Control", "no-store"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"X-Frame-Options", "DENY"},
                            {"Referrer-Policy", "no-referrer"},
                            {"Content-Security-Policy",
                             "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                             "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}});
    if (reply.askForToken)
        responder.writeHeader("WWW-Authenticate", "Bearer realm=\"Oxvina\"");
    if (!reply.allow.isEmpty())
        responder.writeHeader("Allow", reply.allow);
    responder.writeBody(body);
}

// True when the request asks to close the connection after the answer (Connection: close).
bool closeAfterAnswer(const QHttpServerRequest& request) {
    return request.value("Connection").toLower().contains("close");
}

// This computer's addresses (for the Host check of a server bound to every interface).
std::vector<std::string> localAddresses() {
    std::vector<std::string> out;
    // A link-local IPv6 address comes with its interface, as in "fe80::1%eth0"; the part from '%'
    // on is cut so that the plain address can be compared with the Host name.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        out.push_back(a.toString().section('%', 0, 0).toStdString());
    return out;
}

// The listening socket: at most maxConnections connections at once (one more gets 503 and is
// closed), and a connection that has not sent a whole request within the idle time of its
// opening or of its last answer is closed (idle keep-alive connections and half-sent requests).
// Lives on the server thread, as do its connections.
class TLimitedTcpServer : public QTcpServer {
public:
    TLimitedTcpServer(const TWebSettings& settings, TWebTraceLimit& traceLimit, QObject* parent)
        : QTcpServer(parent), m_maxConnections(settings.maxConnections),
          m_idleTimeoutMs(settings.idleTimeoutMs), m_traceLimit(traceLimit) {}

    // Restarts the connection's idle time (an answer was written).
    static void restartIdleTime(QTcpSocket* socket) {
        // The timer is found by the object name that incomingConnection gives it; the two names
        // must stay the same. A null socket or one without the timer is left alone.
        if (auto* t = socket ? socket->findChild<QTimer*>("idle") : nullptr)
            t->start();
    }

protected:
    void incomingConnection(qintptr handle) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        // A refused connection is not counted in m_open and not passed to addPendingConnection, so
        // the HTTP server never sees it. It gets a fixed answer here and deletes itself once
        // disconnected.
        if (m_open >= m_maxConnections) {
            long skipped = 0;
            // Refusals count as unauthenticated and draw on the same budget as request lines, so a
            // flood of connections cannot fill the trace either. The skipped count may therefore
            // include requests.
            if (m_traceLimit.admit(false, clock().steadyMs(), &skipped))
                webTrace("... connection from " + socket->peerAddress().toString().toStdString() +
                         " refused: " + std::to_string(m_open) + " connections open ([Web] MaxConnections)" +
                         (skipped > 0 ? " (" + std::to_string(skipped) + " line(s) not traced)" : ""));
            socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
                          "Retry-After: 5\r\n\r\n");
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // disconnectFromHost closes only after the pending bytes are written; abort would
            // throw the 503 away.
            socket->disconnectFromHost();
            return;
        }
        ++m_open;
        // A connection can end with disconnected followed by destroyed, or with destroyed alone.
        // Both signals call release, and the shared flag lets only the first one lower m_open;
        // counting twice would let in more connections than allowed.
        auto counted = std::make_shared<bool>(true);
        auto release = [this, counted] {
            if (*counted) {
                *counted = false;
                --m_open;
            }
        };
        QObject::connect(socket, &QTcpSocket::disconnected, this, release);
        QObject::connect(socket, &QObject::destroyed, this, release);
        // The socket owns the timer, so the timer cannot fire for a socket already deleted.
        auto* idle = new QTimer(socket);
        idle->setObjectName("idle");
        idle->setSingleShot(true);
        idle->setInterval(m_idleTimeoutMs);
        QObject::connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        // Only written bytes restart the time, so a long answer is not cut off while the client
        // keeps reading it. Received bytes do not, so a request sent in drips still has to be
        // complete in time.
        QObject::connect(socket, &QTcpSocket::bytesWritten, idle, [idle] { idle->start(); });
        idle->start();
        // Last step: from here the HTTP server may take the socket, which by now is counted and
        // has its timer running.
        addPendingConnection(socket);
    }

private:
    const int m_maxConnections;
    const int m_idleTimeoutMs;
    TWebTraceLimit& m_traceLimit; // the HTTP server's (its parent), used only while it accepts connections
    int m_open = 0;               // connections open now
};

// The HTTP server object on the server thread; every request goes through handleRequest.
class THttpServer : public QAbstractHttpServer {
public:
    THttpServer(const TWebSettings& settings, const TStatusSources& sources, const std::string& version,
                QObject* parent)
        : QAbstractHttpServer(parent), m_settings(settings), m_sources(sources), m_version(version),
          m_localAddresses(localAddresses()) {}

    // Listens through the connection-limiting socket; the port, 0 on failure.
    int listenLimited(const QHostAddress& address, quint16 port) {
        // This object is the parent, so the listening socket goes when the HTTP server does. After
        // a failed listen it is deleted at once, and 0 can stand for failure because a listening
        // socket has a real port.
        auto* tcp = new TLimitedTcpServer(m_settings, m_traceLimit, this);
        if (!tcp->listen(address, port)) {
            delete tcp;
            return 0;
        }
        bind(tcp);
        // The port is asked of the socket because a wanted port of 0 lets the system choose one.
        return tcp->serverPort();
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // One configuration for the whole answer, whatever the dialog applies meanwhile.
        const TConfigReadScope settings;
        const QByteArray method = methodName(request.method());
        const QString path = request.url().path();
        bool presented = false;
        const QByteArray header = request.value("Authorization");
        // "Bearer " has 7 characters, hence mid(7). Any other scheme leaves presented false, as
        // does a missing header.
        if (header.startsWith("Bearer "))
            presented = WebTokenMatches(header.mid(7).trimmed().toStdString(), m_settings.tokenHash);
        // The two flags differ on purpose: without a required token every client is authorized,
        // but only one that presented a valid token counts as authenticated for the trace limit
        // below.
        const bool authorized = presented || !m_settings.tokenRequired();
        const bool hostKnown =
            WebHostAllowed(request.value("Host").toStdString(), m_settings, m_localAddresses);
        TWebReply reply;
        // A wrong Host is answered before WebRoute runs, so neither documents nor page files are
        // sent under a foreign name, even with a valid token.
        if (!hostKnown) {
            reply = error(421, "this server does not answer to that host name (see [Web] Hosts)");
        } else {
            // An exception stops here and becomes a 500, not left to pass through Qt's event loop.
            // Its text goes to the trace only; the client reads just "internal error".
            try {
                reply = WebRoute(method, path, request.url().query(), authorized, m_sources, m_version);
            } catch (const std::exception& e) {
                reply = error(500, "internal error");
                webTrace(std::string("... request failed: ") + e.what());
            }
        }
        long skipped = 0;
        // One line is offered per request, refused ones included, after the reply is known so that
        // its status can be named.
        if (m_traceLimit.admit(presented, clock().steadyMs(), &skipped)) {
            const QString query = request.url().query(QUrl::FullyEncoded);
            const QString target = query.isEmpty() ? path : path + "?" + query;
            webTrace(
                method.toStdString() + " " + WebTraceTarget(target.toStdString()) + " from " +
                request.remoteAddress().toString().toStdString() + ":" +
                std::to_string(socket ? socket->peerPort() : 0) + " -> " + std::to_string(reply.status) +
                (hostKnown ? "" : " (Host " + WebTraceTarget(request.value("Host").toStdString(), 80) + ")") +
                (skipped > 0 ? " (" + std::to_string(skipped) +
                                   " request(s) of clients without a token "
                                   "not traced)"
                             : ""));
        }
        {
            // The responder lives only in this block, so it is gone before the connection may be
            // closed below.
            auto responder = makeResponder(request, socket);
            writeAnswer(responder, reply, method == "HEAD" ? QByteArray() : reply.body);
        }
        TLimitedTcpServer::restartIdleTime(socket);
        // The close comes after the answer, and disconnectFromHost still sends what is pending. A
        // connection with an unknown Host is not kept for further requests.
        if (socket && (closeAfterAnswer(request) || !hostKnown))
            socket->disconnectFromHost();
        return true;
    }
    // handleRequest returns true for each request, so this is only the fallback the base class
    // asks for.
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

private:
    TWebSettings m_settings;
    TStatusSources m_sources;
    std::string m_version;
    std::vector<std::string> m_localAddresses;
    // Shared by request lines and refused connections. TLimitedTcpServer holds a reference to it,
    // so it has to stay in the object that owns that socket.
    TWebTraceLimit m_traceLimit;
};

} // namespace

TWebServer::TWebServer(TWebSettings settings, TStatusSources sources, std::string version)
    : m_settings(std::move(settings)), m_sources(std::move(sources)), m_version(std::move(version)) {}

TWebServer::~TWebServer() {
    stop();
}

bool TWebServer::start(std::string* error) {
    // A second start while running changes nothing and reports success.
    if (m_thread)
        return true;
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        webTrace("... web status not started: " + text);
        return false;
    };
    if (!m_settings.enabled())
        return fail("no port configured");
    // Checked before any socket exists: where a token is required but none is set, the server does
    // not start at all.
    if (m_settings.tokenRequired() && m_settings.tokenHash.empty())
        return fail(IsLoopbackAddress(m_settings.bind)
                        ? "[Web] RequireToken=1 asks for a token: set [Web] Token (a long random text) first"
                        : "[Web] Bind " + m_settings.bind +
                              " reaches beyond this computer: set [Web] Token (a long random text) first");
    QHostAddress address;
    // setAddress accepts only numeric addresses, so the one name allowed is translated by hand, to
    // 127.0.0.1.
    if (m_settings.bind == "localhost")
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(QString::fromStdString(m_settings.bind)))
        return fail("[Web] Bind is not an IP address: " + m_settings.bind);

    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName("web status");
    // Created without a parent because moveToThread refuses an object that has one. It is the root
    // of everything on the server thread: the HTTP server is its child, the sockets hang below
    // that.
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    // Qt still carries out deferred deletes when a thread finishes, so the context and the server
    // below it are destroyed on the thread they belong to.
    QObject::connect(m_thread.get(), &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start();
    int port = 0;
    const quint16 wanted = m_settings.anyFreePort ? 0 : static_cast<quint16>(m_settings.port);
    // The call blocks until the lambda has run on the server thread, which is why it may capture
    // locals by reference and why port is set afterwards. Calling start from the server thread
    // itself would deadlock.
    QMetaObject::invokeMethod(
        m_context,
        [&] {
            auto* server = new THttpServer(m_settings, m_sources, m_version, m_context);
            port = server->listenLimited(address, wanted);
        },
        Qt::BlockingQueuedConnection);
    if (port == 0) {
        // m_port is still 0 here, so stop() takes the thread down without tracing a stop for a
        // server that never ran.
        stop();
        return fail("cannot listen on " + m_settings.bind + ":" + std::to_string(wanted) +
                    " (address in use or not of this computer)");
    }
    m_port = port;
    webTrace("... web status on http://" + m_settings.bind + ":" + std::to_string(port) +
             (m_settings.tokenRequired() ? " (bearer token required)" : " (this computer only)"));
    return true;
}

// Called by the destructor and by a failed start, and harmless when nothing runs. Afterwards start
// may be called again, since thread, context and port are back at their initial state.
void TWebServer::stop() {
    if (!m_thread)
        return;
    m_thread->quit();
    // The wait has to come before the reset: destroying a QThread that still runs ends the
    // program. When it returns, the connections are gone too, so nothing reads the sources through
    // this server any more.
    m_thread->wait();
    m_thread.reset();
    m_context = nullptr; // deleted by the finished signal
    if (m_port != 0)
        webTrace("... web status stopped");
    m_port = 0;
}

} // namespace oxv
