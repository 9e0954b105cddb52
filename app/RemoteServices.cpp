/*
 * Wraps the engine's row interface to note when each tick finished, and starts and stops the two
 * remote views that use it. observe() has to come before start(), which takes the poll time and
 * the tick hook from the wrapper. The publisher is set up before the web server, and stop() takes
 * them down in the reverse order.
 */
#include "RemoteServices.h"

#include "IniFile.h"
#include "Messages.h"
#include "MqttPublisher.h"
#include "Trace.h"
#include "WebServer.h"

#include <filesystem>

namespace oxv {

void TObservedRows::UpdateAll(bool force) {
    m_inner.UpdateAll(force);
    // Stored only after the rows are updated, so the hook below already sees this tick's time.
    m_lastPoll.store(clock().now());
    if (m_afterTick)
        m_afterTick();
}

TRemoteServices::TRemoteServices(TIniFile& ini, int webPortOverride)
    : m_ini(ini), m_webPortOverride(webPortOverride) {}

TRemoteServices::~TRemoteServices() {
    stop();
}

TEngineRows* TRemoteServices::observe(TEngineRows* rows) {
    if (!rows)
        return rows;
    // A second call would destroy the wrapper the engine was given earlier.
    m_observed = std::make_unique<TObservedRows>(*rows);
    return m_observed.get();
}

void TRemoteServices::start(TOxvina* ox, const std::string& dataRoot, const std::string& version) {
    m_sources.oxvina = ox;
    m_sources.dataRoot = dataRoot;
    m_sources.lastPoll = m_observed ? &m_observed->lastPoll() : nullptr;

    std::string mqttError;
    TMqttSettings mqtt = TMqttSettings::read(m_ini, &mqttError);
    // The cursor file lies beside the ini file: /a/b.ini gives /a/MqttCursors.txt.
    mqtt.cursorFile = (std::filesystem::path(m_ini.fileName()).parent_path() / "MqttCursors.txt").string();
    if (!mqttError.empty())
        AddMessage("MQTT publishing not started: " + mqttError, true);
    if (mqtt.enabled()) {
        m_mqtt = std::make_unique<TMqttPublisher>(mqtt, m_sources, version);
        m_mqtt->start();
        TMqttPublisher* state = m_mqtt.get();
        // Holds a bare pointer to the publisher, so stop() must clear it.
        m_sources.mqttStatus = [state] { return state->statusJson(); };
        if (m_observed) {
            TMqttPublisher* publisher = m_mqtt.get();
            m_observed->setAfterTick([publisher] { publisher->onTick(); });
        }
    }

    std::string note;
    const TWebSettings web = TWebSettings::read(m_ini, m_webPortOverride, &note);
    if (!note.empty())
        Trace("Web", "... " + note, true);
    if (web.enabled()) {
        m_web = std::make_unique<TWebServer>(web, m_sources, version);
        std::string error;
        if (!m_web->start(&error)) {
            AddMessage("Web status not started: " + error, true);
            // Makes web() return null after a failed start.
            m_web.reset();
        }
    }
}

void TRemoteServices::stop() {
    // The web status first: its status document reads the publisher's state.
    if (m_web) {
        m_web->stop();
        m_web.reset();
    }
    if (m_mqtt) {
        // Detached before the publisher is destroyed, or a later tick would call into freed
        // memory.
        if (m_observed)
            m_observed->setAfterTick(nullptr);
        m_mqtt->stop();
        m_mqtt.reset();
    }
    m_sources.mqttStatus = nullptr;
}

} // namespace oxv
