#include "ToolSettings.h"

#include "Cells.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PassWd.h"
#include "Texts.h"

#include <string>
#include <vector>

namespace oxv::tool {

// The settings that decide how rows and data files are read, taken from the home's configuration
// without loading (and so without writing) the whole file.
void ReadRowSettings(const THome& home) {
    TIniFile ini(home.iniFile());
    TConfig& cfg = config();
    cfg.DateTimeFormat = ini.readString("Oxvina", "DateTimeFormat", "GE");
    SetDateTimeFormat(cfg.DateTimeFormat);
    cfg.DefRowMode = ini.readInteger("Oxvina", "DefRowMode", 0);
    cfg.firstCell = ini.readInteger("Oxvina", "firstCell", 1);
    cfg.DefLF2CO2_const1 = ini.readReal("Oxvina", "DefLF2CO2_const1", "9.7216");
    cfg.CDM_Present = ini.readYesNo("Oxvina", "CDM_Present", "n");
    cfg.EC71_Present = ini.readYesNo("Oxvina", "EC71_Present", "n");
    cfg.DataRoot = ini.readString("Oxvina", "DataRoot", "");
    cfg.CO2_minADC = ini.readReal("Oxvina", "CO2_minADC", "20");
    // The analogue CO2 calibration of every cell (values 3..6 of key C<n>), for the CO2 values.
    TCells& cs = cells();
    cs.resetAll(cfg.DefRowMode);
    for (int nr = 1; nr <= kCellCount; ++nr) {
        const std::vector<std::string> v =
            SplitList(ini.readString("Oxvina", "C" + IntToText(nr), ""));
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

} // namespace oxv::tool
