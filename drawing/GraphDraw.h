// The graph of a row drawn in tenths of a millimetre: frame, plot area, title, footer, axis titles,
// the x axis with date and time, the left and right value axes, the selected curves with their
// styles, colours and symbols, and the legend. The same code draws the preview, the printout,
// PDF files and images.
#pragma once

#include "GraphCurves.h"
#include "Row.h"

#include <QColor>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace oxv {

// The graph page's axis fields as the operator typed them (read again at every drawing).
struct TGraphFields {
    std::string xMinD, xMinT, xMaxD, xMaxT, xDelta;
    int xDeltaSI = 1; // 0 min, 1 h, 2 d
    std::string yMin, yMax, yDelta, yText;
    std::string y2Min, y2Max, y2Delta, y2Text;
    int legendLeftRight = 0; // 0 left, 1 right
    int legendTopBottom = 0; // 0 top, 1 bottom
};

// The fields as the graph page loads them from the row (grRowChange).
TGraphFields FieldsFromRow(const TRow& row);

// The ranges the fields describe; the right axis only when both of its ends are numbers.
struct TGraphRanges {
    double xMin = 0, xMax = 0, xStep = 0; // days
    double yMin = kNoReal, yMax = kNoReal, yStep = kNoReal;
    bool hasY2 = false;
    double y2Min = kNoReal, y2Max = kNoReal, y2Step = kNoReal;
};
TGraphRanges RangesOf(const TGraphFields& fields);

// x: Round((x - xmin) x (right - left) / (xmax - xmin) + left), rounded half to even.
// nullopt when the result cannot be computed or does not fit in 32 bits.
std::optional<int> ScaleToMm(double value, double vMin, double vMax, int from, int to,
                             std::string* error = nullptr);

struct TGraphOptions {
    // Draw only the lowest and highest point of each device pixel column of a curve, and symbols
    // at least 0.5 mm apart along x. Off: every point and symbol, the reference for benchmarks.
    bool thinOut = true;
};

struct TGraphResult {
    int legendColumns = 1;  // number of legend columns used
    int legendBoxes = 0;    // boxes drawn: a long column flows into several
    double legendScale = 1; // below 1 when the boxes had to shrink to fit across the plot area
    int xLabelEvery = 1;    // every k-th x tick carries its date and time (labels never overlap)
    int plotRight = 0;      // right edge of the plot area (moves left for wide right-axis labels)
    int pointsDrawn = 0;    // curve points that reached the painter (for the benchmark)
    // Curves whose incomplete part (from their first incomplete slot on, SlotMarks.h) was drawn
    // over a highlight band; their legend names end in " *" and the note above the frame says why.
    int highlightedCurves = 0;
    std::string incompleteNote;
};

// The row cells whose slots a curve's values come from (for its incomplete part): its own cell,
// the cells of its group's evaluation, the reference cells; none for CO2.
std::vector<int> CurveCells(const TRow& row, const TCurveRef& curve);

// Draws the graph. The painter maps its logical unit to 0.1 mm with (0, 0) at the top-left corner
// of the printable area and y pointing down (see SetupGraphPainter); W and H are 10 x the
// printable width and height in millimetres. row may be null: then only the frame, the footer and
// the axes are drawn. footer is "[General] Title - [General] Version".
TGraphResult DrawGraph(QPainter& painter, int W, int H, const TRow* row, const TGraphFields& fields,
                       const std::string& footer, const TGraphOptions& options = {});

// The highlight of values from incomplete slots (SlotMarks.h) wherever they are shown: the data
// window's cells, the curves of the graphs, the workbooks' fill (xlsx::kHighlightRgb).
QColor IncompleteHighlight();

// A text broken at blanks into lines of at most `width` characters (code points); a longer word
// stands on a line of its own. Continuation lines start with `indent`.
std::vector<std::string> WrapWords(const std::string& text, int width, const std::string& indent = "  ");

// Scales the painter so that one logical unit is 0.1 mm on a device of `dpi` dots per inch.
void SetupGraphPainter(QPainter& painter, double dpi);

// The preview window's page layout (SetupPage): the paper shape fitted into the client area and
// the printable area placed on it, in client pixels.
struct TPageLayout {
    QRect paper;
    QRect printable;
};
TPageLayout SetupPageLayout(QSize client, QSizeF paperMm, QRectF printableMm);

} // namespace oxv
