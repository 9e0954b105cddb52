// oxvina-tool export-rdd / import-rdd: moves a finished row with its data to another installation
// through a row transfer file (.RDD), as the row page of the main window does. Both change the
// home's row file, so they refuse to run while the controller holds the home.
#include "Config.h"
#include "Home.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PassWd.h"
#include "PlantCommands.h"
#include "Row.h"
#include "RowList.h"
#include "StringTools.h"
#include "Texts.h"
#include "ToolCommands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using oxv::tool::ToolContext;

// Moves a row between homes: export writes it to a transfer file and then deletes it unless --keep
// is given, import adds it as a new row. Both commands start with openHome, which takes the
// instance lock, fills the global configuration and texts, and loads the row list. TPlantCommands
// then does the work, and saveRows writes the changed list back. The lock is a local of each
// command and must live until that command returns, so that loading, changing and saving happen
// under one lock.
int fail(const std::string& text) {
    std::fprintf(stderr, "oxvina-tool: %s\n", text.c_str());
    return 1;
}

// Loads the home's settings and row list (definitions only). False with a message when the home
// cannot be used.
bool openHome(const ToolContext& ctx, oxv::TInstanceLock& lock, std::string& error) {
    const oxv::THome home(ctx.homeDir);
    // Tested before the lock, so that a mistyped path is reported as a missing directory and not
    // as a lock problem.
    if (!std::filesystem::is_directory(home.dir())) {
        error = "no home directory " + home.dir();
        return false;
    }
    // Puts its own message into error, so nothing is added here.
    if (!home.writable(&error))
        return false;
    // Taken before anything is read: a controller starting between load and save could otherwise
    // change the row file, and saving would overwrite its changes. The lock object belongs to the
    // caller and stays held after this function returns.
    if (!lock.acquire(home.lockFile())) {
        // acquire fails in two ways: an empty error() means another process holds the lock, a text
        // means that the lock itself could not be set up.
        error = lock.error().empty()
                    ? "the controller is running on " + home.dir() + "; stop it first"
                    : "the home directory [" + home.dir() + "] cannot be used: " + lock.error();
        return false;
    }
    // Settings, date format, texts and passwords are all set up before LoadFromFile, so the rows
    // are read with them in place.
    const oxv::TIniFile ini(home.iniFile());
    oxv::TConfig& cfg = oxv::config();
    cfg.HomeDir = home.dir();
    cfg.DateTimeFormat = ini.readString("Oxvina", "DateTimeFormat", "GE");
    oxv::SetDateTimeFormat(cfg.DateTimeFormat);
    cfg.DefRowMode = ini.readInteger("Oxvina", "DefRowMode", 0);
    // 0 is a valid first number, and 1 is the default when the key is missing.
    cfg.firstCell =
        oxv::SettingInRange(ini.readInteger("Oxvina", "firstCell", 1), 0, oxv::kMaxFirstNumber, "firstCell");
    cfg.DefLF2CO2_const1 = ini.readReal("Oxvina", "DefLF2CO2_const1", "9.7216");
    cfg.DataRoot = ini.readString("Oxvina", "DataRoot", "");
    // A relative data root is taken as relative to the home directory.
    if (!cfg.DataRoot.empty() && cfg.DataRoot.front() != '/')
        cfg.DataRoot = oxv::WithBackslash(home.dir()) + cfg.DataRoot;
    oxv::texts().LoadTexts(home.languageFile());
    oxv::InitPasswords();
    // Measured data is not loaded here; exportRdd fetches it for its single row with readRowData.
    oxv::rows().LoadFromFile(home.rowFile(), home.iniFile(), false);
    return true;
}

// The steps run in the order export, check, delete, save, so the row is removed only once its
// transfer file has been written.
int exportRdd(ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar("export-rdd", "UNIQUENR FILE [--keep]");
    grammar.flag("--keep", "keep the row in the row file").positional("UNIQUENR").positional("FILE");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const bool keep = args.has("--keep");
    // From here on ctx.args holds the positionals alone: for "--keep 12 a.rdd", ctx.args[0] is
    // "12".
    ctx.args = args.positionals();
    // Checked before openHome, so a wrong argument neither takes the lock nor loads the row list.
    if (oxv::TextToInt(ctx.args[0]) == oxv::kNoInt)
        return grammar.fail("UNIQUENR is no number: " + ctx.args[0], 2);
    oxv::TInstanceLock lock;
    std::string error;
    if (!openHome(ctx, lock, error))
        return fail(error);
    const std::string file = ctx.args[1];
    // What the row page's export does, through the same commands (commands/PlantCommands.h).
    oxv::TPlantCommands plant;
    const int uniqueNr = oxv::TextToInt(ctx.args[0]);
    const std::unique_ptr<oxv::TRow> row = plant.rowDefinition(uniqueNr);
    // The number of a template is answered like an unknown number, since templates are not
    // exported.
    if (!row || row->isTemplate)
        return fail("no row with UniqueNr " + ctx.args[0] + " in the row file");
    // 6 and 7 are the two end states, done and canceled; a row in any other state may still be in
    // use.
    if (row->State != 6 && row->State != 7)
        return fail(oxv::FormatText("uMain", "RowExportNotPossible",
                                    "Export of row %s is not possible (not Done/Canceled)", row->Name));
    // Has to precede exportRow, because openHome loaded definitions only.
    plant.readRowData(uniqueNr, ctx.homeDir);
    const oxv::TTransferResult done = plant.exportRow(uniqueNr, file);
    // Failure is a negative count. 0 is a success: the row is reported with "(0 Records)" and then
    // deleted like any other.
    if (done.records < 0)
        return fail(oxv::FormatText("frmMain", "ExportRow_Failure",
                                    "Row [%s] NOT successfull exported to [%s] .", row->Name, file) +
                    (done.reason.empty() ? std::string() : " (" + done.reason + ")"));
    std::printf("%s  (%d Records)\n",
                oxv::FormatText("frmMain", "ExportRow_Success", "Row [%s] successfull exported to [%s] .",
                                row->Name, file)
                    .c_str(),
                done.records);
    // Deleting changes the loaded list, and saveRows puts the change into the row file. If saving
    // fails the command ends with 1, although the transfer file exists and the success line is
    // already out.
    if (!keep) {
        plant.deleteRow(uniqueNr, "exported to " + file);
        if (!plant.saveRows(true))
            return fail("the row file could not be saved");
    }
    return 0;
}

int importRdd(ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar("import-rdd", "FILE");
    grammar.positional("FILE");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    oxv::TInstanceLock lock;
    std::string error;
    if (!openHome(ctx, lock, error))
        return fail(error);
    const std::string file = ctx.args[0];
    // What the row page's import does, through the same command (commands/PlantCommands.h).
    oxv::TPlantCommands plant;
    const oxv::TTransferResult done = plant.importRow(file);
    // The name of the new row marks success; when it is empty, reason tells why the import failed.
    if (done.name.empty())
        return fail(
            oxv::FormatText("frmMain", "ImportRow_Failure", "Row [%s] NOT successfull imported.", file) +
            " (" + done.reason + ")");
    // Saved before the success line is printed, so that an import which did not reach the row file
    // is never reported as done.
    if (!plant.saveRows(true))
        return fail("the row file could not be saved");
    // A note does not stop the import; it is printed ahead of the success line.
    if (!done.note.empty())
        std::puts(done.note.c_str());
    std::puts(oxv::FormatText("frmMain", "ImportRow_Success", "File [%s] successfull imported to [%s] .",
                              file, done.name)
                  .c_str());
    return 0;
}

// The help text names the deletion because it is the default; --keep turns it off.
oxv::tool::Registrar regExport(
    {"export-rdd", "export-rdd UNIQUENR FILE [--keep]  write a finished row to a transfer file and delete it",
     exportRdd});
oxv::tool::Registrar
    regImport({"import-rdd", "import-rdd FILE         read a row transfer file into a new row", importRdd});

} // namespace
