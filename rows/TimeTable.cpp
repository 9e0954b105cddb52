// The time table of a row: its size, the slot of a time, the grid of the slots, and the filling
// of a gap since the last slot.
#include "Row.h"

#include "DataFileCommon.h"

#include "Clock.h"
#include "Lifecycle.h"
#include "Messages.h"
#include "RunState.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <random>

namespace oxv {

using datafile::kSecond;
using datafile::kTimeEps;
using datafile::rowsDebug;

void TRow::resizeTable(int size) {
    const auto n = static_cast<std::size_t>(size) + 1;
    RTV.resize(n, TRTVSlot{});
    for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i)
        RowCells[static_cast<std::size_t>(i)].Values.resize(n, TValueSlot{});
    RTVSize = size;
}

double TRow::plannedSlots() const {
    if (!(intInterval > 0) || IsNoValue(intInterval) || IsNoValue(intDuration) || !(intDuration > 0))
        return 0;
    const double slots = std::round(intDuration / intInterval);
    return std::isfinite(slots) ? slots : 0;
}

std::string TRow::plannedSlotsProblem() const {
    if (!(intInterval > 0) || IsNoValue(intInterval) || IsNoValue(intDuration) || !(intDuration > 0))
        return std::string();
    const double slots = intDuration / intInterval;
    if (std::isfinite(slots) && slots <= kMaxPlannedSlots)
        return std::string();
    return FormatText(
        "uRows", "RowTooManySlots",
        "Meas.series %s plans %s slots (duration / interval), more than the %s a series can hold.", Name,
        std::isfinite(slots) && slots < 1e15 ? RealToPointText(0, std::round(slots)) : "too many",
        IntToText(kMaxPlannedSlots));
}

double ExtToDays(double value, int unit) {
    if (IsNoValue(value))
        return kNoReal;
    switch (unit) {
    case 0:
        return value * 60 * kSecond;
    case 1:
        return value * 3600 * kSecond;
    default:
        return value;
    }
}

std::string TRow::intervalProblem() const {
    if (!IsNoValue(intInterval) && intInterval >= kSecond * (1 - 1e-9) && std::isfinite(intInterval))
        return std::string();
    return FormatText("uRows", "RowIntervalTooShort",
                      "Meas.series %s has a storage interval of %s (intDurInt), less than a second: no slot "
                      "can be stored.",
                      Name,
                      IsNoValue(intInterval) ? std::string("(none)") : RealToPointText(-20, intInterval));
}

void TRow::AllocRTV() {
    // The table for the planned slots, up to a start size: it grows as slots come (a damaged
    // duration must not take the memory at once).
    constexpr double kStartSlots = 50000;
    int size = 1000;
    if (const double slots = plannedSlots(); slots > 0)
        size = static_cast<int>(std::min(slots + 1000, kStartSlots));
    RTV.clear();
    for (auto& rc : RowCells)
        rc.Values.clear();
    resizeTable(size);
}

void TRow::FreeRTV() {
    RTV = {};
    for (auto& rc : RowCells)
        rc.Values = {};
    RTVSize = 0;
}

bool TRow::ensureSlot(int k) {
    if (k < 1)
        return false;
    const bool cellsShort = [&] {
        for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i)
            if (RowCells[static_cast<std::size_t>(i)].Values.size() < static_cast<std::size_t>(RTVSize) + 1)
                return true;
        return false;
    }();
    if (k <= RTVSize && !cellsShort)
        return true;
    // A full table grows instead of dropping slots.
    const int size = k <= RTVSize ? RTVSize : std::max(k, RTVSize + std::max(1000, RTVSize / 2));
    if (k > RTVSize)
        Trace("Rows",
              "Row " + Name + ": time table full at " + IntToText(RTVSize) + " slots, grown to " +
                  IntToText(size),
              true);
    try {
        resizeTable(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int TRow::appendSlot() {
    if (!ensureSlot(iRTV + 1))
        return 0;
    ++iRTV;
    RTV[static_cast<std::size_t>(iRTV)] = TRTVSlot{};
    for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i)
        RowCells[static_cast<std::size_t>(i)].Values[static_cast<std::size_t>(iRTV)] = TValueSlot{};
    return iRTV;
}

int TRow::get_iRTV(TDateTime t) const {
    if (iRTV <= 0 || static_cast<std::size_t>(iRTV) >= RTV.size())
        return 0;
    const TDateTime first = RTV[1].t;
    const TDateTime last = RTV[static_cast<std::size_t>(iRTV)].t;
    if (first > t || last < t)
        return t <= last + 10 * kSecond ? iRTV : 0;
    for (int k = 1; k < iRTV; ++k) {
        const TDateTime a = RTV[static_cast<std::size_t>(k)].t;
        const TDateTime b = RTV[static_cast<std::size_t>(k + 1)].t;
        if (a < t && t <= b) {
            if (rowsDebug()) {
                Trace("get_iRTV", "Return value: " + IntToText(k + 1), true);
                Trace("get_iRTV",
                      "   RTV[i], dt, RTV[i+1]: " + DateTimeText(a) + ", " + DateTimeText(t) + ", " +
                          DateTimeText(b),
                      true);
            }
            return k + 1;
        }
    }
    return 0;
}

int TRow::slotAtOrAfter(TDateTime t) const {
    if (iRTV <= 0 || static_cast<std::size_t>(iRTV) >= RTV.size())
        return 0;
    // The slots' times rise: the first at or after t (a slot holds what came up to its time).
    const auto first = RTV.begin() + 1, last = RTV.begin() + iRTV + 1;
    const auto it = std::lower_bound(first, last, t - kTimeEps,
                                     [](const TRTVSlot& slot, TDateTime v) { return slot.t < v; });
    return it == last ? 0 : static_cast<int>(it - RTV.begin());
}

int TRow::slotOfTime(TDateTime t) const {
    // A time read back from the data file is cut to whole seconds.
    const int k = slotAtOrAfter(t - 1.5 * kSecond);
    return k >= 1 && std::fabs(RTV[static_cast<std::size_t>(k)].t - t) < 1.5 * kSecond ? k : 0;
}

TDateTime TRow::gridTimeAfter(TDateTime t) const {
    const double dt = intInterval;
    const TDateTime anchor =
        iRTV >= 1 && static_cast<std::size_t>(iRTV) < RTV.size() ? RTV[1].t : Start + FirstCycleOffset(*this);
    if (!(dt > 0) || IsNoValue(dt))
        return t;
    if (t + 2 * kSecond < anchor)
        return anchor;
    // The slots keep the grid of the first one, also after a slot off the grid (an orderly stop).
    // The times read back from a data file are whole seconds, and a forced slot (an orderly stop)
    // a moment before a grid time stands for it: a grid time within two seconds of t is t's own.
    const double k = std::floor((t + 2 * kSecond - anchor) / dt) + 1;
    return anchor + k * dt;
}

void TRow::fillRTV(TDateTime upTo) {
    Trace("Rows", "fillRTV(upTo=" + DateTimeText(upTo) + ")", true);
    if (upTo < Start || static_cast<std::size_t>(iRTV) >= RTV.size() || RTV.size() < 2)
        return;
    const TDateTime now = clock().now();
    const bool ended = Stop > 0 && Stop <= now + kTimeEps;
    upTo = std::min(upTo, now);
    if (Stop > 0)
        upTo = std::min(upTo, Stop);
    iRTV0 = iRTV;
    const TDateTime last = iRTV >= 1 ? RTV[static_cast<std::size_t>(iRTV)].t : 0;
    if (iRTV >= 1 && !(upTo > last + kTimeEps))
        return;
    double seconds = -1;
    switch (extIntervalUnit) {
    case 0:
        seconds = extInterval * 60;
        break;
    case 1:
        seconds = extInterval * 3600;
        break;
    case 2:
        seconds = extInterval * 86400;
        break;
    default:
        break;
    }
    if (seconds > 0 && !IsNoValue(extInterval))
        intInterval = seconds * kSecond;
    const double dt = intInterval;
    if (!(dt > 0) || IsNoValue(dt))
        return;
    const TDateTime from = iRTV >= 1 ? last : Start;
    // The gap lies within the series: from its last stored slot (not before its start) up to its
    // planned stop, and it is never longer than the series plans. A slot out of that (a damaged
    // time stamp) would make every slot since then anew: such a gap is not filled.
    {
        const double gapSlots = std::floor((upTo - from) / dt + kTimeEps);
        const double seriesSlots = Stop > Start ? std::floor((Stop - Start) / dt) + 1 : plannedSlots() + 1;
        const bool beforeStart = Start > 0 && from < Start - dt;
        if (beforeStart || !std::isfinite(gapSlots) || gapSlots > seriesSlots ||
            gapSlots > kMaxPlannedSlots) {
            const std::string slots =
                std::isfinite(gapSlots) && gapSlots < 1e15 ? RealToPointText(0, gapSlots) : "too many";
            const std::string msg = FormatText("uRows", "FillRefused",
                                               "Meas.series %s: the gap from %s (%s slots) is not filled: it "
                                               "does not lie within the series (%s).",
                                               Name, DateTimeText(from) + " to " + DateTimeText(upTo), slots,
                                               DateTimeText(Start) + " to " + DateTimeText(Stop));
            Trace("Rows", msg, true);
            AddMessage(msg, true);
            return;
        }
    }
    auto traceSlots = [this](const char* what) {
        if (!rowsDebug())
            return;
        for (int k = 1; k <= iRTV; ++k)
            Trace("Rows",
                  std::string(what) + IntToText(k) + "/" + DateTimeText(RTV[static_cast<std::size_t>(k)].t) +
                      "/" + IntToText(RTV[static_cast<std::size_t>(k)].T),
                  true);
    };
    traceSlots("PRE:  iRTV/dt/T=");
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> scatter(0, 9);
    const int base = iRTV0;
    auto appendAt = [&](TDateTime at) {
        const int k = appendSlot();
        if (k == 0)
            return false;
        RTV[static_cast<std::size_t>(k)].t = at;
        // Filled from the last real values; where none was seen yet the slot gets no value
        // (a 0 would read as 0 degrees and as the highest CO2).
        const bool tempSeen = lastValidTemp != kNoInt && lastValidTemp > 0;
        RTV[static_cast<std::size_t>(k)].T = tempSeen ? lastValidTemp + scatter(rng) - 5 : kNoInt;
        for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i) {
            TRowCell& rc = RowCells[static_cast<std::size_t>(i)];
            const int before = base >= 1 ? rc.Values[static_cast<std::size_t>(base)].O2 : kNoInt;
            // A cell measured at the last slot goes on from it; one started since then (or a row
            // without a slot yet) from 0; one not started (or stopped on its own) has no value.
            const bool started = rc.Start > 0 && rc.Start <= at + kTimeEps && rc.State != cs_Cancelled &&
                                 rc.State != cs_Assigned && rc.State != cs_Free;
            int o2 = kNoInt;
            if (rc.State == cs_Cancelled && rc.Stop > 0 && rc.Stop <= at + kTimeEps) {
                // Stopped on its own: its last value in the first slot after the stop, then none.
                o2 = rc.stoppedCount;
                rc.stoppedCount = kNoInt;
            } else if (before != kNoInt) {
                o2 = before + rc.carriedO2;
            } else if (started && (base < 1 || rc.Start > RTV[static_cast<std::size_t>(base)].t)) {
                o2 = rc.carriedO2;
            }
            rc.Values[static_cast<std::size_t>(k)].O2 = o2;
            int lf = 0; // rows without CO2 store 0, as the measuring update does
            if (withCO2) {
                const int prev = base >= 1 ? rc.Values[static_cast<std::size_t>(base)].LF : kNoInt;
                lf = prev != kNoInt && prev > 0 ? prev : (rc.lastLF.i > 0 ? rc.lastLF.i : kNoInt);
            }
            rc.Values[static_cast<std::size_t>(k)].LF = lf;
        }
        return true;
    };
    long filled = 0;
    for (TDateTime t = gridTimeAfter(iRTV >= 1 ? last : Start - kSecond); t <= upTo + kTimeEps;
         t = gridTimeAfter(t)) {
        // The next grid time always lies later (a broken interval never spins here).
        if (iRTV >= 1 && t <= RTV[static_cast<std::size_t>(iRTV)].t)
            break;
        // A stop request (SIGTERM during the start-up) ends the filling: what is filled is kept.
        if ((++filled & 0xFFF) == 0 && runState().stopRequested.load()) {
            Trace("Rows", "fillRTV: stop requested; filled up to " + DateTimeText(t), true);
            break;
        }
        if (!appendAt(t))
            break;
    }
    // A series that ended while the controller was away: its last slot is its end (what its cells
    // dosed until they were stopped goes there).
    if (ended && upTo >= Stop - kTimeEps &&
        (iRTV < 1 || RTV[static_cast<std::size_t>(iRTV)].t < Stop - kSecond / 2))
        appendAt(Stop);
    if (iRTV > iRTV0)
        for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i)
            RowCells[static_cast<std::size_t>(i)].carriedO2 = 0;
    if (State == cs_Running && iRTV >= 1)
        NextCycle = std::max(NextCycle, gridTimeAfter(RTV[static_cast<std::size_t>(iRTV)].t));
    traceSlots("POST: iRTV/dt/T=");
}

} // namespace oxv
