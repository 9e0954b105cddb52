/*
 * Checks the conversion of raw counts and readings into oxygen and CO2 values, and the evaluations
 * built on them. Stored values are read from a slot of a TRow, live values from the cells of the
 * fixture, and the two ways have tests of their own. What cannot be calculated must come back as
 * "no value", never as 0, since 0 is a valid result. The expected numbers are worked out by hand
 * or written as the formula itself.
 */
#include "Conversions.h"
#include "LifecycleFixture.h"

namespace oxv::test {
namespace {

class ConversionsTest : public LifecycleFixture {
protected:
    // A row whose cells are given by (mode, index, count, state, PTC, BTh1); one slot.
    TRow& rowOf(const std::vector<std::tuple<int, double, int, int, double, double>>& cellsOfRow) {
        // The row starts without cells. They are added first, then AllocRTV and appendSlot provide
        // the values, and the counts are filled in last.
        TRow& row = newRow("E", {});
        row.Tact = 3;
        row.SpecialCellMode = true;
        row.NrSpecialCells = 3;
        row.SpecialCells[1].Index = 1.0;
        row.SpecialCells[2].Index = 2.0;
        // Cell numbers start at 21 while positions in the row start at 1, so mixing up the two
        // shows at once.
        int nr = 20;
        for (const auto& [mode, index, count, state, ptc, bth1] : cellsOfRow) {
            const int slot = row.AddCell(++nr, "", 250, mode, 0, index, ptc, bth1);
            row.RowCells[static_cast<std::size_t>(slot)].State = state;
        }
        row.AllocRTV();
        row.appendSlot();
        int i = 0;
        for (const auto& c : cellsOfRow)
            row.RowCells[static_cast<std::size_t>(++i)].Values[1].O2 = std::get<2>(c);
        return row;
    }
};

bool nv(double v) {
    return IsNoValue(v);
}

TEST_F(ConversionsTest, oxygen_workedNumbersAndMissingInputs) {
    TRow& row = newRow("O", {1, 2, 3});
    row.Tact = 3;
    row.AllocRTV();
    row.appendSlot();
    row.RowCells[1].Values[1].O2 = 120;
    row.RowCells[2].Values[1].O2 = 120;
    row.RowCells[2].Vol = 40;
    row.RowCells[2].TS = 50;
    row.RowCells[3].Values[1].O2 = kNoInt;
    row.RowCells[1].TS = 50;
    // A count of 120 at Tact 3 gives 3.0. Per litre that is 3.0 * 1000 / 250 = 12.0. Cell 2 has
    // Vol 40 and TS 50, hence 3.0 / (40 * 50 / 100) = 0.15.
    EXPECT_DOUBLE_EQ(O2mg(row, 1, 1), 3.0);
    EXPECT_DOUBLE_EQ(O2mgl(row, 1, 1), 12.0);
    EXPECT_DOUBLE_EQ(O2TS(row, 2, 1), 0.15);
    EXPECT_TRUE(nv(O2mg(row, 3, 1)) && nv(O2mgl(row, 3, 1)) && nv(O2TS(row, 3, 1)));
    // One slot and three cells exist, so slot 2, cell 4 and slot 0 are out of range. They give no
    // value instead of reading past the data.
    EXPECT_TRUE(nv(O2mg(row, 1, 2)) && nv(O2mg(row, 4, 1)) && nv(O2mg(row, 1, 0)));
    row.RowCells[1].Vol = 0;
    // The absolute amount does not depend on the volume and stays. The two values that divide by
    // it have none, instead of an infinite one.
    EXPECT_DOUBLE_EQ(O2mg(row, 1, 1), 3.0);
    EXPECT_TRUE(nv(O2mgl(row, 1, 1)) && nv(O2TS(row, 1, 1)));
    row.RowCells[1].Vol = kNoReal;
    EXPECT_TRUE(nv(O2mgl(row, 1, 1)));
}

TEST_F(ConversionsTest, co2OfRowSlots_meterAndAnaloguePaths) {
    // The meter stores millionths: 8000000 is 8.0, and (10.0 - 8.0) * 9.7216 = 19.4432. The
    // analogue path takes the integer start value and accepts readings up to 1023. Its rises stay
    // negative here, as 800 to 900 shows, whereas the meter path cuts them off at 0.
    struct Case {
        bool meter;
        int lf0i;
        double lf0r;
        int stored;
        double expected; // kNoReal = no value
    } cases[] = {
        {true, -1, 10.0, 8000000, 19.4432},
        {true, -1, 10.0, 11000000, 0.0},    // a rise gives 0, not a negative value
        {true, -1, -1.0, 8000000, kNoReal}, // no start value
        {true, -1, 10.0, -1, kNoReal},      // no reading
        {false, 800, -1.0, 900, (800 - 900) * 100.0 / 1023 * 9.7216},
        {false, 800, -1.0, 1023, (800 - 1023) * 100.0 / 1023 * 9.7216},
        {false, 800, -1.0, 1024, kNoReal},
        {false, -1, -1.0, 500, kNoReal},
    };
    for (const Case& c : cases) {
        config().CDM_Present = c.meter;
        rows().clear();
        TRow& row = newRow("C", {1});
        row.withCO2 = true;
        row.LF2CO2 = 9.7216;
        row.AllocRTV();
        row.appendSlot();
        TRowCell& rc = row.RowCells[1];
        rc.CO2Factor = 1.0;
        rc.LF0 = {c.lf0i, c.lf0r};
        rc.Values[1].LF = c.stored;
        rc.Values[1].TLF = 21.5;
        const double v = CO2mg(row, 1, 1);
        if (IsNoValue(c.expected)) {
            EXPECT_TRUE(nv(v)) << c.meter << " " << c.stored;
        } else {
            EXPECT_NEAR(v, c.expected, 1e-9) << c.meter << " " << c.stored;
        }
        // The temperature has to be readable even where the CO2 value is missing.
        EXPECT_DOUBLE_EQ(TLF(row, 1, 1), 21.5);
    }
}

TEST_F(ConversionsTest, liveCO2OfCell_adcCalibrationAndMeterValues) {
    TCell& c = cells()[1];
    struct Case {
        int minADC, maxADC;
        double adc;
        double expected;
    } cases[] = {{0, 1023, 512, 512 * 100.0 / 1023}, {0, 1023, 1023, 100.0},
                 {0, 1023, 1024, kNoReal},           {0, 1023, 19, kNoReal},
                 {0, 1023, 20, 20 * 100.0 / 1023},   {300, 300, 512, kNoReal}};
    for (const Case& k : cases) {
        c.minADC = k.minADC;
        c.maxADC = k.maxADC;
        const double v = CO2_LFfromADC(1, k.adc);
        if (IsNoValue(k.expected)) {
            EXPECT_TRUE(nv(v)) << k.adc;
        } else {
            EXPECT_NEAR(v, k.expected, 1e-9) << k.adc;
        }
    }
    c.minADC = 0;
    c.maxADC = 1023;
    EXPECT_NEAR(CO2_LFfromADC(1, 512), 50.05, 0.01);
    // Without a row the default factor applies.
    EXPECT_DOUBLE_EQ(CO2_fromLF(1, 10.0), 97.216);
    EXPECT_TRUE(nv(CO2_fromLF(1, -0.5)));
    EXPECT_TRUE(nv(CO2_fromADC(1, 1024)));

    config().CDM_Present = true;
    c.LF_0 = 10.0;
    EXPECT_NEAR(CO2_ofCell(1, -1, 8.0), 19.4432, 1e-9);
    EXPECT_DOUBLE_EQ(CO2_ofCell(1, -1, 11.0), 0.0);
    // The factor of the host doubles the meter result: 2.0 * 19.4432 = 38.8864.
    m_host.factor = 2.0;
    EXPECT_NEAR(CO2_ofCell(1, -1, 8.0), 38.8864, 1e-9);
    c.LF_0 = -1.0;
    EXPECT_TRUE(nv(CO2_ofCell(1, -1, 8.0)));

    config().CDM_Present = false;
    c.aiCO2_start = 800;
    // The factor is still 2.0 here, yet the expected number is without it: the drop of 100 is
    // scaled by 100 / 1023 and 9.7216 alone. In contrast to the stored slots, a rise of the live
    // analogue input gives 0.
    EXPECT_NEAR(CO2_ofCell(1, 700, -1), 100 * 100.0 / 1023 * 9.7216, 1e-9);
    EXPECT_DOUBLE_EQ(CO2_ofCell(1, 900, -1), 0.0);
    c.aiCO2_start = 10; // below CO2_minADC: no start value, so no CO2 (not 0)
    EXPECT_TRUE(nv(CO2_ofCell(1, 700, -1)));
}

TEST_F(ConversionsTest, setCellCO2_rejectsRisesOfTheAnalogueInput) {
    struct Case {
        int last;
        double input;
        int stored;
    } cases[] = {{500, 501, 500}, {500, 499, 499}, {0, 1, 0}, {-1, 600, 600}};
    for (const Case& k : cases) {
        TCell& c = cells()[2];
        c.aiCO2_last = k.last;
        c.aiCO2_count = 0;
        c.aiCO2_sum = 0;
        SetCellCO2(2, k.input);
        EXPECT_EQ(c.aiCO2.load(), k.stored) << k.last << " " << k.input;
        EXPECT_EQ(c.aiCO2_last.load(), k.stored);
        EXPECT_EQ(c.aiCO2_count.load(), 1);
    }
    config().EC71_Present = true;
    cells()[2].aiCO2 = 5;
    // 100 is below the last value of 600 and would be accepted otherwise, so the unchanged 5 shows
    // that this setting switches the analogue input off.
    SetCellCO2(2, 100);
    EXPECT_EQ(cells()[2].aiCO2.load(), 5);
}

TEST_F(ConversionsTest, evaluations_byCheckGroupBlindAndReferenceCells) {
    // Vol 250, Tact 3: O2mgl = count / 10.
    TRow& row = rowOf({{2, kNoReal, 20, 4, kNoReal, kNoReal}, // blind 2.0
                       {1, 1.0, 100, 4, 2.0, 1.5},            // check group 1: 10.0
                       {1, 2.0, 60, 4, 1.0, 2.0},             // check group 2: 6.0
                       {3, kNoReal, 40, 4, kNoReal, kNoReal},
                       {1, 1.0, 500, 6, 100.0, 100.0}}); // cancelled: enters nothing
    EXPECT_DOUBLE_EQ(RefMean(row, 1), 4.0);
    EXPECT_DOUBLE_EQ(CheckMean(row, 1, 1), 10.0);
    EXPECT_DOUBLE_EQ(CheckMean(row, 1, 2), 6.0);
    // The blind value is taken off first, then the result is divided by the PTC of the group:
    // (10.0 - 2.0) / 2.0 = 4.0 and (6.0 - 2.0) / 1.0 = 4.0. Degradation relates this to BTh1 in
    // percent, so group 2 gives 4.0 / 2.0 * 100 = 200. Had the cancelled cell counted, the mean of
    // group 1 would be 30.
    EXPECT_DOUBLE_EQ(SpecUptake(row, 1, 1), 4.0);
    EXPECT_DOUBLE_EQ(SpecUptake(row, 1, 2), 4.0);
    EXPECT_NEAR(Degradation(row, 1, 1), 4.0 / 1.5 * 100, 1e-9);
    EXPECT_DOUBLE_EQ(Degradation(row, 1, 2), 200.0);

    row.RowCells[1].Mode = 0; // no blind cells
    row.RowCells[4].Mode = 0; // no reference cells
    // Without a blind value there is nothing to subtract, so uptake and degradation are missing
    // instead of being calculated with 0. The mean of the check group does not need it and stays.
    EXPECT_TRUE(nv(SpecUptake(row, 1, 1)) && nv(SpecUptake(row, 1, 2)));
    EXPECT_TRUE(nv(Degradation(row, 1, 1)) && nv(Degradation(row, 1, 2)));
    EXPECT_TRUE(nv(RefMean(row, 1)));
    EXPECT_DOUBLE_EQ(CheckMean(row, 1, 1), 10.0);

    row.RowCells[1].Mode = 2;
    row.RowCells[4].Mode = 3;
    // The modes are back in place, so the missing values below come from this switch alone.
    row.SpecialCellMode = false;
    EXPECT_TRUE(nv(RefMean(row, 1)) && nv(CheckMean(row, 1, 1)) && nv(SpecUptake(row, 1, 1)) &&
                nv(Degradation(row, 1, 1)));
}

} // namespace
} // namespace oxv::test
