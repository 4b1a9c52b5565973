/*
 * Paints a plain-text label, shortening the text to the width inside its frame and margin. The
 * tooltip is synchronised on each paint and tooltip request, and text that fits is left to
 * QLabel's own painting.
 */
#include "widgets/ElidedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent, Qt::TextElideMode mode)
    : QLabel(text, parent), m_mode(mode)
{
    // Plain text keeps markup characters literal, so the string measured for eliding is the one
    // painted.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QRect ElidedLabel::textRoom() const
{
    return contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), m_mode, textRoom().width());
}

// setText() is not virtual, so the tooltip follows the text when it is painted or asked for.
void ElidedLabel::syncToolTip()
{
    const QString tip = isCut() ? text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip)
        syncToolTip();
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    syncToolTip();
    if (!isCut()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    // visualAlignment mirrors left and right for right-to-left layouts, as drawItemText takes the
    // alignment literally.
    style()->drawItemText(&painter, textRoom(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}
