#include "PtzSceneFixture.h"

#include "../video/ProcessorStandIns.h"
#include "support/FifoSwap.h"
#include "support/ModalHelper.h"
#include "support/QtPrinters.h"
#include "video/CameraVideoWidget.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/ToggleSwitch.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

using ptztest::entry;
using ptztest::PtzSceneWindow;
using platform::sim::ControlInterface;

namespace {

// The relayed calls as "name(args)" with every number rounded to four decimals, so that a float
// relayed as 0.04399999976 reads 0.044.
QStringList rounded(const QStringList &lines)
{
    static const QRegularExpression number(QStringLiteral("-?\\d+\\.\\d+"));
    QStringList out;
    for (QString line : lines) {
        QRegularExpressionMatchIterator it = number.globalMatch(line);
        QList<QRegularExpressionMatch> matches;
        while (it.hasNext())
            matches.prepend(it.next());
        for (const QRegularExpressionMatch &m : matches)
            line.replace(m.capturedStart(), m.capturedLength(), QString::number(std::round(m.captured().toDouble() * 1e4) / 1e4));
        out << line;
    }
    return out;
}

// The window with recording stand-ins behind its frame worker, and a scene that is active.
class SceneApply : public PtzSceneWindow {
protected:
    void SetUp() override
    {
        PtzSceneWindow::SetUp();
        ASSERT_TRUE(m_files.isValid());
    }

    void activate(int slot = 0)
    {
        ptz().currentIndex() = slot;
        ptz().scenes()[slot].valid = true;
        ptz().sceneActive() = true;
    }

    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QString pngFile() const
    {
        const QString path = m_files.filePath(QStringLiteral("bg.png"));
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::blue);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // The relayed calls of `names` once the marker call, given with its argument, has arrived: a
    // call of the same name left over from start-up may arrive after the log was cleared.
    QStringList relayed(const QStringList &names, const QString &markerLine)
    {
        const QString markerName = markerLine.left(markerLine.indexOf(QLatin1Char('(')));
        EXPECT_TRUE(waitFor([&] { return rounded(m_standIns.log->lines({markerName})).contains(markerLine); }, 15000))
            << "never relayed: " << markerLine.toStdString();
        return rounded(m_standIns.log->lines(names));
    }

    standin::StandInScope m_standIns;
    QTemporaryDir m_files;
};

const QStringList kBackground{"setBackgroundImage", "setBlurIntensity", "setChromaKeyPresetColor",
                              "setChromaKeyTolerance", "setChromaKeySpillSuppression", "setChromaKeyFeatherRadius"};

} // namespace

TEST_F(SceneApply, OneColourFilterAtATimeAndTheLutWins)
{
    startWindow();
    activate();
    SceneData scene = ptz().live();
    scene.filterPresetEnabled = true;
    scene.filterPresetIndex = 4;
    scene.filterLutEnabled = true;
    scene.filterLutIntensity = 80;
    scene.filterLutPath = writeFile(QStringLiteral("look.cube"), "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n")
                              .toStdString();
    m_standIns.log->clear();
    ptz().updateUIAndDeviceData(scene);

    const QStringList calls = relayed({"loadLut", "setFilterLutIntensity", "setFilterPreset", "clearLut"},
                                      QStringLiteral("setFilterLutIntensity(0.8)"));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("loadLut(%1)").arg(QString::fromStdString(scene.filterLutPath)),
                                  QStringLiteral("setFilterLutIntensity(0.8)")}));
    BeautifyWidget *panel = access().get(MainWindowTestAccess::m_beautifyWidget);
    EXPECT_FALSE(panel->presetSwitch()->isChecked());
    EXPECT_TRUE(panel->lutSwitch()->isChecked());
}

// A scene whose table is a FIFO: the path goes to the colour stage like any other, which turns it
// down with the line every bad table gets, rather than being dropped without a word.
TEST_F(SceneApply, AFifoAsTheTableReachesTheColourStage)
{
    startWindow();
    activate();
    SceneData scene = ptz().live();
    scene.filterLutEnabled = true;
    scene.filterLutIntensity = 60;
    const QString fifo = m_files.filePath(QStringLiteral("look.cube"));
    ASSERT_TRUE(test::makeFifo(fifo));
    scene.filterLutPath = fifo.toStdString();
    m_standIns.log->clear();
    ptz().updateUIAndDeviceData(scene);

    const QStringList calls = relayed({"loadLut", "setFilterLutIntensity", "clearLut"},
                                      QStringLiteral("setFilterLutIntensity(0.6)"));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("loadLut(%1)").arg(fifo), QStringLiteral("setFilterLutIntensity(0.6)")}));
}

struct BackgroundCase {
    const char *name;
    bool green;
    bool blur;
    bool replace;
    int effect;
    QStringList calls;
};

class BackgroundPrecedenceTest : public SceneApply, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(BackgroundPrecedenceTest, OnlyOneBackgroundEffectReachesThePipeline)
{
    const BackgroundCase &c = GetParam();
    startWindow();
    activate();
    SceneData scene = ptz().live();
    scene.greenEnabled = c.green;
    scene.blurEnabled = c.blur;
    scene.replaceEnabled = c.replace;
    scene.greenPresetIndex = 2;
    scene.greenTolerance = 30;
    scene.greenSpill = 50;
    scene.greenFeather = 3;
    scene.blurIntensity = 21;
    scene.replaceBackgroundPath = pngFile().toStdString();
    scene.greenBackgroundPath = scene.replaceBackgroundPath;
    m_standIns.log->clear();
    ptz().updateUIAndDeviceData(scene);
    // A marker after the last setting: the relay keeps posting order.
    access().cameraManager().setBeautyEyeBrighten(0.37f);

    EXPECT_EQ(relayed(kBackground, QStringLiteral("setBeautyEyeBrighten(0.37)")), c.calls);
    EXPECT_EQ(access().get(MainWindowTestAccess::m_videoWidget)->effect, c.effect);
}

INSTANTIATE_TEST_SUITE_P(
    Effects, BackgroundPrecedenceTest,
    ::testing::Values(
        BackgroundCase{"AllThree", true, true, true, 3,
                       {"setChromaKeyPresetColor(2)", "setChromaKeyTolerance(30)", "setChromaKeySpillSuppression(0.5)",
                        "setChromaKeyFeatherRadius(3)", "setBackgroundImage(8x6)"}},
        BackgroundCase{"BlurAndReplace", false, true, true, 1, {"setBackgroundImage(0x0)", "setBlurIntensity(21)"}},
        BackgroundCase{"Replace", false, false, true, 2, {"setBackgroundImage(8x6)"}},
        BackgroundCase{"None", false, false, false, 0, {"setBackgroundImage(0x0)"}}),
    [](const ::testing::TestParamInfo<BackgroundCase> &info) { return std::string(info.param.name); });

TEST_F(SceneApply, AnUnreadableKeyBackgroundKeepsTheOldPictureAndTheKeyGoesOn)
{
    startWindow();
    activate();
    SceneData scene = ptz().live();
    scene.greenEnabled = true;
    for (const char *path : {"/nonexistent/key.png", "/dev/zero"}) {
        scene.greenBackgroundPath = path;
        m_standIns.log->clear();
        QElapsedTimer clock;
        clock.start();
        ptz().updateUIAndDeviceData(scene);
        EXPECT_LT(clock.elapsed(), 1000) << path;
        access().cameraManager().setBeautyEyeBrighten(0.37f);
        const QStringList calls = relayed({"setBackgroundImage"}, QStringLiteral("setBeautyEyeBrighten(0.37)"));
        EXPECT_TRUE(calls.isEmpty()) << path << ": " << calls.join(' ').toStdString();
        EXPECT_EQ(access().get(MainWindowTestAccess::m_videoWidget)->effect, 3) << path;
    }
}

TEST_F(SceneApply, BeautyStrengthsAreScaledToTheEnginesRange)
{
    startWindow();
    activate();
    SceneData scene = ptz().live();
    scene.beautyEnabled = true;
    scene.beautySmooth = 100;
    scene.beautySlimFace = 100;
    scene.beautyBigEye = 100;
    scene.beautyWhitening = 50;
    m_standIns.log->clear();
    ptz().updateUIAndDeviceData(scene);
    const QStringList calls =
        // An eye brightening of 0 can also come from an earlier apply still on its way, so it
        // does not show that this scene's strengths have all arrived: wait for the last of them.
        relayed({"setBeautySmooth", "setBeautyWhitening", "setBeautySlimFace", "setBeautyBigEye"},
                QStringLiteral("setBeautyBigEye(0.085)"));
    EXPECT_EQ(calls, (QStringList{"setBeautySmooth(0.5)", "setBeautyWhitening(0.25)", "setBeautySlimFace(0.044)",
                                  "setBeautyBigEye(0.085)"}));
}

TEST_F(SceneApply, WithoutAnActiveSceneEveryEffectGoesOffAndTheQualityStays)
{
    startWindow();
    activate();
    SceneData scene = ptz().live();
    scene.blurEnabled = true;
    scene.beautyEnabled = true;
    ptz().updateUIAndDeviceData(scene);
    EXPECT_TRUE(ptz().anyEffectOn());

    ptz().sceneActive() = false;
    ptz().beautifyQuality() = 2;
    ptz().updateUIAndDeviceData(scene);
    EXPECT_FALSE(ptz().anyEffectOn());
    EXPECT_EQ(ptz().beautifyQuality(), 2);
    BeautifyWidget *panel = access().get(MainWindowTestAccess::m_beautifyWidget);
    EXPECT_FALSE(panel->blurSwitch()->isChecked());
}

TEST_F(SceneApply, OnlyTheLastOfTwoQuickAppliesReachesTheCamera)
{
    startWindow();
    // The camera keeps running with the preview off while the virtual camera is on.
    access().setVirtualCameraOn(true);
    access().cameraManager().setCameraActive(true);
    // The control channel is let go while the stream starts and comes back shortly after.
    settle(200);
    ASSERT_TRUE(waitFor([this] { return controlsReachable(); }));
    SceneData first = ptz().live();
    first.devicePreview = false;
    first.uvcXuData = {entry("VideoProcAmp", "Brightness", 11, -64, 64)};
    SceneData second = first;
    second.uvcXuData[0].value = 22;
    m_rig->clearLogs();

    ptz().updateUIAndDeviceData(first);
    ptz().updateUIAndDeviceData(second);
    auto brightnessWrites = [this] {
        std::vector<long> values;
        for (const platform::sim::SetRecord &r : m_rig->setLog()) {
            if (r.iface == ControlInterface::VideoProcAmp && r.property == 0)
                values.push_back(r.value);
        }
        return values;
    };
    EXPECT_TRUE(waitFor([&] { return !brightnessWrites().empty(); }, 15000)) << "nothing reached the camera";
    // Long enough for the first apply's write to show up had it not been dropped.
    settle(500);
    EXPECT_EQ(brightnessWrites(), std::vector<long>{22});
    access().setVirtualCameraOn(false);
}

namespace {

std::vector<long> brightnessWrites(const platform::sim::SimRig &rig)
{
    std::vector<long> values;
    for (const platform::sim::SetRecord &r : rig.setLog()) {
        if (r.iface == ControlInterface::VideoProcAmp && r.property == 0)
            values.push_back(r.value);
    }
    return values;
}

} // namespace

// A scene that starts the stream writes the camera's controls once the stream delivers pictures:
// written at once they would go into a camera that is still starting.
TEST_F(SceneApply, ASceneThatTurnsThePreviewOnWritesAfterTheFirstPicture)
{
    startWindow();
    activate();
    // A mirrored picture takes the processed path, whose sink tells of the first picture.
    access().toggleFlipHorizontal();
    m_window->setPreviewEnabled(false);
    ASSERT_FALSE(ptz().camera().isCameraActive());
    ptz().live().uvcXuData = {entry("VideoProcAmp", "Brightness", 21, -64, 64)};
    SceneData scene = ptz().live();
    scene.devicePreview = true;

    int writesAtFirstPicture = -1;
    QVideoSink *sink = access().get(MainWindowTestAccess::m_videoWidget)->videoSink();
    const QMetaObject::Connection seen = QObject::connect(sink, &QVideoSink::videoFrameChanged, [&] {
        if (writesAtFirstPicture < 0)
            writesAtFirstPicture = int(brightnessWrites(*m_rig).size());
    });
    m_rig->clearLogs();
    ptz().updateUIAndDeviceData(scene);
    EXPECT_TRUE(waitFor([&] { return !brightnessWrites(*m_rig).empty(); }, 15000)) << "nothing reached the camera";
    QObject::disconnect(seen);
    EXPECT_EQ(brightnessWrites(*m_rig), std::vector<long>{21});
    EXPECT_EQ(writesAtFirstPicture, 0) << "the controls were written before the stream delivered a picture";
}

// A scene that stops the stream writes a copy of its record 300 ms later: edits made meanwhile
// belong to what comes next.
TEST_F(SceneApply, ASceneThatTurnsThePreviewOffWritesItsCopyAfterAPause)
{
    startWindow();
    activate();
    m_window->setPreviewEnabled(true);
    ASSERT_TRUE(ptz().camera().isCameraActive());
    settle(200);
    ASSERT_TRUE(waitFor([this] { return controlsReachable(); }));
    ptz().live().uvcXuData = {entry("VideoProcAmp", "Brightness", 33, -64, 64)};
    SceneData scene = ptz().live();
    scene.devicePreview = false;
    m_rig->clearLogs();

    QElapsedTimer clock;
    clock.start();
    ptz().updateUIAndDeviceData(scene);
    ptz().live().uvcXuData[0].value = 44;
    EXPECT_TRUE(waitFor([&] { return !brightnessWrites(*m_rig).empty(); }, 15000)) << "nothing reached the camera";
    EXPECT_GE(clock.elapsed(), 280) << "written into the stopping stream";
    EXPECT_EQ(brightnessWrites(*m_rig), std::vector<long>{33});
}

TEST_F(SceneApply, LoadingWhileTheFirstApplyIsPendingRebuildsEverySlot)
{
    startWindow();
    for (SceneData &scene : ptz().scenes())
        scene.blurIntensity = 99;
    ptz().scenes()[2].valid = true;
    ptz().savedScenes()[2].valid = true;
    ptz().initialApplyPending() = true;
    ptz().loadScene(2, false);
    for (int i = 0; i < ptz().scenes().size(); ++i) {
        EXPECT_NE(ptz().scenes()[i].blurIntensity, 99) << "slot " << i << " was not rebuilt";
        EXPECT_EQ(ptz().scenes()[i].deviceFriendlyName, ptz().camera().getCurrentDeviceName().toStdString());
    }
    EXPECT_EQ(ptz().currentIndex(), 2);

    // An empty slot is not loaded.
    ptz().scenes()[4].valid = false;
    ptz().loadScene(4, false);
    EXPECT_EQ(ptz().currentIndex(), 2);
}

TEST_F(SceneApply, DeselectingReturnsTheCameraToItsDefaultsWithAutomaticModes)
{
    configureExtensionUnit();
    startWindow();
    ptz().scenes()[0] = SceneData();
    ptz().scenes()[0].valid = true;
    ptz().savedScenes()[0] = ptz().scenes()[0];
    ptz().sceneActive() = true;
    ptz().currentIndex() = 0;
    ptz().scenes()[0].blurEnabled = true;
    m_rig->clearLogs();

    ptz().slotClicked(0);
    EXPECT_FALSE(ptz().sceneActive());
    EXPECT_FALSE(ptz().anyEffectOn());
    EXPECT_FALSE(ptz().scenes()[0].blurEnabled) << "unsaved edits were kept";
    // Exposure runs automatically again where the camera offers it.
    ASSERT_TRUE(waitFor([&] {
        for (const platform::sim::SetRecord &r : m_rig->setLog()) {
            if (r.iface == ControlInterface::CameraControl && r.property == 4)
                return true;
        }
        return false;
    }));
    for (const platform::sim::SetRecord &r : m_rig->setLog()) {
        if (r.iface == ControlInterface::CameraControl && r.property == 4) {
            EXPECT_EQ(r.flags, 1) << "Exposure was not set to automatic";
        }
    }
}

// ---- the capture format the list shows ----------------------------------------------------

namespace {

enum class FormatEvent { Reset, SceneApplied, CameraSwitched, WokenUp };

struct RunningFormatCase {
    const char *name;
    FormatEvent event;
};

void PrintTo(const RunningFormatCase &c, std::ostream *os)
{
    *os << c.name;
}

class RunningFormatTest : public SceneApply, public ::testing::WithParamInterface<RunningFormatCase> {
protected:
    QByteArray openId() const { return ptz().camera().getCurrentDevicePath().toUtf8(); }
    // The format the open camera's stream is set to, in the list's text form.
    QString runningFormat() const
    {
        const platform::CameraFormat format = ptz().camera().currentCameraFormat();
        if (format.isNull())
            return QStringLiteral("no stream");
        return MainWindow::formatResolutionFps(format.resolution.width(), format.resolution.height(),
                                               qRound(format.maxFps));
    }
    QString listed() const { return access().get(MainWindowTestAccess::m_formatCombo)->currentData().toString(); }
};

} // namespace

// The user has chosen 720P at 60 FPS while a scene is active. Whatever follows that does not
// switch the camera's format must leave the list showing it, and one that does switch it must
// show the new one: the list is what the user reads as the camera's format (and a recording's
// rate follows the camera).
TEST_P(RunningFormatTest, TheListShowsTheFormatTheCameraRuns)
{
    const RunningFormatCase &c = GetParam();
    const int other = c.event == FormatEvent::CameraSwitched ? addOtherCamera() : -1;
    startWindow();
    SceneData saved;
    saved.valid = true;
    saved.name = "s";
    saved.deviceResolution = "1280*720 60FPS";
    ptz().savedScenes()[0] = saved;
    ptz().savedScenes()[1] = saved;
    access().get(MainWindowTestAccess::m_previewSwitch)->setChecked(true);
    ptz().slotClicked(0);
    ASSERT_TRUE(ptz().sceneActive());
    ASSERT_TRUE(waitFor([this] { return !ptz().sceneSwitchBusy(); }, 15000));

    QComboBox *list = access().get(MainWindowTestAccess::m_formatCombo);
    const int sixty = list->findData(QStringLiteral("1280*720 60FPS"));
    ASSERT_GE(sixty, 0);
    list->setCurrentIndex(sixty);
    ASSERT_EQ(runningFormat(), QStringLiteral("1280*720 60FPS"));

    switch (c.event) {
    case FormatEvent::Reset:
        test::answerMessageBox(QMessageBox::Ok);
        access().onResetButtonClicked();
        break;
    case FormatEvent::SceneApplied:
        ptz().slotClicked(1);
        ASSERT_EQ(ptz().currentIndex(), 1);
        break;
    case FormatEvent::CameraSwitched:
        ASSERT_TRUE(access().switchToDevice(m_rig->camera(other).qtId.toUtf8()));
        ASSERT_EQ(openId(), m_rig->camera(other).qtId.toUtf8());
        break;
    case FormatEvent::WokenUp:
        m_window->setDeviceSleeping(true);
        // The preview switch wakes the camera first.
        access().get(MainWindowTestAccess::m_previewSwitch)->setChecked(true);
        ASSERT_FALSE(access().get(MainWindowTestAccess::m_isSleeping));
        break;
    }
    EXPECT_EQ(listed().toStdString(), runningFormat().toStdString());

    // Pictures arrive again (and whatever follows them in the window has run): still the same.
    if (ptz().camera().isCameraActive()) {
        const QByteArray id = openId();
        const qint64 sent = m_source->framesSent(id);
        EXPECT_TRUE(waitFor([&] { return m_source->framesSent(id) >= sent + 10; }, 15000));
        EXPECT_TRUE(waitFor([this] { return !ptz().sceneSwitchBusy(); }, 15000));
    }
    EXPECT_EQ(listed().toStdString(), runningFormat().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Events, RunningFormatTest,
                         ::testing::Values(RunningFormatCase{"reset", FormatEvent::Reset},
                                           RunningFormatCase{"sceneApplied", FormatEvent::SceneApplied},
                                           RunningFormatCase{"cameraSwitched", FormatEvent::CameraSwitched},
                                           RunningFormatCase{"wokenUp", FormatEvent::WokenUp}),
                         [](const ::testing::TestParamInfo<RunningFormatCase> &info) {
                             return std::string(info.param.name);
                         });
