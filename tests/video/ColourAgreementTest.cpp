// The same camera frame drawn directly by the preview's shader and drawn from the worker's
// converted picture shows the same colours, read back from the screen.
#include "ProcessorStandIns.h"

#include "app/Configer.h"
#include "portraitprocessor/FrameColour.h"
#include "support/TestEnvironment.h"
#include "support/YuvReference.h"
#include "video/CameraVideoWidget.h"
#include "video/RhiVideoWindow.h"

#include <QTest>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

// Gives the test the window the widget really draws into, so read-back and picture state come from
// the widget's own drawing.
struct CameraVideoWidgetTestAccess {
    static RhiVideoWindow &window(CameraVideoWidget &w) { return *w.m_rhiWindow; }
};

namespace {

// Eight colours at four per row make two rows. The greys would show a wrong range, the saturated
// colours a wrong matrix.
const std::vector<QRgb> kBars{qRgb(26, 229, 26), qRgb(40, 40, 40),  qRgb(230, 230, 230), qRgb(235, 30, 40),
                              qRgb(20, 40, 200), qRgb(240, 220, 30), qRgb(224, 172, 140), qRgb(128, 128, 128)};
constexpr int kColumns = 4;
const QSize kPatch(40, 40);

// `space` and `range` are what the frame declares, `encoded` is how its pixels were really coded.
// The two are kept apart so that a row can leave the declaration open and still have known
// colours.
struct AgreementCase {
    const char *name;
    QVideoFrameFormat::ColorSpace space;
    QVideoFrameFormat::ColorRange range;
    bool assumeBt601;
    test::YuvCoding encoded;
};

void PrintTo(const AgreementCase &c, std::ostream *os) { *os << c.name; }

class ColourAgreement : public testing::TestWithParam<AgreementCase> {
protected:
    // The skip returns from here and the test body does not run, though TearDown() still does.
    // Backend and setting are put in place before the body creates its widget.
    void SetUp() override
    {
        if (!test::hasDisplay())
            GTEST_SKIP() << "needs the X server of the test command";
        RhiVideoWindow::setBackend(RhiVideoWindow::Backend::Native);
        Configer::instance()->setString(QStringLiteral("Camera/AssumeBT601WhenUnknown"),
                                        GetParam().assumeBt601 ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // The assumption is static state that outlives the fixture, so a row that turned it off must
    // not leave it off for the tests that follow.
    void TearDown() override { FrameColour::setAssumeBt601WhenUnknown(true); }

    standin::StandInScope standIns;
};

// Where the centre of picture point `p` lands in a window that fits the picture in.
QPoint shownAt(QPoint p, QSize picture, QSize window)
{
    // The smaller ratio makes the whole picture fit, and the rest becomes equal borders. A 160x80
    // picture in a 400x160 window gets min(2.5, 2) = 2, so left is (400 - 320) / 2 = 40 and top is
    // 0.
    const double scale = std::min(double(window.width()) / picture.width(), double(window.height()) / picture.height());
    const double left = (window.width() - picture.width() * scale) / 2;
    const double top = (window.height() - picture.height() * scale) / 2;
    // The half moves from the pixel's corner to its centre: with scale 2 and left 40, x = 20 lands
    // at 40 + 20.5 * 2 = 81.
    return QPoint(int(left + (p.x() + 0.5) * scale), int(top + (p.y() + 0.5) * scale));
}

TEST_P(ColourAgreement, DirectAndProcessedPicturesMatch)
{
    const AgreementCase &c = GetParam();
    // The effect is wanted here just to force the route through the worker; if it altered the
    // colours, the two pictures could not be compared.
    standIns.portrait->passThrough = true;
    const QImage source = test::colourBars(kBars, kColumns, kPatch);
    // The sink passes on only a frame that differs from the last; two copies take turns.
    const QVideoFrame frames[2] = {test::yuvFrame(source, QVideoFrameFormat::Format_NV12, c.encoded, c.space, c.range),
                                   test::yuvFrame(source, QVideoFrameFormat::Format_NV12, c.encoded, c.space, c.range)};
    ASSERT_TRUE(frames[0].isValid() && frames[1].isValid());
    int sent = 0;

    CameraVideoWidget widget;
    widget.resize(source.size() * 2);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    RhiVideoWindow &window = CameraVideoWidgetTestAccess::window(widget);
    window.setReadBackEnabled(true);
    int presented = 0;
    QObject::connect(&window, &RhiVideoWindow::framePresented, &window, [&presented] { ++presented; });
    // The picture of `mode` once the window has drawn it a few times over.
    auto shown = [&](int mode) {
        const int from = presented;
        const bool drawn = QTest::qWaitFor(
            [&] {
                // Each poll sends another frame, as the window needs a steady supply to draw.
                // `sent` carries on across both calls, so the two copies keep alternating when the
                // mode changes.
                widget.videoSink()->setVideoFrame(frames[sent++ % 2]);
                // Three presentations beyond `from` are asked for so that the read-back belongs to
                // this mode and not to the one before it.
                return window.pictureState().mode == mode && presented >= from + 3 && !window.lastReadBack().isNull();
            },
            10000);
        EXPECT_TRUE(drawn) << "mode " << mode << " shown " << window.pictureState().mode << " presented "
                           << presented - from << " read back " << !window.lastReadBack().isNull() << " exposed "
                           << window.isExposed();
        return window.lastReadBack().convertToFormat(QImage::Format_RGB32);
    };

    const QImage direct = shown(RhiVideoWindow::ModeNv12);
    // With an effect set, the same NV12 frames can no longer be drawn directly and come back from
    // the worker as RGBA.
    widget.setEffect(IPortraitProcessor::ChromaKey);
    const QImage processed = shown(RhiVideoWindow::ModeRgba);
    // The RGBA mode alone would not prove that the processor took part; the call log does.
    ASSERT_GT(standIns.log->count(QStringLiteral("applyEffect")), 0);
    // One sampling point is computed from `direct` and used for both pictures, so their sizes must
    // be equal.
    ASSERT_EQ(direct.size(), processed.size());

    for (size_t i = 0; i < kBars.size(); ++i) {
        const QPoint at = shownAt(test::patchCentre(i, kColumns, kPatch), source.size(), direct.size());
        const QRgb a = direct.pixel(at);
        const QRgb b = processed.pixel(at);
        // Both pictures are rounded separately on their way to 8 bits, hence a margin: 235 against
        // 238 passes, 235 against 239 fails.
        EXPECT_NEAR(qRed(a), qRed(b), 3) << "patch " << i;
        EXPECT_NEAR(qGreen(a), qGreen(b), 3) << "patch " << i;
        EXPECT_NEAR(qBlue(a), qBlue(b), 3) << "patch " << i;
        // Agreeing is not enough: both show the camera's colours.
        EXPECT_NEAR(qRed(b), qRed(kBars[i]), 4) << "patch " << i;
        EXPECT_NEAR(qGreen(b), qGreen(kBars[i]), 4) << "patch " << i;
        EXPECT_NEAR(qBlue(b), qBlue(kBars[i]), 4) << "patch " << i;
    }
}

// The third row is coded as BT.709 in video range but declares neither. With the setting off both
// routes have to settle on BT.709 by themselves; if one of them took BT.601, its saturated patches
// would be off.
INSTANTIATE_TEST_SUITE_P(
    Rows, ColourAgreement,
    testing::Values(AgreementCase{"FullRangeBt601", QVideoFrameFormat::ColorSpace_BT601,
                                  QVideoFrameFormat::ColorRange_Full, true, {false, true}},
                    AgreementCase{"VideoRangeBt709", QVideoFrameFormat::ColorSpace_BT709,
                                  QVideoFrameFormat::ColorRange_Video, true, {true, false}},
                    AgreementCase{"UndeclaredWithTheSettingOffIsBt709", QVideoFrameFormat::ColorSpace_Undefined,
                                  QVideoFrameFormat::ColorRange_Unknown, false, {true, false}}),
    [](const testing::TestParamInfo<AgreementCase> &info) { return std::string(info.param.name); });

} // namespace
