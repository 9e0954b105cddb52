// The row printout and the row graph written to PDF files (A4), for headless use and tests.
#pragma once

#include "GraphDraw.h"
#include "PrintRow.h"

#include <string>

namespace oxv {

// Prints the row into a PDF file (A4 portrait, the whole page printable); returns the pages.
// Throws TPrintError when the file cannot be written.
int PrintRowToPdf(const std::string& fileName, const TRow& row, const TPrintChoice& choice);

// Draws the row's graph with `fields` into a PDF file (A4 landscape, 5 mm unprintable border).
// Throws TPrintError when the file cannot be written.
void GraphToPdf(const std::string& fileName, const TRow& row, const TGraphFields& fields,
                const std::string& footer);

// "[General] Title - [General] Version", the footer of graph printouts.
std::string GraphFooter(const std::string& title, const std::string& version);

} // namespace oxv
