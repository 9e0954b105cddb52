// CO2 meters for the demo: a demo home is switched to a simulated CDM 210 or to two simulated EC71
// meters (cells 1-6 and 7-12), and while the controller runs, those meters answer on
// pseudo-terminals with the conductivity of the simulated plant's cells, which falls as the cells
// produce CO2.
#pragma once

#include "IniFile.h"

#include <memory>
#include <string>
#include <vector>

namespace oxv {

namespace sim {
class TSimPlant;
class TCdmSim;
class TEC71Sim;
} // namespace sim

enum class TDemoCO2 { Keep, None, Cdm, EC71 };

// "cdm", "ec71", "none" (letter case ignored); false for anything else.
bool ParseDemoCO2(const std::string& text, TDemoCO2& kind);

// Switches the configuration of a demo home (OxvinaNT.Ini in dir) to the CO2 kind: Cdm or EC71 put
// the plant demo12-co2.ini (from filesDir, with a CO2 device for cells 7-12) and that device into
// the configuration, turn the meter and the installation's CO2 option (withCO2) on with short demo
// timings and, for EC71, write the frame sections of the simulated meter; None turns the meters and
// the CO2 option off. Keep changes nothing. False with an
// error text when a file cannot be read or written.
bool SwitchDemoHomeCO2(const std::string& dir, const std::string& filesDir, TDemoCO2 kind,
                       std::string* error);

// The simulated meters of a running demo: started before the configuration is loaded, they write
// their pseudo-terminal paths into the meter ports of ini (CDM_Port, EC71_<n>_Port), so the
// controller's start-up finds them. Without CDM_Present or EC71_Present, start() returns nullptr.
class TDemoMeters {
public:
    ~TDemoMeters();
    TDemoMeters(const TDemoMeters&) = delete;
    TDemoMeters& operator=(const TDemoMeters&) = delete;

    static std::unique_ptr<TDemoMeters> start(TIniFile& ini, std::shared_ptr<sim::TSimPlant> plant,
                                              std::string* error);

    sim::TCdmSim* cdm() { return m_cdm.get(); }
    std::size_t ec71Count() const { return m_ec71.size(); }
    sim::TEC71Sim& ec71(std::size_t i) { return *m_ec71[i]; }

private:
    TDemoMeters() = default;
    std::shared_ptr<sim::TSimPlant> m_plant;
    std::unique_ptr<sim::TCdmSim> m_cdm;
    std::vector<std::unique_ptr<sim::TEC71Sim>> m_ec71;
};

} // namespace oxv
