// Scenarios made from a seed ("oxvina-tool simulate --random SEED"): a plant of their own unless
// one is given, rows of 1 minute to 6 hours, and what labs do to a running plant at random times:
// controller stops, crashes (also inside a start-up's read-back and a device check's), downtimes of
// up to 7 days, devices away, silent, answering garbage, half answers or short queue parts (for
// hours, or until the end), rows started while their device is away or created unstarted and
// started later, cells held and continued, cells stopped, rows aborted and deleted. The text is a
// scenario file; with a plant of its own it holds the plant's and the controller's sections too, so
// that it replays from the text alone.
#pragma once

#include "SimScenario.h"

#include <random>
#include <string>

namespace oxv::tool {

// The random draws of a generator: the same seed gives the same draws on every platform.
class TDice {
public:
    explicit TDice(unsigned seed) : m_rng(seed) {}
    double uniform(double a, double b) { return a + (b - a) * (m_rng() / 4294967296.0); }
    // 0..n-1
    int pick(int n) { return n <= 1 ? 0 : static_cast<int>(m_rng() % static_cast<unsigned>(n)); }
    bool chance(double p) { return uniform(0, 1) < p; }

private:
    std::mt19937 m_rng;
};

// 1 to 20 data devices of 1 to 6 cells each with gaps in the cell numbers, 1 to 4 cases with a case
// control each, sometimes CO2 devices on the cells of data devices, random cell models, the
// devices on the bus in an order of their own.
TPlantLayout GeneratePlant(TDice& dice);

// The scenario of a seed: on plantFile (with its controller file beside it, "PLANT-OxvinaNT.Ini")
// when one is given, else on a generated plant written into the scenario. False with a reason.
bool GenerateScenario(unsigned seed, const std::string& plantFile, double hours, std::string& text,
                      std::string& error);

// The controller file that belongs to a plant file: "demo12.ini" -> "demo12-OxvinaNT.Ini".
std::string ControllerFileOf(const std::string& plantFile);

} // namespace oxv::tool
