// The hardware, cell, CO2 cell, CDM and EC71 pages of the configuration dialog: grids and the
// handlers that talk to the devices and meters.
#include "ConfigDialog.h"

#include "BackgroundAction.h"

#include "ConfigGrids.h"
#include "DeviceDialogs.h"

#include "CdmParse.h"
#include "EC71.h"
#include "Oxvina.h"
#include "PlantCommands.h"

#include "Clock.h"
#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
#include "RunState.h"
#include "StringTools.h"
#include "Texts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <vector>

namespace oxv::ui {

namespace {

constexpr const char* kSection = "frmConfigDlg";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QString& t) {
    return t.toStdString();
}

void setRows(QTableWidget* g, const TGridRows& rows) {
    const QSignalBlocker block(g);
    g->clearContents();
    g->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const auto& row = rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < static_cast<int>(row.size()) && c < g->columnCount(); ++c)
            g->setItem(r, c, new QTableWidgetItem(q(row[static_cast<std::size_t>(c)])));
    }
}

void setText(QTableWidget* g, int row, int column, const std::string& text) {
    if (QTableWidgetItem* it = g->item(row, column))
        it->setText(q(text));
    else
        g->setItem(row, column, new QTableWidgetItem(q(text)));
}

std::string text(const QTableWidget* g, int row, int column) {
    const QTableWidgetItem* it = g->item(row, column);
    return it ? s(it->text()) : std::string();
}

// The number of cells the cell grids show: the typed count when it is one, else none.
int cellRows(const QLineEdit* nrCells) {
    const int n = TextToInt(s(nrCells->text()));
    return n >= 1 && n <= kMaxCells ? n : 0;
}

std::string cellText(int cell) {
    return IntToText(cell + config().firstCell - 1, 3);
}

} // namespace

// --- grids ---

void TfrmConfigDlg::DrawCxy() {
    TOxvina* hw = m_host.hardware();
    if (hw == nullptr) {
        setRows(Cxy, {});
        return;
    }
    const TConfig& cfg = config();
    const int cases = TextToInt(s(NrCases->text()));
    setRows(Cxy, CxyRows(hw->devices(), s(NrCells->text()), cases == kNoInt ? 0 : cases, cfg.withCO2,
                         cfg.firstCell, cfg.firstCase, LookupText(kSection, "Cxy10", "Case#")));
}

void TfrmConfigDlg::DrawCPresentUSB() {
    TOxvina* hw = m_host.hardware();
    setRows(CPresentUSB, hw ? PresentUsbRows(hw->devices()) : TGridRows{});
}

void TfrmConfigDlg::DrawCCellConfiguration() {
    TGridRows rows;
    for (int cell = 1; cell <= cellRows(NrCells); ++cell) {
        const TCell& c = cells()[cell];
        rows.push_back({cellText(cell), IntToText(c.AD_Lower), IntToText(c.AD_Upper), "-"});
    }
    setRows(CCellConfiguration, rows);
}

void TfrmConfigDlg::DrawCCellCO2Configuration() {
    const TConfig& cfg = config();
    const int option = cfg.withCO2 ? m_co2OptionButtons->checkedId()
                                   : (cfg.EC71_Present  ? 2
                                      : cfg.CDM_Present ? 1
                                                        : 0);
    if (option == 2)
        return; // the EC71 keeps its calibration elsewhere; the grid stays as it is
    const bool cdm = option == 1;
    QStringList headers;
    const std::vector<const char*> defaults =
        cdm ? std::vector<const char*>{"Cell#", "Cell Constant", "Resistance", "", ""}
            : std::vector<const char*>{"Cell#", "min ADC", "min LF", "max ADC", "max LF"};
    for (std::size_t k = 0; k < defaults.size(); ++k)
        headers << q(LookupText(
            kSection, "CCellCO2Configuration" + std::to_string(k) + "0" + (cdm ? "_CDM" : ""), defaults[k]));
    CCellCO2Configuration->setHorizontalHeaderLabels(headers);
    TGridRows rows;
    const int n = std::min(cfg.Cells, kMaxCells);
    for (int cell = 1; cell <= n; ++cell) {
        const TCell& c = cells()[cell];
        if (cdm)
            rows.push_back(
                {cellText(cell), RealToText(0, -4, c.CellConstant), RealToText(0, -4, c.Resistance), "", ""});
        else
            rows.push_back({cellText(cell), IntToText(c.minADC), RealToText(0, -4, c.minLF),
                            IntToText(c.maxADC), RealToText(0, -4, c.maxLF)});
    }
    setRows(CCellCO2Configuration, rows);
}

void TfrmConfigDlg::DrawCCellO2Tank() {
    TGridRows rows;
    for (int cell = 1; cell <= cellRows(NrCells); ++cell) {
        const TCell& c = cells()[cell];
        const std::string capacity = IntToText(c.O2TankMaxImp);
        const std::string used = IntToText(c.O2TankActImp);
        rows.push_back({cellText(cell), IntToText(c.O2TotalCount), DateTimeText(c.O2LastRefill), capacity,
                        used, TankPercentText(capacity, used)});
    }
    setRows(CCellO2Tank, rows);
}

// --- device lookups ---

int TfrmConfigDlg::cellOfRow(const QTableWidget* g) const {
    const int r = g->currentRow();
    return r >= 0 && r < g->rowCount() && TCells::validCell(r + 1) ? r + 1 : 0;
}

bool TfrmConfigDlg::presentDevice(int cell, bool co2, int& device, int& position) const {
    TOxvina* hw = m_host.hardware();
    if (hw == nullptr || cell == 0)
        return false;
    auto& list = hw->devices();
    device = co2 ? list.co2DeviceOfCell(cell, false) : list.dataDeviceOfCell(cell, false);
    if (device == 0 || list.device(device).iUSBDeviceList <= 0)
        return false;
    position = list.positionOfCell(device, cell);
    return position > 0;
}

// --- hardware page ---

void TfrmConfigDlg::btnRefreshClick() {
    if (TOxvina* hw = m_host.hardware()) {
        // The bus is searched again off the window (each bridge is opened and asked).
        RunInBackground(this, windowTitle(), false, [hw](TActionProgress&) {
            TDeviceAccessScope access;
            hw->devices().Close_HW();
            hw->devices().USB_Init(0);
        });
    }
    DrawCPresentUSB();
}

int TfrmConfigDlg::selectedDevice() const {
    TOxvina* hw = m_host.hardware();
    const int r = Cxy->currentRow();
    if (hw == nullptr || r < 0)
        return 0;
    return DeviceOfCxyText(hw->devices(), text(Cxy, r, 5));
}

void TfrmConfigDlg::btnEditDeviceClick() {
    const int n = selectedDevice();
    if (n == 0)
        return;
    TOxvina& hw = *m_host.hardware();
    frmDeviceEdit->load(hw, n);
    if (runModal(*frmDeviceEdit) != QDialog::Accepted)
        return;
    frmDeviceEdit->apply(hw, n);
    DrawCxy();
}

void TfrmConfigDlg::btnDeviceTerminalClick() {
    const int n = selectedDevice();
    if (n == 0)
        return;
    frmDeviceTerminal->setDevice(*m_host.hardware(), n);
    runModal(*frmDeviceTerminal);
}

// --- cell page ---

void TfrmConfigDlg::measureInto(int column) {
    const int cell = cellOfRow(CCellConfiguration);
    int dev = 0, k = 0;
    if (!presentDevice(cell, false, dev, k))
        return;
    auto& list = m_host.hardware()->devices();
    const usb::FtHandle h = list.device(dev).FTHandle.load();
    const std::string pos = IntToText(k);
    std::string answer;
    RunInBackground(this, windowTitle(), false, [&](TActionProgress&) {
        list.protocol().setConfig(h, "c" + pos, "1", false);
        answer = list.protocol().getAnswer(h, "C" + pos + "#", "C" + pos + "=");
    });
    setText(CCellConfiguration, cell - 1, column, answer);
}

void TfrmConfigDlg::btnMeasureClick() {
    measureInto(3);
}
void TfrmConfigDlg::btnSetLowerClick() {
    measureInto(1);
}
void TfrmConfigDlg::btnSetUpperClick() {
    measureInto(2);
}

void TfrmConfigDlg::btnWriteLUClick() {
    TOxvina* hw = m_host.hardware();
    const int n = std::min(cellRows(NrCells), CCellConfiguration->rowCount());
    struct Limits {
        int cell, dev, pos, lower, upper;
    };
    std::vector<Limits> toWrite;
    for (int cell = 1; cell <= n; ++cell) {
        TCell& c = cells()[cell];
        const int lower = TextToInt(text(CCellConfiguration, cell - 1, 1));
        const int upper = TextToInt(text(CCellConfiguration, cell - 1, 2));
        c.AD_Lower = lower;
        c.AD_Upper = upper;
        int dev = 0, k = 0;
        if (lower == kNoInt || upper == kNoInt || !presentDevice(cell, false, dev, k))
            continue;
        toWrite.push_back({cell, dev, k, lower, upper});
    }
    if (toWrite.empty())
        return;
    // Written off the window: two settings read back and a store per cell.
    RunInBackground(this, windowTitle(), false, [&](TActionProgress& progress) {
        auto& list = hw->devices();
        for (std::size_t i = 0; i < toWrite.size(); ++i) {
            const Limits& w = toWrite[i];
            progress.step(static_cast<int>(i) + 1, static_cast<int>(toWrite.size()));
            const usb::FtHandle h = list.device(w.dev).FTHandle.load();
            list.protocol().setConfig(h, "l" + IntToText(w.pos), IntToText(w.lower), true);
            list.protocol().setConfig(h, "u" + IntToText(w.pos), IntToText(w.upper), true);
            hw->USB_StoreConfig(w.cell);
        }
    });
}

void TfrmConfigDlg::co2Into(int column) {
    const int cell = cellOfRow(CCellCO2Configuration);
    int dev = 0, k = 0;
    if (!presentDevice(cell, true, dev, k))
        return;
    auto& list = m_host.hardware()->devices();
    const std::string pos = IntToText(k);
    const usb::FtHandle h = list.device(dev).FTHandle.load();
    std::string answer;
    RunInBackground(this, windowTitle(), false,
                    [&](TActionProgress&) { answer = list.protocol().getAnswer(h, "T" + pos + "#", "T" + pos + "="); });
    setText(CCellCO2Configuration, cell - 1, column, answer);
}

void TfrmConfigDlg::btnCO2SetLowerClick() {
    co2Into(1);
}
void TfrmConfigDlg::btnCO2SetUpperClick() {
    co2Into(3);
}

void TfrmConfigDlg::CCellO2TankSetEditText(int row, int column) {
    if (column != 3 && column != 4)
        return;
    const QSignalBlocker block(CCellO2Tank);
    setText(CCellO2Tank, row, 5, TankPercentText(text(CCellO2Tank, row, 3), text(CCellO2Tank, row, 4)));
}

void TfrmConfigDlg::btnSaveO2TankDataClick() {
    // A field that does not read as a number keeps the cell's value: the tank file must not get
    // placeholders in place of counts.
    auto whole = [](const std::string& t, int keep) {
        const int v = TextToInt(t);
        return v == kNoInt ? keep : v;
    };
    for (int r = 0; r < CCellO2Tank->rowCount() && TCells::validCell(r + 1); ++r) {
        TCell& c = cells()[r + 1];
        c.O2TotalCount = whole(text(CCellO2Tank, r, 1), c.O2TotalCount);
        const std::string date = Trim(text(CCellO2Tank, r, 2));
        const TDateTime t = DateTimeParse(date);
        if (date.empty() || t != 0)
            c.O2LastRefill = t;
        c.O2TankMaxImp = whole(text(CCellO2Tank, r, 3), c.O2TankMaxImp);
        c.O2TankActImp = whole(text(CCellO2Tank, r, 4), c.O2TankActImp);
    }
    if (TOxvina* hw = m_host.hardware())
        if (!hw->write_O2TankData())
            m_prompts.warning(this, "Runtime Error writing to file [" + hw->tankFile() + "] .");
}

void TfrmConfigDlg::btnO2RefillClick() {
    const int cell = cellOfRow(CCellO2Tank);
    if (cell == 0)
        return;
    const std::string question =
        FormatText("frmCellStatus", "O2TankRefill_Confirm", "Refill O2 Tank of cell %s",
                   IntToText(cell + config().firstCell - 1));
    if (m_prompts.question(this, question, false) != TAnswer::Yes)
        return;
    TPlantCommands& plant = m_host.commands();
    plant.refillTank(cell);
    const TCell& c = plant.cellRecords()[cell];
    const QSignalBlocker block(CCellO2Tank);
    setText(CCellO2Tank, cell - 1, 2, DateTimeText(c.O2LastRefill));
    setText(CCellO2Tank, cell - 1, 3, IntToText(c.O2TankMaxImp));
    setText(CCellO2Tank, cell - 1, 4, "0");
    setText(CCellO2Tank, cell - 1, 5, RealToText(0, 1, 0.0));
}

// --- CDM page ---

void TfrmConfigDlg::cdmTest(QLineEdit* command) {
    const std::string text = DecodeEscapes(s(command->text()));
    std::string answer;
    // Off the window: the meter answers after a second.
    RunInBackground(this, windowTitle(), false,
                    [&](TActionProgress&) { answer = m_host.commands().cdmCommand(text); });
    txtCDM_Output->setPlainText(q(CDM_AnswerText(answer)));
}

void TfrmConfigDlg::btn_CDM_InitClick() {
    cdmTest(cdm_cmd_Init);
}
void TfrmConfigDlg::btn_CDM_CloseClick() {
    cdmTest(cdm_cmd_Close);
}
void TfrmConfigDlg::btn_CDM_SampleClick() {
    cdmTest(cdm_cmd_Sample);
}
void TfrmConfigDlg::btn_CDM_ReadDisplayClick() {
    cdmTest(cdm_cmd_ReadDisplay);
}

// --- EC71 page ---

void TfrmConfigDlg::ConfigPagesEnter() {
    const TConfig& cfg = config();
    EC71_Cells->clear();
    for (int cell = 1; cell <= std::min(cfg.Cells, kMaxCells); ++cell)
        EC71_Cells->addItem(q(IntToText(cell + cfg.firstCell - 1)));
    EC71_Cells->setCurrentIndex(EC71_Cells->count() > 0 ? 0 : -1);
    EC71_Cells->setEditText(q(IntToText(cfg.firstCell)));
}

void TfrmConfigDlg::btnEC71_CalibClick() {
    if (!m_calibration)
        return; // made when the dialog opens, with the settings in force then
    // Only one calibration at a time, and the dialog stays open while it waits for the meter.
    btnEC71_Calib->setEnabled(false);
    btnOK->setEnabled(false);
    btnCancel->setEnabled(false);
    m_calibrating = true;
    m_calibration->calibrate(s(EC71_Cells->currentText()));
    m_calibrating = false;
    btnEC71_Calib->setEnabled(true);
    btnOK->setEnabled(true);
    btnCancel->setEnabled(true);
}

void TfrmConfigDlg::btnEC71_CalibCancelClick() {
    if (m_calibration)
        m_calibration->cancel();
    btnEC71_CalibCancel->setEnabled(false);
}

} // namespace oxv::ui
