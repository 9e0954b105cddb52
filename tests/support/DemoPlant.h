// The demo plant (sim/plants/demo12.ini: 12 cells on two data devices, a case control and a CO2
// device) for the tests that run a controller on the simulated plant. Header only: it needs the
// simulator, which only such tests link.
#pragma once

#include "SimBackend.h"
#include "SimPlant.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace oxv::test {

// Loads the demo plant into plant and makes it the plant of every "sim" backend made from now on
// (until the process state is reset after the test): the plant outlives the controllers the test
// stops, crashes and starts again, and keeps the ground truth. With a home, its OxvinaNT.Ini
// becomes the demo plant's settings followed by extraIni.
inline ::testing::AssertionResult useDemoPlant(const std::shared_ptr<sim::TSimPlant>& plant,
                                               const TempHome* home = nullptr,
                                               const std::string& extraIni = std::string()) {
    std::string error;
    if (!plant->load(sourceFile("sim/plants/demo12.ini"), &error))
        return ::testing::AssertionFailure() << "the demo plant does not load: " << error;
    sim::RegisterSimBackend(plant);
    if (home)
        home->writeDemoPlantIni(extraIni);
    return ::testing::AssertionSuccess();
}

} // namespace oxv::test
