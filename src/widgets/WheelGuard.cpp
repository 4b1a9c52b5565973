#include "widgets/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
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

} // namespace

// Sees every press of the application, after Qt has handed the focus to whatever the press gives
// it to: a guarded control that still has the focus then was not what the user clicked, nor was
// anything that takes the focus on a click.
class WheelGuard::ClickAway : public QObject {
public:
    ClickAway(QWidget *root, WheelGuard *guard) : QObject(guard), m_root(root), m_guard(guard)
    {
        qApp->installEventFilter(this);
    }

    // Between the press of Tab (or Backtab) and its release: a focus moved on then was moved by
    // the user's own key.
    bool tabbing() const { return m_tabbing; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_tabbing = false;
            if (watched->isWidgetType())
                release(static_cast<QWidget *>(watched));
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            m_tabbing = event->type() == QEvent::KeyPress && (key == Qt::Key_Tab || key == Qt::Key_Backtab);
            break;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void release(QWidget *pressed)
    {
        QWidget *focus = QApplication::focusWidget();
        if (!focus || !takesTheWheelAsAValue(focus) || focus == pressed || focus->isAncestorOf(pressed))
            return;
        // Only presses in the root's own window: the open list of a drop-down is a window of its
        // own, and a click there is the choice, not a click elsewhere.
        if (pressed->window() != focus->window() || (focus != m_root && !m_root->isAncestorOf(focus)))
            return;
        m_guard->forget(focus);
        focus->clearFocus();
    }

    QWidget *m_root;
    WheelGuard *m_guard;
    bool m_tabbing = false;
};

WheelGuard::WheelGuard(QWidget *root) : QObject(root), m_clickAway(new ClickAway(root, this)) {}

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

bool WheelGuard::givenByTheUser(QWidget *control, Qt::FocusReason reason) const
{
    switch (reason) {
    case Qt::MouseFocusReason:
    case Qt::ShortcutFocusReason:
        return true;
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
        // Qt moves the focus on with these reasons also when the control holding it is hidden or
        // disabled; only a Tab the user pressed chose this control.
        return m_clickAway->tabbing() || control == m_chosen;
    default:
        // A window coming back, a list's own drop-down closing or a veil lifting return the focus
        // to the control that had it; but a window that had none gives it to the first control it
        // finds, and a page turned to gives it to its first control when the focus was on the
        // page left.
        return control == m_chosen;
    }
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    auto *control = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Wheel:
        if (!control->hasFocus()) {
            // Kept from the control, and left unaccepted so that Qt offers it to the control's
            // parents.
            event->ignore();
            return true;
        }
        break;
    case QEvent::FocusIn:
        if (!givenByTheUser(control, static_cast<QFocusEvent *>(event)->reason())) {
            // Taken back before the control marks itself focused: neither the wheel nor the
            // arrow keys may change what the user never picked.
            control->clearFocus();
            return true;
        }
        m_chosen = control;
        break;
    case QEvent::FocusOut:
        // The user moving the focus elsewhere ends the choice; the window going away, the list's
        // own drop-down or a veil over the page only borrow the focus.
        switch (static_cast<QFocusEvent *>(event)->reason()) {
        case Qt::MouseFocusReason:
        case Qt::ShortcutFocusReason:
            forget(control);
            break;
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
            if (m_clickAway->tabbing())
                forget(control);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void WheelGuard::forget(QWidget *control)
{
    if (control == m_chosen)
        m_chosen = nullptr;
}
