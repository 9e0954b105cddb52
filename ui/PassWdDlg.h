// TfrmPassWd: the password prompt window, and the prompt that AskPassword uses in the windows.
#pragma once

#include "Prompts.h"

#include "PassWd.h"

#include <QDialog>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace oxv::ui {

class TfrmPassWd : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPassWd(QWidget* parent = nullptr);

    // Empties the field, shows the window modally with the title (empty: frmPasswd/DefaultTitle)
    // and returns the entry; nullopt when it was closed other than with OK.
    std::optional<std::string> ask(const std::string& title);

    QLineEdit* Password = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    QLabel* lblPassword = nullptr;
};

// AskPassword's prompt through the window's boxes (the password entry of TUiPrompts).
class TPasswordBox : public PasswordPrompt {
public:
    TPasswordBox(TUiPrompts& prompts, QWidget* parent) : m_prompts(prompts), m_parent(parent) {}
    std::optional<std::string> ask(const std::string& title) override {
        return m_prompts.password(m_parent, title);
    }

private:
    TUiPrompts& m_prompts;
    QWidget* m_parent;
};

// The row password with the prompt title frmPasswd/RowTitle ("Enter row password").
bool AskRowPassword(const TStoredPassword& required, TUiPrompts& prompts, QWidget* parent);

} // namespace oxv::ui
