// One simulated USB device of the plant: a data device (six positions with tact counter, queue of
// tact bytes, settings, readings and an oxygen-uptake model per cell), a case control (temperature)
// or a CO2 device (relays, analogue CO2 inputs). It answers the command texts of the device command
// set with their answer layouts. Not thread-safe by itself: TSimPlant serialises every access.
#pragma once

#include "Clock.h"

#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace oxv::sim {

enum class TSimFault {
    Absent,     // not on the bus: not listed, cannot be opened, open handles fail
    Silent,     // stops answering (ignores every command)
    Garbage,    // answers bytes without any value
    HalfAnswer, // answers only the first half of each answer
    ShortChunk, // "O#" answers a queue part 10 entries shorter than the device holds
};
// "Absent", "Silent", "Garbage", "HalfAnswer", "ShortChunk"; false for an unknown name.
bool ParseFault(const std::string& name, TSimFault& fault);
std::string FaultName(TSimFault fault);

// Oxygen uptake of one cell: demand(t) = UltimateMg * (1 - exp(-RatePerDay * t)) + BlankMgPerDay * t,
// t in days of counting time (time while the position is active with a tact above 0).
struct TCellModel {
    double ultimateMg = 0;
    double ratePerDay = 0;
    double blankMgPerDay = 0;
    double demandMg(double days) const;
};

// Size of one impulse in mg for a device tact value v (row tact = 3 v seconds): 0.25 * 3v / 30.
double ImpulseMg(int tactValue);

struct TSimPosition {
    // settings (commands t, h, a, c, l, u)
    int tact = 0;
    int h = 0;
    bool active = false;
    int measure = 0;
    int lower = 0, upper = 1023;
    // readings
    int manometer = 100;
    int analogue = 500;
    int co2Input = 300;
    // CO2 absorber of the cell: conductivity (mS/cm) at the start and the mg CO2 that take 1 mS/cm
    double conductivity0 = 12.0;
    double co2MgPerMScm = 9.7216;
    // model and ground truth
    int cell = 0; // physical cell number, 0 when the position serves none
    TCellModel model;
    double modelDays = 0;
    double pendingMg = 0;
    int tactsSinceImpulse = 1 << 20;
    long impulses = 0;
    double deliveredMg = 0;
    std::vector<TDateTime> impulseTimes;
};

class TSimDevice {
public:
    static constexpr int kChunk = 50;
    static constexpr std::int64_t kTactMs = 3000;

    std::string serial;
    std::string description = "OXV USB device";
    int type = 1; // 1 data device, 2 case control, 3 CO2 device
    int firstCell = 0, lastCell = 0;
    std::string ident = "OXV/USB V1.4.1";
    int baud = 115200;
    int answerDelayMs = 1;
    // How an answer leaves the device on its serial line. Off (the in-process plant): every byte of
    // an answer is there answerDelayMs after the command. lineTimed: the bytes follow one another
    // at the line's speed (10 bits a byte at the device's baud rate), as a real UART sends them.
    // answerParts > 1: the answer comes in that many parts with answerGapMs between them (a device
    // that pauses in the middle of an answer).
    bool lineTimed = false;
    int answerParts = 1;
    int answerGapMs = 0;
    double temperature = 21.5; // case control, degrees C
    std::size_t queueCapacity = 200000;
    std::set<TSimFault> faults;

    std::array<TSimPosition, 7> pos; // positions 1..6
    std::set<int> relaysOn;          // CO2 device relays switched on
    int valveRestarts = 0;           // "v#" received
    int storeCount = 0;              // "z#" received
    std::vector<std::string> log;    // commands received, newest last (at most 2000)

    bool has(TSimFault f) const { return faults.count(f) != 0; }

    // Starts the tact counter at nowMs (plant creation or restart).
    void start(std::int64_t nowMs);
    // Catches up with the clock: every 3 s one tact with its queue byte.
    void advance(std::int64_t nowMs, TDateTime now);
    // Restart: tact counter to 0, queue cleared, settings back to the stored ones.
    void restart(std::int64_t nowMs);

    // A byte from the bridge; an answer, when due, is queued for reading after answerDelayMs.
    void receive(char c, std::int64_t nowMs, int lineBaud);
    // Bytes due by nowMs.
    std::string takeOutput(std::int64_t nowMs, int maxBytes);
    void dropOutput() { m_out.clear(); }

    int tactCounter() const { return m_tact; }
    std::size_t queueSize() const { return m_queue.size(); }
    std::vector<std::uint8_t> queueBytes() const;
    long droppedEntries() const { return m_dropped; }
    int iValue() const { return m_i; }
    bool master() const { return m_master; }
    int activeMask() const; // bit k = position k

private:
    struct Out {
        std::int64_t readyMs;
        char byte;
    };
    struct Entry {
        int tact;
        std::uint8_t byte;
    };
    std::string handle(const std::string& cmd);
    std::string handleData(const std::string& cmd);
    std::string handleCase(const std::string& cmd);
    std::string handleCO2(const std::string& cmd);
    std::string pollAnswer();
    std::string chunkAnswer();
    void acknowledge();
    void runTact(int tactNr, TDateTime when);

    std::int64_t m_baseMs = 0;
    int m_tact = 0;
    std::uint8_t m_lastMask = 0;
    std::deque<Entry> m_queue;
    long m_dropped = 0;
    std::string m_in;
    std::deque<Out> m_out;
    int m_pendingReport = -1;    // tact reported by the last poll, until "o#"
    bool m_chunkPending = false; // a queue part was sent by "O#" and not yet acknowledged
    int m_pendingChunk = 0;      // entries in that part
    bool m_pendingChunkWhole = false;
    std::array<TSimPosition, 7> m_stored; // settings saved by "z#"
    int m_i = 0, m_e = 0, m_n = 0, m_w = 0, m_d = 0, m_f1 = 0, m_f2 = 0;
    bool m_master = false;
    std::uint32_t m_garbageSeed = 12345;
};

} // namespace oxv::sim
