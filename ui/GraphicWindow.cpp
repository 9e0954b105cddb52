/*
 * Draws one graph through DrawGraph, in units of 0.1 mm, on either the screen canvas or a printer.
 * Each paint of the canvas runs paintCanvas, which first takes the page from the main printer
 * through SetupPage, then fills the paper and maps the units to pixels. Printing goes through
 * printOn, which takes the size from the printer it is given. Both paths meet in drawGraph, which
 * holds the rows lock while the row is fetched and drawn.
 */
#include "GraphicWindow.h"

#include "Printing.h"
#include "StatusDialog.h"

#include "Config.h"
#include "PlantCommands.h"
#include "Row.h"
#include "Texts.h"

#include <QPageLayout>
#include <QPainter>

#include <QPrinter>
#include <QStyle>
#include <QToolBar>
#include <mutex>

#include <cmath>
#include <exception>

namespace oxv::ui {

namespace {
constexpr const char* kSection = "frmGraphic";
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string footerText() {
    return config().Title + " - " + kInternalVersion;
}
} // namespace

// The client area: grey paper with the white printable area, repainted at every paint and resize.
class TGraphicCanvas : public QWidget {
public:
    explicit TGraphicCanvas(TfrmGraphic& window) : QWidget(&window), m_window(window) {
        setObjectName("grCanvas");
        setMinimumSize(200, 150);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        m_window.paintCanvas(p, size());
    }

private:
    TfrmGraphic& m_window;
};

TfrmGraphic::TfrmGraphic(TUiPrompts& prompts, std::function<const TRow*()> row,
                         std::function<TGraphFields()> fields, QWidget* parent)
    : QMainWindow(parent), m_prompts(prompts), m_row(std::move(row)), m_fields(std::move(fields)) {
    setObjectName("frmGraphic");
    setWindowFlag(Qt::Window);
    setWindowTitle(q(LookupText(kSection, "DefaultTitle", "Preview")));
    QToolBar* bar = addToolBar("Graphic");
    bar->setObjectName("tbGraphic");
    bar->setMovable(false);
    // The name is the object name and also the lookup key for text and tooltip, so renaming a tool
    // changes its text lookup too.
    auto tool = [&](const char* name, QStyle::StandardPixmap icon, const char* hint,
                    void (TfrmGraphic::*fn)()) {
        QAction* a = bar->addAction(style()->standardIcon(icon), q(LookupText(kSection, name, hint)));
        a->setObjectName(name);
        a->setToolTip(q(LookupText(kSection, name, hint)));
        connect(a, &QAction::triggered, this, fn);
    };
    tool("sbGraphic_Close", QStyle::SP_DialogCloseButton, "Close window", &TfrmGraphic::sbGraphic_CloseClick);
    tool("sbGraphic_PrintSetup", QStyle::SP_FileDialogDetailedView, "Printer setup...",
         &TfrmGraphic::sbGraphic_PrintSetupClick);
    tool("sbGraphic_Print", QStyle::SP_DialogSaveButton, "Print graph", &TfrmGraphic::sbGraphic_PrintClick);
    setCentralWidget(new TGraphicCanvas(*this));
    resize(1000, 720);
}

// Has to run before m_layout or m_printableMm is used, since the printer set-up may have changed
// after the last paint. Sizes are rounded to whole millimetres: a printable width of 189.7 mm
// becomes 190, and paintCanvas draws with W = 1900.
void TfrmGraphic::SetupPage(QSize client) {
    const QPageLayout layout = mainPrinter().pageLayout();
    const QRectF full = layout.fullRect(QPageLayout::Millimeter);
    const QRectF paint = layout.paintRect(QPageLayout::Millimeter);
    m_paperMm = QSizeF(std::round(full.width()), std::round(full.height()));
    m_printableRectMm = QRectF(std::round(paint.left()), std::round(paint.top()), std::round(paint.width()),
                               std::round(paint.height()));
    m_printableMm = m_printableRectMm.size();
    m_layout = SetupPageLayout(client, m_paperMm, m_printableRectMm);
}

TGraphResult TfrmGraphic::drawGraph(QPainter& painter, int W, int H) const {
    // The poll thread appends slots to a running row: the curves are read under the rows lock
    // (memory only; a copy of a long row would cost more than the drawing).
    const TRowsReadScope read;
    // The row pointer is fetched and used within this statement, while the lock is held; it must
    // not be kept after the return.
    return DrawGraph(painter, W, H, m_row ? m_row() : nullptr, m_fields ? m_fields() : TGraphFields{},
                     footerText());
}

void TfrmGraphic::paintCanvas(QPainter& p, QSize client) {
    SetupPage(client);
    p.fillRect(QRect(QPoint(0, 0), client), palette().window());
    p.fillRect(m_layout.paper, QColor(0xC0, 0xC0, 0xC0));
    p.fillRect(m_layout.printable, Qt::white);
    const int W = static_cast<int>(m_printableMm.width()) * 10;
    const int H = static_cast<int>(m_printableMm.height()) * 10;
    // Without this the scale below could divide by zero. The paper is already painted, and
    // m_legendColumns keeps its last value.
    if (W <= 0 || H <= 0 || m_layout.printable.isEmpty())
        return;
    p.save();
    p.setClipRect(m_layout.printable);
    // The origin moves in pixels first; after the scale the same offset would be scaled too. A
    // width of 1900 units shown on 475 pixels gives a scale of 0.25.
    p.translate(m_layout.printable.topLeft());
    p.scale(static_cast<double>(m_layout.printable.width()) / W,
            static_cast<double>(m_layout.printable.height()) / H);
    m_legendColumns = drawGraph(p, W, H).legendColumns;
    p.restore();
}

void TfrmGraphic::sbGraphic_CloseClick() {
    close();
}

void TfrmGraphic::sbGraphic_PrintSetupClick() {
    if (m_prompts.printerSetup(this, mainPrinter()))
        update();
}

void TfrmGraphic::printOn(QPrinter& printer) {
    const QRectF mm = printer.pageLayout().paintRect(QPageLayout::Millimeter);
    QPainter p;
    if (!p.begin(&printer)) {
        m_prompts.warning(this, "The graph could not be printed (printer or file not available).");
        return;
    }
    // Has to follow begin, which resets the painter's settings, and precede the drawing, which
    // counts in 0.1 mm.
    SetupGraphPainter(p, printer.resolution());
    drawGraph(p, static_cast<int>(std::lround(mm.width())) * 10,
              static_cast<int>(std::lround(mm.height())) * 10);
    p.end();
}

void TfrmGraphic::sbGraphic_PrintClick() {
    QPrinter& printer = mainPrinter();
    if (ChoosePrintTarget(this, m_prompts, printer))
        printOn(printer);
}

} // namespace oxv::ui
