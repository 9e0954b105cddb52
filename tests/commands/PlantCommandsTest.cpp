// The command interface over a row list with a row file and a cell model that records its device
// commands: the row file is saved before a started cell's device is told, start-all keeps what it
// started when it is stopped between two cells, a row's definition is copied without touching its
// time table, and commands never change a cell that another row holds.
#include "LifecycleFixture.h"

#include "PlantCommands.h"
#include "RunState.h"
#include "Trail.h"

#include <cctype>
#include <functional>
#include <map>
#include <sstream>

namespace oxv::test {
namespace {

// The state the row file holds for a physical cell (its "C<i>=" line; -1 when it has none).
int fileCellState(const std::string& rowFile, int cell) {
    // The file is read anew at each call, so the result is what stands on disk at that moment and
    // not what the rows hold in memory.
    std::istringstream in(readFile(rowFile));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        // The length is tested before the first two characters are looked at. The digit after the
        // C lets "C1=" through and drops any longer word that merely begins with C.
        if (line.size() < 3 || line[0] != 'C' || eq == std::string::npos || !std::isdigit(line[1]))
            continue;
        std::vector<std::string> f;
        std::string rest = line.substr(eq + 1);
        // Each round takes the text before the next bar and erases it together with the bar. The
        // last field has no bar behind it and is added after the loop, so "3|a|b" gives three
        // fields and f[0] exists even for an empty value.
        for (std::size_t p; (p = rest.find('|')) != std::string::npos; rest.erase(0, p + 1))
            f.push_back(rest.substr(0, p));
        f.push_back(rest);
        const std::string nr = f[0].rfind("??", 0) == 0 ? f[0].substr(2) : f[0];
        // The state is the seventh field; a line with fewer fields is passed over instead of being
        // indexed past its end. The first line that names the cell decides.
        if (f.size() > 6 && TextToInt(nr) == cell)
            return TextToInt(f[6]);
    }
    return -1;
}

// The device commands, with the row file's state of the cell at the moment its device is told to
// count.
class FileWatchingCommands : public RecordingCommands {
public:
    void USB_SetCellActive(int cell) override {
        RecordingCommands::USB_SetCellActive(cell);
        // The file is read inside the device call itself. A save that came only after the call
        // would therefore show here as the cell's earlier state. A second activation of the same
        // cell overwrites the first value.
        stateOnFileWhenActive[cell] = fileCellState(rows().fileName(), cell);
    }
    std::map<int, int> stateOnFileWhenActive;
};

class PlantCommandsTest : public LifecycleFixture {
protected:
    // The recorder is registered after the base set-up, so the device commands of the cells reach
    // m_devices in every test built on this fixture.
    void SetUp() override {
        LifecycleFixture::SetUp();
        cells().setDeviceCommands(&m_devices);
    }
    // Creates and saves the row under the list's mutex and hands back only its number. The lock
    // ends with the function, before the test gives its first command.
    int nrOf(const std::string& name, std::initializer_list<int> cellNrs) {
        std::lock_guard lock(rows().mutex());
        const int u = newRow(name, cellNrs).UniqueNr;
        rows().Save(false);
        return u;
    }
    // The number must belong to a listed row, as the search result is dereferenced directly. After
    // deleteRow the tests therefore no longer call this for the deleted number.
    TRow& row(int uniqueNr) { return *rows().FindByUniqueNr(uniqueNr); }

    FileWatchingCommands m_devices;
    TPlantCommands m_plant; // no hardware: rows and cells only
};

TEST_F(PlantCommandsTest, startCell_rowFileHoldsTheCellRunningBeforeItsDeviceIsTold) {
    const int u = nrOf("Sludge", {3, 4});
    // startCell takes the slot within the row, counted from 1, while the recorder and the row file
    // go by the physical cell number: slot 1 is cell 3 and slot 2 is cell 4.
    const TStartCellsResult first = m_plant.startCell(u, 1, false);
    EXPECT_TRUE(first.error.empty());
    EXPECT_EQ(first.started, 1);
    EXPECT_FALSE(first.allStarted);
    EXPECT_EQ(m_devices.stateOnFileWhenActive[3], cs_Running);
    // Cell 4 must still be only assigned on file, which shows that starting one slot leaves its
    // neighbour alone.
    EXPECT_EQ(fileCellState(rows().fileName(), 4), cs_Assigned);
    const TStartCellsResult second = m_plant.startCell(u, 2, false);
    EXPECT_TRUE(second.allStarted);
    EXPECT_EQ(m_devices.stateOnFileWhenActive[4], cs_Running);
    EXPECT_TRUE(row(u).bAllCellsStarted);
    EXPECT_EQ(row(u).State, 4);
}

TEST_F(PlantCommandsTest, startAll_stoppedBetweenTwoCells_keepsTheStartedOnesAndTheRestAssigned) {
    const int u = nrOf("Sludge", {1, 2, 3, 4});
    config().DelayBetweenStartCells = 700;
    TActionProgress progress;
    std::vector<int> waits;
    // The callback stands in for the pause between two cells, so the test needs no real delay and
    // can cancel at an exact point. Cell 1 starts, 700 ms are asked for, cell 2 starts, 700 ms are
    // asked for again and the cancel falls there, which leaves cells 3 and 4 unstarted.
    const TStartCellsResult r = m_plant.startAllCells(u, true, progress, [&](int ms) {
        waits.push_back(ms);
        if (waits.size() == 2)
            progress.cancel(); // the operator's Cancel during the second pause
    });
    EXPECT_EQ(r.started, 2);
    EXPECT_FALSE(r.allStarted);
    EXPECT_EQ(waits, (std::vector<int>{700, 700}));
    EXPECT_EQ(progress.done(), 2);
    EXPECT_EQ(progress.total(), 4);
    for (int cell : {1, 2})
        EXPECT_EQ(m_devices.stateOnFileWhenActive[cell], cs_Running) << cell;
    // The unstarted cells are checked in memory and on file, since both must agree that they are
    // still assigned and can be started later.
    for (int cell : {3, 4}) {
        EXPECT_EQ(cells()[cell].State.load(), cs_Assigned) << cell;
        EXPECT_EQ(fileCellState(rows().fileName(), cell), cs_Assigned) << cell;
    }
    EXPECT_FALSE(row(u).bAllCellsStarted);
    EXPECT_TRUE(row(u).bCountAfterAllCellsStarted);

    // Started again, it completes the row.
    TActionProgress again;
    // The second run gets its own progress object, because cancel() has been called on the first
    // one.
    const TStartCellsResult rest = m_plant.startAllCells(u, true, again, [](int) {});
    EXPECT_TRUE(rest.allStarted);
    EXPECT_TRUE(row(u).bAllCellsStarted);
    EXPECT_NE(readFile(rows().fileName()).find("bAllCellsStarted=1"), std::string::npos);
}

TEST_F(PlantCommandsTest, rowDefinition_isACopyWithoutTheTimeTable_andTheRowKeepsItsSlots) {
    const int u = nrOf("Sludge", {5});
    m_plant.startCell(u, 1, false);
    // The clock moves before the count is set and the rows are updated, so each count belongs to
    // its own minute. The 130 minutes are there to fill several slots of the time table.
    for (int minute = 1; minute <= 130; ++minute) {
        m_clock.advanceMs(60 * 1000);
        cells().SetCount(5, minute);
        rows().UpdateAll(false);
    }
    const int slots = row(u).iRTV;
    // With fewer than two slots the comparison at the end would prove little, so the test stops
    // here in that case.
    ASSERT_GE(slots, 2);
    // This is a copy taken before rowDefinition runs. A call that moved the values out of the
    // listed row instead of leaving them there would show as a difference.
    const std::vector<TValueSlot> before = row(u).RowCells[1].Values;

    const std::unique_ptr<TRow> copy = m_plant.rowDefinition(u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Name, "Sludge");
    EXPECT_EQ(copy->RowCells[1].CellNr, 5);
    EXPECT_EQ(copy->RowCells[1].State, cs_Running);
    // The copy keeps the slot number although its tables are empty, so iRTV of such a copy must
    // not be used to index RTV or Values.
    EXPECT_EQ(copy->iRTV, slots);
    EXPECT_TRUE(copy->RTV.empty());
    EXPECT_TRUE(copy->RowCells[1].Values.empty());

    const TRow& listed = row(u);
    EXPECT_EQ(listed.iRTV, slots);
    // The sizes are asserted first because the loop indexes both vectors. Slots count from 1, so
    // element 0 is not compared.
    ASSERT_EQ(listed.RowCells[1].Values.size(), before.size());
    for (int k = 1; k <= slots; ++k)
        EXPECT_EQ(listed.RowCells[1].Values[static_cast<std::size_t>(k)].O2,
                  before[static_cast<std::size_t>(k)].O2);
    // A number that no row has gives a null pointer, which callers have to check for.
    EXPECT_EQ(m_plant.rowDefinition(u + 12345), nullptr);
}

TEST_F(PlantCommandsTest, cellCommands_leaveACellOfAnotherRowAlone) {
    const int mine = nrOf("Mine", {1});
    const int other = nrOf("Other", {2});
    m_plant.startCell(mine, 1, false);
    m_plant.startCell(other, 1, false);
    // The count of 40 serves as a mark: a command that reached cell 2 through the wrong row could
    // change it.
    cells().SetCount(2, 40);
    struct Case {
        const char* what;
        // Hold, continue and stop take the physical cell number, here cell 2 of the other row. The
        // counter command takes a slot, and slot 2 does not exist in a row with one cell; the
        // assignment tries to put cell 2 into slot 1.
        std::function<void()> command;
    } cases[] = {
        {"hold", [&] { m_plant.holdCell(mine, 2, true, true); }},
        {"continue", [&] { m_plant.continueCell(mine, 2, true, true); }},
        {"stop", [&] { m_plant.stopCell(mine, 2); }},
        {"counter of a slot the row lacks", [&] { EXPECT_FALSE(m_plant.setCellCounter(mine, 2, 999)); }},
        {"assign the other row's cell", [&] { EXPECT_FALSE(m_plant.assignRowCell(mine, 1, 2)); }},
    };
    // The cases run one after another on the same rows without a reset, so each one must leave
    // cell 2 exactly as it found it. The case's text in a failure names the first command that did
    // not.
    for (const Case& c : cases) {
        c.command();
        EXPECT_EQ(cells()[2].State.load(), cs_Running) << c.what;
        EXPECT_EQ(cells()[2].Owner.load(), other) << c.what;
        EXPECT_EQ(cells()[2].Count.load(), 40) << c.what;
        EXPECT_EQ(row(other).RowCells[1].State, cs_Running) << c.what;
    }
    EXPECT_EQ(cells()[1].State.load(), cs_Running);
    // The same command on the row's own cell does take effect. This shows that the refusals above
    // come from the ownership and not from a hold that does nothing.
    m_plant.holdCell(mine, 1, true, true);
    EXPECT_EQ(cells()[1].State.load(), cs_O2Held);
}

TEST_F(PlantCommandsTest, counter_isSetOnlyOnACellTheSeriesHolds) {
    struct Case {
        const char* what;
        bool isTemplate, assigned;
        bool set;
    } cases[] = {
        {"a series' assigned cell", false, true, true},
        {"an unassigned cell of a series", false, false, false},
        {"a template's cell", true, false, false},
    };
    for (const Case& c : cases) {
        // Rows and cells start empty in each case, so cell 6 is free again and the new cell gets
        // slot 1.
        rows().clear();
        cells().resetAll(0);
        const int u = c.isTemplate ? m_plant.createTemplate() : m_plant.createRow();
        ASSERT_NE(u, 0);
        const int slot = m_plant.addRowCell(u, 6, "cell 6", 250, false);
        ASSERT_EQ(slot, 1) << c.what;
        // The mark is cleared directly in the row, so the slot still exists and names cell 6 but
        // no longer counts as assigned.
        if (!c.assigned)
            row(u).RowCells[1].bValid = false;
        cells().SetCount(6, 11);
        EXPECT_EQ(m_plant.setCellCounter(u, slot, 500), c.set) << c.what;
        EXPECT_EQ(cells()[6].Count.load(), c.set ? 500 : 11) << c.what;
        // The message must appear exactly when the counter was set. A refused setting that still
        // reported "from 11 to 500" would fail here.
        EXPECT_EQ(messaged("Setting counter for cell 6 from 11 to 500"), c.set) << c.what;
        // Without this the message of the first case would still be found in the cases that expect
        // none.
        messages().DeleteMessages();
    }
}

TEST_F(PlantCommandsTest, rowOperation_oneAtATime) {
    {
        const TRowOperationScope first;
        EXPECT_TRUE(first.acquired());
        // The second scope is made while the first is alive and must be told that it did not get
        // the operation; the shared flag stays up meanwhile.
        const TRowOperationScope second;
        EXPECT_FALSE(second.acquired());
        EXPECT_TRUE(runState().rowOperation.load());
    }
    // Both scopes have ended with the block, so the flag is down and the next scope can acquire
    // it.
    EXPECT_FALSE(runState().rowOperation.load());
    const TRowOperationScope again;
    EXPECT_TRUE(again.acquired());
}

TEST_F(PlantCommandsTest, abortThenDelete_lastSlotStoredRowStoppedAndGoneFromTheRowFile) {
    const int u = nrOf("Sludge", {7, 8});
    TActionProgress progress;
    m_plant.startAllCells(u, false, progress, [](int) {});
    // The 90 seconds pass without an update of the rows, so no slot is stored yet. The one found
    // after the abort must come from abortRow itself.
    m_clock.advanceMs(90 * 1000);
    ASSERT_EQ(row(u).iRTV, 0);
    m_plant.abortRow(u, "aborted by the operator");
    EXPECT_EQ(row(u).State, 7);
    for (int cell : {7, 8})
        EXPECT_EQ(cells()[cell].State.load(), cs_Free) << cell;
    EXPECT_EQ(row(u).iRTV, 1); // the abort's last slot
    EXPECT_TRUE(messaged("Stopped meas. series Sludge, Reason: aborted by the operator"));
    EXPECT_TRUE(m_plant.deleteRow(u));
    // The row file is written before it is searched, so the missing name reflects the list after
    // the deletion.
    m_plant.saveRows(true);
    EXPECT_EQ(readFile(rows().fileName()).find("Name=Sludge"), std::string::npos);
    EXPECT_FALSE(m_plant.deleteRow(u));
}

} // namespace
} // namespace oxv::test

namespace oxv::test {
namespace {

// The fields of the row dialog as the row holds them.
TRowSettings settingsOf(const TRow& r) {
    // Tests change single fields of this result and store the whole of it. A field left out here
    // would go back with its default value and could appear as a change that the test never made.
    TRowSettings s;
    s.name = r.Name;
    for (std::size_t k = 1; k <= 3; ++k)
        s.comment[k] = r.Comment[k];
    s.sampleDate = r.SampleDate;
    s.sampleTemp = r.SampleTemp;
    s.sampleAnalyst = r.SampleAnalytiker;
    s.lf2co2 = r.LF2CO2;
    s.rowMode = r.RowMode;
    s.withCO2 = r.withCO2;
    s.co2Mean = r.CO2Mean;
    s.storeEC71_T = r.storeEC71_T;
    s.duration = r.extDuration;
    s.durationUnit = r.extDurationUnit;
    s.interval = r.extInterval;
    s.intervalUnit = r.extIntervalUnit;
    s.tact = r.Tact;
    s.zeroNeeded = r.ZeroNeeded;
    s.o2LeakageAlarm = r.bO2LeakageAlarm;
    s.alarmCount = r.AlarmCount;
    s.alarmHours = r.AlarmHours;
    s.attritionDivider = r.AttritionDivider;
    s.verdictReference = r.Verdict.referenceIndex;
    s.verdictToxicity = r.Verdict.toxicityIndex;
    s.verdictTestDays = r.Verdict.testDays;
    s.verdictPassLevel = r.Verdict.passLevel;
    s.verdictPlateau = r.Verdict.plateauRise;
    s.at4LagHours = r.Verdict.at4LagHours;
    s.at4LagPercent = r.Verdict.at4LagPercent;
    s.at4Limit = r.Verdict.at4Limit;
    return s;
}

// Serves setRowCellSettings in the same way: a test alters one value, and every other field goes
// back as the cell holds it.
TRowCellSettings cellSettingsOf(const TRowCell& rc) {
    TRowCellSettings s;
    s.designation = rc.Designation;
    s.vol = rc.Vol;
    s.ts = rc.TS;
    s.mode = rc.Mode;
    s.index = rc.Index;
    s.ptc = rc.PTC;
    s.bth1 = rc.BTh1;
    s.formula = rc.Formula;
    s.formulaNO3 = rc.FormulaNO3;
    s.refPtc = rc.RefPTC;
    s.refBth1 = rc.RefBTh1;
    s.refFormula = rc.RefFormula;
    s.refFormulaNO3 = rc.RefFormulaNO3;
    return s;
}

class AuditedCommandsTest : public PlantCommandsTest {
protected:
    void SetUp() override {
        PlantCommandsTest::SetUp();
        trail().open(m_dir.path(), "window");
    }
    void TearDown() override {
        // The trail is closed before the base tear-down. The reason setting is reset here, so a
        // test that turned it on does not leave it on for the next one.
        trail().close();
        config().AuditReasonRequired = false;
        PlantCommandsTest::TearDown();
    }
    // kind | object | old | new | reason of every entry written.
    std::vector<std::string> entries() {
        // The entries are read back from the file, so what is still waiting has to be written
        // first. The checks are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(trail().flush());
        std::vector<TAuditEntry> all;
        EXPECT_TRUE(ReadAuditLog(m_dir.file(kAuditFileName), all));
        std::vector<std::string> out;
        for (const TAuditEntry& e : all)
            if (e.kind != "data") // the chains' starts are the trail's own
                out.push_back(e.kind + "|" + e.object + "|" + e.oldValue + "|" + e.newValue + "|" + e.reason);
        return out;
    }
};

TEST_F(AuditedCommandsTest, labDay_givesExactlyTheExpectedEntriesWithOldAndNewValues) {
    const int u = m_plant.createRow();
    // The name is kept before the renaming, because the entries of the creation and of the
    // settings change carry the old one. Even the analyst's entry does, although the name changes
    // in the same call.
    const std::string created = row(u).Name;
    TRowSettings s = settingsOf(row(u));
    s.name = "Lab day";
    s.sampleAnalyst = "A. Smith";
    m_plant.storeRowSettings(u, s);
    ASSERT_EQ(m_plant.addRowCell(u, 5, "Blind 1", 250, false), 1);
    m_plant.startCell(u, 1, false);
    m_plant.holdCell(u, 5, true, false);
    m_plant.continueCell(u, 5, true, false);
    TRowCellSettings c = cellSettingsOf(row(u).RowCells[1]);
    c.vol = 245;
    // The requirement is turned on only now, so the commands above pass without a reason.
    config().AuditReasonRequired = true;
    // Without a reason the change of the running series is refused, and nothing is recorded.
    EXPECT_FALSE(m_plant.setRowCellSettings(u, 1, c));
    EXPECT_EQ(row(u).RowCells[1].Vol, 250);
    EXPECT_TRUE(m_plant.setRowCellSettings(u, 1, c, "bottle measured again"));
    EXPECT_EQ(row(u).RowCells[1].Vol, 245);
    // Cell 5 is the only cell of the series, so this one command gives two entries: the cell's
    // cancellation and the stop of the series.
    m_plant.stopCell(u, 5);
    const std::string rdd = m_dir.file("lab-day.RDD");
    ASSERT_TRUE(m_plant.exportRow(u, rdd).ok);
    // Both texts are taken before the deletion, after which the row can no longer be looked up.
    const std::string dataFile = row(u).dataFileName();
    const std::string stateText = row(u).RowStateText();
    EXPECT_TRUE(m_plant.deleteRow(u, "test archived"));
    // The parts are those of entries(), so two bars in a row mean an empty old value. Comparing
    // the full list also fixes the order and would reveal an extra entry from the refused volume
    // change.
    const std::vector<std::string> expected = {
        "row|series " + created + "||created|",
        "row|series " + created + ": Name|" + created + "|Lab day|",
        "row|series " + created + ": SampleAnalytiker||A. Smith|",
        "row|series Lab day: cell 5||added as Blind 1, volume 250|",
        "state|series Lab day|defined|started|data file " + dataFile,
        "state|cell 5|assigned|running|",
        "state|cell 5|running|O2 held|",
        "state|cell 5|O2 held|running|",
        "row|series Lab day: cell 5 Vol|250|245|bottle measured again",
        "state|cell 5|running|stopped (cancelled)|",
        "state|series Lab day|running|stopped|all cells stopped",
        "transfer|series Lab day||exported to " + rdd + "|0 data record(s)",
        "row|series Lab day|" + stateText + "|deleted|test archived",
    };
    EXPECT_EQ(entries(), expected);
}

TEST_F(AuditedCommandsTest, counterAndPassword_recordOldAndNewButNeverThePassword) {
    const int u = nrOf("Sludge", {3});
    m_plant.startCell(u, 1, false);
    cells().SetCount(3, 40);
    EXPECT_TRUE(m_plant.setCellCounter(u, 1, 17, "device exchanged"));
    m_plant.setRowPassword(u, "secret");
    const std::vector<std::string> e = entries();
    // The size is unsigned, so with fewer than two entries the index below would wrap around.
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[e.size() - 2], "cell|series Sludge: cell 3 counter|40|17|device exchanged");
    EXPECT_EQ(e.back(), "row|series Sludge: password|none|changed|");
    // The raw file is searched and not the parsed entries, so the password is looked for in every
    // part of the log, including the kind that entries() leaves out.
    EXPECT_EQ(readFile(m_dir.file(kAuditFileName)).find("secret"), std::string::npos);
}

} // namespace
} // namespace oxv::test
