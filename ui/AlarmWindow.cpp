/*
 * Builds the alarm dialog and fills it with a copy of the host's alarm text whenever showAlarms is
 * called. The host keeps the alarm state, so the two clear buttons call back into it and also emit
 * alarmFieldCleared for whoever shows the alarm field. The host is held by reference and must
 * outlive the dialog.
 */
#include "AlarmWindow.h"

#include "Texts.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace oxv::ui {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

TfrmAlarm::TfrmAlarm(TMainWindowHost& host, QWidget* parent) : QDialog(parent), m_host(host) {
    setObjectName("frmAlarm");
    setWindowTitle("Alarm");
    setModal(false);
    resize(560, 360);
    auto* layout = new QVBoxLayout(this);
    // The widgets get this dialog as parent, so Qt deletes them with it and the member pointers
    // need no cleanup.
    msgAlarm = new QPlainTextEdit(this);
    msgAlarm->setObjectName("msgAlarm");
    msgAlarm->setReadOnly(true);
    msgAlarm->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette p = msgAlarm->palette();
    p.setColor(QPalette::Base, QColor(0xE0, 0xE0, 0xE0));
    msgAlarm->setPalette(p);
    layout->addWidget(msgAlarm, 1);
    auto* buttons = new QHBoxLayout;
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnClear = new QPushButton(q(LookupText("frmAlarm", "btnClear", "Clear Alarm Indicator")), this);
    btnClear->setObjectName("btnClear");
    btnClearList = new QPushButton(q(LookupText("frmAlarm", "btnClearList", "Clear Alarm List")), this);
    btnClearList->setObjectName("btnClearList");
    for (QPushButton* b : {btnOK, btnClear, btnClearList}) {
        QFont f = b->font();
        f.setBold(true);
        b->setFont(f);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &TfrmAlarm::btnOKClick);
    connect(btnClear, &QPushButton::clicked, this, &TfrmAlarm::btnClearClick);
    connect(btnClearList, &QPushButton::clicked, this, &TfrmAlarm::btnClearListClick);
}

void TfrmAlarm::showAlarms() {
    const TAlarmData data = m_host.alarmData();
    setWindowTitle(q(data.caption));
    // The tank details go directly in front of the alarm lines.
    msgAlarm->setPlainText(q(data.tankText + data.text).replace("\r\n", "\n"));
    // For a window that is already open show changes nothing, and raise brings it to the front.
    show();
    raise();
}

void TfrmAlarm::btnOKClick() {
    // Only hides the window: delete-on-close is not set here, and the alarms stay as they are.
    close();
}

void TfrmAlarm::btnClearClick() {
    // Leaves the alarm list and the displayed text alone.
    emit alarmFieldCleared();
    m_host.clearAlarmIndicator();
}

void TfrmAlarm::btnClearListClick() {
    m_host.clearAlarmList();
    // The text is a copy, so clearing the host's list would not empty it.
    msgAlarm->clear();
    emit alarmFieldCleared();
}

} // namespace oxv::ui
