// The watchdog's window and its once-a-second timer, shared by Oxvina_Monitor and its tests.
#pragma once

#include "MonitorCheck.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

namespace oxv {

// The small window: "Process Status", the state label lblState and the button btnQuit "Beenden".
class TfrmMain : public QWidget {
public:
    TfrmMain();
    void showState(const std::string& state);

private:
    QLabel* m_lblState = nullptr;
};

// Runs the check from the timer CheckLiveFN (1000 ms) and shows the state in the window, if any.
// The check never blocks for the pause after a restart, so the window stays responsive.
class TMonitorRunner {
public:
    TMonitorRunner(TMonitorCheck& check, TfrmMain* window);
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    // One timer event (public so that tests need not wait a second).
    void onTimer();

private:
    TMonitorCheck& m_check;
    TfrmMain* m_window;
    QTimer m_timer;
    bool m_checking = false; // the timer's own events may arrive while a controller is being ended
};

} // namespace oxv
