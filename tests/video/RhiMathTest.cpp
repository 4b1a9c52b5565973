// The view transform, the colour conversion and the uniform block: arithmetic that needs no GPU.
#include "RhiTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QVector4D>

#include <array>
#include <cmath>
#include <cstring>

namespace {

QVector2D apply(const QMatrix4x4 &m, float x, float y)
{
    const QVector4D out = m.map(QVector4D(x, y, 0.f, 1.f));
    return {out.x() / out.w(), out.y() / out.w()};
}

struct FitCase {
    QSize window;
    QSize picture;
    int rotation;
    float sx;
    float sy;
};

void PrintTo(const FitCase &c, std::ostream *os)
{
    *os << c.picture.width() << "x" << c.picture.height() << " in " << c.window.width() << "x" << c.window.height()
        << " turned " << c.rotation;
}

class FitTest : public ::testing::TestWithParam<FitCase> {};

// The fitted picture's corner (1, 1) lands at (sx, sy): its share of the window each way.
TEST_P(FitTest, PictureKeepsItsAspectInsideTheWindow)
{
    const FitCase c = GetParam();
    const QMatrix4x4 m = RhiVideoWindow::buildMvp(c.window, c.picture, false, false, c.rotation, 1.0, 0, 0);
    // A quarter turn maps the corner (1, 1) onto (1, -1) of the fitted rectangle.
    const QVector2D corner = apply(m, 1.f, 1.f);
    EXPECT_NEAR(std::abs(corner.x()), c.sx, 1e-5);
    EXPECT_NEAR(std::abs(corner.y()), c.sy, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FitTest,
    ::testing::Values(FitCase{{1280, 1024}, {1920, 1080}, 0, 1.f, 0.703125f},
                      FitCase{{1280, 1024}, {1920, 1080}, 90, 0.45f, 1.f},
                      FitCase{{1280, 1024}, {1920, 1080}, -270, 0.45f, 1.f},
                      FitCase{{1280, 1024}, {1920, 1080}, 540, 1.f, 0.703125f},
                      FitCase{{640, 360}, {640, 480}, 0, 0.75f, 1.f},
                      FitCase{{500, 500}, {500, 500}, 270, 1.f, 1.f}));

TEST(BuildMvpTest, ZoomJustAboveOneIsNoZoom)
{
    const QSize win(1280, 720), pic(1920, 1080);
    const QMatrix4x4 plain = RhiVideoWindow::buildMvp(win, pic, false, false, 0, 1.0, 0, 0);
    EXPECT_EQ(RhiVideoWindow::buildMvp(win, pic, false, false, 0, 1.01, 1.0, -1.0), plain);
    EXPECT_NE(RhiVideoWindow::buildMvp(win, pic, false, false, 0, 1.02, 0, 0), plain);
}

TEST(BuildMvpTest, PanAtFullZoomMovesThePictureByTwiceItsFittedHalfSize)
{
    const QSize win(1280, 1024), pic(1920, 1080);
    const float sx = 1.f, sy = 0.703125f;
    const QMatrix4x4 right = RhiVideoWindow::buildMvp(win, pic, false, false, 0, 3.0, 1.0, 0.0);
    const QVector2D centre = apply(right, 0.f, 0.f);
    EXPECT_NEAR(centre.x(), 2 * sx, 1e-5);
    EXPECT_NEAR(centre.y(), 0.f, 1e-5);
    // At a pan of 1 the zoomed picture's left edge meets the unzoomed picture's left edge.
    EXPECT_NEAR(apply(right, -1.f, 0.f).x(), -sx, 1e-5);

    const QMatrix4x4 up = RhiVideoWindow::buildMvp(win, pic, false, false, 0, 3.0, 0.0, 1.0);
    EXPECT_NEAR(apply(up, 0.f, 0.f).y(), 2 * sy, 1e-5);
    EXPECT_NEAR(apply(up, 0.f, -1.f).y(), -sy, 1e-5);
}

TEST(BuildMvpTest, EmptyWindowOrPictureGivesIdentity)
{
    const QMatrix4x4 identity;
    EXPECT_EQ(RhiVideoWindow::buildMvp({0, 0}, {640, 480}, true, true, 90, 3, 1, 1), identity);
    EXPECT_EQ(RhiVideoWindow::buildMvp({640, 0}, {640, 480}, true, false, 0, 2, 0, 0), identity);
    EXPECT_EQ(RhiVideoWindow::buildMvp({640, 480}, {0, 480}, false, true, 180, 1, 0, 0), identity);
    EXPECT_EQ(RhiVideoWindow::buildMvp({640, 480}, QSize(), false, false, 0, 1, 0, 0), identity);
}

using rhitest::ViewCase;

class OrientationTest : public ::testing::TestWithParam<ViewCase> {};

// The frame worker flips the picture first and then turns it clockwise; the direct preview must
// put every corner of the picture where that puts it, or the preview and the recording disagree.
TEST_P(OrientationTest, CornersLandWhereFlipThenClockwiseTurnPutsThem)
{
    const ViewCase c = GetParam();
    const QSize win(900, 600), pic(400, 300);
    const QMatrix4x4 m = RhiVideoWindow::buildMvp(win, pic, c.mirrorH, c.mirrorV, c.rotation, 1.0, 0, 0);

    // Shown size of the turned picture, fitted by pixels.
    const bool quarter = c.rotation % 180 != 0;
    const double ew = quarter ? pic.height() : pic.width();
    const double eh = quarter ? pic.width() : pic.height();
    const double scale = std::min(win.width() / ew, win.height() / eh);
    const float hx = float(ew * scale / win.width());
    const float hy = float(eh * scale / win.height());

    const std::array<QVector2D, 4> corners = {QVector2D(-1, 1), QVector2D(1, 1), QVector2D(-1, -1), QVector2D(1, -1)};
    for (const QVector2D &corner : corners) {
        QVector2D expected = corner;
        if (c.mirrorH)
            expected.setX(-expected.x());
        if (c.mirrorV)
            expected.setY(-expected.y());
        // Clockwise quarter turns on a y-up plane: (x, y) -> (y, -x).
        for (int turn = 0; turn < c.rotation / 90; ++turn)
            expected = QVector2D(expected.y(), -expected.x());
        expected = QVector2D(expected.x() * hx, expected.y() * hy);
        const QVector2D got = apply(m, corner.x(), corner.y());
        EXPECT_NEAR(got.x(), expected.x(), 1e-5) << "corner " << corner.x() << "," << corner.y();
        EXPECT_NEAR(got.y(), expected.y(), 1e-5) << "corner " << corner.x() << "," << corner.y();
    }
}

INSTANTIATE_TEST_SUITE_P(AllSixteen, OrientationTest, ::testing::ValuesIn(rhitest::allViews()), rhitest::viewName);

// Converts with the matrix and offsets as the shader does.
QVector3D convert(const RhiVideoWindow::ColourConversion &c, int Y, int U, int V)
{
    const QVector3D yuv = QVector3D(Y, U, V) / 255.f - c.offset;
    return QVector3D(c.yuvToRgb.map(QVector4D(yuv, 0.f)));
}

struct RangeCase {
    bool bt709;
    bool fullRange;
    float ys;
    float cs;
    float yOffset;
    float kr; // luma weights, from which the reference conversion is derived
    float kb;
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << (c.bt709 ? "BT.709" : "BT.601") << (c.fullRange ? " full range" : " video range");
}

class ColourConversionTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ColourConversionTest, ScalesOffsetsAndCoefficientsMatchTheStandard)
{
    const RangeCase c = GetParam();
    const RhiVideoWindow::ColourConversion conv = RhiVideoWindow::colourConversion(c.bt709, c.fullRange);
    EXPECT_NEAR(conv.yuvToRgb(0, 0), c.ys, 1e-6);
    EXPECT_NEAR(conv.yuvToRgb(1, 0), c.ys, 1e-6);
    EXPECT_NEAR(conv.yuvToRgb(2, 0), c.ys, 1e-6);
    EXPECT_FLOAT_EQ(conv.yuvToRgb(0, 1), 0.f);
    EXPECT_FLOAT_EQ(conv.yuvToRgb(2, 2), 0.f);
    EXPECT_NEAR(conv.offset.x(), c.yOffset, 1e-6);
    EXPECT_FLOAT_EQ(conv.offset.y(), 0.5f);
    EXPECT_FLOAT_EQ(conv.offset.z(), 0.5f);
    // The fourth row and column are the identity's, so a vec4 product leaves w alone.
    EXPECT_EQ(conv.yuvToRgb.row(3), QVector4D(0, 0, 0, 1));
    EXPECT_EQ(conv.yuvToRgb.column(3), QVector4D(0, 0, 0, 1));

    // Against the textbook conversion from the luma weights, across a spread of colours.
    const float kg = 1.f - c.kr - c.kb;
    for (int Y : {16, 81, 128, 235})
        for (int U : {16, 90, 128, 240})
            for (int V : {16, 128, 200, 240}) {
                const float yn = c.fullRange ? Y / 255.f : (Y - 16) / 219.f;
                const float pb = c.fullRange ? (U - 127.5f) / 255.f : (U - 128) / 224.f;
                const float pr = c.fullRange ? (V - 127.5f) / 255.f : (V - 128) / 224.f;
                const float r = yn + 2 * (1 - c.kr) * pr;
                const float b = yn + 2 * (1 - c.kb) * pb;
                const float g = (yn - c.kr * r - c.kb * b) / kg;
                const QVector3D got = convert(conv, Y, U, V);
                // Video-range chroma is centred at 128, the shader's offset at 127.5.
                EXPECT_NEAR(got.x(), r, 0.006f) << Y << " " << U << " " << V;
                EXPECT_NEAR(got.y(), g, 0.006f) << Y << " " << U << " " << V;
                EXPECT_NEAR(got.z(), b, 0.006f) << Y << " " << U << " " << V;
            }
}

INSTANTIATE_TEST_SUITE_P(
    MatrixAndRange, ColourConversionTest,
    ::testing::Values(RangeCase{false, true, 1.f, 1.f, 0.f, 0.299f, 0.114f},
                      RangeCase{false, false, 1.1643836f, 1.1383929f, 0.0627451f, 0.299f, 0.114f},
                      RangeCase{true, true, 1.f, 1.f, 0.f, 0.2126f, 0.0722f},
                      RangeCase{true, false, 1.1643836f, 1.1383929f, 0.0627451f, 0.2126f, 0.0722f}));

TEST(UniformBlockTest, MembersSitAtTheirStd140OffsetsInColumnMajorOrder)
{
    QMatrix4x4 mvp;
    mvp.translate(0.25f, -0.5f, 0.f); // lands in column 3
    QMatrix4x4 tex(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const RhiVideoWindow::ColourConversion conv = RhiVideoWindow::colourConversion(true, false);
    const QByteArray block =
        RhiVideoWindow::uniformBlock(mvp, tex, conv.yuvToRgb, QVector4D(conv.offset, 0.f));
    ASSERT_EQ(block.size(), 208);
    ASSERT_EQ(RhiVideoWindow::UniformBlockSize, 208);

    auto at = [&](int offset) {
        float f;
        std::memcpy(&f, block.constData() + offset, 4);
        return f;
    };
    // Column-major: element (row r, column c) of a matrix at base + 4 * (4c + r).
    EXPECT_FLOAT_EQ(at(0 + 4 * 12), 0.25f);
    EXPECT_FLOAT_EQ(at(0 + 4 * 13), -0.5f);
    EXPECT_FLOAT_EQ(at(64 + 4 * 1), 5.f);  // row 1, column 0
    EXPECT_FLOAT_EQ(at(64 + 4 * 4), 2.f);  // row 0, column 1
    EXPECT_FLOAT_EQ(at(64 + 4 * 15), 16.f);
    EXPECT_FLOAT_EQ(at(128 + 4 * 8), 1.5748f * 1.1383929f); // R from V: row 0, column 2
    EXPECT_FLOAT_EQ(at(128 + 4 * 9), -0.468124f * 1.1383929f); // G from V: row 1, column 2
    EXPECT_FLOAT_EQ(at(128 + 4 * 0), 1.1643836f);
    EXPECT_FLOAT_EQ(at(192), 16.f / 255.f);
    EXPECT_FLOAT_EQ(at(196), 0.5f);
    EXPECT_FLOAT_EQ(at(200), 0.5f);
    EXPECT_FLOAT_EQ(at(204), 0.f);
}

} // namespace
