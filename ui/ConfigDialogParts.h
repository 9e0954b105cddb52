// What the configuration dialog's source files share: its language section, the text conversions
// and the naming of its widgets (the language file finds them by name). Internal to ui/.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <string>

namespace oxv::ui::configdialog {

inline constexpr const char* kSection = "frmConfigDlg";

inline QString q(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string s(const QString& t) {
    return t.toStdString();
}
inline std::string s(const QLineEdit* e) {
    return e->text().toStdString();
}

template <class W> W* named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

inline QPushButton* button(QWidget* parent, const char* name, const char* caption) {
    return named(new QPushButton(caption, parent), name);
}

} // namespace oxv::ui::configdialog
