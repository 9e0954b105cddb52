// Read-back of the data devices' tact queues after a gap: the impulses go into the rows' time
// tables, the filled slots are saved, and the queues are cleared.
#include "Oxvina.h"

#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
#include "RunState.h"
#include "Trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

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

void TOxvina::SyncWithDevices(bool lastWrittenMode) { syncRun(lastWrittenMode, false); }

// Start-up: the devices counted on while the cells were set up after the synchronisation had
// cleared their queues, and the first poll sees only the newest tact. What they queued meanwhile is
// read now, just before the timers start; each device's tact counter at that moment becomes its
// last tact seen and the device is polled at once, so the poll counts only the tacts after it. The
// queues are not cleared: the poll's acknowledgement drops what was read.
void TOxvina::CatchUpQueues() { syncRun(true, true); }

void TOxvina::syncRun(bool lastWrittenMode, bool catchUp) {
    const std::string cat = catchUp ? "CatchUpQueues" : "SyncWithDevices";
    const std::string rc = "App/Resync";
    Trace(cat, catchUp ? "starting Oxvina.CatchUpQueues" : "starting Oxvina.SyncWithDevices", true);
    const bool st = dbg().bDebug_Sync.load();
    const TDateTime tNow = CurrentTime();
    auto& list = *m_devices;
    auto& proto = list.protocol();
    auto& ftdi = list.ftdi();
    int failures = 0;
    bool received = false;
    int round = 1;
    std::mt19937 rng;

    if (!m_rows->empty()) {
        int nData = 0;
        for (int d = 1; d <= list.nDevices(); ++d)
            if (list.device(d).Type == usb::dtData && list.device(d).online)
                ++nData;
        m_panel->setProgressLabel(TProgressLabel::NrDevices, IntToText(nData));
        m_panel->setGauge(TProgressGauge::Devices, nData, 0);
        int gauge = 0;
        bool cancelled = false;

        // Reads n queue entries of device d, the newest just before tNowDev, and evaluates them.
        // False when the run has to stop at once (too many failed attempts); complete tells whether
        // every entry was read (not given up, not cancelled).
        auto readQueue = [&](int d, int n, TDateTime tNowDev, bool& complete) -> bool {
            complete = false;
            auto& dev = list.device(d);
            const usb::FtHandle h = dev.FTHandle.load();
            const TDateTime tNow = tNowDev;
            const TDateTime tFirst = tNow - n * kTactDays;
            int remaining = n, done = 0;
            long byteNr = 0;
            m_panel->setProgressLabel(TProgressLabel::NrValues, IntToText(n));
            m_panel->setGauge(TProgressGauge::Values, 100, 0);
            Trace(rc, "    tFirst=" + DateTimeText(tFirst), st);
            Trace(rc, "    #ofSyncRuns for this device=" + IntToText((n + kChunkSize - 1) / kChunkSize),
                  true);
            ftdi.WriteText(h, "o#");
            TDateTime tAct = tFirst;
            int retry = 1;
            bool firstReSync = true;

            while (remaining > 0 && retry <= kMaxRetries) {
                m_panel->processEvents();
                if (m_panel->cancelRequested()) {
                    cancelled = true;
                    break;
                }
                ++round;
                received = false;
                retry = 1;
                while (!received && retry <= kMaxRetries) {
                    m_panel->processEvents();
                    if (m_panel->cancelRequested()) {
                        cancelled = true;
                        break;
                    }
                    refreshLive();
                    clock().sleepMs(200);
                    const std::string chunk = proto.getAnswer(h, "O#", "O=");
                    const int len = static_cast<int>(chunk.size());
                    if (st) {
                        Trace(rc, "    Sync#=" + IntToText(round) + ": length=" + IntToText(len), true);
                        std::string codes;
                        for (unsigned char ch : chunk)
                            codes += "\\" + ThreeDigits(ch);
                        Trace(rc, "       SyncString=" + codes, true);
                    }
                    const std::string q2 = proto.getAnswer(h, "F3#", "F3=");
                    Trace(rc, "    Queue Entries2=" + IntToText(TextToInt(q2)), st);
                    const int expected = std::min(remaining, kChunkSize);
                    if (len < expected) {
                        for (int i = 0; i < 3; ++i)
                            ftdi.WriteText(h, "o#");
                        clock().sleepMs(500);
                        ++failures;
                        const std::string what = "Expected: " + IntToText(expected) +
                                                 " received: " + IntToText(len) + " characters";
                        Trace(rc,
                              "    Sync#=" + IntToText(round) + ", RetryCount=" + IntToText(retry) +
                                  ": failed due to length. " + what,
                              true);
                        ++retry;
                        if (retry > kMaxRetries)
                            Trace(rc,
                                  "    Sync#=" + IntToText(round) + ", : finally failed due to length. " +
                                      what,
                                  true);
                        if (failures > kMaxSyncFailed) {
                            Trace(rc, "*** maxSyncFailed reched - STOP SYNCHRONISATION", true);
                            AddMessage("Synchronisation failed due to reaching maxSyncFailed ! ", true);
                            return false;
                        }
                        continue;
                    }
                    remaining -= len;
                    done += len;
                    ftdi.WriteText(h, "o#");
                    received = true;
                    failures = 0;

                    for (int i = 1; i <= len; ++i) {
                        ++byteNr;
                        if (byteNr % 2 == 0) {
                            m_panel->processEvents();
                            m_panel->setGauge(TProgressGauge::Values, 100,
                                              static_cast<int>(std::lround(done * 100.0 / n)));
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
                            if (!TCells::validCell(c))
                                continue;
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
                            int k0 = R->get_iRTV(tAct);
                            Trace(rc, "       tAct=" + DateTimeText(tAct), st);
                            Trace(rc, "       iRTV=" + IntToText(k0), st);
                            if (k0 < 1) {
                                Trace(rc, "       *** calling fillRTV", st);
                                R->fillRTV(tNow);
                                Trace(rc,
                                      "       R.iRTV0/iRTV=" + IntToText(R->iRTV0()) + "/" +
                                          IntToText(R->iRTV()),
                                      st);
                                k0 = R->get_iRTV(tAct);
                                if (k0 < 1) {
                                    // After the row's last slot (up to now): the impulse belongs
                                    // to the running counter that the row's next cycle stores.
                                    if (R->beyondLastSlot(tAct) && BitSet(v, j - 1)) {
                                        cells().SetCount(c, cells()[c].Count.load() + 1);
                                        cells()[c].O2TotalCount.fetch_add(1);
                                        cells()[c].O2TankActImp.fetch_add(1);
                                        Trace(rc, "       after the last slot: CellCount:=" +
                                                      IntToText(cells()[c].Count.load()), st);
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
            return true;
        };

        std::vector<int> readDevices;
        for (int d = 1; d <= list.nDevices() && !cancelled; ++d) {
            rng.seed(static_cast<unsigned>(clock().steadyMs()));
            if (!catchUp) // catching up, every pause costs tacts the first poll would miss
                clock().sleepMs(500);
            m_panel->processEvents();
            refreshLive();
            if (m_panel->cancelRequested()) {
                Trace(cat, "canceling due to user request", true);
                break;
            }
            auto& dev = list.device(d);
            if (dev.Type != usb::dtData || !dev.online || dev.errorCode.load() != 0)
                continue;
            const usb::FtHandle h = dev.FTHandle.load();
            Trace(rc, "*** ", st);
            Trace(rc, "*** tNow=" + DateTimeText(tNow), true);
            Trace(rc, "*** Device=" + list.fullName(d, true), true);

            std::string ident = catchUp ? dev.AppName : std::string();
            for (int i = 0; i < 4 && ident.empty(); ++i)
                ident = proto.getAnswer(h, "Z#", "Z=");
            if (ident.empty())
                ident = "(unknown)";
            dev.AppName = ident;
            if (ident == "(unknown)" || ident < std::string(kMinFirmware)) {
                const std::string text = "!!! Device firmware for " + list.fullName(d, true) +
                                         " (SerialNr=" + dev.SerialNr + ") is " + ident +
                                         ". This version of Oxvina requires at least V1.3.0 firmware !";
                Trace(rc, text, true);
                AddMessage("!!! ReSync: " + text, true);
                break;
            }
            m_panel->setGauge(TProgressGauge::Devices, nData, ++gauge);

            int tactNow = TextToInt(proto.getAnswer(h, "S#", "S="));
            int n = TextToInt(proto.getAnswer(h, "F3#", "F3="));
            // Catching up, the count of entries has to belong to the tact counter read with it: a
            // tact in between asks again.
            for (int i = 0; catchUp && i < 3; ++i) {
                const int after = TextToInt(proto.getAnswer(h, "S#", "S="));
                if (after == tactNow)
                    break;
                tactNow = after;
                n = TextToInt(proto.getAnswer(h, "F3#", "F3="));
            }
            if (n == kNoInt || n < 0)
                n = 0;
            const TDateTime tDev = catchUp ? CurrentTime() : tNow;
            Trace(rc, "    Queue Entries=" + IntToText(n), st);
            readDevices.push_back(d);
            // Catching up, a single entry is a tact the poll has not seen either.
            if (n <= (catchUp ? 0 : 1)) {
                if (catchUp && tactNow != kNoInt && tactNow >= 0) {
                    dev.lastTactNr = tactNow;
                    pollDataDevice(d);
                }
                continue;
            }

            bool complete = false;
            if (!readQueue(d, n, tDev, complete))
                return;
            if (!complete)
                readDevices.pop_back(); // given up: not asked again
            else if (catchUp && tactNow != kNoInt && tactNow >= 0) {
                // The device's own poll follows at once, so no tact falls between the entries read
                // and the tact it reports.
                dev.lastTactNr = tactNow;
                pollDataDevice(d);
            }
        }
        if (catchUp)
            readDevices.clear(); // the timers start at once: no second look

        // The devices go on counting while the run reads them; what they queued meanwhile would be
        // cleared below with the rest. It is read now, placed before the moment of this second look.
        for (std::size_t i = 0; i < readDevices.size() && !cancelled; ++i) {
            const int d = readDevices[i];
            auto& dev = list.device(d);
            if (!dev.online || dev.errorCode.load() != 0)
                continue;
            m_panel->processEvents();
            refreshLive();
            int m = TextToInt(proto.getAnswer(dev.FTHandle.load(), "F3#", "F3="));
            if (m == kNoInt || m < 0)
                m = 0;
            Trace(rc,
                  "*** Device=" + list.fullName(d, true) + ": entries queued during the run=" + IntToText(m),
                  true);
            bool complete = false;
            if (m > 1 && !readQueue(d, m, CurrentTime(), complete))
                return;
        }
    }

    if (received) {
        m_panel->setTaskText("Saving Synchronized Data...");
        m_rows->forEachRow([&](ISyncRow& row) {
            m_panel->processEvents();
            if (row.iRTV0() <= 0)
                return;
            Trace(rc, "...Row=" + row.name() + "; lastRowWritten=" + IntToText(row.iRTV_lastSaved()), st);
            if (catchUp && row.iRTV_lastSaved() >= row.iRTV())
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
        proto.setConfig(dev.FTHandle.load(), "f", "0", false);
        Trace(rc, "...resetting F1/2/3 for device " + dev.logName, st);
    }
    Trace(cat, "stop Oxvina.SyncWithDevices", true);
}

} // namespace oxv
