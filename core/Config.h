// The settings of the controller, loaded at start-up and written back by the configuration dialog
// (saveConfig) and at quit (saveState). Which key of the file feeds which field, with its default,
// range and form, is the table of ConfigKeys.h; load and the saves work through it. Device
// sections, per-cell calibrations and the meters' frame definitions are read by the layers that own
// them, through the hooks below.
#pragma once

#include "IniFile.h"
#include "Trace.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxv {

constexpr int kMaxCells = 120;
constexpr int kMaxDevices = 40;
constexpr int kMaxEC71 = 3;
// [Trace] MaxFileMB and MaxTotalMB: defaults and ranges (the total holds at least two full files).
constexpr int kDefaultTraceMaxFileMB = 20;
constexpr int kDefaultTraceMaxTotalMB = 200;
constexpr int kMaxTraceFileMB = 1024;
constexpr int kMaxTraceTotalMB = 102400;

// A serial port setting: port number (or device path), baud rate, parity letter, data and stop bits.
struct TPortSetting {
    std::string port = "1";
    int baud = 9600;
    char parity = 'n';
    int dataBits = 8;
    int stopBits = 1;

    static TPortSetting parse(std::string_view text);
    static TPortSetting parse(std::string_view text, const TPortSetting& previous);
    std::string text() const; // "1, 9600, n, 8, 1"
};

// One y-axis of the graphs: minimum, maximum, step and axis text.
struct TAxisSetting {
    double min = 0, max = 250, step = 25;
    std::string text;
};

struct TConfig {
    // [Oxvina] general and measurement keys
    std::string DateTimeFormat = "GE";
    std::string LiveFN;
    int FT_Baudrate = 115200;
    int default_maxUSBErrorCount = 1;
    bool withCO2 = false;
    // [Audit] ReasonRequired: a change of a running series is refused without a reason.
    bool AuditReasonRequired = false;
    // [Audit] SignPassword: the Argon2id hash of the signing password (oxvina-tool sign).
    std::string AuditSignPassword;
    bool withAttrition = false;
    int RowAutoSave_mSec = 300000;
    int LowDiskSpace_MB = 1024;   // the data's disk counts as low below this much free space
    int LowDiskSpace_percent = 5; // ... or below this share of its size, whichever is more
    int DefRowMode = 0;
    double DefRowDuration = 1;
    int DefRowSIDuration = 2;
    double DefRowInterval = 1;
    int DefRowSIInterval = 1;
    int DefRowTact = 3;
    int DefRowZeroNeeded = 1;
    int DefRowWithCO2 = 1;
    bool DefCountAfterFullStart = false;
    int max_CellWaitForZero_sec = 0;
    std::string dev_VCmd = "V1#";
    std::string dbg_fillCh = "\xC2\xB7";
    int syncDelayPerDevice_sec = 10;
    // Share of the poll period (per cent) that the tick may spend reading back the tacts the polls
    // missed ([Oxvina] ReadBackShare(%), 10..90).
    int ReadBackShare_percent = 60;
    // A data device whose connection dropped is steady again after this many minutes without a
    // drop; the drops in between are one episode, reported once ([General] DeviceSteadyAfter(min)).
    int DeviceSteadyAfter_min = 10;
    bool bSetCellActive = false;
    int Cells = 12;
    int firstCell = 1;
    int Cases = 1;
    int firstCase = 1;
    int DefMaxO2Imp = 234000;
    int DefPrzO2Imp = 75;
    double DefVolume = 250;
    double DefWeight = 40;
    int LogTemp_min = 0;
    int Manometer_maxClosedCount = 100;
    double DefLF2CO2_const1 = 9.7216;
    double DefLF2CO2_const2 = 0.1530;
    double CO2_upIgnore = 0.00001;
    double CO2_minADC = 20;
    double LF_upIgnore = 0.00001;
    int ValueWidth = 10;
    int ValueDecimals = -2;
    bool DecimalComma = true;
    std::string DataRoot;
    int mmTimerInt = 2000;
    int cdm_mmTimerInt = 500;
    int EC71_mmTimerInt = 500;
    int DelayBetweenStartCells = 1000;
    int DelayBetweenStopCells = 1000;
    int DelayBetweenFT_Write_Read = 50;
    int delayDeviceCheck = 100;
    std::string CO2_Default_minADC = "0";
    std::string CO2_Default_maxADC = "1023";
    std::string CO2_Default_minLF = "0.0";
    std::string CO2_Default_maxLF = "100.0";

    // [General]
    int AlarmFactor_min = 60;
    int SuppressCaseErrors_Sec = 600;
    bool ConfirmQuit = false;
    std::string Title, SubTitle;
    std::array<std::string, 6> TraderInfo;
    std::string AlarmCaption = "Cell Alarm Control";
    // Text behind temperatures (language key GrdCelcius in any section).
    std::string degreeText = "\xC2\xB0"
                             "C";

    // [FT232R]
    int DeviceCheckTimer_mSec = 5000;
    int DisEnableInterval_Sec = 0;
    std::string DevConCmd, USBBaseID;

    // [Excel], [CO2-DeviceSoftware]
    int ExcelVersion = 0;
    // As written in the file; a relative path is taken from the home directory (inHome).
    std::string Template_AT4, Template_301f, ResultPath;
    // The home directory of this run (set at start-up, not a key of the file).
    std::string HomeDir;
    // path as it is when absolute (or when no home is set), otherwise taken from HomeDir; an empty
    // path gives the home itself.
    std::string inHome(const std::string& path) const;
    std::string CO2DeviceSoftwareVersion = "V1.0.0";

    // [Trace]: size limits of the trace files and their folder (ReadTraceSettings, before the trace
    // opens). TraceDir as written: empty = Dbg in the home directory, relative = inside the home.
    int TraceMaxFileMB = kDefaultTraceMaxFileMB;
    int TraceMaxTotalMB = kDefaultTraceMaxTotalMB;
    std::string TraceDir;
    TTraceLimits traceLimits() const;

    // [Graphics]
    TAxisSetting Cnt_Y, O2_Y, CO2_Y;

    // [ExportOptions], [Printer]
    bool csvDecimalComma = true;
    std::string csvStrDelim;
    std::string csvColSep = " ";
    int csvfValue = 1;
    int prtfValue = 0;
    int prtTop = 200, prtLeft = 200, prtRight = 200, prtBottom = 200; // tenths of a millimetre

    // CDM 210
    bool CDM_Present = false;
    TPortSetting CDM_Port;
    std::string CDM_Cmd_Init = "-", CDM_Cmd_Close = "-", CDM_Cmd_Sample = "-", CDM_Cmd_ReadDisplay = "-";
    int CDM_ReadDisplay_Retries = 1;
    double CDM_MUX_Loop_Duration = 900, CDM_MUX_Sample_Delay = 1, CDM_Sample_ReadDisplay_Delay = 5,
           CDM_ReadDisplay_Read_Delay = 1, CDM_Read_Delay = 2;
    int CDM_maxEmptyReads = 3;

    // EC71 meters
    bool EC71_Present = false;
    int EC71_COM_ReOpen_sec = 0;
    int EC71_NrDevices = -1;
    std::array<TPortSetting, kMaxEC71> EC71_Port;
    std::array<std::array<double, 3>, kMaxEC71> EC71_CalibrationValue{};
    std::array<std::array<int, 2>, kMaxEC71> EC71_CellRange{};
    int EC71_maxOfflineCount = 10;
    int EC71_NrOfCalibrationPoints = 1;
    std::string EC71_CalibrationUnit = "mS/cm";
    int EC71_NrStartValues = 10;
    double EC71_LF0_PrzDiff = 5;
    double EC71_Loop_Duration = 900, EC71_setMUX_Start_Delay = 600, EC71_Sample_Delay = 2,
           EC71_Sample_Read_Delay = 2, EC71_Read_Delay = 2;
    int EC71_sendFrameLine_nMax = 50000;
    int EC71_maxReadData = 8;
    int EC71_maxRetryCell = 4;
    double EC71_minLFValueAccepted = 0.1;
    bool EC71_correctLFValues = false;
    int EC71_DeepDiveFactor = 0;
    std::string EC71_DataReadyIndicator = "va='estabilitat'";
    std::string EC71_LFData_Line = "no='mesura'", EC71_LFData_val = "va='", EC71_LFData_SI = "un='";
    std::string EC71_TempData_Line = "no='temp'", EC71_TempData_val = "va='", EC71_TempData_SI = "un='";

    // Hooks for the layers that own further keys; each is called at its place in the load order.
    struct Hooks {
        std::function<void(TIniFile&)> loadCells;       // reset the cells, read their CO2 calibration
        std::function<void(TIniFile&)> loadInstruments; // EC71 frame definitions
        std::function<void(TIniFile&)> loadDevices;     // USB_Init, device sections, opening
        std::function<void(TIniFile&)> loadTank;        // oxygen-tank file
        std::function<void(TIniFile&)> saveCells;       // per-cell CO2 calibration
        std::function<void(TIniFile&)> saveDevices;     // [USB] and device sections (full)
        std::function<void(TIniFile&)> saveDeviceState; // lastTactNr / lastTactTime of data devices
    } hooks;

    // What the last load found out of range, one line each ("Setting [Oxvina] mmTimerInt=0 out of
    // range (100 to 60000), using 100."), each also traced and posted to the message list; and those
    // of them with which measuring cannot run (no poll, no slot): the controller refuses to start
    // with them, `oxvina-tool check-config` fails. Written by load on the thread that loads.
    std::vector<std::string> rangeReports;
    std::vector<std::string> startRefusals;

    // Loads every key of the table, stage by stage, the hooks between the stages. Numbers beyond
    // their range are clipped (reported where the table says so).
    void load(TIniFile& ini);
    // Writes what the configuration dialog changes; false when the file could not be written.
    bool saveConfig(TIniFile& ini);
    // Writes what changes while running; called at quit.
    bool saveState(TIniFile& ini);
};

// The configuration of this process, and who may change it.
//
// Owner: the window's thread (the main thread of the headless controller and of the tool). It loads
// the configuration at start-up before any other thread runs, and afterwards changes it only through
// applyConfig() - the configuration dialog after OK (TPlantCommands::applySettings), while measuring
// is paused (a TMeasuringPause, core/RunState.h, see TPlantCommands::pauseMeasuring: no tick starts
// and those running have ended, unless one hangs beyond the pause's bound, which is traced), so the
// timer threads and the window's action threads, which read config() directly, never see a change
// half made.
// Readers on threads that run on while it changes - the web status and the MQTT publisher - read
// an immutable copy instead: configSnapshot(), or readConfig() inside a TConfigReadScope, which the
// code they share with the other threads (the conversions, the cell numbers) reads. The notifier's
// worker reads no configuration.
// Guard: the snapshot is a std::shared_ptr<const TConfig> replaced under a mutex of its own; a
// reader keeps the copy it took, whole, however often the owner applies meanwhile.
TConfig& config();
// Owner thread: makes changed the configuration (the hooks installed in config() stay) and
// publishes it to the other threads.
void applyConfig(const TConfig& changed);
// Owner thread: publishes config() as it is now (after the start-up's load; a test that set fields
// by hand).
void publishConfig();
// Any thread: the configuration as last published (a default one before the first publish),
// without its hooks.
std::shared_ptr<const TConfig> configSnapshot();
// Any thread: for its lifetime, readConfig() on this thread gives the snapshot taken at its start.
class TConfigReadScope {
public:
    TConfigReadScope();
    ~TConfigReadScope();
    TConfigReadScope(const TConfigReadScope&) = delete;
    TConfigReadScope& operator=(const TConfigReadScope&) = delete;
    const TConfig& settings() const { return *m_snapshot; }

private:
    std::shared_ptr<const TConfig> m_snapshot;
    const TConfig* m_outer;
};
// The configuration as the calling thread reads it: the snapshot of its innermost TConfigReadScope,
// otherwise config(). For code that runs on the owner's or the paused threads as well as on the
// web and MQTT threads.
const TConfig& readConfig();

// Ranges of numbers read from the settings: beyond them a number would overflow where it is used.
constexpr int kMaxDecimals = 15;       // csvfValue, prtfValue, the decimals of ValueWidth
constexpr int kMaxFirstNumber = 10000; // firstCell, firstCase
// value clipped to low..high; a clipped value is traced with the key's name.
int SettingInRange(int value, int low, int high, const char* key);
// [Trace] MaxFileMB, MaxTotalMB and Dir. 0 or missing gives the default; a value out of range is
// clipped. Read before the trace file is opened, so the notes about clipped values are returned for
// the caller to trace once it is open.
std::vector<std::string> ReadTraceSettings(const TIniFile& ini, TConfig& cfg);
// [ExportOptions] and [Printer]: decimal comma, delimiters, decimals and margins (range-checked).
void ReadExportOptions(const TIniFile& ini, TConfig& cfg);

} // namespace oxv
