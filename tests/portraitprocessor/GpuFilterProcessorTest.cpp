/*
 * Drives GpuFilterProcessor through its two entries, apply, which replaces a QImage in place, and
 * applyFrame, which reads a QVideoFrame into a separate image, and checks pixels, refusals and log
 * lines. Once buffers for a size exist, a call returns the picture of the call before. A case
 * therefore looks at the first picture of a new processor or size, or draws the same input twice
 * before comparing. Effects are set in the fixture's params and a colour table travels beside them
 * as a bare pointer. ColorFilter serves as the CPU reference for tables.
 */
#include "CubeWriter.h"
#include "LevelPicture.h"
#include "portraitprocessor/ColorFilter.h"
#include "portraitprocessor/GpuFilterProcessor.h"

#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The path needs a 3.3 core context; where the X server or driver cannot give one, the cases
// say so and skip instead of failing on something the code cannot change.
class GpuFilterTest : public testing::Test {
protected:
    void SetUp() override
    {
        QSurfaceFormat format;
        format.setProfile(QSurfaceFormat::CoreProfile);
        format.setVersion(3, 3);
        QOpenGLContext probe;
        probe.setFormat(format);
        // A driver may create a context of a lower version than asked for, so the version obtained
        // is compared too. The pair compares the major number first: 4.0 passes, 3.2 does not. A
        // skip here leaves SetUp at once and the test body does not run.
        if (!probe.create() || probe.format().version() < qMakePair(3, 3))
            GTEST_SKIP() << "no OpenGL 3.3 core context on this display (is the X server running with GLX?)";
        // Comes after the probe because it draws, and so needs a working context itself.
        resetPerfLineCounts();
    }
    void TearDown() override { qunsetenv("CAMERA_PERF"); }

    // The cap on perf lines counts per process; a case run after others in the same process must
    // start from none. A call with logging off starts each entry's count again.
    static void resetPerfLineCounts()
    {
        // The variable has to be unset before both calls below, as the count starts again only in
        // a call with logging off. Each entry keeps its own count, hence one call of each. A
        // failed assertion leaves this helper, and as a fatal failure in SetUp it also keeps the
        // test body from running.
        qunsetenv("CAMERA_PERF");
        GpuFilterProcessor gpu;
        GpuFilterParams plain;
        QImage image(8, 8, QImage::Format_RGBA8888);
        image.fill(Qt::gray);
        ASSERT_TRUE(gpu.apply(image, plain, nullptr));
        QVideoFrame frame(QVideoFrameFormat(QSize(8, 8), QVideoFrameFormat::Format_BGRA8888));
        ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
        std::memset(frame.bits(0), 0x80, size_t(frame.mappedBytes(0)));
        frame.unmap();
        QImage out;
        ASSERT_TRUE(gpu.applyFrame(frame, plain, nullptr, out));
    }

    // New for each test, since GoogleTest builds a fixture per test. Untouched, it lets a picture
    // through with its colours unchanged, which the cases on order, lag and format rely on.
    GpuFilterParams params;
};

QImage solid(int w, int h, QColor c, QImage::Format format = QImage::Format_RGBA8888)
{
    QImage image(w, h, format);
    image.fill(c);
    return image;
}

// The tolerance is in 8-bit levels and leaves room for rounding on the way through the GPU. Alpha
// is not compared.
void expectColour(const QImage &image, int x, int y, QColor want, int tolerance = 2)
{
    const QColor got = image.pixelColor(x, y);
    EXPECT_NEAR(got.red(), want.red(), tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(got.green(), want.green(), tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(got.blue(), want.blue(), tolerance) << "at " << x << "," << y;
}

// Every entry is the same colour, so a lookup gives that colour whatever the input pixel is and
// however the entries are ordered or interpolated.
std::vector<float> constantTable(int size, float r, float g, float b)
{
    // Starting with size_t keeps the whole product in that type; size 256 comes to 50,331,648
    // floats, about 200 MB.
    std::vector<float> table(size_t(size) * size * size * 3);
    for (size_t i = 0; i < table.size(); i += 3) {
        table[i] = r;
        table[i + 1] = g;
        table[i + 2] = b;
    }
    return table;
}

TEST_F(GpuFilterTest, OutputLagsOneCallExceptRightAfterTheBuffersWereMade)
{
    GpuFilterProcessor gpu;
    QImage a = solid(64, 48, Qt::red);
    ASSERT_TRUE(gpu.apply(a, params, nullptr));
    ASSERT_EQ(a.size(), QSize(64, 48));
    ASSERT_EQ(a.format(), QImage::Format_RGBA8888);
    expectColour(a, 10, 10, Qt::red); // its own picture: nothing earlier of this size exists

    // Green is drawn now but red comes back; the green turns up in the next call, which draws
    // blue.
    QImage b = solid(64, 48, Qt::green);
    ASSERT_TRUE(gpu.apply(b, params, nullptr));
    expectColour(b, 10, 10, Qt::red);

    QImage c = solid(64, 48, Qt::blue);
    ASSERT_TRUE(gpu.apply(c, params, nullptr));
    expectColour(c, 10, 10, Qt::green);

    // A new size makes new buffers: the first call at that size returns its own picture.
    QImage d = solid(40, 30, Qt::yellow);
    ASSERT_TRUE(gpu.apply(d, params, nullptr));
    ASSERT_EQ(d.size(), QSize(40, 30));
    expectColour(d, 5, 5, Qt::yellow);

    QImage e = solid(40, 30, Qt::cyan);
    ASSERT_TRUE(gpu.apply(e, params, nullptr));
    expectColour(e, 5, 5, Qt::yellow);

    // Turned on its side the frame needs no more bytes, but the buffers hold the old shape.
    QImage f = solid(30, 40, Qt::magenta);
    // 40x30 and 30x40 both take 4800 bytes. Buffers kept on the byte count alone would return the
    // cyan picture drawn just before.
    ASSERT_TRUE(gpu.apply(f, params, nullptr));
    ASSERT_EQ(f.size(), QSize(30, 40));
    expectColour(f, 5, 5, Qt::magenta);
}

TEST_F(GpuFilterTest, KeepsRowOrderAndColumnOrder)
{
    GpuFilterProcessor gpu;
    QImage image = solid(50, 40, Qt::blue);
    // Red fills just the top left quarter. A vertical flip would move it to the point checked at
    // (2, 35), a mirrored row to the one at (45, 2).
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 25; ++x)
            image.setPixelColor(x, y, Qt::red);
    ASSERT_TRUE(gpu.apply(image, params, nullptr));
    expectColour(image, 2, 2, Qt::red);
    expectColour(image, 45, 2, Qt::blue);
    expectColour(image, 2, 35, Qt::blue);
}

struct ColourCase {
    const char *name;
    int preset;
    float presetIntensity;
    float whiten;
    QColor input;
    QColor expected;
};

void PrintTo(const ColourCase &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second testing::Test
// base beside the one from GpuFilterTest.
class GpuFilterColourTest : public GpuFilterTest, public testing::WithParamInterface<ColourCase> {};

// Expected values worked out by hand from the looks' formulas on 0..255.
INSTANTIATE_TEST_SUITE_P(
    Looks, GpuFilterColourTest,
    testing::Values(ColourCase{"nothing", 0, 1.0f, 0.0f, QColor(200, 100, 50), QColor(200, 100, 50)},
                    ColourCase{"warm", 1, 1.0f, 0.0f, QColor(200, 100, 50), QColor(212, 100, 47)},
                    ColourCase{"cool", 2, 1.0f, 0.0f, QColor(200, 100, 50), QColor(188, 100, 53)},
                    ColourCase{"blackWhiteIsLuma", 3, 1.0f, 0.0f, QColor(200, 100, 50), QColor(124, 124, 124)},
                    ColourCase{"blackWhiteHalfWay", 3, 0.5f, 0.0f, QColor(200, 100, 50), QColor(162, 112, 87)},
                    ColourCase{"faded", 7, 1.0f, 0.0f, QColor(200, 100, 50), QColor(171, 93, 54)},
                    ColourCase{"unknownLookLeavesColour", 9, 1.0f, 0.0f, QColor(200, 100, 50),
                               QColor(200, 100, 50)},
                    ColourCase{"tinyIntensityIsOff", 3, 0.0005f, 0.0f, QColor(200, 100, 50),
                               QColor(200, 100, 50)},
                    ColourCase{"whiteningOfBrightGrey", 0, 0.0f, 1.0f, QColor(200, 200, 200),
                               QColor(221, 217, 215)},
                    ColourCase{"whiteningSparesDarkTones", 0, 0.0f, 1.0f, QColor(30, 30, 30), QColor(30, 30, 30)}),
    [](const testing::TestParamInfo<ColourCase> &info) { return std::string(info.param.name); });

// One draw is enough, because the first call of a new processor returns its own picture. For black
// and white, 0.299 * 200 + 0.587 * 100 + 0.114 * 50 = 124.2, so each channel is 124; at half
// intensity red is (200 + 124.2) / 2 = 162.
TEST_P(GpuFilterColourTest, GivesTheLooksColour)
{
    const ColourCase &c = GetParam();
    params.preset = c.preset;
    params.presetIntensity = c.presetIntensity;
    params.whiten = c.whiten;
    GpuFilterProcessor gpu;
    QImage image = solid(16, 16, c.input);
    ASSERT_TRUE(gpu.apply(image, params, nullptr));
    expectColour(image, 8, 8, c.expected);
}

TEST_F(GpuFilterTest, SmoothingBlursAcrossEdgesAndLeavesFlatAreas)
{
    // Dark left half, bright right half: near the edge the wide kernel mixes both.
    QImage image = solid(128, 32, QColor(40, 40, 40));
    // The edge lies between columns 63 and 64.
    for (int y = 0; y < 32; ++y)
        for (int x = 64; x < 128; ++x)
            image.setPixelColor(x, y, QColor(220, 220, 220));
    params.smooth = 1.0f;
    GpuFilterProcessor gpu;
    ASSERT_TRUE(gpu.apply(image, params, nullptr));
    const int nearEdge = image.pixelColor(60, 16).red();
    // Column 60 is four pixels inside the dark half, so it would still read 40 without smoothing.
    // The bounds ask for a clear mix without fixing the exact shape of the kernel.
    EXPECT_GT(nearEdge, 80);
    EXPECT_LT(nearEdge, 180);
    // Both points are about 60 columns from the edge, beyond the kernel's reach, and close to the
    // picture's border. They would also show a border treatment that mixes in some other colour.
    expectColour(image, 5, 16, QColor(40, 40, 40));
    expectColour(image, 124, 16, QColor(220, 220, 220));
}

TEST_F(GpuFilterTest, TableOutsideTheSupportedSizesFailsSoTheCpuRendersIt)
{
    GpuFilterProcessor gpu;
    params.lutSize = 300;
    params.lutIntensity = 1.0f;
    params.lutVersion = 1;
    const float unused[3] = {0.f, 0.f, 0.f}; // never read: the size is refused first
    QImage image = solid(16, 16, Qt::red);
    // The pointer is not null, so the refusal can only come from the size. Reading a table of size
    // 300 from these three floats would run far past their end.
    EXPECT_FALSE(gpu.apply(image, params, unused));
    // A refused call must leave format and pixels as they were, since the caller goes on to render
    // this same image on the CPU.
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    expectColour(image, 1, 1, Qt::red);

    // A wanted table without data cannot be drawn either.
    params.lutSize = 2;
    EXPECT_FALSE(gpu.apply(image, params, nullptr));

    // Once the table is gone the same processor filters again.
    params.lutSize = 0;
    // Size 0 alone switches the table off; the intensity and version set above stay in params and
    // do not matter.
    EXPECT_TRUE(gpu.apply(image, params, nullptr));
}

TEST_F(GpuFilterTest, TablesAtBothEndsOfTheRangeAreUploaded)
{
    for (int size : {2, 256}) {
        SCOPED_TRACE(size);
        // A new processor for each size: both tables carry version 7, and a processor that already
        // holds a version keeps its texture. It also makes the single call below return its own
        // picture.
        GpuFilterProcessor gpu;
        const std::vector<float> table = constantTable(size, 0.2f, 0.4f, 0.6f);
        params.lutSize = size;
        params.lutIntensity = 1.0f;
        params.lutVersion = 7;
        QImage image = solid(16, 16, QColor(200, 30, 90));
        ASSERT_TRUE(gpu.apply(image, params, table.data()));
        // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153. The input differs from this in each
        // channel, so a table that was not applied shows.
        expectColour(image, 8, 8, QColor(51, 102, 153));
    }
}

TEST_F(GpuFilterTest, TableIsUploadedAgainOnlyForANewVersion)
{
    GpuFilterProcessor gpu;
    const std::vector<float> first = constantTable(4, 0.2f, 0.4f, 0.6f);
    const std::vector<float> second = constantTable(4, 0.8f, 0.1f, 0.3f);
    params.lutSize = 4;
    params.lutIntensity = 1.0f;
    params.lutVersion = 1;
    const QImage input = solid(16, 16, QColor(128, 128, 128));

    QImage image = input;
    ASSERT_TRUE(gpu.apply(image, params, first.data()));
    expectColour(image, 8, 8, QColor(51, 102, 153));

    // The output lags one call: the second of two calls returns the picture drawn by the first
    // with these params and this pointer.
    const auto drawnWith = [&](const float *table) {
        // apply overwrites the image it is given, so each of the two calls starts from a copy of
        // the input. Feeding the first result back in would apply the look to the wrong picture.
        QImage out = input;
        EXPECT_TRUE(gpu.apply(out, params, table));
        out = input;
        EXPECT_TRUE(gpu.apply(out, params, table));
        return out;
    };

    // Same version: what is in the texture stays, whatever the pointer holds now.
    expectColour(drawnWith(second.data()), 8, 8, QColor(51, 102, 153));

    params.lutVersion = 2;
    // The new version brings in the second table: 0.8 * 255 = 204, 0.1 * 255 = 25.5 and 0.3 * 255
    // = 76.5, the last two rounded up.
    expectColour(drawnWith(second.data()), 8, 8, QColor(204, 26, 77));

    // Half strength mixes towards the table.
    params.lutIntensity = 0.5f;
    // Halfway between the grey input and the table: (128 + 204) / 2 = 166, (128 + 25.5) / 2 =
    // 76.75 and (128 + 76.5) / 2 = 102.25. The version is unchanged, so the strength must take
    // effect without a new upload.
    expectColour(drawnWith(second.data()), 8, 8, QColor(166, 77, 102));
}

// Colours of a table made the way a colourist's look is: an S-curve per channel, a little of
// the other channels mixed in, warm shadows and cool highlights.
cv::Vec3f graded(float r, float g, float b)
{
    // Keeps 0, 0.5 and 1 in place and bends the rest: 0.25 becomes 0.156.
    const auto curve = [](float x) { return x * x * (3.0f - 2.0f * x); };
    const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
    const float warm = 0.06f * (1.0f - luma), cool = 0.05f * luma;
    const auto unit = [](float x) { return std::clamp(x, 0.0f, 1.0f); };
    // Black comes to (0.06, 0.02, 0) and white to (0.95, 0.97, 1). The three channels follow
    // different formulas, so a swapped channel or table axis cannot go unnoticed as it could with
    // a symmetric look.
    return cv::Vec3f(unit(0.8f * curve(r) + 0.15f * g + warm), unit(0.85f * curve(g) + 0.1f * b + 0.02f),
                     unit(0.75f * curve(b) + 0.2f * r * g + cool));
}

// A log-encoded look: most of the upper cube goes to white, so the table is read through gamma.
cv::Vec3f logLike(float r, float g, float b)
{
    // The curve reaches 1 at about x = 0.23. In a table of 17 the first values along an axis are 0
    // and 0.82, and from the fifth on, at 4/16, they are all 1. The steep first step makes any
    // difference in how the two paths interpolate easy to see.
    const auto lift = [](float x) { return std::min(1.0f, 1.25f * std::pow(x, 0.15f)); };
    return cv::Vec3f(lift(r), lift(g), lift(b));
}

struct TableCase {
    const char *name;
    int size;
    cube::Mapping mapping;
    // Set when the mapping returns its input; the result is then also compared with the untouched
    // picture, so an error shared by both paths cannot hide.
    bool identity;
};

void PrintTo(const TableCase &c, std::ostream *os)
{
    *os << c.name;
}

QImage rgbaOf(const cv::Mat &bgr)
{
    QImage image(bgr.cols, bgr.rows, QImage::Format_RGBA8888);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            uchar *out = image.scanLine(y) + 4 * x;
            // Red and blue trade places here, whereas bgraFrameOf keeps the order of the Mat. The
            // two entries thus receive the same colours in different layouts.
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            out[3] = 255;
        }
    return image;
}

QVideoFrame bgraFrameOf(const cv::Mat &bgr)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(bgr.cols, bgr.rows), QVideoFrameFormat::Format_BGRA8888));
    // An invalid frame stands for a failed mapping, so the caller has to check isValid before
    // using it.
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            // Rows are stepped by the mapped row length, which may be larger than 4 * width.
            uchar *out = frame.bits(0) + y * frame.bytesPerLine(0) + 4 * x;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = 255;
        }
    frame.unmap();
    return frame;
}

// The largest difference of any channel, and where it is, between an RGBA image and a BGR picture.
struct Worst {
    int levels = 0;
    int x = 0, y = 0;
};

// Both pictures must have the same size, which the caller asserts first, as the loops follow the
// Mat's size and index the image without a check.
Worst worstDifference(const QImage &rgba, const cv::Mat &bgr)
{
    Worst worst;
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            const uchar *q = rgba.constScanLine(y) + 4 * x;
            // The bytes are promoted to int before the subtraction, so negative differences
            // survive until abs. The indices cross over because one side starts with red and the
            // other with blue.
            const int d = std::max({std::abs(q[0] - p[2]), std::abs(q[1] - p[1]), std::abs(q[2] - p[0])});
            // The strict comparison keeps the first place in row order among equal differences.
            // Identical pictures give 0 levels at 0,0.
            if (d > worst.levels)
                worst = {d, x, y};
        }
    return worst;
}

std::ostream &operator<<(std::ostream &os, const Worst &w)
{
    return os << w.levels << " levels at " << w.x << "," << w.y;
}

class TableOnBothPaths : public GpuFilterTest, public testing::WithParamInterface<TableCase> {
protected:
    // The directory and the table file in it are removed with the fixture, so the cases cannot
    // read each other's files.
    QTemporaryDir dir;
};

// The look must not change when another effect moves the picture from the OpenGL path to the CPU
// stage or back: both read the table the same way, entry by entry, between the entries.
TEST_P(TableOnBothPaths, AgreeWithTheCpuStageAndKeepIdentityTablesTrue)
{
    const TableCase &c = GetParam();
    ColorFilter filter;
    filter.lutIntensity = 1.0f;
    ASSERT_TRUE(filter.loadLut(cube::write(dir.path(), QStringLiteral("look.cube"), cube::table(c.size, c.mapping))));
    std::vector<cv::Vec3f> table;
    // The GPU path gets the entries the CPU reader holds after loading, not the mapping's own
    // values. The text's rounding to six decimals is therefore the same on both sides.
    filter.copyLut(table);
    params.lutSize = filter.lutSize;
    params.lutVersion = int(filter.lutVersion);
    // The gamma found by the reader has to travel with the table. Without it the two paths would
    // look up a log table at different places.
    params.lutGamma = filter.lutGamma;
    params.lutIntensity = filter.lutIntensity;

    const cv::Mat picture = levels::everyLevel();
    const cv::Mat cpu = filter.apply(picture, {}, true);
    if (c.identity) {
        EXPECT_LE(cv::norm(cpu, picture, cv::NORM_INF), 1.0) << "the CPU stage moved a level";
    }

    // Both entry points, each drawn twice: the output is one call behind.
    GpuFilterProcessor gpu;
    QImage fromImage;
    for (int i = 0; i < 2; ++i) {
        // Built anew in each round, because apply has put its output into the image.
        fromImage = rgbaOf(picture);
        // A Vec3f is three floats without padding, so the vector can be passed as a flat float
        // array. The vector must stay alive during the calls.
        ASSERT_TRUE(gpu.apply(fromImage, params, &table.front()[0]));
    }
    const QVideoFrame frame = bgraFrameOf(picture);
    ASSERT_TRUE(frame.isValid());
    QImage fromFrame;
    // The frame goes in twice as it is, since the output has an image of its own. By the second
    // call the result can no longer be the picture drawn last through apply.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(gpu.applyFrame(frame, params, &table.front()[0], fromFrame));

    for (const QImage *out : {&fromImage, &fromFrame}) {
        SCOPED_TRACE(out == &fromImage ? "image" : "frame");
        ASSERT_EQ(out->size(), QSize(picture.cols, picture.rows));
        // Two levels leave room for 8-bit rounding and for the limited precision of texture
        // filtering.
        EXPECT_LE(worstDifference(*out, cpu).levels, 2) << "from the CPU stage: " << worstDifference(*out, cpu);
        if (c.identity) {
            EXPECT_LE(worstDifference(*out, picture).levels, 2) << "from the picture: " << worstDifference(*out, picture);
        }
    }
}

// With 2, 17 or 33 entries per axis just the levels 0 and 255 fall on an entry; for 17 the entries
// are 255 / 16 = 15.94 levels apart. Nearly all pixels thus depend on interpolation, which is
// where two readers can differ.
INSTANTIATE_TEST_SUITE_P(Tables, TableOnBothPaths,
                         testing::Values(TableCase{"identity2", 2, cube::identity, true},
                                         TableCase{"identity17", 17, cube::identity, true},
                                         TableCase{"identity33", 33, cube::identity, true},
                                         TableCase{"graded17", 17, graded, false},
                                         TableCase{"graded33", 33, graded, false},
                                         TableCase{"logThroughGamma17", 17, logLike, false}),
                         [](const testing::TestParamInfo<TableCase> &info) { return std::string(info.param.name); });

// A plain TEST_F on a fixture with a parameter: no value is set here, so the body must not call
// GetParam and uses just the directory.
TEST_F(TableOnBothPaths, LogTableIsReadThroughGamma)
{
    // The last case above means what it says only when the reader takes the table for a log one.
    ColorFilter filter;
    ASSERT_TRUE(filter.loadLut(cube::write(dir.path(), QStringLiteral("log.cube"), cube::table(17, logLike))));
    EXPECT_FLOAT_EQ(filter.lutGamma, 0.45f);
}

TEST_F(GpuFilterTest, OtherFormatsComeBackAsRgbaAndThePerfLineSaysSo)
{
    // Set after SetUp, which clears the variable; TearDown clears it again, so logging does not
    // leak into the next case.
    qputenv("CAMERA_PERF", "1");
    test::MessageCapture capture;
    GpuFilterProcessor gpu;
    QImage image = solid(32, 24, QColor(10, 200, 30), QImage::Format_ARGB32);
    ASSERT_TRUE(gpu.apply(image, params, nullptr));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    expectColour(image, 3, 3, QColor(10, 200, 30));
    const auto lines = capture.matching(QStringLiteral("[Perf][GpuApply] "));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("isRgba=1"))) << lines[0].text.toStdString();
    // The line reports the format after the conversion to RGBA, not the ARGB32 handed in. The
    // space after the number ends the match, so that 1 is not found in 17.
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("fmtIn=%1 ").arg(int(QImage::Format_RGBA8888))));
    EXPECT_TRUE(lines[0].text.endsWith(QStringLiteral("size=32x24")));
    EXPECT_EQ(lines[0].type, QtDebugMsg);

    // Three-byte RGB goes up as it is.
    QImage rgb = solid(30, 20, QColor(90, 60, 210), QImage::Format_RGB888);
    // A row is 30 * 3 = 90 bytes, padded to 92 in a QImage. An upload that ignored the padding
    // would drift by two bytes a row, 38 by the last row. That is no whole number of pixels, so
    // the corner checked below would show channels out of order.
    ASSERT_TRUE(gpu.apply(rgb, params, nullptr));
    expectColour(rgb, 29, 19, QColor(90, 60, 210));
    const auto rgbLines = capture.matching(QStringLiteral("isRgba=0"));
    ASSERT_EQ(rgbLines.size(), 1u);
    EXPECT_TRUE(rgbLines[0].text.contains(QStringLiteral("fmtIn=%1 ").arg(int(QImage::Format_RGB888))));
}

TEST_F(GpuFilterTest, PerfLinesStopAtThirtyPerEntry)
{
    qputenv("CAMERA_PERF", "1");
    test::MessageCapture capture;
    GpuFilterProcessor gpu;
    for (int i = 0; i < 35; ++i) {
        // A new image each time, so the input is the same in all 35 rounds.
        QImage image = solid(8, 8, Qt::gray);
        ASSERT_TRUE(gpu.apply(image, params, nullptr));
    }
    EXPECT_EQ(capture.count(QStringLiteral("[Perf][GpuApply] ")), 30);
    // A call while logging is off starts the count again.
    for (const char *perf : {"0", "1"}) {
        // The call with 0 logs nothing and clears the count, and the one with 1 then logs a single
        // line: 30 + 1 = 31. Both go through the same processor, so the variable must take effect
        // after construction too.
        qputenv("CAMERA_PERF", perf);
        QImage image = solid(8, 8, Qt::gray);
        ASSERT_TRUE(gpu.apply(image, params, nullptr));
    }
    EXPECT_EQ(capture.count(QStringLiteral("[Perf][GpuApply] ")), 31);

    QVideoFrame frame(QVideoFrameFormat(QSize(8, 8), QVideoFrameFormat::Format_BGRA8888));
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    std::memset(frame.bits(0), 0x80, size_t(frame.mappedBytes(0)));
    frame.unmap();
    QImage out;
    for (int i = 0; i < 35; ++i)
        ASSERT_TRUE(gpu.applyFrame(frame, params, nullptr, out));
    // The image entry has already logged 31 lines by now; a full 30 here shows that the two
    // entries are counted apart.
    EXPECT_EQ(capture.count(QStringLiteral("[Perf][GpuApplyFrame] ")), 30);
    EXPECT_TRUE(capture.contains(QStringLiteral("pf=%1 size=8x8").arg(int(QVideoFrameFormat::Format_BGRA8888))));
}

TEST_F(GpuFilterTest, NoPerfLinesWhileLoggingIsOff)
{
    qputenv("CAMERA_PERF", "0");
    test::MessageCapture capture;
    GpuFilterProcessor gpu;
    QImage image = solid(8, 8, Qt::gray);
    ASSERT_TRUE(gpu.apply(image, params, nullptr));
    // The bare prefix matches the lines of either entry.
    EXPECT_EQ(capture.count(QStringLiteral("[Perf]")), 0);
}

// Pixels that differ per row and column, so a wrong row length or channel order shows.
QVideoFrame patternFrame(int w, int h, QVideoFrameFormat::PixelFormat format)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(w, h), format));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const bool bgr = format == QVideoFrameFormat::Format_BGRA8888 || format == QVideoFrameFormat::Format_BGRX8888;
    for (int y = 0; y < h; ++y) {
        uchar *row = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < w; ++x) {
            // At 37x21 red ends at 36 * 5 = 180 and green at 20 * 7 = 140, so nothing wraps and
            // the test can compute the colours without a cast. Red wraps from a width of 53 on,
            // green from a height of 38.
            const uchar r = uchar(x * 5), g = uchar(y * 7), b = uchar(100 + (x + y) % 50);
            row[4 * x + 0] = bgr ? b : r;
            row[4 * x + 1] = g;
            row[4 * x + 2] = bgr ? r : b;
            // Written for the X layouts as well, where the fourth byte carries no alpha.
            row[4 * x + 3] = 255;
        }
    }
    frame.unmap();
    return frame;
}

class GpuFilterFrameTest : public GpuFilterTest,
                           public testing::WithParamInterface<QVideoFrameFormat::PixelFormat> {};

INSTANTIATE_TEST_SUITE_P(Layouts, GpuFilterFrameTest,
                         testing::Values(QVideoFrameFormat::Format_BGRA8888, QVideoFrameFormat::Format_BGRX8888,
                                         QVideoFrameFormat::Format_RGBA8888,
                                         QVideoFrameFormat::Format_RGBX8888),
                         [](const testing::TestParamInfo<QVideoFrameFormat::PixelFormat> &info) {
                             // The names come from the position in the list above: two BGR
                             // layouts, then two RGB ones, each with A before X. A format added or
                             // moved there needs this line changed too.
                             return std::string(info.index < 2 ? "Bgr" : "Rgb") + (info.index % 2 ? "X" : "A");
                         });

TEST_P(GpuFilterFrameTest, FramesComeBackAsRgbaInTheirOwnOrder)
{
    GpuFilterProcessor gpu;
    // An odd width, so any padding of the frame's rows has to be honoured.
    const QVideoFrame frame = patternFrame(37, 21, GetParam());
    ASSERT_TRUE(frame.isValid());
    QImage out;
    ASSERT_TRUE(gpu.applyFrame(frame, params, nullptr, out));
    ASSERT_EQ(out.size(), QSize(37, 21));
    ASSERT_EQ(out.format(), QImage::Format_RGBA8888);
    // First, middle and last row and column. A wrong row length grows with y and shows at the
    // latest in row 20. No effect is on, so one level of tolerance is enough.
    for (int y : {0, 10, 20})
        for (int x : {0, 18, 36})
            expectColour(out, x, y, QColor(x * 5, y * 7, 100 + (x + y) % 50), 1);
}

TEST_F(GpuFilterTest, FramesTheUploadCannotTakeAreRefused)
{
    GpuFilterProcessor gpu;
    QImage out;
    QVideoFrame nv12(QVideoFrameFormat(QSize(32, 32), QVideoFrameFormat::Format_NV12));
    // Three kinds of refusal follow: a layout that is not four bytes per pixel, a frame without
    // content, and a frame one pixel wide.
    EXPECT_FALSE(gpu.applyFrame(nv12, params, nullptr, out));
    EXPECT_FALSE(gpu.applyFrame(QVideoFrame(), params, nullptr, out));
    EXPECT_FALSE(gpu.applyFrame(patternFrame(1, 16, QVideoFrameFormat::Format_BGRA8888), params, nullptr, out));
    // The output has been passed to three refused calls and must still be untouched, so a caller
    // can tell from it that nothing was drawn.
    EXPECT_TRUE(out.isNull());
    // The refused frames left the processor usable.
    EXPECT_TRUE(gpu.applyFrame(patternFrame(16, 16, QVideoFrameFormat::Format_BGRA8888), params, nullptr, out));
}

TEST_F(GpuFilterTest, ImagesTooSmallToFilterAreRefused)
{
    GpuFilterProcessor gpu;
    // One pixel in either direction is enough for a refusal, however long the other side is.
    for (QSize size : {QSize(1, 1), QSize(1, 40), QSize(40, 1)}) {
        QImage image = solid(size.width(), size.height(), Qt::red);
        EXPECT_FALSE(gpu.apply(image, params, nullptr)) << size.width() << "x" << size.height();
        EXPECT_EQ(image.size(), size);
    }
    QImage null;
    EXPECT_FALSE(gpu.apply(null, params, nullptr));
}

TEST_F(GpuFilterTest, ReadBackFailsWhileTheConsumerHoldsEveryRingImage)
{
    GpuFilterProcessor gpu;
    std::vector<QImage> held;
    for (int i = 0; i < 3; ++i) {
        QImage image = solid(20, 20, Qt::red);
        ASSERT_TRUE(gpu.apply(image, params, nullptr));
        // QImage shares its pixels on copy, so the vector keeps the processor's own buffer in use
        // after the local image is gone. Three such images take up the whole ring.
        held.push_back(image);
    }
    QImage fourth = solid(20, 20, Qt::green);
    EXPECT_FALSE(gpu.apply(fourth, params, nullptr));
    // The failed call must not have replaced or painted over the caller's picture.
    expectColour(fourth, 1, 1, Qt::green);

    // One given back is enough, and nothing the consumer still holds was written.
    held.erase(held.begin());
    QImage fifth = solid(20, 20, Qt::blue);
    ASSERT_TRUE(gpu.apply(fifth, params, nullptr));
    // The two images still held were red when they were returned. Blue or green in them would mean
    // that the processor reused a buffer that was not free.
    for (const QImage &image : held)
        expectColour(image, 1, 1, Qt::red);
}

TEST_F(GpuFilterTest, WorksOnAThreadOfItsOwnAndCanBeDestroyedElsewhere)
{
    // Built on the test's thread but first used on the worker, which is where the OpenGL work then
    // takes place.
    auto gpu = std::make_unique<GpuFilterProcessor>();
    bool first = false, second = false;
    QImage result;
    std::thread worker([&] {
        QImage a = solid(32, 32, Qt::magenta);
        // The worker stores its results and leaves the checks to the test's thread.
        first = gpu->apply(a, params, nullptr);
        QImage b = solid(32, 32, Qt::magenta);
        // The second call shows that the context stays usable on its thread from one call to the
        // next. Both pictures are magenta, so the lag of one call does not affect the colour
        // checked below.
        second = gpu->apply(b, params, nullptr);
        result = b;
    });
    // The join has to come before the flags and the image are read, as they are shared by
    // reference without a lock.
    worker.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    expectColour(result, 4, 4, Qt::magenta);
    // The context belongs to the finished thread: only it and its surface can go now.
    gpu.reset();
}

} // namespace
