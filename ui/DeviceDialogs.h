// The two small windows of the configuration dialog's hardware page: the device edit dialog
// (bridge, serial number, delays, case, master flag, and the internal settings of a data device read
// from and written to the device) and the device terminal (one typed command, the raw answer).
// What they read and write on the devices runs on an action thread (TPlantCommands) while the
// configuration dialog has paused the measurement.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace oxv {
class TPlantCommands;

namespace ui {

class TfrmDeviceEdit : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDeviceEdit(QWidget* parent = nullptr);

    // Fills the dialog for configured device n (reads a data device's settings from the device).
    void load(TPlantCommands& plant, int n);
    // What OK does: writes the settings to a data device, stores the entry's fields.
    void apply(TPlantCommands& plant, int n);
    // "Init Queue": the queue edits get 1, 1 and 0 (sent only with OK).
    void btnDev_f0Click();

    QLabel *lblDevType, *lblDevSerial, *lblDevDelayWrite, *lblDevDelayRead, *lblDevLogName, *lblDevUSBIndex,
        *lblDevHandle, *lblDev_Type;
    QLineEdit *txtDevType, *txtDevUSBIndex, *txtDevHandle, *txtDevLogName, *txtDevDelayRead,
        *txtDevDelayWrite;
    QComboBox *cbDevSerial, *cbDev_Type;
    QCheckBox* cbDevPresent;
    QTabWidget* pcDevice;
    QWidget *DataDevice, *CaseControl, *CaseDevice, *CO2Device;
    QLabel *lblDev_CaseNr_DataDevice, *lblDev_E, *lblDev_N, *lblDev_W, *lblDev_F1, *lblDev_F2, *lblDev_F3,
        *lblDev_CaseNr;
    QLineEdit *txtDev_CaseNr_DataDevice, *txtDev_E, *txtDev_N, *txtDev_W, *txtDev_F1, *txtDev_F2, *txtDev_F3,
        *txtDev_CaseNr;
    QCheckBox *cbDev_D, *cbDev_M;
    QLabel* lblDev_MasterNote; // shown when the device's master switch is not the configured one
    QPushButton *btnDev_f0, *btnOK, *btnCancel;

private:
    void localise();
    void showPageOf(int type);
};

class TfrmDeviceTerminal : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDeviceTerminal(QWidget* parent = nullptr);

    // The device the terminal talks to; the caption names it.
    void setDevice(TPlantCommands& plant, int n);
    void btnDT_SendCommandClick();

    QLineEdit *DT_Command, *DT_Result;
    QPushButton *btnDT_SendCommand, *btnDT_Cancel;

private:
    TPlantCommands* m_plant = nullptr;
    int m_device = 0;
};

} // namespace ui
} // namespace oxv
