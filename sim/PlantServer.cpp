/*
 * Serves a simulated plant to clients over a Unix socket, one request line and one answer line at
 * a time; an answer starts with "ok" or "err". listen() must succeed before start(), whose thread
 * accepts clients and gives each a thread of its own running serve(). There a Session carries the
 * opened device and its handle from request to request: answer() handles the device traffic and
 * passes other verbs to steer(), which changes or reports the plant's state. m_mutex guards the
 * bus addresses, m_connMutex the connection list, and m_stop ends all loops.
 */
#include "PlantServer.h"

#include "PlantWire.h"

#include "Clock.h"
#include "NumTools.h"
#include "StringTools.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace oxv::sim {

using namespace oxv::usb;
namespace wire = oxv::sim::wire;

namespace {
constexpr int kBus = 1;
constexpr int kMaxRead = 65536;

// Ten decimals of a day resolve about 9 microseconds, so impulses close together stay distinct in
// the text.
std::string dayText(TDateTime t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10f", t);
    return buf;
}

// Takes the words from index "from" to the end as one time, since splitting the request also split
// date from clock time. No words means now. t stays untouched when the text is not understood.
bool parseTime(const std::vector<std::string>& w, std::size_t from, TDateTime& t) {
    if (w.size() <= from) {
        t = clock().now();
        return true;
    }
    std::string text = w[from];
    for (std::size_t i = from + 1; i < w.size(); ++i)
        text += " " + w[i];
    if (text == "now") {
        t = clock().now();
        return true;
    }
    if (const auto parsed = TryDateTimeParse(text)) {
        t = *parsed;
        return true;
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The number must use up the whole text: "45000.5" passes, "45000x" does not.
    if (end == text.c_str() || *end != '\0')
        return false;
    t = v;
    return true;
}

bool parseNumber(const std::string& s, long& v) {
    // strtol stops at the terminator of an empty string too, so without this test "" would pass as
    // 0.
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 10);
    return *end == '\0';
}
} // namespace

// m_serials and m_slots are filled in the plant's device order, so one index fits both and the
// plant's own calls. Device 0 sits on port 1.
TPlantServer::TPlantServer(std::shared_ptr<TSimPlant> plant) : m_plant(std::move(plant)) {
    const std::size_t n = m_plant->deviceCount();
    for (std::size_t i = 0; i < n; ++i) {
        std::string serial, description;
        bool present = false;
        m_plant->deviceAt(i, serial, description, present);
        m_serials.push_back(serial);
        // A real line: answers leave the device at its baud rate.
        m_plant->setLine(i, true, 1, 0);
        m_slots.push_back(Slot{static_cast<int>(i) + 1, newAddressLocked()});
    }
}

// The accept thread is joined before the listening socket closes, because run() still polls it.
// The socket file is removed only if listen() succeeded; a failed one leaves m_listenFd at -1 and
// another server's file alone.
TPlantServer::~TPlantServer() {
    stop();
    if (m_thread.joinable())
        m_thread.join();
    reapConnections(true);
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_path.c_str());
    }
}

int TPlantServer::newAddressLocked() {
    // Addresses 2..127 (1 is the root hub), handed out in turn as the bus does.
    const int a = m_nextAddress;
    m_nextAddress = m_nextAddress >= 127 ? 2 : m_nextAddress + 1;
    return a;
}

bool TPlantServer::listen(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    sockaddr_un addr{};
    // The path needs room for its terminating null, which the memcpy below copies along; hence a
    // length equal to the array size is already too long.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return fail("socket path must have 1 to " + std::to_string(sizeof addr.sun_path - 1) +
                    " characters: " + path);
    struct stat st {};
    // lstat judges a symbolic link itself, so a link is refused even when it points to a socket.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(path + " exists and is no socket; not replaced");
        // A socket file outlives its process, and bind fails on an existing path. A successful
        // connect tells a running server from a leftover file that may be removed.
        wire::TLineSocket probe;
        if (probe.connect(path))
            return fail("a plant already serves " + path);
        ::unlink(path.c_str()); // left by a plant that died
    }
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return fail(std::string("socket: ") + std::strerror(errno));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Only this user may steer the plant.
    const mode_t old = ::umask(077);
    // bind creates the socket file, so the mask has to be in force here. It belongs to the whole
    // process and is put back at once; errno is saved first because later calls may overwrite it.
    const int rc = ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int bindErrno = errno;
    ::umask(old);
    if (rc != 0 || ::listen(m_listenFd, 64) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return fail("cannot listen on " + path + ": " + std::strerror(rc != 0 ? bindErrno : errno));
    }
    m_path = path;
    return true;
}

void TPlantServer::start() {
    m_thread = std::thread([this] { run(); });
}

// Only sets the flag and does not wait. run() sees it within about 100 ms, then wakes and joins
// the connection threads.
void TPlantServer::stop() {
    m_stop = true;
}

void TPlantServer::run() {
    while (!m_stop.load()) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The timeout lets the loop notice m_stop and clear ended connections even when no client
        // arrives.
        const int rc = ::poll(&p, 1, 100);
        reapConnections(false);
        if (rc <= 0 || (p.revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        Connection* raw = c.get();
        // Held until the thread is stored, so that reapConnections never meets an entry with its
        // thread half set. raw stays valid when the list grows, since only the unique_ptr moves.
        std::lock_guard lock(m_connMutex);
        m_connections.push_back(std::move(c));
        raw->thread = std::thread([this, raw] { serve(*raw); });
    }
    reapConnections(true);
}

// Takes entries out under the lock but joins them outside it. Without "all" it takes only threads
// that reported done, so the accept loop is not held up by a client still connected.
void TPlantServer::reapConnections(bool all) {
    std::vector<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard lock(m_connMutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all && !(*it)->done.load())
                ::shutdown((*it)->fd, SHUT_RDWR); // wakes its thread
            if (all || (*it)->done.load()) {
                ended.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The descriptor is closed after the join; closed earlier, its number could be reused while
    // serve() still works with it.
    for (auto& c : ended) {
        if (c->thread.joinable())
            c->thread.join();
        ::close(c->fd);
    }
}

void TPlantServer::serve(Connection& c) {
    // The line socket gets its own descriptor, and c.fd remains for reapConnections. Both name the
    // same connection, so a shutdown on c.fd also ends a blocked readLine.
    wire::TLineSocket socket(::dup(c.fd));
    Session session;
    std::string line;
    while (!m_stop.load() && socket.readLine(line)) {
        if (!socket.sendLine(answer(session, line)))
            break;
    }
    // A client may vanish without "release"; its handle is closed here so that the device does not
    // stay claimed.
    if (session.handle != 0)
        m_plant->close(session.handle);
    // Comes last, as it tells reapConnections that this thread can be joined without waiting for
    // the client.
    c.done = true;
}

bool TPlantServer::presentLocked(std::size_t device) {
    std::string serial, description;
    bool present = false;
    return m_plant->deviceAt(device, serial, description, present) && present;
}

// Present devices only, each as bus:port:address:serial:description. The last two are in hex, so
// spaces or colons in them cannot break the splitting. The caller holds m_mutex.
std::string TPlantServer::listLocked() {
    std::string out = "ok";
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        std::string serial, description;
        bool present = false;
        if (!m_plant->deviceAt(i, serial, description, present) || !present)
            continue;
        out += " " + std::to_string(kBus) + ":" + std::to_string(m_slots[i].port) + ":" +
               std::to_string(m_slots[i].address) + ":" + wire::ToHex(serial) + ":" +
               wire::ToHex(description);
    }
    return out;
}

// A client goes through open, claim, traffic and release in this order. A known verb with the
// wrong number of words matches no branch here and ends in steer() as an unknown request.
std::string TPlantServer::answer(Session& s, const std::string& line) {
    const auto w = wire::Words(line);
    if (w.empty())
        return "err empty request";
    const std::string& verb = w[0];
    auto gone = [&](int st) { return st == FT_OK ? std::string("ok") : std::string("err nodevice"); };

    if (verb == "list") {
        std::lock_guard lock(m_mutex);
        return listLocked();
    }
    if (verb == "open" && w.size() == 3) {
        long bus = 0, address = 0;
        if (!parseNumber(w[1], bus) || !parseNumber(w[2], address))
            return "err open needs BUS ADDRESS";
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_slots.size(); ++i)
            if (bus == kBus && m_slots[i].address == address && presentLocked(i)) {
                // The session keeps the device index, not the address, so a later new address does
                // not change which device "claim" opens.
                s.device = i;
                s.bound = true;
                return "ok";
            }
        return "err nodevice";
    }
    if (verb == "claim") {
        if (!s.bound)
            return "err nodevice";
        // A repeated claim keeps the handle it has; opening again would lose the first one.
        if (s.handle != 0)
            return "ok";
        FtHandle h = 0;
        const int st = m_plant->openAt(s.device, h);
        // "busy" lets the client tell a device that is held elsewhere from one that is gone.
        if (st == FT_DEVICE_NOT_OPENED)
            return "err busy";
        if (st != FT_OK)
            return "err nodevice";
        s.handle = h;
        return "ok";
    }
    if (verb == "release") {
        if (s.handle != 0)
            m_plant->close(s.handle);
        // Zero stands for no handle, so neither a second release nor the end of serve() closes it
        // again.
        s.handle = 0;
        return "ok";
    }
    if (verb == "baud" && w.size() == 2) {
        long baud = 0;
        if (!parseNumber(w[1], baud))
            return "err baud needs a number";
        return s.handle ? gone(m_plant->setBaud(s.handle, static_cast<int>(baud))) : "err nodevice";
    }
    // A flush is a read whose bytes are dropped, at most kMaxRead of them. A larger read is cut to
    // the same size: "read 100000" asks the plant for 65536.
    if (verb == "flush" || (verb == "read" && w.size() == 2)) {
        long max = kMaxRead;
        if (verb == "read" && (!parseNumber(w[1], max) || max < 0))
            return "err read needs a byte count";
        if (!s.handle)
            return "err nodevice";
        std::string buf(static_cast<std::size_t>(std::min<long>(max, kMaxRead)), '\0');
        int got = 0;
        const int st = m_plant->read(s.handle, buf.data(), static_cast<int>(buf.size()), got);
        if (st != FT_OK)
            return "err nodevice";
        return verb == "flush"
                   ? std::string("ok")
                   : "ok " + wire::ToHex(std::string_view(buf.data(), static_cast<std::size_t>(got)));
    }
    if (verb == "write" && w.size() <= 2) {
        std::string bytes;
        if (w.size() == 2 && !wire::FromHex(w[1], bytes))
            return "err write needs hex digits";
        if (!s.handle)
            return "err nodevice";
        int written = 0;
        return gone(m_plant->write(s.handle, bytes.data(), static_cast<int>(bytes.size()), written));
    }
    return steer(w);
}

// These requests name a device by its serial and need no session, so they work while another
// client holds the device.
std::string TPlantServer::steer(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    auto known = [&](const std::string& serial) {
        return std::find(m_serials.begin(), m_serials.end(), serial) != m_serials.end();
    };
    if ((verb == "unplug" || verb == "absent" || verb == "replug" || verb == "back") && w.size() == 2) {
        if (!known(w[1]))
            return "err no device " + w[1];
        const bool away = verb == "unplug" || verb == "absent";
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_serials.size(); ++i) {
            if (m_serials[i] != w[1])
                continue;
            std::string serial, description;
            bool present = false;
            // Presence is read before the fault changes, since a new address is due only when the
            // device really was away; "replug" on a present one keeps its address.
            m_plant->deviceAt(i, serial, description, present);
            m_plant->setFault(w[1], TSimFault::Absent, away);
            if (!away && !present)
                m_slots[i].address = newAddressLocked(); // enumerated again
        }
        return "ok";
    }
    if (verb == "fault" && w.size() == 4) {
        TSimFault fault;
        if (!known(w[1]))
            return "err no device " + w[1];
        if (!ParseFault(w[2], fault))
            return "err unknown fault " + w[2] + " (Absent, Silent, Garbage, HalfAnswer, ShortChunk)";
        if (w[3] != "on" && w[3] != "off")
            return "err fault needs on or off";
        // Goes through unplug and replug so that the address is renewed there too. m_mutex is not
        // held here, as that branch takes it itself.
        if (fault == TSimFault::Absent)
            return steer({w[3] == "on" ? "unplug" : "replug", w[1]});
        m_plant->setFault(w[1], fault, w[3] == "on");
        return "ok";
    }
    if (verb == "split" && w.size() == 4) {
        long parts = 0, gap = 0;
        // At least one part and no negative gap; "1 0" restores what the constructor set.
        if (!known(w[1]) || !parseNumber(w[2], parts) || !parseNumber(w[3], gap) || parts < 1 || gap < 0)
            return "err split needs SERIAL PARTS GAPMS";
        for (std::size_t i = 0; i < m_serials.size(); ++i)
            if (m_serials[i] == w[1])
                m_plant->setLine(i, true, static_cast<int>(parts), static_cast<int>(gap));
        return "ok";
    }
    if (verb == "restart" && w.size() == 2) {
        if (!known(w[1]))
            return "err no device " + w[1];
        m_plant->restart(w[1]);
        return "ok";
    }
    // Answers how many impulses each cell has had up to the given time, as cell=count.
    if (verb == "truth") {
        TDateTime upTo = 0;
        if (!parseTime(w, 1, upTo))
            return "err truth takes a time: YYYY-MM-DD hh:mm:ss, a day number or now";
        std::string out = "ok";
        std::vector<int> cells;
        for (const auto& serial : m_serials)
            m_plant->withDevice(serial, [&](TSimDevice& d) {
                // Only devices of type 1 contribute, with positions 1 to 6; a position whose cell
                // is 0 is skipped.
                for (int p = 1; d.type == 1 && p <= 6; ++p)
                    if (const int cell = d.pos[static_cast<std::size_t>(p)].cell; cell > 0)
                        cells.push_back(cell);
            });
        std::sort(cells.begin(), cells.end());
        for (int cell : cells) {
            const auto times = m_plant->impulseTimes(cell);
            // Counts impulses at exactly upTo as well: times 1, 2, 3 with upTo 2 give 2. The times
            // must be ascending for this search.
            const auto n = std::upper_bound(times.begin(), times.end(), upTo) - times.begin();
            out += " " + std::to_string(cell) + "=" + std::to_string(n);
        }
        return out;
    }
    if (verb == "impulses" && w.size() == 2) {
        long cell = 0;
        if (!parseNumber(w[1], cell))
            return "err impulses needs a cell number";
        std::string out = "ok";
        for (TDateTime t : m_plant->impulseTimes(static_cast<int>(cell)))
            out += " " + dayText(t);
        return out;
    }
    // Unlike "list", this includes absent devices and gives the serial as plain text.
    if (verb == "devices") {
        std::lock_guard lock(m_mutex);
        std::string out = "ok";
        for (std::size_t i = 0; i < m_serials.size(); ++i) {
            std::string serial, description;
            bool present = false;
            m_plant->deviceAt(i, serial, description, present);
            out += " " + serial + ":" + std::to_string(m_slots[i].address) + ":" +
                   (present ? "present" : "absent");
        }
        return out;
    }
    if (verb == "quit") {
        // serve() looks at the flag again only after sending this answer; run() then ends the
        // other connections.
        m_stop = true;
        return "ok";
    }
    return "err unknown request: " + verb;
}

} // namespace oxv::sim
