#include "mainwindow/OverlayWidget.h"

#include <QApplication>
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

OverlayWidget::~OverlayWidget()
{
    if (m_filtering)
        qApp->removeEventFilter(this);
}

bool OverlayWidget::covers(QObject *object) const
{
    if (!object || !object->isWidgetType() || !parentWidget())
        return false;
    auto *widget = static_cast<QWidget *>(object);
    return widget != this && !isAncestorOf(widget) && parentWidget()->isAncestorOf(widget);
}

void OverlayWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    QWidget *focus = QApplication::focusWidget();
    if (covers(focus)) {
        m_focusBefore = focus;
        setFocus(Qt::OtherFocusReason);
    }
}

void OverlayWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window hides the veil too; it is still up and keeps what it holds.
    if (event->spontaneous())
        return;
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    if (QWidget *focus = m_focusBefore.data()) {
        m_focusBefore = nullptr;
        if (hasFocus())
            focus->setFocus(Qt::OtherFocusReason);
    }
}

bool OverlayWidget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::Wheel:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
        // Tab can still walk the focus onto a covered control; what it types goes nowhere.
        if (isVisible() && covers(watched))
            return true;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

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
