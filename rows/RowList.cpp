#include "RowList.h"

#include "Config.h"
#include "DataFileCommon.h"
#include "ExportSettings.h"
#include "IniFile.h"
#include "Lifecycle.h"
#include "Messages.h"
#include "RowFile.h"
#include "RowHost.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>

namespace oxv {

namespace {

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        const auto semi = line.find(';', pos);
        out.push_back(Trim(line.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos)));
        if (semi == std::string::npos)
            break;
        pos = semi + 1;
    }
    return out;
}

// A number as the transfer file holds it: decimal point or comma; kNoReal when empty or unreadable.
double realField(std::string text) {
    text = Trim(text);
    for (char& ch : text)
        if (ch == ',')
            ch = '.';
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    if (!text.empty() && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, v);
    return text.empty() || r.ec != std::errc() || r.ptr != e ? kNoReal : v;
}

int intField(const std::string& text) {
    const double v = realField(text);
    return IsNoValue(v) ? kNoInt : static_cast<int>(std::lround(v));
}

namespace fs = std::filesystem;

fs::path canonicalPath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec)
        p = path;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

bool insideDir(const fs::path& p, const fs::path& dir) {
    const fs::path rel = p.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
}

std::string stateDefault(int s) {
    static const char* const texts[] = {"",        "state 1", "state 2", "defined", "running",
                                        "state 5", "stopped", "stopped", "state 8"};
    return texts[s];
}

} // namespace

TRows::~TRows() {
    clear();
}

TRow* TRows::at(int index) const {
    std::lock_guard lock(m_mutex);
    return index >= 0 && index < Count() ? m_rows[static_cast<std::size_t>(index)].get() : nullptr;
}

std::vector<TRow*> TRows::all() const {
    std::lock_guard lock(m_mutex);
    std::vector<TRow*> out;
    for (const auto& r : m_rows)
        out.push_back(r.get());
    return out;
}

int TRows::CountRunning() const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& r : m_rows)
        if (r->State == 4)
            ++n;
    return n;
}

TRow* TRows::FindByUniqueNr(int uniqueNr) const {
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_rows)
        if (r->UniqueNr == uniqueNr)
            return r.get();
    return nullptr;
}

TRow* TRows::FindRowByListIndex(int listIndex) const {
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_rows)
        if (!r->isTemplate && r->ListIndex == listIndex)
            return r.get();
    return nullptr;
}

TRow* TRows::FindTemplateByListIndex(int listIndex) const {
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_rows)
        if (r->isTemplate && r->ListIndex == listIndex)
            return r.get();
    return nullptr;
}

std::string TRows::RowName(int uniqueNr) const {
    const TRow* r = FindByUniqueNr(uniqueNr);
    return r ? r->Name : std::string("n/a");
}

int TRows::newUniqueNr(int u) const {
    // Two rows made within the same split second (or an imported number) must not share a number.
    while (FindByUniqueNr(u) != nullptr)
        ++u;
    return u;
}

int TRows::AddRow(int offset) {
    std::lock_guard lock(m_mutex);
    if (Count() >= kMaxRows) {
        Trace("Rows", "Row list full (" + IntToText(kMaxRows) + " rows and templates); no row created", true);
        return 0;
    }
    auto row = std::make_unique<TRow>(TRow::Create(offset));
    row->UniqueNr = newUniqueNr(row->UniqueNr);
    rowRegistry().add(row.get());
    m_rows.push_back(std::move(row));
    return m_rows.back()->UniqueNr;
}

void TRows::clear() {
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_rows)
        rowRegistry().remove(r.get());
    m_rows.clear();
    m_loadProblem.clear();
    m_rebuilt = false;
}

void TRows::DeleteRow(int uniqueNr) {
    std::lock_guard lock(m_mutex);
    Trace("DeleteRow", "Request to delete row with UniqueNr=" + IntToText(uniqueNr), true);
    auto it =
        std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& r) { return r->UniqueNr == uniqueNr; });
    if (it == m_rows.end())
        return;
    TRow& row = **it;
    Trace("Rows", "Deleting row " + row.Name, true);
    Trace("DeleteRow", "Request to delete row with UniqueNr=" + IntToText(uniqueNr) + ", Row found", true);
    if (!row.isTemplate)
        for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i) {
            const int nr = row.RowCells[static_cast<std::size_t>(i)].CellNr;
            // Cells that another row has taken over meanwhile stay as they are.
            if (TCells::validCell(nr) && cells()[nr].Owner.load() == uniqueNr)
                cells().ClearCell(nr);
        }
    AddMessage(FormatText("uRows", "DeletedRow", "Deleted meas. series %s", row.Name), true);
    row.FreeRTV();
    Trace("DeleteRow", "Trying to delete data file and directory: " + row.DataDir, true);
    if (!row.DataDir.empty()) {
        // Only the row's own data file, then its directory when that is empty: nothing else in it
        // (and nothing outside it) is ever removed.
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::remove(row.dataFileName(), ec);
        fs::remove(row.dataDirPath(), ec);
    }
    rowRegistry().remove(&row);
    m_rows.erase(it);
}

void TRows::UpdateAll(bool bForce) {
    struct Due {
        int uniqueNr;
        std::string reason;
    };
    std::vector<Due> due;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& r : m_rows) {
            if (r->isTemplate)
                continue;
            const int slotsBefore = r->iRTV;
            if (r->bActive) {
                try {
                    const TDateTime tNow = clock().now();
                    // At the quit, a row whose first slot is not due yet stores none: a slot now
                    // would lie off the grid and, as the first one, move the grid of every later
                    // slot. What its cells counted stays in the count journal and the devices'
                    // queues and goes into the first slot after the restart.
                    if (bForce && r->iRTV == 0 && tNow < r->NextCycle && tNow < r->Stop)
                        continue;
                    if (UpdateRow(*r, bForce))
                        due.push_back({r->UniqueNr, DurationReachedReason(tNow, r->Stop)});
                } catch (const TRowIOError& e) {
                    // No memory for a new slot; the next due cycle tries again.
                    Trace("Rows", "Row " + r->Name + ": cycle not stored: " + e.what(), true);
                }
            }
            // Slots that a failed write left in memory (of a running or a stopped row) go to the
            // file as soon as it can be written again, in order, each once.
            if (r->iRTV == slotsBefore && r->hasUnsavedSlots()) {
                try {
                    r->StoreUnsavedSlots(false);
                    r->Saved = true;
                } catch (const TRowIOError&) {
                    // Reported once per episode by the file layer.
                }
            }
        }
    }
    // By number, under the lock: a row the window deleted since the loop above is left alone.
    for (const Due& d : due)
        if (StopRowByNr(d.uniqueNr, d.reason) && rowHost())
            rowHost()->rowListChanged();
}

std::vector<TStalledRow> TRows::rowsWithoutSlots(TDateTime now) const {
    constexpr double kMinute = 60.0 / 86400.0;
    std::vector<TStalledRow> out;
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_rows) {
        if (r->isTemplate || !r->bActive || r->State != cs_Running || !(r->intInterval > 0) || now >= r->Stop)
            continue;
        const int k = r->iRTV_lastSaved;
        const TDateTime last = k > 0 && static_cast<std::size_t>(k) < r->RTV.size()
                                   ? r->RTV[static_cast<std::size_t>(k)].t
                                   : r->Start;
        if (now - last > std::max(kStalledIntervals * r->intInterval, kMinute))
            out.push_back({r->UniqueNr, r->Name, last, r->intInterval});
    }
    return out;
}

bool TRows::SaveToFile(const std::string& fileName, bool backup) {
    std::lock_guard lock(m_mutex);
    if (!m_loadProblem.empty() && fileName == m_fileName) {
        // Rewriting the file from the rows that could be read would drop the others.
        const std::string msg = "The row file is not saved (it is left as it is): " + m_loadProblem;
        Trace("Rows", msg, true);
        AddMessage(msg, true);
        if (rowEnv().errorBox)
            rowEnv().errorBox(msg);
        rowEnv().lastError = "Error";
        return false;
    }
    // The first save after [Current] was rebuilt keeps a copy of the file as it was.
    const bool ok = ::oxv::SaveToFile(all(), fileName, backup || (m_rebuilt && fileName == m_fileName));
    if (ok && fileName == m_fileName)
        m_rebuilt = false;
    if (fileName == m_fileName)
        m_lastSaveFailed = !ok;
    return ok;
}

bool TRows::Save(bool backup) {
    std::lock_guard lock(m_mutex);
    if (m_fileName.empty() || m_loading)
        return true;
    return SaveToFile(m_fileName, backup);
}

void TRows::LoadFromFile(const std::string& fileName, const std::string& iniFileName, bool reloadData) {
    std::lock_guard lock(m_mutex);
    if (!iniFileName.empty()) {
        const TIniFile ini(iniFileName);
        TConfig& cfg = config();
        ReadExportOptions(ini, cfg);
        // The export's decimal comma replaces DecimalComma only where a row file exists.
        if (std::filesystem::exists(fileName))
            SetDecimalComma(cfg.csvDecimalComma);
    }
    m_fileName = fileName;
    m_loadProblem.clear();
    m_rebuilt = false;
    m_lastSaveFailed = false;
    if (!rowEnv().stopRow)
        rowEnv().stopRow = [](TRow& r, const std::string& why) { StopRow(r, why); };
    std::error_code ec;
    if (std::filesystem::exists(fileName, ec)) {
        std::string probe;
        if (!ReadWholeFile(fileName, probe))
            m_loadProblem = "Row file [" + fileName + "] cannot be read";
        const TIniFile ini(fileName);
        const TRowFileScan scan = ScanRowFile(ini, fileName);
        if (m_loadProblem.empty())
            m_loadProblem = scan.problem;
        m_rebuilt = scan.rebuilt;
        if (!m_loadProblem.empty()) {
            Trace("Rows", m_loadProblem, true);
            AddMessage(m_loadProblem, true);
        }
        // Rows stopped while reading are saved once the whole list is read. The list keeps the
        // order of the file, so any number of loads and saves leaves the order the user sees.
        m_loading = true;
        int n = 0;
        for (auto it = scan.sections.begin(); it != scan.sections.end(); ++it) {
            const int u = AddRow(++n);
            if (u == 0) {
                if (m_loadProblem.empty())
                    m_loadProblem = "Row file [" + fileName + "], line " +
                                    IntToText(ini.sectionLineNumber(*it)) + ": the row list is full";
                break;
            }
            RowLoad(*FindByUniqueNr(u), ini, *it, reloadData);
        }
        m_loading = false;
    }
    for (int s = 1; s <= 8; ++s) {
        const std::string text = LookupText("uRows", IntToText(s), stateDefault(s));
        stateTexts[static_cast<std::size_t>(s)] = text.substr(0, text.find('|'));
    }
}

std::string TRows::exportTargetProblem(const TRow& row, const std::string& fileName) const {
    const fs::path target = canonicalPath(fileName);
    const TConfig& cfg = config();
    if (!row.DataDir.empty() && insideDir(target, canonicalPath(row.dataDirPath())))
        return "[" + fileName + "] lies in the data directory of the series (" + row.dataDirPath() + ")";
    if (!cfg.DataRoot.empty() && insideDir(target, canonicalPath(cfg.inHome(cfg.DataRoot))))
        return "[" + fileName + "] lies in the data root (" + cfg.inHome(cfg.DataRoot) + ")";
    // An existing file of the home (settings, row file, messages, trace, ...) is never overwritten;
    // an earlier transfer file there may be.
    std::error_code ec;
    if (!cfg.HomeDir.empty() && insideDir(target, canonicalPath(cfg.HomeDir)) && fs::exists(target, ec) &&
        LowerText(target.extension().string()) != ".rdd")
        return "[" + fileName + "] is a file of the home directory (" + cfg.HomeDir + ")";
    if (fs::exists(target, ec) && !fs::is_regular_file(target, ec))
        return "[" + fileName + "] is no regular file";
    return std::string();
}

int TRows::ExportToFile(TRow& row, const std::string& fileName) {
    std::lock_guard lock(m_mutex);
    m_exportError = exportTargetProblem(row, fileName);
    if (!m_exportError.empty()) {
        Trace("Rows", "Export of row " + row.Name + " refused: " + m_exportError, true);
        rowEnv().lastError = "Error";
        return -1;
    }
    const std::string section = row.RowSection;
    const bool ok = RowSave(row, fileName, "RowDefinition", true);
    row.RowSection = section;
    if (!ok || !rowEnv().lastError.empty())
        return -1;
    std::string text;
    ReadWholeFile(fileName, text);
    text += "\n[RowData]\n";
    for (int k = 1; k <= row.iRTV; ++k)
        text += row.dataLine(k) + "\n";
    std::string error;
    if (!WriteFileAtomically(fileName, text, &error)) {
        m_exportError = error;
        Trace("Rows", "Export of row " + row.Name + " to " + fileName + " failed: " + error, true);
        rowEnv().lastError = "Error";
        return -1;
    }
    return row.iRTV;
}

std::string TRows::freshDataDir(int uniqueNr) const {
    namespace fs = std::filesystem;
    const std::string root = WithBackslash(config().inHome(config().DataRoot));
    std::string dir = root + IntToText(uniqueNr);
    std::error_code ec;
    for (int n = 2; fs::exists(dir, ec); ++n)
        dir = root + IntToText(uniqueNr) + "_" + IntToText(n);
    return dir;
}

std::string TRows::ImportFromFile(const std::string& fileName) {
    std::lock_guard lock(m_mutex);
    m_importError.clear();
    m_importNote.clear();
    auto refuse = [&](const std::string& why) {
        m_importError = why;
        rowEnv().lastError = "Error";
        Trace("Rows", "Import of " + fileName + " refused: " + why, true);
        return std::string();
    };
    if (!m_loadProblem.empty())
        return refuse(m_loadProblem);
    {
        // Only a plain file of a sane size: a FIFO would hang the reader, a device never ends.
        std::error_code ec;
        const auto status = std::filesystem::status(fileName, ec);
        if (ec || !std::filesystem::exists(status))
            return refuse("file not found");
        if (!std::filesystem::is_regular_file(status))
            return refuse("not a regular file");
        const auto size = std::filesystem::file_size(fileName, ec);
        if (ec || size > kMaxTransferFileBytes)
            return refuse("the file is larger than " +
                          IntToText(static_cast<int>(kMaxTransferFileBytes >> 20)) +
                          " MB; a transfer file of a series is far smaller");
    }
    if (config().DataRoot.empty())
        return refuse("no data root configured");
    const TIniFile ini(fileName);
    if (!ini.sectionExists("RowDefinition"))
        return refuse("not a row transfer file (no [RowDefinition] section)");
    // Only finished rows travel; anything else would map its cells onto this installation's cells.
    const int state = ini.readInteger("RowDefinition", "State", kNoInt);
    if (state != 6 && state != 7)
        return refuse("the row is not finished (state " + IntToText(state) + ")");
    // The name is what the import answers with (and what the row dialog insists on).
    if (Trim(ini.readString("RowDefinition", "Name", "")).empty())
        return refuse("the row has no name (Name)");
    {
        // A row with no positive storage interval would store a slot at every tick.
        const std::vector<std::string> durInt =
            SplitNumberList(ini.readString("RowDefinition", "intDurInt", ""), 2);
        const double interval = durInt.size() > 1 ? TextToReal(durInt[1]) : kNoReal;
        if (IsNoValue(interval) || interval <= 0)
            return refuse("the row's storage interval is zero or less (intDurInt, line " +
                          IntToText(ini.sectionLineNumber("RowDefinition")) + " ff.)");
    }
    const int u = AddRow(0);
    if (u == 0)
        return refuse("the row list is full");
    TRow& row = *FindByUniqueNr(u);
    RowLoad(row, ini, "RowDefinition", false);
    row.loadedText.clear(); // written anew: it gets a new number, data directory and section
    auto dropRow = [&] {
        rowRegistry().remove(&row);
        m_rows.erase(
            std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& r) { return r.get() == &row; }));
    };
    if (const std::string problem = row.plannedSlotsProblem(); !problem.empty()) {
        dropRow();
        return refuse(problem + " (intDurInt, line " + IntToText(ini.sectionLineNumber("RowDefinition")) +
                      " ff.)");
    }
    // The file decides neither the number nor where the data goes: a number another row has is
    // replaced, and the data directory is always a new one under the data root.
    if (FindByUniqueNr(row.UniqueNr) != &row || row.UniqueNr == kNoInt) {
        const int old = row.UniqueNr;
        row.UniqueNr = 0;
        row.UniqueNr = newUniqueNr(static_cast<int>(std::trunc((clock().now() - 40000.0) * 100000.0)));
        Trace("Rows",
              "Imported row " + row.Name + ": UniqueNr " + IntToText(old) + " already used, now " +
                  IntToText(row.UniqueNr),
              true);
    }
    row.DataDir = freshDataDir(row.UniqueNr);
    Trace("Rows", "Reloading row " + row.Name + " from file " + fileName, true);

    row.AllocRTV();
    row.iRTV = 0;
    row.iRTV0 = 0;
    std::string text;
    ReadWholeFile(fileName, text);
    const int n = std::min(row.NrCells, kMaxRowCells);
    bool inData = false;
    int unreadableTimes = 0, timesOutOfOrder = 0, timesInFuture = 0, beyondTable = 0, dataLines = 0;
    int strayLines = 0; // lines that look like data outside a [RowData] section (a damaged header)
    struct TDataLine {
        TDateTime t;
        std::vector<std::string> fields;
    };
    std::vector<TDataLine> lines(1); // from 1, as the time table
    const TDateTime latest = clock().now() + datafile::kFutureTolerance;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        // Lines may end in CR LF (a file that went through a Windows editor).
        std::string_view raw(text.data() + pos, eol - pos);
        while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\t'))
            raw.remove_suffix(1);
        const std::string line = Trim(raw);
        pos = eol + 1;
        if (!line.empty() && line.front() == '[') {
            inData = line == "[RowData]";
            continue;
        }
        if (!inData) {
            const auto semi = line.find(';');
            if (semi != std::string::npos && line.find('=') == std::string::npos &&
                TryDateTimeParse(Trim(std::string_view(line).substr(0, semi))))
                ++strayLines;
            continue;
        }
        if (line.empty())
            continue;
        ++dataLines;
        std::vector<std::string> f = splitFields(line);
        // The time table needs readable times, none after now, in ascending order; other lines
        // are left out, and the import says how many.
        const std::optional<TDateTime> when = TryDateTimeParse(f.empty() ? std::string() : f[0]);
        if (!when) {
            ++unreadableTimes;
            continue;
        }
        if (*when > latest) {
            ++timesInFuture;
            continue;
        }
        lines.push_back({*when, std::move(f)});
    }
    if (strayLines > 0) {
        dropRow();
        return refuse(IntToText(strayLines) +
                      " line(s) that look like data stand outside a [RowData] section (a damaged section "
                      "line?); nothing imported");
    }
    // Lines out of order are found against their neighbours, as the data file's reader does: one
    // line of the year 2100 drops only itself, never the good lines after it.
    const int nLines = static_cast<int>(lines.size()) - 1;
    const std::vector<char> keep =
        datafile::linesInOrder(nLines, [&lines](int k) { return lines[static_cast<std::size_t>(k)].t; });
    for (int line = 1; line <= nLines; ++line) {
        if (!keep[static_cast<std::size_t>(line)]) {
            ++timesOutOfOrder;
            continue;
        }
        if (row.appendSlot() == 0) {
            ++beyondTable;
            continue;
        }
        const TDataLine& d = lines[static_cast<std::size_t>(line)];
        const std::vector<std::string>& f = d.fields;
        const TDateTime t = d.t;
        const auto k = static_cast<std::size_t>(row.iRTV);
        std::size_t at = 0;
        auto next = [&]() -> std::string { return at < f.size() ? f[at++] : std::string(); };
        next();
        row.RTV[k].t = t;
        for (int i = 1; i <= n; ++i)
            row.RowCells[static_cast<std::size_t>(i)].Values[k].O2 = intField(next());
        const double temp = realField(next());
        row.RTV[k].T = IsNoValue(temp) ? kNoInt : static_cast<int>(std::lround(temp * 10));
        if (row.withCO2) {
            for (int i = 1; i <= n; ++i)
                row.RowCells[static_cast<std::size_t>(i)].Values[k].LF = intField(next());
            if (row.storeEC71_T)
                for (int i = 1; i <= n; ++i) {
                    const double v = realField(next());
                    row.RowCells[static_cast<std::size_t>(i)].Values[k].TLF = IsNoValue(v) ? 0 : v;
                }
        }
    }
    row.iRTV_lastLoaded = row.iRTV;
    row.iRTV_lastSaved = row.iRTV;
    if (unreadableTimes + timesOutOfOrder + timesInFuture + beyondTable > 0) {
        std::string why;
        auto add = [&why](int count, const std::string& what) {
            if (count > 0)
                why += (why.empty() ? "" : ", ") + IntToText(count) + " " + what;
        };
        add(unreadableTimes, "with an unreadable time");
        add(timesOutOfOrder, "out of time order");
        add(timesInFuture, "with a time after now");
        add(beyondTable, "beyond the time table");
        m_importNote = IntToText(unreadableTimes + timesOutOfOrder + timesInFuture + beyondTable) +
                       " data line(s) of " + fileName + " left out: " + why;
        Trace("Rows", m_importNote, true);
        AddMessage(m_importNote, true);
    }
    // Data lines and not one taken: nothing of the series arrived, which is no success.
    if (dataLines > 0 && row.iRTV == 0) {
        dropRow();
        return refuse("none of the " + IntToText(dataLines) + " data line(s) could be taken (" +
                      m_importNote + ")");
    }
    try {
        row.CreateDataDir();
        row.SaveAllData();
    } catch (const TRowIOError& e) {
        const std::string why = e.what();
        if (rowEnv().errorBox)
            rowEnv().errorBox(why);
        // A row without its data is not kept.
        dropRow();
        return refuse(why);
    }
    return row.Name;
}

TRows& rows() {
    // Never destroyed (no exit-time destruction): threads that outlive main's locals, and the
    // row registry, may still reach it while the process ends.
    static TRows* list = new TRows;
    return *list;
}

} // namespace oxv
