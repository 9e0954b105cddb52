// TfrmRowCellEdit: the dialog for one cell of a measurement series or template (designation,
// volume or weight, dried matter, cell mode and the check-substance data).
#pragma once

#include "Prompts.h"
#include "ThOD.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace oxv {
class TRow;
struct TRowCell;
namespace ui {

class TfrmRowCellEdit : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRowCellEdit(TUiPrompts& prompts, QWidget* parent = nullptr);

    // Loads the row cell, shows the dialog and on OK stores the fields into it. row is the row the
    // cell belongs to (the index look-up), rowMode the mode chosen in the row dialog, rowState the
    // row's state, shownNumber the displayed cell number. 1 for OK, 2 otherwise.
    int edit(const TRow& row, TRowCell& cell, int rowMode, int rowState, int shownNumber);

    // Handlers.
    void btnOKClick();
    void btnCancelClick();
    void RowCell_ModeClick();
    void RowCell_IndexChange();
    // Computes the ThOD of the formula and puts it into BTh1; a formula that does not parse gives
    // a message naming the position. False when it did not parse.
    bool btnRowCell_ThODClick();

    QLineEdit* RowCell_Name = nullptr;
    QLineEdit* RowCell_Vol = nullptr;
    QLineEdit* RowCell_TS = nullptr;
    QGroupBox* RowCell_Mode = nullptr;
    QButtonGroup* m_modes = nullptr;
    QLineEdit* RowCell_Index = nullptr;
    QLineEdit* RowCell_PTC = nullptr;
    QLineEdit* RowCell_BTH1 = nullptr;
    QLineEdit* RowCell_Formula = nullptr;   // optional molecular formula of the test substance
    QComboBox* RowCell_Nitrogen = nullptr;  // "NH4" / "NO3"
    QPushButton* btnRowCell_ThOD = nullptr; // ThOD of the formula into BTh1
    QLabel* lblRowCell_ThODValue = nullptr; // molar mass and ThOD of the formula
    // A toxicity control holds the reference substance too: its amount and its ThOD (or its
    // formula); the verdicts judge the bottle on the total ThOD. Empty: none.
    QLineEdit* RowCell_RefPTC = nullptr;
    QLineEdit* RowCell_RefBTH1 = nullptr;
    QLineEdit* RowCell_RefFormula = nullptr;
    QComboBox* RowCell_RefNitrogen = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* lblRowCell_Vol = nullptr;

private:
    // FormCloseQuery through OK: the first bad field gets the focus and the message.
    bool fieldsValid();
    void setMode(int mode);
    int mode() const;
    void enableCheckFields();
    TNitrogenEnd nitrogen() const;

    TUiPrompts& m_prompts;
    const TRow* m_row = nullptr;
    bool m_closedWithOK = false;
    bool m_at4 = false; // the row is in amount mode (AT4)
    QLabel* lblRowCell_Name = nullptr;
    QLabel* lblRowCell_TS = nullptr;
    QLabel* lblRowCell_Index = nullptr;
    QLabel* lblRowCell_PTC = nullptr;
    QLabel* lblRowCell_BTH1 = nullptr;
    QLabel* lblRowCell_Formula = nullptr;
    QLabel* lblRowCell_RefPTC = nullptr;
    QLabel* lblRowCell_RefBTH1 = nullptr;
    QLabel* lblRowCell_RefFormula = nullptr;
};

// A number field: white when enabled, grey when not.
void SetFieldEnabled(QLineEdit* field, bool on);

} // namespace ui
} // namespace oxv
