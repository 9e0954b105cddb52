// Settings that the row commands of oxvina-tool read from a home's configuration, key by key, so
// that the home's files are never rewritten by a tool.
#pragma once

#include "Home.h"
#include "Row.h"

#include <memory>
#include <string>

namespace oxv::tool {

// Date-time format, row defaults, data root, CO2 path and every cell's analogue calibration;
// language texts; numbers in row texts with a point.
void ReadRowSettings(const THome& home);
// The row settings plus the export options and the workbook templates.
void ReadReportSettings(const THome& home);
// A relative path of the configuration is taken as relative to the home directory.
std::string InHome(const std::string& homeDir, const std::string& path);
// The started row with this UniqueNr with its time table, read without writing anything; null
// with the reason in `why` (no row file, unknown row, template, never started).
std::unique_ptr<TRow> LoadStartedRow(const std::string& homeDir, int uniqueNr, std::string& why);

} // namespace oxv::tool
