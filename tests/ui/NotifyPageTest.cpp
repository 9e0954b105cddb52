// The "Notifications" page of the configuration dialog over a headless controller on the demo
// plant: "Send test" through the real channels (an SMTP sink with STARTTLS and login, an HTTP
// receiver, a server that hangs, a port where nothing listens) without holding up the window;
// the settings saved into the configuration file, the secrets only into the owner-only secrets
// file and never into a trace; the new settings in effect for the running controller at once.
#include "ConfigDialog.h"
#include "NotifyServers.h"
#include "PlantController.h"
#include "UiFixture.h"
#include "WindowHost.h"

#include "Messages.h"
#include "PassWd.h"
#include "Wait.h"

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <sys/stat.h>

#include <filesystem>

namespace oxv::test {
namespace {

// The host named in every mail subject.
std::string hostName() {
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

namespace fs = std::filesystem;
using ui::TAnswer;
using ui::TfrmConfigDlg;

constexpr const char* kPassword = "s3cret-pw"; // the SMTP sink's login (servers.py)
constexpr const char* kToken = "tok-7731-Zq9";

class NotifyPageTest : public PlantController {
protected:
    void SetUp() override {
        // No session bus: the desktop channel says so (its live test is in test_notify).
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        PlantController::SetUp();
        fs::create_directories(home.file("smtp"));
        fs::create_directories(home.file("http"));
    }
    void TearDown() override {
        dlg.reset();
        host.reset();
        PlantController::TearDown();
    }
    void start() {
        startController();
        ASSERT_FALSE(HasFatalFailure());
        config().DataRoot = home.file("data");
        host = std::make_unique<TControllerHost>(*controller);
        dlg = std::make_unique<TfrmConfigDlg>(*host, prompts);
    }
    // Opens the dialog, lets work() use it, presses OK or Cancel, runs the steps after closing.
    void run(const std::function<void()>& work, bool ok) {
        dlg->runModal = [&, ok](QDialog& d) {
            work();
            (ok ? dlg->btnOK : dlg->btnCancel)->click();
            if (ok && !dlg->acceptedWithOK())
                dlg->btnCancel->click();
            return d.result();
        };
        dlg->Execute();
    }
    // The window's event loop runs until the label shows more than "sending ..." (a result; real
    // time: the servers are processes of their own).
    std::string resultOf(QLabel* label) {
        std::string t;
        const bool shown = oxv::test::waitUntil(
            "a result on " + label->objectName().toStdString(),
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                t = label->text().toStdString();
                return !t.empty() && t.rfind("sending", 0) != 0;
            },
            oxv::test::realTime());
        return shown ? t : "<no result>";
    }
    void fillMail(int port, const std::string& password) {
        dlg->SmtpUrl->setText(QString("smtp://127.0.0.1:%1").arg(port));
        dlg->SmtpStartTLS->setChecked(true);
        dlg->SmtpCaFile->setText(QString::fromStdString(home.file("smtp/cert.pem")));
        dlg->SmtpUser->setText("lab");
        dlg->SmtpPassword->setText(QString::fromStdString(password));
        dlg->MailFrom->setText("oxvina@lab.example.org");
        dlg->MailTo->setText("head@lab.example.org");
        dlg->NotifyRetries->setText("1"); // a failure is not retried on the test's manual clock
    }
    std::string iniText() { return readFile(home.file("OxvinaNT.Ini")); }
    // Every file of the home directory (traces, message list, settings) but the secrets file.
    std::string everythingButSecrets() {
        std::string all;
        for (const auto& e : fs::recursive_directory_iterator(home.path()))
            if (e.is_regular_file() && e.path().filename() != "OxvinaNT.Secrets")
                all += readFile(e.path().string());
        return all;
    }

    ui::test::TScriptedPrompts prompts;
    std::unique_ptr<TControllerHost> host;
    std::unique_ptr<TfrmConfigDlg> dlg;
};

} // namespace

TEST_F(NotifyPageTest, sendTest_eachChannelThroughTheRealServer_nothingStoredOnCancel) {
    TServer smtp("smtp", home.file("smtp"));
    TServer http("http", home.file("http"));
    ASSERT_GT(smtp.port(), 0) << "SMTP sink did not start (python3-aiosmtpd)";
    ASSERT_GT(http.port(), 0);
    start();
    const std::string iniBefore = iniText();
    std::string mailResult, hookResult, desktopResult;
    run(
        [&] {
            EXPECT_TRUE(dlg->ConfigPages->isTabVisible(dlg->ConfigPages->indexOf(dlg->Notifications)));
            EXPECT_EQ(dlg->SmtpPassword->echoMode(), QLineEdit::Password);
            EXPECT_EQ(dlg->WebhookToken->echoMode(), QLineEdit::Password);
            fillMail(smtp.port(), kPassword); // typed, not stored yet
            dlg->WebhookUrl->setText(QString("http://127.0.0.1:%1/hook").arg(http.port()));
            dlg->WebhookToken->setText(kToken);
            dlg->btnTestMail->click();
            dlg->btnTestWebhook->click();
            dlg->btnTestDesktop->click();
            mailResult = resultOf(dlg->lblTestMail);
            hookResult = resultOf(dlg->lblTestWebhook);
            desktopResult = resultOf(dlg->lblTestDesktop);
        },
        false);
    EXPECT_EQ(mailResult, "sent");
    EXPECT_EQ(hookResult, "sent");
    EXPECT_EQ(desktopResult.rfind("not sent: no session bus", 0), 0u) << desktopResult;

    ASSERT_TRUE(test::serverWrote(home.file("smtp/mail-1.eml")));
    const std::string mail = readAll(home.file("smtp/mail-1.eml"));
    EXPECT_NE(mail.find("Subject: [Oxvina test] " + hostName() + ": Test message"), std::string::npos)
        << mail;
    EXPECT_NE(mail.find("To: head@lab.example.org"), std::string::npos) << mail;
    ASSERT_TRUE(test::serverWrote(home.file("http/post-1.json")));
    const QJsonObject j =
        QJsonDocument::fromJson(QByteArray::fromStdString(readAll(home.file("http/post-1.json")))).object();
    EXPECT_EQ(j["kind"].toString().toStdString(), "test");
    EXPECT_EQ(j["home"].toString().toStdString(), controller->home().dir());
    EXPECT_NE(readAll(home.file("http/post-1.headers")).find(std::string("Bearer ") + kToken),
              std::string::npos);

    // Cancel: the settings and the secrets typed for the test are not kept.
    EXPECT_EQ(iniText(), iniBefore);
    EXPECT_FALSE(fs::exists(home.file("OxvinaNT.Secrets")));
    EXPECT_EQ(everythingButSecrets().find(kPassword), std::string::npos);
}

// The window goes on while a server does not answer; the result comes when the server goes away.
// A port where nothing listens and a wrong password give the reason in words, without the secret.
TEST_F(NotifyPageTest, sendTest_hangingServerDoesNotHoldTheWindow_failuresInWords) {
    TServer hang("hang", home.file("http"));
    TServer smtp("smtp", home.file("smtp"));
    ASSERT_GT(hang.port(), 0);
    ASSERT_GT(smtp.port(), 0);
    start();
    const int port = hang.port();
    run(
        [&] {
            dlg->WebhookUrl->setText(QString("http://127.0.0.1:%1/hook").arg(port));
            dlg->btnTestWebhook->click();
            // click() has returned while the server holds the request.
            EXPECT_EQ(dlg->lblTestWebhook->text().toStdString().rfind("sending", 0), 0u);
            EXPECT_FALSE(dlg->btnTestWebhook->isEnabled()) << "one test at a time per channel";
            bool timerRan = false;
            QTimer::singleShot(100, dlg.get(), [&] { timerRan = true; });
            EXPECT_TRUE(oxv::test::waitUntil(
                "the window's event loop runs a timer",
                [&] {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                    return timerRan;
                },
                oxv::test::realTime()));
            EXPECT_EQ(dlg->lblTestWebhook->text().toStdString().rfind("sending", 0), 0u)
                << "still waiting for the server";

            hang.stop();
            const std::string closed = resultOf(dlg->lblTestWebhook);
            EXPECT_EQ(closed.rfind("not sent: http://127.0.0.1:" + std::to_string(port) + "/hook: ", 0), 0u)
                << closed;
            EXPECT_TRUE(dlg->btnTestWebhook->isEnabled());

            // Nothing listens there any more.
            dlg->btnTestWebhook->click();
            const std::string refused = resultOf(dlg->lblTestWebhook);
            EXPECT_EQ(refused.rfind("not sent: ", 0), 0u) << refused;
            EXPECT_NE(refused.find("onnect"), std::string::npos) << refused;

            fillMail(smtp.port(), "wrong-pw-4711");
            dlg->btnTestMail->click();
            const std::string login = resultOf(dlg->lblTestMail);
            EXPECT_EQ(login.rfind("not sent: smtp://127.0.0.1:", 0), 0u) << login;
            EXPECT_EQ(login.find("wrong-pw-4711"), std::string::npos) << login;

            // Channels that are not set up say what is missing.
            dlg->WebhookUrl->clear();
            dlg->btnTestWebhook->click();
            EXPECT_EQ(resultOf(dlg->lblTestWebhook), "not sent: no webhook address given");
        },
        false);
    EXPECT_FALSE(fs::exists(home.file("smtp/mail-1.eml")));
    EXPECT_EQ(everythingButSecrets().find("wrong-pw-4711"), std::string::npos) << "never traced";
}

TEST_F(NotifyPageTest, ok_settingsToTheIni_secretsOwnerOnly_inEffectAtOnce) {
    TServer smtp("smtp", home.file("smtp"));
    TServer http("http", home.file("http"));
    ASSERT_GT(smtp.port(), 0);
    ASSERT_GT(http.port(), 0);
    start();
    prompts.answers = {TAnswer::Yes};
    run(
        [&] {
            fillMail(smtp.port(), kPassword);
            dlg->MailTo->setText("head@lab.example.org, night@lab.example.org");
            dlg->WebhookUrl->setText(QString("http://127.0.0.1:%1/hook").arg(http.port()));
            dlg->WebhookToken->setText(kToken);
            dlg->NotifyRateLimit->setText("30");
        },
        true);
    ASSERT_TRUE(dlg->acceptedWithOK());

    const std::string ini = iniText();
    for (const std::string& line :
         {"SmtpUrl=smtp://127.0.0.1:" + std::to_string(smtp.port()), std::string("SmtpUser=lab"),
          std::string("MailTo=head@lab.example.org, night@lab.example.org"),
          "WebhookUrl=http://127.0.0.1:" + std::to_string(http.port()) + "/hook",
          std::string("RateLimit(min)=30"), std::string("RetryFor(h)=1")})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
    struct stat st {};
    ASSERT_EQ(::stat(home.file("OxvinaNT.Secrets").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string secrets = readAll(home.file("OxvinaNT.Secrets"));
    EXPECT_NE(secrets.find(std::string("SmtpPassword=") + kPassword), std::string::npos);
    EXPECT_NE(secrets.find(std::string("WebhookToken=") + kToken), std::string::npos);
    const std::string rest = everythingButSecrets();
    EXPECT_EQ(rest.find(kPassword), std::string::npos) << "in no trace, setting or message";
    EXPECT_EQ(rest.find(kToken), std::string::npos);

    // The running controller tells the lab through the new channels at once.
    controller->oxvina()->panel().errorBox("Runtime Error 28 reading/writing to file [/data/1/OXVdata.1] .");
    ASSERT_TRUE(test::serverWrote(home.file("smtp/mail-1.eml")));
    EXPECT_NE(readAll(home.file("smtp/mail-1.eml"))
                  .find("Subject: [Oxvina file-error] " + hostName() + ": Error: Runtime Error 28"),
              std::string::npos);
    ASSERT_TRUE(test::serverWrote(home.file("http/post-1.json")));
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(readAll(home.file("http/post-1.json"))))
                  .object()["kind"]
                  .toString()
                  .toStdString(),
              "file-error");

    // Opened again: the settings come back, the secrets do not (empty = keep the stored one); a
    // test with the stored password goes out; then the token is removed.
    std::string stored, mailResult;
    prompts.answers = {TAnswer::No};
    run(
        [&] {
            EXPECT_EQ(dlg->SmtpUrl->text().toStdString(), "smtp://127.0.0.1:" + std::to_string(smtp.port()));
            EXPECT_EQ(dlg->NotifyRateLimit->text(), "30");
            EXPECT_TRUE(dlg->SmtpPassword->text().isEmpty());
            EXPECT_TRUE(dlg->WebhookToken->text().isEmpty());
            stored = dlg->SmtpPassword->placeholderText().toStdString();
            dlg->btnTestMail->click();
            mailResult = resultOf(dlg->lblTestMail);
            dlg->WebhookTokenRemove->setChecked(true);
        },
        true);
    EXPECT_EQ(stored, "stored (unchanged)");
    EXPECT_EQ(mailResult, "sent");
    const std::string after = readAll(home.file("OxvinaNT.Secrets"));
    EXPECT_NE(after.find(std::string("SmtpPassword=") + kPassword), std::string::npos);
    EXPECT_EQ(after.find("WebhookToken"), std::string::npos) << after;
}

TEST_F(NotifyPageTest, invalidEntries_keepTheDialogOpenOnThePage) {
    start();
    struct Case {
        const char* what;
        std::function<void()> enter;
    };
    const Case cases[] = {
        {"mail server without smtp://", [&] { dlg->SmtpUrl->setText("mail.lab.example.org"); }},
        {"mail server without recipients",
         [&] {
             dlg->SmtpUrl->setText("smtps://mail.lab.example.org:465");
             dlg->MailFrom->setText("a@b.c");
         }},
        {"webhook not http", [&] { dlg->WebhookUrl->setText("ftp://hooks.example.org"); }},
        {"no attempts", [&] { dlg->NotifyRetries->setText("0"); }},
        {"rate limit not a number", [&] { dlg->NotifyRateLimit->setText("a while"); }},
    };
    const std::string iniBefore = iniText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        bool stayedOpen = false, onPage = false;
        run(
            [&] {
                c.enter();
                dlg->btnOK->click();
                stayedOpen = !dlg->acceptedWithOK();
                onPage = dlg->ConfigPages->currentWidget() == dlg->Notifications;
            },
            false);
        EXPECT_TRUE(stayedOpen);
        EXPECT_TRUE(onPage);
        ASSERT_FALSE(prompts.shown.empty());
        // The message names the field.
        EXPECT_EQ(prompts.shown.front().rfind("! Invalid value entered ! (", 0), 0u) << prompts.shown.front();
    }
    EXPECT_EQ(iniText(), iniBefore);
}

} // namespace oxv::test
