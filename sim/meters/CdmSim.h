// A simulated CDM 210 conductivity meter on a pseudo-terminal. It answers the configured init,
// sample and read-display commands; the display text carries the conductivity of the measuring
// point that the multiplexer has switched to (asked from a model) and the temperature.
#pragma once

#include "PtyPeer.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace oxv::sim {

// The meter's display for a conductivity in mS/cm and a temperature in degrees C, e.g.
// "12.34mS/cm  23.4" 0xF8 "C" CR; below 1 mS/cm in micro-siemens with the code-page-437 micro byte.
std::string CdmDisplayText(double lf_mS, double temperature);

class TCdmSim {
public:
    struct Commands {
        std::string init, sample, readDisplay; // as sent on the line (escapes decoded)
    };
    explicit TCdmSim(Commands commands);
    ~TCdmSim();
    TCdmSim(const TCdmSim&) = delete;
    TCdmSim& operator=(const TCdmSim&) = delete;

    const std::string& portPath() const { return m_pty.slavePath(); }

    // Conductivity (mS/cm) shown at the next read-display command; the model wins when set.
    void setConductivity(double lf_mS) { m_lf.store(lf_mS); }
    void setModel(std::function<double()> model);
    void setTemperature(double t) { m_temp.store(t); }
    // Named faults: the meter answers nothing / answers a display without "S/cm".
    void setSilent(bool on) { m_silent.store(on); }
    bool silent() const { return m_silent.load(); }
    void setGarbage(bool on) { m_garbage.store(on); }

    int samples() const { return m_samples.load(); }
    int displayReads() const { return m_displayReads.load(); }

private:
    void run();
    void handle(std::string& buffer);

    TPtyPeer m_pty;
    Commands m_cmd;
    std::atomic<double> m_lf{12.34};
    std::atomic<double> m_temp{23.4};
    std::atomic<bool> m_silent{false}, m_garbage{false}, m_stop{false};
    std::atomic<int> m_samples{0}, m_displayReads{0};
    std::mutex m_modelMutex; // guards m_model: set by the test or plant, called by the meter thread
    std::function<double()> m_model;
    std::thread m_thread;
};

} // namespace oxv::sim
