/*
 * Builds a fixed-size, draggable settings panel of tabs entirely in code and turns what the user
 * does there into signals; no picture processing happens here. The constructor creates the widgets
 * first and connects them afterwards, so the starting values are set before a handler is
 * listening. From then on control runs two ways: a user's action goes through a handler that keeps
 * exclusive effects apart, emits the signals and lets the enabling rules follow, while the set...
 * methods change the same widgets with their signals blocked. The switches, sliders and path
 * labels themselves hold most of the state. The preset and the LUT filter share one intensity
 * slider, so their two values are kept in members and swapped in when either is switched on.
 */
#include "widgets/BeautifyWidget.h"

#include "widgets/CustomSlider.h"
#include "widgets/ElidedLabel.h"
#include "widgets/ToggleSwitch.h"

#include <QColorDialog>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The colours that the reset buttons of the lipstick and blusher rows go back to.
const QColor kDefaultLipstick(200, 80, 95);
const QColor kDefaultBlusher(235, 130, 125);

// The title bar: presses here move the panel (the band of the rounded background excluded).
constexpr int kDragZoneBottom = 61;
// The same 15 pixels as the outer layout's margins, so the strips left and right of the title bar
// do not start a drag. Change both together.
constexpr int kDragZoneSide = 15;

// Set on the panel itself, so it cascades to its children: the scroll bars of the tab pages and
// the tooltips of the mode labels take their look from here.
const char *const kPanelStyle =
    "QScrollBar:vertical { width: 4px; background: transparent; margin: 0px; }"
    "QScrollBar:horizontal { height: 4px; background: transparent; margin: 0px; }"
    "QScrollBar::handle:vertical { background: rgba(180,180,180,1); border-radius: 2px; min-height: 20px; }"
    "QScrollBar::handle:horizontal { background: rgba(180,180,180,1); border-radius: 2px; min-width: 20px; }"
    "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: white; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
    "QToolTip { background-color: #111111; color: white; font-size: 12px; border: 1px solid #bfbfbf;"
    " border-radius: 6px; padding: 4px 8px; }";

// The :disabled rule greys a caption when its whole row is disabled, because a child of a disabled
// widget counts as disabled too; updateControlsEnabled() relies on this.
const char *const kCaptionStyle =
    "QLabel{background-color: transparent; color: white; font-size: 14px;}                            "
    "QLabel:disabled{background-color: transparent; color: gray; font-size: 14px;}";

// The object name picks the look. A style sheet is matched when a widget is polished, so a changed
// name shows only after repolish().
const char *const kModeLabelStyle =
    "QLabel#normal {background-color: transparent; border-radius:4px; color: white; font-size: 12px; }      "
    "                             QLabel#selected {background-color: red;border-radius:4px; color: white; "
    "font-size: 12px;}";

// The gap after each tab of the effects panel and the size of its titles; a language whose titles
// need more room than the panel's width gets smaller gaps and then smaller titles, down to the least.
constexpr int kTabGap = 24;
// The smallest gap accepted while the titles can still be made smaller; at the least title size a
// narrower gap is taken as well.
constexpr int kMinTabGap = 8;
constexpr int kTabTitlePx = 13;
constexpr int kMinTabTitlePx = 10;

// Builds the tab style for one trial of fitTabTitles(), which calls it again for each title size
// it tries.
QString tabStyle(int gap, int titlePx)
{
    // %2 stands before %1 in the text, but arg() replaces the lowest-numbered marker first: the
    // first call fills the gap and the second the title size, wherever they stand.
    return QStringLiteral(
               "QTabWidget::pane {   background: #2c2c2c;   border-bottom-left-radius: 12px;   border-bottom-right-radius: 12px;"
               "   outline: 0px;}"
               "QTabBar { background: #2c2c2c; border-top-left-radius: 12px; border-top-right-radius: 12px; }"
               "QTabBar::tab { background: #2c2c2c; color: grey; font-size: %2px; min-width: 56px; min-height: 28px;"
               " padding-right: 4px; margin-right: %1px; border: none; }"
               "QTabBar::tab:selected { color: white; border-bottom: 1px solid red; }")
        .arg(gap)
        .arg(titlePx);
}

// Width of the path buttons that the Chinese captions were laid out for, and the space a longer
// caption keeps from their border.
constexpr int kPathButtonWidth = 92;
constexpr int kPathButtonPadding = 6;

const char *const kPathButtonStyle =
    "QPushButton { background: transparent; border: 1px solid grey; border-radius: 6px; color: white;"
    " font-size: 12px; width: 82px; height: 24px; }"
    "QPushButton:disabled { color: grey; }"
    "QPushButton:hover { border: 1px solid white; }"
    "QPushButton:pressed { height: 22px; }";

// Appended to the style above for buttons made with imageButton set. It touches the hovered and
// pressed states only, where the caption drops from 12 to 11 pixels.
const char *const kImageButtonExtraStyle =
    "QPushButton:hover { font-size: 11px; }"
    "QPushButton:pressed { font-size: 11px; }";

// The buttons carry "normal" or "selected" as their object name; markSelected() swaps the names,
// and these rules do the rest.
const char *const kPresetButtonStyle =
    "QPushButton#normal { background-color: rgba(255,255,255,10); border-radius: 6px; color: white; font-size: 12px;"
    " border: 1px solid grey; min-height: 26px; max-height: 26px; }"
    "QPushButton#selected { background-color: rgba(255,0,0,160); border-radius: 6px; color: white; font-size: 12px;"
    " border: 1px solid rgba(255,255,255,200); min-height: 26px; max-height: 26px; }"
    "QPushButton:hover { border: 1px solid white; }"
    // The object-name rules above outrank a bare :disabled; the grey has to match them to win.
    "QPushButton:disabled, QPushButton#normal:disabled, QPushButton#selected:disabled { color: grey; }";

// %1 is the button's own key colour, filled in for each button by createGreenTab(). The fill is
// the same in both states, so the border alone tells the selected one.
const char *const kKeyColourButtonStyle =
    "QPushButton { background-color: %1; color: white; font-size: 12px; border-radius: 6px; min-height: 26px;"
    " max-height: 26px; }"
    "QPushButton:disabled { color: grey; }"
    "QPushButton#normal { border: 1px solid rgba(255,255,255,80); }"
    "QPushButton#selected { border: 2px solid rgba(255,255,255,220); }"
    "QPushButton:hover { border: 2px solid rgba(255,255,255,220); }";

const char *const kResetButtonStyle =
    "QToolButton { background: transparent; border: 1px solid grey; border-radius: 6px; min-width: 18px;"
    " max-width: 18px; min-height: 18px; max-height: 18px; }"
    "QToolButton:hover:enabled { border: 1px solid white; }";

const char *const kSwatchStyle =
    "QPushButton{background-color:%1;border:1px solid #888;border-radius:6px;}QPushButton:hover{border:1px solid #ccc;}";

// Where the file dialogs open, and also the first text of every path label until a file is chosen
// or a path is set.
QString desktopPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// Makes the style sheet rules be matched afresh. Without the unpolish and polish pair a widget
// keeps the look of its former object name.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// Gives an empty string when the user cancels; the callers take that as "keep the present path".
QString defaultFileChooser(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

// Runs the dialog modally, reports each colour tried through onCurrentChanged, and hands back the
// outcome without judging it: chooseMakeupColor() decides which of the colours counts.
BeautifyWidget::ColorChoice defaultColorChooser(QWidget *parent, const QColor &initial, const QString &title,
                                                const std::function<void(const QColor &)> &onCurrentChanged)
{
    QColorDialog dialog(initial, parent);
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(title);
    // The lambda holds references to this function's arguments. That works because exec() returns
    // before they go, and the connection ends with the dialog, which is its context object.
    QObject::connect(&dialog, &QColorDialog::currentColorChanged, &dialog, [&](const QColor &c) {
        if (c.isValid())
            onCurrentChanged(c);
    });
    BeautifyWidget::ColorChoice choice;
    // exec() has to come before the two colours are read, since they are only final once the
    // dialog has closed. After a cancel selectedColor() is invalid, so it means something only
    // together with accepted.
    choice.accepted = dialog.exec() == QDialog::Accepted;
    choice.selected = dialog.selectedColor();
    choice.current = dialog.currentColor();
    return choice;
}

} // namespace

// The order matters: initOuterFrame() creates the close button and every control, and the
// connections after it dereference those pointers.
BeautifyWidget::BeautifyWidget(QWidget *parent)
    : RoundedWidget(parent), m_fileChooser(defaultFileChooser), m_colorChooser(defaultColorChooser)
{
    initOuterFrame();
    // Closing only hides the panel, so its switches, values and paths are still there when it is
    // shown again.
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::hide);
    initListeners_ContentArea();
}

BeautifyWidget::~BeautifyWidget()
{
    // A panel destroyed in the middle of a drag still holds the mouse grab taken in
    // tryStartDrag(); this gives it back.
    if (m_dragging)
        releaseMouse();
}

void BeautifyWidget::setFileChooser(FileChooser chooser)
{
    // An empty function brings the default dialog back, so m_fileChooser can be called everywhere
    // without a test. A replacement has to return an empty string for "cancelled".
    m_fileChooser = chooser ? std::move(chooser) : FileChooser(defaultFileChooser);
}

void BeautifyWidget::setColorChooser(ColorChooser chooser)
{
    // The same rule as for the file chooser: never empty, so chooseMakeupColor() calls it
    // unchecked.
    m_colorChooser = chooser ? std::move(chooser) : ColorChooser(defaultColorChooser);
}

// ---- construction -------------------------------------------------------------------------

void BeautifyWidget::initOuterFrame()
{
    // The size never changes after this, which is why the tab titles need to be fitted only once,
    // in initContentArea().
    setFixedSize(m_panelSize);
    setBackgroundColor(QColor("#3c3c3c"));
    setStyleSheet(kPanelStyle);

    auto *outer = new QVBoxLayout(this);
    // These margins are counted again in initContentArea(), where the width left for the tabs is
    // worked out, and they match kDragZoneSide.
    outer->setContentsMargins(15, 15, 15, 15);
    outer->setSpacing(0);
    initTitleBar();
    initContentArea();
    outer->addWidget(m_titleBar, 1);
    outer->addWidget(m_contentLabel, 15);
}

void BeautifyWidget::initTitleBar()
{
    m_titleBar = new QLabel(this);
    m_titleBar->setStyleSheet("background-color: #3c3c3c; border-top-left-radius:12px; border-top-right-radius:12px;");
    // Lets eventFilter() see presses on the label before the label does; that is where a drag from
    // the title bar begins.
    m_titleBar->installEventFilter(this);
    auto *layout = new QHBoxLayout(m_titleBar);
    layout->setContentsMargins(15, 0, 15, 0);
    layout->setSpacing(0);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_closeButton = new QPushButton(m_titleBar);
    m_closeButton->setFixedSize(24, 24);
    m_closeButton->setStyleSheet(QString("QPushButton {   margin: 2px;   border-image: url(%1);}QPushButton::hover {   "
                                         "margin: 2px;   border-image: url(%2);}")
                                     .arg(":/res/picture/close.png", ":/res/picture/close_selected.png"));
    layout->addWidget(m_closeButton);
}

void BeautifyWidget::initContentArea()
{
    m_contentLabel = new QLabel(this);
    m_contentLabel->setStyleSheet(
        "background-color: #2c2c2c; border-bottom-left-radius:12px; border-bottom-right-radius:12px;");
    auto *layout = new QVBoxLayout(m_contentLabel);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(15);

    m_modeRow = createModeRow();
    m_tabWidget = new QTabWidget(m_contentLabel);
    // The full gap and title size are set before the tabs are measured, because fitTabTitles()
    // first asks whether they fit as they are.
    m_tabWidget->setStyleSheet(tabStyle(kTabGap, kTabTitlePx));
    m_tabWidget->tabBar()->setAutoHide(false);
    // Every title shows whole: scroll arrows would hide the last tab behind them.
    m_tabWidget->tabBar()->setUsesScrollButtons(false);
    m_tabWidget->tabBar()->setElideMode(Qt::ElideNone);
    // The order of these calls gives the tabs their indexes, and setTabVisible(1, false) below
    // counts on beauty being the second. A tab put in front of it needs that number changed.
    m_tabWidget->addTab(createFilterTab(), tr("滤镜"));
    m_tabWidget->addTab(createBeautyTab(), tr("美颜"));
    m_tabWidget->addTab(createGreenTab(), tr("绿幕"));
    m_tabWidget->addTab(createBlurTab(), tr("背景虚化"));
    m_tabWidget->addTab(createReplaceTab(), tr("背景替换"));
    // Beauty stays reachable through the setters and the reset, but is not offered to the user.
    m_tabWidget->setTabVisible(1, false);
    // What is left of the panel after the outer margins (15 on each side) and this layout's own
    // (15 on each side), so 60 pixels less than the panel's width. It runs after the beauty tab is
    // hidden, since only visible tabs take up room.
    fitTabTitles(m_panelSize.width() - 2 * 15 - layout->contentsMargins().left() - layout->contentsMargins().right());

    layout->addWidget(m_modeRow, 1);
    layout->addWidget(m_tabWidget, 6);
}

QWidget *BeautifyWidget::createModeRow()
{
    // The three labels built here act as a group of buttons. They have no click signal, so the
    // panel's event filter watches their presses and uses a label's place in m_modeLabels as the
    // mode.
    auto *row = new QWidget(m_contentLabel);
    row->setStyleSheet("background-color: transparent;");
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(15);

    auto *caption = new QLabel(tr("模式选择"), row);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setStyleSheet("QLabel { background-color: transparent; color: white; font-weight: bold; font-size: 14px; }");
    caption->setMinimumWidth(120);
    layout->addWidget(caption);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // The order is the mode number that eventFilter() emits: 0 for the first text, 1 for the
    // second, 2 for the third. The tips follow the same order.
    const QString texts[] = {tr("流畅"), tr("标准"), tr("极致")};
    const QString tips[] = {tr("低端机/笔记本: 处理上限 720p, 单尺度磨皮"),
                            tr("主流台式机: 处理上限 1080p, Guided Filter 磨皮"),
                            tr("高性能机器专用: 全分辨率, Guided Filter 多尺度")};
    for (int i = 0; i < 3; ++i) {
        auto *label = new QLabel(texts[i], row);
        // All three start unselected; the first call of setBeautifyMode() marks one.
        label->setObjectName("normal");
        label->setStyleSheet(kModeLabelStyle);
        label->setToolTip(tips[i]);
        label->setMinimumWidth(90);
        label->setFixedHeight(23);
        label->setAlignment(Qt::AlignCenter);
        label->installEventFilter(this);
        layout->addWidget(label);
        m_modeLabels << label;
    }
    return row;
}

// Returns the scroll area and, through layout, the layout of the widget inside it, to which the
// callers add their rows. The page has no parent yet; addTab() gives it one.
QWidget *BeautifyWidget::createScrollPage(QVBoxLayout **layout)
{
    auto *scroll = new QScrollArea;
    // The content follows the width of the page, so rows stretch with it; without this it would
    // stay at its own size hint.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setStyleSheet("background-color:#2c2c2c");
    *layout = new QVBoxLayout(content);
    (*layout)->setContentsMargins(4, 4, 4, 4);
    (*layout)->setSpacing(32);
    scroll->setWidget(content);
    return scroll;
}

// Makes the visible titles fit into width by narrowing the gaps first and shrinking the letters
// only when the gaps would fall below kMinTabGap. It measures the real tab bar at each step, so it
// works for whatever language the titles are in.
void BeautifyWidget::fitTabTitles(int width)
{
    // The Chinese titles fit with the full gaps and keep them.
    QTabBar *bar = m_tabWidget->tabBar();
    // Applies the style sheet now; before that sizeHint() would measure with an unstyled font and
    // padding.
    bar->ensurePolished();
    int shown = 0;
    for (int i = 0; i < bar->count(); ++i)
        shown += bar->isTabVisible(i) ? 1 : 0;
    // With no visible tab there is nothing to fit, and the division by shown below would be by
    // zero.
    if (shown == 0 || bar->sizeHint().width() <= width)
        return;
    // From 13 down to 10 pixels. Each trial is measured with the full gap, which is what the
    // subtraction below takes off again, so a trial never depends on the gap of the one before.
    for (int px = kTabTitlePx; px >= kMinTabTitlePx; --px) {
        m_tabWidget->setStyleSheet(tabStyle(kTabGap, px));
        // A tab's size includes its gap.
        const int titles = bar->sizeHint().width() - shown * kTabGap;
        // With a width of 400 and four tabs whose titles take 360, the gap is 40 / 4 = 10 and is
        // accepted. With titles of 380 it is 20 / 4 = 5, below the least of 8, so the next smaller
        // title is tried. The division rounds down, so the gaps never add up to more than the room
        // left.
        const int gap = std::min(kTabGap, (width - titles) / shown);
        // The second condition ends the search at the smallest title whatever the gap is, so the
        // loop always leaves a finished style behind.
        if (gap >= kMinTabGap || px == kMinTabTitlePx) {
            // When even the smallest titles are wider than the room, the gap comes out negative;
            // it is held at zero.
            m_tabWidget->setStyleSheet(tabStyle(std::max(0, gap), px));
            return;
        }
    }
}

QLabel *BeautifyWidget::createCaption(const QString &text, QWidget *parent)
{
    auto *caption = new QLabel(text, parent);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setStyleSheet(kCaptionStyle);
    return caption;
}

// Hands back the row's layout so that the caller can add its control after the caption.
// captionLabel may be null for callers that do not need the label again; createBeautyRow() does,
// to give it a fixed width.
QWidget *BeautifyWidget::createCaptionRow(const QString &caption, QHBoxLayout **layout, QLabel **captionLabel)
{
    auto *row = new QWidget;
    row->setStyleSheet("background-color: transparent;");
    *layout = new QHBoxLayout(row);
    (*layout)->setContentsMargins(4, 4, 4, 4);
    (*layout)->setSpacing(32);
    QLabel *label = createCaption(caption, row);
    (*layout)->addWidget(label);
    if (captionLabel)
        *captionLabel = label;
    return row;
}

CustomSlider *BeautifyWidget::createSlider(QWidget *row, int min, int max, int value)
{
    auto *slider = new CustomSlider(row);
    slider->setOrientation(Qt::Horizontal);
    // The range goes before the value, because a slider clamps a new value to the range it has at
    // that moment: 100 set under the default range of 0 to 99 would become 99.
    slider->setRange(min, max);
    slider->setTickInterval(1);
    slider->setValue(value);
    return slider;
}

QWidget *BeautifyWidget::createSwitchRow(const QString &caption, ToggleSwitch **sw)
{
    QHBoxLayout *layout = nullptr;
    QWidget *row = createCaptionRow(caption, &layout);
    // The spacer takes up the free width and keeps the switch at the right edge.
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    *sw = new ToggleSwitch(row);
    (*sw)->setFixedSize(92, 36);
    layout->addWidget(*sw);
    return row;
}

// The starting value reaches the slider before anything is connected to it, so it is not reported;
// a receiver that needs it has to start from the same number.
QWidget *BeautifyWidget::createSliderRow(const QString &caption, int min, int max, int value, CustomSlider **slider)
{
    QHBoxLayout *layout = nullptr;
    QWidget *row = createCaptionRow(caption, &layout);
    *slider = createSlider(row, min, max, value);
    layout->addWidget(*slider);
    return row;
}

QToolButton *BeautifyWidget::createResetButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(QIcon(":/res/picture/reset.png"));
    button->setToolTip(tr("重置"));
    button->setStyleSheet(kResetButtonStyle);
    return button;
}

// Appends to four lists that are later read by the row's index, so the rows have to be created in
// the order of that index, from 0 and without gaps. A row made out of turn would put the setters
// and the signals on the wrong slider.
QWidget *BeautifyWidget::createBeautyRow(int index, const QString &caption)
{
    QHBoxLayout *layout = nullptr;
    QLabel *label = nullptr;
    QWidget *row = createCaptionRow(caption, &layout, &label);
    row->setMinimumHeight(56);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    label->setFixedWidth(108);

    // Only these two rows have a colour, so only they get a swatch between caption and slider.
    if (index == Lipstick || index == Blusher) {
        auto *swatch = new QPushButton(row);
        swatch->setFixedSize(28, 28);
        swatch->setCursor(Qt::PointingHandCursor);
        restyleSwatch(swatch, index == Lipstick ? m_lipstickColor : m_blusherColor);
        layout->addWidget(swatch);
        (index == Lipstick ? m_lipstickSwatch : m_blusherSwatch) = swatch;
    }
    CustomSlider *slider = createSlider(row, 0, 100, 0);
    layout->addWidget(slider);
    QToolButton *reset = createResetButton(row);
    layout->addWidget(reset);

    m_beautyRows << row;
    m_beautyCaptions << label;
    m_beautySliders << slider;
    m_beautyResetButtons << reset;
    return row;
}

// Builds a caption, a shortened path and a button in one row. The button keeps its fixed width,
// and the label is the part that gives way.
QWidget *BeautifyWidget::createPathRow(const QString &caption, const QString &buttonText, bool imageButton,
                                       QLabel **pathLabel, QPushButton **button)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(8);
    layout->addWidget(createCaption(caption, row));
    // A long path shows shortened in its middle, its start and file name kept, instead of widening
    // the fixed-size panel; the whole path is the tooltip.
    *pathLabel = new ElidedLabel(desktopPath(), row);
    (*pathLabel)->setStyleSheet(kCaptionStyle);
    (*pathLabel)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    (*pathLabel)->setMinimumWidth(1);
    layout->addWidget(*pathLabel);
    *button = new QPushButton(buttonText, row);
    (*button)->setStyleSheet(QString(kPathButtonStyle) + (imageButton ? kImageButtonExtraStyle : ""));
    // A translated caption longer than the Chinese one widens its button instead of being cut; the
    // path label beside it gives up the room. Polished first, so that the style sheet's font counts.
    (*button)->ensurePolished();
    // One pixel on each side, as in the button's style.
    const int border = 2;
    // A caption 70 pixels wide needs 70 + 12 + 2 = 84 and keeps the usual 92; one of 90 needs 104
    // and gets it.
    const int needed = (*button)->fontMetrics().horizontalAdvance(buttonText) + 2 * kPathButtonPadding + border;
    (*button)->setFixedWidth(std::max(kPathButtonWidth, needed));
    layout->addWidget(*button);
    return row;
}

QWidget *BeautifyWidget::createButtonGrid(QWidget *parent, const QStringList &texts, QList<QPushButton *> &buttons)
{
    auto *container = new QWidget(parent);
    container->setStyleSheet("background-color: transparent;");
    auto *grid = new QGridLayout(container);
    grid->setContentsMargins(4, 0, 4, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    for (int i = 0; i < texts.size(); ++i) {
        auto *button = new QPushButton(texts[i], container);
        // The index travels with the button, so one click handler serves the whole grid.
        button->setProperty("presetIndex", i);
        // The first button starts as the selected one; its name has to be set before the style
        // sheet is matched, which the callers give the buttons afterwards.
        button->setObjectName(i == 0 ? "selected" : "normal");
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Three to a row: index 4 lands in row 1, column 1.
        grid->addWidget(button, i / 3, i % 3);
        buttons << button;
    }
    return container;
}

QWidget *BeautifyWidget::createFilterTab()
{
    QVBoxLayout *layout = nullptr;
    QWidget *page = createScrollPage(&layout);
    // The cast holds because createScrollPage() always returns a QScrollArea; the content widget
    // inside it becomes the grid's parent.
    QWidget *content = static_cast<QScrollArea *>(page)->widget();

    layout->addWidget(createSwitchRow(tr("预设滤镜"), &m_presetSwitch));

    // A button's position in this list is the number sent with sig_filterPresetChanged, so a new
    // entry in the middle would renumber those after it.
    m_presetGrid = createButtonGrid(content,
                                    {tr("无"), tr("暖色"), tr("冷色"), tr("黑白"), tr("复古"), tr("电影"), tr("鲜艳"),
                                     tr("褪色"), tr("戏剧")},
                                    m_presetButtons);
    for (QPushButton *button : m_presetButtons)
        button->setStyleSheet(kPresetButtonStyle);
    layout->addWidget(m_presetGrid);

    layout->addWidget(createSwitchRow(tr("LUT滤镜包(Rec.709/sRGB)"), &m_lutSwitch));
    m_lutPathRow = createPathRow(tr("路径"), tr("加载LUT"), false, &m_lutPathLabel, &m_lutLoadButton);
    layout->addWidget(m_lutPathRow);
    // One slider for both filters. It starts on the preset's value, and the switch handlers put
    // the right one in afterwards.
    m_intensityRow = createSliderRow(tr("强度"), 0, 100, m_presetIntensity, &m_intensitySlider);
    layout->addWidget(m_intensityRow);
    layout->addStretch(1);
    return page;
}

QWidget *BeautifyWidget::createBeautyTab()
{
    QVBoxLayout *layout = nullptr;
    QWidget *page = createScrollPage(&layout);
    // Keeps the content at least as tall as its rows need, so a short page scrolls instead of
    // squeezing them.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    QWidget *switchRow = createSwitchRow(tr("美颜"), &m_beautySwitch);
    switchRow->setMinimumHeight(56);
    layout->addWidget(switchRow);
    // One caption for each row index, in the same order; the loop below reads BeautyRowCount of
    // them, so a new row needs a caption here and a signal in initListeners_ContentArea().
    const QString captions[] = {tr("磨皮"), tr("美白"), tr("瘦脸"), tr("大眼"), tr("祛痘"),
                                tr("去黑眼圈"), tr("牙齿美白"), tr("眼睛增亮"), tr("口红"), tr("腮红")};
    for (int i = 0; i < BeautyRowCount; ++i)
        layout->addWidget(createBeautyRow(i, captions[i]));
    return page;
}

QWidget *BeautifyWidget::createGreenTab()
{
    QVBoxLayout *layout = nullptr;
    QWidget *page = createScrollPage(&layout);
    QWidget *content = static_cast<QScrollArea *>(page)->widget();

    layout->addWidget(createSwitchRow(tr("预设绿幕"), &m_greenSwitch));

    m_greenGrid = createButtonGrid(content, {tr("绿"), tr("蓝"), tr("红"), tr("黄"), tr("品红"), tr("深绿")},
                                   m_greenPresetButtons);
    // Pairs with the captions above by position and is read once for each button, so both lists
    // must have the same length and order.
    const QColor swatches[] = {QColor(0, 255, 0),   QColor(0, 120, 255), QColor(255, 0, 0),
                               QColor(255, 200, 0), QColor(255, 0, 180), QColor(0, 120, 0)};
    for (int i = 0; i < m_greenPresetButtons.size(); ++i)
        m_greenPresetButtons[i]->setStyleSheet(QString(kKeyColourButtonStyle).arg(swatches[i].name()));
    layout->addWidget(m_greenGrid);

    m_greenToleranceRow = createSliderRow(tr("色相容差"), 1, 90, 40, &m_greenToleranceSlider);
    m_greenSpillRow = createSliderRow(tr("溢出抑制"), 0, 100, 50, &m_greenSpillSlider);
    m_greenFeatherRow = createSliderRow(tr("羽化半径"), 0, 15, 3, &m_greenFeatherSlider);
    layout->addWidget(m_greenToleranceRow);
    layout->addWidget(m_greenSpillRow);
    layout->addWidget(m_greenFeatherRow);
    m_greenPathRow = createPathRow(tr("替换背景"), tr("选择图片"), true, &m_greenPathLabel, &m_greenChooseButton);
    layout->addWidget(m_greenPathRow);
    layout->addStretch(1);
    return page;
}

QWidget *BeautifyWidget::createBlurTab()
{
    QVBoxLayout *layout = nullptr;
    QWidget *page = createScrollPage(&layout);
    layout->addWidget(createSwitchRow(tr("背景虚化"), &m_blurSwitch));
    // Both ends of the range and the starting value are odd, as the handler of this slider wants
    // them.
    m_blurRow = createSliderRow(tr("虚化程度"), 1, 99, 25, &m_blurSlider);
    // This spaces the tick marks only. The slider can still stop on even values, which its handler
    // moves on by one.
    m_blurSlider->setTickInterval(2);
    layout->addWidget(m_blurRow);
    layout->addStretch(1);
    return page;
}

QWidget *BeautifyWidget::createReplaceTab()
{
    QVBoxLayout *layout = nullptr;
    QWidget *page = createScrollPage(&layout);
    layout->setContentsMargins(4, 19, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(createSwitchRow(tr("背景替换"), &m_replaceSwitch));
    m_replacePathRow =
        createPathRow(tr("图片路径"), tr("选择图片"), true, &m_replacePathLabel, &m_replaceChooseButton);
    layout->addWidget(m_replacePathRow);
    layout->addStretch(1);
    return page;
}

// ---- reactions ----------------------------------------------------------------------------

void BeautifyWidget::markSelected(const QList<QPushButton *> &buttons, int index, bool silent)
{
    // Goes through all the buttons, so the old selection is cleared in the same pass that marks
    // the new one. An index that no button has leaves none marked.
    for (QPushButton *button : buttons) {
        // A blocker on a null pointer does nothing, so one line serves both cases. When silent,
        // the change of object name is not signalled either.
        const QSignalBlocker block(silent ? button : nullptr);
        button->setObjectName(button->property("presetIndex").toInt() == index ? "selected" : "normal");
        repolish(button);
    }
}

void BeautifyWidget::restyleSwatch(QPushButton *swatch, const QColor &color)
{
    // name() gives the colour as #rrggbb, so any transparency is left out of the swatch.
    swatch->setStyleSheet(QString(kSwatchStyle).arg(color.name()));
}

QString BeautifyWidget::replacePathText() const
{
    return m_replacePathLabel ? m_replacePathLabel->text() : QString();
}

void BeautifyWidget::switchOffOtherBackgrounds(ToggleSwitch *keep)
{
    // Only one background effect can be on; the others go off without running their handlers and
    // report it themselves.
    if (keep != m_greenSwitch && m_greenSwitch->isChecked()) {
        // Blocking the switch also keeps updateControlsEnabled() from running for it. That is made
        // up for by the switch being turned on, whose own toggled signal reaches
        // updateControlsEnabled() last. The signal below still goes out, since it is the panel's
        // and only the switch is blocked.
        const QSignalBlocker block(m_greenSwitch);
        m_greenSwitch->setChecked(false);
        emit sig_greenEnabled(false);
    }
    if (keep != m_blurSwitch && m_blurSwitch->isChecked()) {
        const QSignalBlocker block(m_blurSwitch);
        m_blurSwitch->setChecked(false);
        emit sig_setBlurEnabled(false);
    }
    if (keep != m_replaceSwitch && m_replaceSwitch->isChecked()) {
        const QSignalBlocker block(m_replaceSwitch);
        m_replaceSwitch->setChecked(false);
        emit sig_setReplaceEnabled(false, replacePathText());
    }
}

// Lets the user try colours with a live preview, and stores one only when the dialog is accepted.
void BeautifyWidget::chooseMakeupColor(bool lipstick)
{
    QColor &stored = lipstick ? m_lipstickColor : m_blusherColor;
    auto emitColor = [this, lipstick](const QColor &c) {
        if (lipstick)
            emit sig_beautyLipstickColorChanged(c);
        else
            emit sig_beautyBlusherColorChanged(c);
    };
    // A copy, not the reference: it is what the preview goes back to after a cancel.
    const QColor before = stored;
    // Every colour tried is emitted at once, but neither stored nor shown in the swatch until the
    // dialog has closed.
    const ColorChoice choice = m_colorChooser(this, before, lipstick ? tr("选择口红颜色") : tr("选择腮红颜色"),
                                              [&](const QColor &c) {
                                                  if (c.isValid())
                                                      emitColor(c);
                                              });
    QColor result = before;
    if (choice.accepted) {
        // Takes the confirmed colour, else the one last shown, else the old one, so an invalid
        // colour is never stored, whichever chooser is installed.
        result = choice.selected.isValid() ? choice.selected : choice.current.isValid() ? choice.current : before;
        stored = result;
        restyleSwatch(lipstick ? m_lipstickSwatch : m_blusherSwatch, result);
    }
    // Also after a cancel: takes back the live preview of the colours tried.
    emitColor(result);
}

// Shared by the green screen and the replacement tab; empty when the user cancels.
QString BeautifyWidget::chooseImage()
{
    return m_fileChooser(this, tr("选择背景图片"), desktopPath(), tr("图片 (*.png *.jpg *.jpeg *.bmp)"));
}

// Runs once, after every widget exists. A second call would connect everything again, and each
// action would be reported twice.
void BeautifyWidget::initListeners_ContentArea()
{
    // Colour filter: the preset and the LUT filter exclude each other and share the slider.
    connect(m_presetSwitch, &ToggleSwitch::toggled, this, [this](bool on) {
        // The LUT filter is reported off before the preset is reported on, so a receiver never
        // hears of both being on. Its switch is blocked, because its own handler would send the
        // same signal again along with the path.
        if (on && m_lutSwitch->isChecked()) {
            const QSignalBlocker block(m_lutSwitch);
            m_lutSwitch->setChecked(false);
            emit sig_filterLutEnabled(false);
        }
        emit sig_filterPresetEnabled(on);
        // The index goes along on every change of the switch, off as well as on, so a receiver
        // need not have kept it from an earlier click.
        emit sig_filterPresetChanged(m_presetIndex);
        if (on) {
            // Puts the preset's own value on the shared slider. setValue() signals nothing when
            // the value is the same, so the slider is blocked and the intensity is emitted by
            // hand: exactly one report either way.
            const QSignalBlocker block(m_intensitySlider);
            m_intensitySlider->setValue(m_presetIntensity);
            emit sig_filterPresetIntensityChanged(m_presetIntensity);
        }
    });
    for (QPushButton *button : m_presetButtons) {
        connect(button, &QPushButton::clicked, this, [this, button] {
            // Handlers here reach their button's index through the property set in
            // createButtonGrid(); the selection is stored before it is shown and reported.
            m_presetIndex = button->property("presetIndex").toInt();
            markSelected(m_presetButtons, m_presetIndex, false);
            emit sig_filterPresetChanged(m_presetIndex);
        });
    }
    // The mirror of the preset's handler. With a preset at 80 and a LUT at 30, switching to the
    // LUT moves the slider from 80 to 30 and leaves the stored 80 alone, ready for the way back.
    connect(m_lutSwitch, &ToggleSwitch::toggled, this, [this](bool on) {
        if (on && m_presetSwitch->isChecked()) {
            const QSignalBlocker block(m_presetSwitch);
            m_presetSwitch->setChecked(false);
            emit sig_filterPresetEnabled(false);
        }
        emit sig_filterLutEnabled(on);
        // The path is read back from the label, where the load button and setFilterLutPath() put
        // it.
        emit sig_filterLutPathChanged(m_lutPathLabel->text());
        if (on) {
            const QSignalBlocker block(m_intensitySlider);
            m_intensitySlider->setValue(m_lutIntensity);
            emit sig_filterLutIntensityChanged(m_lutIntensity);
        }
    });
    connect(m_lutLoadButton, &QPushButton::clicked, this, [this] {
        const QString path = m_fileChooser(this, tr("选择 LUT 文件"), desktopPath(), tr("LUT 文件 (*.cube)"));
        if (path.isEmpty())
            return;
        // The label changes before the signal, so a receiver that makes the panel read its path
        // finds the new one.
        m_lutPathLabel->setText(path);
        emit sig_filterLutPathChanged(path);
    });
    connect(m_intensitySlider, &QSlider::valueChanged, this, [this](int v) {
        // The LUT switch alone decides whose value this is; in every other case it is the
        // preset's. The switch handlers above have settled both switches before the slider is
        // used.
        if (m_lutSwitch->isChecked()) {
            m_lutIntensity = v;
            emit sig_filterLutIntensityChanged(v);
        } else {
            m_presetIntensity = v;
            emit sig_filterPresetIntensityChanged(v);
        }
    });

    // Beauty.
    connect(m_beautySwitch, &ToggleSwitch::toggled, this, &BeautifyWidget::sig_beautyEnabled);
    // Signal i belongs to slider i, so the order has to be that of the row index and there must be
    // one entry for each row.
    void (BeautifyWidget::*const beautySignals[])(int) = {
        &BeautifyWidget::sig_beautySmoothChanged,       &BeautifyWidget::sig_beautyWhiteningChanged,
        &BeautifyWidget::sig_beautySlimFaceChanged,     &BeautifyWidget::sig_beautyBigEyeChanged,
        &BeautifyWidget::sig_beautyBlemishChanged,      &BeautifyWidget::sig_beautyUnderEyeChanged,
        &BeautifyWidget::sig_beautyTeethWhiteChanged,   &BeautifyWidget::sig_beautyEyeBrightenChanged,
        &BeautifyWidget::sig_beautyLipstickStrengthChanged, &BeautifyWidget::sig_beautyBlusherStrengthChanged};
    for (int i = 0; i < BeautyRowCount; ++i) {
        connect(m_beautySliders[i], &QSlider::valueChanged, this, beautySignals[i]);
        CustomSlider *slider = m_beautySliders[i];
        connect(m_beautyResetButtons[i], &QToolButton::clicked, this, [this, slider, i] {
            // Reports through the slider's own connection, and not at all if it already stands at
            // 0. The two colours below are sent on every click.
            slider->setValue(0);
            if (i == Lipstick) {
                m_lipstickColor = kDefaultLipstick;
                restyleSwatch(m_lipstickSwatch, m_lipstickColor);
                emit sig_beautyLipstickColorChanged(m_lipstickColor);
            } else if (i == Blusher) {
                m_blusherColor = kDefaultBlusher;
                restyleSwatch(m_blusherSwatch, m_blusherColor);
                emit sig_beautyBlusherColorChanged(m_blusherColor);
            }
        });
    }
    connect(m_lipstickSwatch, &QPushButton::clicked, this, [this] { chooseMakeupColor(true); });
    connect(m_blusherSwatch, &QPushButton::clicked, this, [this] { chooseMakeupColor(false); });

    // Background effects: green screen, blur and replacement exclude each other.
    connect(m_greenSwitch, &ToggleSwitch::toggled, this, [this](bool on) {
        if (on) {
            // The others go off, then the background path is sent, and only then is the effect
            // switched on, so a receiver has the picture in hand when it starts.
            switchOffOtherBackgrounds(m_greenSwitch);
            // Blanks around the path are dropped, and an empty path is not sent, which leaves a
            // receiver with the background it has.
            const QString path = m_greenPathLabel->text().trimmed();
            if (!path.isEmpty())
                emit sig_greenBackgroundPathChanged(path);
        }
        emit sig_greenEnabled(on);
    });
    for (QPushButton *button : m_greenPresetButtons) {
        connect(button, &QPushButton::clicked, this, [this, button] {
            m_greenPresetIndex = button->property("presetIndex").toInt();
            markSelected(m_greenPresetButtons, m_greenPresetIndex, false);
            emit sig_greenPresetColorChanged(m_greenPresetIndex);
        });
    }
    connect(m_greenToleranceSlider, &QSlider::valueChanged, this, &BeautifyWidget::sig_greenToleranceChanged);
    connect(m_greenSpillSlider, &QSlider::valueChanged, this, &BeautifyWidget::sig_greenSpillSuppressionChanged);
    connect(m_greenFeatherSlider, &QSlider::valueChanged, this, &BeautifyWidget::sig_greenFeatherRadiusChanged);
    connect(m_greenChooseButton, &QPushButton::clicked, this, [this] {
        const QString path = chooseImage();
        if (path.isEmpty())
            return;
        m_greenPathLabel->setText(path);
        emit sig_greenBackgroundPathChanged(path);
    });

    connect(m_blurSwitch, &ToggleSwitch::toggled, this, [this](bool on) {
        if (on)
            switchOffOtherBackgrounds(m_blurSwitch);
        emit sig_setBlurEnabled(on);
    });
    connect(m_blurSlider, &QSlider::valueChanged, this, [this](int v) {
        // The blur kernel needs an odd size.
        if (v % 2 == 0) {
            // 24 becomes 25 and 98 becomes 99; the limit keeps the result within the slider's
            // range.
            v = std::min(v + 1, 99);
            // Without the blocker the correction would call this handler again and the same
            // strength would be sent twice.
            const QSignalBlocker block(m_blurSlider);
            m_blurSlider->setValue(v);
        }
        emit sig_setBlurIntensity(v);
    });

    connect(m_replaceSwitch, &ToggleSwitch::toggled, this, [this](bool on) {
        if (on)
            switchOffOtherBackgrounds(m_replaceSwitch);
        // The path travels with the switch, so this effect needs no separate path signal before
        // it, unlike the green screen.
        emit sig_setReplaceEnabled(on, replacePathText());
    });
    connect(m_replaceChooseButton, &QPushButton::clicked, this, [this] {
        const QString path = chooseImage();
        if (path.isEmpty())
            return;
        m_replacePathLabel->setText(path);
        emit sig_replaceBackgroundPathChanged(path);
        // While replacement is running, the new picture is also sent with the enabling signal;
        // while it is off, the path signal alone goes out and the label keeps the path for later.
        if (m_replaceSwitch->isChecked())
            emit sig_setReplaceEnabled(true, path);
    });

    // The enabling rules follow every switch, after its own reaction.
    for (ToggleSwitch *sw : {m_presetSwitch, m_lutSwitch, m_beautySwitch, m_greenSwitch, m_blurSwitch, m_replaceSwitch})
        connect(sw, &ToggleSwitch::toggled, this, &BeautifyWidget::updateControlsEnabled);
    // No switch has been toggled yet, so the controls are brought in line with the starting states
    // by hand.
    updateControlsEnabled();
}

// Derives everything from the switches' present states and keeps nothing of its own, so it can run
// at any time and as often as wanted. It only enables and disables, and so emits none of the
// panel's signals.
void BeautifyWidget::updateControlsEnabled()
{
    const bool preset = m_presetSwitch->isChecked();
    const bool lut = m_lutSwitch->isChecked();
    // The grid and each button are set separately. Once a child has been disabled itself, enabling
    // its parent does not bring it back, so whatever is switched off one by one here also has to
    // be switched on one by one.
    m_presetGrid->setEnabled(preset);
    for (QPushButton *b : m_presetButtons)
        b->setEnabled(preset);
    m_lutPathRow->setEnabled(lut);
    m_lutLoadButton->setEnabled(lut);
    // The shared slider is usable while either filter is on.
    m_intensityRow->setEnabled(preset || lut);
    m_intensitySlider->setEnabled(preset || lut);

    const bool beauty = m_beautySwitch->isChecked();
    for (int i = 0; i < BeautyRowCount; ++i) {
        m_beautyRows[i]->setEnabled(beauty);
        m_beautySliders[i]->setEnabled(beauty);
        m_beautyResetButtons[i]->setEnabled(beauty);
    }
    m_lipstickSwatch->setEnabled(beauty);
    m_blusherSwatch->setEnabled(beauty);

    const bool green = m_greenSwitch->isChecked();
    m_greenGrid->setEnabled(green);
    for (QPushButton *b : m_greenPresetButtons)
        b->setEnabled(green);
    // The rows carry the captions, which turn grey with them; the controls inside are set below by
    // the same rule as the buttons.
    for (QWidget *w : {m_greenToleranceRow, m_greenSpillRow, m_greenFeatherRow, m_greenPathRow})
        w->setEnabled(green);
    for (QWidget *w : {static_cast<QWidget *>(m_greenToleranceSlider), static_cast<QWidget *>(m_greenSpillSlider),
                       static_cast<QWidget *>(m_greenFeatherSlider), static_cast<QWidget *>(m_greenChooseButton)})
        w->setEnabled(green);

    const bool blur = m_blurSwitch->isChecked();
    m_blurRow->setEnabled(blur);
    m_blurSlider->setEnabled(blur);

    const bool replace = m_replaceSwitch->isChecked();
    m_replacePathRow->setEnabled(replace);
    m_replaceChooseButton->setEnabled(replace);
}

// ---- silent setters -----------------------------------------------------------------------

namespace {

// The blocker holds until the end of the scope, so the switch moves without any of its toggled
// handlers running: nothing is reported back to the caller.
void setSilently(ToggleSwitch *sw, bool on)
{
    const QSignalBlocker block(sw);
    sw->setChecked(on);
}

// The slider clamps the value to its range here as well, so 120 on a slider of 0 to 100 shows 100.
void setSilently(QSlider *slider, int value)
{
    const QSignalBlocker block(slider);
    slider->setValue(value);
}

} // namespace

void BeautifyWidget::setFilterPresetEnabled(bool enabled) { setSilently(m_presetSwitch, enabled); }

void BeautifyWidget::setFilterPresetIndex(int index)
{
    // Silent, and the index is kept: it goes out with the next toggle of the preset switch.
    markSelected(m_presetButtons, index, true);
    m_presetIndex = index;
}

void BeautifyWidget::setFilterPresetIntensity(int value)
{
    if (m_intensitySlider) {
        setSilently(m_intensitySlider, value);
        // Kept so that switching the preset on later puts this value on the slider again.
        m_presetIntensity = value;
    }
}

void BeautifyWidget::setFilterLutEnabled(bool enabled) { setSilently(m_lutSwitch, enabled); }

// Changes the label only; the path is sent the next time the LUT switch is toggled.
void BeautifyWidget::setFilterLutPath(const QString &path) { m_lutPathLabel->setText(path); }

void BeautifyWidget::setFilterLutIntensity(int value)
{
    if (m_intensitySlider)
        setSilently(m_intensitySlider, value);
    // Kept for the moment the LUT filter is switched on, when its handler puts the value on the
    // slider and sends it.
    m_lutIntensity = value;
}

void BeautifyWidget::setBeautyEnabled(bool enabled) { setSilently(m_beautySwitch, enabled); }
void BeautifyWidget::setBeautySmooth(int value) { setSilently(m_beautySliders[Smooth], value); }
void BeautifyWidget::setBeautyWhitening(int value) { setSilently(m_beautySliders[Whitening], value); }
void BeautifyWidget::setBeautySlimFace(int value) { setSilently(m_beautySliders[SlimFace], value); }
void BeautifyWidget::setBeautyBigEye(int value) { setSilently(m_beautySliders[BigEye], value); }
void BeautifyWidget::setBeautyLipstickStrength(int value) { setSilently(m_beautySliders[Lipstick], value); }
void BeautifyWidget::setBeautyBlusherStrength(int value) { setSilently(m_beautySliders[Blusher], value); }

void BeautifyWidget::setBeautyLipstickColor(const QColor &color)
{
    // An invalid colour, such as a default-constructed QColor, is ignored. The stored colour thus
    // stays one that chooseMakeupColor() can fall back on after a cancel.
    if (!color.isValid())
        return;
    m_lipstickColor = color;
    restyleSwatch(m_lipstickSwatch, color);
}

void BeautifyWidget::setBeautyBlusherColor(const QColor &color)
{
    // The same guard as for the lipstick colour.
    if (!color.isValid())
        return;
    m_blusherColor = color;
    restyleSwatch(m_blusherSwatch, color);
}

void BeautifyWidget::setGreenEnabled(bool enabled) { setSilently(m_greenSwitch, enabled); }

void BeautifyWidget::setGreenPresetIndex(int index)
{
    // Like the filter preset's setter: moves the mark and the stored index without a signal.
    markSelected(m_greenPresetButtons, index, true);
    m_greenPresetIndex = index;
}

void BeautifyWidget::setGreenTolerance(int value) { setSilently(m_greenToleranceSlider, value); }
void BeautifyWidget::setGreenSpillSuppression(int value) { setSilently(m_greenSpillSlider, value); }
void BeautifyWidget::setGreenFeatherRadius(int value) { setSilently(m_greenFeatherSlider, value); }
// Label only; the green switch's handler reads the path from it when the effect is next switched
// on.
void BeautifyWidget::setGreenBackgroundPath(const QString &path) { m_greenPathLabel->setText(path); }
void BeautifyWidget::setBlurEnabled(bool enabled) { setSilently(m_blurSwitch, enabled); }
void BeautifyWidget::setBlurIntensity(int value) { setSilently(m_blurSlider, value); }
void BeautifyWidget::setReplaceEnabled(bool enabled) { setSilently(m_replaceSwitch, enabled); }
// Label only; replacePathText() reads it back, and the path goes out with the next
// sig_setReplaceEnabled.
void BeautifyWidget::setReplaceBackgroundPath(const QString &path) { m_replacePathLabel->setText(path); }

// ---- mode ---------------------------------------------------------------------------------

void BeautifyWidget::setBeautifyMode(int mode)
{
    // Shows and stores the mode without emitting anything; callers that act for the user send the
    // signals themselves. The number is cast unchecked, and one without a label leaves all the
    // labels unmarked.
    m_mode = static_cast<BeautifyMode>(mode);
    for (int i = 0; i < m_modeLabels.size(); ++i) {
        QLabel *label = m_modeLabels[i];
        label->setObjectName(i == mode ? "selected" : "normal");
        // Follows the new name at once, since the label would otherwise keep its old colours.
        repolish(label);
    }
    m_modeRow->update();
}

void BeautifyWidget::setLowLatencyMode(bool on)
{
    // The silent form: it only moves the mark. Switching off always ends in the standard mode,
    // whichever mode was set before.
    setBeautifyMode(static_cast<int>(on ? BeautifyMode::Fluency : BeautifyMode::Standard));
}

void BeautifyWidget::applyLowLatencyMode(bool enabled)
{
    // Ends in the same mode as setLowLatencyMode(), but reports it as a click on the label would.
    setBeautifyMode(static_cast<int>(enabled ? BeautifyMode::Fluency : BeautifyMode::Standard));
    emit sig_setResizeOptimizationEnabled(enabled);
    // 0 and 1 are the numbers eventFilter() sends for the first two mode labels.
    emit sig_beautifyModeChanged(enabled ? 0 : 1);
}

// Switches every effect off and makes sure that receivers hear it. Slider values, chosen presets,
// colours and paths stay as they are, so an effect switched on again comes back with its old
// settings.
void BeautifyWidget::resetAllEffectsToOff()
{
    qDebug().noquote() << "[BW-DIAG] resetAllEffectsToOff: >>> 开始";
    QElapsedTimer elapsed;
    elapsed.start();
    // Writes the time since the start of the reset, not the length of the single step; the
    // difference between two lines gives that.
    auto log = [&elapsed](const char *what) {
        qDebug().noquote() << QStringLiteral("[BW-DIAG] resetAllEffectsToOff: %1 完成, elapsed=%2ms")
                                  .arg(QString::fromUtf8(what))
                                  .arg(elapsed.elapsed());
    };

    const struct {
        ToggleSwitch *sw;
        const char *name;
    } switches[] = {{m_presetSwitch, "PresetSwitch"}, {m_lutSwitch, "LutSwitch"},   {m_beautySwitch, "BeautyOnOff"},
                    {m_greenSwitch, "GreenOnOff"},    {m_blurSwitch, "BlurOnOff"},   {m_replaceSwitch, "ReplaceOnOff"}};
    // The order of the switches does not matter: their handlers turn others off only when going
    // on, so switching one off touches no other.
    for (const auto &entry : switches) {
        if (entry.sw->isChecked())
            entry.sw->setChecked(false); // not silent: the section reports and the rules follow
        log(entry.name);
    }

    // Sent whatever the switches were before. An effect that was on is therefore reported off
    // twice, once by its handler and once here, and one that was already off still gets its
    // report; receivers have to take the repeat.
    emit sig_filterPresetEnabled(false);
    log("emit FilterPreset");
    emit sig_filterLutEnabled(false);
    log("emit FilterLut");
    emit sig_beautyEnabled(false);
    log("emit Beauty");
    emit sig_greenEnabled(false);
    log("emit Green");
    emit sig_setBlurEnabled(false);
    log("emit Blur");
    emit sig_setReplaceEnabled(false, replacePathText());
    log("emit Replace");
    qDebug().noquote() << QStringLiteral("[BW-DIAG] resetAllEffectsToOff: <<< 全部完成, 总耗时=%1ms").arg(elapsed.elapsed());
}

// ---- moving the panel ---------------------------------------------------------------------

bool BeautifyWidget::tryStartDrag(const QPoint &panelPos, const QPoint &globalPos)
{
    // Takes the position in the panel's coordinates. A y of 61 or an x of 15 still counts as the
    // zone; 62 or 14 does not. On refusal nothing has changed.
    if (panelPos.y() > kDragZoneBottom || panelPos.x() < kDragZoneSide || panelPos.x() > width() - kDragZoneSide)
        return false;
    // Where in the panel the pointer took hold. Pressed at (520, 340) with the panel at (500,
    // 300), this is (20, 40); a move to (620, 360) then puts the panel at (600, 320).
    m_dragOffset = globalPos - frameGeometry().topLeft();
    m_dragging = true;
    // The press may have landed on the title bar's label, which would then get the moves and the
    // release. The grab brings them to the panel, whose handlers move it and end the drag.
    grabMouse();
    return true;
}

bool BeautifyWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Gives -1 for the title bar, which is a QLabel too but not in the list, and for anything
        // that is not a label.
        const int index = m_modeLabels.indexOf(qobject_cast<QLabel *>(watched));
        if (index >= 0) {
            // Any mouse button picks a mode. The mark moves first, then both signals go out, with
            // the resize optimization on for mode 0 only.
            setBeautifyMode(index);
            emit sig_setResizeOptimizationEnabled(index == 0);
            emit sig_beautifyModeChanged(index);
        } else if (watched == m_titleBar && mouse->button() == Qt::LeftButton) {
            // The event's position is relative to the title bar, while the drag zone is measured
            // from the panel's corner.
            const QPoint panelPos = m_titleBar->mapTo(this, mouse->position().toPoint());
            // A press that starts a drag is swallowed here; passed on, it could reach
            // mousePressEvent() and start the drag a second time.
            if (tryStartDrag(panelPos, mouse->globalPosition().toPoint()))
                return true;
        }
    }
    return RoundedWidget::eventFilter(watched, event);
}

void BeautifyWidget::mousePressEvent(QMouseEvent *event)
{
    // Catches presses on the panel's bare surface and those its children let through. A left press
    // is accepted even where no drag starts, so it does not travel on to a parent of the panel.
    if (event->button() == Qt::LeftButton) {
        tryStartDrag(event->position().toPoint(), event->globalPosition().toPoint());
        event->accept();
        return;
    }
    RoundedWidget::mousePressEvent(event);
}

void BeautifyWidget::mouseMoveEvent(QMouseEvent *event)
{
    // buttons(), not button(): a move event carries no button of its own, only the set of those
    // held down.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        const QPoint topLeft = event->globalPosition().toPoint() - m_dragOffset;
        // Small moves can leave the position as it was; then the geometry is not set again.
        if (topLeft != frameGeometry().topLeft())
            setGeometry(QRect(topLeft, frameGeometry().size()));
    }
    event->accept();
}

void BeautifyWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the left button ends the drag. The flag and the grab are set and cleared together,
    // which is what the destructor's test relies on.
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        releaseMouse();
    }
    event->accept();
}
