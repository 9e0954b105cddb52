/*
 * Sends literal command strings through bridge handles to a simulated plant and compares the bytes
 * that come back with the plant's own record of what happened. The fixture loads a fresh demo
 * plant for each test; openSerial gives a handle at a chosen line speed, and ask writes a command,
 * moves the manual clock on and reads. Time passes for the devices only as that clock is moved, so
 * days of 3 s tacts run at once and counts can be checked exactly. The later tests reach a plant
 * through CreateBackend, or swap in another one with CO2 measurement.
 */
#include "Backends.h"
#include "SimBackend.h"
#include "UsbTestSupport.h"

#include <bitset>
#include <cmath>

using namespace oxv;
using namespace oxv::usb;
using namespace oxv::sim;

namespace {
const char* kDemo = OXV_SOURCE_DIR "/sim/plants/demo12.ini";
}

// Talks to the plant's bus directly with literal byte strings.
class SimTest : public oxv::test::UsbFixture {
protected:
    void SetUp() override {
        UsbFixture::SetUp();
        std::string error;
        ASSERT_TRUE(plant->load(kDemo, &error)) << error;
    }
    // Walks the listed bridges until the serial matches, because open takes an index, and an index
    // shifts when a bridge is absent. Returns 0 when the serial isn't listed. The speed must suit
    // the device, otherwise it doesn't answer: 115200 for the data devices, 9600 for the others.
    FtHandle openSerial(const std::string& serial, int baud) {
        std::string s, d;
        long l = 0;
        for (int i = 0; plant->listed(i, s, d, l); ++i)
            if (s == serial) {
                FtHandle h = 0;
                EXPECT_EQ(plant->open(i, h), FT_OK);
                plant->setBaud(h, baud);
                return h;
            }
        return 0;
    }
    // Writes the command and returns what arrived after the answer delay.
    std::string ask(FtHandle h, const std::string& cmd) {
        int n = 0;
        EXPECT_EQ(plant->write(h, cmd.data(), static_cast<int>(cmd.size()), n), FT_OK);
        // Each question therefore costs 5 ms of plant time, which adds up in tests that stop
        // exactly at a tact. An empty result means that nothing arrived within this time.
        clk.advanceMs(5);
        char buf[5000];
        int got = 0;
        plant->read(h, buf, sizeof buf, got);
        return std::string(buf, static_cast<std::size_t>(got));
    }
    FtHandle data1() { return openSerial("OXV12D01", 115200); }

    // Shared, because a registered backend can hold the same plant, and replaceable: openSerial
    // and ask work on whatever plant this points to.
    std::shared_ptr<TSimPlant> plant = std::make_shared<TSimPlant>();
};

TEST_F(SimTest, demoPlant_enumeratedInFileOrder) {
    EXPECT_EQ(plant->count(), 4);
    // Tests that call open(0) rely on this order to get OXV12D01.
    EXPECT_EQ(plant->serials(), (std::vector<std::string>{"OXV12D01", "OXV12D02", "OXV12C01", "OXV12G01"}));
}

TEST_F(SimTest, plantFileErrorsAreReported) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"[Plant]\nDevices=0\n", "Devices"},
        {"[Plant]\nDevices=1\n[Device-1]\nType=1\nphysCells=1,6\n", "SerialNr"},
        {"[Plant]\nDevices=1\n[Device-1]\nSerialNr=A\nType=1\nphysCells=1,9\n", "physCells"},
        {"[Plant]\nDevices=1\n[Device-1]\nSerialNr=A\nType=1\nphysCells=1,6\nFaults=Smoke\n", "Smoke"},
    };
    for (const auto& c : cases) {
        oxv::test::writeFile(dir.file("p.ini"), c.text);
        // A new plant for each text, so that nothing from an earlier load can hide or cause an
        // error.
        TSimPlant p;
        std::string error;
        EXPECT_FALSE(p.load(dir.file("p.ini"), &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    TSimPlant p;
    std::string error;
    EXPECT_FALSE(p.load(dir.file("missing.ini"), &error));
}

TEST_F(SimTest, tactCounterAdvancesEveryThreeSecondsOfClockTime) {
    const FtHandle h = data1();
    EXPECT_EQ(ask(h, "S#"), "S=0#");
    clk.advanceMs(8995); // the first question took 5 ms: now exactly 9 s
    EXPECT_EQ(ask(h, "S#"), "S=3#");
    clk.advanceSeconds(86400);
    // A day is 86400 / 3 = 28800 tacts, on top of the 3 already counted.
    EXPECT_EQ(ask(h, "S#"), "S=28803#");
}

TEST_F(SimTest, answersOfTheCommandCatalogue) {
    const FtHandle h = data1();
    struct Case {
        const char* cmd;
        // The rows build on each other: a question reads what the settings above it left, so their
        // order matters. A setting has no answer, which shows as an empty string. "m1" goes out
        // without a "#" and still takes effect, as the next row shows. The whole table takes far
        // less than one 3 s tact at 5 ms a row, so the queue length F3 is still 0.
        const char* answer;
    } cases[] = {
        {"Z#", "Z=OXV/USB V1.4.1#"},
        {"t3=5#", ""},
        {"T3#", "T3=5#"},
        {"a3=1#", ""},
        {"a1=1#", ""},
        {"A#", "A=10#"}, // positions 1 and 3: bits 1 and 3
        {"A3#", "A3=1#"},
        {"T#", "T=0;0;5;0;0;0#"},
        {"h3=2#", ""},
        {"H3#", "H3=2#"},
        {"l2=100#", ""},
        {"L2#", "L2=100#"},
        {"u2=900#", ""},
        {"U2#", "U2=900#"},
        {"C2#", "C2=0#"},
        {"c2=1#", ""},
        {"C2#", "C2=500#"},
        {"i1#", ""},
        {"I#", "I=1#"},
        {"e7#", ""},
        {"E#", "E=7#"},
        {"f1=120#", ""},
        {"F1#", "F1=120#"},
        {"m1", ""},
        {"M#", "M=1#"},
        {"F3#", "F3=0#"},
        {"x#", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ask(h, c.cmd), c.answer) << c.cmd;

    const FtHandle k = openSerial("OXV12C01", 9600);
    EXPECT_EQ(ask(k, "T2#"), "T2=215#");
    const FtHandle g = openSerial("OXV12G01", 9600);
    EXPECT_EQ(ask(g, "c3#"), "");
    EXPECT_EQ(ask(g, "g#"), "");
    EXPECT_EQ(ask(g, "T#"), "T=300;300;300;300;300;300#");
    EXPECT_EQ(ask(g, "T2#"), "T2=300#");
    // withDevice gives access to the device's inner state. The set is copied out, so it must be
    // fetched again after the next command.
    std::set<int> relays;
    plant->withDevice("OXV12G01", [&](TSimDevice& d) { relays = d.relaysOn; });
    EXPECT_EQ(relays, std::set<int>{3});
    ask(g, "b3#");
    plant->withDevice("OXV12G01", [&](TSimDevice& d) { relays = d.relaysOn; });
    EXPECT_TRUE(relays.empty());
}

TEST_F(SimTest, pollAnswer_layoutWithTactsAndDataBlock) {
    const FtHandle h = data1();
    EXPECT_EQ(ask(h, "V1#"), "V1;T;0;0;0;0;0;0;nCC;#"); // no tact reported yet
    ask(h, "t1=10#");
    ask(h, "a1=1#");
    clk.advanceSeconds(3);
    const std::string a = ask(h, "V1#");
    // Compares only the part before the data block, whose fields are checked one by one below. The
    // 10 set with t1 now shows for position 1, since a tact has passed.
    EXPECT_EQ(a.substr(0, a.find("cv=")), "V1;T;10;0;0;0;0;0;nCC;");
    const auto p = a.find("cv=");
    const auto q = a.find('#');
    ASSERT_NE(p, std::string::npos);
    std::string block = a.substr(p + 3, q - p - 3);
    std::vector<std::string> fields;
    // The <= keeps an empty last field: for "a;" the second round starts at s = 2, the size of the
    // block, and still adds "". With < a trailing semicolon would go unnoticed in the field count.
    for (std::size_t s = 0, e; s <= block.size(); s = e + 1) {
        e = block.find(';', s);
        if (e == std::string::npos)
            e = block.size();
        fields.push_back(block.substr(s, e - s));
    }
    ASSERT_EQ(fields.size(), 18u);
    EXPECT_EQ(fields[0], "1");   // tact number
    EXPECT_EQ(fields[4], "AD");  // label
    EXPECT_EQ(fields[5], "500"); // analogue of position 1
    EXPECT_EQ(fields[11], "MAN");
    EXPECT_EQ(fields[12], "100"); // manometer of position 1
}

TEST_F(SimTest, pollAcknowledgeDropsReportedTacts) {
    const FtHandle h = data1();
    clk.advanceSeconds(30);
    EXPECT_EQ(ask(h, "F3#"), "F3=10#");
    ask(h, "V1#");
    clk.advanceSeconds(6); // two more tacts before the acknowledge
    // The acknowledge covers what V1 reported, not what is queued when it arrives: 10 tacts were
    // reported, 2 came later, and 12 - 10 leaves 2. Otherwise tacts that fall between answer and
    // acknowledge would be lost.
    ask(h, "o#");
    EXPECT_EQ(ask(h, "F3#"), "F3=2#");
}

TEST_F(SimTest, queueOfADay_readInChunksOfFifty) {
    const FtHandle h = data1();
    ask(h, "t6=10#");
    ask(h, "a6=1#");
    clk.advanceSeconds(86400);
    EXPECT_EQ(ask(h, "F3#"), "F3=28800#");
    long bits = 0;
    long entries = 0;
    for (int round = 0; round < 2; ++round) {
        const std::string a = ask(h, "O#");
        // "O=", 50 entries of one byte each, and the closing "#".
        ASSERT_EQ(a.size(), 53u);
        ASSERT_EQ(a.substr(0, 2), "O=");
        // Starts behind "O=" and stops before the "#", so only entries are looked at.
        for (std::size_t i = 2; i + 1 < a.size(); ++i) {
            const auto b = static_cast<unsigned char>(a[i]);
            // Bit 6 is set and bit 7 clear in each entry, which keeps it within 64 to 127; "#" is
            // 35.
            EXPECT_TRUE(b >= 64 && b < 128); // never a zero byte nor "#"
            // In a queue entry position n is bit n - 1, unlike the answer to "A#", where position
            // n is bit n.
            bits += (b >> 5) & 1;            // position 6
            ++entries;
        }
        // Without the acknowledge the second round would read the same 50 entries again.
        ask(h, "o#");
    }
    EXPECT_EQ(entries, 100);
    EXPECT_EQ(ask(h, "F3#"), "F3=28700#");
    // With t6=10 position 6 gives at most one impulse in 10 tacts, so at most 10 in 100 entries.
    EXPECT_LE(bits, 10);
}

TEST_F(SimTest, shortChunkFault_partStaysAndComesAgain) {
    const FtHandle h = data1();
    clk.advanceSeconds(300); // 100 entries
    plant->setFault("OXV12D01", TSimFault::ShortChunk, true);
    const std::string first = ask(h, "O#");
    EXPECT_EQ(first.size(), 2u + 40u + 1u);
    // After a short chunk the acknowledge drops nothing, however often it is sent: all 100 entries
    // are still queued.
    ask(h, "o#");
    ask(h, "o#");
    ask(h, "o#");
    plant->setFault("OXV12D01", TSimFault::ShortChunk, false);
    EXPECT_EQ(ask(h, "F3#"), "F3=100#");
    const std::string again = ask(h, "O#");
    EXPECT_EQ(again.size(), 53u);
    // "O=" and the 40 entries of the short answer: the full chunk starts with the same ones, in
    // the same order.
    EXPECT_EQ(again.substr(0, 42), first.substr(0, 42));
}

TEST_F(SimTest, groundTruth_matchesQueueBitsAndModel) {
    const FtHandle h = data1();
    // Cell 6 of the demo plant: 120 mg, 0.8 per day, blank 0.4 mg per day; tact 30 s (v = 10).
    ask(h, "t6=10#");
    ask(h, "a6=1#");
    clk.advanceSeconds(2 * 86400);
    std::vector<unsigned char> queue;
    // The bytes are copied out inside the call, so the counting below works on a snapshot of the
    // two days.
    plant->withDevice("OXV12D01", [&](TSimDevice& d) {
        for (auto b : d.queueBytes())
            queue.push_back(b);
    });
    long bits = 0;
    for (auto b : queue)
        bits += (b >> 5) & 1;
    const long impulses = plant->impulses(6);
    // Three records of the same impulses have to agree: the bits a program would read, the plant's
    // count and the list of times.
    EXPECT_EQ(bits, impulses);
    EXPECT_EQ(static_cast<long>(plant->impulseTimes(6).size()), impulses);
    // 120 * (1 - e^-1.6) is about 95.8 mg, and the blank adds 0.8, together 96.6 mg. Oxygen is
    // given in whole impulses of 0.25 mg, about 386 here, so the delivered amount may differ from
    // the demand by up to one impulse.
    const double demand = 120 * (1 - std::exp(-0.8 * 2)) + 0.4 * 2;
    EXPECT_NEAR(plant->deliveredMg(6), demand, ImpulseMg(10));
    EXPECT_DOUBLE_EQ(plant->deliveredMg(6), impulses * 0.25);
    EXPECT_EQ(plant->impulses(5), 0); // not active in its device
}

TEST_F(SimTest, faults_absentSilentGarbageHalf) {
    FtHandle h = data1();
    plant->setFault("OXV12D01", TSimFault::Silent, true);
    EXPECT_EQ(ask(h, "Z#"), "");
    plant->setFault("OXV12D01", TSimFault::Silent, false);
    plant->setFault("OXV12D01", TSimFault::HalfAnswer, true);
    // The first 8 of the 17 characters, without the closing "#".
    EXPECT_EQ(ask(h, "Z#"), "Z=OXV/US");
    plant->setFault("OXV12D01", TSimFault::HalfAnswer, false);
    plant->setFault("OXV12D01", TSimFault::Garbage, true);
    const std::string g = ask(h, "Z#");
    // As long as the real answer, but with neither "=" nor "#", so a reader finds no end in it.
    EXPECT_EQ(g.size(), 17u);
    EXPECT_EQ(g.find_first_of("=#"), std::string::npos);
    plant->setFault("OXV12D01", TSimFault::Garbage, false);

    plant->setFault("OXV12D01", TSimFault::Absent, true);
    EXPECT_EQ(plant->count(), 3);
    int n = 0;
    // Going absent breaks the open handle at once, and the bridge also drops out of the count.
    EXPECT_EQ(plant->write(h, "Z#", 2, n), FT_IO_ERROR);
    plant->setFault("OXV12D01", TSimFault::Absent, false);
    EXPECT_EQ(plant->write(h, "Z#", 2, n), FT_IO_ERROR); // an old handle stays dead
    // Only a new open reaches the device again, which is why h isn't const in this test.
    h = data1();
    EXPECT_EQ(ask(h, "Z#"), "Z=OXV/USB V1.4.1#");
}

TEST_F(SimTest, openedBridgeCannotBeOpenedTwice_untilClosed) {
    const FtHandle h = data1();
    FtHandle h2 = 0;
    // Index 0 is the bridge that h already holds. The failed open also sets the handle to
    // kBadHandle, so it can't be mistaken for a usable one.
    EXPECT_EQ(plant->open(0, h2), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(h2, kBadHandle);
    EXPECT_EQ(plant->close(h), FT_OK);
    EXPECT_EQ(plant->close(h), FT_INVALID_HANDLE);
    EXPECT_EQ(plant->open(0, h2), FT_OK);
}

TEST_F(SimTest, wrongBaudRate_noAnswer) {
    const FtHandle h = openSerial("OXV12D01", 9600);
    EXPECT_EQ(ask(h, "Z#"), "");
}

TEST_F(SimTest, restart_tactCounterQueueAndUnstoredSettingsGone) {
    const FtHandle h = data1();
    ask(h, "t1=10#");
    // z# stores the settings made so far. t1=10 comes before it and survives the restart; t2=20
    // comes after it and is back at 0. The 10 tacts that pass in the next 30 s are lost from both
    // counter and queue.
    ask(h, "z#");
    ask(h, "t2=20#");
    clk.advanceSeconds(30);
    plant->restart("OXV12D01");
    EXPECT_EQ(ask(h, "S#"), "S=0#");
    EXPECT_EQ(ask(h, "F3#"), "F3=0#");
    EXPECT_EQ(ask(h, "T#"), "T=10;0;0;0;0;0#");
}

TEST_F(SimTest, answerDelay_answerArrivesOnlyAfterIt) {
    plant->withDevice("OXV12D01", [](TSimDevice& d) { d.answerDelayMs = 20; });
    const FtHandle h = data1();
    EXPECT_EQ(ask(h, "S#"), ""); // 5 ms later: not yet
    clk.advanceMs(20);
    // Reads directly instead of calling ask, which would send a second command. The late answer is
    // still delivered, 25 ms after the question.
    char buf[64];
    int got = 0;
    plant->read(h, buf, sizeof buf, got);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got)), "S=0#");
}

TEST_F(SimTest, simBackendChosenByConfiguration) {
    oxv::test::writeFile(dir.file("plant.ini"), "[Plant]\nDevices=1\n[Device-1]\nSerialNr=A1\nType=2\n");
    // PlantFile is a bare name, and the plant file lies in the same directory as OxvinaNT.Ini.
    oxv::test::writeFile(dir.file("OxvinaNT.Ini"), "[FT232R]\nBackend=sim\n[Sim]\nPlantFile=plant.ini\n");
    RegisterSimBackend();
    TIniFile ini(dir.file("OxvinaNT.Ini"));
    std::string error;
    auto backend = CreateBackend(ini, &error);
    ASSERT_TRUE(backend) << error;
    EXPECT_EQ(backend->name(), "sim");
    int count = 0;
    backend->deviceCount(count);
    EXPECT_EQ(count, 1);

    oxv::test::writeFile(dir.file("OxvinaNT.Ini"), "[FT232R]\nBackend=sim\n");
    // Each rewritten file gets a TIniFile of its own, so the new text is what CreateBackend sees.
    TIniFile noPlant(dir.file("OxvinaNT.Ini"));
    EXPECT_FALSE(CreateBackend(noPlant, &error));
    EXPECT_NE(error.find("PlantFile"), std::string::npos);
    oxv::test::writeFile(dir.file("OxvinaNT.Ini"), "[FT232R]\nBackend=usb3\n");
    TIniFile unknown(dir.file("OxvinaNT.Ini"));
    EXPECT_FALSE(CreateBackend(unknown, &error));
}

TEST_F(SimTest, sharedPlant_keepsRunningAcrossBackends) {
    oxv::test::writeFile(dir.file("OxvinaNT.Ini"), "[FT232R]\nBackend=sim\n");
    // The registered plant stands in for a plant file: the configuration names none, which without
    // this plant is refused with an error about PlantFile.
    RegisterSimBackend(plant);
    TIniFile ini(dir.file("OxvinaNT.Ini"));
    std::string error;
    auto first = CreateBackend(ini, &error);
    ASSERT_TRUE(first) << error;
    FtHandle h = 0;
    ASSERT_EQ(first->open(0, h), FT_OK);
    first->close(h);
    // Destroys the backend but not the plant, which the fixture still holds.
    first.reset();
    clk.advanceSeconds(30);
    auto second = CreateBackend(ini, &error);
    ASSERT_TRUE(second) << error;
    ASSERT_EQ(second->open(0, h), FT_OK);
    // The bridge was opened anew and not through openSerial, so its speed has to be set here
    // before the data device answers.
    second->setBaudRate(h, 115200);
    // A handle from the backend also works on the plant itself. 30 s are 10 tacts, counted while
    // no backend existed.
    EXPECT_EQ(ask(h, "S#"), "S=10#");
    RegisterSimBackend(); // back to plants read from files for the other tests
}

TEST_F(SimTest, co2Plant_conductivityFallsWithUptakeAndRelaySelectsCell) {
    auto co2 = std::make_shared<TSimPlant>();
    std::string error;
    ASSERT_TRUE(co2->load(OXV_SOURCE_DIR "/sim/plants/demo12-co2.ini", &error)) << error;
    // From here on openSerial and ask talk to the CO2 plant, so this must come before the first
    // handle is opened.
    plant = co2;
    EXPECT_DOUBLE_EQ(plant->conductivity(6), 12.0);
    const FtHandle h = data1();
    ask(h, "t6=10#");
    ask(h, "a6=1#");
    clk.advanceSeconds(86400);
    // Cell 6 (120 mg, 0.8 per day, blank 0.4 mg per day): one day of demand as CO2 (44/32).
    const double co2Mg = (120 * (1 - std::exp(-0.8)) + 0.4) * 44.0 / 32.0;
    // 66.48 mg of oxygen make 91.41 mg of CO2. The tolerance is far below one impulse because the
    // CO2 follows the demand itself and isn't rounded to whole impulses.
    EXPECT_NEAR(plant->co2Mg(6), co2Mg, 1e-9);
    // 91.41 / 9.7216 is about 9.40, so the conductivity falls from 12.0 to about 2.60.
    EXPECT_NEAR(plant->conductivity(6), 12.0 - co2Mg / 9.7216, 1e-9);
    EXPECT_DOUBLE_EQ(plant->conductivity(5), 12.0); // not active: no uptake
    // The measuring point is the cell whose relay is on, on either CO2 device.
    EXPECT_EQ(plant->selectedCO2Cell(), 0);
    const FtHandle g2 = openSerial("OXV12G02", 9600);
    ask(g2, "c3#");
    // Relay 3 on the second CO2 device is cell 6 + 3 = 9, as the first device covers cells 1 to 6.
    EXPECT_EQ(plant->selectedCO2Cell(), 9);
    // Switched off before the other device's relay goes on, so that one relay at a time decides
    // the selected cell.
    ask(g2, "b3#");
    const FtHandle g1 = openSerial("OXV12G01", 9600);
    ask(g1, "c6#");
    EXPECT_EQ(plant->selectedCO2Cell(), 6);
}
