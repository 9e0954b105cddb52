/*
 * Checks which leftover temporary files the home directory's cleanup deletes and how the name of
 * the live file is completed.
 */
#include "Home.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace oxv;

// Two files carry an OxvinaNT name, .tmp and six more characters, and these two go. The others are
// a live file, a temporary of a foreign name and one with eight characters after .tmp.
TEST(Home, staleTemporariesOfInterruptedSavesAreRemoved_othersKept) {
    test::TempDir dir;
    const oxv::THome home(dir.path());
    for (const char* name : {"OxvinaNT.Row.tmpAbC123", "OxvinaNT.Ini.tmpxyzXYZ", "OxvinaNT.Row",
                             "notes.tmpAbC123", "OxvinaNT.Row.tmpTooLong1"})
        test::writeFile(dir.file(name), "x");
    EXPECT_EQ(home.removeStaleTemporaries(), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("OxvinaNT.Row.tmpAbC123")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("OxvinaNT.Ini.tmpxyzXYZ")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("OxvinaNT.Row")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("notes.tmpAbC123")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("OxvinaNT.Row.tmpTooLong1")));
}

// A relative live file name is taken from the home directory (as the watchdog takes it), never from
// the folder the controller was started in.
TEST(Home, liveFileName_relativeToTheHome) {
    const oxv::THome home("/srv/lab");
    // An empty name stays empty and does not turn into the home directory, unlike TConfig::inHome,
    // which gives the home for an empty path.
    EXPECT_EQ(oxv::TLiveFile::nameFor("", home), "");
    EXPECT_EQ(oxv::TLiveFile::nameFor("OxvinaNT.Live", home), "/srv/lab/OxvinaNT.Live");
    EXPECT_EQ(oxv::TLiveFile::nameFor("live/x.Live", home), "/srv/lab/live/x.Live");
    EXPECT_EQ(oxv::TLiveFile::nameFor("/run/lab/x.Live", home), "/run/lab/x.Live");
}
