// Gathers what the exports and workbooks show from a row, through the row value conversions.
// The conversions themselves belong to the rows layer; they come in through TRowConversions so
// the layouts here stay plain functions of their inputs.
#pragma once

#include "At4.h"
#include "Conversions.h"
#include "Form301f.h"
#include "Row.h"
#include "RowExport.h"

namespace oxv {

// The conversions of stored values (i = row cell 1 .. NrCells, s = slot 1 .. iRTV, k = group).
class TRowConversions {
public:
    virtual ~TRowConversions() = default;
    virtual double O2mg(const TRow& row, int i, int s) const = 0;
    virtual double O2mgl(const TRow& row, int i, int s) const = 0;
    virtual double O2TS(const TRow& row, int i, int s) const = 0;
    virtual double CO2mg(const TRow& row, int i, int s) const = 0;
    virtual double RefMean(const TRow& row, int s) const = 0;
    virtual double CheckMean(const TRow& row, int s, int k) const = 0;
    virtual double SpecUptake(const TRow& row, int s, int k) const = 0;
    virtual double Degradation(const TRow& row, int s, int k) const = 0;
};

// The conversions of the rows layer (rows/Conversions.h): what the data window and the workbooks
// use for a real row. Inline and final, so that a caller holding one of its own (the live chart)
// calls the rows' conversions directly.
class TRowValueConversions final : public TRowConversions {
public:
    double O2mg(const TRow& row, int i, int s) const override { return oxv::O2mg(row, i, s); }
    double O2mgl(const TRow& row, int i, int s) const override { return oxv::O2mgl(row, i, s); }
    double O2TS(const TRow& row, int i, int s) const override { return oxv::O2TS(row, i, s); }
    double CO2mg(const TRow& row, int i, int s) const override { return oxv::CO2mg(row, i, s); }
    double RefMean(const TRow& row, int s) const override { return oxv::RefMean(row, s); }
    double CheckMean(const TRow& row, int s, int k) const override { return oxv::CheckMean(row, s, k); }
    double SpecUptake(const TRow& row, int s, int k) const override { return oxv::SpecUptake(row, s, k); }
    double Degradation(const TRow& row, int s, int k) const override { return oxv::Degradation(row, s, k); }
};
const TRowConversions& rowConversions();

// The stored conductivity of slot s in mS/cm; no value when negative.
double StoredLF(const TRow& row, int i, int s);

TAt4Source At4SourceOf(const TRow& row, const TRowConversions& conv);
TAt4Sample At4SampleOf(const TRow& row);
T301fSource T301fSourceOf(const TRow& row, const TRowConversions& conv, int decimals,
                          const std::string& degreeText);
// `conductivity`: the data window's LF switch; `firstCell` turns physical into display numbers.
TRowExport RowExportOf(const TRow& row, const TRowConversions& conv, bool conductivity, int firstCell);

} // namespace oxv
