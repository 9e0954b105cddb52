// A simulated EC71 multi-channel conductivity meter on a pseudo-terminal, speaking the frame set
// in data/EC71-Frames.ini: every frame line is STX, an element, ETX; the meter acknowledges each
// line with ACK and answers some elements with blocks (STX, text, ETX, check byte):
//   <rD/> device data ending in "</oP>"          <pM/> the ready signal "<oM>"
//   <sM/> the measurement, ending in "</oM>"      <pC/> the calibration ready signal "<oC>"
//   <sC/> the calibration: "</mP>" between points, the result block "<rC>..<re>..</oC>" at the end
// The channel measured is the one named by <mD ch='n'/>.
#pragma once

#include "PtyPeer.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxv::sim {

// STX body ETX check byte (exclusive or of the body).
std::string EC71Block(const std::string& body);

class TEC71Sim {
public:
    enum class Fault { None, Nak, Silent };

    TEC71Sim();
    ~TEC71Sim();
    TEC71Sim(const TEC71Sim&) = delete;
    TEC71Sim& operator=(const TEC71Sim&) = delete;

    const std::string& portPath() const { return m_pty.slavePath(); }

    void setConductivity(int channel, double lf_mS); // channel 1..120
    // Conductivity by channel; wins over setConductivity when set.
    void setModel(std::function<double(int channel)> model);
    void setTemperature(double t) { m_temp.store(t); }
    void setSerialNr(const std::string& s);
    // Answer the measurement without the stability marker (the meter has not settled).
    void setUnstable(bool on) { m_unstable.store(on); }
    void setFault(Fault f) { m_fault.store(f); }
    Fault fault() const { return m_fault.load(); }
    // Number of calibration points the meter expects (1 to 3).
    void setCalibrationPoints(int n) { m_calPoints.store(n); }
    // The calibration ends with an error element no='err' carrying this code (empty: no error).
    void setCalibrationError(const std::string& code);

    // Elements received, in order (e.g. "rD", "mD", "sM"), and the full lines.
    std::vector<std::string> elements() const;
    std::vector<std::string> lines() const;
    void clearLog();
    int measureChannel() const { return m_channel.load(); }

private:
    void run();
    void handleLine(const std::string& line);
    double conductivity(int channel);

    TPtyPeer m_pty;
    std::atomic<bool> m_stop{false}, m_unstable{false};
    std::atomic<Fault> m_fault{Fault::None};
    std::atomic<double> m_temp{21.5};
    std::atomic<int> m_channel{1}, m_calPoints{1}, m_calStep{0};
    mutable std::mutex m_mutex; // guards everything below: written by the test, read by the meter thread
    std::array<double, 121> m_lf{};
    std::function<double(int)> m_model;
    std::string m_serial = "A1234";
    std::string m_calError;
    std::vector<std::string> m_elements, m_lines;
    std::thread m_thread;
};

} // namespace oxv::sim
