// Values derived from a row's raw slots (oxygen, conductivity, CO2, evaluations of check, blind and
// reference cells) and the live CO2 conversions of a cell. Nothing converted is stored; every value
// that cannot be computed is kNoReal, shown as an empty field.
#pragma once

#include "Row.h"

namespace oxv {

// Row values: i is the cell slot 1..NrCells, s the time slot 1..iRTV (-1 = the cell's start value
// where the CO2 functions allow it), k the evaluation group 1..NrSpecialCells-1.
double O2mg(const TRow& row, int i, int s);
double O2mgl(const TRow& row, int i, int s);
double O2TS(const TRow& row, int i, int s);
double LF_AD(const TRow& row, int i, int s);
double CO2eqAD(const TRow& row, int i, int s);
double CO2eq(const TRow& row, int i, int s);
double CO2mg(const TRow& row, int i, int s);
double TLF(const TRow& row, int i, int s);
double RefMean(const TRow& row, int s);
double CheckMean(const TRow& row, int s, int k);
double SpecUptake(const TRow& row, int s, int k);
double Degradation(const TRow& row, int s, int k);

// Live CO2 of a physical cell (1..120) from the cell model's calibration and the factor of its row.
double CO2_LFfromADC(int cell, double adc);
double CO2_fromLF(int cell, double lf);
double CO2_fromADC(int cell, double adc);
double CO2_ofCell(int cell, double adc, double lf);
// One analogue input of a cell from the USB poll (analogue CO2 set-up only).
void SetCellCO2(int cell, double value);

} // namespace oxv
