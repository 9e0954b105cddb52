/*
 * Prints a row onto a paged device: an overview with the cell table, then on request the measured
 * data in blocks of cells, then the evaluation of each cell group. TPrintJob holds the painter,
 * the fonts and the page counter and places text in tenths of a millimetre; TRowPrinter decides
 * what is printed and where. The position y travels from method to method as the lower edge of the
 * last printed line, so a writer moves down first and then checks whether the new line fits. A
 * page break therefore happens just before the line that needs it.
 */
#include "PrintRow.h"

#include "GraphDraw.h"
#include "RowExport.h"
#include "SlotMarks.h"

#include "Config.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace oxv {

namespace {

constexpr int kPitch = 40;      // line pitch, 4 mm
constexpr int kCharHeight = 35; // 3.5 mm
// A row of 14 cells prints as the blocks 1 to 6, 7 to 12 and 13 to 14.
constexpr int kBlockCells = 6;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Cuts at the bars and trims the parts, so "ml | g" gives "ml" and "g". An empty text gives one
// empty part.
std::vector<std::string> splitBar(const std::string& text) {
    std::vector<std::string> parts;
    std::string rest = text;
    for (;;) {
        const auto p = rest.find('|');
        parts.push_back(Trim(rest.substr(0, p)));
        if (p == std::string::npos)
            break;
        rest = rest.substr(p + 1);
    }
    return parts;
}

// An index outside the list gives an empty text, so a language text with too few entries leaves a
// blank instead of reading past the end.
std::string partOf(const std::vector<std::string>& parts, int k) {
    return k >= 0 && k < static_cast<int>(parts.size()) ? parts[static_cast<size_t>(k)] : std::string();
}

// Numbers of the printout follow the export's decimal comma (csvDecimalComma), as the CSV file and
// the data window do, whatever the process-wide display flag says (oxvina-tool clears it).
std::string printReal(int width, int decimals, double value) {
    std::string s = RealToText(width, decimals, value);
    const char want = config().csvDecimalComma ? ',' : '.';
    for (char& c : s)
        if (c == '.' || c == ',')
            c = want;
    return s;
}

// The first `n` characters (code points) of a UTF-8 text.
std::string utf8Prefix(const std::string& s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; i < s.size() && k < n; ++k) {
        ++i;
        // Bytes of the form 10xxxxxx continue a character, so they are taken along with its first
        // byte and no character is split.
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
    }
    return s.substr(0, i);
}

// A text cut to `width` characters, the last one an ellipsis when something was cut.
std::string cut(const std::string& s, int width) {
    if (width <= 0)
        return std::string();
    if (static_cast<int>(Utf8Length(s)) <= width)
        return s;
    // The ellipsis is three bytes but one character: "abcdefg" cut to 5 becomes "abcd" and the
    // ellipsis.
    return utf8Prefix(s, static_cast<std::size_t>(width - 1)) + "\xE2\x80\xA6";
}

// A list "1, 2, 3, ..." broken after its commas into lines of at most `width` characters.
std::vector<std::string> wrapList(const std::string& list, int width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    for (;;) {
        const auto comma = list.find(", ", start);
        // The item keeps its comma but not the blank after it, so "1, 2, 3" yields "1,", "2," and
        // "3". The blank is put back only between items on the same line.
        const std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma + 1 - start);
        if (!line.empty() && static_cast<int>(Utf8Length(line + item)) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + item;
        if (comma == std::string::npos)
            break;
        start = comma + 2;
    }
    // This runs for an empty list too, so the result has at least one line and callers may read
    // parts[0].
    lines.push_back(cut(line, width));
    return lines;
}

// A value of `width` characters; one from an incomplete slot ends in "*" (its footnote says why).
std::string markedReal(int width, int decimals, double value, bool marked) {
    if (!marked || IsNoValue(value))
        return printReal(width, decimals, value);
    // The star takes one of the width characters, so starred and plain values end in the same
    // column. A missing value gets no star.
    return printReal(width - 1, decimals, value) + "*";
}

void trace(const std::string& text) {
    Trace("Print", text, dbg().bDebug_Print.load());
}

// One print job: pages, fonts and text placed by its lower edge at (x, y), y from the page top.
class TPrintJob {
public:
    // Opens the first page, so the order matters: the painter must be active before it is scaled,
    // and the fonts must exist before the page number is drawn.
    TPrintJob(QPagedPaintDevice& device, const TRow& row) : m_device(device), m_row(row) {
        const QRectF mm = device.pageLayout().paintRect(QPageLayout::Millimeter);
        // The printable size is rounded to whole millimetres before it becomes tenths: 209.9 mm
        // gives 2100.
        m_width = static_cast<int>(std::lround(mm.width())) * 10;
        m_height = static_cast<int>(std::lround(mm.height())) * 10;
        m_left = config().prtLeft;
        m_top = config().prtTop;
        if (!m_painter.begin(&device))
            throw TPrintError("The printout could not be started (printer or file not available).");
        // An inch has 254 tenths of a millimetre, so at 300 dpi one logical unit is about 1.18
        // device pixels.
        m_painter.scale(device.logicalDpiX() / 254.0, device.logicalDpiY() / 254.0);
        m_regular = font(false);
        m_bold = font(true);
        trace("Name/wx/wy=" + row.Name + "/" + IntToText(m_width) + "/" + IntToText(m_height));
        trace("x/y-Initial=" + IntToText(x0()) + "/" + IntToText(y0()));
        pageNumber();
    }
    // Ends the painter when an exception cut the printing short. After finish() it is no longer
    // active and nothing is left to do.
    ~TPrintJob() {
        if (m_painter.isActive())
            m_painter.end();
    }

    int x0() const { return m_left; }
    // Characters of the fixed-pitch font that fit between x and the right margin.
    int charsFrom(int x) const {
        // The font size is set in logical units, so the advance is in tenths of a millimetre too.
        // With a width of 2100, a left margin of 100, x = 100 and an advance of 21, 90 characters
        // fit.
        const double advance = QFontMetricsF(m_regular).horizontalAdvance(QStringLiteral("0"));
        // A font without an advance would divide by zero; 1000 in effect means no limit.
        return advance > 0 ? static_cast<int>((m_width - m_left - x) / advance) : 1000;
    }
    int y0() const { return 2 * m_top; }
    int page() const { return m_page; }
    // A line at y does not fit when it would lie at or below the page height minus the top margin.
    bool fits(int y) const { return y < m_height - m_top; }

    void text(int x, int y, const std::string& s, bool bold) {
        if (s.empty())
            return;
        m_painter.setFont(bold ? m_bold : m_regular);
        const QFontMetricsF fm(m_painter.font());
        // Qt draws from the baseline, while y means the lower edge of the text, so the descent is
        // taken off.
        m_painter.drawText(QPointF(x, y - fm.descent()), q(s));
    }
    void textRight(int x, int y, const std::string& s, bool bold) {
        m_painter.setFont(bold ? m_bold : m_regular);
        const QFontMetricsF fm(m_painter.font());
        m_painter.drawText(QPointF(x - fm.horizontalAdvance(q(s)), y - fm.descent()), q(s));
    }

    void newPage() {
        // The painter stays active across the page change. The counter must rise before
        // pageNumber() draws it.
        m_device.newPage();
        ++m_page;
        pageNumber();
    }
    // New page with the page number and the row name on the first line; returns the next line.
    int continuationPage() {
        newPage();
        text(x0(), y0(), m_row.Name, true);
        // Two line pitches below the row name, which leaves one line empty.
        return y0() + 80;
    }
    void finish() { m_painter.end(); }

private:
    static QFont font(bool bold) {
        QFont f("Courier New");
        f.setStyleHint(QFont::TypeWriter);
        f.setFixedPitch(true);
        // A pixel size passes through the painter's scale, so the characters come out 3.5 mm high
        // whatever the resolution of the device.
        f.setPixelSize(kCharHeight);
        f.setBold(bold);
        return f;
    }
    void pageNumber() { textRight(m_width - m_left, y0(), "- " + IntToText(m_page) + " -", false); }

    QPagedPaintDevice& m_device;
    const TRow& m_row;
    QPainter m_painter;
    QFont m_regular, m_bold;
    int m_width = 0, m_height = 0, m_left = 0, m_top = 0;
    // Starting the painter already provides page 1, so only newPage() counts further.
    int m_page = 1;
};

// Lays out one printout on a TPrintJob. It keeps references to the job, the row and the
// conversions, which must outlive it, while the choice is copied. The printing methods take the
// current y and hand back the new one, apart from evaluationPages, whose groups start on pages of
// their own.
class TRowPrinter {
public:
    TRowPrinter(TPrintJob& job, const TRow& row, const TPrintChoice& choice, const TRowConversions& conv)
        : m_job(job), m_row(row), m_choice(choice), m_conv(conv) {
        // This text stands beside the values in the headings, so it has to name the quantity that
        // cellValue returns for the same choice.
        m_unit = row.O2UnitText();
        if (choice.CO2)
            m_unit = LookupText("frmRowData", "SI_CO2", "CO2 mg");
        if (choice.LF)
            m_unit = LookupText("frmRowData", "SI_LF", "mS/cm");
        if (choice.O2TS)
            m_unit = LookupText("frmRowData", "SI_O2TS", "mg O2/g TS");
    }

    // The evaluation is printed only together with the data; withAll without withData has no
    // effect.
    void print() {
        int y = overview();
        if (m_choice.withData) {
            y = dataPages(y + 80);
            if (m_choice.withAll)
                evaluationPages();
        }
    }

private:
    int nrCells() const { return std::max(0, std::min(m_row.NrCells, kMaxRowCells)); }
    int slotCount() const {
        // Entry 0 of RTV is not a slot, so a vector of 11 entries holds at most 10 slots. The
        // outer limit turns the -1 of an empty vector into 0.
        return std::max(0, std::min(m_row.iRTV, static_cast<int>(m_row.RTV.size()) - 1));
    }
    // The slots the data and evaluation pages print: all, or one per day.
    std::vector<int> printedSlots() const {
        std::vector<int> out;
        // Only the hours 0 to 23 select one slot per day; any other value prints all slots.
        if (m_choice.dailyHour >= 0 && m_choice.dailyHour <= 23) {
            std::vector<TDateTime> times;
            for (int s = 1; s <= slotCount(); ++s)
                times.push_back(m_row.RTV[static_cast<size_t>(s)].t);
            for (size_t k : DailySlots(times, m_choice.dailyHour))
                out.push_back(static_cast<int>(k) + 1);
        } else {
            for (int s = 1; s <= slotCount(); ++s)
                out.push_back(s);
        }
        return out;
    }
    int groups() const {
        // Groups are numbered from 1 and there is one fewer than NrSpecialCells: a count of 4
        // gives the groups 1 to 3. Without special cell mode there are none.
        return m_row.SpecialCellMode ? std::max(0, std::min(m_row.NrSpecialCells, kMaxSpecialCells) - 1) : 0;
    }
    std::string displayNr(int i) const {
        // The printed number is shifted by the configured first cell: cell 5 with a first cell of
        // 101 prints as 105.
        return IntToText(m_row.RowCells[static_cast<size_t>(i)].CellNr + config().firstCell - 1);
    }

    // Only O2 values come from the data devices' impulses; CO2 and conductivity are never marked.
    bool cellMarked(int i, int s) const { return !m_choice.CO2 && !m_choice.LF && SlotMark(m_row, i, s); }

    // The footnotes of the marks that reach one of the printed slots, one line each.
    int footnotes(int y, const std::vector<int>& rowCells) {
        // With one slot per day, a mark that starts after the last printed slot stars nothing on
        // the page, so its footnote is left out as well.
        const std::vector<int> printed = printedSlots();
        for (const TSlotMark& m : MarksOfCells(m_row, rowCells)) {
            const bool reached = std::any_of(printed.begin(), printed.end(), [&](int s) {
                return m_row.RTV[static_cast<size_t>(s)].t >= m.since;
            });
            if (!reached)
                continue;
            y = footnote(y, m);
        }
        return y;
    }

    // "* slots of cell ... (reason)", wrapped at the right margin.
    int footnote(int y, const TSlotMark& m) {
        for (const std::string& line : WrapWords("* " + MarkText(m), m_job.charsFrom(m_job.x0()))) {
            y = nextLine(y);
            m_job.text(m_job.x0(), y, line, false);
        }
        return y;
    }

    // The one place that picks the quantity, so the cell table, the column widths and the data
    // lines show the same value. Without a special choice it is O2, in mg for row mode 1 and in
    // mg/l otherwise.
    double cellValue(int i, int s) const {
        if (m_choice.CO2)
            return m_conv.CO2mg(m_row, i, s);
        if (m_choice.LF)
            return StoredLF(m_row, i, s);
        if (m_choice.O2TS)
            return m_conv.O2TS(m_row, i, s);
        return m_row.RowMode == 1 ? m_conv.O2mg(m_row, i, s) : m_conv.O2mgl(m_row, i, s);
    }

    // The next line below y; a line that does not fit goes onto a new page after the row name.
    int nextLine(int y) {
        // Only the row name is repeated on the new page. Tables that need their column headings
        // again check the page themselves.
        y += kPitch;
        if (!m_job.fits(y))
            y = m_job.continuationPage();
        return y;
    }

    int overview() {
        const int x0 = m_job.x0();
        // Values start 35 mm to the right of their labels.
        const int xv = x0 + 350;
        int y = m_job.y0() + 52;
        const int valueChars = m_job.charsFrom(xv);
        // y is captured by reference, so a call prints at the current line; moving down is left to
        // the code between the calls.
        auto labelValue = [&](const std::string& label, const std::string& value) {
            m_job.text(x0, y, label, true);
            m_job.text(xv, y, cut(value, valueChars), false);
        };
        labelValue(LookupText("frmRow", "lblRowName", "Name:"), m_row.Name);
        y += kPitch;
        labelValue(LookupText("frmRow", "lblRow_Comment", "Comment:"), m_row.Comment[1]);
        // The first comment line is printed even when empty, because it carries the label; the
        // other two take up a line only when they have text.
        for (int c = 2; c <= 3; ++c)
            if (!Trim(m_row.Comment[static_cast<size_t>(c)]).empty()) {
                y += kPitch;
                m_job.text(xv, y, cut(m_row.Comment[static_cast<size_t>(c)], valueChars), false);
            }
        y += kPitch;
        labelValue(
            LookupText("frmRow", "lblRow_Mode", "Mode:"),
            partOf(splitBar(LookupText("frmRow", "Row_ModeEntries", "ml | g")), m_row.RowMode == 1 ? 1 : 0));
        y += kPitch;
        labelValue(LookupText("frmRow", "Row_Tact", "Tact (sec):"), IntToText(m_row.Tact));
        y += kPitch;
        labelValue(LookupText("frmRowStatus", "lblRowState", "Status:"), m_row.RowStateText());
        y += kPitch;
        // A time of 0 means not set and leaves its side of the slash empty.
        labelValue(LookupText("frmRowStatus", "StartStop", "Start/Stop:"),
                   (m_row.Start != 0 ? DateTimeText(m_row.Start) : "") + " / " +
                       (m_row.Stop != 0 ? DateTimeText(m_row.Stop) : ""));
        y += kPitch;
        labelValue(LookupText("frmRowStatus", "lblDuration", "Duration:"), m_row.DurationText());
        y += kPitch;
        labelValue(LookupText("frmRowStatus", "lblInterval", "Interval:"), m_row.IntervalText());
        // The heading, the dashes and the first cell are placed 80, 120 and 160 units below this
        // line, so it is kept while y moves on.
        const int yInterval = y;

        // Cell table. Every column is at least one character wider than its label, so labels
        // never run together; the designation takes what is left of the line and is cut there.
        const bool amount = m_row.RowMode == 1;
        struct Column {
            std::string label;
            int width;
        };
        std::vector<Column> cols = {{LookupText("frmCellStatus", "CellNr", "cell#"), 10},
                                    {amount ? LookupText("frmCellStatus", "lblCellG", "Mass(g)")
                                            : LookupText("frmCellStatus", "lblCellVol", "vol(ml)"),
                                     10}};
        if (amount)
            cols.push_back({LookupText("frmCellStatus", "lblCellTS", "Dried m.(%)"), 10});
        for (auto& c : cols)
            c.width = std::max(c.width, static_cast<int>(Utf8Length(c.label)) + 1);
        const std::string lastLabel =
            LookupText("frmCellStatus", "LastValue", "last value") + "  (" + m_unit + ")";
        // The last value's header reaches over the value (12) into the designation column.
        const int lastWidth = std::max(24, static_cast<int>(Utf8Length(lastLabel)) + 1);
        int lead = 0;
        for (const auto& c : cols)
            lead += c.width;
        const int lineChars = m_job.charsFrom(x0);
        // On a line of 90 characters with 20 in the leading columns, 58 remain for the designation
        // after the 12 of the value. Its heading gets 12 + 58 - 24 = 46, so the heading line and
        // the cell lines both end at character 90.
        const int designWidth = std::max(12, lineChars - lead - 12);
        const int designHeaderWidth = std::max(2, 12 + designWidth - lastWidth);
        std::string header;
        for (const auto& c : cols)
            header += PadLeft(c.label, c.width);
        header += PadLeft(lastLabel, lastWidth);
        header +=
            PadLeft(cut(LookupText("frmCellStatus", "lblCellComment", "Designation"), designHeaderWidth - 1),
                    designHeaderWidth);
        y = yInterval + 80;
        m_job.text(x0, y, header, true);
        y += kPitch;
        m_job.text(x0, y, RepeatChar("-", static_cast<int>(Utf8Length(header))), true);
        // One pitch is taken off because nextLine adds it again before the first cell.
        y = yInterval + 160 - kPitch;
        for (int i = 1; i <= nrCells(); ++i) {
            y = nextLine(y);
            const TRowCell& rc = m_row.RowCells[static_cast<size_t>(i)];
            std::string line = PadLeft(displayNr(i), cols[0].width) + printReal(cols[1].width, -2, rc.Vol);
            if (amount)
                line += printReal(cols[2].width, -2, rc.TS);
            // Value and mark both belong to the last slot, so the star tells whether this one
            // number is incomplete.
            line += markedReal(12, config().prtfValue, cellValue(i, slotCount()), cellMarked(i, slotCount()));
            line += PadLeft(cut(rc.Designation, designWidth - 1), designWidth);
            m_job.text(x0, y, line, false);
        }
        // The last values come from the last slot: the marks that reach it.
        if (!m_choice.CO2 && !m_choice.LF)
            for (int i = 1; i <= nrCells(); ++i)
                if (const TSlotMark m = SlotMark(m_row, i, slotCount()))
                    y = footnote(y, m);

        if (!m_row.SpecialCellMode)
            return y;
        const std::vector<std::string> modes =
            splitBar(LookupText("frmRowCellEdit", "RowCell_ModeItems", ""));
        // With the pitch added by nextLine, the heading stands 92 units below the last line.
        y += kPitch + 52 - kPitch;
        y = nextLine(y);
        std::string h1 = PadRight(LookupText("frmRowCellEdit", "RowCell_Mode", "Cell Mode"), 20) +
                         PadRight(LookupText("frmMain", "CellsPage", "Cells"), 50);
        m_job.text(x0, y, h1, true);
        y = nextLine(y);
        m_job.text(x0, y, RepeatChar("-", static_cast<int>(Utf8Length(h1))), true);
        // The mode name takes 20 characters of the line; the list keeps at least 10 even on very
        // narrow paper.
        const int listChars = std::max(10, m_job.charsFrom(x0) - 20);
        // Cells of mode 1 are missing here because the next table lists them by group.
        for (int mode : {3, 2}) {
            const std::vector<std::string> parts = wrapList(m_row.CellsOfMode(mode, -1), listChars);
            for (size_t k = 0; k < parts.size(); ++k) {
                y = nextLine(y);
                m_job.text(x0, y,
                           PadRight(k == 0 ? cut(partOf(modes, mode), 19) : std::string(), 20) + parts[k],
                           false);
            }
        }
        // The heading comes 80 units below the last line, and nextLine still moves it to a new
        // page when it does not fit.
        y = nextLine(y + 80 - kPitch);
        std::string h2 = PadRight(LookupText("frmRowCellEdit", "lblRowCell_Index", "Index"), 8) +
                         PadLeft(LookupText("frmRowCellEdit", "lblRowCell_PTC", "P(TC)"), 18) + "  " +
                         PadLeft(LookupText("frmRowCellEdit", "lblRowCell_BTh1", "B(Th1)"), 18) + "  " +
                         PadRight(LookupText("frmMain", "CellsPage", "Cells"), 30);
        m_job.text(x0, y, h2, true);
        y = nextLine(y);
        m_job.text(x0, y, RepeatChar("-", static_cast<int>(Utf8Length(h2))), true);
        for (int k = 1; k <= groups(); ++k) {
            y = nextLine(y);
            const double index = m_row.SpecialCells[static_cast<size_t>(k)].Index;
            std::string line = PadRight(printReal(-20, -5, index), 8);
            for (int i = 1; i <= nrCells(); ++i) {
                const TRowCell& rc = m_row.RowCells[static_cast<size_t>(i)];
                // The first cell with the group's index supplies P(TC) and B(Th1) for the whole
                // group. The comparison is exact, so cell and group must hold the identical
                // number; a rounded copy would find no cell.
                if (rc.Index == index) {
                    line += PadLeft(printReal(-20, -5, rc.PTC), 18) + "  " +
                            PadLeft(printReal(-20, -5, rc.BTh1), 18) + "  ";
                    break;
                }
            }
            // The columns before the list take 8 + 18 + 2 + 18 + 2 = 48 characters. A group
            // without a matching cell is filled up to the same width, so the lists stay aligned.
            line = PadRight(line, 48);
            const std::vector<std::string> parts =
                wrapList(m_row.CellsOfMode(1, index), std::max(10, m_job.charsFrom(x0) - 48));
            m_job.text(x0, y, line + parts[0], false);
            for (size_t p = 1; p < parts.size(); ++p) {
                y = nextLine(y);
                m_job.text(x0, y, std::string(48, ' ') + parts[p], false);
            }
        }
        return y;
    }

    // The width of a block's value columns: 7 characters, or more when a value of the block needs
    // them (with decimals such as "at most 4", 123.4567 would otherwise run into its neighbour).
    int blockWidth(int c0, int c1) const {
        // Looks at each printed slot of the block, because the width has to be known before the
        // heading is drawn. The extra 1 keeps a blank between neighbours: a value of nine
        // characters including its star needs a column of ten.
        std::size_t width = 7;
        for (int s : printedSlots())
            for (int i = c0; i <= c1; ++i)
                width = std::max(
                    width, 1 + markedReal(7, config().prtfValue, cellValue(i, s), cellMarked(i, s)).size());
        return static_cast<int>(width);
    }

    std::string blockHeader(int c0, int c1) const {
        std::string h = LookupText("frmRowStatus", "dt-cell#", "date/time <> cell#");
        // Only the first block has a temperature column; dataPages must add the value under the
        // same condition.
        if (c0 == 1)
            h += " T (" + config().degreeText + ")";
        // Worked out from the same cells and slots as in dataPages, so the cell numbers stand
        // above their values.
        const int width = blockWidth(c0, c1);
        for (int i = c0; i <= c1; ++i)
            h += PadLeft(displayNr(i), width);
        return h + "  (" + m_unit + ")";
    }

    // Does not check the page: the caller makes sure that there is room. The result is the line of
    // dashes, so the first data line comes one pitch below it.
    int printBlockHeader(int y, int c0, int c1) {
        trace("Printing page header for cells c0/c1=" + IntToText(c0) + "/" + IntToText(c1));
        const std::string h = blockHeader(c0, c1);
        m_job.text(m_job.x0(), y, h, true);
        y += kPitch;
        m_job.text(m_job.x0(), y, RepeatChar("-", static_cast<int>(Utf8Length(h))), true);
        return y;
    }

    int dataPages(int y) {
        const int n = nrCells();
        for (int c0 = 1; c0 <= n; c0 += kBlockCells) {
            const int c1 = std::min(n, c0 + kBlockCells - 1);
            trace("PrintData: printing data page, c0/c1=" + IntToText(c0) + "/" + IntToText(c1));
            // The first block may share the page with the overview; later blocks start on a new
            // page.
            if (c0 > 1) {
                y = m_job.continuationPage();
                trace("PrintData: starting new data page, c0/c1/PageNumber/y=" + IntToText(c0) + "/" +
                      IntToText(c1) + "/" + IntToText(m_job.page()) + "/" + IntToText(y));
            } else if (!m_job.fits(y + 2 * kPitch)) {
                // Heading, dashes and one data line stand at y, y + 40 and y + 80. If the last of
                // them does not fit, the block starts on a new page, so a heading is not left
                // without data.
                y = m_job.continuationPage();
            }
            y = printBlockHeader(y, c0, c1);
            const int width = blockWidth(c0, c1);
            for (int s : printedSlots()) {
                y += kPitch;
                // nextLine would not do here, because the columns need their heading again after
                // the page break.
                if (!m_job.fits(y)) {
                    y = m_job.continuationPage();
                    trace("PrintData: starting new data page, y=" + IntToText(y));
                    // The pitch added above was for the old page, so it is added once more below
                    // the new dashes.
                    y = printBlockHeader(y, c0, c1) + kPitch;
                }
                std::string line = DateTimeText(m_row.RTV[static_cast<size_t>(s)].t);
                if (c0 == 1) {
                    const int t = m_row.RTV[static_cast<size_t>(s)].T;
                    // Temperatures are stored in tenths of a degree, so 215 prints as 21.5. A
                    // missing one leaves seven blanks, which keeps the values after it in their
                    // columns.
                    line += t == kNoInt ? std::string(7, ' ') : printReal(7, 1, t / 10.0);
                }
                for (int i = c0; i <= c1; ++i)
                    line += markedReal(width, config().prtfValue, cellValue(i, s), cellMarked(i, s));
                trace("PrintData: printing data row, i/(x,y)=" + IntToText(s) + "/(" + IntToText(m_job.x0()) +
                      "," + IntToText(y) + ")");
                m_job.text(m_job.x0(), y, line, false);
            }
            if (!m_choice.CO2 && !m_choice.LF) {
                std::vector<int> block;
                for (int i = c0; i <= c1; ++i)
                    block.push_back(i);
                // The footnotes follow directly below the block and cover its cells only, so a
                // star is explained next to its value.
                y = footnotes(y, block);
            }
        }
        return y;
    }

    // Serves the first page of a group and its continuation pages alike. It returns the line of
    // dashes, and y grows with the number of lines that the cell list needs.
    int printGroupHeader(int y, int k) {
        const double index = m_row.SpecialCells[static_cast<size_t>(k)].Index;
        const int x0 = m_job.x0();
        m_job.text(x0, y,
                   LookupText("frmRowCellEdit", "lblRowCell_Index", "Index") + " = " +
                       printReal(-20, -5, index),
                   true);
        y += kPitch;
        const std::string cellsLabel = LookupText("frmMain", "CellsPage", "Cells") + " = ";
        const int lead = static_cast<int>(Utf8Length(cellsLabel));
        // The label shares the line with the list, so its length comes off the width, and
        // continuation lines are indented by the same amount.
        const std::vector<std::string> parts =
            wrapList(m_row.CellsOfMode(1, index), std::max(10, m_job.charsFrom(x0) - lead));
        for (size_t p = 0; p < parts.size(); ++p) {
            if (p > 0)
                y += kPitch;
            m_job.text(x0, y, (p == 0 ? cellsLabel : std::string(static_cast<size_t>(lead), ' ')) + parts[p],
                       true);
        }
        y += 80;
        std::string h = PadRight(LookupText("frmRowStatus", "dt", "date/time"), 20);
        // Three group columns and the reference mean, 13 characters each. Their order must match
        // the kinds and values in evaluationPages, or numbers and stars land under the wrong
        // heading.
        for (int j = 1; j <= 3; ++j)
            h += PadLeft(GroupHeader(index, j, config().csvDecimalComma), 13);
        h += PadLeft("Ref \xC3\x98", 13);
        m_job.text(x0, y, h, true);
        y += kPitch;
        m_job.text(x0, y, RepeatChar("-", static_cast<int>(Utf8Length(h))), true);
        return y;
    }

    void evaluationPages() {
        const int decimals = config().csvfValue;
        for (int k = 1; k <= groups(); ++k) {
            // A plain new page without the row name, so the group heading takes the first line,
            // beside the page number.
            m_job.newPage();
            int y = printGroupHeader(m_job.y0(), k);
            // A mark holds from its time on: each column is incomplete from its first marked slot.
            const TDerived kinds[] = {TDerived::SpecUptake, TDerived::Degradation, TDerived::CheckMean,
                                      TDerived::RefMean};
            int firstMarked[4];
            for (int c = 0; c < 4; ++c) {
                const int first = FirstMarkedSlot(m_row, CellsUsedBy(m_row, kinds[c], k));
                // If slot 40 is the first marked one, slots 40 and later get a star. Without a
                // mark the largest int is stored, which no slot number reaches in practice.
                firstMarked[c] = first > 0 ? first : std::numeric_limits<int>::max();
            }
            for (int s : printedSlots()) {
                y += kPitch;
                if (!m_job.fits(y))
                    y = printGroupHeader(m_job.continuationPage(), k) + kPitch;
                std::string line = PadRight(DateTimeText(m_row.RTV[static_cast<size_t>(s)].t), 20);
                // The reference mean takes no group number, so this column has the same values in
                // each group.
                const double values[] = {m_conv.SpecUptake(m_row, s, k), m_conv.Degradation(m_row, s, k),
                                         m_conv.CheckMean(m_row, s, k), m_conv.RefMean(m_row, s)};
                for (int c = 0; c < 4; ++c)
                    line += markedReal(13, decimals, values[c], s >= firstMarked[c]);
                m_job.text(m_job.x0(), y, line, false);
            }
            // Collects the cells behind the group's uptake and the reference mean. A cell that
            // serves both is entered once, and sorting puts the list in cell order.
            std::vector<int> used = CellsUsedBy(m_row, TDerived::SpecUptake, k);
            for (int i : CellsUsedBy(m_row, TDerived::RefMean))
                if (std::find(used.begin(), used.end(), i) == used.end())
                    used.push_back(i);
            std::sort(used.begin(), used.end());
            // The returned position is not needed, because the next group begins a new page.
            footnotes(y, used);
        }
    }

    TPrintJob& m_job;
    const TRow& m_row;
    const TPrintChoice m_choice;
    const TRowConversions& m_conv;
    std::string m_unit;
};

} // namespace

int PrintRow(QPagedPaintDevice& device, const TRow& row, const TPrintChoice& choice,
             const TRowConversions& conv) {
    // Creating the job opens the document, and a failure there throws TPrintError before anything
    // is drawn.
    TPrintJob job(device, row);
    TRowPrinter(job, row, choice, conv).print();
    const int pages = job.page();
    // Ends the painter before the caller gets the page count, so the output is complete by then.
    // The number of the last page is also the number of pages, since counting starts at 1.
    job.finish();
    return pages;
}

} // namespace oxv
