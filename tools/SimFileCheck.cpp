/*
 * Judges one data file in a single pass over its text, then in two checks that need the whole pass
 * behind them. The pass ticks off slots on the time grid and keeps the last readable value of the
 * planned cells. What stayed unticked becomes the missing slots, and the kept values give the
 * impulses off. TruthAt supplies the lower and upper bound in both value checks, so a slot and a
 * cell's last value are measured by the same rule. Counters and texts are kept apart: details may
 * be full while the counters go on.
 */
#include "SimFileCheck.h"

#include "IniFile.h"
#include "NumTools.h"
#include "StringTools.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace oxv::tool {

namespace {

// Times here are in days, so the plan's tolerances in seconds are multiplied by this before they
// are added to a time.
constexpr double kSecond = 1.0 / 86400.0;
constexpr std::size_t kMaxDetails = 8;

// Returns at least one field, even for an empty line, so f[0] may be used unchecked. A closing
// semicolon yields an empty last field: "a;b;" gives three.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = line.find(';', from);
        out.push_back(Trim(line.substr(from, at == std::string::npos ? std::string::npos : at - from)));
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
}

// A whole number of up to nine digits, optionally negative; false for anything else.
bool wholeNumber(const std::string& s, long& v) {
    if (s.empty() || s.size() > 10)
        return false;
    std::size_t i = s[0] == '-' ? 1 : 0;
    // A lone minus sign has no digits and is refused.
    if (i == s.size())
        return false;
    long r = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        r = r * 10 + (s[i] - '0');
    }
    v = s[0] == '-' ? -r : r;
    return true;
}

std::string timeText(TDateTime t) {
    return DateTimeText(t);
}

} // namespace

// Counts by two binary searches, so the impulses must be in ascending order. The start is
// exclusive and t inclusive: with impulses at 1, 2, 3 and 4, start 2 and t 4, the result is 2.
long TruthAt(const TTruthCell& cell, TDateTime t) {
    if (cell.end > 0)
        t = std::min(t, cell.end);
    const auto from = std::upper_bound(cell.impulses.begin(), cell.impulses.end(), cell.start);
    const auto to = std::upper_bound(cell.impulses.begin(), cell.impulses.end(), t);
    // A t before the start puts "to" ahead of "from"; the answer is then 0, not a negative count.
    return to > from ? static_cast<long>(to - from) : 0;
}

TDataFileVerdict CheckDataFile(const TDataFilePlan& plan) {
    TDataFileVerdict v;
    // Records the text alone. The caller raises the matching counter, since faults() adds up the
    // counters and not the texts.
    auto fault = [&v](const std::string& text) {
        if (v.firstFault.empty())
            v.firstFault = text;
        if (v.details.size() < kMaxDetails)
            v.details.push_back(text);
    };
    std::string text;
    if (!ReadWholeFile(plan.file, text)) {
        ++v.unreadable;
        fault("the data file " + plan.file + " cannot be read");
        // Stopping here leaves one fault; going on would report the grid times as missing too.
        return v;
    }

    // The pointers refer into plan.cells, which outlives this call's use of them. If a cell number
    // occurs twice, the later entry wins.
    std::map<int, const TTruthCell*> truthOf;
    for (const TTruthCell& c : plan.cells)
        truthOf[c.cell] = &c;
    std::vector<int> columnCell; // field index -> physical cell (0: not an O2 column)
    struct Last {
        long value = -1;
        TDateTime t = 0;
        int slot = 0;
    };
    std::map<int, Last> last;

    const double interval = plan.interval;
    TDateTime grid0 = plan.firstSlot;
    std::vector<char> gridSeen;
    std::vector<char> forcedUsed(plan.forced.size(), 0);
    TDateTime lastTime = 0;
    int lineNr = 0;
    std::size_t pos = 0;
    bool header = false;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // Blank lines are counted too, so the number in a fault matches the line in the file.
        ++lineNr;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string where = "line " + std::to_string(lineNr);
        if (Trim(line).empty()) {
            if (plan.blankLinesAreFaults) {
                ++v.blank;
                fault(where + ": empty line");
            }
            continue;
        }
        const std::vector<std::string> f = splitFields(line);
        // Until the header is found, columnCell is empty: slots before it are still placed on the
        // grid, but their values are not compared.
        if (!header && f[0].rfind("Dat", 0) == 0) {
            header = true;
            columnCell.assign(f.size(), 0);
            for (std::size_t i = 1; i < f.size(); ++i)
                if (f[i].rfind("O2 ", 0) == 0) {
                    long c = 0;
                    if (wholeNumber(Trim(f[i].substr(3)), c))
                        columnCell[i] = static_cast<int>(c);
                }
            continue;
        }
        const std::optional<TDateTime> when = TryDateTimeParse(f[0]);
        // Written as a negation so that a NaN is refused as well. Zero must not pass, because
        // lastTime and grid0 use it for "not set yet".
        if (!when || !(*when > 0)) {
            ++v.unreadable;
            fault(where + ": no readable time [" + f[0].substr(0, 30) + "]");
            continue;
        }
        const TDateTime t = *when;
        // Kept because lastTime moves on below, while the forced slot branch still needs the time
        // of the slot before.
        const TDateTime prevTime = lastTime;
        ++v.slots;
        const std::string slotText = where + " (slot " + std::to_string(v.slots) + ", " + timeText(t) + ")";
        if (lastTime > 0 && t <= lastTime + 0.5 * kSecond) {
            ++v.outOfOrder;
            fault(slotText + ": not after the slot before (" + timeText(lastTime) + ")");
        }
        // A slot that jumps back does not lower the mark: 10:00, 09:00, 09:30 gives two faults,
        // not one.
        lastTime = std::max(lastTime, t);

        // Its place: a grid time, a forced time, or neither.
        if (interval > 0) {
            if (grid0 <= 0)
                grid0 = t;
            // With a grid from 08:00 every hour, a slot at 10:00:02 gives k = 2 and g = 10:00; it
            // lies 2 s off, within the default 2.5 s, and so is that grid slot.
            const double k = std::round((t - grid0) / interval);
            const TDateTime g = grid0 + k * interval;
            const bool onGrid = k >= 0 && std::fabs(t - g) <= plan.gridSec * kSecond;
            // A negative k must not be converted to an unsigned index; onGrid already rules such a
            // slot out.
            const auto idx = static_cast<std::size_t>(std::max(k, 0.0));
            const bool seen = onGrid && idx < gridSeen.size() && gridSeen[idx];
            auto takeForced = [&] {
                for (std::size_t i = 0; i < plan.forced.size(); ++i)
                    if (!forcedUsed[i] && t >= plan.forced[i] - plan.forcedBeforeSec * kSecond &&
                        t <= plan.forced[i] + plan.forcedAfterSec * kSecond) {
                        // Each forced time serves one slot. This is a side effect, so takeForced
                        // is asked only after the free grid place has been tried; otherwise a
                        // regular slot near a stop would use up the stop's own.
                        forcedUsed[i] = 1;
                        return true;
                    }
                return false;
            };
            if (onGrid && !seen) {
                if (gridSeen.size() <= idx)
                    gridSeen.resize(idx + 1, 0);
                gridSeen[idx] = 1;
            } else if (takeForced()) {
                // A forced slot (a stop, an abort, the end) takes the place of a grid slot that was
                // due since the slot before (the cycle had not stored it yet).
                const double kb = std::floor((t - plan.gridSec * kSecond - grid0) / interval);
                const TDateTime gb = grid0 + kb * interval;
                // Example: hourly grid from 08:00, slot before at 09:00, stop slot at 10:00:12.
                // Then kb = 2 and gb = 10:00, later than the slot before, so 10:00 is ticked and
                // not reported missing. Had the slot before been at 10:00, nothing more would be
                // ticked.
                if (kb >= 0 && gb > prevTime + plan.gridSec * kSecond) {
                    const auto ib = static_cast<std::size_t>(kb);
                    if (gridSeen.size() <= ib)
                        gridSeen.resize(ib + 1, 0);
                    gridSeen[ib] = 1;
                }
            } else {
                if (seen) {
                    ++v.doubled;
                    fault(slotText + ": a second slot of " + timeText(g));
                } else {
                    ++v.unexpected;
                    fault(slotText + ": neither on the slot grid (" + timeText(g) + ") nor at a stop");
                }
            }
        }

        // Its values against the ground truth.
        for (std::size_t i = 1; i < f.size() && i < columnCell.size(); ++i) {
            const int cell = columnCell[i];
            // An empty field is no fault, and it leaves the cell's last value as it was.
            if (cell == 0 || f[i].empty())
                continue;
            long value = 0;
            if (!wholeNumber(f[i], value)) {
                ++v.unreadable;
                fault(slotText + " cell " + std::to_string(cell) + ": value [" + f[i] + "] is no count");
                continue;
            }
            const auto it = truthOf.find(cell);
            if (it == truthOf.end())
                continue;
            const TTruthCell& tc = *it->second;
            const TDateTime at = tc.stoppedAt > 0 ? std::min(t, tc.stoppedAt) : t;
            // With the default tolerances, a slot at 10:00:00 and impulses at 09:59:50, 09:59:58
            // and 10:00:04, lo is 1 and hi is 3; stored values from 1 to 3 pass.
            const long lo = TruthAt(tc, at - plan.earlySec * kSecond);
            const long hi = TruthAt(tc, at + plan.lateSec * kSecond);
            const bool marked = tc.incompleteSince > 0 && t >= tc.incompleteSince - plan.lateSec * kSecond;
            // The incomplete mark excuses a value that is too low, never one above hi.
            if (value < lo && marked) {
                ++v.markedShort;
            } else if (value < lo || value > hi) {
                ++v.wrongValues;
                fault(slotText + " cell " + std::to_string(cell) + ": stored " + std::to_string(value) +
                      ", dosed " +
                      (lo == hi ? std::to_string(lo) : std::to_string(lo) + ".." + std::to_string(hi)));
            }
            // Stored even when the value was wrong, and by order in the file, not by time: the
            // final check looks at what the file says last.
            last[cell] = Last{value, t, v.slots};
        }
    }
    // Also reached by an empty file. Without a header no column is tied to a cell, so the cells
    // show up below as having no value stored.
    if (!header) {
        ++v.unreadable;
        fault("no header line");
    }

    // Grid times within the span that have no slot.
    if (interval > 0 && grid0 > 0 && plan.end > 0) {
        const double span = (plan.end - grid0) / interval;
        // The small addition keeps an end lying on the grid from being lost to rounding, such as
        // 2.9999999999 for 3. A span that is not finite gives -1 and skips the loop.
        const long kEnd = std::isfinite(span) ? static_cast<long>(std::floor(span + 1e-9)) : -1;
        for (long k = 0; k <= kEnd && k < 10000000; ++k) {
            const TDateTime g = grid0 + static_cast<double>(k) * interval;
            // A slot at the end itself is not demanded: hourly from 08:00 to 12:00 requires 08:00
            // to 11:00.
            if (g > plan.end - plan.gridSec * kSecond)
                break;
            if (static_cast<std::size_t>(k) < gridSeen.size() && gridSeen[static_cast<std::size_t>(k)])
                continue;
            ++v.missing;
            // Three texts at most, so that a long gap does not crowd other faults out of the
            // details; the count goes on.
            if (v.missing <= 3)
                fault("no slot at " + timeText(g) + " (the series runs from " + timeText(grid0) + " to " +
                      timeText(plan.end) + ")");
        }
    }

    // The last value of every cell: how far it lies from the truth at its time (impulses off).
    for (const TTruthCell& tc : plan.cells) {
        const auto it = last.find(tc.cell);
        if (it == last.end()) {
            // Without an end, 1e9 days stands for "no limit"; TruthAt still applies the cell's own
            // end.
            const long total = TruthAt(tc, plan.end > 0 ? plan.end : 1e9);
            if (total != 0) {
                v.impulsesOff += total;
                fault("cell " + std::to_string(tc.cell) + ": no value stored, dosed " +
                      std::to_string(total));
            }
            continue;
        }
        const TDateTime t = tc.stoppedAt > 0 ? std::min(it->second.t, tc.stoppedAt) : it->second.t;
        const long lo = TruthAt(tc, t - plan.earlySec * kSecond);
        const long hi = TruthAt(tc, t + plan.lateSec * kSecond);
        const long value = it->second.value;
        if (value >= lo && value <= hi)
            continue;
        if (value < lo && tc.incompleteSince > 0 && t >= tc.incompleteSince - plan.lateSec * kSecond)
            continue; // reported as incomplete: counted in markedShort
        // The distance to the nearer bound: for a window of 100 to 102, a stored 97 adds 3 and a
        // stored 105 adds 3. Both directions add up, so cells cannot cancel each other out.
        v.impulsesOff += value < lo ? lo - value : value - hi;
        fault("cell " + std::to_string(tc.cell) + ": last slot (" + std::to_string(it->second.slot) + ", " +
              timeText(t) + ") stored " + std::to_string(value) + ", dosed " +
              (lo == hi ? std::to_string(lo) : std::to_string(lo) + ".." + std::to_string(hi)));
    }
    return v;
}

} // namespace oxv::tool
