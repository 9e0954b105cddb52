/*
 * Draws a row's graph through a QPainter in units of 0.1 mm and supplies the pieces around it:
 * field texts from the row, numeric ranges from the texts, page layout and word wrapping.
 * DrawGraph first turns the fields into ranges, because the right axis' labels settle the plot
 * area that all later steps scale into. Slot values then become page points, are thinned per pixel
 * column and drawn as polylines, with O2 curves going through a cache of the drawing thread. The
 * curve loop also collects the lists that the legend and the note on incomplete data use, so it
 * has to run before them.
 */
#include "GraphDraw.h"

#include "ColumnThinner.h"
#include "CurveCache.h"
#include "RowSources.h"
#include "SlotMarks.h"

#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace oxv {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The graph's font: "Courier New", or the closest fixed-pitch face installed.
QFont graphFont(int height, bool bold = false) {
    QFont f("Courier New");
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    // The pixel size counts in the painter's logical units, so under the graph's scale a height of
    // 30 is 3 mm. Qt accepts only sizes above 0, hence the lower limit of 1.
    f.setPixelSize(std::max(1, height));
    f.setBold(bold);
    return f;
}

enum class HAlign { Left, Centre, Right };
enum class VAlign { Top, Bottom };

// Drawing in the graph's coordinates: 0.1 mm, x to the right, y up from the top edge (so every y
// on the page is 0 or negative). The painter itself runs with y down.
class TGraphCanvas {
public:
    explicit TGraphCanvas(QPainter& p) : m_p(p) {}

    // The one place where y changes sign: a plot top of -200 becomes 200 below the page's upper
    // edge. Code that gives points to the painter directly has to convert them here first.
    static QPointF pt(double x, double y) { return {x, -y}; }

    void line(double x1, double y1, double x2, double y2) { m_p.drawLine(pt(x1, y1), pt(x2, y2)); }
    void rect(double x1, double y1, double x2, double y2) {
        // Turning y over can swap the upper and lower corner, which would give the rectangle a
        // negative height; normalized() lets callers name the corners in either order.
        m_p.drawRect(QRectF(pt(x1, y1), pt(x2, y2)).normalized());
    }

    // A text whose reference point (x, y) is the given corner or edge centre of its box, turned
    // by `angle` degrees counter-clockwise about that point.
    void text(double x, double y, const std::string& s, int height, HAlign h, VAlign v, bool bold = false,
              double angle = 0) {
        if (s.empty())
            return;
        const QFont font = graphFont(height, bold);
        const QFontMetricsF fm(font);
        const QString t = q(s);
        const double w = fm.horizontalAdvance(t);
        // drawText places the left end of the baseline, so the box alignment is converted here. A
        // text 100 wide starts at -50 when centred and at -100 when right-aligned. With Top the
        // baseline lies one ascent below the reference point, with Bottom one descent above it.
        const double dx = h == HAlign::Left ? 0 : h == HAlign::Centre ? -w / 2 : -w;
        const double base = v == VAlign::Top ? fm.ascent() : -fm.descent();
        m_p.save();
        m_p.setFont(font);
        m_p.translate(pt(x, y));
        // QPainter turns clockwise for positive angles, hence the minus sign. The axis titles pass
        // -90 and so read from top to bottom. The translation before it makes the reference point
        // the centre of the turn, and save and restore keep both from the next text.
        if (angle != 0)
            m_p.rotate(-angle);
        m_p.drawText(QPointF(dx, base), t);
        m_p.restore();
    }

    // Width of a text in 0.1 mm.
    static double width(const std::string& s, int height, bool bold = false) {
        // Measured without the painter, so that DrawGraph can settle the plot area before it draws
        // anything. The font must be built just as in text(), or labels would be given the wrong
        // room.
        return QFontMetricsF(graphFont(height, bold)).horizontalAdvance(q(s));
    }

private:
    QPainter& m_p;
};

// A curve's pen: 0.1 mm wide with dashes of 1.5 mm; where 0.1 mm is at most one device pixel (the
// screen preview), a one-pixel cosmetic pen, which the raster engine draws much faster.
QPen curvePen(const TGraphStyle& s, double pxPerUnit) {
    const TRgb c = ColourRgb(s.colour);
    QPen pen(QColor(c.r, c.g, c.b));
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setWidthF(1);
    // Qt measures dash patterns in pen widths. The normal pen is one unit wide, so 15 steps are
    // 1.5 mm. The cosmetic pen is one pixel wide, so the steps are converted to pixels: at 0.4
    // pixels per unit a dash is 6, a gap 3.2 and a dot 1.2 pixels. The lower limits 4, 2 and 1
    // keep the pattern readable at still smaller scales.
    double unit = 1; // length of one pattern step in pen widths
    if (pxPerUnit > 0 && pxPerUnit <= 1.0) {
        pen.setCosmetic(true);
        unit = pxPerUnit;
    }
    const double dash = std::max(4.0, 15 * unit), gap = std::max(2.0, 8 * unit),
                 dot = std::max(1.0, 3 * unit);
    switch (s.lineStyle) {
    case 2:
        pen.setDashPattern({dash, gap});
        break;
    case 3:
        pen.setDashPattern({dot, gap});
        break;
    case 4:
        pen.setDashPattern({dash, gap, dot, gap});
        break;
    case 5:
        pen.setDashPattern({dash, gap, dot, gap, dot, gap});
        break;
    // Style 1 and every number outside 2..5 give a solid line.
    default:
        pen.setStyle(Qt::SolidLine);
        break;
    }
    return pen;
}

// Symbols of half size h at the points (painter coordinates, y down): pen width 0.2 mm (at least one
// device pixel), no fill. The caller sets its own pen again afterwards.
void drawSymbols(QPainter& p, int symbol, const std::vector<QPointF>& pts, double h, const QColor& colour,
                 double pxPerUnit) {
    // A symbol number outside 1..5 draws nothing, and the painter's pen and brush then stay as
    // they were.
    if (symbol < 1 || symbol > 5 || pts.empty())
        return;
    QPen pen(colour);
    // Two units are at most 1.5 pixels up to a scale of 0.75 pixels per unit; there a one-pixel
    // cosmetic pen takes over.
    if (pxPerUnit > 0 && 2 * pxPerUnit <= 1.5) {
        pen.setCosmetic(true);
        pen.setWidthF(1);
    } else {
        pen.setWidthF(2);
    }
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    std::vector<QLineF> lines;
    switch (symbol) {
    case 1:
    case 5:
        // Both crosses need two strokes per point. All strokes are collected and handed over in
        // one drawLines call instead of one call per point.
        lines.reserve(2 * pts.size());
        for (const QPointF& c : pts) {
            if (symbol == 1) {
                lines.emplace_back(c.x(), c.y() - h, c.x(), c.y() + h);
                lines.emplace_back(c.x() - h, c.y(), c.x() + h, c.y());
            } else {
                lines.emplace_back(c.x() - h, c.y() - h, c.x() + h, c.y() + h);
                lines.emplace_back(c.x() - h, c.y() + h, c.x() + h, c.y() - h);
            }
        }
        p.drawLines(lines.data(), static_cast<int>(lines.size()));
        break;
    case 2: {
        std::vector<QRectF> rects;
        rects.reserve(pts.size());
        for (const QPointF& c : pts)
            rects.emplace_back(c.x() - h, c.y() - h, 2 * h, 2 * h);
        p.drawRects(rects.data(), static_cast<int>(rects.size()));
        break;
    }
    case 3:
        for (const QPointF& c : pts)
            p.drawEllipse(c, h, h);
        break;
    default:
        for (const QPointF& c : pts) {
            const QPointF d[] = {
                {c.x(), c.y() - h}, {c.x() + h, c.y()}, {c.x(), c.y() + h}, {c.x() - h, c.y()}};
            p.drawPolygon(d, 4);
        }
        break;
    }
}

std::string axisValueText(double v) {
    return RealToText(-20, -2, v);
}

// The curves in drawing order (only the selected ones are drawn).
std::vector<TCurveRef> drawOrder(const TRow& row) {
    std::vector<TCurveRef> refs;
    // NrCells is limited at both ends, so a negative count gives no curves and a large one stays
    // within the row's cell limit. Later entries are painted over earlier ones.
    const int n = std::max(0, std::min(row.NrCells, kMaxRowCells));
    for (int i = 1; i <= n; ++i) {
        refs.push_back({TCurveKind::O2, i, 1});
        if (row.withCO2)
            refs.push_back({TCurveKind::CO2, i, 1});
    }
    if (row.SpecialCellMode) {
        const int sc = std::max(0, std::min(row.NrSpecialCells, kMaxSpecialCells));
        for (int k = 1; k <= sc; ++k)
            for (int j = 1; j <= 3; ++j)
                refs.push_back({TCurveKind::Special, k, j});
    }
    return refs;
}

// The part of a curve from its first incomplete slot on, and the segment leading into it, under a
// broad band of the highlight colour (the curve is drawn over it).
void drawHighlight(QPainter& p, const std::vector<QPointF>& pts, const std::vector<int>& slotOfPoint,
                   int firstMarked, double pxPerUnit) {
    // The points may be thinned, so the marked slot itself can be absent; the search takes the
    // first point at or after it. With points of slots 3, 7, 12 and 15 and a first marked slot of
    // 10 it stops at 12, and the step back below starts the band at 7.
    std::size_t from = 0;
    while (from < slotOfPoint.size() && slotOfPoint[from] < firstMarked)
        ++from;
    if (from == slotOfPoint.size())
        return;
    if (from > 0)
        --from;
    QPen pen(IncompleteHighlight());
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    if (pxPerUnit > 0 && pxPerUnit <= 1.0) {
        pen.setCosmetic(true);
        pen.setWidthF(std::max(5.0, 15 * pxPerUnit));
    } else {
        pen.setWidthF(15);
    }
    p.setPen(pen);
    // A polyline needs two points. When only one is left, a point drawn with the round cap leaves
    // a visible dot.
    if (pts.size() - from == 1)
        p.drawPoint(pts[from]);
    else
        p.drawPolyline(pts.data() + from, static_cast<int>(pts.size() - from));
}

} // namespace

QColor IncompleteHighlight() {
    return QColor(0xFF, 0xD8, 0xA8);
}

// Fills each line with as many words as fit. With width 10 and an indent of two blanks, "aa bbb
// cccc dd" becomes "aa bbb" and "  cccc dd", since adding "cccc" to the first line would make 11.
// Runs of blanks count as one, and an empty text gives no lines.
std::vector<std::string> WrapWords(const std::string& text, int width, const std::string& indent) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start <= text.size()) {
        // For the last word find() reports no blank and the end of the text is taken; start then
        // lies one past the end and the loop finishes.
        const std::size_t blank = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, blank - start);
        start = blank + 1;
        if (word.empty())
            continue;
        const std::string lead = lines.empty() ? std::string() : indent;
        // The indent counts towards the width. A line without words is never closed, so a word
        // longer than the width gets a line of its own, uncut.
        if (!line.empty() && static_cast<int>(Utf8Length(lead + line + " " + word)) > width) {
            lines.push_back(lead + line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        lines.push_back((lines.empty() ? std::string() : indent) + line);
    return lines;
}

// The row cells whose marks decide whether the curve is highlighted. CO2 curves give none, and
// neither do series 2 and 3 of the last special cell, for which CurveValue has no value either.
std::vector<int> CurveCells(const TRow& row, const TCurveRef& c) {
    switch (c.kind) {
    case TCurveKind::O2:
        return {c.cell};
    case TCurveKind::CO2:
        return {};
    case TCurveKind::Special:
        break;
    }
    if (c.cell == std::min(row.NrSpecialCells, kMaxSpecialCells))
        return c.series == 1 ? CellsUsedBy(row, TDerived::RefMean) : std::vector<int>{};
    const TDerived kind = c.series == 1   ? TDerived::SpecUptake
                          : c.series == 2 ? TDerived::Degradation
                                          : TDerived::CheckMean;
    return CellsUsedBy(row, kind, c.cell);
}

TGraphFields FieldsFromRow(const TRow& row) {
    TGraphFields f;
    const TXValues& x = row.XValues;
    // Zero in XValues means not set. The axis then starts at midnight of the day the row started,
    // and without an end date it runs to the midnight after Stop: a Stop of 45230.6 gives day
    // 45231. With neither an end date nor a Stop, the end date field is left as constructed.
    f.xMinD = DateText(x.startDate != 0 ? x.startDate : std::floor(row.Start));
    f.xMinT = x.startTime != 0 ? TimeText(x.startTime) : "00:00:00";
    if (x.endDate != 0)
        f.xMaxD = DateText(x.endDate);
    else if (row.Stop != 0)
        f.xMaxD = DateText(std::floor(row.Stop) + 1);
    f.xMaxT = x.endTime != 0 ? TimeText(x.endTime) : "00:00:00";
    f.xDelta = RealToText(-20, -3, x.step);
    // RangesOf reads the unit as 0 minutes, 1 hours and 2 days; any other stored number becomes
    // hours.
    f.xDeltaSI = x.stepUnit >= 0 && x.stepUnit <= 2 ? x.stepUnit : 1;
    f.legendLeftRight = row.LegendPosition[0] == 1 ? 1 : 0;
    f.legendTopBottom = row.LegendPosition[1] == 1 ? 1 : 0;
    f.yMin = RealToText(-20, -5, row.YValues[4]);
    f.yMax = RealToText(-20, -5, row.YValues[5]);
    f.yDelta = RealToText(-20, -5, row.YValues[6]);
    f.yText = row.YTexts[2];
    // The right axis' fields are filled only when its upper limit is above 0. RangesOf later
    // decides from these texts whether there is a right axis.
    if (row.YValues[8] > 0) {
        f.y2Min = RealToText(-20, -5, row.YValues[7]);
        f.y2Max = RealToText(-20, -5, row.YValues[8]);
        f.y2Delta = RealToText(-20, -5, row.YValues[9]);
        f.y2Text = row.YTexts[3];
    }
    return f;
}

TGraphRanges RangesOf(const TGraphFields& f) {
    TGraphRanges r;
    r.xMin = DateTimeParse(Trim(f.xMinD + " " + f.xMinT));
    r.xMax = DateTimeParse(Trim(f.xMaxD + " " + f.xMaxT));
    // Times are in days, so the step is converted to days as well: 6 with unit 1 (hours) gives
    // 0.25. A step text without a number becomes 0, which leaves the x axis with the single tick
    // at its start.
    const double unit = f.xDeltaSI == 0 ? 1.0 / 1440 : f.xDeltaSI == 1 ? 1.0 / 24 : 1.0;
    const double step = TextToReal(f.xDelta);
    r.xStep = IsNoValue(step) ? 0 : step * unit;
    r.yMin = TextToReal(f.yMin);
    r.yMax = TextToReal(f.yMax);
    r.yStep = TextToReal(f.yDelta);
    // Both limits must be numbers for a right axis to exist. The step is not required, as the axis
    // then shows only its lowest tick.
    r.hasY2 = IsRealText(f.y2Min) && IsRealText(f.y2Max);
    if (r.hasY2) {
        r.y2Min = TextToReal(f.y2Min);
        r.y2Max = TextToReal(f.y2Max);
        r.y2Step = TextToReal(f.y2Delta);
    }
    return r;
}

// Maps vMin..vMax linearly onto from..to. With 0..10 onto -1600..-200 the value 5 gives 5 * 1400 /
// 10 - 1600 = -900. Values beyond the limits are extrapolated and not clamped, so callers have to
// test the result against the plot area themselves. `error` may be null and is written only on
// failure.
std::optional<int> ScaleToMm(double value, double vMin, double vMax, int from, int to, std::string* error) {
    if (vMax == vMin) {
        if (error)
            *error = "Division by zero";
        return std::nullopt;
    }
    const double r = (value - vMin) * (to - from) / (vMax - vMin) + from;
    // Converting a NaN, an infinity or a number beyond int's range to int is undefined in C++, so
    // these cases must leave before the cast.
    if (!std::isfinite(r) || r > std::numeric_limits<int>::max() || r < std::numeric_limits<int>::min()) {
        if (error)
            *error = "Invalid floating point operation";
        return std::nullopt;
    }
    return static_cast<int>(std::nearbyint(r)); // the default rounding mode rounds half to even
}

void SetupGraphPainter(QPainter& painter, double dpi) {
    // An inch is 254 units of 0.1 mm, so at 96 dpi a unit is about 0.378 pixels. scale()
    // multiplies into the transform already set; a second call on the same painter would scale
    // twice.
    const double s = dpi / 254.0;
    painter.scale(s, s);
}

TPageLayout SetupPageLayout(QSize client, QSizeF paperMm, QRectF printableMm) {
    TPageLayout l;
    // A paper without width or height would divide by zero below; the layout is then returned as
    // constructed.
    if (paperMm.width() <= 0 || paperMm.height() <= 0)
        return l;
    const double aspect = paperMm.width() / paperMm.height();
    const int w = client.width(), h = client.height();
    // Chooses the side that limits the sheet, with 35 pixels kept free above it. For a client of
    // 800 x 600 and paper of 210 x 297 mm, 790 / 565 is above the aspect of 0.707, so the height
    // decides: 555 high, 392 wide, left edge at 204. The test of h - 35 comes first to keep the
    // division away from zero and negative heights.
    if (h - 35 > 0 && static_cast<double>(w - 10) / (h - 35) >= aspect) {
        const int ph = h - 45;
        const int pw = static_cast<int>(std::lround(ph * aspect));
        l.paper = QRect((w - pw) / 2, 35, pw, ph);
    } else {
        const int pw = w - 20;
        const int ph = static_cast<int>(std::lround(pw / aspect));
        l.paper = QRect(10, (h - ph) / 2 + 8, pw, ph);
    }
    // The paper has kept its aspect, so one factor from mm to pixels serves both directions. The
    // printable area is taken as measured from the paper's top left corner.
    const double s = l.paper.width() / paperMm.width();
    l.printable = QRect(l.paper.left() + static_cast<int>(std::lround(printableMm.left() * s)),
                        l.paper.top() + static_cast<int>(std::lround(printableMm.top() * s)),
                        static_cast<int>(std::lround(printableMm.width() * s)),
                        static_cast<int>(std::lround(printableMm.height() * s)));
    return l;
}

// W and H are the page size in 0.1 mm. Without a row the frame, the footer, the x axis title and
// the axes the fields describe are still drawn; the row's texts, curves, legend and note are
// skipped. The painter's state is saved at the start and restored at the end, so an added early
// return would have to restore it too.
TGraphResult DrawGraph(QPainter& p, int W, int H, const TRow* row, const TGraphFields& fields,
                       const std::string& footer, const TGraphOptions& options) {
    TGraphResult result;
    TGraphCanvas cv(p);
    // Device pixels per 0.1 mm, taken from the transform the painter has now. Pen widths, pixel
    // columns and symbol spacing all depend on it, so the scale must be set before this call.
    const double pxPerUnit = std::abs(p.deviceTransform().m11());
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, std::max(1.0, pxPerUnit > 0 ? 1.0 / pxPerUnit : 1.0)));
    p.setBrush(Qt::white);
    p.setBackgroundMode(Qt::TransparentMode);

    // 6. Ranges, read from the fields at every drawing (needed first: the right axis' labels
    // decide where the plot area ends).
    const TGraphRanges r = RangesOf(fields);
    // A tick loop stops after this many ticks (a tiny step would otherwise stall the drawing).
    constexpr int kMaxTicks = 2000;
    // Produces the values valueAxis will label, only to measure them. Start, step and stop rule
    // must stay the same in both, or the room left for the right labels would not match what is
    // drawn.
    auto axisValues = [&](double vMin, double vMax, double step) {
        std::vector<double> values;
        if (IsNoValue(vMin) || IsNoValue(vMax))
            return values;
        double v = vMin;
        for (int n = 0; n < kMaxTicks; ++n) {
            values.push_back(v);
            if (IsNoValue(step) || !(step > 0))
                break;
            v += step;
            if (v > vMax)
                break;
        }
        return values;
    };
    // The right axis' labels and its title (from W - 120 on) must not meet: the plot area ends
    // further left when the labels are wide.
    double rightLabels = 0;
    if (r.hasY2)
        for (double v : axisValues(r.y2Min, r.y2Max, r.y2Step))
            rightLabels = std::max(rightLabels, TGraphCanvas::width(axisValueText(v), 30));
    // Labels start 35 right of the axis and need 15 of air before the title, while 80 are there
    // without a shift. Labels 90 wide therefore move the plot edge by 35 + 90 + 15 - 80 = 60; up
    // to a width of 30 nothing moves.
    const int rightShift = static_cast<int>(std::max(0.0, 35 + rightLabels + 15 - 80));

    // 1. Frame and plot area.
    const int plotLeft = 400, plotRight = W - 200 - rightShift, plotTop = -200, plotBottom = 400 - H;
    cv.rect(200, -200, W - 200, 200 - H);
    cv.rect(plotLeft, plotTop, plotRight, plotBottom);
    result.plotRight = plotRight;

    // 2.-5. Title, footer, axis titles.
    if (row != nullptr)
        cv.text(W / 2.0, -199, row->Name, 50, HAlign::Centre, VAlign::Bottom);
    cv.text(W - 200, 199 - H, footer, 20, HAlign::Right, VAlign::Top);
    cv.text(W / 2.0, 220 - H, LookupText("uGraphicWdw", "xAxeText", "date/time"), 50, HAlign::Centre,
            VAlign::Bottom, true);
    if (row != nullptr) {
        cv.text(201, -H / 2.0, row->YTexts[2], 50, HAlign::Centre, VAlign::Top, true, -90);
        if (!row->YTexts[3].empty())
            cv.text(W - 120, -H / 2.0, row->YTexts[3], 50, HAlign::Centre, VAlign::Top, true, -90);
    }

    // 7. x axis: a tick at every step; where the date labels would run into each other only every
    // k-th tick is labelled, k chosen from the label width and the tick distance.
    if (r.xMax != r.xMin) {
        const double labelWidth = TGraphCanvas::width(DateText(r.xMin), 30) + 30; // 3 mm apart
        int every = 1;
        if (r.xStep > 0) {
            // Example: 30 days in steps of one day across 2400 units put the ticks 80 apart;
            // labels of 180 plus 30 air need 210, so every third tick is labelled. The test for a
            // positive gap leaves `every` at 1 when the axis runs backwards.
            const double tickGap = r.xStep / (r.xMax - r.xMin) * (plotRight - plotLeft);
            if (tickGap > 0 && tickGap < labelWidth)
                every = static_cast<int>(std::ceil(labelWidth / tickGap));
        }
        result.xLabelEvery = every;
        double v = r.xMin;
        for (int n = 0; n < kMaxTicks; ++n) {
            const auto x = ScaleToMm(v, r.xMin, r.xMax, plotLeft, plotRight);
            if (!x)
                break;
            cv.line(*x, plotBottom, *x, plotBottom - 20);
            if (n % every == 0) {
                cv.line(*x, plotBottom, *x, plotBottom - 30); // a labelled tick is longer
                cv.text(*x, plotBottom - 40, DateText(v), 30, HAlign::Centre, VAlign::Top);
                cv.text(*x, plotBottom - 70, TimeText(v), 30, HAlign::Centre, VAlign::Top);
            }
            if (!(r.xStep > 0))
                break;
            v = r.xMin + (n + 1) * r.xStep; // no creeping sum over many ticks
            // The small tolerance keeps the tick at xMax when rounding puts it a trace beyond the
            // end.
            if (v > r.xMax + r.xStep * 1e-9)
                break;
        }
    }

    // 8. Value axes.
    auto valueAxis = [&](double vMin, double vMax, double step, int x, bool right) {
        if (IsNoValue(vMin) || IsNoValue(vMax))
            return;
        double v = vMin;
        for (int n = 0; n < kMaxTicks; ++n) {
            // With equal limits there is no position for the tick, so the axis ends without ticks
            // or labels.
            const auto y = ScaleToMm(v, vMin, vMax, plotBottom, plotTop);
            if (!y)
                break;
            cv.line(x, *y, right ? x + 20 : x - 20, *y);
            cv.text(right ? x + 35 : x - 35, *y - 20, axisValueText(v), 30,
                    right ? HAlign::Left : HAlign::Right, VAlign::Bottom);
            if (IsNoValue(step) || !(step > 0))
                break;
            v += step;
            if (v > vMax)
                break;
        }
    };
    valueAxis(r.yMin, r.yMax, r.yStep, plotLeft, false);
    if (r.hasY2)
        valueAxis(r.y2Min, r.y2Max, r.y2Step, plotRight, true);

    // 9. Curves.
    int legendColumns = 1;
    std::vector<TCurveRef> drawn;
    std::vector<TCurveRef> highlighted;
    std::set<int> highlightedCells;
    if (row != nullptr && r.xMax != r.xMin) {
        const TRowConversions& conv = rowConversions();
        // Slots count from 1 and index 0 of RTV is unused, so its size less one is the last slot
        // that can be read. An empty RTV gives -1, which is why the sizes below are taken with
        // max(0, ...).
        const int nSlots = std::min(row->iRTV, static_cast<int>(row->RTV.size()) - 1);
        const bool marks = RowHasMarks(*row);
        // The points of a curve that is not kept, computed at this drawing.
        std::vector<QPointF> freshPts;
        std::vector<int> freshSlots;
        freshPts.reserve(static_cast<size_t>(std::max(0, nSlots)));
        // The x of every slot once for all curves; kNoX marks a slot outside the plot area.
        constexpr int kNoX = std::numeric_limits<int>::min();
        std::vector<int> slotX(static_cast<size_t>(std::max(0, nSlots)) + 1, kNoX);
        std::vector<long long> slotColumn(slotX.size(), 0);
        for (int k = 1; k <= nSlots; ++k) {
            const auto x = ScaleToMm(row->RTV[static_cast<size_t>(k)].t, r.xMin, r.xMax, plotLeft, plotRight);
            if (x && *x >= plotLeft && *x <= plotRight) {
                slotX[static_cast<size_t>(k)] = *x;
                // Several positions can share a device column: at 0.4 pixels per unit x = 400, 401
                // and 402 all fall into column 160. The thinner reduces the points of such a
                // column to at most two.
                slotColumn[static_cast<size_t>(k)] = static_cast<long long>(std::floor(*x * pxPerUnit));
            }
        }
        std::string error;
        // The kept curves of this row and plot (a repaint draws what it kept; CurveCache.h).
        static thread_local TCurveCache cache;
        // Kept points are thinned and belong to the rows' own conversions, so a drawing without
        // thinning or with other conversions must not touch the cache. The cast finds out which
        // conversions are in force.
        const bool keep = options.thinOut && dynamic_cast<const TRowValueConversions*>(&conv) != nullptr;
        TCurveCache::TPlot* plot = keep ? &cache.plot({row, row->UniqueNr, plotLeft, plotRight, plotTop,
                                                       plotBottom, pxPerUnit, r.xMin, r.xMax},
                                                      *row, nSlots)
                                        : nullptr;
        for (const TCurveRef& c : drawOrder(*row)) {
            const TGraphStyle& s = CurveStyle(*row, c);
            if (!s.selected)
                continue;
            // Entered before any point is computed, so a selected curve with nothing inside the
            // plot area still appears in the legend.
            drawn.push_back(c);
            legendColumns = std::max(legendColumns, s.legendColumn);
            const bool right = s.axis == 2;
            const double yMin = right ? r.y2Min : r.yMin, yMax = right ? r.y2Max : r.yMax;
            // ScaleToMm inline for the many points; a failure goes through it again for the trace.
            const bool yScalable = yMax != yMin;
            bool traced = false;
            // The points of slots from..to; the first slot of each new pixel column and where its
            // points begin go to *resumeSlot and *resumeOut (the kept curves go on from there).
            auto addPoints = [&](int from, int to, TColumnThinner<QPointF>& thinner,
                                 std::vector<QPointF>& out, std::vector<int>& outSlots, int* resumeSlot,
                                 std::size_t* resumeOut) {
                long long column = 0;
                bool any = false;
                for (int k = from; k <= to; ++k) {
                    // A slot outside the x range is dropped before its value is converted; the
                    // line starts at the first slot inside and is not led to the plot's edge.
                    const int x = slotX[static_cast<size_t>(k)];
                    if (x == kNoX)
                        continue;
                    // Cell curves skip negative values.
                    const double value = CurveValue(*row, c, k, conv);
                    if (c.kind != TCurveKind::Special && (value < 0 || IsNoValue(value)))
                        continue;
                    // The same formula as in ScaleToMm, from plotBottom to plotTop; a change there
                    // has to be made here too. With equal limits the result is not finite, but
                    // yScalable is tested before it is used.
                    const double yr = (value - yMin) * (plotTop - plotBottom) / (yMax - yMin) + plotBottom;
                    std::optional<int> y;
                    if (yScalable && std::isfinite(yr) && yr <= std::numeric_limits<int>::max() &&
                        yr >= std::numeric_limits<int>::min())
                        y = static_cast<int>(std::nearbyint(yr));
                    else
                        y = ScaleToMm(value, yMin, yMax, plotBottom, plotTop, &error);
                    if (!y) {
                        // Traced once per curve and drawing: a series without values would
                        // otherwise write one pair of lines per slot at every repaint.
                        if (!traced) {
                            traced = true;
                            Trace("uGraphics",
                                  "P2mmY(" + RealToText(-20, -3, value) + ", " + IntToText(plotBottom) +
                                      ", " + IntToText(plotTop) + ") --> " + error,
                                  true);
                            Trace("uGraphics",
                                  "  rMinY" + RealToText(-20, 3, r.yMin) +
                                      ", rMaxY=" + RealToText(-20, 3, r.yMax) + ", rMinY2" +
                                      RealToText(-20, 3, r.y2Min) + ", rMaxY2=" + RealToText(-20, 3, r.y2Max),
                                  true);
                        }
                        continue;
                    }
                    // Points above or below the plot area are left out and not clipped, so the
                    // line joins the neighbours that remain.
                    if (*y > plotTop || *y < plotBottom)
                        continue;
                    const QPointF pt = TGraphCanvas::pt(x, *y);
                    // Here the thinner stays empty, so its flush after the loop adds nothing.
                    if (!options.thinOut) {
                        out.push_back(pt);
                        outSlots.push_back(k);
                        continue;
                    }
                    const long long col = slotColumn[static_cast<size_t>(k)];
                    // This must come before the size is noted below. When slot 10 opens a new
                    // column, add() first writes out the one or two points of the column before,
                    // so out.size() is then exactly where the new column's points will begin.
                    thinner.add(pt, pt.y(), k, col);
                    if (resumeSlot && (!any || col != column)) {
                        *resumeSlot = k;
                        *resumeOut = out.size();
                    }
                    any = true;
                    column = col;
                }
                // The last column is still held in the thinner and would be missing from the curve
                // without this.
                thinner.flush();
            };
            // An O2 curve of the rows' own conversions is kept between drawings (CurveCache.h).
            const std::vector<QPointF>* curvePts = &freshPts;
            const std::vector<int>* curveSlots = &freshSlots;
            if (keep && c.kind == TCurveKind::O2) {
                int kept = 0;
                TKeptCurve& kc = cache.curve(*plot, c, *row, yMin, yMax, nSlots, kept);
                // New slots may fall into the last pixel column and change its lowest or highest
                // point, so that column is cut off and thinned again. With 500 slots kept, the
                // last column begun at slot 497 and 503 slots now, 497 to 503 are run through and
                // the counts of 501 to 503 are noted. For a curve computed anew, resumeOut is 0
                // and everything goes. If all slots are kept, nothing is computed.
                if (kept < nSlots) {
                    kc.pts.resize(kc.resumeOut);
                    kc.ptSlots.resize(kc.resumeOut);
                    TColumnThinner<QPointF> thinner(kc.pts, &kc.ptSlots);
                    addPoints(kept > 0 ? kc.resumeSlot : 1, nSlots, thinner, kc.pts, kc.ptSlots,
                              &kc.resumeSlot, &kc.resumeOut);
                    TCurveCache::noteCounts(kc, *row, kept + 1, nSlots);
                }
                curvePts = &kc.pts;
                curveSlots = &kc.ptSlots;
            } else {
                freshPts.clear();
                freshSlots.clear();
                TColumnThinner<QPointF> thinner(freshPts, &freshSlots);
                addPoints(1, nSlots, thinner, freshPts, freshSlots, nullptr, nullptr);
            }
            const std::vector<QPointF>& pts = *curvePts;
            const std::vector<int>& ptSlots = *curveSlots;
            if (pts.empty())
                continue;
            result.pointsDrawn += static_cast<int>(pts.size());
            if (marks) {
                const std::vector<int> used = CurveCells(*row, c);
                const int firstMarked = FirstMarkedSlot(*row, used);
                // A mark later than the last point drawn has nothing on the page to highlight, so
                // such a curve gets neither band nor star.
                if (firstMarked > 0 && ptSlots.back() >= firstMarked) {
                    drawHighlight(p, pts, ptSlots, firstMarked, pxPerUnit);
                    highlighted.push_back(c);
                    highlightedCells.insert(used.begin(), used.end());
                }
            }
            const QPen pen = curvePen(s, pxPerUnit);
            // drawHighlight has set a pen of its own, so the curve's pen can only be set after it.
            p.setPen(pen);
            if (pts.size() > 1)
                p.drawPolyline(pts.data(), static_cast<int>(pts.size()));
            // Where points lie closer than a quarter of a symbol (0.5 mm, at least a device pixel)
            // along x, their symbols would only paint over each other: a dense curve gets one
            // symbol per 0.5 mm, a sparse one a symbol at every point.
            std::vector<QPointF> symbols;
            symbols.reserve(pts.size());
            const double minGap =
                options.thinOut ? std::max(5.0, pxPerUnit > 0 ? 1.0 / pxPerUnit : 0.0) : 0.0;
            // The far-off start value lets the first point always get its symbol. Without thinning
            // the gap is 0, the test never holds, and every point gets one.
            QPointF last(-1e12, -1e12);
            for (const QPointF& pt : pts) {
                if (std::abs(pt.x() - last.x()) < minGap)
                    continue;
                last = pt;
                symbols.push_back(pt);
            }
            drawSymbols(p, s.symbol, symbols, 10, pen.color(), pxPerUnit);
        }
    }
    result.legendColumns = legendColumns;

    // 11. Legend. A column with more entries than the plot area is high flows into further boxes
    // beside it; when the boxes would not fit across the plot area, all of them shrink.
    if (row != nullptr) {
        const bool legendRight = fields.legendLeftRight == 1;
        const bool legendBottom = fields.legendTopBottom == 1;
        std::vector<std::vector<TCurveRef>> columns;
        for (int column = 1; column <= legendColumns; ++column) {
            // Within a column the entries are grouped as O2, special, CO2, unlike the drawing
            // order. A column without entries is dropped, so if all curves are set to column 2
            // their box still stands at the edge.
            std::vector<TCurveRef> entries;
            for (TCurveKind kind : {TCurveKind::O2, TCurveKind::Special, TCurveKind::CO2})
                for (const TCurveRef& c : drawn)
                    if (c.kind == kind && CurveStyle(*row, c).legendColumn == column)
                        entries.push_back(c);
            if (!entries.empty())
                columns.push_back(std::move(entries));
        }
        const double plotHeight = plotTop - plotBottom, plotWidth = plotRight - plotLeft;
        double scale = 1;
        std::vector<std::vector<TCurveRef>> boxes;
        for (int attempt = 0; attempt < 12; ++attempt, scale *= 0.85) {
            // Example: a plot 1500 high and 1500 wide takes (1500 - 10) / 40 = 37 entries per box,
            // so 80 entries need three boxes, 1800 across. At scale 0.85 a box holds 43, and two
            // boxes of 510 fit. The boxes are rebuilt at each attempt because their capacity grows
            // as the scale falls.
            const int perBox = std::max(1, static_cast<int>((plotHeight - 10 * scale) / (40 * scale)));
            boxes.clear();
            for (const auto& entries : columns)
                for (size_t from = 0; from < entries.size(); from += static_cast<size_t>(perBox))
                    boxes.emplace_back(entries.begin() + static_cast<long>(from),
                                       entries.begin() +
                                           static_cast<long>(std::min(entries.size(), from + perBox)));
            // Shrinking ends at a scale of about 0.32, the first power of 0.85 below 0.35, even if
            // the boxes are still too wide together.
            if (boxes.size() * 600 * scale <= plotWidth || scale < 0.35)
                break;
        }
        const double pitch = 40 * scale, boxWidth = 600 * scale;
        const int textHeight = std::max(12, static_cast<int>(std::lround(30 * scale)));
        for (size_t b = 0; b < boxes.size(); ++b) {
            const auto& entries = boxes[b];
            // On the right the boxes are set from the edge inwards, so the first column is the
            // rightmost.
            const double left = legendRight ? plotRight - boxWidth * static_cast<double>(b + 1)
                                            : plotLeft + boxWidth * static_cast<double>(b);
            const double height = pitch * static_cast<double>(entries.size()) + 10 * scale;
            const double top = legendBottom ? plotBottom + height : plotTop;
            // The curves have left their own pen and an empty brush behind. The white fill has to
            // be set again, or the curves would show through the legend.
            p.setPen(QPen(Qt::black, std::max(1.0, pxPerUnit > 0 ? 1.0 / pxPerUnit : 1.0)));
            p.setBrush(Qt::white);
            cv.rect(left, top, left + boxWidth, top - height);
            // The name starts 100 from the box's left edge and keeps 10 free at the right, both
            // scaled. As the font is fixed-pitch, the width of one digit gives the number of
            // characters. The minimum of 4 leaves at least one character of the name after the
            // star and the ellipsis are taken off.
            const int nameChars =
                std::max(4, static_cast<int>((boxWidth - 110 * scale) /
                                             std::max(1.0, TGraphCanvas::width("0", textHeight))));
            for (size_t k = 0; k < entries.size(); ++k) {
                const TGraphStyle& s = CurveStyle(*row, entries[k]);
                const double y = top - pitch * static_cast<double>(k) - 20 * scale;
                const QPen pen = curvePen(s, pxPerUnit);
                p.setPen(pen);
                cv.line(left + 15 * scale, y, left + 65 * scale, y);
                drawSymbols(p, s.symbol, {TGraphCanvas::pt(left + 30 * scale, y)}, 10, pen.color(),
                            pxPerUnit);
                p.setPen(Qt::black);
                std::string name = CurveLegendName(*row, entries[k]);
                const bool marked =
                    std::find(highlighted.begin(), highlighted.end(), entries[k]) != highlighted.end();
                // Two characters are kept back for the " *" added below.
                const int chars = marked ? nameChars - 2 : nameChars;
                // Cut as a QString, since cutting the UTF-8 bytes could split a character. The
                // ellipsis takes the last place, so the length stays within `chars`.
                if (static_cast<int>(Utf8Length(name)) > chars)
                    name = QString::fromStdString(name).left(chars - 1).toStdString() + "\xE2\x80\xA6";
                if (marked)
                    name += " *";
                cv.text(left + 100 * scale, top - pitch * static_cast<double>(k) - 10 * scale, name,
                        textHeight, HAlign::Left, VAlign::Top);
            }
        }
        result.legendBoxes = static_cast<int>(boxes.size());
        result.legendScale = scale;
    }

    // 12. What the highlight means, above the title: cells, since when, why.
    result.highlightedCurves = static_cast<int>(highlighted.size());
    // The set has gathered the cells of all highlighted curves, so a cell shared by several of
    // them is named to MarksOfCells once, in ascending order.
    if (row != nullptr && !highlighted.empty()) {
        result.incompleteNote =
            "* " + HighlightedNote(MarksOfCells(
                       *row, std::vector<int>(highlightedCells.begin(), highlightedCells.end())));
        // Up to four lines in the margin above the title; a smaller font when they do not suffice.
        constexpr int kLines = 4;
        int height = 25;
        std::vector<std::string> lines;
        // Tries the heights 25, 22, 19, 16 and 13, wrapping anew each time because smaller
        // characters allow longer lines. What still exceeds four lines at 13 is cut off below and
        // ends in an ellipsis.
        for (;; height -= 3) {
            const double perChar = std::max(1.0, TGraphCanvas::width("0", height));
            lines = WrapWords(result.incompleteNote, std::max(10, static_cast<int>((W - 400) / perChar)));
            if (static_cast<int>(lines.size()) <= kLines || height <= 13)
                break;
        }
        if (static_cast<int>(lines.size()) > kLines) {
            lines.resize(kLines);
            lines.back() += "\xE2\x80\xA6";
        }
        p.setPen(Qt::black);
        // The line distance shrinks with the font: 30 at height 25, 15.6 at height 13. Four lines
        // at full size end at -135, still above the title's lower edge at -199.
        for (std::size_t k = 0; k < lines.size(); ++k)
            cv.text(200, -45 - 30.0 * static_cast<double>(k) * height / 25, lines[k], height, HAlign::Left,
                    VAlign::Bottom);
    }
    p.restore();
    return result;
}

} // namespace oxv
