/*
 * Lays out one row's converted values as a CSV text file or as a workbook, block by block:
 * description, cell table, check-cell block when the row has one, then one line per slot. SaveCSV
 * builds each line as text through CsvField and hands it to CsvFile, which turns a failed write
 * into TExportError. SaveXLS moves a row and a column counter through the sheet and passes typed
 * values to the writer. Both repeat the same column conditions in the header and in the slot loop,
 * so a column added in one place has to be added in the other, and normally in both exports.
 * Missing trailing data becomes kNoReal instead of shifting the columns.
 */
#include "RowExport.h"
#include "RowVerdicts.h"

#include "NumTools.h"
#include "SlotMarks.h"
#include "Texts.h"
#include "XlsxWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace oxv {

namespace {

std::string label(const char* section, const char* key, const char* def) {
    return LookupText(section, key, def);
}

// Swaps just the first point, which is the decimal one, because RealToPointText is given no
// thousands separator to write.
std::string number(double v, int decimals, bool comma) {
    std::string s = RealToPointText(decimals, v);
    if (comma)
        if (auto p = s.find('.'); p != std::string::npos)
            s[p] = ',';
    return s;
}

// Value vectors may be shorter than the slot list; a position past the end reads as no value, so
// callers can loop over all slots.
double at(const std::vector<double>& v, size_t i) {
    return i < v.size() ? v[i] : kNoReal;
}

// The mark tables are empty for a row without marks, so both indexes are checked and a missing
// entry counts as unmarked.
bool marked(const std::vector<std::vector<bool>>& m, size_t i, size_t s) {
    return i < m.size() && s < m[i].size() && m[i][s];
}

// k counts from 0 and is not checked here; it has to stay below cellHeaderCount for the same mode.
std::string cellHeaderLabel(bool amount, int k) {
    // The cell table's column labels in order, for amount mode or concentration mode.
    static const char* amountKeys[][2] = {{"CellNr", "cell#"},
                                          {"lblCellG", "Mass(g)"},
                                          {"lblCellTS", "Dried m.(%)"},
                                          {"LastValue", "last value"},
                                          {"lblCellComment", "Designation"}};
    static const char* concKeys[][2] = {{"CellNr", "cell#"},
                                        {"lblCellVol", "vol(ml)"},
                                        {"LastValue", "last value"},
                                        {"lblCellComment", "Designation"}};
    const auto& e = amount ? amountKeys[k] : concKeys[k];
    return label("frmCellStatus", e[0], e[1]);
}

// Has to equal the length of the matching key table above and the number of values the exports
// write per cell: amount mode has the extra dried matter column.
int cellHeaderCount(bool amount) {
    return amount ? 5 : 4;
}

std::string modeName(const TRowExport& row, size_t mode) {
    return mode < row.modeNames.size() ? row.modeNames[mode] : "";
}

// Appends lines to the file and checks every write.
class CsvFile {
public:
    // Binary mode keeps the line ends as a bare line feed on each platform. An existing file is
    // emptied at this point, before the first line is written.
    CsvFile(const std::string& path) : m_path(path) {
        m_f = std::fopen(path.c_str(), "wb");
        if (!m_f)
            fail();
    }
    // Closes the file when an exception leaves the export early. The result is ignored here
    // because a destructor must not throw; the normal path goes through close().
    ~CsvFile() {
        if (m_f)
            std::fclose(m_f);
    }
    void raw(const std::string& text) {
        if (std::fputs(text.c_str(), m_f) < 0)
            fail();
    }
    void line(const std::string& text) {
        if (std::fputs(text.c_str(), m_f) < 0 || std::fputc('\n', m_f) == EOF)
            fail();
    }
    // The member is cleared before fclose so that the destructor does not close the handle a
    // second time when fail() throws. Buffered text may reach the disk only now, so a full disk
    // can first show up here.
    void close() {
        std::FILE* f = m_f;
        m_f = nullptr;
        if (std::fclose(f) != 0)
            fail();
    }

private:
    // Takes the reason from errno, so it has to be called directly after the failing library call,
    // before another call can overwrite it.
    [[noreturn]] void fail() {
        throw TExportError("Runtime Error " + std::string(std::strerror(errno)) +
                           " reading/writing to file [" + m_path + "] .");
    }
    std::string m_path;
    std::FILE* m_f = nullptr;
};

} // namespace

std::string CsvField(const std::string& value, bool textField, const std::string& D, const std::string& S) {
    // Doubles each occurrence of q inside the value and wraps the result in q: with q as a double
    // quote, a"b becomes "a""b". q may be longer than one character but must not be empty, since
    // the scan would then never advance; both calls below ensure that.
    auto quoted = [&](const std::string& q) {
        std::string out = q;
        for (size_t i = 0; i < value.size();) {
            if (value.compare(i, q.size(), q) == 0) {
                out += q + q;
                i += q.size();
            } else {
                out += value[i++];
            }
        }
        return out + q;
    };
    if (textField && !D.empty())
        return quoted(D);
    // A bare field is allowed only when nothing in it could be taken for a separator, a quote or a
    // line end. With a comma as separator and as decimal sign, 3,5 is written as "3,5"; with a
    // semicolon as separator it stays 3,5.
    const bool breaks = (!S.empty() && value.find(S) != std::string::npos) ||
                        value.find_first_of("\"\r\n") != std::string::npos ||
                        (!D.empty() && value.find(D) != std::string::npos);
    if (!breaks)
        return value;
    return quoted(D.empty() ? std::string("\"") : D);
}

// Expects ascending times, because a day is compared only with the last one taken. For hour 8 and
// slots at 07:50, 08:10 and 09:00 of one day the result is index 1.
std::vector<size_t> DailySlots(const std::vector<TDateTime>& slotTimes, int hour) {
    std::vector<size_t> out;
    long long lastDay = std::numeric_limits<long long>::min();
    for (size_t s = 0; s < slotTimes.size(); ++s) {
        // Whole seconds since 30.12.1899, so a slot stamped on the hour is never taken as before it.
        const long long sec = std::llround(slotTimes[s] * 86400.0);
        // Integer division rounds towards zero, so times before the epoch need the shift to round
        // down: second -1 gives day -1, and its second within that day is then 86399.
        const long long day = sec >= 0 ? sec / 86400 : (sec - 86399) / 86400;
        if (day == lastDay || sec - day * 86400 < hour * 3600LL)
            continue;
        // The day counts as used only once a slot is taken, so slots before the hour do not block
        // a later one of the same day.
        out.push_back(s);
        lastDay = day;
    }
    return out;
}

// j must be 1, 2 or 3, as it picks the suffix without a check. The index is shown with at most
// five decimals.
std::string GroupHeader(double index, int j, bool decimalComma) {
    static const char* kinds[] = {" B(SP)", " X(G)", " \xC3\x98"};
    return "I=" + number(index, -5, decimalComma) + kinds[j - 1];
}

// The last dot must come after the last slash, otherwise it belongs to a folder: data.v2/export
// has no extension and gives false, while data.v2/export.XLSX gives true.
bool IsWorkbookName(const std::string& fileName) {
    auto slash = fileName.rfind('/');
    auto dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string ext = fileName.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of non-ASCII names can have.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "xls" || ext == "xlsx";
}

// Writes all slots; dailyHour has no effect on the CSV file.
void SaveCSV(const TRowExport& row, const std::string& fileName, const TExportOptions& o, TDateTime now) {
    const std::string& D = o.strDelim;
    const std::string& S = o.colSep;
    // Text goes through tf and gets the configured delimiter; numbers and date-times go through
    // plain and are quoted only when their content requires it.
    auto tf = [&](const std::string& t) { return CsvField(t, true, D, S); };
    auto plain = [&](const std::string& t) { return CsvField(t, false, D, S); };
    auto num = [&](double v) { return plain(number(v, o.fValue, o.decimalComma)); };
    auto dt = [&](TDateTime t) { return plain(DateTimeText(t)); };
    const bool amount = row.rowMode == 1;

    CsvFile f(fileName);
    // Spreadsheets on Windows read a file without the mark as their local code page.
    if (o.bom)
        f.raw("\xEF\xBB\xBF");
    f.line(dt(now));
    f.line("");
    f.line(tf(label("frmRow", "lblRowName", "Name:")) + S + tf(row.name));
    f.line(tf(label("frmRow", "lblRow_Comment", "Comment:")) + S + tf(row.comment[0]));
    // The second and third comment lines appear only when filled. Their first field is an empty
    // text, which keeps the comment in the second column.
    for (int i = 1; i <= 2; ++i)
        if (!row.comment[static_cast<size_t>(i)].empty())
            f.line(tf("") + S + tf(row.comment[static_cast<size_t>(i)]));
    f.line(tf(label("frmRowStatus", "lblRowState", "Status:")) + S + tf(row.stateText));
    f.line(tf(label("frmRowStatus", "lblRowStart", "Start:")) + S + dt(row.start));
    f.line(tf(label("frmRowStatus", "lblDuration", "Duration:")) + S + tf(row.durationText));
    f.line(tf(label("frmRowStatus", "lblInterval", "Interval:")) + S + tf(row.intervalText));
    f.line(tf(label("frmRowStatus", "lblRowStop", "Stop:")) + S + dt(row.stop));
    for (const std::string& note : row.markNotes)
        f.line(tf(IncompleteLabel()) + S + tf(note));
    f.line("");
    f.line("");

    std::string header;
    for (int k = 0; k < cellHeaderCount(amount); ++k)
        header += (k ? S : "") + tf(cellHeaderLabel(amount, k));
    f.line(header);
    // The order has to follow cellHeaderLabel: number, volume or mass, dried matter in amount mode
    // only, last value, designation.
    for (const auto& c : row.cells)
        f.line(IntToText(c.displayNr) + S + num(c.vol) + (amount ? S + num(c.ts) : "") + S + num(c.lastO2) +
               S + tf(c.designation));
    f.line("");
    f.line("");

    if (row.specialCellMode) {
        f.line(tf(label("frmRowCellEdit", "RowCell_Mode", "Cell Mode")) + S +
               tf(label("frmMain", "CellsPage", "Cells")));
        // Mode names are picked by mode number, 3 for the reference cells and 2 for the blind
        // cells; a name missing from the list gives an empty field.
        f.line(plain(modeName(row, 3)) + S + tf(row.referenceCells));
        f.line(plain(modeName(row, 2)) + S + tf(row.blindCells));
        f.line("");
        f.line(tf(label("frmRowCellEdit", "lblRowCell_Index", "Index")) + S +
               tf(label("frmRowCellEdit", "lblRowCell_PTC", "P(TC)")) + S +
               tf(label("frmRowCellEdit", "lblRowCell_BTh1", "B(Th1)")) + S +
               tf(label("frmMain", "CellsPage", "Cells")));
        for (const auto& ix : row.indexes) {
            std::string l = plain(number(ix.index, -5, o.decimalComma));
            if (ix.hasCell)
                l += S + plain(number(ix.ptc, -5, o.decimalComma)) + S +
                     plain(number(ix.bth1, -5, o.decimalComma));
            f.line(l + S + tf(ix.cells));
        }
        f.line("");
        f.line("");
    }

    const std::string co2Unit = row.conductivity ? " (mS/cm)" : " (mg CO2)";
    // Sets the column order for the slot lines: time, O2 per cell, three evaluations per group,
    // reference mean, temperature, CO2 or conductivity per cell, and the marks last.
    std::string h = tf(label("frmRowStatus", "dt-cell#", "date/time <> cell#"));
    for (const auto& c : row.cells)
        h += S + tf(IntToText(c.displayNr) + " (" + row.o2Unit + ")");
    for (double ix : row.groupIndexes)
        for (int j = 1; j <= 3; ++j)
            h += S + tf(GroupHeader(ix, j, o.decimalComma));
    if (row.specialCellMode)
        h += S + tf("Ref \xC3\x98");
    h += S + tf("T (" + o.degreeText + ")");
    if (row.withCO2)
        for (const auto& c : row.cells)
            h += S + tf(IntToText(c.displayNr) + co2Unit);
    if (row.hasMarks())
        h += S + tf(IncompleteColumn());
    f.line(h);

    for (size_t s = 0; s < row.slotTimes.size(); ++s) {
        std::string l = dt(row.slotTimes[s]);
        // Loops over the cells and not over the data, so a cell without values still fills its
        // column.
        for (size_t i = 0; i < row.cells.size(); ++i)
            l += S + num(i < row.o2.size() ? at(row.o2[i], s) : kNoReal);
        for (size_t g = 0; g < row.groupIndexes.size(); ++g)
            for (size_t j = 0; j < 3; ++j)
                l += S +
                     num(g < row.groups.size() && s < row.groups[g].size() ? row.groups[g][s][j] : kNoReal);
        if (row.specialCellMode)
            l += S + num(at(row.refMean, s));
        // Temperatures are stored in tenths, so 215 is written as 21.5. Without a temperature the
        // field is empty but its separator stays, which keeps the following columns in place.
        const int T = s < row.slotTemps.size() ? row.slotTemps[s] : kNoInt;
        l += S + (T == kNoInt ? std::string() : plain(number(T / 10.0, 1, o.decimalComma)));
        if (row.withCO2)
            for (size_t i = 0; i < row.cells.size(); ++i)
                l += S + num(i < row.co2.size() ? at(row.co2[i], s) : kNoReal);
        if (row.hasMarks())
            l += S + tf(s < row.slotMarks.size() ? row.slotMarks[s] : std::string());
        f.line(l);
    }
    // Closing explicitly makes a late write error reach the caller; leaving it to the destructor
    // would hide it.
    f.close();
}

// Cell positions count from 1, and r moves only downwards, block by block. The last write of a
// line usually advances it with r++, so a line added in between has to do the same.
void SaveXLS(const TRowExport& row, const std::string& fileName, const TExportOptions& o, TDateTime now) {
    xlsx::TXlsxWriter w(fileName);
    // Rounds the value itself to fValue decimals and does not turn it into text, so the cell stays
    // numeric. The highlight changes the style and not the value.
    auto num = [&](int r, int c, double v, bool highlighted = false) {
        if (highlighted)
            w.highlightedNumber(r, c, xlsx::RoundForExport(v, o.fValue));
        else
            w.number(r, c, xlsx::RoundForExport(v, o.fValue));
    };
    const bool amount = row.rowMode == 1;
    w.columnWidth(1, 1, 19); // room for a date-time
    w.dateTime(1, 1, now);
    int r = 3;
    w.text(r, 1, label("frmRow", "lblRowName", "Name:"));
    w.text(r++, 2, row.name);
    w.text(r, 1, label("frmRow", "lblRow_Comment", "Comment:"));
    w.text(r++, 2, row.comment[0]);
    for (int i = 1; i <= 2; ++i)
        if (!row.comment[static_cast<size_t>(i)].empty())
            w.text(r++, 2, row.comment[static_cast<size_t>(i)]);
    w.text(r, 1, label("frmRowStatus", "lblRowState", "Status:"));
    w.text(r++, 2, row.stateText);
    w.text(r, 1, label("frmRowStatus", "lblRowStart", "Start:"));
    w.dateTime(r++, 2, row.start);
    w.text(r, 1, label("frmRowStatus", "lblDuration", "Duration:"));
    w.text(r++, 2, row.durationText);
    w.text(r, 1, label("frmRowStatus", "lblInterval", "Interval:"));
    w.text(r++, 2, row.intervalText);
    w.text(r, 1, label("frmRowStatus", "lblRowStop", "Stop:"));
    w.dateTime(r++, 2, row.stop);
    for (const std::string& note : row.markNotes) {
        w.text(r, 1, IncompleteLabel());
        w.text(r++, 2, note);
    }
    // r already stands on the line after the last one written, so adding 2 leaves two empty rows,
    // like the two empty lines in the CSV file.
    r += 2; // three rows further
    for (int k = 0; k < cellHeaderCount(amount); ++k)
        w.text(r, k + 1, cellHeaderLabel(amount, k));
    ++r;
    for (const auto& c : row.cells) {
        int col = 1;
        w.number(r, col++, c.displayNr);
        num(r, col++, c.vol);
        if (amount)
            num(r, col++, c.ts);
        num(r, col++, c.lastO2, c.lastMarked);
        w.text(r++, col, c.designation);
    }
    r += 2;
    if (row.specialCellMode) {
        w.text(r, 1, label("frmRowCellEdit", "RowCell_Mode", "Cell Mode"));
        w.text(r++, 2, label("frmMain", "CellsPage", "Cells"));
        w.text(r, 1, modeName(row, 3));
        w.text(r++, 2, row.referenceCells);
        w.text(r, 1, modeName(row, 2));
        w.text(r++, 2, row.blindCells);
        r += 1; // two rows further
        w.text(r, 1, label("frmRowCellEdit", "lblRowCell_Index", "Index"));
        w.text(r, 2, label("frmRowCellEdit", "lblRowCell_PTC", "P(TC)"));
        w.text(r, 3, label("frmRowCellEdit", "lblRowCell_BTh1", "B(Th1)"));
        w.text(r++, 4, label("frmMain", "CellsPage", "Cells"));
        for (const auto& ix : row.indexes) {
            w.number(r, 1, xlsx::RoundForExport(ix.index, -5));
            // Without a cell of this index, columns 2 and 3 stay empty and the cell list still
            // goes to column 4 under its heading.
            if (ix.hasCell) {
                w.number(r, 2, xlsx::RoundForExport(ix.ptc, -5));
                w.number(r, 3, xlsx::RoundForExport(ix.bth1, -5));
            }
            w.text(r++, 4, ix.cells);
        }
        r += 2;
    }

    int col = 1;
    w.text(r, col++, label("frmRowStatus", "dt-cell#", "date/time <> cell#"));
    for (const auto& c : row.cells)
        w.text(r, col++, IntToText(c.displayNr) + " (" + row.o2Unit + ")");
    for (double ix : row.groupIndexes)
        for (int j = 1; j <= 3; ++j)
            w.text(r, col++, GroupHeader(ix, j, false));
    if (row.specialCellMode)
        w.text(r, col++, "Ref \xC3\x98");
    w.text(r, col++, "T (" + o.degreeText + ")");
    if (row.withCO2)
        for (const auto& c : row.cells)
            w.text(r, col++, IntToText(c.displayNr) + (row.conductivity ? " (mS/cm)" : " (mg CO2)"));
    if (row.hasMarks())
        w.text(r, col, IncompleteColumn());
    ++r;

    // Holds the positions of the slots to write. An hour outside 0 to 23 selects all slots,
    // otherwise each day contributes at most one.
    std::vector<size_t> slots;
    if (o.dailyHour >= 0 && o.dailyHour <= 23) {
        slots = DailySlots(row.slotTimes, o.dailyHour);
    } else {
        slots.resize(row.slotTimes.size());
        for (size_t s = 0; s < slots.size(); ++s)
            slots[s] = s;
    }
    for (size_t s : slots) {
        col = 1;
        w.dateTime(r, col++, row.slotTimes[s]);
        for (size_t i = 0; i < row.cells.size(); ++i)
            num(r, col++, i < row.o2.size() ? at(row.o2[i], s) : kNoReal, marked(row.o2Marked, i, s));
        // Values and marks are checked separately, because groupMarked is empty for a row without
        // marks while groups is filled.
        for (size_t g = 0; g < row.groupIndexes.size(); ++g)
            for (size_t j = 0; j < 3; ++j)
                num(r, col++,
                    g < row.groups.size() && s < row.groups[g].size() ? row.groups[g][s][j] : kNoReal,
                    g < row.groupMarked.size() && s < row.groupMarked[g].size() && row.groupMarked[g][s][j]);
        if (row.specialCellMode)
            num(r, col++, at(row.refMean, s), s < row.refMarked.size() && row.refMarked[s]);
        const int T = s < row.slotTemps.size() ? row.slotTemps[s] : kNoInt;
        if (T != kNoInt)
            num(r, col, T / 10.0);
        // The column advances even when the temperature is missing; otherwise the CO2 values would
        // slip one column to the left.
        ++col;
        if (row.withCO2)
            for (size_t i = 0; i < row.cells.size(); ++i)
                num(r, col++, i < row.co2.size() ? at(row.co2[i], s) : kNoReal);
        if (row.hasMarks() && s < row.slotMarks.size())
            w.text(r, col, row.slotMarks[s]);
        ++r;
    }
    // The results follow after the data table is complete and before the workbook is closed;
    // without verdicts the step is skipped.
    if (row.verdicts)
        WriteResultsSheet(w, *row.verdicts);
    w.close();
}

} // namespace oxv
