#include "PassWdDlg.h"

#include "Modal.h"

#include "Texts.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace oxv::ui {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

TfrmPassWd::TfrmPassWd(QWidget* parent) : QDialog(parent) {
    setObjectName("frmPassWd");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint);
    lblPassword = new QLabel(q(LookupText("frmPassWd", "lblPassword", "Password")), this);
    lblPassword->setObjectName("lblPassword");
    Password = new QLineEdit(this);
    Password->setObjectName("Password");
    Password->setEchoMode(QLineEdit::Password);
    Password->setMaxLength(static_cast<int>(kMaxPasswordLength));
    // The field sits in a plain box layout, not in a form, so FieldCaption finds its label through
    // this buddy link.
    lblPassword->setBuddy(Password);
    btnOK = new QPushButton(q(LookupText("*", "btnOK", "OK")), this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton(q(LookupText("*", "btnCancel", "Cancel")), this);
    btnCancel->setObjectName("btnCancel");
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    auto* line = new QHBoxLayout;
    line->addWidget(lblPassword);
    line->addWidget(Password, 1);
    layout->addLayout(line);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    setMinimumWidth(320);
}

std::optional<std::string> TfrmPassWd::ask(const std::string& title) {
    setWindowTitle(
        q(title.empty() ? LookupText("frmPasswd", "DefaultTitle", "Enter valid password") : title));
    Password->clear();
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        adjustSize();
        move(s->availableGeometry().center() - rect().center());
    }
    Password->setFocus();
    if (RunModal(*this) != QDialog::Accepted)
        return std::nullopt;
    return Password->text().toStdString();
}

bool AskRowPassword(const TStoredPassword& required, TUiPrompts& prompts, QWidget* parent) {
    TPasswordBox box(prompts, parent);
    return AskPassword(required, LookupText("frmPasswd", "RowTitle", "Enter row password"), box);
}

} // namespace oxv::ui
