// The simulated plant behind the bridge driver interface, and its registration as the backend
// "sim" ([FT232R] Backend=sim, [Sim] PlantFile=<plant description>, relative to the folder of
// the configuration file).
#pragma once

#include "FtBackend.h"
#include "SimPlant.h"

#include <memory>

namespace oxv::sim {

class TSimBackend : public usb::TFtBackend {
public:
    explicit TSimBackend(std::shared_ptr<TSimPlant> plant) : m_plant(std::move(plant)) {}
    TSimPlant& plant() { return *m_plant; }
    std::shared_ptr<TSimPlant> plantPtr() const { return m_plant; }

    std::string name() const override { return "sim"; }
    int deviceCount(int& count) override;
    int serialNumber(int index0, std::string& serial) override;
    int description(int index0, std::string& description) override;
    int locationId(int index0, long& location) override;
    int open(int index0, usb::FtHandle& handle) override;
    int close(usb::FtHandle handle) override;
    int setBaudRate(usb::FtHandle handle, int baud) override;
    int setFlowControlNone(usb::FtHandle handle) override;
    int setDataCharacteristics8N1(usb::FtHandle handle) override;
    int readQueued(usb::FtHandle handle, char* buffer, int maxBytes, int& got) override;
    int write(usb::FtHandle handle, const char* data, int size, int& written) override;

private:
    std::shared_ptr<TSimPlant> m_plant;
};

// Registers the backend name "sim" with the usb layer (call once before creating backends); each
// backend created reads its own plant from [Sim] PlantFile.
void RegisterSimBackend();
// The same, but every backend created works on this one plant (the plant file is not read), so a
// test can stop and start a controller on a plant that keeps running and keeps its ground truth.
void RegisterSimBackend(std::shared_ptr<TSimPlant> plant);
// The plant file named by [Sim] PlantFile of a configuration file, resolved against its folder.
std::string PlantFileOf(TIniFile& ini);

} // namespace oxv::sim
