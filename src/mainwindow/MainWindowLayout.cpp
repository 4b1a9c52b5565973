/*
 * Builds the main window's widget tree and keeps the combo popups wide enough for their entries.
 * initUi makes the frameless shell, then fills the title bar, the control panel and the preview
 * panel in that order. The order matters because the preview toolbar takes over buttons that the
 * control panel step creates. The steps find their containers by object name, so those names are
 * part of the contract between them. Widgets needed later are kept in members, and the rest belong
 * to the Qt parent tree. After the event loop starts, the popup filters are installed a second
 * time.
 */
#include "mainwindow/MainWindow.h"

#include "app/Configer.h"
#include "mainwindow/AudioLevelBarsWidget.h"
#include "mainwindow/MainWindowStyles.h"
#include "mainwindow/OverlayWidget.h"
#include "video/CameraVideoWidget.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomJoystick.h"
#include "widgets/CustomLine.h"
#include "widgets/CustomSlider.h"
#include "widgets/CustomVLine.h"
#include "widgets/ElidedComboBox.h"
#include "widgets/RoundedLabel.h"
#include "widgets/RoundedWidget.h"
#include "widgets/ToggleSwitch.h"
#include "widgets/WheelGuard.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <algorithm>

namespace style = mainwindowstyle;

namespace {

// Ends with a slash because picture() joins the file name straight on: "reset.png" becomes
// ":/res/picture/reset.png".
const char kPictures[] = ":/res/picture/";

QString picture(const QString &name)
{
    return QLatin1String(kPictures) + name;
}

// A label that exists only to carry a layout; the caller sets its height and style.
QLabel *makeRow(QWidget *parent)
{
    auto *row = new QLabel(parent);
    return row;
}

// Constructing the layout with the widget installs it there at once, so the widget must not have a
// layout yet: Qt refuses a second one with a warning. Margins go in Qt's order of left, top,
// right, bottom. For a grid, the spacing applies to rows and columns alike.
template <typename Layout>
Layout *layoutOn(QWidget *widget, int left, int top, int right, int bottom, int spacing)
{
    auto *layout = new Layout(widget);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(spacing);
    return layout;
}

QLabel *makeCaption(const QString &text, const QString &sheet, QWidget *parent)
{
    auto *caption = new QLabel(text, parent);
    caption->setStyleSheet(sheet);
    return caption;
}

// The background is painted by RoundedLabel through its own setter and not by a style sheet, so a
// caller changes the colour there.
RoundedLabel *makeFlatPanel(const QColor &background, QWidget *parent)
{
    auto *panel = new RoundedLabel(parent);
    panel->setBackgroundColor(background);
    panel->setShadowEnabled(false);
    return panel;
}

CustomLine *makeSeparator(QWidget *parent)
{
    auto *line = new CustomLine(parent);
    line->setStyleSheet(style::separator());
    return line;
}

// Applies the standard sheet first, measures the caption in the font which that sheet sets, and
// applies a wider sheet only if the caption needs it.
QPushButton *makePushButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("normal"));
    button->setStyleSheet(style::pushButton());
    // The style fixes the caption's room; a longer translation gets more instead of being cut.
    button->ensurePolished();
    // The 8 is slack around the text. A caption 50 pixels wide needs 58 and keeps the standard
    // sheet; one of 75 needs 83, which is over 68, and gets the sheet built for 83.
    const int needed = button->fontMetrics().horizontalAdvance(text) + 8;
    if (needed > 68)
        button->setStyleSheet(style::pushButton(needed));
    return button;
}

// A fixed width that still shows the whole caption: the width the Chinese texts were laid out for,
// or more where a translation is longer.
void fitWidth(QWidget *widget, int width)
{
    // Polished first: a style sheet applied later would put its own width back.
    widget->ensurePolished();
    // With a width of 60, a size hint of 50 gives 60 and a hint of 84 gives 84. The result is
    // fixed at this moment: a text set later does not widen the widget, so call this after the
    // text, icon and style sheet are in place.
    widget->setFixedWidth(std::max(width, widget->sizeHint().width()));
}

// The combo type is a parameter so that a subclass gets the same look: makeCombo<ElidedComboBox>()
// returns the subclass pointer without a cast.
template <typename Combo = QComboBox>
Combo *makeCombo(QWidget *parent)
{
    auto *combo = new Combo(parent);
    combo->setStyleSheet(style::combo());
    combo->setFixedHeight(30);
    return combo;
}

// iconName is a stem without extension. Two pictures are loaded from it, so "menuicon_photo" needs
// both menuicon_photo.png and menuicon_photo_disable.png among the resources.
QToolButton *makeMenuButton(const QString &iconName, const QString &text, bool enabled, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("normal"));
    QIcon icon;
    icon.addFile(picture(iconName + QStringLiteral(".png")), QSize(), QIcon::Normal, QIcon::Off);
    // With a picture of its own for the disabled state, Qt does not derive a greyed one from the
    // normal icon, and setEnabled() alone switches between the two.
    icon.addFile(picture(iconName + QStringLiteral("_disable.png")), QSize(), QIcon::Disabled, QIcon::Off);
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setToolTip(QString());
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(style::menuButton());
    button->setEnabled(enabled);
    // Comes after text, icon and style sheet, since these determine the size hint that may push
    // the width above 60.
    fitWidth(button, 60);
    button->setFixedHeight(36);
    return button;
}

QToolButton *makeResetButton(const QString &sheet, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setStyleSheet(sheet);
    button->setIcon(QIcon(picture(QStringLiteral("reset.png"))));
    button->setToolTip(toolTip);
    return button;
}

// Returns the scroll area, which is what goes into the tab widget, and hands the inner widget back
// through content, which is where the caller puts its layout. content must not be null. The scroll
// area owns the inner widget, and being resizable it stretches that widget to the viewport's
// width.
QScrollArea *makePage(QWidget *parent, QWidget **content)
{
    auto *area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    auto *widget = new QWidget(area);
    widget->setStyleSheet(style::page());
    area->setWidget(widget);
    *content = widget;
    return area;
}

} // namespace

// Must run once, before anything touches the widget members. The shell with its named containers
// and the content layout has to exist before the three area steps are called.
void MainWindow::initUi()
{
    setWindowTitle(QStringLiteral("kestrova camera"));
    // Without the system frame there are no system buttons either; initUi_TitleBar supplies
    // replacements. The translucent background set below is what lets the band around the rounded
    // panel show the desktop.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    resize(1280, 900);
    setAttribute(Qt::WA_TranslucentBackground, true);
    // Mouse tracking is a setting of each single widget in Qt and is not inherited. It is
    // therefore repeated on the central widget, the title bar, the content area and the panels, so
    // that they get move events while no button is pressed.
    setAttribute(Qt::WA_MouseTracking, true);
    setStyleSheet(style::windowScrollBars());

    auto *central = new RoundedWidget(this);
    central->setMouseTracking(true);
    setCentralWidget(central);
    // The 15-pixel margin is the transparent band the rounded panel and its shadow sit in.
    auto *centralLayout = layoutOn<QVBoxLayout>(central, 15, 15, 15, 15, 0);

    auto *titleBar = new QWidget(central);
    // Lookup key for initUi_TitleBar, which finds this widget by name. Renaming it in one place
    // only would make that lookup return null.
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setAttribute(Qt::WA_StyledBackground, true);
    titleBar->setFixedHeight(46);
    titleBar->setStyleSheet(style::titleBar());
    titleBar->setMouseTracking(true);
    centralLayout->addWidget(titleBar);

    auto *content = new QLabel(central);
    content->setObjectName(QStringLiteral("contentArea"));
    content->setStyleSheet(style::content());
    content->setAlignment(Qt::AlignCenter);
    content->setMouseTracking(true);
    // The stretch of 1 gives the content area the height left over by the title bar, which is
    // fixed at 46.
    centralLayout->addWidget(content, 1);
    // Both area steps rely on this layout: the control panel is appended to it, and the preview
    // step casts it to QHBoxLayout, so its type must stay as it is.
    layoutOn<QHBoxLayout>(content, 0, 0, 0, 0, 0);

    initUi_TitleBar();
    initUi_LeftArea();
    // Has to follow initUi_LeftArea, because it moves the photo, record, microphone and save path
    // buttons made there into the preview toolbar.
    initUi_RightArea();
    // The pages scroll on lower screens, carrying their lists and sliders under a wheeling pointer.
    WheelGuard::install(this);
}

void MainWindow::initUi_TitleBar()
{
    auto *titleBar = centralWidget()->findChild<QWidget *>(QStringLiteral("titleBar"));
    auto *layout = layoutOn<QHBoxLayout>(titleBar, 8, 2, 8, 2, 16);

    auto *versionLabel = new QLabel(QStringLiteral("v") + QStringLiteral("1.0.11"), titleBar);
    versionLabel->setStyleSheet(style::version());
    layout->addWidget(versionLabel);
    // Takes up the free width, which pushes the buttons added after it to the right end of the
    // bar.
    layout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // Each call appends to the layout, so the order of the calls is the order of the buttons from
    // left to right. The reference captures are fine because the lambda is used only inside this
    // method.
    auto titleButton = [&](const QString &name, const QString &icon, const QString &hoverIcon) {
        auto *button = new QPushButton(titleBar);
        button->setObjectName(name);
        button->setFixedSize(24, 24);
        button->setStyleSheet(style::titleButton(picture(icon), picture(hoverIcon)));
        layout->addWidget(button);
        return button;
    };
    // The returned pointer is dropped here and for the close button, so both have to be reached
    // through their object names. The maximize and restore buttons are kept in members because
    // their visibility changes.
    titleButton(QStringLiteral("minimizeButton"), QStringLiteral("minus.png"), QStringLiteral("minus_selected.png"));
    m_maximizeButton = titleButton(QStringLiteral("maximizeButton"), QStringLiteral("full-screen.png"),
                                   QStringLiteral("full-screen_selected.png"));
    m_restoreButton = titleButton(QStringLiteral("restoreButton"), QStringLiteral("off-screen.png"),
                                  QStringLiteral("off-screen_selected.png"));
    // The window opens at a normal size, so of the maximize and restore pair only the maximize
    // button shows at first.
    m_restoreButton->hide();
    titleButton(QStringLiteral("closeButton"), QStringLiteral("close.png"), QStringLiteral("close_selected.png"));
}

// Works from the outside in: the top block, the tab panel and the bottom block are placed first,
// then the three tab pages are filled. Some widgets are made here but laid out elsewhere, and the
// preview row is put into the top block late, so creation order is not the order on screen.
void MainWindow::initUi_LeftArea()
{
    auto *content = centralWidget()->findChild<QLabel *>(QStringLiteral("contentArea"));

    m_centralContent_LeftArea = new QLabel(content);
    m_centralContent_LeftArea->setObjectName(QStringLiteral("m_centralContent_LeftArea"));
    m_centralContent_LeftArea->setStyleSheet(style::controlPanel());
    // m_controlPanelWidth is a lower bound and not a fixed width. The panel may grow, for example
    // while the preview panel is hidden and leaves the whole content area to it.
    m_centralContent_LeftArea->setMinimumWidth(m_controlPanelWidth);
    m_centralContent_LeftArea->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    m_centralContent_LeftArea->setMouseTracking(true);
    content->layout()->addWidget(m_centralContent_LeftArea);
    auto *panelLayout = layoutOn<QVBoxLayout>(m_centralContent_LeftArea, 4, 4, 4, 4, 16);

    // Top block: device row, (preview row, inserted below), scene row, menu row.
    auto *topBlock = makeRow(m_centralContent_LeftArea);
    topBlock->setStyleSheet(style::topBlock());
    // The four rows of 46 pixels (device, preview, scene, menu) take 184 of the 216, which leaves
    // 32 for the three separators. Adding or resizing a row means adjusting this number too.
    topBlock->setFixedHeight(216);
    panelLayout->addWidget(topBlock);
    auto *topLayout = layoutOn<QVBoxLayout>(topBlock, 0, 0, 0, 0, 0);

    auto *deviceRow = makeRow(topBlock);
    deviceRow->setFixedHeight(46);
    deviceRow->setStyleSheet(QStringLiteral("QLabel { background-color: transparent; }"));
    auto *deviceLayout = layoutOn<QHBoxLayout>(deviceRow, 15, 0, 15, 0, 8);
    auto *deviceCaption = makeCaption(tr("设备列表"), style::rowCaption(), deviceRow);
    deviceCaption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    deviceCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    deviceLayout->addWidget(deviceCaption);
    m_deviceCombo = makeCombo(deviceRow);
    m_deviceCombo->setMinimumWidth(184);
    deviceLayout->addWidget(m_deviceCombo);
    topLayout->addWidget(deviceRow);

    topLayout->addWidget(makeSeparator(topBlock));

    auto *sceneRow = makeRow(topBlock);
    // makeSceneToolButton looks this name up to find the parent of the add button, so it must be
    // set before that call a few lines down.
    sceneRow->setObjectName(QStringLiteral("sceneRow"));
    sceneRow->setFixedHeight(46);
    sceneRow->setStyleSheet(QStringLiteral("background-color: transparent;"));
    auto *sceneLayout = layoutOn<QHBoxLayout>(sceneRow, 15, 0, 15, 0, 8);
    auto *sceneCaption = makeCaption(tr("场景列表"), style::rowCaption(), sceneRow);
    sceneCaption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    sceneCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sceneLayout->addWidget(sceneCaption);
    m_addSceneButton = makeSceneToolButton(picture(QStringLiteral("addcameraicon.png")), QString(), true);
    sceneLayout->addWidget(m_addSceneButton, 0, Qt::AlignVCenter);

    m_sceneListScrollArea = new QScrollArea(sceneRow);
    m_sceneListScrollArea->setObjectName(QStringLiteral("sceneListScrollArea"));
    m_sceneListScrollArea->setAttribute(Qt::WA_StyledBackground, true);
    m_sceneListScrollArea->setFrameShape(QFrame::NoFrame);
    m_sceneListScrollArea->setWidgetResizable(true);
    m_sceneListScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sceneListScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_sceneListScrollArea->setStyleSheet(style::sceneStrip());
    auto *sceneContent = new QWidget(m_sceneListScrollArea);
    sceneContent->setObjectName(QStringLiteral("sceneListContent"));
    auto *stripLayout = layoutOn<QHBoxLayout>(sceneContent, 4, 0, 4, 0, 5);
    // The buttons for the scene slots are created up front. Layout and list are filled in the same
    // pass, so an index in m_sceneButtons is also the slot's position in the strip.
    for (int slot = 0; slot < m_sceneSlotCount; ++slot) {
        // Built as makeSceneToolButton builds a slot button; hidden until the strip shows the slot.
        auto *button = new QToolButton(sceneContent);
        button->setObjectName(QStringLiteral("normal"));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setText(tr("场景"));
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(20, 20));
        button->setFixedSize(46, 36);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(QIcon(picture(QStringLiteral("cameraconfigicon.png"))));
        button->setStyleSheet(style::sceneButton());
        // A right click now emits customContextMenuRequested instead of going to the button's own
        // context menu handling.
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        button->hide();
        stripLayout->addWidget(button);
        m_sceneButtons.append(button);
    }
    // Comes after the last slot and absorbs the spare width, so the visible buttons stay packed at
    // the left.
    stripLayout->addStretch();
    m_sceneListScrollArea->setWidget(sceneContent);
    // The viewport needs its own sheet: the transparent background set on the scene row carries
    // down to its children, and a sheet on the child itself overrides it.
    m_sceneListScrollArea->viewport()->setStyleSheet(QStringLiteral("background-color:black; border-radius:8px;"));
    // A scroll area and its viewport are separate objects to Qt. Mouse and wheel events over the
    // strip are delivered to the viewport, which a filter on the area alone would not see, so both
    // are watched.
    m_sceneListScrollArea->viewport()->installEventFilter(this);
    m_sceneListScrollArea->installEventFilter(this);
    QScrollBar *stripBar = m_sceneListScrollArea->horizontalScrollBar();
    stripBar->setFixedHeight(4);
    stripBar->setStyleSheet(style::thinScrollBar());
    stripBar->hide();
    // Being single-shot, the timer hides the bar once per start, and starting it again while it
    // runs postpones the hiding. No interval is set here, so the delay is up to the code that
    // starts it.
    m_sceneScrollBarHideTimer = new QTimer(this);
    m_sceneScrollBarHideTimer->setSingleShot(true);
    connect(m_sceneScrollBarHideTimer, &QTimer::timeout, this, &MainWindow::hideSceneScrollBar);
    sceneLayout->addWidget(m_sceneListScrollArea);
    topLayout->addWidget(sceneRow);

    topLayout->addWidget(makeSeparator(topBlock));

    m_menuRow = makeRow(topBlock);
    m_menuRow->setFixedHeight(46);
    auto *menuLayout = layoutOn<QHBoxLayout>(m_menuRow, 0, 0, 0, 0, 0);
    // Seven buttons are made here, but only three go into the menu layout below. Photo, record,
    // microphone and save path wait in this row without a layout until initUi_RightArea moves them
    // to the toolbar. Those passed false start disabled and show their "_disable" picture.
    m_photoButton = makeMenuButton(QStringLiteral("menuicon_photo"), tr("拍照"), false, m_menuRow);
    m_sleepButton = makeMenuButton(QStringLiteral("menuicon_shutdown"), tr("休眠"), true, m_menuRow);
    m_recordButton = makeMenuButton(QStringLiteral("menuicon_record"), tr("录制"), false, m_menuRow);
    m_micButton = makeMenuButton(QStringLiteral("menuicon_microphone"), tr("麦克风"), false, m_menuRow);
    m_savePathButton = makeMenuButton(QStringLiteral("menuicon_folder"), tr("保存路径"), true, m_menuRow);
    m_beautifyButton = makeMenuButton(QStringLiteral("menuicon_beauty"), tr("美化"), true, m_menuRow);
    m_virtualCameraButton =
        makeMenuButton(QStringLiteral("menuicon_vitualcamera"), tr("虚拟摄像头"), true, m_menuRow);
    menuLayout->addWidget(m_sleepButton);
    menuLayout->addWidget(new CustomVLine(m_menuRow));
    menuLayout->addWidget(m_virtualCameraButton);
    menuLayout->addWidget(new CustomVLine(m_menuRow));
    menuLayout->addWidget(m_beautifyButton);
    topLayout->addWidget(m_menuRow);

    topLayout->addWidget(makeSeparator(topBlock));

    // The effects panel: a tool window of its own, placed beside the window when first shown.
    m_beautifyWidget = new BeautifyWidget(nullptr);
    // Created with no parent, the panel is a top-level window that Qt does not delete along with
    // this one. Setting window flags also hides a widget, so flags belong before any show.
    m_beautifyWidget->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_beautifyWidget->setAttribute(Qt::WA_ShowWithoutActivating, false);
    m_beautifyWidget->hide();
    Configer *config = Configer::instance();
    // A stored path made only of blanks is trimmed to nothing and counts as not set. The setter is
    // then skipped, and the panel keeps the state it was constructed with.
    const QString replacePath =
        config->getString(QStringLiteral("Beautify/ReplaceBackgroundPath"), QString()).trimmed();
    if (!replacePath.isEmpty())
        m_beautifyWidget->setReplaceBackgroundPath(replacePath);
    const QString greenPath = config->getString(QStringLiteral("Beautify/GreenBackgroundPath"), QString()).trimmed();
    if (!greenPath.isEmpty())
        m_beautifyWidget->setGreenBackgroundPath(greenPath);

    m_tabPanel = makeFlatPanel(QColor(QStringLiteral("#2c2c2c")), m_centralContent_LeftArea);
    m_tabPanel->installEventFilter(this);
    auto *tabPanelLayout = layoutOn<QVBoxLayout>(m_tabPanel, 15, 0, 15, 15, 32);
    panelLayout->addWidget(m_tabPanel);
    // The overlay is a child of the tab panel but is in no layout, so tabPanelLayout does not size
    // it. The tab widget is created later and therefore stacked above it; the overlay has to be
    // raised to cover the tabs.
    m_sleepOverlay = new OverlayWidget(m_tabPanel);

    panelLayout->addWidget(new CustomLine(m_centralContent_LeftArea));

    auto *bottomBlock = makeRow(m_centralContent_LeftArea);
    // The panel inside has margins of 30 above and below, so 32 of the 92 pixels remain for the
    // buttons.
    bottomBlock->setFixedHeight(92);
    auto *bottomLayout = layoutOn<QHBoxLayout>(bottomBlock, 0, 0, 0, 0, 8);
    auto *bottomPanel = makeFlatPanel(QColor(QStringLiteral("#2c2c2c")), bottomBlock);
    auto *bottomPanelLayout = layoutOn<QHBoxLayout>(bottomPanel, 30, 30, 30, 30, 16);
    auto *bottomMarker = new QLabel(bottomPanel);
    bottomMarker->setObjectName(QStringLiteral("bottomMarker"));
    bottomMarker->setFixedSize(46, 46);
    bottomMarker->setScaledContents(true);
    bottomMarker->setStyleSheet(style::marker());
    // The marker takes no room while hidden, because a box layout skips hidden widgets.
    bottomMarker->hide();
    bottomPanelLayout->addWidget(bottomMarker);
    auto *buttonColumn = makeRow(bottomPanel);
    auto *buttonColumnLayout = layoutOn<QVBoxLayout>(buttonColumn, 0, 0, 0, 0, 8);
    auto *buttonRow = makeRow(buttonColumn);
    auto *buttonRowLayout = layoutOn<QHBoxLayout>(buttonRow, 0, 0, 0, 0, 8);
    m_saveSceneButton = makePushButton(tr("保存场景"), buttonRow);
    fitWidth(m_saveSceneButton, 80);
    m_saveSceneButton->setEnabled(false);
    m_resetCameraButton = makePushButton(tr("重置相机"), buttonRow);
    fitWidth(m_resetCameraButton, 80);
    buttonRowLayout->addWidget(m_saveSceneButton);
    buttonRowLayout->addWidget(m_resetCameraButton);
    buttonColumnLayout->addWidget(buttonRow);
    bottomPanelLayout->addWidget(buttonColumn);
    bottomLayout->addWidget(bottomPanel);
    panelLayout->addWidget(bottomBlock);

    // Tabs.
    m_tabWidget = new QTabWidget(m_tabPanel);
    m_tabWidget->setStyleSheet(style::tabPane());
    QTabBar *bar = m_tabWidget->tabBar();
    bar->setStyleSheet(style::tabBar());
    // These settings go together: the tabs share the full width, and their titles are neither
    // shortened nor scrolled. A title that gets longer in translation therefore needs room in the
    // bar itself.
    bar->setUsesScrollButtons(false);
    bar->setExpanding(true);
    bar->setElideMode(Qt::ElideNone);
    QWidget *picturePage = nullptr;
    QWidget *ptzPage = nullptr;
    QWidget *settingsPage = nullptr;
    QScrollArea *pictureArea = makePage(m_tabWidget, &picturePage);
    // m_ptzPage and m_settingsPage hold the scroll areas, which is what the tab widget knows as
    // pages. The local ptzPage and settingsPage are the inner widgets that receive the controls.
    m_ptzPage = makePage(m_tabWidget, &ptzPage);
    m_settingsPage = makePage(m_tabWidget, &settingsPage);
    m_tabWidget->addTab(pictureArea, tr("效果"));
    m_tabWidget->addTab(m_ptzPage, tr("云台"));
    m_tabWidget->addTab(m_settingsPage, tr("设置"));
    // Index 1 is the PTZ tab, by the order of the addTab calls. A hidden tab keeps its index, so
    // the settings tab stays at 2 whether or not this one shows.
    m_tabWidget->setTabVisible(1, false);
    m_tabWidget->setCurrentIndex(0);
    tabPanelLayout->addWidget(m_tabWidget);

    // PTZ page.
    auto *ptzLayout = layoutOn<QVBoxLayout>(ptzPage, 4, 4, 4, 4, 0);
    m_joystickPanel = makeRow(ptzPage);
    auto *joystickLayout = layoutOn<QVBoxLayout>(m_joystickPanel, 15, 4, 15, 4, 16);
    m_joystick = new CustomJoystick(m_joystickPanel);
    // The joystick's stretch of 4 works against the 5 of the position panel below: of 900 pixels
    // to share out, about 400 go to the joystick and 500 to the panel, as far as their size limits
    // allow.
    joystickLayout->addWidget(m_joystick, 4);
    m_ptzPositionPanel = makeFlatPanel(QColor(QStringLiteral("#2c2c2c")), m_joystickPanel);
    auto *positionLayout = layoutOn<QVBoxLayout>(m_ptzPositionPanel, 15, 15, 15, 15, 4);
    auto *positionGrid = makeRow(m_ptzPositionPanel);
    auto *gridLayout = layoutOn<QGridLayout>(positionGrid, 15, 15, 15, 15, 32);
    const QString positionNames[4] = {tr("默认位"), tr("1号位"), tr("2号位"), tr("3号位")};
    for (int i = 0; i < 4; ++i) {
        m_ptzPositionButtons[i] = makePushButton(positionNames[i], positionGrid);
        // Fills two columns row by row: index 1 lands in row 0, column 1, and index 2 in row 1,
        // column 0. The index is also the position number, with 0 for the default position.
        gridLayout->addWidget(m_ptzPositionButtons[i], i / 2, i % 2);
    }
    // The stretches 20, 1 and 10 divide the panel between the grid, the line and the reset row, so
    // the grid gets about twice the height of the reset row.
    positionLayout->addWidget(positionGrid, 20);
    positionLayout->addWidget(new CustomLine(m_ptzPositionPanel), 1);
    auto *positionResetRow = makeRow(m_ptzPositionPanel);
    auto *positionResetLayout = layoutOn<QHBoxLayout>(positionResetRow, 15, 15, 15, 15, 16);
    m_ptzPositionResetButton = makePushButton(tr("重置此位置"), positionResetRow);
    positionResetLayout->addWidget(m_ptzPositionResetButton);
    positionLayout->addWidget(positionResetRow, 10);
    joystickLayout->addWidget(m_ptzPositionPanel, 5);
    ptzLayout->addWidget(m_joystickPanel);

    m_zoomRow = makeRow(ptzPage);
    m_zoomRow->setFixedHeight(46);
    auto *zoomLayout = layoutOn<QHBoxLayout>(m_zoomRow, 15, 0, 15, 0, 8);
    m_zoomPresetRow = makeRow(m_zoomRow);
    m_zoomPresetRow->setFixedHeight(23);
    auto *presetLayout = layoutOn<QHBoxLayout>(m_zoomPresetRow, 30, 15, 30, 15, 16);
    m_zoomFarButton = makePushButton(tr("远"), m_zoomPresetRow);
    m_zoomMidButton = makePushButton(tr("中"), m_zoomPresetRow);
    m_zoomNearButton = makePushButton(tr("近"), m_zoomPresetRow);
    for (QPushButton *preset : {m_zoomFarButton, m_zoomMidButton, m_zoomNearButton}) {
        preset->hide();
        presetLayout->addWidget(preset);
    }
    zoomLayout->addWidget(m_zoomPresetRow);
    m_zoomLabel = makeCaption(tr("视野:"), style::zoomCaption(), m_zoomRow);
    m_zoomLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fitWidth(m_zoomLabel, 40);
    zoomLayout->addWidget(m_zoomLabel, 1);
    m_zoomMinusButton = new QPushButton(QStringLiteral("-"), m_zoomRow);
    m_zoomMinusButton->setStyleSheet(style::smallPushButton());
    zoomLayout->addWidget(m_zoomMinusButton, 1);
    m_zoomSlider = new CustomSlider(m_zoomRow);
    m_zoomSlider->setOrientation(Qt::Horizontal);
    // The stretch of 9 against 1 for the neighbours lets the slider take most of the width the row
    // can spare.
    zoomLayout->addWidget(m_zoomSlider, 9);
    m_zoomPlusButton = new QPushButton(QStringLiteral("+"), m_zoomRow);
    m_zoomPlusButton->setStyleSheet(style::smallPushButton());
    zoomLayout->addWidget(m_zoomPlusButton, 1);
    m_ptzResetButton = makeResetButton(style::ptzReset(), tr("重置"), m_zoomRow);
    zoomLayout->addWidget(m_ptzResetButton, 1);
    ptzLayout->addWidget(m_zoomRow);

    // The preview switch row goes right under the device row.
    auto *previewRow = makeFlatPanel(QColor(QStringLiteral("#2c2c2c")), topBlock);
    previewRow->setFixedHeight(46);
    auto *previewRowLayout = layoutOn<QHBoxLayout>(previewRow, 15, 15, 15, 15, 4);
    auto *previewMarker = new QLabel(previewRow);
    previewMarker->setObjectName(QStringLiteral("previewMarker"));
    previewMarker->setFixedSize(46, 46);
    previewMarker->setScaledContents(true);
    previewMarker->setStyleSheet(style::marker());
    previewMarker->hide();
    previewRowLayout->addWidget(previewMarker);
    auto *previewCaption = makeCaption(tr("预览画面"), style::pictureCaption(), previewRow);
    previewCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    previewRowLayout->addWidget(previewCaption);
    m_previewSwitch = new ToggleSwitch(previewRow);
    m_previewSwitch->setFixedHeight(36);
    m_previewSwitch->setFixedWidth(46);
    previewRowLayout->addWidget(m_previewSwitch);
    // Index 1 is the slot right after the device row. The separator that was there moves down,
    // giving device, preview, separator, scene. The number depends on the device row being the
    // first item in topLayout.
    topLayout->insertWidget(1, previewRow);

    // Picture page.
    auto *pictureLayout = layoutOn<QVBoxLayout>(picturePage, 4, 19, 4, 4, 0);
    // The output pointers are optional: a null one means that its widget is not created. The row
    // is returned so that a caller can keep it and show or hide the whole heading. Rows and cards
    // are appended to pictureLayout as they are made, so the call order is the page order.
    auto captionRow = [&](const QString &text, QLabel **captionOut, ToggleSwitch **autoSwitch,
                          QToolButton **resetButton) {
        auto *row = makeRow(picturePage);
        row->setMinimumHeight(42);
        auto *rowLayout = layoutOn<QHBoxLayout>(row, 19, 4, 4, 4, 16);
        auto *caption = makeCaption(text, style::pictureCaption(), row);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rowLayout->addWidget(caption);
        if (captionOut)
            *captionOut = caption;
        if (autoSwitch) {
            *autoSwitch = new ToggleSwitch(row);
            (*autoSwitch)->setFixedHeight(46);
            (*autoSwitch)->setFixedWidth(138);
            (*autoSwitch)->setChecked(true);
            rowLayout->addWidget(*autoSwitch);
        }
        if (resetButton) {
            *resetButton = makeResetButton(style::groupReset(), tr("重置"), row);
            rowLayout->addWidget(*resetButton);
        }
        rowLayout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        pictureLayout->addWidget(row);
        return row;
    };
    QList<CustomAdjustCameraCard *> pictureCards;
    // Also records the card in pictureCards, which the width alignment at the end of the page
    // walks through. A card added without this lambda would keep its own caption width and fall
    // out of line.
    auto card = [&](const QString &caption, bool enabled) {
        auto *c = new CustomAdjustCameraCard(picturePage);
        c->setLabelText(caption);
        c->setCardEnabled(enabled);
        pictureLayout->addWidget(c);
        pictureCards.append(c);
        return c;
    };

    m_antiFlickerRow = makeRow(picturePage);
    m_antiFlickerRow->setMinimumHeight(42);
    auto *flickerLayout = layoutOn<QHBoxLayout>(m_antiFlickerRow, 19, 4, 4, 4, 16);
    m_antiFlickerLabel = makeCaption(tr("抗闪烁:"), style::pictureCaption(), m_antiFlickerRow);
    m_antiFlickerLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The three-way choice has a fixed width; a caption too long for the rest of the row (the
    // English one) wraps onto a second line instead of pushing the choice past the panel's edge.
    m_antiFlickerLabel->setWordWrap(true);
    flickerLayout->addWidget(m_antiFlickerLabel);
    m_antiFlickerFrame = makeRow(m_antiFlickerRow);
    m_antiFlickerFrame->setStyleSheet(QStringLiteral("background-color: #1c1c1c;border-radius:4px;"));
    m_antiFlickerFrame->setFixedSize(180, 24);
    auto *segmentLayout = layoutOn<QHBoxLayout>(m_antiFlickerFrame, 0, 0, 0, 0, 0);
    m_antiFlickerGroup = new QButtonGroup(this);
    m_antiFlickerGroup->setExclusive(true);
    const QString flickerNames[3] = {tr("关闭"), tr("50Hz"), tr("60Hz")};
    for (int i = 0; i < 3; ++i) {
        m_antiFlickerButtons[i] = new QToolButton(m_antiFlickerFrame);
        m_antiFlickerButtons[i]->setText(flickerNames[i]);
        // This call makes the button checkable, so it has to come before the setChecked() below,
        // which Qt ignores on a button that is not checkable.
        styleSegmentButton(m_antiFlickerButtons[i]);
        segmentLayout->addWidget(m_antiFlickerButtons[i]);
        // The loop index becomes the group id, so checkedId() gives 0 for off, 1 for 50 Hz and 2
        // for 60 Hz.
        m_antiFlickerGroup->addButton(m_antiFlickerButtons[i], i);
    }
    m_antiFlickerButtons[0]->setChecked(true);
    flickerLayout->addWidget(m_antiFlickerFrame);
    flickerLayout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pictureLayout->addWidget(m_antiFlickerRow);

    captionRow(tr("画面调节:"), nullptr, nullptr, &m_imageResetButton);
    m_brightnessCard = card(tr("亮度"), true);
    m_contrastCard = card(tr("对比度"), true);
    m_sharpnessCard = card(tr("锐度"), true);
    m_saturationCard = card(tr("饱和度"), true);
    m_gammaCard = card(tr("伽马值"), true);

    // captionRow creates its automatic switch already on. The manual cards of the group are made
    // disabled to match, and the same pairing holds for exposure, hue and focus. If one start
    // state changes, the other must follow.
    m_whiteBalanceRow = captionRow(tr("自动白平衡:"), nullptr, &m_whiteBalanceAutoSwitch, &m_whiteBalanceResetButton);
    m_whiteBalanceCard = card(tr("白平衡"), false);
    m_awbCard = card(tr("色温"), false);
    m_awbCard->setSliderFontSize(6);
    m_awbCard->setSliderShowCustomText(true);
    // For this card the choice is made from a combo, with custom text on the slider, and the
    // number field is hidden. The shutter and gain cards are set up the same way.
    m_awbCard->setLineEditVisible(false);
    m_awbCard->setComboVisible(true);
    m_redCard = card(tr("红色调节"), false);
    m_blueCard = card(tr("蓝色调节"), false);

    m_exposureRow = captionRow(tr("自动曝光:"), nullptr, &m_exposureAutoSwitch, &m_exposureResetButton);
    m_exposureCard = card(tr("曝光"), false);
    m_kmCard = card(tr("快门"), false);
    m_kmCard->setSliderFontSize(5);
    m_kmCard->setSliderShowCustomText(true);
    m_kmCard->setLineEditVisible(false);
    m_kmCard->setComboVisible(true);
    m_gainCard = card(tr("Gain"), false);
    m_gainCard->setSliderFontSize(6);
    m_gainCard->setSliderShowCustomText(true);
    m_gainCard->setLineEditVisible(false);
    m_gainCard->setComboVisible(true);
    // Hidden at first, yet still in pictureCards, so its caption counts for the common width and
    // the column does not shift when the card appears.
    m_gainCard->hide();
    m_isoCard = card(tr("ISO"), false);
    m_isoCard->setSliderFontSize(6);
    m_isoCard->setLineEditVisible(false);
    m_isoCard->setComboVisible(true);
    m_backlightCompensationCard = card(tr("背光补偿"), true);
    m_ajCard = card(tr("暗角校正"), true);

    m_hueRow = captionRow(tr("自动色调:"), nullptr, &m_hueAutoSwitch, &m_hueResetButton);
    m_hueCard = card(tr("色调"), false);

    m_focusRow = captionRow(tr("自动对焦:"), nullptr, &m_focusAutoSwitch, &m_focusResetButton);
    m_focusCard = card(tr("对焦"), false);
    pictureLayout->addStretch();
    // One caption column for the whole page, as wide as its longest caption, so that the sliders
    // line up in every language.
    int captionWidth = 0;
    for (const CustomAdjustCameraCard *c : pictureCards)
        captionWidth = std::max(captionWidth, c->labelWidthHint());
    // Needs a second pass, because the widest caption is known only after the first. Hints of 40,
    // 72 and 56 give all three cards a caption width of 72.
    for (CustomAdjustCameraCard *c : pictureCards)
        c->setLabelWidth(captionWidth);

    // Settings page.
    auto *settingsLayout = layoutOn<QVBoxLayout>(settingsPage, 4, 4, 4, 4, 8);
    QList<QLabel *> settingsCaptions;
    // A null caption, as from QString(), makes a row without a label; the test is for null, so an
    // empty but non-null string would still get one. Captions are collected in settingsCaptions
    // for the alignment below. Row and layout are returned together, for use in a structured
    // binding.
    auto settingsRow = [&](const QString &caption, const QString &captionSheet) {
        auto *row = makeRow(settingsPage);
        auto *rowLayout = layoutOn<QHBoxLayout>(row, 0, 15, 0, 15, 8);
        // A label's own size hint knows nothing of the widgets laid out on it: without this the
        // page squeezes each row to the height of an empty caption.
        rowLayout->setSizeConstraint(QLayout::SetMinimumSize);
        if (!caption.isNull()) {
            auto *label = makeCaption(caption, captionSheet, row);
            label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            rowLayout->addWidget(label);
            settingsCaptions.append(label);
        }
        settingsLayout->addWidget(row);
        return std::make_pair(row, rowLayout);
    };

    auto [configRow, configLayout] = settingsRow(QString(), QString());
    configRow->setObjectName(QStringLiteral("configurationRow"));
    configLayout->setSpacing(32);
    // This spacer and its twin after the buttons share the spare width equally, which centres the
    // two buttons.
    configLayout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Preferred));
    m_exportConfigButton = makePushButton(tr("导出配置"), configRow);
    m_importConfigButton = makePushButton(tr("导入配置"), configRow);
    configLayout->addWidget(m_exportConfigButton);
    configLayout->addWidget(m_importConfigButton);
    configLayout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Preferred));
    // Hiding the row hides both buttons with it. The row itself is not kept in a member, so its
    // object name is the way to reach it later.
    configRow->hide();

    auto [languageRow, languageLayout] = settingsRow(tr("语言:"), style::settingsCaption());
    m_languageCombo = makeCombo(languageRow);
    // The language names are not passed through tr(), so each stays readable in its own language
    // whatever the interface language is. The item data holds the code, which lets other code read
    // the choice without depending on the shown text.
    m_languageCombo->addItem(QStringLiteral("中文简体"), QStringLiteral("zh"));
    m_languageCombo->addItem(QStringLiteral("English"), QStringLiteral("en"));
    languageLayout->addWidget(m_languageCombo);

    auto [formatRow, formatLayout] = settingsRow(tr("录制格式:"), style::settingsCaption());
    m_recordFormatCombo = makeCombo(formatRow);
    m_recordFormatCombo->addItem(QStringLiteral("MP4"), QStringLiteral("mp4"));
    m_recordFormatCombo->addItem(QStringLiteral("MOV"), QStringLiteral("mov"));
    m_recordFormatCombo->addItem(QStringLiteral("MKV"), QStringLiteral("mkv"));
    formatLayout->addWidget(m_recordFormatCombo);

    auto [audioRow, audioLayout] = settingsRow(tr("音频设备:"), style::audioSettingsCaption());
    // A device name longer than the row shows shortened, the whole name in its tooltip.
    m_audioInputCombo = makeCombo<ElidedComboBox>(audioRow);
    // With this policy the size hint follows the minimum contents length and not the longest
    // entry, so a long device name cannot widen the control panel. The expanding size policy then
    // lets the combo fill the row.
    m_audioInputCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_audioInputCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    audioLayout->addWidget(m_audioInputCombo, 1);

    auto [volumeRow, volumeLayout] = settingsRow(tr("设备音量:"), style::settingsCaption());
    m_micVolumeCard = new CustomAdjustCameraCard(volumeRow);
    m_micVolumeCard->setCardStyleSheet(QStringLiteral("background: transparent; border-radius: 0px;"));
    m_micVolumeCard->setLabelVisible(false);
    m_micVolumeCard->setMinimumHeight(0);
    m_micVolumeCard->setFixedHeight(46);
    m_micVolumeCard->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_micVolumeCard->setMinimum(0);
    m_micVolumeCard->setMaximum(100);
    m_micVolumeCard->setSingleStep(1);
    m_micVolumeCard->setResetButtonVisible(false);
    m_micVolumeCard->setLineEditVisible(true);
    m_micVolumeCard->setComboVisible(false);
    // Comes after the range, so the volume is set against 0 to 100 and not against whatever range
    // the card started with.
    m_micVolumeCard->setValue(m_micVolume);
    volumeLayout->addWidget(m_micVolumeCard, 1);
    // The captions so far form one column: it widens to the longest of them, so that the
    // controls beside them still line up.
    int settingsCaptionWidth = 0;
    for (QLabel *caption : settingsCaptions) {
        caption->ensurePolished(); // its style sheet gives the font and the narrowest width
        // The minimum width is compared too, because a style sheet can demand more than the text
        // needs. With a running 60, a minimum of 80 and a hint of 72, the column becomes 80.
        settingsCaptionWidth = std::max({settingsCaptionWidth, caption->minimumWidth(), caption->sizeHint().width()});
    }
    // No caption's hint exceeds the column width by now, so fitWidth sets exactly this width on
    // each of them.
    for (QLabel *caption : settingsCaptions)
        fitWidth(caption, settingsCaptionWidth);

    // Made after the column was measured, so this longer caption keeps its own width and does not
    // push the controls of the rows above to the right.
    auto [repairRow, repairLayout] = settingsRow(tr("虚拟摄像头:"), style::virtualCameraSettingsCaption());
    m_virtualCameraRepairButton = makePushButton(tr("修复"), repairRow);
    repairLayout->addWidget(m_virtualCameraRepairButton);
    repairLayout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Preferred));
    settingsLayout->addStretch();

    // The same property names are used again in the two deferred calls below. A view that is
    // already marked is left alone, so the second round acts only if the combo has a new view.
    installWidePopupFilter(m_deviceCombo, "_kDeviceListWidePopupFilter");
    installWidePopupFilter(m_audioInputCombo, "_kAudioComboWidePopupFilter");
    // Once more after the event loop has run: a combo may replace its popup view while it polishes.
    QTimer::singleShot(0, this, &MainWindow::installDeviceComboPopupFilter);
    QTimer::singleShot(0, this, &MainWindow::installAudioComboPopupFilter);
}

// Relies on initUi_LeftArea having run: it uses four of the buttons made there and inserts the
// preview next to the control panel in the shared layout.
void MainWindow::initUi_RightArea()
{
    auto *content = centralWidget()->findChild<QLabel *>(QStringLiteral("contentArea"));

    m_previewPanel = new QLabel(content);
    m_previewPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_previewPanel->setMouseTracking(true);
    m_previewPanel->hide();
    // Inserted at index 0, the preview comes before the control panel. While the preview shows,
    // m_centralContent_LeftArea is therefore second in the row, to the right in a left-to-right
    // layout, despite its name.
    static_cast<QHBoxLayout *>(content->layout())->insertWidget(0, m_previewPanel);
    auto *previewLayout = layoutOn<QVBoxLayout>(m_previewPanel, 4, 4, 4, 16, 8);

    m_previewContainer = makeFlatPanel(QColor(QStringLiteral("#1c1c1c")), m_previewPanel);
    m_previewContainer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *containerLayout = layoutOn<QVBoxLayout>(m_previewContainer, 30, 30, 30, 30, 0);
    m_videoWidget = new CameraVideoWidget(m_previewContainer);
    m_videoWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    containerLayout->addWidget(m_videoWidget);
    m_directVideoWidget = new QVideoWidget(m_previewContainer);
    m_directVideoWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_directVideoWidget->setAspectRatioMode(Qt::KeepAspectRatio);
    // Both video widgets share one layout and would split the space if they showed together.
    // Starting with this one hidden leaves the container to m_videoWidget; switching means hiding
    // one and showing the other.
    m_directVideoWidget->hide();
    containerLayout->addWidget(m_directVideoWidget);
    m_switchMask = new QLabel(m_previewContainer);
    m_switchMask->setStyleSheet(style::previewFrame());
    // The mask lies over the video without being in the layout, so its geometry has to be set by
    // hand. Clicks and moves pass through it to the widgets below.
    m_switchMask->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_switchMask->hide();
    previewLayout->addWidget(m_previewContainer);

    m_fpsBadge = new QLabel(QStringLiteral("-- FPS"), this);
    m_fpsBadge->setStyleSheet(style::fpsBadge());
    m_fpsBadge->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // The tool flag makes the badge a window of its own, although this window stays its parent and
    // deletes it. Its position is therefore in screen coordinates, also in the move() below, and
    // it has to be repositioned when the main window moves.
    m_fpsBadge->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Showing the badge must not take the keyboard focus away from the main window.
    m_fpsBadge->setAttribute(Qt::WA_ShowWithoutActivating, true);
    m_fpsBadge->move(16, 16);
    m_fpsBadge->hide();
    m_fpsBadge->raise();
    m_fpsTimer = new QTimer(this);
    // Sets the period to one second but does not start the timer. The clock does start here, and
    // the last tick of 0 stands for that starting moment.
    m_fpsTimer->setInterval(1000);
    m_fpsClock.start();
    m_fpsLastTickMs = 0;

    auto *toolbar = makeFlatPanel(QColor(QStringLiteral("#1c1c1c")), m_previewPanel);
    toolbar->setFixedHeight(92);
    auto *toolbarLayout = layoutOn<QHBoxLayout>(toolbar, 30, 30, 30, 30, 8);
    auto *formatCaption = makeCaption(tr("格式选择"), style::rowCaption(), toolbar);
    formatCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    toolbarLayout->addWidget(formatCaption);
    m_formatCombo = makeCombo(toolbar);
    m_formatCombo->setMinimumWidth(138);
    toolbarLayout->addWidget(m_formatCombo);

    m_photoButton->setParent(toolbar);
    toolbarLayout->addWidget(m_photoButton);
    m_recordButton->setParent(toolbar);
    toolbarLayout->addWidget(m_recordButton);

    auto *micHolder = new QWidget(toolbar);
    // As large as a standard menu button, 60 by 36. The microphone button inside is 24 high, which
    // leaves 12 pixels beneath it for the level bars.
    micHolder->setFixedSize(60, 36);
    micHolder->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *micLayout = layoutOn<QVBoxLayout>(micHolder, 0, 0, 0, 0, 0);
    m_micButton->setParent(micHolder);
    m_micButton->setText(QString());
    m_micButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_micButton->setObjectName(QStringLiteral("normal"));
    // Replaces both the width and the height that makeMenuButton fixed, and the sheet set below
    // replaces the menu button look. The text is cleared as well, since only the icon shows.
    m_micButton->setFixedSize(34, 24);
    m_micButton->setIconSize(QSize(20, 20));
    m_micButton->setStyleSheet(style::microphoneButton());
    micLayout->addWidget(m_micButton, 0, Qt::AlignHCenter | Qt::AlignTop);
    micLayout->addStretch();
    m_audioLevelBars = new AudioLevelBarsWidget(micHolder);
    m_audioLevelBars->setAttribute(Qt::WA_TranslucentBackground, true);
    m_audioLevelBars->hide();
    micLayout->addWidget(m_audioLevelBars, 0, Qt::AlignHCenter);
    toolbarLayout->addWidget(micHolder);

    m_savePathButton->setParent(toolbar);
    toolbarLayout->addWidget(m_savePathButton);
    // Moving a widget to a new parent hides it; these three are meant to show with the toolbar.
    for (QWidget *moved : {static_cast<QWidget *>(m_photoButton), static_cast<QWidget *>(m_recordButton),
                           static_cast<QWidget *>(m_micButton), static_cast<QWidget *>(m_savePathButton)})
        moved->setVisible(true);
    toolbarLayout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto toolbarButton = [&](const QString &icon, const QString &toolTip) {
        auto *button = new QToolButton(toolbar);
        button->setFixedSize(33, 23);
        button->setStyleSheet(style::toolbarButton());
        button->setIcon(QIcon(picture(icon)));
        button->setIconSize(QSize(33, 23));
        button->setToolTip(toolTip);
        // Lets MainWindow::eventFilter see this button's events before the button handles them.
        button->installEventFilter(this);
        toolbarLayout->addWidget(button);
        return button;
    };
    m_rotateLeftButton = toolbarButton(QStringLiteral("rotate_left.png"), tr("向左旋转90度"));
    m_rotateRightButton = toolbarButton(QStringLiteral("rorate_right.png"), tr("向右旋转90度"));
    m_flipHorizontalButton = toolbarButton(QStringLiteral("flip_horizontally.png"), tr("水平翻转"));
    m_flipVerticalButton = toolbarButton(QStringLiteral("flip_vertically.png"), tr("垂直翻转"));
    // The panels are labels, whose size hints come from their (empty) text rather than from their
    // layouts, so the toolbar's room is stated outright: otherwise a narrow preview squeezes the
    // format combo under the buttons beside it.
    formatCaption->ensurePolished();
    // The record button widens while it shows the running time; that room is kept from the start.
    const int recordingExtra =
        recordButtonWidth(m_recordButton, true) - std::max(m_recordButton->width(), recordButtonWidth(m_recordButton, false));
    // The layout's minimum already counts the button as it is now, so only the growth is added. A
    // button 60 wide that needs 96 while recording adds 36. The lower limit of 0 covers a
    // recording caption that is narrower than the present one.
    toolbar->setMinimumWidth(toolbarLayout->minimumSize().width() + std::max(0, recordingExtra));
    previewLayout->addWidget(toolbar);
    // Has to come last, because it builds on the minimum just given to the toolbar and adds the
    // panel's own side margins of 4 each.
    m_previewPanel->setMinimumWidth(previewLayout->minimumSize().width());
}

// Only builds and styles the button; adding it to a layout and connecting it is left to the
// caller. An add button needs the named scene row to exist, and a slot button needs the scroll
// area to have its content widget already.
QToolButton *MainWindow::makeSceneToolButton(const QString &iconPath, const QString &text, bool isAddButton)
{
    QWidget *parent = isAddButton ? static_cast<QWidget *>(centralWidget()->findChild<QLabel *>(QStringLiteral("sceneRow")))
                                  : m_sceneListScrollArea->widget();
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("normal"));
    button->setText(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(QIcon(iconPath));
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    if (isAddButton) {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setIconSize(QSize(24, 24));
        button->setFixedSize(30, 30);
        button->setStyleSheet(style::addButton());
        button->setToolTip(tr("新建场景"));
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(20, 20));
        button->setFixedSize(46, 36);
        button->setStyleSheet(style::sceneButton());
    }
    return button;
}

// Prepares one segment of an either-or choice. Being checkable lets a button group keep exactly
// one of them pressed.
void MainWindow::styleSegmentButton(QToolButton *button)
{
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(false);
    QFont font = button->font();
    font.setPointSize(10);
    button->setFont(font);
    button->setStyleSheet(style::segmentButton());
}

// The mark is stored on the view and not on the combo. If the combo gets a new view, that one has
// no mark and is given the filter as well, which is why calling this repeatedly is both harmless
// and useful.
void MainWindow::installWidePopupFilter(QComboBox *combo, const char *propertyName)
{
    if (!combo || !propertyName || !combo->view())
        return;
    QAbstractItemView *view = combo->view();
    // A property that was never set reads as an invalid variant, whose toBool() is false, so a
    // fresh view passes this test.
    if (view->property(propertyName).toBool())
        return;
    view->setProperty(propertyName, true);
    view->installEventFilter(this);
}

// Takes no arguments so that a single-shot timer can call it directly, which also holds for its
// audio counterpart.
void MainWindow::installDeviceComboPopupFilter()
{
    installWidePopupFilter(m_deviceCombo, "_kDeviceListWidePopupFilter");
}

void MainWindow::installAudioComboPopupFilter()
{
    installWidePopupFilter(m_audioInputCombo, "_kAudioComboWidePopupFilter");
}

// Sizes the list to its longest entry, within the limits of the combo and the screen, and then
// shifts an open list back inside the window. It measures the entries as they are now, so it has
// to run again after they change. An empty combo is left untouched.
void MainWindow::widenComboPopup(QComboBox *combo)
{
    if (!combo || combo->count() == 0 || !combo->view())
        return;
    const QFontMetrics metrics(combo->font());
    int w = 0;
    for (int i = 0; i < combo->count(); ++i)
        w = std::max(w, metrics.horizontalAdvance(combo->itemText(i)));
    // Room for the item padding, plus the scroll bar a long list brings.
    w += combo->count() <= 12 ? 48 : 62;
    // The list is never narrower than the combo at this point. A longest entry of 210 pixels gives
    // 258 with 12 entries and 272 with 13, and a combo 300 wide raises either to 300.
    w = std::max(w, combo->width());
    QScreen *screen = QGuiApplication::screenAt(combo->mapToGlobal(QPoint(0, 0)));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The screen limit is applied last and so wins over the text and the combo's width: on a
    // screen with 1366 usable pixels the list gets at most 1334.
    if (screen)
        w = std::min(w, screen->availableGeometry().width() - 32);
    combo->view()->setMinimumWidth(w);

    // The list opens at the combo's left edge and grows to the right, so near the panel's right
    // edge a wide one hangs past the window. An open list of the window's own combos moves left
    // until it ends inside the window's rounded panel; one wider than the panel starts at the
    // panel's left edge rather than cut a name.
    QWidget *popup = combo->view()->window();
    // In these cases only the width is adjusted. The popup == this test matters because the
    // geometry set below would otherwise move the main window itself.
    if (combo->window() != this || popup == this || !popup->isVisible())
        return;
    // The list's frame lays out the wider view only later; its minimum already counts it.
    const int popupWidth = std::max(popup->width(), popup->minimumSizeHint().width());
    // The 15 repeats the margin of the central layout, and 30 is that margin on both sides, so the
    // two places must change together. A window of 1280 by 900 at (100, 50) gives a panel starting
    // at (115, 65) that is 1250 by 870.
    const QRect panel(mapToGlobal(QPoint(15, 15)), size() - QSize(30, 30));
    // QRect::right() is the last pixel inside, hence the + 1. With a panel from 115 to 1364, a
    // list 400 wide at 1100 moves to 965. One 1300 wide would go to 65, but the outer max holds it
    // at 115, so the left limit wins over the right one.
    const int left = std::max(panel.left(), std::min(popup->x(), panel.right() + 1 - popupWidth));
    popup->setGeometry(left, popup->y(), popupWidth, popup->height());
}
