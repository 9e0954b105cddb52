// [ExportOptions] settings kept beside TConfig: csvBOM (the CSV file starts with a UTF-8
// byte-order mark, default on). Written when the configuration is loaded (GUI thread or the tool's
// main thread), read when a file is exported; an atomic keeps the reads whole.
#pragma once

#include <atomic>

namespace oxv {

struct TExportSettings {
    std::atomic<bool> csvBOM{true};
};

TExportSettings& exportSettings();

} // namespace oxv
