/*
 * Builds the Qt style sheet texts for the window's parts; the functions hold no state and only
 * return strings. Some texts are bare declarations, which Qt applies to the widget that gets them
 * and to its children, while others are full rules that match by type, state or object name. Where
 * a look hangs on the object name ("normal", "selected", "select"), the name must be right when Qt
 * matches the rules, and a later rename shows only once the style is applied again. Shared pieces
 * are either appended, as the thin scroll bar and the strip's tooltip are, or filled in from sizes
 * and colours by small helpers.
 */
#include "mainwindow/MainWindowStyles.h"

namespace mainwindowstyle {

// Minimum and maximum are equal so that a layout cannot stretch the bars: 20px for horizontal
// ones, 4px for vertical ones. Arrow and page areas are blanked, which leaves only the handle to
// see. A widget with a scroll bar rule in its own sheet, such as the scene strip, overrides this
// one.
QString windowScrollBars()
{
    return QStringLiteral(
        "QScrollBar:horizontal { height: 20px; min-height: 20px; max-height: 20px; background: transparent; }"
        "QScrollBar::handle:horizontal { height: 20px; background: rgba(33,40,49,0.4); border-radius: 8px; min-width:40; }"
        "QScrollBar::handle:horizontal:hover { background: rgba(255,255,255,255); }"
        "QScrollBar:vertical { width: 4px; min-width: 4px; max-width: 4px; background: transparent; }"
        "QScrollBar::handle:vertical { width: 4px; background: rgba(180, 180, 180, 1); border-radius: 2px; min-height:20; }"
        "QScrollBar::handle:vertical:hover { background: rgba(255, 255, 255, 255); }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal,"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { background:none; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal,"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; border-radius: 0px; }");
}

// Rounds only the top corners; content() rounds the bottom ones by the same 12px, so the radii
// must change together for the two to read as one panel.
QString titleBar()
{
    return QStringLiteral(
        "background-color: #3c3c3c; border-top-left-radius: 12px; border-top-right-radius: 12px;");
}

QString content()
{
    return QStringLiteral(
        "background-color: #2c2c2c; border-bottom-left-radius: 12px; border-bottom-right-radius: 12px;");
}

QString version() { return QStringLiteral("color: #888888; font-size: 11px; padding-left: 4px;"); }

// Both paths go in through one arg() call, which replaces the markers in a single pass, so a "%2"
// inside the first path would stay as it is. A border-image is stretched to the button's size,
// unlike an icon.
QString titleButton(const QString &icon, const QString &hoverIcon)
{
    return QStringLiteral("QPushButton {   margin: 2px;   border-image: url(%1);}"
                          "QPushButton::hover {   margin: 2px;   border-image: url(%2);}")
        .arg(icon, hoverIcon);
}

// Matches only a QLabel with exactly this object name. Unlike a bare declaration, it does not hand
// the background on to the children.
QString controlPanel()
{
    return QStringLiteral("QLabel#m_centralContent_LeftArea { background-color: #2c2c2c; } ");
}

QString topBlock() { return QStringLiteral("background-color: #2c2c2c; border-radius:0px;"); }

QString rowCaption() { return QStringLiteral("background-color: transparent; color: white; font-size: 14px;"); }

// The height cap keeps the line thin even when the layout has more room to give.
QString separator()
{
    return QStringLiteral("background-color:rgba(10,10,10,220);border-radius:1px; max-height: 1px;");
}

// The height comes from content, padding and border: 20 + 2 * 4 + 2 * 1 = 30px. The disabled rule
// repeats the same measures, so a box keeps its size when it is switched off. The popup list is
// reached through the descendant selector, and its marked entry turns black on white because the
// usual white text would vanish there.
QString combo()
{
    return QStringLiteral(
        "QComboBox { background-color: black; color: #FFFFFF; border: 1px solid #444444; border-radius: 4px;"
        " padding: 4px 10px; min-height: 20px; font: 12px bold; }"
        // The list with the keyboard is the one the wheel steps through.
        "QComboBox:focus { border: 1px solid white; }"
        "QComboBox:disabled { background-color: black; color: gray; border: 1px solid #444444; border-radius: 4px;"
        " padding: 4px 10px; min-height: 20px; font: 12px bold; }"
        "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 20px;"
        " border-left: 1px solid #444444; background: transparent; }"
        "QComboBox::down-arrow { image: url(:/res/picture/BottomArrow.png); width: 12px; height: 12px; }"
        "QComboBox QAbstractItemView { background-color: #333333; border: 1px solid #444444; border-radius: 4px;"
        " outline: 0px; padding: 4px 0px; }"
        "QComboBox QAbstractItemView::item { min-height: 24px; padding: 4px 12px; color: #FFFFFF;"
        " background: transparent; border-radius: 2px; }"
        "QComboBox QAbstractItemView::item:hover, QComboBox QAbstractItemView::item:selected {"
        " background-color: white; color: black; }");
}

// Qt itself names the viewport qt_scrollarea_viewport. The viewport covers the inside of the
// scroll area and so needs the black as well, and the content on top stays transparent to let it
// through. The thin bar is appended here to override the 20px one of windowScrollBars().
QString sceneStrip()
{
    return QStringLiteral(
               "QScrollArea#sceneListScrollArea { background-color: black; border-radius: 8px; border: 1px solid #444444; }"
               "QScrollArea#sceneListScrollArea > QWidget#qt_scrollarea_viewport { background-color: black;"
               " border-radius: 8px; border: 1px solid #444444; }"
               "QWidget#sceneListContent { background: transparent; }")
        + thinScrollBar();
}

// Covers horizontal bars only. The radius of 2px is half the 4px height, which gives the handle
// round ends, and its least width of 20px leaves something to grab when the strip is long.
QString thinScrollBar()
{
    return QStringLiteral(
        "QScrollBar:horizontal { background: transparent; min-height: 4px; max-height: 4px; height: 4px; margin: 0px 6px 1px 6px; }"
        "QScrollBar::handle:horizontal { background: rgba(190,190,190,220); border-radius: 2px; min-width: 20px; }"
        "QScrollBar::handle:horizontal:hover { background: rgba(255,255,255,230); }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; background: none; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }");
}

namespace {
// The tooltips of the scene strip. A slot's tooltip is the only place a cut scene name reads whole;
// without a rule of its own it came up black on the strip's black.
QString stripToolTip()
{
    // A tooltip takes its style from the widget it belongs to, so the text is appended to the
    // sheet of each kind of strip button.
    return QStringLiteral(
        "QToolTip { background-color:#111111; color:#ffffff; border:1px solid #bfbfbf; border-radius:6px; padding:4px 8px; }");
}
} // namespace

// The selected look has no hover rule, so the current scene stays red under the mouse.
QString sceneButton()
{
    return QStringLiteral(
               "QToolButton#normal { background-color:#2c2c2c; border-radius:8px; font-size:11px; color:#a9a9a9; }"
               "QToolButton#selected { background-color:red; border-radius:8px; font-size:11px; color:#ffffff; }"
               "QToolButton#normal:hover { background-color:#3a3a3a; border-radius:8px; font-size:11px; color:#ffffff; }")
        + stripToolTip();
}

// Has rules for the name "normal" only; a button with another name would get just the tooltip
// style.
QString addButton()
{
    return QStringLiteral("QToolButton#normal { background-color:#1f1f1f; border-radius:8px; }"
                          "QToolButton#normal:hover { background-color:#3a3a3a; border-radius:8px; }")
        + stripToolTip();
}

QString menuButton()
{
    // The rule without a name reaches both looks, and the named ones add to it without repeating
    // font or padding. Disabled and hover together outrank the plain hover rule further down,
    // which keeps the caption gray.
    return QStringLiteral(
        // Font and padding hold for every look: the "on" look once fell back to the larger
        // application font and the style's own padding, which cut its caption.
        "QToolButton { font: 12px bold; padding: 0px; }"
        "QToolButton#normal { background-color: transparent; border-radius: 4px; color: white; }"
        "QToolButton#normal:disabled, QToolButton#normal:disabled:hover { color: gray; }"
        "QToolButton#normal:hover { background-color: red; color: white; }"
        "QToolButton#selected { background-color: red; color: white; border-radius: 4px; }"
        "QToolButton#selected:disabled { color: gray; }");
}

// The active look is named "select" here, not "selected" as on the tool buttons. No rule covers
// other names, so a wrong one loses the fixed size too. With textWidth 60 the content is 60 by
// 24px, and 62 by 22px while pressed. The pressed rule must follow the hover rule: a pressed
// button is usually hovered as well, and between equals the later rule wins.
QString pushButton(int textWidth)
{
    return QStringLiteral(
        "QPushButton#normal { background-color: transparent; border-radius: 6px; color: white; font-size: 12px;"
        " border: 1 solid gray; min-width: %1px; max-width: %1px; min-height: 24px; max-height: 24px; }"
        "QPushButton#normal:disabled { color: gray; font-size: 11px; }"
        "QPushButton#normal:hover { font-size: 11px; border: 1 solid rgba(255, 255, 255, 255); }"
        "QPushButton#normal:pressed { font-size: 11px; border: 1 solid rgba(255, 255, 255, 255);"
        " min-width: %2px; max-width: %2px; min-height: 22px; max-height: 22px; }"
        "QPushButton#select { background-color: transparent; border-radius: 6px; color: white; font-size: 12px;"
        " border: 1 solid rgba(255, 0, 0, 255); min-width: %1px; max-width: %1px; min-height: 24px;"
        " max-height: 24px; }"
        "QPushButton#select:disabled { color: gray; font-size: 11px; border: 1 solid rgba(255, 0, 0, 150); }")
        .arg(textWidth)
        .arg(textWidth + 2);
}

// Matches by type alone, so QPushButtons inside the widget that carries this sheet get the look
// too. With the border a button measures 26 by 20px.
QString smallPushButton()
{
    return QStringLiteral(
        "QPushButton { background-color: transparent; border-radius: 6px; font-size: 14px;"
        " color: rgba(180, 180, 180, 255); border: 1px solid rgba(180, 180, 180, 255);"
        " min-width: 24px; max-width: 24px; min-height: 18px; max-height: 18px; }"
        "QPushButton:disabled { color: gray; border: 1px solid gray; }"
        "QPushButton:hover { color: white; border: 1px solid white; }");
}

namespace {
// `disabled` is put between braces as it stands, so it must be whole declarations without braces
// of its own. It must not hold a marker such as "%3" either, since the arg() calls run one after
// another and the next would fill it. The hover size is fixed at 14px whatever `size` is: a button
// of 18 shrinks under the mouse and one of 12 grows. Asking for :enabled there keeps a disabled
// button still.
QString resetButtonSheet(int size, const QString &disabled, int tipFontPx)
{
    return QStringLiteral(
               "QToolButton { background-color: transparent; border-radius: 6px; font-size: 12px;"
               " color: rgba(220, 220, 220, 255); border: 1px solid gray;"
               " min-width: %1px; max-width: %1px; min-height: %1px; max-height: %1px; }"
               "QToolButton:hover:enabled { color: white; border: 1px solid white;"
               " min-width: 14px; max-width: 14px; min-height: 14px; max-height: 14px; }"
               "QToolButton:disabled { %2 }"
               "QToolTip { background-color: black; border-radius: 2px; color: white; font-size: %3px;"
               " min-width: 40px; min-height: 16px; qproperty-alignment: AlignCenter; padding: 4px;"
               " border: 1px solid #cccccc; }")
        .arg(size)
        .arg(disabled)
        .arg(tipFontPx);
}
} // namespace

QString ptzReset() { return resetButtonSheet(18, QStringLiteral("color: gray; border: 1px solid gray;"), 12); }

QString groupReset()
{
    return resetButtonSheet(12, QStringLiteral("color: #bbbbbb; border: 1px solid #dddddd;"), 10);
}

// The disabled rule differs only in colour; its measures repeat the first rule's.
QString zoomCaption()
{
    return QStringLiteral("QLabel {   background: transparent;   color: white;   min-width: 40px;   min-height: 32px;"
                          "   font-size: 14px;}"
                          "QLabel:disabled {   background: transparent;   color: gray;   min-width: 40px;"
                          "   min-height: 32px;   font-size: 14px;}");
}

// The colour names no state, so a disabled caption stays white, unlike zoomCaption().
QString pictureCaption() { return QStringLiteral("background-color: transparent;font-size:14px;color:white;"); }

// The look follows the checked state and not the object name, so the button must be checkable and
// needs no renaming. The disabled rule comes last and sets only the text colour: a checked button
// that is disabled turns gray in its text but keeps the red. The width is 40 + 2 * 10 = 60px.
QString segmentButton()
{
    return QStringLiteral(
        "QToolButton { background-color:#1c1c1c; color:gray; min-width:40px; max-width:40px; min-height:24px;"
        " max-height:24px; border-radius:4px; padding:0px 10px;}"
        "QToolButton:checked { background-color:#cc2b2b; color:white;}"
        "QToolButton:disabled { color:gray; }");
}

namespace {
// Equal minimum and maximum widths make a fixed column, so the fields beside the captions line up.
QString settingsCaptionSheet(int minWidth, int maxWidth, int fontPx)
{
    return QStringLiteral("QLabel {   background: transparent;   color: white;   min-height: 32px;   min-width: %1px;"
                          "   max-width: %2px;   font-size: %3px;}")
        .arg(minWidth)
        .arg(maxWidth)
        .arg(fontPx);
}
} // namespace

QString settingsCaption() { return settingsCaptionSheet(78, 78, 14); }
QString audioSettingsCaption() { return settingsCaptionSheet(78, 78, 13); }
// A range instead of a fixed width: the caption may grow from 120 to 160px.
QString virtualCameraSettingsCaption() { return settingsCaptionSheet(120, 160, 14); }

// The pane reaches the panel's lower corners, so its radius has to match the 12px of content().
QString tabPane()
{
    return QStringLiteral("QTabWidget::pane {   background: #2c2c2c;   border-bottom-left-radius: 12px;"
                          "   border-bottom-right-radius: 12px;   outline: 0px;}");
}

// Selected and unselected tabs share one background; only the text colour tells them apart.
QString tabBar()
{
    return QStringLiteral(
        "QTabBar { background: #2c2c2c; border-radius: 12px; outline: 0px; }"
        "QTabBar::tab { background: #2c2c2c; border-top-left-radius: 12px; border-top-right-radius: 12px;"
        " color: gray; min-width: 56px; min-height: 28px; font-size: 15px; padding-right: 8px; }"
        "QTabBar::tab:selected { color: white; }");
}

// As a bare declaration this also colours the page's children, unless they set a background of
// their own.
QString page() { return QStringLiteral("background-color:#2c2c2c"); }

QString marker()
{
    return QStringLiteral(
        "background-color: transparent; border-radius: 12px; border: 1 solid rgba(133, 211, 212, 255);");
}

QString previewFrame() { return QStringLiteral("background-color: black;"); }

// An alpha of 128 out of 255 is about half opaque.
QString fpsBadge()
{
    return QStringLiteral("QLabel { background-color: rgba(0,0,0,128); color: #ffffff; border: 1px solid #bfbfbf;"
                          " border-radius: 4px; padding: 2px 6px; font-size: 12px; }");
}

// Hover and pressed are set transparent on purpose of the rule itself, so the style draws no frame
// or fill of its own behind the icon. The qproperty entry sets the tip's alignment property, which
// centres its text.
QString toolbarButton()
{
    return QStringLiteral(
        "QToolButton { background-color: transparent; border-radius: 4px; border: none; }"
        "QToolButton:hover, QToolButton:pressed { background-color: transparent; }"
        "QToolTip { background-color: black; border-radius: 2px; color: white; font-size: 12px;"
        " min-width: 120px; min-height: 16px; qproperty-alignment: AlignCenter; padding: 4px;"
        " border: 1px solid #cccccc; }");
}

// While selected, hovering only lightens the red, so the state stays readable under the mouse.
QString microphoneButton()
{
    return QStringLiteral("QToolButton#normal { background: transparent; border: none; border-radius: 6px; }"
                          "QToolButton#normal:hover { background: rgba(255,255,255,25); }"
                          "QToolButton#selected { background: #ff2b2b; border: 1px solid #ff8a8a; border-radius: 6px; }"
                          "QToolButton#selected:hover { background: #ff3b3b; }"
                          "QToolButton:pressed { background: rgba(255,255,255,45); }");
}

} // namespace mainwindowstyle
