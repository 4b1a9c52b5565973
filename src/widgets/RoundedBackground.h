#pragma once

#include <QColor>

class QGraphicsDropShadowEffect;
class QObject;
class QWidget;

// The dark theme draws its containers as a rounded fill inset by a transparent band; the band
// leaves room for the soft shadow on a translucent window and lets the parent show through on a
// child. Shared by every rounded container so that they all look the same.
namespace rounded {

constexpr int kBand = 15;
constexpr qreal kRadius = 12.0;

void paintBackground(QWidget *widget, const QColor &color);
QGraphicsDropShadowEffect *makeShadow(QObject *parent);

} // namespace rounded
