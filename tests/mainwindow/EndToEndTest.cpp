#include "ShellTestAccess.h"

#include "../video/MediaProbe.h"
#include "app/Configer.h"
#include "ipc/CameraIpcServer.h"
#include "mainwindow/DataFolders.h"
#include "mainwindow/OverlayWidget.h"
#include "mainwindow/SceneStore.h"
#include "platform/sim/SimScene.h"
#include "support/MessageCapture.h"
#include "video/CameraVideoWidget.h"
#include "video/RhiVideoWindow.h"
#include "widgets/CompletionToastWidget.h"
#include "widgets/ToggleSwitch.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QLabel>
#include <QThread>
#include <QToolButton>
#include <QVideoWidget>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
    const QList<QJsonObject> &states() const { return m_states; }
    // Events that arrived after the first `from`.
    QList<QJsonObject> since(int from) const { return m_states.mid(from); }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_states;
};

QString expectedLabel(const QString &description, const QByteArray &id)
{
    const QByteArray hex = QCryptographicHash::hash(id, QCryptographicHash::Sha1).toHex().toUpper();
    return description + QStringLiteral("_") + QString::fromLatin1(hex.left(6));
}

// How near a sampled pixel is to a mark's colour (the picture went through YUV and scaling).
bool near(QRgb actual, QRgb expected)
{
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
    const double scale = std::min(double(drawn.width()) / turned.width(), double(drawn.height()) / turned.height());
    const QPointF offset((drawn.width() - turned.width() * scale) / 2, (drawn.height() - turned.height() * scale) / 2);
    struct Mark {
        Qt::Corner from;
        QRgb colour;
    };
    for (const Mark &m : {Mark{Qt::TopLeftCorner, SimScene::kTopLeft}, Mark{Qt::TopRightCorner, SimScene::kTopRight},
                          Mark{Qt::BottomLeftCorner, SimScene::kBottomLeft},
                          Mark{Qt::BottomRightCorner, SimScene::kBottomRight}}) {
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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class EndToEnd : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        m_source->setFormats(m_rig->camera(0).qtId, {CameraFormat{QSize(1280, 720), kNv12, 30, 30},
                                                     CameraFormat{QSize(1280, 720), kMjpeg, 60, 60},
                                                     CameraFormat{QSize(1920, 1080), kNv12, 30, 30}});
        MainWindow::setIpcServerFactory(&CameraIpcServer::create);
    }
    void TearDown() override
    {
        m_window.reset();
        MainWindow::setIpcServerFactory({});
        WindowFixture::TearDown();
    }

    S a() const { return S(m_window.get()); }
    QString dataFolder() const { return m_home.filePath(QStringLiteral("QWV/Marovel/json_517")); }
    QString sceneFile() const { return QDir(dataFolder()).filePath(QLatin1String(SceneStore::kSceneFileName)); }
    QByteArray openId() const { return a().cameraManager().getCurrentDevicePath().toUtf8(); }
};

TEST_F(EndToEnd, TheWholeWindowOnTheSimulatedCamera)
{
    QElapsedTimer total;
    total.start();

    // ---- start-up ----
    QElapsedTimer clock;
    clock.start();
    MainWindow *window = makeWindow();
    UvcCameraManager::Delays delays;
    delays.refreshDebounceMs = 20;
    delays.controlReopenDelayMs = 20;
    delays.streamCheckDelayMs = 20;
    a().cameraManager().setDelays(delays);
    window->show();
    ASSERT_TRUE(waitUntil([this] { return a().get(S::m_cameraReady); }, 1000))
        << "camera not open after " << clock.elapsed() << " ms";
    EXPECT_TRUE(QFileInfo::exists(sceneFile())) << "json_init copied into the data folder";
    const QByteArray sceneFileAtStart = fileBytes(sceneFile());
    const QByteArray firstCamera = m_rig->camera(0).qtId.toUtf8();
    QComboBox *devices = a().get(S::m_deviceCombo);
    ASSERT_EQ(devices->count(), 1);
    EXPECT_EQ(devices->itemText(0), expectedLabel(QStringLiteral("Kestrova Live Camera"), firstCamera));
    EXPECT_EQ(a().get(MainWindowTestAccess::m_formatCombo)->count(), 3);
    EXPECT_FALSE(a().get(MainWindowTestAccess::m_sceneActive));
    ToggleSwitch *previewSwitch = a().get(MainWindowTestAccess::m_previewSwitch);
    EXPECT_FALSE(previewSwitch->isChecked());
    ASSERT_TRUE(waitUntil([window] { return window->width() == 380; }, 2000)) << "width " << window->width();

    // The plug-in's view of it.
    StateListener plugin;
    ASSERT_TRUE(plugin.open(CameraIpcServer::configuredPort()));

    // ---- preview on ----
    int events = plugin.states().size();
    previewSwitch->setChecked(true);
    ASSERT_TRUE(waitUntil([window] { return window->width() >= 1280 && window->height() >= 900; }, 2000))
        << window->width() << "x" << window->height();
    QVideoWidget *direct = a().get(MainWindowTestAccess::m_directVideoWidget);
    CameraVideoWidget *processed = a().get(S::m_videoWidget);
    // The camera has pan and tilt, so the window drives it in PTZ mode, and that needs the
    // processed path even with no effect on.
    ASSERT_TRUE(a().get(MainWindowTestAccess::m_ptzMode));
    EXPECT_FALSE(direct->isVisible());
    EXPECT_TRUE(processed->isVisible());
    EXPECT_TRUE(waitUntil([this] { return a().framesCounted() > 0; }, 3000)) << "no frame counted";
    ASSERT_TRUE(waitUntil([&] { return plugin.states().size() > events; }, 2000));
    EXPECT_EQ(plugin.states().size(), events + 1);
    EXPECT_TRUE(plugin.states().last().value(QStringLiteral("preview")).toBool());

    // ---- rotate right ----
    RhiVideoWindow &screen = CameraVideoWidgetTestAccess::window(*processed);
    screen.setReadBackEnabled(true);
    a().get(S::m_rotateRightButton)->click();
    EXPECT_TRUE(waitUntil([&] { return processed->isVisible() && !direct->isVisible(); }, 2000));
    ASSERT_TRUE(waitUntil([&] { return bool(showsQuarterTurnRight(screen.lastReadBack())); }, 5000))
        << showsQuarterTurnRight(screen.lastReadBack()).message();

    // ---- photo ----
    const QString pictures = DataFolders::picturesDir(a().userJsonDir());
    a().get(MainWindowTestAccess::m_photoButton)->click();
    ASSERT_TRUE(waitUntil([&] { return !QDir(pictures).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty(); },
                          3000));
    const QString photo = QDir(pictures).filePath(QDir(pictures).entryList({QStringLiteral("*.jpg")}, QDir::Files).first());
    const QImage shot(photo);
    EXPECT_EQ(shot.size(), QSize(1080, 1920)) << "the frame turned upright";
    EXPECT_TRUE(showsQuarterTurnRight(shot.convertToFormat(QImage::Format_RGB32)));
    screen.setReadBackEnabled(false);
    bool toastShown = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        toastShown = toastShown || (qobject_cast<CompletionToastWidget *>(w) && w->isVisible());
    for (QWidget *w : window->findChildren<CompletionToastWidget *>())
        toastShown = toastShown || w->isVisible();
    EXPECT_TRUE(toastShown);

    // ---- two seconds of MKV ----
    QComboBox *formats = a().get(MainWindowTestAccess::m_recordFormatCombo);
    formats->setCurrentIndex(formats->findData(QStringLiteral("mkv")));
    QToolButton *record = a().get(MainWindowTestAccess::m_recordButton);
    events = plugin.states().size();
    record->click();
    EXPECT_EQ(record->size(), QSize(68, 36));
    EXPECT_EQ(record->objectName(), QStringLiteral("selected"));
    QTest::qWait(2000);
    record->click();
    ASSERT_TRUE(waitUntil([&] { return plugin.states().size() >= events + 2; }, 3000));
    EXPECT_TRUE(plugin.states()[events].value(QStringLiteral("recording")).toBool());
    EXPECT_FALSE(plugin.states()[events + 1].value(QStringLiteral("recording")).toBool());
    const QString recordings = DataFolders::recordingsDir(a().userJsonDir());
    const QStringList files = QDir(recordings).entryList({QStringLiteral("*.mkv")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const videotest::ProbedFile probed = videotest::probeFile(QDir(recordings).filePath(files.first()));
    EXPECT_TRUE(probed.opened);
    EXPECT_TRUE(probed.decodedToEnd);
    EXPECT_EQ(QSize(probed.width, probed.height), QSize(1080, 1920));
    // A loaded machine processes far fewer than the camera's 30 pictures a second; the count is
    // printed for the record rather than held to the camera's rate.
    EXPECT_GT(probed.framePts.size(), 0u);
    std::fprintf(stderr, "[end-to-end] 2 s of MKV hold %zu frames\n", probed.framePts.size());

    // ---- sleep ----
    test::MessageCapture sleepLog(true);
    a().get(MainWindowTestAccess::m_sleepButton)->click();
    EXPECT_TRUE(sleepLog.contains(QStringLiteral("[suspend] 设备已挂起"))) << "the rig's camera was not suspended";
    OverlayWidget *veil = a().get(S::m_sleepOverlay);
    EXPECT_TRUE(veil->isVisible());
    EXPECT_TRUE(a().get(MainWindowTestAccess::m_isSleeping));
    EXPECT_FALSE(record->isEnabled());
    EXPECT_FALSE(a().get(MainWindowTestAccess::m_photoButton)->isEnabled());
    // A click on a tab behind the veil reaches the veil only.
    QWidget *behind = window->childAt(window->mapFromGlobal(veil->mapToGlobal(veil->rect().center())));
    EXPECT_TRUE(behind == veil || veil->isAncestorOf(behind));
    // The preview switch wakes the camera first.
    ASSERT_FALSE(previewSwitch->isChecked());
    previewSwitch->setChecked(true);
    EXPECT_TRUE(sleepLog.contains(QStringLiteral("[resume]")));
    EXPECT_FALSE(a().get(MainWindowTestAccess::m_isSleeping));
    EXPECT_FALSE(veil->isVisible());

    // ---- a second camera plugged in, the open one unplugged ----
    platform::sim::SimCamera other = platform::sim::kestrovaCamera(platform::sim::Profile::Plain,
                                                                   QStringLiteral("9&3c4d5e6&0&0000"));
    other.friendlyName = QStringLiteral("Second Camera");
    platform::sim::assignUsbIdentity(other, 0x1234, 0x5678, QStringLiteral("9&3c4d5e6&0&0000"));
    const int otherIndex = m_source->plugIn(other);
    ASSERT_TRUE(waitUntil([devices] { return devices->count() == 2; }, 3000));
    m_source->unplug(0);
    const QByteArray otherId = m_rig->camera(otherIndex).qtId.toUtf8();
    ASSERT_TRUE(waitUntil([&] { return openId() == otherId && a().get(S::m_cameraReady); }, 5000));
    EXPECT_FALSE(a().cameraManager().isCameraActive()) << "the preview is off on the new camera";
    EXPECT_FALSE(a().get(MainWindowTestAccess::m_previewPanel)->isVisible());

    // ---- close ----
    a().get(S::m_currentSceneIndex) = 0;
    QPointer<QThread> effectThread = a().effectThread();
    ASSERT_TRUE(effectThread && effectThread->isRunning());
    window->close();
    EXPECT_EQ(settingValue(QStringLiteral("UIConfig/LastSceneIndex")), QStringLiteral("0"));
    EXPECT_FALSE(a().get(S::m_cameraReady));
    EXPECT_TRUE(waitUntil([&] { return !effectThread || effectThread->isFinished(); }, 3000));
    EXPECT_EQ(fileBytes(sceneFile()), sceneFileAtStart);
    EXPECT_LT(total.elapsed(), 60000);
}

} // namespace
