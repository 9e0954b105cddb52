/*
 * Runs TEC71Calibration against a simulated EC71 meter and a scripted panel, and checks what the
 * operator is asked and told, which elements reach the meter, how the relays switch and what the
 * calibration table holds afterwards. The fixture points the shared configuration at the
 * simulator's port, loads the meters from the frame file and opens the port; a test then sets the
 * simulator's behaviour and the panel's answers before it calls calibrate(), which returns only
 * when the run has ended. The last test needs no meter: it saves and loads a calibration table
 * through an ini file.
 */
#include "EC71Calibration.h"
#include "CalibrationData.h"
#include "EC71.h"
#include "EC71Sim.h"
#include "FakeHost.h"
#include "MuxState.h"
#include "TempDir.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace oxv {
namespace {

const std::string kFrameFile = std::string(OXV_SIM_METERS_DATA_DIR) + "/EC71-Frames.ini";

// Stands in for the dialog: questions are answered from a queue, and texts, colours and the cancel
// state are recorded for the checks.
class FakePanel : public ICalibrationPanel {
public:
    std::deque<bool> answers;
    std::vector<std::string> questions, statuses, errors;
    Colour lastColour = Colour::Keep;
    bool cancelEnabled = false;
    std::function<void()> onEvents;

    bool ask(const std::string& q) override {
        questions.push_back(q);
        // An empty queue means yes, so a test lists answers only when it needs a refusal.
        if (answers.empty())
            return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void setStatus(const std::string& text, Colour c) override {
        statuses.push_back(text);
        // Keep is not recorded, so lastColour holds the last colour really asked for, even when
        // later status texts leave it unchanged.
        if (c != Colour::Keep)
            lastColour = c;
    }
    void showError(const std::string& text) override { errors.push_back(text); }
    void setCancelEnabled(bool on) override { cancelEnabled = on; }
    // Runs onEvents inside the calibration's own call, which lets a test act in the middle of
    // calibrate() without a second thread.
    void processEvents() override {
        if (onEvents)
            onEvents();
    }
    bool sawStatus(const std::string& s) const {
        return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
    }
};

class CalibrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetInstrumentHost(&host);
        SetDecimalComma(false);
        TConfig& c = config();
        c.Cells = 12;
        c.EC71_NrDevices = 1;
        // The configuration is shared between tests, so this also undoes the shorter limit of 20
        // that the cancel test sets.
        c.EC71_sendFrameLine_nMax = 300;
        c.EC71_Port[0] = TPortSetting::parse(sim.portPath() + ", 9600, n, 8, 1");
        c.EC71_CellRange[0] = {1, 12};
        c.EC71_CalibrationValue[0] = {12.88, 111.8, kNoReal};
        muxState().reset(clk.now());
        TIniFile ini(kFrameFile);
        LoadEC71Meters(ini);
        ASSERT_TRUE(EC71Meter(1).openPort());
    }
    void TearDown() override { EC71Meter(1).closePort(); } // before the meter goes
    TEC71Calibration::Settings settings(int points, int firstCell = 1) {
        TEC71Calibration::Settings s;
        s.nPoints = points;
        s.firstCell = firstCell;
        s.cells = 12;
        return s;
    }
    // Works on one copy of the list, because begin and end must belong to the same container.
    int count(const std::string& element) const {
        const auto e = sim.elements();
        return static_cast<int>(std::count(e.begin(), e.end(), element));
    }

    test::TestClock clk;
    test::FakeHost host;
    sim::TEC71Sim sim;
    FakePanel panel;
};

// With one point, the cell question and the ready line for the standard are joined into a single
// question.
TEST_F(CalibrationTest, onePoint_asksWithReadyLineWaitsForOCAndStoresResult) {
    TEC71Calibration cal(panel, settings(1));
    EXPECT_EQ(cal.calibrate("5"), TEC71Calibration::Result::Finished);
    ASSERT_EQ(panel.questions.size(), 1u);
    EXPECT_EQ(panel.questions[0], "Perform Calibration for Cell 5 ?\r\nCalibration ready for 12.88 mS/cm ?");
    EXPECT_EQ(count("sC"), 1);
    EXPECT_EQ(count("cF"), 1);
    EXPECT_TRUE(panel.sawStatus("Calibrate cell# 5: waiting for Frame <oC>"));
    EXPECT_TRUE(panel.sawStatus("Calibrate cell# 5: waiting for Frame </oC>"));
    EXPECT_TRUE(panel.sawStatus("Calibrate cell# 5: sendFrame <iC>"));
    EXPECT_EQ(panel.statuses.back(), "Calibrate cell# 5: sendFrame <CalibrationFinished>");
    EXPECT_EQ(panel.lastColour, ICalibrationPanel::Colour::Green);
    EXPECT_FALSE(panel.cancelEnabled);
    EXPECT_TRUE(panel.errors.empty());
    const TCalibrationPoint p = calibrationTable().get(5).point[0];
    EXPECT_EQ(p.text(), "C;21.5;C;25;mS/cm;12.91;%;0.3;1.0023;-0.012");
    // Entries 0 to 11 are the off commands for the twelve cells, so the cell's own on command is
    // at index 12.
    EXPECT_EQ(host.relays[12], "5:c5#"); // after all relays off
}

TEST_F(CalibrationTest, twoPoints_asksForEachStandardAndStartsTwice) {
    // The simulator has its own number of points; it is set to match the settings given to the
    // calibration.
    sim.setCalibrationPoints(2);
    TEC71Calibration cal(panel, settings(2));
    EXPECT_EQ(cal.calibrate("3"), TEC71Calibration::Result::Finished);
    EXPECT_EQ(panel.questions, (std::vector<std::string>{"Perform Calibration for Cell 3 ?",
                                                         "Calibration ready for 12.88 mS/cm ?",
                                                         "Calibration ready for 111.8 mS/cm ?"}));
    // Each of the two standards gets its own start, whereas the run with three points sends sC
    // once.
    EXPECT_EQ(count("sC"), 2);
    EXPECT_TRUE(panel.sawStatus("Calibrate cell# 3: waiting for Frame </mP>"));
    EXPECT_TRUE(panel.sawStatus("Calibrate cell# 3: waiting for Frame </oC>"));
    EXPECT_NEAR(calibrationTable().get(3).point[0].mesura, 12.91, 1e-12);
}

TEST_F(CalibrationTest, threePoints_noReadyQuestionAndWaitForMP) {
    sim.setCalibrationPoints(3);
    TEC71Calibration cal(panel, settings(3));
    EXPECT_EQ(cal.calibrate("3"), TEC71Calibration::Result::Finished);
    EXPECT_EQ(panel.questions, std::vector<std::string>{"Perform Calibration for Cell 3 ?"});
    EXPECT_EQ(count("sC"), 1);
    EXPECT_TRUE(panel.sawStatus("Calibrate cell# 3: waiting for Frame </mP>"));
}

TEST_F(CalibrationTest, cancelDuringWait_abortsWithTimeoutMessage) {
    sim.setFault(sim::TEC71Sim::Fault::Silent);
    config().EC71_sendFrameLine_nMax = 20;
    // A record stored beforehand shows that an aborted run leaves the old values alone. Points
    // count from 1 here but from 0 in the point array, so this is point[0] below.
    calibrationTable().setPoint(4, 1, TCalibrationPoint::parse("C;20;;;;1.5;;;;"));
    TEC71Calibration cal(panel, settings(1));
    int events = 0;
    panel.onEvents = [&] {
        // The third round of event handling cancels, while calibrate() is still waiting for the
        // silent meter.
        if (++events == 3)
            cal.cancel();
    };
    EXPECT_EQ(cal.calibrate("4"), TEC71Calibration::Result::Aborted);
    EXPECT_EQ(panel.statuses.back(),
              "Calibrate cell# 4: Calibration aborted due to Timeout waiting for Frame <oC>");
    EXPECT_EQ(panel.lastColour, ICalibrationPanel::Colour::Red);
    EXPECT_EQ(panel.errors, std::vector<std::string>{"Timeout during Calibration"});
    EXPECT_FALSE(panel.cancelEnabled);
    EXPECT_EQ(calibrationTable().get(4).point[0].text(), "C;20;;;;1.5;;;;");
    // The last command is the off command for cell 12, not one for cell 4: the abort ends by
    // switching the relays off.
    EXPECT_EQ(host.relays.back(), "12:b6#");
}

TEST_F(CalibrationTest, errorElement_reportsAndKeepsRecord) {
    sim.setCalibrationError("E07");
    TEC71Calibration cal(panel, settings(1));
    EXPECT_EQ(cal.calibrate("2"), TEC71Calibration::Result::MeterError);
    EXPECT_EQ(panel.errors, std::vector<std::string>{"Calibration finished with error [E07]"});
    EXPECT_EQ(panel.statuses.back(), "Calibrate cell# 2: Calibration finished with error [E07]");
    EXPECT_EQ(panel.lastColour, ICalibrationPanel::Colour::Red);
    EXPECT_EQ(count("cF"), 0);
    // The table is not cleared in SetUp; this check relies on no test of this fixture storing a
    // result for cell 2.
    EXPECT_TRUE(IsNoValue(calibrationTable().get(2).point[0].mesura));
}

TEST_F(CalibrationTest, declinedRefusedOrNotANumber_switchNothing) {
    // Only the first call meets a refusal; the later ones must stop because of the cell text
    // itself.
    panel.answers = {false};
    TEC71Calibration cal(panel, settings(1));
    EXPECT_EQ(cal.calibrate("2"), TEC71Calibration::Result::Declined);
    EXPECT_TRUE(host.relays.empty());
    EXPECT_TRUE(sim.elements().empty());
    EXPECT_FALSE(panel.cancelEnabled);

    EXPECT_EQ(cal.calibrate("13"), TEC71Calibration::Result::Refused);
    EXPECT_EQ(panel.errors, std::vector<std::string>{"Cell 13 is not a configured cell."});
    EXPECT_EQ(cal.calibrate("0"), TEC71Calibration::Result::Refused);
    EXPECT_EQ(cal.calibrate("abc"), TEC71Calibration::Result::NotStarted);
    EXPECT_TRUE(panel.cancelEnabled); // stays enabled, as the button left it
    EXPECT_TRUE(host.relays.empty());
}

TEST_F(CalibrationTest, logicalCellNumber_mapsToPhysicalCell) {
    // The first cell is numbered 101, so 105 is physical cell 105 - 101 + 1 = 5: the relay and the
    // table use 5, the question shows 105.
    TEC71Calibration cal(panel, settings(1, 101));
    EXPECT_EQ(cal.calibrate("105"), TEC71Calibration::Result::Finished);
    EXPECT_EQ(host.relays[12], "5:c5#");
    // The 33 characters include the space after 105, so a longer number would not match.
    EXPECT_EQ(panel.questions[0].substr(0, 33), "Perform Calibration for Cell 105 ");
    EXPECT_NEAR(calibrationTable().get(5).point[0].m, 1.0023, 1e-12);
}

TEST(CalibrationRecord, saveAndLoad_withFallbackToCellOne) {
    test::TempDir dir;
    const std::string file = dir.file("OxvinaNT.Ini");
    TCalibrationTable t;
    TCalibrationRecord r1;
    r1.point[0] = TCalibrationPoint::parse("C;21.5;C;25;mS/cm;12.91;%;0.3;1.0023;-0.012");
    r1.canRecSI = "%";
    r1.canRec = 0.5;
    t.set(1, r1);
    {
        TIniFile ini(file);
        t.save(ini, 3, 2);
    }
    const std::string text = test::readFile(file);
    EXPECT_NE(text.find("C1-1=C;21.5;C;25;mS/cm;12.91;%;0.3;1.0023;-0.012"), std::string::npos);
    // A cell without data is still written, as ten empty fields with nine separators.
    EXPECT_NE(text.find("C2-1=;;;;;;;;;"), std::string::npos);
    EXPECT_NE(text.find("C1-canRec=%;0.5"), std::string::npos);

    // Cell 5 has no entry of its own: it takes cell 1's; an empty entry does the same.
    test::writeFile(file, "[EC71-CalibrationData]\nC1-1=C;21,5;C;25;mS/cm;12.91;%;0.3;---;-0.012\nC2-1=\n"
                          "C3-1=K;20\nC3-canRec=ppm;x\n");
    TIniFile ini(file);
    TCalibrationTable u;
    u.load(ini, 5, 1);
    // The file has "21,5" here: a decimal comma is read like a point.
    EXPECT_NEAR(u.get(5).point[0].temp, 21.5, 1e-12);
    EXPECT_TRUE(IsNoValue(u.get(5).point[0].m)); // "---" is no value
    EXPECT_EQ(u.get(2).point[0].text(), u.get(1).point[0].text());
    // An entry that is only partly filled is kept as it is, its missing fields empty; cell 1's
    // values do not fill the gaps.
    EXPECT_EQ(u.get(3).point[0].text(), "K;20;;;;;;;;");
    EXPECT_TRUE(u.get(3).canRecSI.empty()); // canRec is read with two points only
    u.load(ini, 5, 2);
    EXPECT_EQ(u.get(3).canRecSI, "ppm");
    // The unit and the number are read separately: "x" is no number, yet "ppm" is kept.
    EXPECT_TRUE(IsNoValue(u.get(3).canRec));
    // More points than a record can use are cut down to three.
    EXPECT_EQ(UsableCalibrationPoints(7), 3);
    // A cell number beyond the table is turned down with false.
    EXPECT_FALSE(u.set(121, r1));
}

} // namespace
} // namespace oxv
