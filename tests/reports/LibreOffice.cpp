/*
 * Runs a headless LibreOffice as a child process and reads back what it wrote. The three
 * conversion functions take the same path: find the executable, create an output directory below
 * the caller's `workDir`, start one process for the whole list of files, then look for the
 * expected output files and key the results by the input path as given. The files present decide
 * what is returned, not the exit code. The runs share one profile directory that lives as long as
 * the test process. Without an office the result maps are empty, so a test asks
 * LibreOfficeMissingReason first and skips.
 */
#include "LibreOffice.h"

#include "Wait.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace oxv::test {

namespace {

// Takes the first executable in this fixed order and does not search PATH; an empty string means
// that none was found.
std::string findSoffice() {
    for (const char* p : {"/usr/bin/soffice", "/usr/bin/libreoffice", "/usr/lib/libreoffice/program/soffice"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

// Runs the command in its own process group and ends that group when it takes longer than
// `timeoutSec` (a hung office would otherwise hold the test until CTest's timeout).
int run(const std::vector<std::string>& args, int timeoutSec) {
    // execv wants an array of mutable pointers that ends with a null. The pointers refer to the
    // strings in `args`, which stay alive in the caller until the child has its own copy through
    // fork. The first string must be the full path of the program.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // LibreOffice chatters on stdout; keep the test output readable.
        if (FILE* devnull = std::fopen("/dev/null", "w")) {
            ::dup2(fileno(devnull), 1);
            ::dup2(fileno(devnull), 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // A negative pid means that no child was started. Otherwise the parent sets the group as well
    // as the child: whichever of them runs first, the group exists before kill(-pid) below needs
    // it.
    if (pid < 0)
        return -1;
    ::setpgid(pid, pid);
    int status = 0;
    // Stays 0 while the child runs, because WNOHANG returns at once; becomes the pid when the
    // child has ended, or -1 when waiting fails. Both of these end the wait, but only the pid
    // makes `status` usable. An exit code of 127 can mean that execv failed.
    pid_t done = 0;
    // Real time: the office is a process of its own.
    if (waitUntil(
            "the office has ended",
            [&] {
                done = ::waitpid(pid, &status, WNOHANG);
                return done != 0;
            },
            realTime(), std::int64_t{timeoutSec} * 1000))
        return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // The child has been reaped by the blocking wait above, so a timeout leaves no zombie; callers
    // see the same -1 as for a child ended by a signal.
    return -1;
}

// One profile for the whole test run: LibreOffice spends most of a first start creating it.
// Removed when the test binary ends.
const fs::path& sharedProfile() {
    // Created at the first call and kept until normal process exit. mkdtemp replaces the X
    // characters in place, hence the mutable string.
    static struct Profile {
        fs::path dir;
        Profile() {
            std::string tmpl = (fs::temp_directory_path() / "oxv-lo-XXXXXX").string();
            dir = ::mkdtemp(tmpl.data());
            // Nothing is configured: the workbooks must compute in LibreOffice as a lab installs it,
            // whose default for .xlsx files is never to recalculate on load.
        }
        // The error_code overload keeps a failed removal from throwing out of a destructor during
        // exit.
        ~Profile() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } profile;
    return profile.dir;
}

} // namespace

std::string LibreOfficeMissingReason() {
    if (findSoffice().empty())
        return "LibreOffice (soffice) is not installed; run scripts/install-deps.sh to check workbooks with "
               "it";
    return {};
}

// Goes through the text once, character by character, with `quoted` as its state. The line "a
// ""b""",2 becomes one row with the fields a "b" and 2. Commas and line ends inside quotes belong
// to the field.
CsvTable ParseCsv(const std::string& text) {
    CsvTable table;
    std::vector<std::string> row;
    std::string field;
    // `any` records that the current row has begun. It keeps a last line without a line end, and
    // stops a final line end from adding an empty row.
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Two quotes inside a quoted field stand for one; the second is skipped so that it
            // does not close the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF counts as one line end. A blank line still gives a row, with one empty field.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row.push_back(field);
            table.push_back(row);
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any) {
        row.push_back(field);
        table.push_back(row);
    }
    return table;
}

std::string Field(const CsvTable& table, int row, int col) {
    if (row < 1 || col < 1 || static_cast<size_t>(row) > table.size())
        return {};
    const auto& r = table[static_cast<size_t>(row - 1)];
    return static_cast<size_t>(col) > r.size() ? std::string() : r[static_cast<size_t>(col - 1)];
}

std::map<std::string, WorkbookCsv> ConvertWorkbooks(const std::vector<std::string>& xlsxFiles,
                                                    const std::string& workDir) {
    std::map<std::string, WorkbookCsv> result;
    // The CSV files are named after the workbook: two workbooks of one name would mix their sheets.
    std::set<std::string> stems;
    for (auto& f : xlsxFiles)
        if (!stems.insert(fs::path(f).stem().string()).second)
            throw std::invalid_argument("ConvertWorkbooks: two workbooks named " +
                                        fs::path(f).stem().string());
    std::string soffice = findSoffice();
    if (soffice.empty())
        return result;
    const fs::path& profile = sharedProfile();
    fs::path out = fs::path(workDir) / "csv";
    fs::create_directories(out);
    // 44 and 34 are the character codes of the comma and the double quote, which is the form
    // ParseCsv reads. The loop below relies on one output file per sheet, named after workbook and
    // sheet.
    std::vector<std::string> args{
        soffice,        "-env:UserInstallation=file://" + fs::absolute(profile).string(),
        "--headless",   "--norestore",
        "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
        "--outdir",     out.string()};
    for (auto& f : xlsxFiles)
        args.push_back(f);
    run(args, 180); // its exit code says little; the files tell
    for (auto& f : xlsxFiles) {
        std::string stem = fs::path(f).stem().string();
        WorkbookCsv book;
        for (auto& e : fs::directory_iterator(out)) {
            std::string name = e.path().filename().string();
            if (name.rfind(stem + "-", 0) != 0 || e.path().extension() != ".csv")
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            // Cuts the sheet name out of the file name; the 5 is the dash plus ".csv". For
            // results-Data.csv the stem has 7 characters and the name 16, so 4 characters from
            // position 8 give "Data".
            book[name.substr(stem.size() + 1, name.size() - stem.size() - 5)] = ParseCsv(ss.str());
        }
        result[f] = std::move(book);
    }
    return result;
}

std::map<std::string, CsvTable> ImportCsv(const std::vector<std::string>& csvFiles, char separator,
                                          char quote, const std::string& workDir) {
    std::map<std::string, CsvTable> result;
    std::string soffice = findSoffice();
    if (soffice.empty())
        return result;
    fs::path out = fs::path(workDir) / "csv-import";
    fs::create_directories(out);
    // The characters are passed as decimal codes: a semicolon and a double quote give
    // "59,34,76,1".
    const std::string filter =
        std::to_string(static_cast<int>(separator)) + "," + std::to_string(static_cast<int>(quote)) + ",76,1";
    std::vector<std::string> args{soffice,
                                  "-env:UserInstallation=file://" + fs::absolute(sharedProfile()).string(),
                                  "--headless",
                                  "--norestore",
                                  "--infilter=Text - txt - csv (StarCalc):" + filter,
                                  "--convert-to",
                                  "csv:Text - txt - csv (StarCalc):44,34,76,1",
                                  "--outdir",
                                  out.string()};
    for (const auto& f : csvFiles)
        args.push_back(f);
    run(args, 180);
    for (const auto& f : csvFiles) {
        // The output keeps the input's file name, so the directory of its own is what keeps the
        // converted file apart from its source.
        const fs::path converted = out / fs::path(f).filename();
        if (!fs::exists(converted))
            continue;
        std::ifstream in(converted, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        result[f] = ParseCsv(ss.str());
    }
    return result;
}

std::map<std::string, std::string> ResaveAsXlsx(const std::vector<std::string>& files, char csvSeparator,
                                                const std::string& workDir) {
    std::map<std::string, std::string> result;
    std::string soffice = findSoffice();
    if (soffice.empty())
        return result;
    fs::path out = fs::path(workDir) / "xlsx-resaved";
    fs::create_directories(out);
    std::vector<std::string> args{soffice,
                                  "-env:UserInstallation=file://" + fs::absolute(sharedProfile()).string(),
                                  "--headless", "--norestore"};
    // Only CSV input gets an import filter; for workbooks LibreOffice detects the format itself.
    if (csvSeparator != 0)
        args.push_back("--infilter=Text - txt - csv (StarCalc):" +
                       std::to_string(static_cast<int>(csvSeparator)) + ",34,76,1");
    for (const char* a : {"--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir"})
        args.push_back(a);
    args.push_back(out.string());
    for (const auto& f : files)
        args.push_back(f);
    run(args, 180);
    for (const auto& f : files) {
        // Only the stem survives: marked.csv is looked for as xlsx-resaved/marked.xlsx. Inputs of
        // one call therefore need different stems.
        const fs::path saved = out / (fs::path(f).stem().string() + ".xlsx");
        if (fs::exists(saved))
            result[f] = saved.string();
    }
    return result;
}

} // namespace oxv::test
