// The joints between the row list and the measurement engine: the row list seen as the engine's
// TEngineRows/ISyncRow (each call holds the rows mutex), and TOxvina seen as the rows' TRowHost.
#pragma once

#include "EngineRows.h"
#include "RowHost.h"
#include "RowList.h"

#include <map>
#include <memory>

namespace oxv {

class TOxvina;

class TRowListEngine : public TEngineRows {
public:
    explicit TRowListEngine(TRows& list) : m_list(list) {}
    ~TRowListEngine() override;

    TCellRowInfo rowOfOwner(int owner) const override;
    void UpdateAll(bool force) override;
    void SuspendCell(int owner, int cell) override;
    void setRowLF0(int owner, int cell, double lf0) override;
    bool empty() const override;
    ISyncRow* rowOfCellAt(int cell, TDateTime t) override;
    void forEachRow(const std::function<void(ISyncRow&)>& f) override;
    TPlaced placeImpulse(int cell, TDateTime t) override;
    bool markIncomplete(int cell, TDateTime since, bool lost) override;
    bool clearIncomplete(int cell) override;
    void saveRowFile() override;

private:
    ISyncRow& syncRow(TRow& row);

    TRows& m_list;
    // One view per row, created on demand; a view only reaches its row through the list, so a row
    // deleted meanwhile is never touched.
    std::map<int, std::unique_ptr<ISyncRow>> m_views;
};

// The hardware answers of the row lifecycle from the engine object.
class TOxvinaRowHost : public TRowHost {
public:
    explicit TOxvinaRowHost(TOxvina& ox) : m_ox(ox) {}
    double caseTemperature(int cellNr) override;
    double co2CorrectionFactor(int cellNr) override;
    void forceNewCdmCycle() override;
    void co2RelayOff(int cellNr) override;
    void deactivateCell(int cellNr) override;
    void pollWhileStopping() override;

private:
    TOxvina& m_ox;
};

} // namespace oxv
