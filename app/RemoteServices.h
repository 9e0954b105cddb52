// The controller's remote views: the web status (web/) and the MQTT publisher (mqtt/). Both are off
// unless configured; with both off nothing here opens a port or starts a thread.
//
// TObservedRows sits between the engine and the row side: it passes every call on and, after the
// rows' store at the end of each tick, records the tick's time and tells the publisher (a flag, no
// wait), so the tick never waits for a client or a broker.
#pragma once

#include "EngineRows.h"
#include "StatusJson.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace oxv {

class TIniFile;
class TOxvina;
class TWebServer;
class TMqttPublisher;

class TObservedRows : public TEngineRows {
public:
    explicit TObservedRows(TEngineRows& inner) : m_inner(inner) {}

    TCellRowInfo rowOfOwner(int owner) const override { return m_inner.rowOfOwner(owner); }
    void UpdateAll(bool force) override;
    void SuspendCell(int owner, int cell) override { m_inner.SuspendCell(owner, cell); }
    void setRowLF0(int owner, int cell, double lf0) override { m_inner.setRowLF0(owner, cell, lf0); }
    bool empty() const override { return m_inner.empty(); }
    ISyncRow* rowOfCellAt(int cell, TDateTime t) override { return m_inner.rowOfCellAt(cell, t); }
    void forEachRow(const std::function<void(ISyncRow&)>& f) override { m_inner.forEachRow(f); }
    TPlaced placeImpulse(int cell, TDateTime t) override { return m_inner.placeImpulse(cell, t); }
    bool markIncomplete(int cell, TDateTime since, bool lost) override {
        return m_inner.markIncomplete(cell, since, lost);
    }
    bool clearIncomplete(int cell) override { return m_inner.clearIncomplete(cell); }
    void saveRowFile() override { m_inner.saveRowFile(); }

    // Clock time of the last tick's store (written by the tick thread, read by the web status).
    const std::atomic<TDateTime>& lastPoll() const { return m_lastPoll; }
    // Called after each tick's store on the tick thread; must not wait. Set before the timers run.
    void setAfterTick(std::function<void()> fn) { m_afterTick = std::move(fn); }

private:
    TEngineRows& m_inner;
    std::atomic<TDateTime> m_lastPoll{0};
    std::function<void()> m_afterTick;
};

class TRemoteServices {
public:
    // webPortOverride: --web PORT (0 = [Web] Port decides).
    TRemoteServices(TIniFile& ini, int webPortOverride);
    ~TRemoteServices();

    // Between the engine and the rows: the engine is given the returned wrapper.
    TEngineRows* observe(TEngineRows* rows);
    // After the start-up: starts what [Web] and [MQTT] switch on. A failure is traced and posted
    // as a message; the controller runs on without it.
    void start(TOxvina* ox, const std::string& dataRoot, const std::string& version);
    // Quit: the publisher sends what the last store added, says "offline" and disconnects; the web
    // status stops.
    void stop();

    TWebServer* web() { return m_web.get(); }
    // What the status documents read (set by start()).
    const TStatusSources& sources() const { return m_sources; }
    TMqttPublisher* mqtt() { return m_mqtt.get(); }

private:
    TIniFile& m_ini;
    int m_webPortOverride = 0;
    std::unique_ptr<TObservedRows> m_observed;
    TStatusSources m_sources;
    std::unique_ptr<TWebServer> m_web;
    std::unique_ptr<TMqttPublisher> m_mqtt;
};

} // namespace oxv
