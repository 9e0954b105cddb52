// The desktop channel on a live session bus: the test starts a private dbus-daemon, puts a small
// notification server (org.freedesktop.Notifications, a Qt D-Bus object of the test) on it and
// lets the notifier's worker send through the channel; the server must receive the notification.
// Without dbus-daemon the test is skipped with the reason.
#include "Clock.h"
#include "Notifier.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

extern char** environ;

namespace oxv::test {

// What a desktop's notification daemon offers; it records the calls (main thread only).
class TNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, summary, body;
        int urgency = -1;
    };
    std::vector<Call> calls;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        calls.push_back(Call{app, summary, body, hints.value("urgency", -1).toInt()});
        return static_cast<uint>(calls.size());
    }
    QStringList GetCapabilities() { return {"body"}; }
};

namespace {

// dbus-daemon --session on a socket of its own; ended (SIGTERM, by its process id) at the end.
class TPrivateBus {
public:
    TPrivateBus() {
        const std::string daemon = "/usr/bin/dbus-daemon";
        if (::access(daemon.c_str(), X_OK) != 0)
            return;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        posix_spawn_file_actions_adddup2(&a, out[1], 1);
        // Its complaints about limits it may not raise here are of no interest.
        posix_spawn_file_actions_addopen(&a, 2, "/dev/null", O_WRONLY, 0);
        std::string d = daemon, session = "--session", nofork = "--nofork", print = "--print-address=1";
        char* argv[] = {d.data(), session.data(), nofork.data(), print.data(), nullptr};
        if (posix_spawn(&m_pid, d.c_str(), &a, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&a);
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            m_address += c;
        ::close(out[0]);
    }
    ~TPrivateBus() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int st = 0;
            ::waitpid(m_pid, &st, 0);
        }
    }
    const std::string& address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
};

} // namespace

TEST(DesktopChannel, liveSessionBus_notificationArrivesAtTheServer) {
    TPrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << "dbus-daemon not available (Debian package dbus-daemon): no session bus to test on";
    // The channel uses the session bus; this one is the test's own.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    int argc = 1;
    char name[] = "test_notify_desktop";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QDBusConnection server = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "server");
    ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
    TNotificationServer notifications;
    ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &notifications,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"))
        << server.lastError().message().toStdString();

    TNotifySettings s;
    s.desktop = true;
    s.rateLimitMin = 0;
    TNotifier n(MakeNotifyChannels(s), s);
    ASSERT_EQ(n.channelCount(), 1u) << "a session bus exists, so the desktop channel is made";
    n.post(TNotifyEvent{TNotifyKind::Alarm, 7, "leakage", "Leakage alarm cell 7", "Cell 7 lost pressure", 0});
    n.post(TNotifyEvent{TNotifyKind::SeriesStarted, 0, "12", "Series started: Sludge A",
                        "Measurement series Sludge A (12) started.", 0});
    // The server answers on this thread: its events are served while the worker sends (real time:
    // the bus is a process of its own).
    ASSERT_TRUE(waitUntil(
        "the server has received both notifications",
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return notifications.calls.size() >= 2;
        },
        realTime()));
    ASSERT_EQ(notifications.calls.size(), 2u);
    EXPECT_EQ(notifications.calls[0].app, "Oxvina");
    EXPECT_EQ(notifications.calls[0].summary, "Leakage alarm cell 7");
    EXPECT_EQ(notifications.calls[0].body, "Cell 7 lost pressure");
    EXPECT_EQ(notifications.calls[0].urgency, 2) << "an alarm is critical";
    EXPECT_EQ(notifications.calls[1].summary, "Series started: Sludge A");
    EXPECT_EQ(notifications.calls[1].urgency, 1);
    // The worker counts them as sent once the server's answers are back.
    EXPECT_TRUE(waitUntil(
        "the worker has counted both as sent",
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return n.stats().sent >= 2;
        },
        realTime()));
    EXPECT_EQ(n.stats().sent, 2);
    EXPECT_EQ(n.stats().failed, 0);

    // The server leaves the bus: the "Send test" channel reports the failure in words.
    server.unregisterService("org.freedesktop.Notifications");
    std::string error;
    auto channel = MakeNotifyChannel(TNotifyChannelKind::Desktop, s, error);
    ASSERT_TRUE(channel) << error;
    EXPECT_FALSE(channel->send(NotifyTestEvent("/home/lab/oxvina"), error));
    EXPECT_NE(error.find("org.freedesktop.Notifications"), std::string::npos) << error;
    n.stop();
    QDBusConnection::disconnectFromBus("server");
}

} // namespace oxv::test

#include "DesktopBusTest.moc"
