/*
 * Checks how cell calibration is read from and written to the keys C1, C2 and so on in the ini
 * file. Each test writes a small file into a temporary directory and lets ReadCellCalibration fill
 * the shared cells() table. It then checks the table or, after WriteCellCalibration, the file as
 * read afresh.
 */
#include "CellConfig.h"

#include "Cells.h"
#include "Config.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace oxv {
namespace {

class CellConfigTest : public ::testing::Test {
protected:
    void SetUp() override { config().Cells = 3; }
    // Puts the section header in front, so lines holds just the key lines, each ended by CR LF.
    TIniFile iniWith(const std::string& lines) {
        test::writeFile(dir.file("OxvinaNT.Ini"), "[Oxvina]\r\n" + lines);
        return TIniFile(dir.file("OxvinaNT.Ini"));
    }
    test::TempDir dir;
};

// The values in a key are not in the order of the struct: minLF stands between minADC and maxADC.
// Missing values get defaults, while the unreadable "abc" gives 0 and the values after it still
// count.
TEST_F(CellConfigTest, keyForms_giveLimitsCalibrationAndDefaults) {
    config().CO2_Default_minADC = "10";
    config().CO2_Default_maxLF = "50.5";
    struct Case {
        const char* value;
        int adLower, adUpper, minADC, maxADC;
        double minLF, maxLF, cellConstant, resistance;
    } cases[] = {
        {"100, 900, 20, 1.5, 1000, 80.25, 0.9, 12.5, x", 100, 900, 20, 1000, 1.5, 80.25, 0.9, 12.5},
        {"100, 900", 100, 900, 10, 1023, 0.0, 50.5, 1.0, 0.0},                        // configured defaults
        {"100, 900, 20, 1.5, 1000, 80.25", 100, 900, 20, 1000, 1.5, 80.25, 1.0, 0.0}, // no correction
        {"abc, 900, 20, 1.5, 1000, 80.25, 0.9, 12.5", 0, 900, 20, 1000, 1.5, 80.25, 0.9, 12.5},
    };
    for (const Case& c : cases) {
        // The cases share cell 2, so "100, 900" also shows that values left by the case before are
        // replaced by defaults.
        TIniFile ini = iniWith(std::string("C2=") + c.value + "\r\n");
        ReadCellCalibration(ini);
        const TCell& r = cells()[2];
        SCOPED_TRACE(c.value);
        EXPECT_EQ(r.AD_Lower, c.adLower);
        EXPECT_EQ(r.AD_Upper, c.adUpper);
        EXPECT_EQ(r.minADC, c.minADC);
        EXPECT_EQ(r.maxADC, c.maxADC);
        EXPECT_DOUBLE_EQ(r.minLF, c.minLF);
        EXPECT_DOUBLE_EQ(r.maxLF, c.maxLF);
        EXPECT_DOUBLE_EQ(r.CellConstant, c.cellConstant);
        EXPECT_DOUBLE_EQ(r.Resistance, c.resistance);
    }
}

TEST_F(CellConfigTest, save_writesChangedAndExistingKeysAndKeepsTheNinthValue) {
    TIniFile ini = iniWith("C1=5, 1000, 0, 0, 1023, 100, 1, 0, keep me\r\nOther=1\r\n");
    ReadCellCalibration(ini);
    cells()[3].AD_Upper = 800;
    cells()[3].maxLF = 12.34567;
    WriteCellCalibration(ini);

    TIniFile back(dir.file("OxvinaNT.Ini"));
    EXPECT_EQ(back.readString("Oxvina", "C1", ""), "5, 1000, 0, 0, 1023, 100, 1, 0, keep me");
    EXPECT_FALSE(back.valueExists("Oxvina", "C2")) << "an untouched cell adds no line";
    // rfind from position 0 is a prefix test. 12.34567 is written with six significant digits,
    // hence 12.3457.
    EXPECT_EQ(back.readString("Oxvina", "C3", "").rfind("0, 800, 0, 0, 1023, 12.3457, 1, 0,", 0), 0u);
    EXPECT_EQ(back.readString("Oxvina", "Other", ""), "1");

    ReadCellCalibration(back);
    EXPECT_EQ(cells()[3].AD_Upper, 800);
    EXPECT_DOUBLE_EQ(cells()[3].maxLF, 12.3457);
}

} // namespace
} // namespace oxv
