// The raw bridge driver below the transport: what a D2XX-like library offers, with D2XX status
// numbers as results (0 = OK). Backends: libftdi1 for real FT232R bridges, the simulated plant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace oxv::usb {

// Handle of an opened bridge; backends hand out values >= 1, -1 means "could not be opened" and 0
// "never opened".
using FtHandle = long;
constexpr FtHandle kNoHandle = 0;
constexpr FtHandle kBadHandle = -1;

// D2XX status values used by this layer.
enum FtStatus : int {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_OTHER_ERROR = 17,
    FT_COMMUNICATION_HANGS = 18, // our own code: the device stopped answering the poll
};

class TFtBackend {
public:
    virtual ~TFtBackend() = default;
    virtual std::string name() const = 0;

    // Enumerates the bridges now; the list calls below refer to this enumeration.
    virtual int deviceCount(int& count) = 0;
    // index0 counts from 0 like the driver does.
    virtual int serialNumber(int index0, std::string& serial) = 0;
    virtual int description(int index0, std::string& description) = 0;
    virtual int locationId(int index0, long& location) = 0;
    virtual int open(int index0, FtHandle& handle) = 0;
    virtual int close(FtHandle handle) = 0;

    // Line set-up.
    virtual int setBaudRate(FtHandle handle, int baud) = 0;
    virtual int setFlowControlNone(FtHandle handle) = 0;
    virtual int setDataCharacteristics8N1(FtHandle handle) = 0;

    // Reads what is queued now, at most maxBytes, never waiting for more.
    virtual int readQueued(FtHandle handle, char* buffer, int maxBytes, int& got) = 0;
    // Writes bytes; written tells how many the bridge accepted.
    virtual int write(FtHandle handle, const char* data, int size, int& written) = 0;
};

} // namespace oxv::usb
