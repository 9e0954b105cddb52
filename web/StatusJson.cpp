/*
 * Builds the JSON documents on the controller's status, its cells, rows, stored slots and
 * messages. Live data is copied under the rows mutex wherever rows are read, while device handles,
 * error codes and cell counters are read as atomics. Small helpers give values one form
 * throughout: a missing number or time becomes null, and a time carries its UTC offset. Slots take
 * two steps, CopySlot from the row under the lock and SlotJson from the copy after it, so that a
 * long page does not hold up the other users of the rows.
 */
#include "StatusJson.h"

#include "Cells.h"
#include "Config.h"
#include "Conversions.h"
#include "Messages.h"
#include "Oxvina.h"
#include "Row.h"
#include "RowList.h"
#include "SlotMarks.h"

#include <QDateTime>
#include <QJsonValue>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

namespace oxv {

namespace {

QJsonValue number(double v) {
    // JSON has no NaN or infinity, so these become null together with the program's own no-value
    // mark.
    if (IsNoValue(v) || !std::isfinite(v))
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(v);
}

QJsonValue integer(int v) {
    return v == kNoInt ? QJsonValue(QJsonValue::Null) : QJsonValue(v);
}

QJsonValue text(const std::string& s) {
    return QJsonValue(QString::fromStdString(s));
}

QJsonValue time(TDateTime t) {
    const QString s = IsoTime(t);
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

// The row (not a template) with this UniqueNr; the caller holds the rows mutex.
TRow* findRow(int uniqueNr) {
    // A template counts as not found, so the row documents answer nullopt for it just as for an
    // unknown number. The pointer is for use within the caller's lock.
    TRow* row = rows().FindByUniqueNr(uniqueNr);
    return row && !row->isTemplate ? row : nullptr;
}

std::string reasonName(TMarkReason r) {
    // Any other reason gives "", which SlotJson takes to mean that the slot is complete.
    return r == TMarkReason::Pending ? "pending" : r == TMarkReason::Lost ? "lost" : "";
}

// The data devices whose cells carry a pending mark in a row (their queue is still to be read):
// the marks are copied under the rows mutex; the device list's entries are written only while
// the devices are loaded.
QJsonArray unreadQueues(TOxvina& ox) {
    // The earliest pending mark of each physical cell, over every row.
    std::map<int, TDateTime> pending;
    {
        // The lock covers just the copying of the marks; the device list is walked after its
        // release.
        std::lock_guard lock(rows().mutex());
        for (const TRow* row : rows().all()) {
            if (!row || row->isTemplate)
                continue;
            // Row cells count from 1. The bound keeps a larger NrCells from reading past the
            // array.
            for (int i = 1; i <= std::min(row->NrCells, kMaxRowCells); ++i) {
                const TRowCell& rc = row->RowCells[static_cast<std::size_t>(i)];
                if (rc.IncompleteSince <= 0)
                    continue;
                // try_emplace leaves an existing entry alone, so a later row replaces it only with
                // an earlier time: marks at 45000.5 and 45000.25 for the same cell leave 45000.25.
                auto [it, fresh] = pending.try_emplace(rc.CellNr, rc.IncompleteSince);
                if (!fresh && rc.IncompleteSince < it->second)
                    it->second = rc.IncompleteSince;
            }
        }
    }
    QJsonArray list;
    const usb::TOXVDeviceList& devices = ox.devices();
    for (int n = 1; n <= devices.nDevices(); ++n) {
        const usb::TOXVDeviceListEntry& d = devices.device(n);
        // Without both ends of its cell range a device cannot be matched with marks.
        if (d.Type != usb::dtData || d.physCellNr_From == kNoInt || d.physCellNr_To == kNoInt)
            continue;
        QJsonArray marked;
        TDateTime since = 0;
        for (int cell = d.physCellNr_From; cell <= d.physCellNr_To; ++cell) {
            const auto found = pending.find(cell);
            if (found == pending.end())
                continue;
            const TDateTime cellSince = found->second;
            marked.append(TCells::shownNumber(cell));
            // since is 0 until the first marked cell sets it, then the smallest time wins.
            if (since <= 0 || cellSince < since)
                since = cellSince;
        }
        // A device without marked cells is left out of the list altogether.
        if (marked.isEmpty())
            continue;
        const int a = TCells::shownNumber(d.physCellNr_From), b = TCells::shownNumber(d.physCellNr_To);
        QJsonObject o;
        o["device"] = n;
        o["name"] = text(d.logName);
        // One cell is written as "7", a range as "1-12", both in shown numbers.
        o["cells"] = text(a == b ? IntToText(a) : IntToText(a) + "-" + IntToText(b));
        o["incompleteCells"] = marked;
        o["since"] = time(since);
        list.append(o);
    }
    return list;
}

// An open handle is not enough: a device with a recorded error code counts as offline as well.
bool deviceOnline(const usb::TOXVDeviceListEntry& d) {
    // The handle and the error code are atomics; the rest of the entry is written only while the
    // devices are loaded.
    return d.FTHandle.load() != usb::kNoHandle && d.errorCode.load() == 0;
}

// The data device that measures a cell (0 when none).
int dataDeviceOfCell(const usb::TOXVDeviceList& devices, int cell) {
    // Devices count from 1, which leaves 0 free for "none". Should ranges overlap, the first
    // device in the list wins.
    for (int n = 1; n <= devices.nDevices(); ++n) {
        const usb::TOXVDeviceListEntry& d = devices.device(n);
        if (d.Type == usb::dtData && d.physCellNr_From != kNoInt && d.containsPhysCell(cell))
            return n;
    }
    return 0;
}

// A state text of a row or a cell ("<long>  (<short>)") as the page shows it: the long text, the
// short one after it only where it says more ("running", not "running  (running)").
std::string stateCaption(const std::string& text) {
    // The search runs from the end, so brackets earlier in the long text stay part of it.
    const auto open = text.rfind("  (");
    if (open == std::string::npos || text.back() != ')')
        return text;
    const std::string longText = text.substr(0, open);
    // Skips the two spaces and the bracket (3) and drops the closing bracket (4 in all). "running
    // (running)" has 18 characters with the gap at 7, so the short text is 18 - 7 - 4 = 7
    // characters long.
    const std::string shortText = text.substr(open + 3, text.size() - open - 4);
    if (longText.empty())
        return shortText;
    // A short text that merely begins the long one says nothing new either: "stopped early
    // (stopped)" is shown as "stopped early".
    return longText == shortText || longText.rfind(shortText, 0) == 0 ? longText : text;
}

// The part that the list of rows and the single row have in common. It reads the live row, so the
// caller holds the rows mutex, as RowsJson and RowJson do.
QJsonObject rowSummary(const TRow& row) {
    QJsonObject o;
    o["uniqueNr"] = row.UniqueNr;
    o["name"] = text(row.Name);
    o["state"] = row.State;
    o["stateText"] = text(stateCaption(row.RowStateText()));
    o["active"] = row.bActive;
    o["created"] = time(row.Created);
    // Start and Stop stand in as long as realStart and realStop are not set (0 or less).
    o["start"] = time(row.realStart > 0 ? row.realStart : row.Start);
    o["stop"] = time(row.realStop > 0 ? row.realStop : row.Stop);
    o["cellCount"] = row.NrCells;
    o["slotCount"] = row.iRTV;
    o["storedSlots"] = row.iRTV_lastSaved;
    o["incomplete"] = RowHasMarks(row);
    return o;
}

} // namespace

std::optional<TSlotValues> TSlotValues::parse(const std::string& list, std::string* bad) {
    TSlotValues v;
    // An empty list means the default selection of TSlotValues, not an empty one.
    if (list.empty())
        return v;
    // With names given, the defaults are switched off first, so that exactly the named values are
    // chosen.
    v = TSlotValues{false, false, false, false, false};
    std::size_t start = 0;
    // The "<=" lets a trailing comma yield one more, empty name: "raw," gives "raw" and then "",
    // which is refused like an unknown name.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        if (name == "raw")
            v.raw = true;
        else if (name == "o2mg")
            v.o2mg = true;
        else if (name == "o2mgl")
            v.o2mgl = true;
        else if (name == "co2mg")
            v.co2mg = true;
        else if (name == "tlf")
            v.tlf = true;
        else {
            // The caller may pass null when it does not want the refused name.
            if (bad)
                *bad = name;
            return std::nullopt;
        }
        start = comma + 1;
    }
    return v;
}

QString IsoTime(TDateTime t) {
    // The empty string is the sign for "no time"; the helper time() turns it into null.
    if (t == 0 || IsNoValue(t) || !std::isfinite(t))
        return {};
    // Local time with its offset from UTC, so that a reader elsewhere (or in the hour that comes
    // twice in autumn) knows the instant: "2024-03-05T12:00:03+01:00". The day number is a local
    // wall-clock time: date and time of day are taken as they are (adding its milliseconds to the
    // 1899 epoch would shift every time of the summer by the daylight-saving hour).
    // The C library's time-zone state (tzset, mktime) is shared by every thread that converts a
    // local time; the web and MQTT threads convert theirs under one lock.
    static std::mutex zoneMutex;
    const std::lock_guard lock(zoneMutex);
    // t counts days from 30 December 1899. Rounding to whole milliseconds keeps a fraction that is
    // slightly off from showing one second too early: 45356.5 gives noon on 5 March 2024.
    const qint64 ms = std::llround(t * 86400000.0);
    // Rounds down for negative times too, so that the rest of the day stays within 0 to 86399999.
    // For t = -0.25, ms is -21600000, day becomes -1 and the rest 64800000, which is 18:00.
    const qint64 day = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    const QDateTime local(QDate(1899, 12, 30).addDays(day),
                          QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms - day * 86400000)));
    // Qt::ISODate writes no offset for a plain local time, so the time is first converted to one
    // with a fixed offset.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

QJsonObject StatusJson(const TStatusSources& sources, const std::string& version) {
    QJsonObject o;
    o["program"] = "OxvinaNT";
    o["version"] = text(version);
    o["time"] = time(clock().now());
    QJsonArray devices;
    QJsonArray problems; // what keeps the controller from measuring everything, for the page's banner
    int online = 0, offline = 0;
    // The controller may be absent. The other branch then fills the same keys with neutral values,
    // so readers find them in either case.
    if (TOxvina* ox = sources.oxvina) {
        const usb::TOXVDeviceList& list = ox->devices();
        for (int n = 1; n <= list.nDevices(); ++n) {
            const usb::TOXVDeviceListEntry& d = list.device(n);
            const bool isOnline = deviceOnline(d);
            (isOnline ? online : offline)++;
            QJsonObject dev;
            dev["device"] = n;
            dev["type"] = text(usb::DeviceTypeText(d.Type));
            dev["name"] = text(d.logName.empty() ? d.SerialNr : d.logName);
            dev["serial"] = text(d.SerialNr);
            dev["online"] = isOnline;
            dev["errorCode"] = d.errorCode.load();
            dev["errors"] = d.usbErrorCount.load();
            devices.append(dev);
            if (!isOnline) {
                std::string what = "device " + (d.logName.empty() ? d.SerialNr : d.logName) + " (" +
                                   usb::DeviceTypeText(d.Type) + ", " + d.SerialNr + ") offline";
                // Only a data device with a known range costs cells their measurement; the text
                // then ends like ": cells 1-12 not measured".
                if (d.Type == usb::dtData && d.physCellNr_From != kNoInt && d.physCellNr_To != kNoInt) {
                    const int a = TCells::shownNumber(d.physCellNr_From),
                              b = TCells::shownNumber(d.physCellNr_To);
                    what += ": cells " + (a == b ? IntToText(a) : IntToText(a) + "-" + IntToText(b)) +
                            " not measured";
                }
                problems.append(text(what));
            }
        }
        o["alarm"] = ox->alarmRaised();
        o["alarmText"] = text(ox->alarmText());
        o["tankLow"] = ox->tankLow();
        // A double holds the tick number exactly up to 2^53.
        o["tick"] = static_cast<double>(ox->tickNumber());
        o["unreadQueues"] = unreadQueues(*ox);
    } else {
        o["alarm"] = false;
        o["alarmText"] = "";
        o["tankLow"] = false;
        o["tick"] = 0;
        o["unreadQueues"] = QJsonArray();
    }
    o["devicesOnline"] = online;
    o["devicesOffline"] = offline;
    o["devices"] = devices;
    // Without a source for the last poll the time is 0, which is treated like "no tick yet".
    const TDateTime lastPoll = sources.lastPoll ? sources.lastPoll->load() : 0;
    o["lastPoll"] = time(lastPoll);
    // Days times 86400 are seconds. A clock set back would make the age negative, hence the lower
    // bound of 0; the -1 is not written out, because the next statement tests lastPoll again.
    const double pollAge = lastPoll > 0 ? std::max(0.0, (clock().now() - lastPoll) * 86400.0) : -1;
    o["lastPollAgeSec"] =
        lastPoll > 0 ? QJsonValue(std::round(pollAge * 10) / 10) : QJsonValue(QJsonValue::Null);
    // The tick runs every mmTimerInt ms; ten of them missed means nothing is measured now.
    const double staleAfter = std::max(30.0, 10.0 * readConfig().mmTimerInt / 1000.0);
    if (lastPoll > 0 && pollAge > staleAfter)
        problems.append(text("no measurement since " + DateTimeText(lastPoll)));
    QJsonObject disk;
    std::error_code ec;
    if (!sources.dataRoot.empty()) {
        // The overload with an error code does not throw for a failed query; disk then stays an
        // empty object and the document is still delivered.
        const auto space = std::filesystem::space(sources.dataRoot, ec);
        if (!ec) {
            disk["freeBytes"] = static_cast<double>(space.available);
            disk["totalBytes"] = static_cast<double>(space.capacity);
        }
    }
    o["disk"] = disk;
    if (o["alarm"].toBool())
        problems.append("alarm: " + o["alarmText"].toString());
    if (sources.mqttStatus) {
        const QJsonObject mqtt = sources.mqttStatus();
        // Other states, such as publishing switched off, do not count as a problem.
        if (mqtt["state"].toString() == "failing")
            problems.append("MQTT publishing stopped: " + mqtt["reason"].toString());
        o["mqtt"] = mqtt;
    } else {
        QJsonObject off;
        off["enabled"] = false;
        o["mqtt"] = off;
    }
    o["problems"] = problems;
    // Health is nothing but an empty problem list, so each check that can append to it has to
    // stand above this point.
    o["healthy"] = problems.isEmpty();
    {
        std::lock_guard lock(rows().mutex());
        o["runningRows"] = rows().CountRunning();
    }
    return o;
}

QJsonObject CellsJson(const TStatusSources& sources) {
    QJsonArray list;
    // A configured number outside the range cannot make the loop index beyond the cells.
    const int n = std::clamp(readConfig().Cells, 0, kCellCount);
    // The conversions look up the cell's row in the row registry: under the rows mutex, which is
    // held only for these reads of memory.
    std::lock_guard lock(rows().mutex());
    TCells& all = cells();
    for (int cell = 1; cell <= n; ++cell) {
        const TCell& c = all[cell];
        QJsonObject o;
        // State and owner are loaded once, so that the number, the text, "measured" and the row
        // within one object agree even when the cell changes meanwhile.
        const int state = c.State.load();
        const int owner = c.Owner.load();
        o["cell"] = cell;
        o["shown"] = TCells::shownNumber(cell);
        o["state"] = state;
        o["stateText"] = text(stateCaption(StateText(state)));
        o["row"] = owner;
        o["count"] = c.Count.load();
        o["o2mg"] = number(all.O2_mg(cell));
        o["o2mgl"] = number(all.O2_mgl(cell));
        // The CO2 value is converted only for a cell flagged for it; for others null says that
        // there is none, which a 0 would not.
        o["co2mg"] = c.withCO2.load() ? number(CO2_ofCell(cell, c.aiCO2.load(), c.LF.load()))
                                      : QJsonValue(QJsonValue::Null);
        double temperature = kNoReal;
        // Null in both device fields marks a cell that no data device covers, as distinct from
        // false for one whose device is offline.
        o["device"] = QJsonValue(QJsonValue::Null);
        o["deviceOnline"] = QJsonValue(QJsonValue::Null);
        o["measured"] = state == cs_Running;
        if (TOxvina* ox = sources.oxvina) {
            const usb::TOXVDeviceList& devices = ox->devices();
            if (const int dd = dataDeviceOfCell(devices, cell)) {
                const usb::TOXVDeviceListEntry& d = devices.device(dd);
                const bool up = deviceOnline(d);
                o["device"] = text(d.logName.empty() ? d.SerialNr : d.logName);
                o["deviceOnline"] = up;
                // A cell of a device that does not answer is not measured now, whatever its state says.
                o["measured"] = state == cs_Running && up;
            }
            // The temperature comes from the device of the cell's case, not from its data device.
            // With no such device, or with its handle closed, kNoReal remains and is written as
            // null.
            const int caseNr = devices.caseOfCell(cell);
            const int d = caseNr > 0 ? devices.caseDeviceOfCase(caseNr, false) : 0;
            if (d > 0 && devices.device(d).FTHandle.load() != usb::kNoHandle)
                temperature = devices.device(d).temperature.load();
        }
        o["temperature"] = number(temperature);
        // Owner 0 means that the cell belongs to no row. The registry may also find none, and both
        // cases give an empty designation.
        if (const TRow* row = owner != 0 ? rowRegistry().find(owner) : nullptr) {
            const int slot = row->SlotOfCell(cell);
            o["designation"] =
                slot > 0 ? text(row->RowCells[static_cast<std::size_t>(slot)].Designation) : "";
        } else {
            o["designation"] = "";
        }
        list.append(o);
    }
    QJsonObject o;
    o["cells"] = list;
    o["units"] = FieldUnits();
    return o;
}

QJsonObject RowsJson() {
    QJsonArray list;
    {
        // The summaries are complete copies, so the lock can end before the document is put
        // together.
        std::lock_guard lock(rows().mutex());
        for (TRow* row : rows().all())
            if (row && !row->isTemplate)
                list.append(rowSummary(*row));
    }
    QJsonObject o;
    o["rows"] = list;
    return o;
}

std::optional<QJsonObject> RowJson(int uniqueNr) {
    // Held to the end, because the whole document is read from the live row.
    std::lock_guard lock(rows().mutex());
    const TRow* row = findRow(uniqueNr);
    if (!row)
        return std::nullopt;
    QJsonObject o = rowSummary(*row);
    o["interval"] = text(row->IntervalText());
    o["duration"] = text(row->DurationText());
    o["mode"] = text(row->RowModeText());
    o["withCO2"] = row->withCO2;
    o["tact"] = row->Tact;
    o["sampleDate"] = text(row->SampleDate);
    o["analyst"] = text(row->SampleAnalytiker);
    QJsonArray comments;
    // Starts at 1: element 0 is left out of the document.
    for (std::size_t i = 1; i < row->Comment.size(); ++i)
        comments.append(text(row->Comment[i]));
    o["comments"] = comments;
    QJsonArray cellList;
    for (int i = 1; i <= std::min(row->NrCells, kMaxRowCells); ++i) {
        const TRowCell& rc = row->RowCells[static_cast<std::size_t>(i)];
        QJsonObject c;
        c["slot"] = i;
        c["cell"] = rc.CellNr;
        c["designation"] = text(rc.Designation);
        c["state"] = rc.State;
        c["stateText"] = text(stateCaption(StateText(rc.State)));
        c["mode"] = rc.Mode;
        c["volume"] = number(rc.Vol);
        c["ts"] = number(rc.TS);
        c["start"] = time(rc.Start);
        c["stop"] = time(rc.Stop);
        // Both times are null for a cell that carries no such mark.
        c["pendingSince"] = time(rc.IncompleteSince);
        c["lostSince"] = time(rc.LostSince);
        cellList.append(c);
    }
    o["cells"] = cellList;
    return o;
}

QJsonObject FieldUnits() {
    struct Field {
        const char* name;
        const char* unit;
        const char* text;
    };
    // The names are the keys used in the cell and slot documents, so a field renamed there has to
    // be renamed here. For "lf", 1.5 mS/cm appears as 1500000.
    static const Field fields[] = {
        {"o2", "impulses", "oxygen impulses counted in the slot (raw)"},
        {"count", "impulses", "oxygen impulses of the cell's current measurement"},
        {"lf", "nS/cm", "conductivity (mS/cm x 1e6), or the raw analogue reading of a CO2 device"},
        {"o2mg", "mg", "oxygen consumed, mg O2"},
        {"o2mgl", "mg/l", "oxygen consumed per litre of sample, mg O2/l"},
        {"co2mg", "mg", "carbon dioxide produced, mg CO2"},
        {"tlf", "°C", "temperature of the conductivity meter"},
        {"temperature", "°C", "temperature of the case"},
    };
    QJsonObject o;
    for (const Field& f : fields) {
        QJsonObject d;
        d["unit"] = f.unit;
        d["text"] = f.text;
        o[f.name] = d;
    }
    return o;
}

std::optional<QJsonObject> RowMetaJson(int uniqueNr) {
    QJsonObject o;
    {
        // The lock ends before the units are added, since they come from a fixed table and touch
        // no row.
        std::lock_guard lock(rows().mutex());
        const TRow* row = findRow(uniqueNr);
        if (!row)
            return std::nullopt;
        o["uniqueNr"] = row->UniqueNr;
        o["name"] = text(row->Name);
        o["mode"] = text(row->RowModeText());
        o["o2Unit"] = text(row->O2UnitText());
        o["interval"] = text(row->IntervalText());
        o["withCO2"] = row->withCO2;
        o["created"] = time(row->Created);
        QJsonArray cellList;
        for (int i = 1; i <= std::min(row->NrCells, kMaxRowCells); ++i) {
            const TRowCell& rc = row->RowCells[static_cast<std::size_t>(i)];
            QJsonObject c;
            c["slot"] = i;
            c["cell"] = rc.CellNr;
            c["shown"] = TCells::shownNumber(rc.CellNr);
            c["designation"] = text(rc.Designation);
            c["volume"] = number(rc.Vol);
            c["mode"] = rc.Mode;
            cellList.append(c);
        }
        o["cells"] = cellList;
    }
    o["fields"] = FieldUnits();
    return o;
}

// Reads the live row, so the caller holds the rows mutex. The result owns its values and can be
// used after the lock is released.
TSlotData CopySlot(const TRow& row, int k, const TSlotValues& values) {
    TSlotData d;
    d.uniqueNr = row.UniqueNr;
    d.slot = k;
    // Slots count from 1. For slot 0 or one past the stored values, time and temperature keep the
    // defaults of TSlotData.
    if (k >= 1 && static_cast<std::size_t>(k) < row.RTV.size()) {
        d.time = row.RTV[static_cast<std::size_t>(k)].t;
        d.temperature = row.RTV[static_cast<std::size_t>(k)].T;
    }
    const int n = std::min(row.NrCells, kMaxRowCells);
    // The lower bound of 0 matters: a negative count cast to size_t would ask for a huge vector.
    d.cells.resize(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 1; i <= n; ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        // Row cells count from 1, the copied vector from 0.
        TSlotData::Cell& c = d.cells[static_cast<std::size_t>(i - 1)];
        c.cell = rc.CellNr;
        // Checked for each cell against its own values, whose number need not equal that of the
        // row's times.
        if (k >= 1 && static_cast<std::size_t>(k) < rc.Values.size()) {
            c.o2 = rc.Values[static_cast<std::size_t>(k)].O2;
            c.lf = rc.Values[static_cast<std::size_t>(k)].LF;
        }
        if (const TSlotMark m = SlotMark(row, i, k)) {
            c.incomplete = reasonName(m.reason);
            c.incompleteSince = m.since;
        }
        // Conversions run only for the values asked for, which also shortens the time under the
        // lock.
        if (values.o2mg)
            c.o2mg = O2mg(row, i, k);
        if (values.o2mgl)
            c.o2mgl = O2mgl(row, i, k);
        if (values.co2mg)
            c.co2mg = CO2mg(row, i, k);
        if (values.tlf)
            c.tlf = TLF(row, i, k);
    }
    return d;
}

// Works on the copy alone and needs no lock. It should get the same values as CopySlot did, since
// a conversion not done there has only its default here.
QJsonObject SlotJson(const TSlotData& slot, const TSlotValues& values) {
    QJsonObject o;
    o["slot"] = slot.slot;
    o["time"] = time(slot.time);
    // The temperature is stored in tenths of a degree: 215 is written as 21.5.
    o["temperature"] =
        slot.temperature == kNoInt ? QJsonValue(QJsonValue::Null) : QJsonValue(slot.temperature / 10.0);
    QJsonArray cellList;
    for (const TSlotData::Cell& c : slot.cells) {
        QJsonObject v;
        v["cell"] = c.cell;
        if (values.raw) {
            v["o2"] = integer(c.o2);
            v["lf"] = integer(c.lf);
        }
        if (values.o2mg)
            v["o2mg"] = number(c.o2mg);
        if (values.o2mgl)
            v["o2mgl"] = number(c.o2mgl);
        if (values.co2mg)
            v["co2mg"] = number(c.co2mg);
        if (values.tlf)
            v["tlf"] = number(c.tlf);
        v["incomplete"] = !c.incomplete.empty();
        // Reason and time appear only for an incomplete slot; "incomplete" itself is present for
        // each cell.
        if (!c.incomplete.empty()) {
            v["incompleteReason"] = text(c.incomplete);
            v["incompleteSince"] = time(c.incompleteSince);
        }
        cellList.append(v);
    }
    o["cells"] = cellList;
    return o;
}

std::optional<QJsonObject> SlotsJson(int uniqueNr, const TSlotPage& page, const TSlotValues& values) {
    std::vector<TSlotData> copied;
    int count = 0, from = 1, last = 0, to = 0;
    {
        std::lock_guard lock(rows().mutex());
        const TRow* row = findRow(uniqueNr);
        if (!row)
            return std::nullopt;
        count = row->iRTV;
        from = std::max(page.from, 1);
        // An upper end of 0 or less means "up to the last slot"; a larger one is cut to the slots
        // there are.
        to = page.to > 0 ? std::min(page.to, count) : count;
        // A page is limited by values as well as by slots, so a row with 12 cells gets at most a
        // twelfth of kMaxPageValues in slots. The max avoids a division by zero for a row without
        // cells.
        const int byValues = TSlotPage::kMaxPageValues / std::max(row->NrCells, 1);
        // At least one slot per page, or a reader following "next" would never get ahead.
        const int pageSize = std::max(std::min(page.maxSlots, byValues), 1);
        // With 120 slots and a page size of 50, the pages end at 50, 100 and 120.
        last = std::min(to, from + pageSize - 1);
        if (last >= from)
            copied.reserve(static_cast<std::size_t>(last - from + 1));
        for (int k = from; k <= last; ++k)
            copied.push_back(CopySlot(*row, k, values));
    }
    QJsonObject o;
    o["uniqueNr"] = uniqueNr;
    o["slotCount"] = count;
    o["from"] = from;
    // An empty page reports "to" just below "from": asking from 200 in a row of 120 slots gives
    // from 200, to 199 and no next page.
    o["to"] = last >= from ? last : from - 1;
    // The next page starts right after this one: 51 after 50; null tells the reader to stop.
    o["next"] = last < to ? QJsonValue(last + 1) : QJsonValue(QJsonValue::Null);
    QJsonArray list;
    // The JSON is built from the copies after the lock has ended.
    for (const TSlotData& d : copied)
        list.append(SlotJson(d, values));
    o["slots"] = list;
    o["units"] = FieldUnits();
    return o;
}

QJsonObject MessagesJson(int limit) {
    QJsonArray list;
    const std::vector<std::string> ring = messages().FillMessageGrid();
    for (const std::string& m : ring) {
        // Counts the entries already taken, so empty places in the ring do not use up the limit; a
        // limit of 0 or less gives an empty list.
        if (static_cast<int>(list.size()) >= limit)
            break;
        if (!m.empty())
            list.append(text(m));
    }
    QJsonObject o;
    o["messages"] = list;
    // Taken from the message store itself, so the limit does not change it.
    o["total"] = messages().total();
    return o;
}

} // namespace oxv
