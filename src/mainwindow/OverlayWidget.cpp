#include "mainwindow/OverlayWidget.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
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
    // Installed for good, not only while the veil is up: a press that began before the veil
    // has to be known when the veil comes.
    qApp->installEventFilter(this);
}

OverlayWidget::~OverlayWidget()
{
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
    releasePressedControl();
    QWidget *focus = QApplication::focusWidget();
    if (covers(focus)) {
        m_focusBefore = focus;
        setFocus(Qt::OtherFocusReason);
    }
}

void OverlayWidget::releasePressedControl()
{
    QWidget *pressed = m_pressed.data();
    const Qt::MouseButton button = m_pressedButton;
    m_pressed = nullptr;
    m_pressedButton = Qt::NoButton;
    if (!pressed)
        return;
    // Released off the control: a slider or the joystick stops where it stands, a button comes
    // up without counting as a click.
    const QPointF local(-1.0, -1.0);
    QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(pressed->mapToGlobal(local)), button,
                        Qt::NoButton, QGuiApplication::keyboardModifiers());
    m_releasing = true;
    QApplication::sendEvent(pressed, &release);
    m_releasing = false;
}

void OverlayWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window hides the veil too; it is still up and keeps what it holds.
    if (event->spontaneous())
        return;
    if (QWidget *focus = m_focusBefore.data()) {
        m_focusBefore = nullptr;
        if (hasFocus())
            focus->setFocus(Qt::OtherFocusReason);
    }
}

bool OverlayWidget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (!isVisible()) {
            // Of a press that travels up from a child to the parent that takes it, the last one
            // seen is the control that holds the mouse.
            if (covers(watched)) {
                m_pressed = static_cast<QWidget *>(watched);
                m_pressedButton = static_cast<QMouseEvent *>(event)->button();
            }
            break;
        }
        if (covers(watched))
            return true;
        break;
    case QEvent::MouseButtonRelease:
        if (!isVisible()) {
            if (watched == m_pressed.data() && static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton) {
                m_pressed = nullptr;
                m_pressedButton = Qt::NoButton;
            }
            break;
        }
        if (!m_releasing && covers(watched))
            return true;
        break;
    case QEvent::MouseMove:
        // A control held when the veil came keeps the mouse until the button goes up; its moves
        // would drag it on under the veil.
        if (isVisible() && covers(watched))
            return true;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::Wheel:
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
