// The plant process's requests (TPlantServer::answer, on a manual clock without a socket) and the
// process itself (oxvina-tool sim-plant) started, asked and stopped.
#include "PlantServer.h"
#include "PlantWire.h"
#include "UsbTestSupport.h"
#include "Wait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

using namespace oxv;
using namespace oxv::sim;

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the started
// tool inherits the test's environment.
extern char** environ;

namespace {
const char* kDemo = OXV_SOURCE_DIR "/sim/plants/demo12.ini";

// Server and test hold the same plant, so a test can change a device directly and then see the
// effect through a request, or the other way round.
class PlantServerTest : public oxv::test::UsbFixture {
protected:
    void SetUp() override {
        UsbFixture::SetUp();
        std::string error;
        ASSERT_TRUE(plant->load(kDemo, &error)) << error;
        server = std::make_unique<TPlantServer>(plant);
    }
    // The session carries the opened device and its claim from one request to the next; two
    // sessions stand for two clients of one server.
    std::string ask(TPlantServer::Session& s, const std::string& line) { return server->answer(s, line); }
    // The bridge entries of "list" (without the "ok").
    std::vector<std::string> listed() {
        // A session of its own keeps the listing independent of whatever the calling test has
        // opened. An empty answer makes at(0) throw instead of reading past the end.
        TPlantServer::Session s;
        auto w = wire::Words(ask(s, "list"));
        EXPECT_EQ(w.at(0), "ok");
        w.erase(w.begin());
        return w;
    }
    std::shared_ptr<TSimPlant> plant = std::make_shared<TSimPlant>();
    std::unique_ptr<TPlantServer> server;
};

TEST_F(PlantServerTest, list_busPortAddressSerialDescription) {
    const auto l = listed();
    ASSERT_EQ(l.size(), 4u);
    // The fields are bus, port, address, then serial and description. These two travel in hex
    // because a description holds spaces, which would otherwise break the entry into several
    // words.
    EXPECT_EQ(l[0], "1:1:2:" + wire::ToHex("OXV12D01") + ":" + wire::ToHex("OXV Data Device"));
    EXPECT_EQ(l[3], "1:4:5:" + wire::ToHex("OXV12G01") + ":" + wire::ToHex("OXV CO2 Device"));
}

TEST_F(PlantServerTest, bridgeSession_opensClaimsSpeaksAtTheLineSpeed) {
    TPlantServer::Session s, other;
    EXPECT_EQ(ask(s, "claim"), "err nodevice") << "not bound to a device yet";
    EXPECT_EQ(ask(s, "open 1 9"), "err nodevice") << "no device at that address";
    EXPECT_EQ(ask(s, "open 1 2"), "ok");
    EXPECT_EQ(ask(s, "read 10"), "err nodevice") << "not claimed";
    EXPECT_EQ(ask(s, "claim"), "ok");
    // Opening is shared, claiming is not: the second session may bind to the same address, and
    // only its claim is refused.
    EXPECT_EQ(ask(other, "open 1 2"), "ok");
    EXPECT_EQ(ask(other, "claim"), "err busy") << "one owner at a time";
    EXPECT_EQ(ask(s, "baud 115200"), "ok");
    EXPECT_EQ(ask(s, "write " + wire::ToHex("Z#")), "ok");
    // "Z=OXV/USB V1.4.1#" (17 bytes) leaves at 115200 baud, 10 bits a byte (1.5 ms for all of
    // them), starting 1 ms after the command.
    clk.advanceMs(1);
    std::string first;
    // substr(3) drops "ok " before the hex digits. One millisecond at 115200 baud carries about
    // 11.5 bytes, hence 12 of the 17 here; the other five follow in the next read, with nothing
    // lost or repeated between them.
    ASSERT_TRUE(wire::FromHex(ask(s, "read 100").substr(3), first));
    EXPECT_EQ(first.size(), 12u) << "not all at once: " << first;
    clk.advanceMs(5);
    std::string rest;
    ASSERT_TRUE(wire::FromHex(ask(s, "read 100").substr(3), rest));
    EXPECT_EQ(first + rest, "Z=OXV/USB V1.4.1#");
    // The other session is still open on the device, so it can claim straight away without a new
    // "open".
    EXPECT_EQ(ask(s, "release"), "ok");
    EXPECT_EQ(ask(other, "claim"), "ok") << "free again";
}

TEST_F(PlantServerTest, unplugReplug_newAddress_oldSessionDead) {
    TPlantServer::Session s;
    ASSERT_EQ(ask(s, "open 1 3"), "ok");
    ASSERT_EQ(ask(s, "claim"), "ok");
    // Steering requests name their device by serial number and work from any session, here from
    // the very one that holds the claim.
    EXPECT_EQ(ask(s, "unplug OXV12D02"), "ok");
    EXPECT_EQ(listed().size(), 3u);
    EXPECT_EQ(ask(s, "read 10"), "err nodevice");
    EXPECT_EQ(ask(s, "replug OXV12D02"), "ok");
    const auto l = listed();
    ASSERT_EQ(l.size(), 4u);
    // The demo bridges took addresses 2 to 5 at the start, so the next free one is 6. Bus, port
    // and place in the list stay the same.
    EXPECT_EQ(l[1].substr(0, 5), "1:2:6") << "enumerated again at the next free address";
    EXPECT_EQ(ask(s, "read 10"), "err nodevice") << "a handle from before the unplug stays dead";
    EXPECT_EQ(ask(s, "replug OXV12D02"), "ok");
    EXPECT_EQ(listed()[1].substr(0, 5), "1:2:6") << "a bridge on the bus is not plugged in again";
}

TEST_F(PlantServerTest, steeringRequests_answeredOrRefusedWithTheReason) {
    TPlantServer::Session s;
    // All rows run in order on one session that has opened nothing: steering needs no open device,
    // and "write zz" is refused for its digits rather than with "err nodevice". A refusal must not
    // stop the server, which is checked after the loop.
    const struct {
        const char* request;
        const char* answer;
    } cases[] = {
        {"fault OXV12D01 Silent on", "ok"},
        {"fault OXV12D01 Silent off", "ok"},
        {"fault OXV12D01 Absent on", "ok"},
        {"fault OXV12D01 Absent off", "ok"},
        {"absent OXV12C01", "ok"},
        {"back OXV12C01", "ok"},
        {"fault OXV12D01 Sleepy on",
         "err unknown fault Sleepy (Absent, Silent, Garbage, HalfAnswer, ShortChunk)"},
        {"fault OXV12D01 Silent maybe", "err fault needs on or off"},
        {"fault NOPE Silent on", "err no device NOPE"},
        {"unplug NOPE", "err no device NOPE"},
        {"split OXV12D01 3 10", "ok"},
        {"split OXV12D01 0 10", "err split needs SERIAL PARTS GAPMS"},
        {"restart OXV12D02", "ok"},
        {"truth tomorrow", "err truth takes a time: YYYY-MM-DD hh:mm:ss, a day number or now"},
        {"impulses x", "err impulses needs a cell number"},
        {"write zz", "err write needs hex digits"},
        {"dance", "err unknown request: dance"},
        {"", "err empty request"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(ask(s, k.request), k.answer) << k.request;
    EXPECT_FALSE(server->stopped());
    EXPECT_EQ(ask(s, "quit"), "ok");
    EXPECT_TRUE(server->stopped());
}

TEST_F(PlantServerTest, truth_impulsesPerCellUpToATime) {
    // Cell 1 running with tact 1: an impulse whenever its demand allows, at most one a tact.
    plant->withDevice("OXV12D01", [](TSimDevice& d) {
        // Positions count from 1, as the cells do. The large, fast demand makes sure that impulses
        // fall into both halves of the hour.
        d.pos[1].active = true;
        d.pos[1].tact = 1;
        d.pos[1].model.ultimateMg = 1000;
        d.pos[1].model.ratePerDay = 5;
    });
    // Taken before the clock moves, since the later question for half the time is counted from
    // here.
    const TDateTime t0 = clk.now();
    // One hour is 1200 tacts of 3 seconds.
    clk.advanceMs(3600 * 1000);
    TPlantServer::Session s;
    const long all = plant->impulses(1);
    ASSERT_GT(all, 10);
    const auto w = wire::Words(ask(s, "truth"));
    // The "ok" and one word for each of the 12 cells, including those without an impulse, so w[n]
    // belongs to cell n.
    ASSERT_EQ(w.size(), 1u + 12u);
    EXPECT_EQ(w[1], "1=" + std::to_string(all));
    EXPECT_EQ(w[2], "2=0");
    // TDateTime counts in days, so 1800 / 86400 is half an hour. to_string keeps six decimals,
    // less than 0.1 s, which is fine enough against a 3 s tact.
    const auto half = wire::Words(ask(s, "truth " + std::to_string(t0 + 1800 / 86400.0)));
    const long firstHalf = std::atol(half[1].substr(2).c_str());
    EXPECT_GT(firstHalf, 0);
    EXPECT_LT(firstHalf, all);
    const auto times = wire::Words(ask(s, "impulses 1"));
    // The answer is "ok" followed by one time for each impulse, hence the minus one.
    EXPECT_EQ(static_cast<long>(times.size()) - 1, all);
}

// The process: started on a plant file, asked through --tell, stopped by SIGTERM; a second plant on
// the same socket is refused while the first runs.
TEST(PlantProcess, startsTellsAndStops) {
    oxv::test::TempDir dir;
    const std::string sock = dir.file("p.sock");
    // Starts the tool without waiting for it and sends its output to a file. The arguments come by
    // value because the program path is put in front of them, and argv points into these strings
    // until the call is done.
    auto spawn = [&](std::vector<std::string> args, const std::string& out) {
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        posix_spawn_file_actions_addopen(&a, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The actions run in the order they are added: stdout must already be the file when stderr
        // is made a copy of it.
        posix_spawn_file_actions_adddup2(&a, 1, 2);
        args.insert(args.begin(), OXVINA_TOOL_BIN);
        std::vector<char*> argv;
        for (auto& x : args)
            argv.push_back(x.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn(&pid, OXVINA_TOOL_BIN, &a, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&a);
        return pid;
    };
    // Blocks until the process has ended, and also reaps it. Death by a signal gives -1, so the 0
    // expected after SIGTERM shows that the plant caught the signal and ended by itself.
    auto exitCode = [](pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const pid_t plantPid = spawn({"sim-plant", kDemo, "--socket", sock}, dir.file("plant.out"));
    ASSERT_GT(plantPid, 0);
    // The spawn returns before the plant has made its socket, so a --tell sent at once could come
    // too early. This needs the real clock, as the plant is another process that the manual clock
    // doesn't drive.
    ASSERT_TRUE(oxv::test::waitUntil(
        "the plant listens", [&] { return wire::TLineSocket().connect(sock); }, oxv::test::realTime()))
        << oxv::test::readFile(dir.file("plant.out"));
    EXPECT_EQ(
        exitCode(spawn({"sim-plant", "--socket", sock, "--tell", "unplug OXV12D01"}, dir.file("t1.out"))), 0);
    EXPECT_EQ(exitCode(spawn({"sim-plant", "--socket", sock, "--tell", "devices"}, dir.file("t2.out"))), 0);
    // An unplugged device stays in the "devices" answer, marked absent, whereas "list" leaves it
    // out.
    EXPECT_NE(oxv::test::readFile(dir.file("t2.out")).find("OXV12D01:2:absent"), std::string::npos)
        << oxv::test::readFile(dir.file("t2.out"));
    EXPECT_EQ(exitCode(spawn({"sim-plant", "--socket", sock, "--tell", "dance"}, dir.file("t3.out"))), 1);
    EXPECT_EQ(exitCode(spawn({"sim-plant", kDemo, "--socket", sock}, dir.file("second.out"))), 1);
    EXPECT_NE(oxv::test::readFile(dir.file("second.out")).find("a plant already serves"), std::string::npos);
    ::kill(plantPid, SIGTERM);
    // Waiting comes first, so that the output file is complete and the socket cleanup is over when
    // they are checked.
    EXPECT_EQ(exitCode(plantPid), 0);
    EXPECT_NE(oxv::test::readFile(dir.file("plant.out")).find("sim-plant: 4 devices of"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(sock)) << "the socket is removed at the stop";
}

} // namespace
