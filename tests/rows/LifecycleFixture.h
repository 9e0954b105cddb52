// Row list tests: the row fixture plus an empty row list and a recording hardware host.
#pragma once

#include "Lifecycle.h"
#include "RowHost.h"
#include "RowList.h"
#include "RowsFixture.h"

#include <initializer_list>
#include <vector>

namespace oxv::test {

// Stands in for the hardware behind the row code: the two queries answer with values a test may
// change at run time, and the commands only count calls or note the cell number, so a test can
// check what was asked and how often.
class FakeRowHost : public TRowHost {
public:
    double caseTemperature(int) override { return temperature; }
    double co2CorrectionFactor(int) override { return factor; }
    void forceNewCdmCycle() override { ++cdmForced; }
    void co2RelayOff(int cell) override { relaysOff.push_back(cell); }
    void deactivateCell(int cell) override { deactivated.push_back(cell); }
    void rowListChanged() override { ++listChanged; }

    // Degrees, while a slot stores tenths: 21.5 here is read back as T = 215.
    double temperature = 21.5;
    double factor = 1.0;
    int cdmForced = 0;
    int listChanged = 0;
    std::vector<int> relaysOff;
    std::vector<int> deactivated;
};

// The device commands the cell model sends, in order.
class RecordingCommands : public TCellDeviceCommands {
public:
    void USB_SetCellTact(int cell) override { log.push_back("tact " + IntToText(cell)); }
    void USB_SetCellActive(int cell) override { log.push_back("active " + IntToText(cell)); }
    void USB_SetCellInactive(int cell) override { log.push_back("inactive " + IntToText(cell)); }
    void USB_StoreConfig(int cell) override { log.push_back("store " + IntToText(cell)); }
    std::vector<std::string> log;
};

class LifecycleFixture : public RowsFixture {
protected:
    // The base set-up runs first, as the lines after it already use the row list, the
    // configuration and the temporary folder.
    void SetUp() override {
        RowsFixture::SetUp();
        rows().setFileName(m_dir.file("OxvinaNT.Row"));
        config().DelayBetweenStopCells = 1000;
        SetRowHost(&m_host);
        cells().setDeviceCommands(&m_commands);
    }

    // A new row in the list with the given physical cells.
    TRow& newRow(const std::string& name, std::initializer_list<int> cellNrs) {
        // AddRow gives back a unique number, not a position or a pointer, so the row is looked up
        // by it.
        TRow& row = *rows().FindByUniqueNr(rows().AddRow(0));
        row.Name = name;
        // Cells take the row's places in list order, from 1: with {5, 6}, physical cell 5 is
        // RowCells[1].
        for (int nr : cellNrs)
            row.AddCell(nr, "cell " + IntToText(nr), 250, 0, 0, kNoReal, kNoReal, kNoReal);
        return row;
    }
    // Starts the row first and then its cells, by place in the row and not by physical number.
    void startAll(TRow& row) {
        StartRow(row, false);
        for (int i = 1; i <= row.NrCells; ++i)
            StartCell(row, i, -1);
    }

    FakeRowHost m_host;
    RecordingCommands m_commands;
};

} // namespace oxv::test
