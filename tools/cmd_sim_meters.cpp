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
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reads the options, creates one cdm simulator or up to three ec71 simulators, and prints
// configuration lines that contain their port paths. All simulators follow the same conductivity
// model, a function of the channel and the time since the start. run owns them and then only
// waits, so the ports last as long as its final loop. This flag is the one thing shared with the
// signal handler, and setting it ends that loop.
std::atomic<bool> g_stop{false};
// Only sets the flag, since very little is allowed inside a signal handler. The clean-up happens
// when run returns.
void onSignal(int) { g_stop = true; }

// Returns the exit status, so callers can write "return usage()".
int usage() {
    std::fputs("Usage: oxvina-tool sim-meters cdm|ec71 [--meters N] [--cells N] [--lf MS_CM] [--fall PCT_PER_HOUR]\n"
               "                                [--seconds N]\n",
               stderr);
    return 2;
}

int run(oxv::tool::ToolContext& ctx) {
    if (ctx.args.empty())
        return usage();
    const std::string kind = ctx.args[0];
    // 0 seconds means no time limit.
    int meters = 1, cells = 12, seconds = 0;
    double lf0 = 12.0, fall = 2.0;
    for (std::size_t i = 1; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        // An option that is the last word has no value, matches no branch below and leads to the
        // usage text.
        const bool hasValue = i + 1 < ctx.args.size();
        if (a == "--meters" && hasValue)
            meters = std::atoi(ctx.args[++i].c_str());
        else if (a == "--cells" && hasValue)
            cells = std::atoi(ctx.args[++i].c_str());
        else if (a == "--lf" && hasValue)
            lf0 = std::atof(ctx.args[++i].c_str());
        else if (a == "--fall" && hasValue)
            fall = std::atof(ctx.args[++i].c_str());
        else if (a == "--seconds" && hasValue)
            seconds = std::atoi(ctx.args[++i].c_str());
        else
            return usage();
    }
    // atoi and atof give 0 for text that is no number, so such a value for meters, cells or
    // conductivity is refused here too.
    if ((kind != "cdm" && kind != "ec71") || meters < 1 || meters > 3 || cells < 1 || cells > 120 || lf0 <= 0)
        return usage();

    // Conductivity falls by `fall` percent per hour as the cells absorb CO2; cell n a little lower.
    const auto start = std::chrono::steady_clock::now();
    // Copies its values, so it does not depend on the variables of run. With 12 mS/cm and 2
    // percent per hour, channel 3 after one hour gives 12 * 0.996 * 0.98 = 11.71.
    auto model = [=](int channel) {
        const double hours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 3600;
        return lf0 * (1.0 - 0.002 * (channel - 1)) * std::pow(1.0 - fall / 100.0, hours);
    };

    std::unique_ptr<oxv::sim::TCdmSim> cdm;
    std::vector<std::unique_ptr<oxv::sim::TEC71Sim>> ec71;
    std::printf("; Paste into OxvinaNT.Ini: simulated meters of process %d, present while it runs\n[Oxvina]\n",
                static_cast<int>(::getpid()));
    if (kind == "cdm") {
        cdm = std::make_unique<oxv::sim::TCdmSim>(oxv::sim::TCdmSim::Commands{"I\r", "S\r", "D\r"});
        // This meter has one value, that of channel 1. The numbers of meters and cells play no
        // part in this branch.
        cdm->setModel([model] { return model(1); });
        std::fputs(oxv::sim::CdmConfigLines(cdm->portPath()).c_str(), stdout);
    } else {
        std::vector<oxv::sim::EC71MeterPlace> places;
        // The division drops the remainder and the last meter takes it: 14 cells on 3 meters give
        // 1-4, 5-8 and 9-14.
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
    // Output to a pipe or file is buffered, so without this a reader would not see the port paths
    // while the tool is waiting.
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const auto end = start + std::chrono::seconds(seconds);
    // Wakes every 100 ms, so a signal or the end of the time limit takes effect after about that
    // long.
    while (!g_stop.load() && (seconds <= 0 || std::chrono::steady_clock::now() < end))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

oxv::tool::Registrar reg({"sim-meters",
                          "sim-meters cdm|ec71 [...]  serve simulated CO2 meters on pseudo-terminals until Ctrl-C",
                          run});

} // namespace
