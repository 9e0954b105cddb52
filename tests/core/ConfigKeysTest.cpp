// The table of the configuration's keys: the rules that keep load, saves, the dialog's checks and
// the reference in step. What the load and the saves do with real files is held by ConfigFilesTest.
#include "ConfigKeys.h"
#include "IniFile.h"
#include "NumTools.h"
#include "StringTools.h"
#include "TempDir.h"
#include "Trace.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

using namespace oxv;

namespace {

std::string nameOf(const TConfigKey& k) {
    return "[" + std::string(k.section) + "] " + k.key;
}

} // namespace

// A key read twice is a mistake, except the two timer periods read first with another default
// when their meter is present (the names are compared without regard to case, as in the file).
TEST(ConfigKeysTest, everyKeyOnce_butTheMetersTimerPeriods) {
    const std::set<std::string> readTwice = {"[oxvina] cdm_mmtimerint", "[oxvina] ec71_mmtimerint"};
    std::map<std::string, int> seen;
    for (const TConfigKey& k : ConfigKeys())
        if (!k.isHook())
            ++seen[LowerText(nameOf(k))];
    for (const auto& [name, count] : seen)
        EXPECT_EQ(count, readTwice.count(name) != 0 ? 2 : 1) << name;
    // The lookup finds the read that decides.
    EXPECT_STREQ(ConfigKey("OXVINA", "CDM_mmTimerInt").def, "500");
    EXPECT_STREQ(ConfigKey("Oxvina", "EC71_mmTimerInt").def, "500");
    EXPECT_THROW(ConfigKey("Oxvina", "NoSuchKey"), std::out_of_range);
}

// Each entry says consistently how it is read, written and held.
TEST(ConfigKeysTest, entries_areConsistent) {
    for (const TConfigKey& k : ConfigKeys()) {
        const std::string name = nameOf(k);
        if (k.isHook()) {
            EXPECT_NE(k.saves, 0u) << name << ": a hook that no save calls";
            EXPECT_EQ(k.stage, TLoadStage::None) << name;
            continue;
        }
        EXPECT_NE(k.stage, TLoadStage::None) << name << ": never read";
        EXPECT_EQ(k.saves != 0, k.write != TKeyWrite::None)
            << name << ": saved without a form, or the reverse";
        if (k.write == TKeyWrite::Real) {
            EXPECT_GT(k.decimals, 0) << name;
        }
        if (k.range.clip != TKeyClip::None) {
            EXPECT_TRUE(k.range.limited()) << name << ": clipped to no range";
        }
        if (k.scale != 1) {
            EXPECT_TRUE(std::holds_alternative<int TConfig::*>(k.value))
                << name << ": a scale needs a number";
        }
        if (const auto* part = std::get_if<TPartRef>(&k.value)) {
            EXPECT_TRUE(std::holds_alternative<TCustomRef>(ConfigKey(k.section, part->partOf).value))
                << name << " is part of " << part->partOf;
        }
        if (std::holds_alternative<bool TConfig::*>(k.value) || std::holds_alternative<TSwitchRef>(k.value)) {
            EXPECT_TRUE(k.read == TKeyRead::Flag || k.read == TKeyRead::YesNo) << name;
        }
        if (k.when != TKeyWhen::Always) {
            EXPECT_TRUE(k.stage == TLoadStage::Cdm || k.stage == TLoadStage::EC71) << name;
        }
        // An integer default within its range (-1 meters is the single-meter form).
        if (k.read == TKeyRead::Integer && k.range.limited() && std::string(k.key) != "EC71_NrDevices") {
            EXPECT_TRUE(k.range.contains(std::stoll(k.def))) << name << " default " << k.def;
        }
    }
}

// A configuration that was never loaded holds the table's defaults, so code that runs before the
// load (or a test) sees what a load of an empty file gives.
TEST(ConfigKeysTest, freshConfiguration_holdsTheDefaultsOfTheTable) {
    test::TempDir dir;
    const std::string path = dir.file("OxvinaNT.Ini");
    test::writeFile(path, "[Oxvina]\nCDM_Present=1\nEC71_Present=1\n");
    const TIniFile ini(path);
    TConfig loaded;
    const bool comma = DecimalComma();
    traceLog().open(dir.file("Dbg/t.Dbg"));
    for (TLoadStage stage : {TLoadStage::General, TLoadStage::Main, TLoadStage::Cells, TLoadStage::Measure,
                             TLoadStage::Export, TLoadStage::Cdm, TLoadStage::EC71, TLoadStage::Timers})
        LoadConfigKeys(ini, loaded, stage);
    traceLog().setFillChar("");
    traceLog().close();
    SetDecimalComma(comma);
    const TConfig fresh;
    for (const TConfigKey& k : ConfigKeys()) {
        const std::string name = nameOf(k);
        if (name == "[Oxvina] CDM_Present" || name == "[Oxvina] EC71_Present" ||
            (k.stage == TLoadStage::Cdm && k.def == std::string("3000")) ||
            (k.stage == TLoadStage::EC71 && k.def == std::string("3000")))
            continue;
        if (const auto* m = std::get_if<int TConfig::*>(&k.value)) {
            EXPECT_EQ(fresh.**m, loaded.**m) << name;
        } else if (const auto* d = std::get_if<double TConfig::*>(&k.value)) {
            EXPECT_DOUBLE_EQ(fresh.**d, loaded.**d) << name;
        } else if (const auto* b = std::get_if<bool TConfig::*>(&k.value)) {
            EXPECT_EQ(fresh.**b, loaded.**b) << name;
        } else if (const auto* t = std::get_if<std::string TConfig::*>(&k.value)) {
            EXPECT_EQ(fresh.**t, loaded.**t) << name;
        }
    }
    EXPECT_EQ(fresh.TraceMaxFileMB, std::stoi(ConfigKey("Trace", "MaxFileMB").def));
    EXPECT_EQ(fresh.TraceMaxTotalMB, std::stoi(ConfigKey("Trace", "MaxTotalMB").def));
}
