/*
 * Turns measurement rows, with their cells and graph settings, into the text sections of a row
 * file and reads them back. SaveToFile numbers the rows, takes each one's text from SavedRowText
 * and writes the file in one go; ScanRowFile decides which sections are rows, and RowLoad fills
 * one TRow from a section. RowLoad also keeps the raw lines and a fresh rendering by
 * RowSectionText, which SavedRowText compares later, so an unchanged row goes back as it was read.
 * Keys and field positions are a contract between RowSectionText and RowLoad and must change
 * together. Loading also reaches past the row: active cells are entered in the shared cell table.
 */
#include "RowFile.h"

#include "Config.h"
#include "IniFile.h"
#include "Messages.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"
#include "Trail.h"
#include "VerdictKeys.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

namespace oxv {

namespace {

constexpr const char* kEol = "\n";
// RowLoad uses this to tell surplus "|" parts from real fields. A field added to the cell line in
// RowSectionText must raise it, or the loader would push the second field into the designation.
constexpr std::size_t kCellLineFields = 16; // fields of a "C<n>" line
// One second as a fraction of a day, about 0.0000115741, since times and durations are kept in
// days. It is the shortest interval RowLoad accepts as readable.
constexpr double kSecondDays = 1.0 / 86400.0;

std::string cut(const std::string& s, std::size_t n) {
    return CutText(s, n);
}
std::string intText(int v) {
    // The "no value" marker is written as an empty text, so the key stays in the file with nothing
    // after the "=".
    return v == kNoInt ? std::string() : IntToText(v);
}
std::string realN(int n, double v) {
    return RealToPointText(-n, v);
}
// A check cell's index, P(TC) and BTh1 are stored as entered or computed (a ThOD of 1.6655 stays
// 1.6655, never 1.666): up to 10 decimals, trailing zeros dropped.
constexpr int kCheckDecimals = 10;
std::string boolText(bool b) {
    return b ? "1" : "0";
}
// A line break inside a text would end the key early and turn the rest into lines of its own.
std::string oneLine(const std::string& text) {
    std::string s = text;
    // Each break character becomes one blank, so "a\r\nb" ends up with two blanks and the length
    // does not change.
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// A text inside a "|"-separated value (cell designation, axis title): a "|" would split it into
// fields of its own, so it is written as the broken bar "¦". The dialogs refuse both; texts that
// come by other paths (transfer files, files edited by hand) are made safe here.
std::string fieldText(const std::string& text) {
    std::string s = oneLine(text);
    if (s.find('|') == std::string::npos)
        return s;
    // Rendering also happens for the comparison in SavedRowText and at the end of RowLoad, so one
    // such text can be traced several times without a file being written.
    Trace("Rows", "+++ \"|\" in the text [" + s + "] written as \"\xC2\xA6\"", true);
    // The two bytes are the UTF-8 form of the broken bar. RowLoad does not turn it back, so after
    // a reload the text really contains the broken bar.
    return ReplaceAll(s, "|", "\xC2\xA6");
}

// Decides which half of a cell's LF0 is stored: the real value r with a meter, the integer i
// without. RowSectionText and RowLoad both ask here, so that field 13 of a cell line is written
// and read in the same sense.
bool meterConfigured() {
    return config().CDM_Present || config().EC71_Present;
}

// The order of these six fields is the one styleFrom reads by position. The separator differs by
// caller: ", " in special cell lines, "," inside the "|"-separated cell lines.
std::string styleText(const TGraphStyle& s, const char* sep) {
    return boolText(s.selected) + sep + IntToText(s.lineStyle) + sep + IntToText(s.colour) + sep +
           IntToText(s.symbol) + sep + IntToText(s.legendColumn) + sep + IntToText(s.axis);
}

// Splits at every delimiter; each part trimmed; missing parts are empty.
std::vector<std::string> splitAll(const std::string& text, char delim) {
    // There is one part more than there are delimiters: "a,,b," gives "a", "", "b", "" and an
    // empty text gives one empty part. Callers rely on the empty parts to keep later fields at
    // their positions.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto p = text.find(delim, start);
        parts.push_back(Trim(
            std::string_view(text).substr(start, p == std::string::npos ? std::string::npos : p - start)));
        if (p == std::string::npos)
            break;
        // A delimiter at the very end leaves start equal to the text's length, which substr still
        // accepts; the next pass then adds the final empty part.
        start = p + 1;
    }
    return parts;
}

// Lets the loader ask for any field position: lines with fewer fields than today's give an empty
// text instead of an access past the end.
std::string part(const std::vector<std::string>& parts, std::size_t i) {
    return i < parts.size() ? parts[i] : std::string();
}

// Only a text that reads as 1 counts as set; every other number is false, 2 included.
bool flagOf(const std::string& v) {
    return TextToInt(v) == 1;
}

// Reads a style from parts starting at index from (legend column and axis default to def).
TGraphStyle styleFrom(const std::vector<std::string>& parts, std::size_t from, int defLegendAxis) {
    // Takes six parts, from to from + 5, in the order styleText writes them. Only the legend
    // column and the axis get a default; the other numbers stay as TextToInt returned them.
    TGraphStyle s;
    s.selected = flagOf(part(parts, from));
    s.lineStyle = TextToInt(part(parts, from + 1));
    s.colour = TextToInt(part(parts, from + 2));
    s.symbol = TextToInt(part(parts, from + 3));
    s.legendColumn = TextToInt(part(parts, from + 4));
    s.axis = TextToInt(part(parts, from + 5));
    if (s.legendColumn == kNoInt)
        s.legendColumn = defLegendAxis;
    if (s.axis == kNoInt)
        s.axis = defLegendAxis;
    return s;
}

// Tells of a failed write in three ways: the message list, the error box if one is installed, and
// lastError, which the save functions clear at their start so that it speaks of the latest save
// only.
void reportWriteError(int err, const std::string& fileName) {
    const std::string msg = FormatText("*", "AccessError", "Runtime Error %s reading/writing to file [%s] .",
                                       IntToText(err), fileName);
    AddMessage(msg, true);
    if (rowEnv().errorBox)
        rowEnv().errorBox(msg);
    rowEnv().lastError = "Error";
}

bool writeWhole(const std::string& fileName, const std::string& text) {
    std::string error;
    if (WriteFileAtomically(fileName, text, &error))
        return true;
    // errno may be 0 although the write failed; 5 is then reported so that the message does not
    // show the error number 0.
    reportWriteError(errno != 0 ? errno : 5, fileName);
    return false;
}

} // namespace

std::string RowSectionText(TRow& row, const std::string& section) {
    // Rows are always written with a decimal point.
    DecimalPointScope point;
    // Rendering has side effects on the row: its section name is set here, and a negative LF0.r is
    // normalised further down. That is why the row is not const and why SavedRowText sets the name
    // again after its comparison.
    row.RowSection = section;
    std::string s;
    auto line = [&s](const std::string& key, const std::string& value) { s += key + "=" + value + kEol; };
    s += "[" + section + "]" + kEol;
    line("RowSection", section);
    line("UniqueNr", intText(row.UniqueNr));
    line("isTemplate", boolText(row.isTemplate));
    line("Tact", intText(row.Tact));
    line("LF2CO2", realN(7, row.LF2CO2));
    line("AttritionDivider", intText(row.AttritionDivider));
    line("bO2LeakageAlarm", boolText(row.bO2LeakageAlarm));
    line("AlarmCount", intText(row.AlarmCount));
    line("AlarmHours", intText(row.AlarmHours));
    line("RowMode", intText(row.RowMode));
    line("Created", DateTimeText(row.Created));
    line("Start", DateTimeText(row.Start));
    line("realStart", DateTimeText(row.realStart));
    line("Stop", DateTimeText(row.Stop));
    line("orgStop", DateTimeText(row.orgStop));
    line("realStop", DateTimeText(row.realStop));
    line("SpecialCellMode", boolText(row.SpecialCellMode));
    // The clipped count is used for both the key and the loop, so the file never announces more SC
    // lines than follow. The row's own count is left alone. Special cells, like RowCells, Comment,
    // YTexts and YValues, are used from index 1.
    const int nrSpecial = std::clamp(row.NrSpecialCells, 0, kMaxSpecialCells);
    line("NrSpecialCells", intText(nrSpecial));
    for (int k = 1; k <= nrSpecial; ++k) {
        const TSpecialCell& sc = row.SpecialCells[static_cast<std::size_t>(k)];
        std::string v = realN(kCheckDecimals, sc.Index) + "|"; // as the cells' index: they must match
        // Each style adds six fields and a closing ", ", so the fields of style g start at g * 6
        // when RowLoad splits the text. The last separator only yields one empty part that is not
        // read.
        for (const TGraphStyle& st : sc.GraphStyle)
            v += styleText(st, ", ") + ", ";
        line("SC" + IntToText(k), v);
    }
    line("State", intText(row.State));
    line("bCountAfterAllCellsStarted", boolText(row.bCountAfterAllCellsStarted));
    line("bAllCellsStarted", boolText(row.bAllCellsStarted));
    line("Name", oneLine(row.Name));
    line("SampleDate", oneLine(row.SampleDate));
    line("SampleTemp", oneLine(row.SampleTemp));
    line("SampleAnalytiker", oneLine(row.SampleAnalytiker));
    line("Comment/1", oneLine(row.Comment[1]));
    line("Comment/2", oneLine(row.Comment[2]));
    line("Comment/3", oneLine(row.Comment[3]));
    // The password is kept as a salted hash, never in a reversible form.
    line("PassWd", row.PassWd.hash);
    // The values as entered, with their units. RowLoad falls back on them when intDurInt cannot be
    // read, so they have to be written even though intDurInt holds the same quantities in days.
    line("eXtDurInt", intText(row.extDurationUnit) + ", " + intText(row.extIntervalUnit) + ", " +
                          realN(5, row.extDuration) + ", " + realN(5, row.extInterval));
    // In days, hence the 20 decimals: one second is 0.0000115741, and with 5 decimals it would be
    // stored as 0.00001, which is 0.864 s and below the one second RowLoad demands.
    line("intDurInt", realN(20, row.intDuration) + ", " + realN(20, row.intInterval));
    line("ZeroNeeded", intText(row.ZeroNeeded));
    line("withCO2", boolText(row.withCO2));
    line("storeEC71_T", boolText(row.storeEC71_T));
    line("CO2Mean", boolText(row.CO2Mean));
    line("DataDir", oneLine(row.DataDir));
    line("Saved", boolText(row.Saved));
    const TXValues& x = row.XValues;
    line("X-Values", DateText(x.startDate) + ", " + TimeText(x.startTime) + ", " + DateText(x.endDate) +
                         ", " + TimeText(x.endTime) + ", " + realN(5, x.step) + ", " + intText(x.stepUnit));
    std::string y;
    // Nine numbers, three for each axis: minimum, maximum and step of the counts, then of O2, then
    // of CO2. RowLoad fills them from the configuration in the same order.
    for (int i = 1; i <= 9; ++i)
        y += (i > 1 ? ", " : "") + realN(5, row.YValues[static_cast<std::size_t>(i)]);
    line("Y-Values", y);
    line("LegendPosition", intText(row.LegendPosition[0]) + ", " + intText(row.LegendPosition[1]));
    line("Y-Texts",
         fieldText(row.YTexts[1]) + "|" + fieldText(row.YTexts[2]) + "|" + fieldText(row.YTexts[3]));
    // Extra keys of the test verdicts; readers that do not know them skip them.
    s += VerdictKeysText(row);
    const int nrCells = std::clamp(row.NrCells, 0, kMaxRowCells);
    line("Cells", intText(nrCells));
    const bool meter = meterConfigured();
    for (int i = 1; i <= nrCells; ++i) {
        TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        // Negative means "no start conductivity" here, whatever its size, so it is brought to the
        // one value -1.0 that RowLoad also uses.
        if (rc.LF0.r < 0)
            rc.LF0.r = -1.0;
        const int lf0 = meter ? StoredConductivity(rc.LF0.r) : rc.LF0.i;
        std::string v = (rc.bValid ? "" : "??") + intText(rc.CellNr) + "|" + fieldText(rc.Designation) + "|" +
                        realN(3, rc.Vol) + "|" + DateTimeText(rc.Start) + "|" + DateTimeText(rc.Stop) + "|" +
                        styleText(rc.GraphStyle[0], ",") + "|" + intText(rc.State) + "|" + intText(rc.Mode) +
                        "|" + realN(kCheckDecimals, rc.Index) + "|" + realN(kCheckDecimals, rc.PTC) + "|" +
                        realN(kCheckDecimals, rc.BTh1) + "|" + realN(3, rc.TS) + "|" +
                        intText(rc.CellRowMode) + "|" + intText(lf0) + "|" +
                        styleText(rc.GraphStyle[1], ",") + "|" + realN(8, rc.CO2Factor);
        line("C" + IntToText(i), v);
    }
    // Cells whose slots may lack impulses: since when their device's queue waits to be read, and
    // since when impulses were lost for good (extra keys; readers that do not know them skip them).
    for (int i = 1; i <= nrCells; ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        if (rc.IncompleteSince > 0 || rc.LostSince > 0)
            line("IncompleteC" + IntToText(i),
                 (rc.IncompleteSince > 0 ? DateTimeText(rc.IncompleteSince) : std::string()) + "|" +
                     (rc.LostSince > 0 ? DateTimeText(rc.LostSince) : std::string()));
        // A cell stopped on its own whose last value is not in a slot yet.
        if (rc.State == cs_Cancelled && rc.stoppedCount != kNoInt)
            line("StoppedCountC" + IntToText(i), intText(rc.stoppedCount));
    }
    // The two line ends leave blank lines after the section, so text appended later by RowSave
    // starts on a line of its own.
    s += kEol;
    s += kEol;
    return s;
}

// With rewrite the file holds just this section afterwards. Without it the section goes after the
// existing text, with no check for one of the same name; ScanRowFile reports repeated names as a
// problem, so the name has to be new to the file.
bool RowSave(TRow& row, const std::string& fileName, const std::string& section, bool rewrite) {
    rowEnv().lastError.clear();
    std::string text;
    if (!rewrite)
        ReadWholeFile(fileName, text);
    text += RowSectionText(row, section);
    return writeWhole(fileName, text);
}

// Writes all rows as one file. The sections are named by position, "1", "2" and so on, so a row's
// section name can change with each save. The pointers must not be null. The names in the rows are
// changed while the text is built, before the write, and stay changed if it fails.
bool SaveToFile(const std::vector<TRow*>& rows, const std::string& fileName, bool backup) {
    rowEnv().lastError.clear();
    namespace fs = std::filesystem;
    if (backup && fs::exists(fileName)) {
        // The copy is taken before the file is replaced and goes into a Dbg folder beside it:
        // "data/a.Row" is copied to "data/Dbg/Oxvina_<stamp>.Row". A name without a slash gives a
        // Dbg folder in the current directory.
        const auto slash = fileName.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
        const std::string target = dir + "Dbg/Oxvina_" + FileStampText(clock().now()) + ".Row";
        std::error_code ec;
        fs::create_directories(fs::path(target).parent_path(), ec);
        // The error code is not looked at: a backup that cannot be made does not keep the rows
        // from being saved.
        fs::copy_file(fileName, target, fs::copy_options::overwrite_existing, ec);
    }
    // [Current] lists the sections, one key for each row. With two rows it holds "1=1" and "2=2",
    // and ScanRowFile reads the values, not the keys, as section names.
    std::string text = std::string("[Current]") + kEol;
    for (std::size_t i = 1; i <= rows.size(); ++i)
        text += std::to_string(i) + "=" + std::to_string(i) + kEol;
    text += kEol;
    text += kEol;
    for (std::size_t i = 1; i <= rows.size(); ++i)
        text += SavedRowText(*rows[i - 1], std::to_string(i));
    if (!writeWhole(fileName, text))
        return false;
    // The saved state gets its link in the row file's chain (written by the trail's thread).
    trail().fileSaved(fileName, std::move(text));
    return true;
}

// Decides between the lines as read and a new rendering. The comparison renders the row under
// loadedSection, because loadedCanon was made with that name and contains it twice; under the new
// name an unchanged row would look changed. Keeping the raw lines preserves whatever
// RowSectionText does not write, such as unknown keys. A row that was never loaded has both texts
// empty and is always rendered.
std::string SavedRowText(TRow& row, const std::string& section) {
    if (!row.loadedText.empty() && !row.loadedCanon.empty() &&
        RowSectionText(row, row.loadedSection) == row.loadedCanon) {
        // Unchanged since it was read: the lines as read, under the new section name.
        row.RowSection = section;
        std::string out;
        std::size_t pos = 0;
        bool header = true;
        while (pos <= row.loadedText.size()) {
            auto nl = row.loadedText.find('\n', pos);
            // A last line without a line end runs to the end of the text. pos then becomes size +
            // 1, which ends the loop: for "[3]\nName=A" (10 characters) it goes 0, 4, 11.
            if (nl == std::string::npos)
                nl = row.loadedText.size();
            std::string line = row.loadedText.substr(pos, nl - pos);
            pos = nl + 1;
            // The first line is taken to be the section header and replaced whole. Only it and the
            // RowSection key carry the name; all other lines go out unchanged.
            if (header)
                line = "[" + section + "]";
            else if (LowerText(Trim(line.substr(0, line.find('=')))) == "rowsection")
                line = "RowSection=" + section;
            header = false;
            out += line + kEol;
        }
        return out + kEol + kEol;
    }
    return RowSectionText(row, section);
}

// Collects the sections to load: first those named in [Current], in that order, then unlisted rows
// in the file's order. The result also says whether the list had to be completed (rebuilt) and
// describes the first problem met; later ones do not overwrite it.
TRowFileScan ScanRowFile(const TIniFile& ini, const std::string& fileName) {
    TRowFileScan scan;
    std::vector<std::string> wanted;
    // Names are compared in lower case, so a section listed twice, or as "Row" and "ROW", is
    // loaded once.
    auto listed = [&wanted](const std::string& name) {
        const std::string l = LowerText(name);
        return std::any_of(wanted.begin(), wanted.end(),
                           [&](const std::string& w) { return LowerText(w) == l; });
    };
    for (const std::string& key : ini.keyNames("Current")) {
        const std::string section = Trim(ini.readString("Current", key, ""));
        if (section.empty() || listed(section))
            continue;
        // An entry naming [Current] itself is refused like a missing one, since the list is not a
        // row.
        if (!ini.sectionExists(section) || LowerText(section) == "current") {
            Trace("Rows",
                  "Row file [" + fileName + "]: [Current] names section [" + section + "], which is missing",
                  true);
            continue;
        }
        wanted.push_back(section);
    }
    // A row section the list misses (the list damaged or gone, a section added by hand) is read as
    // well: left out, it would vanish at the next save.
    for (const std::string& section : ini.sectionNames()) {
        if (LowerText(Trim(section)) == "current" || listed(section))
            continue;
        // The UniqueNr key is what marks a section as a row. A section with other keys but without
        // this one is reported as a problem, and one with no keys at all is passed over silently.
        if (ini.valueExists(section, "UniqueNr")) {
            Trace("Rows",
                  "Row file [" + fileName + "]: row section [" + section + "] (line " +
                      IntToText(ini.sectionLineNumber(section)) +
                      ") is not listed in [Current]; read as well",
                  true);
            wanted.push_back(section);
            scan.rebuilt = true;
        } else if (ini.sectionHasKeys(section) && scan.problem.empty()) {
            scan.problem = "Row file [" + fileName + "], line " + IntToText(ini.sectionLineNumber(section)) +
                           ": section [" + section + "] is no row (no UniqueNr)";
        }
    }
    // A second section of a name cannot be read (the first one wins) and would be dropped.
    std::vector<std::string> seen;
    for (const auto& [name, line] : ini.sectionHeaders()) {
        const std::string l = LowerText(Trim(name));
        if (std::find(seen.begin(), seen.end(), l) == seen.end()) {
            // Headers are compared trimmed and in lower case, so "[A]" and "[a ]" count as the
            // same name. The reported line is that of the later header.
            seen.push_back(l);
        } else if (scan.problem.empty()) {
            scan.problem = "Row file [" + fileName + "], line " + IntToText(line) + ": section [" + name +
                           "] appears a second time";
        }
    }
    if (static_cast<int>(wanted.size()) > kMaxRows) {
        // The list is zero-based, so index kMaxRows is the first section left out. It has to be
        // fetched before resize drops it.
        const std::string first = wanted[static_cast<std::size_t>(kMaxRows)];
        if (scan.problem.empty())
            scan.problem = "Row file [" + fileName + "], line " + IntToText(ini.sectionLineNumber(first)) +
                           ": more than " + IntToText(kMaxRows) + " rows; the rest is not read";
        Trace("Rows", "Row file holds more than " + IntToText(kMaxRows) + " rows; the rest is not read",
              true);
        wanted.resize(static_cast<std::size_t>(kMaxRows));
    }
    scan.sections = std::move(wanted);
    return scan;
}

// Gives just the section names; a caller that must know about a problem or a completed list has to
// use ScanRowFile.
std::vector<std::string> RowFileSections(const TIniFile& ini) {
    return ScanRowFile(ini, ini.fileName()).sections;
}

void RowLoad(TRow& row, const std::string& fileName, const std::string& section, bool reloadData) {
    TIniFile ini(fileName);
    RowLoad(row, ini, section, reloadData);
}

// Fills the row key by key; missing keys get defaults or values derived from keys read earlier, so
// the order of the steps matters. Cells come after the row's own fields because they use its Tact,
// RowMode, State and Start. The row's rendering is taken once all fields are set, and stored data
// is reloaded last, if the caller asks for it and the state allows it.
void RowLoad(TRow& row, const TIniFile& ini, const std::string& section, bool reloadData) {
    const TConfig& cfg = config();
    const bool traceRows = true;
    auto str = [&](const char* key, const char* def) { return ini.readString(section, key, def); };
    auto integer = [&](const char* key, int def) { return ini.readInteger(section, key, def); };
    auto flag = [&](const char* key, const char* def) { return flagOf(str(key, def)); };

    row.RowSection = section;
    row.UniqueNr = integer("UniqueNr", -1);
    Trace("Rows", "Loading row in definition with UniqueNr=" + IntToText(row.UniqueNr), traceRows);
    row.isTemplate = flag("isTemplate", "0");
    row.Tact = integer("Tact", 0);
    // Only an empty or missing key takes the configured default; a text that is present is
    // converted even if it is no number.
    const std::string lf2co2 = Trim(str("LF2CO2", ""));
    row.LF2CO2 = lf2co2.empty() ? cfg.DefLF2CO2_const1 : TextToReal(lf2co2);
    row.AttritionDivider = integer("AttritionDivider", 1);
    row.AlarmCount = integer("AlarmCount", 95);
    row.AlarmHours = integer("AlarmHours", 1);
    // "?" stands for a missing key. The alarm is then on if AlarmCount is above 0, which is why
    // AlarmCount is read first; with both keys missing the default of 95 switches it on.
    const std::string alarm = str("bO2LeakageAlarm", "?");
    row.bO2LeakageAlarm = alarm == "?" ? row.AlarmCount > 0 : flagOf(alarm);
    row.RowMode = integer("RowMode", 0);

    row.Created = DateTimeParse(str("Created", ""));
    row.Start = DateTimeParse(str("Start", ""));
    row.realStart = DateTimeParse(str("realStart", ""));
    row.Stop = DateTimeParse(str("Stop", ""));
    row.orgStop = DateTimeParse(str("orgStop", ""));
    row.realStop = DateTimeParse(str("realStop", ""));
    // Without realStart the row's start serves for both. Where both exist and differ, realStart
    // wins: Start 10:00 with realStart 10:05 becomes 10:05.
    if (Trim(str("realStart", "")).empty())
        row.realStart = row.Start;
    if (row.Start != row.realStart) {
        Trace("Rows",
              "+++ different row/realStart: " + DateTimeText(row.Start) + " / " +
                  DateTimeText(row.realStart) + ": rowStart set to realStart +++",
              traceRows);
        row.Start = row.realStart;
    }

    row.Name = cut(str("Name", ""), 80);
    Trace("Rows", "... loaded name/UniqueNr=" + row.Name + "/" + IntToText(row.UniqueNr), traceRows);
    row.SampleDate = cut(str("SampleDate", ""), 80);
    row.SampleTemp = cut(str("SampleTemp", ""), 80);
    row.SampleAnalytiker = cut(str("SampleAnalytiker", ""), 80);
    row.Comment[1] = cut(str("Comment/1", ""), 80);
    row.Comment[2] = cut(str("Comment/2", ""), 80);
    row.Comment[3] = cut(str("Comment/3", ""), 80);
    row.PassWd.load(str("PassWd", ""));

    {
        const auto p = SplitNumberList(str("eXtDurInt", ""), 4);
        row.extDurationUnit = TextToInt(part(p, 0));
        row.extIntervalUnit = TextToInt(part(p, 1));
        row.extDuration = TextToReal(part(p, 2));
        row.extInterval = TextToReal(part(p, 3));
    }
    {
        const std::string text = str("intDurInt", "");
        const auto p = SplitNumberList(text, 2);
        row.intDuration = TextToReal(part(p, 0));
        row.intInterval = TextToReal(part(p, 1));
        // What cannot be read is never taken as 0: the values the row was started with follow from
        // its duration and interval as entered (eXtDurInt).
        const double duration = ExtToDays(row.extDuration, row.extDurationUnit);
        const double interval = ExtToDays(row.extInterval, row.extIntervalUnit);
        // The factor 1 - 1e-9 lets an interval of exactly one second pass even if its decimal text
        // was rounded slightly down. The negated comparison also counts a NaN as bad.
        const bool intervalBad = IsNoValue(row.intInterval) || !(row.intInterval >= kSecondDays * (1 - 1e-9));
        const bool durationBad = IsNoValue(row.intDuration) || !(row.intDuration > 0);
        // row.State is only filled further down and may still hold an old value here, so the state
        // is read from the file directly. Only rows at cs_Running or beyond are repaired; for
        // others the values stay as read.
        const int state = TextToInt(str("State", ""));
        const bool started = state != kNoInt && state >= cs_Running;
        if (started &&
            ((intervalBad && interval >= kSecondDays * (1 - 1e-9)) || (durationBad && duration > 0))) {
            // Each value is replaced on its own, and only if the entered one is usable, so a
            // readable duration survives next to a damaged interval.
            if (intervalBad && interval >= kSecondDays * (1 - 1e-9))
                row.intInterval = interval;
            if (durationBad && duration > 0)
                row.intDuration = duration;
            const std::string msg = FormatText(
                "uRows", "RowLoad_DurIntFromExt",
                "Meas.series %s: intDurInt=%s cannot be read as a duration and an interval; taken from "
                "eXtDurInt (%s, %s).",
                row.Name, Trim(text), RealToPointText(-20, row.intDuration),
                RealToPointText(-20, row.intInterval));
            Trace("Rows", msg, traceRows);
            AddMessage(msg, true);
        }
    }
    {
        const std::string lp = Trim(str("LegendPosition", ""));
        if (lp.empty()) {
            row.LegendPosition = {0, 0};
        } else {
            const auto p = splitAll(lp, ',');
            row.LegendPosition = {TextToInt(part(p, 0)), TextToInt(part(p, 1))};
        }
    }
    row.ZeroNeeded = TextToInt(str("ZeroNeeded", "1"));
    row.bCountAfterAllCellsStarted = flag("bCountAfterAllCellsStarted", "0");
    row.bAllCellsStarted = flag("bAllCellsStarted", "1");
    row.withCO2 = flag("withCO2", "0");
    row.storeEC71_T = flag("storeEC71_T", "0");
    row.CO2Mean = flag("CO2Mean", "0");

    {
        const std::string xv = Trim(str("X-Values", ""));
        TXValues& x = row.XValues;
        if (!xv.empty() && xv != "|") {
            const auto p = splitAll(xv, ',');
            auto date = [&](std::size_t i) {
                // A date that is missing or cannot be read becomes 0; the same holds for the
                // times.
                return part(p, i).empty() ? 0.0 : DateParse(part(p, i)).value_or(0.0);
            };
            auto time = [&](std::size_t i) {
                return part(p, i).empty() ? 0.0 : TimeParse(part(p, i)).value_or(0.0);
            };
            x.startDate = date(0);
            x.startTime = time(1);
            x.endDate = date(2);
            x.endTime = time(3);
            x.step = TextToReal(part(p, 4));
            x.stepUnit = TextToInt(part(p, 5));
        } else {
            // Without stored values the time axis runs from the row's start to one day after its
            // stop, as dates count in days. Both must have been read by now.
            x = TXValues{row.Start, 0, row.Stop + 1, 0, 1.0, 2};
        }
    }
    {
        const std::string yv = Trim(str("Y-Values", ""));
        if (!yv.empty() && yv != "|") {
            const auto p = splitAll(yv, ',');
            for (std::size_t i = 1; i <= 9; ++i)
                row.YValues[i] = TextToReal(part(p, i - 1));
        } else {
            const TAxisSetting* axes[3] = {&cfg.Cnt_Y, &cfg.O2_Y, &cfg.CO2_Y};
            for (std::size_t a = 0; a < 3; ++a) {
                // Axis a fills three neighbouring places from index 1: the O2 axis (a = 1) gets 4
                // for the minimum, 5 for the maximum and 6 for the step.
                row.YValues[a * 3 + 1] = axes[a]->min;
                row.YValues[a * 3 + 2] = axes[a]->max;
                row.YValues[a * 3 + 3] = axes[a]->step;
            }
        }
        const std::string yt = str("Y-Texts", "");
        if (!Trim(yt).empty() && Trim(yt) != "|") {
            const auto p = splitAll(yt, '|');
            for (std::size_t i = 1; i <= 3; ++i)
                row.YTexts[i] = part(p, i - 1);
        } else {
            row.YTexts = {std::string(), cfg.Cnt_Y.text, cfg.O2_Y.text, cfg.CO2_Y.text};
        }
    }
    row.DataDir = str("DataDir", "");
    row.Saved = flag("Saved", "");
    row.State = TextToInt(str("State", ""));
    row.SpecialCellMode = flag("SpecialCellMode", "");

    // Special cells; a count beyond the table is clipped.
    int nrSpecial = TextToInt(str("NrSpecialCells", "0"));
    // A count that is missing, unreadable or negative means no special cells; without this the
    // marker for "no value" could reach the loop.
    if (nrSpecial == kNoInt || nrSpecial < 0)
        nrSpecial = 0;
    if (nrSpecial > kMaxSpecialCells) {
        Trace("Rows",
              "+++ NrSpecialCells=" + IntToText(nrSpecial) + " clipped to " + IntToText(kMaxSpecialCells),
              true);
        nrSpecial = kMaxSpecialCells;
    }
    row.NrSpecialCells = nrSpecial;
    Trace("Rows", "... loading " + IntToText(nrSpecial) + " special cells", traceRows);
    for (int k = 1; k <= nrSpecial; ++k) {
        TSpecialCell& sc = row.SpecialCells[static_cast<std::size_t>(k)];
        // Reset first, because a line without styles would otherwise leave those of a previously
        // loaded row in place.
        sc = TSpecialCell{};
        const std::string v = str(("SC" + IntToText(k)).c_str(), "");
        const auto bar = v.find('|');
        sc.Index = TextToReal(v.substr(0, bar));
        const std::string rest = bar == std::string::npos ? std::string() : v.substr(bar + 1);
        if (rest.find(',') != std::string::npos) {
            const auto p = splitAll(rest, ',');
            // Three styles of six fields each, so they start at parts 0, 6 and 12.
            for (std::size_t g = 0; g < 3; ++g)
                sc.GraphStyle[g] = styleFrom(p, g * 6, 1);
        }
    }

    // Cells; a count beyond the table is clipped.
    int nrCells = integer("Cells", 0);
    if (nrCells < 0)
        nrCells = 0;
    if (nrCells > kMaxRowCells) {
        Trace("Rows", "+++ Cells=" + IntToText(nrCells) + " clipped to " + IntToText(kMaxRowCells), true);
        nrCells = kMaxRowCells;
    }
    // All cells are cleared, not just the first nrCells, so a row object used again keeps nothing
    // from a longer row.
    for (int i = 1; i <= kMaxRowCells; ++i)
        row.RowCells[static_cast<std::size_t>(i)].clear();
    row.NrCells = nrCells;
    Trace("Rows", "... loading " + IntToText(nrCells) + " cells", traceRows);
    const bool meter = meterConfigured();
    TCells& cs = cells();
    for (int i = 1; i <= nrCells; ++i) {
        TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        auto f = splitAll(str(("C" + IntToText(i)).c_str(), ""), '|');
        // A line of the current form has 16 fields; more come from a "|" inside the designation
        // (written so by older versions): those parts belong to the designation.
        if (f.size() > kCellLineFields) {
            // A designation "A|B" gives 17 parts, so extra is 1: "B" is joined back to field 1 and
            // field 2 erased, which puts the volume at index 2 again. Without this every later
            // field would be read one place off.
            const std::size_t extra = f.size() - kCellLineFields;
            for (std::size_t k = 0; k < extra; ++k)
                f[1] += "|" + f[2 + k];
            f.erase(f.begin() + 2, f.begin() + 2 + static_cast<std::ptrdiff_t>(extra));
        }
        rc.Tact = row.Tact;
        std::string first = part(f, 0);
        if (first.find("??") != std::string::npos) {
            rc.bValid = false;
            first = first.substr(2);
        } else {
            rc.bValid = true;
        }
        rc.CellNr = TextToInt(first);
        rc.Designation = cut(part(f, 1), 80);
        rc.Vol = TextToReal(part(f, 2));
        rc.Start = DateTimeParse(part(f, 3));
        // A first cell started after the series (its other cells started first, this one later)
        // does not move the series' start: the series' slots and the impulses read back after a
        // restart are placed from the series' own start.
        if (i == 1 && rc.Start != 0 && rc.Start != row.Start && (row.Start <= 0 || rc.Start < row.Start)) {
            Trace("Rows",
                  "+++ different row/RowCells[1].Start: " + DateTimeText(row.Start) + " / " +
                      DateTimeText(rc.Start) + ": rowStart set to RowCells[1].Start +++",
                  traceRows);
            // realStart is not changed with it. If the row is saved like this, the next load first
            // sets Start to realStart and then comes back here, with the same result.
            row.Start = rc.Start;
        }
        rc.Stop = DateTimeParse(part(f, 4));
        if (part(f, 5).find(',') != std::string::npos)
            rc.GraphStyle[0] = styleFrom(splitAll(part(f, 5), ','), 0, 1);
        int state = TextToInt(part(f, 6));
        rc.Mode = TextToInt(part(f, 7));
        if (rc.Mode == kNoInt)
            rc.Mode = 0;
        rc.Index = TextToReal(part(f, 8));
        rc.PTC = TextToReal(part(f, 9));
        rc.BTh1 = TextToReal(part(f, 10));
        rc.TS = TextToReal(part(f, 11));
        // Lines with fewer than 13 fields have no mode for the cell, so it takes that of its
        // series.
        rc.CellRowMode = f.size() > 12 ? TextToInt(part(f, 12)) : row.RowMode;
        // Older lines without field 14 have no start conductivity: -1 on the analogue path, -1.0 on
        // the meter paths (n * 0.000001 would make that a tiny negative conductivity).
        if (f.size() > 13) {
            const double v = TextToReal(part(f, 13));
            // The field is a whole number in millionths on the meter paths: 250 becomes 0.00025.
            // Negative or unreadable values become -1.0 there, while the analogue path keeps the
            // number or the marker as it is.
            const int lf0 = IsNoValue(v) ? kNoInt : static_cast<int>(std::lround(v));
            if (meter)
                rc.LF0.r = lf0 == kNoInt || lf0 < 0 ? -1.0 : lf0 * 0.000001;
            else
                rc.LF0.i = lf0;
        } else {
            rc.LF0 = {-1, -1.0};
        }
        if (f.size() > 14)
            rc.GraphStyle[1] = styleFrom(splitAll(part(f, 14), ','), 0, 2);
        rc.CO2Factor = 1.0;
        if (f.size() > 15)
            rc.CO2Factor = TextToReal(part(f, 15));
        // A finished row's cells read as stopped, except one cancelled before the stop: it stays
        // cancelled, so it stays out of the group means and evaluations.
        if ((row.State == 6 || row.State == 7) && state != cs_Cancelled)
            state = cs_Stopped;
        rc.State = state;
        // Only cells in an active state reach the shared cell table. Templates are kept out
        // because they would claim cells for a series that does not run, and the number is checked
        // before it is used as an index.
        if (IsActiveCellState(state) && !row.isTemplate && rc.bValid && TCells::validCell(rc.CellNr)) {
            cs.MapCell(rc.CellNr, row.UniqueNr);
            cs.SetCellState(rc.CellNr, state);
            cs.SetCellStart(rc.CellNr, rc.Start);
            cs.SetCellStop(rc.CellNr, rc.Stop);
            cs.SetCellData(rc.CellNr, rc.Designation, rc.Vol, rc.TS);
            cs.SetCount(rc.CellNr, 0);
            cs[rc.CellNr].aiCO2_start = rc.LF0.i;
            cs[rc.CellNr].LF_0 = rc.LF0.r;
            // One unit per series: the cell shows what its series measures (amounts or
            // concentrations), whatever an older file wrote into the cell's own field.
            cs[rc.CellNr].CellRowMode = row.RowMode;
            // Counting may start at once: no zero signal is awaited after a reload.
            cs[rc.CellNr].WaitForZero = -1;
        }
    }

    for (int i = 1; i <= nrCells; ++i) {
        TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        const std::string mark = str(("IncompleteC" + IntToText(i)).c_str(), "");
        if (mark.empty())
            continue;
        // The value is "pending|lost" and either side may be empty; a text without a bar is taken
        // as the pending time alone.
        const auto bar = mark.find('|');
        const std::string pending = Trim(mark.substr(0, bar));
        const std::string lost = bar == std::string::npos ? std::string() : Trim(mark.substr(bar + 1));
        rc.IncompleteSince = pending.empty() ? 0 : DateTimeParse(pending);
        rc.LostSince = lost.empty() ? 0 : DateTimeParse(lost);
    }
    for (int i = 1; i <= nrCells; ++i) {
        TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        const int stopped = integer(("StoppedCountC" + IntToText(i)).c_str(), kNoInt);
        // Kept only for a cancelled cell and a count of at least 0, matching the condition under
        // which it is written. It has its own loop after the cells because it depends on their
        // final state.
        rc.stoppedCount = rc.State == cs_Cancelled && stopped != kNoInt && stopped >= 0 ? stopped : kNoInt;
    }
    // The verdict keys are part of RowSectionText, so they must be loaded before the rendering
    // below is taken.
    LoadVerdictKeys(row, ini, section);
    row.loadedSection = section;
    row.loadedText = ini.sectionText(section);
    // Rendered from the fields as loaded, repairs and defaults included, so a value corrected
    // during loading does not by itself make the row count as changed. This has to stay ahead of
    // Reload: a stored field altered afterwards then shows up as a difference.
    row.loadedCanon = RowSectionText(row, section);

    if (reloadData && row.State != kNoInt && row.State >= 4) {
        // A row planning more slots than a series can hold is left as it is in the file, unread.
        if (const std::string problem = row.plannedSlotsProblem(); !problem.empty()) {
            Trace("Rows", problem + " Its data is not read.", true);
            AddMessage(problem + " Its data is not read.", true);
            // The row's fields and cells stay loaded and only its stored data is missing, so the
            // row can still be listed and saved again.
            return;
        }
        // A running row that could store no slot is not run (its data is not read).
        if (const std::string problem = row.intervalProblem(); row.State == cs_Running && !problem.empty()) {
            Trace("Rows", problem + " Its data is not read.", true);
            AddMessage(problem + " Its data is not read.", true);
            return;
        }
        // The row's storage is set up before Reload reads data into it, and only after both
        // checks, since the planned number of slots may be too large.
        row.AllocRTV();
        row.Reload();
    }
}

} // namespace oxv
