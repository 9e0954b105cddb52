// TfrmMain: the controller's main window. Cells grid, measurement series and templates, the
// message list, the graph page, the raw device lines, the toolbar status fields and the quit
// sequence. The engine and the row list are reached through TMainWindowHost.
#pragma once

#include "CellsGrid.h"
#include "MainWindowHost.h"
#include "Prompts.h"

#include <QLabel>
#include <QMainWindow>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QSplitter;
class QButtonGroup;
class QGroupBox;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTabWidget;
class QTimer;
class QToolButton;

namespace oxv::ui {

class TfrmAlarm;
class TfrmConfigDlg;
class TfrmCellStatus;
class TfrmCellStatus_Debug;
class TGraphPage;
class TLiveChart;
class TfrmRowData;
class TRowActions;

// The one-character tact symbol: a label that reports clicks.
class TTactLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kDeviceLabels = 24;

    // prompts: the boxes to use (nullptr: the real Qt boxes).
    explicit TfrmMain(TMainWindowHost& host, TUiPrompts* prompts = nullptr, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Handlers (public so that the controller and tests can drive them).
    void FormPaint();
    void RefreshTimerTimer();
    void RowAutoSaveTimer();
    void CellsGridDblClick(int gridRow, int gridColumn);
    void lblTactClick();
    void sbDevStatusClick();
    void sbStatusClick();
    void sbInfo2Click();
    void btnNewMsgClick();
    void btnSaveMsgsClick();
    void btnDelMsgsClick();
    void MenuCmd_File_ExitClick();
    void setStatusText(const std::string& text);

    // The display mode (index of the selected "Display" item; -1 before the first paint).
    int cellMode() const;
    void setCellMode(int mode);

    // Ask for the lists and the mode items to be rebuilt at the next paint.
    void refreshRowsList() { bRefreshRowsList = true; }
    void refreshTemplateList() { bRefreshTemplateList = true; }
    void refreshCellModes() { bRefreshCellModes = true; }
    bool closing() const { return bClosing.load(); }
    bool debugPageVisible() const;

    // The cell dialogs: the status dialog (modal) or, while the debug page is shown, the debug
    // window (non-modal). onCellDialog replaces both (tests).
    std::function<void(int cell, bool debug)> onCellDialog;
    void openCellDialog(int cell, bool debug);
    TfrmCellStatus& cellStatusDialog();
    TfrmCellStatus_Debug& cellDebugWindow();

    // The row and template page buttons and the row dialogs.
    TRowActions& rowActions() { return *m_rowActions; }
    int RowEditDlg(int uniqueNr);
    int RowStartDlg(int uniqueNr);
    // Closes the data window when it shows the row with this UniqueNr (before the row is deleted).
    void closeRowDataOf(int uniqueNr);
    TMainWindowHost& host() { return m_host; }
    TUiPrompts& prompts() { return *m_prompts; }
    // "Data...": the data window for the selected row (row password, started rows only).
    void btnRowDataClick();
    TfrmRowData* rowDataWindow() const { return frmRowData; }
    // The "Graphics" page.
    TGraphPage* graphPage() const { return m_graphPage; }
    // The live chart below the cells grid.
    TLiveChart* liveChart() const { return m_liveChart; }

    // The configuration dialog (password, pause, pages, apply, resume).
    void MenuCmd_File_ConfigClick();
    TfrmConfigDlg* configDialog() const { return frmConfigDlg; }
    // Replaces the configuration dialog (tests).
    std::function<void()> onConfiguration;

    // Safe to call from any thread: the texts reach the widgets through the GUI thread.
    void postDevStatus(const std::string& text, bool ok);
    void postInfo1(const std::string& text, bool red);
    void postInfo2(const std::string& text);
    void postDeviceLine(int n, const std::string& text);
    void postStatusText(const std::string& text);

    // The row-state texts the lists use (section uRows, keys 1..8).
    const std::array<std::string, 9>& rowStateTexts() const { return m_rowStates; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void buildMenu();
    void buildToolBar();
    QWidget* buildCellsPage();
    QWidget* buildRowsPage();
    QWidget* buildTemplatePage();
    QWidget* buildMsgPage();
    QWidget* buildGraphPage();
    QWidget* buildDebugPage();
    void translate();
    void paintCells();
    void fillRowLists();
    void paintRowProgress();
    // The alarm indicator: the number of alarms in the alarm window, red while one is not cleared.
    void paintAlarms();
    // The live chart follows the cells selected in the grid, else the selected or a running series.
    void followSelection();
    void setDebugPageVisible(bool on);
    void rowAction(TRowAction action, QListWidget* list);
    bool runQuitSteps(bool fromMenu);
    void runOnGui(std::function<void()> fn);

    TMainWindowHost& m_host;
    std::unique_ptr<TUiPrompts> m_ownPrompts;
    TUiPrompts* m_prompts;
    TGridTexts m_gridTexts;
    std::array<std::string, 9> m_rowStates; // [1..8]

    // Window state. bClosing is read by the timer threads (they skip their work once it is set).
    bool bRefreshCellModes = true;
    bool bRefreshRowsList = true;
    bool bRefreshTemplateList = true;
    std::atomic<bool> bClosing{false};
    bool m_debugSwitch = false;
    bool m_quitDone = false;
    int m_gridRows = -1; // geometry the header column was sized for
    int m_gridCol0 = 0;

    QAction* MenuCmd_File = nullptr;
    QAction* MenuCmd_File_Status = nullptr;
    QAction* MenuCmd_File_Config = nullptr;
    QAction* MenuCmd_File_Exit = nullptr;
    QToolButton* sbQuit = nullptr;
    QToolButton* sbStatus = nullptr;
    QToolButton* sbPrinterSetup = nullptr;
    QToolButton* sbConfig = nullptr;
    QToolButton* sbDevStatus = nullptr;
    QLabel* sbInfo1 = nullptr;
    QToolButton* sbInfo2 = nullptr;
    QToolButton* sbAlarms = nullptr; // "Alarms: n"; opens the alarm window
    QLabel* sbTime = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* CellsPage = nullptr;
    QWidget* RowsPage = nullptr;
    QWidget* TemplatePage = nullptr;
    QWidget* MsgPage = nullptr;
    QWidget* GrPage = nullptr;
    QWidget* DebugPage = nullptr;
    QTableWidget* CellsGrid = nullptr;
    QTableWidget* RowProgress = nullptr;
    QSplitter* m_cellsSplitter = nullptr;
    TLiveChart* m_liveChart = nullptr;
    QCheckBox* cbLiveChart = nullptr;
    QGroupBox* rgCellMode = nullptr;
    QButtonGroup* m_modeButtons = nullptr;
    TTactLabel* lblTact = nullptr;
    QListWidget* RowsList = nullptr;
    QListWidget* TemplateList = nullptr;
    QTableWidget* MsgGrid = nullptr;
    std::array<QLabel*, kDeviceLabels + 1> lblDevice{};
    std::array<QPushButton*, 16> m_buttons{};
    QTimer* RefreshTimer = nullptr;
    QTimer* DeviceCheckTimer = nullptr;
    QTimer* RowAutoSave = nullptr;
    TfrmAlarm* frmAlarm = nullptr;
    TfrmRowData* frmRowData = nullptr;                   // created at the first "Data..."
    TfrmConfigDlg* frmConfigDlg = nullptr;               // created at the first "Configuration..."
    TfrmCellStatus* frmCellStatus = nullptr;             // created at the first use
    TfrmCellStatus_Debug* frmCellStatus_Debug = nullptr; // created at the first use
    std::unique_ptr<TRowActions> m_rowActions;
    TGraphPage* m_graphPage = nullptr;
};

} // namespace oxv::ui
