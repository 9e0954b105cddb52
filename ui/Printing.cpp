/*
 * Keeps one printer for the windows and lets ChoosePrintTarget direct a printer to paper or to a
 * PDF file. Settings stay on the printer object between printouts, so a PDF choice lasts until the
 * format is set again.
 */
#include "Printing.h"

#include "Texts.h"

#include <QCoreApplication>
#include <QPrinter>

namespace oxv::ui {

namespace {
QPrinter* g_printer = nullptr;
// The printer goes with the application object, not after it with the static objects.
void deletePrinter() {
    delete g_printer;
    // Null again, so that a later mainPrinter() would create a new printer instead of returning
    // the deleted one.
    g_printer = nullptr;
}
} // namespace

QPrinter& mainPrinter() {
    if (g_printer == nullptr) {
        g_printer = new QPrinter(QPrinter::HighResolution);
        qAddPostRoutine(deletePrinter);
    }
    return *g_printer;
}

bool ChoosePrintTarget(QWidget* parent, TUiPrompts& prompts, QPrinter& printer) {
    switch (prompts.printDialog(parent, printer)) {
    case TPrintTarget::Cancel:
        return false;
    case TPrintTarget::Printer:
        return true;
    case TPrintTarget::PdfFile:
        break;
    }
    const auto file =
        prompts.saveFileName(parent, LookupText("frmMain", "PdfSaveDlgTitle", "Print to PDF file"),
                             "PDF file (*.pdf);;All files (*)", "pdf");
    if (!file)
        return false;
    // Set explicitly, because the operator may type a name with another suffix, which
    // TQtPrompts::saveFileName keeps.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(*file));
    return true;
}

} // namespace oxv::ui
