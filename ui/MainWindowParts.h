// What the main window's source files share: MainWindow.cpp builds the window and its pages,
// MainWindowPaint.cpp fills what it shows (the cells grid, the running series, the row lists, the
// messages), MainWindowActions.cpp holds its handlers, the dialogs it opens and the quit. Internal
// to ui/.
#pragma once

#include "Texts.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <string>

namespace oxv::ui::mainwindow {

inline constexpr const char* kSection = "frmMain";

// The state line of a cell shows its designation and row name in a second, smaller line.
inline constexpr int kLookRole = Qt::UserRole + 1;

inline QString q(const std::string& s) {
    return QString::fromStdString(s);
}

inline QString tx(const char* section, const char* key, const char* def) {
    return q(LookupText(section, key, def));
}

inline QFont boldFont(QFont f) {
    f.setBold(true);
    return f;
}

inline void colourText(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

} // namespace oxv::ui::mainwindow
