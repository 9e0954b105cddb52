// ui-preview: the main window on an in-memory plant, to look at the layout and take screenshots.
//   build/ui/ui-preview [--texts LANGUAGEFILE] [--screenshot FILE]
#include "FakeHost.h"
#include "MainWindow.h"

#include "Texts.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Oxvina");
    std::string shot;
    std::string language = OXV_PREVIEW_TEXTS;
    for (int k = 1; k + 1 < argc; ++k) {
        if (std::strcmp(argv[k], "--screenshot") == 0)
            shot = argv[k + 1];
        if (std::strcmp(argv[k], "--texts") == 0)
            language = argv[k + 1];
    }
    oxv::texts().LoadTexts(language);
    oxv::ui::TPreviewHost host;
    oxv::ui::TfrmMain window(host);
    window.FormPaint();
    window.show();
    if (!shot.empty()) {
        QTimer::singleShot(1500, [&] {
            window.RefreshTimerTimer();
            window.grab().save(QString::fromStdString(shot));
            // exit(), not quit(): quit() would close the window and run the quit questions.
            QApplication::exit(0);
        });
    }
    return QApplication::exec();
}
