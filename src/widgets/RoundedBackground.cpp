/*
 * Supplies the fill and shadow of the rounded containers; paintBackground opens its own painter on
 * the widget, so it belongs inside that widget's paint event.
 */
#include "widgets/RoundedBackground.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace rounded {

void paintBackground(QWidget *widget, const QColor &color)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect all = widget->rect();
    QPainterPath path;
    // With a band of 15, a 200 by 100 widget gets a 170 by 70 fill starting at (15, 15).
    path.addRoundedRect(QRectF(all.left() + kBand, all.top() + kBand, all.width() - 2 * kBand,
                               all.height() - 2 * kBand),
                        kRadius, kRadius, Qt::AbsoluteSize);
    painter.setClipPath(path, Qt::ReplaceClip);
    painter.fillRect(all, color);
}

QGraphicsDropShadowEffect *makeShadow(QObject *parent)
{
    auto *shadow = new QGraphicsDropShadowEffect(parent);
    shadow->setBlurRadius(15);
    // No offset, so the shadow spreads evenly on all sides.
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 0, 0, 80));
    return shadow;
}

} // namespace rounded
