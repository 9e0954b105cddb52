// oxvina-tool devices: loads the configuration of the home directory, opens the USB devices through
// the configured backend, prints the device list and each device's firmware ident, and closes the
// bridges again without touching the devices' queues.
#include "ToolCommands.h"

#include "Backends.h"
#include "Config.h"
#include "DeviceList.h"
#include "Home.h"
#include "IniFile.h"
#include "SimBackend.h"
#include "Trace.h"

#include <cstdio>

namespace {

// Builds the device list as the configuration load fills it, then prints what was found. The order
// matters: trace on, backends registered, backend created, list hooked in, configuration loaded,
// hooks removed. The device list and its handles last for this one call.
int runDevices(oxv::tool::ToolContext& ctx) {
    using namespace oxv;
    TCommandLine grammar = tool::CommandGrammar("devices", "[--trace]");
    grammar.flag("--trace", "the trace lines on standard error");
    TParsedArgs args;
    int status = 0;
    if (!tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const bool traceToStderr = args.has("--trace");
    if (traceToStderr) {
        // Opened before the backend is created, so that the trace covers the opening of the
        // devices too.
        traceLog().open("/dev/stderr");
        dbg().bDebug = true;
        dbg().bDebug_FT = true;
    }
    const THome home(ctx.homeDir);
    TIniFile ini(home.iniFile());
    // Must come before CreateBackend, which can then choose the simulated backend as well.
    sim::RegisterSimBackend();
    std::string error;
    auto backend = usb::CreateBackend(ini, &error);
    if (!backend) {
        std::fprintf(stderr, "devices: %s\n", error.c_str());
        return 1;
    }
    usb::TOXVDeviceList list(backend);
    // The load is given no list, so the hooks are its link to this one; they come off again right
    // after it.
    usb::InstallDeviceHooks(list);
    config().load(ini);
    usb::RemoveDeviceHooks();

    std::printf("Backend: %s\n", backend->name().c_str());
    std::printf("USB bridges found: %d\n", list.nUSBDevices());
    std::printf("Configured devices: %d\n\n", list.nDevices());
    for (const auto& [category, text] : list.dumpLines())
        std::printf("{%s} %s\n", category.c_str(), text.c_str());
    // Device numbers start at 1 and include nDevices().
    for (int n = 1; n <= list.nDevices(); ++n) {
        // A reference, since the entry stays in the list; online decides whether the firmware or
        // the error code is shown.
        const auto& d = list.device(n);
        std::printf("Device %d: %-28s %-9s %s\n", n, list.fullName(n, true).c_str(),
                    usb::DeviceTypeText(d.Type).c_str(),
                    d.online
                        ? ("firmware " + (d.AppName.empty() ? std::string("(no answer)") : d.AppName)).c_str()
                        : ("not found (error " + std::to_string(d.errorCode.load()) + ")").c_str());
    }
    // Closed before the trace, so that trace lines of the closing can still be written.
    list.closeHandles();
    if (traceToStderr)
        traceLog().close();
    return 0;
}

oxv::tool::Registrar reg(
    {"devices", "devices [--trace]       open the configured USB devices, print the device list and firmware",
     runDevices});

} // namespace
