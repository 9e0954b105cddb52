// The conductivity part of a cell record: what the CDM/EC71 cycles write and the cell model, the row
// store and the conversions read.
#pragma once

#include "Clock.h"

#include <array>
#include <atomic>

namespace oxv {

// The conductivity fields of one cell. The cell record TCell (Cells.h) derives from this, and the
// CDM/EC71 cycles reach it through their host (instruments/InstrumentHost.h), so they write the very
// fields that the grid, the row store and the conversions read. Written by the cycle's timer thread
// (and by cell start/stop on the GUI thread while the cycle skips the cell, its state being not yet
// running), read by the GUI thread: every field is an atomic.
struct TCellCO2 {
    static constexpr int kStartValueSlots = 10;

    std::atomic<double> LF{-1.0};
    std::atomic<double> T{-1.0};
    std::atomic<double> lastLF{-1.0};
    std::atomic<double> LF_0{-1.0};
    std::atomic<TDateTime> lastLFTime{-1.0};
    std::atomic<int> startValueCount{0};
    std::array<std::atomic<double>, kStartValueSlots> startValues{}; // [0] is start value 1
    std::array<std::atomic<double>, kStartValueSlots> gradients{};
    // CDM conductivity correction (configuration key C<n>, values 7 and 8).
    std::atomic<double> CellConstant{1.0};
    std::atomic<double> Resistance{0.0};

    TCellCO2();
    // The values of a cell that starts (what the cell start sets).
    void resetForStart();
};

} // namespace oxv
