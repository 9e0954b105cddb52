// Read-back of the data devices' tact queues after a gap: the impulses go into the rows' time
// tables, the filled slots are saved, and the queues are cleared.
#include "Oxvina.h"

#include "Clock.h"
#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
#include "RunState.h"
#include "Trace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>
#include <thread>

namespace oxv {

namespace {

constexpr double kTactDays = 3.0 / 86400.0;
constexpr int kChunkSize = 50;
constexpr int kMaxRetries = 10;
constexpr int kMaxSyncFailed = 20;
const char* const kMinFirmware = "OXV/USB V1.3.0";

std::string ThreeDigits(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03u", v);
    return buf;
}

} // namespace

void TOxvina::SyncWithDevices(bool lastWrittenMode) {
    syncRun(lastWrittenMode, false);
    endCountCarries();
    journalCounts();
}

// Start-up: the devices counted on while the cells were set up after the synchronisation had
// cleared their queues, and the first poll sees only the newest tact. What they queued meanwhile is
// read now, just before the timers start; each device's tact counter at that moment becomes its
// last tact seen and the device is polled at once, so the poll counts only the tacts after it. The
// queues are not cleared: the poll's acknowledgement drops what was read.
void TOxvina::CatchUpQueues() {
    syncRun(true, true);
    endCountCarries();
    journalCounts();
}

void TOxvina::syncRun(bool lastWrittenMode, bool catchUp) {
    const std::string cat = catchUp ? "CatchUpQueues" : "SyncWithDevices";
    const std::string rc = "App/Resync";
    Trace(cat, catchUp ? "starting Oxvina.CatchUpQueues" : "starting Oxvina.SyncWithDevices", true);
    const bool st = dbg().bDebug_Sync.load();
    const TDateTime tNow = CurrentTime();
    auto& list = *m_devices;
    auto& proto = list.protocol();
    auto& ftdi = list.ftdi();
    // Devices on different bridges are read at the same time by workers of their own; each
    // device's exchange keeps its order and delays. Only the calling thread touches the panel's
    // events, the cancel flag and the live file; it does so while the workers run.
    const bool parallel = m_parallelSync.load();
    std::atomic<int> failures{0};
    std::atomic<bool> received{false}; // a chunk was accepted in this run
    std::atomic<int> round{1};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> cancelTraced{false};
    std::atomic<bool> failed{false}; // too many failed attempts: stop at once, nothing saved
    std::atomic<int> gauge{0};
    std::atomic<long> valuesDone{0}, valuesTotal{0};

    // Between steps: on the calling thread the GUI's events and the cancel flag; true when the run
    // has to stop.
    auto idle = [&]() -> bool {
        if (!parallel) {
            m_panel->processEvents();
            if (m_panel->cancelRequested())
                cancelled = true;
        }
        return cancelled.load() || failed.load();
    };
    auto live = [&] {
        if (!parallel)
            refreshLive();
    };

    // Devices whose queue this run read to the end (every part dropped by its "o#"): the reset
    // below would drop what they queued since, which the catch-up that follows reads instead.
    std::vector<int> drainedDevices;
    // Devices that did not answer at all: not reset below, their queues wait for the next read-back.
    std::vector<int> unanswered;
    if (!catchUp)
        carryRunningCounts();
    if (!m_rows->empty()) {
        int nData = 0;
        for (int d = 1; d <= list.nDevices(); ++d)
            if (list.device(d).Type == usb::dtData && list.device(d).online)
                ++nData;
        m_panel->setProgressLabel(TProgressLabel::NrDevices, IntToText(nData));
        m_panel->setGauge(TProgressGauge::Devices, nData, 0);

        // Reads n queue entries of device d, the newest just before tNowDev, and evaluates them.
        // complete tells whether every entry was read (not given up, not cancelled); consumed is
        // the number of entries taken from the queue (a part may bring more than asked for when the
        // queue grew meanwhile). The first skip entries are taken but not evaluated.
        auto readQueue = [&](int d, int n, TDateTime tNowDev, bool& complete, int& consumed, int skip = 0) {
            complete = false;
            consumed = 0;
            auto& dev = list.device(d);
            const usb::FtHandle h = dev.FTHandle.load();
            const TDateTime tNow = tNowDev;
            const TDateTime tFirst = tNow - n * kTactDays;
            std::mt19937 rng(static_cast<unsigned>(clock().steadyMs()) + static_cast<unsigned>(d));
            int remaining = n, done = 0;
            long byteNr = 0;
            std::vector<int> filledRows; // rows filled up to tNow by this read
            if (!parallel) {
                m_panel->setProgressLabel(TProgressLabel::NrValues, IntToText(n));
                m_panel->setGauge(TProgressGauge::Values, 100, 0);
            }
            valuesTotal.fetch_add(n);
            Trace(rc, "    tFirst=" + DateTimeText(tFirst), st);
            Trace(rc, "    #ofSyncRuns for this device=" + IntToText((n + kChunkSize - 1) / kChunkSize),
                  true);
            // No acknowledgement before the first part: the device may still hold the report of a
            // poll whose answer never arrived whole (a fault on the line), and an "o#" now would
            // drop every tact up to it unread. A part left pending is sent again by "O#".
            TDateTime tAct = tFirst;
            int retry = 1;
            bool firstReSync = true;

            while (remaining > 0 && retry <= kMaxRetries) {
                if (idle())
                    break;
                const int roundNr = ++round;
                bool accepted = false;
                retry = 1;
                while (!accepted && retry <= kMaxRetries) {
                    if (idle())
                        break;
                    live();
                    clock().sleepMs(200);
                    const std::string chunk = proto.getAnswer(h, "O#", "O=");
                    const int len = static_cast<int>(chunk.size());
                    if (st) {
                        Trace(rc, "    Sync#=" + IntToText(roundNr) + ": length=" + IntToText(len), true);
                        std::string codes;
                        for (unsigned char ch : chunk)
                            codes += "\\" + ThreeDigits(ch);
                        Trace(rc, "       SyncString=" + codes, true);
                    }
                    const std::string q2 = proto.getAnswer(h, "F3#", "F3=");
                    Trace(rc, "    Queue Entries2=" + IntToText(TextToInt(q2)), st);
                    const int expected = std::min(remaining, kChunkSize);
                    if (len < expected) {
                        // Not acknowledged: "o#" would make the device drop the part it sent,
                        // which did not arrive whole; the next "O#" sends it again.
                        clock().sleepMs(500);
                        const int f = failures.fetch_add(1) + 1;
                        const std::string what = "Expected: " + IntToText(expected) +
                                                 " received: " + IntToText(len) + " characters";
                        Trace(rc,
                              "    Sync#=" + IntToText(roundNr) + ", RetryCount=" + IntToText(retry) +
                                  ": failed due to length. " + what,
                              true);
                        ++retry;
                        if (retry > kMaxRetries)
                            Trace(rc,
                                  "    Sync#=" + IntToText(roundNr) + ", : finally failed due to length. " +
                                      what,
                                  true);
                        if (f > kMaxSyncFailed) {
                            if (!failed.exchange(true)) {
                                Trace(rc, "*** maxSyncFailed reched - STOP SYNCHRONISATION", true);
                                AddMessage("Synchronisation failed due to reaching maxSyncFailed ! ", true);
                            }
                            return;
                        }
                        continue;
                    }
                    remaining -= len;
                    done += len;
                    consumed = done;
                    valuesDone.fetch_add(len);
                    ftdi.WriteText(h, "o#");
                    accepted = true;
                    received = true;
                    failures = 0;

                    for (int i = 1; i <= len; ++i) {
                        ++byteNr;
                        if (byteNr % 2 == 0 && !parallel) {
                            m_panel->processEvents();
                            m_panel->setGauge(TProgressGauge::Values, 100,
                                              static_cast<int>(std::lround(done * 100.0 / n)));
                        }
                        if (byteNr <= skip) {
                            tAct = std::min(tAct + kTactDays, tNow);
                            continue;
                        }
                        int v = static_cast<unsigned char>(chunk[static_cast<std::size_t>(i - 1)]);
                        if (v >= 128)
                            v -= 128;
                        Trace(rc,
                              "       iChar=" + IntToText(i) + "; tAct=" + DateTimeText(tAct) +
                                  "; cv=" + IntToText(v),
                              st);
                        for (int j = 1; j <= 6; ++j) {
                            const int c = dev.physCellNr_From == kNoInt ? 0 : dev.physCellNr_From + j - 1;
                            if (!TCells::validCell(c) || IsO2HeldCellState(cells()[c].State.load()))
                                continue; // a cell whose oxygen is held counts nothing
                            ISyncRow* R = m_rows->rowOfCellAt(c, tAct);
                            if (!R)
                                continue;
                            if (st) {
                                Trace(rc,
                                      "       Row/lastValidTemp=" + R->name() + "/" +
                                          IntToText(R->lastValidTemp()),
                                      true);
                                Trace(rc, "       Row/Cell#=" + R->name() + "/" + IntToText(c), true);
                                Trace(rc,
                                      "       R.iRTV0/iRTV=" + IntToText(R->iRTV0()) + "/" +
                                          IntToText(R->iRTV()),
                                      true);
                            }
                            const int slot = R->SlotOfCell(c);
                            Trace(rc, "       iRC=" + IntToText(slot), st);
                            if (slot <= 0)
                                continue;
                            // A tact after the row's last slot belongs to the running counter,
                            // even within the few seconds that map a time onto the last slot: the
                            // counter may hold polls made after that slot (setting it from the
                            // slot would drop them).
                            auto slotOf = [&](TDateTime t) {
                                const int k = R->get_iRTV(t);
                                return k >= 1 && k == R->iRTV() && t > R->slotTime(k) ? 0 : k;
                            };
                            int k0 = slotOf(tAct);
                            Trace(rc, "       tAct=" + DateTimeText(tAct), st);
                            Trace(rc, "       iRTV=" + IntToText(k0), st);
                            if (k0 < 1) {
                                // Catching up, the rows' slots are up to date: a slot due now is
                                // stored from the running counter by the row's own cycle, never
                                // filled from the slot before (which would set the counter back).
                                if (!catchUp && std::find(filledRows.begin(), filledRows.end(),
                                                          R->uniqueNr()) == filledRows.end()) {
                                    Trace(rc, "       *** calling fillRTV", st);
                                    // What the running counters took in since the run began (tacts
                                    // after the last slot) goes into the slots filled now as well.
                                    carryRunningCountsOf(*R);
                                    R->fillRTV(tNow);
                                    filledRows.push_back(R->uniqueNr()); // up to tNow: once is enough
                                }
                                Trace(rc,
                                      "       R.iRTV0/iRTV=" + IntToText(R->iRTV0()) + "/" +
                                          IntToText(R->iRTV()),
                                      st);
                                k0 = slotOf(tAct);
                                if (k0 < 1) {
                                    // After the row's last slot (up to now): the impulse belongs
                                    // to the running counter that the row's next cycle stores.
                                    if (R->beyondLastSlot(tAct, c) && BitSet(v, j - 1) &&
                                        cells()[c].Owner.load() != R->uniqueNr()) {
                                        // The cell stopped with its row (the row ended while the
                                        // controller was away): its device dosed until it was
                                        // stopped, which goes into the row's last slot.
                                        R->addToLastSlot(slot);
                                        cells()[c].O2TotalCount.fetch_add(1);
                                        cells()[c].O2TankActImp.fetch_add(1);
                                    } else if (R->beyondLastSlot(tAct) && BitSet(v, j - 1)) {
                                        cells().SetCount(c, cells()[c].Count.load() + 1);
                                        cells()[c].O2TotalCount.fetch_add(1);
                                        cells()[c].O2TankActImp.fetch_add(1);
                                        Trace(rc,
                                              "       after the last slot: CellCount:=" +
                                                  IntToText(cells()[c].Count.load()),
                                              st);
                                    }
                                    continue;
                                }
                                if (firstReSync) {
                                    firstReSync = false;
                                    Trace(rc, "       first_ReSync=" + IntToText(k0), st);
                                }
                            }
                            Trace(rc, "       inserting at iRTV=" + IntToText(k0), st);
                            if (BitSet(v, j - 1)) {
                                R->addImpulse(slot, k0);
                                cells()[c].O2TotalCount.fetch_add(1);
                                cells()[c].O2TankActImp.fetch_add(1);
                            }
                            const int count = R->counter(slot, k0);
                            cells().SetCount(c, count);
                            Trace(rc, "       PRE:  R.RTV^[iRTV].T=" + IntToText(R->temperature(k0)) + ";",
                                  st);
                            if (R->lastValidTemp() != kNoInt && R->temperature(k0) == kNoInt)
                                R->setTemperature(k0, R->lastValidTemp() - 15 + static_cast<int>(rng() % 30));
                            Trace(rc, "       POST: R.RTV^[iRTV].T=" + IntToText(R->temperature(k0)) + ";",
                                  st);
                            Trace(rc, "       set CellCount:=" + IntToText(count), st);
                        }
                        tAct = std::min(tAct + kTactDays, tNow);
                    }
                }
            }
            complete = remaining <= 0;
        };

        // A device with a firmware below the minimum stops the run: no device after it in list
        // order reads its queue. Each device publishes the result of its check; a device waits for
        // those of the devices before it.
        enum : int { kPending = 0, kGo = 1, kStop = 2 };
        std::vector<std::atomic<int>> gate(static_cast<std::size_t>(list.nDevices()) + 1); // all kPending
        auto publish = [&](int d, int state) { gate[static_cast<std::size_t>(d)].store(state); };
        auto earlierAllow = [&](int d) {
            // A wait for other workers, not for time.
            clock().waitUntil([&] {
                for (int e = 1; e < d; ++e)
                    if (gate[static_cast<std::size_t>(e)].load() == kPending)
                        return false;
                return true;
            });
            for (int e = 1; e < d; ++e)
                if (gate[static_cast<std::size_t>(e)].load() == kStop)
                    return false;
            return true;
        };

        std::vector<int> readDevices;
        std::vector<int> drained; // queues read to the end: nothing left that the reset must drop
        std::mutex readMutex;
        std::vector<int> unread(static_cast<std::size_t>(list.nDevices()) + 1, 0); // left in the queue

        // The exchange with one device; false ends its worker (the run stops).
        auto syncDevice = [&](int d) -> bool {
            if (!catchUp) // catching up, every pause costs tacts the first poll would miss
                clock().sleepMs(500);
            idle();
            live();
            if (cancelled.load() || failed.load()) {
                if (cancelled.load() && !cancelTraced.exchange(true))
                    Trace(cat, "canceling due to user request", true);
                publish(d, kStop);
                return false;
            }
            auto& dev = list.device(d);
            const usb::FtHandle h = dev.FTHandle.load();
            Trace(rc, "*** ", st);
            Trace(rc, "*** tNow=" + DateTimeText(tNow), true);
            Trace(rc, "*** Device=" + list.fullName(d, true), true);

            std::string ident = catchUp ? dev.AppName : std::string();
            for (int i = 0; i < 4 && ident.empty(); ++i)
                ident = proto.getAnswer(h, "Z#", "Z=");
            if (ident.empty()) {
                // No answer is no verdict on the firmware: a device that does not answer now (a
                // fault on the line) is left alone with its queue, which is read back when it
                // answers again; the other devices go on.
                Trace(rc,
                      "*** Device=" + list.fullName(d, true) +
                          " does not answer: its queue is left for a later read-back",
                      true);
                {
                    std::lock_guard lock(readMutex);
                    unanswered.push_back(d);
                }
                publish(d, kGo);
                return true;
            }
            dev.AppName = ident;
            if (ident < std::string(kMinFirmware)) {
                const std::string text = "!!! Device firmware for " + list.fullName(d, true) +
                                         " (SerialNr=" + dev.SerialNr + ") is " + ident +
                                         ". This version of Oxvina requires at least V1.3.0 firmware !";
                Trace(rc, text, true);
                AddMessage("!!! ReSync: " + text, true);
                publish(d, kStop);
                return false;
            }
            publish(d, kGo);
            if (!earlierAllow(d))
                return false;
            const int g = ++gauge;
            if (!parallel)
                m_panel->setGauge(TProgressGauge::Devices, nData, g);

            // The device's tact counter and the number of entries queued, read as a pair: a tact in
            // between asks again.
            auto queueState = [&](int& tact, int& entries) {
                tact = TextToInt(proto.getAnswer(h, "S#", "S="));
                entries = TextToInt(proto.getAnswer(h, "F3#", "F3="));
                for (int i = 0; catchUp && i < 3; ++i) {
                    const int after = TextToInt(proto.getAnswer(h, "S#", "S="));
                    if (after == tact)
                        break;
                    tact = after;
                    entries = TextToInt(proto.getAnswer(h, "F3#", "F3="));
                }
                if (entries == kNoInt || entries < 0)
                    entries = 0;
            };
            int tactNow = 0, n = 0;
            queueState(tactNow, n);
            Trace(rc, "    Queue Entries=" + IntToText(n), st);

            if (catchUp) {
                // Every entry up to the newest tact is read, also those queued while reading; the
                // last tact read becomes the last tact seen and the device's own poll follows at
                // once, so the poll neither misses a tact nor counts one a second time.
                int lastRead = tactNow;
                for (int pass = 0; pass < 10 && n > 0; ++pass) {
                    bool complete = false;
                    int consumed = 0;
                    readQueue(d, n, CurrentTime(), complete, consumed);
                    if (failed.load())
                        return false;
                    if (!complete) {
                        lastRead = kNoInt;
                        break;
                    }
                    lastRead = tactNow - n + consumed;
                    queueState(tactNow, n);
                    if (n > 0)
                        Trace(rc, "    Queue Entries queued while reading=" + IntToText(n), st);
                    else
                        lastRead = tactNow;
                }
                if (lastRead != kNoInt && lastRead >= 0) {
                    dev.lastTactNr = lastRead;
                    pollDataDevice(d);
                }
                return true;
            }

            bool complete = true;
            // A queue of a single entry is read too: after the last poll's acknowledgement it is a
            // tact no poll counted (a restart within a few seconds leaves exactly one).
            if (n >= 1) {
                int consumed = 0;
                readQueue(d, n, parallel ? CurrentTime() : tNow, complete, consumed);
                if (failed.load())
                    return false;
            }
            if (complete) { // a device given up is not asked again
                std::lock_guard lock(readMutex);
                readDevices.push_back(d);
            }
            return true;
        };

        std::vector<int> eligible;
        for (int d = 1; d <= list.nDevices(); ++d) {
            const auto& dev = list.device(d);
            if (dev.Type != usb::dtData || !dev.online || dev.errorCode.load() != 0)
                publish(d, kGo); // skipped, stops nothing
            else
                eligible.push_back(d);
        }
        {
            std::lock_guard lock(m_journalMutex);
            m_syncedDevices = eligible;
        }
        forEachBridge(
            eligible, parallel,
            [&](const std::vector<int>& devices) {
                for (std::size_t i = 0; i < devices.size(); ++i)
                    if (!syncDevice(devices[i])) {
                        for (std::size_t k = i + 1; k < devices.size(); ++k)
                            publish(devices[k], kStop);
                        return;
                    }
            },
            [&] {
                if (m_panel->cancelRequested())
                    cancelled = true;
                m_panel->setGauge(TProgressGauge::Devices, nData, gauge.load());
                const long total = valuesTotal.load();
                if (total > 0) {
                    m_panel->setProgressLabel(TProgressLabel::NrValues, IntToText(static_cast<int>(total)));
                    m_panel->setGauge(TProgressGauge::Values, 100,
                                      static_cast<int>(std::lround(valuesDone.load() * 100.0 / total)));
                }
            });
        if (failed.load())
            return;
        if (catchUp)
            readDevices.clear(); // the timers start at once: no second look
        std::sort(readDevices.begin(), readDevices.end());

        // The devices go on counting while the run reads them; what they queued meanwhile would be
        // cleared below with the rest. It is read now, placed before the moment of this second look.
        if (!cancelled.load())
            forEachBridge(
                readDevices, parallel,
                [&](const std::vector<int>& devices) {
                    for (int d : devices) {
                        auto& dev = list.device(d);
                        if (!dev.online || dev.errorCode.load() != 0)
                            continue;
                        if (idle())
                            return;
                        live();
                        int m = TextToInt(proto.getAnswer(dev.FTHandle.load(), "F3#", "F3="));
                        if (m == kNoInt || m < 0)
                            m = 0;
                        Trace(rc,
                              "*** Device=" + list.fullName(d, true) +
                                  ": entries queued during the run=" + IntToText(m),
                              true);
                        bool complete = false;
                        int consumed = 0;
                        // Every entry queued during the run counts, a single one too: it is a tact that
                        // no poll reported. An entry that the first read left alone stays unevaluated.
                        const int skip = unread[static_cast<std::size_t>(d)];
                        if (m > skip)
                            readQueue(d, m, CurrentTime(), complete, consumed, skip);
                        if (failed.load())
                            return;
                        if (m == 0 || (m > skip && complete && consumed >= m)) {
                            std::lock_guard lock(readMutex);
                            drained.push_back(d);
                        }
                    }
                },
                [&] {
                    if (m_panel->cancelRequested())
                        cancelled = true;
                });
        if (failed.load())
            return;
        drainedDevices = drained;
    }

    if (received.load()) {
        m_panel->setTaskText("Saving Synchronized Data...");
        m_rows->forEachRow([&](ISyncRow& row) {
            m_panel->processEvents();
            const bool changed = row.changedOnDisk();
            if (row.iRTV0() <= 0 && !changed)
                return;
            Trace(rc, "...Row=" + row.name() + "; lastRowWritten=" + IntToText(row.iRTV_lastSaved()), st);
            if (catchUp && row.iRTV_lastSaved() >= row.iRTV() && !changed)
                return;
            row.SaveSynchronizedData(lastWrittenMode ? row.iRTV_lastSaved() + 1 : -1);
        });
    }

    if (catchUp) {
        Trace(cat, "stop Oxvina.CatchUpQueues", true);
        return;
    }
    m_panel->setTaskText("Initializing and Starting Oxvina Data Devices...");
    for (int d = 1; d <= list.nDevices(); ++d) {
        auto& dev = list.device(d);
        if (dev.Type != usb::dtData || !dev.online)
            continue;
        m_panel->processEvents();
        if (std::find(drainedDevices.begin(), drainedDevices.end(), d) != drainedDevices.end()) {
            Trace(rc, "...queue of device " + dev.logName + " read to the end: not reset", st);
            continue;
        }
        if (std::find(unanswered.begin(), unanswered.end(), d) != unanswered.end()) {
            Trace(rc, "...queue of device " + dev.logName + " not read (no answer): not reset", st);
            continue;
        }
        proto.setConfig(dev.FTHandle.load(), "f", "0", false);
        Trace(rc, "...resetting F1/2/3 for device " + dev.logName, st);
    }
    Trace(cat, "stop Oxvina.SyncWithDevices", true);
}

// Slots that a synchronisation fills after a row's last slot start from that slot's values; a
// running cell has counted more since (polls before a device was lost, what the journal kept over a
// crash). That surplus is carried into the filled slots, so they hold the cell's own count.
void TOxvina::carryRunningCounts() {
    m_rows->forEachRow([this](ISyncRow& r) { carryRunningCountsOf(r); });
}

void TOxvina::carryRunningCountsOf(ISyncRow& r) {
    {
        const int k = r.iRTV();
        if (k < 1)
            return;
        for (int c = 1; c <= kCellCount; ++c) {
            const TCell& cell = cells()[c];
            if (cell.Owner.load() != r.uniqueNr() || !IsRunningCellState(cell.State.load()))
                continue;
            const int s = r.SlotOfCell(c);
            if (s <= 0)
                continue;
            const int surplus = cell.Count.load() - r.counter(s, k);
            r.carryCount(s, std::max(surplus, 0));
            if (surplus > 0) {
                std::lock_guard lock(m_journalMutex);
                m_carriedCells.push_back(c);
            }
        }
    }
}

// Runs work once per bridge with that bridge's devices (in list order). In parallel, each bridge
// gets a worker of its own while the calling thread lets the GUI process its events, refreshes the
// live file and calls between() about every 50 ms until all are done; otherwise the devices follow
// one another in list order on the calling thread. An exception of a worker is raised again here.
void TOxvina::forEachBridge(const std::vector<int>& devices, bool parallel,
                            const std::function<void(const std::vector<int>&)>& work,
                            const std::function<void()>& between) {
    if (!parallel) {
        for (int d : devices)
            work({d});
        return;
    }
    std::vector<std::vector<int>> groups;
    std::vector<usb::FtHandle> handles;
    for (int d : devices) {
        const usb::FtHandle h = m_devices->device(d).FTHandle.load();
        std::size_t g = 0;
        while (g < handles.size() && handles[g] != h)
            ++g;
        if (g == handles.size()) {
            handles.push_back(h);
            groups.emplace_back();
        }
        groups[g].push_back(d);
    }
    between(); // a cancel already requested is seen before any worker starts
    if (clock().inlineWorkers()) {
        // A long simulation: the bridges one after another, each from the same clock time.
        const std::int64_t t0 = clock().steadyMs();
        std::int64_t end = t0;
        std::exception_ptr error;
        for (const auto& g : groups) {
            const ClockBranch branch(t0);
            try {
                work(g);
            } catch (...) {
                if (!error)
                    error = std::current_exception();
            }
            end = std::max(end, branch.endMs());
            m_panel->processEvents();
            between();
        }
        clock().sleepUntilMs(end, nullptr);
        refreshLive();
        between();
        if (error)
            std::rethrow_exception(error);
        return;
    }
    std::mutex m;
    std::atomic<std::size_t> finished{0};
    std::exception_ptr error;
    std::vector<std::thread> workers;
    workers.reserve(groups.size());
    for (const auto& g : groups)
        workers.push_back(StartClockThread([&, g] {
            try {
                work(g);
            } catch (...) {
                std::lock_guard lock(m);
                if (!error)
                    error = std::current_exception();
            }
            finished.fetch_add(1);
        }));
    for (;;) {
        m_panel->processEvents();
        refreshLive();
        between();
        if (clock().waitUntil([&] { return finished.load() == groups.size(); }, clock().steadyMs() + 50))
            break;
    }
    // Every worker is done: still counted as running while they leave, so time stands still.
    for (auto& w : workers)
        w.join();
    between();
    if (error)
        std::rethrow_exception(error);
}

} // namespace oxv
