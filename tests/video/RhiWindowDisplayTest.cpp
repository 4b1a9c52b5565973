// What the window draws, read back from the swap chain on the OpenGL backend under Xvfb.
#include "RhiTestSupport.h"

#include "support/MessageCapture.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>

using rhitest::Nv12Frame;
using rhitest::ShownWindow;
using rhitest::waitUntil;

namespace {

// Sends pictures of known content to an RhiVideoWindow, waits for the frame that follows and
// compares its read-back with values worked out on the CPU. A test gets its window from show(),
// changes it, then calls drawn(), which runs the event loop until one more frame is presented. The
// event loop must not run between the change and drawn(), or the awaited frame may already have
// passed. reference() gives the expected colours, sampleChroma() adds the filtering for textured
// frames, and expectedQuadrants() places a flipped and turned picture. This colour is expected
// wherever no picture is drawn.
const QColor kClear(28, 28, 28);

// The tolerance is inclusive and applies to each channel by itself; alpha is not compared. With 0
// the colour must match exactly, as the checks against kClear require.
testing::AssertionResult near(const QColor &got, const QColor &want, int tolerance)
{
    if (std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance
        && std::abs(got.blue() - want.blue()) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got (" << got.red() << ", " << got.green() << ", " << got.blue()
                                       << ") want (" << want.red() << ", " << want.green() << ", " << want.blue()
                                       << ") within " << tolerance;
}

// Textbook YUV to RGB from the luma weights, on the 0..255 scale, for the CPU references.
std::array<double, 3> reference(double Y, double U, double V, bool bt709, bool fullRange)
{
    const double kr = bt709 ? 0.2126 : 0.299;
    const double kb = bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    // Video range puts black at 16 and white at 235, hence the 219 steps, and spreads chroma over
    // 224 steps. For Y 81, U 90, V 240 this gives y = 65/219 = 0.297, pb = -38/224 = -0.170 and pr
    // = 112/224 = 0.5; with the BT.601 weights r = 0.297 + 1.402 × 0.5 = 0.998.
    const double y = fullRange ? Y / 255 : (Y - 16) / 219;
    const double pb = fullRange ? (U - 128) / 255 : (U - 128) / 224;
    const double pr = fullRange ? (V - 128) / 255 : (V - 128) / 224;
    const double r = y + 2 * (1 - kr) * pr;
    const double b = y + 2 * (1 - kb) * pb;
    // Green comes from solving y = kr·r + kg·g + kb·b, so it needs r and b before they are
    // clamped; clamped values would shift green for colours outside the RGB cube.
    const double g = (y - kr * r - kb * b) / kg;
    auto to8 = [](double c) { return std::clamp(c, 0.0, 1.0) * 255; };
    return {to8(r), to8(g), to8(b)};
}

// Rounds to the nearest level, since a plain int conversion would cut 254.9 down to 254 and use up
// part of the tolerance.
QColor referenceColour(int Y, int U, int V, bool bt709, bool fullRange)
{
    const auto c = reference(Y, U, V, bt709, fullRange);
    return QColor(int(std::lround(c[0])), int(std::lround(c[1])), int(std::lround(c[2])));
}

// Base of all the display cases. A derived fixture adds only a parameter, so the skip and the
// choice of backend in SetUp() hold for it too.
class RhiDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves SetUp() at once and keeps the test body from running, so no window is
        // created without a display.
        if (!test::hasDisplay())
            GTEST_SKIP() << "needs the X server of the test command";
        // The backend is chosen before the test body creates its window.
        RhiVideoWindow::setBackend(RhiVideoWindow::Backend::Native);
    }

    // A window of `size` whose frames are read back; returns once the first frame is drawn.
    std::unique_ptr<ShownWindow> show(const QSize &size)
    {
        auto shown = std::make_unique<ShownWindow>(size);
        // The constructor has already called show(), but the event loop has not run since, so
        // read-back is on before the waits below start handling events.
        shown->window->setReadBackEnabled(true);
        EXPECT_TRUE(shown->waitExposed());
        // EXPECT is used because the ASSERT macros cannot stand in a function that returns a
        // value. After a timeout the test still gets its window and goes on, with the failure
        // recorded.
        EXPECT_TRUE(waitUntil([&] { return shown->counter.first == 1; }));
        return shown;
    }

    // The frame drawn after the caller's last change.
    static QImage drawn(ShownWindow &shown)
    {
        // nextFrame() notes the count of presented frames when it is called, so an earlier frame
        // does not satisfy it. The caller's change must itself lead to a new frame, or this waits
        // until the timeout.
        EXPECT_TRUE(shown.nextFrame());
        return shown.window->lastReadBack();
    }
};

TEST_F(RhiDisplayTest, ReadBackHasTheWindowsSizeAndTheClearColour)
{
    auto shown = show(QSize(320, 200));
    shown->window->clear();
    const QImage image = drawn(*shown);
    ASSERT_EQ(image.size(), QSize(320, 200));
    // The first and last pixels show that the clear reaches both corners; (319, 199) is the last
    // one of a 320 × 200 image.
    for (QPoint p : {QPoint(0, 0), QPoint(319, 199), QPoint(160, 100)})
        EXPECT_TRUE(near(image.pixelColor(p), kClear, 0)) << p.x() << "," << p.y();
    EXPECT_EQ(shown->window->renderState().backendName, "OpenGL");
}

TEST_F(RhiDisplayTest, SwapChainFollowsTheWindowSize)
{
    auto shown = show(QSize(320, 200));
    EXPECT_EQ(shown->window->renderState().swapChainPixelSize, QSize(320, 200));
    shown->window->resize(480, 260);
    // Waits for an image of the new size instead of for one frame, because a frame of the old size
    // may still be presented after the resize.
    ASSERT_TRUE(waitUntil([&] { return shown->window->lastReadBack().size() == QSize(480, 260); }));
    EXPECT_EQ(shown->window->renderState().swapChainPixelSize, QSize(480, 260));
    EXPECT_FALSE(shown->window->renderState().swapChainDirty);
}

struct SolidCase {
    bool bt709;
    bool fullRange;
    int Y, U, V;
};

void PrintTo(const SolidCase &c, std::ostream *os)
{
    *os << (c.bt709 ? "BT.709" : "BT.601") << (c.fullRange ? " full" : " video") << " Y " << c.Y << " U " << c.U
        << " V " << c.V;
}

// The window has the frame's size, so there are no bars, and with one colour throughout the
// texture filtering cannot affect the result.
class SolidColourTest : public RhiDisplayTest, public ::testing::WithParamInterface<SolidCase> {};

TEST_P(SolidColourTest, MatchesTheReferenceConversion)
{
    const SolidCase c = GetParam();
    auto shown = show(QSize(160, 90));
    Nv12Frame frame(160, 90);
    frame.fill(uint8_t(c.Y), uint8_t(c.U), uint8_t(c.V));
    frame.sendTo(*shown->window, c.bt709, c.fullRange);
    const QImage image = drawn(*shown);
    // The reference centres full-range chroma at 128, while the conversion's offset of 0.5 is
    // 127.5 on this scale. That half step moves a channel by less than one level (0.5 × 1.8556 =
    // 0.93 at most), well inside the tolerance of 3.
    const QColor want = referenceColour(c.Y, c.U, c.V, c.bt709, c.fullRange);
    for (QPoint p : {QPoint(80, 45), QPoint(1, 1), QPoint(158, 88)})
        EXPECT_TRUE(near(image.pixelColor(p), want, 3)) << p.x() << "," << p.y();
}

// Three colours for each pairing of matrix and range. The first of each three is red under its own
// conversion, so a mix-up shows: 81, 90, 240 read with the BT.709 matrix would have a green of
// about 24 instead of 0.
INSTANTIATE_TEST_SUITE_P(
    MatrixAndRange, SolidColourTest,
    ::testing::Values(
        // Video-range BT.601 red.
        SolidCase{false, false, 81, 90, 240}, SolidCase{false, false, 145, 54, 34}, SolidCase{false, false, 41, 240, 110},
        SolidCase{false, true, 76, 85, 255}, SolidCase{false, true, 180, 100, 60}, SolidCase{false, true, 128, 128, 128},
        SolidCase{true, false, 63, 102, 240}, SolidCase{true, false, 173, 42, 26}, SolidCase{true, false, 200, 150, 90},
        SolidCase{true, true, 54, 99, 255}, SolidCase{true, true, 120, 190, 70}, SolidCase{true, true, 235, 128, 128}));

// The expected colour is written out here and does not come from reference(), so a mistake shared
// by the shader and the reference would still be caught.
TEST_F(RhiDisplayTest, VideoRangeBt601RedIsRed)
{
    auto shown = show(QSize(64, 64));
    Nv12Frame frame(64, 64);
    frame.fill(81, 90, 240);
    frame.sendTo(*shown->window, false, false);
    EXPECT_TRUE(near(drawn(*shown).pixelColor(32, 32), QColor(255, 0, 0), 3));
}

// Bilinear sample of one chroma channel as the GPU takes it at a window pixel's centre, with the
// edges clamped; the window has the frame's size.
double sampleChroma(Nv12Frame &f, int channel, double px, double py)
{
    // The halves are rounded down as in Nv12Frame: a width of 321 has 160 chroma columns, which
    // are stretched over all 321 pixels.
    const int cw = f.width / 2, ch = f.height / 2;
    // Maps the pixel's centre into the chroma plane, then takes off half a texel because texel
    // centres lie at .5. In a frame 640 wide, pixel 0 gives 0.5 × 320/640 - 0.5 = -0.25 and pixel
    // 1 gives 0.25.
    const double cx = (px + 0.5) * cw / f.width - 0.5, cy = (py + 0.5) * ch / f.height - 0.5;
    // floor is needed for the negative positions at the left and top edges: -0.25 gives x0 = -1
    // and fx = 0.75. Truncation would give 0 and a weight of -0.25.
    const int x0 = int(std::floor(cx)), y0 = int(std::floor(cy));
    const double fx = cx - x0, fy = cy - y0;
    auto at = [&](int x, int y) {
        // Clamping repeats the edge texel, so at x0 = -1 both neighbours are texel 0 and the
        // weights have no effect there.
        x = std::clamp(x, 0, cw - 1);
        y = std::clamp(y, 0, ch - 1);
        return double(channel == 0 ? f.u(x, y) : f.v(x, y));
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// A textured frame: luma checks with a fine ramp, chroma smooth waves, so that a row read from
// the wrong place shows at once.
void paintTexture(Nv12Frame &frame)
{
    // Luma stays between 40 and 179: a base of 40, 100 more on every other 8 × 8 check, and a ramp
    // from 0 to 39. For instance (0, 0) is 40, (0, 1) is 42 and (8, 0) is 148.
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            frame.luma(x, y) = uint8_t(40 + ((x / 8 + y / 8) % 2) * 100 + (x + 2 * y) % 40);
    for (int y = 0; y < frame.height / 2; ++y)
        for (int x = 0; x < frame.width / 2; ++x) {
            // U varies only along x and V only along y, both between 68 and 188, so V reveals a
            // chroma row taken from the wrong height and U one that starts at the wrong column.
            frame.u(x, y) = uint8_t(128 + 60 * std::sin(x / 25.0));
            frame.v(x, y) = uint8_t(128 + 60 * std::cos(y / 20.0));
        }
}

// Largest channel difference between the drawn frame (full-range BT.601, drawn at its own size)
// and the CPU reference.
int worstDifference(const QImage &image, Nv12Frame &frame, QPoint *where)
{
    int worst = 0;
    // The steps of 3 and 5 share no factor with the 8-pixel checks, so the samples fall on every
    // position within a check while only one pixel in fifteen is converted.
    for (int y = 0; y < frame.height; y += 3)
        for (int x = 0; x < frame.width; x += 5) {
            // Luma is taken straight from the frame because at equal sizes a window pixel's centre
            // falls on a luma texel's centre. Only the half-size chroma needs filtering.
            const auto want = reference(frame.luma(x, y), sampleChroma(frame, 0, x, y), sampleChroma(frame, 1, x, y),
                                        false, true);
            const QColor got = image.pixelColor(x, y);
            const int diff = std::max({std::abs(got.red() - int(std::lround(want[0]))),
                                       std::abs(got.green() - int(std::lround(want[1]))),
                                       std::abs(got.blue() - int(std::lround(want[2])))});
            // The position is written only when the difference grows, so it keeps the caller's
            // value if every sample matches exactly.
            if (diff > worst) {
                worst = diff;
                *where = QPoint(x, y);
            }
        }
    return worst;
}

// The pads are extra bytes at the end of each row, added to the tight strides. The name becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
struct TextureCase {
    const char *name;
    int width;
    int height;
    int padY;
    int padUV;
};

void PrintTo(const TextureCase &c, std::ostream *os)
{
    *os << c.name;
}

class TexturedFrameTest : public RhiDisplayTest, public ::testing::WithParamInterface<TextureCase> {};

// Every row of both planes must start at its stride (padded rows, and odd widths whose rows are
// not a multiple of four bytes), or the picture shears.
TEST_P(TexturedFrameTest, MatchesTheCpuReferenceWithoutShear)
{
    const TextureCase c = GetParam();
    auto shown = show(QSize(c.width, c.height));
    Nv12Frame frame(c.width, c.height, c.padY, c.padUV);
    paintTexture(frame);
    // The flags select full-range BT.601, the conversion worstDifference() assumes.
    frame.sendTo(*shown->window, false, true);
    const QImage image = drawn(*shown);
    ASSERT_EQ(image.size(), QSize(c.width, c.height));
    QPoint where;
    EXPECT_LE(worstDifference(image, frame, &where), 3) << "worst at " << where.x() << "," << where.y();
}

// The luma and chroma strides are 704 and 704, then 321 and 320, then 324 and 327. OddTight has a
// luma row that is no multiple of four, OddPadded a chroma row.
INSTANTIATE_TEST_SUITE_P(Strides, TexturedFrameTest,
                         ::testing::Values(TextureCase{"Padded704", 640, 360, 64, 64},
                                           TextureCase{"OddTight", 321, 181, 0, 0},
                                           TextureCase{"OddPadded", 321, 181, 3, 7}),
                         [](const ::testing::TestParamInfo<TextureCase> &info) { return std::string(info.param.name); });

// An odd-sized frame keeps integer halves for chroma: the last chroma column and row are not shown.
TEST_F(RhiDisplayTest, OddSizedFrameGetsIntegerHalfChromaAndDraws)
{
    // Capture starts before the window exists, so a texture message from any of its frames is
    // counted.
    test::MessageCapture log;
    auto shown = show(QSize(640, 360));
    Nv12Frame frame(1281, 721);
    frame.fill(81, 90, 240);
    frame.sendTo(*shown->window, false, false);
    const QImage image = drawn(*shown);
    const RhiVideoWindow::RenderState state = shown->window->renderState();
    EXPECT_EQ(state.nv12TexSize, QSize(1281, 721));
    // 1281 / 2 and 721 / 2 are rounded down to 640 and 360, the plane size for which Nv12Frame
    // allocates its chroma.
    EXPECT_EQ(state.uvTexSize, QSize(640, 360));
    EXPECT_EQ(log.count("[RHI-DIAG] NV12 texture recreated for QSize(1281, 721)"), 1);
    EXPECT_TRUE(near(image.pixelColor(320, 180), QColor(255, 0, 0), 3));
}

TEST_F(RhiDisplayTest, LetterboxBarsShowTheClearColour)
{
    auto shown = show(QSize(400, 400));
    Nv12Frame frame(320, 180); // 16:9 in a square: bars above and below
    frame.fill(235, 128, 128);
    frame.sendTo(*shown->window, false, false);
    const QImage image = drawn(*shown);
    // The picture is 400 × 225, from row 87.5 to 312.5.
    for (QPoint p : {QPoint(200, 10), QPoint(5, 80), QPoint(395, 320), QPoint(200, 395)})
        EXPECT_TRUE(near(image.pixelColor(p), kClear, 0)) << p.x() << "," << p.y();
    // Y 235 with neutral chroma is video-range white. The points at rows 92 and 308 lie about five
    // pixels inside the picture's edges, as those at rows 80 and 320 lie about eight outside, so a
    // misplaced edge shows on one side or the other.
    for (QPoint p : {QPoint(200, 200), QPoint(2, 92), QPoint(397, 308)})
        EXPECT_TRUE(near(image.pixelColor(p), QColor(255, 255, 255), 3)) << p.x() << "," << p.y();

    // Pillarbox for a tall picture.
    Nv12Frame tall(100, 200);
    // Scaled by 2, the picture is 200 × 400 and covers columns 100 to 300. Columns 50 and 350 are
    // the middles of the two bars.
    tall.fill(235, 128, 128);
    tall.sendTo(*shown->window, false, false);
    const QImage pillar = drawn(*shown);
    EXPECT_TRUE(near(pillar.pixelColor(50, 200), kClear, 0));
    EXPECT_TRUE(near(pillar.pixelColor(350, 200), kClear, 0));
    EXPECT_TRUE(near(pillar.pixelColor(200, 200), QColor(255, 255, 255), 3));
}

// Four solid quadrants, full-range BT.601, chosen to be far apart after conversion.
enum Quadrant { TopLeft, TopRight, BottomLeft, BottomRight };
// Indexed by Quadrant, so the order must follow the enum: top row first, left before right.
// quadrantFrame() relies on this when it adds 2 for the lower half and 1 for the right half.
const std::array<std::array<int, 3>, 4> kQuadrantYuv = {{{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}}};

Nv12Frame quadrantFrame()
{
    Nv12Frame frame(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            frame.luma(x, y) = uint8_t(kQuadrantYuv[(y >= 32 ? 2 : 0) + (x >= 32 ? 1 : 0)][0]);
    // The chroma planes are 32 × 32, so their seam at 16 falls on the same place in the picture as
    // the luma seam at 32.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const auto &q = kQuadrantYuv[(y >= 16 ? 2 : 0) + (x >= 16 ? 1 : 0)];
            frame.u(x, y) = uint8_t(q[1]);
            frame.v(x, y) = uint8_t(q[2]);
        }
    return frame;
}

// Converts as video-range BT.601, so a test that compares with this must send the frame with both
// flags false.
QColor quadrantColour(int q)
{
    return referenceColour(kQuadrantYuv[q][0], kQuadrantYuv[q][1], kQuadrantYuv[q][2], false, false);
}

// Which quadrant of the picture shows in each quadrant of the window after flipping and then
// turning clockwise, worked out on a 2 × 2 grid.
std::array<int, 4> expectedQuadrants(bool mirrorH, bool mirrorV, int rotation)
{
    // The first index is the row, with row 0 at the top.
    int grid[2][2] = {{TopLeft, TopRight}, {BottomLeft, BottomRight}};
    auto copy = [](int (&dst)[2][2], const int (&src)[2][2]) {
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                dst[r][c] = src[r][c];
    };
    // Each step builds its result here and then copies it back, because writing into the grid
    // directly would overwrite cells that are still to be read.
    int tmp[2][2];
    if (mirrorH) {
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                tmp[r][c] = grid[r][1 - c];
        copy(grid, tmp);
    }
    if (mirrorV) {
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                tmp[r][c] = grid[1 - r][c];
        copy(grid, tmp);
    }
    // The turns must follow the flips. Mirrored horizontally and then turned by 90, the top row
    // becomes BottomRight, TopRight; in the other order it would be TopLeft, BottomLeft. The
    // rotation must be a multiple of 90 and not negative, since a negative one would run no turns.
    for (int turn = 0; turn < rotation / 90; ++turn) {
        // Clockwise: the left column becomes the top row.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                tmp[r][c] = grid[1 - c][r];
        copy(grid, tmp);
    }
    return {grid[0][0], grid[0][1], grid[1][0], grid[1][1]};
}

using rhitest::ViewCase;

class QuadrantTest : public RhiDisplayTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(QuadrantTest, PictureLandsFlippedThenTurned)
{
    const ViewCase c = GetParam();
    auto shown = show(QSize(200, 200));
    shown->window->setTransform(c.mirrorH, c.mirrorV, c.rotation, 1.0, 0, 0);
    // The frame is a temporary that is gone after this statement, before drawn() runs the event
    // loop, so the test needs setNv12Frame() to be done with the pointers when it returns.
    quadrantFrame().sendTo(*shown->window, false, false);
    const QImage image = drawn(*shown);
    const std::array<int, 4> want = expectedQuadrants(c.mirrorH, c.mirrorV, c.rotation);
    // The middles of the window's quadrants, in the order expectedQuadrants() returns them and far
    // from the seams, where filtering blends two colours.
    const std::array<QPoint, 4> at = {QPoint(50, 50), QPoint(150, 50), QPoint(50, 150), QPoint(150, 150)};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(near(image.pixelColor(at[i]), quadrantColour(want[i]), 3)) << "window quadrant " << i;
}

INSTANTIATE_TEST_SUITE_P(AllSixteen, QuadrantTest, ::testing::ValuesIn(rhitest::allViews()), rhitest::viewName);

struct PanCase {
    const char *name;
    double panX;
    double panY;
    int quadrant; // fills the window at zoom 3
};

void PrintTo(const PanCase &c, std::ostream *os)
{
    *os << c.name;
}

class ZoomPanTest : public RhiDisplayTest, public ::testing::WithParamInterface<PanCase> {};

// At zoom 3 and a full pan the window shows one third of the picture from the pan's far edge,
// which lies inside one quadrant.
TEST_P(ZoomPanTest, FullPanShowsTheQuadrantOnTheFarSide)
{
    const PanCase c = GetParam();
    auto shown = show(QSize(200, 200));
    shown->window->setTransform(false, false, 0, 3.0, c.panX, c.panY);
    quadrantFrame().sendTo(*shown->window, false, false);
    const QImage image = drawn(*shown);
    for (QPoint p : {QPoint(5, 5), QPoint(195, 5), QPoint(100, 100), QPoint(5, 195), QPoint(195, 195)})
        EXPECT_TRUE(near(image.pixelColor(p), quadrantColour(c.quadrant), 3)) << p.x() << "," << p.y();
}

// A positive pan moves the picture right or up and so uncovers its left or lower part. With
// RightUp the picture's centre lies at (2, 2) with a half size of 3, so the window's -1 to 1 shows
// the lower left third: about 21 of 64 pixels, short of the seam at 32.
INSTANTIATE_TEST_SUITE_P(Pans, ZoomPanTest,
                         ::testing::Values(PanCase{"RightUp", 1, 1, BottomLeft}, PanCase{"LeftDown", -1, -1, TopRight},
                                           PanCase{"RightDown", 1, -1, TopLeft}, PanCase{"LeftUp", -1, 1, BottomRight}),
                         [](const ::testing::TestParamInfo<PanCase> &info) { return std::string(info.param.name); });

TEST_F(RhiDisplayTest, RgbaPathDrawsAnRgb32PictureUnturned)
{
    test::MessageCapture log;
    auto shown = show(QSize(200, 200));
    // The frame worker has already applied the view; the window must not apply it again.
    shown->window->setTransform(true, false, 90, 1.0, 0, 0);
    QImage image(64, 64, QImage::Format_RGB32);
    // Each colour has unequal red and blue or a distinct green, so swapped channels would show:
    // the first would come out as (20, 20, 250).
    const std::array<QColor, 4> colours = {QColor(250, 20, 20), QColor(20, 240, 30), QColor(30, 40, 245),
                                           QColor(240, 240, 40)};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixelColor(x, y, colours[(y >= 32 ? 2 : 0) + (x >= 32 ? 1 : 0)]);
    shown->window->setImage(image);
    const QImage out = drawn(*shown);
    const std::array<QPoint, 4> at = {QPoint(50, 50), QPoint(150, 50), QPoint(50, 150), QPoint(150, 150)};
    // No YUV conversion is involved on this path, so the tolerance is 1 instead of 3.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(near(out.pixelColor(at[i]), colours[i], 1)) << "quadrant " << i;
    EXPECT_EQ(log.count("[RHI-DIAG] RGBA pipeline ready"), 1);
    EXPECT_EQ(log.count("[RHI-DIAG] RGBA texture recreated for QSize(64, 64)"), 1);

    // A null picture and clear() both leave only the clear colour.
    shown->window->setImage(QImage());
    QImage cleared = drawn(*shown);
    for (const QPoint &p : at)
        EXPECT_TRUE(near(cleared.pixelColor(p), kClear, 0));
    // The picture is put back and checked first, so that clear() has something to remove and does
    // not pass on a window that was already empty.
    shown->window->setImage(image);
    ASSERT_TRUE(near(drawn(*shown).pixelColor(at[0]), colours[0], 1));
    shown->window->clear();
    cleared = drawn(*shown);
    for (const QPoint &p : at)
        EXPECT_TRUE(near(cleared.pixelColor(p), kClear, 0));
}

TEST_F(RhiDisplayTest, TexturesAreRecreatedOnlyWhenTheFrameSizeChanges)
{
    test::MessageCapture log;
    auto shown = show(QSize(320, 240));
    Nv12Frame small(160, 120), large(320, 240);
    small.fill(100, 128, 128);
    large.fill(100, 128, 128);
    // Waiting inside the loop gives every upload a frame of its own, so the single message shows
    // that the later frames reused the texture.
    for (int i = 0; i < 3; ++i) {
        small.sendTo(*shown->window);
        ASSERT_TRUE(shown->nextFrame());
    }
    EXPECT_EQ(log.count("[RHI-DIAG] NV12 texture recreated for"), 1);
    large.sendTo(*shown->window);
    ASSERT_TRUE(shown->nextFrame());
    large.sendTo(*shown->window);
    ASSERT_TRUE(shown->nextFrame());
    // The counts are totals since the start: one for 160 × 120 and one for 320 × 240, with none
    // for the second large frame.
    EXPECT_EQ(log.count("[RHI-DIAG] NV12 texture recreated for"), 2);
    EXPECT_EQ(log.count("[RHI-DIAG] NV12 texture recreated for QSize(320, 240)"), 1);
    EXPECT_EQ(shown->window->renderState().uvTexSize, QSize(160, 120));

    QImage a(40, 30, QImage::Format_RGBA8888), b(50, 30, QImage::Format_RGBA8888);
    a.fill(Qt::white);
    b.fill(Qt::white);
    // Two pictures of each size, so two messages mean that only the change of size made a new
    // texture.
    for (const QImage *image : {&a, &a, &b, &b}) {
        shown->window->setImage(*image);
        ASSERT_TRUE(shown->nextFrame());
    }
    EXPECT_EQ(log.count("[RHI-DIAG] RGBA texture recreated for"), 2);
    // The NV12 textures were left alone by the RGBA pictures.
    large.sendTo(*shown->window);
    ASSERT_TRUE(shown->nextFrame());
    EXPECT_EQ(log.count("[RHI-DIAG] NV12 texture recreated for"), 2);
}

TEST_F(RhiDisplayTest, LostDeviceShowsTheClearColourUntilTheNextFrame)
{
    auto shown = show(QSize(160, 120));
    Nv12Frame frame(160, 120);
    frame.fill(81, 90, 240);
    frame.sendTo(*shown->window, false, false);
    ASSERT_TRUE(near(drawn(*shown).pixelColor(80, 60), QColor(255, 0, 0), 3));

    shown->window->simulateDeviceLostOnNextFrame();
    // The transform is the plain view; the call is there to bring about the frame on which the
    // simulated loss happens.
    shown->window->setTransform(false, false, 0, 1, 0, 0);
    // firstFramePresented comes again after the loss, so a count of 2 marks the first frame drawn
    // afterwards, where a plain next frame might not. Its image is then read directly, without
    // waiting for another.
    ASSERT_TRUE(waitUntil([&] { return shown->counter.first == 2; }));
    EXPECT_TRUE(near(shown->window->lastReadBack().pixelColor(80, 60), kClear, 0));
    frame.sendTo(*shown->window, false, false);
    EXPECT_TRUE(near(drawn(*shown).pixelColor(80, 60), QColor(255, 0, 0), 3));
    // Sending the picture again recovers without a further reset, which would have raised this
    // count.
    EXPECT_EQ(shown->counter.first, 2);
}

TEST_F(RhiDisplayTest, MissingShaderPackageShowsOnlyTheClearColour)
{
    test::MessageCapture log;
    // Built without show(), which returns only after the first frame; the shader paths have to be
    // set before the event loop lets the window draw.
    auto shown = std::make_unique<ShownWindow>(QSize(160, 120));
    shown->window->setReadBackEnabled(true);
    shown->window->setShaderPaths(QString(), ":/shaders/no_such_stage.frag.qsb", QString());
    ASSERT_TRUE(shown->waitExposed());
    Nv12Frame frame(160, 120);
    frame.fill(81, 90, 240);
    frame.sendTo(*shown->window, false, false);
    const QImage image = drawn(*shown);
    EXPECT_TRUE(near(image.pixelColor(80, 60), kClear, 0));
    // At least one message is asked for, so the test does not depend on how often the window tries
    // to open the shader.
    EXPECT_GE(log.count("[RHI-DIAG] failed to open shader :/shaders/no_such_stage.frag.qsb"), 1);
}

TEST_F(RhiDisplayTest, QTestMouseInputArrivesInDeviceIndependentPixels)
{
    auto shown = show(QSize(300, 200));
    QList<QPointF> pressed, moved, released;
    QList<Qt::MouseButton> buttons;
    QObject::connect(shown->window.get(), &RhiVideoWindow::mousePressed, [&](Qt::MouseButton b, QPointF p) {
        buttons.append(b);
        pressed.append(p);
    });
    QObject::connect(shown->window.get(), &RhiVideoWindow::mouseMoved, [&](QPointF p) { moved.append(p); });
    QObject::connect(shown->window.get(), &RhiVideoWindow::mouseReleased, [&](Qt::MouseButton b, QPointF p) {
        buttons.append(b);
        released.append(p);
    });
    QTest::mousePress(shown->window.get(), Qt::LeftButton, {}, QPoint(30, 40));
    QTest::mouseMove(shown->window.get(), QPoint(120, 90));
    QTest::mouseRelease(shown->window.get(), Qt::LeftButton, {}, QPoint(125, 95));
    // The release is sent last, so once it has arrived the press and the move have been delivered
    // too.
    ASSERT_TRUE(waitUntil([&] { return !released.isEmpty(); }));
    ASSERT_EQ(pressed.size(), 1);
    EXPECT_EQ(pressed[0], QPointF(30, 40));
    ASSERT_FALSE(moved.isEmpty());
    // Other moves may be reported around the press and release, so the list only has to contain
    // this position.
    EXPECT_TRUE(moved.contains(QPointF(120, 90)));
    EXPECT_EQ(released[0], QPointF(125, 95));
    // Both handlers append to the same list, so two entries mean one press and one release, each
    // with the left button.
    EXPECT_EQ(buttons, (QList<Qt::MouseButton>{Qt::LeftButton, Qt::LeftButton}));
}

} // namespace
