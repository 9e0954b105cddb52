// Whole-plant scaffolding: a controller started through its full start-up sequence in a fresh home
// directory on the demo plant (demo12), with a manual clock and timers pumped by the test, on a
// plant object that outlives the controller so that stops, crashes and restarts keep the ground
// truth.
#pragma once

#include "Controller.h"
#include "DemoPlant.h"
#include "Oxvina.h"
#include "SimBackend.h"
#include "TempDir.h"
#include "TestClock.h"

#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "Messages.h"
#include "RunState.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace oxv::test {

class PlantController : public ::testing::Test {
protected:
    void SetUp() override {
        // The bridges' workers share the test's thread (a clock branch each), as in "simulate":
        // the same clock times without a thread switch per wait. The threaded test switches it off.
        clk.setInlineWorkers(true);
        ASSERT_TRUE(useDemoPlant(plant, &home, extraIni()));
    }
    void TearDown() override { controller.reset(); }
    virtual std::string extraIni() const { return ""; }

    // Runs the start-up sequence; the timers are pumped by run().
    void startController(const std::string& parameter = "") {
        TStartOptions o;
        o.homeDir = home.path();
        o.startParameter = parameter;
        o.headless = true;
        o.threadedTimers = false;
        o.echoStatus = false;
        o.registerSimBackend = false;
        controller = std::make_unique<TController>(o);
        ASSERT_EQ(controller->start(), TController::StartResult::Started) << controller->error();
    }
    // Clock time passes; the poll timer and the device check fire as they come due.
    void run(double seconds) {
        const std::int64_t end = clk.steadyMs() + static_cast<std::int64_t>(seconds * 1000);
        std::int64_t nextCheck = clk.steadyMs() + config().DeviceCheckTimer_mSec;
        while (clk.steadyMs() < end) {
            clk.advanceMs(250);
            controller->oxvina()->pumpTimers();
            if (clk.steadyMs() >= nextCheck) {
                controller->deviceCheck();
                nextCheck += config().DeviceCheckTimer_mSec;
            }
        }
    }
    // Orderly stop and shutdown, as on SIGTERM.
    void stopController() {
        controller->stop();
        controller->shutdown();
        controller.reset();
    }
    // The plant goes on without a controller.
    void plantRuns(double seconds) {
        clk.advanceSeconds(seconds);
        plant->advance();
    }

    TestClock clk{45356.5};
    TempHome home;
    std::shared_ptr<sim::TSimPlant> plant = std::make_shared<sim::TSimPlant>();
    std::unique_ptr<TController> controller;
};

} // namespace oxv::test
