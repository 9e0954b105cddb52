// The watchdog's window and its once-a-second timer, shared by Oxvina_Monitor and its tests.
#pragma once

#include "MonitorCheck.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

namespace oxv {

// The small window: "Process Status", the state label lblState, the line lblWatched naming the live
// file it watches and the command that restarts the controller, and the button btnQuit "Quit".
class TfrmMain : public QWidget {
public:
    TfrmMain();
    void showState(const std::string& state);
    void showWatched(const std::string& liveFile, const std::string& command);

private:
    QLabel* m_lblState = nullptr;
    QLabel* m_lblWatched = nullptr;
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
