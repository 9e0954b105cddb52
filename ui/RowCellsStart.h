// TfrmRowCellsStartDlg: starts the cells of a measurement series one by one or all at once.
#pragma once

#include "Prompts.h"

#include <QDialog>

#include <memory>
#include <string>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace oxv {
class TPlantCommands;
class TRow;
namespace ui {

class TfrmMain;

class TfrmRowCellsStartDlg : public QDialog {
    Q_OBJECT
public:
    // plant: starts the cells; main: the window whose list is refreshed and whose status text is
    // cleared (may be nullptr).
    TfrmRowCellsStartDlg(TUiPrompts& prompts, TPlantCommands& plant, TfrmMain* main,
                         QWidget* parent = nullptr);
    ~TfrmRowCellsStartDlg() override;

    // RowStartDlg: shows the dialog for the row with that UniqueNr; returns 2.
    int RowStartDlg(int uniqueNr);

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
    TUiPrompts& m_prompts;
    TPlantCommands& m_plant;
    TfrmMain* m_main;
    int m_rowNr = 0;
    std::unique_ptr<TRow> m_row; // the row as the list shows it (a copy of its definition)
};

} // namespace ui
} // namespace oxv
