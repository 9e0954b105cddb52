// docs/settings.md is what the table of the keys gives. After a change of the table, write it anew:
//   OXV_WRITE_SETTINGS_REFERENCE=1 build/tests/core/test_core --gtest_filter='SettingsReference*'
#include "ConfigKeys.h"
#include "TempDir.h"

#include <cstdlib>

#include <gtest/gtest.h>

using namespace oxv;

TEST(SettingsReference, docsMatchTheTable) {
    const std::string path = std::string(OXV_SOURCE_DIR) + "/docs/settings.md";
    const std::string generated = SettingsReference();
    if (std::getenv("OXV_WRITE_SETTINGS_REFERENCE") != nullptr) {
        test::writeFile(path, generated);
        GTEST_SKIP() << "written " << path;
    }
    EXPECT_EQ(test::readFile(path), generated)
        << path << " differs from the table of the keys (core/ConfigKeys.cpp); write it anew with "
        << "OXV_WRITE_SETTINGS_REFERENCE=1 build/tests/core/test_core --gtest_filter='SettingsReference*'";
}

// Every key of the table is in the reference, in its section (a key read twice once).
TEST(SettingsReference, namesEveryKeyInItsSection) {
    const std::string doc = SettingsReference();
    for (const TConfigKey& k : ConfigKeys()) {
        if (!k.isHook() && &ConfigKey(k.section, k.key) != &k)
            continue;
        const auto section = doc.find("\n## [" + std::string(k.section) + "]\n");
        ASSERT_NE(section, std::string::npos) << k.section;
        const auto next = doc.find("\n## [", section + 1);
        const auto row = doc.find("\n| `" + std::string(k.key) + "` |", section);
        EXPECT_TRUE(row != std::string::npos && row < next) << k.section << " " << k.key;
    }
}
