// Notifications: the queue, the rate limit and the retries with a channel that the test controls,
// then e-mail against a local SMTP sink (STARTTLS, login) and the webhook against a local HTTP
// receiver, both started by the test on 127.0.0.1 (servers.py).
#include "Clock.h"
#include "Messages.h"
#include "Notifier.h"
#include "NotifyServers.h"
#include "TempDir.h"
#include "TestClock.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

// Checks a TNotifier from outside: messages go in through post, flush lets the worker catch up,
// and the result is read from stats, from the channel or from files the servers wrote. The
// NotifierTest cases run on a manual clock, so minutes and hours of retrying pass by advanceMs,
// and most of them replace the network with an in-memory channel. A true flush does not mean
// delivery: a message waiting for its next attempt stays in stats().pending. The remaining tests
// cover channel setup, the secrets file, the webhook's JSON, and real sends to local server
// processes.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace oxv;

// A channel that records what it was given, fails on demand and can be held (a hanging server).
struct TFakeChannel : TNotifyChannel {
    // What the test and the channel both touch. The notifier takes ownership of the channel, so
    // the test keeps a shared_ptr to this part and can still read it after the channel has been
    // replaced.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        std::vector<TNotifyEvent> got;
        // Counts failed sends as well as successful ones, while got grows on success only. A retry
        // test therefore reads attempts, a delivery test reads got.
        int attempts = 0;
        bool fail = false;
        // While true, send sleeps on cv. Clearing it is not enough: cv must be notified too, or a
        // send already waiting sleeps on.
        bool hold = false;
    };
    std::shared_ptr<Shared> s = std::make_shared<Shared>();
    std::string name() const override { return "fake"; }
    // Runs on the notifier's worker. An attempt is counted after the hold is over, and error is
    // written on failure only.
    bool send(const TNotifyEvent& e, std::string& error) override {
        std::unique_lock lock(s->m);
        // The wait gives up the mutex while it sleeps, so the test can lock it to clear hold. The
        // predicate also lets send pass at once when nothing is held.
        s->cv.wait(lock, [&] { return !s->hold; });
        ++s->attempts;
        if (s->fail) {
            // This text comes back in the given-up message that serverDown looks for, so change
            // both together.
            error = "server gone";
            return false;
        }
        s->got.push_back(e);
        return true;
    }
};

// The clock of the notifier's rate limit and backoff: a manual one, installed for one test.
class NotifierTest : public ::testing::Test {
protected:
    // Builds a notifier with a single fake channel and hands that channel's shared state back
    // through the reference parameter. With no settings given, the defaults of TNotifySettings
    // apply, including the rate limit.
    std::unique_ptr<TNotifier> make(std::shared_ptr<TFakeChannel::Shared>& shared, TNotifySettings s = {}) {
        auto ch = std::make_unique<TFakeChannel>();
        // Must come before the move below, after which ch is null.
        shared = ch->s;
        std::vector<std::unique_ptr<TNotifyChannel>> v;
        v.push_back(std::move(ch));
        return std::make_unique<TNotifier>(std::move(v), s);
    }
    // Kind, topic and time are fixed, so two alarms of one cell differ in their text alone. That
    // makes them fall under the same rate limit.
    static TNotifyEvent alarm(int cell, const std::string& text) {
        return TNotifyEvent{
            TNotifyKind::Alarm, cell, "leakage", "Leakage cell " + std::to_string(cell), text, 0};
    }
    // As a fixture member it outlives the notifiers, which are locals of the test bodies.
    test::TestClock m_clock;
};

} // namespace

// Five alarms of cell 3 give one message and four held back. The alarm of cell 4 and the series
// start of cell 3 differ in cell or in kind, so both go out at once: three messages in all.
TEST_F(NotifierTest, flood_onePerKindAndCellPerWindow_thenSummary) {
    std::shared_ptr<TFakeChannel::Shared> sh;
    auto n = make(sh);
    for (int i = 1; i <= 5; ++i)
        n->post(alarm(3, "leak " + std::to_string(i)));
    n->post(alarm(4, "other cell"));
    n->post(TNotifyEvent{TNotifyKind::SeriesStarted, 3, "", "Started", "series", 0});
    ASSERT_TRUE(n->flush(10000));
    {
        // The lock ends with this block, because a later flush needs send to take the same mutex.
        std::lock_guard lock(sh->m);
        ASSERT_EQ(sh->got.size(), 3u) << "cell 3 alarm, cell 4 alarm, series start";
        EXPECT_EQ(sh->got[0].text, "leak 1");
    }
    EXPECT_EQ(n->stats().held, 4);

    // Exactly the default window. The summary must come from the passing of time alone, as nothing
    // new is posted.
    m_clock.advanceMs(15 * 60'000);
    ASSERT_TRUE(n->flush(10000));
    std::lock_guard lock(sh->m);
    ASSERT_EQ(sh->got.size(), 4u);
    // The reference stays valid because the lock is held to the end of the test and nothing can be
    // appended to got.
    const TNotifyEvent& summary = sh->got.back();
    EXPECT_EQ(summary.kind, TNotifyKind::Summary);
    EXPECT_EQ(summary.cell, 3);
    EXPECT_NE(summary.text.find("4 more message(s) of kind alarm (leakage) for cell 3 within 15 min"),
              std::string::npos)
        << summary.text;
    EXPECT_NE(summary.text.find("leak 5"), std::string::npos) << "the last one held back is told";
}

// A server that stays away: the message is tried again with a pause that doubles (10 s, 20 s, ...,
// at most 10 min) until it could not be sent for RetryFor(h); then it is given up, in the message
// list. A channel that works again sends what it kept, in order.
TEST_F(NotifierTest, serverDown_retriedForHours_thenGivenUp_backAgainSendsInOrder) {
    std::shared_ptr<TFakeChannel::Shared> sh;
    TNotifySettings s;
    s.retryHours = 1;
    s.retryDelaySec = 10;
    s.rateLimitMin = 0;
    auto n = make(sh, s);
    sh->fail = true;
    n->post(alarm(1, "tank low"));
    // The first attempt is made here, at 0 s, and fails. Flush still returns true, since the
    // message merely waits for its retry.
    ASSERT_TRUE(n->flush(10000));
    // Attempts fall due at 10, 30, 70, 150, 310 and 630 s after the first. The next pause would be
    // 640 s but is capped at 600, giving 1230 and 1830 s. The steps of 9 and 19 s stop one second
    // short and must not cause an attempt.
    struct Step {
        int advanceSec;
        int attempts; // in all so far
    } steps[] = {{9, 1}, {1, 2}, {19, 2}, {1, 3}, {40, 4}, {80, 5}, {160, 6}, {320, 7}, {600, 8}, {600, 9}};
    for (const Step& st : steps) {
        m_clock.advanceMs(st.advanceSec * 1000LL);
        ASSERT_TRUE(n->flush(10000));
        std::lock_guard lock(sh->m);
        EXPECT_EQ(sh->attempts, st.attempts) << "after " << st.advanceSec << " s more";
    }
    // The steps add up to 1830 s, about half of the 3600 s allowed by retryHours = 1.
    EXPECT_EQ(n->stats().failed, 0) << "under an hour: still kept";
    EXPECT_EQ(n->stats().pending, 1);
    // 1830 s and another 1800 s make 3630 s, just beyond the limit.
    m_clock.advanceMs(30 * 60'000); // past the hour
    ASSERT_TRUE(n->flush(10000));
    EXPECT_EQ(n->stats().failed, 1);
    EXPECT_EQ(n->stats().pending, 0);
    bool givenUp = false;
    // The list may hold other lines, so one match is enough. The text is put together from the
    // channel's name, the retry hours, the event's subject and the last error.
    for (const std::string& line : messages().FillMessageGrid())
        givenUp = givenUp || line.find("Notification by fake failed for 1 h and was given up: Leakage cell 1 "
                                       "(server gone)") != std::string::npos;
    EXPECT_TRUE(givenUp);

    // Away for a while, then back: the kept ones go out in their order at the next attempt.
    for (int i = 1; i <= 3; ++i)
        n->post(alarm(10 + i, "leak " + std::to_string(i)));
    ASSERT_TRUE(n->flush(10000));
    sh->fail = false;
    // No pause is longer than this, so the next attempt is due whatever the backoff had reached.
    m_clock.advanceMs(TNotifySettings::kMaxRetryDelaySec * 1000LL);
    ASSERT_TRUE(n->flush(10000));
    std::lock_guard lock(sh->m);
    // Three and not four: the alarm given up earlier does not come back.
    ASSERT_EQ(sh->got.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sh->got[i].text, "leak " + std::to_string(i + 1));
}

// A hanging server holds the worker; posting (what the tick does) still returns at once.
TEST_F(NotifierTest, hangingChannel_postNeverBlocks_queueBounded) {
    std::shared_ptr<TFakeChannel::Shared> sh;
    auto n = make(sh);
    // Set before the first post, so the worker cannot deliver anything while the queue fills up.
    sh->hold = true;
    // Numbered texts let the checks below recognise what was dropped. The Test kind is not thinned
    // out by the default rate limit; otherwise sent and dropped would not add up to 3000.
    for (int i = 0; i < 3000; ++i)
        n->post(TNotifyEvent{TNotifyKind::Test, 0, "", "t", std::to_string(i), 0});
    {
        std::lock_guard lock(sh->m);
        // Changed under the mutex, so the change cannot slip in between send's check of hold and
        // its falling asleep, where the notification would be lost.
        sh->hold = false;
    }
    sh->cv.notify_all();
    // Possible only after the release above: while send is held, the worker cannot finish.
    ASSERT_TRUE(n->flush(30000));
    std::lock_guard lock(sh->m);
    // What the worker had taken into its outbox before the channel hung is kept, then the queue
    // holds at most kMaxQueued; the oldest beyond that are dropped, and counted.
    EXPECT_LT(sh->got.size(), 3000u) << "the oldest beyond the bound are dropped";
    EXPECT_GE(sh->got.size(), TNotifier::kMaxQueued);
    // Failed covers messages dropped from the full queue, not just those given up after retries.
    // If 1000 got through, it would have to be 2000.
    EXPECT_EQ(n->stats().failed, 3000 - static_cast<int>(sh->got.size())) << "every one dropped is counted";
    EXPECT_EQ(sh->got.back().text, "2999") << "the newest are kept";
    // Strictly rising numbers rule out duplicates as well as a wrong order; gaps from dropping are
    // allowed.
    for (std::size_t i = 1; i < sh->got.size(); ++i)
        ASSERT_LT(std::stoi(sh->got[i - 1].text), std::stoi(sh->got[i].text)) << "in order";
}

// The configuration dialog's new settings: the next message goes through the new channels only.
TEST_F(NotifierTest, reconfigure_nextMessageThroughTheNewChannels) {
    std::shared_ptr<TFakeChannel::Shared> before;
    auto n = make(before);
    n->post(TNotifyEvent{TNotifyKind::Test, 0, "", "t", "first", 0});
    // Gets "first" out through the old channel before the exchange; without it, the message could
    // still be queued when the channels change.
    ASSERT_TRUE(n->flush(10000));
    auto ch = std::make_unique<TFakeChannel>();
    auto after = ch->s;
    std::vector<std::unique_ptr<TNotifyChannel>> v;
    v.push_back(std::move(ch));
    // Its state is not kept, as it serves only to bring the channel count to two.
    v.push_back(std::make_unique<TFakeChannel>());
    n->reconfigure(std::move(v), TNotifySettings{});
    EXPECT_EQ(n->channelCount(), 2u);
    n->post(TNotifyEvent{TNotifyKind::Test, 0, "", "t", "second", 0});
    ASSERT_TRUE(n->flush(10000));
    ASSERT_EQ(before->got.size(), 1u);
    EXPECT_EQ(before->got[0].text, "first");
    ASSERT_EQ(after->got.size(), 1u);
    EXPECT_EQ(after->got[0].text, "second");
    // An empty list of channels is a valid setting: post and flush go on working and the message
    // goes nowhere.
    n->reconfigure({}, TNotifySettings{});
    n->post(TNotifyEvent{TNotifyKind::Test, 0, "", "t", "nowhere", 0});
    ASSERT_TRUE(n->flush(10000));
    EXPECT_EQ(after->got.size(), 1u) << "no channel: nothing sent";
}

// "Send test" on a channel that is not set up says what is missing.
TEST(NotifyChannel, notSetUp_reasonInWords) {
    // The recipients consist of a blank, a comma and a blank, which must count as none. Server and
    // sender are filled in, so that the recipients are what is missing.
    TNotifySettings mailNoTo;
    mailNoTo.smtpUrl = "smtp://127.0.0.1:1";
    mailNoTo.mailFrom = "a@b.c";
    mailNoTo.mailTo = " , ";
    const struct {
        TNotifyChannelKind kind;
        TNotifySettings settings;
        const char* error;
    } cases[] = {{TNotifyChannelKind::Mail, TNotifySettings{}, "no mail server given"},
                 {TNotifyChannelKind::Mail, mailNoTo, "sender and recipients are needed"},
                 {TNotifyChannelKind::Webhook, TNotifySettings{}, "no webhook address given"}};
    for (const auto& c : cases) {
        std::string error;
        // A null channel and a filled error belong together. With empty mail settings several
        // things are missing, and the server is the one named.
        EXPECT_EQ(MakeNotifyChannel(c.kind, c.settings, error), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

TEST(NotifySecrets, ownerOnlyFile_othersReadableRefused_urlsWithoutCredentials) {
    test::TempDir dir;
    const std::string file = dir.file("OxvinaNT.Secrets");
    std::string error;
    // A blank and an equals sign inside the value must survive writing and reading back.
    ASSERT_TRUE(WriteSecret(file, "SmtpPassword", "pa ss=word", error)) << error;
    // The second write goes to the same file and has to leave the first secret in place.
    ASSERT_TRUE(WriteSecret(file, "WebhookToken", "tok", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::map<std::string, std::string> got;
    ASSERT_TRUE(ReadSecrets(file, got, error)) << error;
    EXPECT_EQ(got["SmtpPassword"], "pa ss=word");
    EXPECT_EQ(got["WebhookToken"], "tok");
    ASSERT_TRUE(WriteSecret(file, "WebhookToken", "", error)) << error;
    // The map still holds WebhookToken from the first read, so this also shows that ReadSecrets
    // does not leave old entries in it.
    ASSERT_TRUE(ReadSecrets(file, got, error)) << error;
    EXPECT_EQ(got.count("WebhookToken"), 0u) << "an empty value removes the secret";
    EXPECT_EQ(got["SmtpPassword"], "pa ss=word");

    ::chmod(file.c_str(), 0644);
    EXPECT_FALSE(ReadSecrets(file, got, error));
    EXPECT_NE(error.find("can be read by others"), std::string::npos);
    EXPECT_TRUE(ReadSecrets(dir.file("none"), got, error)) << "no file: no secrets";

    // The user and password before the host become "***", host and port stay. An @ in the query,
    // as in the second address, does not mark credentials.
    for (const auto& [url, shown] : std::vector<std::pair<std::string, std::string>>{
             {"smtp://lab:pw@mail.example.org:587", "smtp://***@mail.example.org:587"},
             {"https://hooks.example.org/x?a=b@c", "https://hooks.example.org/x?a=b@c"},
             {"http://127.0.0.1:8080/hook", "http://127.0.0.1:8080/hook"}})
        EXPECT_EQ(UrlForTrace(url), shown);
}

using test::readAll;
using test::TServer;

// The webhook's body, byte for byte: keys in one order, numbers as numbers, texts escaped as JSON
// wants them (UTF-8 kept as it is), broken UTF-8 replaced rather than failing the message.
TEST(WebhookBody, oneLineOfJsonPerEvent) {
    // Expected once for a cut-off sequence such as E2 82, but once per byte for sequences that can
    // never be valid: C0 80 gives two, the surrogate ED A0 80 three, F4 90 80 80 four. In C3
    // followed by "(", the bracket survives.
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD, the replacement character
    struct Case {
        const char* what;
        TNotifyEvent event;
        std::string host, home, expected;
    };
    // The time 45000.5 counts days from 1899-12-30: day 45000 is 2023-03-15 and the half is noon.
    // Some literals are split after a \x escape because a following hex digit, such as the d of
    // "Süd", would otherwise be read as part of it.
    const Case cases[] = {
        {"an alarm of a cell, umlauts as they are",
         {TNotifyKind::Alarm, 7, "leakage", "Leakage alarm cell 7",
          "Cell 7 lost pressure (Kl\xC3\xA4ranlage S\xC3\xBC"
          "d)",
          45000.5},
         "lab-pc",
         "/home/lab/oxvina",
         "{\"cell\":7,\"home\":\"/home/lab/"
         "oxvina\",\"host\":\"lab-pc\",\"kind\":\"alarm\",\"source\":\"oxvina\","
         "\"subject\":\"Leakage alarm cell 7\",\"text\":\"Cell 7 lost pressure (Kl\xC3\xA4ranlage S\xC3\xBC"
         "d)\",\"time\":\"2023-03-15T12:00:00\",\"topic\":\"leakage\"}"},
        {"quotes, backslashes, line breaks and control characters escaped; / and DEL as they are",
         {TNotifyKind::Test, 0, "", "Test message",
          "A \"quoted\" path C:\\Oxvina/data\tand\r\nlines, \x01\x1f\x7f", 45000.5},
         "h",
         "/srv/a b",
         "{\"cell\":0,\"home\":\"/srv/a "
         "b\",\"host\":\"h\",\"kind\":\"test\",\"source\":\"oxvina\",\"subject\":"
         "\"Test message\",\"text\":\"A \\\"quoted\\\" path C:\\\\Oxvina/data\\tand\\r\\nlines, "
         "\\u0001\\u001f\x7f\","
         "\"time\":\"2023-03-15T12:00:00\",\"topic\":\"\"}"},
        {"a byte-order mark at the start and characters beyond the first plane stay",
         {TNotifyKind::Summary, 120, "",
          "\xEF\xBB\xBF"
          "BOM first",
          "emoji \xF0\x9F\x98\x80 euro \xE2\x82\xAC", 45000.5},
         "h",
         "/home/x",
         "{\"cell\":120,\"home\":\"/home/x\",\"host\":\"h\",\"kind\":\"summary\",\"source\":\"oxvina\","
         "\"subject\":\"\xEF\xBB\xBF"
         "BOM first\",\"text\":\"emoji \xF0\x9F\x98\x80 euro \xE2\x82\xAC\",\"time\":\"2023-03-15T12:00:00\","
         "\"topic\":\"\"}"},
        {"broken UTF-8: one replacement per part that is no character",
         {TNotifyKind::FileError, 3, "disk", "bad \xC3( cut \xE2\x82",
          "over \xC0\x80 sur \xED\xA0\x80 lone \x80 ff \xFF big \xF4\x90\x80\x80 end \xE2\x82", 45000.5},
         "h\xC3",
         "/h",
         "{\"cell\":3,\"home\":\"/h\",\"host\":\"h" + R +
             "\",\"kind\":\"file-error\",\"source\":\"oxvina\","
             "\"subject\":\"bad " +
             R + "( cut " + R + "\",\"text\":\"over " + R + R + " sur " + R + R + R + " lone " + R + " ff " +
             R + " big " + R + R + R + R + " end " + R +
             "\",\"time\":\"2023-03-15T12:00:00\",\"topic\":\"disk\"}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebhookBody(c.event, c.host, c.home), c.expected) << c.what;
}

TEST(NotifyServers, mailOverStartTlsWithLogin_andWebhookJson) {
    test::TempDir dir;
    // The directories must exist before the servers start, since they are handed over as the place
    // for their files.
    fs::create_directories(dir.file("smtp"));
    fs::create_directories(dir.file("http"));
    TServer smtp("smtp", dir.file("smtp"));
    TServer http("http", dir.file("http"));
    // The constructor waits for the READY line, and the port stays 0 if none came.
    ASSERT_GT(smtp.port(), 0) << "SMTP sink did not start (python3-aiosmtpd)";
    ASSERT_GT(http.port(), 0);

    TNotifySettings s;
    s.smtpUrl = "smtp://127.0.0.1:" + std::to_string(smtp.port());
    // The test writes no certificate of its own; it relies on the one in the sink's directory to
    // verify the STARTTLS connection.
    s.smtpCaFile = dir.file("smtp/cert.pem");
    s.smtpUser = "lab";
    s.smtpPassword = "s3cret-pw";
    s.mailFrom = "oxvina@lab.example.org";
    s.mailTo = "head@lab.example.org, night@lab.example.org";
    s.webhookUrl = "http://127.0.0.1:" + std::to_string(http.port()) + "/hook";
    s.webhookToken = "tok-123";
    s.home = "/home/lab/oxvina";
    s.retryDelaySec = 0;
    TNotifier n(MakeNotifyChannels(s), s);
    ASSERT_EQ(n.channelCount(), 2u);
    n.post(TNotifyEvent{TNotifyKind::Alarm, 7, "leakage", "Leakage alarm cell 7",
                        "Cell 7 lost pressure (Kläranlage Süd)", 45000.5});
    ASSERT_TRUE(n.flush(60000));
    // Counted per channel: one event through mail and webhook makes two, and the two recipients do
    // not add to it.
    EXPECT_EQ(n.stats().sent, 2);
    EXPECT_EQ(n.stats().failed, 0);

    ASSERT_TRUE(test::serverWrote(dir.file("smtp/mail-1.eml")));
    const std::string mail = readAll(dir.file("smtp/mail-1.eml"));
    // One byte less is offered to gethostname, so the last one stays zero and ends the string even
    // if a long name is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_NE(mail.find("Subject: [Oxvina alarm] " + std::string(host) + ": Leakage alarm cell 7"),
              std::string::npos)
        << "what, where: " << mail;
    EXPECT_NE(mail.find("Message-ID: <oxvina."), std::string::npos) << mail;
    EXPECT_NE(mail.find("Date: "), std::string::npos) << mail;
    EXPECT_NE(mail.find("To: head@lab.example.org, night@lab.example.org"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Cell 7 lost pressure (Kl\xC3\xA4ranlage S\xC3\xBC"
                        "d)"),
              std::string::npos)
        << mail;
    EXPECT_NE(mail.find("/home/lab/oxvina"), std::string::npos);

    ASSERT_TRUE(test::serverWrote(dir.file("http/post-1.json")));
    const std::string body = readAll(dir.file("http/post-1.json"));
    QJsonParseError parsed{};
    const QJsonObject j = QJsonDocument::fromJson(QByteArray::fromStdString(body), &parsed).object();
    ASSERT_EQ(parsed.error, QJsonParseError::NoError) << body;
    // QJsonValue::toString gives an empty string for a value that is not a string, so a wrong type
    // fails the comparison.
    auto text = [&j](const char* key) { return j[key].toString().toStdString(); };
    EXPECT_EQ(text("source"), "oxvina");
    EXPECT_EQ(text("kind"), "alarm");
    // The cell has to be a JSON number, 7 and not "7".
    EXPECT_TRUE(j["cell"].isDouble()) << body;
    EXPECT_EQ(j["cell"].toInt(), 7);
    EXPECT_EQ(text("topic"), "leakage");
    EXPECT_EQ(text("subject"), "Leakage alarm cell 7");
    EXPECT_EQ(text("time"), "2023-03-15T12:00:00");
    EXPECT_NE(readAll(dir.file("http/post-1.headers")).find("Authorization: Bearer tok-123"),
              std::string::npos);
}

TEST(NotifyServers, wrongPassword_failsWithoutShowingIt) {
    test::TempDir dir;
    fs::create_directories(dir.file("smtp"));
    TServer smtp("smtp", dir.file("smtp"));
    ASSERT_GT(smtp.port(), 0);
    TNotifySettings s;
    s.smtpUrl = "smtp://127.0.0.1:" + std::to_string(smtp.port());
    s.smtpCaFile = dir.file("smtp/cert.pem");
    s.smtpUser = "lab";
    s.smtpPassword = "wrong-pw-XYZ";
    s.mailFrom = "a@b.c";
    s.mailTo = "d@e.f";
    auto channels = MakeNotifyChannels(s);
    ASSERT_EQ(channels.size(), 1u);
    std::string error;
    // Sent on the channel directly, without a notifier, so there is no retry and the error text is
    // at hand.
    EXPECT_FALSE(channels[0]->send(TNotifyEvent{TNotifyKind::Test, 0, "", "t", "x", 45000.5}, error));
    EXPECT_FALSE(error.empty());
    // The notifier quotes a channel's error in the message list, so the password must not appear
    // in it.
    EXPECT_EQ(error.find("wrong-pw-XYZ"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.file("smtp/mail-1.eml")));
}

// A login without TLS would show the password on the way: refused unless SmtpPlainLogin says so.
TEST(NotifyServers, loginWithoutTls_refusedBeforeConnecting) {
    TNotifySettings s;
    s.smtpUrl = "smtp://127.0.0.1:1"; // nothing listens: a refusal must come before any connection
    s.smtpStartTls = false;
    s.smtpUser = "lab";
    s.smtpPassword = "pw-in-clear";
    s.mailFrom = "a@b.c";
    s.mailTo = "d@e.f";
    // Both sends fail, as nothing listens on the port. Only the error text tells a refusal,
    // expected without smtpPlainLogin, from a failed connection, expected with it.
    struct Case {
        bool plainLogin;
        bool refused;
    } cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        s.smtpPlainLogin = c.plainLogin;
        auto channels = MakeNotifyChannels(s);
        ASSERT_EQ(channels.size(), 1u);
        std::string error;
        EXPECT_FALSE(channels[0]->send(TNotifyEvent{TNotifyKind::Test, 0, "", "t", "x", 45000.5}, error));
        EXPECT_EQ(error.find("login refused: without TLS") != std::string::npos, c.refused) << error;
        EXPECT_EQ(error.find("pw-in-clear"), std::string::npos) << error;
    }
}

// The mail server is away for 30 minutes (clock time) and the controller restarts meanwhile: the
// alarms and their all-clears posted before and after the restart arrive at the real SMTP sink once
// each, in order, when it is back; the outbox is empty (gone) afterwards.
TEST_F(NotifierTest, mailServerAwayHalfAnHourAndRestart_everyMessageOnceInOrder) {
    test::TempDir dir;
    fs::create_directories(dir.file("smtp"));
    int port = 0;
    {
        // Started just to learn a free port. Its destructor ends it at the close of the block, so
        // the port is then unanswered until the real sink takes it over.
        TServer probe("smtp", dir.file("smtp"));
        port = probe.port();
    }
    ASSERT_GT(port, 0) << "SMTP sink did not start (python3-aiosmtpd)";
    TNotifySettings s;
    s.smtpUrl = "smtp://127.0.0.1:" + std::to_string(port);
    s.smtpCaFile = dir.file("smtp/cert.pem");
    s.smtpUser = "lab";
    s.smtpPassword = "s3cret-pw";
    s.mailFrom = "oxvina@lab.example.org";
    s.mailTo = "head@lab.example.org";
    // The four alarms share kind and cell, so a rate limit would hold back all but the first.
    s.rateLimitMin = 0;
    s.outboxFile = dir.file("home/OxvinaNT.Outbox");
    fs::create_directories(dir.file("home"));
    const std::vector<std::string> subjects{"Devices NOT OK: Data 1-6 [OXV12D01]",
                                            "Alarm: Row Sludge: Cell 3 suspended due to alarm condition !",
                                            "Devices OK again", "Alarm cleared"};
    auto post = [&](TNotifier& n, std::size_t i) {
        n.post(TNotifyEvent{TNotifyKind::Alarm, 0, "t" + std::to_string(i), subjects[i],
                            "text " + subjects[i], 0});
    };
    // Goes minute by minute with a flush after each, so a retry that falls due on the way is
    // really attempted. A failing ASSERT_TRUE leaves the lambda only, not the test.
    auto minutes = [&](TNotifier& n, int count) {
        for (int i = 0; i < count; ++i) {
            m_clock.advanceMs(60'000);
            ASSERT_TRUE(n.flush(30000));
        }
    };
    {
        TNotifier before(MakeNotifyChannels(s), s);
        post(before, 0);
        post(before, 1);
        minutes(before, 10);
        EXPECT_EQ(before.stats().sent, 0);
        EXPECT_EQ(before.stats().pending, 2);
    } // the controller stops: nothing is lost
    // Built from the same settings, so it finds the outbox file that the first notifier left
    // behind.
    TNotifier after(MakeNotifyChannels(s), s);
    EXPECT_EQ(after.stats().loaded, 2) << "taken over from the outbox";
    post(after, 2);
    post(after, 3);
    // With the ten minutes before the restart this makes the half hour.
    minutes(after, 20);
    EXPECT_EQ(after.stats().sent, 0);
    TServer smtp("smtp", dir.file("smtp"), port);
    // The settings already name this port; on any other the mails could not arrive.
    ASSERT_EQ(smtp.port(), port);
    // Covers the longest possible pause, so the next attempt falls within these minutes.
    minutes(after, TNotifySettings::kMaxRetryDelaySec / 60);
    EXPECT_EQ(after.stats().sent, 4);
    EXPECT_EQ(after.stats().failed, 0);
    EXPECT_EQ(after.stats().pending, 0);
    std::vector<std::string> ids;
    // The sink numbers its files by arrival, so mail-1 must carry the first subject and mail-4 the
    // last. That proves the order across the restart.
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        const std::string mail = readAll(dir.file("smtp/mail-" + std::to_string(i + 1) + ".eml"));
        EXPECT_NE(mail.find(": " + subjects[i] + "\r\n"), std::string::npos) << "mail " << i + 1 << ":\n"
                                                                             << mail;
        const auto at = mail.find("Message-ID: ");
        ASSERT_NE(at, std::string::npos) << mail;
        ids.push_back(mail.substr(at, mail.find("\r\n", at) - at));
    }
    EXPECT_FALSE(fs::exists(dir.file("smtp/mail-5.eml"))) << "each once";
    // std::unique finds equal neighbours only, hence the sorting first.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "a Message-ID each";
    EXPECT_FALSE(fs::exists(s.outboxFile)) << "everything sent: the outbox is gone";
}
