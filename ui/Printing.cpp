#include "Printing.h"

#include "Texts.h"

#include <QPrinter>

namespace oxv::ui {

QPrinter& mainPrinter() {
    static QPrinter printer(QPrinter::HighResolution);
    return printer;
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
    const auto file = prompts.saveFileName(parent, LookupText("frmMain", "PdfSaveDlgTitle", "Print to PDF file"),
                                           "PDF file (*.pdf);;All files (*)", "pdf");
    if (!file)
        return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(*file));
    return true;
}

} // namespace oxv::ui
