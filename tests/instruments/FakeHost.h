// A stand-in for the measurement engine: cell states and CO2 fields, a relay log, messages.
#pragma once

#include "InstrumentHost.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace oxv::test {

// The arrays are indexed directly by cell number: 121 entries make 1 to 120 usable and leave entry
// 0 spare. Tests set and read the fields directly. The mutex covers the appends to relays and
// messages, not the other fields.
class FakeHost : public IInstrumentHost {
public:
    std::array<int, 121> state{};
    std::array<bool, 121> withCO2{};
    std::array<TCellCO2, 121> co2;
    std::array<double, 121> rowLF0{};
    std::vector<std::string> relays, messages, errors;
    std::string status;
    bool changed = false;
    bool closing = false;

    // With state 1 everywhere, a test picks the cells to be measured by setting their state to 4.
    FakeHost() {
        state.fill(1);
        withCO2.fill(true);
    }
    int cellState(int cell) const override { return cell >= 1 && cell <= 120 ? state[std::size_t(cell)] : 1; }
    bool cellMeasuresCO2(int cell) const override {
        return cell >= 1 && cell <= 120 && withCO2[std::size_t(cell)];
    }
    // The pointer refers to the host's own array, so it is valid as long as the host lives; a cell
    // out of range gives null.
    TCellCO2* cellCO2(int cell) override {
        return cell >= 1 && cell <= 120 ? &co2[std::size_t(cell)] : nullptr;
    }
    void setRowLF0(int cell, double v) override { rowLF0[std::size_t(cell)] = v; }
    // Logs cell and command as one text, such as "1:b1#". The result groups cells by six: cells 1
    // to 6 give 1, cell 7 gives 2, cell 120 gives 20.
    int sendRelayCommand(int cell, const std::string& command) override {
        std::lock_guard lock(m);
        relays.push_back(std::to_string(cell) + ":" + command);
        return (cell - 1) / 6 + 1;
    }
    void postMessage(const std::string& text) override {
        std::lock_guard lock(m);
        messages.push_back(text);
    }
    void setInstrumentStatus(const std::string& text) override { status = text; }
    void setValuesChanged(bool c) override { changed = c; }
    void showError(const std::string& text) override { errors.push_back(text); }
    bool quitting() const override { return closing; }

    std::mutex m;
};

} // namespace oxv::test
