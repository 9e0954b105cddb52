// The keys of the configuration file that TConfig holds, in one table (ConfigKeys.cpp): where each
// key lives in the file and in TConfig, its default, how it is read and written, its range.
//  - TConfig::load reads the table stage by stage (TLoadStage), each stage in the table's order;
//  - TConfig::saveConfig and saveState write it in the table's order (the order in which a key
//    missing from the file is added);
//  - the configuration dialog checks its number fields against the ranges of the keys they edit;
//  - docs/settings.md is generated from it (SettingsReference); a test fails when the two differ.
// Keys that other layers own (the cells' calibration C<n>, the device sections, [Web], [MQTT],
// [Notify], the meters' frame sections) are read and written by those layers, through the hooks
// of TConfig.
#pragma once

#include "Config.h"

#include <array>
#include <atomic>
#include <climits>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace oxv {

// How the text of the file becomes the value.
enum class TKeyRead {
    Integer, // decimal or 0x hex; anything else gives the default
    Real,    // "," or "." as decimal separator; unreadable is "no value"
    Text,    // as written (one pair of enclosing quotes removed)
    Flag,    // an integer, non-zero is on
    YesNo,   // the first letter is one of 1 J Y j y
};

// How the saves write the value.
enum class TKeyWrite {
    None,    // only read
    Integer, // decimal
    Real,    // at most `decimals` decimals, trailing zeros dropped, always a point
    Text,
    Flag,   // -1 / 0
    Bool01, // 1 / 0
};

// What the load does with a number outside the range.
enum class TKeyClip {
    None,   // nothing: the range is what the configuration dialog accepts
    Traced, // clipped with a trace line "<key>=<value> out of range, using <clipped>"
    Silent, // clipped without a word
    // Clipped and reported: traced, posted to the message list and kept in TConfig::rangeReports
    // ("Setting [<section>] <key>=<value> out of range (<low> to <high>), using <clipped>.").
    Reported,
    // As Reported, and measuring cannot run with such a value (no poll, no slot): kept in
    // TConfig::startRefusals as well, so that the controller does not start with it.
    Refused,
};

struct TKeyRange {
    long long low = LLONG_MIN;
    long long high = LLONG_MAX;
    TKeyClip clip = TKeyClip::None;
    bool limited() const { return low != LLONG_MIN || high != LLONG_MAX; }
    bool contains(long long v) const { return v >= low && v <= high; }
};

// When TConfig::load reads a key. Between the stages the hooks of the layers that own further keys
// run (after Cells the cells', after EC71 the meters', after Graphics the devices' and the oxygen
// tank's); each sees what was read before it.
enum class TLoadStage {
    Trace, // read before the trace opens (ReadTraceSettings), not by load
    General,
    Main, // after it the trace stops copying lines to the message list
    Cells,
    Measure,
    Export, // also ReadExportOptions
    Cdm,
    EC71,
    Passwords, // after it a missing service password is set and written at once
    Timers,
    Graphics,
    None, // a save hook: not read
};

// Keys read only under a condition keep their value otherwise (a load into a configuration that
// held a meter keeps the meter's keys).
enum class TKeyWhen { Always, CdmPresent, EC71Present };

// Which saves write a key.
enum : unsigned { kSavedByDialog = 1u, kSavedAtQuit = 2u };

struct TConfigKey;

// Values kept outside TConfig: the trace switches, the CSV byte-order mark.
struct TSwitchRef {
    std::atomic<bool>& (*get)();
};
// One text of an array of texts.
struct TTextOfArray {
    std::array<std::string, 6> TConfig::*array;
    std::size_t index;
};
// A value read and written by functions of its own (composite texts, passwords, the meters).
struct TSaveContext {
    bool decimalComma = true; // the process-wide decimal comma when the save began
};
struct TCustomRef {
    void (*load)(const TIniFile&, const TConfigKey&, TConfig&);
    void (*save)(TIniFile&, const TConfigKey&, const TConfig&, const TSaveContext&);
};
// A key written by the functions of another entry (partOf names it).
struct TPartRef {
    const char* partOf;
};
// A layer's save hook, called at its place in the save.
struct THookRef {
    std::function<void(TIniFile&)> TConfig::Hooks::*hook;
};

using TKeyValue = std::variant<int TConfig::*, double TConfig::*, bool TConfig::*, std::string TConfig::*,
                               TTextOfArray, TSwitchRef, TCustomRef, TPartRef, THookRef>;

struct TConfigKey {
    const char* section;
    const char* key;
    TKeyRead read;
    const char* def; // the default, as the file would hold it
    TKeyWrite write = TKeyWrite::None;
    int decimals = 0;  // TKeyWrite::Real
    TKeyRange range{}; // TKeyRead::Integer (and the decimals of ValueWidth)
    int scale = 1;     // TConfig holds the file's number times scale (printer margins: tenths)
    TLoadStage stage;
    TKeyWhen when = TKeyWhen::Always;
    unsigned saves = 0; // kSavedByDialog | kSavedAtQuit
    TKeyValue value;
    const char* doc = ""; // one line for the reference

    bool isHook() const { return std::holds_alternative<THookRef>(value); }
};

// Every entry in the table's order.
std::span<const TConfigKey> ConfigKeys();
// The entry of a key (the names compared without regard to letter case, as in the file); of a key
// read twice, the read that decides (the later one). Throws std::out_of_range for a key that is not
// in the table.
const TConfigKey& ConfigKey(std::string_view section, std::string_view key);

// Reads the keys of one stage into c, in the table's order (the hooks are not called).
void LoadConfigKeys(const TIniFile& ini, TConfig& c, TLoadStage stage);
// Writes the entries of one save (kSavedByDialog or kSavedAtQuit) in the table's order, hooks
// included.
void SaveConfigKeys(TIniFile& ini, const TConfig& c, unsigned save, const TSaveContext& context);

// The settings reference in Markdown, as docs/settings.md holds it (ConfigReference.cpp).
std::string SettingsReference();

} // namespace oxv
