// The hardware, cell, CO2 cell, CDM and EC71 pages of the configuration dialog: grids and the
// handlers that talk to the devices and meters.
#include "ConfigDialog.h"

#include "BackgroundAction.h"

#include "ConfigGrids.h"
#include "DeviceDialogs.h"
#include "Modal.h"

#include "CdmParse.h"
#include "Cells.h"
#include "DeviceList.h"
#include "EC71.h"
#include "PlantCommands.h"

#include "Clock.h"
#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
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

// Replaces the whole content of a grid. The signals are blocked while it fills, so handlers for
// edited cells, such as CCellO2TankSetEditText, do not run for text the program puts in itself.
// Cells beyond the grid's column count are dropped; a row shorter than the grid leaves its last
// columns without an item, which text() reads as empty.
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

// Reuses the item when there is one and creates it otherwise. Unlike setRows it does not block
// signals itself, so a caller that must not set off the edit handlers puts a QSignalBlocker around
// it.
void setText(QTableWidget* g, int row, int column, const std::string& text) {
    if (QTableWidgetItem* it = g->item(row, column))
        it->setText(q(text));
    else
        g->setItem(row, column, new QTableWidgetItem(q(text)));
}

// A position that has no item yet reads as an empty string, so callers need no null check.
std::string text(const QTableWidget* g, int row, int column) {
    const QTableWidgetItem* it = g->item(row, column);
    return it ? s(it->text()) : std::string();
}

// The number of cells the cell grids show: the typed count when it is one, else none.
int cellRows(const QLineEdit* nrCells) {
    const int n = TextToInt(s(nrCells->text()));
    // A count out of range gives an empty grid, not a shortened one. Multiples of 6 are not asked
    // for here, as they are by GridCellCount: 7 typed gives seven rows in the cell grids and none
    // in the device assignment.
    return n >= 1 && n <= kMaxCells ? n : 0;
}

// The records count cells from 1, the user sees them from firstCell on: with firstCell 13, cell 5
// is shown as 17. Only the shown text is shifted; rows, records and commands keep the number
// counted from 1.
std::string cellText(int cell) {
    return IntToText(cell + config().firstCell - 1, 3);
}

} // namespace

// --- grids ---

void TfrmConfigDlg::DrawCxy() {
    // Without a device list the grid is emptied, so that no row of an earlier list can still be
    // selected for selectedDevice.
    const usb::TOXVDeviceList* devices = m_host.commands().deviceList();
    if (devices == nullptr) {
        setRows(Cxy, {});
        return;
    }
    const TConfig& cfg = config();
    // The counts come from the fields of the dialog and not from the configuration, so the grid
    // follows what is typed before OK. A case count that is not a number counts as 0 and gives no
    // case rows.
    const int cases = TextToInt(s(NrCases->text()));
    setRows(Cxy, CxyRows(*devices, s(NrCells->text()), cases == kNoInt ? 0 : cases, cfg.withCO2,
                         cfg.firstCell, cfg.firstCase, LookupText(kSection, "Cxy10", "Case#")));
}

void TfrmConfigDlg::DrawCPresentUSB() {
    const usb::TOXVDeviceList* devices = m_host.commands().deviceList();
    setRows(CPresentUSB, devices ? PresentUsbRows(*devices) : TGridRows{});
}

// Shows the stored limits. The last column starts as "-" and is filled only by btnMeasureClick, so
// drawing the grid again drops measured values and limits that were not written yet.
void TfrmConfigDlg::DrawCCellConfiguration() {
    TGridRows rows;
    const TCells& records = m_host.commands().cellRecords();
    for (int cell = 1; cell <= cellRows(NrCells); ++cell) {
        const TCell& c = records[cell];
        rows.push_back({cellText(cell), IntToText(c.AD_Lower), IntToText(c.AD_Upper), "-"});
    }
    setRows(CCellConfiguration, rows);
}

void TfrmConfigDlg::DrawCCellCO2Configuration() {
    const TConfig& cfg = config();
    // With CO2 switched on in the configuration the choice comes from the buttons of the dialog,
    // which may differ from what is in force. Otherwise the configured meter decides, and the EC71
    // goes before the CDM when both are present.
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
    // The key is built from column, row 0 and the kind of meter: column 1 is looked up as
    // "CCellCO2Configuration10", with the CDM as "CCellCO2Configuration10_CDM". The defaults apply
    // when the language has no such text.
    for (std::size_t k = 0; k < defaults.size(); ++k)
        headers << q(LookupText(
            kSection, "CCellCO2Configuration" + std::to_string(k) + "0" + (cdm ? "_CDM" : ""), defaults[k]));
    CCellCO2Configuration->setHorizontalHeaderLabels(headers);
    TGridRows rows;
    // This grid takes the number of cells from the configuration, while the other two cell grids
    // follow the typed count.
    const int n = std::min(cfg.Cells, kMaxCells);
    const TCells& records = m_host.commands().cellRecords();
    for (int cell = 1; cell <= n; ++cell) {
        const TCell& c = records[cell];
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
    const TCells& records = m_host.commands().cellRecords();
    for (int cell = 1; cell <= cellRows(NrCells); ++cell) {
        const TCell& c = records[cell];
        // The percentage is worked out from the same texts that go into columns 3 and 4, so
        // drawing and editing (CCellO2TankSetEditText) share one calculation.
        const std::string capacity = IntToText(c.O2TankMaxImp);
        const std::string used = IntToText(c.O2TankActImp);
        rows.push_back({cellText(cell), IntToText(c.O2TotalCount), DateTimeText(c.O2LastRefill), capacity,
                        used, TankPercentText(capacity, used)});
    }
    setRows(CCellO2Tank, rows);
}

// --- device lookups ---

int TfrmConfigDlg::cellOfRow(const QTableWidget* g) const {
    // Turns the selected row into a cell number: row 0 is cell 1. Gives 0 when nothing is selected
    // or the row is no valid cell; btnO2RefillClick tests for that 0 directly.
    const int r = g->currentRow();
    return r >= 0 && r < g->rowCount() && TCells::validCell(r + 1) ? r + 1 : 0;
}

bool TfrmConfigDlg::presentDevice(int cell, bool co2, int& device, int& position) const {
    return m_host.commands().presentDeviceOfCell(cell, co2, device, position);
}

// --- hardware page ---

void TfrmConfigDlg::btnRefreshClick() {
    TPlantCommands& plant = m_host.commands();
    if (plant.hasHardware()) {
        // The bus is searched again off the window (each bridge is opened and asked).
        RunInBackground(this, windowTitle(), false, [&plant](TActionProgress&) { plant.refreshBus(); });
    }
    // Drawn after the search, so the grid shows the list as refreshBus left it. Without hardware
    // the present list is simply shown again.
    DrawCPresentUSB();
}

// The device number is read back from the text of column 5 ("Dev#") of the selected row. 0 means
// no list, no selection or no configured device, and the callers then do nothing.
int TfrmConfigDlg::selectedDevice() const {
    const usb::TOXVDeviceList* devices = m_host.commands().deviceList();
    const int r = Cxy->currentRow();
    if (devices == nullptr || r < 0)
        return 0;
    return DeviceOfCxyText(*devices, text(Cxy, r, 5));
}

void TfrmConfigDlg::btnEditDeviceClick() {
    const int n = selectedDevice();
    if (n == 0)
        return;
    TPlantCommands& plant = m_host.commands();
    // The device is loaded into the dialog before it opens and written back only after it was
    // accepted. The assignment grid is then drawn again, because the edit can change what its rows
    // show.
    frmDeviceEdit->load(plant, n);
    SetDefaultButton(*frmDeviceEdit);
    if (runModal(*frmDeviceEdit) != QDialog::Accepted)
        return;
    frmDeviceEdit->apply(plant, n);
    DrawCxy();
}

void TfrmConfigDlg::btnDeviceTerminalClick() {
    const int n = selectedDevice();
    if (n == 0)
        return;
    frmDeviceTerminal->setDevice(m_host.commands(), n);
    runModal(*frmDeviceTerminal);
}

// --- cell page ---

void TfrmConfigDlg::measureInto(int column) {
    // Measures the selected cell and puts the answer into the given column: 1 is the lower limit,
    // 2 the upper, 3 the plain reading. The limits are only shown here; btnWriteLUClick takes them
    // from the grid.
    const int cell = cellOfRow(CCellConfiguration);
    int dev = 0, k = 0;
    if (!presentDevice(cell, false, dev, k))
        return;
    std::string answer;
    // The action fills a local variable by reference and the grid is set right after, so this
    // depends on RunInBackground returning only when the action has ended. The widget is touched
    // here, not inside the action.
    RunInBackground(this, windowTitle(), false,
                    [&](TActionProgress&) { answer = m_host.commands().measureAnalogue(cell); });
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
    TPlantCommands& plant = m_host.commands();
    // The smaller of the typed count and the rows drawn, because the count may have been edited
    // since the grid was filled.
    const int n = std::min(cellRows(NrCells), CCellConfiguration->rowCount());
    std::vector<int> toWrite;
    for (int cell = 1; cell <= n; ++cell) {
        TCellCalibration limits;
        limits.adLower = TextToInt(text(CCellConfiguration, cell - 1, 1));
        limits.adUpper = TextToInt(text(CCellConfiguration, cell - 1, 2));
        plant.setCellCalibration(cell, limits);
        int dev = 0, k = 0;
        // Only cells with two readable limits and a data device that is present are written to
        // hardware. The others are left out one by one, so a missing device does not hold up the
        // rest.
        if (*limits.adLower == kNoInt || *limits.adUpper == kNoInt || !presentDevice(cell, false, dev, k))
            continue;
        toWrite.push_back(cell);
    }
    if (toWrite.empty())
        return;
    // Written off the window: two settings read back and a store per cell.
    RunInBackground(this, windowTitle(), false,
                    [&](TActionProgress& progress) { plant.writeAnalogueLimits(toWrite, progress); });
}

// The CO2 counterpart of measureInto: it asks for the CO2 device of the cell and puts the reading
// into column 1 (min ADC) or 3 (max ADC).
void TfrmConfigDlg::co2Into(int column) {
    const int cell = cellOfRow(CCellCO2Configuration);
    int dev = 0, k = 0;
    if (!presentDevice(cell, true, dev, k))
        return;
    std::string answer;
    RunInBackground(this, windowTitle(), false,
                    [&](TActionProgress&) { answer = m_host.commands().readCO2Input(cell); });
    setText(CCellCO2Configuration, cell - 1, column, answer);
}

void TfrmConfigDlg::btnCO2SetLowerClick() {
    co2Into(1);
}
void TfrmConfigDlg::btnCO2SetUpperClick() {
    co2Into(3);
}

void TfrmConfigDlg::CCellO2TankSetEditText(int row, int column) {
    // Only capacity (3) and used count (4) change the percentage: 200 and 50 give 25.0. The
    // signals are blocked because writing column 5 would otherwise call this handler again.
    if (column != 3 && column != 4)
        return;
    const QSignalBlocker block(CCellO2Tank);
    setText(CCellO2Tank, row, 5, TankPercentText(text(CCellO2Tank, row, 3), text(CCellO2Tank, row, 4)));
}

void TfrmConfigDlg::btnSaveO2TankDataClick() {
    // A field that does not read as a number keeps the cell's value: the tank file must not get
    // placeholders in place of counts.
    auto whole = [](const std::string& t) {
        const int v = TextToInt(t);
        return v == kNoInt ? std::nullopt : std::optional<int>(v);
    };
    std::vector<std::pair<int, TTankFields>> tanks;
    for (int r = 0; r < CCellO2Tank->rowCount() && TCells::validCell(r + 1); ++r) {
        TTankFields f;
        f.totalCount = whole(text(CCellO2Tank, r, 1));
        const std::string date = Trim(text(CCellO2Tank, r, 2));
        const TDateTime t = DateTimeParse(date);
        // A cleared date is passed on, while text that does not parse gives 0 and leaves
        // lastRefill unset, so a typing error does not overwrite the stored date.
        if (date.empty() || t != 0)
            f.lastRefill = t;
        f.maxImp = whole(text(CCellO2Tank, r, 3));
        f.actImp = whole(text(CCellO2Tank, r, 4));
        // The rows are collected first and handed over in one call, which returns one error text
        // for all of them; empty means success.
        tanks.emplace_back(r + 1, f);
    }
    const std::string error = m_host.commands().setTankData(tanks);
    if (!error.empty())
        m_prompts.warning(this, error);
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
    // The record is changed first and the row then filled from it. Only this row is set, since
    // drawing the whole grid would throw away edits in other rows that are not saved yet.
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
    // Escapes typed into the field are turned into the characters they stand for before sending,
    // so control characters can be entered in a one-line field.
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
    // Fills the list with the cell numbers the user sees: 6 cells with firstCell 13 give 13 to 18.
    // The edit text is set separately, so the first number stands there even when the list is
    // empty.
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
    // Set only while calibrate() runs, so the rest of the dialog can tell that it must not close.
    // The call returns when the calibration is over or cancelled, and only then do the buttons
    // come back.
    m_calibrating = true;
    m_calibration->calibrate(s(EC71_Cells->currentText()));
    m_calibrating = false;
    btnEC71_Calib->setEnabled(true);
    btnOK->setEnabled(true);
    btnCancel->setEnabled(true);
}

// Only asks the running calibration to stop. The buttons that btnEC71_CalibClick switched off come
// back there, once calibrate() has returned.
void TfrmConfigDlg::btnEC71_CalibCancelClick() {
    if (m_calibration)
        m_calibration->cancel();
    btnEC71_CalibCancel->setEnabled(false);
}

} // namespace oxv::ui
