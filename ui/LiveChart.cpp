/*
 * Plots the O2 and CO2 curves of one row against local time and keeps them current. showRow and
 * setRange choose what is shown and force a rebuild through refresh, which works in a fixed order:
 * rebuild copies the stored points under the rows lock and fills the series, updateRunning puts at
 * most one present value behind them, and autoscale fits the axes. The stored count in m_curves
 * marks where slot points end and the running point begins. Zooming or panning with the mouse sets
 * m_userZoom, which holds autoscale back until showRow or setRange clears it.
 */
#include "LiveChart.h"

#include "Cells.h"
#include "Conversions.h"
#include "GraphDraw.h"
#include "NumTools.h"
#include "PlantCommands.h"
#include "Row.h"
#include "SlotMarks.h"
#include "Texts.h"

#include <QButtonGroup>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace oxv::ui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Times are counted in days, so an hour is 1/24.
constexpr double kHour = 1.0 / 24;

} // namespace

// --- the view: zoom and pan with the mouse ---

void TLiveChartView::wheelEvent(QWheelEvent* event) {
    if (chart() == nullptr)
        return;
    // The two factors are inverse (1.25 * 0.8 = 1), so one step in and one step out give the old
    // range again.
    chart()->zoom(event->angleDelta().y() > 0 ? 1.25 : 0.8);
    emit userZoomed();
    event->accept();
}

// A pan is handled here without the base class, which would otherwise start its rubber band on
// Shift + left button.
void TLiveChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier))) {
        m_panning = true;
        m_last = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TLiveChartView::mouseMoveEvent(QMouseEvent* event) {
    if (m_panning && chart() != nullptr) {
        const QPointF d = event->position() - m_last;
        m_last = event->position();
        // The signs make the curves follow the pointer: dragging 10 pixels to the right scrolls
        // the visible range 10 pixels back in time. The y sign differs because widget coordinates
        // grow downwards and the axis upwards.
        chart()->scroll(-d.x(), d.y());
        emit userZoomed();
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void TLiveChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_panning) {
        m_panning = false;
        event->accept();
        return;
    }
    // The signal goes out after the base class has handled the release, so that a receiver finds
    // the axes already zoomed.
    const bool band = event->button() == Qt::LeftButton && rubberBand() != QChartView::NoRubberBand;
    QChartView::mouseReleaseEvent(event);
    if (band)
        emit userZoomed();
}

void TLiveChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    emit resetZoom();
    event->accept();
}

// --- the chart ---

QColor TLiveChart::curveColour(int k) {
    // Hues 137.5 degrees apart never repeat closely; brightness alternates every 12 curves.
    const int hue = static_cast<int>(std::fmod(k * 137.508, 360.0));
    const int value = (k / 12) % 2 == 0 ? 200 : 140;
    return QColor::fromHsv(hue, 220, value);
}

TLiveChart::TLiveChart(TPlantCommands& plant, QWidget* parent) : QWidget(parent), m_plant(plant) {
    setObjectName("LiveChart");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    m_caption = new QLabel(this);
    m_caption->setObjectName("lblLiveChart");
    bar->addWidget(m_caption, 1);
    m_rangeButtons = new QButtonGroup(this);
    const char* names[] = {"btnLive6h", "btnLive24h", "btnLiveAll"};
    const char* keys[] = {"LiveLast6h", "LiveLast24h", "LiveAll"};
    const char* captions[] = {"last 6 h", "last 24 h", "all"};
    // The button id is cast to TRange when clicked and back in setRange, so the order of the three
    // arrays has to match the values of TRange.
    for (int k = 0; k < 3; ++k) {
        auto* b = new QToolButton(this);
        b->setObjectName(names[k]);
        b->setText(q(LookupText("frmMain", keys[k], captions[k])));
        b->setCheckable(true);
        m_rangeButtons->addButton(b, k);
        bar->addWidget(b);
    }
    m_rangeButtons->button(static_cast<int>(m_range))->setChecked(true);
    // idClicked comes from clicks and not from setChecked, so setRange can check the button
    // without calling itself again.
    connect(m_rangeButtons, &QButtonGroup::idClicked, this,
            [this](int id) { setRange(static_cast<TRange>(id)); });
    layout->addLayout(bar);

    // The view created below takes ownership of the chart, and the chart owns each axis given to
    // addAxis, so none of them is deleted here.
    m_chart = new QChart;
    m_chart->setObjectName("LiveChartChart");
    m_chart->legend()->setAlignment(Qt::AlignRight);
    m_chart->legend()->setShowToolTips(true);
    QFont small = m_chart->legend()->font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1));
    m_chart->legend()->setFont(small);
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    m_x = new QDateTimeAxis;
    m_x->setFormat("dd.MM. hh:mm");
    m_x->setTickCount(7);
    m_chart->addAxis(m_x, Qt::AlignBottom);
    m_yO2 = new QValueAxis;
    m_yO2->setLabelFormat("%.4g");
    m_chart->addAxis(m_yO2, Qt::AlignLeft);
    m_yCO2 = new QValueAxis;
    m_yCO2->setLabelFormat("%.4g");
    m_yCO2->setTitleText("CO2 mg");
    m_chart->addAxis(m_yCO2, Qt::AlignRight);
    m_yCO2->setVisible(false);

    m_view = new TLiveChartView(m_chart, this);
    m_view->setObjectName("LiveChartView");
    m_view->setRenderHint(QPainter::Antialiasing, false);
    m_view->setRubberBand(QChartView::RectangleRubberBand);
    m_view->setMinimumHeight(160);
    connect(m_view, &TLiveChartView::userZoomed, this, [this] { m_userZoom = true; });
    // Choosing the present range again is enough for a reset: setRange clears m_userZoom and
    // refreshes even if the range is the same.
    connect(m_view, &TLiveChartView::resetZoom, this, [this] { setRange(m_range); });
    layout->addWidget(m_view, 1);
    caption();
}

// An unchanged selection returns early, so that repeated calls leave the user's zoom alone. An
// empty onlyCells shows the row's cells without a filter; otherwise it holds cell numbers, not
// positions in the row.
void TLiveChart::showRow(int uniqueNr, const std::vector<int>& onlyCells) {
    if (uniqueNr == m_uniqueNr && onlyCells == m_onlyCells)
        return;
    m_uniqueNr = uniqueNr;
    m_onlyCells = onlyCells;
    m_userZoom = false;
    // No stored build has -1 slots, so rebuild can't take its "unchanged" way out.
    m_builtSlots = -1;
    refresh();
}

void TLiveChart::setRange(TRange range) {
    m_range = range;
    m_userZoom = false;
    m_builtSlots = -1;
    if (QAbstractButton* b = m_rangeButtons->button(static_cast<int>(range)))
        b->setChecked(true);
    refresh();
}

// The pointer holds only until clearCurves deletes the series, which happens when the set of
// curves changes or the row goes; look it up again after a refresh.
QLineSeries* TLiveChart::series(int rowCell, TLiveQuantity quantity) const {
    for (const TCurve& c : m_curves)
        if (c.rowCell == rowCell && c.q == quantity)
            return c.series;
    return nullptr;
}

// Bands are deleted and made anew at every fresh build, even when the curves themselves stay, so
// this pointer lives shorter than one from series().
QLineSeries* TLiveChart::highlight(int rowCell) const {
    for (const auto& [cell, series] : m_highlights)
        if (cell == rowCell)
            return series;
    return nullptr;
}

// Besides returning the text it writes it to the label. It relies on the name, unit and marks note
// that rebuild stored, so rebuild calls it last.
std::string TLiveChart::caption() const {
    std::string text;
    if (m_uniqueNr == 0 || m_rowName.empty()) {
        text = LookupText("frmMain", "LiveNoRow", "Live chart: select a meas. series or cells");
    } else {
        text = FormatText("frmMain", "LiveCaption", "%s:  O2 (%s)", m_rowName, m_o2Unit);
        if (m_withCO2)
            text += LookupText("frmMain", "LiveCaptionCO2", ", CO2 (mg)");
        if (!m_marksNote.empty())
            text += "  -  " + m_marksNote;
    }
    m_caption->setText(q(text));
    return text;
}

// Counts from local midnight of the reference day, so refresh has to set m_dayRef and m_dayRefMs
// first. A time 0.25 days after m_dayRef lies 21600000 ms after it; earlier days give negative
// offsets.
qint64 TLiveChart::toMs(TDateTime t) const {
    return m_dayRefMs + std::llround((t - m_dayRef) * 86400000.0);
}

TDateTime TLiveChart::rangeStart(TDateTime lastSlot) const {
    // If the last slot is later than the clock, the window is counted back from that slot, which
    // therefore stays in view.
    const TDateTime now = std::max(CurrentTime(), lastSlot);
    switch (m_range) {
    case TRange::Hours6:
        return now - 6 * kHour;
    case TRange::Hours24:
        return now - 24 * kHour;
    case TRange::All:
        break;
    }
    // Zero stands for no lower limit; rebuild tests for it with from > 0.
    return 0;
}

void TLiveChart::clearCurves() {
    for (TCurve& c : m_curves) {
        // removeSeries hands ownership back to the caller, so the series has to be deleted here.
        m_chart->removeSeries(c.series);
        delete c.series;
    }
    m_curves.clear();
    // With m_curves already empty this only removes the old bands.
    rebuildHighlights({});
}

// A broad translucent band of the highlight colour over the incomplete part of each O2 curve.
void TLiveChart::rebuildHighlights(const std::vector<std::vector<TLivePoint>>& points) {
    for (auto& [cell, series] : m_highlights) {
        m_chart->removeSeries(series);
        delete series;
    }
    m_highlights.clear();
    // points[k] has to belong to m_curves[k]. A highlightFrom of 0 means that the curve has no
    // marked slot.
    for (std::size_t k = 0; k < m_curves.size() && k < points.size(); ++k) {
        const TCurve& c = m_curves[k];
        if (c.q != TLiveQuantity::O2 || c.highlightFrom <= 0)
            continue;
        QList<QPointF> pts;
        for (const TLivePoint& p : points[k])
            if (p.t >= c.highlightFrom)
                pts.append(QPointF(static_cast<qreal>(toMs(p.t)), p.v));
        if (pts.isEmpty())
            continue;
        auto* band = new QLineSeries;
        band->setName(c.series->name() + " *");
        QColor colour = IncompleteHighlight();
        colour.setAlpha(120);
        QPen pen(colour);
        pen.setWidthF(8);
        pen.setCapStyle(Qt::RoundCap);
        band->setPen(pen);
        band->replace(pts);
        // The series has to be in the chart before an axis can be attached or its legend markers
        // found.
        m_chart->addSeries(band);
        band->attachAxis(m_x);
        band->attachAxis(m_yO2);
        for (QLegendMarker* m : m_chart->legend()->markers(band))
            m->setVisible(false);
        m_highlights.emplace_back(c.rowCell, band);
    }
}

void TLiveChart::refresh() {
    // The day the time axis counts from: local midnight of today (so the axis shows local times).
    const TDateTime today = std::floor(CurrentTime());
    if (today != m_dayRef) {
        m_dayRef = today;
        const QDate d = QDate(1899, 12, 30).addDays(static_cast<qint64>(today));
        m_dayRefMs = QDateTime(d, QTime(0, 0)).toMSecsSinceEpoch();
        m_builtSlots = -1;
    }
    rebuild();
    updateRunning();
    // New points still arrive while the user is zoomed in; only the axis ranges stay as they are.
    if (!m_userZoom)
        autoscale();
}

// Works in two halves. The callback decides whether anything changed and copies the points; the
// code after it touches the chart without holding the lock. built stays NoRow if the callback
// isn't run or the row is a template, and the chart is then emptied.
void TLiveChart::rebuild() {
    const int width = std::max(100, m_view->width() > 0 ? m_view->width() : 800);
    std::vector<std::pair<TCurve, std::vector<TLivePoint>>> fresh;
    enum class TBuilt { NoRow, Unchanged, Fresh } built = TBuilt::NoRow;
    // The curves' points are taken from the row under the rows lock; the series are built after it.
    m_plant.readRow(m_uniqueNr, [&](const TRow& listed) {
        const TRow* row = &listed;
        if (row->isTemplate)
            return;
        // Slots count from 1, so a valid last slot needs nSlots >= 1 and an index inside RTV;
        // otherwise last is 0 and the clock alone sets the range.
        const int nSlots = row->iRTV;
        const TDateTime last = nSlots >= 1 && static_cast<std::size_t>(nSlots) < row->RTV.size()
                                   ? row->RTV[static_cast<std::size_t>(nSlots)].t
                                   : 0;
        const TDateTime from = rangeStart(last);
        std::vector<TDateTime> marks;
        for (int i = 1; i <= std::min(row->NrCells, kMaxRowCells); ++i)
            marks.push_back(row->RowCells[static_cast<std::size_t>(i)].incompleteFrom());
        // Stored curves change with a new slot, a new range start (the window moves by a minute), a
        // new width or marks that came or went (a queue read back completes slots already shown);
        // the running values are updated on their own.
        if (nSlots == m_builtSlots && width == m_builtWidth && std::fabs(from - m_builtFrom) < 1.0 / 1440 &&
            m_rowName == row->Name && marks == m_builtMarks) {
            built = TBuilt::Unchanged;
            return;
        }
        built = TBuilt::Fresh;
        m_builtSlots = nSlots;
        m_builtWidth = width;
        m_builtFrom = from;
        m_builtMarks = marks;
        std::vector<int> shownCells;
        m_rowName = row->Name;
        m_o2Unit = LiveO2Unit(*row);
        m_withCO2 = row->withCO2;
        m_amounts = row->RowMode == 1;
        const int n = std::min(row->NrCells, kMaxRowCells);
        // All O2 curves come before the CO2 curves, with the same cells in the same order; the
        // colour calculation below depends on it.
        for (TLiveQuantity quantity : {TLiveQuantity::O2, TLiveQuantity::CO2}) {
            if (quantity == TLiveQuantity::CO2 && !row->withCO2)
                break;
            for (int i = 1; i <= n; ++i) {
                const TRowCell& rc = row->RowCells[static_cast<std::size_t>(i)];
                if (rc.CellNr <= 0)
                    continue;
                if (!m_onlyCells.empty() &&
                    std::find(m_onlyCells.begin(), m_onlyCells.end(), rc.CellNr) == m_onlyCells.end())
                    continue;
                TCurve c;
                c.rowCell = i;
                c.cellNr = rc.CellNr;
                c.q = quantity;
                c.designation = rc.Designation;
                if (quantity == TLiveQuantity::O2) {
                    // Noted in the O2 pass only, so that a cell with two curves counts once in the
                    // marks note.
                    shownCells.push_back(i);
                    // From the slot before the first incomplete one: the line into it is short too.
                    const int first = FirstMarkedSlot(*row, {i});
                    // With slot 5 as the first marked one the band starts at slot 4; with slot 1
                    // it starts at slot 1, as there is none before it.
                    if (first > 0)
                        c.highlightFrom = row->RTV[static_cast<std::size_t>(std::max(1, first - 1))].t;
                }
                // "All" spreads the columns from the first slot on (not from day 0).
                const TDateTime firstShown = from > 0 || nSlots < 1 ? from : row->RTV[1].t;
                auto pts = LiveCurvePoints(*row, i, quantity, firstShown, 0, width);
                fresh.emplace_back(c, std::move(pts));
            }
        }
        m_marksNote = HighlightedNote(MarksOfCells(*row, shownCells));
    });
    // The old curves are removed only if there was something to show, so repeated refreshes
    // without a row leave the chart alone.
    if (built == TBuilt::NoRow) {
        const bool had = !m_curves.empty() || !m_rowName.empty();
        m_rowName.clear();
        if (had) {
            clearCurves();
            m_yCO2->setVisible(false);
        }
        m_builtSlots = 0;
        caption();
        return;
    }
    if (built == TBuilt::Unchanged)
        return;
    // The series are built outside the rows lock.
    const bool sameCurves =
        fresh.size() == m_curves.size() &&
        std::equal(fresh.begin(), fresh.end(), m_curves.begin(), [](const auto& f, const TCurve& c) {
            return f.first.rowCell == c.rowCell && f.first.q == c.q && f.first.cellNr == c.cellNr &&
                   f.first.designation == c.designation;
        });
    if (!sameCurves) {
        clearCurves();
        int k = 0;
        for (auto& f : fresh) {
            TCurve c = f.first;
            c.series = new QLineSeries;
            const int shown = TCells::shownNumber(c.cellNr);
            const QString name = c.q == TLiveQuantity::O2 ? QString("%1 %2").arg(shown).arg(q(c.designation))
                                                          : QString("%1 CO2").arg(shown);
            c.series->setName(name);
            // With four cells and CO2 there are 8 curves; curve 5 is the CO2 of the second cell
            // and takes colour 5 - 4 = 1, the same as that cell's O2 curve.
            QPen pen(curveColour(c.q == TLiveQuantity::O2 ? k : k - static_cast<int>(fresh.size()) / 2));
            pen.setWidthF(1.5);
            if (c.q == TLiveQuantity::CO2)
                pen.setStyle(Qt::DashLine);
            c.series->setPen(pen);
            m_chart->addSeries(c.series);
            c.series->attachAxis(m_x);
            c.series->attachAxis(c.q == TLiveQuantity::O2 ? m_yO2 : m_yCO2);
            m_curves.push_back(c);
            ++k;
        }
        // The CO2 curves share their cell's colour but are left out of the legend.
        for (const TCurve& c : m_curves)
            if (c.q == TLiveQuantity::CO2)
                for (QLegendMarker* m : m_chart->legend()->markers(c.series))
                    m->setVisible(false);
        // CO2 curves count too although they have no entry: 24 cells with both quantities still
        // show the legend, 25 do not.
        m_chart->legend()->setVisible(m_curves.size() <= 48);
    }
    std::vector<std::vector<TLivePoint>> points;
    for (std::size_t k = 0; k < m_curves.size(); ++k) {
        QList<QPointF> pts;
        pts.reserve(static_cast<qsizetype>(fresh[k].second.size()) + 1);
        for (const TLivePoint& p : fresh[k].second)
            pts.append(QPointF(static_cast<qreal>(toMs(p.t)), p.v));
        // Replacing the points also drops the running value of the last refresh. stored is the
        // number of slot points, and so the index at which updateRunning puts the new one.
        m_curves[k].stored = static_cast<int>(pts.size());
        m_curves[k].series->replace(pts);
        m_curves[k].highlightFrom = fresh[k].first.highlightFrom;
        // Moved only after the points were converted above; fresh[k] has no points from here on.
        points.push_back(std::move(fresh[k].second));
    }
    rebuildHighlights(points);
    m_yO2->setTitleText(q("O2 " + m_o2Unit));
    m_yCO2->setVisible(m_withCO2);
    caption();
}

// Needs stored as set by rebuild. A curve has either stored or stored + 1 points: with 120 stored,
// the first value is appended at index 120 and later ones replace it there.
void TLiveChart::updateRunning() {
    const TDateTime now = CurrentTime();
    const TCells& records = m_plant.cellRecords();
    for (TCurve& c : m_curves) {
        const TCell& cell = records[c.cellNr];
        double v = kNoReal;
        // The cell must still belong to this row and be running; otherwise v stays kNoReal and an
        // old running point is taken away below.
        if (cell.Owner.load() == m_uniqueNr && IsRunningCellState(cell.State.load())) {
            if (c.q == TLiveQuantity::O2)
                v = m_amounts ? records.O2_mg(c.cellNr) : records.O2_mgl(c.cellNr); // the axis' unit
            else
                v = CO2_ofCell(c.cellNr, cell.aiCO2.load(), cell.LF.load());
        }
        const int count = static_cast<int>(c.series->count());
        if (IsNoValue(v) || !std::isfinite(v)) {
            if (count > c.stored)
                c.series->removePoints(c.stored, count - c.stored);
            continue;
        }
        const QPointF p(static_cast<qreal>(toMs(now)), v);
        if (count > c.stored)
            c.series->replace(c.stored, p);
        else
            c.series->append(p);
    }
}

// Index 0 stands for the O2 axis and 1 for the CO2 axis. The first point seeds each minimum and
// maximum, so that the initial zeros don't count as data.
void TLiveChart::autoscale() {
    double xMin = 0, xMax = 0;
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    bool any[2] = {false, false};
    bool anyX = false;
    for (const TCurve& c : m_curves) {
        const int axis = c.q == TLiveQuantity::O2 ? 0 : 1;
        for (const QPointF& p : c.series->points()) {
            if (!anyX) {
                xMin = xMax = p.x();
                anyX = true;
            }
            xMin = std::min(xMin, p.x());
            xMax = std::max(xMax, p.x());
            if (!any[axis]) {
                lo[axis] = hi[axis] = p.y();
                any[axis] = true;
            }
            lo[axis] = std::min(lo[axis], p.y());
            hi[axis] = std::max(hi[axis], p.y());
        }
    }
    const double nowMs = static_cast<double>(toMs(CurrentTime()));
    // The fixed ranges end at the later of now and the last point, and reach back 6 or 24 hours.
    // "All" without a single point falls in here too and shows 24 hours.
    if (m_range != TRange::All || !anyX) {
        const double span = (m_range == TRange::Hours6 ? 6 : 24) * 3600000.0;
        xMax = std::max(nowMs, anyX ? xMax : nowMs);
        xMin = xMax - span;
    } else if (xMax - xMin < 600000.0) {
        xMax = xMin + 600000.0; // at least ten minutes wide
    }
    m_x->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(xMin)),
                  QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(xMax)));
    // Dates appear only when more than two days are shown.
    m_x->setFormat(xMax - xMin > 2 * 86400000.0 ? "dd.MM. hh:mm" : "hh:mm");
    QValueAxis* axes[] = {m_yO2, m_yCO2};
    for (int a = 0; a < 2; ++a) {
        // The lower end is never above zero. Values from 2 to 8 give 0 to 8.4 with the 5 %
        // headroom, which applyNiceNumbers then adjusts to round ticks; without data the axis
        // starts from 0 to 1.
        double l = any[a] ? std::min(0.0, lo[a]) : 0;
        double h = any[a] ? hi[a] : 1;
        // Keeps the range from being empty when all values are zero.
        if (h - l < 1e-9)
            h = l + 1;
        axes[a]->setRange(l, h + (h - l) * 0.05);
        axes[a]->applyNiceNumbers();
    }
}

} // namespace oxv::ui
