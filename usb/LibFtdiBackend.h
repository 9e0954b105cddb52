// Real FT232R bridges (0403:6001) through libftdi1. Each opened bridge has its own libftdi
// context; the kernel's ftdi_sio driver is detached on open. Without any bridge (or without USB
// access at all) the bus simply counts 0 bridges.
#pragma once

#include "FtBackend.h"

#include <cstdint>
#include <map>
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

private:
    struct Bridge {
        std::uint8_t bus = 0, address = 0;
        long location = -1;
        std::string serial, description;
        bool stringsOk = false;
    };
    ftdi_context* contextOf(FtHandle h);
    bool ensureListed(int index0);

    std::mutex m_mutex; // guards the bridge list and the handle table (GUI and poll threads)
    std::vector<Bridge> m_bridges;
    std::map<FtHandle, ftdi_context*> m_open;
    FtHandle m_nextHandle = 1;
};

} // namespace oxv::usb
