#pragma once

#include "platform/sim/SimFrames.h"

#include <QImage>
#include <QVideoFrame>

#include <opencv2/core.hpp>

namespace videotest {

// Four quadrants of different colours, so that mirroring and rotation can be read from the
// corners: top left red, top right green, bottom left blue, bottom right white.
inline QImage quadrants(const QSize &size = QSize(16, 12))
{
    QImage image(size, QImage::Format_ARGB32);
    const int hw = size.width() / 2;
    const int hh = size.height() / 2;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           y < hh ? (x < hw ? 0xffff0000 : 0xff00ff00) : (x < hw ? 0xff0000ff : 0xffffffff));
    return image;
}

// Left half `colour`, right half black: tells frames apart and shows a horizontal mirror.
inline QImage halves(QRgb colour, const QSize &size = QSize(16, 12))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(0xff000000);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixel(x, y, colour);
    return image;
}

inline QVideoFrame frameOf(const QImage &picture,
                           QVideoFrameFormat::PixelFormat format = QVideoFrameFormat::Format_BGRA8888,
                           qint64 startUs = -1)
{
    platform::sim::FrameOptions options;
    options.startTimeUs = startUs;
    return platform::sim::makeVideoFrame(picture, format, options);
}

// Colour of a BGR matrix pixel as QRgb.
inline QRgb bgrAt(const cv::Mat &bgr, int x, int y)
{
    const cv::Vec3b px = bgr.at<cv::Vec3b>(y, x);
    return qRgb(px[2], px[1], px[0]);
}

inline bool near(QRgb a, QRgb b, int tolerance = 12)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

inline QRgb invertedRgb(QRgb c)
{
    return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c));
}

} // namespace videotest
