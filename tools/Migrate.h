// Moving a copied Windows installation into a home directory on this machine: the settings, the
// row file, the language, message and tank files (Windows-1252 and CRLF become UTF-8 and LF), the
// rows' data folders (found by their UniqueNr wherever they lie in the copy), Windows paths mapped
// into the new home, stored passwords hashed. Nothing in the Windows copy is changed.
#pragma once

#include <string>
#include <vector>

namespace oxv::tool {

struct TMigrateOptions {
    std::string windowsDir; // the copied Windows installation
    std::string newHome;    // the new home directory (must not hold settings or rows yet)
    std::string dataRoot;   // root of the rows' data folders; empty: <newHome>/data
    bool dryRun = false;    // report only, write nothing
    std::string programDir; // folder of OxvinaNT (for the watchdog's command); empty: beside this program
};

struct TMigratedRow {
    std::string section;
    int uniqueNr = 0;
    std::string name;
    bool isTemplate = false;
    int state = 0;
    int cells = 0;
    std::string oldDataDir; // as the Windows row file had it
    std::string foundDir;   // where its data folder was found in the copy (empty: not found)
    std::string newDataDir;
    int slots = -1;      // value slots in its data file; -1: no data file
    std::string problem; // a data file missing or unreadable
};

struct TMigrationReport {
    std::string windowsHome;              // the folder of the copy that holds OxvinaNT.Ini
    std::string newHome, dataRoot;        // absolute
    std::vector<std::string> files;       // files taken over, with what was converted
    std::vector<TMigratedRow> rows;       // rows and templates in the order of the row file
    std::vector<std::string> settings;    // settings changed or without meaning here, and what became of them
    std::vector<std::string> problems;    // data missing or unreadable, files not written
    std::vector<std::string> notMigrated; // what of the copy was left behind
    int passwordsHashed = 0;
};

// Runs the migration (or, with dryRun, only works out the report). False with a reason when it
// cannot start: no OxvinaNT.Ini in the copy, the new home already holds settings or rows, or a
// controller runs on it. Problems with single files end up in report.problems.
bool Migrate(const TMigrateOptions& options, TMigrationReport& report, std::string& error);

// The report as printed by oxvina-tool migrate.
std::string MigrationReportText(const TMigrationReport& report, bool dryRun);

// Helpers (exposed for tests).
bool LooksLikeWindowsPath(const std::string& value);
// The folders of a Windows path without drive letter or \\server\share: "D:\Oxvina\Daten\1" -> Oxvina,
// Daten, 1.
std::vector<std::string> WindowsPathParts(const std::string& value);

} // namespace oxv::tool
