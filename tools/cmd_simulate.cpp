// oxvina-tool simulate SCENARIO.ini: runs the headless controller against a simulated plant in
// accelerated clock time as the scenario file describes (tools/SimScenario.h): the plant, the
// controller configuration, rows with their cells and start times, the duration, and events at given
// hours: the controller's stops, crashes and starts, device faults, and the operator's actions on
// rows and cells, each applied as the main window applies it. At the end the controller stops in
// order and the tool prints, per cell, the plant's ground truth (impulses since the cell was
// started), the counter of the row's last stored slot and their difference, and checks every row's
// data file on disk against the ground truth slot by slot. Exit status 0 only when every
// difference is 0 and every data file is exact. The run itself is tools/SimRun.h.
//
// oxvina-tool simulate --random SEED [--plant PLANT.ini] [--hours H]: makes a scenario from the seed
// (tools/SimGenerate.h; a plant of its own unless --plant is given), prints it as a scenario file
// and runs it; a failing seed is replayed from the printed text alone.
#include "ToolCommands.h"

#include "SimGenerate.h"
#include "SimRun.h"

#include "StringTools.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace oxv;
namespace fs = std::filesystem;
using tool::digitsOnly;
using tool::Simulation;

int runSimulate(oxv::tool::ToolContext& ctx) {
    TCommandLine grammar("oxvina-tool simulate",
                         "oxvina-tool simulate SCENARIO.ini\n"
                         "       oxvina-tool simulate --random SEED [--plant PLANT.ini] [--hours H]");
    grammar.option("--random", "SEED", "a scenario made from the seed (a whole number)", "a seed")
        .option("--plant", "PLANT.ini", "the plant of the made scenario (default: one of its own)",
                "a plant file")
        .option("--hours", "H", "the made scenario's duration in hours (24)", "a number of hours")
        .positional("SCENARIO.ini", false);
    TParsedArgs args;
    int status = 0;
    if (!tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const bool made = args.has("--random") || args.has("--plant") || args.has("--hours");
    std::string scenarioFile;
    std::string generatedDir;
    if (!args.positionals().empty()) {
        if (made)
            return grammar.fail("a scenario file or --random, not both", 2);
        scenarioFile = args.positionals()[0];
    } else {
        const std::string seedText = args.value("--random");
        const std::string plant = args.value("--plant");
        double hours = 24;
        if (args.has("--hours")) {
            char* end = nullptr;
            const std::string h = args.value("--hours");
            hours = std::strtod(h.c_str(), &end);
            if (h.empty() || *end != '\0' || !(hours > 0) || hours > 24 * 365) {
                std::fprintf(stderr, "simulate: --hours must be a number of hours above 0\n");
                return 2;
            }
        }
        if (!args.has("--random"))
            return grammar.fail("SCENARIO.ini or --random SEED is missing", 2);
        if (!digitsOnly(seedText))
            return grammar.fail("--random takes a whole number, not " + seedText, 2);
        std::string text, error;
        if (!tool::GenerateScenario(static_cast<unsigned>(std::stoul(seedText)), plant, hours, text, error)) {
            std::fprintf(stderr, "simulate: %s\n", error.c_str());
            return 2;
        }
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        std::string tmpl = (fs::temp_directory_path() / "oxvscn-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::fprintf(stderr, "simulate: cannot create a work folder\n");
            return 2;
        }
        generatedDir = tmpl;
        scenarioFile = generatedDir + "/scenario.ini";
        std::string error2;
        if (!WriteFileAtomically(scenarioFile, text, &error2)) {
            std::fprintf(stderr, "simulate: %s\n", error2.c_str());
            return 2;
        }
    }
    Simulation s;
    int rc = 2;
    if (!s.load(scenarioFile))
        std::fprintf(stderr, "simulate: %s\n", s.error.c_str());
    else if ((rc = s.run()) == 2)
        std::fprintf(stderr, "simulate: %s\n", s.error.c_str());
    if (!generatedDir.empty()) {
        std::error_code ec;
        fs::remove_all(generatedDir, ec);
    }
    return rc;
}

oxv::tool::Registrar
    reg({"simulate",
         "simulate SCENARIO.ini | --random SEED [--plant PLANT.ini] [--hours H]   run the headless "
         "controller on a simulated plant and compare counters and data files",
         runSimulate});

} // namespace
