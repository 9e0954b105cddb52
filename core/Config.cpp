#include "Config.h"
#include "ExportSettings.h"

#include "NumTools.h"
#include "PassWd.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <mutex>

namespace oxv {

TExportSettings& exportSettings() {
    static TExportSettings settings;
    return settings;
}

namespace {

constexpr const char* kMain = "Oxvina";

int clipCount(int value, int low, int high, const char* key) {
    return SettingInRange(value, low, high, key);
}

TAxisSetting readAxis(TIniFile& ini, const char* key, const std::string& defaultText) {
    const auto parts = SplitList(ini.readString("Graphics", key, "0,250,25"));
    TAxisSetting a;
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    a.min = ListReal(part(0));
    a.max = ListReal(part(1));
    a.step = ListReal(part(2));
    a.text = part(3);
    if (a.text.empty())
        a.text = defaultText;
    return a;
}

std::string axisText(const TAxisSetting& a) {
    return RealToPointText(-5, a.min) + ", " + RealToPointText(-5, a.max) + ", " + RealToPointText(-5, a.step) +
           ", " + a.text;
}

bool allWritten(TIniFile& ini, bool ok) {
    if (!ok)
        Trace("Config", ini.lastError(), true);
    return ok;
}

} // namespace

TPortSetting TPortSetting::parse(std::string_view text) { return parse(text, TPortSetting()); }

TPortSetting TPortSetting::parse(std::string_view text, const TPortSetting& previous) {
    TPortSetting p = previous;
    const auto parts = SplitList(text);
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    p.port = part(0);
    p.baud = ListInt(part(1));
    const std::string par = part(2);
    if (!par.empty()) {
        const char c = par[0];
        if (c == 'n' || c == 'N')
            p.parity = 'n';
        else if (c == 'o' || c == 'O')
            p.parity = 'o';
        else if (c == 'e' || c == 'E')
            p.parity = 'e';
    }
    p.dataBits = ListInt(part(3));
    p.stopBits = ListInt(part(4));
    return p;
}

std::string TPortSetting::text() const {
    return port + ", " + IntToText(baud) + ", " + std::string(1, parity) + ", " + IntToText(dataBits) + ", " +
           IntToText(stopBits);
}

std::string TConfig::inHome(const std::string& path) const {
    if ((!path.empty() && path.front() == '/') || HomeDir.empty())
        return path;
    return path.empty() ? HomeDir : WithBackslash(HomeDir) + path;
}

int SettingInRange(int value, int low, int high, const char* key) {
    const int clipped = value < low ? low : (value > high ? high : value);
    if (clipped != value)
        Trace("Config",
              std::string(key) + "=" + std::to_string(value) + " out of range, using " +
                  std::to_string(clipped),
              true);
    return clipped;
}

TTraceLimits TConfig::traceLimits() const {
    constexpr std::uint64_t kMB = 1024 * 1024;
    return {static_cast<std::uint64_t>(TraceMaxFileMB) * kMB,
            static_cast<std::uint64_t>(TraceMaxTotalMB) * kMB};
}

std::vector<std::string> ReadTraceSettings(const TIniFile& ini, TConfig& cfg) {
    std::vector<std::string> notes;
    auto megabytes = [&](const char* key, int def, int low, int high) {
        const std::string text = Trim(ini.readString("Trace", key, ""));
        const int value = ini.readInteger("Trace", key, 0);
        const std::string name = std::string("[Trace] ") + key + "=";
        if (text.empty() || (value == 0 && text.find_first_not_of('0') == std::string::npos))
            return def;
        if (value <= 0) {
            notes.push_back(name + text + " is not a number of MB, using " + std::to_string(def));
            return def;
        }
        const int clipped = value < low ? low : (value > high ? high : value);
        if (clipped != value)
            notes.push_back(name + std::to_string(value) + " out of range, using " + std::to_string(clipped));
        return clipped;
    };
    cfg.TraceMaxFileMB = megabytes("MaxFileMB", kDefaultTraceMaxFileMB, 1, kMaxTraceFileMB);
    cfg.TraceMaxTotalMB = megabytes("MaxTotalMB", kDefaultTraceMaxTotalMB, 1, kMaxTraceTotalMB);
    // Two full files at least, so that the file just completed survives its successor's start.
    if (cfg.TraceMaxTotalMB < 2 * cfg.TraceMaxFileMB) {
        notes.push_back("[Trace] MaxTotalMB=" + std::to_string(cfg.TraceMaxTotalMB) +
                        " holds less than two files of MaxFileMB=" + std::to_string(cfg.TraceMaxFileMB) +
                        ", using " + std::to_string(2 * cfg.TraceMaxFileMB));
        cfg.TraceMaxTotalMB = 2 * cfg.TraceMaxFileMB;
    }
    cfg.TraceDir = Trim(ini.readString("Trace", "Dir", ""));
    return notes;
}

void ReadExportOptions(const TIniFile& ini, TConfig& cfg) {
    cfg.csvDecimalComma = ini.readYesNo("ExportOptions", "csvDecimalComma", "1");
    cfg.csvStrDelim = ini.readString("ExportOptions", "csvStrDelim", "");
    cfg.csvColSep = ini.readString("ExportOptions", "csvColSep", " ");
    cfg.csvfValue = SettingInRange(ini.readInteger("ExportOptions", "csvfValue", 1), -kMaxDecimals,
                                   kMaxDecimals, "csvfValue");
    cfg.prtfValue =
        SettingInRange(ini.readInteger("Printer", "prtfValue", 0), -kMaxDecimals, kMaxDecimals, "prtfValue");
    auto margin = [&ini](const char* key) {
        return SettingInRange(ini.readInteger("Printer", key, 20), 0, 1000, key) * 10;
    };
    cfg.prtTop = margin("top");
    cfg.prtLeft = margin("left");
    cfg.prtRight = margin("right");
    cfg.prtBottom = margin("bottom");
    exportSettings().csvBOM = ini.readYesNo("ExportOptions", "csvBOM", "1");
}

TConfig& config() {
    static TConfig c;
    return c;
}

namespace {

// The published snapshot (see config()); replaced under snapshotMutex(), never changed.
std::mutex& snapshotMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const TConfig>& publishedSnapshot() {
    static std::shared_ptr<const TConfig> s = std::make_shared<const TConfig>();
    return s;
}
// The snapshot of this thread's innermost TConfigReadScope; null outside one.
thread_local const TConfig* t_readScope = nullptr;

} // namespace

void publishConfig() {
    auto copy = std::make_shared<TConfig>(config());
    copy->hooks = {}; // they belong to the owner's object; nobody calls them on a copy
    std::shared_ptr<const TConfig> snapshot = std::move(copy);
    std::lock_guard lock(snapshotMutex());
    publishedSnapshot().swap(snapshot);
    // The previous snapshot is released after the mutex (by a reader still holding it, or here).
}

void applyConfig(const TConfig& changed) {
    TConfig& c = config();
    if (&changed != &c) {
        TConfig::Hooks hooks = std::move(c.hooks);
        c = changed;
        c.hooks = std::move(hooks);
    }
    publishConfig();
}

std::shared_ptr<const TConfig> configSnapshot() {
    std::lock_guard lock(snapshotMutex());
    return publishedSnapshot();
}

TConfigReadScope::TConfigReadScope() : m_snapshot(configSnapshot()), m_outer(t_readScope) {
    t_readScope = m_snapshot.get();
}

TConfigReadScope::~TConfigReadScope() { t_readScope = m_outer; }

const TConfig& readConfig() { return t_readScope != nullptr ? *t_readScope : config(); }

void TConfig::load(TIniFile& ini) {
    // General settings.
    AlarmFactor_min = ini.readInteger("General", "AlarmFactor(min)", 60);
    AlarmCaption = LookupText("frmAlarm", "Info", "Cell Alarm Control");
    SuppressCaseErrors_Sec = ini.readInteger("General", "SuppressCaseErrors(Sec)", 600);
    DeviceSteadyAfter_min = std::clamp(ini.readInteger("General", "DeviceSteadyAfter(min)", 10), 0, 1440);
    DeviceCheckTimer_mSec = ini.readInteger("FT232R", "DeviceCheckTimer(mSec)", 5000);
    DisEnableInterval_Sec = ini.readInteger("FT232R", "DisEnableInterval(Sec)", 0);
    DevConCmd = ini.readString("FT232R", "DevConCmd", "");
    USBBaseID = ini.readString("FT232R", "USBBaseID", "");
    ConfirmQuit = ini.readFlag("General", "ConfirmQuit", false);
    // Titles and printout footers always name the product, also without a configured title.
    Title = ini.readString("General", "Title", "");
    if (Trim(Title).empty())
        Title = "Oxvina";
    SubTitle = ini.readString("General", "SubTitle", "");
    for (std::size_t i = 0; i < TraderInfo.size(); ++i)
        TraderInfo[i] = ini.readString("General", "TraderInfo" + std::to_string(i + 1), "");
    ExcelVersion = ini.readInteger("Excel", "Version", 0);
    Template_AT4 = ini.readString("Excel", "Template_AT4", "");
    Template_301f = ini.readString("Excel", "Template_301f", "");
    ResultPath = ini.readString("Excel", "ResultPath", "");
    CO2DeviceSoftwareVersion = ini.readString("CO2-DeviceSoftware", "Version", "V1.0.0");

    // [Oxvina] from FT_Baudrate to bSetCellActive.
    DateTimeFormat = ini.readString(kMain, "DateTimeFormat", "GE");
    LiveFN = ini.readString(kMain, "LiveFN", "");
    FT_Baudrate = ini.readInteger(kMain, "FT_Baudrate", 115200);
    default_maxUSBErrorCount = ini.readInteger(kMain, "default_maxUSBErrorCount", 1);
    withCO2 = ini.readFlag(kMain, "withCO2", false);
    withAttrition = ini.readFlag(kMain, "withAttrition", false);
    RowAutoSave_mSec = ini.readInteger(kMain, "RowAutoSave(mSec)", 300000);
    DefRowMode = ini.readInteger(kMain, "DefRowMode", 0);
    DefRowDuration = ini.readReal(kMain, "DefRowDuration", "1");
    DefRowSIDuration = ini.readInteger(kMain, "DefRowSIDuration", 2);
    DefRowInterval = ini.readReal(kMain, "DefRowInterval", "1");
    DefRowSIInterval = ini.readInteger(kMain, "DefRowSIInterval", 1);
    DefRowTact = ini.readInteger(kMain, "DefRowTact", 3);
    DefRowZeroNeeded = ini.readInteger(kMain, "DefRowZeroNeeded", 1);
    DefRowWithCO2 = ini.readInteger(kMain, "DefRowWithCO2", 1);
    DefCountAfterFullStart = ini.readFlag(kMain, "DefCountAfterFullStart", false);
    max_CellWaitForZero_sec = ini.readInteger(kMain, "max_CellWaitForZero_sec", 0);
    dev_VCmd = ini.readString(kMain, "dev_VCmd", "V1#");
    dbg_fillCh = ini.readString(kMain, "dbg_fillCh", "\xC2\xB7");
    traceLog().setFillChar(dbg_fillCh);
    TraceSwitches& d = dbg();
    d.bDebug = ini.readFlag(kMain, "bDebug", false);
    d.bDebug_mmTimerInt = ini.readFlag(kMain, "bDebug_mmTimerInt", false);
    d.bDebug_Sync = ini.readFlag(kMain, "bDebug_Sync", false);
    d.bDebug_Rows = ini.readFlag(kMain, "bDebug_Rows", false);
    d.bDebug_Cells = ini.readFlag(kMain, "bDebug_Cells", false);
    d.bDebug_FT = ini.readFlag(kMain, "bDebug_FT", false);
    d.bDebug_USB = ini.readFlag(kMain, "bDebug_USB", false);
    d.bDebug_USB_Data = ini.readFlag(kMain, "bDebug_USB_Data", false);
    d.bDebug_Print = ini.readFlag(kMain, "bDebug_Print", false);
    d.bDisplay_mA = ini.readFlag(kMain, "bDisplay_mA", false);
    d.bDebug_AT4 = ini.readFlag(kMain, "bDebug_AT4", false);
    d.bDebug_RS232 = ini.readFlag(kMain, "bDebug_RS232", false);
    syncDelayPerDevice_sec = ini.readInteger(kMain, "syncDelayPerDevice(sec)", 10);
    ReadBackShare_percent = std::clamp(ini.readInteger(kMain, "ReadBackShare(%)", 60), 10, 90);
    bSetCellActive = ini.readFlag(kMain, "bSetCellActive", false);
    traceLog().setCopyToMessages(false);

    // Cells and their calibration, then the rest of the measurement keys.
    Cells = clipCount(ini.readInteger(kMain, "Cells", 12), 1, kMaxCells, "Cells");
    firstCell = SettingInRange(ini.readInteger(kMain, "firstCell", 1), 0, kMaxFirstNumber, "firstCell");
    DefMaxO2Imp = ini.readInteger(kMain, "DefMaxO2Imp", 234000);
    if (hooks.loadCells)
        hooks.loadCells(ini);
    DefVolume = ini.readReal(kMain, "DefVolume", "250");
    DefWeight = ini.readReal(kMain, "DefWeight", "40");
    DefMaxO2Imp = ini.readInteger(kMain, "DefMaxO2Imp", 234000);
    DefPrzO2Imp = ini.readInteger(kMain, "DefPrzO2Imp", 75);
    LogTemp_min = ini.readInteger(kMain, "LogTemp(min)", 0);
    Manometer_maxClosedCount = ini.readInteger(kMain, "Manometer_maxClosedCount", 100);
    DefLF2CO2_const1 = ini.readReal(kMain, "DefLF2CO2_const1", "9.7216");
    DefLF2CO2_const2 = ini.readReal(kMain, "DefLF2CO2_const2", "0.1530");
    CO2_upIgnore = ini.readReal(kMain, "CO2_upIgnore", "0.00001");
    CO2_minADC = ini.readReal(kMain, "CO2_minADC", "20");
    LF_upIgnore = ini.readReal(kMain, "LF_upIgnore", "0.00001");
    CO2_Default_minADC = ini.readString(kMain, "CO2_Default_minADC", "0");
    CO2_Default_maxADC = ini.readString(kMain, "CO2_Default_maxADC", "1023");
    CO2_Default_minLF = ini.readString(kMain, "CO2_Default_minLF", "0.0");
    CO2_Default_maxLF = ini.readString(kMain, "CO2_Default_maxLF", "100.0");
    Cases = ini.readInteger(kMain, "Cases", 1);
    firstCase = SettingInRange(ini.readInteger(kMain, "firstCase", 1), 0, kMaxFirstNumber, "firstCase");
    {
        const auto parts = SplitList(ini.readString(kMain, "ValueWidth", "10,-2"));
        ValueWidth = parts.empty() ? kNoInt : ListInt(parts[0]);
        ValueDecimals = parts.size() < 2 ? -2 : ListInt(parts[1]);
        if (ValueDecimals != kNoInt)
            ValueDecimals = SettingInRange(ValueDecimals, -kMaxDecimals, kMaxDecimals, "ValueWidth");
    }
    DecimalComma = ini.readYesNo(kMain, "DecimalComma", "y");
    SetDecimalComma(DecimalComma);
    DataRoot = ini.readString(kMain, "DataRoot", "");

    ReadExportOptions(ini, *this);

    // Conductivity instruments.
    CDM_Present = ini.readYesNo(kMain, "CDM_Present", "n");
    if (CDM_Present) {
        cdm_mmTimerInt = ini.readInteger(kMain, "CDM_mmTimerInt", 3000);
        CDM_Port = TPortSetting::parse(ini.readString(kMain, "CDM_Port", "1, 9600,n,8,1"));
        CDM_Cmd_Init = ini.readString(kMain, "CDM_Cmd_Init", "-");
        CDM_Cmd_Close = ini.readString(kMain, "CDM_Cmd_Close", "-");
        CDM_Cmd_Sample = ini.readString(kMain, "CDM_Cmd_Sample", "-");
        CDM_Cmd_ReadDisplay = ini.readString(kMain, "CDM_Cmd_ReadDisplay", "-");
        CDM_ReadDisplay_Retries = ini.readInteger(kMain, "CDM_ReadDisplay_Retries", 1);
        CDM_MUX_Loop_Duration = ini.readReal(kMain, "CDM_MUX-Loop-Duration", "900");
        CDM_MUX_Sample_Delay = ini.readReal(kMain, "CDM_MUX-Sample-Delay", "1");
        CDM_Sample_ReadDisplay_Delay = ini.readReal(kMain, "CDM_Sample-ReadDisplay-Delay", "5");
        CDM_ReadDisplay_Read_Delay = ini.readReal(kMain, "CDM_ReadDisplay-Read-Delay", "1");
        CDM_Read_Delay = ini.readReal(kMain, "CDM_Read-Delay", "2");
        CDM_maxEmptyReads = ini.readInteger(kMain, "CDM_maxEmptyReads", 3);
    }
    EC71_Present = ini.readYesNo(kMain, "EC71_Present", "n");
    if (EC71_Present) {
        EC71_COM_ReOpen_sec = ini.readInteger(kMain, "EC71_COM_ReOpen(sec)", 0);
        EC71_NrDevices = ini.readInteger(kMain, "EC71_NrDevices", -1);
        EC71_mmTimerInt = ini.readInteger(kMain, "EC71_mmTimerInt", 3000);
        if (EC71_NrDevices == -1) {
            // One meter described by the single-meter keys; it serves every cell.
            EC71_NrDevices = 1;
            EC71_Port[0] = TPortSetting::parse(ini.readString(kMain, "EC71_Port", "1,9600,n,8,1"));
            EC71_CalibrationValue[0] = {ini.readReal(kMain, "EC71_CalibrationValue-1", "12.88"),
                                        ini.readReal(kMain, "EC71_CalibrationValue-2", "111.8"),
                                        ini.readReal(kMain, "EC71_CalibrationValue-3", "")};
            EC71_CellRange[0] = {1, Cells};
        } else {
            EC71_NrDevices = clipCount(EC71_NrDevices, 0, kMaxEC71, "EC71_NrDevices");
            const auto cal = SplitList(ini.readString(kMain, "EC71_CalibrationValue-1-3", "12.88, 111.8, "));
            for (int i = 0; i < EC71_NrDevices; ++i) {
                const std::string n = std::to_string(i + 1);
                EC71_Port[static_cast<std::size_t>(i)] =
                    TPortSetting::parse(ini.readString(kMain, "EC71_" + n + "_Port", ""));
                for (std::size_t k = 0; k < 3; ++k)
                    EC71_CalibrationValue[static_cast<std::size_t>(i)][k] =
                        k < cal.size() ? ListReal(cal[k]) : kNoReal;
                const auto range =
                    SplitList(ini.readString(kMain, "EC71_" + n + "_CellRange", "1, " + std::to_string(Cells)));
                EC71_CellRange[static_cast<std::size_t>(i)] = {range.size() > 0 ? ListInt(range[0]) : kNoInt,
                                                               range.size() > 1 ? ListInt(range[1]) : kNoInt};
            }
        }
        EC71_maxOfflineCount = ini.readInteger(kMain, "EC71_maxOfflineCount", 10);
        EC71_NrOfCalibrationPoints = ini.readInteger(kMain, "EC71_NrOfCalibrationPoints", 1);
        EC71_CalibrationUnit = ini.readString(kMain, "EC71_CalibrationUnit", "mS/cm");
        EC71_NrStartValues = MinInt(ini.readInteger(kMain, "EC71_NrStartValues", 10), 10);
        EC71_LF0_PrzDiff = ini.readReal(kMain, "EC71_LF0_PrzDiff", "5");
        EC71_Loop_Duration = ini.readInteger(kMain, "EC71_Loop_Duration", 900);
        EC71_setMUX_Start_Delay = ini.readInteger(kMain, "EC71_setMUX_Start_Delay", 600);
        EC71_Sample_Delay = ini.readInteger(kMain, "EC71_Sample_Delay", 2);
        EC71_Sample_Read_Delay = ini.readInteger(kMain, "EC71_Sample_Read_Delay", 2);
        EC71_Read_Delay = ini.readInteger(kMain, "EC71_Read_Delay", 2);
        EC71_sendFrameLine_nMax = ini.readInteger(kMain, "EC71_sendFrameLine_nMax", 50000);
        EC71_maxReadData = ini.readInteger(kMain, "EC71_maxReadData", 8);
        EC71_maxRetryCell = ini.readInteger(kMain, "EC71_maxRetryCell", 4);
        EC71_minLFValueAccepted = ini.readReal(kMain, "EC71_minLFValueAccepted", "0.1");
        EC71_correctLFValues = ini.readFlag(kMain, "EC71_correctLFValues", false);
        EC71_DeepDiveFactor = ini.readInteger(kMain, "EC71_DeepDiveFactor", 0);
        Trace("DeepDiveFactor", std::to_string(EC71_DeepDiveFactor), true);
        EC71_DataReadyIndicator = ini.readString(kMain, "EC71_DataReadyIndicator", "va='estabilitat'");
        EC71_LFData_Line = ini.readString(kMain, "EC71_LFData_Line", "no='mesura'");
        EC71_LFData_val = ini.readString(kMain, "EC71_LFData_val", "va='");
        EC71_LFData_SI = ini.readString(kMain, "EC71_LFData_SI", "un='");
        EC71_TempData_Line = ini.readString(kMain, "EC71_TempData_Line", "no='temp'");
        EC71_TempData_val = ini.readString(kMain, "EC71_TempData_val", "va='");
        EC71_TempData_SI = ini.readString(kMain, "EC71_TempData_SI", "un='");
        if (hooks.loadInstruments)
            hooks.loadInstruments(ini);
    }

    // Passwords. The service password lives in the file too; it is written on the first run.
    TPasswords& pw = passwords();
    pw.quit.load(ini.readString("PassWd", "Quit", ""));
    pw.config.load(ini.readString("PassWd", "Config", ""));
    pw.master.load(ini.readString("PassWd", "Master", ""));
    if (ini.valueExists("PassWd", "Service")) {
        pw.service.load(ini.readString("PassWd", "Service", ""));
    } else {
        pw.service.set(kDefaultServicePassword);
        allWritten(ini, ini.writeString("PassWd", "Service", pw.service.hash));
    }

    // Timer periods and delays, whatever the instrument switches say.
    mmTimerInt = ini.readInteger(kMain, "mmTimerInt", 2000);
    cdm_mmTimerInt = ini.readInteger(kMain, "cdm_mmTimerInt", 500);
    EC71_mmTimerInt = ini.readInteger(kMain, "EC71_mmTimerInt", 500);
    DelayBetweenStartCells = ini.readInteger(kMain, "DelayBetweenStartCells", 1000);
    DelayBetweenStopCells = ini.readInteger(kMain, "DelayBetweenStopCells", 1000);
    DelayBetweenFT_Write_Read = ini.readInteger(kMain, "DelayBetweenFT_Write_Read", 50);
    delayDeviceCheck = ini.readInteger(kMain, "delayDeviceCheck", 100);

    Cnt_Y = readAxis(ini, "Cnt_Y", "Impulse");
    O2_Y = readAxis(ini, "O2_Y", LookupText("uGraphicWdw", "yAxeText", "n/a"));
    CO2_Y = readAxis(ini, "CO2_Y", LookupText("uGraphicWdw", "y2AxeText", "n/a"));

    if (hooks.loadDevices)
        hooks.loadDevices(ini);
    if (hooks.loadTank)
        hooks.loadTank(ini);
}

bool TConfig::saveConfig(TIniFile& ini) {
    DecimalPointScope point;
    const bool rememberedComma = point.saved();
    TIniFile::Batch batch(ini);

    ini.writeBool01(kMain, "withCO2", withCO2);
    if (hooks.saveCells)
        hooks.saveCells(ini);
    ini.writeInteger(kMain, "DefRowMode", DefRowMode);
    ini.writeReal(kMain, "DefRowDuration", DefRowDuration, 5);
    ini.writeInteger(kMain, "DefRowSIDuration", DefRowSIDuration);
    ini.writeReal(kMain, "DefRowInterval", DefRowInterval, 5);
    ini.writeInteger(kMain, "DefRowSIInterval", DefRowSIInterval);
    ini.writeInteger(kMain, "DefRowTact", DefRowTact);
    ini.writeInteger(kMain, "DefRowZeroNeeded", DefRowZeroNeeded);
    ini.writeInteger(kMain, "DefRowWithCO2", DefRowWithCO2);
    ini.writeFlag("General", "ConfirmQuit", ConfirmQuit);
    const TraceSwitches& d = dbg();
    ini.writeFlag(kMain, "bDebug", d.bDebug);
    ini.writeFlag(kMain, "bDebug_Sync", d.bDebug_Sync);
    ini.writeFlag(kMain, "bDebug_Rows", d.bDebug_Rows);
    ini.writeFlag(kMain, "bDebug_Cells", d.bDebug_Cells);
    ini.writeFlag(kMain, "bDebug_FT", d.bDebug_FT);
    ini.writeFlag(kMain, "bDebug_USB", d.bDebug_USB);
    ini.writeFlag(kMain, "bDebug_USB_Data", d.bDebug_USB_Data);
    ini.writeFlag(kMain, "bDebug_Print", d.bDebug_Print);
    ini.writeFlag(kMain, "bDisplay_mA", d.bDisplay_mA);
    ini.writeFlag(kMain, "bDebug_RS232", d.bDebug_RS232);
    ini.writeInteger(kMain, "FT_Baudrate", FT_Baudrate);
    ini.writeInteger(kMain, "Cells", Cells);
    ini.writeReal(kMain, "DefVolume", DefVolume, 2);
    ini.writeReal(kMain, "DefWeight", DefWeight, 2);
    ini.writeInteger(kMain, "Manometer_maxClosedCount", Manometer_maxClosedCount);
    ini.writeReal(kMain, "DefLF2CO2_const1", DefLF2CO2_const1, 5);
    ini.writeReal(kMain, "DefLF2CO2_const2", DefLF2CO2_const2, 5);
    ini.writeInteger(kMain, "Cases", Cases);
    ini.writeString(kMain, "ValueWidth", IntToText(ValueWidth) + ", " + IntToText(ValueDecimals));
    ini.writeBool01(kMain, "DecimalComma", oxv::DecimalComma());
    ini.writeString(kMain, "DataRoot", DataRoot);

    ini.writeBool01("ExportOptions", "csvDecimalComma", rememberedComma);
    ini.writeString("ExportOptions", "csvStrDelim", csvStrDelim);
    ini.writeString("ExportOptions", "csvColSep", csvColSep);
    ini.writeInteger("ExportOptions", "csvfValue", csvfValue);
    ini.writeBool01("ExportOptions", "csvBOM", exportSettings().csvBOM.load());
    ini.writeInteger("Printer", "prtfValue", prtfValue);
    ini.writeInteger("Printer", "top", prtTop / 10);
    ini.writeInteger("Printer", "left", prtLeft / 10);

    ini.writeInteger(kMain, "mmTimerInt", mmTimerInt);
    ini.writeInteger("FT232R", "DeviceCheckTimer(mSec)", DeviceCheckTimer_mSec);
    ini.writeReal(kMain, "CO2_upIgnore", CO2_upIgnore, 8);
    ini.writeReal(kMain, "LF_upIgnore", LF_upIgnore, 8);

    ini.writeBool01(kMain, "CDM_Present", CDM_Present);
    ini.writeInteger(kMain, "cdm_mmTimerInt", cdm_mmTimerInt);
    ini.writeString(kMain, "CDM_Port", CDM_Port.text());
    ini.writeString(kMain, "CDM_Cmd_Init", CDM_Cmd_Init);
    ini.writeString(kMain, "CDM_Cmd_Close", CDM_Cmd_Close);
    ini.writeString(kMain, "CDM_Cmd_Sample", CDM_Cmd_Sample);
    ini.writeString(kMain, "CDM_Cmd_ReadDisplay", CDM_Cmd_ReadDisplay);
    ini.writeInteger(kMain, "CDM_ReadDisplay_Retries", CDM_ReadDisplay_Retries);
    ini.writeReal(kMain, "CDM_MUX-Loop-Duration", CDM_MUX_Loop_Duration, 5);
    ini.writeReal(kMain, "CDM_MUX-Sample-Delay", CDM_MUX_Sample_Delay, 5);
    ini.writeReal(kMain, "CDM_Sample-ReadDisplay-Delay", CDM_Sample_ReadDisplay_Delay, 5);
    ini.writeReal(kMain, "CDM_ReadDisplay-Read-Delay", CDM_ReadDisplay_Read_Delay, 5);
    ini.writeReal(kMain, "CDM_Read-Delay", CDM_Read_Delay, 5);
    ini.writeInteger(kMain, "CDM_maxEmptyReads", CDM_maxEmptyReads);

    ini.writeBool01(kMain, "EC71_Present", EC71_Present);
    ini.writeInteger(kMain, "EC71_NrDevices", EC71_NrDevices);
    for (int i = 0; i < EC71_NrDevices && i < kMaxEC71; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const std::string n = std::to_string(i + 1);
        ini.writeString(kMain, "EC71_" + n + "_Port", EC71_Port[k].text());
        const auto& cal = EC71_CalibrationValue[k];
        ini.writeString(kMain, "EC71_CalibrationValue-1-3",
                        RealToPointText(-5, cal[0]) + ", " + RealToPointText(-5, cal[1]) + "," +
                            RealToPointText(-5, cal[2]));
        ini.writeString(kMain, "EC71_" + n + "_CellRange",
                        IntToText(EC71_CellRange[k][0]) + ", " + IntToText(EC71_CellRange[k][1]));
    }
    ini.writeInteger(kMain, "EC71_mmTimerInt", EC71_mmTimerInt);
    ini.writeInteger(kMain, "EC71_NrOfCalibrationPoints", EC71_NrOfCalibrationPoints);
    ini.writeString(kMain, "EC71_CalibrationUnit", EC71_CalibrationUnit);
    ini.writeReal(kMain, "EC71_Loop_Duration", EC71_Loop_Duration, 5);
    ini.writeReal(kMain, "EC71_setMUX_Start_Delay", EC71_setMUX_Start_Delay, 5);
    ini.writeReal(kMain, "EC71_Sample_Delay", EC71_Sample_Delay, 5);
    ini.writeReal(kMain, "EC71_Sample_Read_Delay", EC71_Sample_Read_Delay, 5);
    ini.writeReal(kMain, "EC71_Read_Delay", EC71_Read_Delay, 5);
    ini.writeInteger(kMain, "EC71_sendFrameLine_nMax", EC71_sendFrameLine_nMax);
    ini.writeInteger(kMain, "EC71_maxReadData", EC71_maxReadData);
    ini.writeInteger(kMain, "EC71_maxRetryCell", EC71_maxRetryCell);
    ini.writeReal(kMain, "EC71_minLFValueAccepted", EC71_minLFValueAccepted, 5);
    ini.writeString(kMain, "EC71_DataReadyIndicator", EC71_DataReadyIndicator);
    ini.writeString(kMain, "EC71_LFData_Line", EC71_LFData_Line);
    ini.writeString(kMain, "EC71_LFData_val", EC71_LFData_val);
    ini.writeString(kMain, "EC71_LFData_SI", EC71_LFData_SI);
    ini.writeString(kMain, "EC71_TempData_Line", EC71_TempData_Line);
    ini.writeString(kMain, "EC71_TempData_val", EC71_TempData_val);
    ini.writeString(kMain, "EC71_TempData_SI", EC71_TempData_SI);

    const TPasswords& pw = passwords();
    ini.writeString("PassWd", "Quit", pw.quit.hash);
    ini.writeString("PassWd", "Config", pw.config.hash);
    ini.writeString("PassWd", "Master", pw.master.hash);
    ini.writeString("PassWd", "Service", pw.service.hash);

    ini.writeString("Graphics", "Cnt_Y", axisText(Cnt_Y));
    ini.writeString("Graphics", "O2_Y", axisText(O2_Y));
    ini.writeString("Graphics", "CO2_Y", axisText(CO2_Y));

    if (hooks.saveDevices)
        hooks.saveDevices(ini);
    return allWritten(ini, ini.save());
}

bool TConfig::saveState(TIniFile& ini) {
    DecimalPointScope point;
    TIniFile::Batch batch(ini);
    if (hooks.saveCells)
        hooks.saveCells(ini);
    ini.writeString("Graphics", "Cnt_Y", axisText(Cnt_Y));
    ini.writeString("Graphics", "O2_Y", axisText(O2_Y));
    if (hooks.saveDeviceState)
        hooks.saveDeviceState(ini);
    return allWritten(ini, ini.save());
}

} // namespace oxv
