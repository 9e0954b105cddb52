// The demo home: a home directory set up on the simulated 12-cell plant (two data devices, a case
// control, a CO2 device), with a live file and a language file holding the English state texts.
#pragma once

#include <string>

namespace oxv {

// Where the demo lives when no --home is given: $XDG_DATA_HOME/oxvina-demo, else
// ~/.local/share/oxvina-demo.
std::string DefaultDemoHome();

// Folder of the demo's plant and language files: "demo" next to the running program.
std::string DemoFilesDir();

// Sets up dir as a demo home from the files in filesDir unless it already holds a configuration
// file (then the home is reused as it is). False with an error text when a file cannot be written.
bool PrepareDemoHome(const std::string& dir, const std::string& filesDir, std::string* error);

// After start-up on a demo home without any row: creates and starts the series "Demo sludge" on all
// 12 cells (one slot a minute for 14 days), so the window shows counting cells at once. Returns the
// row's UniqueNr, 0 when the home already had rows.
int StartDemoRow();

} // namespace oxv
