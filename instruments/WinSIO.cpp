/*
 * Maps a port name to a device path and drives the opened terminal in raw, non-blocking mode. A
 * caller goes from com_Open through com_Set to com_Write and the read calls; the reads ask
 * com_InQue how much is waiting and fetch it through readWaiting. A handle is the bare descriptor,
 * and a negative one is turned away before it reaches the system. The path pattern is the one
 * piece of state kept here and is touched only under its mutex; the handles carry no lock of their
 * own.
 */
#include "WinSIO.h"

#include "LockRules.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Trace.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace oxv {

namespace {

std::mutex g_patternMutex; // guards g_pattern: set at configuration load, read by every opener
std::string g_pattern = kDefaultComPathPattern;

void trace(std::string_view text) {
    Trace("RS232", text, dbg().bDebug_RS232.load());
}

bool speedOf(int baud, speed_t& out) {
    struct Entry {
        int baud;
        speed_t speed;
    };
    static constexpr Entry table[] = {{300, B300},     {600, B600},       {1200, B1200},    {2400, B2400},
                                      {4800, B4800},   {9600, B9600},     {19200, B19200},  {38400, B38400},
                                      {57600, B57600}, {115200, B115200}, {230400, B230400}};
    for (const auto& e : table)
        if (e.baud == baud) {
            out = e.speed;
            return true;
        }
    return false;
}

bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

void SetComPathPattern(std::string_view pattern) {
    std::lock_guard lock(g_patternMutex);
    g_pattern = pattern.empty() ? std::string(kDefaultComPathPattern) : std::string(pattern);
}

// Hands out a copy made under the lock, so a later SetComPathPattern cannot change the text a
// caller is still using.
std::string ComPathPattern() {
    std::lock_guard lock(g_patternMutex);
    return g_pattern;
}

// With the default pattern "COM3" is cut to "3" and becomes /dev/ttyS2. An empty result stands for
// every rejected name, and com_Open then skips the open.
std::string ComDevicePath(std::string_view portName) {
    const std::string name = Trim(portName);
    if (!name.empty() && name[0] == '/')
        return name;
    std::string digits = name;
    // A bare "COM" keeps its letters and so fails the digit test below.
    if (name.size() > 3 && SameText(name.substr(0, 3), "COM"))
        digits = name.substr(3);
    // At most four digits keep the number at 9999 or below, well inside int.
    if (!allDigits(digits) || digits.size() > 4)
        return std::string();
    // "COM0" is refused after this, since n - 1 would put -1 into the path.
    const int n = TextToInt(digits);
    if (n < 1)
        return std::string();
    std::string pattern = ComPathPattern();
    // Without the placeholder every port number would lead to the same device.
    if (pattern.find("%d") == std::string::npos)
        return std::string();
    return ReplaceAll(pattern, "%d", std::to_string(n - 1));
}

std::string ComPortName(std::string_view portField) {
    const std::string f = Trim(portField);
    if (!f.empty() && f[0] == '/')
        return f;
    return "COM" + f;
}

std::string ComParityLetter(int parity) {
    switch (parity) {
    case 0:
        return "N";
    case 1:
        return "O";
    case 2:
        return "E";
    default:
        return std::string();
    }
}

int ComParityCode(char letter) {
    switch (letter) {
    case 'o':
    case 'O':
        return 1;
    case 'e':
    case 'E':
        return 2;
    default:
        return 0;
    }
}

std::string ComControlText(int baud, int dataBits, int stopBits, int parity) {
    return "baud=" + std::to_string(baud) + " parity=" + ComParityLetter(parity) +
           " data=" + std::to_string(dataBits) + " stop=" + std::to_string(stopBits);
}

std::string OkText(bool ok) {
    return ok ? "OK" : "NotOK";
}

TComHandle com_Open(std::string_view portName) {
    trace("com_Open(COMx:=" + std::string(portName) + ")");
    TComHandle h = kInvalidComHandle;
    const std::string path = ComDevicePath(portName);
    if (!path.empty()) {
        // An existing device only (no O_CREAT), never our controlling terminal, never blocking.
        h = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (h >= 0 && !::isatty(h)) {
            // A configured path that is no terminal (a plain file, say) is refused.
            ::close(h);
            h = kInvalidComHandle;
        }
        if (h >= 0 && ::ioctl(h, TIOCEXCL) != 0) {
            // Exclusive use is a wish, not a requirement (pseudo-terminals may refuse it).
        }
    }
    if (h < 0)
        h = kInvalidComHandle;
    trace("com_Open: hCOM:=" + std::to_string(h));
    return h;
}

// The caller's own copy of h keeps its value and must not be used again: the system may give the
// same number to the next file opened.
void com_Close(TComHandle h) {
    trace("com_Close(hCOM:=" + std::to_string(h) + ")");
    if (h >= 0)
        ::close(h);
}

bool com_Set(TComHandle h, int baud, int dataBits, int stopBits, int parity) {
    trace("com_Set(hCOM:=" + std::to_string(h) + ", Baud:=" + std::to_string(baud) +
          ", Parity:=" + ComParityLetter(parity) + ", DataBits:=" + std::to_string(dataBits) +
          ", StopBits:=" + std::to_string(stopBits) + ")");
    bool ok = false;
    int err = 0;
    termios tio{};
    speed_t speed{};
    if (h < 0) {
        err = EBADF;
    } else if (::tcgetattr(h, &tio) != 0) {
        err = errno;
    } else if (!speedOf(baud, speed) || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2) ||
               ComParityLetter(parity).empty()) {
        // Like the device-control parser, an invalid setting leaves the port as it was.
        err = EINVAL;
    } else {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        // cfmakeraw leaves CS8 set, and the size is a field of several bits: adding CS7 to it
        // would still read as CS8, so the field is cleared first.
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag |= dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
        if (stopBits == 2)
            tio.c_cflag |= CSTOPB;
        if (parity == 1)
            tio.c_cflag |= PARENB | PARODD;
        else if (parity == 2)
            tio.c_cflag |= PARENB;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        // TCSANOW does not wait for pending output; text that must leave with the old settings
        // needs com_Flush first.
        ok = ::tcsetattr(h, TCSANOW, &tio) == 0;
        if (!ok)
            err = errno;
    }
    trace("com_Set: SetCommState returns " + OkText(ok) + ", GetLastError=" + std::to_string(err));
    return ok;
}

bool com_WaitInput(TComHandle h, int ms) {
    if (h < 0)
        return false;
    // poll takes a negative time as no limit, so it is raised to 0. A timeout, an interrupted wait
    // and a hang-up without data all give false.
    pollfd p{h, POLLIN, 0};
    return ::poll(&p, 1, ms < 0 ? 0 : ms) > 0 && (p.revents & POLLIN) != 0;
}

int com_InQue(TComHandle h) {
    if (h < 0)
        return 0;
    int n = 0;
    if (::ioctl(h, FIONREAD, &n) != 0)
        return 0;
    return n;
}

void com_Flush(TComHandle h) {
    if (h >= 0)
        ::tcdrain(h);
}

namespace {

// Reads exactly n bytes that are known to wait; false on a read error.
bool readWaiting(TComHandle h, std::size_t n, std::string& out) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(h, out.data() + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            // End of file, an empty queue or a real error: stop and keep what came so far.
            break;
        }
    }
    out.resize(got);
    return got == n;
}

} // namespace

std::string com_Read(TComHandle h, bool& ok) {
    // ok stays true when nothing is waiting; false means a bad handle or a read that came up
    // short.
    ok = true;
    const int n = com_InQue(h);
    std::string data;
    if (h < 0) {
        ok = false;
    } else if (n > 0) {
        ok = readWaiting(h, static_cast<std::size_t>(n), data);
    }
    trace("com_Read: ReadFile: rc=" + std::to_string(data.size()) + ", returns " + OkText(ok));
    // The bytes past the limit have already left the queue: with 600 waiting, 490 are returned and
    // 110 are gone.
    if (data.size() > kComMaxText)
        data.resize(kComMaxText);
    if (!data.empty())
        trace("com_Read: data read =*" + ShowControlChars(data) + "*");
    return data;
}

std::string com_Read_n(TComHandle h, int n) {
    // All or nothing: with 7 bytes waiting and n at 10 the result is empty and the 7 stay queued.
    if (h < 0 || n <= 0 || com_InQue(h) < n)
        return std::string();
    std::string data;
    const bool ok = readWaiting(h, static_cast<std::size_t>(n), data);
    trace("com_Read_n: ReadFile: rc=" + std::to_string(data.size()) + ", returns " + OkText(ok));
    if (data.size() > kComMaxText)
        data.resize(kComMaxText);
    if (!data.empty())
        trace("com_Read_n: data read =*" + ShowControlChars(data) + "*");
    return data;
}

int com_Write(TComHandle h, std::string_view text) {
    NoteDeviceIo("com_Write");
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    if (text.size() > kComMaxText)
        text = text.substr(0, kComMaxText);
    int err = 0;
    std::size_t done = 0;
    if (h < 0) {
        err = EBADF;
    } else {
        // One logical write; the port is non-blocking, so wait for room when the driver is full.
        while (done < text.size()) {
            const ssize_t r = ::write(h, text.data() + done, text.size() - done);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
            } else if (r < 0 && errno == EINTR) {
                continue;
            } else if (r < 0 && errno == EAGAIN) {
                pollfd p{h, POLLOUT, 0};
                // Each wait for room lasts at most a second and starts afresh after progress, so a
                // slow port may take longer in total.
                if (::poll(&p, 1, 1000) <= 0) {
                    err = EAGAIN;
                    break;
                }
            } else {
                // A write of 0 bytes leaves errno unset, so EIO stands in and the loop cannot
                // spin.
                err = r < 0 ? errno : EIO;
                break;
            }
        }
    }
    trace("com_Write: data written=*" + std::string(text) + "*, rc/GetLastError=" + std::to_string(done) +
          "/" + std::to_string(err));
    // On an error the first part may already be on its way; only the trace tells how much, and
    // sending the text again would repeat it.
    return err;
}

} // namespace oxv
