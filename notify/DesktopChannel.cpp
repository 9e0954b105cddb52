// Desktop notifications: org.freedesktop.Notifications on the session bus (Qt D-Bus).
#include "Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace oxv {

namespace {

class TDesktopChannel : public TNotifyChannel {
public:
    std::string name() const override { return "desktop"; }

    // Waits for the notification service to answer, so true means that it accepted the message and
    // not merely that the call was sent.
    bool send(const TNotifyEvent& e, std::string& error) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            error = "no session bus";
            return false;
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", "Notify");
        // In the notification standard 2 is critical and 1 is normal; the hint has to be a single
        // byte, hence the uchar below.
        const int urgency = e.kind == TNotifyKind::Alarm || e.kind == TNotifyKind::FileError ? 2 : 1;
        // The 0u asks for a new notification instead of replacing an earlier one, and the final -1
        // leaves the display time to the desktop.
        call << QString("Oxvina") << 0u << QString("oxvina") << QString::fromStdString(e.subject)
             << QString::fromStdString(e.text) << QStringList()
             << QVariantMap{{"urgency", QVariant::fromValue<uchar>(static_cast<uchar>(urgency))}} << -1;
        // Blocks the calling thread for at most 10 s.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            error = reply.errorMessage().toStdString();
            return false;
        }
        return true;
    }
};

} // namespace

std::unique_ptr<TNotifyChannel> MakeDesktopChannel() {
    if (!QDBusConnection::sessionBus().isConnected())
        return nullptr;
    return std::make_unique<TDesktopChannel>();
}

} // namespace oxv
