// Window actions that talk to devices (start, hold, continue, stop, abort, delete, the CDM and
// terminal buttons) run on a thread of their own, so the window keeps repainting and the poll goes
// on: the GUI thread shows a progress dialog ("Cell n of N", with Cancel where stopping between
// cells is allowed) and serves its events until the work has returned.
//
// Threads: the work runs on the action thread; it touches rows only under the rows mutex and
// devices only without it (see LockRules.h): it is a command of TPlantCommands (PlantCommands.h).
// TActionProgress (ActionProgress.h) is written by the action thread and read by the GUI thread.
// Nothing of Qt is used on the action thread: what the work has to tell the operator it hands back
// for the GUI thread to show.
#pragma once

#include "ActionProgress.h"

#include <QString>

#include <functional>

class QWidget;

namespace oxv::ui {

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
