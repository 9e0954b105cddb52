// What the row lifecycle needs from the hardware side (case temperatures, CO2 device factors, the
// CO2 relays, the CDM cycle, device deactivation, the window system). The engine object that owns
// the devices implements it; tests use a fake. Without a host these calls do nothing (no case
// device, factor 1.0).
#pragma once

namespace oxv {

class TRowHost {
public:
    virtual ~TRowHost() = default;
    // Last temperature in degrees of the case device of the case that holds this physical cell
    // (through the data device whose cell range holds it); kNoReal when there is no such device.
    virtual double caseTemperature(int cellNr) = 0;
    // "CO2-correctionFactor" of the first CO2 device whose cell range holds the cell; 1.0 when none.
    virtual double co2CorrectionFactor(int cellNr) = 0;
    // The CDM starts a new measuring cycle at once.
    virtual void forceNewCdmCycle() = 0;
    // Switches the CO2 multiplexer relay of the cell off.
    virtual void co2RelayOff(int cellNr) = 0;
    // Deactivates the cell in its data device (no more counting).
    virtual void deactivateCell(int cellNr) = 0;
    // Between the cells of a series that stops: the tick's own poll when the stop runs inside the
    // tick (nothing otherwise).
    virtual void pollWhileStopping() {}
    // Lets the window system process pending events (never called with the rows mutex held).
    virtual void processMessages() {}
    // The main window rebuilds its row list / clears its status text.
    virtual void rowListChanged() {}
    virtual void clearStatusText() {}
};

void SetRowHost(TRowHost* host);
TRowHost* rowHost();

} // namespace oxv
