// The test report of a row (A4 portrait): the test's identification, sample data, cells and
// groups with ThOD and formula, the degradation curves and the temperature record, the OECD 301F
// verdicts each with the test's validity, every validity check, the figures per bottle, the AT4
// values, a block for the signatures and the raw oxygen values as an appendix; every page says
// "Page n of N", the program version, the data file with its checksum, when and by whom printed. Drawn with
// QPainter in tenths of a millimetre on any paged device (printer or PDF).
#pragma once

#include "PrintRow.h"
#include "RowVerdicts.h"

#include <QColor>
#include <QRectF>
#include <string>
#include <vector>

class QPagedPaintDevice;
class QPainter;

namespace oxv {

// Prints the report; returns the number of pages.
int PrintTestReport(QPagedPaintDevice& device, const TRow& row);

// Writes the report to an A4 PDF file; returns the pages. Throws TPrintError when the file
// cannot be written.
int TestReportToPdf(const std::string& fileName, const TRow& row);

// Draws the degradation graph into (x, y, w, h), painter units: group means solid, replicates
// thin, the 10 % and pass-level lines dashed, each group's 10-day window shaded.
void DrawDegradationGraph(QPainter& p, const QRectF& area, const TRowVerdicts& v, double fontHeight);

// Draws the case temperatures (degrees) over the test days into the area.
void DrawTemperatureGraph(QPainter& p, const QRectF& area, const std::vector<double>& days,
                          const std::vector<double>& temps, double xMax, double fontHeight);

// The colour of group g on the graph.
QColor GroupColour(std::size_t g);

} // namespace oxv
