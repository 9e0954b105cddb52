/*
 * Builds and fills the modal program information dialog. The constructor creates the widgets once,
 * with their object names and English default texts, and leaves the labels that depend on the
 * configuration empty. fill then writes the configured values and the texts of the language file
 * into the same widgets, so it has to run before the dialog is shown. It creates nothing and can
 * be called again after the configuration or the language has changed.
 */
#include "StatusDialog.h"

#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"
#include "Texts.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace oxv::ui {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The parent widget owns the label and deletes it. The object name is what findChild and style
// sheet selectors go by.
QLabel* named(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}
} // namespace

TfrmStatus::TfrmStatus(QWidget* parent) : QDialog(parent) {
    setObjectName("frmStatus");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    top->addWidget(icon);
    auto* titles = new QVBoxLayout;
    lblTitleVersion = named("lblTitleVersion", QString(), this);
    QFont f = lblTitleVersion->font();
    // Scales the default size instead of setting a fixed one: 10 pt becomes 16 pt.
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setBold(true);
    f.setItalic(true);
    f.setUnderline(true);
    lblTitleVersion->setFont(f);
    lblTitleVersion->setStyleSheet("color: grey");
    lblSubTitle = named("lblSubTitle", QString(), this);
    titles->addWidget(lblTitleVersion);
    titles->addWidget(lblSubTitle);
    // The stretch of 1 gives spare width to the titles, not to the icon.
    top->addLayout(titles, 1);
    layout->addLayout(top);

    auto* groups = new QHBoxLayout;
    CreatedBy = new QGroupBox("Created by", this);
    CreatedBy->setObjectName("CreatedBy");
    auto* created = new QVBoxLayout(CreatedBy);
    // The empty texts bring this group to six lines, as many as the trader group beside it. fill
    // changes the group's title but not these lines.
    for (const char* line : {"Oxvina for Linux", "The Oxvina developers", "", "", "", ""})
        created->addWidget(new QLabel(line, CreatedBy));
    TradedBy = new QGroupBox("Traded by", this);
    TradedBy->setObjectName("TradedBy");
    auto* traded = new QVBoxLayout(TradedBy);
    for (int k = 0; k < 6; ++k) {
        lblTraderInfo[k] = new QLabel(TradedBy);
        // Object names count from 1 while the array counts from 0: lblTraderInfo[0] is named
        // "lblTraderInfo1".
        lblTraderInfo[k]->setObjectName(QString("lblTraderInfo%1").arg(k + 1));
        traded->addWidget(lblTraderInfo[k]);
    }
    groups->addWidget(CreatedBy);
    groups->addWidget(TradedBy);
    layout->addLayout(groups);

    HWSW_Info = new QGroupBox("Program information", this);
    HWSW_Info->setObjectName("HWSW_Info");
    auto* info = new QVBoxLayout(HWSW_Info);
    lblNrCells = named("lblNrCells", QString(), HWSW_Info);
    // A fixed text that fill does not touch; it is not read from a connected device.
    lblInterfaceCardName = named("lblInterfaceCardName", "FT232R USB UART", HWSW_Info);
    lblCO2Option = named("lblCO2Option", QString(), HWSW_Info);
    lblCO2OptionCDM = named("lblCO2OptionCDM", QString(), HWSW_Info);
    for (QLabel* l : {lblNrCells, lblInterfaceCardName, lblCO2Option, lblCO2OptionCDM})
        info->addWidget(l);
    layout->addWidget(HWSW_Info);

    auto* bottom = new QHBoxLayout;
    lblInternalVersion = named("lblInternalVersion", kInternalVersion, this);
    bottom->addWidget(lblInternalVersion);
    bottom->addStretch(1);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(btnOK);
    layout->addLayout(bottom);
    // Ties the dialog to its size hint: it grows or shrinks with the texts that fill sets, and the
    // user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmStatus::fill(const std::string& version) {
    const TConfig& cfg = config();
    setWindowTitle(q(LookupText("frmStatus", "DefaultTitle", "Oxvina status information")));
    lblTitleVersion->setText(q(cfg.Title + " - " + version));
    lblSubTitle->setText(q(cfg.SubTitle));
    // Reads entries 0 to 5 of TraderInfo, one for each label made in the constructor.
    for (int k = 0; k < 6; ++k)
        lblTraderInfo[k]->setText(q(cfg.TraderInfo[static_cast<std::size_t>(k)]));
    lblInternalVersion->setText(kInternalVersion);
    CreatedBy->setTitle(q(LookupText("frmStatus", "CreatedBy", "Created by")));
    TradedBy->setTitle(q(LookupText("frmStatus", "TradedBy", "Traded by")));
    HWSW_Info->setTitle(q(LookupText("frmStatus", "HWSW_Info", "Program information")));
    lblNrCells->setText(q(FormatText("frmStatus", "lblNrCells", "Nr. of cells: %s", IntToText(cfg.Cells))));
    if (cfg.withCO2) {
        lblCO2Option->setText(q(LookupText("frmStatus", "lblCO2Option", "CO2-Option")));
        // The order decides when both devices are configured: CDM is named before EC71, and USB/AD
        // is what remains when neither is present.
        lblCO2OptionCDM->setText(q(cfg.CDM_Present ? LookupText("frmStatus", "CO2DeviceCDM", "CDM-Device")
                                   : cfg.EC71_Present
                                       ? LookupText("frmStatus", "CO2DeviceEC71", "EC71-Device")
                                       : LookupText("frmStatus", "CO2DeviceUSB", "USB/AD-Device")));
    } else {
        // Emptied rather than skipped, so that texts of an earlier fill with the CO2 option do not
        // stay. The labels themselves remain in the layout.
        lblCO2Option->clear();
        lblCO2OptionCDM->clear();
    }
    btnOK->setText(q(LookupText("*", "btnOK", "OK")));
}

} // namespace oxv::ui
