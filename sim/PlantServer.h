// The simulated plant as a process of its own: TPlantServer serves a TSimPlant on a Unix socket, so
// the devices, their queues and their ground truth live on while a controller is killed and started
// again. Its clients are the emulated FT232R bridges (a bridge a connection, which speaks to one
// device) and whoever steers a scenario (oxvina-tool sim-plant --tell). Every device is on bus 1 at
// a port of its own; a device plugged in again gets a new address, as on a real bus.
//
// Requests (PlantWire.h; one line each, the answer "ok ..." or "err WHY"):
//   bus     list                     the devices on the bus: "ok BUS:PORT:ADDRESS:SERIAL:DESCRIPTION ..."
//                                    (serial and description in hex)
//           open BUS ADDRESS         this connection speaks to that device from now on
//           claim | release          takes the device for this connection (one owner at a time) / gives it
//           back baud N                   the line speed of the bridge (a device answers only at its own)
//           flush                    drops what the device has sent so far
//           write HEX | read MAX     bytes to the device / what it has sent by now ("ok HEX")
//   steer   unplug SERIAL | replug SERIAL   the bridge leaves the bus (its open handles fail) / comes
//                                    back at a new address ("absent"/"back" say the same)
//           fault SERIAL NAME on|off Absent, Silent, Garbage, HalfAnswer, ShortChunk
//           split SERIAL PARTS GAPMS the device's answers come in PARTS parts, GAPMS apart (1 0: whole)
//           restart SERIAL           the device restarts (tact counter 0, queue cleared)
//           truth [TIME]             impulses dosed per cell up to TIME (default now):
//                                    "ok CELL=IMPULSES ..."; TIME as "YYYY-MM-DD hh:mm:ss" or a day number
//           impulses CELL            the time of every impulse dosed into the cell ("ok DAY ...")
//           devices                  "ok SERIAL:ADDRESS:present|absent ..."
//           quit                     the plant stops
// Threads: one accepting, one per connection; the server's mutex guards the bus table, the plant
// guards itself.
#pragma once

#include "SimPlant.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxv::sim {

class TPlantServer {
public:
    explicit TPlantServer(std::shared_ptr<TSimPlant> plant);
    ~TPlantServer();
    TPlantServer(const TPlantServer&) = delete;
    TPlantServer& operator=(const TPlantServer&) = delete;

    TSimPlant& plant() { return *m_plant; }

    // Listens on path (readable and writable by this user only). A stale socket left by a plant
    // that died is replaced; a live one or any other file there is an error.
    bool listen(const std::string& path, std::string* error);
    // Serves until stop() or a "quit" request, then closes every connection.
    void run();
    // Serves on a thread of its own (tests and benchmarks); stop() ends it.
    void start();
    void stop();
    bool stopped() const { return m_stop.load(); }
    const std::string& path() const { return m_path; }

    // One request line and its answer (what a connection does; tests call it directly).
    struct Session {
        std::size_t device = 0;
        bool bound = false;
        FtHandle handle = 0; // claimed plant handle, 0 when none
    };
    std::string answer(Session& session, const std::string& line);

private:
    struct Slot {
        int port = 0;
        int address = 0;
    };
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void serve(Connection& c);
    void reapConnections(bool all);
    std::string steer(const std::vector<std::string>& w);
    std::string listLocked();
    bool presentLocked(std::size_t device);
    int newAddressLocked();

    std::shared_ptr<TSimPlant> m_plant;
    std::vector<std::string> m_serials; // fixed after construction

    std::mutex m_mutex; // guards m_slots, m_nextAddress and the presence changes made here
    std::vector<Slot> m_slots;
    int m_nextAddress = 2;

    std::string m_path;
    int m_listenFd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;   // start()'s thread
    std::mutex m_connMutex; // guards m_connections (accepting thread, stop())
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace oxv::sim
