// What the parts of the hardware object (the poll, the read-back of the queues, the device check,
// the count journal, the supervision of tanks and alarms) reach of it: the device list and command
// set it owns, the row side, operator panel and live file it was given, and when the program
// started. TOxvina implements it; its parts are members of it and keep a reference to it.
#pragma once

#include "Clock.h"

#include <string>

namespace oxv {

namespace usb {
class TOXVDeviceList;
class TUSBCommands;
} // namespace usb
class TEngineRows;
class OperatorPanel;

class TEngineEnv {
public:
    virtual ~TEngineEnv() = default;
    virtual usb::TOXVDeviceList& devices() = 0;
    virtual usb::TUSBCommands& commands() = 0;
    virtual TEngineRows& rows() = 0;
    virtual OperatorPanel& panel() = 0;
    virtual TDateTime programStart() const = 0;
    // Folder of the tank file, the temperature log and the count journal.
    virtual const std::string& homeDir() const = 0;
    // The live file for the watchdog: written anew / its time touched.
    virtual void refreshLive() const = 0;
    virtual void touchLive() const = 0;
};

} // namespace oxv
