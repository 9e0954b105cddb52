/*
 * Gives the main window a small plant that lives in memory. The constructor sets up the shared
 * config(), cells() and rowRegistry(), and the query methods read from them and from m_rows. The
 * window's own calls of clearRefreshRequests raise the counters, so no timer is needed here.
 * m_rows owns the rows while the registry gets bare pointers, which the destructor takes out
 * before the rows are freed.
 */
#include "FakeHost.h"

#include "Cells.h"
#include "Config.h"
#include "Messages.h"
#include "RunState.h"

#include <QApplication>

namespace oxv::ui {

TPreviewHost::TPreviewHost() {
    config().Cells = 12;
    config().firstCell = 1;
    auto row = std::make_unique<TRow>(TRow::Create(0));
    row->Name = "Sludge A (OECD 301F)";
    row->State = 4;
    row->Created = CurrentTime();
    row->Tact = 30;
    auto tpl = std::make_unique<TRow>(TRow::Create(1));
    tpl->Name = "Template 301F";
    tpl->isTemplate = true;
    tpl->Created = CurrentTime();
    // The pointer stays valid when the unique_ptr moves into m_rows below, since the row itself
    // does not move.
    rowRegistry().add(row.get());
    cells().setRowLookup(&rowRegistry());
    for (int i = 1; i <= 6; ++i) {
        cells().MapCell(i, row->UniqueNr);
        TCell& c = cells()[i];
        c.State = cs_Running;
        c.Vol = 250;
        c.TS = 0.5;
        c.Count = 10 * i;
        c.AnalogueReading = 500;
        // Cell 3 stands out with 12 against 2 for the others.
        c.ManometerReading = i == 3 ? 12 : 2;
    }
    m_rows.push_back(std::move(row));
    m_rows.push_back(std::move(tpl));
    m_alarm.caption = "Cell Alarm Control";
    AddMessage("Start Oxvina  [2.6.4 (31.10.2023)]", true);
}

TPreviewHost::~TPreviewHost() {
    for (auto& r : m_rows)
        rowRegistry().remove(r.get());
}

std::vector<const TRow*> TPreviewHost::rowList() {
    std::vector<const TRow*> list;
    for (auto& r : m_rows)
        list.push_back(r.get());
    return list;
}

void TPreviewHost::changeGraphSettings(int uniqueNr, const std::function<void(TRow&)>& change) {
    for (auto& r : m_rows)
        if (r->UniqueNr == uniqueNr)
            change(*r);
}

void TPreviewHost::setListIndex(int uniqueNr, int listIndex) {
    for (auto& r : m_rows)
        if (r->UniqueNr == uniqueNr)
            r->ListIndex = listIndex;
}

int TPreviewHost::runningRowCount() const {
    int n = 0;
    for (const auto& r : m_rows)
        n += r->State == 4 ? 1 : 0;
    return n;
}

std::optional<double> TPreviewHost::caseTemperature(int deviceCase) const {
    if (deviceCase == 1)
        return 21.4;
    return std::nullopt;
}

double TPreviewHost::co2OfCell(int cell) const {
    // Derived from the counter, so it rises with it: cell 3 starts at count 30 and shows 3.0.
    return 0.1 * cells()[cell].Count.load();
}
double TPreviewHost::lfFromADC(int cell) const {
    return 0.01 * cells()[cell].AnalogueReading.load();
}

void TPreviewHost::quitApplication() {
    QApplication::quit();
}

void TPreviewHost::clearRefreshRequests() {
    // Every second one of the running cells takes an impulse, as a plant would.
    ++m_ticks;
    // The first call raises cell 2, the fifth cell 6 and the sixth cell 1, so six calls reach each
    // running cell once.
    cells().IncCount(1 + m_ticks % 6);
    runState().refreshRequest = false;
}

} // namespace oxv::ui
