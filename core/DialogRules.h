// The rule of the windows: no dialog opens while the rows lock is held. A box left open over lunch
// would hold the lock, and with it the poll of every device, for as long as it is open.
//
// Every way a window opens a dialog (a modal dialog, a message, input, file or print box) calls
// NoteDialogOpened first; one opened on a thread that holds the rows lock is counted as a
// violation (traced), which the window tests check to be zero, as they check device writes.
#pragma once

namespace oxv {

// Called before a dialog or box is shown; `what` names it for the trace.
void NoteDialogOpened(const char* what);
// Dialogs opened while the rows lock was held, since the start (0 in a sound run).
long DialogsUnderLockCount();

} // namespace oxv
