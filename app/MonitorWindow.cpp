/*
 * Builds a small status window and drives a periodic check that feeds it. The runner's constructor
 * fills in the watched file and command once. After start(), each timer tick runs the check and
 * then copies its state into the window. The check and the window are only referred to, so both
 * must outlive the runner.
 */
#include "MonitorWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace oxv {

TfrmMain::TfrmMain() {
    setWindowTitle(kMonitorCaption);
    auto* layout = new QVBoxLayout(this);
    // Has no parent yet; addLayout() below hands it to the window's layout, which then owns it.
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Process Status", this));
    m_lblState = new QLabel(kStateUnknown, this);
    m_lblState->setObjectName("lblState");
    m_lblState->setMinimumWidth(110);
    row->addWidget(m_lblState);
    layout->addLayout(row);
    m_lblWatched = new QLabel(this);
    m_lblWatched->setObjectName("lblWatched");
    // Plain text keeps characters such as < or & in a path or command from being read as markup.
    m_lblWatched->setTextFormat(Qt::PlainText);
    m_lblWatched->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_lblWatched);
    auto* btnQuit = new QPushButton("Quit", this);
    btnQuit->setObjectName("btnQuit");
    layout->addWidget(btnQuit);
    connect(btnQuit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
}

void TfrmMain::showState(const std::string& state) {
    m_lblState->setText(QString::fromStdString(state));
}

void TfrmMain::showWatched(const std::string& liveFile, const std::string& command) {
    QString text = "Watching: " + QString::fromStdString(liveFile);
    text += "\nRestart: " + (command.empty() ? QString("(no command)") : QString::fromStdString(command));
    m_lblWatched->setText(text);
}

TMonitorRunner::TMonitorRunner(TMonitorCheck& check, TfrmMain* window) : m_check(check), m_window(window) {
    m_timer.setObjectName("CheckLiveFN");
    m_timer.setInterval(1000);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { onTimer(); });
    if (m_window)
        m_window->showWatched(check.settings().LiveFN, check.settings().Command);
}

void TMonitorRunner::onTimer() {
    // A tick arriving while the check is still running is dropped, not queued; the next timeout
    // tries again.
    if (m_checking)
        return;
    m_checking = true;
    m_check.onTimer();
    if (m_window)
        m_window->showState(m_check.state());
    m_checking = false;
}

} // namespace oxv
