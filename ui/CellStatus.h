// The information windows of one cell and one measurement series: TfrmCellStatus (modal, with
// stop, hold, continue and the tank refill), TfrmCellStatus_Debug (non-modal, raw values, refreshes
// every second, steps through the cells) and TfrmRowStatus (modal).
#pragma once

#include "Prompts.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

#include <memory>

namespace oxv {
struct TCell;
class TPlantCommands;
class TRow;
namespace ui {

class TfrmCellStatus : public QDialog {
    Q_OBJECT
public:
    // plant: what the buttons do and what the fields show.
    TfrmCellStatus(TUiPrompts& prompts, TPlantCommands& plant, QWidget* parent = nullptr);

    // Fills the dialog for the internal cell index and shows it modally.
    void showCell(int cell);
    // Fills the fields without showing (showCell does this first).
    void fill(int cell);

    void RefreshButtonStatus();
    void btnRow_StopCellClick();
    void btnRow_HoldCellClick();
    void btnRow_ContinueCellClick();
    void btnO2TankRefillClick();

    QLineEdit *RowName, *CellComment, *CellVol, *CellTact, *currTemp, *CellState, *CellCount, *CellMode,
        *O2TankPercent, *CellStart, *CellStop, *NextCycle, *PrevCycle;
    QPushButton *btnRow_StartCell, *btnRow_StopCell, *btnRow_HoldCell, *btnRow_ContinueCell, *btnO2TankRefill,
        *btnOK;
    QCheckBox *hold_O2, *hold_CO2, *cont_O2, *cont_CO2;
    QLabel* lblCellVol;

private:
    // The cell's row as it is now (a copy of its definition; nullptr when the cell has none).
    std::unique_ptr<TRow> row() const;
    bool rowPassword();
    // Hold and Continue need at least one of their two boxes ticked (rows with CO2).
    bool somethingTicked(QCheckBox* o2, QCheckBox* co2);
    void fillTank();

    TUiPrompts& m_prompts;
    TPlantCommands& m_plant;
    int m_cell = 0;
    int m_shown = 0;
    int m_rowNr = 0; // UniqueNr of the cell's row, 0 for none
};

class TfrmCellStatus_Debug : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCellStatus_Debug(TPlantCommands& plant, QWidget* parent = nullptr);

    // Fills the window for the cell (1 .. number of cells; other values change nothing) and shows it
    // without waiting.
    void showCell(int cell);
    void fill(int cell);
    int cell() const { return m_cell; }

    void btnRefreshClick();
    void btnPrevClick();
    void btnNextClick();
    void btnOKClick();
    void Timer1Timer();

    QLineEdit *RowName, *RowState, *RowMode, *CellTact, *CellStart, *CellStop, *NextCycle, *PrevCycle,
        *txtPhysCellNr, *CellState, *Cell_cdm_LF_0, *Cell_cdm_LF_Last, *Cell_cdm_LF, *Cell_cdm_T,
        *Cell_EC71_StartValues, *Cell_EC71_Gradients, *RowCellNr, *RowComment, *RowCell_cdm_LF_0,
        *RowCell_cdm_LF_Last, *Row_AlarmCount, *Row_AlarmHours, *Cell_lastHourlyValue;
    QCheckBox* withCO2;
    QPlainTextEdit* HourlyValues;
    QLabel* lblAlarm;
    QPushButton *btnRefresh, *btnPrev, *btnNext, *btnOK;
    QTimer* Timer1;

private:
    TPlantCommands& m_plant;
    int m_cell = 1;
};

class TfrmRowStatus : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRowStatus(TPlantCommands& plant, QWidget* parent = nullptr);

    // Fills the dialog for the row with that UniqueNr and shows it modally (nothing without a row).
    void showRow(int uniqueNr);
    bool fill(int uniqueNr);

    QLineEdit *RowName, *RowState, *Section, *UniqueNr, *RowStart, *RowStop, *Duration, *Interval, *Row_Tact,
        *NrEntries, *DataDir, *NextCycle, *PrevCycle;
    QPushButton* btnOK;

private:
    TPlantCommands& m_plant;
};

// The alarm history text of a cell: " (now) " and the count, then one line per history slot.
std::string HourlyValuesText(const TCell& cell);

} // namespace ui
} // namespace oxv
