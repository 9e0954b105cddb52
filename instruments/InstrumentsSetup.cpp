#include "InstrumentsSetup.h"

#include "CalibrationData.h"
#include "Config.h"
#include "EC71.h"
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

void InstallInstrumentHooks() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    auto& h = config().hooks;
    h.loadCells = [prev = h.loadCells](TIniFile& ini) {
        if (prev)
            prev(ini);
        LoadSerialSettings(ini);
    };
    h.loadInstruments = [prev = h.loadInstruments](TIniFile& ini) {
        if (prev)
            prev(ini);
        LoadInstrumentSettings(ini);
    };
    h.saveCells = [prev = h.saveCells](TIniFile& ini) {
        if (prev)
            prev(ini);
        SaveInstrumentSettings(ini);
    };
}

} // namespace oxv
