// TfrmRow: the dialog of a measurement series or template: its description, duration, interval,
// mode, CO2 and alarm settings, its cells (add, remove, assign, edit, counter) and, while it runs,
// stop, hold and continue of single cells and the row password.
#pragma once

#include "Prompts.h"
#include "TestInfo.h"

#include <QDialog>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace oxv {
class TPlantCommands;
class TRow;
struct TRowSettings;
namespace ui {

class TfrmMain;
class TfrmRowCellEdit;

// Which handler prepares the dialog (the preparation table of the row and template pages).
enum class TRowDlgUse { NewRow, EditRow, NewTemplate, EditTemplate, RowFromTemplate };

class TfrmRow : public QDialog {
    Q_OBJECT
public:
    // plant: what the buttons change and what the dialog shows; main: the window whose lists are
    // refreshed after OK (may be nullptr).
    TfrmRow(TUiPrompts& prompts, TPlantCommands& plant, TfrmMain* main, QWidget* parent = nullptr);
    ~TfrmRow() override;

    // Sets the enabled, checked and selected states for one use before RowEditDlg.
    void prepare(TRowDlgUse use, const TRow& row);
    // Loads the row with that UniqueNr, shows the dialog modally and writes the fields back on OK
    // (then saves all rows). 1 for OK, 2 for Cancel. The cell buttons change the row at once.
    int RowEditDlg(int uniqueNr);

    // One mark per physical cell (1 = used by the row or template being edited).
    std::array<int, 121> CellMarks{};
    void clearMarks() { CellMarks.fill(0); }

    // Handlers (public so that tests can drive them like the buttons do).
    void btnOKClick();
    void btnCancelClick();
    void btnRow_AddCellClick();
    void btnRow_RemoveCellClick();
    void btnAssignClick();
    void Row_UsedCellsClick();
    void btnRow_EditCellClick();
    void btnRow_EditCellCounterClick();
    void btnRow_HoldCellClick();
    // The reason of a change to a running or held series for the audit trail (empty for a series
    // that does not run); nothing when the operator cancels or leaves a required reason empty.
    std::optional<std::string> changeReason();
    void btnRow_ContinueCellClick();
    void btnRow_StopCellClick();
    void btnRow_PassWdClick();
    // The test identification (guideline, substances, inoculum, incubation, pH, deviations) in a
    // dialog of its own; OK there keeps the texts for the row dialog's OK. 1 for OK.
    int btnRow_TestInfoClick();
    const TTestInfo& testInfo() const { return m_testInfo; }
    void withCO2Click();
    void Row_O2LeakageAlarmClick();
    void btnRow_resetLF2CO2Click();
    void Row_AttritionDividerChange();
    void Row_AlarmHoursChange();
    void DrawAvailableCells();
    void DrawUsedCells();
    // The row cell dialog for row cell slot; 1 for OK.
    int RowCellEditDlg(int slot, int rowState);

    // The row cell slot of each line of Row_UsedCells.
    const std::vector<int>& usedSlots() const { return m_usedSlots; }
    TfrmRowCellEdit* cellDialog() const { return m_cellDlg; }

    QLineEdit* Row_Name = nullptr;
    std::array<QLineEdit*, 4> Row_Comment{}; // [1..3]
    QLineEdit* Row_SampleDate = nullptr;
    QLineEdit* Row_SampleTemp = nullptr;
    QLineEdit* Row_SampleAnalytiker = nullptr;
    QLineEdit* Row_LF2CO2 = nullptr;
    QPushButton* btnRow_resetLF2CO2 = nullptr;
    QComboBox* Row_AvailableCells = nullptr;
    QListWidget* Row_UsedCells = nullptr;
    QPushButton* btnRow_AddCell = nullptr;
    QPushButton* btnRow_RemoveCell = nullptr;
    QPushButton* btnAssign = nullptr;
    QComboBox* Row_Mode = nullptr;
    QCheckBox* withCO2 = nullptr;
    QCheckBox* CO2Mean = nullptr;
    QCheckBox* storeEC71_T = nullptr;
    QLineEdit* Row_Duration = nullptr;
    QGroupBox* Row_SIDuration = nullptr;
    QButtonGroup* m_durationUnits = nullptr;
    QLineEdit* Row_Interval = nullptr;
    QGroupBox* Row_SIInterval = nullptr;
    QButtonGroup* m_intervalUnits = nullptr;
    QComboBox* Row_Tact = nullptr;
    QCheckBox* Row_ZeroNeeded = nullptr;
    QCheckBox* Row_O2LeakageAlarm = nullptr;
    QGroupBox* Row_Alarm = nullptr;
    QLineEdit* Row_AlarmCount = nullptr;
    QLineEdit* Row_AlarmHours = nullptr;
    QLineEdit* Row_AttritionDivider = nullptr;
    // Test verdicts: reference and toxicity-control group (index, empty = none), test length (d),
    // pass level (%), plateau rise (points over 3 days), AT4 lag run (h) and threshold (%), AT4 limit.
    QGroupBox* Row_Verdict = nullptr;
    QLineEdit* Row_VerdictReference = nullptr;
    QLineEdit* Row_VerdictToxicity = nullptr;
    QLineEdit* Row_VerdictTestDays = nullptr;
    QLineEdit* Row_VerdictPassLevel = nullptr;
    QLineEdit* Row_VerdictPlateau = nullptr;
    QLineEdit* Row_AT4LagHours = nullptr;
    QLineEdit* Row_AT4LagPercent = nullptr;
    QLineEdit* Row_AT4Limit = nullptr;
    QLabel* lblRow_AttritionDivider = nullptr;
    QLabel* lblRow_AlarmHours = nullptr;
    QPushButton* btnRow_EditCell = nullptr;
    QPushButton* btnRow_EditCellCounter = nullptr;
    QPushButton* btnRow_StartCell = nullptr;
    QPushButton* btnRow_StopCell = nullptr;
    QPushButton* btnRow_HoldCell = nullptr;
    QPushButton* btnRow_ContinueCell = nullptr;
    QPushButton* btnRow_PassWd = nullptr;
    QPushButton* btnRow_TestInfo = nullptr;
    QCheckBox* hold_O2 = nullptr;
    QCheckBox* hold_CO2 = nullptr;
    QCheckBox* cont_O2 = nullptr;
    QCheckBox* cont_CO2 = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void FormCreate();
    void buildLayout();
    // FormCloseQuery through OK: the field checks, then the special-cell configuration.
    bool fieldsValid();
    void deriveSpecialCells();
    // The row as it is now (after a command changed it, or the tick its cells' states).
    void reload();
    void loadRow(const TRow& row);
    TRowSettings settingsOfFields() const;
    void loadVerdictFields(const TRow& row);
    int selectedSlot() const;
    int selectedAvailableCell() const; // displayed number, 0 when none
    int rowState() const;
    void showHoldBoxes(bool on);
    void setHoldContinue(int cellState);
    // What the operator entered, as one text: the fields, boxes, lists and cells (to see changes).
    QString enteredState() const;
    // Esc on a dialog with changes asks before they are thrown away (Cancel is the explicit way).
    void keyPressEvent(QKeyEvent* event) override;

    TUiPrompts& m_prompts;
    TPlantCommands& m_plant;
    TfrmMain* m_main;
    int m_rowNr = 0;
    std::unique_ptr<TRow> m_row; // the row's definition as the dialog last read it
    bool m_closedWithOK = false;
    bool m_loading = false;
    QString m_enteredAtOpen; // enteredState() when the dialog opened
    std::vector<int> m_usedSlots;
    TTestInfo m_testInfo; // as loaded, or as the test identification dialog left it
    TfrmRowCellEdit* m_cellDlg = nullptr;
    QLabel* lblRow_Tact = nullptr;
    QLabel* lblRow_AlarmCount = nullptr;
    QString m_alarmHoursDesign;
    std::vector<std::pair<QWidget*, const char*>> m_texts; // widget, language key
};

} // namespace ui
} // namespace oxv

namespace oxv::ui {
// The short text of a cell state (the part before "|" of the language entry), as the lists show it.
std::string ShortCellStateText(int state);
} // namespace oxv::ui
