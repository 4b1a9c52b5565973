#pragma once

#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

// Modal dark message boxes: frameless, rounded, shadowed, draggable with the left button. Each
// returns the standard button that was clicked.
int showRoundedInformation(QWidget *parent, const QString &title, const QString &text,
                           QMessageBox::StandardButtons buttons);
// Places the box centred above `anchor`, 8 pixels over its top, when the anchor is visible.
int showRoundedInformationAbove(QWidget *parent, QWidget *anchor, const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons);
int showRoundedWarning(QWidget *parent, const QString &title, const QString &text,
                       QMessageBox::StandardButtons buttons);

// Top-left corner of a box of size `hint` centred above an anchor whose global centre x and top
// are given.
QPoint roundedBoxPositionAbove(int anchorCentreX, int anchorTop, const QSize &hint);
