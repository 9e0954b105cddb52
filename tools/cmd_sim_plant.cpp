// oxvina-tool sim-plant: the simulated plant of a plant description as a process of its own, in real
// time, serving its devices on a Unix socket to the emulated FT232R bridges until it is stopped
// (SIGINT, SIGTERM or the request "quit"); and, with --tell, one request to a running plant (a
// scenario event, or its ground truth) with the answer printed. The requests: sim/PlantServer.h.
#include "ToolCommands.h"

#include "CommandLine.h"

#include "PlantServer.h"
#include "PlantWire.h"
#include "SimPlant.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

int tell(const std::string& socketPath, const std::string& request) {
    oxv::sim::wire::TLineSocket socket;
    if (!socket.connect(socketPath)) {
        std::fprintf(stderr, "sim-plant: no plant on %s: %s\n", socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string answer = socket.call(request);
    std::printf("%s\n", answer.c_str());
    return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

int serve(const std::string& plantFile, const std::string& socketPath) {
    auto plant = std::make_shared<oxv::sim::TSimPlant>();
    std::string error;
    if (!plant->load(plantFile, &error)) {
        std::fprintf(stderr, "sim-plant: %s\n", error.c_str());
        return 1;
    }
    // The signals that stop the plant are taken by this thread alone (the server's threads inherit
    // the mask).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    oxv::sim::TPlantServer server(plant);
    if (!server.listen(socketPath, &error)) {
        std::fprintf(stderr, "sim-plant: %s\n", error.c_str());
        return 1;
    }
    server.start();
    std::printf("sim-plant: %zu devices of %s on %s\n", plant->deviceCount(), plantFile.c_str(),
                socketPath.c_str());
    std::fflush(stdout);
    const timespec wait{0, 200 * 1000 * 1000};
    while (!server.stopped()) {
        siginfo_t info;
        if (sigtimedwait(&stopSignals, &info, &wait) > 0)
            server.stop();
    }
    std::printf("sim-plant: stopped\n");
    return 0;
}

int runSimPlant(oxv::tool::ToolContext& ctx) {
    using namespace oxv;
    TCommandLine grammar = tool::CommandGrammar("sim-plant", "[PLANT.ini] --socket PATH [--tell REQUEST]");
    grammar.option("--socket", "PATH", "the plant's Unix socket", "a socket path")
        .notEmpty()
        .option("--tell", "REQUEST", "send one request to the running plant and print its answer",
                "a request")
        .positional("PLANT.ini", false);
    TParsedArgs args;
    int status = 0;
    if (!tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const std::string socketPath = args.value("--socket");
    const std::string plantFile = args.positionals().empty() ? std::string() : args.positionals()[0];
    if (socketPath.empty())
        return grammar.fail("--socket PATH is needed", 2);
    if (args.has("--tell")) {
        if (!plantFile.empty())
            return grammar.fail("--tell speaks to a running plant; give no plant file", 2);
        return tell(socketPath, args.value("--tell"));
    }
    if (plantFile.empty())
        return grammar.fail("a plant description (PLANT.ini) is needed", 2);
    return serve(plantFile, socketPath);
}

oxv::tool::Registrar reg({"sim-plant",
                          "sim-plant PLANT.ini --socket PATH  the plant as a process of its own (--socket "
                          "PATH --tell REQUEST: steer it)",
                          runSimPlant});

} // namespace
