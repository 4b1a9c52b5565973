#include "mainwindow/OverlayWidget.h"

#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

OverlayWidget::OverlayWidget(QWidget *parent)
    : QWidget(parent), text(tr("设备已休眠")), color(0, 0, 0, 180)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setFocusPolicy(Qt::StrongFocus);
    hide();
}

OverlayWidget::~OverlayWidget() = default;

// Accepting stops the event here; an ignored one would travel on to the widgets underneath.
void OverlayWidget::mousePressEvent(QMouseEvent *event) { event->accept(); }
void OverlayWidget::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
void OverlayWidget::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }
void OverlayWidget::mouseMoveEvent(QMouseEvent *event) { event->accept(); }
void OverlayWidget::wheelEvent(QWheelEvent *event) { event->accept(); }
void OverlayWidget::keyPressEvent(QKeyEvent *event) { event->accept(); }
void OverlayWidget::keyReleaseEvent(QKeyEvent *event) { event->accept(); }

void OverlayWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), color);
    QFont font(QStringLiteral("Microsoft YaHei"), 28);
    font.setWeight(QFont::Weight(700));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, text);
}
