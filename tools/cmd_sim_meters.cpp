// oxvina-tool sim-meters: serves simulated conductivity meters on pseudo-terminals and prints the
// configuration lines that point the controller at them.
#include "CdmSim.h"
#include "EC71SampleFrames.h"
#include "EC71Sim.h"
#include "MeterConfig.h"
#include "StringTools.h"
#include "ToolCommands.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The handler does nothing but set this atomic flag. The wait loop in run polls it, so the
// simulators are destroyed by an ordinary return and not from inside a signal handler.
std::atomic<bool> g_stop{false};
void onSignal(int) {
    g_stop = true;
}

int run(oxv::tool::ToolContext& ctx) {
    oxv::TCommandLine grammar("oxvina-tool sim-meters",
                              "oxvina-tool sim-meters cdm|ec71 [--meters N] [--cells N] "
                              "[--lf MS_CM] [--fall PCT_PER_HOUR] [--seconds N]");
    grammar.option("--meters", "N", "EC71 meters, 1-3 (1)", "a number")
        .option("--cells", "N", "cells the EC71 meters measure, 1-120 (12)", "a number")
        .option("--lf", "MS_CM", "conductivity at the start in mS/cm (12)", "a conductivity")
        .option("--fall", "PCT_PER_HOUR", "fall of the conductivity in percent per hour (2)", "a percentage")
        .option("--seconds", "N", "stop after N seconds (0: at Ctrl-C)", "a number")
        .positional("cdm|ec71");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const std::string kind = args.positionals()[0];
    // atoi and atof turn text that is not a number into 0. The range check below refuses 0 for
    // meters, cells and conductivity, while 0 seconds means no time limit and 0 fall means a
    // constant conductivity.
    const int meters = std::atoi(args.value("--meters", "1").c_str());
    const int cells = std::atoi(args.value("--cells", "12").c_str());
    const int seconds = std::atoi(args.value("--seconds", "0").c_str());
    const double lf0 = std::atof(args.value("--lf", "12").c_str());
    const double fall = std::atof(args.value("--fall", "2").c_str());
    if (kind != "cdm" && kind != "ec71")
        return grammar.fail("the meters are cdm or ec71, not " + kind, 2);
    // Also keeps the division of cells by meters below from dividing by zero.
    if (meters < 1 || meters > 3 || cells < 1 || cells > 120 || lf0 <= 0)
        return grammar.fail("--meters takes 1-3, --cells 1-120, --lf a conductivity above 0", 2);

    // Conductivity falls by `fall` percent per hour as the cells absorb CO2; cell n a little lower.
    const auto start = std::chrono::steady_clock::now();
    // Captures copies, so the meters can keep the function without depending on these locals. With
    // the defaults, channel 6 starts at 12 * (1 - 0.002 * 5) = 11.88 mS/cm and after one hour
    // reads 11.88 * 0.98 = 11.64.
    auto model = [=](int channel) {
        const double hours =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 3600;
        return lf0 * (1.0 - 0.002 * (channel - 1)) * std::pow(1.0 - fall / 100.0, hours);
    };

    // Declared outside the branches so that the simulated meters live until run returns; inside
    // them they would be gone before the wait loop starts.
    std::unique_ptr<oxv::sim::TCdmSim> cdm;
    std::vector<std::unique_ptr<oxv::sim::TEC71Sim>> ec71;
    // The heading starts with a semicolon, an INI comment, so the printed text can be pasted as it
    // stands.
    std::printf(
        "; Paste into OxvinaNT.Ini: simulated meters of process %d, present while it runs\n[Oxvina]\n",
        static_cast<int>(::getpid()));
    if (kind == "cdm") {
        cdm = std::make_unique<oxv::sim::TCdmSim>(oxv::sim::TCdmSim::Commands{"I\r", "S\r", "D\r"});
        // This meter's model takes no channel, so it gets the undiminished curve of channel 1.
        cdm->setModel([model] { return model(1); });
        std::fputs(oxv::sim::CdmConfigLines(cdm->portPath()).c_str(), stdout);
    } else {
        std::vector<oxv::sim::EC71MeterPlace> places;
        // Whole cells per meter; the last meter takes the remainder. With 14 cells on 3 meters,
        // per is 4 and the ranges are 1-4, 5-8 and 9-14.
        const int per = cells / meters;
        for (int m = 1; m <= meters; ++m) {
            ec71.push_back(std::make_unique<oxv::sim::TEC71Sim>());
            ec71.back()->setModel(model);
            ec71.back()->setSerialNr("SIM" + std::to_string(m));
            places.push_back({ec71.back()->portPath(), (m - 1) * per + 1, m == meters ? cells : m * per});
        }
        std::fputs(oxv::sim::EC71ConfigLines(places).c_str(), stdout);
        std::printf("\n%s\n", oxv::sim::EC71SampleFrames());
    }
    // Output to a pipe or file is buffered, and without the flush a reader would not see the port
    // paths while the meters run.
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Counted from the same instant as the model's hours, not from the end of the setup.
    const auto end = start + std::chrono::seconds(seconds);
    // Zero or negative seconds switch the deadline off. A signal or the deadline is noticed within
    // about 100 ms.
    while (!g_stop.load() && (seconds <= 0 || std::chrono::steady_clock::now() < end))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

oxv::tool::Registrar
    reg({"sim-meters",
         "sim-meters cdm|ec71 [...]  serve simulated CO2 meters on pseudo-terminals until Ctrl-C", run});

} // namespace
