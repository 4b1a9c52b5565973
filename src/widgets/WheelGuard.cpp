#include "widgets/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace {

bool takesTheWheelAsAValue(const QWidget *widget)
{
    // A scroll bar is how a page scrolls: it holds no setting, so the wheel stays its own.
    if (qobject_cast<const QScrollBar *>(widget))
        return false;
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
           || qobject_cast<const QAbstractSlider *>(widget);
}

// Sees every press of the application, after Qt has handed the focus to whatever the press gives
// it to: a guarded control that still has the focus then was not what the user clicked, nor was
// anything that takes the focus on a click.
class ClickAway : public QObject {
public:
    ClickAway(QWidget *root, QObject *parent) : QObject(parent), m_root(root) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType())
            release(static_cast<QWidget *>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    void release(QWidget *pressed) const
    {
        QWidget *focus = QApplication::focusWidget();
        if (!focus || !takesTheWheelAsAValue(focus) || focus == pressed || focus->isAncestorOf(pressed))
            return;
        // Only presses in the root's own window: the open list of a drop-down is a window of its
        // own, and a click there is the choice, not a click elsewhere.
        if (pressed->window() != focus->window() || (focus != m_root && !m_root->isAncestorOf(focus)))
            return;
        focus->clearFocus();
    }

    QWidget *m_root;
};

} // namespace

WheelGuard::WheelGuard(QWidget *root) : QObject(root)
{
    new ClickAway(root, this);
}

WheelGuard *WheelGuard::install(QWidget *root)
{
    auto *guard = new WheelGuard(root);
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        if (!takesTheWheelAsAValue(widget))
            continue;
        // Qt hands the focus to a wheel-focus control before the control sees the wheel, so the
        // filter alone would find every control the pointer passes already focused.
        if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        widget->installEventFilter(guard);
    }
    return guard;
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && !static_cast<QWidget *>(watched)->hasFocus()) {
        // Kept from the control, and left unaccepted so that Qt offers it to the control's parents.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
