/*
 * Holds the process-wide configuration, loads and saves it through the key table, and hands it to
 * other threads as immutable snapshots. load runs the table's stages in a fixed order with the
 * owners' hooks between them; the two saves write different sets of keys through the same steps.
 * The owner changes the object behind config() and then publishes a copy without hooks. Readers
 * either take that copy with configSnapshot() or open a TConfigReadScope, which redirects
 * readConfig() on their own thread.
 */
#include "Config.h"
#include "ConfigKeys.h"
#include "ExportSettings.h"

#include "NumTools.h"
#include "PassWd.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace oxv {

TExportSettings& exportSettings() {
    static TExportSettings settings;
    return settings;
}

namespace {

// Passes ok through unchanged, so a caller can return the result directly while a failure is
// traced with the file's last error.
bool allWritten(TIniFile& ini, bool ok) {
    if (!ok)
        Trace("Config", ini.lastError(), true);
    return ok;
}

} // namespace

TPortSetting TPortSetting::parse(std::string_view text) {
    return parse(text, TPortSetting());
}

TPortSetting TPortSetting::parse(std::string_view text, const TPortSetting& previous) {
    // Only the parity can survive from previous: the port and the three numbers are overwritten
    // below, whether or not the text has those parts.
    TPortSetting p = previous;
    const auto parts = SplitList(text);
    // A short list gives empty strings for its missing parts instead of reading past the end.
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    p.port = part(0);
    p.baud = ListInt(part(1));
    const std::string par = part(2);
    if (!par.empty()) {
        // Just the first letter counts, in either case: "Even" and "e" both give 'e'. Another
        // letter leaves the previous parity.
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
    // The cast comes before the multiplication because the product can exceed 32 bits: 102400 MB
    // are 107374182400 bytes.
    return {static_cast<std::uint64_t>(TraceMaxFileMB) * kMB,
            static_cast<std::uint64_t>(TraceMaxTotalMB) * kMB};
}

std::vector<std::string> ReadTraceSettings(const TIniFile& ini, TConfig& cfg) {
    std::vector<std::string> notes;
    auto megabytes = [&](const char* key, int def, int low, int high) {
        const std::string text = Trim(ini.readString("Trace", key, ""));
        const int value = ini.readInteger("Trace", key, 0);
        const std::string name = std::string("[Trace] ") + key + "=";
        // Blank text and zeros such as "0" or "00" mean the default and leave no note. Other text
        // that reads as 0 goes on to the next check, which reports it.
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
    auto limit = [&](const char* key) {
        // Default and range come from the key table, where the default is kept as text, hence
        // atoi.
        const TConfigKey& k = ConfigKey("Trace", key);
        return megabytes(key, std::atoi(k.def), static_cast<int>(k.range.low),
                         static_cast<int>(k.range.high));
    };
    cfg.TraceMaxFileMB = limit("MaxFileMB");
    cfg.TraceMaxTotalMB = limit("MaxTotalMB");
    // Two full files at least, so that the file just completed survives its successor's start.
    if (cfg.TraceMaxTotalMB < 2 * cfg.TraceMaxFileMB) {
        notes.push_back("[Trace] MaxTotalMB=" + std::to_string(cfg.TraceMaxTotalMB) +
                        " holds less than two files of MaxFileMB=" + std::to_string(cfg.TraceMaxFileMB) +
                        ", using " + std::to_string(2 * cfg.TraceMaxFileMB));
        // The total gives way, not the file size: MaxFileMB=150 with MaxTotalMB=200 ends with a
        // total of 300. Both values must have been read and clipped before this comparison.
        cfg.TraceMaxTotalMB = 2 * cfg.TraceMaxFileMB;
    }
    cfg.TraceDir = Trim(ini.readString("Trace", "Dir", ConfigKey("Trace", "Dir").def));
    return notes;
}

void ReadExportOptions(const TIniFile& ini, TConfig& cfg) {
    LoadConfigKeys(ini, cfg, TLoadStage::Export);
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
    // Starts with a default configuration, so a reader that comes before the first publishConfig()
    // gets a valid object and not null.
    static std::shared_ptr<const TConfig> s = std::make_shared<const TConfig>();
    return s;
}
// The snapshot of this thread's innermost TConfigReadScope; null outside one.
thread_local const TConfig* t_readScope = nullptr;

} // namespace

void publishConfig() {
    // The copy is made before the mutex is taken, so readers wait only for the swap of a pointer.
    auto copy = std::make_shared<TConfig>(config());
    copy->hooks = {}; // they belong to the owner's object; nobody calls them on a copy
    // Declared before the lock, and so destroyed after it: following the swap this variable holds
    // the previous snapshot.
    std::shared_ptr<const TConfig> snapshot = std::move(copy);
    std::lock_guard lock(snapshotMutex());
    publishedSnapshot().swap(snapshot);
    // The previous snapshot is released after the mutex (by a reader still holding it, or here).
}

void applyConfig(const TConfig& changed) {
    TConfig& c = config();
    if (&changed != &c) {
        // The assignment below replaces every field, the hooks included, so the installed ones are
        // set aside first and put back afterwards. Without this, a changed object that carries no
        // hooks would disconnect the layers that own further keys.
        TConfig::Hooks hooks = std::move(c.hooks);
        c = changed;
        c.hooks = std::move(hooks);
    }
    publishConfig();
}

std::shared_ptr<const TConfig> configSnapshot() {
    // The mutex guards the shared_ptr itself, which publishConfig() may be swapping; the returned
    // copy keeps its snapshot alive after the lock is gone.
    std::lock_guard lock(snapshotMutex());
    return publishedSnapshot();
}

// t_readScope is a plain pointer, valid because m_snapshot owns the object for the life of the
// scope. m_outer remembers the enclosing scope's snapshot, so scopes may nest but must end in
// reverse order, on the thread that opened them.
TConfigReadScope::TConfigReadScope() : m_snapshot(configSnapshot()), m_outer(t_readScope) {
    t_readScope = m_snapshot.get();
}

TConfigReadScope::~TConfigReadScope() {
    t_readScope = m_outer;
}

const TConfig& readConfig() {
    return t_readScope != nullptr ? *t_readScope : config();
}

void TConfig::load(TIniFile& ini) {
    AlarmCaption = LookupText("frmAlarm", "Info", "Cell Alarm Control");
    // Both lists describe one load only, so a repeated load must not add to the earlier findings.
    rangeReports.clear();
    startRefusals.clear();
    LoadConfigKeys(ini, *this, TLoadStage::General);
    LoadConfigKeys(ini, *this, TLoadStage::Main);
    traceLog().setCopyToMessages(false);
    LoadConfigKeys(ini, *this, TLoadStage::Cells);
    // Each hook is tested first, since calling an empty std::function throws; without hooks just
    // the table's keys are loaded.
    if (hooks.loadCells)
        hooks.loadCells(ini);
    LoadConfigKeys(ini, *this, TLoadStage::Measure);
    LoadConfigKeys(ini, *this, TLoadStage::Export);
    LoadConfigKeys(ini, *this, TLoadStage::Cdm);
    LoadConfigKeys(ini, *this, TLoadStage::EC71);
    // Must follow the EC71 stage: the instruments are loaded only when EC71_Present is set.
    if (EC71_Present && hooks.loadInstruments)
        hooks.loadInstruments(ini);
    LoadConfigKeys(ini, *this, TLoadStage::Passwords);
    // The service password lives in the file too; it is written on the first run.
    if (!ini.valueExists("PassWd", "Service")) {
        passwords().service.set(kDefaultServicePassword);
        // A failed write is traced but does not stop the load; the password set above stays in
        // force for this run.
        allWritten(ini, ini.writeString("PassWd", "Service", passwords().service.hash));
    }
    LoadConfigKeys(ini, *this, TLoadStage::Timers);
    LoadConfigKeys(ini, *this, TLoadStage::Graphics);
    if (hooks.loadDevices)
        hooks.loadDevices(ini);
    if (hooks.loadTank)
        hooks.loadTank(ini);
}

bool TConfig::saveConfig(TIniFile& ini) {
    // Reals are written with a point; the export's decimal comma is saved as it was before.
    DecimalPointScope point;
    // The scope has already switched the decimal separator, so the one in use before is handed on
    // through the context.
    const TSaveContext context{point.saved()};
    TIniFile::Batch batch(ini);
    SaveConfigKeys(ini, *this, kSavedByDialog, context);
    return allWritten(ini, ini.save());
}

bool TConfig::saveState(TIniFile& ini) {
    DecimalPointScope point;
    const TSaveContext context{point.saved()};
    TIniFile::Batch batch(ini);
    // Differs from saveConfig only in the set of keys, those marked kSavedAtQuit.
    SaveConfigKeys(ini, *this, kSavedAtQuit, context);
    return allWritten(ini, ini.save());
}

} // namespace oxv
