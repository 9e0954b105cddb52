/*
 * Gives the configuration keys that need more than a plain read and store a load function and,
 * where the text is also composed here, a save function. A load takes the key's text or its table
 * default and converts it; most results go into TConfig, and some also set process-wide state such
 * as the decimal comma, the trace's fill character or the passwords. For composite values the save
 * joins the parts in the order in which the load splits them. The constants at the end pair these
 * functions for the key table, and a set of accessors leads to the switches that live outside
 * TConfig.
 */
#include "ConfigValues.h"

#include "ExportSettings.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PassWd.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <cstdlib>

namespace oxv::keyvalue {

namespace {

// The meter keys are read from and written to this section by name; only the device count goes
// through the table entry's own section.
constexpr const char* kMain = "Oxvina";

// Titles and printout footers always name the product, also without a configured title.
void loadTitle(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    c.Title = ini.readString(k.section, k.key, k.def);
    // The default stands in for a missing key only, so a key that is present but blank needs this
    // second check. Trim serves the test alone; a title that is not blank is stored as it was
    // read.
    if (Trim(c.Title).empty())
        c.Title = "Oxvina";
}

void loadFillChar(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    c.dbg_fillCh = ini.readString(k.section, k.key, k.def);
    traceLog().setFillChar(c.dbg_fillCh);
}

// "width, decimals"; the decimals are clipped to the key's range.
void loadValueWidth(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    const auto parts = SplitList(ini.readString(k.section, k.key, k.def));
    // "10, 3" gives width 10 and 3 decimals, "10" alone gives -2 decimals before the range is
    // applied, and an empty text gives kNoInt as the width. The width itself is not checked
    // against the range.
    c.ValueWidth = parts.empty() ? kNoInt : ListInt(parts[0]);
    c.ValueDecimals = parts.size() < 2 ? -2 : ListInt(parts[1]);
    // kNoInt marks decimals that could not be read; clipping would turn that mark into an ordinary
    // number.
    if (c.ValueDecimals != kNoInt)
        c.ValueDecimals = SettingInRange(c.ValueDecimals, static_cast<int>(k.range.low),
                                         static_cast<int>(k.range.high), k.key);
}
void saveValueWidth(TIniFile& ini, const TConfigKey& k, const TConfig& c, const TSaveContext&) {
    ini.writeString(k.section, k.key, IntToText(c.ValueWidth) + ", " + IntToText(c.ValueDecimals));
}

// The load switches the process-wide decimal comma. The save writes the process-wide setting as it
// is inside the save, where reals are written with a point: always "0".
void loadDecimalComma(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    c.DecimalComma = ini.readYesNo(k.section, k.key, k.def);
    SetDecimalComma(c.DecimalComma);
}
void saveDecimalComma(TIniFile& ini, const TConfigKey& k, const TConfig&, const TSaveContext&) {
    ini.writeBool01(k.section, k.key, oxv::DecimalComma());
}

// The export's decimal comma is saved as the process-wide setting was when the save began.
void loadCsvDecimalComma(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    c.csvDecimalComma = ini.readYesNo(k.section, k.key, k.def);
}
// The live setting cannot be used here, since reals are written with a point during the save; the
// context carries the value from before. With the comma in use this writes 1 while
// saveDecimalComma writes 0. The loaded csvDecimalComma is not consulted.
void saveCsvDecimalComma(TIniFile& ini, const TConfigKey& k, const TConfig&, const TSaveContext& context) {
    ini.writeBool01(k.section, k.key, context.decimalComma);
}

void loadCdmPort(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    c.CDM_Port = TPortSetting::parse(ini.readString(k.section, k.key, k.def));
}
// The text written here is what the next load parses, so TPortSetting's text() and parse() must
// stay inverses.
void saveCdmPort(TIniFile& ini, const TConfigKey& k, const TConfig& c, const TSaveContext&) {
    ini.writeString(k.section, k.key, c.CDM_Port.text());
}

void loadDeepDiveFactor(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    c.EC71_DeepDiveFactor = ini.readInteger(k.section, k.key, defaultInt(k));
    Trace("DeepDiveFactor", std::to_string(c.EC71_DeepDiveFactor), true);
}

// The meters: EC71_NrDevices -1 is one meter described by the single-meter keys, serving every
// cell; otherwise each meter i has EC71_<i>_Port and EC71_<i>_CellRange, all share
// EC71_CalibrationValue-1-3. The save writes the numbered form.
void loadEC71Meters(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    c.EC71_NrDevices = ini.readInteger(k.section, k.key, defaultInt(k));
    // -1 is a marker and has to be handled before the range check, which would take it for a
    // count. The count is then stored as 1, so the next save writes the numbered keys.
    if (c.EC71_NrDevices == -1) {
        c.EC71_NrDevices = 1;
        // These defaults come from the keys' own table entries, because k describes only the
        // device count.
        c.EC71_Port[0] =
            TPortSetting::parse(ini.readString(kMain, "EC71_Port", ConfigKey(kMain, "EC71_Port").def));
        c.EC71_CalibrationValue[0] = {
            ini.readReal(kMain, "EC71_CalibrationValue-1", ConfigKey(kMain, "EC71_CalibrationValue-1").def),
            ini.readReal(kMain, "EC71_CalibrationValue-2", ConfigKey(kMain, "EC71_CalibrationValue-2").def),
            ini.readReal(kMain, "EC71_CalibrationValue-3", ConfigKey(kMain, "EC71_CalibrationValue-3").def)};
        // Cells must be loaded before the meters, both for this range and for the default range of
        // the numbered form.
        c.EC71_CellRange[0] = {1, c.Cells};
        return;
    }
    // The loop below indexes the per-meter arrays without a check of its own, so the upper end of
    // the key's range must not exceed their size.
    c.EC71_NrDevices = SettingInRange(c.EC71_NrDevices, static_cast<int>(k.range.low),
                                      static_cast<int>(k.range.high), k.key);
    const auto cal = SplitList(ini.readString(kMain, "EC71_CalibrationValue-1-3",
                                              ConfigKey(kMain, "EC71_CalibrationValue-1-3").def));
    for (int i = 0; i < c.EC71_NrDevices; ++i) {
        const auto m = static_cast<std::size_t>(i);
        const std::string n = std::to_string(i + 1);
        // Meters count from 1 in the file and from 0 in the arrays: i = 0 reads EC71_1_Port.
        c.EC71_Port[m] = TPortSetting::parse(ini.readString(kMain, "EC71_" + n + "_Port", ""));
        // The shared list is copied to each meter; with only two parts in it the third value
        // becomes kNoReal.
        for (std::size_t j = 0; j < 3; ++j)
            c.EC71_CalibrationValue[m][j] = j < cal.size() ? ListReal(cal[j]) : kNoReal;
        // A meter without a range of its own serves all cells: with 8 cells the default is "1, 8".
        // A range with one part leaves its end at kNoInt.
        const auto range =
            SplitList(ini.readString(kMain, "EC71_" + n + "_CellRange", "1, " + std::to_string(c.Cells)));
        c.EC71_CellRange[m] = {range.size() > 0 ? ListInt(range[0]) : kNoInt,
                               range.size() > 1 ? ListInt(range[1]) : kNoInt};
    }
}
void saveEC71Meters(TIniFile& ini, const TConfigKey& k, const TConfig& c, const TSaveContext&) {
    ini.writeInteger(k.section, k.key, c.EC71_NrDevices);
    // The second bound keeps the index below kMaxEC71 even if the count in TConfig is larger.
    for (int i = 0; i < c.EC71_NrDevices && i < kMaxEC71; ++i) {
        const auto m = static_cast<std::size_t>(i);
        const std::string n = std::to_string(i + 1);
        ini.writeString(kMain, "EC71_" + n + "_Port", c.EC71_Port[m].text());
        const auto& cal = c.EC71_CalibrationValue[m];
        // One key serves all meters, so each pass overwrites it; after a load the meters hold
        // equal values and the text stays the same.
        ini.writeString(kMain, "EC71_CalibrationValue-1-3",
                        RealToPointText(-5, cal[0]) + ", " + RealToPointText(-5, cal[1]) + "," +
                            RealToPointText(-5, cal[2]));
        ini.writeString(kMain, "EC71_" + n + "_CellRange",
                        IntToText(c.EC71_CellRange[m][0]) + ", " + IntToText(c.EC71_CellRange[m][1]));
    }
}

// The passwords: a hash as it is, the older scrambled form hashed at once (the save writes hashes).
TStoredPassword& passwordOf(const TConfigKey& k) {
    // Returns a reference into the process-wide passwords, so load and save work on the same
    // entry. Any key other than the three named ones means the service password; a further
    // password key needs its own branch.
    TPasswords& pw = passwords();
    const std::string key = LowerText(k.key);
    return key == "quit" ? pw.quit : key == "config" ? pw.config : key == "master" ? pw.master : pw.service;
}
void loadPassword(const TIniFile& ini, const TConfigKey& k, TConfig&) {
    passwordOf(k).load(ini.readString(k.section, k.key, k.def));
}
// A missing service password is set by TConfig::load (and written at once).
void loadServicePassword(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    // Without the key the stored service password is left untouched, and the table default is not
    // loaded in its place.
    if (ini.valueExists(k.section, k.key))
        loadPassword(ini, k, c);
}
void savePassword(TIniFile& ini, const TConfigKey& k, const TConfig&, const TSaveContext&) {
    ini.writeString(k.section, k.key, passwordOf(k).hash);
}

// An axis: "minimum, maximum, step, text"; an empty text gives the axis's default text.
TAxisSetting TConfig::*axisOf(const TConfigKey& k) {
    // The comparison is case-sensitive, unlike the one in passwordOf, and any other name selects
    // CO2_Y. The member pointer lets loadAxis and saveAxis share this choice.
    const std::string key = k.key;
    return key == "Cnt_Y" ? &TConfig::Cnt_Y : key == "O2_Y" ? &TConfig::O2_Y : &TConfig::CO2_Y;
}
std::string axisDefaultText(const TConfigKey& k) {
    const std::string key = k.key;
    if (key == "Cnt_Y")
        return "Impulse";
    return LookupText("uGraphicWdw", key == "O2_Y" ? "yAxeText" : "y2AxeText", "n/a");
}
void loadAxis(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    const auto parts = SplitList(ini.readString(k.section, k.key, k.def));
    // Parts missing at the end read as empty texts, so "0, 100, 10" is accepted and gets the
    // default axis text below.
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    TAxisSetting a;
    a.min = ListReal(part(0));
    a.max = ListReal(part(1));
    a.step = ListReal(part(2));
    a.text = part(3);
    if (a.text.empty())
        a.text = axisDefaultText(k);
    c.*axisOf(k) = a;
}
void saveAxis(TIniFile& ini, const TConfigKey& k, const TConfig& c, const TSaveContext&) {
    const TAxisSetting& a = c.*axisOf(k);
    ini.writeString(k.section, k.key,
                    RealToPointText(-5, a.min) + ", " + RealToPointText(-5, a.max) + ", " +
                        RealToPointText(-5, a.step) + ", " + a.text);
}

// The switches are handed over as functions rather than addresses, so that dbg() can be called
// when a switch is used and not while the constants below are initialised.
std::atomic<bool>& bDebug() {
    return dbg().bDebug;
}
std::atomic<bool>& bDebugTimer() {
    return dbg().bDebug_mmTimerInt;
}
std::atomic<bool>& bDebugSync() {
    return dbg().bDebug_Sync;
}
std::atomic<bool>& bDebugRows() {
    return dbg().bDebug_Rows;
}
std::atomic<bool>& bDebugCells() {
    return dbg().bDebug_Cells;
}
std::atomic<bool>& bDebugFT() {
    return dbg().bDebug_FT;
}
std::atomic<bool>& bDebugUSB() {
    return dbg().bDebug_USB;
}
std::atomic<bool>& bDebugUSBData() {
    return dbg().bDebug_USB_Data;
}
std::atomic<bool>& bDebugPrint() {
    return dbg().bDebug_Print;
}
std::atomic<bool>& bDisplayMA() {
    return dbg().bDisplay_mA;
}
std::atomic<bool>& bDebugAT4() {
    return dbg().bDebug_AT4;
}
std::atomic<bool>& bDebugRS232() {
    return dbg().bDebug_RS232;
}
std::atomic<bool>& csvBOM() {
    return exportSettings().csvBOM;
}

} // namespace

// The table keeps defaults as text, while readInteger wants a number. Only leading decimal digits
// and a sign count: "-1" gives -1, and a text without a number gives 0.
int defaultInt(const TConfigKey& k) {
    return static_cast<int>(std::strtol(k.def, nullptr, 10));
}

// Each pair is load, then save; nullptr stands where there is no save function of its own.
const TCustomRef kTitle{loadTitle, nullptr};
const TCustomRef kFillChar{loadFillChar, nullptr};
const TCustomRef kValueWidth{loadValueWidth, saveValueWidth};
const TCustomRef kDecimalComma{loadDecimalComma, saveDecimalComma};
const TCustomRef kCsvDecimalComma{loadCsvDecimalComma, saveCsvDecimalComma};
const TCustomRef kCdmPort{loadCdmPort, saveCdmPort};
const TCustomRef kDeepDiveFactor{loadDeepDiveFactor, nullptr};
const TCustomRef kEC71Meters{loadEC71Meters, saveEC71Meters};
const TCustomRef kPassword{loadPassword, savePassword};
// Differs from kPassword only in the load; the save writes the hash in the same way.
const TCustomRef kServicePassword{loadServicePassword, savePassword};
const TCustomRef kAxis{loadAxis, saveAxis};

const TSwitchRef kDebug{bDebug}, kDebugTimer{bDebugTimer}, kDebugSync{bDebugSync}, kDebugRows{bDebugRows},
    kDebugCells{bDebugCells}, kDebugFT{bDebugFT}, kDebugUSB{bDebugUSB}, kDebugUSBData{bDebugUSBData},
    kDebugPrint{bDebugPrint}, kDisplayMA{bDisplayMA}, kDebugAT4{bDebugAT4}, kDebugRS232{bDebugRS232},
    kCsvBOM{csvBOM};

} // namespace oxv::keyvalue
