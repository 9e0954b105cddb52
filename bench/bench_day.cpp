// A lab technician's day at the main window, on the demo plant with real threads (the poll on its
// timer thread, the system clock), with the event loop probed every 10 ms: a new series of 12 cells
// (with check cells, their blank and no reference cell, so that a note is shown), start all, hold
// and continue a cell, stop a cell, the data window with its Results page, a CSV file, a printout
// into a PDF file, the graph page, the configuration dialog, the abort and the quit. Every box and
// dialog stays open for 2.5 s, as an operator reads it, while the probe and the poll go on.
// Printed per action: the longest gap of the event loop, the poll ticks while it ran, polls held
// off, dialogs opened while the rows lock was held, device writes on the window's thread.
// Goals: no gap over 200 ms; the poll ticks during every box and dialog (the configuration
// dialog pauses the measuring by design and says so); no dialog under the rows lock.
//
//   bench_day [de]     (de: the home holds the German language file)
#include "CellStatus.h"
#include "ConfigDialog.h"
#include "Controller.h"
#include "DialogRules.h"
#include "GraphPage.h"
#include "LockRules.h"
#include "MainWindow.h"
#include "Modal.h"
#include "Oxvina.h"
#include "Prompts.h"
#include "RowActions.h"
#include "RowCellEdit.h"
#include "RowCellsStart.h"
#include "RowDataWindow.h"
#include "RowForm.h"
#include "RowList.h"
#include "SimBackend.h"
#include "WindowHost.h"

#include "Config.h"
#include "Messages.h"
#include "PassWd.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace oxv;
using namespace oxv::ui;

namespace {

constexpr int kHoldMs = 2500; // how long a box or dialog stays open

std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Spins the event loop for ms (the probe and the window's timers run).
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct TProbe {
    QElapsedTimer since;
    qint64 longest = 0;
    QTimer timer;
    TProbe() {
        QObject::connect(&timer, &QTimer::timeout, [this] { longest = std::max(longest, since.restart()); });
        since.start();
        timer.start(10);
    }
    void reset() {
        QApplication::processEvents();
        since.restart();
        longest = 0;
    }
};

TOxvina* g_ox = nullptr;
long g_ticksWhileOpen = -1; // the fewest poll ticks seen while a box or dialog was open

// A box or dialog is open: the event loop runs, the poll should go on.
void holdOpen() {
    const long before = g_ox->tickNumber();
    spin(kHoldMs);
    const long ticks = g_ox->tickNumber() - before;
    g_ticksWhileOpen = g_ticksWhileOpen < 0 ? ticks : std::min(g_ticksWhileOpen, ticks);
}

// The boxes, answered as a technician would: Yes, the file names in the home.
class TDayPrompts : public TUiPrompts {
public:
    std::string home;
    std::vector<std::string> shown;
    TAnswer question(QWidget*, const std::string& text, bool) override {
        NoteDialogOpened("question");
        shown.push_back("? " + text);
        holdOpen();
        return TAnswer::Yes;
    }
    void warning(QWidget*, const std::string& text) override {
        NoteDialogOpened("warning");
        shown.push_back("! " + text);
        holdOpen();
    }
    void information(QWidget*, const std::string&, const std::string& text) override {
        NoteDialogOpened("information");
        shown.push_back("i " + text);
        holdOpen();
    }
    std::optional<std::string> inputText(QWidget*, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> password(QWidget*, const std::string&) override { return std::string(); }
    std::optional<std::string> saveFileName(QWidget*, const std::string& title, const std::string&,
                                            const std::string& suffix) override {
        NoteDialogOpened("save");
        shown.push_back("save " + title);
        holdOpen();
        return home + "/day-" + std::to_string(++m_files) + "." + (suffix.empty() ? "csv" : suffix);
    }
    std::optional<std::string> directoryName(QWidget*, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    TPrintTarget printDialog(QWidget*, QPrinter&) override {
        NoteDialogOpened("print");
        shown.push_back("print");
        holdOpen();
        return TPrintTarget::PdfFile;
    }

private:
    int m_files = 0;
};

struct TResult {
    std::string action;
    qint64 gapMs, tookMs;
    long ticks, heldOff, dialogsUnderLock, windowIo;
};

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    InitPasswords();
    const bool german = argc > 1 && std::string(argv[1]) == "de";

    char pattern[] = "/tmp/bench_day-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr)
        return 1;
    const std::string home = dir;
    auto plant = std::make_shared<sim::TSimPlant>();
    std::string error;
    if (!plant->load(OXV_SOURCE_DIR "/sim/plants/demo12.ini", &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    sim::RegisterSimBackend(plant);
    std::ofstream(home + "/OxvinaNT.Ini")
        << readAll(OXV_SOURCE_DIR "/sim/plants/demo12-OxvinaNT.Ini") << "\n[Excel]\nVersion=97\n";
    if (german)
        std::ofstream(home + "/OxvinaNT.Txt") << readAll(OXV_SOURCE_DIR "/lang/German.Txt");
    TStartOptions o;
    o.homeDir = home;
    o.startParameter = "NoSync";
    o.headless = true;
    o.threadedTimers = true;
    o.echoStatus = false;
    o.registerSimBackend = false;
    TController controller(o);
    if (controller.start() != TController::StartResult::Started) {
        std::fprintf(stderr, "%s\n", controller.error().c_str());
        return 1;
    }
    g_ox = controller.oxvina();
    config().DataRoot = home + "/data";
    TControllerHost host(controller);
    TDayPrompts prompts;
    prompts.home = home;
    TfrmMain window(host, &prompts);
    window.show();
    MarkWindowThread();

    // The dialogs, driven as the technician drives them; each stays open a while first.
    std::deque<std::function<void(QDialog&)>> handlers;
    SetModalHook([&](QDialog& d) {
        holdOpen();
        if (handlers.empty()) {
            d.reject();
            return;
        }
        auto h = std::move(handlers.front());
        handlers.pop_front();
        h(d);
    });

    TProbe probe;
    std::vector<TResult> results;
    auto act = [&](const std::string& name, const std::function<void()>& work) {
        probe.reset();
        const long ticks0 = g_ox->tickNumber(), held0 = g_ox->pollsHeldOff();
        const long locked0 = DialogsUnderLockCount(), io0 = DeviceIoOnWindowThreadCount();
        std::fprintf(stderr, "%s ...\n", name.c_str());
        QElapsedTimer took;
        took.start();
        work();
        const qint64 ms = took.elapsed();
        spin(50); // the probe sees the end of the action
        results.push_back({name, probe.longest, ms, g_ox->tickNumber() - ticks0, g_ox->pollsHeldOff() - held0,
                           DialogsUnderLockCount() - locked0, DeviceIoOnWindowThreadCount() - io0});
    };
    auto pageButton = [&](int line, const char* button) {
        window.refreshRowsList();
        window.FormPaint();
        window.findChild<QListWidget*>("RowsList")->setCurrentRow(line);
        window.findChild<QPushButton*>(button)->click();
    };
    spin(3000); // the first polls

    act("new series (12 cells, row and cell dialogs, a note)", [&] {
        handlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmRow&>(d);
            dlg.Row_Name->setText("Day");
            for (int c = 1; c <= 12; ++c) {
                dlg.Row_AvailableCells->setCurrentIndex(dlg.Row_AvailableCells->findText(QString::number(c)));
                handlers.push_front([c](QDialog& cd) {
                    auto& e = dynamic_cast<TfrmRowCellEdit&>(cd);
                    if (c <= 3 || c == 4) {
                        e.m_modes->button(c <= 3 ? 1 : 2)->click();
                        if (c <= 3) {
                            e.RowCell_Index->setText("1");
                            e.RowCell_PTC->setText("100");
                            e.RowCell_BTH1->setText("1.6655");
                        }
                    }
                    e.btnOK->click();
                });
                dlg.btnRow_AddCell->click();
            }
            dlg.btnOK->click();
        });
        window.findChild<QPushButton*>("btnNewRow")->click();
    });
    act("start all", [&] {
        handlers.push_back(
            [](QDialog& d) { dynamic_cast<TfrmRowCellsStartDlg&>(d).btnCellStartAll->click(); });
        pageButton(0, "btnStartStopRow");
    });
    spin(5000);
    TfrmCellStatus& status = window.cellStatusDialog();
    act("hold cell 1", [&] {
        status.fill(1);
        status.btnRow_HoldCellClick();
    });
    act("continue cell 1", [&] {
        status.fill(1);
        status.btnRow_ContinueCellClick();
    });
    act("stop cell 12 (question)", [&] {
        status.fill(12);
        status.btnRow_StopCellClick();
    });
    act("cell status dialog", [&] { window.openCellDialog(5, false); });
    spin(5000);
    act("data window", [&] {
        window.refreshRowsList();
        window.FormPaint();
        window.findChild<QListWidget*>("RowsList")->setCurrentRow(0);
        window.btnRowDataClick();
    });
    TfrmRowData* data = window.rowDataWindow();
    act("Results page", [&] {
        if (data != nullptr)
            data->showResultsPage();
    });
    act("save CSV", [&] {
        if (data != nullptr)
            data->sbRowData_SaveClick();
    });
    act("print overview into a PDF file", [&] {
        if (data != nullptr)
            data->printRow(false, false);
    });
    act("close data window", [&] {
        if (data != nullptr)
            data->close();
    });
    act("graph page", [&] { window.graphPage()->GrPageEnter(); });
    act("configuration dialog, Cancel", [&] {
        // The window's own dialog, shown through the modal hook (its exec would wait for a screen).
        TfrmConfigDlg cfg(host, prompts, &window);
        cfg.runModal = [](QDialog& d) { return RunModal(d); };
        handlers.push_back([](QDialog& d) {
            if (auto* c = dynamic_cast<TfrmConfigDlg*>(&d))
                c->btnCancel->click();
        });
        cfg.Execute();
    });
    spin(5000);
    act("abort series (question)", [&] { pageButton(0, "btnStartStopRow"); });
    spin(3000);
    act("quit", [&] { window.MenuCmd_File_ExitClick(); });
    MarkWindowThread(false);

    std::printf("%s walkthrough on the demo plant (boxes and dialogs open %d ms each)\n",
                german ? "German" : "English", kHoldMs);
    std::printf("%-52s %8s %8s %6s %8s %8s %8s\n", "action", "gap ms", "took ms", "ticks", "heldOff",
                "dlgLock", "winIO");
    qint64 worst = 0;
    for (const TResult& r : results) {
        std::printf("%-52s %8lld %8lld %6ld %8ld %8ld %8ld\n", r.action.c_str(),
                    static_cast<long long>(r.gapMs), static_cast<long long>(r.tookMs), r.ticks, r.heldOff,
                    r.dialogsUnderLock, r.windowIo);
        worst = std::max(worst, r.gapMs);
    }
    std::printf("longest gap %lld ms (goal 200); fewest poll ticks while a box or dialog was open: %ld "
                "(the configuration dialog pauses the measuring); dialogs under the rows lock: %ld\n",
                static_cast<long long>(worst), g_ticksWhileOpen, DialogsUnderLockCount());
    std::printf("boxes shown:\n");
    for (const std::string& s : prompts.shown)
        std::printf("  %s\n", s.c_str());
    SetModalHook({});
    controller.stop();
    controller.shutdown();
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
