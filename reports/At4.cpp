/*
 * Turns a row's slot readings into one value per full hour and column, and writes that table with
 * the sample's data into a workbook template. TransferRowValues_to_at4 builds the TAt4Table, whose
 * fullHours decides whether there is enough data and whose lastHour decides how many lines are
 * written. WriteAt4Workbook takes the finished table, refuses a short one, fills the template in
 * memory, then makes the folder and saves. The file name, folder and message helpers hold no state
 * and also serve the 301f export.
 */
#include "At4.h"

#include "DateTimeMath.h"

#include "NumTools.h"
#include "SlotMarks.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"
#include "XlsxWriter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace oxv {

namespace {

// Slot times are whole seconds: every comparison is made in whole seconds from the first slot, so
// a slot stamped exactly 5 s after the hour is always an exact hit, whatever the rounding of the
// day fractions.
constexpr long long kExactHitSec = 5;
// Data that end this close to a full hour (a first slot a few seconds after the start) reach it.
constexpr long long kHourEndSlackSec = 60;

// TDateTime counts in days, so the difference times 86400 gives seconds. Rounding to the nearest
// second removes the noise of the day fractions; truncating could turn 5 s into 4 s. The result is
// negative when `to` lies before `from`.
long long secondsBetween(TDateTime from, TDateTime to) {
    return std::llround((to - from) * 86400.0);
}

// Slots count from 1, as in TAt4Source, and a slot outside the column's values gives kNoReal, so
// columns may be shorter than slotTimes. The column itself is not checked: callers must keep it
// below cellValues.size().
double valueAt(const TAt4Source& row, int column, int slot) {
    const auto& v = row.cellValues[static_cast<size_t>(column)];
    return slot >= 1 && static_cast<size_t>(slot) <= v.size() ? v[static_cast<size_t>(slot - 1)] : kNoReal;
}

} // namespace

// The hours array has no initializer of its own, so without this fill an hour that is never
// computed would hold an indeterminate number instead of no-value.
TAt4Table::TAt4Table() {
    for (auto& h : hours)
        h.fill(kNoReal);
}

// Expects slotTimes in ascending order, since the first and last slot give the time span and the
// searches stop at their first match. Hour 0 is the first slot, not row.start, which is only
// traced.
TAt4Table TransferRowValues_to_at4(const TAt4Source& row, TDateTime now) {
    const bool on = dbg().bDebug_AT4;
    auto trace = [&](const std::string& text) { Trace("AT4", text, on); };
    trace("Start TransferRowValues_to_at4");
    trace("..Row=" + row.rowName);
    TAt4Table table;

    const int n = static_cast<int>(row.slotTimes.size());
    auto t = [&](int k) { return row.slotTimes[static_cast<size_t>(k - 1)]; };
    if (on) {
        for (int k = 1; k <= n; ++k) {
            std::string line = IntToText(k, 4) + " " + DateTimeText(t(k));
            for (size_t c = 0; c < row.cellValues.size(); ++c)
                line += " " + RealToText(10, 2, valueAt(row, static_cast<int>(c), k));
            trace(line);
        }
        trace("");
        trace("Row.Start=" + DateTimeText(row.start));
        trace("Row.Stop =" + DateTimeText(row.realStop));
    }
    // t(1) and t(n) below need at least one slot. The table returned here keeps fullHours 0 and
    // lastHour -1, so it counts as too short and would fill no hour line.
    if (n == 0) {
        trace("Stop TransferRowValues_to_at4");
        return table;
    }

    const TDateTime t0 = t(1);
    const TDateTime t1 = std::min(t(n), now);
    trace("t0=" + DateTimeText(t0));
    trace("t1=" + DateTimeText(t1));
    table.columns = std::min(static_cast<int>(row.cellValues.size()), kAt4Columns);
    // When `now` lies before the first slot the difference is negative; it is raised to 0, which
    // leaves hour 0 alone to be computed.
    const long long span = std::max(0LL, secondsBetween(t0, t1));
    table.fullHours = static_cast<int>(span / 3600);
    const long long past = span - 3600LL * table.fullHours;
    if (past > 3600 - kHourEndSlackSec) {
        ++table.fullHours;
        table.lastHour = table.fullHours;
    } else {
        // Data of 96 h 20 s give fullHours 96 and lastHour 96; data of 96 h 10 min also give
        // fullHours 96, but lastHour 95.
        table.lastHour = past < kHourEndSlackSec ? table.fullHours : table.fullHours - 1;
    }
    // Only lastHour is capped here. fullHours keeps the real length, which is why the hour loop
    // below needs its own limit to stay inside the arrays.
    table.lastHour = std::min(table.lastHour, kAt4LastHour);
    trace("fullHours=" + IntToText(table.fullHours));

    // One element more than there are slots, so that the index is the slot number k and element 0
    // stays unused.
    std::vector<long long> sec(static_cast<size_t>(n) + 1);
    for (int k = 1; k <= n; ++k)
        sec[static_cast<size_t>(k)] = secondsBetween(t0, t(k));
    auto s = [&](int k) { return sec[static_cast<size_t>(k)]; };
    for (int h = 0; h <= std::min(table.fullHours, kAt4LastHour); ++h) {
        const long long T = 3600LL * h;
        int i0 = 0;
        // Finds the latest slot at or before the hour. A negative i0 means an exact hit on slot
        // -i0; a positive one is only the left neighbour. With T = 3600, a slot at 3597 s gives -k
        // and one at 3500 s gives k.
        for (int k = n; k >= 1; --k)
            if (s(k) <= T) {
                i0 = T - s(k) <= kExactHitSec ? -k : k;
                break;
            }
        // The mirror search for the earliest slot at or after the hour. When the hour lies past
        // the last slot, as it can after the rounding up of fullHours, i1 stays n and equals i0 if
        // that slot is no exact hit.
        int i1 = n;
        for (int k = 1; k <= n; ++k)
            if (s(k) >= T) {
                i1 = s(k) - T <= kExactHitSec ? -k : k;
                break;
            }
        // The latest slot the hour's value is taken from.
        const int lastUsed = i0 < 0 ? -i0 : i1 < 0 ? -i1 : i0 == 0 ? i1 : std::max(i0, i1);
        std::string values;
        for (int c = 0; c < table.columns; ++c) {
            const int marked = static_cast<size_t>(c) < row.firstMarkedSlot.size()
                                   ? row.firstMarkedSlot[static_cast<size_t>(c)]
                                   : 0;
            // Marks stay on once they begin: with a first marked slot of 20, an hour interpolated
            // between slots 19 and 20 is marked, and so is every later hour, even if its own slots
            // are complete.
            table.marked[static_cast<size_t>(h)][static_cast<size_t>(c)] = marked > 0 && lastUsed >= marked;
            double v;
            // The order matters: an exact hit before the hour wins over one after it, and both win
            // over interpolation. lastUsed above follows the same order, so a change here has to
            // be made there too.
            if (i0 < 0) {
                v = valueAt(row, c, -i0);
            } else if (i1 < 0) {
                v = valueAt(row, c, -i1);
            } else if (i0 == 0) {
                v = valueAt(row, c, i1);
            } else {
                const double a = valueAt(row, c, i0);
                const double b = valueAt(row, c, i1);
                // Slots at 3000 s with 10.0 and at 4200 s with 13.0 give 10.0 + 3.0 * 600 / 1200 =
                // 11.5 for hour 1. Both neighbours are more than 5 s away from the hour here, so
                // the divisor cannot be zero. One missing neighbour makes the hour no-value.
                // Without a later slot the last value is carried over.
                if (i0 < i1)
                    v = IsNoValue(a) || IsNoValue(b) ? kNoReal
                                                     : a + (b - a) * static_cast<double>(T - s(i0)) /
                                                               static_cast<double>(s(i1) - s(i0));
                else
                    v = a;
            }
            table.hours[static_cast<size_t>(h)][static_cast<size_t>(c)] = v;
            values += " " + RealToText(7, 2, v);
        }
        if (on)
            trace(IntToText(h, 3) + " " + DateTimeText(t0 + h / 24.0) + " i0=" + IntToText(i0) +
                  ", i1=" + IntToText(i1) + "; values=" + values);
    }
    trace("Stop TransferRowValues_to_at4");
    return table;
}

// Tests fullHours, not lastHour: 5 h 50 min is still too short, while 5 h 59 min 30 s has been
// rounded up to 6 and passes.
bool At4TooLessData(const TAt4Table& table) {
    return table.fullHours <= 5;
}

std::string At4TooLessDataText() {
    return LookupText("frmRowData", "AT4_ToLessRows", "Too less data (5 hours min).");
}

std::string SavedToXlsText(const std::string& rowName, const std::string& fileName) {
    return FormatText("frmRowData", "SavedToXLS", "Data [%s] saved to %s", rowName, fileName);
}

// Notes "a" and "b" give the message, " - ", the label of IncompleteLabel, then "a; b". A list of
// empty notes counts as no notes.
std::string WithMarksNote(const std::string& message, const std::vector<std::string>& markNotes) {
    std::string notes;
    for (const std::string& n : markNotes)
        notes += (notes.empty() ? "" : "; ") + n;
    if (notes.empty())
        return message;
    return message + " - " + IncompleteLabel() + " " + notes;
}

// Works in stages whose order counts: spell or replace each character, trim the end, guard the
// start, check for device names, then cut the length. "Müll 5°C;" becomes "Muell_5degC".
std::string SafeFileStem(const std::string& name) {
    // Letters that have a plain spelling keep it; everything else that a Windows share or a shell
    // treats specially (blanks, quotes, ; & $ and the like, control characters) becomes "_".
    static const std::pair<const char*, const char*> spelled[] = {
        {"\xC3\xA4", "ae"}, {"\xC3\xB6", "oe"}, {"\xC3\xBC", "ue"}, {"\xC3\x84", "Ae"}, {"\xC3\x96", "Oe"},
        {"\xC3\x9C", "Ue"}, {"\xC3\x9F", "ss"}, {"\xC2\xB5", "u"},  {"\xCE\xBC", "u"},  {"\xC2\xB0", "deg"},
        {"\xC3\xA9", "e"},  {"\xC3\xA8", "e"},  {"\xC3\xA0", "a"},  {"\xC3\xB8", "o"},  {"\xC3\x98", "O"},
        {"\xC3\xA5", "a"},  {"\xC3\x85", "A"},  {"\xC3\xA7", "c"},  {"\xC3\xB1", "n"}};
    std::string out;
    // Adds no "_" at the start or after another one, so a run of replaced characters collapses. A
    // "_" in the name itself also comes through here, since it is not among the characters kept.
    auto replaced = [&] {
        if (!out.empty() && out.back() != '_')
            out += '_';
    };
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '+' || c == ',' || c == '=' || c == '@') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        bool done = false;
        // Has to come before the fallback, which would turn these letters into "_". A match skips
        // all bytes of the letter.
        for (const auto& [from, to] : spelled)
            if (name.compare(i, std::strlen(from), from) == 0) {
                out += to;
                i += std::strlen(from);
                done = true;
                break;
            }
        if (done)
            continue;
        replaced();
        ++i;
        while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80)
            ++i; // the rest of a UTF-8 letter
    }
    // Without this, "Row 7 " plus the suffix "_AT4.xlsx" would have two underscores in a row. A
    // name of nothing but dots or blanks ends up empty here and gets its fallback at the end.
    while (!out.empty() && (out.back() == '_' || out.back() == '.'))
        out.pop_back();
    // Not hidden, not an option to a command, not a device name of Windows.
    if (!out.empty() && (out.front() == '.' || out.front() == '-'))
        out.insert(out.begin(), '_');
    // Windows reserves device names in any case and also with an extension, so only the part
    // before the first dot is compared, in upper case: "con.5" becomes "_con.5".
    std::string upper;
    for (char ch : out.substr(0, out.find('.')))
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    static const char* reserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                     "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                     "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    for (const char* r : reserved)
        if (upper == r)
            out.insert(out.begin(), '_');
    // The limit holds for the stem alone; date, suffix and folder come on top of it.
    if (out.size() > 120)
        out.resize(120);
    return out.empty() ? std::string("row") : out;
}

std::string ProposedDataFileName(const std::string& rowName, TDateTime now) {
    const DateTimeParts d = DecodeDateTime(now);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", d.year, d.month, d.day);
    return SafeFileStem(rowName) + "_" + date + ".xlsx";
}

// An empty resultPath stays empty, which gives a bare file name in the working directory. Only the
// row name is cleaned; folder and suffix are used as given.
std::string ResultFileName(const std::string& resultPath, const std::string& rowName,
                           const std::string& suffix) {
    std::string dir = resultPath;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + SafeFileStem(rowName) + suffix;
}

void EnsureResultFolder(const std::string& resultPath) {
    if (resultPath.empty())
        return;
    // create_directories also returns false when the folder already exists, so the error code and
    // the check for a directory decide, not its return value.
    std::error_code ec;
    std::filesystem::create_directories(resultPath, ec);
    if (ec || !std::filesystem::is_directory(resultPath))
        throw xlsx::TXlsxError("Result folder [" + resultPath + "] cannot be created: " + ec.message());
}

void FillAt4Workbook(xlsx::TXlsxTemplate& book, const TAt4Sample& sample, const TAt4Table& table) {
    auto trace = [](const std::string& text) { Trace("XLS_AT4", text, true); };
    // The names of the first sheet must lie on it, as the template's formulas expect.
    auto onSheet1 = [&](const char* name) {
        auto nc = book.requireName(name, 0);
        if (nc.sheet != 0)
            throw xlsx::TXlsxError(std::string("Name [") + name + "] does not lie on the first sheet.");
        return nc.cell;
    };
    // A no-value clears the cell, so that no number from the template remains where the hour is
    // unknown.
    auto put = [&](xlsx::TCellRef at, int dRow, int dCol, double v) {
        xlsx::TCellRef cell{at.row + dRow, at.col + dCol};
        if (IsNoValue(v))
            book.clearValue(0, cell);
        else
            book.setNumber(0, cell, xlsx::RoundForExport(v, -2));
    };

    trace("Setting ws to Worksheets(1)");
    trace("Setting Range AnalysenNr");
    // Only the first of these three cells is found by name. The date and sampleAnalytiker go one
    // and two rows below it, so the template must keep them together.
    auto nr = onSheet1("AnalysenNr");
    book.setText(0, nr, sample.name);
    book.setText(0, {nr.row + 1, nr.col}, sample.sampleDate);
    book.setText(0, {nr.row + 2, nr.col}, sample.sampleAnalytiker);

    trace("Trying to set Range Print_TestStart/SampleTemp");
    if (book.sheetCount() >= 2) {
        const std::pair<const char*, std::string> printNames[] = {
            {"Print_TestStart", DateTimeText(sample.firstSlot)},
            {"Print_SampleTemp", sample.sampleTemp},
            {"Print_SampleAnalytiker", sample.sampleAnalytiker}};
        for (const auto& [name, text] : printNames) {
            // A name that is missing or points at another sheet is skipped without an error,
            // unlike the names fetched through onSheet1.
            auto nc = book.findName(name, 1);
            if (nc && nc->sheet == 1)
                book.setText(1, nc->cell, text);
        }
    }

    trace("Setting Range RowStart");
    book.setText(0, onSheet1("RowStart"), DateTimeText(sample.firstSlot));
    trace("Setting Range Probenmenge1");
    auto vol = onSheet1("Probenmenge1");
    for (int c = 0; c < table.columns && c < static_cast<int>(sample.vol.size()); ++c)
        put(vol, 0, c, sample.vol[static_cast<size_t>(c)]);
    trace("Setting Range Trockensubstanz1");
    auto ts = onSheet1("Trockensubstanz1");
    // A zero or negative entry is not written, and the template's own content stays in that cell.
    for (int c = 0; c < table.columns && c < static_cast<int>(sample.ts.size()); ++c)
        if (sample.ts[static_cast<size_t>(c)] > 0)
            put(ts, 0, c, sample.ts[static_cast<size_t>(c)]);

    trace("Get firstLine from Range firstValue");
    auto first = onSheet1("firstValue");
    trace("Transfer at4_Rows to ws.Cells");
    // Hour h goes h rows below firstValue, so hour 96 lands 96 rows down. Lines after lastHour are
    // left as the template has them.
    for (int h = 0; h <= table.lastHour; ++h)
        for (int c = 0; c < table.columns; ++c) {
            put(first, h, c, table.hours[static_cast<size_t>(h)][static_cast<size_t>(c)]);
            if (table.marked[static_cast<size_t>(h)][static_cast<size_t>(c)])
                book.highlightCell(0, {first.row + h, first.col + c});
        }
}

std::string WriteAt4Workbook(const std::string& templatePath, const std::string& resultPath,
                             const TAt4Sample& sample, const TAt4Table& table) {
    auto trace = [](const std::string& text) { Trace("XLS_AT4", text, true); };
    // Tested before the template is opened, so a short row gives its message even if the template
    // is unusable. Filling comes before the folder is made, so a template error leaves no new
    // folder behind.
    if (At4TooLessData(table)) {
        trace("at4_Rows <= 5");
        return At4TooLessDataText();
    }
    trace("Try to open XLS-Template [" + templatePath + "]");
    xlsx::TXlsxTemplate book(templatePath);
    FillAt4Workbook(book, sample, table);
    std::string fileName = ResultFileName(resultPath, sample.name, "_AT4.xlsx");
    trace("fnXLS := [" + fileName + "]");
    EnsureResultFolder(resultPath);
    book.saveAs(fileName);
    trace("Workbook saved");
    return WithMarksNote(SavedToXlsText(sample.name, fileName), sample.markNotes);
}

} // namespace oxv
