#pragma once

#include <QByteArray>
#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <functional>

namespace platform::sim {

// NV12 bytes (Y plane, then interleaved UV at half resolution) of a picture with even width and
// height, BT.601 limited range.
QByteArray toNv12(const QImage &image);
// YUYV bytes (Y0 U Y1 V for every pair of pixels, rows packed) of a picture with even width,
// BT.601 limited range.
QByteArray toYuyv(const QImage &image);

struct FrameOptions {
    // Microseconds; -1 leaves it unknown.
    qint64 startTimeUs = -1;
    qreal frameRate = 0;
    // Declared on YUV frames only; the bytes are always BT.601 limited range, so other values
    // only change what a reader is told.
    QVideoFrameFormat::ColorSpace colorSpace = QVideoFrameFormat::ColorSpace_BT601;
    QVideoFrameFormat::ColorRange colorRange = QVideoFrameFormat::ColorRange_Video;
};

// The picture as a camera would deliver it: NV12, YUYV, RGBA8888 or BGRA8888 (any other pixel
// format gives BGRA8888, what a decoder hands over). Width and height must be even. An invalid
// frame when the buffer cannot be written.
QVideoFrame makeVideoFrame(const QImage &picture, QVideoFrameFormat::PixelFormat pixelFormat,
                           const FrameOptions &options = {});

// The same frame with its picture drawn by `draw`. For the RGB formats `draw` paints straight into
// the frame's memory, so that a large frame is written once instead of drawn, copied and copied
// again; for the YUV ones it paints into `scratch` (ARGB32, kept by the caller from frame to frame
// so that it is not allocated each time), which is then converted.
QVideoFrame drawVideoFrame(const QSize &size, QVideoFrameFormat::PixelFormat pixelFormat,
                           const std::function<void(QImage &)> &draw, QImage &scratch,
                           const FrameOptions &options = {});

} // namespace platform::sim
