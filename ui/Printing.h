// The printer the windows share (the main window's printer set-up applies to every printout) and
// the print dialog that ends either on that printer or in a PDF file.
#pragma once

#include "Prompts.h"

class QPrinter;
class QWidget;

namespace oxv::ui {

// The shared printer (created at the first use, after the application object).
QPrinter& mainPrinter();

// Runs the print dialog; for a PDF file asks for its name and points the printer at it.
// False when the operator cancelled.
bool ChoosePrintTarget(QWidget* parent, TUiPrompts& prompts, QPrinter& printer);

} // namespace oxv::ui
