/*
 * Builds the progress window and passes each update straight to its widgets. The constructor
 * creates the labels, both gauges and the button, and the setters then overwrite text, range and
 * value in place, keeping no copy of their own. Nothing here runs the event loop, so repainting
 * and the Cancel click depend on the caller letting Qt process events between steps.
 */
#include "SplashScreen.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace oxv::ui {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* named(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// Starts with the range 0..1 at 0, which draws an empty bar; Qt shows a range of 0..0 as a moving
// busy bar instead.
QProgressBar* gauge(const char* name, QWidget* parent) {
    auto* g = new QProgressBar(parent);
    g->setObjectName(name);
    g->setRange(0, 1);
    g->setValue(0);
    g->setTextVisible(false);
    return g;
}
} // namespace

// The Qt::Dialog flag makes this a window of its own even when a parent is given; a plain child
// widget would be drawn inside the parent.
TfrmSplashScreen::TfrmSplashScreen(QWidget* parent) : QWidget(parent, Qt::Dialog) {
    setObjectName("frmSplashScreen");
    setWindowTitle("Oxvina/USB Synchronize with Devices ...");
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Mid));
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    lblTask = named("lblTask", QString(), this);
    QFont f = lblTask->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setBold(true);
    lblTask->setFont(f);
    lblTask->setAlignment(Qt::AlignCenter);
    lblTask->setMinimumWidth(480);
    Image1 = named("Image1", QString(), this);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    Image1->setAlignment(Qt::AlignCenter);
    layout->addWidget(Image1);
    layout->addWidget(lblTask);
    auto* grid = new QGridLayout;
    lblDevices = named("lblDevices", "Devices", this);
    tgDevices = gauge("tgDevices", this);
    lblNrDevices = named("lblNrDevices", QString(), this);
    lblValues = named("lblValues", "Values", this);
    tgValues = gauge("tgValues", this);
    lblNrValues = named("lblNrValues", QString(), this);
    grid->addWidget(lblDevices, 0, 0);
    grid->addWidget(tgDevices, 0, 1);
    grid->addWidget(lblNrDevices, 0, 2);
    grid->addWidget(lblValues, 1, 0);
    grid->addWidget(tgValues, 1, 1);
    grid->addWidget(lblNrValues, 1, 2);
    // Only the gauge column takes up extra width, so the captions and counts keep their natural
    // size.
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    // The click only raises the cancel flag; the window stays up until hideProgress is called.
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSplashScreen::btnCancelClick);
    layout->addWidget(btnCancel, 0, Qt::AlignCenter);
}

void TfrmSplashScreen::showProgress() {
    // The size must be settled before centring, because rect() below is half of the sum: a 500 x
    // 200 window on a free area of 1920 x 1080 at the origin goes to 959 - 249 = 710, 539 - 99 =
    // 440.
    adjustSize();
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    show();
    raise();
}

void TfrmSplashScreen::hideProgress() {
    hide();
}

void TfrmSplashScreen::setTask(const std::string& text) {
    lblTask->setText(q(text));
}

void TfrmSplashScreen::setDevices(int max, int position, const std::string& count) {
    // A max of 0 becomes 1 to avoid the busy bar. The range is set before the value because
    // QProgressBar ignores a value outside its current range; for the same reason the position is
    // clamped, so max 5 with position 7 shows a full bar.
    tgDevices->setRange(0, std::max(1, max));
    tgDevices->setValue(std::clamp(position, 0, std::max(1, max)));
    lblNrDevices->setText(q(count));
}

void TfrmSplashScreen::setDevicesCaption(const std::string& caption) {
    lblDevices->setText(q(caption));
}

void TfrmSplashScreen::setValues(int max, int position, const std::string& count) {
    tgValues->setRange(0, std::max(1, max));
    tgValues->setValue(std::clamp(position, 0, std::max(1, max)));
    lblNrValues->setText(q(count));
}

// Caption, gauge and count are switched together, so that the grid row collapses as a whole;
// showProgress fits the window to what is left.
void TfrmSplashScreen::setValuesVisible(bool visible) {
    lblValues->setVisible(visible);
    tgValues->setVisible(visible);
    lblNrValues->setVisible(visible);
}

} // namespace oxv::ui
