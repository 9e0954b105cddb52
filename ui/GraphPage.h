// The "Graphics" page of the main window: a row, its curves with their line style, colour, symbol,
// axis and legend column, the x range and the two y axes, and "Preview", which opens the graph
// window. The settings live in the row (saved with the next save of all rows).
#pragma once

#include "MainWindowHost.h"
#include "Prompts.h"

#include "GraphDraw.h"

#include <QWidget>

#include <functional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace oxv::ui {

class TfrmGraphic;

class TGraphPage : public QWidget {
    Q_OBJECT
public:
    // rowsListIndex: the selected line of the main window's rows list (-1 none).
    TGraphPage(TMainWindowHost& host, TUiPrompts& prompts, std::function<int()> rowsListIndex,
               QWidget* parent = nullptr);

    // Handlers (public so that the main window and tests drive them).
    void GrPageEnter();
    void grRowChange();
    void grCellListRefresh();
    void SetYValues();
    void grCellListDblClick();
    void btngrToggleClick();
    void btngrSelectAllClick();
    void btngrDeselectAllClick();
    void btnYAxeClick();
    void btngrLineClick();
    void btngrColorClick();
    void btngrSymbolClick();
    void btngrSymbol_MinusClick();
    void btngrLegendCol1Click();
    void btngrLegendCol2Click();
    void btnPreviewClick();
    void translate();

    // The row chosen in the row box (null when none).
    // The row chosen (read it under TRowsReadScope); nullptr when none.
    const TRow* selectedRow() const;
    // The axis fields as they stand now (the graph window reads them at every drawing).
    TGraphFields fields() const;
    TfrmGraphic* graphWindow() const { return frmGraphic; }
    bool autoScale() const;
    void setAutoScale(bool on);

private:
    void changeProperty(TCurveProperty property);
    // Fills the axis fields from the data of the selected curves (autoscale).
    void applyAutoScale();
    void keepSelection(int line);
    bool checkField(bool ok, QWidget* field);

    TMainWindowHost& m_host;
    TUiPrompts& m_prompts;
    std::function<int()> m_rowsListIndex;
    // The chosen row's graph settings changed under the rows lock (through the host).
    void changeSelected(const std::function<void(TRow&)>& change);
    std::vector<const TRow*> m_rows; // row box index -> row

    QComboBox* grRow = nullptr;
    QListWidget* grCellList = nullptr;
    QLineEdit *xMinD = nullptr, *xMinT = nullptr, *xMaxD = nullptr, *xMaxT = nullptr, *xDelta = nullptr;
    QComboBox* xDeltaSI = nullptr;
    QGroupBox *y1 = nullptr, *y2 = nullptr;
    QLineEdit *yMin = nullptr, *yMax = nullptr, *yDelta = nullptr, *yText = nullptr;
    QLineEdit *y2Min = nullptr, *y2Max = nullptr, *y2Delta = nullptr, *y2Text = nullptr;
    QCheckBox* cbLCS = nullptr;
    QCheckBox* cbAutoScale = nullptr; // on by default; typing a range switches it off
    QGroupBox* legLeftRight = nullptr;
    QButtonGroup* m_legLeftRight = nullptr;
    QButtonGroup* m_legTopBottom = nullptr;
    QPushButton* btnPreview = nullptr;
    std::vector<QLabel*> m_labels;
    std::vector<QPushButton*> m_buttons;
    TfrmGraphic* frmGraphic = nullptr; // created at the first preview
};

} // namespace oxv::ui
