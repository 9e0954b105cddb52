// The transport every higher layer uses: count, list, open and close bridges, write a text byte by
// byte with the device's delay, read what has arrived, and the per-device error bookkeeping (a
// failed write marks the device once per failure episode; the first read with data clears it).
#pragma once

#include "FtBackend.h"

#include <string>

namespace oxv::usb {

// What the transport needs to know about the device behind a handle (kept in the device list).
class TDeviceRegistry {
public:
    virtual ~TDeviceRegistry() = default;
    virtual bool knownHandle(FtHandle h) const = 0;
    virtual int delayOfHandle(FtHandle h) const = 0; // DelayInFT_Read; 5 when unknown
    virtual int errorOfHandle(FtHandle h) const = 0; // 0 = none; -1 when unknown
    virtual void setErrorOfHandle(FtHandle h, int code) = 0;
    virtual std::string fullNameOfHandle(FtHandle h, bool withHandle) const = 0; // "(unknown?)"
};

// Status text: 0 gives "OK", 1..18 the prefix and the table text, anything else "".
std::string FTErrorText(const std::string& prefix, int status);

class TFtdi {
public:
    static constexpr int kBufferSize = 5000;

    // Both must outlive this object; the registry may be null (no devices known).
    TFtdi(TFtBackend& backend, TDeviceRegistry* registry = nullptr);
    void setRegistry(TDeviceRegistry* registry) { m_registry = registry; }
    TFtBackend& backend() { return m_backend; }

    int get_FTDeviceCount();             // -1 on error
    std::string ListSerialNumber(int n); // n from 1; "n/a" on error
    std::string ListDescription(int n);  // "n/a" on error
    long ListLocID(int n);               // -1 on error
    FtHandle OpenByIndex(int n);         // -1 on error
    bool CloseDevice(FtHandle h);        // false on success, true on failure

    // Baud rate, no flow control, 8N1. False when any step failed (traced).
    bool setUpLine(FtHandle h, int baud);

    std::string ReadPending(FtHandle h);
    int WriteText(FtHandle h, const std::string& text);

    // Registry helpers with the transport's defaults for unknown handles.
    int delayOf(FtHandle h) const;
    // Waits a device delay of ms. One of more than a moment ends early on a stop request (SIGTERM),
    // so that no delay holds the stop for long; the device's answer is then simply missed.
    static void pause(int ms);
    int errorOf(FtHandle h) const;
    void setErrorOf(FtHandle h, int code);
    std::string nameOf(FtHandle h) const;

private:
    TFtBackend& m_backend;
    TDeviceRegistry* m_registry;
};

} // namespace oxv::usb
