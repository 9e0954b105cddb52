// oxvina-tool sim-plant: the simulated plant of a plant description as a process of its own, in real
// time, serving its devices on a Unix socket to the emulated FT232R bridges until it is stopped
// (SIGINT, SIGTERM or the request "quit"); and, with --tell, one request to a running plant (a
// scenario event, or its ground truth) with the answer printed. The requests: sim/PlantServer.h.
#include "ToolCommands.h"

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
    std::string plantFile, socketPath, request;
    bool haveTell = false;
    const auto& a = ctx.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--socket" && i + 1 < a.size()) {
            socketPath = a[++i];
        } else if (a[i] == "--tell" && i + 1 < a.size()) {
            request = a[++i];
            haveTell = true;
        } else if (!a[i].empty() && a[i][0] == '-') {
            std::fprintf(stderr, "sim-plant: unknown option %s\n", a[i].c_str());
            return 2;
        } else if (plantFile.empty()) {
            plantFile = a[i];
        } else {
            std::fprintf(stderr, "sim-plant: unexpected argument %s\n", a[i].c_str());
            return 2;
        }
    }
    if (socketPath.empty()) {
        std::fputs("sim-plant: --socket PATH is needed\n", stderr);
        return 2;
    }
    if (haveTell) {
        if (!plantFile.empty()) {
            std::fputs("sim-plant: --tell speaks to a running plant; give no plant file\n", stderr);
            return 2;
        }
        return tell(socketPath, request);
    }
    if (plantFile.empty()) {
        std::fputs("sim-plant: a plant description (PLANT.ini) is needed\n", stderr);
        return 2;
    }
    return serve(plantFile, socketPath);
}

oxv::tool::Registrar reg({"sim-plant",
                          "sim-plant PLANT.ini --socket PATH  the plant as a process of its own (--socket "
                          "PATH --tell REQUEST: steer it)",
                          runSimPlant});

} // namespace
