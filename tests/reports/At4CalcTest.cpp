// The AT4 verdicts against a calculation of their own, written here apart from the hour table and
// rows/Verdicts.cpp and working on nothing but the counts the synthetic rows store: hours from the
// test start, each the value straight between the slots around it; the lag phase (the first run
// of 3 hours whose mean rate reaches 25 % of the steepest), the uptake over the 4 days after it,
// the limit; samples in triplicate. Rows drawn from seeds: slot timing, lag, rates, stops.
#include "Cells.h"
#include "DateTimeMath.h"
#include "RowVerdicts.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace oxv::test {
namespace {

const TDateTime kStart = EncodeDate(2025, 6, 2) + EncodeTime(8, 0, 0, 0);
const double NaN = std::nan("");

struct SCell {
    double index;  // the sample
    double mass;   // g
    double ts;     // dried matter, %
    double lag;    // h without uptake
    double rate;   // mg O2 per g dried matter and hour after it
    double slowAt; // h from which the rate halves
};

struct OAt4 {
    TCheckState state = TCheckState::Pending;
    double lag = NaN, at4 = NaN;
};

// mg O2 per g dried matter taken up by hour h.
double uptake(const SCell& c, double h) {
    const double a = std::max(0.0, std::min(h, c.slowAt) - c.lag);
    const double b = std::max(0.0, h - std::max(c.slowAt, c.lag));
    return c.rate * a + c.rate / 2 * b;
}

// The calculation: hour values from the stored counts (whole 1/40 mg), straight between slots.
OAt4 calculate(const std::vector<double>& hoursOfSlots, const std::vector<int>& counts, double dry,
               bool stopped) {
    OAt4 r;
    // The start (nothing taken up yet), then the slots.
    std::vector<double> t = {0}, mg = {0};
    for (std::size_t k = 0; k < counts.size(); ++k)
        t.push_back(hoursOfSlots[k]), mg.push_back(counts[k] / 40.0);
    const int last = static_cast<int>(std::floor(t.back() + 1e-9));
    std::vector<double> y;
    for (int h = 0; h <= last; ++h) {
        std::size_t k = 1;
        while (k < t.size() && t[k] < h - 1e-9)
            ++k;
        const double v = k >= t.size() ? mg.back()
                         : std::fabs(t[k] - h) < 1e-9
                             ? mg[k]
                             : mg[k - 1] + (mg[k] - mg[k - 1]) * (h - t[k - 1]) / (t[k] - t[k - 1]);
        y.push_back(v / dry);
    }
    const int hours = static_cast<int>(y.size());
    double steepest = 0;
    for (int h = 0; h + 3 < hours; ++h)
        steepest = std::max(steepest, (y[h + 3] - y[h]) / 3);
    if (steepest <= 0) {
        r.state = stopped ? TCheckState::NotEvaluable : TCheckState::Pending;
        return r;
    }
    for (int h = 0; h + 3 < hours; ++h)
        if ((y[h + 3] - y[h]) / 3 >= 0.25 * steepest) {
            r.lag = h;
            break;
        }
    const int lag = static_cast<int>(r.lag);
    if (lag + 96 < hours) {
        r.at4 = y[lag + 96] - y[lag];
        r.state = r.at4 <= 5 ? TCheckState::Passed : TCheckState::Failed;
    } else if (y[hours - 1] - y[lag] > 5) {
        r.state = TCheckState::Failed; // above the limit already
    } else {
        r.state = stopped ? TCheckState::NotEvaluable : TCheckState::Pending;
    }
    return r;
}

TEST(At4CalcTest, rowsFromSeeds_agreeWithTheCalculation) {
    SetDecimalComma(false);
    for (unsigned seed = 1; seed <= 80; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        const double intervals[] = {0.25, 0.5, 1.0};
        const double interval = intervals[pick(3)]; // h
        const double offset = std::round(uni(60, 300)) / 3600.0;
        const bool stopped = pick(4) != 0;
        // On a full hour or in the middle of one: never within a minute of a full hour but on it.
        const double stop = pick(2) == 0 ? 96.0 + pick(30) : std::floor(uni(20, 130)) + 0.5;
        std::vector<double> slotHours;
        for (int k = 0;; ++k) {
            const double h = offset + k * interval;
            if (h >= stop - 1e-9)
                break;
            slotHours.push_back(std::round(h * 3600) / 3600);
        }
        slotHours.push_back(stop);
        std::vector<SCell> cells;
        for (int sample = 1; sample <= 2; ++sample) {
            const double lag = pick(2) == 0 ? 0 : uni(2, 30), rate = uni(0.01, 0.09), slowAt = uni(20, 150);
            for (int rep = 0; rep < 3; ++rep)
                cells.push_back({static_cast<double>(sample), uni(15, 30), uni(30, 70), lag + uni(0, 2),
                                 rate * uni(0.85, 1.15), slowAt});
        }
        TRow row;
        row.Name = "AT4 calc";
        row.Tact = 3;
        row.RowMode = 1;
        row.State = stopped ? 7 : 4;
        row.Start = kStart;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            row.AddCell(static_cast<int>(i) + 1, "sample", cells[i].mass, 0, 1, cells[i].index, kNoReal,
                        kNoReal);
            row.RowCells[i + 1].TS = cells[i].ts;
        }
        row.AllocRTV();
        std::vector<std::vector<int>> counts(cells.size());
        for (double h : slotHours) {
            const int s = row.appendSlot();
            row.RTV[static_cast<std::size_t>(s)].t = kStart + h / 24.0;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const double dry = cells[i].mass * cells[i].ts / 100;
                const int count = static_cast<int>(std::lround(uptake(cells[i], h) * dry * 40));
                row.RowCells[i + 1].Values[static_cast<std::size_t>(s)].O2 = count;
                counts[i].push_back(count);
            }
        }
        const TRowVerdicts v = RowVerdictsOf(row);
        ASSERT_EQ(v.at4Results.size(), cells.size());
        std::vector<OAt4> want;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const OAt4 w = calculate(slotHours, counts[i], cells[i].mass * cells[i].ts / 100, stopped);
            const TAt4Result& a = v.at4Results[i];
            EXPECT_EQ(a.state, w.state) << At4Line(v, i);
            if (std::isnan(w.lag))
                EXPECT_TRUE(IsNoValue(a.lagHours)) << At4Line(v, i);
            else
                EXPECT_EQ(a.lagHours, w.lag) << At4Line(v, i);
            if (std::isnan(w.at4))
                EXPECT_TRUE(IsNoValue(a.at4)) << At4Line(v, i);
            else
                EXPECT_NEAR(a.at4, w.at4, 1e-9) << At4Line(v, i);
            want.push_back(w);
        }
        // The samples: three replicates each, decided when all are.
        ASSERT_EQ(v.at4Samples.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            const TAt4SampleResult& s = v.at4Samples[k];
            std::vector<double> values;
            bool open = false;
            for (std::size_t i = 3 * k; i < 3 * k + 3; ++i)
                if (std::isnan(want[i].at4))
                    open = true;
                else
                    values.push_back(want[i].at4);
            if (open)
                continue;
            const double mean = (values[0] + values[1] + values[2]) / 3;
            double q = 0;
            for (double x : values)
                q += (x - mean) * (x - mean);
            EXPECT_NEAR(s.mean, mean, 1e-9) << At4SampleLine(v, k);
            EXPECT_NEAR(s.spread,
                        *std::max_element(values.begin(), values.end()) -
                            *std::min_element(values.begin(), values.end()),
                        1e-9);
            EXPECT_NEAR(s.sd, std::sqrt(q / 2), 1e-9);
            EXPECT_EQ(s.state, mean <= 5 ? TCheckState::Passed : TCheckState::Failed) << At4SampleLine(v, k);
        }
    }
}

} // namespace
} // namespace oxv::test
