#include "IpcFixture.h"

#include "support/MessageCapture.h"
#include "support/ModalHelper.h"
#include "widgets/ToggleSwitch.h"

#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

#include <tuple>

using namespace ipctest;
using platform::sim::Op;

namespace {

class ResetTest : public IpcFixture {
protected:
    int probeCalls() const
    {
        return m_rig->callCount(Op::VpaGetRange) + m_rig->callCount(Op::CcGetRange) + m_rig->callCount(Op::VpaGet)
               + m_rig->callCount(Op::CcGet) + m_rig->callCount(Op::KsProperty);
    }
};

} // namespace

TEST_F(ResetTest, WithoutACameraTheButtonOnlySaysSo)
{
    start();
    a().get(A::m_cameraReady) = false;
    const SceneData before = currentScene();
    test::MessageCapture capture(true);
    const int callsBefore = probeCalls();
    QString shown;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { shown = box->text(); });
    a().get(A::m_resetCameraButton)->click();
    EXPECT_EQ(shown, QStringLiteral("摄像头未连接，请先连接摄像头再重置。"));
    EXPECT_EQ(capture.count(QStringLiteral("[CAM-DIAG] ResetBtn: 摄像头未连接, 拒绝重置")), 1);
    EXPECT_EQ(probeCalls(), callsBefore) << "the camera was probed";
    EXPECT_EQ(currentScene().name, before.name);
    EXPECT_EQ(currentScene().uvcXuData.size(), before.uvcXuData.size());
}

namespace {

class ResetButtonTest : public ResetTest {
protected:
    void SetUp() override
    {
        ResetTest::SetUp();
        start();
        // The re-probe after opening must not change the scene while a case looks at it.
        ++a().get(A::m_reprobeGeneration);
    }
    // Clicks the reset button and returns the text of the box it ends with.
    QString clickReset()
    {
        QString shown;
        test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { shown = box->text(); }, 15000);
        a().get(A::m_resetCameraButton)->click();
        return shown;
    }
};

} // namespace

// Pan and Tilt that cannot be read this time keep the ranges the scene had. (Their values do not
// stay on the defaults: showing the result moves the camera to the scene's position 0, which the
// reset leaves at the centre.)
TEST_F(ResetButtonTest, AxesUnreadableThisTimeKeepTheirRanges)
{
    UvcXuParam pan = makeEntry("Pan", 40, -175, 175, 5);
    pan.type = "CameraControl";
    UvcXuParam tilt = makeEntry("Tilt", -12, -30, 30, 3);
    tilt.type = "CameraControl";
    putEntry(pan);
    putEntry(tilt);
    // Unreadable brightness ends the standard reads; the extension unit still vouches for the
    // camera.
    m_rig->fail(Op::VpaGetRange, platform::E_FAIL, -1, 0, platform::VideoProcAmp_Brightness);
    test::MessageCapture capture(true);

    EXPECT_EQ(clickReset(), QStringLiteral("重置完成！"));
    EXPECT_EQ(capture.count(QStringLiteral("粘性保留旧能力 proc= \"Pan\"")), 1);
    EXPECT_EQ(capture.count(QStringLiteral("粘性保留旧能力 proc= \"Tilt\"")), 1);
    const UvcXuParam *panAfter = entry("Pan");
    const UvcXuParam *tiltAfter = entry("Tilt");
    ASSERT_NE(panAfter, nullptr);
    ASSERT_NE(tiltAfter, nullptr);
    EXPECT_EQ(std::make_tuple(panAfter->min, panAfter->max, panAfter->defaultVal), std::make_tuple(-175, 175, 5));
    EXPECT_TRUE(panAfter->supportManual);
    EXPECT_EQ(std::make_tuple(tiltAfter->min, tiltAfter->max, tiltAfter->defaultVal), std::make_tuple(-30, 30, 3));
    EXPECT_TRUE(tiltAfter->supportManual);
    // The joystick still moves the camera.
    EXPECT_TRUE(a().get(A::m_ptzMode));
}

TEST_F(ResetButtonTest, DefaultsWithAutomaticModesAndNoEffectsButTheScenesIdentityKept)
{
    SceneData &scene = currentScene();
    scene.valid = true;
    scene.name = "会议";
    scene.hMirror = true;
    scene.vMirror = true;
    scene.rotateAngle = 90;
    scene.beforeFullscreen = {12, 34, 1000, 700};
    scene.greenEnabled = true;
    const std::string resolution = scene.deviceResolution;
    a().get(A::m_greenOn) = true;
    a().get(A::m_beautyOn) = true;
    for (const char *proc : {"Exposure", "WhiteBalance", "Focus", "Hue"}) {
        if (UvcXuParam *e = entry(proc))
            e->autoMode = false;
    }
    for (UvcXuParam &e : scene.uvcXuData)
        e.value = e.defaultVal + 7;

    EXPECT_EQ(clickReset(), QStringLiteral("重置完成！"));
    const SceneData &after = currentScene();
    EXPECT_TRUE(after.valid);
    EXPECT_EQ(after.name, "会议");
    EXPECT_EQ(after.beforeFullscreen.x, 12);
    EXPECT_EQ(after.beforeFullscreen.y, 34);
    EXPECT_EQ(after.beforeFullscreen.width, 1000);
    EXPECT_EQ(after.beforeFullscreen.height, 700);
    EXPECT_EQ(after.deviceResolution, resolution);
    EXPECT_FALSE(after.hMirror);
    EXPECT_FALSE(after.vMirror);
    EXPECT_EQ(after.rotateAngle, 0);
    EXPECT_FALSE(after.greenEnabled);
    EXPECT_FALSE(a().get(A::m_greenOn));
    EXPECT_FALSE(a().get(A::m_beautyOn));
    EXPECT_EQ(a().get(A::m_beautifyButton)->objectName(), QStringLiteral("normal"));
    // Automatic wherever the camera offers it; this camera offers it for exposure.
    for (const char *proc : {"Exposure", "WhiteBalance", "Focus", "Hue"}) {
        const UvcXuParam *e = entry(proc);
        ASSERT_NE(e, nullptr) << proc;
        EXPECT_EQ(e->autoMode, e->supportAuto) << proc;
    }
    EXPECT_TRUE(entry("Exposure")->autoMode);
    EXPECT_TRUE(a().get(A::m_exposureAutoSwitch)->isChecked());
    // Every control holds the simulated camera's default (the axes follow the scene's position 0
    // once it is shown).
    const std::map<std::string, int> defaults = {
        {"Brightness", 0}, {"Contrast", 50}, {"Hue", 0}, {"Saturation", 64}, {"Sharpness", 50},
        {"Gamma", 100}, {"WhiteBalance", 4600}, {"BacklightCompensation", 1}, {"Gain", 32},
        {"Exposure", -6}, {"Focus", 68},
        // The extension unit: Red and Blue neutral on the panel's scale, Km as the exposure time
        // of shutter position 47.
        {"Red", 0}, {"Blue", 0}, {"Km", 10000}, {"Aj", 128}, {"AWB", 5800}, {"ISO", 100}};
    std::map<std::string, int> reset;
    for (const UvcXuParam &e : after.uvcXuData) {
        if (defaults.count(e.proc))
            reset[e.proc] = e.value;
    }
    EXPECT_EQ(reset, defaults);
}

TEST_F(ResetButtonTest, ABusyCameraLeavesTheSceneAsItWas)
{
    SceneData &scene = currentScene();
    scene.name = "会议";
    scene.hMirror = true;
    scene.rotateAngle = 180;
    putEntry(makeEntry("Brightness", 17, -64, 64, 0));
    const SceneData before = scene;
    // Neither the standard controls nor the extension unit answer: the probe proves nothing.
    m_rig->fail(Op::VpaGetRange, platform::E_FAIL, -1, 0, platform::VideoProcAmp_Brightness);
    m_rig->fail(Op::KsProperty, platform::E_FAIL);
    test::MessageCapture capture(true);

    EXPECT_EQ(clickReset(), QStringLiteral("相机繁忙，请稍后再试重置。"));
    EXPECT_EQ(capture.count(QStringLiteral("[CAM-DIAG] ResetBtn: 能力探测无效, 放弃本次重置")), 1);
    const SceneData &after = currentScene();
    EXPECT_EQ(after.name, before.name);
    EXPECT_TRUE(after.hMirror);
    EXPECT_EQ(after.rotateAngle, 180);
    ASSERT_EQ(after.uvcXuData.size(), before.uvcXuData.size());
    for (int i = 0; i < before.uvcXuData.size(); ++i) {
        EXPECT_EQ(after.uvcXuData[i].proc, before.uvcXuData[i].proc);
        EXPECT_EQ(after.uvcXuData[i].value, before.uvcXuData[i].value) << before.uvcXuData[i].proc;
        EXPECT_EQ(after.uvcXuData[i].min, before.uvcXuData[i].min) << before.uvcXuData[i].proc;
        EXPECT_EQ(after.uvcXuData[i].max, before.uvcXuData[i].max) << before.uvcXuData[i].proc;
    }
    EXPECT_EQ(entry("Brightness")->value, 17);
}
