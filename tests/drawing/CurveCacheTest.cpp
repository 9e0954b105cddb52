// The graph's kept curves: after every kind of change a repaint draws exactly what a first drawing
// of the changed row draws (a drawing on a thread of its own starts with nothing kept).
#include "DrawingFixture.h"

#include "GraphDraw.h"

#include <QImage>
#include <QPainter>

#include <functional>
#include <thread>

namespace oxv::test {
namespace {

constexpr int W = 1500, H = 1000; // 150 x 100 mm
constexpr int kSlots = 5000;

class CurveCacheTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        // Four cells of 5,000 one-minute slots on a graph of three and a half days: several slots
        // per pixel column, so the thinning keeps a part of the points.
        fillRow(row, 4, kSlots + 100); // room for slots still to come
        for (int s = 1; s <= kSlots + 100; ++s)
            row.RTV[static_cast<size_t>(s)].t = kT0 + (s - 1) / 1440.0;
        for (int i = 1; i <= 4; ++i) {
            TRowCell& rc = row.RowCells[static_cast<size_t>(i)];
            rc.GraphStyle[0] = {true, 1, 1 + i, 1 + i % 6, 1, 1};
            for (int s = 1; s <= kSlots; ++s)
                rc.Values[static_cast<size_t>(s)].O2 = (s * 37 + i * 11) % 900; // up and down
        }
        row.iRTV = kSlots;
        fields.xMinD = DateText(kT0);
        fields.xMinT = TimeText(kT0);
        fields.xMaxD = DateText(kT0 + 3.5);
        fields.xMaxT = TimeText(kT0 + 3.5);
        fields.xDelta = "12";
        fields.xDeltaSI = 1;
        fields.yMin = "0";
        fields.yMax = "1000";
        fields.yDelta = "200";
    }
    QImage render(int* points = nullptr) const {
        QImage img(W, H, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        SetupGraphPainter(p, 254);
        const TGraphResult r = DrawGraph(p, W, H, &row, fields, "Lab - 2.6.4");
        p.end();
        if (points)
            *points = r.pointsDrawn;
        return img;
    }
    // The same drawing with nothing kept.
    QImage renderFresh(int* points = nullptr) const {
        QImage img;
        std::thread t([&] { img = render(points); });
        t.join();
        return img;
    }

    TRow row;
    TGraphFields fields;
};

TEST_F(CurveCacheTest, repaintAfterAChange_drawsWhatAFirstDrawingOfTheChangedRowDraws) {
    const struct Case {
        const char* name;
        std::function<void(TRow&, TGraphFields&)> change;
    } cases[] = {
        {"nothing", [](TRow&, TGraphFields&) {}},
        {"a new slot",
         [](TRow& r, TGraphFields&) {
             r.iRTV += 1;
             r.RowCells[2].Values[static_cast<size_t>(r.iRTV)].O2 = 990;
         }},
        {"forty new slots",
         [](TRow& r, TGraphFields&) {
             for (int k = 0; k < 40; ++k) {
                 r.iRTV += 1;
                 for (int i = 1; i <= 4; ++i)
                     r.RowCells[static_cast<size_t>(i)].Values[static_cast<size_t>(r.iRTV)].O2 =
                         (k * 91 + i) % 950;
             }
         }},
        {"a count read back into an old slot",
         [](TRow& r, TGraphFields&) { r.RowCells[3].Values[1700].O2 += 400; }},
        {"the last slot's count changed",
         [](TRow& r, TGraphFields&) { r.RowCells[1].Values[static_cast<size_t>(r.iRTV)].O2 = 5; }},
        {"a slot without a value", [](TRow& r, TGraphFields&) { r.RowCells[4].Values[3000].O2 = kNoInt; }},
        {"a slot's time", [](TRow& r, TGraphFields&) { r.RTV[2500].t += 0.3; }},
        {"fewer slots (a reload)", [](TRow& r, TGraphFields&) { r.iRTV -= 50; }},
        {"a cell's volume", [](TRow& r, TGraphFields&) { r.RowCells[2].Vol = 500; }},
        {"the row's tact", [](TRow& r, TGraphFields&) { r.Tact = 60; }},
        {"the row's mode (mg)", [](TRow& r, TGraphFields&) { r.RowMode = 1; }},
        {"the y axis", [](TRow&, TGraphFields& f) { f.yMax = "800"; }},
        {"the x axis", [](TRow&, TGraphFields& f) { f.xMaxD = DateText(kT0 + 3); }},
        {"a curve on the right axis",
         [](TRow& r, TGraphFields& f) {
             f.y2Min = "0";
             f.y2Max = "2000";
             f.y2Delta = "500";
             r.RowCells[1].GraphStyle[0].axis = 2;
         }},
        {"a curve's colour", [](TRow& r, TGraphFields&) { r.RowCells[4].GraphStyle[0].colour = 9; }},
        {"a curve taken out", [](TRow& r, TGraphFields&) { r.RowCells[3].GraphStyle[0].selected = false; }},
        {"another row",
         [](TRow& r, TGraphFields&) {
             r.UniqueNr += 1;
             for (int s = 1; s <= r.iRTV; ++s)
                 r.RowCells[1].Values[static_cast<size_t>(s)].O2 =
                     900 - r.RowCells[1].Values[static_cast<size_t>(s)].O2;
         }},
    };
    for (const Case& c : cases) {
        SetUp();
        render(); // the curves kept
        c.change(row, fields);
        int kept = 0, fresh = 0;
        const QImage repaint = render(&kept);
        EXPECT_TRUE(repaint == renderFresh(&fresh)) << c.name;
        EXPECT_EQ(kept, fresh) << c.name;
        // And once more with nothing changed since.
        EXPECT_TRUE(render() == repaint) << c.name;
    }
}

} // namespace
} // namespace oxv::test
