// The window's device actions run off the GUI thread: on the demo plant with real threads (the
// poll on its timer thread, the system clock), "Start all cells", hold, continue, stop and abort of 12
// cells. The event loop never stalls: every action runs on the action thread, and the GUI thread
// neither talks to a device nor waits (sleeps or waits on the clock, the one way anything here
// waits) meanwhile; the poll goes on.
#include "UiFixture.h"

#include "BackgroundAction.h"
#include "CellStatus.h"
#include "Controller.h"
#include "LockRules.h"
#include "MainWindow.h"
#include "Oxvina.h"
#include "RowActions.h"
#include "RowCellsStart.h"
#include "RowList.h"
#include "SimBackend.h"
#include "WindowHost.h"

#include "DemoPlant.h"

#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace oxv::ui::test {
namespace {

// The system clock, counting the sleeps and waits of the thread marked as the window's.
class TWindowWaitsClock : public SystemClock {
public:
    void markWindowThread() { m_window = std::this_thread::get_id(); }
    long windowWaits() const { return m_waits.load(); }
    void sleepMs(int ms) override {
        count();
        SystemClock::sleepMs(ms);
    }
    bool sleepUntilMs(std::int64_t untilMs, const std::atomic<bool>* cancel) override {
        count();
        return SystemClock::sleepUntilMs(untilMs, cancel);
    }
    bool waitUntil(const std::function<bool()>& ready, std::int64_t untilMs) override {
        count();
        return SystemClock::waitUntil(ready, untilMs);
    }

private:
    void count() {
        if (std::this_thread::get_id() == m_window.load())
            ++m_waits;
    }
    std::atomic<std::thread::id> m_window{};
    std::atomic<long> m_waits{0};
};

class ActionsNeverBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        setClock(&waitsClock);
        ASSERT_TRUE(oxv::test::useDemoPlant(plant, &home, "\n[Excel]\nVersion=97\n"));
        TStartOptions o;
        o.homeDir = home.path();
        o.startParameter = "NoSync";
        o.headless = true;
        o.threadedTimers = true; // the poll on its own timer thread, in real time
        o.echoStatus = false;
        o.registerSimBackend = false;
        controller = std::make_unique<TController>(o);
        ASSERT_EQ(controller->start(), TController::StartResult::Started) << controller->error();
        TConfig& cfg = config();
        cfg.DataRoot = home.file("data");
        // Shorter than the defaults, still longer than the event loop may ever stall.
        cfg.DelayBetweenStartCells = 250;
        cfg.DelayBetweenStopCells = 250;
        cfg.DelayBetweenFT_Write_Read = 10;
        host = std::make_unique<TControllerHost>(*controller);
        window = std::make_unique<TfrmMain>(*host, &prompts);
        dialogs.install();
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs.handlers.empty());
        EXPECT_TRUE(prompts.answers.empty());
        window.reset();
        host.reset();
        if (controller) {
            controller->stop();
            controller->shutdown();
        }
        controller.reset();
        setClock(nullptr);
    }

    void pageButton(const char* button) {
        window->refreshRowsList();
        window->FormPaint();
        window->findChild<QListWidget*>("RowsList")->setCurrentRow(0);
        auto* b = window->findChild<QPushButton*>(button);
        ASSERT_NE(b, nullptr);
        b->click();
    }
    int cellsInState(int state) {
        int n = 0;
        for (int c = 1; c <= 12; ++c)
            n += cells()[c].State.load() == state ? 1 : 0;
        return n;
    }

    TNoDialogUnderLock noDialogUnderLock;
    TWindowWaitsClock waitsClock;
    oxv::test::TempHome home;
    std::shared_ptr<sim::TSimPlant> plant = std::make_shared<sim::TSimPlant>();
    std::unique_ptr<TController> controller;
    std::unique_ptr<TControllerHost> host;
    TScriptedPrompts prompts;
    TScriptedDialogs dialogs;
    std::unique_ptr<TfrmMain> window;
};

TEST_F(ActionsNeverBlockTest, startAllHoldContinueStopAbortOf12Cells_eventLoopNeverStallsAndPollGoesOn) {
    TRow* created = nullptr;
    {
        std::lock_guard lock(rows().mutex());
        TRow& row = *rows().FindByUniqueNr(rows().AddRow(0));
        created = &row;
        row.Name = "Twelve";
        for (int c = 1; c <= 12; ++c) {
            row.AddCell(c, "Cell " + std::to_string(c), 250, 0, 0, kNoReal, kNoReal, kNoReal);
            row.RowCells[static_cast<std::size_t>(c)].bValid = true;
        }
        rows().Save(false);
    }
    TOxvina& ox = *controller->oxvina();
    const long ticks0 = ox.tickNumber();
    const long actions0 = BackgroundActionsRun();
    const long violations0 = DeviceIoUnderLockCount();
    const long windowIo0 = DeviceIoOnWindowThreadCount();
    MarkWindowThread(); // this thread serves the window's events
    waitsClock.markWindowThread();

    TfrmRowCellsStartDlg start(prompts, host->commands(), window.get(), window.get());
    dialogs.handlers.push_back(
        [](QDialog& d) { dynamic_cast<TfrmRowCellsStartDlg&>(d).btnCellStartAll->click(); });
    start.RowStartDlg(created->UniqueNr);
    ASSERT_TRUE(dialogs.handlers.empty());
    EXPECT_EQ(cellsInState(cs_Running), 12);

    TfrmCellStatus status(prompts, host->commands(), window.get());
    for (int c = 1; c <= 12; ++c) {
        status.fill(c);
        status.btnRow_HoldCellClick();
    }
    EXPECT_EQ(cellsInState(cs_O2Held), 12); // a series without CO2 holds the oxygen
    for (int c = 1; c <= 12; ++c) {
        status.fill(c);
        status.btnRow_ContinueCellClick();
    }
    EXPECT_EQ(cellsInState(cs_Running), 12);

    // Two cells stopped one by one, then the series aborted from the rows page (its last cycle and
    // the other ten cells' stops, one after the other).
    for (int c = 1; c <= 2; ++c) {
        prompts.answers.push_back(TAnswer::Yes); // "Stop cell n ?"
        status.fill(c);
        status.btnRow_StopCellClick();
    }
    EXPECT_EQ(cellsInState(cs_Running), 10);
    int listIndex = -1;
    {
        std::lock_guard lock(rows().mutex());
        for (int i = 0; listIndex < 0 && rows().FindRowByListIndex(i) != nullptr; ++i)
            if (rows().FindRowByListIndex(i) == created)
                listIndex = i;
    }
    ASSERT_GE(listIndex, 0);
    prompts.answers.push_back(TAnswer::Yes); // "Abort Twelve ?"
    window->rowActions().btnStartStopRowClick(listIndex);
    EXPECT_EQ(cellsInState(cs_Running), 0);
    MarkWindowThread(false);

    EXPECT_EQ(BackgroundActionsRun() - actions0, 1 + 24 + 2 + 1);
    EXPECT_EQ(DeviceIoOnWindowThreadCount(), windowIo0) << "device I/O on the window's thread";
    EXPECT_EQ(waitsClock.windowWaits(), 0) << "the window's thread slept or waited on the clock";
    EXPECT_GT(ox.tickNumber(), ticks0 + 2); // the poll went on
    EXPECT_EQ(ox.pollsHeldOff(), 0);
    EXPECT_EQ(DeviceIoUnderLockCount(), violations0);
    std::lock_guard lock(rows().mutex());
    EXPECT_EQ(rows().at(0)->State, 7);
}

} // namespace
} // namespace oxv::ui::test
