// The configuration file as the controller reads and writes it, held against recorded results: each
// settings file of data/config is loaded, saved by the configuration dialog's save and by the quit
// path's, and everything observable is compared with data/config/expected/<case>.txt: every loaded
// value (and the process-wide switches the load sets), what the load hooks see, the trace lines of
// the load, and the files the saves leave, byte for byte (into the same file and into a new one).
//
// The expected files were recorded from the controller and are not edited by hand; after a change
// that is meant to change the files, record them again and review the difference:
//   OXV_RECORD_CONFIG_FILES=1 build/tests/core/test_core --gtest_filter='ConfigFiles*'
#include "Config.h"
#include "ExportSettings.h"
#include "NumTools.h"
#include "PassWd.h"
#include "TempDir.h"
#include "Trace.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

using namespace oxv;

namespace {

const std::string kDataDir = std::string(OXV_TEST_DATA_DIR) + "/config";

std::string real(double v) {
    if (IsNoValue(v))
        return "none";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string flag(bool b) {
    return b ? "true" : "false";
}

// Line ends and the byte-order mark shown, so that the expected files are plain text.
std::string visible(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        out += "<BOM>";
        i = 3;
    }
    for (; i < text.size(); ++i) {
        if (text[i] == '\r')
            out += "<CR>";
        else
            out += text[i];
    }
    if (!out.empty() && out.back() != '\n')
        out += "<no line end>\n";
    return out;
}

// A salted hash differs at every run: it is shown as the password it verifies.
std::string passwordText(const std::string& stored) {
    if (!IsPasswordHash(stored))
        return "'" + stored + "'";
    if (VerifyPassword(kDefaultServicePassword, stored))
        return "<hash of the default service password>";
    for (const char* plain : {"quitpw", "config1", "master!", "notscrambled"})
        if (VerifyPassword(plain, stored))
            return std::string("<hash of ") + plain + ">";
    return "<hash of an unknown password>";
}

// The [PassWd] values of a file text replaced in the same way.
std::string maskPasswords(const std::string& text) {
    std::istringstream in(text);
    std::string out, line;
    bool inPassWd = false;
    while (std::getline(in, line)) {
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr)
            line.pop_back();
        if (!line.empty() && line.front() == '[')
            inPassWd = line == "[PassWd]" || line == "[passwd]";
        else if (inPassWd)
            if (const auto eq = line.find('='); eq != std::string::npos && eq + 1 < line.size()) {
                // The older scrambled form is random too: shown as what it holds.
                const std::string value = line.substr(eq + 1);
                line = line.substr(0, eq + 1) + (IsPasswordHash(value)
                                                     ? passwordText(value)
                                                     : "<scrambled '" + UnscramblePassword(value) + "'>");
            }
        out += line + (cr ? "\r" : "") + "\n";
    }
    if (!text.empty() && text.back() != '\n' && !out.empty())
        out.pop_back();
    return out;
}

// The fill character of the category column (the text between "{F}" and the line's end, whose
// last blank separates the column from the text, repeats it).
std::string fillChar() {
    const std::string line = traceLog().formatLine("F", "");
    const auto at = line.find("{F}");
    if (at == std::string::npos || line.size() < at + 4)
        return "?";
    const std::string fill = line.substr(at + 3, line.size() - 1 - (at + 3));
    std::size_t one = 1;
    while (one < fill.size() && (static_cast<unsigned char>(fill[one]) & 0xC0) == 0x80)
        ++one;
    return fill.substr(0, one);
}

std::string port(const TPortSetting& p) {
    return "'" + p.port + "' " + std::to_string(p.baud) + " " + std::string(1, p.parity) + " " +
           std::to_string(p.dataBits) + " " + std::to_string(p.stopBits);
}

std::string axis(const TAxisSetting& a) {
    return real(a.min) + " " + real(a.max) + " " + real(a.step) + " '" + a.text + "'";
}

// Every field of the configuration and every process-wide setting the load sets, one per line.
std::vector<std::string> dump(const TConfig& c) {
    std::vector<std::string> l;
    auto s = [&l](const char* name, const std::string& v) {
        l.push_back(std::string(name) + "='" + v + "'");
    };
    auto i = [&l](const char* name, int v) { l.push_back(std::string(name) + "=" + std::to_string(v)); };
    auto r = [&l](const char* name, double v) { l.push_back(std::string(name) + "=" + real(v)); };
    auto b = [&l](const char* name, bool v) { l.push_back(std::string(name) + "=" + flag(v)); };
    s("DateTimeFormat", c.DateTimeFormat);
    s("LiveFN", c.LiveFN);
    i("FT_Baudrate", c.FT_Baudrate);
    i("default_maxUSBErrorCount", c.default_maxUSBErrorCount);
    b("withCO2", c.withCO2);
    b("withAttrition", c.withAttrition);
    i("RowAutoSave_mSec", c.RowAutoSave_mSec);
    i("DefRowMode", c.DefRowMode);
    r("DefRowDuration", c.DefRowDuration);
    i("DefRowSIDuration", c.DefRowSIDuration);
    r("DefRowInterval", c.DefRowInterval);
    i("DefRowSIInterval", c.DefRowSIInterval);
    i("DefRowTact", c.DefRowTact);
    i("DefRowZeroNeeded", c.DefRowZeroNeeded);
    i("DefRowWithCO2", c.DefRowWithCO2);
    b("DefCountAfterFullStart", c.DefCountAfterFullStart);
    i("max_CellWaitForZero_sec", c.max_CellWaitForZero_sec);
    s("dev_VCmd", c.dev_VCmd);
    s("dbg_fillCh", c.dbg_fillCh);
    i("syncDelayPerDevice_sec", c.syncDelayPerDevice_sec);
    i("ReadBackShare_percent", c.ReadBackShare_percent);
    i("DeviceSteadyAfter_min", c.DeviceSteadyAfter_min);
    b("bSetCellActive", c.bSetCellActive);
    i("Cells", c.Cells);
    i("firstCell", c.firstCell);
    i("Cases", c.Cases);
    i("firstCase", c.firstCase);
    i("DefMaxO2Imp", c.DefMaxO2Imp);
    i("DefPrzO2Imp", c.DefPrzO2Imp);
    r("DefVolume", c.DefVolume);
    r("DefWeight", c.DefWeight);
    i("LogTemp_min", c.LogTemp_min);
    i("Manometer_maxClosedCount", c.Manometer_maxClosedCount);
    r("DefLF2CO2_const1", c.DefLF2CO2_const1);
    r("DefLF2CO2_const2", c.DefLF2CO2_const2);
    r("CO2_upIgnore", c.CO2_upIgnore);
    r("CO2_minADC", c.CO2_minADC);
    r("LF_upIgnore", c.LF_upIgnore);
    i("ValueWidth", c.ValueWidth);
    i("ValueDecimals", c.ValueDecimals);
    b("DecimalComma", c.DecimalComma);
    s("DataRoot", c.DataRoot);
    i("mmTimerInt", c.mmTimerInt);
    i("cdm_mmTimerInt", c.cdm_mmTimerInt);
    i("EC71_mmTimerInt", c.EC71_mmTimerInt);
    i("DelayBetweenStartCells", c.DelayBetweenStartCells);
    i("DelayBetweenStopCells", c.DelayBetweenStopCells);
    i("DelayBetweenFT_Write_Read", c.DelayBetweenFT_Write_Read);
    i("delayDeviceCheck", c.delayDeviceCheck);
    s("CO2_Default_minADC", c.CO2_Default_minADC);
    s("CO2_Default_maxADC", c.CO2_Default_maxADC);
    s("CO2_Default_minLF", c.CO2_Default_minLF);
    s("CO2_Default_maxLF", c.CO2_Default_maxLF);
    i("AlarmFactor_min", c.AlarmFactor_min);
    i("SuppressCaseErrors_Sec", c.SuppressCaseErrors_Sec);
    b("ConfirmQuit", c.ConfirmQuit);
    s("Title", c.Title);
    s("SubTitle", c.SubTitle);
    for (std::size_t k = 0; k < c.TraderInfo.size(); ++k)
        l.push_back("TraderInfo[" + std::to_string(k) + "]='" + c.TraderInfo[k] + "'");
    s("AlarmCaption", c.AlarmCaption);
    s("degreeText", c.degreeText);
    i("DeviceCheckTimer_mSec", c.DeviceCheckTimer_mSec);
    i("DisEnableInterval_Sec", c.DisEnableInterval_Sec);
    s("DevConCmd", c.DevConCmd);
    s("USBBaseID", c.USBBaseID);
    i("ExcelVersion", c.ExcelVersion);
    s("Template_AT4", c.Template_AT4);
    s("Template_301f", c.Template_301f);
    s("ResultPath", c.ResultPath);
    s("HomeDir", c.HomeDir);
    s("CO2DeviceSoftwareVersion", c.CO2DeviceSoftwareVersion);
    i("TraceMaxFileMB", c.TraceMaxFileMB);
    i("TraceMaxTotalMB", c.TraceMaxTotalMB);
    s("TraceDir", c.TraceDir);
    l.push_back("Cnt_Y=" + axis(c.Cnt_Y));
    l.push_back("O2_Y=" + axis(c.O2_Y));
    l.push_back("CO2_Y=" + axis(c.CO2_Y));
    b("csvDecimalComma", c.csvDecimalComma);
    s("csvStrDelim", c.csvStrDelim);
    s("csvColSep", c.csvColSep);
    i("csvfValue", c.csvfValue);
    i("prtfValue", c.prtfValue);
    i("prtTop", c.prtTop);
    i("prtLeft", c.prtLeft);
    i("prtRight", c.prtRight);
    i("prtBottom", c.prtBottom);
    b("CDM_Present", c.CDM_Present);
    l.push_back("CDM_Port=" + port(c.CDM_Port));
    s("CDM_Cmd_Init", c.CDM_Cmd_Init);
    s("CDM_Cmd_Close", c.CDM_Cmd_Close);
    s("CDM_Cmd_Sample", c.CDM_Cmd_Sample);
    s("CDM_Cmd_ReadDisplay", c.CDM_Cmd_ReadDisplay);
    i("CDM_ReadDisplay_Retries", c.CDM_ReadDisplay_Retries);
    r("CDM_MUX_Loop_Duration", c.CDM_MUX_Loop_Duration);
    r("CDM_MUX_Sample_Delay", c.CDM_MUX_Sample_Delay);
    r("CDM_Sample_ReadDisplay_Delay", c.CDM_Sample_ReadDisplay_Delay);
    r("CDM_ReadDisplay_Read_Delay", c.CDM_ReadDisplay_Read_Delay);
    r("CDM_Read_Delay", c.CDM_Read_Delay);
    i("CDM_maxEmptyReads", c.CDM_maxEmptyReads);
    b("EC71_Present", c.EC71_Present);
    i("EC71_COM_ReOpen_sec", c.EC71_COM_ReOpen_sec);
    i("EC71_NrDevices", c.EC71_NrDevices);
    for (std::size_t m = 0; m < c.EC71_Port.size(); ++m) {
        const std::string n = "EC71[" + std::to_string(m) + "].";
        l.push_back(n + "Port=" + port(c.EC71_Port[m]));
        l.push_back(n + "CalibrationValue=" + real(c.EC71_CalibrationValue[m][0]) + " " +
                    real(c.EC71_CalibrationValue[m][1]) + " " + real(c.EC71_CalibrationValue[m][2]));
        l.push_back(n + "CellRange=" + std::to_string(c.EC71_CellRange[m][0]) + " " +
                    std::to_string(c.EC71_CellRange[m][1]));
    }
    i("EC71_maxOfflineCount", c.EC71_maxOfflineCount);
    i("EC71_NrOfCalibrationPoints", c.EC71_NrOfCalibrationPoints);
    s("EC71_CalibrationUnit", c.EC71_CalibrationUnit);
    i("EC71_NrStartValues", c.EC71_NrStartValues);
    r("EC71_LF0_PrzDiff", c.EC71_LF0_PrzDiff);
    r("EC71_Loop_Duration", c.EC71_Loop_Duration);
    r("EC71_setMUX_Start_Delay", c.EC71_setMUX_Start_Delay);
    r("EC71_Sample_Delay", c.EC71_Sample_Delay);
    r("EC71_Sample_Read_Delay", c.EC71_Sample_Read_Delay);
    r("EC71_Read_Delay", c.EC71_Read_Delay);
    i("EC71_sendFrameLine_nMax", c.EC71_sendFrameLine_nMax);
    i("EC71_maxReadData", c.EC71_maxReadData);
    i("EC71_maxRetryCell", c.EC71_maxRetryCell);
    r("EC71_minLFValueAccepted", c.EC71_minLFValueAccepted);
    b("EC71_correctLFValues", c.EC71_correctLFValues);
    i("EC71_DeepDiveFactor", c.EC71_DeepDiveFactor);
    s("EC71_DataReadyIndicator", c.EC71_DataReadyIndicator);
    s("EC71_LFData_Line", c.EC71_LFData_Line);
    s("EC71_LFData_val", c.EC71_LFData_val);
    s("EC71_LFData_SI", c.EC71_LFData_SI);
    s("EC71_TempData_Line", c.EC71_TempData_Line);
    s("EC71_TempData_val", c.EC71_TempData_val);
    s("EC71_TempData_SI", c.EC71_TempData_SI);

    // Set by the load beside the configuration.
    const TraceSwitches& d = dbg();
    b("dbg.bDebug", d.bDebug);
    b("dbg.bDebug_mmTimerInt", d.bDebug_mmTimerInt);
    b("dbg.bDebug_Sync", d.bDebug_Sync);
    b("dbg.bDebug_Rows", d.bDebug_Rows);
    b("dbg.bDebug_Cells", d.bDebug_Cells);
    b("dbg.bDebug_FT", d.bDebug_FT);
    b("dbg.bDebug_USB", d.bDebug_USB);
    b("dbg.bDebug_USB_Data", d.bDebug_USB_Data);
    b("dbg.bDebug_Print", d.bDebug_Print);
    b("dbg.bDisplay_mA", d.bDisplay_mA);
    b("dbg.bDebug_AT4", d.bDebug_AT4);
    b("dbg.bDebug_RS232", d.bDebug_RS232);
    s("trace.fillChar", fillChar());
    b("trace.copyToMessages", traceLog().copyToMessages());
    b("global.DecimalComma", DecimalComma());
    b("export.csvBOM", exportSettings().csvBOM);
    const TPasswords& pw = passwords();
    l.push_back("password.quit=" + passwordText(pw.quit.hash));
    l.push_back("password.config=" + passwordText(pw.config.hash));
    l.push_back("password.master=" + passwordText(pw.master.hash));
    l.push_back("password.service=" + passwordText(pw.service.hash));
    return l;
}

// The lines of now that differ from the final state, as "line (finally other)".
std::vector<std::string> differences(const std::vector<std::string>& now,
                                     const std::vector<std::string>& final) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < now.size() && k < final.size(); ++k)
        if (now[k] != final[k])
            out.push_back(now[k] + "   (finally " + final[k] + ")");
    return out;
}

struct Case {
    const char* name;                // expected/<name>.txt
    std::vector<std::string> inputs; // loaded one after the other into the same configuration
};

// Each case loads into the settings of a fresh process (every test begins with them).
class ConfigFilesTest : public ::testing::TestWithParam<Case> {
protected:
    // An input file as the case loads it; the legacy passwords are scrambled here, so that the
    // files hold the older form exactly as an older version wrote it.
    static std::string inputText(const std::string& name) {
        if (name.empty())
            return "";
        std::string text = test::readFile(kDataDir + "/" + name);
        if (name == "legacy.ini")
            text += "Quit=" + ScramblePassword("quitpw") + "\nConfig=" + ScramblePassword("config1") +
                    "\nMaster=" + ScramblePassword("master!") + "\n";
        return text;
    }

    // The hooks of the layers that own further keys, standing in for them: each load hook notes
    // what the configuration holds when it runs, each save hook writes a key of its own.
    void installHooks(TConfig& c, std::vector<std::vector<std::string>>& seen,
                      std::vector<std::string>& order) {
        auto note = [&c, &seen, &order](const char* name) {
            order.push_back(name);
            seen.push_back(dump(c));
        };
        c.hooks.loadCells = [note](TIniFile&) { note("loadCells"); };
        c.hooks.loadInstruments = [note](TIniFile&) { note("loadInstruments"); };
        c.hooks.loadDevices = [note](TIniFile&) { note("loadDevices"); };
        c.hooks.loadTank = [note](TIniFile&) { note("loadTank"); };
        c.hooks.saveCells = [](TIniFile& ini) { ini.writeString("Oxvina", "C1", "written by the cells"); };
        c.hooks.saveDevices = [](TIniFile& ini) {
            ini.writeString("USB", "Devices", "written by the devices");
        };
        c.hooks.saveDeviceState = [](TIniFile& ini) { ini.writeString("Device1", "lastTactNr", "state"); };
    }

    std::string run(const Case& k) {
        std::ostringstream out;
        TConfig c;
        for (std::size_t n = 0; n < k.inputs.size(); ++n) {
            const std::string& name = k.inputs[n];
            const std::string text = inputText(name);
            const std::string path = dir.file("OxvinaNT-" + std::to_string(n) + ".Ini");
            if (!name.empty())
                test::writeFile(path, text);
            const std::string tracePath = dir.file("Dbg/load-" + std::to_string(n) + ".Dbg");
            traceLog().open(tracePath);

            std::vector<std::vector<std::string>> seen;
            std::vector<std::string> order;
            installHooks(c, seen, order);
            TIniFile ini(path);
            c.load(ini);
            traceLog().close();
            const std::vector<std::string> loaded = dump(c);

            out << "######## load " << (name.empty() ? "(no file)" : name) << "\n";
            out << "== loaded\n";
            for (const std::string& line : loaded)
                out << line << "\n";
            out << "== what the load hooks see (where it differs from the end of the load)\n";
            for (std::size_t h = 0; h < order.size(); ++h) {
                out << order[h] << ":\n";
                for (const std::string& line : differences(seen[h], loaded))
                    out << "  " << line << "\n";
            }
            out << "== trace of the load\n";
            std::istringstream trace(test::readFile(tracePath));
            for (std::string line; std::getline(trace, line);)
                if (const auto at = line.find('{'); at != std::string::npos)
                    out << line.substr(at) << "\n";
            const std::string afterLoad = test::readFile(path);
            out << "== the file after the load\n";
            out << (afterLoad == text ? std::string("(as it was)\n") : visible(maskPasswords(afterLoad)));
        }

        // The saves of the last configuration loaded: the dialog's into that file and into a new
        // one, the quit path's into that file as the load left it.
        const std::string path = dir.file("OxvinaNT-" + std::to_string(k.inputs.size() - 1) + ".Ini");
        const std::string afterLoad = test::readFile(path);
        {
            TIniFile ini(path);
            EXPECT_TRUE(c.saveConfig(ini));
            out << "######## saveConfig into that file\n" << visible(maskPasswords(test::readFile(path)));
        }
        {
            const std::string fresh = dir.file("fresh.Ini");
            TIniFile ini(fresh);
            EXPECT_TRUE(c.saveConfig(ini));
            out << "######## saveConfig into a new file\n" << visible(maskPasswords(test::readFile(fresh)));
        }
        {
            const std::string copy = dir.file("state.Ini");
            test::writeFile(copy, afterLoad);
            TIniFile ini(copy);
            EXPECT_TRUE(c.saveState(ini));
            out << "######## saveState into that file\n" << visible(maskPasswords(test::readFile(copy)));
        }
        out << "######## global.DecimalComma after the saves=" << flag(DecimalComma()) << "\n";
        return out.str();
    }

    test::TempDir dir;
};

} // namespace

TEST_P(ConfigFilesTest, loadAndSave_asRecorded) {
    const Case& k = GetParam();
    const std::string got = run(k);
    const std::string expectedPath = kDataDir + "/expected/" + k.name + ".txt";
    if (std::getenv("OXV_RECORD_CONFIG_FILES") != nullptr) {
        std::filesystem::create_directories(kDataDir + "/expected");
        test::writeFile(expectedPath, got);
        GTEST_SKIP() << "recorded " << expectedPath;
    }
    ASSERT_TRUE(std::filesystem::exists(expectedPath)) << expectedPath;
    const std::string expected = test::readFile(expectedPath);
    if (got == expected)
        return;
    // The first line that differs, then the whole text for the diff.
    std::istringstream a(expected), b(got);
    std::string la, lb;
    int line = 0;
    while (true) {
        ++line;
        const bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
        if (ea && eb)
            break;
        if (la != lb || ea != eb) {
            ADD_FAILURE() << expectedPath << ":" << line << "\n  expected: " << (ea ? "(end)" : la)
                          << "\n  got:      " << (eb ? "(end)" : lb);
            break;
        }
    }
    test::writeFile(dir.file("got.txt"), got);
    FAIL() << "the result differs from " << expectedPath;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigFilesTest,
    ::testing::Values(Case{"no-file", {""}},                    // defaults: a first start
                      Case{"lab-full", {"lab-full.ini"}},       // every key of a lab with a CDM
                      Case{"extremes", {"extremes.ini"}},       // numbers at and beyond their ranges
                      Case{"garbage", {"garbage.ini"}},         // values that are no numbers
                      Case{"legacy", {"legacy.ini"}},           // older key forms, scrambled passwords
                      Case{"ec71-meters", {"ec71-meters.ini"}}, // two EC71 meters beside a CDM
                      Case{"crlf-bom", {"crlf-bom.ini"}},       // saved on Windows
                      // A second load keeps the meter keys of a meter no longer present.
                      Case{"lab-full-then-legacy", {"lab-full.ini", "legacy.ini"}},
                      Case{"ec71-meters-then-lab-full", {"ec71-meters.ini", "lab-full.ini"}}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });
