/*
 * Loads short configuration texts through a real file and checks three things: the fields they
 * give, the lines written to the trace, and what a save puts back on disk. The fixture keeps one
 * directory and one path per test. A test loads through that path, opens it again to save, and
 * opens it once more to see what really reached the disk. The trace log, the decimal comma
 * setting, the debug flags and the passwords are reached through global functions, so a load
 * changes them for the whole process and not just for the TConfig it fills.
 */
#include "Config.h"
#include "NumTools.h"
#include "PassWd.h"
#include "TempDir.h"
#include "Trace.h"

#include <gtest/gtest.h>

using namespace oxv;

namespace {

// Each test gets its own directory, so the settings file and the trace file of one test are not
// seen by the next.
class ConfigTest : public ::testing::Test {
protected:
    // The log must be open before the first load, because the tests on clipping read the trace
    // lines back from this same file name.
    void SetUp() override { traceLog().open(dir.file("Dbg/t.Dbg")); }
    // Replaces the file with the text and loads it into a new TConfig. The TIniFile ends with the
    // call, so a test that saves opens another one on the same path. The file can then hold more
    // than the text given here, as load itself writes the hashed service password.
    TConfig loadFrom(const std::string& text) {
        test::writeFile(path, text);
        TIniFile ini(path);
        TConfig c;
        c.load(ini);
        return c;
    }
    test::TempDir dir;
    // Members are initialized in the order of their declaration, so dir must stay above path,
    // whose initializer calls it.
    std::string path = dir.file("OxvinaNT.Ini");
};

} // namespace

TEST_F(ConfigTest, emptyFileGivesDefaults) {
    const TConfig c = loadFrom("");
    EXPECT_EQ(c.Cells, 12);
    EXPECT_EQ(c.mmTimerInt, 2000);
    // Both meter periods have their default although the empty file names neither meter as
    // present.
    EXPECT_EQ(c.cdm_mmTimerInt, 500);
    EXPECT_EQ(c.EC71_mmTimerInt, 500);
    EXPECT_EQ(c.DeviceCheckTimer_mSec, 5000);
    EXPECT_EQ(c.ValueWidth, 10);
    EXPECT_EQ(c.ValueDecimals, -2);
    EXPECT_DOUBLE_EQ(c.DefVolume, 250);
    EXPECT_DOUBLE_EQ(c.DefLF2CO2_const2, 0.153);
    EXPECT_EQ(c.dev_VCmd, "V1#");
    EXPECT_EQ(c.Cnt_Y.text, "Impulse");
    EXPECT_EQ(c.O2_Y.text, "n/a");
    EXPECT_DOUBLE_EQ(c.Cnt_Y.max, 250);
    EXPECT_EQ(c.prtTop, 200);
    EXPECT_TRUE(c.DecimalComma);
    EXPECT_FALSE(c.CDM_Present);
}

// With the meter present the key table reads this period twice, first with 3000 as default and
// then with 500. The later read decides, so a missing key ends at 500, while a 3000 written in the
// file is kept.
TEST_F(ConfigTest, cdmPeriod_3000WhenSet_500WhenMissing) {
    EXPECT_EQ(loadFrom("[Oxvina]\nCDM_Present=1\nCDM_mmTimerInt=3000\n").cdm_mmTimerInt, 3000);
    EXPECT_EQ(loadFrom("[Oxvina]\nCDM_Present=1\n").cdm_mmTimerInt, 500);
    EXPECT_EQ(loadFrom("[Oxvina]\nEC71_Present=1\n").EC71_mmTimerInt, 500);
}

TEST_F(ConfigTest, cdmPresentYesNoLetters) {
    struct Case {
        const char* line;
        bool present;
    };
    // The letters Y and J and the digit 1 mean yes. A key with an empty value gives false, and so
    // does the last row, where the key is missing altogether.
    const Case cases[] = {{"CDM_Present=\n", false}, {"CDM_Present=Yes\n", true}, {"CDM_Present=J\n", true},
                          {"CDM_Present=1\n", true}, {"CDM_Present=n\n", false},  {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(loadFrom(std::string("[Oxvina]\n") + c.line).CDM_Present, c.present) << c.line;
}

// The key holds a list of width and decimals. With 12 alone the second part is missing and the
// decimals keep their default of -2.
TEST_F(ConfigTest, valueWidthWithoutDecimals) {
    const TConfig c = loadFrom("[Oxvina]\nValueWidth=12\n");
    EXPECT_EQ(c.ValueWidth, 12);
    EXPECT_EQ(c.ValueDecimals, -2);
}

// The comma in 2,5 is the decimal sign here and no list separator. The save has to write 2.5 with
// a point even while the comma setting is on.
TEST_F(ConfigTest, defVolumeWithCommaSavedWithPoint_decimalCommaAlwaysZero) {
    TConfig c = loadFrom("[Oxvina]\nDefVolume=2,5\nDecimalComma=y\nbDebug=-1\nbDebug_Rows=0\n");
    EXPECT_DOUBLE_EQ(c.DefVolume, 2.5);
    EXPECT_TRUE(DecimalComma());
    TIniFile ini(path);
    ASSERT_TRUE(c.saveConfig(ini));
    EXPECT_TRUE(DecimalComma()) << "the setting is restored after the save";
    TIniFile back(path);
    EXPECT_EQ(back.readString("Oxvina", "DefVolume", ""), "2.5");
    // The loaded setting was y, yet the save puts 0 under [Oxvina] and carries the setting as 1 in
    // csvDecimalComma under [ExportOptions].
    EXPECT_EQ(back.readString("Oxvina", "DecimalComma", ""), "0");
    EXPECT_EQ(back.readString("ExportOptions", "csvDecimalComma", ""), "1");
    EXPECT_EQ(back.readString("Oxvina", "bDebug", ""), "-1");
    // Loading into a second TConfig sets the global debug flags from the saved file: -1 switches a
    // flag on, 0 switches it off.
    TConfig again;
    again.load(back);
    EXPECT_TRUE(dbg().bDebug);
    EXPECT_FALSE(dbg().bDebug_Rows);
    // The flag belongs to the process and would stay on for the tests that run after this one.
    dbg().bDebug = false;
}

// Without EC71_NrDevices the plain EC71_Port key describes a single meter, which is held at index
// 0. The save writes the numbered form, where index 0 becomes the 1 in EC71_1_Port.
TEST_F(ConfigTest, singleMeterFormBecomesMeterOneAfterSave) {
    TConfig c = loadFrom("[Oxvina]\nCells=24\nEC71_Present=1\nEC71_Port=3,19200,e,7,2\n");
    EXPECT_EQ(c.EC71_NrDevices, 1);
    EXPECT_EQ(c.EC71_Port[0].port, "3");
    EXPECT_EQ(c.EC71_Port[0].baud, 19200);
    EXPECT_EQ(c.EC71_Port[0].parity, 'e');
    // No cell range is given, so the meter's range ends at Cells, here 24, and is saved as 1, 24.
    EXPECT_EQ(c.EC71_CellRange[0][1], 24);
    EXPECT_DOUBLE_EQ(c.EC71_CalibrationValue[0][1], 111.8);
    TIniFile ini(path);
    ASSERT_TRUE(c.saveConfig(ini));
    TIniFile back(path);
    EXPECT_EQ(back.readString("Oxvina", "EC71_NrDevices", ""), "1");
    EXPECT_EQ(back.readString("Oxvina", "EC71_1_Port", ""), "3, 19200, e, 7, 2");
    EXPECT_EQ(back.readString("Oxvina", "EC71_1_CellRange", ""), "1, 24");
    EXPECT_EQ(back.readString("Oxvina", "EC71_CalibrationValue-1-3", ""), "12.88, 111.8,");
}

// The limits are 120 cells and 3 meters. The two reports are worded differently, and the meter
// count is looked for without its section name.
TEST_F(ConfigTest, countsAboveTheirTablesAreClippedWithTraceLine) {
    const TConfig c = loadFrom("[Oxvina]\nCells=500\nEC71_Present=1\nEC71_NrDevices=7\n");
    EXPECT_EQ(c.Cells, 120);
    EXPECT_EQ(c.EC71_NrDevices, 3);
    const std::string trace = test::readFile(dir.file("Dbg/t.Dbg"));
    EXPECT_NE(trace.find("Setting [Oxvina] Cells=500 out of range (1 to 120), using 120."),
              std::string::npos);
    EXPECT_NE(trace.find("EC71_NrDevices=7 out of range, using 3"), std::string::npos);
}

// Covers two moments of hashing: the missing Service entry is filled in during load, while the old
// form of Quit stays usable until saveConfig replaces it by a hash.
TEST_F(ConfigTest, servicePasswordWrittenHashedOnFirstRun_legacyPasswordsHashedAtSave) {
    TConfig c = loadFrom("[PassWd]\nQuit=" + ScramblePassword("quitpw") + "\n");
    TIniFile ini(path);
    // This object was opened after the load and before any save, so a hash found here was written
    // to disk by load itself.
    const std::string service = ini.readString("PassWd", "Service", "");
    EXPECT_TRUE(IsPasswordHash(service));
    EXPECT_TRUE(VerifyPassword(kDefaultServicePassword, service));
    // The password still in its old form must be accepted before the save, otherwise a user with
    // an old file could not get past it.
    EXPECT_TRUE(CheckPassword("quitpw", passwords().quit));
    ASSERT_TRUE(c.saveConfig(ini));
    TIniFile back(path);
    const std::string quit = back.readString("PassWd", "Quit", "");
    EXPECT_TRUE(IsPasswordHash(quit));
    EXPECT_TRUE(VerifyPassword("quitpw", quit));
    EXPECT_EQ(back.readString("PassWd", "Service", ""), service) << "the service hash is kept, not renewed";
}

// The axis read as 0,500,50,Counts is written back with a blank after each comma. The changed
// maximum of 12.5 lands in second place in O2_Y, and the key in [Custom], which the program does
// not know, stays as it was.
TEST_F(ConfigTest, saveStateWritesAxesOnly_keepsUnknownKeys) {
    TConfig c = loadFrom("[Graphics]\nCnt_Y=0,500,50,Counts\n[Custom]\nmine=1\n");
    c.O2_Y.max = 12.5;
    TIniFile ini(path);
    ASSERT_TRUE(c.saveState(ini));
    TIniFile back(path);
    EXPECT_EQ(back.readString("Graphics", "Cnt_Y", ""), "0, 500, 50, Counts");
    EXPECT_EQ(back.readString("Graphics", "O2_Y", ""), "0, 12.5, 25, n/a");
    EXPECT_EQ(back.readString("Custom", "mine", ""), "1");
}

// Each hook notes its name when load calls it, so the vector shows the order: cells, devices,
// tank. The file was never written, so this also shows that a load from a missing file runs the
// hooks.
TEST_F(ConfigTest, hooksRunAtTheirPlace) {
    std::vector<std::string> order;
    TConfig c;
    c.hooks.loadCells = [&](TIniFile&) { order.push_back("cells"); };
    c.hooks.loadDevices = [&](TIniFile&) { order.push_back("devices"); };
    c.hooks.loadTank = [&](TIniFile&) { order.push_back("tank"); };
    TIniFile ini(path);
    c.load(ini);
    EXPECT_EQ(order, (std::vector<std::string>{"cells", "devices", "tank"}));
}

// The default CSV layout survives a save of the configuration: one blank as column separator, an
// empty text delimiter (written in quotes, read back as written).
TEST_F(ConfigTest, defaultCsvSeparatorsSurviveSaveConfig) {
    // The text names no separator, so the blank checked next is the default and not something read
    // from the file.
    TConfig c = loadFrom("[Oxvina]\nCells=12\n");
    EXPECT_EQ(c.csvColSep, " ");
    TIniFile ini(path);
    ASSERT_TRUE(c.saveConfig(ini));
    // The quotes must be in the file itself: a bare blank after the equals sign would be trimmed
    // on reading and come back as an empty separator.
    EXPECT_NE(test::readFile(path).find("csvColSep=\" \"\n"), std::string::npos) << test::readFile(path);
    TIniFile back(path);
    TConfig again;
    again.load(back);
    EXPECT_EQ(again.csvColSep, " ");
    EXPECT_EQ(again.csvStrDelim, "");
}

// Relative template and result paths are taken from the home directory, whatever the current
// directory of the program.
TEST_F(ConfigTest, relativePathsAreTakenFromTheHome) {
    // HomeDir is still empty for the first check, which leaves a relative path unchanged. Once it
    // is set, relative paths are put below it, an absolute path is kept, and an empty path gives
    // the home directory itself with no slash at its end.
    TConfig c;
    EXPECT_EQ(c.inHome("templates/AT4.xlsx"), "templates/AT4.xlsx") << "no home set";
    c.HomeDir = "/lab/home";
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {{"templates/AT4.xlsx", "/lab/home/templates/AT4.xlsx"},
                 {"/abs/AT4.xlsx", "/abs/AT4.xlsx"},
                 {"", "/lab/home"},
                 {"results", "/lab/home/results"}};
    for (const Case& k : cases)
        EXPECT_EQ(c.inHome(k.path), k.expected) << k.path;
}

// Numbers that would overflow where they are used are clipped to their range, with a trace line.
TEST_F(ConfigTest, hugeNumbersInTheSettingsAreClipped) {
    // Uses values at the edges of a 32-bit integer, where adding or negating would overflow. The
    // second number of ValueWidth is clipped on its own, from 99999 to kMaxDecimals.
    TConfig c =
        loadFrom("[Oxvina]\nfirstCell=2147483647\nfirstCase=-2147483648\nValueWidth=10,99999\n"
                 "[ExportOptions]\ncsvfValue=-2147483648\n[Printer]\nprtfValue=2147483647\ntop=2147483647\n"
                 "left=-5\n");
    EXPECT_EQ(c.firstCell, kMaxFirstNumber);
    EXPECT_EQ(c.firstCase, 0);
    EXPECT_EQ(c.ValueDecimals, kMaxDecimals);
    // The range for decimals reaches to both sides of zero, so the lower bound is -15 and not 0.
    EXPECT_EQ(c.csvfValue, -kMaxDecimals);
    EXPECT_EQ(c.prtfValue, kMaxDecimals);
    EXPECT_EQ(c.prtTop, 10000);
    EXPECT_EQ(c.prtLeft, 0);
    // The text has no key for the right margin, so this is its default, untouched by the clipping
    // of top and left.
    EXPECT_EQ(c.prtRight, 200);
    EXPECT_NE(test::readFile(dir.file("Dbg/t.Dbg"))
                  .find("Setting [ExportOptions] csvfValue=-2147483648 out of range (-15 to 15), using -15."),
              std::string::npos);
}

// A timing, count, delay or size out of its range is clipped and reported with the key, the value
// and what is used instead; a value with which no poll can run (a baud rate no bridge speaks) is
// also a reason not to start. A value in range gives no report.
TEST_F(ConfigTest, valuesOutOfRange_reportedWithKeyValueAndWhatIsUsed) {
    struct Case {
        const char* text;
        // A pointer to member lets each row name the field it checks, so one loop serves them all.
        int TConfig::*value;
        int used;
        const char* report; // "" = none
        bool refused;
    } cases[] = {
        {"[Oxvina]\nmmTimerInt=2147483647\n", &TConfig::mmTimerInt, 60000,
         "Setting [Oxvina] mmTimerInt=2147483647 out of range (100 to 60000), using 60000.", false},
        {"[Oxvina]\nmmTimerInt=600000\n", &TConfig::mmTimerInt, 60000,
         "Setting [Oxvina] mmTimerInt=600000 out of range (100 to 60000), using 60000.", false},
        {"[Oxvina]\nmmTimerInt=0\n", &TConfig::mmTimerInt, 100,
         "Setting [Oxvina] mmTimerInt=0 out of range (100 to 60000), using 100.", false},
        {"[Oxvina]\nmmTimerInt=-1\n", &TConfig::mmTimerInt, 100,
         "Setting [Oxvina] mmTimerInt=-1 out of range (100 to 60000), using 100.", false},
        {"[Oxvina]\nmmTimerInt=100\n", &TConfig::mmTimerInt, 100, "", false},
        {"[Oxvina]\nCells=0\n", &TConfig::Cells, 1,
         "Setting [Oxvina] Cells=0 out of range (1 to 120), using 1.", false},
        {"[Oxvina]\nfirstCell=-7\n", &TConfig::firstCell, 0,
         "Setting [Oxvina] firstCell=-7 out of range (0 to 10000), using 0.", false},
        {"[FT232R]\nDeviceCheckTimer(mSec)=0\n", &TConfig::DeviceCheckTimer_mSec, 100,
         "Setting [FT232R] DeviceCheckTimer(mSec)=0 out of range (100 to 3600000), using 100.", false},
        {"[Oxvina]\nRowAutoSave(mSec)=1\n", &TConfig::RowAutoSave_mSec, 1000,
         "Setting [Oxvina] RowAutoSave(mSec)=1 out of range (1000 to 86400000), using 1000.", false},
        {"[Oxvina]\nFT_Baudrate=0\n", &TConfig::FT_Baudrate, 300,
         "Setting [Oxvina] FT_Baudrate=0 out of range (300 to 3000000): measuring cannot run with it.", true},
        {"[Oxvina]\nFT_Baudrate=115200\n", &TConfig::FT_Baudrate, 115200, "", false},
    };
    for (const Case& k : cases) {
        const TConfig c = loadFrom(k.text);
        EXPECT_EQ(c.*k.value, k.used) << k.text;
        // An empty report stands for a value in range. The message calls front() safely because
        // gtest evaluates it only when the check fails, and then there is at least one report.
        if (*k.report == '\0') {
            EXPECT_TRUE(c.rangeReports.empty()) << k.text << c.rangeReports.front();
        } else {
            // ASSERT stops the test here, as the next line would otherwise read an element that
            // may not exist.
            ASSERT_EQ(c.rangeReports.size(), 1u) << k.text;
            EXPECT_EQ(c.rangeReports[0], k.report);
            EXPECT_NE(test::readFile(dir.file("Dbg/t.Dbg")).find(k.report), std::string::npos) << k.text;
        }
        // The baud rate of 0 is clipped to 300 like any other value, but it also leaves one reason
        // not to start. The other rows must leave none.
        EXPECT_EQ(c.startRefusals.size(), k.refused ? 1u : 0u) << k.text;
    }
}

// Real delays and durations are ranged as well; a value that is no number gives the default.
TEST_F(ConfigTest, realDelaysOutOfRange_reportedAndClipped) {
    const TConfig c = loadFrom("[Oxvina]\nCDM_Present=1\nCDM_Read-Delay=-3.5\nCDM_MUX-Loop-Duration=1e300\n"
                               "CDM_MUX-Sample-Delay=2.5\n");
    EXPECT_DOUBLE_EQ(c.CDM_Read_Delay, 0);
    EXPECT_DOUBLE_EQ(c.CDM_MUX_Loop_Duration, 86400);
    EXPECT_DOUBLE_EQ(c.CDM_MUX_Sample_Delay, 2.5);
    // The reports follow the order in which the keys are read, not their order in the file:
    // CDM_Read-Delay stands first in the text but is reported second. The value is quoted as
    // written, so 1e300 stays 1e300.
    ASSERT_EQ(c.rangeReports.size(), 2u);
    EXPECT_EQ(c.rangeReports[0],
              "Setting [Oxvina] CDM_MUX-Loop-Duration=1e300 out of range (1 to 86400), using 86400.");
    EXPECT_EQ(c.rangeReports[1], "Setting [Oxvina] CDM_Read-Delay=-3.5 out of range (0 to 3600), using 0.");
}

// [Trace]: 0 or missing gives the default, anything else is clipped with a note for the trace; the
// total always holds two full files.
TEST_F(ConfigTest, traceLimits_defaultsAndClipping) {
    // A row without MaxTotalMB starts from the default of 200. With MaxFileMB=150 two files need
    // 300, so the total is raised to 300. With 5000 for both, the file limit drops to 1024 and the
    // total of 5000 stays, as it exceeds 2048.
    struct Case {
        const char* keys;
        int fileMB, totalMB;
        const char* note; // "" = none
    } cases[] = {
        {"", 20, 200, ""},
        {"MaxFileMB=5\nMaxTotalMB=50\n", 5, 50, ""},
        {"MaxFileMB=0\nMaxTotalMB=0\n", 20, 200, ""},
        {"MaxFileMB=5000\nMaxTotalMB=5000\n", 1024, 5000, "[Trace] MaxFileMB=5000 out of range, using 1024"},
        {"MaxTotalMB=999999\n", 20, 102400, "[Trace] MaxTotalMB=999999 out of range, using 102400"},
        {"MaxFileMB=-3\n", 20, 200, "[Trace] MaxFileMB=-3 is not a number of MB, using 20"},
        {"MaxFileMB=lots\n", 20, 200, "[Trace] MaxFileMB=lots is not a number of MB, using 20"},
        {"MaxTotalMB=30\n", 20, 40,
         "[Trace] MaxTotalMB=30 holds less than two files of MaxFileMB=20, using 40"},
        {"MaxFileMB=150\n", 150, 300,
         "[Trace] MaxTotalMB=200 holds less than two files of MaxFileMB=150, using 300"},
    };
    for (const Case& k : cases) {
        test::writeFile(path, std::string("[Trace]\n") + k.keys);
        TConfig c;
        // The settings are read here without a full load, and the notes come back as a list for
        // the caller to put in the trace.
        const std::vector<std::string> notes = ReadTraceSettings(TIniFile(path), c);
        EXPECT_EQ(c.TraceMaxFileMB, k.fileMB) << k.keys;
        EXPECT_EQ(c.TraceMaxTotalMB, k.totalMB) << k.keys;
        EXPECT_EQ(notes, *k.note ? std::vector<std::string>{k.note} : std::vector<std::string>{}) << k.keys;
        // Shifting by 20 turns MB into bytes, so 5 becomes 5242880. The cast comes before the
        // shift because the largest total, 102400 MB, needs more than 32 bits.
        EXPECT_EQ(c.traceLimits().maxFileBytes, static_cast<std::uint64_t>(k.fileMB) << 20) << k.keys;
        EXPECT_EQ(c.traceLimits().maxTotalBytes, static_cast<std::uint64_t>(k.totalMB) << 20) << k.keys;
        EXPECT_EQ(c.TraceDir, "") << k.keys;
    }
    // Blanks around an unquoted value are trimmed, so the folder name comes back without them.
    test::writeFile(path, "[Trace]\nDir= /mnt/traces \n");
    TConfig c;
    ReadTraceSettings(TIniFile(path), c);
    EXPECT_EQ(c.TraceDir, "/mnt/traces");
}
