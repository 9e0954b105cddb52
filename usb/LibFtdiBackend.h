// Real FT232R bridges (0403:6001) through libftdi1. Each opened bridge has its own libftdi
// context and its own lock, so the workers of different bridges talk to their devices at the same
// time; the kernel's ftdi_sio driver is detached on open. Without any bridge (or without USB access
// at all) the bus simply counts 0 bridges. Every failing libftdi call is traced with libftdi's text
// and reported as a D2XX status the layers above know (FT_IO_ERROR for a transfer, a bridge that
// was unplugged included).
#pragma once

#include "FtBackend.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ftdi_context;

namespace oxv::usb {

class TLibFtdiBackend : public TFtBackend {
public:
    TLibFtdiBackend() = default;
    ~TLibFtdiBackend() override;

    std::string name() const override { return "libftdi"; }
    int deviceCount(int& count) override;
    int serialNumber(int index0, std::string& serial) override;
    int description(int index0, std::string& description) override;
    int locationId(int index0, long& location) override;
    int open(int index0, FtHandle& handle) override;
    int close(FtHandle handle) override;
    int setBaudRate(FtHandle handle, int baud) override;
    int setFlowControlNone(FtHandle handle) override;
    int setDataCharacteristics8N1(FtHandle handle) override;
    int readQueued(FtHandle handle, char* buffer, int maxBytes, int& got) override;
    int write(FtHandle handle, const char* data, int size, int& written) override;

    // An answer that has begun is read to its end ("#") when its parts come in several reads
    // (a status-only packet between them ends a read of libftdi): at most kAnswerQuietMs without a
    // new byte and kAnswerBoundMs in all.
    static constexpr int kAnswerQuietMs = 30;
    static constexpr int kAnswerBoundMs = 200;

private:
    struct Bridge {
        std::uint8_t bus = 0, address = 0;
        long location = -1;
        std::string serial, description;
        bool stringsOk = false;
    };
    // One opened bridge. Its mutex serialises the calls on its libftdi context (the poll worker of
    // its device, the device check, the start-up and the stop), never those of another bridge.
    struct Open {
        std::mutex mutex;
        ftdi_context* ctx = nullptr; // guarded by mutex
        std::string name;            // "serial (bus/address)", for the trace; fixed after open
        int lastError = 0;           // guarded by mutex: the last traced failure (0 after a success)
    };
    std::shared_ptr<Open> openOf(FtHandle h);
    bool ensureListed(int index0); // caller holds m_mutex
    // Traces a failure of a libftdi call on the bridge once per episode (a bridge away fails each
    // call); the caller holds o.mutex.
    void traceFailure(Open& o, const std::string& what, int rc);

    std::mutex m_listMutex; // serialises enumerations (the bus is listed without m_mutex)
    std::mutex m_mutex;     // guards the bridge list and the handle table; never held across USB I/O
    std::vector<Bridge> m_bridges;
    std::map<FtHandle, std::shared_ptr<Open>> m_open;
    FtHandle m_nextHandle = 1;
};

} // namespace oxv::usb
