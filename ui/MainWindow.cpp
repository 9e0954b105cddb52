#include "MainWindow.h"

#include "AlarmWindow.h"
#include "CellStatus.h"
#include "ConfigDialog.h"
#include "GraphPage.h"
#include "LiveChart.h"
#include "PassWdDlg.h"
#include "Printing.h"
#include "RowActions.h"
#include "RowDataWindow.h"
#include "StatusDialog.h"

#include "Clock.h"
#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
#include "PassWd.h"
#include "PlantCommands.h"
#include "Row.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace oxv::ui {

namespace {

constexpr const char* kSection = "frmMain";
constexpr const char* kDesignText = "designText";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
QString tx(const char* section, const char* key, const char* def) {
    return q(LookupText(section, key, def));
}

QFont fixedFont() {
    QFont f("Courier New");
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    if (!QFontInfo(f).fixedPitch())
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return f;
}

struct TButtonDef {
    const char* name;
    const char* caption;
};
constexpr TButtonDef kRowButtons[] = {
    {"btnNewRow", "new..."},       {"btnEditRow", "edit..."},  {"btnStartStopRow", "start/abort..."},
    {"btnDeleteRow", "delete..."}, {"btnRowData", "Data..."},  {"btnRowInfo", "Info..."},
    {"btnExportRow", "Export"},    {"btnImportRow", "Import"}, {"btnRow2Template", "create Template"}};
constexpr TRowAction kRowActions[] = {TRowAction::NewRow,    TRowAction::EditRow,   TRowAction::StartStopRow,
                                      TRowAction::DeleteRow, TRowAction::RowData,   TRowAction::RowInfo,
                                      TRowAction::ExportRow, TRowAction::ImportRow, TRowAction::Row2Template};
constexpr TButtonDef kTemplateButtons[] = {{"btnNewTemplate", "new..."},
                                           {"btnEditTemplate", "edit..."},
                                           {"btnDeleteTemplate", "delete..."},
                                           {"btnNewRowFromTemplate", "New measure"}};
constexpr TRowAction kTemplateActions[] = {TRowAction::NewTemplate, TRowAction::EditTemplate,
                                           TRowAction::DeleteTemplate, TRowAction::NewRowFromTemplate};

QPushButton* makeButton(QWidget* parent, const TButtonDef& def) {
    auto* b = new QPushButton(def.caption, parent);
    b->setObjectName(def.name);
    b->setProperty(kDesignText, QString(def.caption));
    return b;
}

void colourText(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

// The state line of a cell shows its designation and row name in a second, smaller line.
constexpr int kLookRole = Qt::UserRole + 1;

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
        top.rect.setHeight(option.rect.height() / 2 + 2);
        painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QBrush>());
        QStyledItemDelegate::paint(painter, top, index);
        QFont small = option.font;
        small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.5));
        painter->save();
        painter->setFont(small);
        painter->setPen(option.state & QStyle::State_Selected ? option.palette.highlightedText().color()
                                                              : QColor(0x40, 0x40, 0x40));
        const QRect r = option.rect.adjusted(4, option.rect.height() / 2, -3, 0);
        painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(small).elidedText(extra, Qt::ElideRight, r.width()));
        painter->restore();
    }
};

QColor shadeColour(TCellShade shade, bool valueLine) {
    QColor c;
    switch (shade) {
    case TCellShade::Free:
        c = QColor(0xFF, 0xFF, 0xFF);
        break;
    case TCellShade::Assigned:
        c = QColor(0xDD, 0xE8, 0xF8);
        break;
    case TCellShade::Running:
        c = QColor(0xCF, 0xEE, 0xCF);
        break;
    case TCellShade::Held:
        c = QColor(0xFF, 0xE4, 0xA8);
        break;
    case TCellShade::Stopped:
        c = QColor(0xDA, 0xDA, 0xDA);
        break;
    case TCellShade::Alarm:
        c = QColor(0xFF, 0xB8, 0xB8);
        break;
    }
    return valueLine ? c.lighter(106) : c;
}

// A gear: the desktop theme's settings icon, or one drawn here where the theme has none.
QIcon settingsIcon(const QStyle* style) {
    const QIcon themed = QIcon::fromTheme("preferences-system");
    if (!themed.isNull())
        return themed;
    QPixmap pm(36, 36);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(18, 18);
    const QColor c =
        style != nullptr ? QApplication::palette().color(QPalette::ButtonText) : QColor(Qt::black);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int k = 0; k < 8; ++k) {
        p.drawRect(QRectF(-3.5, -17, 7, 8));
        p.rotate(45);
    }
    p.drawEllipse(QPointF(0, 0), 11.5, 11.5);
    p.setBrush(Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(0, 0), 5, 5);
    return QIcon(pm);
}

QFont boldFont(QFont f) {
    f.setBold(true);
    return f;
}

} // namespace

void TTactLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    emit clicked();
}

TfrmMain::TfrmMain(TMainWindowHost& host, TUiPrompts* prompts, QWidget* parent)
    : QMainWindow(parent), m_host(host), m_prompts(prompts) {
    if (m_prompts == nullptr) {
        m_ownPrompts = std::make_unique<TQtPrompts>();
        m_prompts = m_ownPrompts.get();
    }
    setObjectName("frmMain");
    setWindowTitle("Oxvina");
    buildMenu();
    buildToolBar();
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    PageControl->addTab(buildCellsPage(), "Cells");
    PageControl->addTab(buildRowsPage(), "Meas. series");
    PageControl->addTab(buildTemplatePage(), "Templates");
    PageControl->addTab(buildMsgPage(), "Messages");
    PageControl->addTab(buildGraphPage(), "Graphics");
    PageControl->addTab(buildDebugPage(), "USB Debug Data");
    setCentralWidget(PageControl);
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
    DeviceCheckTimer->setInterval(config().DeviceCheckTimer_mSec > 0 ? config().DeviceCheckTimer_mSec : 5000);
    connect(DeviceCheckTimer, &QTimer::timeout, this, [this] { m_host.deviceCheckTick(); });
    RowAutoSave = new QTimer(this);
    RowAutoSave->setObjectName("RowAutoSave");
    RowAutoSave->setInterval(config().RowAutoSave_mSec > 0 ? config().RowAutoSave_mSec : 300000);
    connect(RowAutoSave, &QTimer::timeout, this, &TfrmMain::RowAutoSaveTimer);

    m_rowActions = std::make_unique<TRowActions>(*this, m_host, *m_prompts);
    frmAlarm = new TfrmAlarm(m_host, this);
    connect(frmAlarm, &TfrmAlarm::alarmFieldCleared, this, [this] { sbInfo2->setText(QString()); });

    FormCreate();

    // A window that fits a 1366x768 screen and grows with larger ones.
    const QRect avail = screen() != nullptr ? screen()->availableGeometry() : QRect(0, 0, 1366, 768);
    resize(std::min(avail.width(), std::max(1280, avail.width() * 3 / 4)),
           std::min(avail.height(), std::max(700, avail.height() * 3 / 4)));
    move(avail.center() - rect().center());

    RefreshTimer->start();
    DeviceCheckTimer->start();
    RowAutoSave->start();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::buildMenu() {
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("MenuCmd_File");
    MenuCmd_File = file->menuAction();
    MenuCmd_File_Status = file->addAction("&Status...", this, &TfrmMain::sbStatusClick);
    MenuCmd_File_Status->setObjectName("MenuCmd_File_Status");
    MenuCmd_File_Config = file->addAction("&Configuration...", this, &TfrmMain::MenuCmd_File_ConfigClick);
    MenuCmd_File_Config->setObjectName("MenuCmd_File_Config");
    file->addSeparator();
    MenuCmd_File_Exit = file->addAction("&Quit", this, &TfrmMain::MenuCmd_File_ExitClick);
    MenuCmd_File_Exit->setObjectName("MenuCmd_File_Exit");
    MenuCmd_File_Exit->setShortcut(QKeySequence("Ctrl+X"));
}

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
    connect(sbPrinterSetup, &QToolButton::clicked, this, [this] { m_prompts->printerSetup(this, mainPrinter()); });
    spacer("sbSep2");
    sbConfig = tool("sbConfig", QStyle::SP_FileDialogInfoView, "Configuration...");
    sbConfig->setIcon(settingsIcon(style()));
    connect(sbConfig, &QToolButton::clicked, MenuCmd_File_Config, &QAction::trigger);
    spacer("sbSep3");
    sbDevStatus = new QToolButton(bar);
    sbDevStatus->setObjectName("sbDevStatus");
    sbDevStatus->setFixedWidth(160);
    sbDevStatus->setFont(boldFont(sbDevStatus->font()));
    bar->addWidget(sbDevStatus);
    connect(sbDevStatus, &QToolButton::clicked, this, &TfrmMain::sbDevStatusClick);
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
    CellsGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    CellsGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    CellsGrid->verticalHeader()->setDefaultSectionSize(20);
    CellsGrid->verticalHeader()->setMinimumSectionSize(16);
    CellsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CellsGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    CellsGrid->setFont(fixedFont());
    connect(CellsGrid, &QTableWidget::cellDoubleClicked, this, &TfrmMain::CellsGridDblClick);
    CellsGrid->setItemDelegate(new TCellsDelegate(CellsGrid));
    // Several cells can be selected: the live chart then shows those.
    CellsGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(CellsGrid, &QTableWidget::itemSelectionChanged, this, &TfrmMain::followSelection);

    // Running series: elapsed and remaining time, share of the test done.
    RowProgress = new QTableWidget(0, 5, CellsPage);
    RowProgress->setObjectName("RowProgress");
    RowProgress->verticalHeader()->setVisible(false);
    RowProgress->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RowProgress->setSelectionMode(QAbstractItemView::NoSelection);
    RowProgress->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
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
    m_cellsSplitter->setStretchFactor(0, 3);
    m_cellsSplitter->setStretchFactor(1, 2);
    layout->addWidget(m_cellsSplitter, 1);

    auto* bottom = new QHBoxLayout;
    rgCellMode = new QGroupBox("Display", CellsPage);
    rgCellMode->setObjectName("rgCellMode");
    new QHBoxLayout(rgCellMode);
    m_modeButtons = new QButtonGroup(rgCellMode);
    connect(m_modeButtons, &QButtonGroup::idClicked, this, [this](int) { FormPaint(); });
    bottom->addWidget(rgCellMode);
    cbLiveChart = new QCheckBox("Live chart", CellsPage);
    cbLiveChart->setObjectName("cbLiveChart");
    cbLiveChart->setChecked(true);
    connect(cbLiveChart, &QCheckBox::toggled, this, [this](bool on) {
        m_liveChart->setVisible(on);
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
    MsgGrid = new QTableWidget(TMessageList::kRingSize, 1, MsgPage);
    MsgGrid->setObjectName("MsgGrid");
    MsgGrid->horizontalHeader()->setVisible(false);
    MsgGrid->verticalHeader()->setVisible(false);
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
    void (TfrmMain::*handlers[])() = {&TfrmMain::btnNewMsgClick, &TfrmMain::btnSaveMsgsClick,
                                      &TfrmMain::btnDelMsgsClick};
    for (std::size_t k = 0; k < 3; ++k) {
        QPushButton* b = makeButton(MsgPage, defs[k]);
        m_buttons[13 + k] = b;
        connect(b, &QPushButton::clicked, this, handlers[k]);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return MsgPage;
}

QWidget* TfrmMain::buildGraphPage() {
    m_graphPage = new TGraphPage(m_host, *m_prompts, [this] { return RowsList->currentRow(); }, this);
    GrPage = m_graphPage;
    return GrPage;
}

QWidget* TfrmMain::buildDebugPage() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("DebugPage");
    scroll->setWidgetResizable(true);
    DebugPage = scroll;
    auto* inner = new QWidget(scroll);
    auto* layout = new QVBoxLayout(inner);
    layout->setSpacing(0);
    for (int n = 1; n <= kDeviceLabels; ++n) {
        auto* l = new QLabel(inner);
        l->setObjectName(QString("lblDevice%1").arg(n));
        l->setAutoFillBackground(true);
        l->setFont(fixedFont());
        l->setTextFormat(Qt::PlainText);
        QPalette p = l->palette();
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
    for (int k = 0; k < 5; ++k)
        PageControl->setTabText(k, tx(kSection, pages[k], captions[k]));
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

void TfrmMain::FormCreate() {
    bRefreshRowsList = true;
    bRefreshTemplateList = true;
    bRefreshCellModes = true;
    bClosing = false;
    translate();
    m_gridTexts = TGridTexts::fromLanguageFile();
    sbDevStatus->setText(tx(kSection, "sbDevStatus_OK", "Devices: OK"));
    colourText(sbDevStatus, QColor(0, 128, 0));
    for (QAbstractButton* b : m_modeButtons->buttons()) {
        m_modeButtons->removeButton(b);
        delete b;
    }
    m_debugSwitch = false;
    setDebugPageVisible(dbg().bDebug_USB_Data.load());
}

int TfrmMain::cellMode() const {
    return m_modeButtons->checkedId();
}

void TfrmMain::setCellMode(int mode) {
    if (QAbstractButton* b = m_modeButtons->button(mode)) {
        b->setChecked(true);
        FormPaint();
    }
}

bool TfrmMain::debugPageVisible() const {
    return PageControl->isTabVisible(PageControl->indexOf(DebugPage));
}

void TfrmMain::setDebugPageVisible(bool on) {
    PageControl->setTabVisible(PageControl->indexOf(DebugPage), on);
}

void TfrmMain::FormPaint() {
    PageControl->setTabText(PageControl->indexOf(CellsPage), tx(kSection, "CellsPage", "Cells"));
    if (bRefreshCellModes) {
        bRefreshCellModes = false;
        rgCellMode->setTitle(tx(kSection, "rgCellMode", "Display"));
        for (QAbstractButton* b : m_modeButtons->buttons()) {
            m_modeButtons->removeButton(b);
            delete b;
        }
        const std::vector<std::string> items =
            SplitBar(LookupText(kSection, "rgCellModeItems", "Cnt|O2|O2 TS|CO2|LF"));
        const int count = config().withCO2 ? 5 : 3;
        for (int k = 0; k < count; ++k) {
            const std::string text =
                k < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(k)] : "";
            auto* r = new QRadioButton(q(text), rgCellMode);
            r->setObjectName(QString("rgCellModeItem%1").arg(k));
            m_modeButtons->addButton(r, k);
            rgCellMode->layout()->addWidget(r);
        }
        m_modeButtons->button(1)->setChecked(true);
    }
    paintCells();
    paintRowProgress();
    // Kept current while not hidden by the operator (also behind another page, so it is ready).
    if (!m_liveChart->isHidden()) {
        if (m_liveChart->shownRow() == 0)
            followSelection();
        m_liveChart->refresh();
    }
    // Row-state texts: looked up again while the first one is still missing.
    if (Trim(m_rowStates[1]).size() < 2) {
        for (int k = 1; k <= 8; ++k) {
            const std::string text =
                LookupText("uRows", IntToText(k), m_rowStates[static_cast<std::size_t>(k)]);
            const auto p = text.find('|');
            m_rowStates[static_cast<std::size_t>(k)] = p == std::string::npos ? text : text.substr(0, p);
        }
    }
    fillRowLists();
    if (messages().gridRefresh()) {
        const std::vector<std::string> lines = messages().FillMessageGrid();
        for (int r = 0; r < TMessageList::kRingSize; ++r) {
            const QString text =
                r < static_cast<int>(lines.size()) ? q(lines[static_cast<std::size_t>(r)]) : QString();
            QTableWidgetItem* item = MsgGrid->item(r, 0);
            if (item == nullptr)
                MsgGrid->setItem(r, 0, new QTableWidgetItem(text));
            else
                item->setText(text);
        }
    }
}

void TfrmMain::paintCells() {
    const TCellsGridContent grid = BuildCellsGrid(cellMode(), m_host, m_gridTexts);
    const std::vector<TCellLook> looks = BuildCellLooks(m_host.commands().cellRecords(), m_host.rowList());
    const int rows = static_cast<int>(grid.rows.size());
    if (CellsGrid->rowCount() != rows)
        CellsGrid->setRowCount(rows);
    const QFont header = boldFont(CellsGrid->font());
    // The header column is as wide as the design asks, or as its texts need in the font used here;
    // it grows when a text gets longer (the first temperature of a case replaces "T=-").
    {
        const QFontMetrics fm(header);
        int width = grid.col0Width;
        for (const auto& line : grid.rows)
            width = std::max(width, fm.horizontalAdvance(q(line[0])) + 12);
        if (rows != m_gridRows || grid.col0Width != m_gridCol0 || width > CellsGrid->columnWidth(0)) {
            m_gridRows = rows;
            m_gridCol0 = grid.col0Width;
            CellsGrid->setColumnWidth(0, width);
        }
    }
    for (int r = 0; r < rows; ++r) {
        // Alternate group shading keeps the two lines of a group together on a large plant.
        const QColor shade = (r / 2) % 2 == 0 ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xEE, 0xF2, 0xF7);
        for (int c = 0; c < TCellsGridContent::kColumns; ++c) {
            const QString text = q(grid.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
            QTableWidgetItem* item = CellsGrid->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                item->setBackground(c == 0 ? QColor(0xDD, 0xDD, 0xDD) : shade);
                if (c == 0)
                    item->setFont(header);
                if (c > 0 && r % 2 == 1)
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                CellsGrid->setItem(r, c, item);
            }
            if (item->text() != text)
                item->setText(text);
            if (c > 0) {
                const int cell = (r / 2) * 6 + c;
                const TCellLook& look = looks[static_cast<std::size_t>(std::min(cell, kCellCount))];
                const QColor colour = shadeColour(look.shade, r % 2 == 1);
                if (item->background().color() != colour)
                    item->setBackground(colour);
                if (r % 2 == 0) {
                    QString extra = q(look.designation);
                    if (!look.rowName.empty())
                        extra += (extra.isEmpty() ? "" : " \u00B7 ") + q(look.rowName);
                    if (item->data(kLookRole).toString() != extra) {
                        item->setData(kLookRole, extra);
                        item->setToolTip(extra);
                    }
                }
            }
        }
        // The state line carries the designation and row name below the state text.
        const int height = r % 2 == 0 ? 34 : 20;
        if (CellsGrid->rowHeight(r) != height)
            CellsGrid->setRowHeight(r, height);
    }
}

void TfrmMain::paintRowProgress() {
    const std::vector<TRowProgress> progress = RunningRowsProgress(m_host.rowList(), CurrentTime());
    const int n = static_cast<int>(progress.size());
    if (RowProgress->rowCount() != n)
        RowProgress->setRowCount(n);
    RowProgress->setVisible(n > 0);
    RowProgress->setFixedHeight(RowProgress->horizontalHeader()->height() + 20 * std::min(n, 4) + 4);
    for (int r = 0; r < n; ++r) {
        const TRowProgress& p = progress[static_cast<std::size_t>(r)];
        const QString texts[] = {q(p.name), QString::number(p.cells), q(SpanText(p.elapsed)),
                                 q(SpanText(p.remaining))};
        for (int c = 0; c < 4; ++c) {
            QTableWidgetItem* item = RowProgress->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                RowProgress->setItem(r, c, item);
            }
            if (item->text() != texts[c])
                item->setText(texts[c]);
        }
        auto* bar = qobject_cast<QProgressBar*>(RowProgress->cellWidget(r, 4));
        if (bar == nullptr) {
            bar = new QProgressBar(RowProgress);
            bar->setRange(0, 1000);
            bar->setFormat("%p %");
            RowProgress->setCellWidget(r, 4, bar);
        }
        bar->setValue(static_cast<int>(std::lround(p.share * 1000)));
    }
}

void TfrmMain::followSelection() {
    // Cells selected in the grid: those of the first selected cell's row; else the series selected
    // on the rows page; else the first running series.
    std::vector<int> selected;
    for (const QModelIndex& i : CellsGrid->selectionModel()->selectedIndexes())
        if (i.column() > 0) {
            const int cell = (i.row() / 2) * 6 + i.column();
            if (std::find(selected.begin(), selected.end(), cell) == selected.end())
                selected.push_back(cell);
        }
    int uniqueNr = 0;
    std::vector<int> only;
    const TCells& records = m_host.commands().cellRecords();
    for (int cell : selected) {
        const int owner = cell >= 1 && cell <= kCellCount ? records[cell].Owner.load() : 0;
        if (owner == 0)
            continue;
        if (uniqueNr == 0)
            uniqueNr = owner;
        if (owner == uniqueNr)
            only.push_back(cell);
    }
    const std::vector<const TRow*> list = m_host.rowList();
    {
        const TRowsReadScope read;
        if (uniqueNr == 0 && RowsList->currentRow() >= 0)
            for (const TRow* r : list)
                if (r != nullptr && !r->isTemplate && r->Created > 0 &&
                    r->ListIndex == RowsList->currentRow())
                    uniqueNr = r->UniqueNr;
        if (uniqueNr == 0)
            for (const TRow* r : list)
                if (r != nullptr && !r->isTemplate && r->State == 4) {
                    uniqueNr = r->UniqueNr;
                    break;
                }
    }
    m_liveChart->showRow(uniqueNr, only);
}

void TfrmMain::fillRowLists() {
    std::vector<const TRow*> rows;
    if (bRefreshRowsList || bRefreshTemplateList)
        rows = m_host.rowList();
    auto fill = [&](QListWidget* list, bool templates) {
        // The lines are taken under the rows lock, the list is filled after it.
        std::vector<std::pair<int, std::string>> lines; // UniqueNr, text
        {
            const TRowsReadScope read;
            for (const TRow* row : rows) {
                if (row == nullptr || row->isTemplate != templates || (!templates && row->Created <= 0))
                    continue;
                std::string line;
                if (templates) {
                    line = row->Name;
                } else {
                    const std::string state = row->State >= 1 && row->State <= 8
                                                  ? m_rowStates[static_cast<std::size_t>(row->State)]
                                                  : "";
                    line = PadRight(Trim("[" + state + "] "), 15) + row->Name;
                }
                lines.emplace_back(row->UniqueNr, line);
            }
        }
        const int selected = list->currentRow();
        list->clear();
        int index = 0;
        for (const auto& [uniqueNr, line] : lines) {
            list->addItem(q(line));
            m_host.setListIndex(uniqueNr, index++);
        }
        if (selected >= 0 && selected < list->count())
            list->setCurrentRow(selected);
    };
    if (bRefreshRowsList) {
        fill(RowsList, false);
        bRefreshRowsList = false;
    }
    if (bRefreshTemplateList) {
        fill(TemplateList, true);
        bRefreshTemplateList = false;
    }
}

void TfrmMain::RefreshTimerTimer() {
    FormPaint();
    update();
    m_host.clearRefreshRequests();
    sbTime->setText(q(TimeText(CurrentTime())));
}

void TfrmMain::RowAutoSaveTimer() {
    if (m_host.startupInProgress() || m_host.commands().measuringTickBusy())
        return;
    m_host.saveRows(false);
}

void TfrmMain::CellsGridDblClick(int gridRow, int gridColumn) {
    if (gridColumn < 1)
        return; // the group header is no cell
    const int cell = (gridRow / 2) * 6 + gridColumn;
    const bool debug = debugPageVisible();
    if (onCellDialog) {
        onCellDialog(cell, debug);
        return;
    }
    openCellDialog(cell, debug);
}

void TfrmMain::MenuCmd_File_ConfigClick() {
    if (onConfiguration) {
        onConfiguration();
        return;
    }
    if (frmConfigDlg == nullptr)
        frmConfigDlg = new TfrmConfigDlg(m_host, *m_prompts, this);
    frmConfigDlg->Execute();
    bRefreshCellModes = true;
    FormPaint();
}

TfrmCellStatus& TfrmMain::cellStatusDialog() {
    if (frmCellStatus == nullptr)
        frmCellStatus = new TfrmCellStatus(*m_prompts, m_host.commands(), this);
    return *frmCellStatus;
}

TfrmCellStatus_Debug& TfrmMain::cellDebugWindow() {
    if (frmCellStatus_Debug == nullptr)
        frmCellStatus_Debug = new TfrmCellStatus_Debug(m_host.commands(), this);
    return *frmCellStatus_Debug;
}

void TfrmMain::openCellDialog(int cell, bool debug) {
    if (cell < 1 || cell > std::min(config().Cells, kCellCount))
        return;
    if (debug)
        cellDebugWindow().showCell(cell);
    else
        cellStatusDialog().showCell(cell);
    FormPaint();
}

int TfrmMain::RowEditDlg(int uniqueNr) {
    return m_rowActions->RowEditDlg(uniqueNr);
}

int TfrmMain::RowStartDlg(int uniqueNr) {
    return m_rowActions->RowStartDlg(uniqueNr);
}

void TfrmMain::closeRowDataOf(int uniqueNr) {
    if (frmRowData == nullptr || frmRowData->row() == nullptr || frmRowData->rowNr() != uniqueNr)
        return;
    frmRowData->close();
    delete frmRowData;
    frmRowData = nullptr;
}

void TfrmMain::placeholder(const std::string& what) {
    m_prompts->information(this, "Oxvina", what + " comes with a later version of Oxvina for Linux.");
}

void TfrmMain::lblTactClick() {
    m_debugSwitch = !m_debugSwitch;
    setDebugPageVisible(m_debugSwitch);
}

void TfrmMain::sbDevStatusClick() {
    const std::vector<TDeviceFault> faults = m_host.deviceFaults();
    // Nothing wrong: say so instead of a warning with an empty list.
    if (faults.empty()) {
        m_prompts->information(this, "Oxvina",
                               LookupText(kSection, "DevStatus_AllOK", "All devices answer."));
        return;
    }
    std::string text =
        LookupText(kSection, "DevStatus_Header", "Devices in error and/or missing state:") + "\r\n";
    bool first = true;
    for (const TDeviceFault& f : faults) {
        if (!first)
            text += "\r\n";
        text += "  - " + f.name + ": " + f.message;
        first = false;
    }
    m_prompts->warning(this, text);
}

void TfrmMain::sbStatusClick() {
    TfrmStatus dlg(this);
    dlg.fill(kInternalVersion);
    dlg.exec();
}

void TfrmMain::sbInfo2Click() {
    frmAlarm->showAlarms();
}

void TfrmMain::btnNewMsgClick() {
    const std::optional<std::string> text =
        m_prompts->inputText(this, LookupText("uMain", "NewMsgHeader", "Insert new message"),
                             LookupText("uMain", "NewMsgPrompt", "New message text:"));
    if (!text || text->empty())
        return;
    AddMessage(*text, true);
    FormPaint();
}

void TfrmMain::btnSaveMsgsClick() {
    const std::optional<std::string> file =
        m_prompts->saveFileName(this, LookupText(kSection, "MsgSaveDlgTitle", "Save messages to file"),
                                "Oxvina/NT message file (*.Msg);;All files (*)", "Msg");
    if (!file)
        return;
    if (!messages().SaveMessagesAs(*file))
        m_prompts->warning(this, "Messages could not be saved to " + *file);
    FormPaint();
}

void TfrmMain::btnDelMsgsClick() {
    if (m_prompts->question(this, LookupText("uMain", "DeleteMsgs", "Delete all messages ?"), false) !=
        TAnswer::Yes)
        return;
    messages().DeleteMessages();
    FormPaint();
}

void TfrmMain::btnRowDataClick() {
    const int index = RowsList->currentRow();
    if (index < 0)
        return;
    const TRow* row = nullptr;
    TStoredPassword password;
    int state = 0;
    {
        const std::vector<const TRow*> list = m_host.rowList();
        const TRowsReadScope read;
        for (const TRow* r : list)
            if (r != nullptr && !r->isTemplate && r->Created > 0 && r->ListIndex == index) {
                row = r;
                password = r->PassWd;
                state = r->State;
                break;
            }
    }
    if (row == nullptr)
        return;
    TPasswordBox prompt(*m_prompts, this);
    if (!AskPassword(password, LookupText("frmPasswd", "RowTitle", "Enter row password"), prompt))
        return;
    if (state == kNoInt || state <= 3)
        return;
    if (frmRowData == nullptr)
        frmRowData = new TfrmRowData(*m_prompts, this);
    frmRowData->setWindowFlag(Qt::Window);
    frmRowData->ShowRow(*row);
    frmRowData->show();
    frmRowData->raise();
}

void TfrmMain::rowAction(TRowAction action, QListWidget* list) {
    if (action == TRowAction::RowData) {
        btnRowDataClick();
        return;
    }
    const int index = list->currentRow();
    if (action == TRowAction::NewRowFromTemplate)
        m_rowActions->btnNewRowFromTemplateClick(
            index, index >= 0 && list->item(index) != nullptr ? list->item(index)->text().toStdString() : std::string());
    else
        m_rowActions->run(action, index);
    bRefreshRowsList = true;
    bRefreshTemplateList = true;
    FormPaint();
}

bool TfrmMain::runQuitSteps(bool fromMenu) {
    TPasswordBox prompt(*m_prompts, this);
    if (!AskPassword(passwords().quit, LookupText("frmPasswd", "QuitTitle", "Enter quit password"), prompt))
        return false;
    if (config().ConfirmQuit &&
        m_prompts->question(this, LookupText(kSection, "ConfirmQuit", "Exit Oxvina ?"), false) !=
            TAnswer::Yes)
        return false;
    bool storeNow = false;
    if (m_host.runningRowCount() > 0) {
        const TAnswer a =
            m_prompts->question(this,
                                LookupText(kSection, "UpdateOnQuit",
                                           "Store current value of data values (O2/CO2) with actual time ?"),
                                true);
        if (a == TAnswer::Cancel)
            return false;
        storeNow = a == TAnswer::Yes;
    }
    // The callbacks finish their current tick; none starts another while running is clear, and
    // none of them works on the devices once bClosing is set.
    bClosing = true;
    m_host.commands().stopMeasuring();
    // Stopping the timers also reads the devices' queues, so the stored values include the tacts
    // since the last poll.
    m_host.stopTimers();
    RefreshTimer->stop();
    DeviceCheckTimer->stop();
    RowAutoSave->stop();
    if (storeNow) {
        Trace(fromMenu ? "Exit (0)" : "Exit (x)", "calling Rows.Update(True)", true);
        m_host.updateAllRows(true);
    }
    m_host.saveRows(true);
    m_host.saveState();
    return true;
}

void TfrmMain::MenuCmd_File_ExitClick() {
    if (m_quitDone || !runQuitSteps(true))
        return;
    m_quitDone = true;
    m_host.writeTankData();
    m_host.quitApplication();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (m_quitDone || runQuitSteps(false)) {
        m_quitDone = true;
        frmAlarm->close();
        event->accept();
        return;
    }
    event->ignore();
}

void TfrmMain::setStatusText(const std::string& text) {
    statusBar()->showMessage(q(text));
}

void TfrmMain::runOnGui(std::function<void()> fn) {
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void TfrmMain::postDevStatus(const std::string& text, bool ok) {
    runOnGui([this, text, ok] {
        sbDevStatus->setText(q(text));
        colourText(sbDevStatus, ok ? QColor(0, 128, 0) : QColor(Qt::red));
    });
}

void TfrmMain::postInfo1(const std::string& text, bool red) {
    runOnGui([this, text, red] {
        sbInfo1->setText(q(text));
        colourText(sbInfo1, red ? QColor(Qt::red) : QColor(Qt::black));
    });
}

void TfrmMain::postInfo2(const std::string& text) {
    runOnGui([this, text] { sbInfo2->setText(q(text)); });
}

void TfrmMain::postDeviceLine(int n, const std::string& text) {
    if (n < 1 || n > kDeviceLabels)
        return;
    runOnGui([this, n, text] { lblDevice[static_cast<std::size_t>(n)]->setText(q(text)); });
}

void TfrmMain::postStatusText(const std::string& text) {
    runOnGui([this, text] { setStatusText(text); });
}

} // namespace oxv::ui
