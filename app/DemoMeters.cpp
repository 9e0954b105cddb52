/*
 * Sets up and runs the CO2 side of a demo home in two separate steps. SwitchDemoHomeCO2 edits the
 * configuration on disk: it sets the meter switches, timings, plant file and the additional USB
 * device. TDemoMeters::start later reads those switches back, creates the matching simulators and
 * writes their ports into the same [Oxvina] section. The two steps share no memory, only INI keys,
 * so a key renamed in one must be renamed in the other. Readings come from the simulated plant
 * through callbacks that hold a shared pointer to it.
 */
#include "DemoMeters.h"

#include "CdmSim.h"
#include "EC71SampleFrames.h"
#include "EC71Sim.h"
#include "MeterConfig.h"
#include "SimPlant.h"

#include "StringTools.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace oxv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMain = "Oxvina";
// Serves both as the name of the copy in the home and as the PlantFile value, so the two cannot
// drift apart.
constexpr const char* kCO2Plant = "demo12-co2.ini";

// "Key=Value" lines into [Oxvina].
void writeLines(TIniFile& ini, const std::string& lines) {
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first '=', so a value may itself contain one; only the key is trimmed, and
        // a line without '=' is skipped.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            ini.writeString(kMain, Trim(line.substr(0, eq)), line.substr(eq + 1));
    }
}

// The frame sections of the simulated EC71 into ini (read through a temporary file, as any INI text).
bool writeFrameSections(TIniFile& ini, std::string* error) {
    // A writable array, since mkstemp replaces the six X characters in place.
    char name[] = "/tmp/oxv-ec71-framesXXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        if (error != nullptr)
            *error = "cannot create a temporary file";
        return false;
    }
    ::close(fd);
    std::string why;
    const bool written = WriteFileAtomically(name, sim::EC71SampleFrames(), &why);
    if (written) {
        TIniFile frames(name);
        for (const std::string& section : frames.sectionNames())
            for (const std::string& key : frames.keyNames(section))
                ini.writeString(section, key, frames.readString(section, key, ""));
    }
    // Reached on success and failure alike, after the reader above has gone out of scope.
    std::remove(name);
    if (!written && error != nullptr)
        *error = why;
    return written;
}

} // namespace

// On false, kind keeps the caller's value. Keep has no spelling here, so the text "keep" is
// refused.
bool ParseDemoCO2(const std::string& text, TDemoCO2& kind) {
    std::string t = Trim(text);
    // The cast matters: tolower is undefined for a negative char.
    for (char& c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "cdm")
        kind = TDemoCO2::Cdm;
    else if (t == "ec71")
        kind = TDemoCO2::EC71;
    else if (t == "none")
        kind = TDemoCO2::None;
    else
        return false;
    return true;
}

bool SwitchDemoHomeCO2(const std::string& dir, const std::string& filesDir, TDemoCO2 kind,
                       std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error != nullptr)
            *error = text;
        return false;
    };
    // Comes before the file check, so Keep succeeds even where no configuration exists.
    if (kind == TDemoCO2::Keep)
        return true;
    const fs::path home(dir);
    const fs::path iniPath = home / "OxvinaNT.Ini";
    std::error_code ec;
    if (!fs::exists(iniPath, ec))
        return fail("no configuration file " + iniPath.string());
    if (kind != TDemoCO2::None) {
        // Copied before the configuration is touched, so a failed copy leaves the old settings as
        // they were.
        fs::copy_file(fs::path(filesDir) / kCO2Plant, home / kCO2Plant, fs::copy_options::overwrite_existing,
                      ec);
        if (ec)
            return fail("cannot copy " + (fs::path(filesDir) / kCO2Plant).string() + ": " + ec.message());
    }
    TIniFile ini(iniPath.string());
    {
        TIniFile::Batch batch(ini);
        switch (kind) {
        case TDemoCO2::None:
            // Only these switches are cleared; the plant file and USBDevice-5 entries of an
            // earlier switch stay.
            ini.writeString(kMain, "CDM_Present", "0");
            ini.writeString(kMain, "EC71_Present", "0");
            ini.writeString(kMain, "withCO2", "0");
            break;
        case TDemoCO2::Cdm:
            // The port is the simulator's pseudo-terminal, written anew at every start.
            writeLines(ini, sim::CdmConfigLines("1"));
            writeLines(ini, "CDM_MUX-Loop-Duration=60\nCDM_MUX-Sample-Delay=1\n"
                            "CDM_Sample-ReadDisplay-Delay=2\nCDM_ReadDisplay-Read-Delay=1\n");
            break;
        case TDemoCO2::EC71:
            writeLines(ini, sim::EC71ConfigLines({{"1", 1, 6}, {"2", 7, 12}}));
            writeLines(ini, "EC71_Loop_Duration=60\nEC71_setMUX_Start_Delay=2\nEC71_Sample_Delay=1\n"
                            "EC71_Sample_Read_Delay=1\nEC71_Read_Delay=1\nEC71_NrStartValues=2\n");
            // The helper has already filled error, so fail() is not needed here.
            if (!writeFrameSections(ini, error))
                return false;
            break;
        case TDemoCO2::Keep:
            break;
        }
        if (kind != TDemoCO2::None) {
            // The installation measures CO2: the CO2 display modes and the series' CO2 option.
            ini.writeString(kMain, "withCO2", "1");
            ini.writeString("Sim", "PlantFile", kCO2Plant);
            // The count goes with the section number below: USBDevice-5 is the fifth device.
            ini.writeInteger("USB", "Devices", 5);
            const char* dev = "USBDevice-5";
            ini.writeString(dev, "SerialNr", "OXV12G02");
            ini.writeString(dev, "Type", "3");
            ini.writeString(dev, "Case", "1");
            ini.writeString(dev, "physCells", "7, 12");
            ini.writeString(dev, "DelayInFT_Read", "5");
            ini.writeString(dev, "DelayInFT_Write", "5");
        }
    }
    if (!ini.lastError().empty())
        return fail(ini.lastError());
    return true;
}

// Defined here because the header only forward-declares the simulators, and unique_ptr needs the
// complete types to delete them.
TDemoMeters::~TDemoMeters() = default;

// The caller must keep the returned object, which owns the simulators. A null result leaves error
// untouched; a failed INI write fills error but still returns the meters, so check both.
std::unique_ptr<TDemoMeters> TDemoMeters::start(TIniFile& ini, std::shared_ptr<sim::TSimPlant> plant,
                                                std::string* error) {
    const bool cdm = ini.readYesNo(kMain, "CDM_Present", "n");
    // The CDM wins when both switches are on.
    const bool ec71 = !cdm && ini.readYesNo(kMain, "EC71_Present", "n");
    if ((!cdm && !ec71) || !plant)
        return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<TDemoMeters> m(new TDemoMeters());
    m->m_plant = plant;
    TIniFile::Batch batch(ini);
    if (cdm) {
        sim::TCdmSim::Commands commands{DecodeEscapes(ini.readString(kMain, "CDM_Cmd_Init", "-")),
                                        DecodeEscapes(ini.readString(kMain, "CDM_Cmd_Sample", "-")),
                                        DecodeEscapes(ini.readString(kMain, "CDM_Cmd_ReadDisplay", "-"))};
        m->m_cdm = std::make_unique<sim::TCdmSim>(commands);
        // The meter sees the measuring point whose relay is on; with every relay off it keeps showing
        // the last one.
        auto last = std::make_shared<std::atomic<double>>(plant->conductivity(1));
        // The stored value starts with cell 1, so a reading before the first relay closes has a
        // number. With cell 3 selected and then released, the reading stays frozen at cell 3's
        // last stored value.
        m->m_cdm->setModel([plant, last] {
            const int cell = plant->selectedCO2Cell();
            if (cell > 0)
                last->store(plant->conductivity(cell));
            return last->load();
        });
        ini.writeString(kMain, "CDM_Port", m->m_cdm->portPath() + ", 9600, n, 8, 1");
    } else {
        // A missing entry gives 1 meter, 0 also gives 1, and 5 gives 3.
        const int n = std::clamp(ini.readInteger(kMain, "EC71_NrDevices", 1), 1, 3);
        for (int i = 1; i <= n; ++i) {
            auto meter = std::make_unique<sim::TEC71Sim>();
            // The channel is the cell the measure data named.
            meter->setModel([plant](int channel) { return plant->conductivity(channel); });
            // Keys count from 1 but m_ec71 from 0: ec71(0) answers on EC71_1_Port.
            const std::string key = "EC71_" + std::to_string(i) + "_Port";
            ini.writeString(kMain, key, meter->portPath() + ", 9600, n, 8, 1");
            // Moved last, because meter is null afterwards and its port path is needed above.
            m->m_ec71.push_back(std::move(meter));
        }
    }
    if (!ini.lastError().empty() && error != nullptr)
        *error = ini.lastError();
    return m;
}

} // namespace oxv
