// TfrmConfigDlg: the configuration dialog. Opening asks for the configuration password, pauses the
// measurement and fills the pages; OK checks the entries, applies them to the settings, cells and
// devices and asks whether to save the configuration file; OK or Cancel then resume the measurement.
// The hardware and cell pages talk to the devices (measure, limits, device edit, terminal) through
// the commands of TPlantCommands on an action thread; the EC71 page runs a meter calibration on the
// window's thread (it asks the operator in between). All of it while measuring is paused.
#pragma once

#include "EC71Calibration.h"
#include "MainWindowHost.h"
#include "Notifier.h"
#include "Prompts.h"

#include <QDialog>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace oxv::ui {

class TfrmDeviceEdit;
class TfrmDeviceTerminal;

class TfrmConfigDlg : public QDialog {
    Q_OBJECT
public:
    TfrmConfigDlg(TMainWindowHost& host, TUiPrompts& prompts, QWidget* parent = nullptr);
    ~TfrmConfigDlg() override;

    // MenuCmd_File_ConfigClick: open, run modally, apply, resume.
    void Execute();
    // The steps of Execute (tests drive them one by one). Open: false when the password was refused
    // (nothing paused, nothing shown).
    bool Open();
    // After the modal run: applies and asks to save when closed with OK, then resumes.
    void Finish();
    // Closed with OK and the checks passed.
    bool acceptedWithOK() const { return m_closedWithOK; }

    // Runs a dialog modally; tests replace it to work the dialog and answer with OK or Cancel.
    std::function<int(QDialog&)> runModal;

    // Handlers.
    void btnOKClick();
    void btnCancelClick();
    bool FormCloseQuery();
    void NrCellsExit();
    void MasterPwdChange();
    void btnDataRootSelectClick();
    void CO2_OptionClick();
    void cfgLiveSignalTimer();
    void btnRefreshClick();
    void btnMeasureClick();
    void btnSetLowerClick();
    void btnSetUpperClick();
    void btnWriteLUClick();
    void btnCO2SetLowerClick();
    void btnCO2SetUpperClick();
    void CCellO2TankSetEditText(int row, int column);
    void btnSaveO2TankDataClick();
    void btnO2RefillClick();
    void btn_CDM_InitClick();
    void btn_CDM_CloseClick();
    void btn_CDM_SampleClick();
    void btn_CDM_ReadDisplayClick();
    void ConfigPagesEnter();
    void btnEC71_CalibClick();
    void btnEC71_CalibCancelClick();
    void btnEditDeviceClick();
    void btnDeviceTerminalClick();
    // "Send test" of a channel on the Notifications page: sends on a thread of its own with the
    // settings as they stand on the page; the result appears beside the button when it arrives.
    void btnNotifyTestClick(TNotifyChannelKind kind);
    // The page's notification settings with the secrets (typed, else stored, unless removed);
    // warning: why the stored secrets could not be read.
    TNotifySettings notifySettingsOfPage(std::string& warning) const;

    // Grid builders.
    void DrawCxy();
    void DrawCPresentUSB();
    void DrawCCellConfiguration();
    void DrawCCellCO2Configuration();
    void DrawCCellO2Tank();

    TfrmDeviceEdit* deviceEdit() const { return frmDeviceEdit; }
    TfrmDeviceTerminal* deviceTerminal() const { return frmDeviceTerminal; }

    // Controls (named as in the language file).
    QTabWidget* ConfigPages;
    QWidget *Hardware, *CellConfig, *CO2CellConfig, *CDMConfiguration, *EC71Configuration, *Passwords, *Misc;
    QLineEdit *NrCells, *NrCases, *FT_BaudRate;
    QTableWidget *Cxy, *CPresentUSB, *CCellConfiguration, *CCellO2Tank, *CCellCO2Configuration;
    QPushButton *btnRefresh, *btnEditDevice, *btnDeviceTerminal;
    QPushButton *btnMeasure, *btnSetLower, *btnSetUpper, *btnWriteLU, *btnO2Refill, *btnSaveO2TankData;
    QPushButton *btnCO2SetLower, *btnCO2SetUpper;
    QGroupBox* CO2_Option;
    QButtonGroup* m_co2OptionButtons;
    QLineEdit *cdm_COMx, *cdm_cmd_Init, *cdm_cmd_Close, *cdm_cmd_Sample, *cdm_cmd_ReadDisplay;
    QPushButton *btn_CDM_Init, *btn_CDM_Close, *btn_CDM_Sample, *btn_CDM_ReadDisplay;
    QLineEdit *cdm_ReadDisplay_Retries, *cdm_mmTimerInt, *cdm_mux_Sample_Delay,
        *cdm_mux_Sample_ReadDisplay_Delay, *cdm_mux_ReadDisplay_Read_Delay, *cdm_mux_Read_Delay,
        *cdm_mux_Loop_Duration;
    QPlainTextEdit* txtCDM_Output;
    QCheckBox* EC71_Present;
    std::array<QLineEdit*, 3> ec71_COMx{}, EC71_firstCell{}, EC71_lastCell{}, EC71_CalibrationValue{};
    QLineEdit *EC71_mmTimerInt, *EC71_setMUX_Start_Delay, *EC71_mux_Sample_Delay, *EC71_mux_Sample_Read_Delay,
        *EC71_mux_Read_Delay, *EC71_maxReadData, *EC71_mux_Loop_Duration, *EC71_nCals, *EC71_CalibrationUnit,
        *LF2CO2_const1;
    QLabel* lblEC71_CalibrationValue3;
    QComboBox* EC71_Cells;
    QPushButton *btnEC71_Calib, *btnEC71_CalibCancel;
    QLabel* lblEC71_CalibrationMsg;
    QLineEdit *QuitPwd, *ConfigPwd, *MasterPwd, *confirmQuitPwd, *confirmConfigPwd, *confirmMasterPwd;
    QLineEdit* DataRoot;
    QPushButton* btnDataRootSelect;
    QCheckBox *DecimalComma, *ConfirmExit;
    QLineEdit *csvStrDelim, *csvColSep, *csvfValue, *prtLeftMargin, *prtTopMargin, *prtfValue;
    QLabel* lblgoCO2;
    QLineEdit *goCntYMin, *goCntYMax, *goCntYDelta, *goO2YMin, *goO2YMax, *goO2YDelta, *goCO2YMin, *goCO2YMax,
        *goCO2YDelta, *goCnt_yText, *goO2_yText, *goCO2_yText;
    QComboBox *Row_Mode, *Row_SIDuration, *Row_SIInterval;
    QLineEdit *Row_Duration, *Row_Interval, *Row_Tact;
    QCheckBox *Row_ZeroNeeded, *Row_withCO2;
    QCheckBox *bDebug, *bDebug_FT, *bDebug_Sync, *bDebug_Rows, *bDebug_Cells, *bDebug_USB, *bDebug_USB_Data,
        *bDebug_Print, *bDebug_Display, *bDebug_RS232, *bDisplay_mA;
    QWidget* Notifications;
    QCheckBox *NotifyDesktop, *SmtpStartTLS, *SmtpPasswordRemove, *WebhookTokenRemove;
    QLineEdit *SmtpUrl, *SmtpUser, *SmtpPassword, *SmtpCaFile, *MailFrom, *MailTo, *WebhookUrl, *WebhookToken,
        *NotifyRateLimit, *NotifyRetries, *NotifyRetryDelay;
    QPushButton *btnTestDesktop, *btnTestMail, *btnTestWebhook;
    QLabel *lblTestDesktop, *lblTestMail, *lblTestWebhook;
    QPushButton *btnOK, *btnCancel;
    QTimer* cfgLiveSignal;

protected:
    void done(int r) override;
    void reject() override;

private:
    class CalibrationPanel;

    QWidget* buildHardwarePage();
    QWidget* buildCellPage();
    QWidget* buildCO2CellPage();
    QWidget* buildCDMPage();
    QWidget* buildEC71Page();
    QWidget* buildPasswordPage();
    QWidget* buildMiscPage();
    QWidget* buildNotifyPage();
    void fillNotifyPage();
    bool checkNotifyPage();
    void applyNotifyPage();
    std::string notifySecretsFile() const; // empty without a home directory
    void sendTestDone(TNotifyChannelKind kind, int generation, bool ok, const std::string& error);
    void joinSendTests();
    void translate();
    void fill();
    void fillCDMPage();
    void fillEC71Page();
    void apply();
    void resume();
    void copyADLimitsToCells();
    void relaysOffWithEC71();
    // The cell of the grid's current row (physical number), 0 when none.
    int cellOfRow(const QTableWidget* grid) const;
    // Present data/CO2 device of a physical cell and the cell's position on it; false when none.
    bool presentDevice(int cell, bool co2, int& device, int& position) const;
    // c<k>=1, then the answer to C<k># of the selected cell, into the column of CCellConfiguration.
    void measureInto(int column);
    void co2Into(int column);
    void cdmTest(QLineEdit* command);
    int selectedDevice() const;
    bool failField(QWidget* field, const std::string& message);

    TMainWindowHost& m_host;
    TUiPrompts& m_prompts;
    bool m_okPressed = false;
    bool m_filling = false;
    bool m_closedWithOK = false;
    bool m_open = false;
    bool m_calibrating = false; // a calibration waits for the meter (events are served meanwhile)
    // The master password typed into MasterPwd that the old master password was asked for.
    std::string m_masterConfirmedFor;
    std::unique_ptr<CalibrationPanel> m_calibrationPanel;
    std::unique_ptr<TEC71Calibration> m_calibration;
    TfrmDeviceEdit* frmDeviceEdit;
    TfrmDeviceTerminal* frmDeviceTerminal;
    // The notification settings applied without saving the configuration file (secrets left out).
    std::optional<TNotifySettings> m_notifyApplied;
    // One "Send test" per channel kind. GUI thread only; the thread reports by a queued call, and
    // the destructor waits for it, so the dialog is there to take the result.
    struct TSendTest {
        std::thread thread;
        int generation = 0; // results of an older generation are not shown
        bool running = false;
    };
    std::array<TSendTest, 3> m_sendTests;
};

} // namespace oxv::ui
