/*
 * Exercises a TEC71 meter by itself, without the measuring cycle: loading its frames, filling
 * placeholders, sending lines, reading blocks and initialising the device. Tests that check exact
 * bytes open the meter's port on a pseudo-terminal and queue the answer before the call, because
 * the call blocks the test's own thread. The EC71WithSim tests attach a simulator that answers by
 * itself. Configuration, mux state, calibration table and the numbered meters are global, so the
 * values set in one test outlive it.
 */
#include "CalibrationData.h"
#include "EC71.h"
#include "EC71Sim.h"
#include "MeterPort.h"
#include "MuxState.h"
#include "PtyPeer.h"
#include "TempDir.h"
#include "TestClock.h"

#include <gtest/gtest.h>

namespace oxv {
namespace {

const std::string kFrameFile = std::string(OXV_SIM_METERS_DATA_DIR) + "/EC71-Frames.ini";

class EC71Frames : public ::testing::Test {
protected:
    void SetUp() override {
        // Set again before each test because some tests shorten this limit and the configuration
        // is global.
        config().EC71_sendFrameLine_nMax = 50000;
        config().EC71_CalibrationUnit = "mS/cm";
        config().Cells = 12;
        muxState().reset(clk.now());
        TIniFile ini(kFrameFile);
        meter.configure(TPortSetting::parse("1, 9600, n, 8, 1"), 1, 12, {12.88, 111.8, kNoReal}, 10);
        meter.loadFrames(ini);
    }
    // Runs while the fixture's members still exist, so the port is closed before a derived
    // fixture's simulator is destroyed.
    void TearDown() override { meter.closePort(); }
    // The meter's port on a bare pseudo-terminal whose other end the test plays.
    TComHandle openOn(const std::string& path) {
        // Replaces the port "1" given to configure in SetUp, so openPort uses the pseudo-terminal.
        meter.portField = path;
        // EXPECT instead of ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(meter.openPort());
        return meter.handle.load();
    }

    test::TestClock clk;
    TEC71 meter;
};

TEST_F(EC71Frames, sampleFrameSet_loadsAll24SectionsInOrder) {
    // The returned index counts from 1 while the frames array counts from 0: InitDevice is index 1
    // but frames[0]. The 24 sections therefore fill frames[0] to frames[23], and frames[24] is the
    // first without a name.
    EXPECT_EQ(meter.getFrameIndexByName("InitDevice"), 1);
    EXPECT_EQ(meter.getFrameIndexByName("SendMeasureData"), 11);
    EXPECT_EQ(meter.getFrameIndexByName("CalibrationFinished"), 24);
    EXPECT_EQ(meter.getFrameIndexByName("Nonsense"), -1);
    EXPECT_EQ(meter.frames[0].nLines, 1);
    // The stored line still holds the escapes as text, a backslash and three digits. They become
    // the single bytes 0x02 and 0x03 when the line is sent, as ackAfterNak_succeedsAndKeepsNakSeen
    // shows.
    EXPECT_EQ(meter.frames[0].lines[0], "\\002<iD/>\\003");
    EXPECT_TRUE(meter.frames[24].Name.empty());
}

TEST_F(EC71Frames, frameWithMoreThan50Lines_keepsFifty) {
    test::TempDir dir;
    std::string text = "[EC71-InitDevice]\nName=InitDevice\nnLines=60\n";
    for (int i = 1; i <= 60; ++i)
        text += "Line-" + std::to_string(i) + "=L" + std::to_string(i) + "\n";
    test::writeFile(dir.file("f.ini"), text);
    TIniFile ini(dir.file("f.ini"));
    meter.loadFrames(ini);
    // Both the count and the content are cut: nLines drops from 60 to 50, and lines[49] holds
    // Line-50, the last one kept.
    EXPECT_EQ(meter.frames[0].nLines, 50);
    EXPECT_EQ(meter.frames[0].lines[49], "L50");
}

TEST_F(EC71Frames, placeholders_fillMeterCellAndCalibrationValues) {
    // With the decimal comma switched on, the expected texts still carry a point (12.88, 1.0023),
    // so what is sent to the meter must not follow this setting.
    SetDecimalComma(true);
    meter.SerialNr = "A1234";
    TCalibrationRecord rec;
    rec.point[0].mesura = 12.91;
    rec.point[0].mesuraSI = "mS/cm";
    rec.point[0].m = 1.0023;
    rec.canRecSI = "%";
    // Stored for cell 7, which is why the calibration cases below ask for that cell. Fields left
    // unset in the record stand for values that are not known.
    calibrationTable().set(7, rec);
    struct Case {
        const char* line;
        int cell;
        const char* expected;
    };
    // Length counts the characters of the text as it is filled in: 12.88 gives 5, cell 12 gives 2.
    // An unknown value gives empty text and length 0, so "b=%%b-1%% %%Length(b-1)%%" becomes "b=
    // 0". The patro values come from the meter's configuration, the mesura values from the cell's
    // record. Cell 0 is sent as 1.
    const Case cases[] = {
        {"<cS ns='%%SerialNr%%' l='%%Length(SerialNr)%%'/>", 7, "<cS ns='A1234' l='5'/>"},
        {"ch=%%MeasureCount%%/%%Length(MeasureCount)%%", 12, "ch=12/2"},
        {"ch=%%MeasureCount%%", 0, "ch=1"},
        {"%%Cal-1-patro%% %%Length(Cal-1-patro)%% %%Cal-1-patroSI%%", 7, "12.88 5 mS/cm"},
        {"%%Cal-2-patro%%", 7, "111.8"},
        {"%%Cal-1-mesura%%%%Cal-1-mesuraSI%% %%Length(Cal-1-mesura)%%", 7, "12.91mS/cm 5"},
        {"m=%%m-1%% b=%%b-1%% %%Length(b-1)%%", 7, "m=1.0023 b= 0"},
        {"%%Cal-2-temp%%|%%Length(Cal-2-temp)%%", 7, "|0"},
        {"%%canRecSI%%%%canRec%%%%Length(canRec)%%", 7, "%0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meter.substitutePlaceholders(c.line, c.cell), c.expected) << c.line;
}

TEST_F(EC71Frames, emptyFrameAndEmptyLines_sendNothingOrSkip) {
    sim::TPtyPeer peer;
    const TComHandle h = openOn(peer.slavePath());
    // nLines 0: nothing written, success.
    EXPECT_EQ(meter.sendFrame("GetDeviceReadySignal", h), 0);
    EXPECT_EQ(test::writtenToMeter(peer), "");
    // An empty stored line counts as acknowledged without a write.
    meter.frames[30].Name = "Mixed";
    // Slot 30 lies behind the 24 loaded frames, so this made-up frame replaces none of them;
    // sendFrame finds it by its name.
    meter.frames[30].nLines = 2;
    meter.frames[30].lines[0] = "";
    meter.frames[30].lines[1] = "x%%m-1%%";
    // One ACK for two lines: if the empty line also consumed an answer, none would be left for the
    // second line and the frame would fail.
    ASSERT_TRUE(peer.write(std::string(1, kACK)));
    ASSERT_TRUE(test::waitForBytes(h, 1));
    EXPECT_EQ(meter.sendFrame("Mixed", h), 0);
    // The line whose placeholder gave nothing was still written.
    EXPECT_EQ(test::writtenToMeter(peer), "x");
}

TEST_F(EC71Frames, ackAfterNak_succeedsAndKeepsNakSeen) {
    sim::TPtyPeer peer;
    const TComHandle h = openOn(peer.slavePath());
    // Both answers wait in the port before the send. After the NAK the send reads on and takes the
    // ACK as success; the frame is written just once, and nakSeen stays set as a trace of the NAK.
    ASSERT_TRUE(peer.write(std::string{kNAK, kACK}));
    ASSERT_TRUE(test::waitForBytes(h, 2));
    EXPECT_EQ(meter.sendFrame("iM", h), 0);
    EXPECT_TRUE(meter.nakSeen.load());
    EXPECT_EQ(test::writtenToMeter(peer), "\x02<iM/>\x03");
}

TEST_F(EC71Frames, silentMeterOrUnknownFrame_fails) {
    sim::TPtyPeer peer;
    const TComHandle h = openOn(peer.slavePath());
    config().EC71_sendFrameLine_nMax = 100;
    EXPECT_EQ(meter.sendFrame("iM", h), -1);
    EXPECT_FALSE(meter.nakSeen.load());
    (void)test::writtenToMeter(peer); // the frame's attempts
    // An unknown name gives the same -1 as a silent meter, so the untouched port is what tells the
    // two apart.
    EXPECT_EQ(meter.sendFrame("NoSuchFrame", h), -1);
    EXPECT_EQ(test::writtenToMeter(peer), ""); // the port was not touched
}

TEST_F(EC71Frames, readFrame_blockEndingInEtxAndCheckByte_isComplete) {
    sim::TPtyPeer peer;
    const TComHandle h = openOn(peer.slavePath());
    const std::string block = sim::EC71Block("<oP><d no='numSer' va='A1234'/></oP>");
    // The block ends in ETX and a check byte, so the closing tag is not the end of the data.
    // readFrame has to take these two bytes as well, or they would be left for the next read.
    ASSERT_EQ(block[block.size() - 2], kETX);
    ASSERT_TRUE(peer.write(block));
    ASSERT_TRUE(test::waitForBytes(h, static_cast<int>(block.size())));
    std::string text;
    EXPECT_TRUE(meter.readFrame("</oP>", h, text));
    EXPECT_EQ(text, block);
    EXPECT_EQ(test::writtenToMeter(peer), std::string(1, kACK)); // the block was acknowledged

    // An unfinished block fails and hands back nothing of it.
    ASSERT_TRUE(peer.write("\x02<oP><d no='x'"));
    // The fragment is 14 bytes long, STX included. The variable still holds the previous block
    // here, so the empty result below shows that readFrame clears it on failure.
    ASSERT_TRUE(test::waitForBytes(h, 14));
    EXPECT_FALSE(meter.readFrame("</oP>", h, text));
    EXPECT_EQ(text, "");
}

TEST(EC71Values, getValue_findsQuotedNameThenValue) {
    struct Case {
        const char* text;
        const char* name;
        const char* value;
    };
    // The search for the value begins at the name, so the second case skips the va of modEqu and
    // gives A1. A missing name, a missing va and an unclosed quote all give the same empty text as
    // a value that is really empty.
    const Case cases[] = {
        {"<d no='numSer' va='A1234'/>", "numSer", "A1234"},
        {"<d no='modEqu' va='EC71'/><d no='numSer' va='A1'/>", "numSer", "A1"},
        {"<d no='modEqu' va='EC71'/>", "numSer", ""},
        {"<d no='numSer'/>", "numSer", ""},
        {"<d no='numSer' va='A1", "numSer", ""},
        {"<d no='numSer' va=''/>", "numSer", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TEC71::getValue(c.text, c.name), c.value) << c.text;
}

class EC71WithSim : public EC71Frames {
protected:
    sim::TEC71Sim sim;
};

TEST_F(EC71WithSim, initDeviceWithCalibration_readsDeviceDataAndSendsFrames) {
    const TComHandle h = openOn(sim.portPath());
    EXPECT_EQ(meter.InitDevice(true, h), 0);
    EXPECT_EQ(meter.SerialNr, "A1234");
    EXPECT_EQ(meter.modEqu, "EC71");
    EXPECT_EQ(meter.vEquip, "2.10");
    EXPECT_TRUE(meter.initialised.load());
    EXPECT_EQ(meter.statusText(), "");
    EXPECT_EQ(muxState().MeasureCount.load(), 1);
    // The device data (rD) must be read before the calibration start (cS), because the cS line
    // carries the serial number and its length.
    const std::vector<std::string> expected{"iD", "rD", "iM", "cS", "cA", "c1", "c2", "cZ", "mD"};
    EXPECT_EQ(sim.elements(), expected);
    EXPECT_EQ(sim.lines()[3], "<cS ns='A1234' l='5'/>");
}

TEST_F(EC71WithSim, initDeviceWithoutCalibration_stopsAfterDeviceData) {
    const TComHandle h = openOn(sim.portPath());
    // Starts above zero so that the reset by a successful initialisation can be seen.
    meter.offlineCount = 4;
    EXPECT_EQ(meter.InitDevice(false, h), 0);
    EXPECT_EQ(meter.offlineCount.load(), 0);
    EXPECT_EQ(sim.elements(), (std::vector<std::string>{"iD", "rD"}));
}

TEST_F(EC71WithSim, nakingMeter_failsInitAndLeavesStateAlone) {
    const TComHandle h = openOn(sim.portPath());
    config().EC71_sendFrameLine_nMax = 200;
    sim.setFault(sim::TEC71Sim::Fault::Nak);
    // Count and status get recognisable values, so that a failed initialisation can be seen to
    // leave both as they were.
    meter.offlineCount = 3;
    meter.setStatusText("old");
    EXPECT_EQ(meter.InitDevice(true, h), -1);
    EXPECT_TRUE(meter.nakSeen.load());
    EXPECT_FALSE(meter.initialised.load());
    EXPECT_EQ(meter.offlineCount.load(), 3);
    EXPECT_EQ(meter.statusText(), "old");
}

TEST_F(EC71WithSim, meterForCell_splitsByRange) {
    SetEC71Count(2);
    EC71Meter(1).firstCell = 1;
    EC71Meter(1).lastCell = 6;
    EC71Meter(2).firstCell = 7;
    EC71Meter(2).lastCell = 12;
    for (int cell = 1; cell <= 12; ++cell)
        EXPECT_EQ(EC71_meterForCell(cell), cell <= 6 ? 1 : 2) << cell;
    // Cells outside both ranges fall back to meter 1, so callers get a usable meter number even
    // for cell 0.
    EXPECT_EQ(EC71_meterForCell(13), 1);
    EXPECT_EQ(EC71_meterForCell(0), 1);
    SetEC71Count(1);
    EXPECT_EQ(EC71_meterForCell(9), 1);
    // The numbered meters are global, so the count is put back to none for the tests that follow.
    SetEC71Count(0);
}

} // namespace
} // namespace oxv
