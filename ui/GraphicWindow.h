// TfrmGraphic: the graph window. A page-shaped preview of the graph as the current printer would
// print it (grey paper, white printable area), printer set-up and "Print graph" with the same
// drawing code. It reads the row and the graph page's fields at every repaint.
#pragma once

#include "Prompts.h"

#include "GraphDraw.h"

#include <QMainWindow>

#include <functional>

class QPrinter;

namespace oxv::ui {

class TfrmGraphic : public QMainWindow {
    Q_OBJECT
public:
    TfrmGraphic(TUiPrompts& prompts, std::function<const TRow*()> row, std::function<TGraphFields()> fields,
                QWidget* parent = nullptr);

    void sbGraphic_CloseClick();
    void sbGraphic_PrintSetupClick();
    void sbGraphic_PrintClick();

    // The page layout of the last SetupPage (client pixels of the canvas).
    const TPageLayout& pageLayout() const { return m_layout; }
    // Printable width and height of the current printer in millimetres.
    QSizeF printableMm() const { return m_printableMm; }
    int legendColumns() const { return m_legendColumns; }

    // Draws the whole graph on a painter that already maps 0.1 mm (see DrawGraph).
    TGraphResult drawGraph(QPainter& painter, int W, int H) const;
    // Prints on `printer` as it is set up (no dialog).
    void printOn(QPrinter& printer);

private:
    friend class TGraphicCanvas;
    void SetupPage(QSize client);
    void paintCanvas(QPainter& p, QSize client);

    TUiPrompts& m_prompts;
    std::function<const TRow*()> m_row;
    std::function<TGraphFields()> m_fields;
    TPageLayout m_layout;
    QSizeF m_paperMm;
    QRectF m_printableRectMm;
    QSizeF m_printableMm;
    int m_legendColumns = 1;
};

} // namespace oxv::ui
