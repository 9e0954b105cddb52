// The buttons of the "Meas. series" and "Templates" pages: new, edit, start/abort, delete, info,
// export and import of rows; template from row, new, edit and delete template, new row from
// template. Each checks, asks and prepares the row dialog as its page expects; what changes rows
// is a command of TPlantCommands (PlantCommands.h), and every action leaves the row file saved.
#pragma once

#include "MainWindowHost.h"
#include "Prompts.h"

#include <memory>

namespace oxv {
class TPlantCommands;
class TRow;
namespace ui {

class TfrmMain;
class TfrmRow;
class TfrmRowCellsStartDlg;
class TfrmRowStatus;

class TRowActions {
public:
    TRowActions(TfrmMain& main, TMainWindowHost& host, TUiPrompts& prompts);
    ~TRowActions();

    // A page button; listIndex is the selected line of its list (-1 none).
    void run(TRowAction action, int listIndex);

    void btnNewRowClick();
    void btnEditRowClick(int listIndex);
    void btnStartStopRowClick(int listIndex);
    void btnDeleteRowClick(int listIndex);
    void btnRowInfoClick(int listIndex);
    void btnExportRowClick(int listIndex);
    void btnImportRowClick();
    void btnRow2TemplateClick(int listIndex);
    void btnNewTemplateClick();
    void btnEditTemplateClick(int listIndex);
    void btnDeleteTemplateClick(int listIndex);
    void btnNewRowFromTemplateClick(int listIndex, const std::string& listLine);

    // The dialogs (created at the first use, then reused).
    TfrmRow& rowDialog();
    TfrmRowCellsStartDlg& startDialog();
    TfrmRowStatus& rowStatusDialog();
    int RowEditDlg(int uniqueNr);
    int RowStartDlg(int uniqueNr);

private:
    // The row (templates: the template) in line listIndex of its page list, as it is now (a copy
    // of its definition); nullptr when there is none.
    std::unique_ptr<TRow> listed(int listIndex, bool templates) const;
    void deleteRow(int uniqueNr);
    void saveAll();
    std::string programDir() const;

    TfrmMain& m_main;
    TMainWindowHost& m_host;
    TUiPrompts& m_prompts;
    TPlantCommands& m_plant;
    TfrmRow* m_rowDlg = nullptr;
    TfrmRowCellsStartDlg* m_startDlg = nullptr;
    TfrmRowStatus* m_rowStatus = nullptr;
};

} // namespace ui
} // namespace oxv
