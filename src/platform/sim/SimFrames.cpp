#include "platform/sim/SimFrames.h"

#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform::sim {

namespace {

// BT.601 limited range in 8-bit integer arithmetic.
uchar luma(QRgb px)
{
    return uchar((66 * qRed(px) + 129 * qGreen(px) + 25 * qBlue(px) + 128) / 256 + 16);
}

uchar chromaU(int r, int g, int b)
{
    return uchar((-38 * r - 74 * g + 112 * b + 128) / 256 + 128);
}

uchar chromaV(int r, int g, int b)
{
    return uchar((112 * r - 94 * g - 18 * b + 128) / 256 + 128);
}

QImage asArgb32(const QImage &source)
{
    return source.format() == QImage::Format_ARGB32 || source.format() == QImage::Format_RGB32
        ? source
        : source.convertToFormat(QImage::Format_ARGB32);
}

// Copies `rows` rows of `rowBytes` each from packed `source` into plane `plane` of the mapped frame.
void copyPlane(QVideoFrame &frame, int plane, const char *source, int rowBytes, int rows)
{
    for (int row = 0; row < rows; ++row)
        std::memcpy(frame.bits(plane) + row * frame.bytesPerLine(plane), source + row * rowBytes,
                    std::size_t(rowBytes));
}

} // namespace

QByteArray toNv12(const QImage &source)
{
    const QImage image = asArgb32(source);
    const int w = image.width() & ~1;
    const int h = image.height() & ~1;
    QByteArray out(w * h + w * h / 2, Qt::Uninitialized);
    auto *y = reinterpret_cast<uchar *>(out.data());
    uchar *uv = y + w * h;
    for (int row = 0; row < h; ++row) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(row));
        uchar *yLine = y + row * w;
        for (int col = 0; col < w; ++col)
            yLine[col] = luma(line[col]);
    }
    for (int row = 0; row < h; row += 2) {
        const auto *a = reinterpret_cast<const QRgb *>(image.constScanLine(row));
        const auto *b = reinterpret_cast<const QRgb *>(image.constScanLine(row + 1));
        uchar *uvLine = uv + (row / 2) * w;
        for (int col = 0; col < w; col += 2) {
            const int r = (qRed(a[col]) + qRed(a[col + 1]) + qRed(b[col]) + qRed(b[col + 1])) / 4;
            const int g = (qGreen(a[col]) + qGreen(a[col + 1]) + qGreen(b[col]) + qGreen(b[col + 1])) / 4;
            const int bl = (qBlue(a[col]) + qBlue(a[col + 1]) + qBlue(b[col]) + qBlue(b[col + 1])) / 4;
            uvLine[col] = chromaU(r, g, bl);
            uvLine[col + 1] = chromaV(r, g, bl);
        }
    }
    return out;
}

QByteArray toYuyv(const QImage &source)
{
    const QImage image = asArgb32(source);
    const int w = image.width() & ~1;
    const int h = image.height();
    QByteArray out(w * h * 2, Qt::Uninitialized);
    auto *dst = reinterpret_cast<uchar *>(out.data());
    for (int row = 0; row < h; ++row) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(row));
        uchar *o = dst + row * w * 2;
        for (int col = 0; col < w; col += 2) {
            const QRgb p0 = line[col];
            const QRgb p1 = line[col + 1];
            const int r = (qRed(p0) + qRed(p1)) / 2;
            const int g = (qGreen(p0) + qGreen(p1)) / 2;
            const int b = (qBlue(p0) + qBlue(p1)) / 2;
            o[col * 2] = luma(p0);
            o[col * 2 + 1] = chromaU(r, g, b);
            o[col * 2 + 2] = luma(p1);
            o[col * 2 + 3] = chromaV(r, g, b);
        }
    }
    return out;
}

namespace {

// The pixel format a frame of `pixelFormat` is delivered in: a decoder hands over BGRA for
// formats the stream does not deliver as they are.
QVideoFrameFormat::PixelFormat deliveredFormat(QVideoFrameFormat::PixelFormat pixelFormat)
{
    if (pixelFormat != QVideoFrameFormat::Format_NV12 && pixelFormat != QVideoFrameFormat::Format_YUYV
        && pixelFormat != QVideoFrameFormat::Format_RGBA8888)
        return QVideoFrameFormat::Format_BGRA8888;
    return pixelFormat;
}

bool isYuv(QVideoFrameFormat::PixelFormat pixelFormat)
{
    return pixelFormat == QVideoFrameFormat::Format_NV12 || pixelFormat == QVideoFrameFormat::Format_YUYV;
}

QVideoFrame emptyFrame(const QSize &size, QVideoFrameFormat::PixelFormat pixelFormat, const FrameOptions &options)
{
    QVideoFrameFormat format(size, pixelFormat);
    format.setFrameRate(options.frameRate);
    if (isYuv(pixelFormat)) {
        // Left undefined, readers guess BT.709 for HD sizes.
        format.setColorSpace(options.colorSpace);
        format.setColorRange(options.colorRange);
    }
    return QVideoFrame(format);
}

// Writes `picture` into the mapped YUV `frame` of its size.
void writeYuv(QVideoFrame &frame, const QImage &picture)
{
    const int w = picture.width();
    const int h = picture.height();
    if (frame.pixelFormat() == QVideoFrameFormat::Format_NV12) {
        const QByteArray nv12 = toNv12(picture);
        copyPlane(frame, 0, nv12.constData(), w, h);
        copyPlane(frame, 1, nv12.constData() + w * h, w, h / 2);
    } else {
        copyPlane(frame, 0, toYuyv(picture).constData(), w * 2, h);
    }
}

// A large frame's memory is fresh from the system each time (a 4K frame is beyond what the
// allocator keeps), and taking it a small page at a time cost two thirds of a 4K frame's drawing.
// Asked for in large pages, the system hands it over in a few dozen steps.
void preferLargePages(uchar *bits, qsizetype bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLarge = 2 * 1024 * 1024;
    const auto first = (reinterpret_cast<std::uintptr_t>(bits) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(bits) + std::uintptr_t(bytes)) & ~(kLarge - 1);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(bits);
    Q_UNUSED(bytes);
#endif
}

// The mapped RGB `frame`'s memory as a picture to paint on. ARGB32 in memory is B, G, R, A on
// little-endian machines.
QImage frameCanvas(QVideoFrame &frame)
{
    const QImage::Format layout =
        frame.pixelFormat() == QVideoFrameFormat::Format_RGBA8888 ? QImage::Format_RGBA8888 : QImage::Format_ARGB32;
    return QImage(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0), layout);
}

} // namespace

QVideoFrame makeVideoFrame(const QImage &picture, QVideoFrameFormat::PixelFormat pixelFormat,
                           const FrameOptions &options)
{
    const QSize size = picture.size();
    pixelFormat = deliveredFormat(pixelFormat);
    QVideoFrame frame = emptyFrame(size, pixelFormat, options);
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    if (isYuv(pixelFormat)) {
        writeYuv(frame, picture);
    } else {
        const QImage converted = pixelFormat == QVideoFrameFormat::Format_RGBA8888
            ? picture.convertToFormat(QImage::Format_RGBA8888)
            : asArgb32(picture);
        for (int row = 0; row < size.height(); ++row)
            std::memcpy(frame.bits(0) + row * frame.bytesPerLine(0), converted.constScanLine(row),
                        std::size_t(size.width()) * 4);
    }
    frame.unmap();
    frame.setStartTime(options.startTimeUs);
    return frame;
}

QVideoFrame drawVideoFrame(const QSize &size, QVideoFrameFormat::PixelFormat pixelFormat,
                           const std::function<void(QImage &)> &draw, QImage &scratch, const FrameOptions &options)
{
    pixelFormat = deliveredFormat(pixelFormat);
    QVideoFrame frame = emptyFrame(size, pixelFormat, options);
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    if (isYuv(pixelFormat)) {
        if (scratch.size() != size || scratch.format() != QImage::Format_ARGB32)
            scratch = QImage(size, QImage::Format_ARGB32);
        draw(scratch);
        writeYuv(frame, scratch);
    } else {
        preferLargePages(frame.bits(0), qsizetype(frame.bytesPerLine(0)) * frame.height());
        QImage canvas = frameCanvas(frame);
        draw(canvas);
    }
    frame.unmap();
    frame.setStartTime(options.startTimeUs);
    return frame;
}

} // namespace platform::sim
