/*
 * Puts a thin layer between the device list and a bridge driver: status numbers become simple
 * results plus a trace line, and positions counted from 1 become the driver's index from 0.
 * get_FTDeviceCount runs the enumeration that the List calls and OpenByIndex refer to, so it has
 * to come first. A device's delay, error code and name are not kept here but fetched by handle
 * through the registry. WriteText and ReadPending meet in that error code: a failed write sets it,
 * a read with data clears it.
 */
#include "FTD2xx.h"

#include "Clock.h"
#include "LockRules.h"
#include "NumTools.h"
#include "RunState.h"
#include "Trace.h"

#include <cstring>

namespace oxv::usb {

std::string FTErrorText(const std::string& prefix, int status) {
    // Indexed directly by the status, so the order must stay that of the status numbers: status 4
    // with the prefix "FT_Open(2)" gives "FT_Open(2) - General IO error...". The empty first entry
    // only keeps the positions aligned.
    static const char* const kTexts[] = {
        "",
        " - Invalid handle...",
        " - Device not found...",
        " - Device not opened...",
        " - General IO error...",
        " - Insufficient resources...",
        " - Invalid parameter...",
        " - Invalid baud rate...",
        " Device not opened for erase...",
        " Device not opened for write...",
        " - Failed to write...",
        " - EEPROM read failed...",
        " - EEPROM write failed...",
        " - EEPROM erase failed...",
        " - EEPROM not present...",
        " - EEPROM not programmed...",
        " - Invalid arguments...",
        " - Other error ...",
        " - Communication hangs (USB reset?) ...",
    };
    if (status == 0)
        return "OK";
    if (status < 1 || status > 18)
        return "";
    return prefix + kTexts[status];
}

TFtdi::TFtdi(TFtBackend& backend, TDeviceRegistry* registry) : m_backend(backend), m_registry(registry) {}

namespace {
// These lines depend on the bDebug_FT switch, while the read and write messages further down pass
// a fixed true.
void traceFt(const std::string& prefix, int status) {
    Trace("FT.DLL", FTErrorText(prefix, status), dbg().bDebug_FT.load());
}
} // namespace

int TFtdi::get_FTDeviceCount() {
    int count = 0;
    const int st = m_backend.deviceCount(count);
    if (st != FT_OK) {
        traceFt("FT_GetNumDevices", st);
        return -1;
    }
    return count;
}

std::string TFtdi::ListSerialNumber(int n) {
    std::string s;
    const int st = m_backend.serialNumber(n - 1, s);
    if (st != FT_OK) {
        traceFt("FT_ListDevices(" + IntToText(n) + ")/SerialNumber", st);
        return "n/a";
    }
    return s.substr(0, 16);
}

std::string TFtdi::ListDescription(int n) {
    std::string s;
    const int st = m_backend.description(n - 1, s);
    if (st != FT_OK) {
        traceFt("FT_ListDevices(" + IntToText(n) + ")/Description", st);
        return "n/a";
    }
    return s.substr(0, 64);
}

long TFtdi::ListLocID(int n) {
    long loc = 0;
    const int st = m_backend.locationId(n - 1, loc);
    if (st != FT_OK) {
        traceFt("FT_ListDevices(" + IntToText(n) + ")/LocID", st);
        return -1;
    }
    return loc;
}

FtHandle TFtdi::OpenByIndex(int n) {
    FtHandle h = kBadHandle;
    const int st = m_backend.open(n - 1, h);
    if (st != FT_OK) {
        traceFt("FT_Open(" + IntToText(n) + ")", st);
        return kBadHandle;
    }
    return h;
}

bool TFtdi::CloseDevice(FtHandle h) {
    const int st = m_backend.close(h);
    if (st != FT_OK) {
        traceFt("FT_Close(" + std::to_string(h) + ")", st);
        return true;
    }
    return false;
}

// A failed step does not end the set-up, so one call traces each setting that the bridge refused.
bool TFtdi::setUpLine(FtHandle h, int baud) {
    bool ok = true;
    if (int st = m_backend.setBaudRate(h, baud); st != FT_OK) {
        traceFt("FT_SetBaudRate(" + std::to_string(h) + ")", st);
        ok = false;
    }
    if (int st = m_backend.setFlowControlNone(h); st != FT_OK) {
        traceFt("FT_SetFlowControl(" + std::to_string(h) + ")", st);
        ok = false;
    }
    if (int st = m_backend.setDataCharacteristics8N1(h); st != FT_OK) {
        traceFt("FT_SetDataCharacteristics(" + std::to_string(h) + ")", st);
        ok = false;
    }
    return ok;
}

int TFtdi::delayOf(FtHandle h) const {
    return (m_registry && m_registry->knownHandle(h)) ? m_registry->delayOfHandle(h) : 5;
}

void TFtdi::pause(int ms) {
    constexpr int kMoment = 20;
    // A delay of 5 ms is slept in one go; one of 200 ms runs to a deadline of now plus 200 and
    // hands over the stop flag.
    if (ms <= kMoment) {
        clock().sleepMs(ms);
        return;
    }
    clock().sleepUntilMs(clock().steadyMs() + ms, &runState().stopRequested);
}

int TFtdi::errorOf(FtHandle h) const {
    return (m_registry && m_registry->knownHandle(h)) ? m_registry->errorOfHandle(h) : -1;
}

void TFtdi::setErrorOf(FtHandle h, int code) {
    if (m_registry && m_registry->knownHandle(h))
        m_registry->setErrorOfHandle(h, code);
}

std::string TFtdi::nameOf(FtHandle h) const {
    return (m_registry && m_registry->knownHandle(h)) ? m_registry->fullNameOfHandle(h, false) : "(unknown?)";
}

std::string TFtdi::ReadPending(FtHandle h) {
    // One receive buffer per thread: the poll reads the bridges of different devices at once.
    thread_local char buffer[kBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    int got = 0;
    // Asks for one byte less than the buffer holds, so the zero that memset left at the end still
    // closes the text when 4999 bytes arrive.
    const int st = m_backend.readQueued(h, buffer, kBufferSize - 1, got);
    // To the caller a failed read looks the same as silence, and the recorded error stays as it
    // was.
    if (st != FT_OK)
        return {};
    const std::string text(buffer); // up to the first zero byte
    // Only a device of the list can carry a recorded error; an unknown handle has none to clear.
    if (got > 0 && m_registry && m_registry->knownHandle(h) && errorOf(h) != 0) {
        Trace("FT.DLL/FT_Read", nameOf(h) + ": SUCCESS after FAILURE", true);
        setErrorOf(h, 0);
    }
    return text;
}

int TFtdi::WriteText(FtHandle h, const std::string& text) {
    NoteDeviceIo("FT_Write");
    const int delay = delayOf(h);
    int result = static_cast<int>(text.size());
    for (char c : text) {
        int written = 0;
        const int st = m_backend.write(h, &c, 1, written);
        // Only the first failure of an episode is recorded: if byte one fails with status 4, the
        // device's error becomes 4, and a failure of byte two finds it set and adds no second
        // trace line. The remaining bytes are still sent.
        if (st != FT_OK && errorOf(h) == 0) {
            Trace("FT.DLL/FT_Write", nameOf(h) + ": " + FTErrorText("", st), true);
            result = -1;
            setErrorOf(h, st);
        }
        // The pause follows the last byte too, so a command of three bytes at 5 ms takes at least
        // 15 ms.
        pause(delay);
    }
    return result;
}

} // namespace oxv::usb
