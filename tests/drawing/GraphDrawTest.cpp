// The graph drawn into an image at one pixel per 0.1 mm: curve pixels where the scaling puts them,
// gaps in the data, the right axis, scaling failures and the preview's page layout.
#include "DrawingFixture.h"

#include "GraphDraw.h"
#include "PdfOutput.h"

#include <QImage>
#include <QPainter>

namespace oxv::test {
namespace {

constexpr int W = 1500, H = 1000; // 150 x 100 mm
const QColor kRed(255, 0, 0);

class GraphDrawTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        // One cell, three slots at 0.25, 0.5 and 0.75 of a day; values 20, no value, 60 mg/l.
        fillRow(row, 1, 3);
        for (int s = 1; s <= 3; ++s)
            row.RTV[static_cast<size_t>(s)].t = kT0 + 0.25 * s;
        row.RowCells[1].Values[1].O2 = 20;
        row.RowCells[1].Values[2].O2 = kNoInt;
        row.RowCells[1].Values[3].O2 = 60;
        row.RowCells[1].GraphStyle[0] = {true, 1, 10, 6, 1, 1}; // red, solid, no symbol
        fields.xMinD = DateText(kT0);
        fields.xMinT = TimeText(kT0);
        fields.xMaxD = DateText(kT0 + 1);
        fields.xMaxT = TimeText(kT0 + 1);
        fields.xDelta = "6";
        fields.xDeltaSI = 1;
        fields.yMin = "0";
        fields.yMax = "100";
        fields.yDelta = "20";
    }
    QImage render() {
        QImage img(W, H, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        SetupGraphPainter(p, 254); // one pixel per 0.1 mm
        DrawGraph(p, W, H, &row, fields, "Lab - 2.6.4");
        p.end();
        return img;
    }
    // Pixel column and line of a value at time t on the left axis, as the scaling computes them.
    static QPoint at(double t, double value) {
        const int x = *ScaleToMm(t, kT0, kT0 + 1, 400, W - 200);
        const int y = *ScaleToMm(value, 0, 100, 400 - H, -200);
        return {x, -y};
    }
    static bool redNear(const QImage& img, QPoint p) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (img.pixelColor(p.x() + dx, p.y() + dy) == kRed)
                    return true;
        return false;
    }
    static int redPixels(const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixelColor(x, y) == kRed ? 1 : 0;
        return n;
    }

    TRow row;
    TGraphFields fields;
};

// A 28-day graph at A4 landscape with 120 curves, two-day ticks and a right axis of wide labels:
// date labels far enough apart, the right axis' labels clear of its title, and the legend inside
// the plot area.
TEST_F(GraphDrawTest, crowdedGraph_labelsAndLegendStayApartAndOnThePage) {
    fillRow(row, 120, 28 * 24);
    for (int i = 1; i <= 120; ++i)
        row.RowCells[static_cast<size_t>(i)].GraphStyle[0] = {true, 1, 1 + i % 15, 1 + i % 6, 1, 1};
    row.YTexts[3] = "mg CO2";
    fields.xMaxD = DateText(kT0 + 28);
    fields.xDelta = "2";
    fields.xDeltaSI = 2;
    fields.y2Min = "0";
    fields.y2Max = "100000";
    fields.y2Delta = "20000";
    const int w = 2770, h = 1900; // A4 landscape minus margins
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    SetupGraphPainter(p, 254);
    const TGraphResult res = DrawGraph(p, w, h, &row, fields, "Lab - 2.6.4");
    p.end();
    // 14 two-day ticks about 15 mm apart: a date label (3 mm letters) is wider, so only every
    // second or third tick carries one.
    EXPECT_GE(res.xLabelEvery, 2);
    EXPECT_LE(res.xLabelEvery, 3);
    EXPECT_LT(res.plotRight, w - 200); // "100000" needs more room than the 8 mm beside the axis
    EXPECT_GT(res.legendBoxes, 1);
    EXPECT_LT(res.legendScale, 1.0);
    EXPECT_LE(res.legendBoxes * 600 * res.legendScale, res.plotRight - 400);
    // Nothing of the legend below the plot area's bottom edge (the area is white there apart from
    // the axis texts, which are black).
    int coloured = 0;
    for (int y = 1900 - 390; y < 1900 - 200; ++y)
        for (int x = 400; x < res.plotRight; ++x) {
            const QColor c = img.pixelColor(x, y);
            coloured += c != Qt::white && c != Qt::black && c.saturation() > 80 ? 1 : 0;
        }
    EXPECT_EQ(coloured, 0);

    // The same graph as the graph printout draws it (A4 landscape).
    GraphToPdf(tmp.file("graph.pdf"), row, fields, "Lab - 2.6.4");
    keepPdf(tmp.file("graph.pdf"), "graph-28-days.pdf");
}

TEST_F(GraphDrawTest, curvePixels_lieWhereTheScalingPutsThem) {
    const QImage img = render();
    EXPECT_TRUE(redNear(img, at(kT0 + 0.25, 20)));
    EXPECT_TRUE(redNear(img, at(kT0 + 0.75, 60)));
    // The slot without a value breaks nothing: the line runs on from the last drawn point.
    EXPECT_TRUE(redNear(img, at(kT0 + 0.5, 40)));
    EXPECT_FALSE(redNear(img, at(kT0 + 0.5, 70)));
    // Nothing is drawn before the first point.
    EXPECT_FALSE(redNear(img, at(kT0 + 0.1, 20)));
}

TEST_F(GraphDrawTest, denseCurve_keepsItsSpikeAfterThinning) {
    // 20,000 slots over the day, level 20 mg/l, one slot at 70 in the middle (below the legend).
    const int n = 20000;
    row.RTV.assign(n + 2, TRTVSlot{});
    row.RowCells[1].Values.assign(n + 2, TValueSlot{});
    for (int s = 1; s <= n; ++s) {
        row.RTV[static_cast<size_t>(s)].t = kT0 + static_cast<double>(s) / (n + 1);
        row.RowCells[1].Values[static_cast<size_t>(s)].O2 = s == n / 2 ? 70 : 20;
    }
    row.RTVSize = n + 1;
    row.iRTV = n;
    const QImage img = render();
    const double tSpike = row.RTV[n / 2].t;
    EXPECT_TRUE(redNear(img, at(tSpike, 70)));
    EXPECT_TRUE(redNear(img, at(tSpike, 45)));
    EXPECT_TRUE(redNear(img, at(kT0 + 0.25, 20)));
    EXPECT_FALSE(redNear(img, at(kT0 + 0.25, 60)));
}

TEST_F(GraphDrawTest, pointsOutsideThePlotArea_areSkipped) {
    fields.yMax = "50";                       // 60 lies above the plot area
    row.RowCells[1].GraphStyle[0].symbol = 1; // "+"
    const QImage img = render();
    const int x1 = *ScaleToMm(kT0 + 0.25, kT0, kT0 + 1, 400, W - 200);
    const int y1 = -*ScaleToMm(20, 0, 50, 400 - H, -200);
    EXPECT_TRUE(redNear(img, QPoint(x1, y1)));     // the symbol of the first point
    EXPECT_TRUE(redNear(img, QPoint(x1 + 9, y1))); // its horizontal arm (half size 1 mm)
    // No line runs towards the skipped point.
    EXPECT_FALSE(redNear(img, QPoint(x1 + 50, y1 - 10)));
    EXPECT_FALSE(redNear(img, QPoint(x1 + 50, y1)));
}

TEST_F(GraphDrawTest, co2MaximumZero_noRightAxisAndItsCurvesAreSkippedWithATrace) {
    row.YValues[4] = 0;
    row.YValues[5] = 100;
    row.YValues[6] = 20;
    row.YValues[7] = 0;
    row.YValues[8] = 0;
    row.YValues[9] = 0;
    row.YTexts[3] = "";
    const TGraphFields loaded = FieldsFromRow(row);
    EXPECT_EQ(loaded.y2Max, "");
    EXPECT_FALSE(RangesOf(loaded).hasY2);

    fields.y2Min = loaded.y2Min;
    fields.y2Max = loaded.y2Max;
    row.RowCells[1].GraphStyle[0].axis = 2;
    const QImage img = render();
    // Only the legend's line sample (50 long) is red: no point of the curve was drawn.
    EXPECT_EQ(redPixels(img), 50);
    EXPECT_FALSE(redNear(img, at(kT0 + 0.5, 40)));
    EXPECT_NE(traceText().find("P2mmY(20, -600, -200) --> Division by zero"), std::string::npos);
    EXPECT_NE(traceText().find("  rMinY0.000, rMaxY=100.000, rMinY2, rMaxY2="), std::string::npos);
}

TEST_F(GraphDrawTest, fieldsFromRow_followTheStoredSettings) {
    row.XValues = {};
    row.YValues[4] = 0;
    row.YValues[5] = 12.5;
    row.YValues[6] = 2.25;
    row.YValues[7] = 0;
    row.YValues[8] = 40;
    row.YValues[9] = 10;
    row.YTexts[2] = "mg/l O2";
    row.YTexts[3] = "mg CO2";
    row.LegendPosition = {1, 1};
    const TGraphFields f = FieldsFromRow(row);
    EXPECT_EQ(f.xMinD, "02.03.2026"); // the row's start when no x start is stored
    EXPECT_EQ(f.xMinT, "00:00:00");
    EXPECT_EQ(f.xMaxD, "08.03.2026"); // planned stop plus one day
    EXPECT_EQ(f.xDelta, "1");
    EXPECT_EQ(f.xDeltaSI, 2);
    EXPECT_EQ(f.yMax, "12.5");
    EXPECT_EQ(f.yDelta, "2.25");
    EXPECT_EQ(f.y2Max, "40");
    EXPECT_EQ(f.y2Text, "mg CO2");
    EXPECT_EQ(f.legendLeftRight, 1);
    EXPECT_EQ(f.legendTopBottom, 1);
}

TEST_F(GraphDrawTest, scaling_roundsHalfToEvenAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(ScaleToMm(0.5, 0, 10, 0, 10), 0); // 0.5 -> 0
    EXPECT_EQ(ScaleToMm(1.5, 0, 10, 0, 10), 2); // 1.5 -> 2
    EXPECT_EQ(ScaleToMm(2.5, 0, 10, 0, 10), 2); // 2.5 -> 2
    EXPECT_EQ(ScaleToMm(5, 0, 10, -600, -200), -400);
    std::string error;
    EXPECT_FALSE(ScaleToMm(5, 3, 3, 0, 10, &error));
    EXPECT_EQ(error, "Division by zero");
    EXPECT_FALSE(ScaleToMm(kNoReal, 0, 100, -600, -200, &error));
    EXPECT_EQ(error, "Invalid floating point operation");
}

TEST_F(GraphDrawTest, pageLayout_fitsThePaperIntoTheClientArea) {
    // A wide window: the paper is 45 pixels less high, centred, 35 from the top.
    TPageLayout l = SetupPageLayout(QSize(1000, 445), QSizeF(297, 210), QRectF(5, 5, 287, 200));
    EXPECT_EQ(l.paper.top(), 35);
    EXPECT_EQ(l.paper.height(), 400);
    EXPECT_EQ(l.paper.width(), 566);
    EXPECT_EQ(l.paper.left(), (1000 - 566) / 2);
    // A narrow window: 20 pixels less wide, 10 from the left, centred 8 pixels low.
    l = SetupPageLayout(QSize(317, 800), QSizeF(210, 297), QRectF(0, 0, 210, 297));
    EXPECT_EQ(l.paper.left(), 10);
    EXPECT_EQ(l.paper.width(), 297);
    EXPECT_EQ(l.paper.height(), 420);
    EXPECT_EQ(l.paper.top(), (800 - 420) / 2 + 8);
    EXPECT_EQ(l.printable, l.paper);
}

} // namespace
} // namespace oxv::test
