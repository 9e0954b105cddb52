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
               "\nInstrument=lab/1\nReconnectMax(Sec)=1\nBacklog=" + std::to_string(backlog) + "\n";
    }
    // The controller with the demo row measuring on every cell.
    int startDemo() {
        startController();
        config().DataRoot = home.file("data");
        controller->oxvina()->setParallelPoll(false);
        return StartDemoRow();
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
    // Messages: the connect was posted as a message and published.
    bool connectedMessage = false;
    for (const auto& m : subscriber->onTopic("oxvina/lab_1/messages"))
        connectedMessage =
            connectedMessage || m.payload.find("MQTT: connected to 127.0.0.1") != std::string::npos;
    EXPECT_TRUE(connectedMessage);

    // An orderly stop says "offline".
    stopController();
    ASSERT_TRUE(waitUntil(
        "the status says offline",
        [&] { return subscriber->onTopic("oxvina/lab_1/status").back().payload == "offline"; }, realTime()));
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
    ASSERT_TRUE(broker.start());
    run(80 * 60);
    expectEverySlotOnceInOrder(u);
    EXPECT_EQ(publisher().slotsSkipped(), 0);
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
