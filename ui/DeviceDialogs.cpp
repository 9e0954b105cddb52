/*
 * Edits the settings of a configured device and sends typed commands to one, both through
 * TPlantCommands. In the edit dialog load() has to run before apply(): it translates the captions,
 * copies the entry of device n into the fields and asks a data device for its own settings.
 * Closing the dialog stores nothing; apply() checks the serial number, sends the settings and then
 * stores the entry. The terminal keeps the plant and device number from setDevice() and looks the
 * device up again when sending. Device access runs in RunInBackground() jobs that work on copies
 * instead of widgets.
 */
#include "DeviceDialogs.h"

#include "BackgroundAction.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <utility>
#include <vector>

#include "DeviceList.h"
#include "PlantCommands.h"

#include "Clock.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace oxv::ui {

namespace {

constexpr const char* kEditSection = "frmDeviceEdit";
constexpr const char* kTerminalSection = "frmDeviceTerminal";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QString& t) {
    return t.toStdString();
}

template <class W> W* named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const char* caption) {
    return named(new QLabel(caption, parent), name);
}

QLineEdit* edit(QWidget* parent, const char* name, bool readOnly = false) {
    auto* e = named(new QLineEdit(parent), name);
    e->setReadOnly(readOnly);
    return e;
}

// The whole number in text, or keep when the text is none (or below minimum).
int wholeOr(const QString& text, int keep, int minimum, int maximum = INT_MAX) {
    // TextToInt() answers kNoInt when it finds no number. A value outside the limits is dropped,
    // not clamped: with keep 20 and limits 0 to 100, "35" gives 35, while "abc", "-5" and "250"
    // give 20.
    const int v = TextToInt(s(text));
    return v == kNoInt || v < minimum || v > maximum ? keep : v;
}

} // namespace

// Builds the widgets; the device fields are filled by load(). The object names matter, because
// localise() uses them as keys into the language texts and the captions given here as defaults.
TfrmDeviceEdit::TfrmDeviceEdit(QWidget* parent) : QDialog(parent) {
    setObjectName("frmDeviceEdit");
    setWindowTitle(q(LookupText(kEditSection, "DefaultTitle", "Edit Device")));
    auto* form = new QFormLayout;
    lblDevType = label(this, "lblDevType", "Type");
    txtDevType = edit(this, "txtDevType", true);
    lblDevSerial = label(this, "lblDevSerial", "Serial-Nr.");
    cbDevSerial = named(new QComboBox(this), "cbDevSerial");
    cbDevSerial->setEditable(true);
    lblDevDelayWrite = label(this, "lblDevDelayWrite", "Delay Write (ms)");
    txtDevDelayWrite = edit(this, "txtDevDelayWrite");
    lblDevDelayRead = label(this, "lblDevDelayRead", "Delay Read (ms)");
    txtDevDelayRead = edit(this, "txtDevDelayRead");
    lblDevLogName = label(this, "lblDevLogName", "Description");
    txtDevLogName = edit(this, "txtDevLogName", true);
    lblDevUSBIndex = label(this, "lblDevUSBIndex", "USB-Index");
    txtDevUSBIndex = edit(this, "txtDevUSBIndex", true);
    lblDevHandle = label(this, "lblDevHandle", "USB-Handle");
    txtDevHandle = edit(this, "txtDevHandle", true);
    cbDevPresent = named(new QCheckBox("Device present", this), "cbDevPresent");
    cbDevPresent->setEnabled(false);
    lblDev_Type = label(this, "lblDev_Type", "Device Type");
    cbDev_Type = named(new QComboBox(this), "cbDev_Type");
    form->addRow(lblDevType, txtDevType);
    form->addRow(lblDevSerial, cbDevSerial);
    form->addRow(lblDevDelayWrite, txtDevDelayWrite);
    form->addRow(lblDevDelayRead, txtDevDelayRead);
    form->addRow(lblDevLogName, txtDevLogName);
    form->addRow(lblDevUSBIndex, txtDevUSBIndex);
    form->addRow(lblDevHandle, txtDevHandle);
    form->addRow(QString(), cbDevPresent);
    form->addRow(lblDev_Type, cbDev_Type);

    pcDevice = named(new QTabWidget(this), "pcDevice");
    // The pages are made without a parent because addTab() below hands them to the tab widget,
    // which then owns them.
    DataDevice = named(new QWidget, "DataDevice");
    auto* data = new QFormLayout(DataDevice);
    lblDev_CaseNr_DataDevice = label(DataDevice, "lblDev_CaseNr_DataDevice", "Case number");
    txtDev_CaseNr_DataDevice = edit(DataDevice, "txtDev_CaseNr_DataDevice");
    lblDev_E = label(DataDevice, "lblDev_E", "Manometer Check Count (e)");
    txtDev_E = edit(DataDevice, "txtDev_E");
    lblDev_N = label(DataDevice, "lblDev_N", "ADC Loop Count (n)");
    txtDev_N = edit(DataDevice, "txtDev_N");
    lblDev_W = label(DataDevice, "lblDev_W", "AutoReset Value Minutes)   (w)");
    txtDev_W = edit(DataDevice, "txtDev_W");
    cbDev_D = named(new QCheckBox("Debugging (d)", DataDevice), "cbDev_D");
    cbDev_M = named(new QCheckBox("Master  (m)", DataDevice), "cbDev_M");
    lblDev_MasterNote = named(new QLabel(DataDevice), "lblDev_MasterNote");
    lblDev_MasterNote->setWordWrap(true);
    lblDev_MasterNote->hide();
    lblDev_F1 = label(DataDevice, "lblDev_F1", "Queue first RAM-Addr  (f1)");
    txtDev_F1 = edit(DataDevice, "txtDev_F1", true);
    lblDev_F2 = label(DataDevice, "lblDev_F2", "Queue next entry RAM-Addr  (f2)");
    txtDev_F2 = edit(DataDevice, "txtDev_F2", true);
    lblDev_F3 = label(DataDevice, "lblDev_F3", "Queue Entries Count  (f3)");
    txtDev_F3 = edit(DataDevice, "txtDev_F3", true);
    btnDev_f0 = named(new QPushButton("Init Queue", DataDevice), "btnDev_f0");
    data->addRow(lblDev_CaseNr_DataDevice, txtDev_CaseNr_DataDevice);
    data->addRow(lblDev_E, txtDev_E);
    data->addRow(lblDev_N, txtDev_N);
    data->addRow(lblDev_W, txtDev_W);
    data->addRow(QString(), cbDev_D);
    data->addRow(QString(), cbDev_M);
    data->addRow(QString(), lblDev_MasterNote);
    data->addRow(lblDev_F1, txtDev_F1);
    data->addRow(lblDev_F2, txtDev_F2);
    data->addRow(lblDev_F3, txtDev_F3);
    data->addRow(QString(), btnDev_f0);
    CaseControl = named(new QWidget, "CaseControl");
    CaseDevice = named(new QWidget, "CaseDevice");
    auto* caseForm = new QFormLayout(CaseDevice);
    lblDev_CaseNr = label(CaseDevice, "lblDev_CaseNr", "Case number");
    txtDev_CaseNr = edit(CaseDevice, "txtDev_CaseNr");
    caseForm->addRow(lblDev_CaseNr, txtDev_CaseNr);
    CO2Device = named(new QWidget, "CO2Device");
    pcDevice->addTab(DataDevice, "DataDevice");
    pcDevice->addTab(CaseControl, "CaseControl");
    pcDevice->addTab(CaseDevice, "CaseDevice");
    pcDevice->addTab(CO2Device, "CO2Device");
    // Tab 1 is CaseControl. showPageOf() does not choose that page for a type, so it stays hidden
    // after load() as well.
    pcDevice->setTabVisible(1, false);

    btnOK = named(new QPushButton("OK", this), "btnOK");
    btnOK->setDefault(true);
    btnCancel = named(new QPushButton("Cancel", this), "btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(pcDevice);
    top->addLayout(buttons);

    // Accepting ends the dialog and stores nothing by itself; the values reach the device and the
    // entry when apply() is called.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnDev_f0, &QPushButton::clicked, this, &TfrmDeviceEdit::btnDev_f0Click);
}

// Runs again with each load() of a valid device. The default passed for a label or button is the
// text it shows now, so a key without a translation keeps its present caption.
void TfrmDeviceEdit::localise() {
    auto tl = [](QLabel* l) { l->setText(q(LookupText(kEditSection, s(l->objectName()), s(l->text())))); };
    auto tb = [](auto* b) { b->setText(q(LookupText(kEditSection, s(b->objectName()), s(b->text())))); };
    for (QLabel* l : {lblDevType, lblDevSerial, lblDevDelayWrite, lblDevDelayRead, lblDevLogName,
                      lblDevUSBIndex, lblDevHandle, lblDev_Type, lblDev_CaseNr_DataDevice, lblDev_E, lblDev_N,
                      lblDev_W, lblDev_F1, lblDev_F2, lblDev_F3, lblDev_CaseNr})
        tl(l);
    tb(cbDevPresent);
    tb(cbDev_D);
    tb(cbDev_M);
    tb(btnDev_f0);
    tb(btnOK);
    tb(btnCancel);
    for (int i = 0; i < pcDevice->count(); ++i) {
        QWidget* page = pcDevice->widget(i);
        pcDevice->setTabText(i, q(LookupText(kEditSection, s(page->objectName()), s(page->objectName()))));
    }

    // The position in this list is the device type minus one, and apply() looks for "[1]" in the
    // chosen text, so translated names must keep both the order and that mark.
    QStringList types{"Data Device  [1]", "Case Control  [2]", "CO2 Device   [3]"};
    const std::string entry = LookupText(kEditSection, "cbDev_Type", "");
    if (!entry.empty()) {
        std::string rest = entry;
        for (int i = 0; i < 3; ++i)
            types[i] = q(Trim(Token(rest, "|")));
    }
    // Emptied first because a later load() comes here again and would otherwise add the names a
    // second time.
    cbDev_Type->clear();
    cbDev_Type->addItems(types);
}

// Leaves one tab visible. A type that is neither data nor case gets the CO2 page, an unknown
// number included.
void TfrmDeviceEdit::showPageOf(int type) {
    QWidget* page = type == usb::dtData ? DataDevice : type == usb::dtCase ? CaseDevice : CO2Device;
    for (int i = 0; i < pcDevice->count(); ++i)
        pcDevice->setTabVisible(i, pcDevice->widget(i) == page);
    pcDevice->setCurrentWidget(page);
}

// The order matters: localise() rebuilds the type list, so it must run before an index is chosen
// in it. The stored entry is shown first, the answers of a data device last. With no device list
// or an invalid n the dialog keeps what it showed before.
void TfrmDeviceEdit::load(TPlantCommands& plant, int n) {
    const usb::TOXVDeviceList* devices = plant.deviceList();
    if (devices == nullptr || !devices->validDevice(n))
        return;
    const usb::TOXVDeviceList& list = *devices;
    localise();
    const usb::TOXVDeviceListEntry& d = list.device(n);
    // Types 1 to 3 map to indexes 0 to 2, so type 2 selects the second name. Another number
    // selects nothing; the current text is then empty and apply() finds no "[1]" in it.
    cbDev_Type->setCurrentIndex(d.Type >= 1 && d.Type <= 3 ? d.Type - 1 : -1);
    txtDev_CaseNr->setText(q(IntToText(d.Case)));
    showPageOf(d.Type);

    // Bridge fields only for a device found on the bus; otherwise they stay empty, while the serial
    // box keeps the device's own number so that OK does not lose it.
    txtDevType->clear();
    txtDevUSBIndex->clear();
    cbDevSerial->clear();
    if (d.iUSBDeviceList > 0) {
        txtDevType->setText(q(list.usbEntry(d.iUSBDeviceList).Description));
        txtDevUSBIndex->setText(q(IntToText(d.iUSBDeviceList)));
        for (int k = 1; k <= list.nUSBDevices(); ++k)
            cbDevSerial->addItem(q(list.usbEntry(k).SerialNr));
    }
    // Set after the items were added, because the first item put into an empty combo box becomes
    // current and replaces the text.
    cbDevSerial->setEditText(q(d.SerialNr));

    txtDevDelayRead->setText(q(IntToText(d.DelayInFT_Read)));
    txtDevDelayWrite->setText(q(IntToText(d.DelayInFT_Write)));
    txtDevHandle->setText(q(IntToText(static_cast<int>(d.FTHandle.load()))));
    txtDevLogName->setText(q(d.logName + "  (" + d.AppName + ")"));
    cbDevPresent->setChecked(d.online);
    txtDev_CaseNr_DataDevice->setText(q(IntToText(d.Case)));

    if (d.Type == usb::dtData) {
        // Asked off the window (eight answers, each after the device's delays).
        std::map<std::string, std::string> a;
        // The job fills a by reference and a is read right after the call, which therefore must
        // not return before the job has ended.
        RunInBackground(this, windowTitle(), false,
                        [&](TActionProgress&) { a = plant.readDeviceSettings(n); });
        // Indexing the map with a missing key yields an empty string, so a setting without an
        // answer shows as an empty field.
        txtDev_E->setText(q(a["E"]));
        txtDev_N->setText(q(a["N"]));
        txtDev_W->setText(q(a["W"]));
        cbDev_D->setChecked(a["D"] == "1");
        // No answer keeps the configured switch (OK must not turn it off); an answer that differs
        // from the configuration is shown, and said.
        const bool answered = a["M"] == "0" || a["M"] == "1";
        cbDev_M->setChecked(answered ? a["M"] == "1" : d.Master);
        // With the configured switch off, an answer "1" ticks the box and shows the note; an
        // answer "0" or none leaves the box unticked and the note hidden.
        lblDev_MasterNote->setVisible(answered && (a["M"] == "1") != d.Master);
        lblDev_MasterNote->setText(
            q(FormatText(kEditSection, "MasterDiffers",
                         "The device reports Master=%s, the configuration says %s; OK stores "
                         "what the box shows.",
                         a["M"], d.Master ? "1" : "0")));
        txtDev_F1->setText(q(a["F1"]));
        txtDev_F2->setText(q(a["F2"]));
        txtDev_F3->setText(q(a["F3"]));
    } else {
        // Nothing of a data device is shown or kept for the other types.
        for (QLineEdit* e : {txtDev_E, txtDev_N, txtDev_W, txtDev_F1, txtDev_F2, txtDev_F3})
            e->clear();
        cbDev_D->setChecked(false);
        cbDev_M->setChecked(false);
        lblDev_MasterNote->hide();
    }
}

// Changes the three edits and nothing else; apply() later passes them on as f1, f2 and f3. The
// user cannot type into them, as they are read-only.
void TfrmDeviceEdit::btnDev_f0Click() {
    txtDev_F1->setText("1");
    txtDev_F2->setText("1");
    txtDev_F3->setText("0");
}

// The checks come before any effect: a refused serial number leaves both device and entry as they
// were. Then the device settings are written, and the entry is stored last, in one call. The
// chosen type is not among the stored fields; it just helps decide whether the settings go to the
// device.
void TfrmDeviceEdit::apply(TPlantCommands& plant, int n) {
    const usb::TOXVDeviceList* devices = plant.deviceList();
    if (devices == nullptr || !devices->validDevice(n))
        return;
    const usb::TOXVDeviceListEntry& d = devices->device(n);
    // FTDI serial numbers are letters and digits (the demo's "OXV12D01" as much as a bridge's
    // "A9007KXH"); anything else is refused without a word, as a non-number is.
    const std::string serial = s(cbDevSerial->currentText());
    // The cast is needed because isalnum() is undefined for negative char values, which the bytes
    // of an umlaut can be. "FT-12" fails on its hyphen; an empty text passes, since all_of() holds
    // for an empty range.
    if (!std::all_of(serial.begin(), serial.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return;
    // The settings of a data device go only to a data device, whatever the type list says.
    const bool toDevice = cbDev_Type->currentText().contains("[1]") && d.Type == usb::dtData;
    // Written off the window: seven settings read back, the master switch and its pause.
    const std::vector<std::pair<std::string, std::string>> settings{
        {"e", s(txtDev_E->text())},   {"n", s(txtDev_N->text())},
        {"w", s(txtDev_W->text())},   {"d", cbDev_D->isChecked() ? "1" : "0"},
        {"f1", s(txtDev_F1->text())}, {"f2", s(txtDev_F2->text())},
        {"f3", s(txtDev_F3->text())}};
    // Read before the job starts, like the settings above, because widgets may be used on the
    // window's thread only.
    const bool master = cbDev_M->isChecked();
    // Also called for the other device types, with toDevice false. The job refers to locals of
    // this function and has to end before the call returns.
    RunInBackground(this, windowTitle(), false,
                    [&](TActionProgress&) { plant.writeDeviceSettings(n, settings, master, toDevice); });
    TDeviceEntryFields fields;
    // For other types the master field stays as TDeviceEntryFields creates it, because load()
    // unticked the box without regard to the entry.
    if (d.Type == usb::dtData)
        fields.master = cbDev_M->isChecked();
    // A case-control device shows its case number on its own page; that is the field to take.
    const QLineEdit* caseField = d.Type == usb::dtCase ? txtDev_CaseNr : txtDev_CaseNr_DataDevice;
    // A text without a number keeps the stored case number. The lower limit lies just above
    // kNoInt, the value that stands for no number.
    fields.deviceCase = wholeOr(caseField->text(), d.Case, kNoInt + 1);
    fields.serialNr = serial;
    fields.delayRead = wholeOr(txtDevDelayRead->text(), d.DelayInFT_Read, 0, usb::kMaxDeviceDelayMs);
    fields.delayWrite = wholeOr(txtDevDelayWrite->text(), d.DelayInFT_Write, 0, usb::kMaxDeviceDelayMs);
    plant.setDeviceEntry(n, fields);
}

TfrmDeviceTerminal::TfrmDeviceTerminal(QWidget* parent) : QDialog(parent) {
    setObjectName("frmDeviceTerminal");
    auto* form = new QFormLayout;
    DT_Command = named(new QLineEdit(this), "DT_Command");
    DT_Result = named(new QLineEdit(this), "DT_Result");
    DT_Result->setMinimumWidth(480);
    form->addRow(q(LookupText(kTerminalSection, "lblDT_Command", "Command")), DT_Command);
    form->addRow(q(LookupText(kTerminalSection, "lblDT_Result", "Result")), DT_Result);
    btnDT_SendCommand =
        named(new QPushButton(q(LookupText(kTerminalSection, "btnDT_SendCommand", "Send Command")), this),
              "btnDT_SendCommand");
    // As default button it also answers the Enter key, so a command can be typed and sent from the
    // keyboard.
    btnDT_SendCommand->setDefault(true);
    btnDT_Cancel = named(new QPushButton(q(LookupText(kTerminalSection, "btnDT_Cancel", "Close")), this),
                         "btnDT_Cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnDT_SendCommand);
    buttons->addWidget(btnDT_Cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(buttons);
    connect(btnDT_SendCommand, &QPushButton::clicked, this, &TfrmDeviceTerminal::btnDT_SendCommandClick);
    connect(btnDT_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Has to be called before a command can be sent. The plant is kept as a plain pointer, not owned,
// and must live as long as the terminal uses it. An invalid n is stored too; the title then stays
// as it was.
void TfrmDeviceTerminal::setDevice(TPlantCommands& plant, int n) {
    m_plant = &plant;
    m_device = n;
    const usb::TOXVDeviceList* devices = plant.deviceList();
    if (devices != nullptr && devices->validDevice(n)) {
        const auto& d = devices->device(n);
        setWindowTitle(q(d.logName + "  (" + d.AppName + ")"));
    }
    // Every opening starts clean, ready for a command.
    DT_Command->clear();
    DT_Result->clear();
    DT_Command->setFocus();
}

// The device is checked again at each send, because the list may have changed since setDevice().
// Without a plant or a valid device the result is left empty, which differs from the text shown
// for a device that gave no answer.
void TfrmDeviceTerminal::btnDT_SendCommandClick() {
    DT_Result->clear();
    const usb::TOXVDeviceList* devices = m_plant != nullptr ? m_plant->deviceList() : nullptr;
    if (devices == nullptr || !devices->validDevice(m_device))
        return;
    const std::string command = s(DT_Command->text());
    std::string answer;
    // Off the window, with the device access held so that no poll shares the device meanwhile.
    RunInBackground(this, windowTitle(), false,
                    [&](TActionProgress&) { answer = m_plant->terminalCommand(m_device, command); });
    DT_Result->setText(answer.empty() ? q(LookupText(kTerminalSection, "NoAnswer", "(no answer)"))
                                      : q(ShowControlChars(answer)));
}

} // namespace oxv::ui
