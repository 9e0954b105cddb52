// The main window's live chart (Qt Charts): the O2 values (unit of the row's mode) and, for rows
// with CO2, the CO2 values of one row's cells over time, with the running value of every running
// cell as the newest point. Autoscaled; "last 6 h", "last 24 h" and "all"; the mouse zooms (drag a
// range, wheel) and pans (middle button or Shift + drag); a double click goes back to the range.
// Runs in the GUI thread; it reads the row under the rows mutex, only to copy thinned points.
#pragma once

#include "LiveSeries.h"

#include <QChartView>
#include <QWidget>

#include <map>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QChart;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QValueAxis;

namespace oxv {
class TPlantCommands;
}

namespace oxv::ui {

// The chart view with the mouse gestures; any gesture tells the chart to stop following the range.
class TLiveChartView : public QChartView {
    Q_OBJECT
public:
    using QChartView::QChartView;
signals:
    void userZoomed();
    void resetZoom();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool m_panning = false;
    QPointF m_last;
};

class TLiveChart : public QWidget {
    Q_OBJECT
public:
    enum class TRange { Hours6 = 0, Hours24 = 1, All = 2 };

    // plant: the row shown and its cells' running values.
    explicit TLiveChart(TPlantCommands& plant, QWidget* parent = nullptr);

    // The row (UniqueNr, 0 none) and the physical cells of it to show (empty: all its cells).
    void showRow(int uniqueNr, const std::vector<int>& onlyCells = {});
    int shownRow() const { return m_uniqueNr; }
    // New stored slots, the running values and the scale; call it at every display refresh.
    void refresh();
    void setRange(TRange range);
    TRange range() const { return m_range; }

    // What is drawn (tests, benchmark).
    QChart* chart() const { return m_chart; }
    int curveCount() const { return static_cast<int>(m_curves.size()); }
    // The series of row cell `rowCell` (O2 or CO2), nullptr when not shown.
    QLineSeries* series(int rowCell, TLiveQuantity q) const;
    QValueAxis* o2Axis() const { return m_yO2; }
    QValueAxis* co2Axis() const { return m_yCO2; }
    QDateTimeAxis* timeAxis() const { return m_x; }
    std::string caption() const;
    // The highlight band under the incomplete part of row cell `rowCell`'s O2 curve (from the slot
    // before its first incomplete one), nullptr when the curve is complete.
    QLineSeries* highlight(int rowCell) const;
    int highlightCount() const { return static_cast<int>(m_highlights.size()); }

    // A distinct colour for the k-th curve (k from 0).
    static QColor curveColour(int k);

private:
    struct TCurve {
        int rowCell = 0;
        int cellNr = 0;
        std::string designation;
        TLiveQuantity q = TLiveQuantity::O2;
        QLineSeries* series = nullptr;
        int stored = 0;              // points from stored slots; a further one is the running value
        TDateTime highlightFrom = 0; // the incomplete part starts here (0: the curve is complete)
    };
    void rebuild();
    void updateRunning();
    void autoscale();
    void clearCurves();
    void rebuildHighlights(const std::vector<std::vector<TLivePoint>>& points);
    qint64 toMs(TDateTime t) const;
    TDateTime rangeStart(TDateTime lastSlot) const;

    TPlantCommands& m_plant;
    QChart* m_chart = nullptr;
    TLiveChartView* m_view = nullptr;
    QDateTimeAxis* m_x = nullptr;
    QValueAxis* m_yO2 = nullptr;
    QValueAxis* m_yCO2 = nullptr;
    QLabel* m_caption = nullptr;
    QButtonGroup* m_rangeButtons = nullptr;
    std::vector<TCurve> m_curves;
    std::vector<std::pair<int, QLineSeries*>> m_highlights; // by row cell
    std::string m_marksNote;                                // HighlightedNote of the shown cells' marks

    int m_uniqueNr = 0;
    std::vector<int> m_onlyCells;
    TRange m_range = TRange::Hours24;
    bool m_userZoom = false;
    bool m_withCO2 = false;
    bool m_amounts = false; // the series measures amounts (mg), else concentrations (mg/l)
    std::string m_rowName, m_o2Unit;
    // What the stored curves were built for; a change rebuilds them.
    int m_builtSlots = -1;
    int m_builtWidth = 0;
    TDateTime m_builtFrom = 0;
    std::vector<TDateTime> m_builtMarks; // the cells' marks the curves were built with
    TDateTime m_dayRef = 0;              // local midnight that toMs counts from
    qint64 m_dayRefMs = 0;
};

} // namespace oxv::ui
