#pragma once

#include <QString>

// The window's dark theme, one style sheet per role. The object names "normal", "selected" and
// "select" are the states the handlers switch buttons between.
namespace mainwindowstyle {

QString windowScrollBars();
QString titleBar();
QString content();
QString version();
QString titleButton(const QString &icon, const QString &hoverIcon);
QString controlPanel();
QString topBlock();
QString rowCaption();
QString separator();
QString combo();
QString sceneStrip();
QString thinScrollBar();
QString sceneButton();
QString addButton();
QString menuButton();
// The framed text button; `textWidth` is the room for its caption (68 fits the Chinese texts).
QString pushButton(int textWidth = 68);
QString smallPushButton();
QString ptzReset();
QString groupReset();
QString zoomCaption();
QString pictureCaption();
QString segmentButton();
QString settingsCaption();
QString audioSettingsCaption();
QString virtualCameraSettingsCaption();
QString tabPane();
QString tabBar();
QString page();
QString marker();
QString previewFrame();
QString fpsBadge();
QString toolbarButton();
QString microphoneButton();

} // namespace mainwindowstyle
