// One EC71 multi-channel conductivity meter: its port, cell range and frame table; placeholder
// filling, frame sends with acknowledgement, answer blocks, attribute values and the meter's
// initialisation sequence. The measuring cycle and the calibration drive it.
#pragma once

#include "Clock.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"
#include "WinSIO.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>

namespace oxv {

constexpr int kMaxFrames = 40;
constexpr int kMaxFrameLines = 50;
constexpr int kEC71FrameSections = 24;
// Upper bound in real time of one acknowledgement wait, beside the poll count
// EC71_sendFrameLine_nMax, so that a silent meter cannot hold a tick for long.
constexpr int kEC71AckTimeLimitMs = 2000;

constexpr char kSTX = 2, kETX = 3, kACK = 6, kNAK = 21;

// Section names of the 24 frames, slots 1..24 in this order.
extern const std::array<const char*, kEC71FrameSections> kEC71FrameSectionNames;

struct TFrame {
    std::string Name;
    std::array<std::string, kMaxFrameLines> lines{}; // lines 1..50 at index 0..49
    int nLines = 0;
    std::string EndString;
    std::string Keywords;
};

class TEC71 {
public:
    TEC71() = default;
    TEC71(const TEC71&) = delete;
    TEC71& operator=(const TEC71&) = delete;

    // Port, cell range, calibration values and offline limit from the configuration.
    void configure(const TPortSetting& port, int firstCell, int lastCell,
                   const std::array<double, 3>& calValues, int maxOfflineCount);
    // Frames 1..24 from their sections; slots 25..40 stay empty.
    void loadFrames(const TIniFile& ini);

    // "EC71 [" label "]": trace category of this meter.
    std::string sDev() const { return "EC71 [" + label + "]"; }

    // Slot 1..40 of the frame with this Name, or -1.
    int getFrameIndexByName(std::string_view name) const;
    std::string substitutePlaceholders(std::string_view line, int cell) const;
    // 0 acknowledged, -1 not.
    int sendFrameLine(int frame, int k, TComHandle port);
    int sendFrame(int frame, TComHandle port);
    // By name; an unknown name fails without touching the port.
    int sendFrame(std::string_view name, TComHandle port);
    std::string readChunk(TComHandle port, bool& blockEnd);
    bool readFrame(std::string_view endText, TComHandle port, std::string& text);
    static std::string getValue(std::string_view text, std::string_view name);
    // 0 initialised, 1 frames acknowledged but device data not read, -1 a frame failed.
    int InitDevice(bool withCalibration, TComHandle port);

    // Opens the configured port and sets its line; the handle is kept in `handle`.
    bool openPort();
    void closePort();

    // Settings (written at configuration load on the GUI thread, before the cycles start).
    std::string portField = "1"; // port number, or a device path
    int baud = 9600, dataBits = 8, stopBits = 1, parity = 0;
    int firstCell = 0, lastCell = 0;
    std::string label = "-";
    std::array<double, 3> calValue{12.88, 111.8, kNoReal};
    int maxOfflineCount = 2;
    std::array<TFrame, kMaxFrames> frames{};

    // Run-time state: written by the EC71 cycle (timer thread) or, while it is paused, by start-up
    // and calibration on the GUI thread; flags and counters read by the device check and the
    // main window, hence atomics; texts behind a mutex.
    std::atomic<TComHandle> handle{kInvalidComHandle};
    std::atomic<TDateTime> lastOpenTime{0};
    std::atomic<bool> initialised{false};
    std::atomic<bool> onlineReported{false};
    std::atomic<bool> nakSeen{false};
    std::atomic<int> offlineCount{0};
    // Set when a re-initialisation failed: the meter is out of use, the cycle skips its cells and
    // measures the other meters' cells, and from this time on it tries the meter again. 0 while
    // the meter is in use.
    std::atomic<TDateTime> retryAt{0};
    // The cell the cycle was at when the meter failed (named by the loss message).
    std::atomic<int> lostAtCell{0};
    std::string SerialNr, modEqu, vEquip; // written by InitDevice only

    void setStatusText(std::string text);
    std::string statusText() const;

private:
    mutable std::mutex m_statusMutex; // guards m_statusText (timer thread writes, GUI reads)
    std::string m_statusText;
};

// The configured meters, 1..kMaxEC71 (index 0..2), and how many are configured.
std::array<TEC71, kMaxEC71>& ec71Meters();
int EC71Count();
void SetEC71Count(int n);
TEC71& EC71Meter(int nr); // nr 1..3; out of range gives meter 1

// Meter number for a physical cell: 1 with one meter or outside 1..cells; else the first meter
// whose range holds the cell, and 1 when none does.
int EC71_meterForCell(int cell);

// Fills the meters from config() and the frame sections of ini (the configuration-load hook).
void LoadEC71Meters(const TIniFile& ini);

} // namespace oxv
