// The values of the configuration's table (ConfigKeys.cpp) that are read and written by functions
// of their own: composite texts (ports, axes, the value width, the meters), the passwords, the
// values whose load does more than store them, and the switches kept outside TConfig.
#pragma once

#include "ConfigKeys.h"

namespace oxv::keyvalue {

// The integer default of a key.
int defaultInt(const TConfigKey& k);

extern const TCustomRef kTitle;           // empty or blank gives "Oxvina"
extern const TCustomRef kFillChar;        // sets the trace's fill character
extern const TCustomRef kValueWidth;      // "width, decimals"
extern const TCustomRef kDecimalComma;    // sets the process-wide decimal comma
extern const TCustomRef kCsvDecimalComma; // saved as the decimal comma in use
extern const TCustomRef kCdmPort;         // a TPortSetting
extern const TCustomRef kDeepDiveFactor;  // traced at every load
extern const TCustomRef kEC71Meters;      // EC71_NrDevices and the keys of each meter
extern const TCustomRef kPassword;        // [PassWd] Quit, Config, Master
extern const TCustomRef kServicePassword; // [PassWd] Service, read only when present
extern const TCustomRef kAxis;            // [Graphics] Cnt_Y, O2_Y, CO2_Y

// The trace switches and the CSV byte-order mark.
extern const TSwitchRef kDebug, kDebugTimer, kDebugSync, kDebugRows, kDebugCells, kDebugFT, kDebugUSB,
    kDebugUSBData, kDebugPrint, kDisplayMA, kDebugAT4, kDebugRS232, kCsvBOM;

} // namespace oxv::keyvalue
