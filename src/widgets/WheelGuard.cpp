#include "widgets/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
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

} // namespace

WheelGuard::WheelGuard(QObject *parent) : QObject(parent) {}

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
