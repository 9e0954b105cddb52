// Compiled into every test executable (not into the support library): each block below resets one
// layer, and a block is compiled where the executable links that layer (its headers are then on the
// include path).
#include "ProcessState.h"

#include "Clock.h"
#include "Config.h"
#include "ExportSettings.h"
#include "LockRules.h"
#include "Messages.h"
#include "NumTools.h"
#include "PassWd.h"
#include "RunState.h"
#include "TextLookupLog.h"
#include "Texts.h"
#include "Trace.h"

#if __has_include("CdmCycle.h")
#include "CalibrationData.h"
#include "CdmCycle.h"
#include "EC71.h"
#include "EC71Cycle.h"
#include "InstrumentHost.h"
#include "MuxState.h"
#include "WinSIO.h"
#define OXV_TEST_RESETS_INSTRUMENTS 1
#endif
#if __has_include("Cells.h")
#include "Cells.h"
#define OXV_TEST_RESETS_CELLS 1
#endif
#if __has_include("RowList.h")
#include "Lifecycle.h"
#include "Row.h"
#include "RowHost.h"
#include "RowList.h"
#include "Verdicts.h"
#define OXV_TEST_RESETS_ROWS 1
#endif
#if __has_include("SimBackend.h")
#include "SimBackend.h"
#define OXV_TEST_RESETS_SIM 1
#endif
#if __has_include("Modal.h")
#include "Modal.h"
#define OXV_TEST_RESETS_UI 1
#endif

#include <gtest/gtest.h>

#include <mutex>

namespace oxv::test {

namespace {

void resetCore() {
    setClock(nullptr);
    config() = TConfig{};
    publishConfig(); // the snapshot other threads read: a default one, as before the first publish
    exportSettings().csvBOM = true;
    SetDecimalComma(true);
    SetDateTimeFormat("GE");
    texts().clear();
    RecordTextLookups(false);

    TMessageList& m = messages();
    m.close();
    m.setFileName(std::string());
    m.setUserName(LoginName());
    m.setRefreshRequest({});
    m.DeleteMessages();

    TTraceLog& t = traceLog();
    t.close();
    t.setFillChar("");
    t.setCopyToMessages(false);
    t.setFileRemover(nullptr);
    TraceSwitches& d = dbg();
    for (std::atomic<bool>* s :
         {&d.bDebug, &d.bDebug_mmTimerInt, &d.bDebug_Sync, &d.bDebug_Rows, &d.bDebug_Cells, &d.bDebug_FT,
          &d.bDebug_USB, &d.bDebug_USB_Data, &d.bDebug_Print, &d.bDisplay_mA, &d.bDebug_AT4, &d.bDebug_RS232})
        *s = false;

    passwords() = TPasswords{};
    UseFastPasswordHashing();

    TRunState& rs = runState();
    for (std::atomic<bool>* f :
         {&rs.starting, &rs.running, &rs.usbTickBusy, &rs.cdmBusy, &rs.ec71Busy, &rs.deviceCheck,
          &rs.rowOperation, &rs.refreshRequest, &rs.pollWaiting, &rs.stopRequested})
        *f = false;
    rs.paused = 0;
    rs.deviceAccess = false;

    // The device-write counters only count up (the tests compare them before and after); the mark
    // of the window's thread is the test thread's own.
    MarkWindowThread(false);
}

#ifdef OXV_TEST_RESETS_INSTRUMENTS
void resetInstruments() {
    cdm().reset(0); // closes its port; also resets the multiplexer state
    ec71Cycle().shutdown();
    ec71Cycle().reset(0);
    SetEC71Count(0);
    muxState().reset(0);
    calibrationTable().clear();
    SetInstrumentHost(nullptr);
    SetComPathPattern("");
}
#endif

#ifdef OXV_TEST_RESETS_CELLS
void resetCells() {
    TCells& c = cells();
    c.resetAll(0);
    c.setDeviceCommands(nullptr);
    c.setRowLookup(nullptr);
    c.setStatusLine({});
}
#endif

#ifdef OXV_TEST_RESETS_ROWS
void resetRows() {
    {
        std::lock_guard lock(rows().mutex());
        rows().clear();
        rows().setFileName(std::string());
        rows().stateTexts = {};
    }
    rowRegistry().clear();
    cells().setRowLookup(&rowRegistry()); // as the registry installs itself at its first use
    rowEnv() = TRowEnv{};
    ForgetDataFileErrors();
    SetDataFileWriteFault(nullptr);
    SetRowHost(nullptr);
    SetVerdictListener({});
    ForgetAllVerdicts();
}
#endif

class TResetAroundEveryTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { resetProcessState(); }
    void OnTestEnd(const ::testing::TestInfo&) override { resetProcessState(); }
};

} // namespace

void resetProcessState() {
#ifdef OXV_TEST_RESETS_UI
    ui::SetModalHook({});
#endif
#ifdef OXV_TEST_RESETS_SIM
    sim::RegisterSimBackend(); // "sim" reads its plant file again: no plant of an earlier test is kept
#endif
#ifdef OXV_TEST_RESETS_CELLS
    resetCells();
#endif
#ifdef OXV_TEST_RESETS_ROWS
    resetRows();
#endif
#ifdef OXV_TEST_RESETS_INSTRUMENTS
    resetInstruments();
#endif
    resetCore();
}

void resetProcessStateAroundEveryTest() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TResetAroundEveryTest);
}

} // namespace oxv::test
