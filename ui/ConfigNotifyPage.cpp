// The "Notifications" page of the configuration dialog: the [Notify] settings of every channel,
// the SMTP password and the webhook token (kept only in the owner-only secrets file, never in the
// configuration file nor the trace), and a "Send test" per channel. A test is sent on a thread of
// its own through the real channel, so the window keeps working; its result comes back to the
// page as a queued call.
#include "ConfigDialog.h"

#include "IniFile.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

namespace oxv::ui {

namespace {

constexpr const char* kSection = "frmConfigDlg";
// The names of the two entries in the secrets file. Reading and writing share them; changing one
// would leave secrets already stored under the old name unfound.
constexpr const char* kSmtpPasswordKey = "SmtpPassword";
constexpr const char* kWebhookTokenKey = "WebhookToken";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QLineEdit* e) {
    return e->text().toStdString();
}

template <class W> W* named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// Adds a line of label and edit field to a form. The label gets the name of the field with "lbl"
// in front, for example "lblSmtpUrl", so that both can be found by name.
QLineEdit* field(QFormLayout* form, QWidget* parent, const char* name, const char* caption) {
    auto* e = named(new QLineEdit(parent), name);
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString("lbl") + name);
    form->addRow(l, e);
    return e;
}

// Plain names for the trace only; they are not looked up in the language file.
const char* channelName(TNotifyChannelKind kind) {
    switch (kind) {
    case TNotifyChannelKind::Desktop:
        return "desktop";
    case TNotifyChannelKind::Mail:
        return "e-mail";
    case TNotifyChannelKind::Webhook:
        return "webhook";
    }
    return "";
}

// Text that is no number is refused first by the test for kNoInt; both ends of the range are
// allowed.
bool wholeNumberIn(const QLineEdit* e, int lo, int hi) {
    const int v = TextToInt(Trim(s(e)));
    return v != kNoInt && v >= lo && v <= hi;
}

bool urlWithScheme(const std::string& url, std::initializer_list<const char*> schemes) {
    if (url.empty())
        return true;
    for (const char* scheme : schemes)
        if (url.rfind(scheme, 0) == 0 && url.size() > std::string(scheme).size())
            return true;
    return false;
}

} // namespace

QWidget* TfrmConfigDlg::buildNotifyPage() {
    // Made first, because the lambda below uses it as parent for the buttons and result labels.
    // These move to their group box when the line is added to the layout of that box.
    Notifications = named(new QWidget, "Notifications");
    auto testLine = [this](QPushButton*& btn, QLabel*& lbl, const char* btnName, const char* lblName) {
        btn = named(new QPushButton("Send test", Notifications), btnName);
        lbl = named(new QLabel(Notifications), lblName);
        // The result can be an error text, so it may be long: it wraps, and it can be selected to
        // be copied.
        lbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lbl->setWordWrap(true);
        auto* line = new QHBoxLayout;
        line->addWidget(btn);
        line->addWidget(lbl, 1);
        return line;
    };

    auto* desktop = named(new QGroupBox("Desktop", Notifications), "grpNotifyDesktop");
    auto* desktopLayout = new QVBoxLayout(desktop);
    NotifyDesktop = named(new QCheckBox("Desktop notifications", desktop), "NotifyDesktop");
    desktopLayout->addWidget(NotifyDesktop);
    desktopLayout->addLayout(
        testLine(btnTestDesktop, lblTestDesktop, "btnTestDesktop", "lblTestDesktopResult"));

    auto* mail = named(new QGroupBox("E-mail", Notifications), "grpNotifyMail");
    auto* mailForm = new QFormLayout;
    SmtpUrl = field(mailForm, mail, "SmtpUrl", "Mail server (smtp://host:587 or smtps://host:465)");
    SmtpStartTLS = named(new QCheckBox("STARTTLS", mail), "SmtpStartTLS");
    mailForm->addRow(QString(), SmtpStartTLS);
    SmtpUser = field(mailForm, mail, "SmtpUser", "Login");
    SmtpPassword = field(mailForm, mail, "SmtpPassword", "Password");
    SmtpPasswordRemove = named(new QCheckBox("Remove the stored password", mail), "SmtpPasswordRemove");
    mailForm->addRow(QString(), SmtpPasswordRemove);
    SmtpCaFile = field(mailForm, mail, "SmtpCaFile", "CA certificate (optional)");
    MailFrom = field(mailForm, mail, "MailFrom", "From");
    MailTo = field(mailForm, mail, "MailTo", "To (separated by \",\")");
    auto* mailLayout = new QVBoxLayout(mail);
    mailLayout->addLayout(mailForm);
    mailLayout->addLayout(testLine(btnTestMail, lblTestMail, "btnTestMail", "lblTestMailResult"));

    auto* hook = named(new QGroupBox("Webhook", Notifications), "grpNotifyWebhook");
    auto* hookForm = new QFormLayout;
    WebhookUrl = field(hookForm, hook, "WebhookUrl", "Address (https://...)");
    WebhookToken = field(hookForm, hook, "WebhookToken", "Token");
    WebhookTokenRemove = named(new QCheckBox("Remove the stored token", hook), "WebhookTokenRemove");
    hookForm->addRow(QString(), WebhookTokenRemove);
    auto* hookLayout = new QVBoxLayout(hook);
    hookLayout->addLayout(hookForm);
    hookLayout->addLayout(testLine(btnTestWebhook, lblTestWebhook, "btnTestWebhook", "lblTestWebhookResult"));

    auto* general = new QFormLayout;
    NotifyRateLimit =
        field(general, Notifications, "NotifyRateLimit", "At most one message per kind and cell in (min)");
    NotifyRetries = field(general, Notifications, "NotifyRetries", "Keep trying for (h)");
    NotifyRetryDelay = field(general, Notifications, "NotifyRetryDelay", "First pause between attempts (s)");

    for (QLineEdit* e : {SmtpPassword, WebhookToken}) {
        e->setEchoMode(QLineEdit::Password);
        // What is typed is not offered to other programs through the clipboard or input methods.
        e->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    auto* hint =
        named(new QLabel("Leave a password or token field empty to keep the stored one. They are kept "
                         "only in the secrets file, readable by its owner alone.",
                         Notifications),
              "lblNotifySecretsHint");
    hint->setWordWrap(true);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(desktop);
    left->addWidget(hook);
    left->addLayout(general);
    left->addStretch();
    columns->addLayout(left, 1);
    columns->addWidget(mail, 1);
    // The layouts above have no parent until they are added here; this step gives them to the
    // page, which then owns them.
    auto* v = new QVBoxLayout(Notifications);
    v->addLayout(columns);
    v->addWidget(hint);

    connect(btnTestDesktop, &QPushButton::clicked, this,
            [this] { btnNotifyTestClick(TNotifyChannelKind::Desktop); });
    connect(btnTestMail, &QPushButton::clicked, this,
            [this] { btnNotifyTestClick(TNotifyChannelKind::Mail); });
    connect(btnTestWebhook, &QPushButton::clicked, this,
            [this] { btnNotifyTestClick(TNotifyChannelKind::Webhook); });
    // Ticking "Remove" switches the field off but does not clear it, so notifySettingsOfPage has
    // to look at the box before the text. The link also works for setChecked in fillNotifyPage,
    // which makes the field usable again.
    connect(SmtpPasswordRemove, &QCheckBox::toggled, SmtpPassword, &QWidget::setDisabled);
    connect(WebhookTokenRemove, &QCheckBox::toggled, WebhookToken, &QWidget::setDisabled);
    return Notifications;
}

// Empty when there is no home directory. Each user of the path tests for that and then neither
// reads nor writes secrets.
std::string TfrmConfigDlg::notifySecretsFile() const {
    const std::string home = m_host.homeDir();
    return home.empty() ? std::string() : home + "/" + kNotifySecretsFileName;
}

void TfrmConfigDlg::fillNotifyPage() {
    TNotifySettings n;
    // Settings accepted earlier with OK go before the file, because the file may not have been
    // saved since. With neither of the two, the defaults of TNotifySettings are shown.
    if (m_notifyApplied)
        n = *m_notifyApplied;
    else if (const TIniFile* ini = m_host.settingsFile())
        n = TNotifySettings::read(*ini);
    NotifyDesktop->setChecked(n.desktop);
    SmtpUrl->setText(q(n.smtpUrl));
    SmtpStartTLS->setChecked(n.smtpStartTls);
    SmtpUser->setText(q(n.smtpUser));
    SmtpCaFile->setText(q(n.smtpCaFile));
    MailFrom->setText(q(n.mailFrom));
    MailTo->setText(q(n.mailTo));
    WebhookUrl->setText(q(n.webhookUrl));
    NotifyRateLimit->setText(q(IntToText(n.rateLimitMin)));
    NotifyRetries->setText(q(IntToText(n.retryHours)));
    NotifyRetryDelay->setText(q(IntToText(n.retryDelaySec)));

    // The secrets never come back into the window: the fields only say whether one is stored.
    std::map<std::string, std::string> secrets;
    std::string error;
    const std::string file = notifySecretsFile();
    // No path counts as readable: the fields then say that none is stored, and not that the file
    // was refused.
    const bool readable = file.empty() || ReadSecrets(file, secrets, error);
    auto secretField = [&](QLineEdit* e, QCheckBox* remove, const char* key) {
        e->clear();
        remove->setChecked(false);
        // Looking up a missing key adds an empty entry to this local map, so missing and empty
        // both count as not stored. The "Remove" box can only be ticked when there is something to
        // remove.
        const bool stored = !secrets[key].empty();
        remove->setEnabled(stored);
        e->setPlaceholderText(!readable
                                  ? q(LookupText(kSection, "NotifySecretsRefused", "secrets file refused"))
                              : stored ? q(LookupText(kSection, "NotifySecretStored", "stored (unchanged)"))
                                       : q(LookupText(kSection, "NotifySecretNone", "none stored")));
    };
    secretField(SmtpPassword, SmtpPasswordRemove, kSmtpPasswordKey);
    secretField(WebhookToken, WebhookTokenRemove, kWebhookTokenKey);
    for (QLabel* l : {lblTestDesktop, lblTestMail, lblTestWebhook})
        l->clear();
    // A test still running from an earlier opening reports to nobody (its button comes back when
    // it has ended).
    for (auto& t : m_sendTests)
        ++t.generation;
}

// Collects the page into one set of settings, secrets included, for both applyNotifyPage and the
// test buttons. A test can therefore use values that are typed but not yet accepted, and nothing
// is stored here.
TNotifySettings TfrmConfigDlg::notifySettingsOfPage(std::string& warning) const {
    TNotifySettings n;
    n.desktop = NotifyDesktop->isChecked();
    n.smtpUrl = Trim(s(SmtpUrl));
    n.smtpStartTls = SmtpStartTLS->isChecked();
    // Login and typed secrets are taken exactly as entered, since a blank can be part of them; the
    // other texts are trimmed.
    n.smtpUser = s(SmtpUser);
    n.smtpCaFile = Trim(s(SmtpCaFile));
    n.mailFrom = Trim(s(MailFrom));
    n.mailTo = Trim(s(MailTo));
    n.webhookUrl = Trim(s(WebhookUrl));
    // A test can start without checkNotifyPage having run, so the numbers are forced into range
    // here: 1000 hours become 720, 0 hours become 1, and a pause of 5000 seconds becomes 3600.
    n.rateLimitMin = std::max(0, TextToInt(Trim(s(NotifyRateLimit))));
    n.retryHours = std::clamp(TextToInt(Trim(s(NotifyRetries))), 1, 720);
    n.retryDelaySec = std::clamp(TextToInt(Trim(s(NotifyRetryDelay))), 0, 3600);
    n.home = m_host.homeDir();
    std::map<std::string, std::string> secrets;
    const std::string file = notifySecretsFile();
    // After a failed read the map is emptied, so nothing from a file that was refused is used. The
    // reason goes to the caller through warning.
    if (!file.empty() && !ReadSecrets(file, secrets, warning))
        secrets.clear();
    // The order decides: a ticked "Remove" gives an empty secret even if text is left in the
    // field, then typed text counts, then the stored one. The token below follows the same order.
    n.smtpPassword = SmtpPasswordRemove->isChecked()   ? std::string()
                     : !SmtpPassword->text().isEmpty() ? s(SmtpPassword)
                                                       : secrets[kSmtpPasswordKey];
    n.webhookToken = WebhookTokenRemove->isChecked()   ? std::string()
                     : !WebhookToken->text().isEmpty() ? s(WebhookToken)
                                                       : secrets[kWebhookTokenKey];
    return n;
}

// Stops at the first bad field and hands it to failField, so one message appears at a time. It
// changes no settings; applyNotifyPage does that.
bool TfrmConfigDlg::checkNotifyPage() {
    const std::string invalid = LookupText("*", "InvalidValue", "Invalid value entered !");
    if (!urlWithScheme(Trim(s(SmtpUrl)), {"smtp://", "smtps://"}))
        return failField(SmtpUrl, invalid);
    // Sender and recipient are required only with a mail server. Without one they may stay empty,
    // so a user who sends no mail is not stopped here.
    if (!Trim(s(SmtpUrl)).empty()) {
        if (Trim(s(MailFrom)).empty())
            return failField(MailFrom, invalid);
        if (Trim(s(MailTo)).empty())
            return failField(MailTo, invalid);
    }
    if (!urlWithScheme(Trim(s(WebhookUrl)), {"http://", "https://"}))
        return failField(WebhookUrl, invalid);
    // The limits are 1440 minutes (a day), 720 hours (30 days) and 3600 seconds (an hour). The
    // last two match the clamping in notifySettingsOfPage and should be changed together with it.
    if (!wholeNumberIn(NotifyRateLimit, 0, 24 * 60))
        return failField(NotifyRateLimit, invalid);
    if (!wholeNumberIn(NotifyRetries, 1, 720))
        return failField(NotifyRetries, invalid);
    if (!wholeNumberIn(NotifyRetryDelay, 0, 3600))
        return failField(NotifyRetryDelay, invalid);
    return true;
}

// After OK: the secrets typed (or removed) go into the secrets file at once (it is not the
// configuration file the save question asks about), the notifier works with the new settings from
// the next message on; the [Notify] keys are written with the configuration file (saveToIni).
void TfrmConfigDlg::applyNotifyPage() {
    std::string warning;
    // Must come before the stores and the clearing below, because it reads the secret fields and
    // the "Remove" boxes.
    const TNotifySettings n = notifySettingsOfPage(warning);
    const std::string file = notifySecretsFile();
    auto store = [&](QLineEdit* e, QCheckBox* remove, const char* key, const std::string& value) {
        // A field left empty without "Remove" means keep the stored secret, so the file is not
        // touched. With "Remove" ticked the value is empty, and that empty value is written under
        // the key.
        if (file.empty() || (!remove->isChecked() && e->text().isEmpty()))
            return;
        std::string error;
        // The trace names the key and the file but not the value, so the secret stays out of the
        // log.
        if (WriteSecret(file, key, value, error))
            Trace("Notify",
                  std::string("... ") + key + (value.empty() ? " removed" : " stored") + " in " + file, true);
        else
            m_prompts.warning(this, error);
    };
    store(SmtpPassword, SmtpPasswordRemove, kSmtpPasswordKey, n.smtpPassword);
    store(WebhookToken, WebhookTokenRemove, kWebhookTokenKey, n.webhookToken);
    SmtpPassword->clear();
    WebhookToken->clear();
    // The copy kept for the next fillNotifyPage has no secrets, as that function reads them from
    // the file only to see whether they exist. The host gets the full settings, since the notifier
    // needs the secrets to send.
    TNotifySettings kept = n;
    kept.smtpPassword.clear();
    kept.webhookToken.clear();
    m_notifyApplied = kept;
    m_host.applyNotifySettings(n);
}

void TfrmConfigDlg::btnNotifyTestClick(TNotifyChannelKind kind) {
    // The value of the channel kind is the index into m_sendTests, so that array needs one entry
    // per kind, in the order of the enumeration.
    const auto index = static_cast<std::size_t>(kind);
    QPushButton* btn = kind == TNotifyChannelKind::Desktop ? btnTestDesktop
                       : kind == TNotifyChannelKind::Mail  ? btnTestMail
                                                           : btnTestWebhook;
    QLabel* lbl = kind == TNotifyChannelKind::Desktop ? lblTestDesktop
                  : kind == TNotifyChannelKind::Mail  ? lblTestMail
                                                      : lblTestWebhook;
    std::string warning;
    // Read here in the window's thread; the sending thread gets its own copy and touches no
    // widgets. Later edits on the page do not affect a test already started.
    const TNotifySettings n = notifySettingsOfPage(warning);
    TSendTest& t = m_sendTests[index];
    if (t.running)
        return;
    // The button is off while a test runs: the thread before this one has reported and ended.
    if (t.thread.joinable())
        t.thread.join();
    t.running = true;
    // The number goes with the test and comes back with its result. fillNotifyPage raises the
    // counter when the page is filled again, which marks a test still under way as out of date.
    const int generation = ++t.generation;
    btn->setEnabled(false);
    lbl->setStyleSheet(QString());
    // A problem with the secrets file does not stop the test; it is shown in brackets behind the
    // "sending" text, and the test goes on without the stored secrets.
    lbl->setText(q(LookupText(kSection, "NotifySending", "sending ...") +
                   (warning.empty() ? std::string() : " (" + warning + ")")));
    t.thread = std::thread([this, kind, generation, n] {
        std::string error;
        bool ok = false;
        // When no channel can be made, ok stays false and the reason in error is reported the same
        // way as a failed send.
        if (auto channel = MakeNotifyChannel(kind, n, error))
            ok = channel->send(NotifyTestEvent(n.home), error);
        Trace("Notify",
              std::string("... Send test by ") + channelName(kind) + (ok ? ": sent" : ": failed: " + error),
              true);
        // The dialog waits for this thread before it goes, so it is there to take the result.
        QMetaObject::invokeMethod(
            this, [this, kind, generation, ok, error] { sendTestDone(kind, generation, ok, error); },
            Qt::QueuedConnection);
    });
}

// Runs in the window's thread through the queued call, so it may change the button and the label.
void TfrmConfigDlg::sendTestDone(TNotifyChannelKind kind, int generation, bool ok, const std::string& error) {
    const auto index = static_cast<std::size_t>(kind);
    QPushButton* btn = kind == TNotifyChannelKind::Desktop ? btnTestDesktop
                       : kind == TNotifyChannelKind::Mail  ? btnTestMail
                                                           : btnTestWebhook;
    QLabel* lbl = kind == TNotifyChannelKind::Desktop ? lblTestDesktop
                  : kind == TNotifyChannelKind::Mail  ? lblTestMail
                                                      : lblTestWebhook;
    // Done before the generation is compared, so that the button works again even when the result
    // itself is dropped. A test started as generation 3 that ends when the counter is at 4 shows
    // nothing.
    m_sendTests[index].running = false;
    btn->setEnabled(true);
    if (m_sendTests[index].generation != generation)
        return;
    if (ok) {
        lbl->setStyleSheet("color: rgb(0, 128, 0);");
        lbl->setText(q(LookupText(kSection, "NotifySent", "sent")));
    } else {
        lbl->setStyleSheet("color: rgb(255, 0, 0);");
        lbl->setText(q(FormatText(kSection, "NotifyFailed", "not sent: %s", error)));
    }
}

// Has to run before the dialog is destroyed: the threads use this, and destroying a joinable
// std::thread ends the program. It blocks until each send has finished or failed.
void TfrmConfigDlg::joinSendTests() {
    for (auto& t : m_sendTests)
        if (t.thread.joinable())
            t.thread.join();
}

} // namespace oxv::ui
