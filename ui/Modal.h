// Showing a modal dialog. The program runs its own event loop (QDialog::exec); tests install a hook
// that drives the dialog's widgets and closes it, so no test needs a running event loop or a timer.
#pragma once

#include <functional>

class QDialog;

namespace oxv::ui {

// Receives the dialog after it has been shown; whatever it leaves as the dialog's result is the
// result of RunModal (a dialog the hook leaves open counts as cancelled).
using TModalHook = std::function<void(QDialog&)>;

// QDialog::exec, or the installed hook. The dialog's buttons are set first (SetDefaultButton).
int RunModal(QDialog& dialog);
// Enter presses the dialog's OK ("btnOK"; without one its "btnClose") and no other button: no push
// button becomes the default by having the focus (so Enter never repeats "ThOD -> BTh1" or asks
// to refill a tank). A dialog with neither keeps the default it chose (the terminal's "Send").
void SetDefaultButton(QDialog& dialog);
// Installs a hook (an empty one restores exec).
void SetModalHook(TModalHook hook);

} // namespace oxv::ui
