/*
 * Lays out a test report in tenths of a millimetre and paints it page by page on a paged device
 * such as a printer or a PDF. Text flows through a job object that keeps the current height on the
 * page, breaks pages and repeats title and footer, while the two graph functions paint into a
 * rectangle they are given and leave the job's height alone. The verdicts are computed once and
 * the whole report is then laid out twice: first into a PDF in memory to count the pages, then on
 * the real device with that count in the page headers. The title and footer must be complete
 * before the job is made, because its constructor already paints the first header. Missing figures
 * come out as blanks instead of stopping the report.
 */
#include "TestReport.h"

#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "Conversions.h"
#include "GraphDraw.h"
#include "IniFile.h"
#include "Messages.h"
#include "NumTools.h"
#include "SlotMarks.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trail.h"
#include "Version.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace oxv {

namespace {

// These sizes are in tenths of a millimetre, the unit of all coordinates once the job has scaled
// its painter.
constexpr int kMargin = 200;    // 20 mm
constexpr int kPitch = 45;      // 4.5 mm
constexpr int kCharHeight = 28; // 2.8 mm

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Tests for the program's own missing-value mark and also for NaN and infinity, which would
// otherwise get into the text, the axis ranges and the painter paths.
bool has(double v) {
    return !IsNoValue(v) && std::isfinite(v);
}

// Figures with the decimal separator of the installation.
std::string num(int decimals, double v) {
    // A missing figure gives an empty text, so its table column stays blank and callers can test
    // the result with empty().
    return has(v) ? RealToText(-20, decimals, v) : std::string();
}

// A mode outside 0..3 is shown as its number, so the table is not read past its end.
std::string modeName(int mode) {
    static const char* names[] = {"normal", "check", "blank", "reference"};
    return mode >= 0 && mode <= 3 ? names[mode] : IntToText(mode);
}

// Pages of text lines placed by their lower edge; a new page starts when a line does not fit.
class TReportJob {
public:
    // Starts painting at once: the page size is taken, the painter opened and scaled, and the
    // first header drawn, so the job is ready for line() when the constructor returns. Device and
    // painter stay bound together until painter().end() or the destructor.
    TReportJob(QPagedPaintDevice& device, const std::string& title, std::vector<std::string> footer,
               int total)
        : m_device(device), m_title(title), m_footer(std::move(footer)), m_total(total) {
        const QRectF mm = device.pageLayout().paintRect(QPageLayout::Millimeter);
        // Rounded to whole millimetres, then turned into tenths: a printable width of 210 mm gives
        // 2100 units.
        m_width = static_cast<int>(std::lround(mm.width())) * 10;
        m_height = static_cast<int>(std::lround(mm.height())) * 10;
        if (!m_painter.begin(&device))
            throw TPrintError("The report could not be started (printer or file not available).");
        // An inch has 254 tenths of a millimetre, so at 300 dpi one unit becomes 300 / 254 = 1.18
        // device dots. The layout code can then use the same numbers on every resolution.
        m_painter.scale(device.logicalDpiX() / 254.0, device.logicalDpiY() / 254.0);
        header();
    }
    // Ends the painter when an exception leaves the report early; after a normal run printReport
    // has already ended it and nothing is left to do.
    ~TReportJob() {
        if (m_painter.isActive())
            m_painter.end();
    }
    QPainter& painter() { return m_painter; }
    int width() const { return m_width; }
    int left() const { return kMargin; }
    int right() const { return m_width - kMargin; }
    int y() const { return m_y; }
    int pages() const { return m_page; }

    // The height is set in pixels and not in points, so it counts in the painter's scaled units
    // (28 = 2.8 mm). Text measured with this font gives the same widths whatever the device, which
    // keeps the line breaks of the counting pass and the final pass alike.
    static QFont font(bool bold, bool fixed = false, int height = kCharHeight) {
        QFont f(fixed ? "DejaVu Sans Mono" : "DejaVu Sans");
        f.setStyleHint(fixed ? QFont::TypeWriter : QFont::SansSerif);
        f.setPixelSize(height);
        f.setBold(bold);
        // No ligatures: the text of the PDF stays searchable letter by letter ("ff", "fi").
        f.setStyleStrategy(QFont::PreferNoShaping);
        return f;
    }
    // Space for `height` more below the current line; a new page when it does not fit.
    void need(int height) {
        // Does not move the current line; it only makes sure that the caller's following steps
        // stay on one page.
        if (!fits(height))
            newPage();
    }
    // On an A4 page 2970 units high the limit is 2970 - 200 - 20 = 2750, so the last text line has
    // its lower edge at 2749 at most, clear of the footer rule at 2800.
    bool fits(int height) const { return m_y + height < m_height - kMargin - 20; }
    // A line of text, wrapped at blanks where it is wider than the page (the rest indented).
    void line(const std::string& s, bool bold = false, int x = -1, bool fixed = false) {
        // A negative x stands for the left margin; any other x is a position on the page, not an
        // offset from the margin as in columns().
        const int x0 = x < 0 ? left() : x;
        for (const std::string& part : wrapped(s, bold, fixed, right() - x0, 40)) {
            // Asked for every part separately, so a long text may continue on the next page.
            need(kPitch);
            m_y += kPitch;
            put(x0, m_y, part, bold, fixed);
        }
    }
    // The parts of s that fit `width`; every part after the first begins with `indent` of space.
    static std::vector<std::string> wrapped(const std::string& s, bool bold, bool fixed, double width,
                                            int indent) {
        // Measured without a painter; the font must be the one put() will use, so bold and fixed
        // have to be passed as for the printing.
        const QFontMetricsF fm(font(bold, fixed));
        std::vector<std::string> parts;
        std::string current;
        std::size_t pos = 0;
        const std::string pad = "    ";
        while (pos <= s.size()) {
            // The search starts behind pos, so every word after the first keeps its leading blank:
            // "ab cd" is taken as "ab" and " cd", and joining them restores the text. An empty
            // text passes the loop once and yields one empty part, so line("") still takes up a
            // line.
            std::size_t next = s.find(' ', pos + 1);
            if (next == std::string::npos)
                next = s.size();
            const std::string word = s.substr(pos, next - pos);
            const std::string trial = current + word;
            // The continuation parts already carry the four blanks of `pad` in their text;
            // `indent` is added to their measured width on top of that.
            const double w = fm.horizontalAdvance(q(trial)) + (parts.empty() ? 0 : indent);
            // A first word wider than the page is kept whole on its own line; without the test for
            // an empty `current` an empty part would be put before it.
            if (!current.empty() && w > width) {
                parts.push_back(current);
                current = pad + Trim(word);
            } else {
                current = trial;
            }
            pos = next;
            // Needed to end the loop: at the end of the text pos stays at s.size(), which still
            // satisfies the loop condition.
            if (next == s.size())
                break;
        }
        parts.push_back(current);
        return parts;
    }
    // Several texts on one line at the given x positions.
    void columns(const std::vector<std::pair<int, std::string>>& parts, bool bold = false) {
        // The texts share one lower edge and are neither wrapped nor cut, so the caller has to
        // keep each within its column. The positions count from the left margin.
        need(kPitch);
        m_y += kPitch;
        for (const auto& [x, s] : parts)
            put(left() + x, m_y, s, bold, false);
    }
    void heading(const std::string& s) {
        // Reserves 135 units, of which the heading itself uses 22 + 55 + 20 = 97, so the title and
        // its rule are not parted by a page break.
        need(3 * kPitch);
        m_y += kPitch / 2;
        m_painter.setFont(font(true, false, 42));
        m_painter.setPen(Qt::black);
        m_y += 55;
        m_painter.drawText(QPointF(left(), m_y), q(s));
        m_painter.setPen(QPen(Qt::black, 3));
        m_painter.drawLine(QPointF(left(), m_y + 12), QPointF(right(), m_y + 12));
        m_y += 20;
    }
    // Makes no check against the page end; the next need() sees the new height and breaks the page
    // if necessary.
    void skip(int h) { m_y += h; }
    void newPage() {
        m_device.newPage();
        // Counted before header() is called, since that prints the number.
        ++m_page;
        header();
    }

private:
    void put(int x, int y, const std::string& s, bool bold, bool fixed) {
        // Font and pen are set for every text because header() and heading() leave their own
        // settings on the painter.
        m_painter.setFont(font(bold, fixed));
        m_painter.setPen(Qt::black);
        m_painter.drawText(QPointF(x, y), q(s));
    }
    // Paints the title line above the body and the footer below it, then sets the height back to
    // the top margin. It draws at fixed places without need(), as it is itself called from
    // newPage().
    void header() {
        m_painter.setFont(font(false, false, 28));
        m_painter.setPen(Qt::black);
        const int y = kMargin - 60;
        m_painter.drawText(QPointF(left(), y), q(m_title));
        // In the counting pass the total is still 0 and the page shows its own number alone.
        const std::string pageText =
            m_total > 0
                ? FormatText("Verdicts", "PageOf", "Page %s of %s", IntToText(m_page), IntToText(m_total))
                : FormatText("Verdicts", "Page", "Page %s", IntToText(m_page));
        const QString page = q(pageText);
        m_painter.drawText(QPointF(right() - QFontMetricsF(m_painter.font()).horizontalAdvance(page), y),
                           page);
        m_painter.setPen(QPen(Qt::gray, 2));
        m_painter.drawLine(QPointF(left(), y + 15), QPointF(right(), y + 15));
        // The footer: what made the report, from which file, when and by whom.
        m_painter.setFont(font(false, false, 22));
        m_painter.setPen(Qt::black);
        // On A4 this is 2970 - 200 + 70 = 2840: the rule lies at 2800 and the footer lines follow
        // at 2840 and 2872, all below the limit used by fits().
        const int fy = m_height - kMargin + 70;
        m_painter.drawLine(QPointF(left(), fy - 40), QPointF(right(), fy - 40));
        for (std::size_t k = 0; k < m_footer.size(); ++k)
            m_painter.drawText(QPointF(left(), fy + static_cast<double>(k) * 32), q(m_footer[k]));
        // The first line after a header moves down before it draws, so its lower edge is at 200 +
        // 45 = 245.
        m_y = kMargin;
    }

    // Only a reference is held: the device must outlive the job, whose painter works on it.
    QPagedPaintDevice& m_device;
    std::string m_title;
    std::vector<std::string> m_footer;
    int m_total = 0; // pages in all, when known
    QPainter m_painter;
    int m_width = 0, m_height = 0;
    // Lower edge of the last line printed, from the top of the page; the next line adds its pitch
    // first.
    int m_y = 0;
    // Painting begins on a page that the device already has, so newPage() is called from the
    // second page on.
    int m_page = 1;
};

} // namespace

// The colours repeat after six groups: group 6 gets the colour of group 0. Curve, window and
// legend use the same index and so match.
QColor GroupColour(std::size_t g) {
    static const QColor colours[] = {QColor(0, 90, 200),  QColor(200, 60, 0),  QColor(0, 150, 60),
                                     QColor(150, 0, 150), QColor(180, 140, 0), QColor(0, 150, 160)};
    return colours[g % std::size(colours)];
}

// Paints back to front: windows, grid and axes, level lines, highlight bands, curves, legend. The
// sizes derive from fontHeight, so the graph can be drawn in any painter unit, and the painter's
// state is saved and restored for the caller.
void DrawDegradationGraph(QPainter& p, const QRectF& area, const TRowVerdicts& v, double fontHeight) {
    p.save();
    QFont f("DejaVu Sans");
    f.setPixelSize(static_cast<int>(std::lround(fontHeight)));
    p.setFont(f);
    const QFontMetricsF fm(f);
    const double lw = std::max(1.0, fontHeight / 12.0);
    // Leaves room on the left for the widest usual label, "100 %", and 2.8 font heights in all
    // above and below, where the day figures and the axis title go.
    const QRectF plot(area.left() + fm.horizontalAdvance("100 %") + fontHeight, area.top() + fontHeight / 2,
                      area.width() - fm.horizontalAdvance("100 %") - 2 * fontHeight,
                      area.height() - 2.8 * fontHeight);
    // At least one day, since X() divides by it.
    const double xMax = std::max(v.settings.testDays, 1.0);
    // The axis reaches at least 100 % and grows in steps of 20 to hold the highest replicate
    // value: 113 gives ceil(5.65) * 20 = 120. It thus ends on a grid line.
    double yMax = 100;
    for (const auto& g : v.input.groups)
        for (const auto& r : g.replicates)
            for (double d : r)
                if (has(d))
                    yMax = std::max(yMax, std::ceil(d / 20.0) * 20.0);
    const double yMin = 0;
    auto X = [&](double d) { return plot.left() + d / xMax * plot.width(); };
    auto Y = [&](double pct) {
        // Values are held between -5 and the top of the axis, so a strongly negative one, say -12
        // %, runs just below the zero line instead of out of the graph.
        return plot.bottom() - (std::clamp(pct, yMin - 5, yMax) - yMin) / (yMax - yMin) * plot.height();
    };

    // Windows shaded.
    for (std::size_t g = 0; g < v.result.groups.size(); ++g) {
        const auto& r = v.result.groups[g];
        // A group without a window start gets no shading.
        if (!has(r.windowStart))
            continue;
        QColor c = GroupColour(g);
        c.setAlpha(40);
        // The tops are staggered by a fortieth of the plot height for up to four groups, so that
        // windows lying over one another can still be told apart.
        const double top = plot.top() + (g % 4) * plot.height() / 40.0;
        p.fillRect(QRectF(QPointF(X(r.windowStart), top), QPointF(X(r.windowEnd), plot.bottom())), c);
    }
    // Grid and axes.
    p.setPen(QPen(QColor(210, 210, 210), lw));
    // The small addition keeps the top grid line in the loop despite rounding.
    for (double pct = yMin; pct <= yMax + 0.01; pct += 20) {
        p.drawLine(QPointF(plot.left(), Y(pct)), QPointF(plot.right(), Y(pct)));
        const QString t = QString::number(pct) + " %";
        p.setPen(Qt::black);
        p.drawText(QPointF(plot.left() - fm.horizontalAdvance(t) - fontHeight / 3, Y(pct) + fm.ascent() / 3),
                   t);
        // The label changed the pen to black; the next grid line needs the grey one again.
        p.setPen(QPen(QColor(210, 210, 210), lw));
    }
    // Spacing of the day lines by test length: 28 days give 0, 7, 14, 21, 28, while exactly 14
    // days still fall under the step of 2.
    const double step = xMax > 40 ? 10 : xMax > 14 ? 7 : xMax > 5 ? 2 : 1;
    for (double d = 0; d <= xMax + 1e-9; d += step) {
        p.setPen(QPen(QColor(210, 210, 210), lw));
        p.drawLine(QPointF(X(d), plot.top()), QPointF(X(d), plot.bottom()));
        p.setPen(Qt::black);
        const QString t = QString::number(d);
        p.drawText(QPointF(X(d) - fm.horizontalAdvance(t) / 2, plot.bottom() + fm.height()), t);
    }
    p.setPen(Qt::black);
    const QString xTitle = q(LookupText("Verdicts", "GraphDays", "day"));
    p.drawText(QPointF(plot.right() - fm.horizontalAdvance(xTitle), plot.bottom() + 2 * fm.height()), xTitle);
    p.setPen(QPen(Qt::black, lw));
    p.drawRect(plot);
    // The 10 % and pass-level lines.
    const std::pair<double, QString> levels[] = {
        {kWindowStartLevel, "10 %"},
        {v.settings.passLevel, q(RealToPointText(-2, v.settings.passLevel) + " %")}};
    for (const auto& [pct, label] : levels) {
        p.setPen(QPen(Qt::darkGray, lw * 1.5, Qt::DashLine));
        p.drawLine(QPointF(plot.left(), Y(pct)), QPointF(plot.right(), Y(pct)));
    }
    // Curves.
    p.setRenderHint(QPainter::Antialiasing, true);
    const auto& days = v.input.days;
    // Draws one series over the days, which it matches by slot index; the longer of the two lists
    // is cut. The pen has to be set by the caller.
    auto curve = [&](const std::vector<double>& values) {
        QPainterPath path;
        bool open = false;
        for (std::size_t s = 0; s < values.size() && s < days.size(); ++s) {
            // A missing value, or a slot after the test end, lifts the pen, so gaps are not
            // bridged: of 10, none, 30, 40 only the stretch from 30 to 40 is drawn. A value with
            // no neighbour leaves no line.
            if (!has(values[s]) || days[s] > xMax + 1e-6) {
                open = false;
                continue;
            }
            const QPointF pt(X(days[s]), Y(values[s]));
            if (open)
                path.lineTo(pt);
            else
                path.moveTo(pt);
            open = true;
        }
        // An empty path makes a broken PDF drawing operation: nothing to draw, nothing drawn.
        if (!path.isEmpty() && path.elementCount() > 1)
            p.drawPath(path);
    };
    // The part of a group mean from its first incomplete slot on lies on a broad highlight band.
    auto highlighted = [&](std::size_t g) { return has(v.input.groups[g].mark.from); };
    // The bands are drawn in a loop of their own before all curves, so that no band covers the
    // curve of another group.
    for (std::size_t g = 0; g < v.input.groups.size(); ++g) {
        if (!highlighted(g))
            continue;
        const auto& mean = v.input.groups[g].mean;
        // As long as the mean, with missing values in front, so that curve() still finds the right
        // day for each slot.
        std::vector<double> part(mean.size(), kNoReal);
        // The slot just before the mark is taken too, so that the band covers the stretch leading
        // to the first incomplete slot: with days 1, 2, 3, 4 and a mark from 3, slots 2, 3 and 4
        // remain. The 1e-9 absorbs rounding in the comparison.
        for (std::size_t s = 0; s < mean.size() && s < days.size(); ++s)
            if (days[s] >= v.input.groups[g].mark.from - 1e-9 ||
                (s + 1 < days.size() && days[s + 1] >= v.input.groups[g].mark.from - 1e-9))
                part[s] = mean[s];
        // Three times as wide as the mean curve, which therefore shows in its middle.
        QPen band(IncompleteHighlight(), lw * 9);
        band.setCapStyle(Qt::RoundCap);
        band.setJoinStyle(Qt::RoundJoin);
        p.setPen(band);
        curve(part);
    }
    // Replicates are thin and half transparent, the mean is thick and drawn after them, so it
    // stays visible where they run together.
    for (std::size_t g = 0; g < v.input.groups.size(); ++g) {
        QColor thin = GroupColour(g);
        thin.setAlpha(110);
        p.setPen(QPen(thin, lw));
        for (const auto& r : v.input.groups[g].replicates)
            curve(r);
        p.setPen(QPen(GroupColour(g), lw * 3));
        curve(v.input.groups[g].mean);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    // Legend.
    double lx = plot.left() + fontHeight / 2;
    const double ly = plot.top() + fontHeight * 1.3;
    for (std::size_t g = 0; g < v.input.groups.size(); ++g) {
        std::string name = v.input.groups[g].name;
        // The verdict groups may be fewer than the input groups, hence the check of the index
        // before the role is read.
        if (g < v.groups.size() && !v.groups[g].role.empty())
            name += " (" + v.groups[g].role + ")";
        // Same condition as for the band, so the asterisk in the legend stands for the highlighted
        // curve.
        if (highlighted(g))
            name += " *";
        p.setPen(QPen(GroupColour(g), lw * 3));
        p.drawLine(QPointF(lx, ly - fm.ascent() / 3), QPointF(lx + fontHeight * 1.5, ly - fm.ascent() / 3));
        p.setPen(Qt::black);
        p.drawText(QPointF(lx + fontHeight * 2, ly), q(name));
        // The entries stand side by side on one line, each moved on by the measured width of the
        // one before.
        lx += fontHeight * 3 + fm.horizontalAdvance(q(name));
    }
    p.restore();
}

namespace {

// SHA-256 of the row's data file, or why there is none.
std::string dataFileChecksum(const std::string& fileName) {
    QFile f(QString::fromStdString(fileName));
    if (!f.open(QIODevice::ReadOnly))
        return LookupText("Verdicts", "NoDataFile", "data file not readable");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error part of the way through also ends in the text, so no checksum of half a file is
    // printed.
    if (!hash.addData(&f))
        return LookupText("Verdicts", "NoDataFile", "data file not readable");
    return "SHA-256 " + hash.result().toHex().toStdString();
}

// The data the report is made from, as "oxvina-tool verify UNIQUENR --data-hash" checks it: the
// complete lines of the data file and the chain over them ("412:3f9a..."); empty without a file.
std::string dataChainToken(const std::string& fileName) {
    std::string text;
    if (fileName.empty() || !ReadWholeFile(fileName, text))
        return std::string();
    long long lines = 0;
    const std::string link = ChainOfText(text, &lines);
    // This text is compared as a whole with the one stored in a signature, so a change of its form
    // would make existing signatures look as if the data had changed.
    return std::to_string(lines) + ":" + link;
}

// The signatures of the series' test report in the home's audit log, in their order.
std::vector<TAuditEntry> signaturesOf(const TRow& row) {
    // Without a home directory or a readable log the list is empty, and the report then offers
    // lines to sign by hand.
    std::vector<TAuditEntry> all, out;
    if (config().HomeDir.empty() || !ReadAuditLog(config().inHome(kAuditFileName), all))
        return out;
    // rfind with position 0 tests only the beginning of the text: entries whose new value starts
    // with "refused" are left out. The log's order is kept, on which the choice of the last
    // signature relies.
    for (TAuditEntry& e : all)
        if (e.kind == "signature" && e.row == row.UniqueNr && e.newValue.rfind("refused", 0) != 0)
            out.push_back(std::move(e));
    return out;
}

// Takes the user name known to the program, else the environment's USER; with neither the result
// is empty.
std::string printedBy() {
    std::string user = messages().userName();
    if (user.empty())
        if (const char* u = std::getenv("USER"))
            user = u;
    return user;
}

// The case temperatures the slots hold within the test, in degrees: days and values.
void temperatures(const TRow& row, const TRowVerdicts& v, std::vector<double>& days,
                  std::vector<double>& temps) {
    // Slots count from 1 in RTV but from 0 in the list of days, so slot s belongs to days[s - 1];
    // the count is limited to what both hold.
    const int n = std::min(static_cast<int>(v.input.days.size()),
                           std::clamp(row.iRTV, 0, static_cast<int>(row.RTV.size()) - 1));
    for (int s = 1; s <= n; ++s) {
        const int t = row.RTV[static_cast<std::size_t>(s)].T;
        const double d = v.input.days[static_cast<std::size_t>(s - 1)];
        // Slots without a temperature are skipped, and readings up to one day after the test
        // length still count.
        if (t == kNoInt || d > v.settings.testDays + 1)
            continue;
        days.push_back(d);
        // The slots hold tenths of a degree: 201 becomes 20.1.
        temps.push_back(t / 10.0);
    }
}

// Paints the complete report once and returns its number of pages. PrintTestReport calls it twice,
// with total 0 for counting, so nothing in here may make the layout depend on the total.
int printReport(QPagedPaintDevice& device, const TRow& row, const TRowVerdicts& v, int total) {
    const std::string dataFile = row.DataDir.empty() ? std::string() : row.dataFileName();
    std::vector<std::string> footer = {FormatText("Verdicts", "FooterProgram", "Oxvina %s - data file %s",
                                                  kVersionText,
                                                  dataFile.empty() ? std::string("-") : dataFile),
                                       FormatText("Verdicts", "FooterPrinted", "printed on %s by %s",
                                                  DateTimeText(clock().now()), printedBy())};
    // Has to happen before the job is made: the job takes a copy of the footer and prints it on
    // the first page straight away.
    if (!dataFile.empty())
        footer[1] = dataFileChecksum(dataFile) + " - " + footer[1];
    TReportJob job(device, LookupText("Verdicts", "ReportTitle", "Test report") + ": " + row.Name, footer,
                   total);
    const int col2 = 450;
    // Prints label and value in two columns. With keepEmpty an empty value is shown as not
    // entered, so that the gap is visible in the report; without it the line is dropped.
    auto pairs = [&](const std::vector<std::pair<std::string, std::string>>& lines, bool keepEmpty) {
        for (const auto& [label, value] : lines) {
            if (!keepEmpty && value.empty())
                continue;
            const std::string shown =
                value.empty() ? LookupText("Verdicts", "NotEntered", "(not entered)") : value;
            // Wrapped to the width right of the label column. The label stands on the first part
            // only, and Trim takes off the continuation blanks so that all parts begin at col2.
            const auto parts = TReportJob::wrapped(shown, false, false, job.right() - job.left() - col2, 0);
            for (std::size_t k = 0; k < parts.size(); ++k)
                job.columns({{0, k == 0 ? label : std::string()}, {col2, Trim(parts[k])}});
        }
    };

    // What the test is: guideline, substances, inoculum, incubation, pH, deviations.
    const TTestInfo& info = row.TestInfo;
    job.heading(LookupText("Verdicts", "ReportIdentity", "Test identification"));
    std::vector<double> tDays, temps;
    temperatures(row, v, tDays, temps);
    std::string record;
    // Without readings the record stays empty, and minmax_element is not called on an empty list,
    // whose result must not be dereferenced.
    if (!temps.empty()) {
        const auto [lo, hi] = std::minmax_element(temps.begin(), temps.end());
        double sum = 0;
        for (double t : temps)
            sum += t;
        record = FormatText("Verdicts", "TempRecord", "recorded %s .. %s C, mean %s C (%s readings)",
                            num(1, *lo), num(1, *hi), num(1, sum / static_cast<double>(temps.size())),
                            IntToText(static_cast<int>(temps.size())));
    }
    // Puts "; " only between parts that are not blank: "a", "", "c" give "a; c". If all are blank
    // the result is empty and pairs() reports it as not entered.
    auto joined = [](std::initializer_list<std::string> parts) {
        std::string s;
        for (const auto& p : parts)
            if (!Trim(p).empty())
                s += (s.empty() ? "" : "; ") + p;
        return s;
    };
    pairs({{LookupText("Verdicts", "IdGuideline", "Guideline:"), info.guideline},
           {LookupText("Verdicts", "IdSubstance", "Test substance:"), info.substance},
           {LookupText("Verdicts", "IdCas", "CAS number:"), info.cas},
           {LookupText("Verdicts", "IdBatch", "Batch / purity:"),
            joined({info.batch, info.purity.empty() ? std::string() : info.purity})},
           {LookupText("Verdicts", "IdDosing", "Added as:"), info.dosing},
           {LookupText("Verdicts", "IdReference", "Reference substance:"), info.reference},
           {LookupText("Verdicts", "IdInoculum", "Inoculum:"),
            joined({info.inoculumSource, info.inoculumDate, info.inoculumConc})},
           {LookupText("Verdicts", "IdIncubation", "Incubation temperature:"),
            joined({info.incubationTemp, record})},
           {LookupText("Verdicts", "IdPh", "pH start / end:"),
            info.phStart.empty() && info.phEnd.empty() ? std::string() : info.phStart + " / " + info.phEnd},
           {LookupText("Verdicts", "IdDeviations", "Deviations from the guideline:"), info.deviations}},
          true);

    job.heading(LookupText("Verdicts", "ReportSample", "Sample"));
    // Empty values are dropped here, so the second and third comment lines, which have no label,
    // take no space when unused. From state 6 on the stop time shown is realStop instead of the
    // set Stop.
    pairs({{"Name:", row.Name},
           {"Sample date:", row.SampleDate},
           {"Storage temperature:", row.SampleTemp},
           {"Analyst:", row.SampleAnalytiker},
           {"Comment:", row.Comment[1]},
           {"", row.Comment[2]},
           {"", row.Comment[3]},
           {"Start / stop:",
            DateTimeText(row.Start) + " / " + DateTimeText(row.State >= 6 ? row.realStop : row.Stop)},
           {"Duration / interval:", row.DurationText() + " / " + row.IntervalText()},
           {"Status:", row.RowStateText()},
           {LookupText("Verdicts", "DataHash", "Data hash:"), dataChainToken(dataFile)}},
          false);

    job.heading(LookupText("Verdicts", "ReportCells", "Cells"));
    // Row mode 1 changes the meaning of three columns here (mass and dried mass, no BTh1) and
    // selects O2mg instead of O2mgl in the appendix.
    const bool amount = row.RowMode == 1;
    const std::vector<std::pair<int, std::string>> cellHead = {{0, "cell#"},
                                                               {130, "mode"},
                                                               {330, "index"},
                                                               {470, amount ? "mass (g)" : "vol (ml)"},
                                                               {640, amount ? "dried m. (%)" : "P(TC)"},
                                                               {820, amount ? "" : "BTh1"},
                                                               {960, "designation"}};
    job.columns(cellHead, true);
    // Cells count from 1; the number is limited to kMaxRowCells before it is used as an index.
    for (int i = 1; i <= std::clamp(row.NrCells, 0, kMaxRowCells); ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        // P(TC) and BTh1 are filled in for the modes shown as "check" and "reference"; for others
        // the columns stay blank.
        const bool check = rc.Mode == 1 || rc.Mode == 3;
        job.columns({{0, IntToText(TCells::shownNumber(rc.CellNr))},
                     {130, modeName(rc.Mode) + (rc.State == cs_Cancelled ? " (cancelled)" : "")},
                     {330, rc.Mode == 1 ? num(-3, rc.Index) : ""},
                     {470, num(-2, rc.Vol)},
                     {640, amount ? num(-2, rc.TS) : (check ? num(-3, rc.PTC) : "")},
                     {820, amount ? "" : (check ? num(-4, rc.BTh1) : "")},
                     {960, rc.Designation}});
    }

    if (v.oecd && !v.groups.empty()) {
        job.heading(LookupText("Verdicts", "ReportGroups", "Check groups and ThOD"));
        job.columns({{0, "group"},
                     {170, "role"},
                     {470, "cells"},
                     {700, "P(TC) mg/l"},
                     {920, "BTh1 mg O2/mg"},
                     {1180, "formula: ThOD"}},
                    true);
        for (const auto& g : v.groups) {
            std::string thod;
            // Three outcomes: no formula leaves the column blank, a formula without a usable ThOD
            // is reported as not parsing, otherwise the value follows the formula and its nitrogen
            // basis.
            if (!g.formula.empty())
                thod = g.formula + " (" + (g.no3 ? "NO3" : "NH4") +
                       "): " + (has(g.thod) ? num(4, g.thod) + " mg O2/mg" : std::string("does not parse"));
            job.columns({{0, g.name},
                         {170, g.role},
                         {470, g.cells},
                         {700, num(-3, g.ptc)},
                         {920, num(-4, g.bth1)},
                         {1180, thod}});
            // The role is compared as displayed text, so it must come from the same text entry,
            // RoleToxicity, as the one looked up here.
            if (g.role == LookupText("Verdicts", "RoleToxicity", "toxicity control") && has(g.refPtc))
                job.line("   " +
                         FormatText("Verdicts", "ToxRefLine",
                                    "with the reference substance: %s mg/l, ThOD %s mg O2/mg%s",
                                    num(-3, g.refPtc), has(g.refBth1) ? num(-4, g.refBth1) : std::string("-"),
                                    g.refFormula.empty() ? std::string() : " (" + g.refFormula + ")"));
        }
        job.line("Test length " + num(-2, v.settings.testDays) + " d, pass level " +
                 num(-2, v.settings.passLevel) + " % ThOD, plateau: rise below " +
                 num(-2, v.settings.plateauRise) + " points to the end, for 3 days at least.");
        for (const auto& w : v.warnings)
            job.line("! " + w, true);

        const int h = 950;
        job.need(h + 5 * kPitch); // the heading stays with its graph
        job.heading(LookupText("Verdicts", "ReportCurves", "Degradation curves"));
        DrawDegradationGraph(job.painter(), QRectF(job.left(), job.y() + 20, job.right() - job.left(), h), v,
                             30);
        // The graph does not move the job's height, so its space is added by hand. Heading, graph
        // and gap take 97 + 980 = 1077 units, within the 1175 reserved above.
        job.skip(h + 30);
        // A cell may serve several groups; it is collected once, so that its marks are not printed
        // repeatedly below the graph.
        std::vector<int> used;
        for (int k = 1; k <= static_cast<int>(v.input.groups.size()); ++k)
            for (int i : CellsUsedBy(row, TDerived::Degradation, k))
                if (std::find(used.begin(), used.end(), i) == used.end())
                    used.push_back(i);
        std::sort(used.begin(), used.end());
        for (const TSlotMark& m : MarksOfCells(row, used))
            job.line("* " + MarkText(m));
    }
    // Stands outside the OECD condition, so the temperature graph also appears in a report that
    // has only AT4 results.
    if (!temps.empty()) {
        const int h = 420;
        job.need(h + 4 * kPitch);
        job.heading(LookupText("Verdicts", "ReportTemperature", "Incubation temperature"));
        // The axis is extended when the last reading lies after the test end, for instance to 28.5
        // for a 28-day test. tDays cannot be empty here because it is filled together with temps.
        DrawTemperatureGraph(job.painter(), QRectF(job.left(), job.y() + 20, job.right() - job.left(), h),
                             tDays, temps, std::max(v.settings.testDays, tDays.back()), 30);
        job.skip(h + 30);
    }

    if (v.oecd && !v.groups.empty()) {
        job.heading(LookupText("Verdicts", "ReportVerdicts", "OECD 301F verdicts"));
        for (std::size_t g = 0; g < v.result.groups.size(); ++g) {
            // One group's lines stay on one page.
            const std::vector<std::string> lines = {GroupWindowLine(v, g), GroupFiguresLine(v, g)};
            // As many lines as they take wrapped on the page.
            const double width = job.right() - job.left();
            // Counts the lines with the same texts, weight and width as the printing below; if the
            // two differed, a group could be split over two pages. A verdict of two lines and two
            // single lines reserve 4 * 45 + 45 = 225 units.
            std::size_t height = TReportJob::wrapped(GroupVerdictLine(v, g), true, false, width, 40).size();
            for (const auto& l : lines)
                if (!l.empty())
                    height += TReportJob::wrapped("   " + l, false, false, width, 40).size();
            job.need(static_cast<int>(height) * kPitch + kPitch);
            job.line(GroupVerdictLine(v, g), true);
            for (const auto& l : lines)
                if (!l.empty())
                    job.line("   " + l);
        }
        // The checks that count come first, followed by the overall validity; the purely
        // informative ones come after it under their own title, so they are not read as part of
        // that result.
        job.heading(LookupText("Verdicts", "ReportChecks", "Validity checks"));
        for (const auto& c : v.result.checks)
            if (!c.information)
                job.line(CheckLine(c));
        job.line(TestValidityLine(v), true);
        for (const auto& c : v.result.checks)
            if (c.information) {
                job.skip(kPitch / 2);
                job.line(LookupText("Verdicts", "ReportInformation", "About the test substance:"), true);
                job.line(CheckLine(c));
            }

        // Per bottle, the figures every verdict is computed from.
        job.heading(LookupText("Verdicts", "ReportBottles", "Figures per bottle"));
        const std::vector<std::pair<int, std::string>> head = {
            {0, "group"},       {170, "cell"},   {300, "day"}, {640, "slot (d)"}, {860, "O2 uptake mg/l"},
            {1160, "BOD mg/l"}, {1400, "% ThOD"}};
        job.columns(head, true);
        for (const TBottleFigures& b : v.bottles) {
            // Keeps the lines of one bottle together on a page.
            job.need(static_cast<int>(b.days.size()) * kPitch);
            for (std::size_t k = 0; k < b.days.size(); ++k) {
                const TBottleDay& d = b.days[k];
                // For the last two entries, if their label names a window, the computed day is
                // added in parentheses. Written as k + 2 >= size because size - 2 would wrap round
                // for an unsigned size below 2.
                const bool window = k + 2 >= b.days.size() && d.label.find("window") != std::string::npos;
                // Group and cell number are printed on the bottle's first line only.
                job.columns({{0, k == 0 ? b.group : std::string()},
                             {170, k == 0 ? IntToText(b.cellNr) : std::string()},
                             {300, d.label + (window ? " (" + num(2, d.day) + ")" : std::string())},
                             {640, num(2, d.slotDay)},
                             {860, num(2, d.uptake)},
                             {1160, num(2, d.bod)},
                             {1400, num(1, d.percent)}});
            }
        }
        job.line(
            LookupText("Verdicts", "BottleNote",
                       "BOD = uptake less the blank mean; % ThOD = BOD / (P(TC) x BTh1) x 100 (in a "
                       "toxicity control plus its reference P(TC) x ThOD), of the slot nearest to the day "
                       "within half an interval."));
    }
    if (v.at4) {
        job.heading(LookupText("Verdicts", "ReportAt4", "AT4"));
        for (std::size_t c = 0; c < v.at4Results.size(); ++c)
            job.line(At4Line(v, c));
        for (std::size_t k = 0; k < v.at4Samples.size(); ++k)
            job.line(At4SampleLine(v, k), true);
        job.line("Lag phase: ends with the first " + num(-2, v.settings.at4LagHours) +
                 " h whose mean uptake reaches " + num(-2, v.settings.at4LagPercent) +
                 " % of the steepest; AT4 over " + num(-2, v.settings.at4Days) + " days after it.");
    }

    // Who performed, reviewed and approved the test.
    job.need(9 * kPitch);
    // The 405 units reserved above hold the heading (97) and three lines for signing by hand at 90
    // each.
    job.heading(LookupText("Verdicts", "ReportSignatures", "Signatures"));
    const std::vector<TAuditEntry> signatures = signaturesOf(row);
    // Read from the file at printing time and used below to tell whether the data still match what
    // was signed.
    const std::string dataNow = dataChainToken(dataFile);
    const std::pair<const char*, const char*> meanings[] = {
        {"Performed by", "performed"}, {"Reviewed by", "reviewed"}, {"Approved by", "approved"}};
    for (const auto& [who, meaning] : meanings) {
        job.skip(kPitch);
        // The electronic signature of this meaning (the last one in the audit log), else a line to sign.
        const std::string object = std::string("test report: ") + meaning + " by";
        const TAuditEntry* signedBy = nullptr;
        // No early exit: a later entry replaces an earlier one, so the last signature in the log
        // counts. The pointer stays valid because the list is not changed any more.
        for (const TAuditEntry& e : signatures)
            if (e.object == object)
                signedBy = &e;
        if (signedBy == nullptr) {
            // The English word is both the key of the text and its default.
            job.columns({{0, LookupText("Verdicts", who, who) + ":"},
                         {450, "______________________________"},
                         {1050, LookupText("Verdicts", "SignDate", "Date:") + " ____________"}});
            continue;
        }
        job.columns({{0, LookupText("Verdicts", who, who) + ":"},
                     {450, signedBy->newValue},
                     {1050, LookupText("Verdicts", "SignDate", "Date:") + " " + signedBy->local}});
        // The entry's old value holds the data token of the signing. Its first 20 characters are
        // printed, but the whole is compared; a data file that can no longer be read gives an
        // empty token and is therefore also reported as changed.
        job.line(FormatText("Verdicts", "SignedElectronically",
                            "signed electronically (audit entry %s), data %s%s",
                            std::to_string(signedBy->seq), signedBy->oldValue.substr(0, 20) + "...",
                            signedBy->oldValue == dataNow
                                ? std::string()
                                : LookupText("Verdicts", "SignedDataChanged", "; the data changed since")));
    }

    // Appendix: the raw oxygen values, eight cells per block.
    const int nSlots = std::clamp(row.iRTV, 0, std::max(0, static_cast<int>(row.RTV.size()) - 1));
    const int nrCells = std::clamp(row.NrCells, 0, kMaxRowCells);
    const std::string unit = row.O2UnitText();
    // Day zero of the appendix is the row's start, if one is set and it lies no more than a second
    // (1 / 86400 day) after the first slot. Otherwise the first slot itself is day zero, so the
    // days do not begin negative.
    const TDateTime t0 = nSlots > 0 && row.Start > 0 && row.Start <= row.RTV[1].t + 1.0 / 86400 ? row.Start
                         : nSlots > 0                                                           ? row.RTV[1].t
                                                                                                : 0;
    // Blocks of eight cells, each on a new page: 20 cells give 1-8, 9-16 and 17-20. The last
    // column then begins at 500 + 7 * 160 = 1620.
    for (int c0 = 1; c0 <= nrCells; c0 += 8) {
        const int c1 = std::min(nrCells, c0 + 7);
        job.newPage();
        job.heading(LookupText("Verdicts", "ReportRaw", "Appendix: raw data") + " (" + unit + ")");
        auto headLine = [&] {
            std::vector<std::pair<int, std::string>> head = {{0, "date/time"}, {380, "day"}};
            for (int i = c0; i <= c1; ++i)
                head.push_back(
                    {500 + (i - c0) * 160,
                     IntToText(TCells::shownNumber(row.RowCells[static_cast<std::size_t>(i)].CellNr))});
            job.columns(head, true);
        };
        headLine();
        for (int s = 1; s <= nSlots; ++s) {
            // The page end is tested here and not left to columns(), which would start a new page
            // without repeating the table head.
            if (!job.fits(kPitch)) {
                job.newPage();
                headLine();
            }
            std::vector<std::pair<int, std::string>> cols = {
                {0, DateTimeText(row.RTV[static_cast<std::size_t>(s)].t)},
                {380, num(2, row.RTV[static_cast<std::size_t>(s)].t - t0)}};
            for (int i = c0; i <= c1; ++i) {
                std::string value = num(1, row.RowMode == 1 ? O2mg(row, i, s) : O2mgl(row, i, s));
                // The asterisk refers to the explanations below the block; a missing value stays
                // blank even if its slot is marked.
                if (!value.empty() && SlotMark(row, i, s))
                    value += "*";
                cols.push_back({500 + (i - c0) * 160, value});
            }
            job.columns(cols);
        }
        std::vector<int> block;
        for (int i = c0; i <= c1; ++i)
            block.push_back(i);
        for (const TSlotMark& m : MarksOfCells(row, block))
            job.line("* " + MarkText(m));
    }
    const int pages = job.pages();
    // Ended here so that the output is finished when the function returns; the destructor then
    // finds the painter inactive.
    job.painter().end();
    return pages;
}

} // namespace

// Draws the readings as one line with no gaps, so the days are expected in ascending order. The
// painter's state is restored on return.
void DrawTemperatureGraph(QPainter& p, const QRectF& area, const std::vector<double>& days,
                          const std::vector<double>& temps, double xMax, double fontHeight) {
    // The extremes below need at least one value, and the line pairs day and temperature by index.
    if (days.empty() || days.size() != temps.size())
        return;
    p.save();
    QFont f("DejaVu Sans");
    f.setPixelSize(static_cast<int>(std::lround(fontHeight)));
    p.setFont(f);
    const QFontMetricsF fm(f);
    const double lw = std::max(1.0, fontHeight / 12.0);
    const QRectF plot(area.left() + fm.horizontalAdvance("00.0 C") + fontHeight, area.top() + fontHeight / 2,
                      area.width() - fm.horizontalAdvance("00.0 C") - 2 * fontHeight,
                      area.height() - 2.8 * fontHeight);
    const auto [lo, hi] = std::minmax_element(temps.begin(), temps.end());
    // Widened by a degree beyond the whole degrees: 19.7 .. 20.4 gives 18 .. 22. Even a constant
    // 20.0 gives 19 .. 21, so Y() does not divide by zero.
    const double yMin = std::floor(*lo) - 1, yMax = std::ceil(*hi) + 1;
    xMax = std::max(xMax, 1.0);
    auto X = [&](double d) { return plot.left() + d / xMax * plot.width(); };
    auto Y = [&](double t) { return plot.bottom() - (t - yMin) / (yMax - yMin) * plot.height(); };
    // Labels every two degrees once the range is more than 8, every degree below that.
    const double yStep = yMax - yMin > 8 ? 2 : 1;
    for (double t = yMin; t <= yMax + 1e-9; t += yStep) {
        p.setPen(QPen(QColor(210, 210, 210), lw));
        p.drawLine(QPointF(plot.left(), Y(t)), QPointF(plot.right(), Y(t)));
        p.setPen(Qt::black);
        const QString label = q(RealToText(-20, 0, t) + " C");
        p.drawText(
            QPointF(plot.left() - fm.horizontalAdvance(label) - fontHeight / 3, Y(t) + fm.ascent() / 3),
            label);
    }
    const double step = xMax > 40 ? 10 : xMax > 14 ? 7 : xMax > 5 ? 2 : 1;
    for (double d = 0; d <= xMax + 1e-9; d += step) {
        p.setPen(Qt::black);
        const QString label = QString::number(d);
        p.drawText(QPointF(X(d) - fm.horizontalAdvance(label) / 2, plot.bottom() + fm.height()), label);
    }
    p.setPen(QPen(Qt::black, lw));
    p.drawRect(plot);
    // A single reading gives the axes alone, as there is no line to draw.
    if (days.size() > 1) {
        QPainterPath path;
        path.moveTo(X(days[0]), Y(temps[0]));
        for (std::size_t k = 1; k < days.size(); ++k)
            path.lineTo(X(days[k]), Y(temps[k]));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(200, 60, 0), lw * 2));
        p.drawPath(path);
    }
    p.restore();
}

int PrintTestReport(QPagedPaintDevice& device, const TRow& row) {
    // Computed once and handed to both passes, so that they print the same verdicts and break the
    // pages alike.
    const TRowVerdicts v = RowVerdictsOf(row);
    // The pages are counted first on a PDF of the same page size, so that each says "n of N".
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter probe(&buffer);
    // Resolution and page layout have to equal the device's, otherwise the counted pages could
    // differ from the printed ones.
    probe.setResolution(device.logicalDpiX());
    probe.setPageLayout(device.pageLayout());
    const int total = printReport(probe, row, v, 0);
    // The count of the first pass goes into the headers of this one; the pages actually printed
    // are returned.
    return printReport(device, row, v, total);
}

int TestReportToPdf(const std::string& fileName, const TRow& row) {
    {
        // Opens the file once as a trial, which creates or empties it, to be able to report the
        // system's reason for a failure. The block closes it again before the PDF writer opens it
        // by name.
        QFile f(QString::fromStdString(fileName));
        if (!f.open(QIODevice::WriteOnly))
            throw TPrintError("The file [" + fileName +
                              "] cannot be written: " + f.errorString().toStdString());
    }
    QPdfWriter pdf(QString::fromStdString(fileName));
    pdf.setResolution(300);
    // No device margins: the printable area is then the full A4 page, 2100 x 2970 units, and the
    // report's own margin of 20 mm is the one that counts. Resolution and layout are set before
    // the painting begins, since the job reads both when it starts.
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                  QPageLayout::Millimeter));
    pdf.setTitle(QString::fromStdString("Test report " + row.Name));
    pdf.setCreator("Oxvina");
    return PrintTestReport(pdf, row);
}

} // namespace oxv
