/*
 * Writes a row's text printout or its graph into an A4 PDF at 600 dpi. Both entry points open the
 * target once for writing as a probe, then build a QPdfWriter with page layout and title. From
 * there PrintRow opens its own painter on the writer, while GraphToPdf opens the painter itself,
 * prepares it with SetupGraphPainter and passes it to DrawGraph.
 */
#include "PdfOutput.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>

namespace oxv {

namespace {

constexpr int kPdfResolution = 600;

// The write-only open creates the file or empties an existing one, so the old content is lost even
// if a later step throws.
void checkWritable(const std::string& fileName) {
    QFile f(QString::fromStdString(fileName));
    if (!f.open(QIODevice::WriteOnly))
        throw TPrintError("The file [" + fileName + "] cannot be written: " + f.errorString().toStdString());
}

} // namespace

int PrintRowToPdf(const std::string& fileName, const TRow& row, const TPrintChoice& choice) {
    checkWritable(fileName);
    QPdfWriter pdf(QString::fromStdString(fileName));
    pdf.setResolution(kPdfResolution);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                  QPageLayout::Millimeter));
    pdf.setTitle(QString::fromStdString(row.Name));
    pdf.setCreator("Oxvina");
    return PrintRow(pdf, row, choice);
}

void GraphToPdf(const std::string& fileName, const TRow& row, const TGraphFields& fields,
                const std::string& footer) {
    checkWritable(fileName);
    QPdfWriter pdf(QString::fromStdString(fileName));
    pdf.setResolution(kPdfResolution);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(5, 5, 5, 5),
                                  QPageLayout::Millimeter));
    pdf.setTitle(QString::fromStdString(row.Name));
    pdf.setCreator("Oxvina");
    const QRectF mm = pdf.pageLayout().paintRect(QPageLayout::Millimeter);
    QPainter p;
    if (!p.begin(&pdf))
        throw TPrintError("The file [" + fileName + "] cannot be written.");
    SetupGraphPainter(p, kPdfResolution);
    // DrawGraph gets tenths of a millimetre: 297 x 210 mm less 5 mm per side becomes 2870 x 2000.
    DrawGraph(p, static_cast<int>(std::lround(mm.width())) * 10,
              static_cast<int>(std::lround(mm.height())) * 10, &row, fields, footer);
    p.end();
}

std::string GraphFooter(const std::string& title, const std::string& version) {
    return title + " - " + version;
}

} // namespace oxv
