// The libftdi1 backend end to end: the real libftdi1 over the emulated FT232R bridges (linked into
// this test), which serve the devices of a plant process (oxvina-tool sim-plant). Real time
// throughout: the chips' latency timers and the devices' lines run on the wall clock, and waits for
// the plant process are bounded.
#include "FT232R.h"
#include "PlantProcess.h"

#include "Config.h"
#include "DeviceList.h"
#include "FTD2xx.h"
#include "IniFile.h"
#include "LibFtdiBackend.h"
#include "Protocol.h"
#include "RunState.h"
#include "TempDir.h"
#include "Trace.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace oxv::test {
namespace {

using namespace oxv::usb;

// The rate is that of the device's own line; a bridge set to another rate gets no usable answer
// from it.
struct PlantDevice {
    std::string serial;
    int baud = 115200;
};

// The answer delay of 1 ms is what makes the 5 ms wait in exchange() long enough for an answer to
// begin.
std::string plantIni(const std::vector<PlantDevice>& devices) {
    std::string ini = "[Plant]\nDevices=" + std::to_string(devices.size()) + "\nAnswerDelay(ms)=1\n";
    // Each device gets the next six cells: i = 0 gives 1 to 6, i = 1 gives 7 to 12, and the
    // twentieth device ends at cell 120.
    for (std::size_t i = 0; i < devices.size(); ++i)
        ini += "[Device-" + std::to_string(i + 1) + "]\nSerialNr=" + devices[i].serial +
               "\nType=1\nphysCells=" + std::to_string(6 * i + 1) + ", " + std::to_string(6 * i + 6) +
               "\nBaud=" + std::to_string(devices[i].baud) + "\n";
    return ini;
}

class FtdiPath : public ::testing::Test {
protected:
    // Called by each test with its own devices and not from SetUp. It has to come before the
    // bridges are listed, since the emulated chips find the plant through the environment variable
    // set here.
    void startPlant(const std::vector<PlantDevice>& devices) {
        m_devices = devices;
        writeFile(dir.file("plant.ini"), plantIni(devices));
        ASSERT_TRUE(
            plant.start(OXV_TOOL_BIN, dir.file("plant.ini"), ShortSocketPath(), dir.file("plant.log")))
            << readFile(dir.file("plant.log"));
        ::setenv("OXV_FT232R_PLANT", plant.socket().c_str(), 1);
        traceLog().open(dir.file("trace.Dbg"));
        config() = TConfig{};
        // The counters belong to the process and not to a test, so without the reset the tests
        // that compare absolute numbers would see earlier traffic.
        ft232r::ResetCounters();
    }
    void TearDown() override {
        // The trace file lies in dir, so it is closed while that directory still exists.
        traceLog().close();
        ::unsetenv("OXV_FT232R_PLANT");
    }
    // Opens bridge n (1-based in the last enumeration) and sets its line up.
    FtHandle openBridge(TFtdi& ftdi, int n, int baud) {
        // A failed open is recorded as a test failure, but the handle is returned all the same and
        // the test goes on with it.
        const FtHandle h = ftdi.OpenByIndex(n);
        EXPECT_GT(h, 0) << "bridge " << n;
        EXPECT_TRUE(ftdi.setUpLine(h, baud));
        return h;
    }
    // A command and what came back after the device's delay (the poll's way: clear, write, wait, read).
    static std::string exchange(TFtdi& ftdi, FtHandle h, const std::string& command) {
        // Leftovers of an earlier command are read away first; otherwise they would stand in front
        // of this command's answer.
        ftdi.ReadPending(h);
        ftdi.WriteText(h, command);
        clock().sleepMs(5);
        return ftdi.ReadPending(h);
    }
    std::string trace() const { return readFile(dir.file("trace.Dbg")); }

    // Declared before the plant process, so it is destroyed after it: the process is gone before
    // its ini and log files are removed.
    TempDir dir;
    TPlantProcess plant;
    std::vector<PlantDevice> m_devices;
};

TEST_F(FtdiPath, deviceList_everyBridgeWithItsStrings_openDetachesTheKernelDriverOnce) {
    startPlant({{"FTA01"}, {"FTA02"}, {"FTA03"}});
    auto backend = std::make_shared<TLibFtdiBackend>();
    TFtdi ftdi(*backend);
    ASSERT_EQ(ftdi.get_FTDeviceCount(), 3);
    std::vector<long> locations;
    for (int n = 1; n <= 3; ++n) {
        // Bridges are listed in the order of the plant's sections, counted from 1, while m_devices
        // counts from 0.
        EXPECT_EQ(ftdi.ListSerialNumber(n), m_devices[static_cast<std::size_t>(n - 1)].serial);
        EXPECT_EQ(ftdi.ListDescription(n), "OXV Data Device");
        locations.push_back(ftdi.ListLocID(n));
    }
    EXPECT_NE(locations[0], locations[1]);
    EXPECT_NE(locations[1], locations[2]);

    std::vector<FtHandle> handles;
    for (int n = 1; n <= 3; ++n)
        handles.push_back(openBridge(ftdi, n, 115200));
    const auto c = ft232r::Counters();
    EXPECT_EQ(c.detached, 3) << "ftdi_sio is detached from each bridge on its first open";
    EXPECT_EQ(c.claimRefusedBound, 0);
    // A bridge has one owner at a time: a second open is refused and says so.
    EXPECT_EQ(ftdi.OpenByIndex(1), kBadHandle);
    EXPECT_NE(trace().find("ftdi_usb_open_bus_addr"), std::string::npos) << trace();
    // CloseDevice returns false when the close went well.
    for (FtHandle h : handles)
        EXPECT_FALSE(ftdi.CloseDevice(h));
    // Closed, the bridge opens again.
    const FtHandle again = ftdi.OpenByIndex(1);
    EXPECT_GT(again, 0);
    ftdi.CloseDevice(again);
}

TEST_F(FtdiPath, lineSetUp_deviceAnswersAtItsOwnBaudRateOnly) {
    startPlant({{"FTB01", 115200}, {"FTB02", 9600}});
    auto backend = std::make_shared<TLibFtdiBackend>();
    TFtdi ftdi(*backend);
    ASSERT_EQ(ftdi.get_FTDeviceCount(), 2);
    // Each bridge is tried at its device's rate and at a wrong one. At the wrong rate nothing with
    // the "Z=" prefix can be extracted, so the answer is empty.
    const struct {
        int bridge;
        int lineBaud;
        std::string answer;
    } cases[] = {
        {1, 115200, "OXV/USB V1.4.1"},
        {1, 9600, ""},
        {2, 9600, "OXV/USB V1.4.1"},
        {2, 19200, ""},
    };
    for (const auto& k : cases) {
        const FtHandle h = openBridge(ftdi, k.bridge, k.lineBaud);
        EXPECT_EQ(ExtractAnswer(exchange(ftdi, h, "Z#"), "Z="), k.answer)
            << "bridge " << k.bridge << " at " << k.lineBaud;
        // The next row may use the same bridge, which can be opened again only after this close.
        ftdi.CloseDevice(h);
    }
}

TEST_F(FtdiPath, pollAndReadBack_ofOneDevice_overTheEmulatedChip) {
    startPlant({{"FTC01"}});
    auto backend = std::make_shared<TLibFtdiBackend>();
    TFtdi ftdi(*backend);
    TProtocol proto(ftdi);
    ASSERT_EQ(ftdi.get_FTDeviceCount(), 1);
    const FtHandle h = openBridge(ftdi, 1, 115200);
    // Two tacts of the device (3 s each) in its queue.
    ASSERT_TRUE(waitUntil(
        "the device's tacts", [&] { return std::atoi(proto.getAnswer(h, "S#", "S=").c_str()) >= 2; },
        realTime()));

    const std::string report = exchange(ftdi, h, "V1#");
    EXPECT_NE(report.find(";nCC;cv="), std::string::npos) << report;
    EXPECT_EQ(report.back(), '#') << report;

    const int queued = std::atoi(proto.getAnswer(h, "F3#", "F3=").c_str());
    ASSERT_GE(queued, 2);
    // "O#" hands out the queued bytes without removing them; only the "o#" below does that, so a
    // part lost on the way could be asked for again.
    const std::string part = proto.getAnswer(h, "O#", "O=");
    // A tact takes at least one byte, so the part cannot be shorter than the number of queued
    // tacts.
    ASSERT_GE(static_cast<int>(part.size()), queued) << "every queued tact in the part";
    for (unsigned char b : part)
        EXPECT_EQ(b & 0x40, 0x40) << "a queue byte has bit 6 set";
    ftdi.WriteText(h, "o#");
    // Compared with the old count and not with 0, because the device runs in real time and may
    // queue a new tact in between.
    EXPECT_LT(std::atoi(proto.getAnswer(h, "F3#", "F3=").c_str()), queued) << "the part is committed";
    ftdi.CloseDevice(h);
}

TEST_F(FtdiPath, answerInSeveralPackets_isReadToItsEnd) {
    startPlant({{"FTD01", 115200}, {"FTD02", 38400}, {"FTD03", 115200}, {"FTD04", 115200}});
    // The arguments are the serial, the number of parts and the pause between them in
    // milliseconds. The baud rate of 38400 slows FTD02 down without a split.
    ASSERT_EQ(plant.tell("split FTD03 3 12"), "ok");
    ASSERT_EQ(plant.tell("split FTD04 2 25"), "ok");
    auto backend = std::make_shared<TLibFtdiBackend>();
    TFtdi ftdi(*backend);
    ASSERT_EQ(ftdi.get_FTDeviceCount(), 4);
    const struct {
        int bridge;
        int baud;
        long minDataPackets; // packets with data that carried the answer
        bool pauseInAnswer;  // status-only packets came between its parts
    } cases[] = {
        {1, 115200, 2, false}, // longer than one packet's 62 bytes
        {2, 38400, 3, false},  // a slow line: the answer trickles in over many latency periods
        {3, 115200, 3, true},  // three parts 12 ms apart
        {4, 115200, 2, true},  // two parts 25 ms apart
    };
    // After its first tact (3 s) a device's report is a long one (its tact, readings and manometers).
    {
        const FtHandle h = openBridge(ftdi, 1, 115200);
        TProtocol proto(ftdi);
        // Only the first bridge is asked. The four devices are served by one plant process started
        // before, so the wait is taken to cover the other three as well.
        ASSERT_TRUE(waitUntil(
            "the device's tacts", [&] { return std::atoi(proto.getAnswer(h, "S#", "S=").c_str()) >= 1; },
            realTime()));
        ftdi.CloseDevice(h);
    }
    for (const auto& k : cases) {
        const FtHandle h = openBridge(ftdi, k.bridge, k.baud);
        // The steps of exchange() are written out here so that the counters can be taken right
        // around the final read.
        ftdi.ReadPending(h);
        ftdi.WriteText(h, "V1#");
        // The 5 ms are shorter than the pauses of 12 and 25 ms, so the read begins while later
        // parts are still to come. A read that stopped at the first packet without data would
        // return a cut answer.
        clock().sleepMs(5);
        const auto before = ft232r::Counters();
        const std::string answer = ftdi.ReadPending(h);
        const auto after = ft232r::Counters();
        EXPECT_EQ(answer.rfind("V1;T", 0), 0u) << "bridge " << k.bridge << ": " << answer;
        EXPECT_NE(answer.find(";MAN;"), std::string::npos) << answer;
        EXPECT_EQ(answer.back(), '#') << "bridge " << k.bridge << ": the whole answer, " << answer;
        // The difference counts packets of this read only. An answer of more than 62 bytes needs
        // at least two, since two of a packet's 64 bytes are status.
        EXPECT_GE(after.dataPackets - before.dataPackets, k.minDataPackets) << "bridge " << k.bridge;
        // Status-only packets are demanded only where the plant makes a pause; for the other rows
        // their number is left open.
        if (k.pauseInAnswer) {
            EXPECT_GE(after.statusOnlyPackets - before.statusOnlyPackets, 1) << "bridge " << k.bridge;
        }
        ftdi.CloseDevice(h);
    }
}

TEST_F(FtdiPath, unplugDuringReadBack_failsAsIoError_replugReopenedBySerialAtNewAddress) {
    startPlant({{"FTE01"}, {"FTE02"}});
    writeFile(dir.file("OxvinaNT.Ini"), "[Oxvina]\nFT_Baudrate=115200\n[USB]\nDevices=2\n"
                                        "[USBDevice-1]\nSerialNr=FTE01\nType=1\nphysCells=1, 6\n"
                                        "[USBDevice-2]\nSerialNr=FTE02\nType=1\nphysCells=7, 12\n");
    TIniFile ini(dir.file("OxvinaNT.Ini"));
    // config().load() is not run in this test, so the rate is set directly.
    config().FT_Baudrate = 115200;
    TOXVDeviceList list(std::make_shared<TLibFtdiBackend>());
    list.USB_Init(0);
    list.loadDevices(ini);
    ASSERT_TRUE(list.device(1).online && list.device(2).online);
    EXPECT_EQ(list.device(1).AppName, "OXV/USB V1.4.1");
    auto& proto = list.protocol();
    const FtHandle before = list.device(1).FTHandle.load();
    // At least one tact must be queued before the unplugging, or the check at the end that the
    // queue survived would prove nothing.
    ASSERT_TRUE(waitUntil(
        "the device's tacts", [&] { return std::atoi(proto.getAnswer(before, "F3#", "F3=").c_str()) >= 1; },
        realTime()));
    const std::string devicesBefore = plant.tell("devices");

    // The read-back runs (a part asked, read, asked again) while the bridge is pulled.
    std::atomic<bool> failed{false};
    std::atomic<int> parts{0};
    std::thread reader([&] {
        for (int i = 0; i < 2000 && !failed; ++i) {
            int got = 0;
            char buf[256];
            if (list.backend().readQueued(before, buf, sizeof buf, got) != FT_OK) {
                failed = true;
                break;
            }
            int written = 0;
            if (list.backend().write(before, "O#", 2, written) != FT_OK)
                failed = true;
            ++parts;
        }
    });
    // The bridge is pulled only after three exchanges, so that the loss falls into running traffic
    // and not before its start.
    ASSERT_TRUE(waitUntil(
        "three read-back exchanges", [&] { return parts.load() >= 3; }, realTime()));
    ASSERT_EQ(plant.tell("unplug FTE01"), "ok");
    reader.join();
    EXPECT_TRUE(failed) << "the read-back meets the unplugged bridge";
    EXPECT_GE(ft232r::Counters().noDevice, 1);
    EXPECT_NE(trace().find("the bridge is gone"), std::string::npos) << trace();
    // The reader went straight to the backend. This command goes through the protocol, and the
    // device's error code is looked at after it.
    EXPECT_EQ(proto.getAnswer(before, "Z#", "Z="), "");
    EXPECT_NE(list.device(1).errorCode.load(), 0) << "the device is marked";
    EXPECT_EQ(list.ftdi().get_FTDeviceCount(), 1) << "gone from the list";

    ASSERT_EQ(plant.tell("replug FTE01"), "ok");
    EXPECT_NE(plant.tell("devices"), devicesBefore) << "a new address";
    // The device keeps the number of its bridge entry while the bridge is away; the serial finds
    // the bridge at its new address.
    list.USB_ReOpen(list.device(1).iUSBDeviceList, "FTE01");
    const FtHandle after = list.device(1).FTHandle.load();
    ASSERT_GT(after, 0);
    EXPECT_NE(after, before);
    EXPECT_EQ(proto.getAnswer(after, "Z#", "Z="), "OXV/USB V1.4.1");
    // The queue is kept in the device and not in the bridge, so pulling the bridge does not empty
    // it.
    EXPECT_GE(std::atoi(proto.getAnswer(after, "F3#", "F3=").c_str()), 1) << "the queue kept its tacts";
    // The other bridge never noticed.
    EXPECT_EQ(proto.getAnswer(list.device(2).FTHandle.load(), "Z#", "Z="), "OXV/USB V1.4.1");
    // The handles are closed while the list and its backend still exist.
    list.closeHandles();
}

TEST_F(FtdiPath, twentyBridges_polledConcurrently_eachOnItsOwnLock) {
    std::vector<PlantDevice> devices;
    for (int d = 1; d <= 20; ++d)
        devices.push_back({"FTF" + std::to_string(100 + d)});
    startPlant(devices);
    auto backend = std::make_shared<TLibFtdiBackend>();
    TFtdi ftdi(*backend);
    ASSERT_EQ(ftdi.get_FTDeviceCount(), 20);
    std::vector<FtHandle> handles;
    for (int n = 1; n <= 20; ++n)
        handles.push_back(openBridge(ftdi, n, 115200));
    // The workers only count their results; the checks follow after the join, on the test's own
    // thread.
    std::atomic<int> good{0}, bad{0};
    std::vector<std::thread> workers;
    constexpr int kRounds = 4;
    // Each worker has its own TProtocol and its own handle, and they share one TFtdi. The number n
    // is captured by value because the loop changes it while the threads start.
    for (int n = 0; n < 20; ++n)
        workers.emplace_back([&, n] {
            TProtocol proto(ftdi);
            for (int r = 0; r < kRounds; ++r) {
                const std::string report = exchange(ftdi, handles[static_cast<std::size_t>(n)], "V1#");
                // The prefix is tested first, so back() is never called on an empty report.
                const bool ok =
                    report.rfind("V1;T", 0) == 0 && report.back() == '#' &&
                    proto.getAnswer(handles[static_cast<std::size_t>(n)], "Z#", "Z=") == "OXV/USB V1.4.1";
                ++(ok ? good : bad);
            }
        });
    // Meanwhile the bus is listed again (the device check's way) without stopping the transfers.
    EXPECT_EQ(ftdi.get_FTDeviceCount(), 20);
    for (auto& w : workers)
        w.join();
    // Each worker counts every round as good or bad, so 20 workers with 4 rounds must give 80 good
    // ones.
    EXPECT_EQ(good.load(), 20 * kRounds);
    EXPECT_EQ(bad.load(), 0);
    // With one lock for the whole backend no two transfers could run at once and this number would
    // stay at 1.
    EXPECT_GE(ft232r::Counters().mostTransfersAtOnce, 2) << "the bridges' transfers overlap";
    for (FtHandle h : handles)
        EXPECT_FALSE(ftdi.CloseDevice(h));
}

} // namespace
} // namespace oxv::test
