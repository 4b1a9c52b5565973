#pragma once

#include <QColor>
#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace test {

// Camera frames made from an RGB picture with the textbook YUV equations in double precision,
// independent of the program's own converters, so that a test can tell what a conversion should
// give back.
struct YuvCoding {
    bool bt709 = false;
    bool fullRange = false;
};

// Y, U, V of one colour on the 0..255 scale, before rounding.
inline std::array<double, 3> rgbToYuv(QRgb rgb, YuvCoding coding)
{
    const double kr = coding.bt709 ? 0.2126 : 0.299;
    const double kb = coding.bt709 ? 0.0722 : 0.114;
    const double r = qRed(rgb) / 255.0;
    const double g = qGreen(rgb) / 255.0;
    const double b = qBlue(rgb) / 255.0;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double pb = (b - y) / (2 * (1 - kb));
    const double pr = (r - y) / (2 * (1 - kr));
    if (coding.fullRange)
        return {255 * y, 128 + 255 * pb, 128 + 255 * pr};
    return {16 + 219 * y, 128 + 224 * pb, 128 + 224 * pr};
}

inline uchar toByte(double value)
{
    return uchar(std::clamp(std::lround(value), 0L, 255L));
}

// The picture as a frame of `pixelFormat` (NV12, YUV420P, YUYV or UYVY) in Qt's own memory
// layout, declaring `space` and `range`; the bytes are encoded with `coding`. Chroma is the mean
// of the pixels that share it. Width and height must be even.
inline QVideoFrame yuvFrame(const QImage &source, QVideoFrameFormat::PixelFormat pixelFormat, YuvCoding coding,
                            QVideoFrameFormat::ColorSpace space, QVideoFrameFormat::ColorRange range)
{
    const QImage picture = source.convertToFormat(QImage::Format_RGB32);
    const int w = picture.width();
    const int h = picture.height();
    QVideoFrameFormat format(picture.size(), pixelFormat);
    format.setColorSpace(space);
    format.setColorRange(range);
    QVideoFrame frame(format);
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    const bool planar = pixelFormat == QVideoFrameFormat::Format_NV12 || pixelFormat == QVideoFrameFormat::Format_YUV420P;
    const int blockRows = planar ? 2 : 1;
    for (int by = 0; by < h; by += blockRows) {
        for (int bx = 0; bx < w; bx += 2) {
            double u = 0;
            double v = 0;
            for (int dy = 0; dy < blockRows; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const auto yuv = rgbToYuv(picture.pixel(bx + dx, by + dy), coding);
                    u += yuv[1];
                    v += yuv[2];
                    const uchar Y = toByte(yuv[0]);
                    if (planar)
                        frame.bits(0)[(by + dy) * frame.bytesPerLine(0) + bx + dx] = Y;
                    else
                        frame.bits(0)[by * frame.bytesPerLine(0) + 2 * (bx + dx)
                                      + (pixelFormat == QVideoFrameFormat::Format_UYVY ? 1 : 0)] = Y;
                }
            }
            const uchar U = toByte(u / (2 * blockRows));
            const uchar V = toByte(v / (2 * blockRows));
            switch (pixelFormat) {
            case QVideoFrameFormat::Format_NV12: {
                uchar *uv = frame.bits(1) + (by / 2) * frame.bytesPerLine(1) + bx;
                uv[0] = U;
                uv[1] = V;
                break;
            }
            case QVideoFrameFormat::Format_YUV420P:
                frame.bits(1)[(by / 2) * frame.bytesPerLine(1) + bx / 2] = U;
                frame.bits(2)[(by / 2) * frame.bytesPerLine(2) + bx / 2] = V;
                break;
            case QVideoFrameFormat::Format_YUYV:
                frame.bits(0)[by * frame.bytesPerLine(0) + 2 * bx + 1] = U;
                frame.bits(0)[by * frame.bytesPerLine(0) + 2 * bx + 3] = V;
                break;
            default: // UYVY
                frame.bits(0)[by * frame.bytesPerLine(0) + 2 * bx] = U;
                frame.bits(0)[by * frame.bytesPerLine(0) + 2 * bx + 2] = V;
                break;
            }
        }
    }
    frame.unmap();
    return frame;
}

// Colour bars: flat patches of `patch` pixels, `columns` to a row, in the order given.
inline QImage colourBars(const std::vector<QRgb> &colours, int columns, QSize patch)
{
    const int rows = int((colours.size() + size_t(columns) - 1) / size_t(columns));
    QImage image(columns * patch.width(), rows * patch.height(), QImage::Format_RGB32);
    image.fill(Qt::black);
    for (size_t i = 0; i < colours.size(); ++i) {
        const int x0 = int(i % size_t(columns)) * patch.width();
        const int y0 = int(i / size_t(columns)) * patch.height();
        for (int y = 0; y < patch.height(); ++y)
            for (int x = 0; x < patch.width(); ++x)
                image.setPixel(x0 + x, y0 + y, colours[i]);
    }
    return image;
}

// Centre of patch `i` of colourBars.
inline QPoint patchCentre(size_t i, int columns, QSize patch)
{
    return QPoint(int(i % size_t(columns)) * patch.width() + patch.width() / 2,
                  int(i / size_t(columns)) * patch.height() + patch.height() / 2);
}

} // namespace test
