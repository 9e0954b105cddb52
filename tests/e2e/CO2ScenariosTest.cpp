// CO2 on the whole plant: the controller runs a 12-cell row with CO2 on the simulated plant whose
// absorbers lose conductivity as the cells produce CO2, measured by a simulated CDM 210 or by two
// simulated EC71 meters (cells 1-6 and 7-12) on pseudo-terminals. The data file must hold
// conductivities that follow the plant's, and the CO2 of the stored slots must grow.
#include "PlantController.h"

#include "CdmCycle.h"
#include "CdmSim.h"
#include "Conversions.h"
#include "DemoMeters.h"
#include "EC71.h"
#include "EC71Sim.h"
#include "Lifecycle.h"
#include "MeterPort.h"
#include "MuxState.h"
#include "RowList.h"
#include "WinSIO.h"

#include "IniFile.h"
#include "NumTools.h"
#include "StringTools.h"

#include <algorithm>
#include <map>
#include <sstream>

using namespace oxv;
using namespace oxv::test;

namespace {

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ';'))
        out.push_back(field);
    return out;
}

// Before a step that reads, the meter's answer is awaited: the meters answer on threads of their
// own, through pseudo-terminals. A meter that answers is waited for as long as a loaded machine may
// take; one that was made silent is given a moment only (nothing is coming).
void waitAnswer(TComHandle h, bool answers) {
    if (h != kInvalidComHandle)
        test::waitForAnswer(h, 5, answers ? 5000 : 300);
}

class CO2Scenario : public PlantController {
protected:
    void TearDown() override {
        if (controller)
            controller->abandon();
        PlantController::TearDown();
    }

    // The demo home's CO2 set-up on a plant whose cells take up oxygen (and give off CO2) fast, so a
    // few simulated minutes show a clear fall of conductivity.
    void prepare(TDemoCO2 kind) {
        std::string text = readFile(OXV_SOURCE_DIR "/sim/plants/demo12-co2.ini");
        text += "\n[Cell-2]\nUltimateMg=400\nRatePerDay=2\n[Cell-9]\nUltimateMg=300\nRatePerDay=2\n";
        for (int c : {3, 4, 5, 8, 10, 11, 12})
            text += "[Cell-" + std::to_string(c) + "]\nUltimateMg=200\nRatePerDay=2\n";
        writeFile(home.file("plant.ini"), text);
        plant = std::make_shared<sim::TSimPlant>();
        std::string error;
        ASSERT_TRUE(plant->load(home.file("plant.ini"), &error)) << error;
        sim::RegisterSimBackend(plant);
        ASSERT_TRUE(SwitchDemoHomeCO2(home.path(), OXV_SOURCE_DIR "/sim/plants", kind, &error)) << error;
    }

    void start() {
        TStartOptions o;
        o.homeDir = home.path();
        o.headless = true;
        o.demo = true; // starts the demo home's simulated meters
        o.threadedTimers = false;
        o.echoStatus = false;
        o.registerSimBackend = false;
        controller = std::make_unique<TController>(o);
        ASSERT_EQ(controller->start(), TController::StartResult::Started) << controller->error();
        config().DataRoot = home.file("data");
        controller->oxvina()->setParallelPoll(false);
    }

    // A row with CO2 on all 12 cells, one slot a minute.
    void startRow() {
        std::lock_guard lock(rows().mutex());
        TRow& row = *rows().FindByUniqueNr(rows().AddRow(0));
        row.Name = "CO2";
        row.withCO2 = true;
        for (int c = 1; c <= 12; ++c)
            row.AddCell(c, "cell " + IntToText(c), 250, 0, 0, kNoReal, kNoReal, kNoReal);
        row.extDuration = 1;
        row.extDurationUnit = 2;
        row.extInterval = 1;
        row.extIntervalUnit = 0;
        StartRow(row, true);
        for (int i = 1; i <= row.NrCells; ++i)
            StartCell(row, i, -1);
        rowNr = row.UniqueNr;
    }

    // Clock time passes in steps of 250 ms; before a meter's answer is read, it is waited for.
    // The device check runs at its period, as the main loop's timer does.
    void runMeters(double seconds) {
        const std::int64_t end = clk.steadyMs() + static_cast<std::int64_t>(seconds * 1000);
        std::int64_t nextCheck = clk.steadyMs() + config().DeviceCheckTimer_mSec;
        while (clk.steadyMs() < end) {
            clk.advanceMs(250);
            if (clk.steadyMs() >= nextCheck) {
                controller->deviceCheck();
                nextCheck += config().DeviceCheckTimer_mSec;
            }
            const TMuxState& m = muxState();
            const int st = m.NextState.load();
            if (m.NextActivate.load() <= clk.now()) {
                TDemoMeters* meters = controller->demoMeters();
                if (config().CDM_Present && (st == muxst_ReadData || st == muxst_TestReConnect))
                    waitAnswer(cdm().hWinSIO.load(), meters && meters->cdm() && !meters->cdm()->silent());
                if (config().EC71_Present && (st == muxst_ReadData || st == muxst_GetDeviceReadySignal)) {
                    const int meter = EC71_meterForCell(m.cell.load());
                    const auto i = static_cast<std::size_t>(meter - 1);
                    waitAnswer(EC71Meter(meter).handle.load(),
                               meters && i < meters->ec71Count() &&
                                   meters->ec71(i).fault() != sim::TEC71Sim::Fault::Silent);
                }
            }
            controller->oxvina()->pumpTimers();
        }
    }

    // The LF columns of the data file by cell: one conductivity (mS/cm) per slot line.
    std::map<int, std::vector<double>> dataFileLF() {
        std::map<int, std::vector<double>> out;
        std::istringstream in(readFile(home.file("data") + "/" + std::to_string(rowNr) + "/OXVdata.1"));
        std::string line;
        std::getline(in, line);
        const std::vector<std::string> head = splitFields(line);
        while (std::getline(in, line)) {
            const std::vector<std::string> f = splitFields(line);
            for (std::size_t i = 0; i < head.size() && i < f.size(); ++i)
                if (head[i].rfind("LF ", 0) == 0)
                    out[TextToInt(head[i].substr(3))].push_back(TextToInt(f[i]) * 0.000001);
        }
        return out;
    }

    // After a run of several slots: the stored conductivities fall with the plant's (the last one
    // lies between the plant's values about one loop before the end and at the end), and the CO2
    // of the stored slots is positive and grows.
    void expectConductivityFollowsPlant(double loopSeconds) {
        const auto lf = dataFileLF();
        ASSERT_EQ(lf.size(), 12u);
        std::map<int, double> plantNow;
        for (int c = 1; c <= 12; ++c)
            plantNow[c] = plant->conductivity(c);
        std::lock_guard lock(rows().mutex());
        TRow& r = *rows().FindByUniqueNr(rowNr);
        ASSERT_GE(r.iRTV, 5);
        for (int i = 1; i <= r.NrCells; ++i) {
            const int c = r.RowCells[i].CellNr;
            const std::vector<double>& v = lf.at(c);
            ASSERT_EQ(static_cast<int>(v.size()), r.iRTV) << "cell " << c;
            // The start conductivity is the plant's first one (12 mS/cm) less what was lost until the
            // cell's first measurement.
            EXPECT_GT(r.RowCells[i].LF0.r, 11.5) << "cell " << c;
            EXPECT_LE(r.RowCells[i].LF0.r, 12.0 + 1e-9) << "cell " << c;
            // Slots before the cell's first measurement hold no conductivity (stored as -1).
            for (std::size_t s = 1; s < v.size(); ++s) {
                if (v[s - 1] > 0) {
                    EXPECT_LE(v[s], v[s - 1] + 1e-9) << "cell " << c << " slot " << s;
                }
            }
            const double fallPerSecond = (12.0 - plantNow[c]) / (clk.now() - r.Start) / 86400;
            EXPECT_LE(v.back(), plantNow[c] + fallPerSecond * (loopSeconds + 60) + 0.011) << "cell " << c;
            EXPECT_GE(v.back(), plantNow[c] - 0.011) << "cell " << c;
            if (c == 1 || c == 7 || c == 6)
                continue; // blank cells and the slow sample: too little CO2 in minutes to show
            EXPECT_LT(v.back(), r.RowCells[i].LF0.r - 0.05) << "cell " << c;
            double previous = -1;
            for (int s = 1; s <= r.iRTV; ++s) {
                const double co2 = CO2mg(r, i, s);
                if (IsNoValue(co2))
                    continue;
                EXPECT_GE(co2, previous - 1e-9) << "cell " << c << " slot " << s;
                previous = co2;
            }
            EXPECT_GT(CO2mg(r, i, r.iRTV), 0.5) << "cell " << c;
        }
    }

    std::string messageText() {
        std::string all;
        for (const auto& m : messages().FillMessageGrid())
            all += m + "\n";
        return all;
    }

    int rowNr = 0;
};

TEST_F(CO2Scenario, cdmRow_storesFallingConductivityAndGrowingCO2) {
    ASSERT_NO_FATAL_FAILURE(prepare(TDemoCO2::Cdm));
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(config().CDM_Present);
    EXPECT_TRUE(cdm().online.load());
    startRow();
    runMeters(10 * 60);
    // What the cells grid shows in its LF and mg CO2 modes: the live cell values.
    for (int c : {2, 9}) {
        const TCell& cell = cells()[c];
        EXPECT_NEAR(cell.LF.load(), plant->conductivity(c), 0.2) << "cell " << c;
        EXPECT_GT(CO2_ofCell(c, cell.aiCO2.load(), cell.LF.load()), 1.0) << "cell " << c;
        EXPECT_NEAR(cell.T.load(), 23.4, 1e-9) << "cell " << c; // the meter's temperature
    }
    controller->stop();
    expectConductivityFollowsPlant(60);
    // Every cell's relay was switched on its own CO2 device (cells 7-12 on the second one).
    for (const char* serial : {"OXV12G01", "OXV12G02"}) {
        int on = 0;
        plant->withDevice(serial, [&](sim::TSimDevice& d) {
            for (const auto& cmd : d.log)
                on += cmd.size() >= 2 && cmd[0] == 'c';
        });
        EXPECT_GE(on, 6 * 5) << serial;
    }
    controller->shutdown();
    EXPECT_EQ(cdm().hWinSIO.load(), kInvalidComHandle); // the shutdown closed the port
}

TEST_F(CO2Scenario, cdmFallsSilent_isReportedReconnectedAndMeasuresOn) {
    ASSERT_NO_FATAL_FAILURE(prepare(TDemoCO2::Cdm));
    ASSERT_NO_FATAL_FAILURE(start());
    TDemoMeters* meters = controller->demoMeters();
    ASSERT_NE(meters, nullptr);
    ASSERT_NE(meters->cdm(), nullptr);
    startRow();
    runMeters(3 * 60);
    meters->cdm()->setSilent(true);
    runMeters(3 * 60);
    EXPECT_FALSE(cdm().online.load());
    EXPECT_NE(messageText().find("Connection to CDM-Device lost !"), std::string::npos) << messageText();
    meters->cdm()->setSilent(false);
    runMeters(6 * 60);
    EXPECT_TRUE(cdm().online.load());
    EXPECT_NE(messageText().find("Connection to CDM-Device established again !"), std::string::npos)
        << messageText();
    controller->stop();
    // The cells measured again after the reconnect: the last slots follow the plant.
    expectConductivityFollowsPlant(60);
    controller->shutdown();
}

TEST_F(CO2Scenario, twoEC71Meters_storeFallingConductivityAndGrowingCO2) {
    ASSERT_NO_FATAL_FAILURE(prepare(TDemoCO2::EC71));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(EC71Count(), 2);
    EXPECT_TRUE(EC71Meter(1).initialised.load());
    EXPECT_TRUE(EC71Meter(2).initialised.load());
    startRow();
    runMeters(12 * 60);
    controller->stop();
    expectConductivityFollowsPlant(180); // 12 cells take longer than a loop period
    controller->shutdown();
    EXPECT_EQ(EC71Meter(1).handle.load(), kInvalidComHandle); // the shutdown closed the ports
    EXPECT_EQ(EC71Meter(2).handle.load(), kInvalidComHandle);
}

// Two EC71 meters (cells 1-6 and 7-12); the first one falls silent and later answers again. While
// it is away, the second meter's cells go on being measured; its loss is reported once in the
// message list and in the status bar as a device in error, its return once; afterwards its cells
// are measured again.
TEST_F(CO2Scenario, ec71MeterFallsSilent_theOtherMeasuresOnAndLossAndReturnAreReported) {
    ASSERT_NO_FATAL_FAILURE(prepare(TDemoCO2::EC71));
    ASSERT_NO_FATAL_FAILURE(start());
    config().EC71_sendFrameLine_nMax = 30; // a silent meter fails its frames quickly
    config().EC71_maxOfflineCount = 3;
    TDemoMeters* meters = controller->demoMeters();
    ASSERT_NE(meters, nullptr);
    startRow();
    runMeters(4 * 60);
    auto lastReading = [](int from, int to) {
        double last = 0;
        for (int c = from; c <= to; ++c)
            last = std::max(last, cells()[c].lastLFTime.load());
        return last;
    };
    auto count = [&](const std::string& text) {
        const std::string all = messageText();
        int n = 0;
        for (auto p = all.find(text); p != std::string::npos; p = all.find(text, p + 1))
            ++n;
        return n;
    };
    meters->ec71(0).setFault(sim::TEC71Sim::Fault::Silent);
    runMeters(2 * 60);
    const double away = clk.now();
    runMeters(6 * 60);
    EXPECT_FALSE(EC71Meter(1).initialised.load());
    EXPECT_GT(EC71Meter(1).retryAt.load(), 0);
    EXPECT_LT(lastReading(1, 6), away); // its cells skipped
    for (int c = 7; c <= 12; ++c)       // the other meter's cells measured on, each within the last loops
        EXPECT_GT(cells()[c].lastLFTime.load(), clk.now() - 4.0 / 1440) << "cell " << c;
    EXPECT_EQ(count("Connection to CO2-Device lost !"), 1) << messageText();
    EXPECT_EQ(controller->panel().status(TStatusField::DevStatus), "Devices: NOT OK");
    EXPECT_NE(controller->panel().status(TStatusField::Info1).find("(EC71 [1-6])"), std::string::npos)
        << controller->panel().status(TStatusField::Info1);

    meters->ec71(0).setFault(sim::TEC71Sim::Fault::None);
    const double back = clk.now();
    runMeters(6 * 60);
    EXPECT_TRUE(EC71Meter(1).initialised.load());
    EXPECT_EQ(EC71Meter(1).retryAt.load(), 0);
    EXPECT_EQ(count("Connection to CO2-Device lost !"), 1) << messageText();
    EXPECT_EQ(count("Connection to CO2-Device established !"), 1) << messageText();
    EXPECT_EQ(controller->panel().status(TStatusField::DevStatus), "Devices: OK");
    for (int c = 1; c <= 12; ++c)
        EXPECT_GT(cells()[c].lastLFTime.load(), back) << "cell " << c;
    controller->stop();
    controller->shutdown();
}

} // namespace
