/*
 * Carries an Oxvina installation, copied from a Windows PC, over into a new home directory and
 * reports what was done. Migrate indexes the copy, stages the small text files in a scratch
 * folder, edits them there, takes the rows' data folders over on the way, and writes the staged
 * files into the home last. The helpers before it do the lookups without regard to case, the text
 * conversion and the rehashing of passwords from the raw bytes. Findings gather in a
 * TMigrationReport, which MigrationReportText turns into text. A dry run walks the same path and
 * fills the same report, but leaves the new home and the data root alone.
 */
#include "Migrate.h"

#include "Home.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PassWd.h"
#include "StringTools.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>

namespace oxv::tool {

namespace fs = std::filesystem;

namespace {

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which bytes above 127 become where char is signed.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Its presence is what makes a folder count as a row's data folder, see holdsData.
constexpr const char* kDataFile = "OXVdata.1";

// Every file and folder of the copy, found without regard to letter case (Windows does not care).
struct TCopyIndex {
    // One item found below the root of the copy. The real path is kept for opening the item, the
    // lowered one for comparing names, since file names on this machine may differ in case from
    // what the settings say.
    struct Entry {
        fs::path path;
        std::string relLower; // relative to the copy, "/"-separated, lower case
        bool dir = false;
    };
    // In the order the directory walk delivers them, which is not sorted. Searches that take the
    // first match depend on this order.
    std::vector<Entry> entries;

    // Walks the tree below root. The root itself gets no entry, and folders that may not be read
    // are skipped instead of ending the walk.
    void build(const fs::path& root) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            Entry e;
            e.path = it->path();
            e.relLower = lower(fs::relative(it->path(), root, ec).generic_string());
            e.dir = it->is_directory(ec);
            entries.push_back(std::move(e));
        }
    }
    // A file of folder dir whose name matches without regard to case.
    static std::optional<fs::path> fileIn(const fs::path& dir, const std::string& name) {
        // With an error code the iterator does not throw: a folder that cannot be opened gives an
        // empty loop, and so nullopt. The path returned has the case found on disk, so it can be
        // opened as it is.
        std::error_code ec;
        const std::string want = lower(name);
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file(ec) && lower(e.path().filename().string()) == want)
                return e.path();
        return std::nullopt;
    }
    // A folder is judged by its content, so one that merely has the right name but no data file is
    // passed over by the row search.
    static bool holdsData(const fs::path& dir) { return fileIn(dir, kDataFile).has_value(); }
};

// Reads the bytes unchanged (binary mode). Both the conversion and the password lookup start from
// them, so nothing may be translated here.
bool readAll(const fs::path& path, std::string& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "read error";
        return false;
    }
    return true;
}

// Converted text with what was noticed on the way. was1252 is used beyond the report note: it also
// decides whether unscrambled passwords need converting.
struct TConverted {
    std::string text;
    bool was1252 = false;
    bool hadCrlf = false;
};

// Brings text to UTF-8 with LF line ends and no byte order mark. For example "a\r\nb\rc" becomes
// "a\nb\nc".
TConverted convertText(const std::string& raw) {
    TConverted c;
    // Judged on the raw bytes, before the conversion; afterwards the difference could no longer be
    // seen. Plain ASCII is valid UTF-8 and so does not count as Windows-1252.
    c.was1252 = !IsValidUtf8(raw);
    std::string s = FileTextToUtf8(raw);
    // A byte order mark left in place would stand before the first section header and become part
    // of that line.
    if (s.rfind("\xEF\xBB\xBF", 0) == 0)
        s.erase(0, 3);
    c.text.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            c.hadCrlf = true;
            // The CR of a CRLF pair is dropped here; its LF is copied in the next round, so the
            // pair yields one line end and not two.
            if (i + 1 < s.size() && s[i + 1] == '\n')
                continue;
            c.text += '\n'; // a lone CR ends a line as well
            continue;
        }
        c.text += s[i];
    }
    return c;
}

std::string conversionNote(const TConverted& c) {
    std::string n;
    if (c.was1252)
        n += "Windows-1252 -> UTF-8";
    // The comma is added only after a first note, so both together read "Windows-1252 -> UTF-8,
    // CRLF -> LF".
    if (c.hadCrlf)
        n += std::string(n.empty() ? "" : ", ") + "CRLF -> LF";
    return n.empty() ? std::string("as it was") : n;
}

// Key values as the bytes of the file hold them (passwords are unscrambled before any conversion).
std::map<std::string, std::string> rawValues(const std::string& raw) {
    // Keyed by section and key in lower case, joined by a line feed. That character cannot occur
    // in either name because the text is split at it, so two different pairs never share a key.
    std::map<std::string, std::string> out;
    std::string section;
    std::size_t pos = 0;
    while (pos <= raw.size()) {
        std::size_t end = raw.find('\n', pos);
        // A last line without a line feed ends at the end of the text; pos then moves past
        // raw.size() and the loop stops.
        if (end == std::string::npos)
            end = raw.size();
        std::string line = raw.substr(pos, end - pos);
        // Values are not trimmed below, so a CR left here would become the last character of a
        // scrambled password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = end + 1;
        const std::string t = Trim(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            section = lower(Trim(t.substr(1, t.size() - 2)));
            continue;
        }
        // The first equals sign separates key and value. Further ones belong to the value, which a
        // scrambled password may well contain.
        const auto eq = line.find('=');
        if (eq == std::string::npos || t.empty() || t[0] == ';')
            continue;
        const std::string key = lower(Trim(line.substr(0, eq)));
        // The value keeps its blanks: "Quit=ab " under [PassWd] is stored as "ab " under
        // "passwd\nquit". With a duplicate key the first one counts, as emplace does not
        // overwrite.
        out.emplace(section + "\n" + key, line.substr(eq + 1));
    }
    return out;
}

// A stored password of the Windows program (scrambled) as a hash; empty and hashed values stay.
std::optional<std::string> hashedPassword(const std::string& raw, bool file1252) {
    // nullopt tells the caller to leave the stored value alone. Hashing a value that is already a
    // hash would make the password unusable.
    if (raw.empty() || IsPasswordHash(raw))
        return std::nullopt;
    // The order matters: the scrambling was applied to the program's own bytes, so it is undone on
    // those, and only the plain text is then converted to UTF-8.
    std::string plain = UnscramblePassword(raw);
    if (file1252)
        plain = FileTextToUtf8(plain);
    TStoredPassword p;
    p.set(plain);
    return p.hash;
}

// Joins parts from index from onwards in the form of Entry::relLower, so the two can be compared
// directly: {"Oxvina", "Data", "12"} from 1 gives "data/12".
std::string joinParts(const std::vector<std::string>& parts, std::size_t from) {
    std::string s;
    for (std::size_t i = from; i < parts.size(); ++i)
        s += (s.empty() ? "" : "/") + lower(parts[i]);
    return s;
}

// Counts the slots of a data file and, unless target is empty, writes it there as UTF-8 with LF.
bool takeDataFile(const fs::path& source, const fs::path& target, int& slots, std::string& error) {
    // The file is handled line by line, so its size does not matter for memory. On success slots
    // holds the count in either mode.
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::ofstream out;
    fs::path tmp;
    if (!target.empty()) {
        tmp = target;
        // The temporary file lies in the target's own folder, so the rename below stays within one
        // file system. The process number keeps two runs from sharing a name.
        tmp += ".tmp" + std::to_string(::getpid());
        out.open(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = tmp.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    slots = 0;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // getline removes the LF but leaves the CR of a Windows line end, which would otherwise be
        // written out again.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // The first line is the header and blank lines hold no slot. A header, two data lines and
        // an empty last line therefore give 2.
        if (!header && !Trim(line).empty())
            ++slots;
        header = false;
        if (out.is_open())
            out << FileTextToUtf8(line) << '\n';
    }
    if (in.bad()) {
        error = "read error";
        return false;
    }
    if (out.is_open()) {
        // Write errors such as a full disk may show only when the buffer is written out, so the
        // state is taken after flush and before close.
        out.flush();
        const bool good = out.good();
        out.close();
        std::error_code ec;
        if (!good) {
            fs::remove(tmp, ec);
            error = target.string() + ": write error";
            return false;
        }
        // The finished file gets its real name in one step, so a reader never sees a half-written
        // data file under that name.
        fs::rename(tmp, target, ec);
        if (ec) {
            error = target.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// An explicit programDir wins; otherwise the folder of the running executable is taken from /proc.
// An empty result means it could not be found out.
std::string programFolder(const TMigrateOptions& o) {
    if (!o.programDir.empty())
        return o.programDir;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

} // namespace

// Accepts a drive letter with a separator ("C:\Data", "D:/x") and network paths that begin with
// two backslashes. "C:" alone is too short to count.
bool LooksLikeWindowsPath(const std::string& value) {
    const std::string v = Trim(value);
    if (v.size() >= 3 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':' &&
        (v[2] == '\\' || v[2] == '/'))
        return true;
    return v.rfind("\\\\", 0) == 0;
}

// Splits at either kind of slash and drops what has no meaning inside the copy:
// "C:\Oxvina\Data\12" gives Oxvina, Data, 12, and "\\server\share\Data\7" gives Data, 7.
std::vector<std::string> WindowsPathParts(const std::string& value) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : Trim(value)) {
        if (c == '\\' || c == '/') {
            // Empty parts are left out, so doubled, leading and trailing separators do no harm.
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    const std::string v = Trim(value);
    if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':')
        parts.erase(parts.begin()); // drive letter
    else if (v.rfind("\\\\", 0) == 0 && parts.size() >= 2)
        parts.erase(parts.begin(), parts.begin() + 2); // \\server\share
    return parts;
}

// False means the migration could not be begun: no folder, no settings file, a home already in
// use, or no scratch folder to work in. Once the text files are staged, further failures go into
// report.problems and the run continues, so a caller has to look there even after true.
bool Migrate(const TMigrateOptions& options, TMigrationReport& report, std::string& error) {
    std::error_code ec;
    const fs::path winDir = fs::absolute(options.windowsDir, ec).lexically_normal();
    if (!fs::is_directory(winDir, ec)) {
        error = "not a folder: " + options.windowsDir;
        return false;
    }
    const fs::path home = fs::absolute(options.newHome, ec).lexically_normal();
    const fs::path dataRoot =
        options.dataRoot.empty() ? home / "data" : fs::absolute(options.dataRoot, ec).lexically_normal();
    report.newHome = home.string();
    report.dataRoot = dataRoot.string();
    const std::string homeStr = report.newHome;

    TCopyIndex index;
    index.build(winDir);
    // The installation's folder: the shallowest one holding OxvinaNT.Ini.
    const TCopyIndex::Entry* iniEntry = nullptr;
    // Depth is the number of slashes: "oxvina/oxvinant.ini" (1) wins over
    // "backup/old/oxvinant.ini" (2). At equal depth the entry met first stays. The pointer remains
    // good because entries is not changed after build.
    for (const auto& e : index.entries)
        if (!e.dir && fs::path(e.relLower).filename() == "oxvinant.ini" &&
            (!iniEntry || std::count(e.relLower.begin(), e.relLower.end(), '/') <
                              std::count(iniEntry->relLower.begin(), iniEntry->relLower.end(), '/')))
            iniEntry = &e;
    if (!iniEntry) {
        error = "no OxvinaNT.Ini in " + winDir.string() + " (copy the whole Oxvina folder of the Windows PC)";
        return false;
    }
    // The other text files are looked for beside the settings file, while templates and data
    // folders are searched for in the whole copy.
    const fs::path progDir = iniEntry->path.parent_path();
    report.windowsHome = progDir.string();

    const THome newHome(homeStr);
    // Checked in a dry run too, and before anything is created or locked, so a home that is
    // refused stays untouched.
    for (const std::string& f : {newHome.iniFile(), newHome.rowFile()})
        if (fs::exists(f, ec)) {
            error = homeStr + " already holds " + fs::path(f).filename().string() +
                    ": migrate into a new, empty home directory";
            return false;
        }
    // Declared outside the block below so that it lives until Migrate returns, covering the whole
    // time in which the home is written.
    TInstanceLock lock;
    if (!options.dryRun) {
        std::string createError;
        if (!newHome.create(&createError) || !newHome.writable(&createError)) {
            error = createError;
            return false;
        }
        if (!lock.acquire(newHome.lockFile())) {
            // An empty lock error means that the lock is held by someone else; a text means that
            // the lock file itself could not be used.
            error = lock.error().empty()
                        ? "a controller runs on " + homeStr
                        : "the home directory [" + homeStr + "] cannot be used: " + lock.error();
            return false;
        }
    }

    // The small text files are converted into a scratch folder, edited there, and written into the
    // new home at the end (each atomically).
    char tmpl[] = "/tmp/oxvina-migrate-XXXXXX";
    // mkdtemp replaces the X characters in tmpl with a unique name and creates the folder, so the
    // name can be used only after this call. A dry run needs the folder as well, because the edits
    // are made there.
    if (::mkdtemp(tmpl) == nullptr) {
        error = std::string("scratch folder: ") + std::strerror(errno);
        return false;
    }
    const fs::path scratch(tmpl);
    // Removes the scratch folder on every return from here on, the failing ones included. The
    // error code form of remove_all is used because an exception must not leave a destructor.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(dir, e);
        }
    } cleanup{scratch};

    // The raw bytes are kept beside the converted text, since scrambled passwords can be undone
    // only from the bytes as they were stored.
    struct TStaged {
        std::string name;
        TConverted conv;
        std::string raw;
    };
    std::map<std::string, TStaged> staged; // by file name in the home
    std::set<std::string> takenLower;      // names (lower case) of the copy's files taken over
    for (const char* name : {"OxvinaNT.Ini", "OxvinaNT.Row", "OxvinaNT.Txt", "OxvinaNT.Msg",
                             "O2_TankData.Txt", "Oxvina_Monitor.Ini"}) {
        // Found in any case, but staged under the spelling of the list above: "OXVINANT.INI" in
        // the copy becomes "OxvinaNT.Ini" in the home, where case matters.
        const auto src = TCopyIndex::fileIn(progDir, name);
        if (!src)
            continue;
        TStaged s;
        s.name = name;
        std::string readError;
        if (!readAll(*src, s.raw, readError)) {
            report.problems.push_back(src->string() + " unreadable: " + readError);
            continue;
        }
        s.conv = convertText(s.raw);
        if (!WriteFileAtomically((scratch / name).string(), s.conv.text)) {
            error = "cannot write into " + scratch.string();
            return false;
        }
        // Keeps the file out of the "not taken over" list at the end.
        takenLower.insert(lower(name));
        report.files.push_back(std::string(name) + " (" + conversionNote(s.conv) + ")");
        staged.emplace(name, std::move(s));
    }
    if (!staged.count("OxvinaNT.Row"))
        report.problems.push_back("no OxvinaNT.Row beside OxvinaNT.Ini: no rows taken over");

    InitPasswords();
    // Only adds a line to the report; writing the value is up to the caller. Values that are kept
    // are passed as both from and to.
    auto setting = [&](const std::string& section, const std::string& key, const std::string& from,
                       const std::string& to, const std::string& why) {
        report.settings.push_back("[" + section + "] " + key + ": " + (from.empty() ? "(empty)" : from) +
                                  " -> " + (to.empty() ? "(empty)" : to) +
                                  (why.empty() ? "" : "  (" + why + ")"));
    };

    // ---- the settings ----
    std::set<std::string> handled; // "section\nkey" in lower case
    {
        const TStaged& s = staged.at("OxvinaNT.Ini");
        TIniFile ini((scratch / "OxvinaNT.Ini").string());
        TIniFile::Batch batch(ini);
        // Taken from the raw bytes and not through ini, which reads the converted scratch file,
        // where scrambled bytes above 127 have changed.
        const auto raw = rawValues(s.raw);
        // Marks a key as dealt with, whether or not it has a value, so that the sweep for other
        // Windows paths below does not name it a second time.
        auto mark = [&](const std::string& sec, const std::string& key) {
            handled.insert(lower(sec) + "\n" + lower(key));
        };

        // Read before it is overwritten, for the report.
        const std::string oldRoot = ini.readString("Oxvina", "DataRoot", "");
        ini.writeString("Oxvina", "DataRoot", dataRoot.string());
        setting("Oxvina", "DataRoot", oldRoot, dataRoot.string(), "data folders of new rows");
        mark("Oxvina", "DataRoot");

        const std::string live = ini.readString("Oxvina", "LiveFN", "");
        // An empty name stays empty; only a name that was set is replaced.
        if (!live.empty()) {
            ini.writeString("Oxvina", "LiveFN", "OxvinaNT.Live");
            setting("Oxvina", "LiveFN", live, "OxvinaNT.Live", "the live file in the home directory");
        }
        mark("Oxvina", "LiveFN");

        // Workbook templates: copied into <home>/Excel when the copy holds them.
        const fs::path excel = home / "Excel";
        for (const char* key : {"Template", "Template_AT4", "Template_301f"}) {
            mark("Excel", key);
            const std::string v = ini.readString("Excel", key, "");
            if (v.empty())
                continue;
            const auto parts = WindowsPathParts(v);
            // Only the file name of the old path is used. A value without any part, such as a lone
            // separator, is taken as it stands.
            const std::string base = parts.empty() ? v : parts.back();
            const fs::path target = excel / base;
            std::optional<fs::path> found;
            // Searches the whole copy, as the template may have been copied to another folder than
            // the one in its path. The first match in index order wins.
            for (const auto& e : index.entries)
                if (!e.dir && fs::path(e.relLower).filename() == lower(base)) {
                    found = e.path;
                    break;
                }
            // The setting points to the new place even when the template was not found, so it is
            // enough to put the file there later.
            ini.writeString("Excel", key, target.string());
            if (found) {
                if (!options.dryRun) {
                    fs::create_directories(excel, ec);
                    fs::copy_file(*found, target, fs::copy_options::overwrite_existing, ec);
                    if (ec)
                        report.problems.push_back("template " + target.string() + ": " + ec.message());
                }
                // Relative to the installation's folder, so a template lying directly in it
                // matches its name in the listing of leftovers at the end.
                takenLower.insert(lower(fs::relative(*found, progDir, ec).generic_string()));
                setting("Excel", key, v, target.string(), "copied from " + found->string());
            } else {
                setting("Excel", key, v, target.string(), "not in the copy: put the template there");
            }
        }
        {
            mark("Excel", "ResultPath");
            const std::string v = ini.readString("Excel", "ResultPath", "");
            if (!v.empty()) {
                ini.writeString("Excel", "ResultPath", excel.string());
                setting("Excel", "ResultPath", v, excel.string(), "workbooks are written there");
            }
        }
        // Serial ports: COM numbers stay; the port pattern maps them to devices.
        std::vector<std::string> portKeys{"CDM_Port", "EC71_Port"};
        for (int i = 1; i <= 3; ++i)
            portKeys.push_back("EC71_" + std::to_string(i) + "_Port");
        const std::string pattern = ini.readString("Oxvina", "COM_PathPattern", "/dev/ttyS%d");
        for (const std::string& key : portKeys) {
            mark("Oxvina", key);
            // A missing key is not mentioned in the report, nor is it created.
            if (!ini.valueExists("Oxvina", key))
                continue;
            const std::string v = ini.readString("Oxvina", key, "");
            // The port stands before the first comma. "COM3,9600" gives "COM3", then "3", and with
            // the pattern "/dev/ttyS%d" the report names /dev/ttyS2, as COM numbers begin at 1 and
            // the devices at 0.
            std::string port = Trim(v.substr(0, v.find(',')));
            if (port.size() > 3 && SameText(port.substr(0, 3), "COM"))
                port = port.substr(3);
            const int n = TextToInt(port);
            // The value itself is not changed; the entry only tells the user which device it will
            // mean. Text that gives no port number of 1 or more gets no entry.
            if (n != kNoInt && n >= 1)
                setting("Oxvina", key, v, v,
                        "COM" + std::to_string(n) + " is " +
                            ReplaceAll(pattern, "%d", std::to_string(n - 1)) +
                            " through COM_PathPattern; a USB-serial adapter is /dev/ttyUSB<n>, put its path "
                            "in place of the number");
        }
        for (const char* key : {"DevConCmd", "USBBaseID"}) {
            mark("FT232R", key);
            const std::string v = ini.readString("FT232R", key, "");
            if (!v.empty())
                setting("FT232R", key, v, v, "Windows device manager only, no meaning here: kept, not used");
        }
        // Passwords: the Windows program kept them scrambled; they are stored as hashes.
        for (const char* key : {"Quit", "Config", "Master", "Service"}) {
            mark("PassWd", key);
            // rawValues stores its keys in lower case, hence the lowered key and the literal
            // "passwd".
            const auto it = raw.find(std::string("passwd\n") + lower(key));
            if (it == raw.end())
                continue;
            // Empty and already hashed passwords give no value here and are neither rewritten nor
            // counted.
            if (const auto h = hashedPassword(it->second, s.conv.was1252)) {
                ini.writeString("PassWd", key, *h);
                ++report.passwordsHashed;
                report.settings.push_back(std::string("[PassWd] ") + key + ": scrambled -> salted hash");
            }
        }
        // Any other Windows path is kept and named.
        for (const std::string& sec : ini.sectionNames())
            for (const std::string& key : ini.keyNames(sec)) {
                // Keys treated above were already reported, with a reason of their own.
                if (handled.count(lower(sec) + "\n" + lower(key)))
                    continue;
                const std::string v = ini.readString(sec, key, "");
                if (LooksLikeWindowsPath(v))
                    setting(sec, key, v, v, "a Windows path, no meaning here: kept as it is");
            }
        // The edits have to be in the scratch file by now, because the last step reads the files
        // from there.
        if (!ini.save())
            report.problems.push_back(ini.lastError());
    }

    // ---- the rows ----
    std::set<fs::path> usedDataDirs;
    // Without a row file this whole part is skipped; the problem was noted when the files were
    // staged.
    if (staged.count("OxvinaNT.Row")) {
        const TStaged& s = staged.at("OxvinaNT.Row");
        const auto raw = rawValues(s.raw);
        TIniFile ini((scratch / "OxvinaNT.Row").string());
        TIniFile::Batch batch(ini);
        for (const std::string& sec : ini.sectionNames()) {
            // UniqueNr is what makes a section a row; other sections stay as they are.
            if (!ini.valueExists(sec, "UniqueNr"))
                continue;
            TMigratedRow r;
            r.section = sec;
            r.uniqueNr = ini.readInteger(sec, "UniqueNr", 0);
            r.name = ini.readString(sec, "Name", "");
            r.isTemplate = ini.readInteger(sec, "isTemplate", 0) != 0;
            r.state = ini.readInteger(sec, "State", 0);
            r.cells = ini.readInteger(sec, "Cells", 0);
            r.oldDataDir = ini.readString(sec, "DataDir", "");
            // Decides whether a missing data folder is a problem. For a template, or a row in a
            // state below 4, it is not.
            const bool started = !r.isTemplate && r.state >= 4;
            // Reals written with a decimal comma are written with a point, each one named.
            for (const auto& [key, count] :
                 {std::pair<const char*, std::size_t>{"LF2CO2", 1}, {"eXtDurInt", 4}, {"intDurInt", 2}}) {
                const std::string v = ini.readString(sec, key, "");
                // SplitNumberList has to yield exactly the number of values expected for the key,
                // otherwise the text is left alone instead of being guessed at.
                const std::vector<std::string> parts = SplitNumberList(v, count);
                if (parts.size() != count)
                    continue;
                std::string converted;
                for (const std::string& p : parts)
                    converted += (converted.empty() ? "" : ", ") + ReplaceAll(p, ",", ".");
                // Rewrites only if a comma stands inside a value. A single value "1,5" becomes
                // "1.5", while a list whose commas merely separate its values is left as it is,
                // even if the spacing would differ.
                if (converted == v || v.find(',') == std::string::npos ||
                    std::none_of(parts.begin(), parts.end(),
                                 [](const std::string& p) { return p.find(',') != std::string::npos; }))
                    continue;
                ini.writeString(sec, key, converted);
                setting("OxvinaNT.Row " + sec, key, v, converted, "decimal comma");
            }

            // The data folder: the Windows path's tail inside the copy, else any folder named by the
            // UniqueNr.
            std::optional<fs::path> found;
            const auto parts = WindowsPathParts(r.oldDataDir);
            // Tries the longest tail first, as it is the most specific: for "C:\Oxvina\Data\12"
            // these are "oxvina/data/12", "data/12" and "12". It does not matter, then, at which
            // level the copy was made.
            for (std::size_t k = 0; k < parts.size() && !found; ++k) {
                const std::string tail = joinParts(parts, k);
                // A tail must match whole folder names. The test for the slash before it keeps
                // "12" from matching "data/112".
                for (const auto& e : index.entries)
                    if (e.dir &&
                        (e.relLower == tail ||
                         (e.relLower.size() > tail.size() &&
                          e.relLower.compare(e.relLower.size() - tail.size(), tail.size(), tail) == 0 &&
                          e.relLower[e.relLower.size() - tail.size() - 1] == '/')) &&
                        TCopyIndex::holdsData(e.path)) {
                        found = e.path;
                        break;
                    }
            }
            // Reached when no tail of the old path leads to a data folder, for instance because
            // DataDir is empty. Numbers below 1 are not searched for.
            if (!found && r.uniqueNr > 0) {
                std::vector<fs::path> candidates;
                for (const auto& e : index.entries)
                    if (e.dir && fs::path(e.relLower).filename() == std::to_string(r.uniqueNr) &&
                        TCopyIndex::holdsData(e.path))
                        candidates.push_back(e.path);
                if (!candidates.empty())
                    found = candidates.front();
                // The choice among several is by index order alone, so it is reported for the user
                // to check.
                if (candidates.size() > 1)
                    report.problems.push_back("row " + std::to_string(r.uniqueNr) + ": " +
                                              std::to_string(candidates.size()) + " folders named " +
                                              std::to_string(r.uniqueNr) + " in the copy; took " +
                                              candidates.front().string());
            }
            // The new folder is named by the UniqueNr whatever the old one was called. A row that
            // has not started and has neither a folder nor a DataDir keeps its empty entry.
            if (found || !r.oldDataDir.empty() || started) {
                r.newDataDir = (dataRoot / std::to_string(r.uniqueNr)).string();
                ini.writeString(sec, "DataDir", r.newDataDir);
            }
            if (found) {
                r.foundDir = found->string();
                // Remembered so that the folder does not appear among the leftovers.
                usedDataDirs.insert(*found);
                // An empty target makes takeDataFile count the slots without writing, so a dry run
                // shows real slot counts too.
                const fs::path target = options.dryRun ? fs::path() : fs::path(r.newDataDir);
                if (!options.dryRun) {
                    fs::create_directories(target, ec);
                    if (ec)
                        r.problem = target.string() + ": " + ec.message();
                }
                std::string takeError;
                const fs::path src = *TCopyIndex::fileIn(*found, kDataFile);
                // Skipped when the target folder could not be made, which keeps the first cause as
                // the row's problem.
                if (r.problem.empty() &&
                    !takeDataFile(src, options.dryRun ? fs::path() : target / kDataFile, r.slots, takeError))
                    r.problem = "data file " + src.string() + " unreadable or not written: " + takeError;
                // Other files of the folder (exports, notes) come along as they are.
                if (!options.dryRun && r.problem.empty())
                    for (const auto& e : fs::directory_iterator(*found, ec)) {
                        // The data file was already written in converted form; copying it here
                        // would replace it with the original bytes. Subfolders are not taken
                        // along.
                        if (!e.is_regular_file() || e.path() == src)
                            continue;
                        fs::copy_file(e.path(), target / e.path().filename(),
                                      fs::copy_options::overwrite_existing, ec);
                        // A failed extra file is noted but does not make the row itself a problem,
                        // as its data has already arrived.
                        if (ec)
                            report.problems.push_back(e.path().string() + ": " + ec.message());
                    }
            } else if (started) {
                r.problem = "data folder " + (r.oldDataDir.empty() ? std::string("(none)") : r.oldDataDir) +
                            " not found in the copy (looked for a folder named " +
                            std::to_string(r.uniqueNr) + " holding " + kDataFile + ")";
            }
            if (!r.problem.empty())
                report.problems.push_back("row " + std::to_string(r.uniqueNr) + " " + r.name + ": " +
                                          r.problem);

            // Row passwords are also looked up in the raw bytes. They are only counted, without a
            // line of their own among the settings.
            const auto pw = raw.find(lower(sec) + "\npasswd");
            if (pw != raw.end())
                if (const auto h = hashedPassword(pw->second, s.conv.was1252)) {
                    ini.writeString(sec, "PassWd", *h);
                    ++report.passwordsHashed;
                }
            report.rows.push_back(std::move(r));
        }
        if (!ini.save())
            report.problems.push_back(ini.lastError());
    }

    // ---- the watchdog's settings ----
    if (staged.count("Oxvina_Monitor.Ini")) {
        TIniFile ini((scratch / "Oxvina_Monitor.Ini").string());
        TIniFile::Batch batch(ini);
        const std::string cmd = ini.readString("Monitor", "Command", "");
        // The controller beside this program (installed), or in the build tree's app/ folder.
        const std::string prog = programFolder(options);
        // Stays empty when no controller is found. It is written all the same, so that the old
        // Windows command does not remain.
        std::string newCmd;
        // With an explicit programDir the first candidate is taken without looking whether it
        // exists; otherwise the file has to be there.
        for (const std::string& candidate : {prog + "/OxvinaNT", prog + "/../app/OxvinaNT"})
            if (!prog.empty() && (!options.programDir.empty() || fs::exists(candidate, ec))) {
                // Removes the ".." step: "build/tools/../app/OxvinaNT" becomes
                // "build/app/OxvinaNT".
                newCmd = fs::path(candidate).lexically_normal().string();
                break;
            }
        ini.writeString("Monitor", "Command", newCmd);
        setting("Monitor", "Command", cmd, newCmd,
                newCmd.empty() ? "OxvinaNT not found beside oxvina-tool: the watchdog only reports"
                               : "the controller on this machine");
        // Of the old parameters only NoSync is carried over. The home is put in single quotes so
        // that blanks survive; a quote inside it closes the quoting, adds an escaped quote and
        // opens it again, so /srv/o'x is written as '/srv/o'\''x'.
        const std::string par = ini.readString("Monitor", "Parameter", "");
        // Without windows: the watchdog may restart the controller where no display is (a PC
        // nobody is logged in to, an ssh session), and a start with windows would fail there.
        std::string newPar = "--headless --home '" + ReplaceAll(homeStr, "'", "'\\''") + "'";
        if (par.find("NoSync") != std::string::npos)
            newPar += " NoSync";
        ini.writeString("Monitor", "Parameter", newPar);
        setting("Monitor", "Parameter", par, newPar, "");
        const std::string live = ini.readString("Monitor", "LiveFN", "");
        if (!live.empty()) {
            ini.writeString("Monitor", "LiveFN", "OxvinaNT.Live");
            setting("Monitor", "LiveFN", live, "OxvinaNT.Live", "");
        }
        if (!ini.save())
            report.problems.push_back(ini.lastError());
    }

    // ---- what was left behind ----
    for (const auto& e : fs::directory_iterator(progDir, ec)) {
        // Looks only at the top level of the installation's folder, in lower case like the names
        // in takenLower.
        const std::string n = lower(e.path().filename().string());
        if (takenLower.count(n))
            continue;
        // A folder from which a row's data came is not listed, even if the data lay deeper inside.
        // The slash added to the compared name keeps "data" from matching "data2/12".
        bool holdsUsed = false;
        for (const fs::path& d : usedDataDirs)
            if (d == e.path() || lower(d.string()).rfind(lower(e.path().string()) + "/", 0) == 0)
                holdsUsed = true;
        if (!holdsUsed)
            report.notMigrated.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    }
    // Searches the whole copy for data folders that no row claimed, including those inside folders
    // the loop above did not list. The full path is given because such folders often share short
    // names.
    for (const auto& e : index.entries)
        if (e.dir && TCopyIndex::holdsData(e.path) && !usedDataDirs.count(e.path))
            report.notMigrated.push_back(e.path.string() + "/ (a data folder of no row in the row file)");
    std::sort(report.notMigrated.begin(), report.notMigrated.end());

    // ---- into the new home ----
    if (!options.dryRun) {
        // The settings and the row file last: a home without them counts as not yet migrated.
        std::vector<std::string> order;
        for (const auto& [name, s] : staged)
            if (name != "OxvinaNT.Ini" && name != "OxvinaNT.Row")
                order.push_back(name);
        order.push_back("OxvinaNT.Row");
        order.push_back("OxvinaNT.Ini");
        for (const std::string& name : order) {
            if (!staged.count(name))
                continue;
            // Text is read back from the scratch folder because the staged structures hold it as
            // it was before the edits.
            std::string text, readError, writeError;
            // At most one of the two messages is set, since nothing is written after a failed
            // read. A failure is reported and the next file is still tried.
            if (!readAll(scratch / name, text, readError) ||
                !WriteFileAtomically(newHome.path(name), text, &writeError))
                report.problems.push_back(newHome.path(name) + " not written: " + readError + writeError);
        }
    }
    return true;
}

// Builds the text from the report alone and touches no files. The caller passes dryRun because the
// report does not record it, and it changes only the first line.
std::string MigrationReportText(const TMigrationReport& r, bool dryRun) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + "\n"; };
    line(std::string(dryRun ? "Dry run (nothing written): " : "Migrated ") + r.windowsHome + " -> " +
         r.newHome);
    line("Data root: " + r.dataRoot);
    line("");
    line("Files:");
    for (const auto& f : r.files)
        line("  " + f);
    int rows = 0, templates = 0;
    // The conditional yields one of the two counters itself, not a copy, so the increment reaches
    // the right one.
    for (const auto& row : r.rows)
        (row.isTemplate ? templates : rows)++;
    line("");
    line("Rows found: " + std::to_string(rows) + ", templates: " + std::to_string(templates));
    for (const auto& row : r.rows) {
        // A negative slot count means that no data file was counted and is shown as "-", which
        // sets it apart from a data file with 0 slots.
        std::string l = "  " + std::to_string(row.uniqueNr) + "  " + (row.isTemplate ? "template" : "row") +
                        "  state " + std::to_string(row.state) + "  cells " + std::to_string(row.cells) +
                        "  slots " + (row.slots >= 0 ? std::to_string(row.slots) : std::string("-")) + "  " +
                        row.name;
        line(l);
        if (!row.foundDir.empty())
            line("      data: " + row.foundDir + " -> " + row.newDataDir);
        if (!row.problem.empty())
            line("      PROBLEM: " + row.problem);
    }
    line("");
    line("Settings:");
    for (const auto& s : r.settings)
        line("  " + s);
    line("  passwords hashed: " + std::to_string(r.passwordsHashed));
    // Left out entirely when nothing stayed behind, while the line with the number of problems
    // below is printed even for 0.
    if (!r.notMigrated.empty()) {
        line("");
        line("Not taken over:");
        for (const auto& n : r.notMigrated)
            line("  " + n);
    }
    line("");
    line("Problems: " + std::to_string(r.problems.size()));
    for (const auto& p : r.problems)
        line("  " + p);
    return out;
}

} // namespace oxv::tool
