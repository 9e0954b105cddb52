// The configuration's owner applies while other threads read: a reader sees a whole configuration,
// the one before or the one after an apply, never a mix. Runs under ThreadSanitizer in make tsan.
#include "Config.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

using namespace oxv;

namespace {

// A configuration whose every field the test looks at tells its generation (built from the
// defaults: the readers call this too, and only the owner may read config()).
TConfig generation(int g) {
    TConfig c;
    c.Cells = 1 + g % kMaxCells;
    c.DefVolume = g;
    c.CDM_Present = g % 2 == 1;
    c.EC71_Present = g % 2 == 0;
    c.DataRoot = "/srv/oxvina/data-" + std::to_string(g) + std::string(static_cast<std::size_t>(g % 50), 'x');
    c.CDM_Port.port = "/dev/ttyUSB" + std::to_string(g);
    c.O2_Y.max = 2.0 * g;
    c.TraderInfo[5] = std::string(200, static_cast<char>('a' + g % 26));
    return c;
}

// The generation a configuration holds, or -1 when its fields disagree.
int generationOf(const TConfig& c) {
    const int g = static_cast<int>(c.DefVolume);
    const TConfig expected = generation(g);
    const bool whole = c.Cells == expected.Cells && c.CDM_Present == expected.CDM_Present &&
                       c.EC71_Present == expected.EC71_Present && c.DataRoot == expected.DataRoot &&
                       c.CDM_Port.port == expected.CDM_Port.port && c.O2_Y.max == expected.O2_Y.max &&
                       c.TraderInfo[5] == expected.TraderInfo[5];
    return whole ? g : -1;
}

class ConfigSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = config();
        applyConfig(generation(0));
    }
    void TearDown() override { applyConfig(saved); }
    TConfig saved;
};

} // namespace

// Two readers, one with snapshots and one through a read scope, read while the owner applies one
// generation after the other; each reads until it has seen the last one.
TEST_F(ConfigSnapshotTest, readersWhileTheOwnerApplies_seeWholeConfigurationsInOrder) {
    constexpr int kLast = 400;
    std::atomic<int> mixed{0}, backwards{0};
    auto reader = [&](bool scoped) {
        int last = 0;
        while (last < kLast) {
            int g = -1;
            if (scoped) {
                const TConfigReadScope scope;
                g = generationOf(readConfig());
                // The scope's configuration stays the same object whatever is applied meanwhile.
                if (&readConfig() != &scope.settings() || generationOf(readConfig()) != g)
                    ++mixed;
            } else {
                g = generationOf(*configSnapshot());
            }
            if (g < 0)
                ++mixed;
            else if (g < last)
                ++backwards;
            else
                last = g;
        }
    };
    std::thread snapshots(reader, false), scoped(reader, true);
    for (int g = 1; g <= kLast; ++g)
        applyConfig(generation(g));
    snapshots.join();
    scoped.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(generationOf(config()), kLast);
}

// A snapshot taken keeps its configuration after later applies; the owner's hooks stay in config()
// and are not part of any snapshot.
TEST_F(ConfigSnapshotTest, snapshotKeepsItsValues_hooksStayWithTheOwner) {
    int cellsHookRuns = 0;
    config().hooks.loadCells = [&cellsHookRuns](TIniFile&) { ++cellsHookRuns; };
    applyConfig(generation(7));
    const std::shared_ptr<const TConfig> seven = configSnapshot();
    TConfig next = generation(8);
    next.hooks = {};
    applyConfig(next);
    EXPECT_EQ(generationOf(*seven), 7);
    EXPECT_EQ(generationOf(*configSnapshot()), 8);
    EXPECT_FALSE(seven->hooks.loadCells);
    EXPECT_FALSE(configSnapshot()->hooks.loadCells);
    ASSERT_TRUE(config().hooks.loadCells) << "applying a configuration without hooks keeps the owner's";
    config().hooks = {};
}

// Without a scope readConfig() is the owner's own object; fields set by hand reach the snapshot
// when they are published; scopes nest.
TEST_F(ConfigSnapshotTest, readConfig_isTheOwnersObjectOutsideAScope_scopesNest) {
    EXPECT_EQ(&readConfig(), &config());
    config().Cells = 48;
    EXPECT_NE(configSnapshot()->Cells, 48) << "not published yet";
    publishConfig();
    EXPECT_EQ(configSnapshot()->Cells, 48);
    {
        const TConfigReadScope outer;
        EXPECT_EQ(readConfig().Cells, 48);
        applyConfig(generation(3));
        EXPECT_EQ(readConfig().Cells, 48) << "the scope keeps its snapshot";
        {
            const TConfigReadScope inner;
            EXPECT_EQ(generationOf(readConfig()), 3);
        }
        EXPECT_EQ(readConfig().Cells, 48);
    }
    EXPECT_EQ(&readConfig(), &config());
}
