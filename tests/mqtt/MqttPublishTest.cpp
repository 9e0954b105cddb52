// The MQTT publisher of a controller on the simulated plant (manual clock) against a real Mosquitto
// broker: status, cells, every slot of a two-hour run, messages, a broker that goes away for ten
// minutes, and the backlog. Real-time waits are for the network only, and bounded.
#include "../e2e/PlantController.h"
#include "MqttBroker.h"

#include "DemoHome.h"
#include "IniFile.h"
#include "MqttPublisher.h"
#include "RemoteServices.h"
#include "RowList.h"
#include "StatusJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <map>

namespace oxv::test {
namespace {

QJsonObject parse(const std::string& s) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(s)).object();
}

// The newest entry of the message list that contains text ("" when none).
std::string newestMessageWith(const std::string& text) {
    for (const auto& m : messages().FillMessageGrid())
        if (m.find(text) != std::string::npos)
            return m;
    return "";
}

// Entries of the message list that contain text.
int messagesWith(const std::string& text) {
    int n = 0;
    for (const auto& m : messages().FillMessageGrid())
        n += m.find(text) != std::string::npos ? 1 : 0;
    return n;
}

class MqttPublish : public PlantController {
protected:
    void SetUp() override {
        if (!MosquittoBroker::available())
            GTEST_SKIP() << "mosquitto is not installed (Debian package mosquitto; scripts/install-deps.sh)";
        ASSERT_TRUE(broker.start());
        subscriber = std::make_unique<Subscriber>(broker.port());
        ASSERT_TRUE(waitUntil(
            "the subscriber has subscribed", [this] { return subscriber->subscribed(); }, realTime()));
        PlantController::SetUp();
    }
    void TearDown() override {
        if (controller)
            stopController();
        subscriber.reset();
        PlantController::TearDown();
    }
    std::string extraIni() const override {
        return "\n[MQTT]\nHost=127.0.0.1\nPort=" + std::to_string(broker.port()) +
               "\nInstrument=lab/1\nReconnectMax(Sec)=1\nBacklog=" + std::to_string(backlog) + "\n" +
               (homeAssistant ? "HomeAssistant=1\n" : "");
    }
    // The controller with the demo row measuring on every cell.
    int startDemo() {
        startController();
        config().DataRoot = home.file("data");
        controller->oxvina()->setParallelPoll(false);
        return StartDemoRow();
    }
    // After a stop: the same home, its rows go on.
    void startDemoAgain() {
        startController();
        config().DataRoot = home.file("data");
        controller->oxvina()->setParallelPoll(false);
    }
    TMqttPublisher& publisher() { return *controller->remoteServices()->mqtt(); }
    int storedSlots(int uniqueNr) {
        std::lock_guard lock(rows().mutex());
        return rows().FindByUniqueNr(uniqueNr)->iRTV_lastSaved;
    }
    // Slot numbers received for the row, in order of arrival.
    std::vector<int> slotsReceived(int uniqueNr) {
        std::vector<int> out;
        for (const auto& r : subscriber->onTopic("oxvina/lab_1/rows/" + std::to_string(uniqueNr) + "/slot"))
            out.push_back(parse(r.payload)["slot"].toInt());
        return out;
    }
    bool allSlotsArrived(int uniqueNr) {
        return publisher().idle() &&
               static_cast<int>(slotsReceived(uniqueNr).size()) >= storedSlots(uniqueNr);
    }
    void expectEverySlotOnceInOrder(int uniqueNr) {
        const int stored = storedSlots(uniqueNr);
        ASSERT_TRUE(waitUntil(
            "every stored slot has arrived",
            [&] { return static_cast<int>(slotsReceived(uniqueNr).size()) >= stored; }, realTime()))
            << slotsReceived(uniqueNr).size() << " of " << stored;
        const std::vector<int> got = slotsReceived(uniqueNr);
        ASSERT_EQ(static_cast<int>(got.size()), stored);
        for (int k = 1; k <= stored; ++k)
            EXPECT_EQ(got[static_cast<std::size_t>(k - 1)], k);
    }

    int backlog = 10000;
    bool homeAssistant = false;
    MosquittoBroker broker;
    std::unique_ptr<Subscriber> subscriber;
};

TEST_F(MqttPublish, twoHourRun_statusCellsEverySlotAndMessagesArrive) {
    const int u = startDemo();
    ASSERT_GT(u, 0);
    ASSERT_TRUE(waitUntil(
        "the publisher is connected", [&] { return publisher().connected(); }, realTime()));
    run(2 * 3600);
    const int stored = storedSlots(u);
    EXPECT_GE(stored, 119);
    expectEverySlotOnceInOrder(u);

    // The slots carry the row's stored values.
    const auto slotMessages = subscriber->onTopic("oxvina/lab_1/rows/" + std::to_string(u) + "/slot");
    const QJsonObject last = parse(slotMessages.back().payload);
    EXPECT_EQ(last["uniqueNr"].toInt(), u);
    EXPECT_EQ(last["row"].toString(), "Demo sludge");
    {
        std::lock_guard lock(rows().mutex());
        const TRow* row = rows().FindByUniqueNr(u);
        const QJsonObject c1 = last["cells"].toArray()[0].toObject();
        EXPECT_EQ(c1["cell"].toInt(), row->RowCells[1].CellNr);
        EXPECT_EQ(c1["o2"].toInt(), row->RowCells[1].Values[static_cast<std::size_t>(stored)].O2);
        EXPECT_GT(c1["o2"].toInt(), 0);
        EXPECT_TRUE(c1["o2mg"].isDouble());
        EXPECT_TRUE(c1.contains("incomplete"));
        EXPECT_FALSE(c1["incomplete"].toBool());
    }

    // Status: retained, online.
    const auto status = subscriber->onTopic("oxvina/lab_1/status");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(parse(status.front().payload)["state"].toString(), "online");
    // Cells: every cell, the last message with the cell's count now.
    ASSERT_TRUE(waitUntil(
        "every cell's last message has its count",
        [&] {
            for (int c = 1; c <= 12; ++c) {
                const auto m = subscriber->onTopic("oxvina/lab_1/cells/" + std::to_string(c));
                if (m.empty() || parse(m.back().payload)["count"].toInt() != cells()[c].Count.load())
                    return false;
            }
            return true;
        },
        realTime()));
    // On change, not once: the manual clock runs far faster than real time here, so the publisher
    // sees only some of the ticks; in real time it looks after every tick.
    EXPECT_GT(subscriber->onTopic("oxvina/lab_1/cells/2").size(), 1u);
    // Messages: the connect was posted as a message and published, with its time, kind and text.
    bool connectedMessage = false;
    for (const auto& m : subscriber->onTopic("oxvina/lab_1/messages")) {
        const QJsonObject o = parse(m.payload);
        EXPECT_TRUE(o["time"].isString()) << m.payload;
        EXPECT_TRUE(o["severity"].isString()) << m.payload;
        EXPECT_TRUE(o["code"].isString()) << m.payload;
        if (o["text"].toString().startsWith("MQTT: connected to 127.0.0.1")) {
            connectedMessage = true;
            EXPECT_EQ(o["code"].toString(), "mqtt");
            EXPECT_EQ(o["severity"].toString(), "info");
        }
    }
    EXPECT_TRUE(connectedMessage);

    // An orderly stop says "offline", as JSON like "online".
    stopController();
    ASSERT_TRUE(waitUntil(
        "the status says offline",
        [&] {
            return parse(subscriber->onTopic("oxvina/lab_1/status").back().payload)["state"] == "offline";
        },
        realTime()));
    EXPECT_EQ(parse(subscriber->onTopic("oxvina/lab_1/status").back().payload)["instrument"].toString(),
              "lab_1");
}

// Exactly once on the subscriber's side needs a broker that took the subscriber's acknowledgements
// before it went away: the test waits for that (settle), else the broker would deliver the last
// slots once more after its restart, whatever the publisher did.
// The slots stored while a data device is away say which cells' values are incomplete.
TEST_F(MqttPublish, dataDeviceAway_slotsMeanwhileFlagTheCellsOfThatDevice) {
    const int u = startDemo();
    ASSERT_GT(u, 0);
    ASSERT_TRUE(waitUntil(
        "the publisher is connected", [&] { return publisher().connected(); }, realTime()));
    run(5 * 60);
    plant->setFault("OXV12D02", sim::TSimFault::Absent, true);
    run(10 * 60);
    expectEverySlotOnceInOrder(u);
    const auto slotMessages = subscriber->onTopic("oxvina/lab_1/rows/" + std::to_string(u) + "/slot");
    const QJsonArray first = parse(slotMessages.front().payload)["cells"].toArray();
    const QJsonArray last = parse(slotMessages.back().payload)["cells"].toArray();
    for (int i = 0; i < 12; ++i) {
        const QJsonObject c = last[i].toObject();
        const bool ofDevice = c["cell"].toInt() >= 7;
        EXPECT_FALSE(first[i].toObject()["incomplete"].toBool()) << c["cell"].toInt();
        EXPECT_EQ(c["incomplete"].toBool(), ofDevice) << c["cell"].toInt();
        EXPECT_EQ(c["incompleteReason"].toString(), ofDevice ? "pending" : "") << c["cell"].toInt();
        EXPECT_EQ(c["incompleteSince"].isString(), ofDevice) << c["cell"].toInt();
    }
}

TEST_F(MqttPublish, brokerAwayTenMinutes_everySlotArrivesExactlyOnce) {
    const int u = startDemo();
    ASSERT_TRUE(waitUntil(
        "the publisher is connected", [&] { return publisher().connected(); }, realTime()));
    run(30 * 60);
    ASSERT_TRUE(waitUntil(
        "every stored slot has arrived", [&] { return allSlotsArrived(u); }, realTime()));
    ASSERT_TRUE(subscriber->settle());

    broker.stop();
    ASSERT_TRUE(waitUntil(
        "the publisher has lost the broker", [&] { return !publisher().connected(); }, realTime()));
    run(20 * 60); // the tick goes on; the slots stored meanwhile wait
    // The publisher's thread notices the new slots within its own real-time poll.
    EXPECT_TRUE(waitUntil(
        "the publisher has slots to send", [&] { return !publisher().idle(); }, realTime()));
    // The status names the outage; one message says publishing stopped, with the reason.
    ASSERT_TRUE(waitUntil(
        "the publisher counts the slots waiting",
        [&] { return publisher().statusJson()["slotsWaiting"].toInt() > 0; }, realTime()));
    const QJsonObject away = StatusJson(controller->remoteServices()->sources(), "v")["mqtt"].toObject();
    EXPECT_EQ(away["state"].toString(), "failing");
    EXPECT_FALSE(away["reason"].toString().isEmpty());
    EXPECT_GT(away["slotsWaiting"].toInt(), 0);
    ASSERT_TRUE(broker.start());
    run(80 * 60);
    expectEverySlotOnceInOrder(u);
    EXPECT_EQ(publisher().slotsSkipped(), 0);
    EXPECT_EQ(messagesWith("MQTT: publishing stopped: connection lost"), 1);
    EXPECT_EQ(messagesWith("MQTT: publishing again: connected to 127.0.0.1"), 1);
    ASSERT_TRUE(waitUntil(
        "the publisher is idle", [&] { return publisher().idle(); }, realTime()));
    const QJsonObject back = StatusJson(controller->remoteServices()->sources(), "v")["mqtt"].toObject();
    EXPECT_EQ(back["state"].toString(), "connected");
    EXPECT_EQ(back["slotsWaiting"].toInt(), 0);
}

// The controller is stopped and started twice while the broker is away: the place of each row is
// kept on disk, so every slot stored meanwhile is published once, in order, when the broker is back.
TEST_F(MqttPublish, restartsWhileTheBrokerIsAway_everySlotArrivesOnceInOrder) {
    const int u = startDemo();
    ASSERT_TRUE(waitUntil(
        "the publisher is connected", [&] { return publisher().connected(); }, realTime()));
    run(10 * 60);
    ASSERT_TRUE(waitUntil(
        "every stored slot has arrived", [&] { return allSlotsArrived(u); }, realTime()));
    ASSERT_TRUE(subscriber->settle());
    const int before = storedSlots(u);

    broker.stop();
    ASSERT_TRUE(waitUntil(
        "the publisher has lost the broker", [&] { return !publisher().connected(); }, realTime()));
    run(5 * 60);
    for (int restart = 0; restart < 2; ++restart) {
        stopController();
        plantRuns(2 * 60);
        startDemoAgain();
        run(5 * 60);
    }
    ASSERT_GE(storedSlots(u), before + 15);
    EXPECT_NE(readFile(home.file("MqttCursors.txt")).find(std::to_string(u) + " " + std::to_string(before)),
              std::string::npos)
        << readFile(home.file("MqttCursors.txt"));
    ASSERT_TRUE(broker.start());
    run(10 * 60);
    expectEverySlotOnceInOrder(u);
    EXPECT_EQ(publisher().slotsSkipped(), 0);
}

// Each row's metadata topic names its cells and the unit of every field of its slots.
TEST_F(MqttPublish, rowMetadata_isRetainedWithTheUnitsOfEveryField) {
    const int u = startDemo();
    ASSERT_TRUE(waitUntil(
        "the publisher is connected", [&] { return publisher().connected(); }, realTime()));
    run(5 * 60);
    const std::string metaTopic = "oxvina/lab_1/rows/" + std::to_string(u) + "/meta";
    ASSERT_TRUE(waitUntil(
        "the row's metadata has arrived", [&] { return !subscriber->onTopic(metaTopic).empty(); },
        realTime()));
    const Received meta = subscriber->onTopic(metaTopic).back();
    const QJsonObject o = parse(meta.payload);
    EXPECT_EQ(o["uniqueNr"].toInt(), u);
    EXPECT_EQ(o["name"].toString(), "Demo sludge");
    ASSERT_EQ(o["cells"].toArray().size(), 12);
    EXPECT_EQ(o["cells"][0].toObject()["designation"].toString(), "Sample 1");
    // Every value field of a slot has its unit.
    const std::string slotTopic = "oxvina/lab_1/rows/" + std::to_string(u) + "/slot";
    ASSERT_TRUE(waitUntil(
        "a slot has arrived", [&] { return !subscriber->onTopic(slotTopic).empty(); }, realTime()));
    const auto slotMessages = subscriber->onTopic(slotTopic);
    const QJsonObject fields = o["fields"].toObject();
    for (const QString& key : parse(slotMessages.back().payload)["cells"][0].toObject().keys())
        if (key != "cell" && !key.startsWith("incomplete")) {
            EXPECT_FALSE(fields[key].toObject()["unit"].toString().isEmpty()) << key.toStdString();
        }
    EXPECT_EQ(fields["o2mg"].toObject()["unit"].toString(), "mg");
    EXPECT_EQ(fields["temperature"].toObject()["unit"].toString(), "°C");
    // A new subscriber gets it at once: retained.
    Subscriber late(broker.port());
    ASSERT_TRUE(waitUntil(
        "the late subscriber has the metadata", [&] { return !late.onTopic(metaTopic).empty(); },
        realTime()));
    EXPECT_TRUE(late.onTopic(metaTopic).back().retained);
}

class MqttHomeAssistant : public MqttPublish {
protected:
    MqttHomeAssistant() { homeAssistant = true; }
};

// With [MQTT] HomeAssistant=1 each cell's sensors are announced by Home Assistant's discovery
// convention, pointing at the cell's own retained topic and at the status for availability.
TEST_F(MqttHomeAssistant, discovery_announcesTheCellSensors) {
    startDemo();
    ASSERT_TRUE(waitUntil(
        "the publisher is connected", [&] { return publisher().connected(); }, realTime()));
    run(2 * 60);
    const std::string config = "homeassistant/sensor/oxvina_lab_1_cell2_o2mg/config";
    ASSERT_TRUE(waitUntil(
        "the discovery has arrived", [&] { return !subscriber->onTopic(config).empty(); }, realTime()));
    const Received r = subscriber->onTopic(config).back();
    const QJsonObject c = parse(r.payload);
    EXPECT_EQ(c["unique_id"].toString(), "oxvina_lab_1_cell2_o2mg");
    EXPECT_EQ(c["state_topic"].toString(), "oxvina/lab_1/cells/2");
    EXPECT_EQ(c["value_template"].toString(), "{{ value_json.o2mg }}");
    EXPECT_EQ(c["unit_of_measurement"].toString(), "mg");
    EXPECT_EQ(c["availability_topic"].toString(), "oxvina/lab_1/status");
    EXPECT_EQ(c["payload_available"].toString(), "online");
    EXPECT_EQ(c["device"].toObject()["identifiers"].toArray()[0].toString(), "oxvina_lab_1");
    // The field it reads is in the cell's payload.
    ASSERT_TRUE(waitUntil(
        "cell 2 has been published", [&] { return !subscriber->onTopic("oxvina/lab_1/cells/2").empty(); },
        realTime()));
    EXPECT_TRUE(parse(subscriber->onTopic("oxvina/lab_1/cells/2").back().payload).contains("o2mg"));
    const auto configs = [&] {
        int n = 0;
        for (const auto& m : subscriber->received())
            n += m.topic.rfind("homeassistant/sensor/oxvina_lab_1_cell", 0) == 0 ? 1 : 0;
        return n;
    };
    // Impulses, mg O2, temperature and state of every cell.
    EXPECT_TRUE(waitUntil(
        "every cell's sensors are announced", [&] { return configs() >= 12 * 4; }, realTime()));
    EXPECT_EQ(configs(), 12 * 4);
    EXPECT_EQ(parse(subscriber->onTopic("homeassistant/sensor/oxvina_lab_1_cell7_temperature/config")
                        .back()
                        .payload)["device_class"]
                  .toString(),
              "temperature");
}

// A damaged cursor file is read as far as it makes sense, named in the trace, and replaced whole.
TEST_F(MqttPublish, damagedCursorFile_isReplaced_andLosesNoSlot) {
    writeFile(home.file("MqttCursors.txt"), std::string("garbage\n\0\x01\n999999999999 5\n12 -3\n77", 25));
    const int u = startDemo();
    ASSERT_TRUE(waitUntil(
        "the publisher is connected", [&] { return publisher().connected(); }, realTime()));
    run(5 * 60);
    expectEverySlotOnceInOrder(u);
    ASSERT_TRUE(waitUntil(
        "the cursor file names the row",
        [&] {
            return readFile(home.file("MqttCursors.txt")).find("\n" + std::to_string(u) + " ") !=
                   std::string::npos;
        },
        realTime()));
    const std::string kept = readFile(home.file("MqttCursors.txt"));
    EXPECT_EQ(kept.find("garbage"), std::string::npos) << kept;
    EXPECT_EQ(kept.find('\0'), std::string::npos);
}

class MqttBacklog : public MqttPublish {
protected:
    MqttBacklog() { backlog = 4; }
};

// The backlog counts only slots stored while the broker is away: with the broker there, more new
// slots than the backlog at one look of the publisher (the manual clock outruns its thread) are
// all published.
TEST_F(MqttBacklog, brokerAwayLongerThanTheBacklog_skipsTheOldestWithAMessage) {
    const int u = startDemo();
    ASSERT_TRUE(waitUntil(
        "the publisher is connected", [&] { return publisher().connected(); }, realTime()));
    run(10 * 60);
    ASSERT_TRUE(waitUntil(
        "every stored slot has arrived", [&] { return allSlotsArrived(u); }, realTime()));
    expectEverySlotOnceInOrder(u);
    EXPECT_EQ(publisher().slotsSkipped(), 0);
    ASSERT_TRUE(subscriber->settle());
    const int before = storedSlots(u);
    broker.stop();
    ASSERT_TRUE(waitUntil(
        "the publisher has lost the broker", [&] { return !publisher().connected(); }, realTime()));
    run(10 * 60);
    const int after = storedSlots(u);
    ASSERT_TRUE(waitUntil(
        "the publisher has skipped the slots beyond the backlog",
        [&] { return publisher().slotsSkipped() == after - before - 4; }, realTime()))
        << publisher().slotsSkipped() << " skipped; stored " << before << " then " << after;
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitUntil(
        "the backlog has arrived",
        [&] { return publisher().idle() && static_cast<int>(slotsReceived(u).size()) >= before + 4; },
        realTime()));
    const std::vector<int> got = slotsReceived(u);
    ASSERT_EQ(static_cast<int>(got.size()), before + 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(before + i)], after - 3 + i);
    bool told = false;
    for (const auto& m : messages().FillMessageGrid())
        told = told || m.find("were not published: the backlog of 4 slots was full") != std::string::npos;
    EXPECT_TRUE(told);
}

// A broker with users and TLS: each wrong setting stops publishing with one message that names
// the reason, however often the publisher tries again; the right ones connect.
TEST(MqttConnection, eachFailure_isOneMessageWithItsReason) {
    if (!MosquittoBroker::available())
        GTEST_SKIP() << "mosquitto is not installed (Debian package mosquitto; scripts/install-deps.sh)";
    TestClock clk;
    MosquittoBroker broker;
    const std::string d = broker.dir().path();
    ASSERT_TRUE(makeTestCertificates(d)) << "openssl could not make the test certificates";
    ASSERT_TRUE(runQuiet("mosquitto_passwd -b -c " + d + "/passwd lab right-password"));
    const int tlsPort = broker.port();
    const int plainPort = freeTcpPort();
    broker.configure("per_listener_settings false\nallow_anonymous false\npassword_file " + d +
                     "/passwd\nlistener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + d +
                     "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d + "/server.key\nlistener " +
                     std::to_string(plainPort) + " 127.0.0.1\n");
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitUntil(
        "the plain listener accepts", [&] { return portAccepts(plainPort); }, realTime()));

    struct Case {
        const char* what;
        std::string host;
        int port;
        bool tls;
        std::string caFile;
        std::string password;
        std::string reason; // in the message; empty: connects
    };
    const std::vector<Case> cases{
        {"TLS, right CA and password", "127.0.0.1", tlsPort, true, d + "/ca.pem", "right-password", ""},
        {"plain, right password", "127.0.0.1", plainPort, false, "", "right-password", ""},
        {"wrong CA", "127.0.0.1", tlsPort, true, d + "/other-ca.pem", "right-password",
         "certificate verify failed"},
        {"wrong host name", "localhost", tlsPort, true, d + "/ca.pem", "right-password",
         "certificate verify failed"},
        {"TLS against a plain listener", "127.0.0.1", plainPort, true, d + "/ca.pem", "right-password",
         "TLS"},
        {"wrong password", "127.0.0.1", plainPort, false, "", "wrong-password", "refused the connection"},
        {"CA file missing", "127.0.0.1", tlsPort, true, d + "/none.pem", "right-password",
         "TLS set-up failed"},
        {"nobody listening", "127.0.0.1", freeTcpPort(), false, "", "right-password", "cannot connect"},
    };
    for (const Case& c : cases) {
        TMqttSettings s;
        s.host = c.host;
        s.port = c.port;
        s.tls = c.tls;
        s.caFile = c.caFile;
        s.user = "lab";
        s.password = c.password;
        s.instrument = "conn-test";
        s.reconnectMinMs = 20;
        s.reconnectMaxSec = 1;
        const int stoppedBefore = messagesWith("MQTT: publishing stopped");
        TMqttPublisher publisher(s, TStatusSources{}, "v");
        publisher.start();
        if (c.reason.empty()) {
            EXPECT_TRUE(waitUntil(
                "the publisher is connected", [&] { return publisher.connected(); }, realTime()))
                << c.what;
            EXPECT_EQ(publisher.statusJson()["state"].toString(), "connected") << c.what;
        } else {
            EXPECT_TRUE(waitUntil(
                "three attempts have failed", [&] { return publisher.failedAttempts() >= 3; }, realTime()))
                << c.what;
            const QJsonObject st = publisher.statusJson();
            EXPECT_EQ(st["state"].toString(), "failing") << c.what;
            EXPECT_NE(st["reason"].toString().toStdString().find(c.reason), std::string::npos)
                << c.what << ": " << st["reason"].toString().toStdString();
            EXPECT_EQ(messagesWith("MQTT: publishing stopped"), stoppedBefore + 1) << c.what;
            const std::string newest = newestMessageWith("MQTT: publishing stopped");
            EXPECT_NE(newest.find(c.reason), std::string::npos) << c.what << ": " << newest;
            std::printf("%s: %s\n", c.what, newest.c_str());
        }
        publisher.stop(0);
    }
}

TEST(MqttMessages, codeAndSeverityComeFromTheText) {
    struct Case {
        std::string text, code, severity;
    };
    const std::vector<Case> cases{
        {"MQTT: connected to broker:1883", "mqtt", "info"},
        {"MQTT: publishing stopped: connection lost", "mqtt", "warning"},
        {"Web status not started: port in use", "web-status-not-started", "warning"},
        {"Row 3 started", "message", "info"},
        {"Data device Cell 7-12: queue cannot be read", "data-device-cell-7-12", "warning"},
    };
    for (const Case& c : cases) {
        const auto [code, severity] = MqttMessageKind(c.text);
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(severity, c.severity) << c.text;
    }
}

// A restart after a long stop while the broker is away: of the slots stored since the last
// acknowledged one (the catch-up included), the newest Backlog are published, and a message names
// what the bound skipped.
TEST_F(MqttBacklog, restartAfterALongStop_publishesTheNewestBacklogSlotsWithAMessage) {
    const int u = startDemo();
    ASSERT_TRUE(waitUntil(
        "the publisher is connected", [&] { return publisher().connected(); }, realTime()));
    run(5 * 60);
    ASSERT_TRUE(waitUntil(
        "every stored slot has arrived", [&] { return allSlotsArrived(u); }, realTime()));
    ASSERT_TRUE(subscriber->settle());
    const int before = storedSlots(u);
    broker.stop();
    ASSERT_TRUE(waitUntil(
        "the publisher has lost the broker", [&] { return !publisher().connected(); }, realTime()));
    stopController();
    plantRuns(15 * 60);
    startDemoAgain();
    run(2 * 60);
    const int after = storedSlots(u);
    ASSERT_GE(after, before + 10);
    ASSERT_TRUE(waitUntil(
        "the backlog bound has been applied",
        [&] { return publisher().slotsSkipped() == after - before - 4; }, realTime()));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitUntil(
        "the newest slots have arrived",
        [&] { return static_cast<int>(slotsReceived(u).size()) >= before + 4 && publisher().idle(); },
        realTime()));
    const std::vector<int> got = slotsReceived(u);
    ASSERT_EQ(static_cast<int>(got.size()), before + 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(before + i)], after - 3 + i);
    EXPECT_GE(messagesWith("were not published: the backlog of 4 slots was full"), 1);
}

TEST(MqttSettings, passwordOnlyFromAPrivateFile_andTopicNamesAreSafe) {
    TempDir dir;
    const std::string pw = dir.file("mqtt.pw");
    writeFile(pw, "broker-secret\n");
    ::chmod(pw.c_str(), 0644);
    struct Case {
        std::string ini;
        bool started;
        std::string error;
    };
    const std::vector<Case> cases{
        {"", false, ""},
        {"Host=broker.lab\nUser=u\nPassword=clear\n", false, "PasswordFile"},
        {"Host=broker.lab\nUser=u\nPasswordFile=" + pw + "\n", false, "chmod 600"},
        {"Host=broker.lab\nUser=u\nPasswordFile=" + dir.file("none") + "\n", false, "cannot be read"},
        {"Host=broker.lab\nPort=70000\n", false, "Port"},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("a.ini"), "[MQTT]\n" + c.ini);
        TIniFile ini(dir.file("a.ini"));
        std::string error;
        const TMqttSettings s = TMqttSettings::read(ini, &error);
        EXPECT_EQ(s.enabled(), c.started) << c.ini;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.ini << ": " << error;
    }
    ::chmod(pw.c_str(), 0600);
    writeFile(dir.file("a.ini"),
              "[MQTT]\nHost=broker.lab\nTLS=1\nUser=u\nPasswordFile=" + pw + "\nInstrument=a/b+c#\n");
    TIniFile ini(dir.file("a.ini"));
    std::string error;
    const TMqttSettings s = TMqttSettings::read(ini, &error);
    EXPECT_TRUE(s.enabled()) << error;
    EXPECT_EQ(s.password, "broker-secret");
    EXPECT_EQ(s.port, 8883);
    EXPECT_EQ(s.instrument, "a_b_c_");
}

} // namespace
} // namespace oxv::test
