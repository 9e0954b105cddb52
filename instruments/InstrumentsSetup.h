// Connects the instruments to the configuration load and save.
#pragma once

#include "IniFile.h"

#include <functional>
#include <string>

namespace oxv {

// Installs the configuration hooks of the instruments, keeping whatever the hooks held before
// (each new hook calls the previous one first):
// - loadCells: reads [Oxvina] COM_PathPattern (COM number to device path, default "/dev/ttyS%d");
// - loadInstruments (EC71 on): fills the meters from the EC71 keys and the 24 frame sections, and
//   reads the cells' calibration records from [EC71-CalibrationData];
// - saveCells (EC71 on): writes the calibration records.
// Installing twice installs once.
void InstallInstrumentHooks();

// What the hooks do, callable on their own (tests, tools).
void LoadSerialSettings(const TIniFile& ini);
void LoadInstrumentSettings(const TIniFile& ini);
void SaveInstrumentSettings(TIniFile& ini);

// The meters' steps of the controller's start-up (after the configuration is loaded, before the
// timers start): the CDM presence check, then every EC71 meter's check. taskText receives the
// texts for the start-up progress window. Needs the instrument host installed.
void StartInstruments(const std::function<void(const std::string&)>& taskText);
// The meters' step of the shutdown: the CDM's close command and every port closed.
void StopInstruments();

} // namespace oxv
