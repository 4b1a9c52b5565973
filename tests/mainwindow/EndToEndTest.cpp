/*
 * Drives the real main window against a simulated camera in one long scenario, from start-up to
 * close. The fixture gives the window a plug-in server on a free port and connects a listener that
 * records its state events. The scenario acts through the window's own buttons, switches and
 * sliders, then checks the result from outside where it can: the simulated device, the drawn
 * picture, the scene file on disk, the photo and the recording. Its stages build on each other, so
 * a stage relies on the scene, file and preview state left by the ones before it.
 */
#include "ShellTestAccess.h"

#include "../video/MediaProbe.h"
#include "app/Configer.h"
#include "ipc/CameraIpcServer.h"
#include "mainwindow/DataFolders.h"
#include "mainwindow/OverlayWidget.h"
#include "mainwindow/SceneStore.h"
#include "platform/sim/SimScene.h"
#include "support/MessageCapture.h"
#include "support/ModalHelper.h"
#include "video/CameraVideoWidget.h"
#include "video/RhiVideoWindow.h"
#include "widgets/BeautifyWidget.h"
#include "video/CameraRecorder.h"
#include "widgets/CompletionToastWidget.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomSlider.h"
#include "widgets/ToggleSwitch.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QToolButton>
#include <QVideoWidget>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// The preview's native window, whose drawn picture the scenario reads back.
struct CameraVideoWidgetTestAccess {
    static RhiVideoWindow &window(CameraVideoWidget &widget) { return *widget.m_rhiWindow; }
};

namespace {

using platform::CameraFormat;
using platform::sim::SimScene;
using windowtest::WindowFixture;
using S = ShellTestAccess;
using shelltest::waitUntil;

constexpr int kNv12 = QVideoFrameFormat::Format_NV12;
constexpr int kMjpeg = QVideoFrameFormat::Format_Jpeg;

// A plug-in's end of the socket: the "stateChanged" events in arrival order.
class StateListener : public QObject {
public:
    // The handler is connected before the socket opens, so an event sent right after the handshake
    // is not missed. Returns false when no connection stands within five seconds.
    bool open(int port)
    {
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(QStringLiteral("event")).toString() == QLatin1String("stateChanged"))
                m_states.append(message.value(QStringLiteral("data")).toObject());
        });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    // Leaves as a plug-in does, with the closing handshake.
    bool close()
    {
        m_socket.close();
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    }
    // Grows while the event loop runs. Callers note its size before an action and use that as the
    // index of the first event the action caused.
    const QList<QJsonObject> &states() const { return m_states; }
    // Events that arrived after the first `from`.
    QList<QJsonObject> since(int from) const { return m_states.mid(from); }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_states;
};

QString expectedLabel(const QString &description, const QByteArray &id)
{
    // SHA-1 gives 40 hex digits, of which the first six in upper case follow the description and
    // an underscore. Cameras of the same name can thus be told apart by their id.
    const QByteArray hex = QCryptographicHash::hash(id, QCryptographicHash::Sha1).toHex().toUpper();
    return description + QStringLiteral("_") + QString::fromLatin1(hex.left(6));
}

// How near a sampled pixel is to a mark's colour (the picture went through YUV and scaling).
bool near(QRgb actual, QRgb expected)
{
    // Each channel may be off by up to 59; a difference of 60 fails.
    return std::abs(qRed(actual) - qRed(expected)) < 60 && std::abs(qGreen(actual) - qGreen(expected)) < 60
           && std::abs(qBlue(actual) - qBlue(expected)) < 60;
}

// The rig's `frame` turned a quarter clockwise and fitted into `drawn`: what the camera drew top
// left is now top right.
::testing::AssertionResult showsQuarterTurnRight(const QImage &drawn, const QSize &frame = QSize(1920, 1080))
{
    if (drawn.isNull())
        return ::testing::AssertionFailure() << "no picture";
    const QSize turned = frame.transposed();
    // The smaller ratio makes the whole turned picture fit, and the offset centres it between the
    // bars. In a 1280 x 720 area the 1080 x 1920 picture is scaled by 0.375 to 405 x 720 and
    // starts at x = 437.5.
    const double scale = std::min(double(drawn.width()) / turned.width(), double(drawn.height()) / turned.height());
    const QPointF offset((drawn.width() - turned.width() * scale) / 2, (drawn.height() - turned.height() * scale) / 2);
    struct Mark {
        Qt::Corner from;
        QRgb colour;
    };
    // Looks at four corners, because a single mark could also match after a mirrored or wrongly
    // turned picture. The first mark that differs ends the check and is named in the failure.
    for (const Mark &m : {Mark{Qt::TopLeftCorner, SimScene::kTopLeft}, Mark{Qt::TopRightCorner, SimScene::kTopRight},
                          Mark{Qt::BottomLeftCorner, SimScene::kBottomLeft},
                          Mark{Qt::BottomRightCorner, SimScene::kBottomRight}}) {
        // For a 1920 x 1080 frame the camera's pixel (0, 0) lands on (1079, 0) before scaling, the
        // top right corner.
        const QPoint p = SimScene::markCentre(frame, m.from);
        // Clockwise, (x, y) of the camera's picture goes to (H - 1 - y, x).
        const QPointF at = offset + QPointF(frame.height() - 1 - p.y(), p.x()) * scale;
        const QRgb seen = drawn.pixel(at.toPoint());
        if (!near(seen, m.colour))
            return ::testing::AssertionFailure() << "mark from corner " << int(m.from) << " at " << at.x() << ","
                                                 << at.y() << " is #" << std::hex << seen << ", not #" << m.colour;
    }
    return ::testing::AssertionSuccess();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject jsonFile(const QString &path)
{
    QByteArray bytes = fileBytes(path);
    // Drops a leading UTF-8 byte order mark before parsing. Content that is not a JSON object
    // gives an empty object, so later lookups return defaults such as 0, false or an empty string.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QJsonDocument::fromJson(bytes).object();
}

// The value a scene in the file keeps for one camera control; -999 when it keeps none.
int storedControl(const QJsonObject &scene, const QString &proc)
{
    // The first entry of that name decides. The fallback lies outside the brightness range of -64
    // to 64, so it cannot be taken for a stored brightness.
    for (const QJsonValue &entry : scene.value(QStringLiteral("uvc_xu_data")).toArray()) {
        if (entry.toObject().value(QStringLiteral("proc")).toString() == proc)
            return entry.toObject().value(QStringLiteral("value")).toInt();
    }
    return -999;
}

// The slider moved by a drag to `value`, as the mouse would move it.
void dragSlider(CustomSlider *slider, int value)
{
    // The order matters: QAbstractSlider emits sliderMoved only while the slider is down, and
    // releasing it emits sliderReleased. A plain setValue() would skip both signals.
    slider->setSliderDown(true);
    slider->setSliderPosition(value);
    slider->setSliderDown(false);
}

// How long a widget stayed visible, from its next show to the hide that follows.
class ShownFor : public QObject {
public:
    // Has to be created before the widget is shown, since an earlier show event is not seen.
    explicit ShownFor(QWidget *widget) { widget->installEventFilter(this); }
    // -1 until it has been shown and hidden again.
    qint64 shownMs() const { return m_shownMs; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A hide before the first show is ignored because the clock is not yet valid. Once a time
        // is stored, later rounds leave it unchanged.
        if (event->type() == QEvent::Show)
            m_clock.start();
        else if (event->type() == QEvent::Hide && m_clock.isValid() && m_shownMs < 0)
            m_shownMs = m_clock.elapsed();
        // Passes the event on, so that watching does not alter the widget.
        return false;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_shownMs = -1;
};

// Answers the next `count` message boxes with Ok and collects their texts.
std::shared_ptr<QStringList> answerBoxes(int count)
{
    // Shared with the handlers, which run after this function has returned. The list starts empty
    // and fills as boxes are answered, so callers wait for its size.
    auto texts = std::make_shared<QStringList>();
    for (int i = 0; i < count; ++i)
        test::answerMessageBox(QMessageBox::Ok, [texts](QMessageBox *box) { texts->append(box->text()); });
    return texts;
}

class EndToEnd : public WindowFixture {
protected:
    void SetUp() override
    {
        // Has to come first, because the lines below already use the fixture's rig and source.
        WindowFixture::SetUp();
        // These three formats are the ones the format box is later expected to list.
        m_source->setFormats(m_rig->camera(0).qtId, {CameraFormat{QSize(1280, 720), kNv12, 30, 30},
                                                     CameraFormat{QSize(1280, 720), kMjpeg, 60, 60},
                                                     CameraFormat{QSize(1920, 1080), kNv12, 30, 30}});
        // Set before a window is built, so that the window gets a real plug-in server.
        MainWindow::setIpcServerFactory(&CameraIpcServer::create);
        // A free port of the server's own choosing: parallel runs never compete for one.
        CameraIpcServer::setPortOverride(0);
    }
    void TearDown() override
    {
        // The listener goes before the window whose server it talks to, and the factory and port
        // are put back only when both are gone.
        m_plugin.reset();
        m_window.reset();
        MainWindow::setIpcServerFactory({});
        CameraIpcServer::setPortOverride(-1);
        WindowFixture::TearDown();
    }

    // Builds and shows a window on the same folders and settings, with the camera manager's
    // hot-plug and control-channel delays shortened; the plug-in connects afresh afterwards.
    MainWindow *startWindow()
    {
        // An earlier listener belongs to the server of the window being replaced.
        m_plugin.reset();
        MainWindow *window = makeQuickWindow();
        window->show();
        return window;
    }
    ::testing::AssertionResult connectPlugin()
    {
        m_plugin = std::make_unique<StateListener>();
        // The port is known only to the running server, because port 0 leaves the choice to the
        // system. A port that still reads 0 therefore counts as not listening.
        const auto *server =
            dynamic_cast<const CameraIpcServer *>(MainWindowTestAccess(m_window.get()).get(MainWindowTestAccess::m_ipcServer));
        if (!server || server->listeningPort() == 0)
            return ::testing::AssertionFailure() << "the plug-in server is not listening";
        if (!m_plugin->open(server->listeningPort()))
            return ::testing::AssertionFailure() << "the plug-in could not connect";
        return ::testing::AssertionSuccess();
    }
    long rigBrightness() const
    {
        // Read from the simulated device and not from the window, so a match shows that the write
        // arrived.
        return m_rig->control(0, platform::sim::ControlInterface::VideoProcAmp, platform::VideoProcAmp_Brightness)
            .value;
    }

    // Made anew on each call from m_window, so it follows when the scenario replaces the window.
    S a() const { return S(m_window.get()); }
    QString dataFolder() const { return m_home.filePath(QStringLiteral("QWV/Marovel/json_517")); }
    QString sceneFile() const { return QDir(dataFolder()).filePath(QLatin1String(SceneStore::kSceneFileName)); }
    QByteArray openId() const { return a().cameraManager().getCurrentDevicePath().toUtf8(); }
    QToolButton *sceneButton(int k) const { return a().get(MainWindowTestAccess::m_sceneButtons).at(k); }
    BeautifyWidget *effectsPanel() const { return a().get(MainWindowTestAccess::m_beautifyWidget).data(); }
    // Needs a selected scene, since at() does not accept an index outside the list. The reference
    // points into the window's own list and ends with the window.
    const SceneData &liveScene() const
    {
        return a().get(MainWindowTestAccess::m_scenes).at(a().get(MainWindowTestAccess::m_currentSceneIndex));
    }

    std::unique_ptr<StateListener> m_plugin;
};

TEST_F(EndToEnd, TheWholeWindowOnTheSimulatedCamera)
{
    using A = MainWindowTestAccess;
    // Covers the whole scenario; the last check holds it below one minute.
    QElapsedTimer total;
    total.start();

    // ---- start-up ----
    QElapsedTimer clock;
    clock.start();
    MainWindow *window = startWindow();
    ASSERT_TRUE(waitUntil([this] { return a().get(S::m_cameraReady); }, 1000))
        << "camera not open after " << clock.elapsed() << " ms";
    EXPECT_TRUE(QFileInfo::exists(sceneFile())) << "json_init copied into the data folder";
    const QByteArray firstCamera = m_rig->camera(0).qtId.toUtf8();
    QComboBox *devices = a().get(S::m_deviceCombo);
    ASSERT_EQ(devices->count(), 1);
    EXPECT_EQ(devices->itemText(0), expectedLabel(QStringLiteral("Kestrova Live Camera"), firstCamera));
    EXPECT_EQ(a().get(A::m_formatCombo)->count(), 3);
    EXPECT_FALSE(a().get(A::m_sceneActive));
    ToggleSwitch *previewSwitch = a().get(A::m_previewSwitch);
    EXPECT_FALSE(previewSwitch->isChecked());
    // With the preview off, the window settles at a width of 380.
    ASSERT_TRUE(waitUntil([&] { return window->width() == 380; }, 2000)) << "width " << window->width();

    // The plug-in's view of it.
    ASSERT_TRUE(connectPlugin());

    // ---- preview on ----
    int events = m_plugin->states().size();
    previewSwitch->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return window->width() >= 1280 && window->height() >= 900; }, 2000))
        << window->width() << "x" << window->height();
    QVideoWidget *direct = a().get(A::m_directVideoWidget);
    CameraVideoWidget *processed = a().get(S::m_videoWidget);
    // The camera has pan and tilt, so the window drives it in PTZ mode, and that needs the
    // processed path even with no effect on.
    ASSERT_TRUE(a().get(A::m_ptzMode));
    EXPECT_FALSE(direct->isVisible());
    EXPECT_TRUE(processed->isVisible());
    // The count starts again every second; a loaded software renderer takes seconds over its
    // first processed picture.
    EXPECT_TRUE(waitUntil([this] { return a().framesCounted() > 0; }, 10000)) << "no frame counted";
    ASSERT_TRUE(waitUntil([&] { return m_plugin->states().size() > events; }, 2000));
    // Switching the preview on is one change and has to be announced once, not once per step of
    // the start.
    EXPECT_EQ(m_plugin->states().size(), events + 1);
    EXPECT_TRUE(m_plugin->states().last().value(QStringLiteral("preview")).toBool());

    // ---- rotate right ----
    RhiVideoWindow *screen = &CameraVideoWidgetTestAccess::window(*processed);
    // Switched on just for the stretch in which pictures are compared, and off again afterwards.
    screen->setReadBackEnabled(true);
    a().get(S::m_rotateRightButton)->click();
    EXPECT_TRUE(waitUntil([&] { return processed->isVisible() && !direct->isVisible(); }, 2000));
    // Polls until a turned picture has been drawn, since frames from before the click may still be
    // on show. On failure the check runs again to supply its message.
    ASSERT_TRUE(waitUntil([&] { return bool(showsQuarterTurnRight(screen->lastReadBack())); }, 5000))
        << showsQuarterTurnRight(screen->lastReadBack()).message();
    screen->setReadBackEnabled(false);

    // ---- scene "A", made from the settings in use ----
    test::enterSceneName(QStringLiteral("A"));
    a().get(A::m_addSceneButton)->click();
    ASSERT_TRUE(waitUntil([this] { return a().get(A::m_savedScenes).value(0).valid; }, 5000))
        << "no scene was created";
    // Read back from disk, so this checks what was written and not what the window remembers. The
    // angle of 90 comes from the rotation above, and the preview flag from the switch.
    QJsonObject scene1 = jsonFile(sceneFile()).value(QStringLiteral("scene_1")).toObject();
    EXPECT_TRUE(scene1.value(QStringLiteral("scene_valid")).toBool());
    EXPECT_EQ(scene1.value(QStringLiteral("scene_name")).toString(), QStringLiteral("A"));
    EXPECT_EQ(scene1.value(QStringLiteral("scene_device_vid")).toInt(), 7531);
    EXPECT_EQ(scene1.value(QStringLiteral("scene_device_pid")).toInt(), 258);
    EXPECT_EQ(scene1.value(QStringLiteral("videowidget_rotateangle")).toInt(), 90);
    EXPECT_TRUE(scene1.value(QStringLiteral("scene_device_preview")).toBool());
    EXPECT_TRUE(a().get(A::m_sceneActive));
    EXPECT_EQ(a().get(A::m_currentSceneIndex), 0);
    EXPECT_TRUE(sceneButton(0)->isVisible());
    EXPECT_EQ(sceneButton(0)->text(), QStringLiteral("A"));
    EXPECT_EQ(sceneButton(0)->objectName(), QStringLiteral("selected"));

    // ---- brightness 40 and background blur, saved ----
    ASSERT_TRUE(waitUntil([this] { return controlsReachable(); }, 5000)) << "the camera's controls never answered";
    CustomAdjustCameraCard *brightness = a().get(A::m_brightnessCard);
    EXPECT_EQ(brightness->slider()->minimum(), -64);
    EXPECT_EQ(brightness->slider()->maximum(), 64);
    dragSlider(brightness->slider(), 40);
    // Polled, because the write to the device is made away from the GUI thread.
    EXPECT_TRUE(waitUntil([this] { return rigBrightness() == 40; }, 5000)) << "the rig holds " << rigBrightness();

    a().get(A::m_beautifyButton)->click();
    BeautifyWidget *panel = effectsPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    panel->blurSwitch()->setChecked(true);
    // At this point the window's flag and the scene in memory have changed; the file is looked at
    // after the save.
    EXPECT_TRUE(a().get(A::m_blurOn));
    EXPECT_TRUE(liveScene().blurEnabled);

    // Two boxes follow one save, first the question and then the confirmation. Both answers are
    // set up before the click, and the collected texts prove the order.
    std::shared_ptr<QStringList> texts = answerBoxes(2);
    a().get(A::m_saveSceneButton)->click();
    ASSERT_TRUE(waitUntil([&] { return texts->size() == 2; }, 5000)) << texts->join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(texts->at(0), QStringLiteral("确定要保存此配置吗？"));
    EXPECT_EQ(texts->at(1), QStringLiteral("保存完成！"));
    scene1 = jsonFile(sceneFile()).value(QStringLiteral("scene_1")).toObject();
    EXPECT_EQ(storedControl(scene1, QStringLiteral("Brightness")), 40);
    EXPECT_TRUE(scene1.value(QStringLiteral("blur_enabled")).toBool());
    EXPECT_EQ(rigBrightness(), 40);
    // Kept as the reference for the two byte-for-byte comparisons near the end, after the camera
    // change and after closing.
    const QByteArray sceneFileAfterSave = fileBytes(sceneFile());

    // ---- deselect: the camera's defaults, the effects off ----
    sceneButton(0)->click();
    EXPECT_FALSE(a().get(A::m_sceneActive));
    EXPECT_EQ(sceneButton(0)->objectName(), QStringLiteral("normal"));
    EXPECT_FALSE(a().get(A::m_blurOn));
    EXPECT_FALSE(panel->blurSwitch()->isChecked());
    // Deselecting writes to the device as well: 40 from the scene goes back to the default of 0,
    // and the card has to follow.
    EXPECT_TRUE(waitUntil([this] { return rigBrightness() == 0; }, 5000)) << "the rig holds " << rigBrightness();
    EXPECT_EQ(brightness->value(), 0);

    // ---- a new window on the same folders ----
    m_window.reset();
    window = startWindow();
    ASSERT_TRUE(waitUntil([this] { return a().get(S::m_cameraReady); }, 5000));
    ASSERT_TRUE(connectPlugin());
    EXPECT_TRUE(sceneButton(0)->isVisible());
    EXPECT_EQ(sceneButton(0)->text(), QStringLiteral("A"));
    EXPECT_EQ(sceneButton(0)->objectName(), QStringLiteral("normal"));
    EXPECT_FALSE(a().get(A::m_sceneActive));
    // The pointers taken earlier belonged to the destroyed window, so each one used below has to
    // be fetched again.
    previewSwitch = a().get(A::m_previewSwitch);
    direct = a().get(A::m_directVideoWidget);
    processed = a().get(S::m_videoWidget);
    devices = a().get(S::m_deviceCombo);
    panel = effectsPanel();
    brightness = a().get(A::m_brightnessCard);
    previewSwitch->setChecked(true);
    ASSERT_TRUE(waitUntil([this] { return a().cameraManager().isCameraActive() && a().framesCounted() > 0; }, 10000));
    ASSERT_TRUE(waitUntil([this] { return controlsReachable(); }, 5000)) << "the camera's controls never answered";
    // The scene was loaded but not selected, so its brightness of 40 must not have reached the
    // device.
    EXPECT_EQ(rigBrightness(), 0);

    // ---- select "A": everything back ----
    screen = &CameraVideoWidgetTestAccess::window(*processed);
    screen->setReadBackEnabled(true);
    QLabel *mask = a().get(A::m_switchMask);
    // Attached before the click, because the mask is already expected to be up when click()
    // returns.
    ShownFor maskWatch(mask);
    QElapsedTimer switchClock;
    switchClock.start();
    sceneButton(0)->click();
    EXPECT_TRUE(mask->isVisible()) << "the switch is not masked";
    // Checked without waiting: selection, effect and preview state have to be in place when the
    // click returns. The device and the picture follow later and are polled.
    EXPECT_TRUE(a().get(A::m_sceneActive));
    EXPECT_EQ(sceneButton(0)->objectName(), QStringLiteral("selected"));
    EXPECT_TRUE(a().get(A::m_blurOn));
    EXPECT_TRUE(panel->blurSwitch()->isChecked());
    EXPECT_EQ(liveScene().rotateAngle, 90);
    EXPECT_TRUE(previewSwitch->isChecked());
    // The device writes go to the worker at once; a loaded machine may take a while to run them.
    EXPECT_TRUE(waitUntil([this] { return rigBrightness() == 40; }, 3000)) << "the rig holds " << rigBrightness();
    std::fprintf(stderr, "[end-to-end] the rig at 40 after %lld ms\n", static_cast<long long>(switchClock.elapsed()));
    EXPECT_EQ(brightness->value(), 40);
    // The mask goes on the second settled picture, or at its own 2500 ms time-out at the latest;
    // the margin is for a loaded machine's event loop, which runs that time-out late.
    EXPECT_TRUE(waitUntil([&] { return !mask->isVisible(); }, 5000));
    // Stays at -1 unless the watcher has seen both a show and a hide.
    EXPECT_GE(maskWatch.shownMs(), 0) << "the mask was never shown";
    // Allows 4000 ms in all, the time-out of 2500 plus a margin of 1500.
    EXPECT_LE(maskWatch.shownMs(), 2500 + 1500);
    std::fprintf(stderr, "[end-to-end] the mask was up for %lld ms\n", static_cast<long long>(maskWatch.shownMs()));
    EXPECT_TRUE(processed->isVisible());
    ASSERT_TRUE(waitUntil([&] { return bool(showsQuarterTurnRight(screen->lastReadBack())); }, 5000))
        << showsQuarterTurnRight(screen->lastReadBack()).message();

    // ---- photo ----
    const QString pictures = DataFolders::picturesDir(a().userJsonDir());
    a().get(A::m_photoButton)->click();
    // The photo is saved after the click returns, so the folder is polled for the first JPEG.
    ASSERT_TRUE(waitUntil([&] { return !QDir(pictures).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty(); },
                          3000));
    const QString photo = QDir(pictures).filePath(QDir(pictures).entryList({QStringLiteral("*.jpg")}, QDir::Files).first());
    const QImage shot(photo);
    EXPECT_EQ(shot.size(), QSize(1080, 1920)) << "the frame turned upright";
    // The photo is exactly as large as the turned frame, so scale is 1 and offset 0, and the marks
    // are read at their true places.
    EXPECT_TRUE(showsQuarterTurnRight(shot.convertToFormat(QImage::Format_RGB32)));
    screen->setReadBackEnabled(false);
    // The toast may be a window of its own or a child of the main window, so both places are
    // searched.
    bool toastShown = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        toastShown = toastShown || (qobject_cast<CompletionToastWidget *>(w) && w->isVisible());
    for (QWidget *w : window->findChildren<CompletionToastWidget *>())
        toastShown = toastShown || w->isVisible();
    EXPECT_TRUE(toastShown);

    // ---- two seconds of MKV ----
    QComboBox *formats = a().get(A::m_recordFormatCombo);
    // Looked up by the item's data and not by its visible text, which may be worded differently.
    formats->setCurrentIndex(formats->findData(QStringLiteral("mkv")));
    QToolButton *record = a().get(A::m_recordButton);
    events = m_plugin->states().size();
    record->click();
    EXPECT_EQ(record->height(), 36);
    // The button has to hold its icon, a gap of 4 and the widest expected time, so that a running
    // clock does not get cut off.
    EXPECT_GE(record->width(),
              record->iconSize().width() + 4 + QFontMetrics(record->font()).horizontalAdvance(QStringLiteral("99:59:59")));
    EXPECT_EQ(record->objectName(), QStringLiteral("selected"));
    // Waits with the event loop running, so that frames keep reaching the recorder.
    QTest::qWait(2000);
    record->click();
    ASSERT_TRUE(waitUntil([&] { return m_plugin->states().size() >= events + 2; }, 3000));
    // The first new event reports the start of the recording and the second its end.
    EXPECT_TRUE(m_plugin->states()[events].value(QStringLiteral("recording")).toBool());
    EXPECT_FALSE(m_plugin->states()[events + 1].value(QStringLiteral("recording")).toBool());
    // The file is finished away from the window, which says so with its toast.
    ASSERT_TRUE(CameraRecorder::finishPendingFiles(30000));
    const QString recordings = DataFolders::recordingsDir(a().userJsonDir());
    const QStringList files = QDir(recordings).entryList({QStringLiteral("*.mkv")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const videotest::ProbedFile probed = videotest::probeFile(QDir(recordings).filePath(files.first()));
    EXPECT_TRUE(probed.opened);
    EXPECT_TRUE(probed.decodedToEnd);
    // The rotation has to be in the recorded pictures too, 1920 x 1080 turned to 1080 x 1920.
    EXPECT_EQ(QSize(probed.width, probed.height), QSize(1080, 1920));
    // A loaded machine processes far fewer than the camera's 30 pictures a second; the count is
    // printed for the record rather than held to the camera's rate.
    EXPECT_GT(probed.framePts.size(), 0u);
    std::fprintf(stderr, "[end-to-end] 2 s of MKV hold %zu frames\n", probed.framePts.size());

    // ---- sleep ----
    test::MessageCapture sleepLog(true);
    a().get(A::m_sleepButton)->click();
    EXPECT_TRUE(sleepLog.contains(QStringLiteral("[suspend] 设备已挂起"))) << "the rig's camera was not suspended";
    OverlayWidget *veil = a().get(S::m_sleepOverlay);
    EXPECT_TRUE(veil->isVisible());
    EXPECT_TRUE(a().get(A::m_isSleeping));
    EXPECT_FALSE(record->isEnabled());
    EXPECT_FALSE(a().get(A::m_photoButton)->isEnabled());
    // A click on a tab behind the veil reaches the veil only.
    QWidget *behind = window->childAt(window->mapFromGlobal(veil->mapToGlobal(veil->rect().center())));
    EXPECT_TRUE(behind == veil || veil->isAncestorOf(behind));
    // The preview switch wakes the camera first.
    ASSERT_FALSE(previewSwitch->isChecked());
    previewSwitch->setChecked(true);
    EXPECT_TRUE(sleepLog.contains(QStringLiteral("[resume]")));
    EXPECT_FALSE(a().get(A::m_isSleeping));
    EXPECT_FALSE(veil->isVisible());

    // ---- a second camera plugged in, the open one unplugged ----
    platform::sim::SimCamera other = platform::sim::kestrovaCamera(platform::sim::Profile::Plain,
                                                                   QStringLiteral("9&3c4d5e6&0&0000"));
    other.friendlyName = QStringLiteral("Second Camera");
    // Gives the camera a vendor and product number of its own, so that the scene saved for the
    // first one does not match it.
    platform::sim::assignUsbIdentity(other, 0x1234, 0x5678, QStringLiteral("9&3c4d5e6&0&0000"));
    // Plugged in before the first camera is removed, so that the window has another one to move
    // to.
    const int otherIndex = m_source->plugIn(other);
    ASSERT_TRUE(waitUntil([devices] { return devices->count() == 2; }, 3000));
    m_source->unplug(0);
    const QByteArray otherId = m_rig->camera(otherIndex).qtId.toUtf8();
    // Both conditions are needed: the path shows that the window has changed cameras, and the flag
    // that the new one is open.
    ASSERT_TRUE(waitUntil([&] { return openId() == otherId && a().get(S::m_cameraReady); }, 5000));
    EXPECT_FALSE(a().cameraManager().isCameraActive()) << "the preview is off on the new camera";
    EXPECT_FALSE(a().get(A::m_previewPanel)->isVisible());
    EXPECT_FALSE(previewSwitch->isChecked());
    EXPECT_FALSE(a().get(A::m_sceneActive)) << "a scene of the camera that went stays active";
    EXPECT_FALSE(sceneButton(0)->isVisible()) << "the strip still shows the other camera's scene";
    // With no scene selected there is one box, which asks for a scene to be created or chosen, and
    // no confirmation follows.
    texts = answerBoxes(1);
    a().get(A::m_saveSceneButton)->click();
    ASSERT_TRUE(waitUntil([&] { return texts->size() == 1; }, 5000));
    EXPECT_EQ(texts->at(0), QStringLiteral("请新建或选中一个场景数据后，再点击保存"));
    scene1 = jsonFile(sceneFile()).value(QStringLiteral("scene_1")).toObject();
    EXPECT_EQ(scene1.value(QStringLiteral("scene_device_vid")).toInt(), 7531);
    EXPECT_EQ(scene1.value(QStringLiteral("scene_device_pid")).toInt(), 258);
    // The refused save and the change of camera must not have rewritten a single byte.
    EXPECT_EQ(fileBytes(sceneFile()), sceneFileAfterSave);

    // ---- close ----
    EXPECT_TRUE(m_plugin->close());
    // Clearing the key means that the value found after closing was written by the closing itself.
    // The temporary QSettings object stores the removal when it is destroyed at the end of this
    // statement.
    QSettings(m_ini, QSettings::IniFormat).remove(QStringLiteral("UIConfig/LastSceneIndex"));
    // A guarded pointer, because the thread object may be deleted with its owner. It turns null
    // then, and the later check takes that as stopped.
    QPointer<QThread> effectThread = a().effectThread();
    ASSERT_TRUE(effectThread && effectThread->isRunning());
    window->close();
    // Read straight after close(), so the index has to be stored by the time close() returns.
    EXPECT_EQ(settingValue(QStringLiteral("UIConfig/LastSceneIndex")), QStringLiteral("0"));
    EXPECT_FALSE(a().get(S::m_cameraReady));
    EXPECT_FALSE(a().cameraManager().isCameraActive());
    EXPECT_TRUE(waitUntil([&] { return !effectThread || effectThread->isFinished(); }, 3000));
    // Closing must not write the scene file either.
    EXPECT_EQ(fileBytes(sceneFile()), sceneFileAfterSave);
    EXPECT_LT(total.elapsed(), 60000);
}

} // namespace
