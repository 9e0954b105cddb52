// The controller's state as JSON documents, for the web status and the MQTT publisher. Every
// function copies what it needs: cells from their atomics, rows under the rows mutex (held only
// while copying, never across I/O), messages under the message list's own mutex, the configuration
// through readConfig() (the caller's TConfigReadScope on the web and MQTT threads). Nothing here
// writes to the controller.
#pragma once

#include "Clock.h"
#include "NumTools.h"

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oxv {

class TOxvina;
class TRow;

// What the status documents read besides the process-wide cells, rows and messages.
struct TStatusSources {
    TOxvina* oxvina = nullptr; // the hardware object (devices, alarm); may be null
    std::string dataRoot;      // folder whose free space the status reports
    // Clock time of the last completed tick (0 = none yet); written by the tick's observer.
    const std::atomic<TDateTime>* lastPoll = nullptr;
    // The MQTT publisher's state (TMqttPublisher::statusJson); empty when publishing is off.
    std::function<QJsonObject()> mqttStatus;
};

// Which slot values a client asks for (the values= parameter: a comma list of raw, o2mg, o2mgl,
// co2mg, tlf; empty = raw,o2mg).
struct TSlotValues {
    bool raw = true;
    bool o2mg = true;
    bool o2mgl = false;
    bool co2mg = false;
    bool tlf = false;
    // False with the unknown name in *bad.
    static std::optional<TSlotValues> parse(const std::string& text, std::string* bad);
};

// ISO 8601 local time ("2024-03-01T12:00:00") of a day number; empty for 0.
QString IsoTime(TDateTime t);

// "unreadQueues" lists the data devices whose impulses are not all in the slots yet (their queue
// is still to be read), from the marks of the rows' cells: device, name, cells, the marked cells
// and since when.
QJsonObject StatusJson(const TStatusSources& sources, const std::string& version);
QJsonObject CellsJson(const TStatusSources& sources);
QJsonObject RowsJson();
// nullopt when no row (templates excluded) has this UniqueNr.
std::optional<QJsonObject> RowJson(int uniqueNr);
// The unit and meaning of every value field of the cells and slots documents ("o2mg": mg O2, ...):
// {"o2mg":{"unit":"mg","text":"oxygen consumed, mg O2"}, ...}.
QJsonObject FieldUnits();
// What a reader of a row's slots needs besides the values: name, mode, interval, CO2, its cells
// with designation and volume, and the fields with their units. nullopt when there is no such row.
std::optional<QJsonObject> RowMetaJson(int uniqueNr);

struct TSlotPage {
    int from = 1; // first slot asked for (1-based)
    int to = 0;   // last slot asked for (0 = up to the row's last)
    // Page size: a larger range is cut and "next" says where to go on. It is lowered further so that
    // a page copies at most kMaxPageValues cell values while holding the rows mutex.
    int maxSlots = 500;
    static constexpr int kMaxPageValues = 24000;
};
std::optional<QJsonObject> SlotsJson(int uniqueNr, const TSlotPage& page, const TSlotValues& values);
// One slot of a row as copied under the rows mutex; turned into JSON after the mutex is released.
struct TSlotData {
    struct Cell {
        int cell = 0;
        int o2 = kNoInt, lf = kNoInt;
        double o2mg = kNoReal, o2mgl = kNoReal, co2mg = kNoReal, tlf = kNoReal;
        // The O2 values (o2, o2mg, o2mgl) may be short: "pending" (its data device's queue is not
        // read yet) or "lost" since `incompleteSince`; empty when complete (SlotMarks.h).
        std::string incomplete;
        TDateTime incompleteSince = 0;
    };
    int uniqueNr = 0;
    int slot = 0;
    TDateTime time = 0;
    int temperature = kNoInt; // tenths of a degree
    std::vector<Cell> cells;
};
// The caller holds the rows mutex.
TSlotData CopySlot(const TRow& row, int k, const TSlotValues& values);
QJsonObject SlotJson(const TSlotData& slot, const TSlotValues& values);
// The newest messages first, at most limit.
QJsonObject MessagesJson(int limit);

} // namespace oxv
