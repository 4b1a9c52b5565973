#include "PtzSceneFixture.h"

#include "mainwindow/CameraEffectId.h"
#include "support/ModalHelper.h"
#include "support/QtPrinters.h"
#include "video/CameraVideoWidget.h"
#include "widgets/CustomJoystick.h"
#include "widgets/CustomSlider.h"

#include <QColor>
#include <QImage>
#include <QMessageBox>
#include <QPoint>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using ptztest::entry;
using ptztest::PtzSceneWindow;
using A = MainWindowTestAccess;
using platform::sim::ControlInterface;

namespace {

constexpr long kPan = 0;
constexpr long kTilt = 1;
constexpr long kZoom = 3;

class Ptz : public PtzSceneWindow {
protected:
    // The live scene gets the camera's Pan, Tilt and Zoom with these ranges, the rig the same,
    // and the window drives the camera itself.
    void startWithRanges(int panMin, int panMax, int panValue = 0)
    {
        platform::sim::SimControl pan = m_rig->control(0, ControlInterface::CameraControl, kPan);
        pan.min = panMin;
        pan.max = panMax;
        pan.step = 1;
        pan.value = panValue;
        m_rig->setControl(0, ControlInterface::CameraControl, kPan, pan);
        platform::sim::SimControl tilt = m_rig->control(0, ControlInterface::CameraControl, kTilt);
        tilt.min = -30;
        tilt.max = 30;
        tilt.step = 1;
        tilt.value = 0;
        m_rig->setControl(0, ControlInterface::CameraControl, kTilt, tilt);
        startWindow();
        SceneData &live = ptz().live();
        live.uvcXuData = {entry("CameraControl", "Pan", panValue, panMin, panMax),
                          entry("CameraControl", "Tilt", 0, -30, 30),
                          entry("CameraControl", "Zoom", 100, 100, 500, 1, 100)};
        ptz().ptzMode() = true;
        ptz().panoramaMode() = false;
    }

    int livePan() const { return ptz().live().uvcXuData[0].value; }
};

struct TickCase {
    const char *name;
    int panMin;
    int panMax;
    int panStart;
    double axisX;
    int ticks;
    // The scene's pan after each tick.
    std::vector<int> pans;
    double carryAfter;
};

class JoystickTickTest : public Ptz, public ::testing::WithParamInterface<TickCase> {};

} // namespace

TEST_P(JoystickTickTest, FullDeflectionSweepsAQuarterOfTheRangePerSecondInWholeSteps)
{
    const TickCase &c = GetParam();
    startWithRanges(c.panMin, c.panMax, c.panStart);
    ptz().joystickX() = c.axisX;
    ptz().joystickY() = 0.0;
    m_rig->clearLogs();

    std::vector<int> pans;
    for (int i = 0; i < c.ticks; ++i) {
        ptz().tick();
        pans.push_back(livePan());
    }
    EXPECT_EQ(pans, c.pans);
    EXPECT_NEAR(ptz().panCarry(), c.carryAfter, 1e-9);

    // The camera ends where the scene says; a value pushed past a limit never reaches it.
    const int last = c.pans.back();
    if (last != c.panStart) {
        EXPECT_TRUE(waitFor([&] {
            const std::vector<long> writes = cameraControlWrites(kPan);
            return !writes.empty() && writes.back() == last;
        }));
    } else {
        settle(100);
        EXPECT_TRUE(cameraControlWrites(kPan).empty());
    }
    EXPECT_TRUE(cameraControlWrites(kTilt).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, JoystickTickTest,
    ::testing::Values(
        // 350 × 0.25 = 87.5 units a second: 0.875 a tick, the fraction carried on.
        TickCase{"Wide", -175, 175, 0, 1.0, 4, {0, 1, 2, 3}, 0.5},
        TickCase{"WideLeft", -175, 175, 0, -1.0, 3, {0, -1, -2}, -0.625},
        // 20 × 0.25 = 5 is below the floor of 10 a second: 0.1 a tick.
        // Ten tenths add up to just under one in binary, so the step comes on the eleventh tick.
        TickCase{"Narrow", -10, 10, 0, 1.0, 11, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0.1},
        // At the limit nothing is sent, and a whole step that hits it is dropped, not stored.
        TickCase{"AtMaximum", -175, 175, 175, 1.0, 2, {175, 175}, 0.0}),
    [](const ::testing::TestParamInfo<TickCase> &info) { return std::string(info.param.name); });

TEST_F(Ptz, TickWithoutASceneKeepsTheTimerAndTheDeadZoneStopsIt)
{
    startWithRanges(-175, 175);
    QTimer *timer = ptz().repeatTimer();
    ptz().joystickX() = 1.0;
    ptz().currentIndex() = 0;
    const QList<SceneData> scenes = ptz().scenes();
    ptz().scenes().clear();
    timer->start();
    m_rig->clearLogs();
    ptz().tick();
    ptz().tick();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(ptz().panCarry(), 0.0);
    ptz().scenes() = scenes;

    ptz().tick();
    EXPECT_GT(ptz().panCarry(), 0.0);
    ptz().joystickX() = 0.01;
    ptz().joystickY() = -0.015;
    ptz().tick();
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(ptz().panCarry(), 0.0);
    EXPECT_EQ(ptz().tiltCarry(), 0.0);
    settle(50);
    EXPECT_TRUE(cameraControlWrites(kPan).empty());
}

TEST_F(Ptz, PreviewDragDeflectsTheStickInEitherModeOnly)
{
    startWithRanges(-175, 175);
    CustomJoystick *joystick = access().get(A::m_joystick);
    QTimer *timer = ptz().repeatTimer();
    ptz().dragStarted();
    ptz().dragDelta(QPoint(10, -5), QSize(200, 100));
    EXPECT_DOUBLE_EQ(ptz().joystickX(), 0.2);
    EXPECT_DOUBLE_EQ(ptz().joystickY(), -0.2);
    EXPECT_GT(joystick->knobPosition().x(), joystick->centre().x());
    EXPECT_LT(joystick->knobPosition().y(), joystick->centre().y());
    EXPECT_TRUE(timer->isActive());
    ptz().dragDelta(QPoint(1000, 1000), QSize(200, 100));
    EXPECT_DOUBLE_EQ(ptz().joystickX(), 1.0);
    EXPECT_DOUBLE_EQ(ptz().joystickY(), 1.0);
    // A degenerate viewport changes nothing.
    ptz().dragDelta(QPoint(-50, -50), QSize(0, 100));
    EXPECT_DOUBLE_EQ(ptz().joystickX(), 1.0);
    ptz().dragFinished();
    EXPECT_EQ(ptz().joystickX(), 0.0);
    EXPECT_EQ(ptz().panCarry(), 0.0);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(joystick->knobPosition(), joystick->centre());

    // Neither mode: the drag starts nothing, and its end still puts the knob back.
    ptz().ptzMode() = false;
    joystick->setKnobPosition(0.5, 0.5);
    ptz().dragStarted();
    ptz().dragDelta(QPoint(10, 10), QSize(200, 100));
    EXPECT_EQ(ptz().joystickX(), 0.0);
    EXPECT_FALSE(timer->isActive());
    ptz().dragFinished();
    EXPECT_EQ(joystick->knobPosition(), joystick->centre());
}

TEST_F(Ptz, PanoramaModeMovesThePreviewNotTheCamera)
{
    startWithRanges(-175, 175);
    ptz().ptzMode() = false;
    ptz().panoramaMode() = true;
    CameraVideoWidget *preview = access().get(A::m_videoWidget);
    preview->setPanoramaMode(true);
    m_rig->clearLogs();

    ptz().panoramaOffsetChanged(0.125, -0.335);
    EXPECT_EQ(ptz().panPercent(), 13);
    EXPECT_EQ(ptz().tiltPercent(), 34);
    ptz().panoramaOffsetChanged(-3.0, 2.0);
    EXPECT_EQ(ptz().offsetX(), -1.0);
    EXPECT_EQ(ptz().panPercent(), -100);
    EXPECT_EQ(ptz().tiltPercent(), -100);

    // The joystick's own steps reach the window through the callbacks the scene loader installed.
    ptz().panoramaOffsetChanged(0.0, 0.0);
    CustomJoystick *joystick = access().get(A::m_joystick);
    joystick->setRanges(-100, 100, -100, 100);
    joystick->sendDirCoord(CustomJoystick::Right);
    EXPECT_GT(ptz().panPercent(), 0);
    EXPECT_GT(preview->panX(), 0.0);

    // A setter beyond the range stops at the edge.
    ptz().setJoystickAxis(CameraEffectId::Pan, 150);
    EXPECT_EQ(ptz().panPercent(), 100);
    EXPECT_EQ(preview->panX(), 1.0);
    EXPECT_EQ(ptz().offsetX(), 1.0);

    // The repeat tick crosses the whole range in a second at full deflection.
    ptz().panoramaOffsetChanged(0.0, 0.0);
    ptz().joystickX() = -1.0;
    ptz().joystickY() = 0.5;
    for (int i = 0; i < 10; ++i)
        ptz().tick();
    EXPECT_NEAR(preview->panX(), -0.2, 1e-9);
    EXPECT_NEAR(preview->panY(), 0.1, 1e-9);
    settle(50);
    EXPECT_TRUE(cameraControlWrites(kPan).empty());
    EXPECT_TRUE(cameraControlWrites(kTilt).empty());
}

TEST_F(Ptz, SelectingAPositionSendsItsStoredPanTiltAndZoom)
{
    startWithRanges(-175, 175);
    SceneData &live = ptz().live();
    live.ptzPositions[2] = {-40, 12};
    live.ptzZoom[2] = 300;
    m_rig->clearLogs();

    ptz().selectPtzPreset(2);
    EXPECT_EQ(ptz().live().curPosIndex, 2);
    EXPECT_EQ(ptz().positionButton(2)->objectName(), QStringLiteral("select"));
    EXPECT_EQ(ptz().positionButton(0)->objectName(), QStringLiteral("normal"));
    EXPECT_TRUE(waitFor([&] {
        return cameraControlWrites(kPan) == std::vector<long>{-40} && cameraControlWrites(kTilt) == std::vector<long>{12}
            && cameraControlWrites(kZoom) == std::vector<long>{300};
    })) << "the three values never reached the camera";

    // An index outside 0..3 marks nothing and sends the zero position, its zoom kept inside the
    // camera's 100..500.
    ptz().selectPtzPreset(5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ptz().positionButton(i)->objectName(), QStringLiteral("normal"));
    EXPECT_TRUE(waitFor([&] {
        const SceneData &scene = ptz().live();
        return scene.uvcXuData[0].value == 0 && scene.uvcXuData[1].value == 0 && scene.uvcXuData[2].value == 100;
    }));
}

// The chosen position is framed in red, with the rounded corners every other position's grey frame
// has: its corners show what lies behind the button, and only the middles of its edges are red.
TEST_F(Ptz, TheSelectedPositionHasTheRoundedFrameOfTheOthers)
{
    startWithRanges(-175, 175);
    ptz().selectPtzPreset(1);
    settle(50);
    QPushButton *chosen = ptz().positionButton(1);
    ASSERT_EQ(chosen->objectName(), QStringLiteral("select"));
    const QImage image = chosen->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const auto red = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.alpha() > 128 && c.red() > 150 && c.green() < 90 && c.blue() < 90;
    };
    for (const QPoint &edge : {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2), QPoint(w - 1, h / 2)})
        EXPECT_TRUE(red(edge.x(), edge.y())) << "no red frame at " << edge.x() << "," << edge.y();
    for (const QPoint &corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
        EXPECT_FALSE(red(corner.x(), corner.y())) << "a square corner at " << corner.x() << "," << corner.y();
}

TEST_F(Ptz, TheSelectedPositionFollowsEveryDispatchSaturated)
{
    startWithRanges(-175, 175);
    CustomSlider *slider = access().get(A::m_zoomSlider);
    slider->setRange(100, 500);

    // A position that holds no zoom of the camera's range keeps the lens where it is (100).
    ptz().selectPtzPreset(2);
    ASSERT_TRUE(waitFor([&] { return ptz().live().uvcXuData[2].value == 100; }));
    EXPECT_EQ(ptz().live().ptzZoom[2], 100);
    slider->setValue(300);
    EXPECT_TRUE(waitFor([&] { return ptz().live().ptzZoom[2] == 300; }));
    ptz().dispatch(CameraEffectId::Pan, 100000);
    EXPECT_EQ(ptz().live().ptzPositions[2].pan, 175) << "held at the end of the camera's range";
    // A camera that reported no range for its axes: what is stored saturates.
    access().get(A::m_probedRanges).clear();
    ptz().dispatch(CameraEffectId::Pan, 100000);
    EXPECT_EQ(ptz().live().ptzPositions[2].pan, 32767);
    ptz().dispatch(CameraEffectId::Tilt, -100000);
    EXPECT_EQ(ptz().live().ptzPositions[2].tilt, -32768);

    // With no position marked nothing is stored.
    ptz().positionButton(2)->setObjectName(QStringLiteral("normal"));
    ptz().dispatch(CameraEffectId::Zoom, 450);
    ptz().dispatch(CameraEffectId::Pan, 9);
    EXPECT_EQ(ptz().live().ptzZoom[2], 300);
    EXPECT_EQ(ptz().live().ptzPositions[2].pan, 32767);
}

TEST_F(Ptz, ZoomButtonsMoveTheSliderAndSendThroughTheThrottle)
{
    startWithRanges(-175, 175);
    // The opening's own writes reach the camera only when its control channel is back in time,
    // which a busy machine decides; the case is about the buttons' writes alone.
    m_rig->clearLogs();
    CustomSlider *slider = access().get(A::m_zoomSlider);
    slider->setRange(100, 500);
    slider->setValue(200);
    ASSERT_TRUE(waitFor([&] { return cameraControlWrites(kZoom) == std::vector<long>{200}; }));

    access().get(A::m_zoomPlusButton)->click();
    EXPECT_EQ(slider->value(), 201);
    access().get(A::m_zoomNearButton)->click();
    EXPECT_EQ(slider->value(), 500);
    access().get(A::m_zoomMidButton)->click();
    EXPECT_EQ(slider->value(), 300);
    access().get(A::m_zoomFarButton)->click();
    EXPECT_EQ(slider->value(), 100);
    access().get(A::m_zoomMinusButton)->click();
    EXPECT_EQ(slider->value(), 100);
    EXPECT_TRUE(waitFor([&] {
        const std::vector<long> writes = cameraControlWrites(kZoom);
        return !writes.empty() && writes.back() == 100;
    }));

    // Not ready: the slider still moves, nothing is sent.
    ptz().cameraReady() = false;
    m_rig->clearLogs();
    access().get(A::m_zoomPlusButton)->click();
    EXPECT_EQ(slider->value(), 101);
    settle(60);
    EXPECT_TRUE(cameraControlWrites(kZoom).empty());
    ptz().cameraReady() = true;
}

TEST_F(Ptz, PositionResetFallsBackToTheRememberedPosition)
{
    startWithRanges(-175, 175);
    SceneData &live = ptz().live();
    live.uvcXuData[2].defaultVal = 150;
    live.curPosIndex = 1;
    live.ptzPositions[1] = {20, 10};
    live.ptzZoom[1] = 400;
    for (int i = 0; i < 4; ++i)
        ptz().positionButton(i)->setObjectName(QStringLiteral("normal"));

    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { text = box->text(); });
    ptz().ptzReset();
    EXPECT_EQ(text, QStringLiteral("重置完成"));
    EXPECT_EQ(ptz().live().ptzPositions[1].pan, 0);
    EXPECT_EQ(ptz().live().ptzPositions[1].tilt, 0);
    EXPECT_EQ(ptz().live().ptzZoom[1], 150);

    ptz().cameraReady() = false;
    ptz().live().ptzZoom[1] = 222;
    text.clear();
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { text = box->text(); });
    ptz().ptzReset();
    ptz().cameraReady() = true;
    EXPECT_EQ(text, QStringLiteral("摄像头未连接，请先连接摄像头再重置。"));
    EXPECT_EQ(ptz().live().ptzZoom[1], 222);
}
