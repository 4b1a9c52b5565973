/*
 * Drives the real main window against a simulated camera rig and checks its device side: opening a
 * camera at start, listing its formats, switching, hot-plug, signal wiring and the live picture. A
 * typical case prepares formats, settings or extra cameras on the rig, builds the window, spins
 * the event loop until the ready flag is set, and then reads private window members through the
 * access object. What start-up reads has to be in place before the window is built. The simulated
 * source keeps a running count of streams opened per camera, and many cases use it to show that a
 * camera was opened the expected number of times and not once more.
 */
#include "WindowFixture.h"

#include "app/Configer.h"
#include "mainwindow/SceneStore.h"
#include "support/MessageCapture.h"
#include "support/TestEnvironment.h"
#include "video/CameraRecorder.h"
#include "platform/sim/SimScene.h"
#include "video/CameraVideoWidget.h"
#include "video/RhiVideoWindow.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomSlider.h"
#include "widgets/ToggleSwitch.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QVideoWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>

// Reaches the private render window a CameraVideoWidget holds by pointer. The pointer is
// dereferenced unchecked, so the widget must already have its window.
struct CameraVideoWidgetTestAccess {
    static RhiVideoWindow &window(CameraVideoWidget &widget) { return *widget.m_rhiWindow; }
};

using windowtest::WindowFixture;
using A = MainWindowTestAccess;
using platform::CameraFormat;
using platform::sim::SimScene;
using platform::sim::SimVideoInputSource;

namespace {

constexpr int kMjpeg = QVideoFrameFormat::Format_Jpeg;
constexpr int kNv12 = QVideoFrameFormat::Format_NV12;

// Uses the same value for the lowest and the highest rate, so the format is a single rate and not
// a span. fixedRate(1280, 720, 30) is 720p MJPEG from 30 to 30; cases about spans build
// CameraFormat directly.
CameraFormat fixedRate(int width, int height, float fps, int pixelFormat = kMjpeg)
{
    return CameraFormat{QSize(width, height), pixelFormat, fps, fps};
}

// Returns the visible texts in list order, so a comparison also checks the sorting and that no
// extra row exists.
QStringList itemTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Returns the machine-readable value behind each row, such as "1280*720 30FPS" where the user sees
// "720P 30FPS". Both lists are in row order and can be compared side by side.
QStringList itemData(const QComboBox *combo)
{
    QStringList data;
    for (int i = 0; i < combo->count(); ++i)
        data << combo->itemData(i).toString();
    return data;
}

// Worked out here rather than taken from the window: description, "_", and the first six
// upper-case hex digits of the id's SHA-1.
QString expectedLabel(const QString &description, const QByteArray &id)
{
    const QByteArray hex = QCryptographicHash::hash(id, QCryptographicHash::Sha1).toHex().toUpper();
    return description + QStringLiteral("_") + QString::fromLatin1(hex.left(6));
}

// Runs the event loop while it waits, which a plain sleep would not do; timers and queued signals
// of the window need that to get anywhere. It returns as soon as the condition holds, or false
// after ms milliseconds.
bool waitUntil(const std::function<bool()> &condition, int ms = 5000)
{
    return QTest::qWaitFor(condition, ms);
}

// The window on the rig, with the camera manager's hot-plug debounce and channel delays short so
// that hot-plug cases settle quickly.
class DeviceWindow : public WindowFixture {
protected:
    // Returns without waiting for a camera. Cases that start with none connected, or that set
    // their own time limit, use this instead of startWindow.
    MainWindow *buildWindow()
    {
        return makeQuickWindow();
    }

    // Builds the window and waits for its camera. The check is an EXPECT because gtest's ASSERT
    // macros return without a value and cannot be used here, so after a failure the test body
    // still runs on.
    MainWindow *startWindow()
    {
        MainWindow *window = buildWindow();
        EXPECT_TRUE(waitUntil([this] { return ready(); })) << "the camera never became ready";
        return window;
    }

    bool ready() const { return access().get(A::m_cameraReady); }
    // Converts the rig's id to UTF-8 bytes, the form that openId and the device list's item data
    // are compared in.
    QByteArray idOf(int rigIndex) const { return m_rig->camera(rigIndex).qtId.toUtf8(); }
    // A running total, not the number of streams open now: a camera opened, left and opened again
    // counts 2. Checking for exactly 1 therefore rules out a needless reopen.
    int streamsOpened(int rigIndex) const { return m_source->openedStreams(idOf(rigIndex)); }
    QByteArray openId() const { return access().cameraManager().getCurrentDevicePath().toUtf8(); }
    QComboBox *deviceCombo() const { return access().get(A::m_deviceCombo); }
    QComboBox *formatCombo() const { return access().get(A::m_formatCombo); }

    // Starts from a plain Kestrova camera and replaces its name and USB identity before handing it
    // to the rig. Returns the rig index that idOf, streamsOpened and unplug take.
    int addUsbCamera(const QString &name, std::uint16_t vid, std::uint16_t pid, const QString &instance)
    {
        platform::sim::SimCamera camera = platform::sim::kestrovaCamera(platform::sim::Profile::Plain, instance);
        camera.friendlyName = name;
        platform::sim::assignUsbIdentity(camera, vid, pid, instance);
        return m_rig->addCamera(camera);
    }

    QString sceneFilePath() const
    {
        return m_home.filePath(QStringLiteral("QWV/Marovel/json_517/") + QLatin1String(SceneStore::kSceneFileName));
    }

    // Replaces the whole scene file, creating its folder first because the open would fail without
    // it. The data is on disk when the call returns, since the QFile closes as it goes out of
    // scope. A failed ASSERT leaves only this helper, not the calling test.
    void writeSceneFile(const QJsonObject &root) const
    {
        QDir().mkpath(QFileInfo(sceneFilePath()).absolutePath());
        QFile file(sceneFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(root).toJson());
    }
};

// ---- start-up ---------------------------------------------------------------------------

TEST_F(DeviceWindow, StartUpOpensTheCameraWithItsLabelFormatsAndNoScene)
{
    // Set before the window exists, because the format list is filled while the camera opens at
    // start-up.
    m_source->setFormats(m_rig->camera(0).qtId,
                         {fixedRate(1280, 720, 30), fixedRate(1280, 720, 60), fixedRate(1920, 1080, 30)});
    // Scene keys count from 1 and the window's list from 0, so "scene_4" is expected at index 3
    // below.
    writeSceneFile(QJsonObject{{QStringLiteral("scene_4"),
                                QJsonObject{{QStringLiteral("scene_valid"), true},
                                            {QStringLiteral("scene_name"), QStringLiteral("Desk")}}}});

    QElapsedTimer clock;
    clock.start();
    buildWindow();
    // One second instead of the usual five, so a slow start fails here. The clock only feeds the
    // message; the limit itself runs from the end of buildWindow.
    ASSERT_TRUE(waitUntil([this] { return ready(); }, 1000)) << "not ready after " << clock.elapsed() << " ms";

    EXPECT_EQ(openId(), idOf(0));
    EXPECT_EQ(streamsOpened(0), 1);
    ASSERT_EQ(deviceCombo()->count(), 1);
    EXPECT_EQ(deviceCombo()->itemText(0), expectedLabel(QStringLiteral("Kestrova Live Camera"), idOf(0)));
    EXPECT_EQ(deviceCombo()->itemData(0).toByteArray(), idOf(0));
    EXPECT_EQ(deviceCombo()->currentIndex(), 0);

    // The saved scene is loaded but not applied: index 0 stays current and no scene is active.
    EXPECT_FALSE(access().get(A::m_sceneActive));
    EXPECT_EQ(access().get(A::m_currentSceneIndex), 0);
    EXPECT_FALSE(access().get(A::m_initialApplyPending));
    EXPECT_FALSE(access().get(A::m_scenesNeedLoading));
    // All ten slots exist although the file names just one. The size is asserted because the next
    // lines index into the list.
    ASSERT_EQ(access().get(A::m_savedScenes).size(), 10);
    EXPECT_TRUE(access().get(A::m_savedScenes)[3].valid);
    EXPECT_EQ(access().get(A::m_savedScenes)[3].name, "Desk");

    EXPECT_EQ(itemTexts(formatCombo()),
              QStringList({QStringLiteral("720P 30FPS"), QStringLiteral("720P 60FPS"), QStringLiteral("1080P 30FPS")}));
    EXPECT_EQ(itemData(formatCombo()), QStringList({QStringLiteral("1280*720 30FPS"), QStringLiteral("1280*720 60FPS"),
                                                    QStringLiteral("1920*1080 30FPS")}));
    // The preview stays off after start-up, so the camera does not stream.
    EXPECT_FALSE(access().cameraManager().isCameraActive());

    // The scene file is read at start-up only, not at every connect.
    writeSceneFile(QJsonObject{});
    // This reopen finishes inside the call, so readiness is checked at once, without a wait. Slot
    // 3 staying valid after the file was emptied shows that the connect did not read it again.
    ASSERT_TRUE(access().cameraManager().openCamera());
    ASSERT_TRUE(ready());
    EXPECT_TRUE(access().get(A::m_savedScenes)[3].valid);
}

// One camera's formats and the list expected from them. Texts and data describe the same rows in
// the same order.
struct FormatListCase {
    const char *name;
    QList<CameraFormat> formats;
    QStringList texts;
    QStringList data;
    // True when the window should log its "[RES-COMBO]" line exactly once. An empty list alone
    // does not call for it, as the NoPresetSize row shows.
    bool fallbackWarning;
};

// Found by gtest through the argument's namespace; it makes a failure print the row's name and not
// the raw bytes of the struct.
void PrintTo(const FormatListCase &c, std::ostream *out)
{
    *out << c.name;
}

class FormatListTest : public DeviceWindow, public ::testing::WithParamInterface<FormatListCase> {};

TEST_P(FormatListTest, OffersPresetSizesAtThePreferredRates)
{
    const FormatListCase &c = GetParam();
    m_source->setFormats(m_rig->camera(0).qtId, c.formats);
    // Created before the window, because the message it counts is logged while the window starts.
    test::MessageCapture messages;
    startWindow();
    EXPECT_EQ(itemTexts(formatCombo()), c.texts);
    EXPECT_EQ(itemData(formatCombo()), c.data);
    EXPECT_EQ(messages.count(QStringLiteral("[RES-COMBO]")), c.fallbackWarning ? 1 : 0);
}

// OnlyUpTo25 keeps its single 25 entry and warns. SameSizeAndRateTwice has 720p at 30 in both NV12
// and MJPEG and yields one row. In SpanBesideFixedRates the 5 to 60 span gives 720p its 60 and the
// fixed NV12 format gives the 30, while 1080p has only its span and so only 60. The row names
// become part of the test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cameras, FormatListTest,
    ::testing::Values(
        FormatListCase{"OnlyUpTo25", {fixedRate(1920, 1080, 25)}, {"1080P 25FPS"}, {"1920*1080 25FPS"}, true},
        FormatListCase{"NoPresetSize", {fixedRate(640, 480, 30), fixedRate(800, 600, 30)}, {}, {}, false},
        FormatListCase{"SameSizeAndRateTwice",
                       {fixedRate(1280, 720, 30, kNv12), fixedRate(1280, 720, 30)},
                       {"720P 30FPS"},
                       {"1280*720 30FPS"},
                       false},
        // A span streams at its top: 15 would be named and not delivered.
        FormatListCase{"SpanOffersTheRateItStreams",
                       {CameraFormat{QSize(3840, 2160), kMjpeg, 15, 30}, fixedRate(2560, 1440, 60)},
                       {"2K 60FPS", "4K 30FPS"},
                       {"2560*1440 60FPS", "3840*2160 30FPS"},
                       false},
        FormatListCase{"SpanBesideFixedRates",
                       {CameraFormat{QSize(1280, 720), kMjpeg, 5, 60}, fixedRate(1280, 720, 30, kNv12),
                        CameraFormat{QSize(1920, 1080), kMjpeg, 5, 60}},
                       {"720P 30FPS", "720P 60FPS", "1080P 60FPS"},
                       {"1280*720 30FPS", "1280*720 60FPS", "1920*1080 60FPS"},
                       false}),
    [](const ::testing::TestParamInfo<FormatListCase> &info) { return std::string(info.param.name); });

TEST_F(DeviceWindow, DefaultRatePrefersThirtyThenSixtyThenFifteen)
{
    m_source->setFormats(m_rig->camera(0).qtId,
                         {fixedRate(1280, 720, 15), fixedRate(1280, 720, 60), fixedRate(1280, 720, 30),
                          fixedRate(1920, 1080, 15), fixedRate(1920, 1080, 60), fixedRate(2560, 1440, 15),
                          fixedRate(3840, 2160, 25)});
    startWindow();
    // 720p has 15, 60 and 30 and picks 30; 1080p lacks 30 and picks 60; 1440p has only 15. 0 means
    // no default: 4K offers only 25, which is none of the three, and 640x480 is not offered by the
    // camera.
    const struct {
        int width, height, fps;
    } rows[] = {{1280, 720, 30}, {1920, 1080, 60}, {2560, 1440, 15}, {3840, 2160, 0}, {640, 480, 0}};
    for (const auto &row : rows)
        EXPECT_EQ(access().pickDefaultFps(row.width, row.height), row.fps) << row.width << "x" << row.height;
}

TEST_F(DeviceWindow, TwoCamerasOfOneModelGetDifferentLabels)
{
    // Same model and same name, but another instance string, so the ids differ and with them the
    // SHA-1 suffix that tells the two entries apart.
    addCamera(platform::sim::Profile::Plain, QStringLiteral("6&2b5c6c8&0&0001"));
    startWindow();
    ASSERT_EQ(deviceCombo()->count(), 2);
    EXPECT_EQ(deviceCombo()->itemText(0), expectedLabel(QStringLiteral("Kestrova Live Camera"), idOf(0)));
    EXPECT_EQ(deviceCombo()->itemText(1), expectedLabel(QStringLiteral("Kestrova Live Camera"), idOf(1)));
    EXPECT_NE(deviceCombo()->itemText(0), deviceCombo()->itemText(1));
}

// ---- remembered camera --------------------------------------------------------------------

TEST_F(DeviceWindow, RememberedCameraIsReopenedOnceAfterTheFirstOne)
{
    // The settings hold decimal numbers: 4660 is 0x1234 and 22136 is 0x5678, the identity given to
    // the extra camera below. They are written before the window starts, so the first connect can
    // already find them.
    setSetting(QStringLiteral("CameraConfig/VID"), 4660);
    setSetting(QStringLiteral("CameraConfig/PID"), 22136);
    const int remembered = addUsbCamera(QStringLiteral("Remembered Camera"), 0x1234, 0x5678, QStringLiteral("8&1&0&0000"));
    startWindow();

    EXPECT_EQ(openId(), idOf(remembered));
    // One stream each: the window opens the first camera, then moves on to the remembered one.
    EXPECT_EQ(streamsOpened(0), 1);
    EXPECT_EQ(streamsOpened(remembered), 1);
    EXPECT_EQ(deviceCombo()->currentData().toByteArray(), idOf(remembered));

    // Back to the first camera: the remembered one is looked for once per run only.
    deviceCombo()->setCurrentIndex(0);
    // Readiness alone would not do, as the flag may still be set from the camera being left; the
    // id shows that the switch has happened.
    ASSERT_TRUE(waitUntil([this] { return ready() && openId() == idOf(0); }));
    // Still 1: this further connect did not jump back to the remembered camera, which would have
    // made the user's choice impossible to keep.
    EXPECT_EQ(streamsOpened(remembered), 1);
    EXPECT_EQ(streamsOpened(0), 2);
}

TEST_F(DeviceWindow, RememberedCameraOpenedFirstIsNotReopened)
{
    // The identity of the rig's first camera, which the window opens anyway. Finding it remembered
    // must not cause a second open.
    setSetting(QStringLiteral("CameraConfig/VID"), 0x1d6b);
    setSetting(QStringLiteral("CameraConfig/PID"), 0x0102);
    const int other = addOtherCamera();
    startWindow();
    EXPECT_EQ(openId(), idOf(0));
    EXPECT_EQ(streamsOpened(0), 1);
    EXPECT_EQ(streamsOpened(other), 0);
}

// ---- capture format on connect ------------------------------------------------------------

// A recording's frame grid follows the capture format: the window gives the recorder the rate of
// the format it switched the camera to, for every recording it starts.
// Whichever item is chosen, the camera streams at the rate it names (a format runs at the top of
// its rate span: the simulated camera's 4K is a span from 15 to 30), and the recording and the
// virtual camera are told that rate.
TEST_F(DeviceWindow, EveryListedRateIsTheRateTheCameraStreamsAndRecords)
{
    MainWindow *window = startWindow();
    // findData returns -1 for a missing value. The lower end of the 15 to 30 span must not be
    // offered, only its top.
    EXPECT_LT(formatCombo()->findData(QStringLiteral("3840*2160 15FPS")), 0);
    EXPECT_GE(formatCombo()->findData(QStringLiteral("3840*2160 30FPS")), 0);
    QList<int> rates;
    // For the row that is already current, setCurrentIndex emits nothing, and the checks then
    // apply to the format already running.
    for (int i = 0; i < formatCombo()->count(); ++i) {
        const QString data = formatCombo()->itemData(i).toString();
        // Takes the part after the space and drops "FPS": "3840*2160 30FPS" becomes "30FPS" and
        // then 30. toInt gives 0 for text it cannot read, which the assertion below catches.
        const int rate = data.section(QLatin1Char(' '), 1).chopped(3).toInt();
        ASSERT_GT(rate, 0) << data.toStdString();
        if (!rates.contains(rate))
            rates << rate;
        formatCombo()->setCurrentIndex(i);
        ASSERT_TRUE(waitUntil([this] { return access().cameraManager().getCaptureSession() != nullptr; }));
        const platform::CameraFormat running = access().cameraManager().currentCameraFormat();
        // The running format is written in the same form as the item data, so one comparison
        // covers width, height and rate. maxFps is a float and is rounded first.
        EXPECT_EQ(QStringLiteral("%1*%2 %3FPS")
                      .arg(running.resolution.width())
                      .arg(running.resolution.height())
                      .arg(qRound(running.maxFps))
                      .toStdString(),
                  data.toStdString());
        // The rate is checked only when the window has a virtual camera output; the other checks
        // apply either way.
        if (VirtualCameraOutput *output = access().get(A::m_virtualCamera)) {
            EXPECT_EQ(output->requestedRate(), rate) << data.toStdString();
        }
        // Every pass starts and stops its own recording, so the recorder has to pick up the new
        // rate each time and cannot keep the one from the previous format.
        window->setRecording(true);
        CameraRecorder *recorder = access().get(A::m_recorder);
        ASSERT_NE(recorder, nullptr);
        EXPECT_TRUE(recorder->isRecording()) << data.toStdString();
        EXPECT_EQ(recorder->sourceFrameRate(), rate) << data.toStdString();
        window->setRecording(false);
    }
    // With a single rate in the list, a recorder stuck at one fixed value would pass the loop
    // unnoticed.
    EXPECT_GE(rates.size(), 2) << "the camera offers one rate only";
}

// A camera whose 720p comes as one span, as every size does through Qt's GStreamer backend, streams
// it at 60: after a switch to it, the stored 720p format is listed, chosen and recorded at 60, not
// at the 30 the span also holds.
TEST_F(DeviceWindow, SwitchToACameraWithASpanListsTheRateItStreams)
{
    // Added before the window starts but not opened by it; the case switches to it later, after
    // the stored format has been set.
    const int other = addUsbCamera(QStringLiteral("Span Camera"), 0x1234, 0x5679, QStringLiteral("8&2&0&0001"));
    m_source->setFormats(m_rig->camera(other).qtId,
                         {CameraFormat{QSize(1280, 720), kMjpeg, 5, 60}, CameraFormat{QSize(1920, 1080), kMjpeg, 5, 30}});
    MainWindow *window = startWindow();
    // Set after start-up and before the switch, because the connect to the new camera looks the
    // stored format up. Neither format ends at 30 for 720p, so this exact text matches no row.
    access().get(A::m_scenes)[0].deviceResolution = "1280*720 30FPS";
    ASSERT_TRUE(access().switchToDevice(idOf(other)));
    ASSERT_TRUE(waitUntil([this] { return ready(); }));
    // Each span gives one row, at its top rate. The stored 30 lies inside 5 to 60, yet it adds no
    // row of its own.
    EXPECT_EQ(itemData(formatCombo()), QStringList({QStringLiteral("1280*720 60FPS"), QStringLiteral("1920*1080 30FPS")}));
    EXPECT_EQ(formatCombo()->currentData().toString(), QStringLiteral("1280*720 60FPS"));
    EXPECT_EQ(qRound(access().cameraManager().currentCameraFormat().maxFps), 60);
    window->setRecording(true);
    CameraRecorder *recorder = access().get(A::m_recorder);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->sourceFrameRate(), 60);
    window->setRecording(false);
}

// A scene saved at 30 on a camera that streams its size at 25 only: the camera, the list, the
// recording and the virtual camera all take the 25 the camera runs, not the 30 no format streams.
TEST_F(DeviceWindow, StoredRateNoFormatStreamsTakesTheRateTheCameraStreams)
{
    const int other = addUsbCamera(QStringLiteral("PAL Camera"), 0x1234, 0x567a, QStringLiteral("8&3&0&0001"));
    // 720p does stream at 30 here. Ending up at 1080p and 25 shows that the stored size wins over
    // the stored rate.
    m_source->setFormats(m_rig->camera(other).qtId, {fixedRate(1280, 720, 30), fixedRate(1920, 1080, 25)});
    MainWindow *window = startWindow();
    access().get(A::m_scenes)[0].deviceResolution = "1920*1080 30FPS";
    ASSERT_TRUE(access().switchToDevice(idOf(other)));
    ASSERT_TRUE(waitUntil([this] { return ready(); }));

    const platform::CameraFormat running = access().cameraManager().currentCameraFormat();
    EXPECT_EQ(running.resolution, QSize(1920, 1080));
    // The camera's own format is checked first; the list, the virtual camera and the recorder must
    // then all agree with it. One that kept the stored 30 would be out of step with the frames
    // that arrive.
    EXPECT_EQ(qRound(running.maxFps), 25);
    EXPECT_EQ(formatCombo()->currentData().toString(), QStringLiteral("1920*1080 25FPS"));
    VirtualCameraOutput *output = access().get(A::m_virtualCamera);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->requestedRate(), 25);
    window->setRecording(true);
    CameraRecorder *recorder = access().get(A::m_recorder);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->sourceFrameRate(), 25);
    window->setRecording(false);
}

TEST_F(DeviceWindow, StoredFormatReopensAtThePreferredRateWithoutAFormatSignal)
{
    startWindow(); // default formats: 1920 × 1080 at 30 and at 60
    access().get(A::m_scenes)[0].deviceResolution = "1920*1080 60FPS";
    // Attached after start-up, so it sees only what the reopen does. The window listens to this
    // same signal, so a change announced while the list is rebuilt would set off another format
    // switch.
    QSignalSpy formatChanges(formatCombo(), &QComboBox::currentIndexChanged);
    test::MessageCapture messages;

    ASSERT_TRUE(access().cameraManager().openCamera());

    ASSERT_TRUE(ready());
    // The switch is observed through its log line, matched word for word, so changing that text
    // means changing it here too. A count of 1 shows that the connect switched once, to 30,
    // although 60 was stored.
    EXPECT_EQ(messages.count(QStringLiteral("[FPS-DIAG] switchCameraConfig 入口 targetRes=QSize(1920, 1080) targetFps=30")),
              1)
        << messages.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(formatCombo()->currentText(), QStringLiteral("1080P 30FPS"));
    EXPECT_NE(formatCombo()->currentIndex(), 0); // the rebuilt list starts at its first item
    EXPECT_EQ(formatChanges.count(), 0);
    // The stored preview is off and the virtual camera too: the camera is stopped again.
    EXPECT_FALSE(access().cameraManager().isCameraActive());
}

// ---- hot-plug -----------------------------------------------------------------------------

struct HotPlugCase {
    const char *name;
    // Whether the report of the lost camera comes before or after the change of the device list.
    // The window must end in the same state for both.
    SimVideoInputSource::LossReport order;
    bool unplugOpenCamera;
};

// Keeps gtest from printing the row as raw bytes.
void PrintTo(const HotPlugCase &c, std::ostream *out)
{
    *out << c.name;
}

class HotPlugTest : public DeviceWindow, public ::testing::WithParamInterface<HotPlugCase> {};

TEST_P(HotPlugTest, LosingTheOpenCameraMovesToTheOtherOneAndEndsItsScene)
{
    const HotPlugCase &c = GetParam();
    const int other = addOtherCamera();
    startWindow();
    ASSERT_EQ(openId(), idOf(0));
    ASSERT_EQ(deviceCombo()->count(), 2);
    // A scene of the open camera (the default record carries the Kestrova identity).
    access().get(A::m_sceneActive) = true;
    // A precondition: the live record must name the open camera, or the scene would not be that
    // camera's scene and its end would prove nothing.
    ASSERT_EQ(access().get(A::m_scenes)[0].deviceVid, 0x1d6b);

    // Rig camera 0 is the open one. Unplugging it leaves the other camera, and unplugging the
    // other leaves camera 0.
    const int unplugged = c.unplugOpenCamera ? 0 : other;
    const int stays = c.unplugOpenCamera ? other : 0;
    m_source->unplug(unplugged, c.order);

    // When the idle camera goes, the ready flag never has to change, so the shorter list is what
    // ends the wait. When the open one goes, the remaining camera must also have become ready.
    ASSERT_TRUE(waitUntil([this] { return deviceCombo()->count() == 1 && ready(); }));
    EXPECT_EQ(deviceCombo()->itemData(0).toByteArray(), idOf(stays));
    EXPECT_EQ(openId(), idOf(stays));
    if (c.unplugOpenCamera) {
        // The loss report and the list change both arrive, yet together they may open the
        // remaining camera only once.
        EXPECT_EQ(streamsOpened(other), 1);
        EXPECT_FALSE(access().get(A::m_sceneActive));
    } else {
        EXPECT_EQ(streamsOpened(0), 1) << "the open camera was reopened";
        EXPECT_TRUE(access().get(A::m_sceneActive));
    }
}

// Crosses both orders of the notices with both cameras, which gives four rows.
INSTANTIATE_TEST_SUITE_P(
    Orders, HotPlugTest,
    ::testing::Values(HotPlugCase{"OpenLossFirst", SimVideoInputSource::LossReport::BeforeListChange, true},
                      HotPlugCase{"OpenListFirst", SimVideoInputSource::LossReport::AfterListChange, true},
                      HotPlugCase{"OtherLossFirst", SimVideoInputSource::LossReport::BeforeListChange, false},
                      HotPlugCase{"OtherListFirst", SimVideoInputSource::LossReport::AfterListChange, false}),
    [](const ::testing::TestParamInfo<HotPlugCase> &info) { return std::string(info.param.name); });

TEST_F(DeviceWindow, SceneOfACameraLostBeforeTheListChangedDoesNotMoveToTheNextCamera)
{
    const int other = addOtherCamera();
    startWindow();
    access().get(A::m_sceneActive) = true;

    // The loss reaches the window first (the way a platform that reports lost cameras does), so
    // the list refresh that follows sees nothing vanish and no switch ends the scene.
    access().cameraManager().closeCamera();
    // Makes sure the loss has been taken in before the list changes; otherwise this would be the
    // ordinary unplug case above.
    ASSERT_FALSE(ready());
    m_source->unplug(0);

    ASSERT_TRUE(waitUntil([&] { return ready() && openId() == idOf(other); }));
    EXPECT_FALSE(access().get(A::m_sceneActive));
}

TEST_F(DeviceWindow, OnlyCameraPluggedBackInIsOpenedAgain)
{
    startWindow();
    m_source->unplug(0);
    // The device list is checked right after the ready flag drops, so by then the vanished camera
    // must already be gone from it.
    ASSERT_TRUE(waitUntil([this] { return !ready(); })) << "a vanished camera stayed ready";
    EXPECT_EQ(deviceCombo()->count(), 0);

    m_source->replug(0);
    ASSERT_TRUE(waitUntil([this] { return ready(); }));
    EXPECT_EQ(openId(), idOf(0));
    // Two streams: the one at start-up and the one after the camera came back.
    EXPECT_EQ(streamsOpened(0), 2);
}

// ---- no camera at start ---------------------------------------------------------------------

TEST_F(DeviceWindow, WithoutACameraThePollGivesUpButAPluggedCameraStillOpensOnce)
{
    // Disconnected before the window is built, so start-up finds no camera and has to fall back to
    // polling.
    m_rig->updateCamera(0, [](platform::sim::SimCamera &camera) { camera.connected = false; });
    test::MessageCapture messages;
    MainWindow *window = buildWindow();
    // Shortens the wait so that the poll, ticking every 200 ms, runs out well within the five
    // seconds allowed below.
    window->setVideoDeviceWaitLimit(300);

    // The timer is created only once the window has found no camera, so the pointer is null at
    // first and must be waited for before it is used.
    ASSERT_TRUE(waitUntil([this] { return access().get(A::m_videoDevicePollTimer) != nullptr; }));
    QTimer *poll = access().get(A::m_videoDevicePollTimer);
    EXPECT_EQ(poll->interval(), 200);
    EXPECT_TRUE(messages.contains(QStringLiteral("[CAM-DIAG] waitForVideoDevices: 暂未枚举到摄像头")));
    ASSERT_TRUE(waitUntil([&] { return !poll->isActive(); })) << "the poll never gave up";
    EXPECT_EQ(messages.count(QStringLiteral("[CAM-DIAG] waitForVideoDevices: polling 超时")), 1);
    EXPECT_FALSE(ready());

    // The open itself announces a device change from inside it; that must not start a second
    // open of the same camera.
    bool announced = false;
    // Answers the first "not connected" signal, sent in the middle of the open, with a device
    // change. The flag is set before notifyChanged because that call can bring the same signal
    // again, and the handler would otherwise call itself.
    QObject::connect(&access().cameraManager(), &UvcCameraManager::cameraConnected, window, [&](bool connected) {
        if (!connected && !announced) {
            announced = true;
            m_source->notifyChanged();
        }
    });
    m_source->replug(0);
    ASSERT_TRUE(waitUntil([this] { return ready(); }));
    EXPECT_TRUE(announced);
    // One stream although the device change came in during the open: the nested notice did not
    // start another one.
    EXPECT_EQ(streamsOpened(0), 1);
    EXPECT_FALSE(poll->isActive());
    // Still one timeout message, so the plugged camera was picked up without the poll running out
    // a second time.
    EXPECT_EQ(messages.count(QStringLiteral("[CAM-DIAG] waitForVideoDevices: polling 超时")), 1);
}

// ---- switching ------------------------------------------------------------------------------

TEST_F(DeviceWindow, SwitchingRemembersTheCameraAndEndsTheScene)
{
    const int other = addOtherCamera();
    startWindow();

    test::MessageCapture messages;
    // An unknown id is refused with a logged message, and the camera in use stays open.
    EXPECT_FALSE(access().switchToDevice(QByteArrayLiteral("no-such-camera")));
    EXPECT_TRUE(messages.contains(QStringLiteral("[device switch] 未找到匹配的设备 id:")));
    EXPECT_EQ(openId(), idOf(0));

    access().get(A::m_sceneActive) = true;
    {
        // Sets the switch without letting its toggled signal reach the window, so the preview
        // handler does not run. The inner scope ends the blocking before the camera is switched.
        const QSignalBlocker blocker(access().get(A::m_previewSwitch));
        access().get(A::m_previewSwitch)->setChecked(true);
    }
    // The switch completes inside the call, so the checks below need no wait.
    EXPECT_TRUE(access().switchToDevice(idOf(other)));
    EXPECT_EQ(openId(), idOf(other));
    EXPECT_TRUE(ready());
    EXPECT_EQ(streamsOpened(other), 1);
    EXPECT_EQ(settingValue(QStringLiteral("CameraConfig/VID")), QStringLiteral("1133")); // 0x046d
    EXPECT_EQ(settingValue(QStringLiteral("CameraConfig/PID")), QStringLiteral("2085")); // 0x0825
    EXPECT_FALSE(access().get(A::m_sceneActive));
    // Ending the scene also leaves the pending flag set, which is checked together with the
    // cleared active flag.
    EXPECT_TRUE(access().get(A::m_pendingSceneFlag));
    EXPECT_EQ(deviceCombo()->currentData().toByteArray(), idOf(other));

    // The camera already open: nothing happens.
    EXPECT_TRUE(access().switchToDevice(idOf(other)));
    EXPECT_EQ(streamsOpened(other), 1);

    // Through the list, as the user picks it.
    deviceCombo()->setCurrentIndex(0);
    // The list's signal opens the camera before setCurrentIndex returns, so the result can be read
    // at once. The two streams of camera 0 are the one at start-up and this one.
    EXPECT_EQ(openId(), idOf(0));
    EXPECT_EQ(streamsOpened(0), 2);
    EXPECT_EQ(deviceCombo()->count(), 2);
    EXPECT_EQ(deviceCombo()->currentIndex(), 0);
}

// ---- wiring -------------------------------------------------------------------------------

TEST_F(DeviceWindow, TimersAndGuardedHandlers)
{
    startWindow();
    // The repeat timer exists from the start but is idle, while the frame rate timer already runs.
    // Being a child of the window, it is deleted with it.
    QTimer *joystick = access().get(A::m_joystickRepeatTimer);
    ASSERT_NE(joystick, nullptr);
    EXPECT_EQ(joystick->interval(), 10);
    EXPECT_FALSE(joystick->isActive());
    EXPECT_EQ(joystick->parent(), m_window.get());
    EXPECT_EQ(access().get(A::m_fpsTimer)->interval(), 1000);
    EXPECT_TRUE(access().get(A::m_fpsTimer)->isActive());

    // An emptied camera list reports index -1: no switch, no warning, no new stream.
    test::MessageCapture messages;
    deviceCombo()->setCurrentIndex(-1);
    EXPECT_FALSE(messages.contains(QStringLiteral("[device switch]")));
    EXPECT_EQ(streamsOpened(0), 1);
    EXPECT_EQ(openId(), idOf(0));

    // Scene buttons standing for no slot do nothing.
    QToolButton *button = access().get(A::m_sceneButtons).value(0);
    ASSERT_NE(button, nullptr);
    // The two values just outside the valid slots 0 to 9. The slot is read from the button's
    // property when it is clicked, so changing the property is enough to send the handler a bad
    // index.
    for (int slot : {-1, 10}) {
        button->setProperty("sceneSlotIndex", slot);
        button->click();
        EXPECT_EQ(access().get(A::m_currentSceneIndex), 0);
        EXPECT_FALSE(access().get(A::m_sceneActive));
    }
}

// Each row: a sender and one of its signals that the window must listen to.
struct WiringRow {
    QObject *sender;
    const char *signal;
};

// Tests a connection by trying to remove it: disconnect with a null method returns true only if
// some connection from that signal to the window existed. Each signal may therefore be listed only
// once, as a second try would find nothing left, and the window has lost its wiring when the test
// ends.
TEST_F(DeviceWindow, EveryContentSignalReachesTheWindow)
{
    // No wait for a camera: the connections are expected to be there as soon as the window is
    // built.
    MainWindow *window = buildWindow();
    const A a = access();
    std::vector<WiringRow> rows = {
        {&a.cameraManager(), SIGNAL(cameraConnected(bool))},
        {&a.cameraManager(), SIGNAL(cameraDeviceListChanged())},
        {a.get(A::m_languageCombo), SIGNAL(currentIndexChanged(int))},
        {a.get(A::m_recordFormatCombo), SIGNAL(currentIndexChanged(int))},
        {a.get(A::m_audioInputCombo), SIGNAL(currentIndexChanged(int))},
        {a.get(A::m_micVolumeCard), SIGNAL(valueChanged(int,bool))},
        {a.get(A::m_micVolumeCard), SIGNAL(minEvent())},
        {a.get(A::m_micVolumeCard), SIGNAL(addEvent())},
        {a.get(A::m_micVolumeCard), SIGNAL(mouseRelease(bool))},
        {a.get(A::m_virtualCameraRepairButton), SIGNAL(clicked(bool))},
        {a.get(A::m_deviceCombo), SIGNAL(currentIndexChanged(int))},
        {a.get(A::m_addSceneButton), SIGNAL(clicked(bool))},
        {a.get(A::m_photoButton), SIGNAL(clicked(bool))},
        {a.get(A::m_sleepButton), SIGNAL(clicked(bool))},
        {a.get(A::m_recordButton), SIGNAL(clicked(bool))},
        {a.get(A::m_micButton), SIGNAL(clicked(bool))},
        {a.get(A::m_videoWidget), SIGNAL(outputImageReady(QImage,qint64))},
        {a.get(A::m_videoWidget), SIGNAL(framePresented())},
        {a.get(A::m_joystickRepeatTimer), SIGNAL(timeout())},
        {a.get(A::m_videoWidget), SIGNAL(previewDragStarted())},
        {a.get(A::m_videoWidget), SIGNAL(previewDragDelta(QPoint,QSize))},
        {a.get(A::m_videoWidget), SIGNAL(previewDragFinished())},
        {a.get(A::m_videoWidget), SIGNAL(panoramaOffsetChanged(double,double))},
        {a.get(A::m_directVideoWidget)->videoSink(), SIGNAL(videoFrameChanged(QVideoFrame))},
        {a.get(A::m_fpsTimer), SIGNAL(timeout())},
        {a.get(A::m_savePathButton), SIGNAL(clicked(bool))},
        {a.get(A::m_beautifyButton), SIGNAL(clicked(bool))},
        {a.get(A::m_virtualCameraButton), SIGNAL(clicked(bool))},
        {a.get(A::m_saveSceneButton), SIGNAL(clicked(bool))},
        {a.get(A::m_resetCameraButton), SIGNAL(clicked(bool))},
        {a.get(A::m_exportConfigButton), SIGNAL(clicked(bool))},
        {a.get(A::m_importConfigButton), SIGNAL(clicked(bool))},
        {a.get(A::m_previewSwitch), SIGNAL(toggled(bool))},
        {a.get(A::m_zoomSlider), SIGNAL(valueChanged(int))},
        {a.get(A::m_zoomMinusButton), SIGNAL(clicked(bool))},
        {a.get(A::m_zoomPlusButton), SIGNAL(clicked(bool))},
        {a.get(A::m_ptzResetButton), SIGNAL(clicked(bool))},
        {a.get(A::m_zoomNearButton), SIGNAL(clicked(bool))},
        {a.get(A::m_zoomMidButton), SIGNAL(clicked(bool))},
        {a.get(A::m_zoomFarButton), SIGNAL(clicked(bool))},
        {a.get(A::m_ptzPositionResetButton), SIGNAL(clicked(bool))},
        {a.get(A::m_formatCombo), SIGNAL(currentIndexChanged(int))},
        {a.get(A::m_rotateLeftButton), SIGNAL(pressed())},
        {a.get(A::m_rotateRightButton), SIGNAL(pressed())},
        {a.get(A::m_rotateLeftButton), SIGNAL(released())},
        {a.get(A::m_rotateRightButton), SIGNAL(released())},
        {a.get(A::m_flipHorizontalButton), SIGNAL(released())},
        {a.get(A::m_flipVerticalButton), SIGNAL(released())},
        {a.get(A::m_hueAutoSwitch), SIGNAL(toggled(bool))},
        {a.get(A::m_exposureAutoSwitch), SIGNAL(toggled(bool))},
        {a.get(A::m_whiteBalanceAutoSwitch), SIGNAL(toggled(bool))},
        {a.get(A::m_focusAutoSwitch), SIGNAL(toggled(bool))},
        {a.get(A::m_imageResetButton), SIGNAL(clicked(bool))},
        {a.get(A::m_antiFlickerGroup), SIGNAL(idClicked(int))},
        {a.get(A::m_hueResetButton), SIGNAL(clicked(bool))},
        {a.get(A::m_exposureResetButton), SIGNAL(clicked(bool))},
        {a.get(A::m_whiteBalanceResetButton), SIGNAL(clicked(bool))},
        {a.get(A::m_focusResetButton), SIGNAL(clicked(bool))},
    };
    // These buttons come in lists, so their rows are added in a loop and cover however many the
    // window has.
    for (QPushButton *button : a.get(A::m_ptzPositionButtons))
        rows.push_back({button, SIGNAL(clicked(bool))});
    for (QToolButton *button : a.get(A::m_sceneButtons)) {
        rows.push_back({button, SIGNAL(clicked(bool))});
        rows.push_back({button, SIGNAL(customContextMenuRequested(QPoint))});
    }
    int propertyCards = 0;
    // The search goes through the whole widget tree and also finds the microphone card. That card
    // is skipped because the table above already lists its signals, and it has a different set.
    for (CustomAdjustCameraCard *card : window->findChildren<CustomAdjustCameraCard *>()) {
        if (card == a.get(A::m_micVolumeCard))
            continue;
        ++propertyCards;
        for (const char *signal : {SIGNAL(valueChanged(int,bool)), SIGNAL(resetEvent(bool)), SIGNAL(minEvent()),
                                   SIGNAL(combBoxCurTextChanged(QString)), SIGNAL(addEvent())})
            rows.push_back({card, signal});
    }
    // Guards the loop above: with no cards found it would add no rows and the test would still
    // pass. 17 cards with five signals each add 85 rows.
    EXPECT_EQ(propertyCards, 17);
    BeautifyWidget *panel = a.get(A::m_beautifyWidget).data();
    ASSERT_NE(panel, nullptr);
    const QMetaObject *meta = panel->metaObject();
    int panelSignals = 0;
    // Starting at methodOffset leaves out inherited methods, so only signals declared by the
    // panel's own class are looked at.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal || !method.name().startsWith("sig_"))
            continue;
        // Rebuilds at run time what the SIGNAL macro would give, with the leading "2". The byte
        // array is a named local because the disconnect calls use its data pointer.
        const QByteArray signature = "2" + method.methodSignature();
        if (method.name() == "sig_setResizeOptimizationEnabled") {
            // The one exception, checked the other way round: here a connection to the window
            // would be the failure.
            EXPECT_FALSE(QObject::disconnect(panel, signature.constData(), window, nullptr))
                << "the resize optimisation follows the quality mode, not this signal";
            continue;
        }
        ++panelSignals;
        EXPECT_TRUE(QObject::disconnect(panel, signature.constData(), window, nullptr)) << signature.constData();
    }
    // Counts the connected signals without the exception. A new "sig_" signal on the panel fails
    // the loop if it is not connected and this count if it is, so the number has to be raised by
    // hand.
    EXPECT_EQ(panelSignals, 30);

    for (const WiringRow &row : rows) {
        // Checked first, since disconnect returns false for a null sender as well and a missing
        // widget would look like a missing connection.
        ASSERT_NE(row.sender, nullptr) << row.signal;
        EXPECT_TRUE(QObject::disconnect(row.sender, row.signal, window, nullptr))
            << row.sender->metaObject()->className() << " " << row.sender->objectName().toStdString() << " "
            << row.signal + 1;
    }
}

// ---- the live picture ---------------------------------------------------------------------

bool near(QRgb a, QRgb b, int tolerance)
{
    // Each colour channel must be within the tolerance on its own, and alpha is ignored. With a
    // tolerance of 48, red 200 against 240 passes and red 190 against 240 does not.
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST_F(DeviceWindow, OpenedCameraFeedsThePreview)
{
    if (!test::hasDisplay())
        GTEST_SKIP() << "needs the X server of the test command";
    MainWindow *window = startWindow();
    // The read-back belongs to the processed preview; a PTZ mode keeps the picture on that path
    // without changing it.
    access().get(A::m_ptzMode) = true;
    window->setPreviewEnabled(true);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    CameraVideoWidget *preview = access().get(A::m_videoWidget);
    RhiVideoWindow &screen = CameraVideoWidgetTestAccess::window(*preview);
    // Switched on before the camera starts, so that presented frames leave an image to read.
    screen.setReadBackEnabled(true);
    QSignalSpy presented(preview, &CameraVideoWidget::framePresented);
    access().cameraManager().setCameraActive(true);
    // Waits for ten presented frames, not just the first, and for an image to exist; both are
    // needed before the pixels are looked at.
    ASSERT_TRUE(waitUntil([&] { return presented.count() >= 10 && !screen.lastReadBack().isNull(); }, 10000))
        << presented.count() << " frames";

    // A grab cannot see into the native preview window: its read-back goes where it sits.
    const QImage drawn = screen.lastReadBack().convertToFormat(QImage::Format_ARGB32);
    QImage shot = window->grab().toImage();
    {
        // Paints the read-back over the preview's place in the window, scaled to the widget's
        // size. The inner scope ends the painter before the image is saved.
        QPainter painter(&shot);
        painter.drawImage(QRect(preview->mapTo(window, QPoint(0, 0)), preview->size()), drawn);
    }
    const QString dir = test::executableDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/live_preview.png")));

    // The 1920 × 1080 picture stored in the live record, fitted into the preview: its four corner
    // marks sit where the camera drew them.
    const QSize frame(1920, 1080);
    // The smaller ratio makes the whole picture fit, and the rest is split into equal bars. In a
    // 960 by 600 preview the ratios are 0.5 and 0.556, so the scale is 0.5 and the offset is 0
    // across and (600 - 540) / 2 = 30 down.
    const double scale = std::min(double(drawn.width()) / frame.width(), double(drawn.height()) / frame.height());
    const QPointF offset((drawn.width() - frame.width() * scale) / 2, (drawn.height() - frame.height() * scale) / 2);
    const std::pair<Qt::Corner, QRgb> marks[] = {{Qt::TopLeftCorner, SimScene::kTopLeft},
                                                 {Qt::TopRightCorner, SimScene::kTopRight},
                                                 {Qt::BottomLeftCorner, SimScene::kBottomLeft},
                                                 {Qt::BottomRightCorner, SimScene::kBottomRight}};
    for (const auto &[corner, colour] : marks) {
        // Moves a mark from camera coordinates to the preview: scale first, then shift by the
        // bars. With the numbers above, a point at (100, 100) is looked for at (50, 80). A
        // mirrored or rotated picture would show another corner's colour there.
        const QPointF centre = offset + QPointF(SimScene::markCentre(frame, corner)) * scale;
        const QRgb seen = drawn.pixel(centre.toPoint());
        EXPECT_TRUE(near(seen, colour, 48)) << "corner " << int(corner) << ": " << std::hex << seen << " instead of "
                                            << colour;
    }
    // Stops the stream before the fixture takes the window down.
    access().cameraManager().setCameraActive(false);
}

} // namespace
