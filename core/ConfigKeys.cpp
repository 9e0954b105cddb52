/*
 * Drives the loading and saving of the program's settings from one table in which each entry gives
 * a key's section, name, default, range, load stage, save occasions and target. LoadConfigKeys
 * walks the table for one stage and loadKey picks the reader by the kind of target; SaveConfigKeys
 * walks the same table for a save mask and saveKey picks the writer. Values pass through
 * readNumber, readRealNumber or readBool on the way into TConfig, and out-of-range ones leave a
 * text in its report lists. The stages have to be loaded in their order, because later keys depend
 * on earlier ones, such as the meter keys on their presence switches. ConfigKeys and ConfigKey
 * give other code a read-only view of the same entries.
 */
#include "ConfigKeys.h"

#include "ConfigValues.h"
#include "IniFile.h"
#include "Messages.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace oxv {

namespace {

// Merges several lambdas into one callable for std::visit by inheriting from each of them. The
// using declaration brings every base's operator() into one scope, so that overload resolution can
// choose by argument type; without it the call would be ambiguous between the bases. The lambdas
// used below take exact types, and pointers to int, bool and double members do not convert into
// one another, so each kind of target reaches its own lambda.
template <class... F> struct Overloaded : F... { using F::operator()...; };
// Deduction guide: lets Overloaded{...} work out its parameters from the lambdas passed, whose
// types have no name that could be written out.
template <class... F> Overloaded(F...) -> Overloaded<F...>;

using R = TKeyRead;
using W = TKeyWrite;
using S = TLoadStage;
using TKeyClip::Refused;
using TKeyClip::Reported;
using TKeyClip::Silent;
using TKeyClip::Traced;

// Section name shared by most keys of the table. It has to match the section in existing
// configuration files: with another text the keys under the old name are no longer found and the
// settings fall back to their defaults.
constexpr const char* kMain = "Oxvina";
// Save occasions are bits, tested with & in SaveConfigKeys. An entry marked with this one is
// written when the save mask contains the dialog's bit, and skipped in a save that asks for the
// quit bit alone.
constexpr unsigned kDialog = kSavedByDialog;
// Both bits set, so the entry is written on either occasion. The cells' calibration and the Cnt_Y
// and O2_Y axes use it, while CO2_Y is marked for the dialog alone.
constexpr unsigned kBoth = kSavedByDialog | kSavedAtQuit;

namespace kv = keyvalue;
using keyvalue::defaultInt;

// A value outside its key's range: traced, posted and kept in the configuration's reports (and its
// start refusals where measuring cannot run with it).
void reportOutOfRange(const TConfigKey& k, const std::string& value, const std::string& low,
                      const std::string& high, const std::string& used, TConfig& c) {
    // Decides two things below: which wording is used, and whether the text also goes to the start
    // refusals. The value itself has already been clipped or replaced by the caller, so a refused
    // key still leaves a usable number in the configuration.
    const bool refused = k.range.clip == TKeyClip::Refused;
    // Built as the line would stand in the file, for example FT_Baudrate=100, so that the user can
    // find it there.
    const std::string setting = std::string(k.key) + "=" + value;
    const std::string range = low + " to " + high;
    // The two wordings take different arguments: the refusal has three placeholders (section,
    // setting, range), the other a fourth for the value used instead. FT_Baudrate=100 gives, in
    // the English wording, "Setting [Oxvina] FT_Baudrate=100 out of range (300 to 3000000):
    // measuring cannot run with it." A changed wording must keep the number and order of the %s.
    const std::string text =
        refused ? FormatText("uMain", "SettingRefused",
                             "Setting [%s] %s out of range (%s): measuring cannot run with it.", k.section,
                             setting, range)
                : FormatText("uMain", "SettingOutOfRange", "Setting [%s] %s out of range (%s), using %s.",
                             k.section, setting, range, used);
    Trace("Config", text, true);
    AddMessage(text, true);
    // The text is appended and nothing here empties the lists, so loading twice into the same
    // TConfig lists a bad setting twice. A key with two table entries is reported by each load
    // that reads it: with a CDM present, cdm_mmTimerInt=50 is reported in the Cdm stage and again
    // in the Timers stage. A refused setting stands in both lists, with the same text.
    c.rangeReports.push_back(text);
    if (refused)
        c.startRefusals.push_back(text);
}

// Tells the two kinds of clip that go through reportOutOfRange from the ones that do not. Integer
// and real keys both ask here, so a new reporting kind has to be added in this place to take
// effect for both.
bool reports(const TConfigKey& k) {
    return k.range.clip == TKeyClip::Reported || k.range.clip == TKeyClip::Refused;
}

// An integer key with its range applied and its scale.
int readNumber(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    // The default runs through the same range check as a value from the file. An entry's .def
    // therefore has to lie inside its .range, or a file that merely lacks the key would produce a
    // report at each load.
    int v = ini.readInteger(k.section, k.key, defaultInt(k));
    // Ranges are stored as long long and may be open at one end, written as LLONG_MIN. Bringing
    // the bound to INT_MIN first keeps it open; a plain cast to int would keep just the low 32
    // bits, turn LLONG_MIN into 0 and so cut off the negative values.
    const int low = static_cast<int>(std::max<long long>(k.range.low, INT_MIN));
    // The same for the upper end: a bound beyond int becomes INT_MAX, which no int can exceed.
    const int high = static_cast<int>(std::min<long long>(k.range.high, INT_MAX));
    // The kind of clip decides how loudly a value is corrected. A kind that none of these branches
    // names leaves the value as it was read, whatever the range says.
    if (k.range.clip == Traced) {
        // The correction is left to SettingInRange, which gets the key's name but not the
        // configuration. A Traced key therefore adds nothing to rangeReports or startRefusals from
        // here; the trace file limits MaxFileMB and MaxTotalMB are of this kind.
        v = SettingInRange(v, low, high, k.key);
    } else if (k.range.clip == Silent) {
        // Corrected without any message. EC71_NrStartValues uses this with an upper bound of 10
        // and an open lower one: 25 becomes 10, while 4 stays 4.
        v = std::clamp(v, low, high);
    } else if (reports(k)) {
        // Clipped into a second variable, because the report needs both the value read and the
        // value used.
        const int clipped = std::clamp(v, low, high);
        // A value inside the range comes back unchanged from std::clamp and makes no report.
        // AlarmFactor(min)=20000 with the range 1 to 10080 is reported as 20000 and goes on as
        // 10080; the bounds themselves, 1 and 10080, count as inside.
        if (clipped != v)
            reportOutOfRange(k, std::to_string(v), std::to_string(low), std::to_string(high),
                             std::to_string(clipped), c);
        // Also done for a Refused key: FT_Baudrate=100 is stored as 300, and it is the entry in
        // startRefusals that marks the setting as unusable for measuring.
        v = clipped;
    }
    // The scale comes last, so range and report are in the unit of the file and the field in the
    // finer one. Printer top=20 with scale 10 is stored as 200; top=2000 is reported as using 1000
    // and stored as 10000. Range and scale together must stay within int. saveKey divides by the
    // same scale to get back to the unit of the file.
    return v * k.scale;
}

// Gives the number in the short form for the report: 900 appears as "900", where std::to_string
// would give "900.000000". It is meant for messages and not for storing, since %g keeps six
// significant digits: 1234567 becomes "1.23457e+06".
std::string realText(double v) {
    char text[32];
    // The size passed limits the output to the buffer including its closing zero.
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A real key with its range applied; a ranged value that cannot be read is out of range as well
// and gives the default.
double readRealNumber(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    // The default is passed on as the text of the table, unlike the integer keys, which convert it
    // first.
    const double v = ini.readReal(k.section, k.key, k.def);
    // Real keys are checked for the reporting kinds of clip alone; with Traced or Silent, or with
    // no range, the value returns exactly as read. A real entry that needs its range enforced
    // therefore has to be Reported or Refused. The scale of the entry is not applied to real keys.
    if (!reports(k))
        return v;
    const auto low = static_cast<double>(k.range.low);
    const auto high = static_cast<double>(k.range.high);
    // Written as "inside the range" and not as "outside" on purpose of the result: a comparison
    // with NaN is false, so NaN fails this test and goes on to the replacement below. With the
    // test turned round (v < low || v > high) NaN would pass as valid.
    if (v >= low && v <= high)
        return v;
    // A readable number goes to the nearest bound, anything else to the default, because
    // std::clamp cannot bring NaN into a range and a bound would be an arbitrary choice. For
    // CDM_MUX-Loop-Duration, with the range 1 to 86400 and the default 900, a value of 0 gives 1,
    // 100000 gives 86400 and a value that is no number gives 900. The default is not checked
    // against the range here, so the table has to keep it inside.
    const double used = std::isnan(v) || IsNoValue(v) ? std::atof(k.def) : std::clamp(v, low, high);
    // Reads the key a second time as text, so that the message shows what stands in the file. The
    // converted number would not do for an unreadable entry, where it no longer tells what was
    // typed.
    reportOutOfRange(k, ini.readString(k.section, k.key, ""), std::to_string(k.range.low),
                     std::to_string(k.range.high), realText(used), c);
    return used;
}

// Reads both notations of a switch, for bool fields of TConfig and for switches held elsewhere.
// The entry's .read has to be YesNo or Flag; any other kind is treated as Flag.
bool readBool(const TIniFile& ini, const TConfigKey& k) {
    // The two readers take their default differently: readYesNo gets the text of the table, which
    // may be "y", "n" or "1", and readFlag gets a bool, true for any default other than 0.
    return k.read == R::YesNo ? ini.readYesNo(k.section, k.key, k.def)
                              : ini.readFlag(k.section, k.key, defaultInt(k) != 0);
}

// Chooses the notation from the entry's .write, which is independent of .read: CDM_Present is read
// as YesNo and written as Bool01. Any other write form writes nothing, so a bool entry marked for
// a save also needs Flag or Bool01 to reach the file.
void writeBool(TIniFile& ini, const TConfigKey& k, bool v) {
    if (k.write == W::Flag)
        ini.writeFlag(k.section, k.key, v);
    else if (k.write == W::Bool01)
        ini.writeBool01(k.section, k.key, v);
}

// Target of the keys that belong to EC71_NrDevices, such as ports, calibration values and cell
// ranges. loadKey and saveKey do nothing for such an entry, so its default, range and write form
// have no effect through them; the entry makes the key known to ConfigKeys and ConfigKey. The text
// names the key it belongs to and has to follow if that key is renamed.
constexpr TPartRef kOfMeters{"EC71_NrDevices"};

// The table. The order is the order of the saves (a key missing from the file is added in this
// order); within a load stage it is the order of the load. Laid out by hand, an entry in a few lines.
// clang-format off
const std::vector<TConfigKey>& table() {
    // Built at the first call and kept until the program ends. The designated initialisers have to
    // follow the order in which TConfigKey declares its members (read, def, write, decimals,
    // range, scale, stage, when, saves, value, doc), or the entry does not compile; members left
    // out take their defaults. Position matters twice: a presence switch has to precede the keys
    // of its stage that depend on it, and moving an entry moves a newly added key in the file. An
    // entry may belong to a stage other than its neighbours', as DeviceCheckTimer(mSec) does
    // between the timers and the measurement keys.
    static const std::vector<TConfigKey> keys = {
        // --- general settings
        {.section = "General", .key = "AlarmFactor(min)", .read = R::Integer, .def = "60",
         .range = {1, 10080, Reported}, .stage = S::General, .value = &TConfig::AlarmFactor_min,
         .doc = "Period in minutes at which each running cell's count goes into its history for the oxygen "
                "leakage check."},
        {.section = "General", .key = "SuppressCaseErrors(Sec)", .read = R::Integer, .def = "600",
         .range = {0, 86400, Reported}, .stage = S::General, .value = &TConfig::SuppressCaseErrors_Sec,
         .doc = "Seconds after the start during which connection errors of case controls are not posted."},
        {.section = "General", .key = "DeviceSteadyAfter(min)", .read = R::Integer, .def = "10",
         .range = {0, 1440, Reported}, .stage = S::General, .value = &TConfig::DeviceSteadyAfter_min,
         .doc = "Minutes without a drop after which a data device's connection counts as steady again (the "
                "drops in between are one episode, reported once)."},
        {.section = "FT232R", .key = "DisEnableInterval(Sec)", .read = R::Integer, .def = "0",
         .range = {0, 3600, Reported}, .stage = S::General, .value = &TConfig::DisEnableInterval_Sec,
         .doc = "Read, not used."},
        {.section = "FT232R", .key = "DevConCmd", .read = R::Text, .def = "", .stage = S::General,
         .value = &TConfig::DevConCmd, .doc = "Read, not used (a Windows program)."},
        {.section = "FT232R", .key = "USBBaseID", .read = R::Text, .def = "", .stage = S::General,
         .value = &TConfig::USBBaseID, .doc = "Read, not used (a Windows device identifier)."},
        {.section = "General", .key = "Title", .read = R::Text, .def = "", .stage = S::General,
         .value = kv::kTitle,
         .doc = "Title of the program information and of graph printouts; empty or blank gives \"Oxvina\"."},
        {.section = "General", .key = "SubTitle", .read = R::Text, .def = "", .stage = S::General,
         .value = &TConfig::SubTitle, .doc = "Second line under the title."},
        {.section = "General", .key = "TraderInfo1", .read = R::Text, .def = "", .stage = S::General,
         .value = TTextOfArray{&TConfig::TraderInfo, 0}, .doc = "First line of the supplier's address."},
        {.section = "General", .key = "TraderInfo2", .read = R::Text, .def = "", .stage = S::General,
         .value = TTextOfArray{&TConfig::TraderInfo, 1}, .doc = "Line 2 of the supplier's address."},
        {.section = "General", .key = "TraderInfo3", .read = R::Text, .def = "", .stage = S::General,
         .value = TTextOfArray{&TConfig::TraderInfo, 2}, .doc = "Line 3 of the supplier's address."},
        {.section = "General", .key = "TraderInfo4", .read = R::Text, .def = "", .stage = S::General,
         .value = TTextOfArray{&TConfig::TraderInfo, 3}, .doc = "Line 4 of the supplier's address."},
        {.section = "General", .key = "TraderInfo5", .read = R::Text, .def = "", .stage = S::General,
         .value = TTextOfArray{&TConfig::TraderInfo, 4}, .doc = "Line 5 of the supplier's address."},
        {.section = "General", .key = "TraderInfo6", .read = R::Text, .def = "", .stage = S::General,
         .value = TTextOfArray{&TConfig::TraderInfo, 5}, .doc = "Line 6 of the supplier's address."},
        {.section = "Excel", .key = "Version", .read = R::Integer, .def = "0", .stage = S::General,
         .value = &TConfig::ExcelVersion,
         .doc = "First-run marker (the start writes 97 on the very first run)."},
        {.section = "Excel", .key = "Template_AT4", .read = R::Text, .def = "", .stage = S::General,
         .value = &TConfig::Template_AT4,
         .doc = "Workbook template of the AT4 evaluation; a relative path is taken from the home directory."},
        {.section = "Excel", .key = "Template_301f", .read = R::Text, .def = "", .stage = S::General,
         .value = &TConfig::Template_301f,
         .doc = "Workbook template of the 301f evaluation; a relative path is taken from the home "
                "directory."},
        {.section = "Excel", .key = "ResultPath", .read = R::Text, .def = "", .stage = S::General,
         .value = &TConfig::ResultPath,
         .doc = "Folder of the evaluation workbooks; a relative path is taken from the home directory."},
        {.section = "CO2-DeviceSoftware", .key = "Version", .read = R::Text, .def = "V1.0.0",
         .stage = S::General, .value = &TConfig::CO2DeviceSoftwareVersion, .doc = "Read, not used."},

        // --- [Oxvina]: the main keys
        {.section = kMain, .key = "DateTimeFormat", .read = R::Text, .def = "GE", .stage = S::Main,
         .value = &TConfig::DateTimeFormat,
         .doc = "Format of dates and times in texts and files: GE = dd.mm.yyyy hh:nn:ss."},
        {.section = kMain, .key = "LiveFN", .read = R::Text, .def = "", .stage = S::Main,
         .value = &TConfig::LiveFN, .doc = "Live file for the watchdog (empty: none)."},
        {.section = kMain, .key = "default_maxUSBErrorCount", .read = R::Integer, .def = "1",
         .range = {1, 1000, Reported}, .stage = S::Main, .value = &TConfig::default_maxUSBErrorCount,
         .doc = "Default of each device section's maxUSBErrorCount: connection errors before a device "
                "counts as down."},
        {.section = kMain, .key = "withCO2", .read = R::Flag, .def = "0", .write = W::Bool01,
         .stage = S::Main, .saves = kDialog, .value = &TConfig::withCO2,
         .doc = "The plant measures CO2 (display modes, row option)."},
        {.section = kMain, .key = "C<n>", .read = R::Text, .def = "", .stage = S::None, .saves = kBoth,
         .value = THookRef{&TConfig::Hooks::saveCells},
         .doc = "Calibration of cell n (1 to Cells): read and written by the cells (see the file formats)."},
        {.section = kMain, .key = "withAttrition", .read = R::Flag, .def = "0", .stage = S::Main,
         .value = &TConfig::withAttrition, .doc = "The row dialog offers the attrition option."},
        {.section = "Audit", .key = "ReasonRequired", .read = R::Flag, .def = "0", .stage = S::Main,
         .value = &TConfig::AuditReasonRequired,
         .doc = "A change of a running or held series (its fields, a cell's data or counter) needs a reason "
                "for the audit log; 0: the reason may be left empty."},
        {.section = "Audit", .key = "SignPassword", .read = R::Text, .def = "", .stage = S::Main,
         .value = &TConfig::AuditSignPassword,
         .doc = "The signing password of electronic signatures (an Argon2id hash; set it with oxvina-tool sign "
                "--set-password; empty: no signing)."},
        {.section = kMain, .key = "RowAutoSave(mSec)", .read = R::Integer, .def = "300000",
         .range = {1000, 86400000, Reported}, .stage = S::Main,
         .value = &TConfig::RowAutoSave_mSec, .doc = "Interval of the automatic save of the row file, ms."},
        {.section = kMain, .key = "LowDiskSpace(MB)", .read = R::Integer, .def = "1024",
         .range = {0, 10000000, Reported}, .stage = S::Main, .value = &TConfig::LowDiskSpace_MB,
         .doc = "The device check warns when the disk of the data root has less free space than this, MB, "
                "or than LowDiskSpace(%) of its size, whichever is more; 0 = only the share."},
        {.section = kMain, .key = "LowDiskSpace(%)", .read = R::Integer, .def = "5",
         .range = {0, 50, Reported}, .stage = S::Main, .value = &TConfig::LowDiskSpace_percent,
         .doc = "See LowDiskSpace(MB): the share of the disk's size, %; both 0 = no warning."},
        {.section = kMain, .key = "DefRowMode", .read = R::Integer, .def = "0", .write = W::Integer,
         .stage = S::Main, .saves = kDialog, .value = &TConfig::DefRowMode,
         .doc = "Row mode of new rows (the start writes 1 on the very first run)."},
        {.section = kMain, .key = "DefRowDuration", .read = R::Real, .def = "1", .write = W::Real,
         .decimals = 5, .stage = S::Main, .saves = kDialog, .value = &TConfig::DefRowDuration,
         .doc = "Duration of new rows, in the unit of DefRowSIDuration."},
        {.section = kMain, .key = "DefRowSIDuration", .read = R::Integer, .def = "2", .write = W::Integer,
         .stage = S::Main, .saves = kDialog, .value = &TConfig::DefRowSIDuration,
         .doc = "Unit of DefRowDuration: 0 minutes, 1 hours, 2 days."},
        {.section = kMain, .key = "DefRowInterval", .read = R::Real, .def = "1", .write = W::Real,
         .decimals = 5, .stage = S::Main, .saves = kDialog, .value = &TConfig::DefRowInterval,
         .doc = "Storage interval of new rows, in the unit of DefRowSIInterval."},
        {.section = kMain, .key = "DefRowSIInterval", .read = R::Integer, .def = "1", .write = W::Integer,
         .stage = S::Main, .saves = kDialog, .value = &TConfig::DefRowSIInterval,
         .doc = "Unit of DefRowInterval: 0 minutes, 1 hours, 2 days."},
        {.section = kMain, .key = "DefRowTact", .read = R::Integer, .def = "3", .write = W::Integer,
         .stage = S::Main, .saves = kDialog, .value = &TConfig::DefRowTact,
         .doc = "Tact of new rows in seconds (3, 15, 30 or 60)."},
        {.section = kMain, .key = "DefRowZeroNeeded", .read = R::Integer, .def = "1", .write = W::Integer,
         .stage = S::Main, .saves = kDialog, .value = &TConfig::DefRowZeroNeeded,
         .doc = "New rows wait for the zero signal after a cell's start (1) or not (0)."},
        {.section = kMain, .key = "DefRowWithCO2", .read = R::Integer, .def = "1", .write = W::Integer,
         .stage = S::Main, .saves = kDialog, .value = &TConfig::DefRowWithCO2,
         .doc = "New rows measure CO2 (1)."},
        {.section = "General", .key = "ConfirmQuit", .read = R::Flag, .def = "0", .write = W::Flag,
         .stage = S::Main, .saves = kDialog, .value = &TConfig::ConfirmQuit,
         .doc = "Ask \"Exit Oxvina ?\" before quitting."},
        {.section = kMain, .key = "DefCountAfterFullStart", .read = R::Flag, .def = "0", .stage = S::Main,
         .value = &TConfig::DefCountAfterFullStart,
         .doc = "New rows count only after all their cells have started."},
        {.section = kMain, .key = "max_CellWaitForZero_sec", .read = R::Integer, .def = "0",
         .range = {0, 86400, Reported}, .stage = S::Main,
         .value = &TConfig::max_CellWaitForZero_sec,
         .doc = "Seconds after a cell's start after which it counts without the zero signal; 0 = no limit."},
        {.section = kMain, .key = "dev_VCmd", .read = R::Text, .def = "V1#", .stage = S::Main,
         .value = &TConfig::dev_VCmd, .doc = "Poll command sent to every data device at each tick."},
        {.section = kMain, .key = "dbg_fillCh", .read = R::Text, .def = "\xC2\xB7", .stage = S::Main,
         .value = kv::kFillChar,
         .doc = "Its first character fills the category column of trace lines; empty keeps the default."},
        {.section = kMain, .key = "bDebug", .read = R::Flag, .def = "0", .write = W::Flag, .stage = S::Main,
         .saves = kDialog, .value = kv::kDebug, .doc = "Trace: general."},
        {.section = kMain, .key = "bDebug_mmTimerInt", .read = R::Flag, .def = "0", .stage = S::Main,
         .value = kv::kDebugTimer, .doc = "Trace: start and end of every timer tick."},
        {.section = kMain, .key = "bDebug_Sync", .read = R::Flag, .def = "0", .write = W::Flag,
         .stage = S::Main, .saves = kDialog, .value = kv::kDebugSync,
         .doc = "Trace: the synchronisation with the devices."},
        {.section = kMain, .key = "bDebug_Rows", .read = R::Flag, .def = "0", .write = W::Flag,
         .stage = S::Main, .saves = kDialog, .value = kv::kDebugRows, .doc = "Trace: rows."},
        {.section = kMain, .key = "bDebug_Cells", .read = R::Flag, .def = "0", .write = W::Flag,
         .stage = S::Main, .saves = kDialog, .value = kv::kDebugCells,
         .doc = "Trace: the cells' state changes."},
        {.section = kMain, .key = "bDebug_FT", .read = R::Flag, .def = "0", .write = W::Flag,
         .stage = S::Main, .saves = kDialog, .value = kv::kDebugFT,
         .doc = "Trace: every call of the USB transport."},
        {.section = kMain, .key = "bDebug_USB", .read = R::Flag, .def = "0", .write = W::Flag,
         .stage = S::Main, .saves = kDialog, .value = kv::kDebugUSB,
         .doc = "Trace: the USB commands."},
        {.section = kMain, .key = "bDebug_USB_Data", .read = R::Flag, .def = "0", .write = W::Flag,
         .stage = S::Main, .saves = kDialog, .value = kv::kDebugUSBData,
         .doc = "Trace: every device answer; shows the main window's USB data page."},
        {.section = kMain, .key = "bDebug_Print", .read = R::Flag, .def = "0", .write = W::Flag,
         .stage = S::Main, .saves = kDialog, .value = kv::kDebugPrint, .doc = "Trace: printing."},
        {.section = kMain, .key = "bDisplay_mA", .read = R::Flag, .def = "0", .write = W::Flag,
         .stage = S::Main, .saves = kDialog, .value = kv::kDisplayMA,
         .doc = "The cells grid shows each running cell's analogue reading."},
        {.section = kMain, .key = "bDebug_AT4", .read = R::Flag, .def = "0", .stage = S::Main,
         .value = kv::kDebugAT4, .doc = "Trace: the AT4 evaluation."},
        {.section = kMain, .key = "bDebug_RS232", .read = R::Flag, .def = "0", .write = W::Flag,
         .stage = S::Main, .saves = kDialog, .value = kv::kDebugRS232,
         .doc = "Trace: the serial meters."},
        {.section = kMain, .key = "syncDelayPerDevice(sec)", .read = R::Integer, .def = "10",
         .range = {0, 600, Reported}, .stage = S::Main, .value = &TConfig::syncDelayPerDevice_sec,
         .doc = "Seconds a data device that is back gets to settle before it is polled again."},
        {.section = kMain, .key = "ReadBackShare(%)", .read = R::Integer, .def = "60",
         .range = {10, 90, Reported}, .stage = S::Main, .value = &TConfig::ReadBackShare_percent,
         .doc = "Share of each tick's period the tick may spend reading back the queues the polls missed."},
        {.section = kMain, .key = "bSetCellActive", .read = R::Flag, .def = "0", .stage = S::Main,
         .value = &TConfig::bSetCellActive,
         .doc = "Every 50th tick, compare and repair the devices' active and tact settings."},
        {.section = kMain, .key = "FT_Baudrate", .read = R::Integer, .def = "115200", .write = W::Integer,
         .range = {300, 3000000, Refused}, .stage = S::Main, .saves = kDialog, .value = &TConfig::FT_Baudrate,
         .doc = "Baud rate of the data devices (the other devices use 9600)."},

        // --- the cells (the cells' hook reads their calibration after these)
        {.section = kMain, .key = "Cells", .read = R::Integer, .def = "12", .write = W::Integer,
         .range = {1, kMaxCells, Reported}, .stage = S::Cells, .saves = kDialog, .value = &TConfig::Cells,
         .doc = "Number of cells (the dialog takes multiples of 6)."},
        {.section = kMain, .key = "firstCell", .read = R::Integer, .def = "1",
         .range = {0, kMaxFirstNumber, Reported}, .stage = S::Cells, .value = &TConfig::firstCell,
         .doc = "Number shown for cell 1."},
        {.section = kMain, .key = "DefMaxO2Imp", .read = R::Integer, .def = "234000",
         .range = {1, 100000000, Reported}, .stage = S::Cells,
         .value = &TConfig::DefMaxO2Imp,
         .doc = "Capacity of an oxygen tank in impulses, for a tank without a record."},

        // --- measurement keys, read after the cells' calibration
        {.section = kMain, .key = "DefVolume", .read = R::Real, .def = "250", .write = W::Real, .decimals = 2,
         .stage = S::Measure, .saves = kDialog, .value = &TConfig::DefVolume,
         .doc = "Default cell volume, ml."},
        {.section = kMain, .key = "DefWeight", .read = R::Real, .def = "40", .write = W::Real, .decimals = 2,
         .stage = S::Measure, .saves = kDialog, .value = &TConfig::DefWeight,
         .doc = "Default sample weight."},
        {.section = kMain, .key = "DefPrzO2Imp", .read = R::Integer, .def = "75", .range = {0, 100, Reported},
         .stage = S::Measure,
         .value = &TConfig::DefPrzO2Imp,
         .doc = "An oxygen tank counts as low at this share (%) of its capacity used; 0 = no check."},
        {.section = kMain, .key = "LogTemp(min)", .read = R::Integer, .def = "0",
         .range = {0, 1440, Reported}, .stage = S::Measure,
         .value = &TConfig::LogTemp_min,
         .doc = "Period of the temperature log TempLog.Txt in minutes; 0 = none."},
        {.section = kMain, .key = "Manometer_maxClosedCount", .read = R::Integer, .def = "100",
         .write = W::Integer, .range = {1, 1000000, Reported}, .stage = S::Measure, .saves = kDialog,
         .value = &TConfig::Manometer_maxClosedCount,
         .doc = "Tacts with a closed manometer after which a device is told to restart its cells."},
        {.section = kMain, .key = "DefLF2CO2_const1", .read = R::Real, .def = "9.7216", .write = W::Real,
         .decimals = 5, .stage = S::Measure, .saves = kDialog, .value = &TConfig::DefLF2CO2_const1,
         .doc = "Conductivity to CO2: the factor of a row without its own."},
        {.section = kMain, .key = "DefLF2CO2_const2", .read = R::Real, .def = "0.1530", .write = W::Real,
         .decimals = 5, .stage = S::Measure, .saves = kDialog, .value = &TConfig::DefLF2CO2_const2,
         .doc = "Conductivity to CO2: the second constant."},
        {.section = kMain, .key = "CO2_minADC", .read = R::Real, .def = "20", .stage = S::Measure,
         .value = &TConfig::CO2_minADC, .doc = "Lowest analogue CO2 reading taken as a value."},
        {.section = kMain, .key = "CO2_Default_minADC", .read = R::Text, .def = "0", .stage = S::Measure,
         .value = &TConfig::CO2_Default_minADC,
         .doc = "Analogue CO2 calibration of a cell without its own: lower reading. Read after the cells' "
                "calibration: the cells read at this load still see the value of the load before."},
        {.section = kMain, .key = "CO2_Default_maxADC", .read = R::Text, .def = "1023", .stage = S::Measure,
         .value = &TConfig::CO2_Default_maxADC, .doc = "As CO2_Default_minADC: upper reading."},
        {.section = kMain, .key = "CO2_Default_minLF", .read = R::Text, .def = "0.0", .stage = S::Measure,
         .value = &TConfig::CO2_Default_minLF,
         .doc = "As CO2_Default_minADC: conductivity at the lower reading."},
        {.section = kMain, .key = "CO2_Default_maxLF", .read = R::Text, .def = "100.0", .stage = S::Measure,
         .value = &TConfig::CO2_Default_maxLF,
         .doc = "As CO2_Default_minADC: conductivity at the upper reading."},
        {.section = kMain, .key = "Cases", .read = R::Integer, .def = "1", .write = W::Integer,
         .range = {1, kMaxDevices, Reported}, .stage = S::Measure, .saves = kDialog, .value = &TConfig::Cases,
         .doc = "Number of cases."},
        {.section = kMain, .key = "firstCase", .read = R::Integer, .def = "1",
         .range = {0, kMaxFirstNumber, Reported}, .stage = S::Measure, .value = &TConfig::firstCase,
         .doc = "Number shown for case 1."},
        {.section = kMain, .key = "ValueWidth", .read = R::Text, .def = "10,-2", .write = W::Text,
         .range = {-kMaxDecimals, kMaxDecimals, Traced}, .stage = S::Measure, .saves = kDialog,
         .value = kv::kValueWidth,
         .doc = "Width and decimals of shown values, \"width, decimals\" (the range is the decimals'); "
                "without decimals -2."},
        {.section = kMain, .key = "DecimalComma", .read = R::YesNo, .def = "y", .write = W::Bool01,
         .stage = S::Measure, .saves = kDialog, .value = kv::kDecimalComma,
         .doc = "Numbers are shown with a decimal comma. The save always writes 0; where a row file "
                "exists, [ExportOptions] csvDecimalComma replaces it."},
        {.section = kMain, .key = "DataRoot", .read = R::Text, .def = "", .write = W::Text,
         .stage = S::Measure, .saves = kDialog, .value = &TConfig::DataRoot,
         .doc = "Folder of the rows' data folders; a relative path is taken from the home directory."},

        // --- exports and printouts (also read by ReadExportOptions)
        {.section = "ExportOptions", .key = "csvDecimalComma", .read = R::YesNo, .def = "1",
         .write = W::Bool01, .stage = S::Export, .saves = kDialog, .value = kv::kCsvDecimalComma,
         .doc = "Decimal comma in exports; replaces DecimalComma where a row file exists. The save writes "
                "the decimal comma in use."},
        {.section = "ExportOptions", .key = "csvStrDelim", .read = R::Text, .def = "", .write = W::Text,
         .stage = S::Export, .saves = kDialog, .value = &TConfig::csvStrDelim,
         .doc = "Text delimiter of CSV exports."},
        {.section = "ExportOptions", .key = "csvColSep", .read = R::Text, .def = " ", .write = W::Text,
         .stage = S::Export, .saves = kDialog, .value = &TConfig::csvColSep,
         .doc = "Column separator of CSV exports (one blank, written in quotes)."},
        {.section = "ExportOptions", .key = "csvfValue", .read = R::Integer, .def = "1", .write = W::Integer,
         .range = {-kMaxDecimals, kMaxDecimals, Reported}, .stage = S::Export, .saves = kDialog,
         .value = &TConfig::csvfValue, .doc = "Decimals of exported values."},
        {.section = "ExportOptions", .key = "csvBOM", .read = R::YesNo, .def = "1", .write = W::Bool01,
         .stage = S::Export, .saves = kDialog, .value = kv::kCsvBOM,
         .doc = "CSV exports begin with a UTF-8 byte-order mark."},
        {.section = "Printer", .key = "prtfValue", .read = R::Integer, .def = "0", .write = W::Integer,
         .range = {-kMaxDecimals, kMaxDecimals, Reported}, .stage = S::Export, .saves = kDialog,
         .value = &TConfig::prtfValue, .doc = "Decimals of printed values."},
        {.section = "Printer", .key = "top", .read = R::Integer, .def = "20", .write = W::Integer,
         .range = {0, 1000, Reported}, .scale = 10, .stage = S::Export, .saves = kDialog,
         .value = &TConfig::prtTop, .doc = "Top margin of printouts, mm."},
        {.section = "Printer", .key = "left", .read = R::Integer, .def = "20", .write = W::Integer,
         .range = {0, 1000, Reported}, .scale = 10, .stage = S::Export, .saves = kDialog,
         .value = &TConfig::prtLeft, .doc = "Left margin of printouts, mm."},
        {.section = "Printer", .key = "right", .read = R::Integer, .def = "20", .range = {0, 1000, Reported},
         .scale = 10, .stage = S::Export, .value = &TConfig::prtRight,
         .doc = "Right margin of printouts, mm."},
        {.section = "Printer", .key = "bottom", .read = R::Integer, .def = "20", .range = {0, 1000, Reported},
         .scale = 10, .stage = S::Export, .value = &TConfig::prtBottom,
         .doc = "Bottom margin of printouts, mm."},

        {.section = kMain, .key = "mmTimerInt", .read = R::Integer, .def = "2000", .write = W::Integer,
         .range = {100, 60000, Reported}, .stage = S::Timers, .saves = kDialog, .value = &TConfig::mmTimerInt,
         .doc = "Period of the measuring tick (the poll of the devices), ms."},
        {.section = "FT232R", .key = "DeviceCheckTimer(mSec)", .read = R::Integer, .def = "5000",
         .write = W::Integer, .range = {100, 3600000, Reported}, .stage = S::General, .saves = kDialog,
         .value = &TConfig::DeviceCheckTimer_mSec,
         .doc = "Interval of the device check, ms."},
        {.section = kMain, .key = "CO2_upIgnore", .read = R::Real, .def = "0.00001", .write = W::Real,
         .decimals = 8, .stage = S::Measure, .saves = kDialog, .value = &TConfig::CO2_upIgnore,
         .doc = "A rise of the analogue CO2 reading beyond this share is ignored."},
        {.section = kMain, .key = "LF_upIgnore", .read = R::Real, .def = "0.00001", .write = W::Real,
         .decimals = 8, .stage = S::Measure, .saves = kDialog, .value = &TConfig::LF_upIgnore,
         .doc = "A rise of the conductivity beyond this share is ignored."},

        // --- the CDM 210 (its keys are read only when it is present)
        {.section = kMain, .key = "CDM_Present", .read = R::YesNo, .def = "n", .write = W::Bool01,
         .stage = S::Cdm, .saves = kDialog, .value = &TConfig::CDM_Present,
         .doc = "A CDM 210 conductivity meter is connected."},
        {.section = kMain, .key = "cdm_mmTimerInt", .read = R::Integer, .def = "500", .write = W::Integer,
         .range = {100, 60000, Reported}, .stage = S::Timers, .saves = kDialog,
         .value = &TConfig::cdm_mmTimerInt,
         .doc = "Period of the CDM cycle, ms (read whether the CDM is present or not)."},
        // The same key (names are compared without regard to case), read first with another default;
        // the read with the timers decides.
        {.section = kMain, .key = "CDM_mmTimerInt", .read = R::Integer, .def = "3000",
         .range = {100, 60000, Reported}, .stage = S::Cdm,
         .when = TKeyWhen::CdmPresent, .value = &TConfig::cdm_mmTimerInt, .doc = "See cdm_mmTimerInt."},
        {.section = kMain, .key = "CDM_Port", .read = R::Text, .def = "1, 9600,n,8,1", .write = W::Text,
         .stage = S::Cdm, .when = TKeyWhen::CdmPresent, .saves = kDialog, .value = kv::kCdmPort,
         .doc = "Serial port of the CDM: \"port, baud, parity (n/o/e), data bits, stop bits\"."},
        {.section = kMain, .key = "CDM_Cmd_Init", .read = R::Text, .def = "-", .write = W::Text,
         .stage = S::Cdm, .when = TKeyWhen::CdmPresent, .saves = kDialog, .value = &TConfig::CDM_Cmd_Init,
         .doc = "Command that initialises the CDM (- = none)."},
        {.section = kMain, .key = "CDM_Cmd_Close", .read = R::Text, .def = "-", .write = W::Text,
         .stage = S::Cdm, .when = TKeyWhen::CdmPresent, .saves = kDialog, .value = &TConfig::CDM_Cmd_Close,
         .doc = "Command sent when the CDM is closed."},
        {.section = kMain, .key = "CDM_Cmd_Sample", .read = R::Text, .def = "-", .write = W::Text,
         .stage = S::Cdm, .when = TKeyWhen::CdmPresent, .saves = kDialog, .value = &TConfig::CDM_Cmd_Sample,
         .doc = "Command that takes a sample."},
        {.section = kMain, .key = "CDM_Cmd_ReadDisplay", .read = R::Text, .def = "-", .write = W::Text,
         .stage = S::Cdm, .when = TKeyWhen::CdmPresent, .saves = kDialog,
         .value = &TConfig::CDM_Cmd_ReadDisplay, .doc = "Command that reads the display."},
        {.section = kMain, .key = "CDM_ReadDisplay_Retries", .read = R::Integer, .def = "1",
         .write = W::Integer, .range = {0, 100, Reported}, .stage = S::Cdm, .when = TKeyWhen::CdmPresent,
         .saves = kDialog,
         .value = &TConfig::CDM_ReadDisplay_Retries,
         .doc = "Reads of the display before a reading counts as missing."},
        {.section = kMain, .key = "CDM_MUX-Loop-Duration", .read = R::Real, .def = "900", .write = W::Real,
         .decimals = 5, .range = {1, 86400, Reported}, .stage = S::Cdm, .when = TKeyWhen::CdmPresent,
         .saves = kDialog,
         .value = &TConfig::CDM_MUX_Loop_Duration, .doc = "Duration of one cycle over the cells, s."},
        {.section = kMain, .key = "CDM_MUX-Sample-Delay", .read = R::Real, .def = "1", .write = W::Real,
         .decimals = 5, .range = {0, 3600, Reported}, .stage = S::Cdm, .when = TKeyWhen::CdmPresent,
         .saves = kDialog,
         .value = &TConfig::CDM_MUX_Sample_Delay,
         .doc = "Wait after switching the multiplexer before the sample, s."},
        {.section = kMain, .key = "CDM_Sample-ReadDisplay-Delay", .read = R::Real, .def = "5",
         .write = W::Real, .decimals = 5, .range = {0, 3600, Reported}, .stage = S::Cdm,
         .when = TKeyWhen::CdmPresent, .saves = kDialog,
         .value = &TConfig::CDM_Sample_ReadDisplay_Delay,
         .doc = "Wait after the sample before reading the display, s."},
        {.section = kMain, .key = "CDM_ReadDisplay-Read-Delay", .read = R::Real, .def = "1", .write = W::Real,
         .decimals = 5, .range = {0, 3600, Reported}, .stage = S::Cdm, .when = TKeyWhen::CdmPresent,
         .saves = kDialog,
         .value = &TConfig::CDM_ReadDisplay_Read_Delay,
         .doc = "Wait after the display command before the answer, s."},
        {.section = kMain, .key = "CDM_Read-Delay", .read = R::Real, .def = "2", .write = W::Real,
         .decimals = 5, .range = {0, 3600, Reported}, .stage = S::Cdm, .when = TKeyWhen::CdmPresent,
         .saves = kDialog,
         .value = &TConfig::CDM_Read_Delay, .doc = "Wait before a read of the answer, s."},
        {.section = kMain, .key = "CDM_maxEmptyReads", .read = R::Integer, .def = "3", .write = W::Integer,
         .range = {1, 1000, Reported}, .stage = S::Cdm, .when = TKeyWhen::CdmPresent, .saves = kDialog,
         .value = &TConfig::CDM_maxEmptyReads,
         .doc = "Empty answers in a row after which the CDM counts as away."},

        // --- the EC71 meters (their keys are read only when they are present)
        {.section = kMain, .key = "EC71_Present", .read = R::YesNo, .def = "n", .write = W::Bool01,
         .stage = S::EC71, .saves = kDialog, .value = &TConfig::EC71_Present,
         .doc = "EC71 conductivity meters are connected."},
        {.section = kMain, .key = "EC71_COM_ReOpen(sec)", .read = R::Integer, .def = "0",
         .range = {0, 86400, Reported}, .stage = S::EC71,
         .when = TKeyWhen::EC71Present, .value = &TConfig::EC71_COM_ReOpen_sec,
         .doc = "Seconds after which a meter's port is opened again."},
        {.section = kMain, .key = "EC71_NrDevices", .read = R::Integer, .def = "-1", .write = W::Integer,
         .range = {0, kMaxEC71, Traced}, .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = kv::kEC71Meters,
         .doc = "Number of meters; -1 = one meter described by the single-meter keys, serving every cell "
                "(the save writes it as meter 1)."},
        {.section = kMain, .key = "EC71_Port", .read = R::Text, .def = "1,9600,n,8,1", .stage = S::EC71,
         .when = TKeyWhen::EC71Present, .value = kOfMeters,
         .doc = "Single-meter form: the meter's serial port."},
        {.section = kMain, .key = "EC71_CalibrationValue-1", .read = R::Real, .def = "12.88",
         .stage = S::EC71, .when = TKeyWhen::EC71Present, .value = kOfMeters,
         .doc = "Single-meter form: first calibration value."},
        {.section = kMain, .key = "EC71_CalibrationValue-2", .read = R::Real, .def = "111.8",
         .stage = S::EC71, .when = TKeyWhen::EC71Present, .value = kOfMeters,
         .doc = "Single-meter form: second calibration value."},
        {.section = kMain, .key = "EC71_CalibrationValue-3", .read = R::Real, .def = "", .stage = S::EC71,
         .when = TKeyWhen::EC71Present, .value = kOfMeters,
         .doc = "Single-meter form: third calibration value (empty = none)."},
        {.section = kMain, .key = "EC71_<i>_Port", .read = R::Text, .def = "", .write = W::Text,
         .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog, .value = kOfMeters,
         .doc = "Serial port of meter i (1 to EC71_NrDevices), as CDM_Port."},
        {.section = kMain, .key = "EC71_CalibrationValue-1-3", .read = R::Text, .def = "12.88, 111.8, ",
         .write = W::Text, .decimals = 5, .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = kOfMeters,
         .doc = "The three calibration values of every meter (one key for all). The save writes the last "
                "meter's: with two or more meters the values the dialog edits, meter 1's, are not kept."},
        {.section = kMain, .key = "EC71_<i>_CellRange", .read = R::Text, .def = "1, <Cells>",
         .write = W::Text, .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = kOfMeters, .doc = "First and last cell of meter i."},
        {.section = kMain, .key = "EC71_mmTimerInt", .read = R::Integer, .def = "500", .write = W::Integer,
         .range = {100, 60000, Reported}, .stage = S::Timers, .saves = kDialog,
         .value = &TConfig::EC71_mmTimerInt,
         .doc = "Period of the EC71 cycle, ms (read whether the meters are present or not)."},
        // Read first with another default, as CDM_mmTimerInt.
        {.section = kMain, .key = "EC71_mmTimerInt", .read = R::Integer, .def = "3000",
         .range = {100, 60000, Reported}, .stage = S::EC71,
         .when = TKeyWhen::EC71Present, .value = &TConfig::EC71_mmTimerInt, .doc = "See EC71_mmTimerInt."},
        {.section = kMain, .key = "EC71_maxOfflineCount", .read = R::Integer, .def = "10",
         .range = {1, 100000, Reported}, .stage = S::EC71,
         .when = TKeyWhen::EC71Present, .value = &TConfig::EC71_maxOfflineCount,
         .doc = "Failed reads after which a meter counts as offline."},
        {.section = kMain, .key = "EC71_NrOfCalibrationPoints", .read = R::Integer, .def = "1",
         .write = W::Integer, .range = {1, 3, Reported}, .stage = S::EC71, .when = TKeyWhen::EC71Present,
         .saves = kDialog, .value = &TConfig::EC71_NrOfCalibrationPoints,
         .doc = "Calibration points of a meter."},
        {.section = kMain, .key = "EC71_CalibrationUnit", .read = R::Text, .def = "mS/cm", .write = W::Text,
         .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_CalibrationUnit, .doc = "Unit of the calibration values."},
        {.section = kMain, .key = "EC71_NrStartValues", .read = R::Integer, .def = "10",
         .range = {LLONG_MIN, 10, Silent}, .stage = S::EC71, .when = TKeyWhen::EC71Present,
         .value = &TConfig::EC71_NrStartValues,
         .doc = "Readings taken at a series' start for its start conductivity."},
        {.section = kMain, .key = "EC71_LF0_PrzDiff", .read = R::Real, .def = "5", .stage = S::EC71,
         .when = TKeyWhen::EC71Present, .value = &TConfig::EC71_LF0_PrzDiff,
         .doc = "Start readings within this share (%) of the smallest make the start conductivity."},
        {.section = kMain, .key = "EC71_Loop_Duration", .read = R::Integer, .def = "900", .write = W::Real,
         .decimals = 5, .range = {1, 86400, Reported}, .stage = S::EC71, .when = TKeyWhen::EC71Present,
         .saves = kDialog,
         .value = &TConfig::EC71_Loop_Duration,
         .doc = "Duration of one cycle over the cells, s (read as a whole number)."},
        {.section = kMain, .key = "EC71_setMUX_Start_Delay", .read = R::Integer, .def = "600",
         .write = W::Real, .decimals = 5, .range = {0, 86400, Reported}, .stage = S::EC71,
         .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_setMUX_Start_Delay, .doc = "Wait before the first cell of a cycle, s."},
        {.section = kMain, .key = "EC71_Sample_Delay", .read = R::Integer, .def = "2", .write = W::Real,
         .decimals = 5, .range = {0, 3600, Reported}, .stage = S::EC71, .when = TKeyWhen::EC71Present,
         .saves = kDialog,
         .value = &TConfig::EC71_Sample_Delay, .doc = "Wait after switching the multiplexer, s."},
        {.section = kMain, .key = "EC71_Sample_Read_Delay", .read = R::Integer, .def = "2", .write = W::Real,
         .decimals = 5, .range = {0, 3600, Reported}, .stage = S::EC71, .when = TKeyWhen::EC71Present,
         .saves = kDialog,
         .value = &TConfig::EC71_Sample_Read_Delay, .doc = "Wait after the sample before the read, s."},
        {.section = kMain, .key = "EC71_Read_Delay", .read = R::Integer, .def = "2", .write = W::Real,
         .decimals = 5, .range = {0, 3600, Reported}, .stage = S::EC71, .when = TKeyWhen::EC71Present,
         .saves = kDialog,
         .value = &TConfig::EC71_Read_Delay, .doc = "Wait between two reads, s."},
        {.section = kMain, .key = "EC71_sendFrameLine_nMax", .read = R::Integer, .def = "50000",
         .write = W::Integer, .range = {1, 10000000, Reported}, .stage = S::EC71,
         .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_sendFrameLine_nMax, .doc = "Attempts to send one frame line."},
        {.section = kMain, .key = "EC71_maxReadData", .read = R::Integer, .def = "8", .write = W::Integer,
         .range = {1, 1000, Reported}, .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_maxReadData, .doc = "Reads of a cell's data before it is given up."},
        {.section = kMain, .key = "EC71_maxRetryCell", .read = R::Integer, .def = "4", .write = W::Integer,
         .range = {0, 100, Reported}, .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_maxRetryCell, .doc = "Retries of a cell."},
        {.section = kMain, .key = "EC71_minLFValueAccepted", .read = R::Real, .def = "0.1", .write = W::Real,
         .decimals = 5, .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_minLFValueAccepted, .doc = "Lowest conductivity taken as a value."},
        {.section = kMain, .key = "EC71_correctLFValues", .read = R::Flag, .def = "0", .stage = S::EC71,
         .when = TKeyWhen::EC71Present, .value = &TConfig::EC71_correctLFValues,
         .doc = "Correct the conductivities read."},
        {.section = kMain, .key = "EC71_DeepDiveFactor", .read = R::Integer, .def = "0", .stage = S::EC71,
         .when = TKeyWhen::EC71Present, .value = kv::kDeepDiveFactor,
         .doc = "Traced at every load (category DeepDiveFactor)."},
        {.section = kMain, .key = "EC71_DataReadyIndicator", .read = R::Text, .def = "va='estabilitat'",
         .write = W::Text, .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_DataReadyIndicator,
         .doc = "Text of a meter's answer that says the reading is stable."},
        {.section = kMain, .key = "EC71_LFData_Line", .read = R::Text, .def = "no='mesura'", .write = W::Text,
         .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_LFData_Line, .doc = "Marks the line of the conductivity in an answer."},
        {.section = kMain, .key = "EC71_LFData_val", .read = R::Text, .def = "va='", .write = W::Text,
         .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_LFData_val, .doc = "Precedes the conductivity's value in that line."},
        {.section = kMain, .key = "EC71_LFData_SI", .read = R::Text, .def = "un='", .write = W::Text,
         .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog, .value = &TConfig::EC71_LFData_SI,
         .doc = "Precedes the conductivity's unit in that line."},
        {.section = kMain, .key = "EC71_TempData_Line", .read = R::Text, .def = "no='temp'", .write = W::Text,
         .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_TempData_Line, .doc = "Marks the line of the temperature in an answer."},
        {.section = kMain, .key = "EC71_TempData_val", .read = R::Text, .def = "va='", .write = W::Text,
         .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_TempData_val, .doc = "Precedes the temperature's value in that line."},
        {.section = kMain, .key = "EC71_TempData_SI", .read = R::Text, .def = "un='", .write = W::Text,
         .stage = S::EC71, .when = TKeyWhen::EC71Present, .saves = kDialog,
         .value = &TConfig::EC71_TempData_SI, .doc = "Precedes the temperature's unit in that line."},

        // --- delays, whatever the instrument switches say
        {.section = kMain, .key = "DelayBetweenStartCells", .read = R::Integer, .def = "1000",
         .range = {0, 60000, Reported}, .stage = S::Timers, .value = &TConfig::DelayBetweenStartCells,
         .doc = "Pause between the starts of two cells, ms."},
        {.section = kMain, .key = "DelayBetweenStopCells", .read = R::Integer, .def = "1000",
         .range = {0, 60000, Reported}, .stage = S::Timers, .value = &TConfig::DelayBetweenStopCells,
         .doc = "Pause between the stops of two cells, ms."},
        {.section = kMain, .key = "DelayBetweenFT_Write_Read", .read = R::Integer, .def = "50",
         .range = {0, 1000, Reported}, .stage = S::Timers, .value = &TConfig::DelayBetweenFT_Write_Read,
         .doc = "Pause before the poll command is written, ms; twice this after it."},
        {.section = kMain, .key = "delayDeviceCheck", .read = R::Integer, .def = "100",
         .range = {0, 60000, Reported}, .stage = S::Timers,
         .value = &TConfig::delayDeviceCheck,
         .doc = "Pause of the device check when it finds the tick busy, ms."},

        // --- passwords (salted hashes; the older scrambled form is read and hashed)
        {.section = "PassWd", .key = "Quit", .read = R::Text, .def = "", .write = W::Text,
         .stage = S::Passwords, .saves = kDialog, .value = kv::kPassword,
         .doc = "Password asked before quitting (empty: none)."},
        {.section = "PassWd", .key = "Config", .read = R::Text, .def = "", .write = W::Text,
         .stage = S::Passwords, .saves = kDialog, .value = kv::kPassword,
         .doc = "Password of the configuration dialog."},
        {.section = "PassWd", .key = "Master", .read = R::Text, .def = "", .write = W::Text,
         .stage = S::Passwords, .saves = kDialog, .value = kv::kPassword,
         .doc = "Master password: passes every password prompt."},
        {.section = "PassWd", .key = "Service", .read = R::Text, .def = "", .write = W::Text,
         .stage = S::Passwords, .saves = kDialog, .value = kv::kServicePassword,
         .doc = "The service technician's password; a missing key is set to the initial one and written at "
                "once."},

        // --- graphs
        {.section = "Graphics", .key = "Cnt_Y", .read = R::Text, .def = "0,250,25", .write = W::Text,
         .stage = S::Graphics, .saves = kBoth, .value = kv::kAxis,
         .doc = "Impulse axis: \"minimum, maximum, step, text\"; an empty text gives \"Impulse\"."},
        {.section = "Graphics", .key = "O2_Y", .read = R::Text, .def = "0,250,25", .write = W::Text,
         .stage = S::Graphics, .saves = kBoth, .value = kv::kAxis,
         .doc = "Oxygen axis, as Cnt_Y; an empty text gives the language text uGraphicWdw/yAxeText."},
        {.section = "Graphics", .key = "CO2_Y", .read = R::Text, .def = "0,250,25", .write = W::Text,
         .stage = S::Graphics, .saves = kDialog, .value = kv::kAxis,
         .doc = "CO2 axis, as Cnt_Y; an empty text gives the language text uGraphicWdw/y2AxeText."},
        {.section = "USB", .key = "Devices", .read = R::Text, .def = "", .stage = S::None, .saves = kDialog,
         .value = THookRef{&TConfig::Hooks::saveDevices},
         .doc = "[USB] and the device sections: read and written by the device list (see the file formats)."},
        {.section = "USBDevice-<n>", .key = "lastTactNr", .read = R::Text, .def = "", .stage = S::None,
         .saves = kSavedAtQuit, .value = THookRef{&TConfig::Hooks::saveDeviceState},
         .doc = "What the data devices counted last (lastTactNr, lastTactTime): written by the device list."},

        // --- the trace files (read by ReadTraceSettings before the trace opens)
        {.section = "Trace", .key = "MaxFileMB", .read = R::Integer, .def = "20",
         .range = {1, kMaxTraceFileMB, Traced}, .stage = S::Trace, .value = &TConfig::TraceMaxFileMB,
         .doc = "Size limit of one trace file, MB; 0 or missing gives the default."},
        {.section = "Trace", .key = "MaxTotalMB", .read = R::Integer, .def = "200",
         .range = {1, kMaxTraceTotalMB, Traced}, .stage = S::Trace, .value = &TConfig::TraceMaxTotalMB,
         .doc = "Size limit of all trace files of the folder, MB (at least two files of MaxFileMB); 0 or "
                "missing gives the default."},
        {.section = "Trace", .key = "Dir", .read = R::Text, .def = "", .stage = S::Trace,
         .value = &TConfig::TraceDir,
         .doc = "Folder of the trace files; empty = Dbg in the home directory, relative = inside it."},
    };
    // A reference to the one table: the pointers and spans handed out by the functions below point
    // into it and stay valid, since the vector is const and never grows.
    return keys;
}
// clang-format on

bool sameName(std::string_view a, std::string_view b) {
    // Both sides are lowered, so CDM_mmTimerInt and cdm_mmTimerInt are one key. The comparison is
    // otherwise literal, without any patterns: a table name such as C<n> matches just that text
    // and not C5.
    return LowerText(a) == LowerText(b);
}

// Tells whether an entry's condition holds for the configuration as loaded so far. The answer
// comes from c and not from the file, so CDM_Present and EC71_Present have to be loaded before the
// keys that depend on them; asked too early, it would go by the value c had before this load.
bool applies(const TConfigKey& k, const TConfig& c) {
    switch (k.when) {
    case TKeyWhen::CdmPresent:
        return c.CDM_Present;
    case TKeyWhen::EC71Present:
        return c.EC71_Present;
    // Leaves the switch for the common return. The cases list the conditions one by one without a
    // default label, which lets a compiler warn when a new condition is added to TKeyWhen and not
    // handled here.
    case TKeyWhen::Always:
        break;
    }
    return true;
}

// Reads one key and stores it where the entry's target points: in a field of c, in one element of
// a text array, in a switch outside c, or through the target's own function. The type of the
// target picks the reader, so .read has to fit it; a text field, for example, is read as a string
// whatever .read says. An array index counts from 0 (TraderInfo1 is element 0) and is used
// unchecked, so it must lie within the array.
void loadKey(const TIniFile& ini, const TConfigKey& k, TConfig& c) {
    // The lambdas have to cover each alternative of the value variant: a new kind of target
    // without a lambda here does not compile, which is why the kinds with nothing to load have
    // empty ones. A part is left to the key it belongs to, and a hook serves for saving.
    std::visit(Overloaded{
                   [&](int TConfig::*m) { c.*m = readNumber(ini, k, c); },
                   [&](double TConfig::*m) {
                       // A real target may still be read as a whole number: EC71_Loop_Duration
                       // combines an integer read with a real write. Such a key goes through
                       // readNumber, with the range handling and the scale of integer keys, and
                       // the int is then widened to double.
                       c.*m = k.read == R::Real ? readRealNumber(ini, k, c) : readNumber(ini, k, c);
                   },
                   [&](bool TConfig::*m) { c.*m = readBool(ini, k); },
                   [&](std::string TConfig::*m) { c.*m = ini.readString(k.section, k.key, k.def); },
                   [&](TTextOfArray a) { (c.*a.array)[a.index] = ini.readString(k.section, k.key, k.def); },
                   [&](TSwitchRef s) { s.get() = readBool(ini, k); },
                   [&](TCustomRef f) {
                       // A custom target may come without a load function; the key is then passed
                       // over and nothing is stored. The function gets the entry itself, so one
                       // function can serve several keys, as the shared target of the Quit, Config
                       // and Master passwords does.
                       if (f.load)
                           f.load(ini, k, c);
                   },
                   [](TPartRef) {},
                   [](THookRef) {},
               },
               k.value);
}

// Counterpart of loadKey. Here too the type of the target picks the writer: .write is consulted
// for bool fields and switches, while int, double and text fields are written by their type,
// without a look at it. Whether a key is written at all is decided before, by the mask in
// SaveConfigKeys. Neither range nor .when is checked, so the value goes out as c holds it.
void saveKey(TIniFile& ini, const TConfigKey& k, const TConfig& c, const TSaveContext& context) {
    // An int field is divided by its scale, the reverse of readNumber: a margin held as 200 with
    // scale 10 is written as 20, and 205 would also give 20, as the division drops the rest. The
    // scale must never be 0. Real fields are written without it, so .scale belongs to int fields
    // alone. A switch is written as it stands at the moment of the save, whatever c contains.
    std::visit(Overloaded{
                   [&](int TConfig::*m) { ini.writeInteger(k.section, k.key, c.*m / k.scale); },
                   [&](double TConfig::*m) { ini.writeReal(k.section, k.key, c.*m, k.decimals); },
                   [&](bool TConfig::*m) { writeBool(ini, k, c.*m); },
                   [&](std::string TConfig::*m) { ini.writeString(k.section, k.key, c.*m); },
                   [&](TTextOfArray a) { ini.writeString(k.section, k.key, (c.*a.array)[a.index]); },
                   [&](TSwitchRef s) { writeBool(ini, k, s.get().load()); },
                   [&](TCustomRef f) {
                       // Without a save function the key is skipped and the file keeps what it
                       // had. The context is handed to custom targets alone; the plain fields are
                       // written without it.
                       if (f.save)
                           f.save(ini, k, c, context);
                   },
                   [](TPartRef) {},
                   [&](THookRef h) {
                       // The hook is a member of c.hooks and may be unset, for example in a
                       // configuration that nobody has connected to the cells or the device list;
                       // its keys are then not written. It gets the whole file rather than one
                       // key, because entries such as C<n> and USBDevice-<n> stand for a group of
                       // keys whose number the table does not know.
                       if (c.hooks.*h.hook)
                           (c.hooks.*h.hook)(ini);
                   },
               },
               k.value);
}

} // namespace

// Gives the entries in the table's order, which is the order of the saves and not that of the
// load. A key with two defaults, such as EC71_mmTimerInt, appears twice; a caller that wants one
// entry for a name should ask ConfigKey. The span points into the static table and can be kept.
std::span<const TConfigKey> ConfigKeys() {
    return table();
}

// Finds the entry that has the last word for a key. Where a name has several entries, the one
// loaded last decides the value after a complete load, so its default and range are the ones that
// count.
const TConfigKey& ConfigKey(std::string_view section, std::string_view key) {
    // The stages are listed in the order of the load; within one, the table's order.
    const TConfigKey* found = nullptr;
    // The comparison with >= does both parts of the rule: a later stage wins, and within the same
    // stage the later entry of the table does. For cdm_mmTimerInt the Timers entry with the
    // default 500 comes first; the Cdm entry with 3000 follows but belongs to an earlier stage, so
    // the first one stays. The search therefore has to run through the whole table and cannot stop
    // at the first match.
    for (const TConfigKey& k : table())
        if (sameName(k.section, section) && sameName(k.key, key) && (!found || k.stage >= found->stage))
            found = &k;
    // An unknown name is an error of the caller and not of the configuration file, so it ends in
    // an exception that names the section and key asked for, instead of a null result that each
    // caller would have to test.
    if (!found)
        throw std::out_of_range("no configuration key [" + std::string(section) + "] " + std::string(key));
    // Refers to the entry in the static table, so the caller may keep the reference without
    // copying.
    return *found;
}

// Loads the keys of a single stage; the caller runs the stages one after the other and can do its
// own work in between, such as reading the cells' calibration between Cells and Measure. A key
// whose condition does not hold is not touched: its field keeps what c held before, and is not set
// to the default of the table.
void LoadConfigKeys(const TIniFile& ini, TConfig& c, TLoadStage stage) {
    // The condition is tested key by key during the walk, not once in advance. CDM_Present is an
    // entry of the Cdm stage itself: it is stored in c first, and the CDM keys behind it in the
    // table then see the new value in the same pass. Collecting the matching keys beforehand would
    // test them against the old one.
    for (const TConfigKey& k : table())
        if (k.stage == stage && applies(k, c))
            loadKey(ini, k, c);
}

// Writes the keys marked for the given occasion, in the order of the table and regardless of the
// stages. The configuration is const here: saving changes the file object and, by way of the
// hooks, whatever they themselves touch, but no field of c.
void SaveConfigKeys(TIniFile& ini, const TConfig& c, unsigned save, const TSaveContext& context) {
    // One common bit is enough, so an entry marked kBoth is written for either occasion, and just
    // once if the mask contains both bits. The condition .when is not asked: the CDM keys are
    // written even while CDM_Present is off, with the values c holds, so that a meter's settings
    // stay in the file while it is switched off.
    for (const TConfigKey& k : table())
        if ((k.saves & save) != 0)
            saveKey(ini, k, c, context);
}

} // namespace oxv
