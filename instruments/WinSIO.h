// The serial port layer of the conductivity meters (POSIX termios). It never blocks waiting for
// data: a read takes only what the input queue already holds; the callers poll. Failures show only
// as an invalid handle, an empty text, a false success flag or a non-zero write result.
#pragma once

#include <string>
#include <string_view>

namespace oxv {

using TComHandle = int;
constexpr TComHandle kInvalidComHandle = -1;
// Longest text a read returns or a write sends.
constexpr std::size_t kComMaxText = 490;

// Pattern that maps "COM<n>" to a device path; "%d" is replaced by n - 1 ("/dev/ttyS%d" gives
// COM1 = /dev/ttyS0). Set from [Oxvina] COM_PathPattern at configuration load.
constexpr const char* kDefaultComPathPattern = "/dev/ttyS%d";
void SetComPathPattern(std::string_view pattern);
std::string ComPathPattern();

// The device path of a port name: "COM<n>" or a bare number through the pattern, a text starting
// with "/" as it is. Empty for anything else.
std::string ComDevicePath(std::string_view portName);
// The name com_Open is called with for a configured port field: "COM<n>" for a number, the path
// itself for a device path.
std::string ComPortName(std::string_view portField);

// "N", "O", "E" for the parity codes 0, 1, 2; empty for any other code.
std::string ComParityLetter(int parity);
// "baud=9600 parity=E data=8 stop=1"
std::string ComControlText(int baud, int dataBits, int stopBits, int parity);
// Parity letter of a port setting ('n', 'o', 'e') as code 0, 1, 2.
int ComParityCode(char letter);

TComHandle com_Open(std::string_view portName);
void com_Close(TComHandle h);
// Returns the outcome too (the layer itself only traces it).
bool com_Set(TComHandle h, int baud, int dataBits, int stopBits, int parity);
int com_InQue(TComHandle h);
void com_Flush(TComHandle h);
std::string com_Read(TComHandle h, bool& ok);
std::string com_Read_n(TComHandle h, int n);
// 0 when written, else the system error code.
int com_Write(TComHandle h, std::string_view text);

// Waits (real time) up to ms milliseconds until input is waiting on h, without reading it; true
// when some is. For answers on their way: the callers' own pauses run on the process clock.
bool com_WaitInput(TComHandle h, int ms);

// "OK" / "NotOK" for trace lines.
std::string OkText(bool ok);

} // namespace oxv
