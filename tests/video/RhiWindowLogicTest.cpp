// The window's state, signals and log lines, on the offscreen platform with the Null backend: it
// draws nothing but runs every frame, so the lifecycle is the real one.
#include "RhiTestSupport.h"

#include "support/MessageCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QMouseEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using rhitest::Nv12Frame;
using rhitest::ShownWindow;
using rhitest::waitUntil;

namespace {

// Fixture for the plain tests here and the base of the parameterised ones. The backend is a static
// setting of RhiVideoWindow, so it is chosen before a test body creates its window and put back
// afterwards; otherwise the choice would leak into later tests of the same process.
class RhiLogicTest : public ::testing::Test {
protected:
    void SetUp() override { RhiVideoWindow::setBackend(RhiVideoWindow::Backend::Null); }
    void TearDown() override { RhiVideoWindow::setBackend(RhiVideoWindow::Backend::Native); }
};

// Gives the position of the first line that contains the needle, or -1 when none does, so that two
// positions can be compared to prove the order in which lines were logged.
int indexOf(const QStringList &lines, const QString &needle)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(needle))
            return i;
    return -1;
}

TEST_F(RhiLogicTest, FirstExposeBuildsInOrderAndSignalsTheFirstFrameOnce)
{
    // The capture has to exist before the window does, because the lines about the device are
    // logged while the window is being exposed.
    test::MessageCapture log;
    ShownWindow shown(QSize(320, 180));
    ASSERT_TRUE(shown.waitExposed());
    ASSERT_TRUE(waitUntil([&] { return shown.counter.first == 1; }));

    const QStringList lines = log.texts();
    const int ready = indexOf(lines, "[RHI-DIAG] QRhi ready backend=Null device=");
    const int initialized = indexOf(lines, "[RHI-DIAG] RHI initialized, swap chain pixelSize =");
    const int pipeline = indexOf(lines, "[RHI-DIAG] NV12 pipeline ready");
    const int first = indexOf(lines, "[RHI-DIAG] first frame presented at");
    // This one check covers the whole chain. A line that was not logged has index -1, and once
    // ready is at least 0 a later -1 breaks the rising order tested below. It also has to stop the
    // test, since lines[ready] is read next.
    ASSERT_GE(ready, 0) << lines.join('\n').toStdString();
    EXPECT_LT(ready, initialized);
    EXPECT_LT(initialized, pipeline);
    EXPECT_LT(pipeline, first);
    EXPECT_TRUE(lines[ready].contains(" vendorId=0x") && lines[ready].contains(" deviceId=0x")
                && lines[ready].contains(" type=") && lines[ready].contains(" screen=")
                && lines[ready].contains(" dpr=") && lines[ready].contains(" refresh="))
        << lines[ready].toStdString();

    // No picture has been sent yet, so this shows that the NV12 pipeline is built with the first
    // frame whatever the window has to show.
    const RhiVideoWindow::RenderState state = shown.window->renderState();
    EXPECT_TRUE(state.initialized);
    EXPECT_TRUE(state.nv12Ready);
    EXPECT_FALSE(state.rgbaReady) << "the RGBA pipeline waits for the first RGBA picture";

    // Later frames are presented but are not first frames.
    Nv12Frame frame(64, 32);
    frame.fill(100, 120, 140);
    for (int i = 0; i < 3; ++i) {
        // The count is taken again on each round, so a frame that was presented twice or not at
        // all is caught on the round where it happens.
        const int before = shown.counter.presented;
        frame.sendTo(*shown.window);
        ASSERT_TRUE(shown.nextFrame());
        EXPECT_EQ(shown.counter.presented, before + 1);
    }
    EXPECT_EQ(shown.counter.first, 1);
    EXPECT_EQ(log.count("first frame presented at"), 1);
}

TEST_F(RhiLogicTest, SettersStoreThePictureAndTheView)
{
    RhiVideoWindow window;
    // The last two arguments are row padding for luma and chroma. The strides become 6 + 2 = 8 and
    // 6 + 4 = 10, and 5 / 2 rounds down to 2 chroma rows.
    Nv12Frame frame(6, 5, 2, 4); // odd height: the chroma plane has 2 rows
    frame.fill(50, 60, 70);
    frame.sendTo(window, true, false);
    RhiVideoWindow::PictureState s = window.pictureState();
    EXPECT_EQ(s.mode, RhiVideoWindow::ModeNv12);
    EXPECT_TRUE(s.hasFrame);
    EXPECT_EQ(s.frameWidth, 6);
    EXPECT_EQ(s.frameHeight, 5);
    EXPECT_EQ(s.strideY, 8);
    EXPECT_EQ(s.strideUV, 10);
    // The planes are stored with their padding: 8 * 5 = 40 bytes of luma here and 10 * 2 = 20
    // bytes of chroma below. That is why whole buffers can be compared with memcmp.
    EXPECT_EQ(s.yPlane.size(), 8 * 5);
    EXPECT_EQ(s.uvPlane.size(), 10 * 2);
    EXPECT_EQ(0, std::memcmp(s.yPlane.constData(), frame.y.data(), frame.y.size()));
    EXPECT_EQ(0, std::memcmp(s.uvPlane.constData(), frame.uv.data(), frame.uv.size()));
    EXPECT_EQ(s.yuvToRgb, RhiVideoWindow::colourConversion(true, false).yuvToRgb);
    EXPECT_EQ(s.yuvOffset, RhiVideoWindow::colourConversion(true, false).offset);

    window.setTransform(true, false, 270, 2.5, -0.25, 0.75);
    s = window.pictureState();
    EXPECT_TRUE(s.mirrorH);
    EXPECT_FALSE(s.mirrorV);
    EXPECT_EQ(s.rotation, 270);
    EXPECT_DOUBLE_EQ(s.zoom, 2.5);
    EXPECT_DOUBLE_EQ(s.panX, -0.25);
    EXPECT_DOUBLE_EQ(s.panY, 0.75);

    // An RGB32 picture is stored as RGBA8888 and replaces the planes.
    QImage rgb32(7, 3, QImage::Format_RGB32);
    rgb32.fill(QColor(10, 200, 30));
    window.setImage(rgb32);
    s = window.pictureState();
    EXPECT_EQ(s.mode, RhiVideoWindow::ModeRgba);
    EXPECT_EQ(s.rgbaImage.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(s.rgbaImage.pixelColor(3, 1), QColor(10, 200, 30));
    EXPECT_EQ(s.frameWidth, 7);
    EXPECT_EQ(s.frameHeight, 3);
    EXPECT_TRUE(s.yPlane.isEmpty());
    EXPECT_TRUE(s.uvPlane.isEmpty());

    // The stored picture is a copy: painting on the caller's image does not reach it.
    QImage rgba(4, 4, QImage::Format_RGBA8888);
    rgba.fill(Qt::red);
    window.setImage(rgba);
    rgba.fill(Qt::blue);
    EXPECT_EQ(window.pictureState().rgbaImage.pixelColor(0, 0), QColor(Qt::red));

    // A new frame drops the picture again.
    frame.sendTo(window);
    s = window.pictureState();
    EXPECT_EQ(s.mode, RhiVideoWindow::ModeNv12);
    EXPECT_TRUE(s.rgbaImage.isNull());
    // The view survives picture changes.
    EXPECT_EQ(s.rotation, 270);

    window.clear();
    s = window.pictureState();
    EXPECT_EQ(s.mode, RhiVideoWindow::ModeNone);
    EXPECT_FALSE(s.hasFrame);
    EXPECT_TRUE(s.yPlane.isEmpty());

    // A picture is set first so that the null image has something to remove. A null image is not
    // ignored: it leaves the same state as clear().
    window.setImage(rgb32);
    window.setImage(QImage());
    s = window.pictureState();
    EXPECT_EQ(s.mode, RhiVideoWindow::ModeNone);
    EXPECT_FALSE(s.hasFrame);
    EXPECT_TRUE(s.rgbaImage.isNull());
}

// The frame worker's BGR888 pictures are converted into the pixels of earlier ones: each stored
// picture is what Qt's own conversion gives (rows padded at an odd width too), and one that
// somebody still holds is never written over.
TEST_F(RhiLogicTest, BgrPicturesAreStoredAsTheirOwnRgbaAndAHeldOneKeepsItsPixels)
{
    RhiVideoWindow window;
    // A row of 17 BGR888 pixels takes 51 bytes, which QImage pads to 52 because its rows are
    // aligned to 4 bytes. A conversion that treated the pixels as one unbroken run would drift by
    // a byte with each row.
    QImage first(17, 5, QImage::Format_BGR888);
    first.fill(QColor(250, 10, 40));
    window.setImage(first);
    const QImage held = window.pictureState().rgbaImage;
    // Copying a QImage only shares its pixels, so held alone could change along with a reused
    // buffer. copy() makes a deep copy, which is the fixed reference for the last check.
    const QImage heldPixels = held.copy();
    // The terms with i give each round different colours, so pixels left over from an earlier
    // picture would fail the comparison. Several rounds are needed for the window to come to a
    // point where it could reuse old pixels.
    for (int i = 0; i < 6; ++i) {
        QImage bgr(17, 5, QImage::Format_BGR888);
        for (int y = 0; y < bgr.height(); ++y)
            for (int x = 0; x < bgr.width(); ++x)
                bgr.setPixelColor(x, y, QColor((x * 15 + i * 40) % 256, (y * 50 + i) % 256, (x * y + i * 7) % 256));
        window.setImage(bgr);
        EXPECT_EQ(window.pictureState().rgbaImage, bgr.convertToFormat(QImage::Format_RGBA8888)) << "picture " << i;
    }
    EXPECT_EQ(held, heldPixels);
}

// A picture shown much smaller than it is (a 4K camera in the preview) is kept only as large as
// it is drawn, never smaller, each kept pixel what the screen took from the whole picture before;
// it is made again from the picture itself when the window grows or zooms in.
struct ReducedCase {
    const char *name;
    // Window size in logical pixels. It equals the size in device pixels only because the test
    // insists on a device pixel ratio of 1.
    QSize window;
    double zoom;
    // The expected size of the stored picture, which is 1920 x 1080 divided by one whole factor in
    // both directions.
    QSize kept;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it, a failure would show the raw bytes of the struct.
void PrintTo(const ReducedCase &c, std::ostream *out)
{
    *out << c.name;
}

class Reduced : public RhiLogicTest, public ::testing::WithParamInterface<ReducedCase> {};

// 1920 x 1080, blocks of 8 x 8 pixels of their own colour with one odd pixel in each, so that
// pixels taken from the wrong place show.
QImage blockPicture()
{
    QImage picture(1920, 1080, QImage::Format_BGR888);
    for (int y = 0; y < picture.height(); ++y) {
        uchar *row = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            // The odd pixel sits at column 3, row 5 of each block, for example at (11, 5). At
            // factor 4 the filter reads only columns 1, 2, 5 and 6 of a block, so a reduction that
            // averaged all the pixels would mix the odd one in and differ.
            const bool odd = x % 8 == 3 && y % 8 == 5;
            // BGR888 stores blue first, then green and red. The remainder keeps ordinary values
            // below 200, so the 255 of an odd pixel stands out; block column 6, for example, gets
            // 6 * 37 = 222, which becomes 22.
            row[3 * x] = uchar(odd ? 255 : (x / 8 * 37) % 200);
            row[3 * x + 1] = uchar((y / 8 * 53) % 200);
            row[3 * x + 2] = uchar(odd ? 0 : ((x / 8 + y / 8) * 11) % 200);
        }
    }
    return picture;
}

// What a screen's linear filter takes from the whole picture drawn `factor` times smaller, as
// RGBA: the centre of each block, between its two middle pixels each way where it is even.
QImage sampled(const QImage &picture, int factor)
{
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    QImage out(picture.width() / factor, picture.height() / factor, QImage::Format_RGBA8888);
    // Offset of the first pixel read in each block. Factor 4 gives offset 1 and two taps, so
    // pixels 1 and 2; factor 6 gives pixels 2 and 3; factor 3 would give pixel 1 alone; factor 1
    // copies the picture.
    const int first = (factor - 1) / 2;
    const int taps = factor % 2 == 0 ? 2 : 1;
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            int sum[4] = {};
            for (int dy = 0; dy < taps; ++dy) {
                // Points at the first tap of this output pixel. Rows are fetched through
                // constScanLine and columns are stepped by 4 bytes, the size of an RGBA8888 pixel.
                const uchar *in = rgba.constScanLine(y * factor + first + dy) + 4 * (x * factor + first);
                for (int dx = 0; dx < taps; ++dx)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += in[4 * dx + c];
            }
            uchar *pixel = out.scanLine(y) + 4 * x;
            // Adding half the divisor rounds to nearest instead of down. With four taps a sum of
            // 10 gives (10 + 2) / 4 = 3, and with a single tap nothing is added and the value
            // passes through.
            for (int c = 0; c < 4; ++c)
                pixel[c] = uchar((sum[c] + taps * taps / 2) / (taps * taps));
        }
    }
    return out;
}

// The largest difference of any channel between the two pictures of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    // Both pictures must have the same size and 4 bytes per pixel, because the bounds come from a
    // alone. Callers check the size or wait for it first. The loop goes over bytes, so alpha is
    // compared as well.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i)
            largest = std::max(largest, std::abs(int(p[i]) - int(q[i])));
    }
    return largest;
}

TEST_P(Reduced, APictureIsKeptNoLargerThanItIsDrawn)
{
    const ReducedCase c = GetParam();
    ShownWindow shown(c.window);
    ASSERT_TRUE(shown.waitExposed());
    // The expected sizes are worked out in window pixels. On a scaled screen the picture would be
    // drawn larger and the cases would no longer hold.
    ASSERT_EQ(shown.window->devicePixelRatio(), 1.0);
    // The zoom is set before the picture, so the size chosen when the picture is stored already
    // takes it into account.
    shown.window->setTransform(false, false, 0, c.zoom, 0, 0);
    const QImage picture = blockPicture();
    shown.window->setImage(picture);
    const QImage kept = shown.window->pictureState().rgbaImage;
    // This must stop the test when it fails, since the comparison below would read past the end of
    // a smaller picture.
    ASSERT_EQ(kept.size(), c.kept);
    EXPECT_EQ(kept.format(), QImage::Format_RGBA8888);
    // The factor follows from the expected width: 1920 / 480 = 4, 1920 / 320 = 6 and 1920 / 960 =
    // 2. The width is enough, as both sides shrink by the same factor.
    const int factor = picture.width() / c.kept.width();
    // A difference of 1 is allowed because an average may be rounded differently from the way
    // sampled() does it. At full size, further down, no averaging takes place and the match has to
    // be exact.
    EXPECT_LE(largestDifference(kept, sampled(picture, factor)), 1) << "reduced by " << factor;

    // Grown to the picture's own size: its full detail, from the picture it still holds.
    shown.window->setTransform(false, false, 0, 1, 0, 0);
    // The new size may arrive through the event loop, so the stored picture is polled instead of
    // being read straight after this call.
    shown.window->resize(picture.size());
    ASSERT_TRUE(waitUntil([&] { return shown.window->pictureState().rgbaImage.size() == picture.size(); }))
        << "window " << shown.window->size().width() << " x " << shown.window->size().height();
    const QImage grown = shown.window->pictureState().rgbaImage;
    EXPECT_EQ(largestDifference(grown, picture.convertToFormat(QImage::Format_RGBA8888)), 0);
}

// The kept size is the smallest that is no smaller than the drawn one and comes from a whole
// factor dividing both sides. A 256 wide window shows 7.5 picture pixels per screen pixel, which
// allows 7 at most; 1080 / 7 is not whole, so 6 is used and 320 x 180 is kept. Zooming twice in a
// 480 wide window draws 960, which is factor 2.
INSTANTIATE_TEST_SUITE_P(
    Preview, Reduced,
    ::testing::Values(ReducedCase{"QuarterWidth", QSize(480, 270), 1.0, QSize(480, 270)},
                      // Drawn at the height's scale, a quarter, however wide the window.
                      ReducedCase{"WideWindowFitsByHeight", QSize(1000, 270), 1.0, QSize(480, 270)},
                      // Drawn at 2/15: seven does not divide the sides, six does.
                      ReducedCase{"SevenDoesNotDivide", QSize(256, 144), 1.0, QSize(320, 180)},
                      ReducedCase{"ZoomedTwice", QSize(480, 270), 2.0, QSize(960, 540)},
                      ReducedCase{"ZoomedToFullDetail", QSize(480, 270), 4.0, QSize(1920, 1080)},
                      ReducedCase{"WindowOfItsOwnSize", QSize(1920, 1080), 1.0, QSize(1920, 1080)}),
    [](const ::testing::TestParamInfo<ReducedCase> &info) { return std::string(info.param.name); });

struct BadFrame {
    const char *name;
    // The two flags choose a null pointer for a plane. The other cases pass a real buffer, so the
    // pointer is not what gets them rejected.
    bool nullY;
    bool nullUV;
    int strideY;
    int strideUV;
    int width;
    int height;
};

void PrintTo(const BadFrame &c, std::ostream *os)
{
    *os << c.name;
}

class RejectedFrameTest : public RhiLogicTest, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(RejectedFrameTest, LeavesTheStoredPictureAlone)
{
    const BadFrame c = GetParam();
    RhiVideoWindow window;
    Nv12Frame good(8, 8);
    good.fill(1, 2, 3);
    // A good frame goes in first, so that a rejected one has something it could damage.
    good.sendTo(window);
    const RhiVideoWindow::PictureState before = window.pictureState();

    // 4096 bytes are more than a 16 x 16 frame with a stride of 16 needs, so the buffer itself is
    // not too short. The value 9 differs from the good frame's 1, 2 and 3, so even a partial copy
    // would show in the planes.
    std::vector<uint8_t> bytes(4096, 9);
    window.setNv12Frame(c.nullY ? nullptr : bytes.data(), c.strideY, c.nullUV ? nullptr : bytes.data(), c.strideUV,
                        c.width, c.height, true, true);
    const RhiVideoWindow::PictureState after = window.pictureState();
    EXPECT_EQ(after.frameWidth, before.frameWidth);
    EXPECT_EQ(after.frameHeight, before.frameHeight);
    EXPECT_EQ(after.yPlane, before.yPlane);
    EXPECT_EQ(after.uvPlane, before.uvPlane);
    // The colour matrix is compared too: a rejected call must not store its conversion and then
    // give up on the planes.
    EXPECT_EQ(after.yuvToRgb, before.yuvToRgb);
}

// Each case spoils a single argument of an otherwise valid 16 x 16 frame, so the name of a failing
// case points to the check that did not work.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RejectedFrameTest,
    ::testing::Values(BadFrame{"NullLuma", true, false, 16, 16, 16, 16}, BadFrame{"NullChroma", false, true, 16, 16, 16, 16},
                      BadFrame{"ZeroWidth", false, false, 16, 16, 0, 16}, BadFrame{"NegativeHeight", false, false, 16, 16, 16, -2},
                      BadFrame{"ZeroLumaStride", false, false, 0, 16, 16, 16},
                      BadFrame{"NegativeChromaStride", false, false, 16, -16, 16, 16},
                      // One row of luma has no chroma row at all.
                      BadFrame{"OneRow", false, false, 16, 16, 16, 1}),
    [](const ::testing::TestParamInfo<BadFrame> &info) { return std::string(info.param.name); });

TEST_F(RhiLogicTest, SettersOnAWindowThatIsNotExposedRequestNoUpdate)
{
    RhiVideoWindow window;
    Nv12Frame frame(16, 16);
    frame.sendTo(window);
    window.setImage(QImage(8, 8, QImage::Format_RGB32));
    window.setTransform(true, true, 90, 2, 0.5, 0.5);
    window.clear();
    // Each setter has been called by now, and none may have asked for a frame, because the window
    // has never been shown.
    EXPECT_EQ(window.updateRequests(), 0);

    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    // The count is read only after exposure, since showing the window can request updates of its
    // own. What matters is the single step that the next frame adds.
    const int base = window.updateRequests();
    frame.sendTo(window);
    EXPECT_EQ(window.updateRequests(), base + 1);
    window.hide();
    ASSERT_TRUE(waitUntil([&] { return !window.isExposed(); }));
    // Taken once the window is really no longer exposed. Later setters still store their values
    // but must leave this count unchanged.
    const int hidden = window.updateRequests();
    frame.sendTo(window);
    window.setTransform(false, false, 0, 1, 0, 0);
    EXPECT_EQ(window.updateRequests(), hidden);
}

// The NV12 block carries the view and the colour conversion; the RGBA picture is already turned
// and converted by the frame worker, so its block has neither.
TEST_F(RhiLogicTest, UniformBlockFollowsThePictureKind)
{
    ShownWindow shown(QSize(400, 300));
    ASSERT_TRUE(shown.waitExposed());
    // Mirror, rotation, zoom and pan all differ from their defaults, so the expected blocks show
    // which of them reach each kind of picture.
    shown.window->setTransform(true, false, 90, 2.0, 0.5, 0.0);

    Nv12Frame frame(160, 90);
    frame.fill(30, 40, 50);
    frame.sendTo(*shown.window, true, false);
    ASSERT_TRUE(shown.nextFrame());
    const RhiVideoWindow::ColourConversion conv = RhiVideoWindow::colourConversion(true, false);
    // The expected block is built with the window's own static helpers. The test therefore checks
    // which values are passed on, not the matrix arithmetic itself.
    EXPECT_EQ(shown.window->renderState().lastUniforms,
              RhiVideoWindow::uniformBlock(
                  RhiVideoWindow::buildMvp(QSize(400, 300), QSize(160, 90), true, false, 90, 2.0, 0.5, 0.0),
                  QMatrix4x4(), conv.yuvToRgb, QVector4D(conv.offset, 0.f)));

    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    shown.window->setImage(image);
    ASSERT_TRUE(shown.nextFrame());
    const QByteArray block = shown.window->renderState().lastUniforms;
    // Three 4 x 4 float matrices take 3 * 64 = 192 bytes and one vector of four floats takes 16,
    // which makes 208.
    ASSERT_EQ(block.size(), 208);
    // A default QMatrix4x4 is the identity, so the empty colour matrix has to be filled with zeros
    // explicitly.
    QMatrix4x4 zeros;
    zeros.fill(0.f);
    // Mirroring and rotation drop out for the RGBA picture, while zoom 2.0 and pan 0.5 stay. The
    // picture size is now 200 x 100, which changes the fit inside the window.
    EXPECT_EQ(block, RhiVideoWindow::uniformBlock(
                         RhiVideoWindow::buildMvp(QSize(400, 300), QSize(200, 100), false, false, 0, 2.0, 0.5, 0.0),
                         QMatrix4x4(), zeros, QVector4D()));
    EXPECT_TRUE(shown.window->renderState().rgbaReady);
}

TEST_F(RhiLogicTest, DeviceLossClearsThePictureAndReportsTheFirstFrameAgain)
{
    test::MessageCapture log;
    ShownWindow shown(QSize(320, 240));
    ASSERT_TRUE(shown.waitExposed());
    Nv12Frame frame(64, 48);
    frame.fill(90, 100, 110);
    frame.sendTo(*shown.window);
    ASSERT_TRUE(shown.nextFrame());
    ASSERT_EQ(shown.counter.first, 1);

    shown.window->simulateDeviceLostOnNextFrame();
    // The simulated loss waits for the next frame to be drawn. Setting the view requests that
    // frame without sending a new picture, which would hide whether the old one was dropped.
    shown.window->setTransform(false, false, 0, 1, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return shown.counter.first == 2; }));
    EXPECT_EQ(log.count("[RHI-DIAG] FrameOpDeviceLost, rebuilding..."), 1);
    // One line from the first build and one from the rebuild.
    EXPECT_EQ(log.count("[RHI-DIAG] QRhi ready"), 2);
    // The picture went with the device: the clear colour shows until the next frame.
    EXPECT_FALSE(shown.window->pictureState().hasFrame);
    EXPECT_EQ(shown.window->pictureState().mode, RhiVideoWindow::ModeNone);
    EXPECT_TRUE(shown.window->renderState().initialized);

    frame.sendTo(*shown.window);
    ASSERT_TRUE(shown.nextFrame());
    EXPECT_EQ(shown.counter.first, 2);
    // The frame sent after the loss has its textures created again at its own size on the new
    // device.
    EXPECT_EQ(shown.window->renderState().nv12TexSize, QSize(64, 48));
}

TEST_F(RhiLogicTest, DestroyedSurfaceReleasesEverythingAndShowBuildsItAgain)
{
    ShownWindow shown(QSize(320, 240));
    ASSERT_TRUE(shown.waitExposed());
    ASSERT_TRUE(waitUntil([&] { return shown.counter.first == 1; }));
    QImage image(32, 32, QImage::Format_RGBA8888);
    image.fill(Qt::yellow);
    shown.window->setImage(image);
    ASSERT_TRUE(shown.nextFrame());

    shown.window->hide();
    shown.window->destroy();
    // The state is read without waiting for events, so the release has to be finished by the time
    // destroy() returns.
    const RhiVideoWindow::RenderState released = shown.window->renderState();
    EXPECT_FALSE(released.initialized);
    EXPECT_FALSE(released.nv12Ready);
    EXPECT_FALSE(released.rgbaReady);
    // This flag has to be reset as well, or the rebuilt window would not report a first frame
    // again and the wait below would time out.
    EXPECT_FALSE(released.firstFrameLogged);
    EXPECT_FALSE(released.rgbaTexSize.isValid());
    EXPECT_FALSE(shown.window->pictureState().hasFrame);

    shown.window->show();
    ASSERT_TRUE(waitUntil([&] { return shown.counter.first == 2; }));
    EXPECT_TRUE(shown.window->renderState().initialized);
}

// The Null swap chain keeps a fixed size, so only the bookkeeping is checked here; the display
// tests see the swap chain follow the window.
TEST_F(RhiLogicTest, ResizeMarksTheSwapChainAndDrawsAgain)
{
    ShownWindow shown(QSize(320, 240));
    ASSERT_TRUE(shown.waitExposed());
    ASSERT_TRUE(waitUntil([&] { return shown.counter.first == 1; }));
    // Read after the first frame has arrived, so that the initial drawing is not taken for the
    // redraw caused by the resize.
    const int before = shown.counter.presented;
    shown.window->resize(500, 260);
    ASSERT_TRUE(waitUntil([&] { return shown.counter.presented > before; }));
    // The mark left by the resize must be gone once a frame has been presented; a mark that stayed
    // would mean the new size was not dealt with.
    EXPECT_FALSE(shown.window->renderState().swapChainDirty);
}

struct MissingShader {
    const char *name;
    // Also the index into the array of paths, so this numbering has to match the order of the
    // arguments of setShaderPaths().
    int missing; // 0 vertex, 1 NV12 fragment, 2 RGBA fragment
};

void PrintTo(const MissingShader &c, std::ostream *os)
{
    *os << c.name;
}

class MissingShaderTest : public RhiLogicTest, public ::testing::WithParamInterface<MissingShader> {};

TEST_P(MissingShaderTest, EveryAttemptLogsAndFramesStillPresent)
{
    const MissingShader c = GetParam();
    // A fresh temporary directory is empty, so the path built from it is sure to name a file that
    // does not exist.
    QTemporaryDir dir;
    const QString gone = dir.filePath("gone.qsb");
    QString paths[3];
    paths[c.missing] = gone;

    test::MessageCapture log;
    ShownWindow shown(QSize(320, 240));
    shown.window->setShaderPaths(paths[0], paths[1], paths[2]);
    ASSERT_TRUE(shown.waitExposed());
    ASSERT_TRUE(waitUntil([&] { return shown.counter.first == 1; }));

    QImage image(16, 16, QImage::Format_RGBA8888);
    image.fill(Qt::magenta);
    // A missing vertex or NV12 fragment stage breaks the NV12 pipeline; only the missing RGBA
    // fragment leaves it whole. The NV12 line is expected on each attempt although the picture is
    // RGBA, so that pipeline is tried again whatever is shown.
    const bool nv12Fails = c.missing != 2;
    const QString pipelineLine = nv12Fails ? "[RHI-DIAG] shader load failed (.qsb missing or corrupt)"
                                           : "[RHI-DIAG] rgba shader load failed (.qsb missing)";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int before = log.count(pipelineLine);
        shown.window->setImage(image);
        ASSERT_TRUE(shown.nextFrame());
        // Only growth is checked, not an exact step, because more than one frame may be drawn
        // during an attempt.
        EXPECT_GT(log.count(pipelineLine), before) << "attempt " << attempt;
    }
    // One "failed to open" per load of the missing package: the vertex stage is loaded by both
    // pipelines.
    const int nv12Lines = log.count("[RHI-DIAG] shader load failed (.qsb missing or corrupt)");
    const int rgbaLines = log.count("[RHI-DIAG] rgba shader load failed (.qsb missing)");
    // The sum depends on which pipelines load the missing stage. If there were 4 NV12 and 3 RGBA
    // failures, a missing vertex stage would give 7 lines, a missing NV12 fragment 4 and a missing
    // RGBA fragment 3.
    EXPECT_EQ(log.count("[RHI-DIAG] failed to open shader " + gone),
              (c.missing != 2 ? nv12Lines : 0) + (c.missing != 1 ? rgbaLines : 0));
    EXPECT_EQ(log.matching("[RHI-DIAG] failed to open shader").front().type, QtWarningMsg);
    // The RGBA pipeline needs the vertex stage and its own fragment stage, so it is ready only
    // when the NV12 fragment is the missing one.
    EXPECT_EQ(shown.window->renderState().rgbaReady, c.missing == 1);
    EXPECT_EQ(shown.window->renderState().nv12Ready, !nv12Fails);
    // The three attempts send a picture of the same size, so its texture is made once and then
    // reused. Without a pipeline no texture is made at all.
    EXPECT_EQ(log.count("RGBA texture recreated"), c.missing == 1 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Stages, MissingShaderTest,
                         ::testing::Values(MissingShader{"Vertex", 0}, MissingShader{"Nv12Fragment", 1},
                                           MissingShader{"RgbaFragment", 2}),
                         [](const ::testing::TestParamInfo<MissingShader> &info) { return std::string(info.param.name); });

TEST_F(RhiLogicTest, FailedCreationLeavesTheWindowBlankButKeepsFrames)
{
    // Replaces the fixture's Null backend and has to come before the window is created. TearDown()
    // restores the native one.
    RhiVideoWindow::setBackend(RhiVideoWindow::Backend::Fail);
    test::MessageCapture log;
    ShownWindow shown(QSize(320, 240));
    ASSERT_TRUE(shown.waitExposed());
    // The log line is what the test waits for, as a window without a device presents no frame that
    // could be counted.
    ASSERT_TRUE(waitUntil([&] { return log.contains("[RHI-DIAG] QRhi::create failed; RhiVideoWindow will stay blank."); }));
    EXPECT_EQ(log.matching("[RHI-DIAG] QRhi::create failed").front().type, QtWarningMsg);

    Nv12Frame frame(32, 32);
    frame.fill(10, 20, 30);
    frame.sendTo(*shown.window);
    QImage image(8, 8, QImage::Format_RGBA8888);
    image.fill(Qt::green);
    shown.window->setImage(image);
    // Gives any update requested by the setters the chance to run, so that the zero counts below
    // mean something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.window->pictureState().hasFrame);
    EXPECT_EQ(shown.window->pictureState().mode, RhiVideoWindow::ModeRgba);
    EXPECT_FALSE(shown.window->renderState().initialized);
    EXPECT_EQ(shown.counter.presented, 0);
    EXPECT_EQ(shown.counter.first, 0);
}

TEST_F(RhiLogicTest, MouseEventsBecomeSignalsInWindowCoordinates)
{
    ShownWindow shown(QSize(300, 200));
    ASSERT_TRUE(shown.waitExposed());
    // sendEvent() delivers at once, and these lambdas run during the call. The lists can therefore
    // be checked afterwards without waiting.
    QList<std::pair<Qt::MouseButton, QPointF>> presses, releases;
    QList<QPointF> moves;
    QObject::connect(shown.window.get(), &RhiVideoWindow::mousePressed,
                     [&](Qt::MouseButton b, QPointF p) { presses.append({b, p}); });
    QObject::connect(shown.window.get(), &RhiVideoWindow::mouseReleased,
                     [&](Qt::MouseButton b, QPointF p) { releases.append({b, p}); });
    QObject::connect(shown.window.get(), &RhiVideoWindow::mouseMoved, [&](QPointF p) { moves.append(p); });

    // The half pixel in the position shows that coordinates are passed on as floating point values
    // and not rounded to whole pixels.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10.5, 20), QPointF(10.5, 20), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(shown.window.get(), &press);
    EXPECT_TRUE(press.isAccepted());
    // In a Qt move event the button that caused it is NoButton, and the held one appears only in
    // the set of buttons. The release below is the reverse: it names the right button, which has
    // already left the set.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 50), QPointF(40, 50), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(shown.window.get(), &move);
    EXPECT_TRUE(move.isAccepted());
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(41, 52), QPointF(41, 52), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(shown.window.get(), &release);
    EXPECT_TRUE(release.isAccepted());

    ASSERT_EQ(presses.size(), 1);
    EXPECT_EQ(presses[0].first, Qt::RightButton);
    EXPECT_EQ(presses[0].second, QPointF(10.5, 20));
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves[0], QPointF(40, 50));
    ASSERT_EQ(releases.size(), 1);
    EXPECT_EQ(releases[0].first, Qt::RightButton);
    EXPECT_EQ(releases[0].second, QPointF(41, 52));
    EXPECT_FALSE(shown.window->subclassInstalled());
}

} // namespace
