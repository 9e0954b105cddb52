/*
 * Runs work on a thread of its own while the calling GUI thread sits in a nested event loop behind
 * a modal progress dialog, and returns only when the work has ended. Progress, the finished flag
 * and a caught exception are the shared state. A timer on the GUI thread reads them, so the worker
 * side here never touches a widget.
 */
#include "BackgroundAction.h"

#include "DialogRules.h"

#include "Clock.h"
#include "NumTools.h"
#include "Texts.h"
#include "Trace.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <exception>
#include <thread>

namespace oxv::ui {

namespace {

// Counts actions when they start, including those that later fail or are cancelled.
std::atomic<long> g_actions{0};

QString progressText(const QString& title, int n, int total) {
    // Without a known total or a first cell only the title shows; 3 and 12 add the line "Cell 3 of
    // 12".
    if (total <= 0 || n <= 0)
        return title;
    return title + "\n" +
           QString::fromStdString(
               FormatText("uMain", "ActionProgress", "Cell %s of %s", IntToText(n), IntToText(total)));
}

} // namespace

long BackgroundActionsRun() {
    return g_actions.load();
}

void RunInBackground(QWidget* parent, const QString& title, bool cancellable,
                     const std::function<void(TActionProgress&)>& work) {
    QEventLoop loop;
    ++g_actions;
    TActionProgress progress;
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    Trace("Action", "background: " + title.toStdString(), false);

    QProgressDialog dialog(progressText(title, 0, 0), cancellable ? QObject::tr("Cancel") : QString(), 0, 0,
                           parent);
    dialog.setObjectName("dlgActionProgress");
    dialog.setWindowTitle("Oxvina");
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    if (!cancellable)
        dialog.setCancelButton(nullptr);
    QObject::connect(&dialog, &QProgressDialog::canceled, [&progress, &dialog] {
        // Only a request: the work has to look at it, and the loop goes on until the work returns.
        progress.cancel();
        dialog.setLabelText(
            dialog.labelText() + "\n" +
            QString::fromStdString(LookupText("uMain", "ActionCancelling", "stopping after this cell...")));
    });

    std::thread worker = StartClockThread([&] {
        try {
            work(progress);
        } catch (...) {
            // An exception leaving the thread function would end the program, so it is kept for
            // the caller.
            failure = std::current_exception();
        }
        // Set last, after any failure has been stored.
        finished = true;
    });

    QTimer poll;
    // Start at -1 so that the first tick differs even from 0 of 0.
    int shownDone = -1, shownTotal = -1;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int n = progress.done(), total = progress.total();
        if (n != shownDone || total != shownTotal) {
            shownDone = n;
            shownTotal = total;
            // A maximum of 0 shows a busy bar. The value is held to the total, so 5 done of 3
            // shows 3.
            dialog.setMaximum(std::max(total, 0));
            dialog.setValue(std::min(n, std::max(total, 0)));
            dialog.setLabelText(progressText(title, n, total) +
                                (progress.cancelled()
                                     ? "\n" + QString::fromStdString(LookupText(
                                                  "uMain", "ActionCancelling", "stopping after this cell..."))
                                     : QString()));
        }
        if (finished.load())
            loop.quit();
    });
    poll.start(25);
    NoteDialogOpened("progress dialog");
    dialog.show();
    {
        // The GUI thread waits for the action thread, not for clock time.
        const ClockWait wait;
        // Work that is already done skips the loop; if it ends just after this test, the next
        // timer tick quits the loop.
        if (!finished.load())
            loop.exec();
    }
    poll.stop();
    // Must come before failure is read and before the locals the worker refers to go away.
    worker.join();
    dialog.hide();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace oxv::ui
