// The web status against a controller on the simulated plant (manual clock): every document's
// shape, the token, unknown rows and paths, paging, and that nothing listens unless configured.
#include "../e2e/PlantController.h"
#include "HttpGet.h"
#include "Prometheus.h"
#include "Wait.h"

#include "DemoHome.h"
#include "IniFile.h"
#include "RemoteServices.h"
#include "RowList.h"
#include "WebAccess.h"
#include "WebServer.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

namespace oxv::test {
namespace {

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

using T = QJsonValue::Type;
struct Field {
    const char* name;
    QJsonValue::Type type;
};

// Each field present with its type (Null allowed where a value may be missing: pass T::Undefined).
void expectFields(const QJsonObject& o, const std::vector<Field>& fields, const std::string& where) {
    for (const Field& f : fields) {
        ASSERT_TRUE(o.contains(f.name)) << where << ": no field " << f.name;
        if (f.type != T::Undefined) {
            EXPECT_EQ(o.value(f.name).type(), f.type) << where << ": field " << f.name;
        }
    }
}

class WebApi : public PlantController {
protected:
    void TearDown() override {
        server.reset();
        PlantController::TearDown();
    }
    // The controller with its demo row, some minutes of measuring, and a web status on it.
    void startAll(TWebSettings settings = TWebSettings{}, double seconds = 15 * 60,
                  const std::function<void(TStatusSources&)>& adjust = {}) {
        startController();
        config().DataRoot = home.file("data");
        // The status's problems are the test's: no alarm because the test machine's disk is full.
        config().LowDiskSpace_MB = 0;
        config().LowDiskSpace_percent = 0;
        controller->oxvina()->setParallelPoll(false);
        uniqueNr = StartDemoRow();
        ASSERT_GT(uniqueNr, 0);
        run(seconds);
        settings.anyFreePort = true;
        TStatusSources src = controller->remoteServices()->sources();
        src.dataRoot = home.path();
        if (adjust)
            adjust(src);
        server = std::make_unique<TWebServer>(settings, src, "test-version");
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
    }
    HttpAnswer get(const std::string& path, const std::string& headers = "") {
        return httpRequest(server->port(), path, headers);
    }
    QJsonObject getJson(const std::string& path, int status = 200, const std::string& headers = "") {
        const HttpAnswer a = get(path, headers);
        EXPECT_EQ(a.status, status) << path << ": " << a.body;
        EXPECT_NE(a.headers.find("Content-Type: application/json"), std::string::npos) << a.headers;
        QJsonParseError e{};
        const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(a.body), &e);
        EXPECT_EQ(e.error, QJsonParseError::NoError) << path << ": " << a.body;
        return d.object();
    }

    int uniqueNr = 0;
    std::unique_ptr<TWebServer> server;
};

TEST_F(WebApi, everyDocument_hasItsFields) {
    startAll();
    const QJsonObject status = getJson("/api/status");
    expectFields(status,
                 {{"program", T::String},
                  {"version", T::String},
                  {"time", T::String},
                  {"devicesOnline", T::Double},
                  {"devicesOffline", T::Double},
                  {"devices", T::Array},
                  {"alarm", T::Bool},
                  {"alarmText", T::String},
                  {"lastPoll", T::String},
                  {"disk", T::Object},
                  {"runningRows", T::Double},
                  {"tick", T::Double},
                  {"unreadQueues", T::Array}},
                 "status");
    EXPECT_EQ(status["program"].toString(), "OxvinaNT");
    EXPECT_EQ(status["version"].toString(), "test-version");
    // Times carry their offset from UTC, and name the same instant as the clock.
    for (const char* field : {"time", "lastPoll"}) {
        const QString t = status[field].toString();
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$")
                        .match(t)
                        .hasMatch())
            << field << ": " << t.toStdString();
    }
    EXPECT_NEAR(static_cast<double>(
                    QDateTime::fromString(status["time"].toString(), Qt::ISODate).toMSecsSinceEpoch()),
                static_cast<double>(clk.unixMs()), 1000.0); // whole seconds
    EXPECT_TRUE(status["healthy"].toBool());
    EXPECT_TRUE(status["problems"].toArray().isEmpty());
    EXPECT_FALSE(status["mqtt"].toObject()["enabled"].toBool());
    EXPECT_LT(status["lastPollAgeSec"].toDouble(), 5);
    EXPECT_EQ(status["devicesOffline"].toInt(), 0);
    EXPECT_GE(status["devicesOnline"].toInt(), 3); // two data devices, a case control, a CO2 device
    EXPECT_GT(status["disk"].toObject()["freeBytes"].toDouble(), 0);
    for (const auto& d : status["devices"].toArray())
        expectFields(d.toObject(), {{"device", T::Double}, {"type", T::String}, {"online", T::Bool}},
                     "device");

    const QJsonObject cellDoc = getJson("/api/cells");
    const QJsonArray cellList = cellDoc["cells"].toArray();
    ASSERT_EQ(cellList.size(), 12);
    // Every value field names its unit.
    for (const char* field : {"count", "o2mg", "o2mgl", "co2mg", "temperature"})
        EXPECT_FALSE(cellDoc["units"][field]["unit"].toString().isEmpty()) << field;
    for (const auto& c : cellList) {
        const QJsonObject o = c.toObject();
        expectFields(o,
                     {{"cell", T::Double},
                      {"shown", T::Double},
                      {"state", T::Double},
                      {"stateText", T::String},
                      {"count", T::Double},
                      {"o2mg", T::Double},
                      {"co2mg", T::Undefined},
                      {"temperature", T::Double},
                      {"row", T::Double},
                      {"designation", T::String}},
                     "cell");
        EXPECT_EQ(o["state"].toInt(), cs_Running);
        EXPECT_EQ(o["stateText"].toString(), "running");
        EXPECT_EQ(o["row"].toInt(), uniqueNr);
        // Cells 1 and 7 of the demo plant hold samples without uptake.
        if (o["cell"].toInt() != 1 && o["cell"].toInt() != 7) {
            EXPECT_GT(o["count"].toInt(), 0) << "cell " << o["cell"].toInt();
        }
    }

    const QJsonArray rowList = getJson("/api/rows")["rows"].toArray();
    ASSERT_EQ(rowList.size(), 1);
    expectFields(rowList[0].toObject(),
                 {{"uniqueNr", T::Double},
                  {"name", T::String},
                  {"state", T::Double},
                  {"stateText", T::String},
                  {"start", T::String},
                  {"cellCount", T::Double},
                  {"slotCount", T::Double},
                  {"storedSlots", T::Double},
                  {"incomplete", T::Bool}},
                 "rows");
    EXPECT_EQ(rowList[0]["name"].toString(), "Demo sludge");
    EXPECT_EQ(rowList[0]["stateText"].toString(), "running");

    const QJsonObject row = getJson("/api/rows/" + std::to_string(uniqueNr));
    expectFields(row,
                 {{"uniqueNr", T::Double},
                  {"interval", T::String},
                  {"duration", T::String},
                  {"withCO2", T::Bool},
                  {"cells", T::Array},
                  {"slotCount", T::Double}},
                 "row");
    EXPECT_EQ(row["cells"].toArray().size(), 12);
    EXPECT_GE(row["slotCount"].toInt(), 14); // one slot a minute

    const QJsonObject slotDoc =
        getJson("/api/rows/" + std::to_string(uniqueNr) + "/slots?values=raw,o2mg,o2mgl,co2mg,tlf");
    expectFields(slotDoc,
                 {{"uniqueNr", T::Double},
                  {"slotCount", T::Double},
                  {"from", T::Double},
                  {"to", T::Double},
                  {"next", T::Null},
                  {"slots", T::Array}},
                 "slots");
    const QJsonArray slotList = slotDoc["slots"].toArray();
    for (const char* field : {"o2", "lf", "o2mg", "o2mgl", "co2mg", "tlf", "temperature"})
        EXPECT_FALSE(slotDoc["units"][field]["unit"].toString().isEmpty()) << field;
    EXPECT_EQ(slotDoc["units"]["o2mgl"]["unit"].toString(), "mg/l");
    ASSERT_EQ(slotList.size(), slotDoc["slotCount"].toInt());
    const QJsonObject last = slotList.last().toObject();
    expectFields(
        last, {{"slot", T::Double}, {"time", T::String}, {"temperature", T::Undefined}, {"cells", T::Array}},
        "slot");
    const QJsonObject lastCell = last["cells"].toArray()[1].toObject(); // cell 2
    expectFields(lastCell,
                 {{"cell", T::Double},
                  {"o2", T::Double},
                  {"lf", T::Double},
                  {"o2mg", T::Double},
                  {"o2mgl", T::Double},
                  {"co2mg", T::Undefined},
                  {"tlf", T::Undefined},
                  {"incomplete", T::Bool}},
                 "slot cell");
    EXPECT_GT(lastCell["o2"].toInt(), 0);
    // Raw impulses and mg agree with the cell's live value at the same tact (0.25 mg per 30 s tact).
    EXPECT_NEAR(lastCell["o2mg"].toDouble(), lastCell["o2"].toInt() * 0.25 * 3 / 30.0, 1e-9);

    const QJsonObject msgs = getJson("/api/messages?limit=5");
    expectFields(msgs, {{"messages", T::Array}, {"total", T::Double}}, "messages");
    EXPECT_LE(msgs["messages"].toArray().size(), 5);
    EXPECT_TRUE(msgs["messages"].toArray()[0].isString());
}

// A data device away: the status names it with its cells and since when, the row's cells carry
// the mark and the slots stored meanwhile say they are incomplete; once its queue is read back,
// all of that goes.
TEST_F(WebApi, dataDeviceAway_statusRowsAndSlotsNameTheIncompleteCells) {
    startAll(TWebSettings{}, 5 * 60);
    EXPECT_TRUE(getJson("/api/status")["unreadQueues"].toArray().isEmpty());
    plant->setFault("OXV12D02", sim::TSimFault::Absent, true);
    run(10 * 60);

    const QJsonArray queues = getJson("/api/status")["unreadQueues"].toArray();
    ASSERT_EQ(queues.size(), 1) << QJsonDocument(queues).toJson().toStdString();
    const QJsonObject q = queues[0].toObject();
    expectFields(q,
                 {{"device", T::Double},
                  {"name", T::String},
                  {"cells", T::String},
                  {"incompleteCells", T::Array},
                  {"since", T::String}},
                 "unread queue");
    EXPECT_EQ(q["name"].toString(), "Cell 7-12");
    EXPECT_EQ(q["cells"].toString(), "7-12");
    EXPECT_EQ(q["incompleteCells"].toArray(), QJsonArray({7, 8, 9, 10, 11, 12}));
    const QString since = q["since"].toString();
    // The device is named as offline and its cells as not measured.
    const QJsonObject status = getJson("/api/status");
    EXPECT_FALSE(status["healthy"].toBool());
    // A device down is also an alarm (the alarm window lists it).
    ASSERT_EQ(status["problems"].toArray().size(), 2) << QJsonDocument(status).toJson().toStdString();
    EXPECT_EQ(status["problems"][0].toString(),
              "device Cell 7-12 (O2-data, OXV12D02) offline: cells 7-12 not measured");
    EXPECT_TRUE(status["problems"][1].toString().startsWith("alarm: "));
    EXPECT_TRUE(status["problems"][1].toString().contains("Cell 7-12 is down"));
    for (const auto& c : getJson("/api/cells")["cells"].toArray()) {
        const QJsonObject cell = c.toObject();
        const bool ofDevice = cell["cell"].toInt() >= 7;
        EXPECT_EQ(cell["device"].toString(), ofDevice ? "Cell 7-12" : "Cell 1-6") << cell["cell"].toInt();
        EXPECT_EQ(cell["deviceOnline"].toBool(), !ofDevice) << cell["cell"].toInt();
        EXPECT_EQ(cell["measured"].toBool(), !ofDevice) << cell["cell"].toInt();
    }

    const QJsonObject row = getJson("/api/rows/" + std::to_string(uniqueNr));
    for (const auto& c : row["cells"].toArray()) {
        const QJsonObject cell = c.toObject();
        expectFields(cell, {{"pendingSince", T::Undefined}, {"lostSince", T::Null}}, "row cell");
        if (cell["cell"].toInt() >= 7)
            EXPECT_EQ(cell["pendingSince"].toString(), since) << cell["cell"].toInt();
        else
            EXPECT_TRUE(cell["pendingSince"].isNull()) << cell["cell"].toInt();
    }
    EXPECT_TRUE(getJson("/api/rows")["rows"].toArray()[0].toObject()["incomplete"].toBool());

    auto lastSlot = [&] {
        const QJsonArray list =
            getJson("/api/rows/" + std::to_string(uniqueNr) + "/slots?values=o2mg")["slots"].toArray();
        return list.last().toObject()["cells"].toArray();
    };
    for (const auto& c : lastSlot()) {
        const QJsonObject cell = c.toObject();
        const bool marked = cell["cell"].toInt() >= 7;
        EXPECT_EQ(cell["incomplete"].toBool(), marked) << cell["cell"].toInt();
        if (marked) {
            EXPECT_EQ(cell["incompleteReason"].toString(), "pending");
            EXPECT_EQ(cell["incompleteSince"].toString(), since);
        } else {
            EXPECT_FALSE(cell.contains("incompleteReason"));
        }
    }

    plant->setFault("OXV12D02", sim::TSimFault::Absent, false);
    run(10 * 60);
    EXPECT_TRUE(getJson("/api/status")["unreadQueues"].toArray().isEmpty());
    // The device's alarm stays until the operator clears it ("Clear Alarm Indicator").
    EXPECT_FALSE(getJson("/api/status")["healthy"].toBool());
    controller->oxvina()->clearAlarmIndicator();
    EXPECT_TRUE(getJson("/api/status")["healthy"].toBool());
    for (const auto& c : getJson("/api/cells")["cells"].toArray())
        EXPECT_TRUE(c.toObject()["measured"].toBool()) << c.toObject()["cell"].toInt();
    EXPECT_FALSE(getJson("/api/rows")["rows"].toArray()[0].toObject()["incomplete"].toBool());
    for (const auto& c : lastSlot())
        EXPECT_FALSE(c.toObject()["incomplete"].toBool()) << c.toObject()["cell"].toInt();
}

// A tick that no longer runs (the clock goes on, the timers are not pumped): the status says since
// when nothing is measured, and the age of the last poll grows.
TEST_F(WebApi, noTickForLong_isAProblemWithItsTime) {
    startAll(TWebSettings{}, 120);
    EXPECT_TRUE(getJson("/api/status")["healthy"].toBool());
    clk.advanceMs(15000); // within ten poll intervals: still healthy
    EXPECT_TRUE(getJson("/api/status")["healthy"].toBool());
    clk.advanceMs(60000);
    const QJsonObject status = getJson("/api/status");
    EXPECT_FALSE(status["healthy"].toBool());
    EXPECT_GE(status["lastPollAgeSec"].toDouble(), 75.0);
    ASSERT_EQ(status["problems"].toArray().size(), 1) << QJsonDocument(status).toJson().toStdString();
    EXPECT_TRUE(status["problems"][0].toString().startsWith("no measurement since "))
        << status["problems"][0].toString().toStdString();
}

TEST_F(WebApi, unknownRowsPathsAndWrites_areRefused) {
    startAll(TWebSettings{}, 120);
    struct Case {
        std::string path;
        std::string method;
        int status;
    };
    const std::string row = std::to_string(uniqueNr);
    const std::vector<Case> cases{
        {"/api/rows/999999", "GET", 404},
        {"/api/rows/999999/slots", "GET", 404},
        {"/api/rows/abc", "GET", 404},
        {"/api/rows/" + row + "/other", "GET", 404},
        {"/api/nothing", "GET", 404},
        {"/../OxvinaNT.Ini", "GET", 404},
        {"/%2e%2e/OxvinaNT.Ini", "GET", 404},
        {"/etc/passwd", "GET", 404},
        {"/api/rows/" + row + "/slots?values=bogus", "GET", 400},
        {"/api/rows/" + row + "/slots?from=0", "GET", 400},
        {"/api/rows/" + row + "/slots?from=5&to=2", "GET", 400},
        {"/api/status", "POST", 405},
        {"/api/rows/" + row, "DELETE", 405},
        {"/api/status", "GET", 200},
        {"/", "GET", 200},
        {"/app.js", "GET", 200},
        {"/vendor/uplot/uPlot.iife.min.js", "GET", 200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(httpRequest(server->port(), c.path, "", c.method).status, c.status)
            << c.method << " " << c.path;
        clk.advanceMs(1000); // within the trace's rate for clients without a token
    }
    // Every request is traced with its source.
    const std::string trace = readFile(traceLog().fileName());
    EXPECT_NE(trace.find("GET /api/rows/999999 from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(trace.find("POST /api/status from 127.0.0.1:"), std::string::npos);
}

TEST_F(WebApi, token_requiredWhenAsked_andComparedWithTheHash) {
    TWebSettings s;
    s.requireTokenOnLocalhost = true;
    s.tokenHash = HashWebToken("s3cret-token-0123456789");
    startAll(s, 120);
    struct Case {
        std::string path;
        std::string header;
        int status;
    };
    const std::vector<Case> cases{
        {"/api/status", "", 401},
        {"/api/cells", "Authorization: Bearer wrong\r\n", 401},
        {"/api/cells", "Authorization: Basic czNjcmV0LXRva2VuLTAxMjM0NTY3ODk=\r\n", 401},
        {"/api/rows", "Authorization: Bearer " + s.tokenHash + "\r\n", 401}, // the hash is no token
        {"/api/rows", "Authorization: Bearer s3cret-token-0123456789\r\n", 200},
        {"/api/messages", "Authorization: Bearer s3cret-token-0123456789\r\n", 200},
        {"/", "", 200}, // the page holds no data; it asks for the token
    };
    for (const Case& c : cases) {
        const HttpAnswer a = get(c.path, c.header);
        EXPECT_EQ(a.status, c.status) << c.path << " " << c.header;
        if (c.status == 401) {
            EXPECT_NE(a.headers.find("WWW-Authenticate: Bearer"), std::string::npos);
        }
    }
}

TEST(WebSettings, beyondLocalhost_needsAToken_andAClearTokenIsStoredHashed) {
    struct Case {
        std::string bind;
        bool required;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.1", false},
                                           {"localhost", false},
                                           {"::1", false},
                                           {"0.0.0.0", true},
                                           {"192.168.1.20", true},
                                           {"::", true}}) {
        TWebSettings s;
        s.bind = c.bind;
        EXPECT_EQ(s.tokenRequired(), c.required) << c.bind;
    }
    TWebSettings open;
    open.bind = "0.0.0.0";
    open.port = 8080;
    TWebServer server(open, TStatusSources{}, "v");
    std::string error;
    EXPECT_FALSE(server.start(&error));
    EXPECT_NE(error.find("[Web] Token"), std::string::npos) << error;
    EXPECT_NE(error.find("reaches beyond this computer"), std::string::npos) << error;
    EXPECT_EQ(server.port(), 0);
    // Asked for a token on the loopback: the reason is the setting, not the bind.
    TWebSettings asked;
    asked.port = 8080;
    asked.requireTokenOnLocalhost = true;
    TWebServer local(asked, TStatusSources{}, "v");
    EXPECT_FALSE(local.start(&error));
    EXPECT_NE(error.find("[Web] RequireToken=1 asks for a token"), std::string::npos) << error;
    EXPECT_EQ(error.find("reaches beyond"), std::string::npos) << error;

    TempDir dir;
    writeFile(dir.file("OxvinaNT.Ini"), "[Web]\nPort=8123\nBind=0.0.0.0\nToken=plain-token-text\n");
    TIniFile ini(dir.file("OxvinaNT.Ini"));
    std::string note;
    const TWebSettings s = TWebSettings::read(ini, 0, &note);
    EXPECT_EQ(s.port, 8123);
    EXPECT_TRUE(IsWebTokenHash(s.tokenHash));
    EXPECT_TRUE(WebTokenMatches("plain-token-text", s.tokenHash));
    EXPECT_FALSE(WebTokenMatches("plain-token-tex", s.tokenHash));
    EXPECT_FALSE(note.empty());
    const std::string stored = readFile(dir.file("OxvinaNT.Ini"));
    EXPECT_EQ(stored.find("plain-token-text"), std::string::npos) << stored;
    EXPECT_NE(stored.find("Token=" + s.tokenHash), std::string::npos) << stored;
    EXPECT_EQ(TWebSettings::read(ini, 9000, nullptr).port, 9000); // --web wins
}

TEST_F(WebApi, largeSlotRanges_comeInPages) {
    startAll(TWebSettings{}, 125 * 60);
    const std::string base = "/api/rows/" + std::to_string(uniqueNr) + "/slots";
    const int count = getJson(base + "?limit=1")["slotCount"].toInt();
    ASSERT_GE(count, 120);
    // Following "next" from page to page yields every slot once, in order.
    std::vector<int> seen;
    std::string path = base + "?limit=50&values=raw";
    int pages = 0;
    while (!path.empty() && pages < 100) {
        const QJsonObject page = getJson(path);
        ++pages;
        for (const auto& s : page["slots"].toArray())
            seen.push_back(s.toObject()["slot"].toInt());
        EXPECT_LE(page["slots"].toArray().size(), 50);
        path = page["next"].isNull()
                   ? ""
                   : base + "?limit=50&values=raw&from=" + std::to_string(page["next"].toInt());
    }
    EXPECT_EQ(pages, (count + 49) / 50);
    ASSERT_EQ(static_cast<int>(seen.size()), count);
    for (int k = 1; k <= count; ++k)
        EXPECT_EQ(seen[static_cast<std::size_t>(k - 1)], k);
    // A range inside the table.
    const QJsonObject mid = getJson(base + "?from=10&to=19");
    EXPECT_EQ(mid["from"].toInt(), 10);
    EXPECT_EQ(mid["to"].toInt(), 19);
    EXPECT_EQ(mid["slots"].toArray().size(), 10);
    EXPECT_TRUE(mid["next"].isNull());
}

TEST_F(WebApi, aRowOfManyCells_isCutToPagesThatHoldTheLockBriefly) {
    startAll(TWebSettings{}, 60);
    int big = 0;
    {
        std::lock_guard lock(rows().mutex());
        big = rows().AddRow(7);
        TRow* row = rows().FindByUniqueNr(big);
        for (int c = 13; c <= 120; ++c)
            row->AddCell(c, "x", 250, 0, 0, kNoReal, kNoReal, kNoReal);
        ASSERT_TRUE(row->ensureSlot(3000));
        row->iRTV = 3000;
    }
    const QJsonObject page = getJson("/api/rows/" + std::to_string(big) + "/slots?values=raw");
    const int perPage = TSlotPage::kMaxPageValues / 108;
    EXPECT_EQ(page["slots"].toArray().size(), perPage);
    EXPECT_EQ(page["next"].toInt(), perPage + 1);
    EXPECT_EQ(page["slotCount"].toInt(), 3000);
}

// Times name their offset from UTC, so that a reader in another zone stores the right instant.
TEST(WebTimes, localTimesCarryTheirOffset) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    struct Case {
        QDate date;
        const char* iso;
    };
    for (const Case& c : std::vector<Case>{{QDate(2024, 7, 1), "2024-07-01T02:30:00-04:00"},
                                           {QDate(2024, 1, 15), "2024-01-15T02:30:00-05:00"}}) {
        const TDateTime t = QDate(1899, 12, 30).daysTo(c.date) + (2.5 / 24.0);
        EXPECT_EQ(IsoTime(t).toStdString(), c.iso);
    }
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(WebTrace, targetsAreCutAndEscaped_andClientsWithoutATokenAreLimited) {
    struct Case {
        std::string target;
        std::string traced;
    };
    const std::vector<Case> cases{
        {"/api/status", "/api/status"},
        {"/a\nb", "/a\\x0Ab"},
        {std::string("/a\0b", 4), "/a\\x00b"},
        {"/a\\x0A", "/a\\x5Cx0A"}, // a backslash cannot pose as an escape
        {"/\xc3\xa4", "/\\xC3\\xA4"},
        {std::string(300, 'x'), std::string(200, 'x') + "... (300 characters)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebTraceTarget(c.target), c.traced) << c.target;

    TWebTraceLimit limit(5);
    long skipped = -1;
    int admitted = 0;
    for (int i = 0; i < 100; ++i) // one burst at one time: twice the rate, then nothing
        admitted += limit.admit(false, 1000, &skipped) ? 1 : 0;
    EXPECT_EQ(admitted, 10);
    EXPECT_TRUE(limit.admit(true, 1000, &skipped)); // a client with the token always
    EXPECT_EQ(skipped, 90);                         // and its line names what was left out
    EXPECT_FALSE(limit.admit(false, 1100, &skipped));
    EXPECT_TRUE(limit.admit(false, 1200, &skipped)); // 5 a second come back
    EXPECT_EQ(skipped, 1);
    admitted = 0;
    for (int ms = 2000; ms < 12000; ms += 10) // ten seconds of a flood: about 5 a second
        admitted += limit.admit(false, ms, &skipped) ? 1 : 0;
    EXPECT_GE(admitted, 50);
    EXPECT_LE(admitted, 61);
}

TEST_F(WebApi, aFloodWithoutToken_cannotFillOrForgeTheTrace) {
    TWebSettings s;
    s.requireTokenOnLocalhost = true;
    s.tokenHash = HashWebToken("s3cret-token-0123456789");
    startAll(s, 60);
    const std::string file = traceLog().fileName();
    const auto before = std::filesystem::file_size(file);
    const std::string forged =
        "/api/x%0A12:00:00.000%20%7BMQTT%7D%20...%20connected%20to%20forged%00" + std::string(20000, 'y');
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(get(forged).status, 401);
    const auto grown = std::filesystem::file_size(file) - before;
    EXPECT_LT(grown, 10u * 400u) << grown << " bytes for 50 requests";
    const std::string trace = readFile(file).substr(before);
    EXPECT_EQ(trace.find('\0'), std::string::npos);
    std::istringstream lines(trace);
    std::string line;
    int webLines = 0;
    while (std::getline(lines, line)) {
        // The forged text stays inside the line of its request.
        const auto forgedAt = line.find("connected to forged");
        if (forgedAt == std::string::npos)
            continue;
        EXPECT_LT(line.find("{Web}"), forgedAt) << line;
        EXPECT_NE(line.find("GET /api/x\\x0A12:00:00.000"), std::string::npos) << line;
        ++webLines;
    }
    EXPECT_GE(webLines, 1);
    EXPECT_LE(webLines, 10);
    // With the token, every request is traced, and the first names what was left out.
    clk.advanceMs(1000);
    const HttpAnswer a = get("/api/status", "Authorization: Bearer s3cret-token-0123456789\r\n");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(readFile(file).find("request(s) of clients without a token not traced"), std::string::npos);
}

TEST_F(WebApi, onlyItsOwnHostNamesAreAnswered) {
    TWebSettings s;
    s.hosts = {"lab-pc", "lab-pc.example.org"};
    startAll(s, 60);
    const std::string port = std::to_string(server->port());
    struct Case {
        std::string hostLine; // the whole header line, empty for none
        int status;
    };
    const std::vector<Case> cases{
        {"Host: 127.0.0.1:" + port, 200},
        {"Host: localhost:" + port, 200},
        {"Host: LOCALHOST", 200},
        {"Host: [::1]:" + port, 200},
        {"Host: lab-pc:" + port, 200},
        {"Host: Lab-PC.example.org.", 200},
        {"Host: rebind.attacker.example:" + port, 421},
        {"Host: 127.0.0.1.attacker.example", 421},
        {"Host: lab-pc.attacker.example", 421},
        {"Host: 192.168.1.20:" + port, 421}, // not the address it is bound to
        {"", 421},
    };
    for (const Case& c : cases) {
        const int fd = openConnection(server->port());
        ASSERT_GE(fd, 0);
        const RawAnswer a =
            exchange(fd,
                     "GET /api/rows HTTP/1.1\r\n" + (c.hostLine.empty() ? "" : c.hostLine + "\r\n") +
                         "Connection: close\r\n\r\n",
                     5000);
        ::close(fd);
        ASSERT_GE(a.data.size(), 12u) << c.hostLine;
        EXPECT_EQ(std::stoi(a.data.substr(9, 3)), c.status) << c.hostLine << "\n" << a.data;
        if (c.status != 200) {
            EXPECT_EQ(a.data.find("Demo sludge"), std::string::npos) << c.hostLine;
        }
    }
}

TEST(WebHosts, aBindToEveryInterface_answersTheComputersAddressesOnly) {
    TWebSettings s;
    s.bind = "0.0.0.0";
    const std::vector<std::string> local{"127.0.0.1", "192.168.1.20", "fe80::1"};
    EXPECT_TRUE(WebHostAllowed("192.168.1.20:8080", s, local));
    EXPECT_TRUE(WebHostAllowed("[fe80::1]:8080", s, local));
    EXPECT_TRUE(WebHostAllowed("localhost", s, local));
    EXPECT_FALSE(WebHostAllowed("192.168.1.21", s, local));
    EXPECT_FALSE(WebHostAllowed("lab-pc", s, local));
    s.bind = "192.168.1.20";
    EXPECT_TRUE(WebHostAllowed("192.168.1.20", s, local));
    EXPECT_FALSE(WebHostAllowed("localhost", s, local));
    EXPECT_FALSE(WebHostAllowed("", s, local));
}

TEST_F(WebApi, everyAnswer_carriesTheFrameAndScriptRules) {
    TWebSettings s;
    s.requireTokenOnLocalhost = true;
    s.tokenHash = HashWebToken("s3cret-token-0123456789");
    startAll(s, 60);
    const std::string token = "Authorization: Bearer s3cret-token-0123456789\r\n";
    struct Case {
        std::string path;
        std::string method;
        std::string headers;
        int status;
    };
    const std::vector<Case> cases{
        {"/", "GET", "", 200},        {"/api/status", "GET", token, 200},  {"/api/status", "GET", "", 401},
        {"/nothing", "GET", "", 404}, {"/api/status", "POST", token, 405},
    };
    for (const Case& c : cases) {
        const HttpAnswer a = httpRequest(server->port(), c.path, c.headers, c.method);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
        for (const char* h : {"Content-Security-Policy: default-src 'self'", "frame-ancestors 'none'",
                              "X-Frame-Options: DENY", "X-Content-Type-Options: nosniff"})
            EXPECT_NE(a.headers.find(h), std::string::npos) << c.method << " " << c.path << ": " << h << "\n"
                                                            << a.headers;
        EXPECT_EQ(a.headers.find("Allow: GET, HEAD") != std::string::npos, c.status == 405) << a.headers;
    }
}

TEST_F(WebApi, connections_closeOnRequestWhenIdleOrHalfSent_andAreCapped) {
    TWebSettings s;
    s.idleTimeoutMs = 300; // a short configured time: the test waits for the server's timer
    s.maxConnections = 3;
    startAll(s, 60);
    const int port = server->port();
    const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        const char* what;
        std::string text;
        bool answered;
    };
    const std::vector<Case> cases{
        {"Connection: close", request + "Connection: close\r\n\r\n", true},
        {"idle after an answer", request + "\r\n", true},
        {"half a request", request, false},
        {"nothing sent", "", false},
    };
    for (const Case& c : cases) {
        const int fd = openConnection(port);
        ASSERT_GE(fd, 0);
        const RawAnswer a = exchange(fd, c.text, 5000);
        ::close(fd);
        EXPECT_TRUE(a.closed) << c.what;
        EXPECT_EQ(a.data.rfind("HTTP/1.1 200", 0) == 0, c.answered) << c.what << ": " << a.data;
    }
    // Three open connections: a fourth is refused, and once they are gone, a new one is served.
    std::vector<int> open;
    for (int i = 0; i < 3; ++i)
        open.push_back(openConnection(port));
    const int fourth = openConnection(port);
    const RawAnswer refused = exchange(fourth, "", 5000);
    EXPECT_EQ(refused.data.rfind("HTTP/1.1 503", 0), 0u) << refused.data;
    EXPECT_TRUE(refused.closed);
    ::close(fourth);
    for (int fd : open)
        ::close(fd);
    // The server sees the closes at once (real time: it serves on a thread of its own).
    const auto served = waitUntil(
        "a new connection is served", [&] { return httpRequest(port, "/api/status").status == 200; },
        realTime());
    EXPECT_TRUE(served);
}

// Every query of a Grafana dashboard (its targets' expr, at any depth), with the dashboard's
// controller variable standing for every controller.
void collectQueries(const QJsonValue& v, std::vector<std::string>* out) {
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() == "expr" && it.value().isString())
                out->push_back(it.value().toString().replace("$instance", ".*").toStdString());
            else
                collectQueries(it.value(), out);
        }
    } else if (v.isArray()) {
        for (const auto& e : v.toArray())
            collectQueries(e, out);
    }
}

// /metrics scraped by a real Prometheus on the loopback: the values it stores are those of the
// API, and every query of the Grafana dashboard in docs/ answers with data.
TEST_F(WebApi, metrics_scrapedByARealPrometheus_equalTheApi_andTheDashboardsQueriesAnswer) {
    if (!PrometheusServer::available())
        GTEST_SKIP() << "prometheus is not installed (Debian package prometheus; scripts/install-deps.sh)";
    TWebSettings s;
    s.requireTokenOnLocalhost = true;
    s.tokenHash = HashWebToken("s3cret-token-0123456789");
    startAll(s, 10 * 60, [](TStatusSources& src) {
        src.mqttStatus = [] {
            QJsonObject m;
            m["enabled"] = true;
            m["state"] = "failing";
            m["reason"] = "broker away";
            m["connected"] = false;
            m["slotsWaiting"] = 3;
            m["slotsSkipped"] = 0;
            return m;
        };
    });
    const std::string token = "Authorization: Bearer s3cret-token-0123456789\r\n";
    EXPECT_EQ(get("/metrics").status, 401);
    const HttpAnswer text = get("/metrics", token);
    ASSERT_EQ(text.status, 200);
    EXPECT_NE(text.headers.find("Content-Type: text/plain; version=0.0.4"), std::string::npos)
        << text.headers;
    EXPECT_NE(text.body.find("# TYPE oxvina_cell_impulses gauge\n"), std::string::npos);

    PrometheusServer prometheus(server->port(), "s3cret-token-0123456789");
    ASSERT_TRUE(prometheus.start());
    const auto series = [&](const std::string& q) {
        return prometheus.query(q)["data"].toObject()["result"].toArray();
    };
    ASSERT_TRUE(waitUntil(
        "Prometheus has scraped the cells", [&] { return series("oxvina_cell_impulses").size() == 12; },
        realTime()))
        << prometheus.log();
    // The clock stands still, so what Prometheus scraped is what the API says now.
    std::map<std::string, int> counts;
    for (const auto& c : getJson("/api/cells", 200, token)["cells"].toArray())
        counts[std::to_string(c.toObject()["shown"].toInt())] = c.toObject()["count"].toInt();
    int nonZero = 0;
    for (const auto& v : series("oxvina_cell_impulses")) {
        const QJsonObject r = v.toObject();
        const std::string cell = r["metric"].toObject()["cell"].toString().toStdString();
        const int value = r["value"].toArray()[1].toString().toInt();
        EXPECT_EQ(value, counts[cell]) << "cell " << cell;
        EXPECT_EQ(r["metric"].toObject()["row"].toString().toStdString(), std::to_string(uniqueNr));
        nonZero += value > 0 ? 1 : 0;
    }
    EXPECT_GE(nonZero, 5);
    struct Case {
        std::string query;
        double value;
    };
    const int devices = getJson("/api/status", 200, token)["devices"].toArray().size();
    for (const Case& c : std::vector<Case>{{"sum(oxvina_device_online)", static_cast<double>(devices)},
                                           {"oxvina_rows_running", 1},
                                           {"oxvina_mqtt_backlog_slots", 3},
                                           {"oxvina_healthy", 0}, // the publisher is failing
                                           {"count(oxvina_cell_o2_mg)", 12},
                                           {"count(oxvina_cell_temperature_celsius)", 12}}) {
        const QJsonArray r = series(c.query);
        ASSERT_EQ(r.size(), 1) << c.query;
        EXPECT_DOUBLE_EQ(r[0].toObject()["value"].toArray()[1].toString().toDouble(), c.value) << c.query;
    }

    QFile file(OXV_SOURCE_DIR "/docs/grafana/oxvina-plant.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<std::string> queries;
    collectQueries(QJsonDocument::fromJson(file.readAll()).object()["panels"], &queries);
    ASSERT_GE(queries.size(), 8u);
    ASSERT_TRUE(waitUntil(
        "Prometheus has scraped twice",
        [&] { return !series("count_over_time(oxvina_info[1m]) >= 2").isEmpty(); }, realTime()));
    for (const std::string& q : queries) {
        const QJsonObject a = prometheus.query(q);
        EXPECT_EQ(a["status"].toString(), "success") << q << ": " << QJsonDocument(a).toJson().toStdString();
        EXPECT_FALSE(a["data"].toObject()["result"].toArray().isEmpty()) << q;
    }
}

using WebController = PlantController;

class WebControllerOn : public PlantController {
protected:
    std::string extraIni() const override { return "\n[Web]\nPort=" + std::to_string(port) + "\n"; }
    const int port = freePort();
};

TEST_F(WebController, off_opensNoPort) {
    startController();
    run(60);
    EXPECT_EQ(controller->remoteServices()->web(), nullptr);
    EXPECT_TRUE(ownListeningPorts().empty());
}

TEST_F(WebControllerOn, webPort_servesTheControllersState) {
    startController();
    run(60);
    ASSERT_NE(controller->remoteServices()->web(), nullptr);
    EXPECT_EQ(controller->remoteServices()->web()->port(), port);
    EXPECT_EQ(ownListeningPorts(), std::set<int>{port});
    const HttpAnswer a = httpRequest(port, "/api/status");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("\"lastPoll\":\"20"), std::string::npos) << a.body; // a tick has run
    stopController();
    EXPECT_TRUE(ownListeningPorts().empty());
}

} // namespace
} // namespace oxv::test
