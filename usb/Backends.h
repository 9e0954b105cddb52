// Choice of the bridge driver by the configuration key [FT232R] Backend: "libftdi" (default, real
// FT232R bridges) or another registered name such as "sim" (the simulated plant, registered by the
// sim library).
#pragma once

#include "FtBackend.h"
#include "IniFile.h"

#include <functional>
#include <memory>
#include <string>

namespace oxv::usb {

// Makes a backend from the configuration file; errors go to *error (null result).
using BackendFactory = std::function<std::shared_ptr<TFtBackend>(TIniFile& ini, std::string* error)>;

void RegisterBackend(const std::string& name, BackendFactory factory);
// The [FT232R] Backend key; "libftdi" when missing or empty.
std::string ConfiguredBackendName(TIniFile& ini);
// Null with a reason in *error when the name is unknown or the backend cannot start.
std::shared_ptr<TFtBackend> CreateBackend(TIniFile& ini, std::string* error);

} // namespace oxv::usb
