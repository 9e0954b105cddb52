// TfrmStatus: the program information dialog (title, maker, trader, cells and CO2 option).
#pragma once

#include <QDialog>

#include <string>

class QGroupBox;
class QLabel;
class QPushButton;

namespace oxv::ui {

class TfrmStatus : public QDialog {
    Q_OBJECT
public:
    explicit TfrmStatus(QWidget* parent = nullptr);
    // Fills every field from the configuration and the language file; version is the text of
    // [General] Version (written at every start).
    void fill(const std::string& version);

private:
    QLabel* lblTitleVersion;
    QLabel* lblSubTitle;
    QGroupBox* CreatedBy;
    QGroupBox* TradedBy;
    QGroupBox* HWSW_Info;
    QLabel* lblTraderInfo[6];
    QLabel* lblNrCells;
    QLabel* lblInterfaceCardName;
    QLabel* lblCO2Option;
    QLabel* lblCO2OptionCDM;
    QLabel* lblInternalVersion;
    QPushButton* btnOK;
};

// The fixed internal version of this program.
inline constexpr const char* kInternalVersion = "2.6.4 (31.10.2023)";

} // namespace oxv::ui
