// Camera frames that are not BT.601 video range, and frames of odd size, converted with the
// matrix and range the frame declares.
#include "portraitprocessor/FrameColour.h"
#include "portraitprocessor/ImageConverter.h"
#include "support/MatAllocationCounter.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using PF = QVideoFrameFormat::PixelFormat;

// False means BT.601 and video range. The case tables below fill this by position, so the order of
// the two flags must stay.
struct Coding {
    bool bt709;
    bool fullRange;
};

// Textbook YUV to RGB from the luma weights, in double precision.
cv::Vec3b decoded(int Y, int U, int V, Coding c)
{
    const double kr = c.bt709 ? 0.2126 : 0.299;
    const double kb = c.bt709 ? 0.0722 : 0.114;
    // Video range maps luma 16 to 0 and 235 to 1, and chroma spans 224 codes around 128; full
    // range divides by 255 in both.
    const double y = c.fullRange ? Y / 255.0 : (Y - 16) / 219.0;
    const double pb = (U - 128) / (c.fullRange ? 255.0 : 224.0);
    const double pr = (V - 128) / (c.fullRange ? 255.0 : 224.0);
    const double r = y + 2 * (1 - kr) * pr;
    const double b = y + 2 * (1 - kb) * pb;
    // Green is what remains of the luma sum y = kr * r + kg * g + kb * b. It needs r and b before
    // clamping: limiting them first would shift green for colours outside the RGB cube.
    const double g = (y - kr * r - kb * b) / (1 - kr - kb);
    // Random codes often land outside 0..1, so the clamp comes before the cast; without it 1.1
    // would become 281 and wrap to 25.
    auto to8 = [](double v) { return uchar(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    // OpenCV's channel order, blue first, to compare directly with the converter's result.
    return cv::Vec3b(to8(b), to8(g), to8(r));
}

QVideoFrameFormat formatOf(PF pixelFormat, int w, int h, Coding c)
{
    QVideoFrameFormat format(QSize(w, h), pixelFormat);
    format.setColorSpace(c.bt709 ? QVideoFrameFormat::ColorSpace_BT709 : QVideoFrameFormat::ColorSpace_BT601);
    format.setColorRange(c.fullRange ? QVideoFrameFormat::ColorRange_Full : QVideoFrameFormat::ColorRange_Video);
    return format;
}

// Y, U, V of pixel (x, y) of an even-sized frame as it lies in the mapped planes.
struct Sample {
    int Y, U, V;
};

// The frame must be mapped for reading. Halving x and y with integer division gives each pixel the
// chroma sample of its own block, without interpolation between neighbours.
Sample sampleAt(const QVideoFrame &m, int x, int y)
{
    switch (m.pixelFormat()) {
    case QVideoFrameFormat::Format_NV12: {
        // Halving and doubling again lands on the U byte of the pair: x = 5 gives offset 4, with V
        // at 5.
        const uchar *uv = m.bits(1) + (y / 2) * m.bytesPerLine(1) + (x / 2) * 2;
        return {m.bits(0)[y * m.bytesPerLine(0) + x], uv[0], uv[1]};
    }
    case QVideoFrameFormat::Format_YUV420P:
        return {m.bits(0)[y * m.bytesPerLine(0) + x], m.bits(1)[(y / 2) * m.bytesPerLine(1) + x / 2],
                m.bits(2)[(y / 2) * m.bytesPerLine(2) + x / 2]};
    case QVideoFrameFormat::Format_YUYV: {
        // Four bytes carry two pixels. For x = 5 the group starts at byte 8 of the row and the odd
        // pixel takes its second luma, p[2]; both pixels share p[1] and p[3].
        const uchar *p = m.bits(0) + y * m.bytesPerLine(0) + (x / 2) * 4;
        return {p[(x & 1) ? 2 : 0], p[1], p[3]};
    }
    default: { // UYVY
        const uchar *p = m.bits(0) + y * m.bytesPerLine(0) + (x / 2) * 4;
        return {p[(x & 1) ? 3 : 1], p[0], p[2]};
    }
    }
}

struct NoiseCase {
    const char *name;
    PF format;
    Coding coding;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const NoiseCase &c, std::ostream *os) { *os << c.name; }

class EveryPixel : public testing::TestWithParam<NoiseCase> {};

// Noise rather than flat patches: a converter that puts a pixel or a chroma sample in the wrong
// place within its wide loop shows here.
TEST_P(EveryPixel, MatchesTheTextbookConversionWithinOneLevel)
{
    const NoiseCase &c = GetParam();
    // Three wide-loop blocks and a tail of six, with padded rows.
    const int w = 102;
    // Even, so that each chroma row of the 4:2:0 layouts serves two full luma rows and sampleAt
    // holds for the last one.
    const int h = 6;
    QVideoFrame frame(formatOf(c.format, w, h, c.coding));
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    // A fixed seed, so a failing pixel fails again on the next run.
    cv::RNG rng(11);
    // The mapped bytes include the padding at the row ends. It gets noise as well, so a converter
    // that steps by the width instead of the row length reads wrong values.
    for (int p = 0; p < frame.planeCount(); ++p)
        for (int i = 0; i < frame.mappedBytes(p); ++i)
            frame.bits(p)[i] = uchar(rng.uniform(0, 256));
    // The write mapping has to end before the frame can be mapped again for reading.
    frame.unmap();

    const cv::Mat result = ImageConverter::videoFrameToMat(frame);
    ASSERT_EQ(result.type(), CV_8UC3);
    ASSERT_EQ(result.size(), cv::Size(w, h));

    // A copied QVideoFrame shares the buffer, so the codes are read back from the very memory the
    // converter was given.
    QVideoFrame mapped(frame);
    ASSERT_TRUE(mapped.map(QVideoFrame::ReadOnly));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Sample s = sampleAt(mapped, x, y);
            const cv::Vec3b want = decoded(s.Y, s.U, s.V, c.coding);
            const cv::Vec3b got = result.at<cv::Vec3b>(y, x);
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_LE(std::abs(int(got[ch]) - int(want[ch])), 1) << "pixel (" << x << ", " << y << ") channel " << ch;
        }
    }
    mapped.unmap();
}

std::vector<NoiseCase> noiseCases()
{
    static std::vector<std::string> names;
    // The cases keep c_str() pointers into these strings, so the strings must outlive the call and
    // must not move. The static keeps them alive, and room for 16 covers the 4 layouts times 3
    // codings = 12 names without a reallocation. More cases than the reserve would leave earlier
    // pointers dangling.
    names.reserve(16);
    std::vector<NoiseCase> cases;
    const std::pair<const char *, PF> layouts[] = {{"Nv12", QVideoFrameFormat::Format_NV12},
                                                   {"I420", QVideoFrameFormat::Format_YUV420P},
                                                   {"Yuyv", QVideoFrameFormat::Format_YUYV},
                                                   {"Uyvy", QVideoFrameFormat::Format_UYVY}};
    for (const auto &layout : layouts) {
        // BT.601 video range is the combination left out here; OddSize has it for NV12.
        for (Coding coding : {Coding{false, true}, Coding{true, false}, Coding{true, true}}) {
            names.push_back(std::string(layout.first) + (coding.bt709 ? "Bt709" : "Bt601")
                            + (coding.fullRange ? "Full" : "Video"));
            cases.push_back({names.back().c_str(), layout.second, coding});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryPixel, testing::ValuesIn(noiseCases()),
                         [](const testing::TestParamInfo<NoiseCase> &info) { return std::string(info.param.name); });

struct OddCase {
    const char *name;
    PF format;
    Coding coding;
};

void PrintTo(const OddCase &c, std::ostream *os) { *os << c.name; }

class OddSize : public testing::TestWithParam<OddCase> {};

// Odd sizes leave a last column and row without a chroma pair of their own; they still take the
// frame's matrix and range, up to the last pixel.
TEST_P(OddSize, KeepsTheFramesMatrixAndRangeToTheLastPixel)
{
    const OddCase &c = GetParam();
    // One flat colour, so the expected value does not depend on which chroma neighbour the last
    // column or row borrows. In BT.601 full range red comes to 1.10 and clamps to 255, while blue
    // comes to 0.303, which is 77.
    const int Y = 180, U = 70, V = 200;
    QVideoFrame frame(formatOf(c.format, 41, 25, c.coding));
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    if (c.format == QVideoFrameFormat::Format_NV12) {
        std::memset(frame.bits(0), Y, size_t(frame.mappedBytes(0)));
        // The bound keeps the V write inside the plane even if its byte count is odd.
        for (int i = 0; i + 1 < frame.mappedBytes(1); i += 2) {
            frame.bits(1)[i] = uchar(U);
            frame.bits(1)[i + 1] = uchar(V);
        }
    } else if (c.format == QVideoFrameFormat::Format_YUV420P) {
        std::memset(frame.bits(0), Y, size_t(frame.mappedBytes(0)));
        std::memset(frame.bits(1), U, size_t(frame.mappedBytes(1)));
        std::memset(frame.bits(2), V, size_t(frame.mappedBytes(2)));
    } else {
        const bool yuyv = c.format == QVideoFrameFormat::Format_YUYV;
        // The groups run on from row to row and through any padding, which puts luma and chroma in
        // the right places as long as the row length is a multiple of four.
        for (int i = 0; i + 3 < frame.mappedBytes(0); i += 4) {
            uchar *p = frame.bits(0) + i;
            p[0] = uchar(yuyv ? Y : U);
            p[1] = uchar(yuyv ? U : Y);
            p[2] = uchar(yuyv ? Y : V);
            p[3] = uchar(yuyv ? V : Y);
        }
    }
    frame.unmap();

    const cv::Mat result = ImageConverter::videoFrameToMat(frame);
    ASSERT_EQ(result.type(), CV_8UC3);
    ASSERT_EQ(result.size(), cv::Size(41, 25));
    const cv::Vec3b want = decoded(Y, U, V, c.coding);
    // The first pixel, the centre and the three corners that lie in the last column, the last row
    // or both; (40, 24) is the last pixel of 41x25.
    for (cv::Point at : {cv::Point(0, 0), cv::Point(20, 12), cv::Point(40, 0), cv::Point(0, 24), cv::Point(40, 24)}) {
        const cv::Vec3b got = result.at<cv::Vec3b>(at);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(got[ch], want[ch], 1) << "pixel (" << at.x << ", " << at.y << ") channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OddSize,
    testing::Values(OddCase{"Nv12Bt601Video", QVideoFrameFormat::Format_NV12, {false, false}},
                    OddCase{"Nv12Bt709Full", QVideoFrameFormat::Format_NV12, {true, true}},
                    OddCase{"I420Bt601Full", QVideoFrameFormat::Format_YUV420P, {false, true}},
                    OddCase{"I420Bt709Video", QVideoFrameFormat::Format_YUV420P, {true, false}},
                    OddCase{"YuyvBt709Video", QVideoFrameFormat::Format_YUYV, {true, false}},
                    OddCase{"UyvyBt601Full", QVideoFrameFormat::Format_UYVY, {false, true}}),
    [](const testing::TestParamInfo<OddCase> &info) { return std::string(info.param.name); });

TEST(FrameColourConversion, ASteadyStreamAllocatesNothing)
{
    QVideoFrame frame(formatOf(QVideoFrameFormat::Format_NV12, 1280, 720, {true, false}));
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    std::memset(frame.bits(0), 100, size_t(frame.mappedBytes(0)));
    std::memset(frame.bits(1), 140, size_t(frame.mappedBytes(1)));
    frame.unmap();
    test::MatAllocationCounter &allocations = test::matAllocations();
    // The counters are cleared after this call, so its allocations do not count. The loop must
    // stay on the same thread to find that buffer warm.
    ASSERT_FALSE(ImageConverter::videoFrameToMat(frame).empty()); // warms the thread's buffer
    allocations.planes = 0;
    allocations.lines = 0;
    // Each result is released at the end of its statement, so no earlier picture is still held
    // when the next conversion starts.
    for (int i = 0; i < 5; ++i)
        ASSERT_FALSE(ImageConverter::videoFrameToMat(frame).empty());
    EXPECT_EQ(allocations.planes.load(), 0);
    EXPECT_EQ(allocations.lines.load(), 0);
}

} // namespace
