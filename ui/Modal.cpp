#include "Modal.h"

#include "DialogRules.h"

#include <QDialog>

namespace oxv::ui {

namespace {
TModalHook& hook() {
    static TModalHook h;
    return h;
}
} // namespace

int RunModal(QDialog& dialog) {
    NoteDialogOpened("modal dialog");
    if (!hook())
        return dialog.exec();
    // A copy: the hook may show a nested dialog, which calls RunModal again.
    const TModalHook h = hook();
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    h(dialog);
    const int result = dialog.result();
    if (dialog.isVisible()) {
        dialog.hide();
        return QDialog::Rejected;
    }
    return result;
}

void SetModalHook(TModalHook h) {
    hook() = std::move(h);
}

} // namespace oxv::ui
