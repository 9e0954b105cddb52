/*
 * Puts the simulated plant behind the bridge driver interface and makes it selectable as a
 * backend. Each driver call is passed to the shared TSimPlant, whose status codes go back to the
 * caller unchanged; the backend keeps no device state itself. A registration only stores a
 * factory, so a plant file is looked up and loaded when a backend is created, not when it is
 * registered.
 */
#include "SimBackend.h"

#include "Backends.h"
#include "StringTools.h"

#include <filesystem>

namespace oxv::sim {

using namespace oxv::usb;

int TSimBackend::deviceCount(int& count) {
    count = m_plant->count();
    return FT_OK;
}

// listed() fills serial, description and location together, so this and the next two methods
// discard what they were not asked for.
int TSimBackend::serialNumber(int index0, std::string& serial) {
    std::string d;
    long l = 0;
    return m_plant->listed(index0, serial, d, l) ? FT_OK : FT_DEVICE_NOT_FOUND;
}

int TSimBackend::description(int index0, std::string& description) {
    std::string s;
    long l = 0;
    return m_plant->listed(index0, s, description, l) ? FT_OK : FT_DEVICE_NOT_FOUND;
}

int TSimBackend::locationId(int index0, long& location) {
    std::string s, d;
    return m_plant->listed(index0, s, d, location) ? FT_OK : FT_DEVICE_NOT_FOUND;
}

int TSimBackend::open(int index0, FtHandle& handle) {
    return m_plant->open(index0, handle);
}
int TSimBackend::close(FtHandle handle) {
    return m_plant->close(handle);
}
int TSimBackend::setBaudRate(FtHandle handle, int baud) {
    return m_plant->setBaud(handle, baud);
}
// Nothing is configured in the plant here; the result only tells whether it accepts the handle.
// The same goes for the 8N1 setting below.
int TSimBackend::setFlowControlNone(FtHandle handle) {
    return m_plant->valid(handle);
}
int TSimBackend::setDataCharacteristics8N1(FtHandle handle) {
    return m_plant->valid(handle);
}

int TSimBackend::readQueued(FtHandle handle, char* buffer, int maxBytes, int& got) {
    return m_plant->read(handle, buffer, maxBytes, got);
}

int TSimBackend::write(FtHandle handle, const char* data, int size, int& written) {
    return m_plant->write(handle, data, size, written);
}

std::string PlantFileOf(TIniFile& ini) {
    const std::string name = Trim(ini.readString("Sim", "PlantFile", ""));
    if (name.empty())
        return {};
    std::filesystem::path p(name);
    if (p.is_relative())
        p = std::filesystem::path(ini.fileName()).parent_path() / p;
    // Purely textual clean-up, the disk is not consulted: "../plants/a.ini" named in
    // /etc/ox/main.ini gives /etc/plants/a.ini.
    return p.lexically_normal().string();
}

void RegisterSimBackend() {
    RegisterBackend("sim", [](TIniFile& ini, std::string* error) -> std::shared_ptr<TFtBackend> {
        const std::string file = PlantFileOf(ini);
        if (file.empty()) {
            if (error)
                *error = "[FT232R] Backend=sim needs [Sim] PlantFile in " + ini.fileName();
            return nullptr;
        }
        // A new plant for each backend, so its queues and ground truth start afresh every time one
        // is created.
        auto plant = std::make_shared<TSimPlant>();
        if (!plant->load(file, error))
            return nullptr;
        return std::make_shared<TSimBackend>(plant);
    });
}

void RegisterSimBackend(std::shared_ptr<TSimPlant> plant) {
    // The captured pointer keeps the plant alive as long as the registration holds this factory,
    // even with no backend left.
    RegisterBackend("sim", [plant](TIniFile&, std::string*) -> std::shared_ptr<TFtBackend> {
        return std::make_shared<TSimBackend>(plant);
    });
}

} // namespace oxv::sim
