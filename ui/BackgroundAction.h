// Window actions that talk to devices (start, hold, continue, stop, abort, delete, the CDM and
// terminal buttons) run on a thread of their own, so the window keeps repainting and the poll goes
// on: the GUI thread shows a progress dialog ("Cell n of N", with Cancel where stopping between
// cells is allowed) and serves its events until the work has returned.
//
// Threads: the work runs on the action thread; it touches rows only under the rows mutex and
// devices only without it (see LockRules.h). TActionProgress is written by the action thread and
// read by the GUI thread (atomics; the step text under its own mutex). Nothing of Qt is used on the
// action thread: what the work has to tell the operator it hands back for the GUI thread to show.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class QWidget;

namespace oxv::ui {

class TActionProgress {
public:
    // Cell n of total (n counts from 1; 0 = not begun).
    void step(int n, int total);
    // True once the operator asked to cancel; the work stops at its next cell boundary.
    bool cancelled() const { return m_cancel.load(); }

    int done() const { return m_done.load(); }
    int total() const { return m_total.load(); }
    void cancel() { m_cancel = true; }

private:
    std::atomic<int> m_done{0};
    std::atomic<int> m_total{0};
    std::atomic<bool> m_cancel{false};
};

// Runs work on an action thread and returns when it has returned; meanwhile the GUI thread serves
// its events behind a modal progress dialog titled title. cancellable adds a Cancel button. An
// exception of the work is thrown again here, on the GUI thread. The modal dialog keeps the
// operator from starting a second action meanwhile; one started by a timer runs as well (the rows
// mutex and the counted device access keep the two apart).
void RunInBackground(QWidget* parent, const QString& title, bool cancellable,
                     const std::function<void(TActionProgress&)>& work);

// Actions run so far (for the tests).
long BackgroundActionsRun();

} // namespace oxv::ui
