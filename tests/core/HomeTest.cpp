#include "Home.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace oxv;


TEST(Home, staleTemporariesOfInterruptedSavesAreRemoved_othersKept) {
    test::TempDir dir;
    const oxv::THome home(dir.path());
    for (const char* name : {"OxvinaNT.Row.tmpAbC123", "OxvinaNT.Ini.tmpxyzXYZ", "OxvinaNT.Row", "notes.tmpAbC123",
                             "OxvinaNT.Row.tmpTooLong1"})
        test::writeFile(dir.file(name), "x");
    EXPECT_EQ(home.removeStaleTemporaries(), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("OxvinaNT.Row.tmpAbC123")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("OxvinaNT.Ini.tmpxyzXYZ")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("OxvinaNT.Row")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("notes.tmpAbC123")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("OxvinaNT.Row.tmpTooLong1")));
}
