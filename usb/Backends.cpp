/*
 * Keeps a table from lower-case names to backend factories and creates the one the configuration
 * names.
 */
#include "Backends.h"

#include "LibFtdiBackend.h"
#include "StringTools.h"

#include <map>
#include <mutex>

namespace oxv::usb {

namespace {
std::mutex g_mutex; // guards the factory table (registration may happen from static initialisers)

// The table is built on first use, so it exists even for a registration from a static initialiser.
// Hold g_mutex while using it.
std::map<std::string, BackendFactory>& factories() {
    static std::map<std::string, BackendFactory> table{
        {"libftdi", [](TIniFile&, std::string*) { return std::make_shared<TLibFtdiBackend>(); }},
    };
    return table;
}
} // namespace

// Registering a name again, in any letter case, replaces its earlier factory.
void RegisterBackend(const std::string& name, BackendFactory factory) {
    std::lock_guard lock(g_mutex);
    factories()[LowerText(name)] = std::move(factory);
}

std::string ConfiguredBackendName(TIniFile& ini) {
    const std::string name = LowerText(Trim(ini.readString("FT232R", "Backend", "libftdi")));
    return name.empty() ? std::string("libftdi") : name;
}

std::shared_ptr<TFtBackend> CreateBackend(TIniFile& ini, std::string* error) {
    const std::string name = ConfiguredBackendName(ini);
    BackendFactory factory;
    {
        // Copies the factory under the lock and calls it after release, so a factory may itself
        // register a backend without deadlock.
        std::lock_guard lock(g_mutex);
        auto it = factories().find(name);
        if (it != factories().end())
            factory = it->second;
    }
    if (!factory) {
        if (error)
            *error = "unknown [FT232R] Backend \"" + name + "\" (known: libftdi, sim)";
        return nullptr;
    }
    return factory(ini, error);
}

} // namespace oxv::usb
