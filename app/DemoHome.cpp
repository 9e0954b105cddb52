#include "DemoHome.h"

#include "Config.h"
#include "Lifecycle.h"
#include "NumTools.h"
#include "RowList.h"
#include "Trace.h"

#include "IniFile.h"

#include <cstdlib>
#include <filesystem>

namespace oxv {

namespace fs = std::filesystem;

std::string DefaultDemoHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/oxvina-demo";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.local/share/oxvina-demo";
}

std::string DemoFilesDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "demo";
    // Beside the program in the build tree; <prefix>/share/oxvina/demo when installed.
    const fs::path beside = exe.parent_path() / "demo";
    const fs::path installed = exe.parent_path().parent_path() / "share" / "oxvina" / "demo";
    if (!fs::exists(beside / "demo12-OxvinaNT.Ini", ec) && fs::exists(installed / "demo12-OxvinaNT.Ini", ec))
        return installed.string();
    return beside.string();
}

bool PrepareDemoHome(const std::string& dir, const std::string& filesDir, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error != nullptr)
            *error = text;
        return false;
    };
    // Paths written into the settings are absolute: the controller and the tool resolve them alike,
    // wherever they are started from.
    std::error_code absEc;
    const fs::path home = fs::absolute(fs::path(dir), absEc).lexically_normal();
    const fs::path ini = home / "OxvinaNT.Ini";
    std::error_code ec;
    fs::create_directories(home, ec);
    if (ec)
        return fail("cannot create " + dir + ": " + ec.message());
    // The watchdog of the demo watches the demo's live file (it shows "running" while the demo
    // runs); without a command it never restarts anything. An existing file is the user's.
    if (const fs::path monitor = home / "Oxvina_Monitor.Ini"; !fs::exists(monitor, ec)) {
        const std::string text = "; The watchdog of the demo home: it watches the demo's live file\n"
                                 "[Monitor]\nappWindowTitle=Oxvina\nLiveFN=" +
                                 (home / "OxvinaNT.Live").string() +
                                 "\nsecCheckLiveFN=10\nsecAlarm=20\nCommand=\n";
        if (std::string why; !WriteFileAtomically(monitor.string(), text, &why))
            return fail("cannot write " + monitor.string() + ": " + why);
    }
    if (fs::exists(ini, ec))
        return true; // an existing demo home goes on where it stopped
    const fs::path src(filesDir);
    const struct {
        const char* from;
        const char* to;
    } files[] = {{"demo12.ini", "demo12.ini"}, {"OxvinaNT.Txt", "OxvinaNT.Txt"}};
    for (const auto& f : files) {
        fs::copy_file(src / f.from, home / f.to, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return fail("cannot copy " + (src / f.from).string() + ": " + ec.message());
    }
    // The configuration last: a half-prepared home is prepared again at the next start.
    std::string text;
    if (!ReadWholeFile((src / "demo12-OxvinaNT.Ini").string(), text))
        return fail("cannot read " + (src / "demo12-OxvinaNT.Ini").string());
    if (std::string why; !WriteFileAtomically(ini.string(), text, &why))
        return fail("cannot write " + ini.string() + ": " + why);
    TIniFile written(ini.string());
    // The live file tells the watchdog that the controller is alive; the series' data lives in the home.
    {
        TIniFile::Batch batch(written);
        written.writeString("Oxvina", "LiveFN", "OxvinaNT.Live");
        written.writeString("Oxvina", "DataRoot", (home / "data").string());
    }
    if (!written.lastError().empty())
        return fail(written.lastError());
    return true;
}

int StartDemoRow() {
    std::lock_guard lock(rows().mutex());
    if (rows().Count() > 0)
        return 0;
    const int uniqueNr = rows().AddRow(0);
    TRow* row = rows().FindByUniqueNr(uniqueNr);
    if (!row)
        return 0;
    row->Name = "Demo sludge";
    // The rows page lists created series only: the operator can then abort, edit or delete it.
    row->Created = CurrentTime();
    // With a conductivity meter the series measures CO2 as well.
    row->withCO2 = config().CDM_Present || config().EC71_Present;
    for (int c = 1; c <= MinInt(config().Cells, 12); ++c)
        row->AddCell(c, "Sample " + IntToText(c), 250, 0, row->RowMode, kNoReal, kNoReal, kNoReal);
    row->extDuration = 14;
    row->extDurationUnit = 2; // days
    row->extInterval = 1;
    row->extIntervalUnit = 0; // minutes
    try {
        StartRow(*row, false);
        for (int i = 1; i <= row->NrCells; ++i)
            StartCell(*row, i, -1);
        row->bAllCellsStarted = true;
    } catch (const std::exception& e) {
        Trace("App", std::string("... demo series not started: ") + e.what(), true);
        return 0;
    }
    rows().Save(false);
    return uniqueNr;
}

} // namespace oxv
