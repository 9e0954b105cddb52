#include "SimGenerate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

namespace oxv::tool {

namespace fs = std::filesystem;

namespace {

constexpr double kSecond = 1.0 / 3600.0; // in hours
constexpr double kMinute = 1.0 / 60.0;

double rounded(double v, double step) {
    return std::round(v / step) * step;
}

std::string serial(const char* format, int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

// One row of a generated scenario and when each of its cells starts.
struct RowGen {
    std::string section;
    std::vector<int> cells;
    double start = 0, interval = 1, duration = 48;
    TStartCells how = TStartCells::All;
    std::vector<int> startList;
    std::map<int, double> startedAt; // cell -> hour it is started (missing: never)
    double end() const { return start + duration; }
};

class Generator {
public:
    Generator(TDice& dice, const TPlantLayout& plant, double hours)
        : m_dice(dice), m_plant(plant), m_hours(hours) {}

    std::string rowsText() {
        makeRows();
        std::string out;
        for (const RowGen& r : m_rows) {
            out += "\n[" + r.section + "]\nName=Random " + r.section.substr(4) +
                   "\nCells=" + CellListText(r.cells) + "\nStart(h)=" + HourText(r.start) +
                   "\nInterval(h)=" + HourText(r.interval) + "\nDuration(h)=" + HourText(r.duration) + "\n";
            if (r.how == TStartCells::None)
                out += "StartCells=none\n";
            else if (r.how == TStartCells::Some)
                out += "StartCells=" + CellListText(r.startList) + "\n";
        }
        return out;
    }

    std::string eventsText() {
        operatorActions();
        controllerAndDevices();
        std::stable_sort(m_events.begin(), m_events.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string out = "\n[Events]\n";
        int i = 0;
        for (const auto& [h, what] : m_events)
            out += std::to_string(++i) + "=" + HourText(h) + " " + what + "\n";
        return out;
    }

private:
    double uniform(double a, double b) { return m_dice.uniform(a, b); }
    int pick(int n) { return m_dice.pick(n); }
    bool chance(double p) { return m_dice.chance(p); }
    // An event within the run (the last minute stays free for the end).
    void add(double h, const std::string& what) {
        m_events.emplace_back(std::clamp(h, 0.0, m_hours - kMinute), what);
    }

    // 1 to 4 rows on consecutive cells of the data devices (across gaps), one share of the cells
    // each; intervals of 1 minute to 6 hours; some end inside the run; some start with a few cells
    // or none.
    void makeRows() {
        const std::vector<int> cells = m_plant.dataCells();
        const int nRows = std::min<int>(1 + pick(4), static_cast<int>(cells.size()));
        static const int intervals[] = {1, 2, 5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 240, 360}; // minutes
        const int share = static_cast<int>(cells.size()) / nRows;
        for (int r = 0; r < nRows; ++r) {
            const int lo = r * share,
                      hi = r == nRows - 1 ? static_cast<int>(cells.size()) - 1 : (r + 1) * share - 1;
            const int a = lo + pick(std::max(1, (hi - lo + 1) / 3));
            const int b = std::max(a, hi - pick(std::max(1, (hi - a + 1) / 3)));
            RowGen g;
            g.section = "Row-" + std::to_string(r + 1);
            g.cells.assign(cells.begin() + a, cells.begin() + b + 1);
            g.interval = intervals[pick(static_cast<int>(std::size(intervals)))] / 60.0;
            g.start = chance(0.3) ? 0 : uniform(0, m_hours * 0.4);
            g.duration = chance(0.4) ? std::max(2 * g.interval, uniform(0.3, 1.0) * (m_hours - g.start))
                                     : m_hours + 24;
            const double x = uniform(0, 1);
            if (x < 0.12)
                g.how = TStartCells::None;
            else if (x < 0.25 && g.cells.size() > 1)
                g.how = TStartCells::Some;
            if (g.how == TStartCells::Some) {
                for (int c : g.cells)
                    if (chance(0.5))
                        g.startList.push_back(c);
                if (g.startList.empty() || g.startList.size() == g.cells.size())
                    g.startList.assign(g.cells.begin(), g.cells.begin() + 1);
            }
            for (int c : g.how == TStartCells::All ? g.cells : g.startList)
                g.startedAt[c] = g.start;
            m_rows.push_back(g);
        }
    }

    // Seconds to half an hour, sometimes hours: how long an operator takes for the next step.
    double operatorDelay() { return chance(0.7) ? uniform(5, 1800) * kSecond : uniform(0.5, 12); }

    // A random cell of the row that has been started, and its start; false when there is none.
    bool startedCell(const RowGen& r, int& cell, double& since) {
        if (r.startedAt.empty())
            return false;
        auto it = r.startedAt.begin();
        std::advance(it, pick(static_cast<int>(r.startedAt.size())));
        cell = it->first;
        since = it->second;
        return true;
    }

    // What operators do to running rows: the cells of rows made unstarted or started in part are
    // started later (all at once or one by one); cells are held and mostly continued later, some
    // several times; a cell is stopped; a row is aborted; a few are deleted.
    void operatorActions() {
        for (RowGen& r : m_rows) {
            const std::string& sec = r.section;
            if (r.how != TStartCells::All) {
                const double x = uniform(0, 1);
                double t = r.start + operatorDelay();
                if (x < 0.45) {
                    add(t, "startall " + sec);
                    for (int c : r.cells)
                        if (!r.startedAt.count(c))
                            r.startedAt[c] = t;
                } else if (x < 0.9) {
                    const bool some = chance(0.3); // a few cells stay assigned
                    for (int c : r.cells) {
                        if (r.startedAt.count(c) || (some && chance(0.5)))
                            continue;
                        add(t, "startcell " + sec + " " + std::to_string(c));
                        r.startedAt[c] = t;
                        t += uniform(2, 600) * kSecond;
                    }
                }
            }
            const double until = std::min(r.end(), m_hours);
            for (int n = pick(4); n > 0; --n) {
                int c = 0;
                double since = 0;
                if (!startedCell(r, c, since) || since + kMinute >= until)
                    break;
                const double t = uniform(since + kMinute, until);
                add(t, "hold " + sec + " " + std::to_string(c));
                if (chance(0.8)) {
                    const double held = chance(0.5)   ? uniform(1, 60) * kMinute
                                        : chance(0.8) ? uniform(1, 24)
                                                      : uniform(24, 96);
                    add(t + held, "continue " + sec + " " + std::to_string(c));
                }
            }
            int c = 0;
            double since = 0;
            if (chance(0.3) && startedCell(r, c, since) && since + kMinute < until)
                add(uniform(since + kMinute, until), "stopcell " + sec + " " + std::to_string(c));
            if (chance(0.15) && r.start + 2 * kMinute < until)
                add(uniform(r.start + 2 * kMinute, until), "abort " + sec);
            if (chance(0.07) && r.start + 5 * kMinute < m_hours)
                add(uniform(r.start + 5 * kMinute, m_hours), "delete " + sec);
        }
    }

    std::string device() {
        const auto data = m_plant.dataDevices();
        return data[static_cast<std::size_t>(pick(static_cast<int>(data.size())))]->serial;
    }
    // A data device that holds one of the row's cells.
    std::string deviceOfRow(const RowGen& r) {
        const TPlantDevice* d =
            m_plant.deviceOfCell(r.cells[static_cast<std::size_t>(pick(static_cast<int>(r.cells.size())))]);
        return d ? d->serial : device();
    }
    // A time for an episode: anywhere, or within seconds of a slot time of one of the rows.
    double when() {
        if (chance(0.5)) {
            const RowGen& p = m_rows[static_cast<std::size_t>(pick(static_cast<int>(m_rows.size())))];
            const int k = 1 + pick(std::max(1, static_cast<int>((m_hours - p.start) / p.interval)));
            return p.start + k * p.interval + uniform(-8, 8) * kSecond;
        }
        return uniform(0.05, m_hours - 0.1);
    }
    // Seconds to minutes, sometimes hours, now and then days (up to 7).
    double gap() {
        const double x = uniform(0, 1);
        if (x < 0.45)
            return uniform(0.5, 20) * kSecond;
        if (x < 0.75)
            return uniform(1, 30) * kMinute;
        if (x < 0.92)
            return uniform(0.5, 20);
        return uniform(20, 168);
    }
    double longGap() { return chance(0.6) ? uniform(1, 24) : uniform(24, 168); }

    // The controller's stops, crashes and downtimes and the devices' faults, as episodes at random
    // times; then the cases labs meet that a random episode hits too rarely.
    void controllerAndDevices() {
        static const char* const faults[][2] = {{"absent", "back"},
                                                {"silent", "quiet"},
                                                {"garbage", "clean"},
                                                {"half", "whole"},
                                                {"short", "full"}};
        const int episodes = 2 + pick(static_cast<int>(m_hours / 6) + 4);
        for (int e = 0; e < episodes; ++e) {
            const double t = when();
            const std::string halt = chance(0.5) ? "stop" : "crash";
            switch (pick(9)) {
            case 0: // quick restart
                add(t, halt);
                add(t + uniform(0.2, 10) * kSecond, "start");
                break;
            case 1: // restart after a gap
                add(t, halt);
                add(t + gap(), "start");
                break;
            case 2: { // a device fault for a while
                const auto& f = faults[pick(5)];
                const std::string d = device();
                add(t, std::string(f[0]) + " " + d);
                add(t + uniform(2, 3600) * kSecond, std::string(f[1]) + " " + d);
                break;
            }
            case 3: { // a device absent across a restart
                const std::string d = device();
                const double stopAt = t + uniform(1, 120) * kSecond;
                const double startAt = stopAt + gap();
                add(t, "absent " + d);
                add(stopAt, halt);
                add(startAt, "start");
                add(startAt + uniform(5, 600) * kSecond, "back " + d);
                break;
            }
            case 4: { // the controller starts while a device is still absent
                const std::string d = device();
                add(t, halt);
                add(t + uniform(0.5, 5) * kSecond, "absent " + d);
                const double startAt = t + uniform(6, 60) * kSecond;
                add(startAt, "start");
                add(startAt + uniform(1, 900) * kSecond, "back " + d);
                break;
            }
            case 5: { // faults within seconds of each other on two devices
                const std::string d1 = device(), d2 = device();
                const auto& f = faults[pick(5)];
                add(t, std::string(f[0]) + " " + d1);
                add(t + uniform(0, 3) * kSecond, "silent " + d2);
                add(t + uniform(3, 90) * kSecond, std::string(f[1]) + " " + d1);
                add(t + uniform(3, 90) * kSecond, "quiet " + d2);
                break;
            }
            case 6: { // a device away for hours or days; sometimes a crash inside its read-back
                const std::string d = device();
                const double back = t + longGap();
                add(t, "absent " + d);
                add(back, "back " + d);
                if (chance(0.5)) {
                    const double crashAt = back + (chance(0.8) ? uniform(1, 40) : uniform(40, 240)) * kSecond;
                    add(crashAt, "crash");
                    add(crashAt + gap(), "start");
                }
                break;
            }
            case 7: { // a crash inside the start-up's read-back after a long downtime
                const double startAt = t + longGap();
                const double crashAt =
                    startAt + (chance(0.8) ? uniform(0.3, 40) : uniform(40, 240)) * kSecond;
                add(t,
                    chance(0.7) ? "crash" : "stop"); // a crash leaves the devices counting into their queues
                add(startAt, "start");
                add(crashAt, "crash");
                add(crashAt + gap(), "start");
                break;
            }
            default: { // queue parts that come short for hours
                const std::string d = device();
                add(t, "short " + d);
                add(t + uniform(1, 8), "full " + d);
                break;
            }
            }
        }
        if (chance(0.25)) // a device that never delivers a part whole again
            add(uniform(0.05, m_hours * 0.8), "short " + device());
        std::vector<const RowGen*> later, ending;
        for (const RowGen& r : m_rows) {
            if (r.start > 0.01)
                later.push_back(&r);
            if (r.end() < m_hours - 0.1)
                ending.push_back(&r);
        }
        if (!later.empty() && chance(0.4)) { // a row started while its device is away
            const RowGen& r = *later[static_cast<std::size_t>(pick(static_cast<int>(later.size())))];
            const std::string d = deviceOfRow(r);
            add(std::max(0.0, r.start - uniform(10, 7200) * kSecond), "absent " + d);
            add(r.start + (chance(0.7) ? uniform(1, 120) * kMinute : uniform(2, 48)), "back " + d);
        }
        if (!ending.empty() && chance(0.35)) { // the controller down across a row's end
            const RowGen& r = *ending[static_cast<std::size_t>(pick(static_cast<int>(ending.size())))];
            const double downAt = std::max(r.start, r.end() - uniform(1, 360) * kMinute);
            add(downAt, chance(0.5) ? "stop" : "crash");
            add(r.end() + (chance(0.7) ? uniform(1, 240) * kMinute : uniform(4, 72)), "start");
        }
    }

    TDice& m_dice;
    const TPlantLayout& m_plant;
    double m_hours;
    std::vector<RowGen> m_rows;
    std::vector<std::pair<double, std::string>> m_events;
};

double model(TDice& dice, double lo, double hi, double step) {
    return rounded(dice.uniform(lo, hi), step);
}

} // namespace

std::string ControllerFileOf(const std::string& plantFile) {
    const fs::path p(plantFile);
    return (p.parent_path() / (p.stem().string() + "-OxvinaNT.Ini")).string();
}

TPlantLayout GeneratePlant(TDice& dice) {
    TPlantLayout p;
    std::vector<TPlantDevice> data;
    const int nData = 1 + dice.pick(20);
    int cell = dice.chance(0.15) ? 2 + dice.pick(4) : 1;
    for (int i = 0; i < nData; ++i) {
        if (i > 0 && dice.chance(0.35))
            cell += 1 + dice.pick(6); // a gap: cells no device serves
        if (cell > 120)
            break;
        TPlantDevice d;
        d.type = 1;
        d.serial = serial("OXR%02dD", i + 1);
        d.from = cell;
        d.to = std::min(120, cell + dice.pick(6));
        cell = d.to + 1;
        data.push_back(d);
    }
    // Cases of consecutive data devices, each with at least one.
    const int nCases = std::min<int>(1 + dice.pick(4), static_cast<int>(data.size()));
    std::vector<int> firstOfCase{0};
    while (static_cast<int>(firstOfCase.size()) < nCases) {
        const int at = 1 + dice.pick(static_cast<int>(data.size()) - 1);
        if (std::find(firstOfCase.begin(), firstOfCase.end(), at) == firstOfCase.end())
            firstOfCase.push_back(at);
    }
    std::sort(firstOfCase.begin(), firstOfCase.end());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto k = std::upper_bound(firstOfCase.begin(), firstOfCase.end(), static_cast<int>(i)) -
                       firstOfCase.begin();
        data[i].caseNr = static_cast<int>(k);
        data[i].master =
            std::find(firstOfCase.begin(), firstOfCase.end(), static_cast<int>(i)) != firstOfCase.end();
    }
    p.devices = data;
    for (int k = 1; k <= nCases; ++k) {
        TPlantDevice c;
        c.type = 2;
        c.caseNr = k;
        c.serial = serial("OXR%dC", k);
        p.devices.push_back(c);
    }
    if (dice.chance(0.35)) { // CO2 devices (analogue inputs) on the cells of one or two data devices
        const int n = std::min<int>(1 + dice.pick(2), static_cast<int>(data.size()));
        std::vector<int> used;
        while (static_cast<int>(used.size()) < n) {
            const int i = dice.pick(static_cast<int>(data.size()));
            if (std::find(used.begin(), used.end(), i) != used.end())
                continue;
            used.push_back(i);
            TPlantDevice g = data[static_cast<std::size_t>(i)];
            g.type = 3;
            g.master = false;
            g.serial = serial("OXR%02dG", i + 1);
            p.devices.push_back(g);
        }
    }
    // The bus lists the devices in an order of its own.
    for (std::size_t i = 0; i < p.devices.size(); ++i)
        p.busOrder.push_back(static_cast<int>(i));
    for (std::size_t i = p.busOrder.size(); i > 1; --i)
        std::swap(p.busOrder[i - 1], p.busOrder[static_cast<std::size_t>(dice.pick(static_cast<int>(i)))]);
    p.defaults.ultimateMg = model(dice, 10, 60, 0.1);
    p.defaults.ratePerDay = model(dice, 0.1, 0.9, 0.01);
    p.defaults.blankMgPerDay = model(dice, 0.1, 0.8, 0.01);
    for (int c : p.dataCells()) {
        const double x = dice.uniform(0, 1);
        TCellUptake m = p.defaults;
        m.cell = c;
        if (x < 0.15) { // a blank: only the blank respiration
            m.ultimateMg = 0;
        } else if (x < 0.25) { // a strongly degrading sample
            m.ultimateMg = model(dice, 80, 150, 0.1);
            m.ratePerDay = model(dice, 0.5, 1.2, 0.01);
        } else if (x < 0.35) {
            m.ultimateMg = model(dice, 2, 100, 0.1);
            m.ratePerDay = model(dice, 0.05, 1.0, 0.01);
            m.blankMgPerDay = model(dice, 0, 1.0, 0.01);
        } else {
            continue;
        }
        p.models.push_back(m);
    }
    return p;
}

bool GenerateScenario(unsigned seed, const std::string& plantFile, double hours, std::string& text,
                      std::string& error) {
    TDice dice(seed);
    TPlantLayout plant;
    const bool own = plantFile.empty();
    std::string controllerFile;
    if (own) {
        plant = GeneratePlant(dice);
        if (const std::string problem = PlantProblem(plant); !problem.empty()) {
            error = "generated plant: " + problem;
            return false;
        }
    } else {
        controllerFile = ControllerFileOf(plantFile);
        if (!fs::exists(controllerFile)) {
            error = "the controller file " + controllerFile + " of plant " + plantFile + " is not found";
            return false;
        }
        if (!ReadPlantDevices(plantFile, plant, error))
            return false;
    }
    const std::string command = "oxvina-tool simulate --random " + std::to_string(seed) +
                                (own ? "" : " --plant " + plantFile) + " --hours " + HourText(hours);
    std::string out = "; Scenario made by \"" + command + "\"" + (own ? " (a plant of its own, below)" : "") +
                      "; replay it with \"oxvina-tool simulate FILE\".\n[Simulation]\nPlant=" +
                      (own ? std::string() : fs::absolute(plantFile).string()) +
                      "\nController=" + (own ? std::string() : fs::absolute(controllerFile).string()) +
                      "\nHours=" + HourText(hours) + "\n";
    Generator g(dice, plant, hours);
    out += g.rowsText();
    out += g.eventsText();
    if (own)
        out += "\n" + PlantText(plant) + "\n" + ControllerText(plant);
    text = out;
    return true;
}

} // namespace oxv::tool
