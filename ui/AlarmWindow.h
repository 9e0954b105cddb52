// TfrmAlarm: the alarm list collected by the alarm checks, with the buttons that clear the alarm
// indicator and the list. Non-modal; shows a snapshot taken when it is opened.
#pragma once

#include "MainWindowHost.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace oxv::ui {

class TfrmAlarm : public QDialog {
    Q_OBJECT
public:
    TfrmAlarm(TMainWindowHost& host, QWidget* parent = nullptr);

    // Fills the window from the alarm data and shows it (the main window's alarm field click).
    void showAlarms();
    void btnOKClick();
    void btnClearClick();
    void btnClearListClick();

signals:
    // The main window's alarm field is to be emptied.
    void alarmFieldCleared();

private:
    TMainWindowHost& m_host;
    QPlainTextEdit* msgAlarm;
    QPushButton* btnOK;
    QPushButton* btnClear;
    QPushButton* btnClearList;
};

} // namespace oxv::ui
