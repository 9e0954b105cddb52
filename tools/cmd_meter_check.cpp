// oxvina-tool meter-check: talks to the CO2 meters configured in the home's OxvinaNT.Ini the way
// the controller does at start-up, and prints what they answer. Run it while the controller is
// stopped (the ports are used by one program at a time).
#include "CdmParse.h"
#include "Config.h"
#include "EC71.h"
#include "Home.h"
#include "IniFile.h"
#include "InstrumentsSetup.h"
#include "StringTools.h"
#include "ToolCommands.h"
#include "WinSIO.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Loads the home's configuration and questions the configured CO2 meters over their serial ports,
// printing each raw or decoded answer. The instrument hooks go in before the load, and the flags
// it sets choose between the CDM and the EC71 check. Both checks close the ports they opened, and
// both return 0 for a good answer and 1 otherwise.
int checkCdm() {
    const oxv::TConfig& c = oxv::config();
    const std::string name = oxv::ComPortName(c.CDM_Port.port);
    std::printf("CDM 210 on %s (%s)\n", name.c_str(), oxv::ComDevicePath(name).c_str());
    const oxv::TComHandle h = oxv::com_Open(name);
    if (h == oxv::kInvalidComHandle) {
        std::printf("  cannot open the port\n");
        return 1;
    }
    oxv::com_Set(h, c.CDM_Port.baud, c.CDM_Port.dataBits, c.CDM_Port.stopBits,
                 oxv::ComParityCode(c.CDM_Port.parity));
    // Commands are kept in the settings as escaped text and must be decoded before they go to the
    // port.
    oxv::com_Write(h, oxv::DecodeEscapes(c.CDM_Cmd_Init));
    // The meter gets a second to answer; reading straight away could find nothing yet.
    oxv::clock().sleepMs(1000);
    bool ok = false;
    std::string s = oxv::com_Read(h, ok);
    // The stars show where the answer begins and ends, so that blanks or an empty answer can be
    // seen.
    std::printf("  init answer: *%s*\n", oxv::ShowControlChars(s).c_str());
    oxv::com_Write(h, oxv::DecodeEscapes(c.CDM_Cmd_Sample));
    // The setting is in seconds, the sleep in milliseconds: 0.3 becomes 300. Rounding avoids
    // losing a millisecond to an inexact product.
    oxv::clock().sleepMs(static_cast<int>(std::lround(c.CDM_Sample_ReadDisplay_Delay * 1000)));
    oxv::com_Write(h, oxv::DecodeEscapes(c.CDM_Cmd_ReadDisplay));
    oxv::clock().sleepMs(static_cast<int>(std::lround(c.CDM_ReadDisplay_Read_Delay * 1000)));
    s = oxv::com_Read(h, ok);
    const oxv::TCdmReading r = oxv::CDM_ParseDisplay(s);
    std::printf("  display: *%s*\n  LF=%s mS/cm  T=%s\n", oxv::ShowControlChars(s).c_str(),
                oxv::RealToPointText(-5, r.LF).c_str(), oxv::RealToPointText(-2, r.T).c_str());
    oxv::com_Close(h);
    // Success takes both a recognised unit and a conductivity value; the temperature is printed
    // but does not count.
    return r.hasUnit && !oxv::IsNoValue(r.LF) ? 0 : 1;
}

int checkEC71() {
    int rc = 0;
    // Meters are numbered from 1. One failure sets rc for good, yet the remaining meters are still
    // asked.
    for (int nr = 1; nr <= oxv::EC71Count(); ++nr) {
        oxv::TEC71& m = oxv::EC71Meter(nr);
        const std::string name = oxv::ComPortName(m.portField);
        std::printf("EC71 meter %d, cells %d-%d, on %s (%s)\n", nr, m.firstCell, m.lastCell, name.c_str(),
                    oxv::ComDevicePath(name).c_str());
        if (!m.openPort()) {
            std::printf("  cannot open the port\n");
            rc = 1;
            continue;
        }
        // Needs the open port, as the handle is passed on; 0 means success.
        const int init = m.InitDevice(false, m.handle.load());
        std::printf("  InitDevice: %d  model=%s version=%s serial=%s\n", init, m.modEqu.c_str(),
                    m.vEquip.c_str(), m.SerialNr.c_str());
        if (init != 0)
            rc = 1;
        m.closePort();
    }
    return rc;
}

int run(oxv::tool::ToolContext& ctx) {
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(oxv::tool::CommandGrammar("meter-check", ""), ctx, args, status))
        return status;
    const oxv::THome home(ctx.homeDir);
    // Tested before the load, so a wrong home gives status 2 and not the answer "no meter
    // configured".
    if (!std::filesystem::exists(home.iniFile())) {
        std::fprintf(stderr, "meter-check: %s not found\n", home.iniFile().c_str());
        return 2;
    }
    oxv::InstallInstrumentHooks();
    oxv::TIniFile ini(home.iniFile());
    oxv::config().load(ini);
    // The CDM goes first: with both flags on, the EC71 meters are not asked.
    if (oxv::config().CDM_Present)
        return checkCdm();
    if (oxv::config().EC71_Present)
        return checkEC71();
    std::printf("No CO2 meter configured (CDM_Present and EC71_Present are off).\n");
    return 0;
}

oxv::tool::Registrar reg({"meter-check",
                          "meter-check             ask the configured CDM/EC71 meters for an answer", run});

} // namespace
