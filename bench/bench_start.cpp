// The start of the full plant in real time: from the controller's start to the end of its first
// poll, on the simulated plant (120 cells on 20 bridges, four case controls, two CO2 devices) with
// 40 running series of 28 days at one-minute slots (3 cells each). The start-up's device steps run on
// the bridges at the same time, and, as the reference, one device after another; a plain read of
// every file of the home is the floor. Each start runs in a child process of its own on a fresh copy
// of the same home. Prints the medians and the ratios (goal: parallel under 3 s).
// Usage: bench_start [runs]   (default 3 of each)
#include "Controller.h"
#include "FullPlantHome.h"
#include "Oxvina.h"

#include "Clock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace oxv;
namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Every file of the home read whole, in seconds.
double plainRead(const std::string& dir, std::uintmax_t& bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes = 0;
    std::vector<char> buffer(1 << 20);
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            bytes += static_cast<std::uintmax_t>(in.gcount());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// In the child: the controller started in home; seconds until its first poll ended (-1: none in 120 s).
double startOnce(const std::string& home, bool parallel) {
    TStartOptions o;
    o.homeDir = home;
    o.headless = true;
    o.echoStatus = false;
    o.parallelStart = parallel;
    const auto t0 = std::chrono::steady_clock::now();
    const std::int64_t c0 = oxv::clock().steadyMs();
    TController controller(o);
    if (controller.start() != TController::StartResult::Started) {
        std::fprintf(stderr, "bench_start: %s\n", controller.error().c_str());
        return -1;
    }
    while (controller.oxvina()->poll().lastPollMs() < c0) {
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(120))
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    controller.abandon();
    return s;
}

// One start in a child process on a fresh copy of the home; seconds, -1 on failure.
double startInChild(const std::string& pristine, const std::string& runDir, bool parallel) {
    fs::remove_all(runDir);
    fs::copy(pristine, runDir, fs::copy_options::recursive);
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const double s = startOnce(runDir, parallel);
        const ssize_t n = ::write(fds[1], &s, sizeof s);
        ::_exit(n == sizeof s ? 0 : 1);
    }
    ::close(fds[1]);
    double s = -1;
    if (::read(fds[0], &s, sizeof s) != sizeof s)
        s = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const test::TFullPlantRows layout;
    test::TempHome pristine;
    test::TempDir runs_;
    {
        // The home's series measured up to the real time now.
        ManualClock gen(SystemClock().now());
        setClock(&gen);
        test::writeFullPlantIni(pristine);
        test::writeFullPlantRows(pristine, layout);
        std::lock_guard lock(rows().mutex());
        rows().clear();
    }
    setClock(nullptr);
    std::uintmax_t bytes = 0;
    std::vector<double> plain, parallel, sequential;
    for (int r = 0; r < runs; ++r)
        plain.push_back(plainRead(pristine.path(), bytes));
    const std::string runDir = runs_.path() + "/home";
    for (int r = 0; r < runs; ++r) {
        parallel.push_back(startInChild(pristine.path(), runDir, true));
        if (!std::getenv("KEEP"))
            sequential.push_back(startInChild(pristine.path(), runDir, false));
    }
    if (std::getenv("KEEP"))
        fs::copy(runDir, std::getenv("KEEP"), fs::copy_options::recursive);
    fs::remove_all(runDir);
    const bool failed = std::any_of(parallel.begin(), parallel.end(), [](double s) { return s < 0; }) ||
                        std::any_of(sequential.begin(), sequential.end(), [](double s) { return s < 0; });
    const double p = median(parallel), s = median(sequential), f = median(plain);
    std::printf("home: full plant, %d series x %d cells, %.0f days at %.0f-minute slots, %.1f MB in files\n",
                layout.rows, layout.cellsPerRow, layout.days, layout.intervalMinutes,
                static_cast<double>(bytes) / 1e6);
    std::printf("plain read of every file : %8.3f s (median of %d)\n", f, runs);
    std::printf("start to first poll, one device after another: %8.3f s (median of %d)\n", s, runs);
    std::printf(
        "start to first poll, bridges at the same time: %8.3f s (median of %d; goal: under 3 s -> %s)\n", p,
        runs, p < 3.0 ? "met" : "NOT met");
    std::printf(
        "ratio parallel / sequential: %.3f; parallel / plain read: %.0f; sequential / plain read: %.0f\n",
        s > 0 ? p / s : 0.0, f > 0 ? p / f : 0.0, f > 0 ? s / f : 0.0);
    // A start that failed fails the benchmark; a missed goal is only printed (make bench runs on).
    return failed ? 1 : 0;
}
