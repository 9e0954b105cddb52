#include "Modal.h"

#include "DialogRules.h"

#include <QDialog>
#include <QPushButton>

namespace oxv::ui {

namespace {
TModalHook& hook() {
    static TModalHook h;
    return h;
}
} // namespace

void SetDefaultButton(QDialog& dialog) {
    QPushButton* ok = dialog.findChild<QPushButton*>("btnOK");
    if (ok == nullptr)
        ok = dialog.findChild<QPushButton*>("btnClose");
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        if (ok != nullptr && b != ok)
            b->setDefault(false);
    }
    if (ok != nullptr)
        ok->setDefault(true);
}

int RunModal(QDialog& dialog) {
    NoteDialogOpened("modal dialog");
    SetDefaultButton(dialog);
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
