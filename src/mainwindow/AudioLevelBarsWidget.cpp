/*
 * Repaints the whole meter each time: litBars turns the level into a count, and each bar's index
 * against that count picks its fill, unless the widget is disabled and every bar turns grey.
 */
#include "mainwindow/AudioLevelBarsWidget.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
const int kBarHeights[AudioLevelBarsWidget::kBarCount] = {4, 6, 8, 10, 7, 5, 9, 10, 6, 4};
constexpr int kBarWidth = 3;
constexpr int kBarPitch = 4;
constexpr qreal kBarRadius = 1.2;
} // namespace

AudioLevelBarsWidget::AudioLevelBarsWidget(QWidget *parent) : QWidget(parent)
{
    // Ten bars take 9 * 4 + 3 = 39 pixels across and the tallest is 10 high, so a change to the
    // bar constants must be matched here.
    setFixedSize(40, 10);
}

int AudioLevelBarsWidget::litBars(int level)
{
    // Integer division rounded up: level 0 gives 99 / 100 = 0 bars, level 1 gives 109 / 100 = 1
    // and level 55 gives 649 / 100 = 6.
    return (level * kBarCount + 99) / 100;
}

void AudioLevelBarsWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    const int lit = litBars(level);
    const bool enabled = isEnabled();
    for (int i = 0; i < kBarCount; ++i) {
        const int h = std::min(height(), kBarHeights[i]);
        const QRectF bar(kBarPitch * i, height() - h, kBarWidth, h);
        QPainterPath path;
        path.addRoundedRect(bar, kBarRadius, kBarRadius);
        if (!enabled) {
            painter.fillPath(path, QColor(160, 160, 160, 95));
        } else if (i < lit) {
            // The gradient spans this bar's own height, so short bars show the full colour range
            // too.
            QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
            gradient.setColorAt(0.0, QColor(0, 235, 255, 245));
            gradient.setColorAt(0.5, QColor(90, 140, 255, 245));
            gradient.setColorAt(1.0, QColor(255, 70, 190, 245));
            painter.fillPath(path, gradient);
        } else {
            painter.fillPath(path, QColor(255, 255, 255, 45));
        }
    }
}
