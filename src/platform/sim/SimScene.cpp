/*
 * Draws a test picture of a swaying, blinking figure in front of a plain backdrop with a coloured
 * mark in each corner. The picture follows from the size, the pixel format and the time in
 * milliseconds, so the same inputs repeat the same frame. paint() copies a cached backdrop over
 * the target and then draws the figure from back to front, while render() does the same into a new
 * image. Marks and markCentre share one size rule, so the reported points stay inside the drawn
 * squares.
 */
#include "platform/sim/SimScene.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::sim {

namespace {

// An eighth of the shorter side, but at least 4 pixels: 640x480 gives 60.
int markSize(const QSize &size)
{
    return std::max(4, std::min(size.width(), size.height()) / 8);
}

} // namespace

QPoint SimScene::markCentre(const QSize &size, Qt::Corner corner)
{
    const int m = markSize(size);
    // At 640x480 the left marks give x = 30 and the right ones 640 - 1 - 30 = 609, its mirror
    // image.
    const int x = (corner == Qt::TopLeftCorner || corner == Qt::BottomLeftCorner) ? m / 2 : size.width() - 1 - m / 2;
    const int y = (corner == Qt::TopLeftCorner || corner == Qt::TopRightCorner) ? m / 2 : size.height() - 1 - m / 2;
    return {x, y};
}

QImage SimScene::render(const QSize &size, qint64 ms)
{
    QImage frame(size, QImage::Format_ARGB32);
    paint(frame, ms);
    return frame;
}

void SimScene::paint(QImage &target, qint64 ms)
{
    const QSize size = target.size();
    // The backdrop is rebuilt only when size or format changes; a caller alternating between two
    // sizes redraws it each time.
    if (m_backdrop.size() != size || m_backdrop.format() != target.format()) {
        QImage backdrop(size, QImage::Format_ARGB32);
        backdrop.fill(kBackdrop);
        QPainter p(&backdrop);
        const int m = markSize(size);
        p.fillRect(0, 0, m, m, QColor::fromRgb(kTopLeft));
        p.fillRect(size.width() - m, 0, m, m, QColor::fromRgb(kTopRight));
        p.fillRect(0, size.height() - m, m, m, QColor::fromRgb(kBottomLeft));
        p.fillRect(size.width() - m, size.height() - m, m, m, QColor::fromRgb(kBottomRight));
        p.end();
        m_backdrop = backdrop.format() == target.format() ? backdrop : backdrop.convertToFormat(target.format());
    }
    const qsizetype rowBytes = std::min(m_backdrop.bytesPerLine(), target.bytesPerLine());
    // Copied row by row because the two images may pad their rows differently. This also wipes the
    // previous figure, so the target's old contents do not matter.
    for (int row = 0; row < size.height(); ++row)
        std::memcpy(target.scanLine(row), m_backdrop.constScanLine(row), std::size_t(rowBytes));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width();
    const double h = size.height();
    // The figure sways left and right once every four seconds.
    const double sway = std::sin(double(ms % 4000) / 4000.0 * 2.0 * M_PI) * w * 0.15;
    // At 640 wide the sway is at most 96 pixels, so cx runs from 224 to 416, reaching the right
    // end at 1000 ms.
    const double cx = w / 2.0 + sway;
    const double headR = h * 0.16;
    const double headY = h * 0.42;

    // Shoulders and body.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 50, 110));
    // The body is as tall as the picture and starts below its middle, so its lower rounded corners
    // fall outside the frame.
    p.drawRoundedRect(QRectF(cx - headR * 2.0, headY + headR * 0.9, headR * 4.0, h), headR * 0.8, headR * 0.8);
    // Neck and head.
    p.setBrush(QColor(224, 172, 140));
    p.drawRect(QRectF(cx - headR * 0.35, headY + headR * 0.6, headR * 0.7, headR * 0.6));
    p.drawEllipse(QPointF(cx, headY), headR * 0.85, headR);
    // Hair.
    p.setBrush(QColor(50, 30, 20));
    // Angles are in sixteenths of a degree, so this fills the upper half of the ellipse and ends
    // above the eyes.
    p.drawChord(QRectF(cx - headR * 0.9, headY - headR * 1.05, headR * 1.8, headR * 1.2), 0, 180 * 16);
    // Eyes, blinking now and then.
    const bool blink = (ms % 3000) < 150;
    p.setBrush(Qt::white);
    const double eyeDx = headR * 0.35;
    const double eyeY = headY - headR * 0.1;
    const double eyeH = blink ? headR * 0.02 : headR * 0.12;
    p.drawEllipse(QPointF(cx - eyeDx, eyeY), headR * 0.18, eyeH);
    p.drawEllipse(QPointF(cx + eyeDx, eyeY), headR * 0.18, eyeH);
    // Pupils are left out during a blink, as their radius of 0.07 headR would stick out of the
    // 0.02 headR slit.
    if (!blink) {
        p.setBrush(QColor(40, 25, 15));
        p.drawEllipse(QPointF(cx - eyeDx, eyeY), headR * 0.07, headR * 0.07);
        p.drawEllipse(QPointF(cx + eyeDx, eyeY), headR * 0.07, headR * 0.07);
    }
    // Brows, nose and mouth.
    QPen pen(QColor(60, 35, 25));
    // The floor of one pixel takes effect in pictures less than 125 pixels high.
    pen.setWidthF(std::max(1.0, headR * 0.05));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(cx - eyeDx - headR * 0.18, eyeY - headR * 0.22), QPointF(cx - eyeDx + headR * 0.15, eyeY - headR * 0.25));
    p.drawLine(QPointF(cx + eyeDx - headR * 0.15, eyeY - headR * 0.25), QPointF(cx + eyeDx + headR * 0.18, eyeY - headR * 0.22));
    p.drawLine(QPointF(cx, eyeY + headR * 0.05), QPointF(cx - headR * 0.06, eyeY + headR * 0.35));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 60, 70));
    QPainterPath mouth;
    mouth.moveTo(cx - headR * 0.3, headY + headR * 0.45);
    mouth.quadTo(cx, headY + headR * 0.7, cx + headR * 0.3, headY + headR * 0.45);
    // The return curve bends less than the first one, which leaves a crescent about 0.09 headR
    // thick in the middle.
    mouth.quadTo(cx, headY + headR * 0.52, cx - headR * 0.3, headY + headR * 0.45);
    p.drawPath(mouth);
    // Cheeks.
    p.setBrush(QColor(235, 140, 140, 90));
    p.drawEllipse(QPointF(cx - headR * 0.5, headY + headR * 0.25), headR * 0.15, headR * 0.1);
    p.drawEllipse(QPointF(cx + headR * 0.5, headY + headR * 0.25), headR * 0.15, headR * 0.1);
    p.end();
}

} // namespace platform::sim
