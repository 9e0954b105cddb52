#include "InstrumentsSetup.h"

#include "CalibrationData.h"
#include "CdmCycle.h"
#include "Config.h"
#include "EC71.h"
#include "EC71Cycle.h"
#include "InstrumentHost.h"
#include "NumTools.h"
#include "Trace.h"
#include "WinSIO.h"

namespace oxv {

void LoadSerialSettings(const TIniFile& ini) {
    SetComPathPattern(ini.readString("Oxvina", "COM_PathPattern", kDefaultComPathPattern));
}

void LoadInstrumentSettings(const TIniFile& ini) {
    LoadEC71Meters(ini);
    calibrationTable().load(ini, config().Cells, config().EC71_NrOfCalibrationPoints);
}

void SaveInstrumentSettings(TIniFile& ini) {
    if (config().EC71_Present)
        calibrationTable().save(ini, config().Cells, config().EC71_NrOfCalibrationPoints);
}

void StartInstruments(const std::function<void(const std::string&)>& taskText) {
    const TConfig& c = config();
    // The cycles begin afresh with the program (a controller started again in the same process
    // finds nothing of the previous one's loop: no cell half measured, no pending new cycle).
    cdm().reset(CurrentTime());
    ec71Cycle().reset(CurrentTime());
    Trace("App", "... checking CDM", true);
    if (c.CDM_Present) {
        Trace("App", "... .. checking DCM should be present", true);
        if (taskText)
            taskText("Initializing USB/RS232 CDM interface...");
        cdm().startupCheck();
        CDM_AllCellRelaisOff();
    }
    Trace("App", "... checking EC71", true);
    if (c.EC71_Present) {
        Trace("App", "... .. EC71 should be present (" + std::to_string(EC71Count()) + " devices)", true);
        if (taskText)
            taskText("Initializing USB/RS232 EC71 interface...");
        ec71Cycle().startupCheck();
    }
}

void StopInstruments() {
    if (config().CDM_Present)
        cdm().shutdown();
    ec71Cycle().shutdown();
}

namespace {
// The load hook of the instruments, a type of its own so that an installed chain can be recognised.
struct TInstrumentLoadHook {
    std::function<void(TIniFile&)> prev;
    void operator()(TIniFile& ini) const {
        if (prev)
            prev(ini);
        LoadInstrumentSettings(ini);
    }
};
} // namespace

void InstallInstrumentHooks() {
    auto& h = config().hooks;
    // Installed already unless the hooks were replaced since (a reset configuration).
    if (h.loadInstruments.target<TInstrumentLoadHook>() != nullptr)
        return;
    h.loadCells = [prev = h.loadCells](TIniFile& ini) {
        if (prev)
            prev(ini);
        LoadSerialSettings(ini);
    };
    h.loadInstruments = TInstrumentLoadHook{h.loadInstruments};
    h.saveCells = [prev = h.saveCells](TIniFile& ini) {
        if (prev)
            prev(ini);
        SaveInstrumentSettings(ini);
    };
}

} // namespace oxv
