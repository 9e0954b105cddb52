// The scenarios of "oxvina-tool simulate": scenario files read and checked (every event word with
// its arguments, bad ones named by their key), self-contained scenarios split into the plant and
// the controller's configuration, and the scenarios and plants made from a seed.
#include "SimScenario.h"
#include "SimGenerate.h"

#include "IniFile.h"
#include "SimPlant.h"
#include "StringTools.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace oxv::tool;
using oxv::TIniFile;
using oxv::test::TempDir;
using oxv::test::writeFile;

// A scenario with two rows on the demo plant and the given [Events] lines.
const char* const kHead = "[Simulation]\n"
                          "Plant=plant.ini\n"
                          "Controller=controller.ini\n"
                          "Hours=24\n"
                          "[Row-1]\nCells=1-6\n"
                          "[Row-2]\nName=Second\nCells=7-9,12\nStartCells=none\n";

// Each call overwrites the same scenario.ini, so a loop over cases can share one folder. The plant
// and controller files named in the text are not created here.
bool readScenario(const TempDir& dir, const std::string& text, TScenario& s, std::string& error) {
    writeFile(dir.file("scenario.ini"), text);
    return ReadScenario(dir.file("scenario.ini"), s, error);
}

TEST(SimScenario, everyEventWordIsReadWithItsArguments) {
    // Events without a device leave serial empty, and events without a row or cell leave "" and 0.
    // "continue row-1" is written in lower case on purpose: the section is found regardless of
    // case, and the event carries the name as the section spells it. Cells must belong to the row
    // in kHead, such as 12 in "7-9,12".
    struct Case {
        const char* line;
        TEventKind kind;
        const char* serial;
        const char* row;
        int cell;
    } cases[] = {
        {"1.5 start", TEventKind::Start, "", "", 0},
        {"2 stop", TEventKind::Stop, "", "", 0},
        {"3 crash", TEventKind::Crash, "", "", 0},
        {"4 absent OXV12D01", TEventKind::Device, "OXV12D01", "", 0},
        {"4 back OXV12D01", TEventKind::Device, "OXV12D01", "", 0},
        {"5 silent OXV12D02", TEventKind::Device, "OXV12D02", "", 0},
        {"5 quiet OXV12D02", TEventKind::Device, "OXV12D02", "", 0},
        {"6 garbage OXV12D01", TEventKind::Device, "OXV12D01", "", 0},
        {"6 clean OXV12D01", TEventKind::Device, "OXV12D01", "", 0},
        {"7 half OXV12D01", TEventKind::Device, "OXV12D01", "", 0},
        {"7 whole OXV12D01", TEventKind::Device, "OXV12D01", "", 0},
        {"8 short OXV12D02", TEventKind::Device, "OXV12D02", "", 0},
        {"8 full OXV12D02", TEventKind::Device, "OXV12D02", "", 0},
        {"9 hold Row-1 3", TEventKind::Hold, "", "Row-1", 3},
        {"9.25 continue row-1 3", TEventKind::Continue, "", "Row-1", 3},
        {"10 stopcell Row-2 12", TEventKind::StopCell, "", "Row-2", 12},
        {"11 startcell Row-2 8", TEventKind::StartCell, "", "Row-2", 8},
        {"12 startall Row-2", TEventKind::StartAll, "", "Row-2", 0},
        {"13 abort Row-1", TEventKind::Abort, "", "Row-1", 0},
        {"14 delete Row-2", TEventKind::Delete, "", "Row-2", 0},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        TScenario s;
        std::string error;
        // The key x is arbitrary; the kind of event comes from the value. Reading has to succeed
        // although no plant.ini or controller.ini exists in the folder.
        ASSERT_TRUE(readScenario(dir, std::string(kHead) + "[Events]\nx=" + c.line + "\n", s, error))
            << c.line << ": " << error;
        // Must hold before events[0] is touched.
        ASSERT_EQ(s.events.size(), 1u) << c.line;
        const TScenarioEvent& e = s.events[0];
        EXPECT_EQ(e.kind, c.kind) << c.line;
        EXPECT_EQ(e.serial, c.serial) << c.line;
        EXPECT_EQ(e.row, c.row) << c.line;
        EXPECT_EQ(e.cell, c.cell) << c.line;
    }
}

TEST(SimScenario, deviceWordsSwitchTheirFaultOnAndOff) {
    using oxv::sim::TSimFault;
    // The words come in pairs on the same fault: the first switches it on, the second off. "short"
    // and "full", for example, both mean ShortChunk, with true and false.
    const std::map<std::string, std::pair<TSimFault, bool>> expected{
        {"absent", {TSimFault::Absent, true}},    {"back", {TSimFault::Absent, false}},
        {"silent", {TSimFault::Silent, true}},    {"quiet", {TSimFault::Silent, false}},
        {"garbage", {TSimFault::Garbage, true}},  {"clean", {TSimFault::Garbage, false}},
        {"half", {TSimFault::HalfAnswer, true}},  {"whole", {TSimFault::HalfAnswer, false}},
        {"short", {TSimFault::ShortChunk, true}}, {"full", {TSimFault::ShortChunk, false}},
    };
    ASSERT_EQ(DeviceWords().size(), expected.size());
    for (const TDeviceWord& w : DeviceWords()) {
        // Stops at an unknown word, as expected.at would throw for it.
        ASSERT_TRUE(expected.count(w.word)) << w.word;
        EXPECT_EQ(expected.at(w.word).first, w.fault) << w.word;
        EXPECT_EQ(expected.at(w.word).second, w.on) << w.word;
    }
}

TEST(SimScenario, badEventsAreRejectedNamingTheirKey) {
    // The row cases depend on kHead: cell 3 exists, but in Row-1, so "startcell Row-2 3" shows
    // that a cell is looked up in the row named by the event. "Rows" begins like a section name
    // but is none.
    struct Case {
        const char* line;
        const char* says; // part of the message after "[Events] bad: "
    } cases[] = {
        {"soon start", "must begin with a number of hours"},
        {"-1 start", "must begin with a number of hours"},
        {"5", "no event after the hours"},
        {"5 hodl Row-1 3", "unknown event \"hodl\""},
        {"5 start now", "\"start\" takes no argument"},
        {"5 absent", "\"absent\" needs the serial number of a device"},
        {"5 short A B", "\"short\" needs the serial number of a device"},
        {"5 hold Row-1", "\"hold\" needs ROW CELL"},
        {"5 continue Row-1 3 4", "\"continue\" needs ROW CELL"},
        {"5 stopcell Row-9 3", "\"Row-9\" is no [Row...] section"},
        {"5 startcell Row-2 3", "\"3\" is no cell of [Row-2] (Cells=7-9,12)"},
        {"5 hold Row-1 x", "\"x\" is no cell of [Row-1]"},
        {"5 startall", "\"startall\" needs ROW"},
        {"5 abort Row-1 3", "\"abort\" needs ROW"},
        {"5 delete Rows", "\"Rows\" is no [Row...] section"},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        TScenario s;
        std::string error;
        // A good event stands before the bad one, so the message has to name the key that is
        // really at fault and not simply the first.
        EXPECT_FALSE(
            readScenario(dir, std::string(kHead) + "[Events]\nok=1 start\nbad=" + c.line + "\n", s, error))
            << c.line;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with these words.
        EXPECT_EQ(error.rfind("[Events] bad: ", 0), 0u) << c.line << " -> " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.line << " -> " << error;
    }
}

TEST(SimScenario, rowsReadTheirCellsAndWhichStart) {
    // Spaces separate cells as commas do, and the list is stored sorted: "3 1 2" gives 1, 2, 3.
    // Cells run from 1 to 120, so "0-3" and "118-121" are refused as a whole instead of being cut
    // to the valid part. StartCells may name just cells of its own row: 7 is not in 1-6.
    struct Case {
        const char* keys;
        bool ok;
        std::vector<int> cells;
        TStartCells start;
        std::vector<int> startList;
        const char* error;
    } cases[] = {
        {"Cells=1-4,7,9-10", true, {1, 2, 3, 4, 7, 9, 10}, TStartCells::All, {}, ""},
        {"Cells=3 1 2\nStartCells=all", true, {1, 2, 3}, TStartCells::All, {}, ""},
        {"Cells=1-6\nStartCells=None", true, {1, 2, 3, 4, 5, 6}, TStartCells::None, {}, ""},
        {"Cells=1-6\nStartCells=3,5-6", true, {1, 2, 3, 4, 5, 6}, TStartCells::Some, {3, 5, 6}, ""},
        {"Cells=1-6\nStartCells=7",
         false,
         {},
         TStartCells::All,
         {},
         "[Row-1] StartCells must be all, none or some"},
        {"Cells=0-3", false, {}, TStartCells::All, {}, "[Row-1] Cells must be cells or ranges"},
        {"Cells=118-121", false, {}, TStartCells::All, {}, "[Row-1] Cells must be cells or ranges"},
        {"Cells=", false, {}, TStartCells::All, {}, "[Row-1] Cells must be cells or ranges"},
        {"Cells=1\nInterval(h)=0", false, {}, TStartCells::All, {}, "[Row-1] Start(h) must be 0 or more"},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        TScenario s;
        std::string error;
        // No [Events] section is given here: a scenario without events is valid.
        const bool ok = readScenario(
            dir, std::string("[Simulation]\nPlant=p.ini\nController=c.ini\n[Row-1]\n") + c.keys + "\n", s,
            error);
        EXPECT_EQ(ok, c.ok) << c.keys << " -> " << error;
        // For a refused scenario the message is all that counts; what s holds after a failure is
        // not looked at.
        if (!c.ok) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.keys << " -> " << error;
            continue;
        }
        ASSERT_EQ(s.rows.size(), 1u);
        EXPECT_EQ(s.rows[0].cells, c.cells) << c.keys;
        EXPECT_EQ(s.rows[0].startCells, c.start) << c.keys;
        // startList is filled just for TStartCells::Some. For All and None it stays empty, and
        // readers have to go by startCells.
        EXPECT_EQ(s.rows[0].startList, c.startList) << c.keys;
    }
}

TEST(SimScenario, aScenarioMayHoldItsPlantAndController) {
    // Two cells on one device, with sections for the cells as well, to show that [Cells] and
    // [Cell-2] go to the plant and not to the controller.
    const std::string plant = "[Plant]\nDevices=1\n[Device-1]\nSerialNr=D1\nType=1\nphysCells=1, 2\n"
                              "[Cells]\nUltimateMg=5\n[Cell-2]\nUltimateMg=0\n";
    const std::string controller = "[Oxvina]\nCells=2\n[FT232R]\nBackend=sim\n[USB]\nDevices=1\n"
                                   "[USBDevice-1]\nSerialNr=D1\nType=1\nphysCells=1, 2\n";
    const std::string rest = "[Row-1]\nCells=1-2\n[Events]\n1=1 crash\n";
    // An empty name and the name of the scenario file itself, also as "./scenario.ini", both mean
    // that the part is inside. In the last case the text still holds plant sections, but
    // Plant=other.ini decides, so plantInside is false.
    struct Case {
        const char* simulation;
        bool ok, plantInside, controllerInside;
        const char* error;
    } cases[] = {
        {"Plant=\nController=\n", true, true, true, ""},
        {"Plant=scenario.ini\nController=./scenario.ini\n", true, true, true, ""},
        {"Plant=other.ini\nController=\n", true, false, true, ""},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        TScenario s;
        std::string error;
        // The comment, [Simulation], the row and the events come before the two parts, so the
        // split must drop what belongs to neither.
        const std::string text =
            "; comment\n[Simulation]\n" + std::string(c.simulation) + "Hours=2\n" + rest + plant + controller;
        ASSERT_EQ(readScenario(dir, text, s, error), c.ok) << c.simulation << error;
        EXPECT_EQ(s.plantInside, c.plantInside) << c.simulation;
        EXPECT_EQ(s.controllerInside, c.controllerInside) << c.simulation;
        std::string p, k;
        SplitScenarioText(text, p, k);
        // Compared as whole texts: the split has to keep the sections, keys and line ends as
        // written. It goes by the sections alone, so the plant text is returned in the case with
        // Plant=other.ini too.
        EXPECT_EQ(p, plant);
        EXPECT_EQ(k, controller);
    }
    TScenario s;
    std::string error;
    // An empty name needs the sections to go with it. This text has no plant sections; the one
    // below has them but lacks those of the controller.
    EXPECT_FALSE(readScenario(dir, "[Simulation]\nPlant=\nController=c.ini\n" + rest, s, error));
    EXPECT_EQ(error.rfind("[Simulation] Plant is empty", 0), 0u) << error;
    EXPECT_FALSE(readScenario(dir, "[Simulation]\nPlant=p.ini\nController=\n" + rest + plant, s, error));
    EXPECT_EQ(error.rfind("[Simulation] Controller is empty", 0), 0u) << error;
}

TEST(SimScenario, cellListsAreWrittenShortAndReadBack) {
    // Neighbours are joined even when there are just two, 10 and 11 to "10-11", while 5, 7, 9 stay
    // single. The last list ends at 120, the highest cell.
    const std::vector<std::vector<int>> lists{{1}, {1, 2, 3, 4, 7}, {5, 7, 9}, {10, 11, 13, 14, 15, 120}};
    const std::vector<std::string> texts{"1", "1-4,7", "5,7,9", "10-11,13-15,120"};
    for (std::size_t i = 0; i < lists.size(); ++i) {
        EXPECT_EQ(CellListText(lists[i]), texts[i]);
        std::vector<int> back;
        // Writing and reading must be inverse to each other, as generated scenarios store their
        // cells as text and are read back.
        ASSERT_TRUE(ParseCellList(texts[i], back));
        EXPECT_EQ(back, lists[i]);
    }
}

// ---- generated plants --------------------------------------------------------------------

TEST(SimGenerate, plantsHaveOneToSixCellsPerDeviceWithGapsAndNoCellTwice) {
    // minDevices starts above the limit of 20 devices checked below, so the first plant replaces
    // it.
    int withGaps = 0, withCO2 = 0, cases4 = 0, maxDevices = 0, minDevices = 99;
    std::set<int> sizes;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // The dice get nothing but the seed, so the same 300 plants come up in each run and the
        // totals at the end do not vary by chance.
        TDice dice(seed);
        const TPlantLayout p = GeneratePlant(dice);
        ASSERT_EQ(PlantProblem(p), "") << "seed " << seed;
        const auto data = p.dataDevices();
        // Also needed for *cells.rbegin() below, which must not be used on an empty set.
        ASSERT_GE(data.size(), 1u);
        ASSERT_LE(data.size(), 20u);
        maxDevices = std::max(maxDevices, static_cast<int>(data.size()));
        minDevices = std::min(minDevices, static_cast<int>(data.size()));
        std::set<int> cells, caseNrs;
        // 0 stands for "no device before this one", as cells start at 1. Without that, a plant
        // whose first device starts later than cell 1 would count as having a gap.
        int previousEnd = 0;
        bool gap = false;
        for (const TPlantDevice* d : data) {
            const int n = d->to - d->from + 1;
            ASSERT_GE(n, 1) << "seed " << seed;
            ASSERT_LE(n, 6) << "seed " << seed;
            sizes.insert(n);
            // After a device ending at cell 4, one from 5 leaves no gap (5 > 5 is false), but one
            // from 7 does (7 > 5). This relies on dataDevices() giving the devices in rising order
            // of cells.
            gap = gap || (previousEnd > 0 && d->from > previousEnd + 1);
            previousEnd = d->to;
            for (int c = d->from; c <= d->to; ++c)
                ASSERT_TRUE(cells.insert(c).second) << "seed " << seed << ": cell " << c << " twice";
            caseNrs.insert(d->caseNr);
        }
        EXPECT_LE(*cells.rbegin(), 120);
        // cellCount() is the highest cell number and not how many cells have a device: with
        // devices on 1-4 and 7-12 it is 12, although ten cells are there.
        EXPECT_EQ(p.cellCount(), *cells.rbegin());
        // The bool adds 0 or 1, so each plant counts once however many gaps it has.
        withGaps += gap;
        cases4 += caseNrs.size() == 4;
        withCO2 += std::any_of(p.devices.begin(), p.devices.end(),
                               [](const TPlantDevice& d) { return d.type == 3; });
    }
    // Over many seeds the plants cover what labs have.
    EXPECT_EQ(minDevices, 1);
    // The ASSERTs in the loop only set bounds; these checks show that both ends, 1 and 20 devices,
    // and each size from 1 to 6 are really reached.
    EXPECT_EQ(maxDevices, 20);
    EXPECT_EQ(sizes, (std::set<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_GT(withGaps, 30);
    EXPECT_GT(withCO2, 30);
    EXPECT_GT(cases4, 10);
}

TEST(SimGenerate, unsoundPlantsAreNamed) {
    // Sets just the fields the cases differ in. By the messages expected below, type 1 is a data
    // device, 2 a case control and 3 a CO2 device.
    auto dev = [](const char* serial, int type, int caseNr, int from, int to) {
        TPlantDevice d;
        d.serial = serial;
        d.type = type;
        d.caseNr = caseNr;
        d.from = from;
        d.to = to;
        return d;
    };
    // Has no cells of its own, hence 0 to 0. It serves case 1, so a data device in case 2 is left
    // without a control.
    const TPlantDevice control = dev("C1", 2, 1, 0, 0);
    // Each unsound plant breaks one rule. In "CO2 in a gap", G1 covers cells 2-3 while D1 ends at
    // 2, so cell 3 has no data device and is the one named.
    struct Case {
        const char* name;
        std::vector<TPlantDevice> devices;
        const char* problem; // start of the message; "" when sound
    } cases[] = {
        {"sound", {dev("D1", 1, 1, 1, 4), dev("D2", 1, 1, 7, 12), control, dev("G1", 3, 1, 1, 4)}, ""},
        {"overlap", {dev("D1", 1, 1, 1, 6), dev("D2", 1, 1, 6, 8), control}, "cell 6 is on D1 and on D2"},
        {"seven cells", {dev("D1", 1, 1, 1, 7), control}, "data device D1: cells 1-7"},
        {"beyond 120", {dev("D1", 1, 1, 119, 121), control}, "data device D1: cells 119-121"},
        {"serial twice", {dev("D1", 1, 1, 1, 2), dev("D1", 1, 1, 3, 4), control}, "serial number \"D1\""},
        {"case without control",
         {dev("D1", 1, 1, 1, 2), dev("D2", 1, 2, 3, 4), control},
         "case 2 has no case control"},
        {"CO2 in a gap", {dev("D1", 1, 1, 1, 2), control, dev("G1", 3, 1, 2, 3)}, "CO2 device G1: cell 3"},
        {"no data device", {control}, "no data device"},
    };
    for (const Case& c : cases) {
        TPlantLayout p;
        p.devices = c.devices;
        // busOrder holds indexes into devices. Listing each one once keeps the bus order sound, so
        // that the problem reported is the one the case is about.
        for (std::size_t i = 0; i < p.devices.size(); ++i)
            p.busOrder.push_back(static_cast<int>(i));
        const std::string problem = PlantProblem(p);
        // The sound plant needs a comparison of its own: a search for "" at position 0 succeeds
        // with any message, so the prefix check would prove nothing.
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "") << c.name;
        else
            EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.name << " -> " << problem;
    }
}

TEST(SimGenerate, aPlantsControllerConfigurationMatchesItsDevices) {
    // A few fixed seeds are enough here; the shape of the plants is covered over many seeds in the
    // test above.
    for (unsigned seed : {1u, 7u, 42u, 1234u}) {
        TDice dice(seed);
        const TPlantLayout p = GeneratePlant(dice);
        const TempDir dir;
        // Both files are made from the same layout and then read by separate code, so the two
        // writers have to agree on devices, cells and order.
        writeFile(dir.file("plant.ini"), PlantText(p));
        writeFile(dir.file("OxvinaNT.Ini"), ControllerText(p));
        const TIniFile ctl(dir.file("OxvinaNT.Ini"));
        EXPECT_EQ(ctl.readInteger("Oxvina", "Cells", 0), p.cellCount()) << seed;
        EXPECT_EQ(ctl.readString("FT232R", "Backend", ""), "sim");
        ASSERT_EQ(ctl.readInteger("USB", "Devices", 0), static_cast<int>(p.devices.size()));
        for (std::size_t i = 0; i < p.devices.size(); ++i) {
            // Sections are numbered from 1 in the order of p.devices, not in the order of the bus.
            const std::string sec = "USBDevice-" + std::to_string(i + 1);
            const TPlantDevice& d = p.devices[i];
            EXPECT_EQ(ctl.readString(sec, "SerialNr", ""), d.serial) << sec;
            EXPECT_EQ(ctl.readInteger(sec, "Type", 0), d.type) << sec;
            EXPECT_EQ(ctl.readInteger(sec, "Case", 0), d.caseNr) << sec;
            // A case control has no cells of its own, so its physCells is not checked.
            if (d.type != 2) {
                EXPECT_EQ(ctl.readString(sec, "physCells", ""),
                          std::to_string(d.from) + ", " + std::to_string(d.to))
                    << sec;
            }
        }
        // The simulator reads the plant with the same devices, listed in the bus order.
        oxv::sim::TSimPlant sim;
        std::string error;
        ASSERT_TRUE(sim.load(dir.file("plant.ini"), &error)) << error;
        std::vector<std::string> bus;
        // Turns the indexes of busOrder into serial numbers. The simulator must list its devices
        // in this order, which may differ from that of the controller's sections.
        for (int i : p.busOrder)
            bus.push_back(p.devices[static_cast<std::size_t>(i)].serial);
        EXPECT_EQ(sim.serials(), bus) << seed;
        TPlantLayout back;
        // The third reader of the same plant: what it finds must give back the data cells of the
        // layout it was written from.
        ASSERT_TRUE(ReadPlantDevices(dir.file("plant.ini"), back, error)) << error;
        EXPECT_EQ(back.dataCells(), p.dataCells()) << seed;
    }
}

// ---- generated scenarios -----------------------------------------------------------------

TEST(SimGenerate, aSeedGivesOneSelfContainedScenarioThatReadsBack) {
    for (unsigned seed : {3u, 19u, 250u}) {
        std::string text, again, error;
        // An empty plant name asks for a plant made from the seed as well, so the scenario has to
        // carry its plant and controller inside.
        ASSERT_TRUE(GenerateScenario(seed, "", 72, text, error)) << error;
        ASSERT_TRUE(GenerateScenario(seed, "", 72, again, error)) << error;
        // Equal to the last character: a scenario can be made again from its seed, so nothing but
        // the arguments may influence the text.
        EXPECT_EQ(text, again) << "seed " << seed;
        const TempDir dir;
        TScenario s;
        ASSERT_TRUE(readScenario(dir, text, s, error)) << "seed " << seed << ": " << error;
        EXPECT_TRUE(s.plantInside);
        EXPECT_TRUE(s.controllerInside);
        EXPECT_EQ(s.hours, 72);
        std::string plant, controller;
        SplitScenarioText(text, plant, controller);
        writeFile(dir.file("plant.ini"), plant);
        oxv::sim::TSimPlant sim;
        ASSERT_TRUE(sim.load(dir.file("plant.ini"), &error)) << error;
        TPlantLayout devices;
        ASSERT_TRUE(ReadPlantDevices(dir.file("plant.ini"), devices, error)) << error;
        // binary_search below needs this list sorted in rising order.
        const std::vector<int> cells = devices.dataCells();
        // Kept outside the loop over the rows, so a cell is caught when two rows share it and not
        // just when one row names it twice.
        std::set<int> used;
        for (const TScenarioRow& r : s.rows)
            for (int c : r.cells) {
                EXPECT_TRUE(std::binary_search(cells.begin(), cells.end(), c))
                    << "seed " << seed << ": cell " << c;
                EXPECT_TRUE(used.insert(c).second) << "seed " << seed << ": cell " << c << " in two rows";
            }
        const std::vector<std::string> serials = sim.serials();
        for (const TScenarioEvent& e : s.events) {
            // Strictly below the length of the run: an event at hour 72 would come when the
            // simulation is already over.
            EXPECT_LT(e.hour, 72) << e.text();
            if (e.kind == TEventKind::Device) {
                // A device event must name a device on the bus of this plant, or it would switch a
                // fault on nothing.
                EXPECT_NE(std::find(serials.begin(), serials.end(), e.serial), serials.end()) << e.text();
            }
        }
        writeFile(dir.file("OxvinaNT.Ini"), controller);
        // The controller must be set up for as many devices as the simulated bus shows.
        EXPECT_EQ(TIniFile(dir.file("OxvinaNT.Ini")).readInteger("USB", "Devices", 0),
                  static_cast<int>(serials.size()));
    }
}

TEST(SimGenerate, scenariosOnAGivenPlantNameItsFiles) {
    const std::string plant = std::string(OXV_SOURCE_DIR) + "/sim/plants/demo12.ini";
    std::string text, error;
    ASSERT_TRUE(GenerateScenario(5, plant, 24, text, error)) << error;
    const TempDir dir;
    TScenario s;
    ASSERT_TRUE(readScenario(dir, text, s, error)) << error;
    EXPECT_FALSE(s.plantInside);
    EXPECT_EQ(s.plantFile, plant);
    // The controller file is derived from the plant's path by the same function, so the pair stays
    // together.
    EXPECT_EQ(s.controllerFile, ControllerFileOf(plant));
    // A scenario that names its plant file must not carry plant sections as well, or there would
    // be two sources for the same plant.
    EXPECT_EQ(text.find("[Plant]"), std::string::npos);
    // A plant file that cannot be read makes the generator fail; it does not fall back to a plant
    // of its own.
    EXPECT_FALSE(GenerateScenario(5, dir.file("none.ini"), 24, text, error));
}

// Over many seeds the generator produces every event word, unstarted and partly started rows,
// 1-minute rows, long downtimes and crashes right after a start.
TEST(SimGenerate, scenariosCoverTheVocabulary) {
    std::map<std::string, int> words;
    int unstarted = 0, partly = 0, oneMinute = 0, longDowntime = 0, crashAfterStart = 0, neverWhole = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::string text, error;
        ASSERT_TRUE(GenerateScenario(seed, "", 72, text, error)) << error;
        const TempDir dir;
        TScenario s;
        ASSERT_TRUE(readScenario(dir, text, s, error)) << "seed " << seed << ": " << error;
        for (const TScenarioRow& r : s.rows) {
            unstarted += r.startCells == TStartCells::None;
            partly += r.startCells == TStartCells::Some;
            // A minute is 0.01666... hours and has passed through text, so it is compared with a
            // tolerance and not with ==.
            oneMinute += std::abs(r.intervalHours - 1.0 / 60) < 1e-6;
        }
        // -1 stands for "not down" and "not started yet", since 0 is a valid hour. Both are reset
        // per seed. The differences below need the events in order of time.
        double down = -1, started = -1;
        std::map<std::string, double> shortSince;
        for (const TScenarioEvent& e : s.events) {
            ++words[e.word];
            if (e.kind == TEventKind::Crash || e.kind == TEventKind::Stop) {
                // The first stop or crash counts until the next start: stop at 10, crash at 12 and
                // start at 36 give 26 hours of downtime, which is over 24 and counts as long.
                if (down < 0)
                    down = e.hour;
                // 60.0 / 3600 is one minute in hours. A crash at 5.01 after a start at 5 counts
                // (0.01 < 0.0167), one at 5.02 does not.
                if (e.kind == TEventKind::Crash && started >= 0 && e.hour - started < 60.0 / 3600)
                    ++crashAfterStart;
            } else if (e.kind == TEventKind::Start) {
                if (down >= 0 && e.hour - down > 24)
                    ++longDowntime;
                // Cleared after the downtime has been measured; the other way round, no long
                // downtime would be found.
                down = -1;
                started = e.hour;
            } else if (e.word == "short") {
                // Serves as a set of the devices still short: the hour is stored but not used, and
                // a second "short" for the same serial adds no entry.
                shortSince[e.serial] = e.hour;
            } else if (e.word == "full") {
                shortSince.erase(e.serial);
            }
        }
        // What is left over was never made whole by a "full" before the end of the run. Each
        // scenario counts once, however many devices remain.
        neverWhole += !shortSince.empty();
    }
    for (const char* w : {"start",    "stop",     "crash",     "absent",   "back",  "silent", "quiet",
                          "garbage",  "clean",    "half",      "whole",    "short", "full",   "hold",
                          "continue", "stopcell", "startcell", "startall", "abort", "delete"})
        EXPECT_GT(words[w], 0) << w;
    // Lower limits, well under the 200 seeds: the test asks that each situation comes up
    // regularly, not how often exactly.
    EXPECT_GT(unstarted, 10);
    EXPECT_GT(partly, 10);
    EXPECT_GT(oneMinute, 5);
    EXPECT_GT(longDowntime, 10);
    EXPECT_GT(crashAfterStart, 10);
    EXPECT_GT(neverWhole, 10);
}

} // namespace
