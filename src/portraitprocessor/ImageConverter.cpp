#include "portraitprocessor/ImageConverter.h"

#include "portraitprocessor/FrameColour.h"
#include "portraitprocessor/YuvConverter.h"

#include <QDebug>
#include <QVideoFrameFormat>
#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace {

// Per-thread buffers: the steady state of a video stream reallocates nothing, and several
// threads may convert at once without locks.
thread_local cv::Mat t_mappedOut;
thread_local cv::Mat t_nv12Gather;
thread_local cv::Mat t_planarGather;
thread_local cv::Mat t_imageOut;
thread_local cv::Mat t_rgbaScratch;

void ensureGatherBuffer(cv::Mat &buffer, int w, int h)
{
    const int rows = h + h / 2;
    if (buffer.rows != rows || buffer.cols != w || buffer.type() != CV_8UC1)
        buffer.create(rows, w, CV_8UC1);
}

void copyRows(uchar *dst, int dstStep, const uchar *src, int srcStep, int rowBytes, int rows)
{
    for (int y = 0; y < rows; ++y)
        std::memcpy(dst + size_t(y) * dstStep, src + size_t(y) * srcStep, size_t(rowBytes));
}

bool gatherNv12(const QVideoFrame &frame, int w, int h)
{
    const uchar *luma = frame.bits(0);
    const uchar *chroma = frame.bits(1);
    if (!chroma)
        return false;
    ensureGatherBuffer(t_nv12Gather, w, h);
    uchar *dst = t_nv12Gather.data;
    const int step = int(t_nv12Gather.step[0]); // == w: the buffer is continuous
    if (frame.bytesPerLine(0) == w)
        std::memcpy(dst, luma, size_t(w) * h);
    else
        copyRows(dst, step, luma, frame.bytesPerLine(0), w, h);
    uchar *dstChroma = dst + size_t(h) * step;
    if (frame.bytesPerLine(1) == w)
        std::memcpy(dstChroma, chroma, size_t(w) * (h / 2));
    else
        copyRows(dstChroma, step, chroma, frame.bytesPerLine(1), w, h / 2);
    return true;
}

bool gatherI420(const QVideoFrame &frame, int w, int h)
{
    const uchar *luma = frame.bits(0);
    const uchar *u = frame.bits(1);
    const uchar *v = frame.bits(2);
    if (!u || !v)
        return false;
    ensureGatherBuffer(t_planarGather, w, h);
    uchar *dst = t_planarGather.data;
    copyRows(dst, w, luma, frame.bytesPerLine(0), w, h);
    const int cw = w / 2;
    const int ch = h / 2;
    if (ch > 0) {
        // I420 expects the quarter-size planes packed back to back behind the luma.
        uchar *dstU = dst + size_t(w) * h;
        uchar *dstV = dstU + size_t(cw) * ch;
        copyRows(dstU, cw, u, frame.bytesPerLine(1), cw, ch);
        copyRows(dstV, cw, v, frame.bytesPerLine(2), cw, ch);
    }
    return true;
}

bool isYuv(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_UYVY:
    case QVideoFrameFormat::Format_YUYV:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_YUV420P:
        return true;
    default:
        return false;
    }
}

// OpenCV's fixed YUV conversions are exact for this pair only.
constexpr FrameColour::Coding kOpenCvCoding{FrameColour::Bt601, false};

// The frame through our own conversion, reading the mapped planes in place.
bool convertOwn(const QVideoFrame &frame, FrameColour::Coding coding, cv::Mat &out)
{
    YuvConverter::Source source;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_NV12:
        source.layout = YuvConverter::Nv12;
        break;
    case QVideoFrameFormat::Format_YUV420P:
        source.layout = YuvConverter::I420;
        break;
    case QVideoFrameFormat::Format_YUYV:
        source.layout = YuvConverter::Yuyv;
        break;
    default:
        source.layout = YuvConverter::Uyvy;
        break;
    }
    source.width = frame.width();
    source.height = frame.height();
    for (int p = 0; p < std::min(frame.planeCount(), 3); ++p) {
        source.plane[p] = frame.bits(p);
        source.stride[p] = frame.bytesPerLine(p);
        source.bytes[p] = size_t(std::max(frame.mappedBytes(p), 0));
    }
    return YuvConverter::toBgr(source, coding, out);
}

// A picture of `size` and `format` whose pixels may be written: `spare` itself when nothing else
// shares it, else a new one.
QImage writable(QImage spare, QSize size, QImage::Format format)
{
    if (spare.size() == size && spare.format() == format && spare.isDetached())
        return spare;
    return QImage(size, format);
}

// A matrix over the image's own pixels; the image must not be shared, or writing through the
// matrix would change the other holders' picture.
cv::Mat matOver(QImage &image, int type)
{
    return cv::Mat(image.height(), image.width(), type, image.bits(), size_t(image.bytesPerLine()));
}

} // namespace

cv::Mat ImageConverter::videoFrameToMat(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return cv::Mat();

    QVideoFrame mapped(frame);
    if (mapped.map(QVideoFrame::ReadOnly)) {
        cv::Mat result = mappedFrameToMat(mapped);
        mapped.unmap();
        if (!result.empty())
            return result;
    }

    const QImage image = frame.toImage();
    if (image.isNull())
        return cv::Mat();
    return qImageToMat(image);
}

cv::Mat ImageConverter::mappedFrameToMat(const QVideoFrame &frame)
{
    return mappedFrameToMat(frame, t_mappedOut) ? t_mappedOut : cv::Mat();
}

QImage ImageConverter::videoFrameToImage(const QVideoFrame &frame, QImage spare)
{
    if (!frame.isValid())
        return QImage();
    QVideoFrame mapped(frame);
    if (mapped.map(QVideoFrame::ReadOnly)) {
        const QSize size(mapped.width(), mapped.height());
        if (!size.isEmpty()) {
            QImage image = writable(std::move(spare), size, QImage::Format_BGR888);
            if (!image.isNull()) {
                cv::Mat out = matOver(image, CV_8UC3);
                const uchar *const pixels = out.data;
                const bool converted = mappedFrameToMat(mapped, out);
                mapped.unmap();
                // The conversions write into a matrix of the right size and type where they are
                // given one; should one still have made its own, its pixels are taken over.
                if (converted && out.data == pixels)
                    return image;
                return converted ? matToQImage(out) : matToQImage(videoFrameToMat(frame));
            }
        }
        mapped.unmap();
    }
    return matToQImage(videoFrameToMat(frame));
}

QImage ImageConverter::toRgba8888(const QImage &image, QImage spare, int reduction)
{
    if (reduction > 1 && !image.isNull() && image.width() % reduction == 0 && image.height() % reduction == 0) {
        const cv::Size size(image.width() / reduction, image.height() / reduction);
        QImage rgba = writable(std::move(spare), QSize(size.width, size.height), QImage::Format_RGBA8888);
        cv::Mat out = matOver(rgba, CV_8UC4);
        // Sampled where a screen's linear filter samples the whole picture drawn this small, so
        // that it looks as it did; a mean over each block would be softer and cost far more.
        if (image.format() == QImage::Format_BGR888) {
            // Reduced first, so that the colour swap touches only the small picture.
            const cv::Mat source(image.height(), image.width(), CV_8UC3, const_cast<uchar *>(image.constBits()),
                                 size_t(image.bytesPerLine()));
            cv::Mat reduced;
            cv::resize(source, reduced, size, 0, 0, cv::INTER_LINEAR);
            cv::cvtColor(reduced, out, cv::COLOR_BGR2RGBA);
        } else {
            const QImage full = image.convertToFormat(QImage::Format_RGBA8888);
            const cv::Mat source(full.height(), full.width(), CV_8UC4, const_cast<uchar *>(full.constBits()),
                                 size_t(full.bytesPerLine()));
            cv::resize(source, out, size, 0, 0, cv::INTER_LINEAR);
        }
        return rgba;
    }
    if (image.format() != QImage::Format_BGR888 || image.isNull())
        return image.convertToFormat(QImage::Format_RGBA8888);
    QImage rgba = writable(std::move(spare), image.size(), QImage::Format_RGBA8888);
    const cv::Mat source(image.height(), image.width(), CV_8UC3, const_cast<uchar *>(image.constBits()),
                         size_t(image.bytesPerLine()));
    cv::Mat out = matOver(rgba, CV_8UC4);
    cv::cvtColor(source, out, cv::COLOR_BGR2RGBA);
    return rgba;
}

bool ImageConverter::mappedFrameToMat(const QVideoFrame &frame, cv::Mat &out)
{
    const int w = frame.width();
    const int h = frame.height();
    if (w <= 0 || h <= 0 || !frame.bits(0))
        return false;

    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    if (isYuv(format)) {
        // The library's conversions know one matrix and range and reject odd sizes (the chroma
        // is subsampled by two); everything else takes our own, with the frame's own colours.
        const FrameColour::Coding coding = FrameColour::decide(frame.surfaceFormat());
        if (coding != kOpenCvCoding || (w & 1) || (h & 1))
            return convertOwn(frame, coding, out);
    }

    // Packed formats are read in place from the mapped memory.
    uchar *plane0 = const_cast<uchar *>(frame.bits(0));
    const size_t stride0 = size_t(frame.bytesPerLine(0));

    try {
        switch (format) {
        case QVideoFrameFormat::Format_BGRA8888:
        case QVideoFrameFormat::Format_BGRX8888:
            cv::cvtColor(cv::Mat(h, w, CV_8UC4, plane0, stride0), out, cv::COLOR_BGRA2BGR);
            break;
        case QVideoFrameFormat::Format_RGBA8888:
        case QVideoFrameFormat::Format_RGBX8888:
            cv::cvtColor(cv::Mat(h, w, CV_8UC4, plane0, stride0), out, cv::COLOR_RGBA2BGR);
            break;
        case QVideoFrameFormat::Format_UYVY:
            cv::cvtColor(cv::Mat(h, w, CV_8UC2, plane0, stride0), out, cv::COLOR_YUV2BGR_UYVY);
            break;
        case QVideoFrameFormat::Format_YUYV:
            cv::cvtColor(cv::Mat(h, w, CV_8UC2, plane0, stride0), out, cv::COLOR_YUV2BGR_YUY2);
            break;
        case QVideoFrameFormat::Format_NV12:
            if (!gatherNv12(frame, w, h))
                return false;
            cv::cvtColor(t_nv12Gather, out, cv::COLOR_YUV2BGR_NV12);
            break;
        case QVideoFrameFormat::Format_YUV420P:
            if (!gatherI420(frame, w, h))
                return false;
            cv::cvtColor(t_planarGather, out, cv::COLOR_YUV2BGR_I420);
            break;
        default:
            return false;
        }
    } catch (const cv::Exception &) {
        // A frame the library refuses is handed to the slow road rather than lost; that road
        // reports nothing either, an empty result is the only signal.
        return false;
    }
    return true;
}

cv::Mat ImageConverter::qImageToMat(const QImage &image)
{
    if (image.isNull())
        return cv::Mat();

    auto wrap = [](const QImage &img) {
        // constBits() keeps a shared image from detaching.
        return cv::Mat(img.height(), img.width(), CV_8UC3, const_cast<uchar *>(img.constBits()),
                       size_t(img.bytesPerLine()));
    };

    switch (image.format()) {
    case QImage::Format_BGR888:
        wrap(image).copyTo(t_imageOut);
        break;
    case QImage::Format_RGB888:
        cv::cvtColor(wrap(image), t_imageOut, cv::COLOR_RGB2BGR);
        break;
    default: {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull())
            return cv::Mat();
        cv::cvtColor(wrap(rgb), t_imageOut, cv::COLOR_RGB2BGR);
        break;
    }
    }
    return t_imageOut;
}

QImage ImageConverter::matToQImage(const cv::Mat &mat)
{
    if (mat.empty())
        return QImage();

    const auto lay = [](const cv::Mat &m, QImage::Format format) {
        return QImage(m.data, m.cols, m.rows, qsizetype(m.step[0]), format).copy();
    };

    switch (mat.type()) {
    case CV_8UC3:
        return lay(mat, QImage::Format_BGR888);
    case CV_8UC4:
        cv::cvtColor(mat, t_rgbaScratch, cv::COLOR_BGRA2RGBA);
        return lay(t_rgbaScratch, QImage::Format_RGBA8888);
    case CV_8UC1:
        return lay(mat, QImage::Format_Grayscale8);
    default:
        qWarning() << "[ImageConverter] 不支持的 cv::Mat 类型:" << (mat.flags & 0xfff);
        return QImage();
    }
}
