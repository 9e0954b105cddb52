// TfrmRowCellsStartDlg: starts the cells of a measurement series one by one or all at once.
#pragma once

#include "Prompts.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace oxv {
class TRow;
class TOxvina;
namespace ui {

class TfrmMain;

class TfrmRowCellsStartDlg : public QDialog {
    Q_OBJECT
public:
    // hardware: the devices that get the "clear tact queue" command (may be nullptr); main: the
    // window whose list is refreshed and whose status text is cleared (may be nullptr).
    TfrmRowCellsStartDlg(TUiPrompts& prompts, TOxvina* hardware, TfrmMain* main, QWidget* parent = nullptr);

    // RowStartDlg: shows the dialog for the row; returns 2.
    int RowStartDlg(TRow& row);

    void btnCellStartClick();
    void btnCellStartAllClick();
    void btnCloseClick();
    void DrawRowCells();

    QListWidget* RowCells = nullptr;
    QPushButton* btnCellStart = nullptr;
    QPushButton* btnCellStartAll = nullptr;
    QPushButton* btnClose = nullptr;
    QCheckBox* cbCountAfterFullStart = nullptr;

private:
    // False when the row could not start (its data directory); error says why. Called on the
    // action thread with the rows mutex held.
    bool startRowIfNew(TRow& row, std::string& error);
    void finish(TRow& row);

    TUiPrompts& m_prompts;
    TOxvina* m_hardware;
    TfrmMain* m_main;
    TRow* m_row = nullptr;
};

} // namespace ui
} // namespace oxv
