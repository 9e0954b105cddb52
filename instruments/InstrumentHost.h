// What the conductivity cycles need from the rest of the controller, as one small interface that
// the measurement engine implements (tests use a fake): the cells' states and CO2 fields, the relay
// commands to the USB CO2 devices, operator messages and status texts.
#pragma once

#include "CellCO2.h"
#include "NumTools.h"

#include <string>

namespace oxv {

class IInstrumentHost {
public:
    virtual ~IInstrumentHost() = default;
    // Cell state code (1 free, 3 assigned, 4 running, 5 suspended, 10 O2 held, 11 CO2 held).
    virtual int cellState(int cell) const = 0;
    // The cell's own withCO2 copy, or else its row's withCO2 flag.
    virtual bool cellMeasuresCO2(int cell) const = 0;
    // The CO2 fields of a physical cell 1..cells; nullptr outside.
    virtual TCellCO2* cellCO2(int cell) = 0;
    // Copies LF_0 into the row's entry for the cell.
    virtual void setRowLF0(int cell, double lf0) = 0;
    // Sends a relay command ("c3#", "b3#") to the first CO2 device whose cell range holds the cell,
    // character-wise, without awaiting an answer. Returns that device's number, 0 when there is none.
    virtual int sendRelayCommand(int cell, const std::string& command) = 0;
    // Operator message list (stamped by the list).
    virtual void postMessage(const std::string& text) = 0;
    // Caption of the instruments' status label in the main window (handed to the GUI thread).
    virtual void setInstrumentStatus(const std::string& text) = 0;
    // The values-changed flag that the main window's refresh reads and resets.
    virtual void setValuesChanged(bool changed) = 0;
    // Error box with OK (start-up presence checks).
    virtual void showError(const std::string& text) = 0;
    // The main window is closing: the ticks leave the devices alone.
    virtual bool quitting() const = 0;
};

// The host the cycles use; nullptr until the engine installs one (the cycles then do nothing).
void SetInstrumentHost(IInstrumentHost* host);
IInstrumentHost* instrumentHost();

// Relay of a cell on its CO2 device: ((cell - 1) mod 6) + 1.
int RelayOfCell(int cell);
// "c" relay "#" to switch on, "b" relay "#" to switch off.
std::string RelayCommand(int cell, bool on);
// Switches the multiplexer relay of one cell; switching on makes it the current cell, the cell
// whose relay is on and the cell of the EC71 frame placeholders.
void CDM_SetCellRelais(int cell, bool on);
// Every cell 1..Cells off, 50 ms apart.
void CDM_AllCellRelaisOff();

} // namespace oxv
