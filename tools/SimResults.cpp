// The end of a run of "oxvina-tool simulate" (SimRun.h): the controller reads what is still queued,
// stops in order, and its counters and data files are compared with the plant's ground truth.
#include "SimRun.h"

#include "Cells.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"
#include "Oxvina.h"
#include "RowFile.h"
#include "RowList.h"
#include "SimFileCheck.h"
#include "StringTools.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace oxv::tool {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> splitSemicolons(const std::string& line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = line.find(';', from);
        out.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
}

// "" when every line of the data file has a time after the line before and no cell's counter
// falls; else what is wrong (the first few lines named).
std::string checkDataFile(const std::string& file) {
    std::string text;
    if (!ReadWholeFile(file, text))
        return "cannot be read: " + file;
    std::string problems;
    int count = 0;
    auto problem = [&](int line, const std::string& what) {
        if (++count <= 5)
            problems += (problems.empty() ? "" : "; ") + ("line " + std::to_string(line) + ": " + what);
    };
    TDateTime last = 0;
    std::vector<long> counters;
    std::size_t nO2 = 0; // the O2 columns, from the header
    int lineNr = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = Trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        ++lineNr;
        if (line.empty())
            continue;
        const auto fields = splitSemicolons(line);
        if (line.rfind("Dat", 0) == 0) {
            nO2 = static_cast<std::size_t>(std::count_if(
                fields.begin(), fields.end(), [](const std::string& f) { return f.rfind("O2 ", 0) == 0; }));
            continue;
        }
        const TDateTime t = fields.empty() ? 0 : DateTimeParse(fields[0]);
        if (!(t > 0)) {
            problem(lineNr, "time unreadable");
            continue;
        }
        if (last > 0 && t <= last + 0.5 / 86400.0)
            problem(lineNr, "time " + fields[0] + " not after the line before");
        last = t;
        if (counters.size() < nO2 + 1)
            counters.resize(nO2 + 1, -1);
        // The O2 counters follow the time; no value stays empty.
        for (std::size_t i = 1; i <= nO2 && i < fields.size(); ++i) {
            const std::string f = Trim(fields[i]);
            if (!digitsOnly(f))
                continue;
            const long v = std::stol(f);
            if (counters[i] >= 0 && v < counters[i])
                problem(lineNr, "counter of column " + std::to_string(i) + " falls from " +
                                    std::to_string(counters[i]) + " to " + std::to_string(v));
            counters[i] = v;
        }
    }
    if (count > 5)
        problems += "; " + std::to_string(count - 5) + " more";
    return problems;
}

} // namespace

int Simulation::finishAndCompare() {
    // The ground truth is the plant as the controller's last reading leaves it: what the
    // devices dose after it stays queued for the next start.
    plant->setHeld(true);
    stopTimes.push_back(clk.now());
    controller->stop();

    // Cells whose device still sends its queue parts short: what it queued while the controller
    // was not polling can never be read, so their last slot cannot be exact (the file check
    // sees whether their slots are marked incomplete).
    std::map<int, std::string> unread;
    unreadAtEnd.clear();
    for (const std::string& serial : plant->serials())
        plant->withDevice(serial, [&](sim::TSimDevice& d) {
            if (d.type == 1 && d.has(sim::TSimFault::ShortChunk))
                for (int c = d.firstCell; c <= d.lastCell; ++c)
                    unread[c] = serial;
            // A queue the controller cannot read at the end: its cells' slots may be short
            // where the series marks them as waiting for it.
            const bool away = d.has(sim::TSimFault::Absent) || d.has(sim::TSimFault::Silent) ||
                              d.has(sim::TSimFault::Garbage) || d.has(sim::TSimFault::HalfAnswer) ||
                              d.has(sim::TSimFault::ShortChunk);
            if (d.type == 1 && away)
                for (int c = d.firstCell; c <= d.lastCell; ++c)
                    unreadAtEnd.insert(c);
        });
    int worst = 0;
    long memoryOff = 0;
    std::vector<std::string> explanations;
    std::vector<std::pair<std::string, std::string>> dataFiles;
    std::printf("\n%-16s %5s %12s %12s %8s\n", "Row", "Cell", "GroundTruth", "LastSlot", "Diff");
    {
        std::lock_guard lock(rows().mutex());
        for (const auto& r : rowPlans) {
            if (r.deleted) {
                std::printf("%-16s deleted by the operator: not compared\n", r.name.c_str());
                continue;
            }
            TRow* row = r.uniqueNr ? rows().FindByUniqueNr(r.uniqueNr) : nullptr;
            for (int c : r.planned.cells) {
                const int s = row ? row->SlotOfCell(c) : 0;
                const TRowCell* rc = s > 0 ? &row->RowCells[static_cast<std::size_t>(s)] : nullptr;
                if (row && (!rc || rc->Start <= 0 || !r.base.count(c))) {
                    std::printf("%-16s %5d %12s %12s %8s\n", r.name.c_str(), c, "-", "(unstarted)", "-");
                    continue;
                }
                const long base = r.base.count(c) ? r.base.at(c) : 0;
                const long truth = plant->impulses(c) - base;
                long stored = -1;
                if (row && row->iRTV >= 1 && row->iRTV_lastSaved >= row->iRTV) {
                    // A stopped cell's last value is its last slot before the stop.
                    for (int i = row->iRTV; i >= 1 && stored < 0; --i) {
                        const int v = rc->Values[static_cast<std::size_t>(i)].O2;
                        if (v != kNoInt)
                            stored = v;
                        if (rc->State != cs_Cancelled)
                            break;
                    }
                }
                // A cell stopped on its own, a series that ended before the run did, and a cell
                // whose device cannot deliver its queue: their last value holds what they dosed
                // up to their last slot's time, not what they dosed while their device was
                // told to stop (late, when it was away or the controller down), so the file
                // check judges their slots against the ground truth at each slot's time. More
                // than they dosed in all is a fault all the same.
                const bool ended = row->State == 6 || row->State == 7;
                // A cell whose impulses the controller reported lost (a queue that overflowed
                // or was cleared before it could be read) is marked so in the row file.
                const char* judged = rc->State == cs_Cancelled ? "stopped"
                                     : unread.count(c)         ? "unread"
                                     : rc->LostSince > 0       ? "lost"
                                     : ended                   ? "ended"
                                                               : nullptr;
                if (judged && stored <= truth) {
                    std::printf("%-16s %5d %12ld %12s %8s\n", r.name.c_str(), c, truth,
                                stored < 0 ? "(none)" : std::to_string(stored).c_str(), judged);
                    continue;
                }
                const long diff = stored < 0 ? truth : stored - truth;
                if (diff != 0)
                    worst = 1;
                memoryOff += std::labs(diff);
                std::printf("%-16s %5d %12ld %12s %8ld\n", r.name.c_str(), c, truth,
                            stored < 0 ? "(none)" : std::to_string(stored).c_str(), diff);
                if (diff != 0 && row)
                    explainCell(*row, c, base, explanations);
            }
            if (row && row->Start > 0)
                dataFiles.emplace_back(r.name, row->dataFileName());
        }
    }
    for (const std::string& e : explanations)
        std::printf("%s\n", e.c_str());
    std::map<std::string, std::vector<int>> unreadOf;
    for (const auto& [c, serial] : unread)
        unreadOf[serial].push_back(c);
    for (const auto& [serial, cells] : unreadOf)
        std::printf("  \"unread\": %s sends its queue parts short until the end (cells %s); what it queued "
                    "unpolled is never read\n",
                    serial.c_str(), tool::CellListText(cells).c_str());
    for (const auto& [name, file] : dataFiles) {
        const std::string problem = checkDataFile(file);
        std::printf("Data file of %s: %s\n", name.c_str(), problem.empty() ? "clean" : problem.c_str());
        if (!problem.empty())
            worst = 1;
    }
    std::printf("Counters: %ld impulse(s) off\n", memoryOff);
    const auto* mc = &clk;
    if (mc->forcedSteps() > 0)
        std::printf("Clock: %ld steps forced past threads that waited outside the clock\n",
                    mc->forcedSteps());
    controller->shutdown();
    controller.reset();
    const bool memoryExact = worst == 0;
    const bool filesExact = checkFiles(clk.now());
    if (!filesExact)
        worst = 1;
    printMessagesAndTrace();
    std::printf("%s\n", worst == 0     ? "All counters equal the ground truth."
                        : !memoryExact ? "Counters differ from the ground truth."
                                       : "Data files differ from the ground truth.");
    std::printf("Simulated %.2f h in %.1f s (%.0f times real time).\n", elapsedHours(),
                (wallMs() - wallStart) / 1000.0,
                elapsedHours() * 3600000.0 / std::max<double>(1, wallMs() - wallStart));
    return worst;
}

void Simulation::explainCell(const TRow& row, int cell, long baseCount, std::vector<std::string>& out) {
    const int s = row.SlotOfCell(cell);
    if (s <= 0)
        return;
    const std::vector<TDateTime> times = plant->impulseTimes(cell);
    const auto& values = row.RowCells[static_cast<std::size_t>(s)].Values;
    long lastDiff = 0;
    std::size_t k = 0;
    for (int i = 1; i <= row.iRTV; ++i) {
        const TDateTime t = row.RTV[static_cast<std::size_t>(i)].t;
        while (k < times.size() && times[k] <= t)
            ++k;
        const int v = values[static_cast<std::size_t>(i)].O2;
        if (v == kNoInt)
            continue;
        const long d = v - (static_cast<long>(k) - baseCount);
        if (d != lastDiff)
            out.push_back("  cell " + std::to_string(cell) + " slot " + std::to_string(i) + " (" +
                          DateTimeText(t) + "): stored " + std::to_string(v) + ", dosed " +
                          std::to_string(static_cast<long>(k) - baseCount) + ", difference " +
                          std::to_string(d));
        lastDiff = d;
    }
    const int last = row.iRTV >= 1 ? values[static_cast<std::size_t>(row.iRTV)].O2 : kNoInt;
    if (!times.empty() && last != kNoInt) {
        const long n = last + baseCount; // impulses the stored count takes in
        std::string reached = n >= 1 && n <= static_cast<long>(times.size())
                                  ? DateTimeText(times[static_cast<std::size_t>(n - 1)])
                                  : std::string("-");
        out.push_back("  cell " + std::to_string(cell) + ": the stored count reaches the impulse dosed at " +
                      reached + "; the last impulse was dosed at " + DateTimeText(times.back()));
    }
}

void Simulation::printMessagesAndTrace() const {
    std::error_code ec;
    long lines = 0;
    if (std::FILE* f = std::fopen((home + "/OxvinaNT.Msg").c_str(), "rb")) {
        for (int ch; (ch = std::fgetc(f)) != EOF;)
            lines += ch == '\n';
        std::fclose(f);
    }
    std::uintmax_t bytes = 0, largest = 0;
    int files = 0;
    for (const auto& e : fs::directory_iterator(home + "/Dbg", ec)) {
        if (!e.is_regular_file(ec) || e.path().extension() != ".Dbg")
            continue;
        const std::uintmax_t n = e.file_size(ec);
        if (ec)
            continue;
        bytes += n;
        largest = std::max(largest, n);
        ++files;
    }
    std::printf("Messages: %ld line(s); trace: %.1f MB in %d file(s), the largest %.1f MB\n", lines,
                bytes / 1048576.0, files, largest / 1048576.0);
}

std::string Simulation::deviceNotYetReadBack() {
    TOxvina& ox = *controller->oxvina();
    for (int n = 1; n <= ox.devices().nDevices(); ++n) {
        const auto& d = ox.devices().device(n);
        if (d.Type != 1)
            continue;
        bool present = false, backlog = false;
        std::size_t queued = 0;
        plant->withDevice(d.SerialNr, [&](sim::TSimDevice& s) {
            present = !s.has(sim::TSimFault::Absent) && !s.has(sim::TSimFault::Silent);
            queued = s.queueSize();
            backlog = !s.has(sim::TSimFault::ShortChunk) && queued > 3;
        });
        if (present && (!d.online || d.errorCode.load() != 0 || d.awaitingResync.load() || backlog))
            return d.SerialNr + " (" + std::to_string(queued) + " entries queued)";
    }
    return "";
}

void Simulation::settle() {
    // Impulses still queued in a device that came back just before the end, or in a backlog
    // the polls read part by part, are not lost: the comparison waits until the controller has
    // read every device on the bus (four hours at most), as it would on a plant that goes on.
    std::string waiting;
    for (int i = 0; i < 4 * 3600 && controller && !(waiting = deviceNotYetReadBack()).empty(); ++i)
        stepTo(elapsedHours() + 1.0 / 3600);
    if (!waiting.empty())
        std::printf("%7.2f h  the end: %s not read after four hours; compared as it is\n", elapsedHours(),
                    waiting.c_str());
    for (int i = 0; i < 10 && controller; ++i) {
        TOxvina& ox = *controller->oxvina();
        bool same = true;
        for (int n = 1; n <= ox.devices().nDevices(); ++n) {
            const auto& d = ox.devices().device(n);
            if (d.Type != 1 || !d.online)
                continue;
            plant->withDevice(d.SerialNr, [&](sim::TSimDevice& s) {
                same = same && s.tactCounter() == d.lastTactNr.load();
            });
        }
        if (same)
            return;
        clk.advanceMs(700);
        ox.mmTimerCallback();
    }
}

bool Simulation::checkFiles(TDateTime runEnd) {
    const std::string rowFile = home + "/OxvinaNT.Row";
    std::vector<std::unique_ptr<TRow>> loaded;
    if (fs::exists(rowFile)) {
        const TIniFile ini(rowFile);
        for (const std::string& sec : RowFileSections(ini)) {
            auto r = std::make_unique<TRow>();
            RowLoad(*r, ini, sec, false);
            if (!r->isTemplate)
                loaded.push_back(std::move(r));
        }
    }
    auto loadedRow = [&](int u) -> TRow* {
        for (auto& r : loaded)
            if (r->UniqueNr == u)
                return r.get();
        return nullptr;
    };
    // Impulses a cell doses after another series took it are that series'.
    auto nextStartOf = [&](int cell, TDateTime after) {
        TDateTime next = 0;
        for (auto& r : loaded)
            for (int i = 1; i <= std::min(r->NrCells, kMaxRowCells); ++i) {
                const TRowCell& rc = r->RowCells[static_cast<std::size_t>(i)];
                if (rc.CellNr == cell && rc.Start > after && (next == 0 || rc.Start < next))
                    next = rc.Start;
            }
        return next;
    };
    int files = 0, faulty = 0, faults = 0, marked = 0;
    long off = 0;
    for (const auto& rp : rowPlans) {
        if (!rp.uniqueNr)
            continue;
        if (rp.deleted) {
            std::printf("File check of %s: deleted by the operator, not checked\n", rp.name.c_str());
            continue;
        }
        TRow* row = loadedRow(rp.uniqueNr);
        if (!row) {
            std::printf("File check of %s: the series is not in the row file\n", rp.name.c_str());
            ++faulty;
            ++faults;
            continue;
        }
        if (row->Start <= 0 || row->DataDir.empty()) {
            std::printf("File check of %s: never started, no data file\n", rp.name.c_str());
            continue;
        }
        tool::TDataFilePlan plan;
        plan.series = row->Name;
        plan.file = row->dataFileName();
        plan.interval = row->intInterval;
        const bool meterTiming = row->withCO2 && (config().CDM_Present || config().EC71_Present);
        plan.firstSlot = meterTiming ? 0 : row->Start + 60.0 / 86400.0;
        const bool ended = row->State == 6 || row->State == 7;
        plan.end =
            ended && row->realStop > 0 ? std::min(row->realStop, row->Stop) : std::min(runEnd, row->Stop);
        plan.forced = stopTimes;
        plan.forced.push_back(row->Stop);
        if (row->realStop > 0)
            plan.forced.push_back(row->realStop);
        for (int i = 1; i <= std::min(row->NrCells, kMaxRowCells); ++i) {
            const TRowCell& rc = row->RowCells[static_cast<std::size_t>(i)];
            if (!TCells::validCell(rc.CellNr) || rc.Start <= 0)
                continue;
            tool::TTruthCell tc;
            tc.cell = rc.CellNr;
            tc.start = rc.Start;
            tc.end = nextStartOf(rc.CellNr, rc.Start);
            tc.impulses = plant->impulseTimes(rc.CellNr);
            // A mark excuses a short value where the loss was reported (lost), or where the
            // queue it waits for cannot be read at the end; a mark on a queue that could be
            // read and was not is no excuse.
            tc.incompleteSince = unreadAtEnd.count(rc.CellNr) ? rc.incompleteFrom() : rc.LostSince;
            if (rc.State == cs_Cancelled)
                tc.stoppedAt = rc.Stop;
            plan.cells.push_back(std::move(tc));
        }
        const tool::TDataFileVerdict v = tool::CheckDataFile(plan);
        ++files;
        faults += v.faults();
        off += v.impulsesOff;
        marked += v.markedShort;
        if (v.clean()) {
            std::printf("File check of %s: %d slots, clean\n", rp.name.c_str(), v.slots);
            continue;
        }
        ++faulty;
        std::printf("File check of %s: %d slots, %d fault(s), %ld impulse(s) off; first: %s\n",
                    rp.name.c_str(), v.slots, v.faults(), v.impulsesOff, v.firstFault.c_str());
        for (std::size_t i = 1; i < v.details.size(); ++i)
            std::printf("  %s\n", v.details[i].c_str());
    }
    std::printf("Files: %d checked, %d with faults, %d fault(s), %ld impulse(s) off, %d slot value(s) "
                "marked incomplete\n",
                files, faulty, faults, off, marked);
    return faulty == 0;
}

} // namespace oxv::tool
