#include "ToolSettings.h"

#include "Cells.h"
#include "Config.h"
#include "ExportSettings.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PassWd.h"
#include "RowFile.h"
#include "StringTools.h"
#include "Texts.h"

#include <filesystem>
#include <memory>

#include <string>
#include <vector>

namespace oxv::tool {

// The settings that decide how rows and data files are read, taken from the home's configuration
// without loading (and so without writing) the whole file.
void ReadRowSettings(const THome& home) {
    TIniFile ini(home.iniFile());
    TConfig& cfg = config();
    cfg.HomeDir = home.dir();
    cfg.DateTimeFormat = ini.readString("Oxvina", "DateTimeFormat", "GE");
    SetDateTimeFormat(cfg.DateTimeFormat);
    cfg.DefRowMode = ini.readInteger("Oxvina", "DefRowMode", 0);
    cfg.firstCell =
        SettingInRange(ini.readInteger("Oxvina", "firstCell", 1), 0, kMaxFirstNumber, "firstCell");
    cfg.DefLF2CO2_const1 = ini.readReal("Oxvina", "DefLF2CO2_const1", "9.7216");
    cfg.CDM_Present = ini.readYesNo("Oxvina", "CDM_Present", "n");
    cfg.EC71_Present = ini.readYesNo("Oxvina", "EC71_Present", "n");
    cfg.DataRoot = ini.readString("Oxvina", "DataRoot", "");
    cfg.CO2_minADC = ini.readReal("Oxvina", "CO2_minADC", "20");
    // The analogue CO2 calibration of every cell (values 3..6 of key C<n>), for the CO2 values.
    TCells& cs = cells();
    cs.resetAll(cfg.DefRowMode);
    for (int nr = 1; nr <= kCellCount; ++nr) {
        const std::vector<std::string> v = SplitList(ini.readString("Oxvina", "C" + IntToText(nr), ""));
        const bool own = v.size() > 2;
        auto part = [&](std::size_t i, const char* key, const char* def) {
            return own && i < v.size() ? v[i] : ini.readString("Oxvina", key, def);
        };
        cs[nr].minADC = ListInt(part(2, "CO2_Default_minADC", "0"));
        cs[nr].minLF = ListReal(part(3, "CO2_Default_minLF", "0.0"));
        cs[nr].maxADC = ListInt(part(4, "CO2_Default_maxADC", "1023"));
        cs[nr].maxLF = ListReal(part(5, "CO2_Default_maxLF", "100.0"));
    }
    // State texts in the lab's language, when it has a language file.
    texts().LoadTexts(home.languageFile());
    // Older scrambled row passwords are hashed on reading; the tool never stores them.
    InitPasswords();
    UseFastPasswordHashing();
    SetDecimalComma(false);
}

// The settings the row, its conversions and the exports depend on, read key by key so that the
// home's configuration is never rewritten.
void ReadReportSettings(const THome& home) {
    ReadRowSettings(home);
    TIniFile ini(home.iniFile());
    TConfig& cfg = config();
    cfg.Template_AT4 = ini.readString("Excel", "Template_AT4", "");
    cfg.Template_301f = ini.readString("Excel", "Template_301f", "");
    cfg.ResultPath = ini.readString("Excel", "ResultPath", "");
    ReadExportOptions(ini, cfg);
}

// A relative path of the configuration (data directory, template, result folder) is taken as
// relative to the home directory.
std::string InHome(const std::string& homeDir, const std::string& path) {
    if (!path.empty() && path.front() == '/')
        return path;
    return path.empty() ? homeDir : WithBackslash(homeDir) + path;
}

// The started row with this UniqueNr with its time table; null with the reason in `why`.
std::unique_ptr<TRow> LoadStartedRow(const std::string& homeDir, int wanted, std::string& why) {
    const THome home(homeDir);
    if (!std::filesystem::exists(home.rowFile())) {
        why = "no row file " + home.rowFile();
        return nullptr;
    }
    ReadReportSettings(home);
    const TIniFile ini(home.rowFile());
    std::vector<std::string> sections =
        ini.sectionExists("Current") ? RowFileSections(ini) : ini.sectionNames();
    for (const std::string& section : sections) {
        if (section.empty() || ini.readInteger(section, "UniqueNr", -1) != wanted)
            continue;
        auto row = std::make_unique<TRow>();
        RowLoad(*row, ini, section, false);
        if (row->isTemplate) {
            why = "UniqueNr " + IntToText(wanted) + " is a template, not a row";
            return nullptr;
        }
        // The data window opens only for rows that have been started.
        if (row->State == kNoInt || row->State <= 3) {
            why = "row [" + row->Name + "] has not been started: no data to export";
            return nullptr;
        }
        if (!row->DataDir.empty())
            row->DataDir = InHome(homeDir, row->DataDir);
        row->AllocRTV();
        row->Reload(false);
        return row;
    }
    why = "no row with UniqueNr " + IntToText(wanted) + " in the row file";
    return nullptr;
}

} // namespace oxv::tool
