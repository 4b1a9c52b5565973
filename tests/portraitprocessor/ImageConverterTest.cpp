/*
 * Checks the conversions between Qt's QVideoFrame and QImage and OpenCV's cv::Mat. The frame tests
 * mostly write known pixels into a frame, convert it, and compare the result with OpenCV's own
 * conversion of tightly packed data. That comparison is exact for the mapped formats and within a
 * tolerance where Qt converts. The image tests cover round trips, channel order and unusable
 * input. The last two tests pin down buffer lifetime: results of the same size share storage
 * within a thread, so a caller must clone a matrix that has to outlive the next call.
 */
#include "portraitprocessor/ImageConverter.h"
#include "support/MessageCapture.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <cstring>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

namespace {

using PF = QVideoFrameFormat::PixelFormat;

// Size of one plane's real pixel data, without stride padding. NV12 at 40x24 gives {24, 40} for
// luma and {12, 40} for the interleaved chroma.
struct PlaneShape {
    int rows;
    int rowBytes;
};

// The halvings round down, so 4:2:0 formats need even sizes here. A format without its own case is
// taken as one plane of four bytes per pixel; add a case before using any other layout.
std::vector<PlaneShape> planesOf(PF format, int w, int h)
{
    switch (format) {
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
        return {{h, w}, {h / 2, w}};
    case QVideoFrameFormat::Format_YUV420P:
        return {{h, w}, {h / 2, w / 2}, {h / 2, w / 2}};
    case QVideoFrameFormat::Format_UYVY:
    case QVideoFrameFormat::Format_YUYV:
        return {{h, 2 * w}};
    default:
        return {{h, 4 * w}};
    }
}

// A frame in Qt's own memory layout (rows padded to 16 bytes) holding deterministic noise. The
// padding bytes carry a marker value so that a converter that reads them shows it. `compact`
// receives the same pixels with every plane's rows packed back to back, the layout OpenCV's
// conversions expect.
QVideoFrame makeFrame(PF format, int w, int h, std::vector<uchar> &compact, unsigned seed = 7)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(w, h), format));
    EXPECT_TRUE(frame.isValid());
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    cv::RNG rng(seed);
    compact.clear();
    const auto planes = planesOf(format, w, h);
    for (int p = 0; p < int(planes.size()); ++p) {
        uchar *bits = frame.bits(p);
        // The marker goes in first, over the whole mapped plane; the loop below then overwrites
        // the pixel bytes and leaves it only in the padding.
        std::memset(bits, 0xEE, size_t(frame.mappedBytes(p)));
        for (int y = 0; y < planes[p].rows; ++y) {
            uchar *row = bits + size_t(y) * frame.bytesPerLine(p);
            for (int x = 0; x < planes[p].rowBytes; ++x) {
                // The upper bound is exclusive, so values run from 16 to 239. The same seed and
                // shape give the same bytes again.
                row[x] = uchar(rng.uniform(16, 240));
                compact.push_back(row[x]);
            }
        }
    }
    frame.unmap();
    return frame;
}

// The cv::Mat headers wrap `compact` without copying, which is why it is taken as non-const, while
// cvtColor allocates `out` separately. The 4:2:0 formats are passed as one single-channel matrix
// with the chroma below the luma: 64x32 becomes 48 rows of 64 bytes.
cv::Mat referenceBgr(PF format, int w, int h, std::vector<uchar> &compact)
{
    cv::Mat out;
    switch (format) {
    case QVideoFrameFormat::Format_NV12:
        cv::cvtColor(cv::Mat(h + h / 2, w, CV_8UC1, compact.data()), out, cv::COLOR_YUV2BGR_NV12);
        break;
    case QVideoFrameFormat::Format_NV21:
        cv::cvtColor(cv::Mat(h + h / 2, w, CV_8UC1, compact.data()), out, cv::COLOR_YUV2BGR_NV21);
        break;
    case QVideoFrameFormat::Format_YUV420P:
        cv::cvtColor(cv::Mat(h + h / 2, w, CV_8UC1, compact.data()), out, cv::COLOR_YUV2BGR_I420);
        break;
    case QVideoFrameFormat::Format_UYVY:
        cv::cvtColor(cv::Mat(h, w, CV_8UC2, compact.data()), out, cv::COLOR_YUV2BGR_UYVY);
        break;
    case QVideoFrameFormat::Format_YUYV:
        cv::cvtColor(cv::Mat(h, w, CV_8UC2, compact.data()), out, cv::COLOR_YUV2BGR_YUY2);
        break;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888:
        cv::cvtColor(cv::Mat(h, w, CV_8UC4, compact.data()), out, cv::COLOR_BGRA2BGR);
        break;
    default:
        cv::cvtColor(cv::Mat(h, w, CV_8UC4, compact.data()), out, cv::COLOR_RGBA2BGR);
        break;
    }
    return out;
}

// Largest absolute difference of any channel of any pixel, so 0.0 means identical bytes. cv::norm
// throws when sizes or types differ, so callers assert those first.
double maxDifference(const cv::Mat &a, const cv::Mat &b)
{
    return cv::norm(a, b, cv::NORM_INF);
}

// A small frame of one colour in a YUV format, for the roads where Qt does the conversion.
QVideoFrame uniformYuvFrame(PF format, int w, int h, uchar y, uchar u, uchar v)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(w, h), format));
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    std::memset(frame.bits(0), y, size_t(frame.mappedBytes(0)));
    // Plane 1 is filled as interleaved pairs, so this suits only the two-plane formats; NV21
    // stores V before U, otherwise U comes first.
    uchar *chroma = frame.bits(1);
    const bool vFirst = format == QVideoFrameFormat::Format_NV21;
    for (int i = 0; i + 1 < frame.mappedBytes(1); i += 2) {
        chroma[i] = vFirst ? v : u;
        chroma[i + 1] = vFirst ? u : v;
    }
    frame.unmap();
    return frame;
}

struct FrameCase {
    const char *name;
    PF format;
    int width;
    int height;
    // Whether Qt pads the rows of every plane (or of none): the gathering must then step by
    // the stride.
    bool padded;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.name;
}

class MappedFormats : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MappedFormats, MatchReferenceConversion)
{
    const FrameCase c = GetParam();
    std::vector<uchar> compact;
    const QVideoFrame frame = makeFrame(c.format, c.width, c.height, compact);

    // map() is not const, so a copy is mapped to read the strides. It shares its data with
    // `frame`.
    QVideoFrame probe(frame);
    ASSERT_TRUE(probe.map(QVideoFrame::ReadOnly));
    const auto planes = planesOf(c.format, c.width, c.height);
    for (int p = 0; p < int(planes.size()); ++p)
        ASSERT_EQ(probe.bytesPerLine(p) > planes[p].rowBytes, c.padded)
            << "plane " << p << ": the fixture no longer covers the stride it is meant to";
    // The mapping state is shared between copies, so leaving the probe mapped would make the
    // isMapped() check at the end fail.
    probe.unmap();

    const cv::Mat result = ImageConverter::videoFrameToMat(frame);
    ASSERT_EQ(result.type(), CV_8UC3);
    ASSERT_EQ(result.cols, c.width);
    ASSERT_EQ(result.rows, c.height);
    EXPECT_EQ(maxDifference(result, referenceBgr(c.format, c.width, c.height, compact)), 0.0);
    // The caller's frame is left as it was given: unmapped.
    EXPECT_FALSE(frame.isMapped());
}

// The widths decide the padding: 40 luma bytes, 72 bytes of YUYV or 120 bytes of BGRA are not
// multiples of 16, whereas 64 and 128 are. The lambda turns each case name into the test's suffix,
// so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    ImageConverter, MappedFormats,
    ::testing::Values(FrameCase{"Nv12Compact", QVideoFrameFormat::Format_NV12, 64, 32, false},
                      FrameCase{"Nv12Padded", QVideoFrameFormat::Format_NV12, 40, 24, true},
                      FrameCase{"I420Compact", QVideoFrameFormat::Format_YUV420P, 64, 32, false},
                      FrameCase{"I420Padded", QVideoFrameFormat::Format_YUV420P, 40, 24, true},
                      FrameCase{"Yuyv", QVideoFrameFormat::Format_YUYV, 36, 10, true},
                      FrameCase{"Uyvy", QVideoFrameFormat::Format_UYVY, 32, 10, false},
                      FrameCase{"Bgra", QVideoFrameFormat::Format_BGRA8888, 30, 10, true},
                      FrameCase{"Bgrx", QVideoFrameFormat::Format_BGRX8888, 32, 10, false},
                      FrameCase{"Rgba", QVideoFrameFormat::Format_RGBA8888, 30, 10, true},
                      FrameCase{"Rgbx", QVideoFrameFormat::Format_RGBX8888, 32, 10, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ImageConverter, FormatsWithoutFastPathGoThroughQt)
{
    // NV21 is not among the mapped formats: the mapped conversion declines it and Qt's own
    // conversion must still deliver a BGR picture of the right colours.
    std::vector<uchar> compact;
    const QVideoFrame frame = makeFrame(QVideoFrameFormat::Format_NV21, 64, 32, compact);
    QVideoFrame mapped(frame);
    ASSERT_TRUE(mapped.map(QVideoFrame::ReadOnly));
    EXPECT_TRUE(ImageConverter::mappedFrameToMat(mapped).empty());
    mapped.unmap();

    // With a single colour, the way each library spreads subsampled chroma over neighbouring
    // pixels cannot affect the comparison.
    const QVideoFrame flat = uniformYuvFrame(QVideoFrameFormat::Format_NV21, 64, 32, 120, 90, 170);
    const cv::Mat result = ImageConverter::videoFrameToMat(flat);
    ASSERT_EQ(result.type(), CV_8UC3);
    ASSERT_EQ(result.size(), cv::Size(64, 32));
    std::vector<uchar> flatCompact(size_t(64 * 48), 120);
    // The packed picture has 64 * 48 = 3072 bytes: 2048 of luma, already set to 120, then 1024 of
    // chroma pairs starting here.
    for (size_t i = 64 * 32; i < flatCompact.size(); i += 2) {
        flatCompact[i] = 170; // V
        flatCompact[i + 1] = 90; // U
    }
    const cv::Mat reference = referenceBgr(QVideoFrameFormat::Format_NV21, 64, 32, flatCompact);
    // Qt and OpenCV round differently; a swapped chroma order would be off by far more.
    EXPECT_LE(maxDifference(result, reference), 4.0);
}

TEST(ImageConverter, OddSizedYuvFramesStillConvert)
{
    // The library rejects odd sizes for subsampled chroma and throws; the converter must not.
    for (PF format : {QVideoFrameFormat::Format_NV12, QVideoFrameFormat::Format_YUV420P}) {
        SCOPED_TRACE(int(format));
        QVideoFrame frame(QVideoFrameFormat(QSize(41, 25), format));
        ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
        // The loop follows the frame's own plane count and sizes, because planesOf() would round
        // 41 / 2 down to 20 and miss the last chroma column.
        for (int p = 0; p < frame.planeCount(); ++p)
            std::memset(frame.bits(p), p == 0 ? 120 : 128, size_t(frame.mappedBytes(p)));
        frame.unmap();

        cv::Mat result;
        ASSERT_NO_THROW(result = ImageConverter::videoFrameToMat(frame));
        ASSERT_EQ(result.type(), CV_8UC3);
        ASSERT_EQ(result.size(), cv::Size(41, 25));
        // Neutral chroma: a grey picture, not garbage.
        const cv::Scalar mean = cv::mean(result);
        EXPECT_NEAR(mean[0], mean[2], 3.0);
        EXPECT_NEAR(mean[1], mean[2], 3.0);
        // Luma 120 becomes about 121 when read as video range, (120 - 16) * 255 / 219, and stays
        // 120 as full range; the window accepts both.
        EXPECT_GT(mean[1], 90.0);
        EXPECT_LT(mean[1], 140.0);
    }
}

TEST(ImageConverter, UnusableInputsGiveEmptyResults)
{
    EXPECT_TRUE(ImageConverter::videoFrameToMat(QVideoFrame()).empty());
    EXPECT_TRUE(ImageConverter::qImageToMat(QImage()).empty());
    EXPECT_TRUE(ImageConverter::matToQImage(cv::Mat()).isNull());
}

TEST(ImageConverter, UnsupportedMatrixTypeWarnsAndGivesNullImage)
{
    // The capture has to exist before the conversion runs, or the warning would not be collected.
    test::MessageCapture capture;
    const QImage image = ImageConverter::matToQImage(cv::Mat(4, 4, CV_32FC1, cv::Scalar(0.5)));
    EXPECT_TRUE(image.isNull());
    const QStringList warnings = capture.texts(QtWarningMsg);
    // This must stop the test on a mismatch, since front() on an empty list is undefined. The 5 in
    // the expected text is the numeric value of CV_32FC1.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.front(), QStringLiteral("[ImageConverter] 不支持的 cv::Mat 类型: 5"));
}

TEST(ImageConverter, BgrRoundTripIsByteExact)
{
    // 37 columns: QImage pads its rows to four bytes, the matrix does not.
    cv::Mat source(23, 37, CV_8UC3);
    cv::randu(source, 0, 256);

    QImage image = ImageConverter::matToQImage(source);
    ASSERT_EQ(image.format(), QImage::Format_BGR888);
    // The matrix is indexed by row then column, the image by x then y, so (5, 7) and (7, 5) are
    // the same pixel. `px` is a copy and keeps its value when the matrix is cleared below.
    const cv::Vec3b px = source.at<cv::Vec3b>(5, 7);
    EXPECT_EQ(image.pixelColor(7, 5), QColor(px[2], px[1], px[0]));

    // The clone is essential: the later qImageToMat() calls use the same size and reuse the
    // thread's buffer, so without it `back` would be compared with itself.
    const cv::Mat back = ImageConverter::qImageToMat(image).clone();
    ASSERT_EQ(back.type(), CV_8UC3);
    EXPECT_EQ(maxDifference(back, source), 0.0);

    // The image owns its pixels: later changes of the matrix do not reach it.
    source.setTo(cv::Scalar(0, 0, 0));
    EXPECT_EQ(image.pixelColor(7, 5), QColor(px[2], px[1], px[0]));

    // RGB888 and formats with alpha arrive in BGR order too.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(maxDifference(ImageConverter::qImageToMat(rgb), back), 0.0);
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(maxDifference(ImageConverter::qImageToMat(argb), back), 0.0);
}

TEST(ImageConverter, FourAndOneChannelMatricesKeepTheirColours)
{
    const cv::Mat bgra(3, 5, CV_8UC4, cv::Scalar(10, 20, 30, 200));
    const QImage rgba = ImageConverter::matToQImage(bgra);
    ASSERT_EQ(rgba.format(), QImage::Format_RGBA8888);
    // The scalar is in blue, green, red, alpha order, so red is 30 and blue is 10; alpha 200 must
    // survive as well.
    EXPECT_EQ(rgba.pixelColor(4, 2), QColor(30, 20, 10, 200));

    const cv::Mat grey(3, 5, CV_8UC1, cv::Scalar(77));
    const QImage g = ImageConverter::matToQImage(grey);
    ASSERT_EQ(g.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(qGray(g.pixel(4, 2)), 77);
}

QImage filledImage(int w, int h, const QColor &colour)
{
    QImage image(w, h, QImage::Format_BGR888);
    image.fill(colour);
    return image;
}

// QColor is built as red, green, blue, while the matrices hold blue first.
cv::Vec3b bgrOf(const QColor &c)
{
    return cv::Vec3b(uchar(c.blue()), uchar(c.green()), uchar(c.red()));
}

TEST(ImageConverter, ResultsShareTheThreadBufferUntilTheSizeChanges)
{
    const QColor first(200, 10, 10), second(10, 200, 10), third(10, 10, 200);

    const cv::Mat a = ImageConverter::qImageToMat(filledImage(16, 8, first));
    // Taken before the second conversion, which overwrites the pixels that `a` refers to.
    const cv::Mat kept = a.clone();
    const cv::Mat b = ImageConverter::qImageToMat(filledImage(16, 8, second));
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.at<cv::Vec3b>(3, 3), bgrOf(second));
    EXPECT_EQ(kept.at<cv::Vec3b>(3, 3), bgrOf(first));

    // A width of 20 instead of 16 needs a new buffer. `a` and `b` still hold references to the old
    // one, so its pixels stay readable and unchanged.
    const cv::Mat c = ImageConverter::qImageToMat(filledImage(20, 8, third));
    EXPECT_NE(c.data, b.data);
    EXPECT_EQ(b.at<cv::Vec3b>(3, 3), bgrOf(second));
    EXPECT_EQ(c.at<cv::Vec3b>(3, 3), bgrOf(third));

    // The same holds for camera frames.
    std::vector<uchar> compact;
    // Different seeds give the two frames different pixels, yet equal sizes must still yield the
    // same buffer.
    const cv::Mat f1 = ImageConverter::videoFrameToMat(makeFrame(QVideoFrameFormat::Format_NV12, 32, 16, compact, 1));
    const cv::Mat f2 = ImageConverter::videoFrameToMat(makeFrame(QVideoFrameFormat::Format_NV12, 32, 16, compact, 2));
    EXPECT_EQ(f1.data, f2.data);
}

TEST(ImageConverter, ThreadsDoNotShareBuffers)
{
    const QColor mine(200, 10, 10), theirs(10, 200, 10);
    const cv::Mat result = ImageConverter::qImageToMat(filledImage(16, 8, mine));
    cv::Mat other;
    std::thread worker([&] { other = ImageConverter::qImageToMat(filledImage(16, 8, theirs)); });
    // Joining first makes the worker's write to `other` visible here without a race. Both matrices
    // are alive at this point, so different addresses prove separate buffers.
    worker.join();
    EXPECT_NE(result.data, other.data);
    EXPECT_EQ(result.at<cv::Vec3b>(2, 2), bgrOf(mine));
    // The worker's buffer went with its thread; the header it handed out still holds the pixels.
    EXPECT_EQ(other.at<cv::Vec3b>(2, 2), bgrOf(theirs));
}

} // namespace
