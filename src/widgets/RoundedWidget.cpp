/*
 * Sets up a see-through, frameless widget with a shadow effect, then on each paint hands the
 * stored colour to the shared background painter. The mouse handlers only pass their events on to
 * QWidget.
 */
#include "widgets/RoundedWidget.h"

#include "widgets/RoundedBackground.h"

#include <QGraphicsDropShadowEffect>

RoundedWidget::RoundedWidget(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    // No window type is given here, so a widget with a parent stays embedded in it.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setGraphicsEffect(rounded::makeShadow(this));
}

RoundedWidget::~RoundedWidget() = default;

void RoundedWidget::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
}

void RoundedWidget::setShadowEnabled(bool enabled)
{
    m_shadowEnabled = enabled;
    setGraphicsEffect(nullptr); // deletes the installed effect
    if (enabled)
        setGraphicsEffect(rounded::makeShadow(this));
}

void RoundedWidget::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
}

void RoundedWidget::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
}

void RoundedWidget::paintEvent(QPaintEvent *)
{
    rounded::paintBackground(this, m_backgroundColor);
}
