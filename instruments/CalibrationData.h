// The EC71 calibration record of every cell and its storage in [EC71-CalibrationData].
// The program does not interpret these values: it stores what the meter reported and sends it back
// through the frame placeholders.
#pragma once

#include "IniFile.h"
#include "NumTools.h"

#include <array>
#include <mutex>
#include <string>

namespace oxv {

struct TCalibrationPoint {
    std::string tempSI;
    double temp = kNoReal;
    std::string tempsSI;
    double temps = kNoReal;
    std::string mesuraSI;
    double mesura = kNoReal;
    std::string ag1SI;
    double ag1 = kNoReal;
    double m = kNoReal;
    double b = kNoReal;

    // The ten fields joined by ";" (reals with a point, up to 15 decimals, empty for no value).
    std::string text() const;
    static TCalibrationPoint parse(std::string_view text);
    bool operator==(const TCalibrationPoint&) const = default;
};

struct TCalibrationRecord {
    std::array<TCalibrationPoint, 3> point; // points 1..3 at index 0..2
    std::string canRecSI;
    double canRec = kNoReal;
};

constexpr const char* kCalibrationSection = "EC71-CalibrationData";

// Records of the physical cells 1..kMaxCells. Written by the calibration procedure and the
// configuration load on the GUI thread while the EC71 cycle is paused; read by the cycle's frame
// placeholders. Copies are handed out under the mutex so that no reader sees half a text.
class TCalibrationTable {
public:
    TCalibrationRecord get(int cell) const;
    // False (and nothing stored) for a cell outside 1..kMaxCells.
    bool set(int cell, const TCalibrationRecord& r);
    bool setPoint(int cell, int point, const TCalibrationPoint& p);
    void clear();

    // Reads points 1..nPoints of cells 1..cells; a missing or empty entry takes cell 1's entry.
    void load(const TIniFile& ini, int cells, int nPoints);
    // Writes points 1..nPoints of cells 1..cells (and "-canRec" when nPoints is 2).
    void save(TIniFile& ini, int cells, int nPoints) const;

private:
    mutable std::mutex m_mutex;
    std::array<TCalibrationRecord, 121> m_records{};
};

TCalibrationTable& calibrationTable();

// Number of calibration points that fit the record: nPoints clipped to 0..3 (traced when clipped).
int UsableCalibrationPoints(int nPoints);

} // namespace oxv
