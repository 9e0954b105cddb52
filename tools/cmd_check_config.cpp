// oxvina-tool check-config: the settings of a home held against their ranges, as the controller's
// start reads them. Read-only: the settings file is read from a copy, so that nothing the load
// writes (a missing service password) reaches the home.
#include "Config.h"
#include "DeviceList.h"
#include "Home.h"
#include "IniFile.h"
#include "ToolCommands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Loads a copy of the home's settings file into a configuration object of its own and prints the
// range reports that the load and the device settings yield. The copy lies in a fresh temporary
// folder, which is removed again once the reports have been taken out. The exit status tells a
// script whether the settings are in range and whether the controller would start.
int runCheckConfig(oxv::tool::ToolContext& ctx) {
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(oxv::tool::CommandGrammar("check-config", ""), ctx, args, status))
        return status;
    const oxv::THome home(ctx.homeDir);
    const std::string iniFile = home.iniFile();
    // With an error code passed, the filesystem calls return failures instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(iniFile, ec)) {
        std::fprintf(stderr, "oxvina-tool check-config: no settings file %s\n", iniFile.c_str());
        return 1;
    }
    // mkdtemp replaces the six X in place, so tmpl holds the real folder name afterwards.
    std::string tmpl = (fs::temp_directory_path(ec) / "oxvina-check-config-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("oxvina-tool check-config: temporary folder");
        return 1;
    }
    const fs::path copy = fs::path(tmpl) / "OxvinaNT.Ini";
    fs::copy_file(iniFile, copy, ec);
    if (ec) {
        std::fprintf(stderr, "oxvina-tool check-config: cannot read %s: %s\n", iniFile.c_str(),
                     ec.message().c_str());
        fs::remove_all(tmpl, ec);
        return 1;
    }
    std::vector<std::string> reports;
    std::size_t refusals = 0;
    {
        // The inner block ends the life of ini and cfg before their folder is removed; what is
        // needed later is copied out first.
        oxv::TIniFile ini(copy.string());
        oxv::TConfig cfg;
        cfg.load(ini);
        reports = cfg.rangeReports;
        refusals = cfg.startRefusals.size();
        for (std::string& line : oxv::usb::DeviceSettingReports(ini))
            reports.push_back(std::move(line));
    }
    fs::remove_all(tmpl, ec);
    for (const std::string& line : reports)
        std::printf("%s\n", line.c_str());
    if (reports.empty())
        std::printf("%s: every setting within its range\n", iniFile.c_str());
    else
        std::printf("%s: %zu setting(s) out of range; %s\n", iniFile.c_str(), reports.size(),
                    refusals > 0 ? "the controller does not start with them"
                                 : "the controller starts with the values used");
    // Two reports without a refusal give 1, two reports with a refusal give 3, and no report gives
    // 0.
    return reports.empty() ? 0 : (refusals > 0 ? 3 : 1);
}

oxv::tool::Registrar reg({"check-config",
                          "check-config            hold the home's settings against their ranges",
                          runCheckConfig});

} // namespace
