// The main window: its construction, menu, toolbar and pages. What it shows is filled in
// MainWindowPaint.cpp, its handlers and the quit are in MainWindowActions.cpp.
#include "MainWindow.h"
#include "MainWindowParts.h"

#include "AlarmWindow.h"
#include "GraphPage.h"
#include "LiveChart.h"
#include "Printing.h"
#include "RowActions.h"

#include "Config.h"
#include "Messages.h"
#include "Texts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace oxv::ui {

using namespace mainwindow;

namespace {

// Name of the dynamic property in which makeButton() keeps a button's built-in caption.
// translate() reads it back as the default text, so a repeated call starts from the built-in
// caption and not from a text already translated.
constexpr const char* kDesignText = "designText";

// QFontInfo describes the font the system really matched, not the one asked for. Where Courier New
// is absent and its substitute is proportional, the system's fixed font is taken, because text
// lined up by character would otherwise lose its columns.
QFont fixedFont() {
    QFont f("Courier New");
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    if (!QFontInfo(f).fixedPitch())
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return f;
}

// One push button: name becomes both the object name and the key translate() looks the text up
// with, so renaming it detaches the button from its entry in the language file.
struct TButtonDef {
    const char* name;
    const char* caption;
};
// Paired by index with kRowActions, so an entry added or moved here needs the same change there.
// The nine entries fill m_buttons[0] to [8]; buildTemplatePage() and buildMsgPage() rely on that
// count with their fixed offsets 9 and 13.
constexpr TButtonDef kRowButtons[] = {
    {"btnNewRow", "new..."},       {"btnEditRow", "edit..."},  {"btnStartStopRow", "start/abort..."},
    {"btnDeleteRow", "delete..."}, {"btnRowData", "Data..."},  {"btnRowInfo", "Info..."},
    {"btnExportRow", "Export"},    {"btnImportRow", "Import"}, {"btnRow2Template", "create Template"}};
constexpr TRowAction kRowActions[] = {TRowAction::NewRow,    TRowAction::EditRow,   TRowAction::StartStopRow,
                                      TRowAction::DeleteRow, TRowAction::RowData,   TRowAction::RowInfo,
                                      TRowAction::ExportRow, TRowAction::ImportRow, TRowAction::Row2Template};
// Paired by index with kTemplateActions. The four entries take m_buttons[9] to [12], which is why
// the message buttons begin at 13.
constexpr TButtonDef kTemplateButtons[] = {{"btnNewTemplate", "new..."},
                                           {"btnEditTemplate", "edit..."},
                                           {"btnDeleteTemplate", "delete..."},
                                           {"btnNewRowFromTemplate", "New measure"}};
constexpr TRowAction kTemplateActions[] = {TRowAction::NewTemplate, TRowAction::EditTemplate,
                                           TRowAction::DeleteTemplate, TRowAction::NewRowFromTemplate};

// The caption is stored twice, as the visible text and as the property: the visible one is
// overwritten by translate(), the property stays as it was.
QPushButton* makeButton(QWidget* parent, const TButtonDef& def) {
    auto* b = new QPushButton(def.caption, parent);
    b->setObjectName(def.name);
    b->setProperty(kDesignText, QString(def.caption));
    return b;
}

// Draws a grid cell in two lines when its item carries text under kLookRole: the normal content in
// the upper half, that text smaller in the lower half. Items without it get the standard painting.
class TCellsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString extra = index.data(kLookRole).toString();
        if (extra.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem top = option;
        // The upper part gets half the height plus 2 pixels, so it overlaps the lower text
        // slightly: a cell 40 pixels high gives 22 pixels here, while the lower text's box starts
        // at 20.
        top.rect.setHeight(option.rect.height() / 2 + 2);
        // The base class paints only inside the shortened rectangle, so the item's background is
        // laid over the whole cell first; otherwise the lower half would stay without its colour.
        // An item with no background yields an empty brush, which fills nothing.
        painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QBrush>());
        QStyledItemDelegate::paint(painter, top, index);
        QFont small = option.font;
        // One and a half points smaller, but at least 6: 9 becomes 7.5, 7 becomes 6. A font sized
        // in pixels reports -1 as its point size and so also ends at 6.
        small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.5));
        // The view uses the same painter for the cells that follow, so the font and pen set here
        // must be undone afterwards.
        painter->save();
        painter->setFont(small);
        painter->setPen(option.state & QStyle::State_Selected ? option.palette.highlightedText().color()
                                                              : QColor(0x40, 0x40, 0x40));
        // 4 pixels are left free on the left and 3 on the right, so a column 95 pixels wide leaves
        // 88 for the text; anything longer is cut with an ellipsis.
        const QRect r = option.rect.adjusted(4, option.rect.height() / 2, -3, 0);
        painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(small).elidedText(extra, Qt::ElideRight, r.width()));
        painter->restore();
    }
};

// A gear: the desktop theme's settings icon, or one drawn here where the theme has none.
QIcon settingsIcon(const QStyle* style) {
    const QIcon themed = QIcon::fromTheme("preferences-system");
    if (!themed.isNull())
        return themed;
    // Drawn at twice the toolbar's icon size of 18 pixels, so it is scaled down there and not up.
    QPixmap pm(36, 36);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // With the origin in the centre of the pixmap, each rotate() below turns the next tooth around
    // the middle of the gear.
    p.translate(18, 18);
    const QColor c =
        style != nullptr ? QApplication::palette().color(QPalette::ButtonText) : QColor(Qt::black);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Eight teeth at 45 degrees make a full turn, so the painter is back at its first angle
    // afterwards. A tooth reaches from 17 to 9 pixels from the centre and the disc has a radius of
    // 11.5, so they overlap by 2.5 pixels and no gap shows.
    for (int k = 0; k < 8; ++k) {
        p.drawRect(QRectF(-3.5, -17, 7, 8));
        p.rotate(45);
    }
    p.drawEllipse(QPointF(0, 0), 11.5, 11.5);
    p.setBrush(Qt::transparent);
    // In Clear mode a filled shape erases the pixels it covers, whatever the brush colour. The
    // circle of radius 5 therefore becomes a transparent hole through which the button's own
    // background shows.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(0, 0), 5, 5);
    return QIcon(pm);
}

} // namespace

// Adds the clicked signal that QLabel lacks. It is sent on the press, not on the release, and for
// any mouse button.
void TTactLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    emit clicked();
}

// Builds the window in a fixed order: menu, toolbar, pages, timers, the helpers that use them,
// then FormCreate() for the texts and start values, then the size, and the timers are started
// last. FormCreate() uses widgets from all these steps without null checks, so a new widget that
// translate() touches has to be created before it.
TfrmMain::TfrmMain(TMainWindowHost& host, TUiPrompts* prompts, QWidget* parent)
    : QMainWindow(parent), m_host(host), m_prompts(prompts) {
    // Without prompts from the caller the window makes its own and keeps them in m_ownPrompts.
    // Prompts passed in are only pointed to, so they must outlive the window. This has to be
    // settled before buildGraphPage() and TRowActions dereference m_prompts.
    if (m_prompts == nullptr) {
        m_ownPrompts = std::make_unique<TQtPrompts>();
        m_prompts = m_ownPrompts.get();
    }
    setObjectName("frmMain");
    setWindowTitle("Oxvina");
    // The menu comes first because the toolbar's configuration button is connected to
    // MenuCmd_File_Config, which buildMenu() creates.
    buildMenu();
    buildToolBar();
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    // The order of the tabs matters: translate() sets the captions of tabs 0 to 4 by position. A
    // new page among the first five needs its place in the arrays there too.
    PageControl->addTab(buildCellsPage(), "Cells");
    PageControl->addTab(buildRowsPage(), "Meas. series");
    PageControl->addTab(buildTemplatePage(), "Templates");
    PageControl->addTab(buildMsgPage(), "Messages");
    PageControl->addTab(buildGraphPage(), "Graphics");
    // The sixth tab is outside the range translate() covers, so its caption is looked up here,
    // once.
    PageControl->addTab(buildDebugPage(), q(LookupText("frmMain", "DebugPage", "USB Debug Data")));
    setCentralWidget(PageControl);
    // Connected only after the tabs are added, because adding the first one already changes the
    // current index. The page is compared by widget and not by number, so this handler does not
    // depend on the tab order.
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControl->widget(index) == GrPage)
            m_graphPage->GrPageEnter();
    });
    statusBar()->setObjectName("StatusBar");

    RefreshTimer = new QTimer(this);
    RefreshTimer->setObjectName("RefreshTimer");
    RefreshTimer->setInterval(1000);
    connect(RefreshTimer, &QTimer::timeout, this, &TfrmMain::RefreshTimerTimer);
    DeviceCheckTimer = new QTimer(this);
    DeviceCheckTimer->setObjectName("DeviceCheckTimer");
    // A configured interval of zero or less falls back to 5 seconds; for a QTimer, 0 would mean
    // firing on every pass of the event loop. The value is read once, while the window is built.
    DeviceCheckTimer->setInterval(config().DeviceCheckTimer_mSec > 0 ? config().DeviceCheckTimer_mSec : 5000);
    connect(DeviceCheckTimer, &QTimer::timeout, this, [this] { m_host.deviceCheckTick(); });
    RowAutoSave = new QTimer(this);
    RowAutoSave->setObjectName("RowAutoSave");
    // Same rule as for the device check, here with 300000 ms, that is 5 minutes, as the fallback.
    RowAutoSave->setInterval(config().RowAutoSave_mSec > 0 ? config().RowAutoSave_mSec : 300000);
    connect(RowAutoSave, &QTimer::timeout, this, &TfrmMain::RowAutoSaveTimer);

    m_rowActions = std::make_unique<TRowActions>(*this, m_host, *m_prompts);
    frmAlarm = new TfrmAlarm(m_host, this);
    // When the alarm window reports its field cleared, the alarm text in the toolbar goes too, so
    // the two do not disagree.
    connect(frmAlarm, &TfrmAlarm::alarmFieldCleared, this, [this] { sbInfo2->setText(QString()); });

    FormCreate();

    // A window that fits a 1366x768 screen and grows with larger ones.
    const QRect avail = screen() != nullptr ? screen()->availableGeometry() : QRect(0, 0, 1366, 768);
    // The frame (title bar and borders) comes on top of the client size: without it the bottom of
    // the window would reach under a desktop panel.
    const int frame = style()->pixelMetric(QStyle::PM_TitleBarHeight) +
                      2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
    // Three quarters of the screen, but at least 1280x700 and no more than what is available.
    // 1920x1080 gives 1440x810; on 1366x768 three quarters would be 1024x576, so the minimum of
    // 1280x700 applies. The outer min() comes last, so on a still smaller screen the screen limit
    // wins over the minimum.
    resize(std::min(avail.width(), std::max(1280, avail.width() * 3 / 4)),
           std::min(avail.height() - frame, std::max(700, avail.height() * 3 / 4)));
    // rect() starts at 0,0, so its centre is half the window size, and this has to follow
    // resize(). With 1920x1080 starting at 0,0 and a window of 1440x810 the result is 959-719 =
    // 240 and 539-404 = 135.
    move(avail.center() - rect().center());

    RefreshTimer->start();
    DeviceCheckTimer->start();
    RowAutoSave->start();
}

// Defined here and not left implicit: destroying the unique_ptr m_rowActions needs the full type
// TRowActions, which this source file has.
TfrmMain::~TfrmMain() = default;

void TfrmMain::buildMenu() {
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("MenuCmd_File");
    // The caption of a menu belongs to its action, so the action is kept for translate() to change
    // the text.
    MenuCmd_File = file->menuAction();
    MenuCmd_File_Status = file->addAction("&Status...", this, &TfrmMain::sbStatusClick);
    MenuCmd_File_Status->setObjectName("MenuCmd_File_Status");
    MenuCmd_File_Config = file->addAction("&Configuration...", this, &TfrmMain::MenuCmd_File_ConfigClick);
    MenuCmd_File_Config->setObjectName("MenuCmd_File_Config");
    file->addSeparator();
    MenuCmd_File_Exit = file->addAction("&Quit", this, &TfrmMain::MenuCmd_File_ExitClick);
    MenuCmd_File_Exit->setObjectName("MenuCmd_File_Exit");
    MenuCmd_File_Exit->setShortcut(QKeySequence("Ctrl+Q")); // Ctrl+X is "cut" everywhere else
}

// Fills the toolbar from left to right in the order of the calls. The tooltips given here are the
// English defaults; translate() replaces them later through the same names.
void TfrmMain::buildToolBar() {
    QToolBar* bar = addToolBar("ToolBar");
    bar->setObjectName("ToolBar");
    bar->setMovable(false);
    bar->setIconSize(QSize(18, 18));
    auto tool = [&](const char* name, QStyle::StandardPixmap icon, const char* hint) {
        auto* b = new QToolButton(bar);
        b->setObjectName(name);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(hint);
        b->setFixedHeight(23 + 4);
        bar->addWidget(b);
        return b;
    };
    // A gap between groups: a disabled, flat button 8 pixels wide.
    auto spacer = [&](const char* name) {
        auto* b = new QToolButton(bar);
        b->setObjectName(name);
        b->setEnabled(false);
        b->setAutoRaise(true);
        b->setFixedWidth(8);
        bar->addWidget(b);
    };
    sbQuit = tool("sbQuit", QStyle::SP_DialogCloseButton, "Quit Oxvina/NT");
    connect(sbQuit, &QToolButton::clicked, this, &TfrmMain::MenuCmd_File_ExitClick);
    spacer("sbSep1");
    sbStatus = tool("sbStatus", QStyle::SP_MessageBoxInformation, "Program status information");
    connect(sbStatus, &QToolButton::clicked, this, &TfrmMain::sbStatusClick);
    sbPrinterSetup = tool("sbPrinterSetup", QStyle::SP_FileDialogDetailedView, "Printer setup...");
    connect(sbPrinterSetup, &QToolButton::clicked, this,
            [this] { m_prompts->printerSetup(this, mainPrinter()); });
    spacer("sbSep2");
    sbConfig = tool("sbConfig", QStyle::SP_FileDialogInfoView, "Configuration...");
    // Replaces the standard icon that tool() has just set, as the gear is not one of the style's
    // standard pixmaps.
    sbConfig->setIcon(settingsIcon(style()));
    // Triggers the menu action and not the handler directly, so the button and the menu entry take
    // the same path.
    connect(sbConfig, &QToolButton::clicked, MenuCmd_File_Config, &QAction::trigger);
    spacer("sbSep3");
    sbDevStatus = new QToolButton(bar);
    sbDevStatus->setObjectName("sbDevStatus");
    sbDevStatus->setFixedWidth(160);
    sbDevStatus->setFont(boldFont(sbDevStatus->font()));
    bar->addWidget(sbDevStatus);
    connect(sbDevStatus, &QToolButton::clicked, this, &TfrmMain::sbDevStatusClick);
    sbAlarms = new QToolButton(bar);
    sbAlarms->setObjectName("sbAlarms");
    sbAlarms->setMinimumWidth(110);
    sbAlarms->setFont(boldFont(sbAlarms->font()));
    sbAlarms->setAutoFillBackground(true);
    bar->addWidget(sbAlarms);
    // The alarm button and the info text sbInfo2 further right share one handler, so a click on
    // either does the same.
    connect(sbAlarms, &QToolButton::clicked, this, &TfrmMain::sbInfo2Click);
    spacer("sbSep4");
    sbInfo1 = new QLabel(bar);
    sbInfo1->setObjectName("sbInfo1");
    sbInfo1->setFixedWidth(300);
    sbInfo1->setFont(boldFont(sbInfo1->font()));
    bar->addWidget(sbInfo1);
    sbInfo2 = new QToolButton(bar);
    sbInfo2->setObjectName("sbInfo2");
    sbInfo2->setFixedWidth(300);
    sbInfo2->setAutoRaise(true);
    sbInfo2->setFont(boldFont(sbInfo2->font()));
    colourText(sbInfo2, Qt::red);
    bar->addWidget(sbInfo2);
    connect(sbInfo2, &QToolButton::clicked, this, &TfrmMain::sbInfo2Click);
    sbTime = new QLabel(bar);
    sbTime->setObjectName("sbTime");
    sbTime->setFixedWidth(100);
    sbTime->setAlignment(Qt::AlignCenter);
    sbTime->setEnabled(false);
    bar->addWidget(sbTime);
}

// Builds the page as a vertical splitter, with the cells grid and the progress table above and the
// live chart below, and a line of display controls under it. The grid starts with no rows and the
// mode group with no buttons; both are filled elsewhere.
QWidget* TfrmMain::buildCellsPage() {
    CellsPage = new QWidget(this);
    CellsPage->setObjectName("CellsPage");
    auto* layout = new QVBoxLayout(CellsPage);
    CellsGrid = new QTableWidget(0, TCellsGridContent::kColumns, CellsPage);
    CellsGrid->setObjectName("CellsGrid");
    CellsGrid->horizontalHeader()->setVisible(false);
    CellsGrid->verticalHeader()->setVisible(false);
    CellsGrid->horizontalHeader()->setDefaultSectionSize(95);
    // The cell columns share the width beside the header column (never below 95 pixels); the
    // header column can be sized by the operator.
    CellsGrid->horizontalHeader()->setMinimumSectionSize(95);
    // The call without a column sets every column, so the exception for column 0 has to come after
    // it; in the other order column 0 would be stretched as well.
    CellsGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    CellsGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    CellsGrid->verticalHeader()->setDefaultSectionSize(20);
    CellsGrid->verticalHeader()->setMinimumSectionSize(16);
    CellsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CellsGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    CellsGrid->setFont(fixedFont());
    connect(CellsGrid, &QTableWidget::cellDoubleClicked, this, &TfrmMain::CellsGridDblClick);
    // The view does not take ownership of a delegate, so the grid is given as its parent and
    // deletes it.
    CellsGrid->setItemDelegate(new TCellsDelegate(CellsGrid));
    // Several cells can be selected: the live chart then shows those.
    CellsGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Connected before m_liveChart is created below. The grid has no rows yet, so no selection can
    // change in between.
    connect(CellsGrid, &QTableWidget::itemSelectionChanged, this, &TfrmMain::followSelection);

    // Running series: elapsed and remaining time, share of the test done.
    RowProgress = new QTableWidget(0, 5, CellsPage);
    RowProgress->setObjectName("RowProgress");
    RowProgress->verticalHeader()->setVisible(false);
    RowProgress->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RowProgress->setSelectionMode(QAbstractItemView::NoSelection);
    RowProgress->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The last column takes the width the others leave. As with the grid, the exception must
    // follow the call for all columns. The five columns match the five header labels set in
    // translate().
    RowProgress->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    RowProgress->verticalHeader()->setDefaultSectionSize(20);
    auto* top = new QWidget(CellsPage);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(CellsGrid, 1);
    topLayout->addWidget(RowProgress);
    m_liveChart = new TLiveChart(m_host.commands(), CellsPage);
    m_cellsSplitter = new QSplitter(Qt::Vertical, CellsPage);
    m_cellsSplitter->setObjectName("CellsSplitter");
    m_cellsSplitter->addWidget(top);
    m_cellsSplitter->addWidget(m_liveChart);
    // The factors share out the height 3 to 2 when the window is resized; the operator can still
    // move the divider.
    m_cellsSplitter->setStretchFactor(0, 3);
    m_cellsSplitter->setStretchFactor(1, 2);
    layout->addWidget(m_cellsSplitter, 1);

    auto* bottom = new QHBoxLayout;
    rgCellMode = new QGroupBox("Display", CellsPage);
    rgCellMode->setObjectName("rgCellMode");
    // Creating the layout with the group box as parent installs it there, so the pointer need not
    // be kept. It stays empty here.
    new QHBoxLayout(rgCellMode);
    m_modeButtons = new QButtonGroup(rgCellMode);
    // idClicked comes from a click, not from setChecked(), so choosing a mode from code does not
    // cause a repaint through this connection.
    connect(m_modeButtons, &QButtonGroup::idClicked, this, [this](int) { FormPaint(); });
    bottom->addWidget(rgCellMode);
    cbLiveChart = new QCheckBox("Live chart", CellsPage);
    cbLiveChart->setObjectName("cbLiveChart");
    // Set before the connection below, so the initial tick does not run the handler.
    cbLiveChart->setChecked(true);
    connect(cbLiveChart, &QCheckBox::toggled, this, [this](bool on) {
        m_liveChart->setVisible(on);
        // When the chart is shown again it is brought to the current selection at once, without
        // waiting for the next change of it.
        if (on)
            followSelection();
    });
    bottom->addWidget(cbLiveChart);
    bottom->addStretch(1);
    lblTact = new TTactLabel(QString::fromUtf8("\xE2\x97\x8A"), CellsPage); // a small diamond
    lblTact->setObjectName("lblTact");
    lblTact->setToolTip("USB Debug Data");
    connect(lblTact, &TTactLabel::clicked, this, &TfrmMain::lblTactClick);
    bottom->addWidget(lblTact);
    layout->addLayout(bottom);
    return CellsPage;
}

QWidget* TfrmMain::buildRowsPage() {
    RowsPage = new QWidget(this);
    RowsPage->setObjectName("RowsPage");
    auto* layout = new QHBoxLayout(RowsPage);
    RowsList = new QListWidget(RowsPage);
    RowsList->setObjectName("RowsList");
    RowsList->setFont(fixedFont());
    layout->addWidget(RowsList, 1);
    auto* buttons = new QVBoxLayout;
    // Button k is tied to action k. The action is copied into the lambda by value, because the
    // handler runs long after the loop has ended.
    for (std::size_t k = 0; k < std::size(kRowButtons); ++k) {
        QPushButton* b = makeButton(RowsPage, kRowButtons[k]);
        m_buttons[k] = b;
        const TRowAction action = kRowActions[k];
        connect(b, &QPushButton::clicked, this, [this, action] { rowAction(action, RowsList); });
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(RowsList, &QListWidget::itemDoubleClicked, this,
            [this] { rowAction(TRowAction::EditRow, RowsList); });
    // The signal also comes when code changes the current row, for example to -1 when the list is
    // cleared, so followSelection() has to cope with no row being chosen. It uses the live chart,
    // which exists by now since the cells page is built first.
    connect(RowsList, &QListWidget::currentRowChanged, this, [this] { followSelection(); });
    return RowsPage;
}

QWidget* TfrmMain::buildTemplatePage() {
    TemplatePage = new QWidget(this);
    TemplatePage->setObjectName("TemplatePage");
    auto* layout = new QHBoxLayout(TemplatePage);
    TemplateList = new QListWidget(TemplatePage);
    TemplateList->setObjectName("TemplateList");
    TemplateList->setFont(fixedFont());
    layout->addWidget(TemplateList, 1);
    auto* buttons = new QVBoxLayout;
    for (std::size_t k = 0; k < std::size(kTemplateButtons); ++k) {
        QPushButton* b = makeButton(TemplatePage, kTemplateButtons[k]);
        // 9 is the number of row buttons, which lie before these in m_buttons. If kRowButtons
        // grows, this offset and the 13 in buildMsgPage() must move with it, or buttons overwrite
        // each other and miss their translation.
        m_buttons[9 + k] = b;
        const TRowAction action = kTemplateActions[k];
        connect(b, &QPushButton::clicked, this, [this, action] { rowAction(action, TemplateList); });
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(TemplateList, &QListWidget::itemDoubleClicked, this,
            [this] { rowAction(TRowAction::EditTemplate, TemplateList); });
    return TemplatePage;
}

QWidget* TfrmMain::buildMsgPage() {
    MsgPage = new QWidget(this);
    MsgPage->setObjectName("MsgPage");
    auto* layout = new QVBoxLayout(MsgPage);
    // The grid has a fixed number of rows, one for each place in the message ring, so its row
    // count is set once here.
    MsgGrid = new QTableWidget(TMessageList::kRingSize, 1, MsgPage);
    MsgGrid->setObjectName("MsgGrid");
    MsgGrid->horizontalHeader()->setVisible(false);
    MsgGrid->verticalHeader()->setVisible(false);
    // Much wider than the window, and with word wrap off, so a long message stays on one line and
    // is reached by scrolling sideways.
    MsgGrid->setColumnWidth(0, 2000);
    MsgGrid->verticalHeader()->setMinimumSectionSize(12);
    MsgGrid->verticalHeader()->setDefaultSectionSize(17);
    MsgGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MsgGrid->setShowGrid(false);
    MsgGrid->setWordWrap(false);
    layout->addWidget(MsgGrid, 1);
    auto* buttons = new QHBoxLayout;
    const TButtonDef defs[] = {
        {"btnNewMsg", "new..."}, {"btnSaveMsgs", "save..."}, {"btnDelMsgs", "delete..."}};
    // Handler k belongs to button k in defs, so both lists must keep the same order and length.
    void (TfrmMain::*handlers[])() = {&TfrmMain::btnNewMsgClick, &TfrmMain::btnSaveMsgsClick,
                                      &TfrmMain::btnDelMsgsClick};
    for (std::size_t k = 0; k < 3; ++k) {
        QPushButton* b = makeButton(MsgPage, defs[k]);
        // 13 is the nine row buttons plus the four template buttons; the three here end at index
        // 15.
        m_buttons[13 + k] = b;
        connect(b, &QPushButton::clicked, this, handlers[k]);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return MsgPage;
}

QWidget* TfrmMain::buildGraphPage() {
    // The page gets a function and not a row number, so it sees the selection of the moment it
    // asks; the result is -1 when no row is current. RowsList must already exist when the function
    // is called, which the order of the tabs ensures.
    m_graphPage = new TGraphPage(
        m_host, *m_prompts, [this] { return RowsList->currentRow(); }, this);
    GrPage = m_graphPage;
    return GrPage;
}

QWidget* TfrmMain::buildDebugPage() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("DebugPage");
    // Lets the inner widget follow the width of the scroll area; without it the widget would keep
    // its own size.
    scroll->setWidgetResizable(true);
    DebugPage = scroll;
    auto* inner = new QWidget(scroll);
    auto* layout = new QVBoxLayout(inner);
    layout->setSpacing(0);
    // The labels count from 1, matching their object names, so element 0 of lblDevice is not set
    // here and the array needs kDeviceLabels + 1 places.
    for (int n = 1; n <= kDeviceLabels; ++n) {
        auto* l = new QLabel(inner);
        l->setObjectName(QString("lblDevice%1").arg(n));
        l->setAutoFillBackground(true);
        l->setFont(fixedFont());
        // Keeps Qt from taking characters such as < in the data for markup.
        l->setTextFormat(Qt::PlainText);
        QPalette p = l->palette();
        // Even and odd lines get different backgrounds to keep them apart. The colour shows only
        // because autoFillBackground is switched on above.
        p.setColor(QPalette::Window, n % 2 == 0 ? QColor(0xE8, 0xEE, 0xF8) : QColor(0xFF, 0xFF, 0xF0));
        l->setPalette(p);
        l->setMinimumHeight(18);
        layout->addWidget(l);
        lblDevice[static_cast<std::size_t>(n)] = l;
    }
    layout->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

// Puts the texts of the language file on the widgets, with the built-in English text as the
// default for each. It can run again, since no default is taken from a text already shown.
void TfrmMain::translate() {
    MenuCmd_File->setText(tx(kSection, "MenuCmd_File", "&File"));
    MenuCmd_File_Status->setText(tx(kSection, "MenuCmd_File_Status", "&Status..."));
    MenuCmd_File_Config->setText(tx(kSection, "MenuCmd_File_Config", "&Configuration..."));
    MenuCmd_File_Exit->setText(tx(kSection, "MenuCmd_File_Exit", "&Quit"));
    sbQuit->setToolTip(tx(kSection, "sbQuit", "Quit Oxvina/NT"));
    sbStatus->setToolTip(tx(kSection, "sbStatus", "Program status information"));
    sbConfig->setToolTip(tx(kSection, "sbConfig", "Configuration..."));
    sbPrinterSetup->setToolTip(tx(kSection, "sbPrinterSetup", "Printer setup..."));
    const char* pages[] = {"CellsPage", "RowsPage", "TemplatePage", "MsgPage", "GrPage"};
    const char* captions[] = {"Cells", "Meas. series", "Templates", "Messages", "Graphics"};
    // Tab k gets entry k of both arrays, so their order must be that of the addTab() calls in the
    // constructor.
    for (int k = 0; k < 5; ++k)
        PageControl->setTabText(k, tx(kSection, pages[k], captions[k]));
    // Goes through the whole array without a null check, so each place must have been filled by
    // the three pages with buttons before this runs.
    for (QPushButton* b : m_buttons) {
        const QString design = b->property(kDesignText).toString();
        b->setText(q(LookupText(kSection, b->objectName().toStdString(), design.toStdString())));
    }
    rgCellMode->setTitle(tx(kSection, "rgCellMode", "Display"));
    cbLiveChart->setText(tx(kSection, "cbLiveChart", "Live chart"));
    RowProgress->setHorizontalHeaderLabels(
        {tx(kSection, "RowProgressName", "Meas. series"), tx(kSection, "RowProgressCells", "Cells"),
         tx(kSection, "RowProgressElapsed", "Elapsed"), tx(kSection, "RowProgressRemaining", "Remaining"),
         tx(kSection, "RowProgressDone", "Done")});
}

// Sets the start state once all widgets exist: flags, texts, grid texts, the device status shown
// as OK, an empty mode group and the visibility of the debug page.
void TfrmMain::FormCreate() {
    bRefreshRowsList = true;
    bRefreshTemplateList = true;
    bRefreshCellModes = true;
    bClosing = false;
    translate();
    m_gridTexts = TGridTexts::fromLanguageFile();
    sbDevStatus->setText(tx(kSection, "sbDevStatus_OK", "Devices: OK"));
    colourText(sbDevStatus, QColor(0, 128, 0));
    // buttons() returns a list of its own, so removing from the group inside the loop does not
    // disturb it. On the first call the group is still empty and nothing happens; on a later one
    // the old buttons go, and deleting each also takes it out of the layout.
    for (QAbstractButton* b : m_modeButtons->buttons()) {
        m_modeButtons->removeButton(b);
        delete b;
    }
    m_debugSwitch = false;
    setDebugPageVisible(dbg().bDebug_USB_Data.load());
}

// Asks about the tab, not the page widget: the widget is also invisible whenever another tab is in
// front.
bool TfrmMain::debugPageVisible() const {
    return PageControl->isTabVisible(PageControl->indexOf(DebugPage));
}

// The tab is hidden and not removed, so the page keeps its index and indexOf() still finds it when
// it is shown again.
void TfrmMain::setDebugPageVisible(bool on) {
    PageControl->setTabVisible(PageControl->indexOf(DebugPage), on);
}

} // namespace oxv::ui
