// Incomplete slots in what is drawn: the graph lays the incomplete part of a curve on a highlight
// band and says why, the printout ends such values in "*" with a footnote, the test report gives
// no verdict from them and marks the raw data.
#include "DrawingFixture.h"

#include "../rows/VerdictRow.h"
#include "GraphDraw.h"
#include "PdfOutput.h"
#include "SlotMarks.h"
#include "StringTools.h"
#include "TestReport.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace oxv::test {
namespace {

constexpr int W = 1500, H = 1000; // 150 x 100 mm

// pdftotext -layout of a PDF file.
std::string pdfText(const std::string& pdf) {
    FILE* f = ::popen(("pdftotext -layout '" + pdf + "' -").c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    for (size_t n; f != nullptr && (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    if (f != nullptr) {
        EXPECT_EQ(::pclose(f), 0) << "pdftotext (poppler-utils) is needed";
    }
    return text;
}

std::string flat(const std::string& text);

// Also where a long line wraps on the page.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos || flat(text).find(flat(part)) != std::string::npos;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// The text with its line breaks and runs of blanks as single blanks (a wrapped note read whole).
std::string flat(const std::string& text) {
    std::string out;
    for (char c : text) {
        const char x = c == '\n' ? ' ' : c;
        if (x == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += x;
    }
    return out;
}

class IncompleteSlotsTest : public DrawingTest {
protected:
    // Two cells, six hourly slots from kT0 (cell i counts 10 x i x s: O2 in mg/l); cell 2 waits for
    // its queue from 10:30 on (slots 4..6), or lost its impulses from then on.
    void makeRow(bool lost) {
        fillRow(row, 2, 6);
        (lost ? row.RowCells[2].LostSince : row.RowCells[2].IncompleteSince) = kT0 + 2.5 / 24;
    }
    TGraphFields graphFields() const {
        TGraphFields f;
        f.xMinD = DateText(kT0);
        f.xMinT = TimeText(kT0);
        f.xMaxD = DateText(kT0);
        f.xMaxT = TimeText(kT0 + 6.0 / 24);
        f.xDelta = "1";
        f.xDeltaSI = 1;
        f.yMin = "0";
        f.yMax = "150";
        f.yDelta = "50";
        return f;
    }
    // Pixel of slot s's value of cell i, as the graph scales it.
    QPoint at(int i, int s) const {
        const int x = *ScaleToMm(row.RTV[static_cast<size_t>(s)].t, kT0, kT0 + 6.0 / 24, 400, W - 200);
        const int y = *ScaleToMm(10.0 * i * s, 0, 150, 400 - H, -200);
        return {x, -y};
    }
    static bool highlightNear(const QImage& img, QPoint p) {
        for (int dx = -4; dx <= 4; ++dx)
            for (int dy = -4; dy <= 4; ++dy)
                if (img.pixelColor(p.x() + dx, p.y() + dy) == IncompleteHighlight())
                    return true;
        return false;
    }
    TRow row;
};

TEST_F(IncompleteSlotsTest, graph_incompletePartOfACurveOnTheHighlightWithANote) {
    struct Case {
        const char* what;
        int marked; // 0 none, 1 pending, 2 lost
        const char* reason;
    };
    const Case cases[] = {{"complete", 0, ""},
                          {"queue not read", 1, "queue of its data device not read yet"},
                          {"impulses lost", 2, "impulses lost"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        row = TRow{};
        makeRow(c.marked == 2);
        if (c.marked == 0)
            row.RowCells[2].IncompleteSince = row.RowCells[2].LostSince = 0;
        for (int i = 1; i <= 2; ++i)
            row.RowCells[static_cast<size_t>(i)].GraphStyle[0] = {true, 1, 10, 6, 1, 1}; // red, no symbol
        QImage img(W, H, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        SetupGraphPainter(p, 254); // one pixel per 0.1 mm
        const TGraphResult r = DrawGraph(p, W, H, &row, graphFields(), "Lab - 2.6.4");
        p.end();
        EXPECT_EQ(r.highlightedCurves, c.marked ? 1 : 0);
        // The band from slot 3 (the line into the first incomplete slot) to the last slot of cell 2.
        for (int s = 1; s <= 6; ++s) {
            EXPECT_FALSE(highlightNear(img, at(1, s))) << "cell 1 slot " << s;
            EXPECT_EQ(highlightNear(img, at(2, s)), c.marked != 0 && s >= 3) << "cell 2 slot " << s;
        }
        EXPECT_EQ(r.incompleteNote, c.marked
                                        ? std::string("* Highlighted values are incomplete: slots of cell 2 "
                                                      "incomplete since 02.03.2026 10:30:00 (") +
                                              c.reason + ")"
                                        : std::string());
    }
}

// The legend names the highlighted curve with "*", and the note stands above the graph (PDF text).
TEST_F(IncompleteSlotsTest, graphPdf_legendStarAndNote) {
    makeRow(false);
    for (int i = 1; i <= 2; ++i)
        row.RowCells[static_cast<size_t>(i)].GraphStyle[0].selected = true;
    const std::string pdf = tmp.file("graph.pdf");
    GraphToPdf(pdf, row, graphFields(), "Lab - 2.6.4");
    const std::string text = pdfText(pdf);
    EXPECT_TRUE(contains(text, "cell 2 *")) << text;
    EXPECT_FALSE(contains(text, "cell 1 *")) << text;
    EXPECT_TRUE(contains(flat(text),
                         "* Highlighted values are incomplete: slots of cell 2 incomplete since 02.03.2026 "
                         "10:30:00 (queue of its data device not read yet)"))
        << text;
}

TEST_F(IncompleteSlotsTest, printout_incompleteValuesEndInAStarWithAFootnote) {
    struct Case {
        const char* what;
        TPrintChoice choice;
        bool marked;
    };
    const Case cases[] = {
        {"O2", {true, false, false, false, false, -1}, true},
        {"O2 per dried matter", {true, false, false, false, true, -1}, true},
        // CO2 and conductivity come from the meters: never marked.
        {"CO2", {true, false, true, false, false, -1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        row = TRow{};
        makeRow(true);
        row.withCO2 = true;
        row.RowCells[1].TS = row.RowCells[2].TS = 5;
        const std::string pdf = tmp.file("row.pdf");
        PrintRowToPdf(pdf, row, c.choice);
        const std::string text = pdfText(pdf);
        const std::string footnote = "* slots of cell 2 incomplete since 02.03.2026 10:30:00 (impulses lost)";
        EXPECT_EQ(contains(text, footnote), c.marked) << text;
        std::size_t stars = 0;
        for (const std::string& line : linesOf(text))
            if (line.rfind("02.03.2026", 0) == 0)
                stars += static_cast<std::size_t>(std::count(line.begin(), line.end(), '*'));
        EXPECT_EQ(stars, c.marked ? 3u : 0u) << text; // slots 4, 5 and 6 of cell 2
    }
}

// A verdict from an incomplete slot is "not decidable" with the slots named; the raw data mark
// the values; the degradation graph lays the group on the highlight.
TEST_F(IncompleteSlotsTest, testReport_noVerdictFromIncompleteSlots) {
    TRow verdictRow;
    MakeVerdictRow(verdictRow, kT0);
    verdictRow.RowCells[3].IncompleteSince = kT0 + 5; // group 1 from day 5 on
    const std::string pdf = tmp.file("report.pdf");
    TestReportToPdf(pdf, verdictRow);
    const std::string text = pdfText(pdf);
    const std::string mark =
        "slots of cell 3 incomplete since 07.03.2026 08:00:00 (queue of its data device not read yet)";
    EXPECT_TRUE(contains(text, "I=1: not decidable: " + mark)) << text.substr(0, 6000);
    EXPECT_TRUE(contains(
        text, "I=2: not readily biodegradable (not valid: reference failed; replicates differ by 24.0 "
              "points) - window day 6.00 .. 16.00")); // no cell of it marked
    EXPECT_TRUE(contains(text, "* " + mark));
    EXPECT_TRUE(contains(text, "I=1 *"));
    EXPECT_FALSE(contains(text, "I=2 *"));

    const TRowVerdicts v = RowVerdictsOf(verdictRow);
    QImage img(800, 500, QImage::Format_RGB32);
    for (bool marked : {false, true}) {
        TRowVerdicts shown = v;
        if (!marked)
            for (auto& g : shown.input.groups)
                g.mark = TInputMark{};
        img.fill(Qt::white);
        QPainter p(&img);
        DrawDegradationGraph(p, QRectF(0, 0, 800, 500), shown, 12);
        p.end();
        int highlighted = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                highlighted += img.pixelColor(x, y) == IncompleteHighlight() ? 1 : 0;
        EXPECT_EQ(highlighted > 100, marked) << highlighted;
    }
}

} // namespace
} // namespace oxv::test
