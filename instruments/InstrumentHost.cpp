/*
 * Holds the one host pointer and turns a cell number into a relay command that goes out through
 * it; a trace line follows only when a device took it.
 */
#include "InstrumentHost.h"

#include "Config.h"
#include "MuxState.h"
#include "Trace.h"

namespace oxv {

namespace {
std::atomic<IInstrumentHost*> g_host{nullptr}; // installed once by the engine before the timers start
}

void SetInstrumentHost(IInstrumentHost* host) {
    g_host = host;
}
IInstrumentHost* instrumentHost() {
    return g_host.load();
}

int RelayOfCell(int cell) {
    // Adding 6 lifts negative remainders, keeping the result in 1..6: cell 7 gives 1, cell 0 gives
    // 6.
    return ((cell - 1) % 6 + 6) % 6 + 1;
}

std::string RelayCommand(int cell, bool on) {
    return (on ? "c" : "b") + std::to_string(RelayOfCell(cell)) + "#";
}

void CDM_SetCellRelais(int cell, bool on) {
    if (on) {
        // Set before the host lookup, so these change even when no command goes out; switching off
        // leaves them alone.
        muxState().cell = cell;
        muxState().relayCell = cell;
        muxState().MeasureCount = cell;
    }
    IInstrumentHost* host = instrumentHost();
    if (!host)
        return;
    const std::string cmd = RelayCommand(cell, on);
    const int device = host->sendRelayCommand(cell, cmd);
    if (device <= 0)
        return;
    Trace("RS232",
          "CDM_SetCellRelais, DeviceNr=" + std::to_string(device) + ", BitNr=" +
              std::to_string(RelayOfCell(cell)) + ", Command=" + cmd + (on ? "   (ON)" : "  (OFF)"),
          dbg().bDebug_RS232.load());
}

void CDM_AllCellRelaisOff() {
    const int cells = config().Cells;
    for (int cell = 1; cell <= cells; ++cell) {
        CDM_SetCellRelais(cell, false);
        clock().sleepMs(50);
    }
}

} // namespace oxv
