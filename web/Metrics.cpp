/*
 * Turns the status and cell JSON documents into one text of Prometheus metrics. MetricsText
 * fetches both documents, fills one TFamily per metric from their fields and finally writes the
 * families out one after the other. A family collects its samples as finished lines, so one loop
 * over the cells or devices can feed several families while the output still keeps the lines of
 * each metric together, as the format demands.
 */
#include "Metrics.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <vector>

namespace oxv {

namespace {

std::string number(double v) {
    // Infinities are written as "NaN" too, not just a value that is no number.
    if (!std::isfinite(v))
        return "NaN";
    char buf[32];
    // Ten significant digits: 21.5 stays "21.5", while 12345678901 becomes "1.23456789e+10", so
    // large byte counts are rounded.
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// A value that is missing or not a string gives "", so the label is still written, with empty
// text.
std::string str(const QJsonValue& v) {
    return v.toString().toStdString();
}

// One metric family: its help and type lines, then its samples.
class TFamily {
public:
    TFamily(std::string name, std::string type, std::string help)
        : m_name(std::move(name)), m_type(std::move(type)), m_help(std::move(help)) {}
    void add(const std::vector<std::pair<std::string, std::string>>& labels, double value) {
        std::string line = m_name;
        if (!labels.empty()) {
            line += "{";
            // Builds for example {cell="3",row="12"}; the comma goes before each label but the
            // first. Only the label values are escaped, so names must be plain identifiers.
            for (std::size_t i = 0; i < labels.size(); ++i)
                line += (i ? "," : "") + labels[i].first + "=\"" + PrometheusLabel(labels[i].second) + "\"";
            line += "}";
        }
        m_samples += line + " " + number(value) + "\n";
    }
    // A sample without a value (null in the JSON) is left out rather than given a false zero.
    void addIf(const std::vector<std::pair<std::string, std::string>>& labels, const QJsonValue& value) {
        // Null, a missing key and a string all fall through both tests and leave no sample.
        if (value.isDouble())
            add(labels, value.toDouble());
        else if (value.isBool())
            add(labels, value.toBool() ? 1 : 0);
    }
    void writeTo(std::string& out) const {
        // A family without samples still gets its HELP and TYPE lines.
        out += "# HELP " + m_name + " " + m_help + "\n# TYPE " + m_name + " " + m_type + "\n" + m_samples;
    }

private:
    std::string m_name, m_type, m_help, m_samples;
};

} // namespace

std::string PrometheusLabel(std::string_view value) {
    std::string out;
    for (char c : value) {
        // One pass over the input, so a backslash added here is not escaped a second time: a"b
        // becomes a\"b.
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out.push_back(c);
    }
    return out;
}

std::string MetricsText(const TStatusSources& sources, const std::string& version) {
    // The two documents are gathered one after the other, so cell and device values can be moments
    // apart.
    const QJsonObject status = StatusJson(sources, version);
    const QJsonObject cellDoc = CellsJson(sources);

    TFamily info("oxvina_info", "gauge", "The controller's program and version (always 1).");
    info.add({{"program", str(status["program"])}, {"version", version}}, 1);
    TFamily impulses("oxvina_cell_impulses", "gauge", "Impulses counted in the cell's current measurement.");
    TFamily o2("oxvina_cell_o2_mg", "gauge", "Oxygen consumed in the cell's current measurement, mg O2.");
    TFamily temp("oxvina_cell_temperature_celsius", "gauge",
                 "Temperature of the cell's case, degrees Celsius.");
    TFamily state("oxvina_cell_state", "gauge",
                  "The cell's state number (4 = running); the state label names it.");
    TFamily measured("oxvina_cell_measured", "gauge",
                     "1 when the cell is running and its data device answers, else 0.");
    for (const auto& v : cellDoc["cells"].toArray()) {
        const QJsonObject c = v.toObject();
        const std::vector<std::pair<std::string, std::string>> labels{
            {"cell", std::to_string(c["shown"].toInt())},
            {"row", std::to_string(c["row"].toInt())},
            {"designation", str(c["designation"])}};
        impulses.addIf(labels, c["count"]);
        o2.addIf(labels, c["o2mg"]);
        temp.addIf(labels, c["temperature"]);
        // The state text goes into a copy of the labels. A change of state therefore starts a new
        // series in this family alone, while the other cell metrics keep theirs.
        auto withState = labels;
        withState.emplace_back("state", str(c["stateText"]));
        state.addIf(withState, c["state"]);
        measured.addIf(labels, c["measured"]);
    }
    TFamily online("oxvina_device_online", "gauge", "1 when the device answers, else 0.");
    TFamily errors("oxvina_device_errors", "gauge", "USB errors of the device since it was opened.");
    TFamily errorCode("oxvina_device_error_code", "gauge", "The device's last error code (0 = none).");
    for (const auto& v : status["devices"].toArray()) {
        const QJsonObject d = v.toObject();
        const std::vector<std::pair<std::string, std::string>> labels{
            {"device", std::to_string(d["device"].toInt())},
            {"name", str(d["name"])},
            {"type", str(d["type"])},
            {"serial", str(d["serial"])}};
        online.addIf(labels, d["online"]);
        errors.addIf(labels, d["errors"]);
        errorCode.addIf(labels, d["errorCode"]);
    }
    TFamily pollAge("oxvina_last_poll_age_seconds", "gauge", "Seconds since the last measuring tick.");
    // The age is null before the first measuring tick, which leaves the sample out instead of
    // reporting an age of 0.
    pollAge.addIf({}, status["lastPollAgeSec"]);
    TFamily running("oxvina_rows_running", "gauge", "Rows measuring now.");
    running.addIf({}, status["runningRows"]);
    TFamily healthy("oxvina_healthy", "gauge",
                    "1 when nothing keeps the controller from measuring everything.");
    healthy.addIf({}, status["healthy"]);
    TFamily alarm("oxvina_alarm", "gauge", "1 while the controller's alarm is raised.");
    alarm.addIf({}, status["alarm"]);
    TFamily free("oxvina_disk_free_bytes", "gauge", "Free space of the data folder's file system.");
    // The key is absent when the file system could not be queried; then there is no sample.
    free.addIf({}, status["disk"].toObject()["freeBytes"]);
    const QJsonObject mqtt = status["mqtt"].toObject();
    TFamily backlog("oxvina_mqtt_backlog_slots", "gauge",
                    "Stored slots the MQTT broker has not acknowledged yet (absent when publishing is off).");
    TFamily connected("oxvina_mqtt_connected", "gauge", "1 while the publisher is connected to the broker.");
    TFamily skipped("oxvina_mqtt_slots_skipped_total", "counter",
                    "Slots the backlog bound left unpublished.");
    if (mqtt["enabled"].toBool()) {
        backlog.addIf({}, mqtt["slotsWaiting"]);
        connected.addIf({}, mqtt["connected"]);
        skipped.addIf({}, mqtt["slotsSkipped"]);
    }

    std::string out;
    // The order here is the order in the output. A new family has to be added to this list as
    // well, or its samples never reach the text.
    for (const TFamily* f : {&info, &impulses, &o2, &temp, &state, &measured, &online, &errors, &errorCode,
                             &pollAge, &running, &healthy, &alarm, &free, &backlog, &connected, &skipped})
        f->writeTo(out);
    return out;
}

} // namespace oxv
