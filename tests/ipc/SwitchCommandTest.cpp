#include "IpcFixture.h"

#include "mainwindow/DataFolders.h"
#include "platform/SoftcamSystem.h"
#include "platform/sim/SimSoftcamSystem.h"
#include "support/MessageCapture.h"
#include "support/ModalHelper.h"
#include "mainwindow/OverlayWidget.h"
#include "video/CameraRecorder.h"
#include "video/CameraVideoWidget.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/ToggleSwitch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

using namespace ipctest;

namespace {

QJsonObject on(bool value)
{
    return QJsonObject{{QStringLiteral("on"), value}};
}

bool stateOf(TestClient &client, const char *key)
{
    return client.request(QStringLiteral("getState"))
        .value(QStringLiteral("data"))
        .toObject()
        .value(QLatin1String(key))
        .toBool();
}

// The window's own virtual camera is the rig's filter, so that it can start (or be made to fail).
class SwitchCommandTest : public IpcFixture {
protected:
    void SetUp() override
    {
        IpcFixture::SetUp();
        m_softcam.emplace(m_rig->softcam().get());
    }
    void TearDown() override
    {
        IpcFixture::TearDown();
        m_softcam.reset();
    }
    // The preview is off here, and with it the camera: a recording gets no picture and leaves no
    // file, which the window tells with a box once the recording has stopped. The box is answered
    // from now on; the text it had is returned by the call that `answerNoPictureBox` gives back.
    static std::function<QString()> answerNoPictureBox()
    {
        auto text = std::make_shared<QString>();
        test::answerMessageBox(QMessageBox::Ok, [text](QMessageBox *box) { *text = box->text(); }, 30000);
        return [text] {
            waitUntil([text] { return !text->isEmpty(); }, 30000);
            return *text;
        };
    }
    // Waits until the processing path has handed out `count` more pictures.
    bool picturesProcessed(int count)
    {
        int pictures = 0;
        const QMetaObject::Connection counting = QObject::connect(
            a().get(A::m_videoWidget), &CameraVideoWidget::outputImageReady, [&pictures] { ++pictures; });
        const bool reached = waitUntil([&pictures, count] { return pictures >= count; }, 30000);
        QObject::disconnect(counting);
        return reached;
    }
    // Index of the first message after `from` that is the reply, or the event.
    static int indexOf(const TestClient &c, int from, bool reply)
    {
        const QList<QJsonObject> all = c.messages();
        for (int i = from; i < all.size(); ++i) {
            if (reply ? all[i].contains(QStringLiteral("status"))
                      : all[i].value(QStringLiteral("event")).toString() == QLatin1String("stateChanged"))
                return i;
        }
        return -1;
    }
    std::optional<ScopedSoftcamSystem> m_softcam;
};

struct SwitchCase {
    const char *cmd;
    const char *stateKey;
};

class StateEventOrderTest : public SwitchCommandTest, public ::testing::WithParamInterface<SwitchCase> {};

} // namespace

// A switch flipped by a command tells every client before the requester gets its reply.
TEST_P(StateEventOrderTest, StateEventArrivesBeforeTheReplyAtEveryClient)
{
    start();
    TestClient watcher;
    ASSERT_TRUE(watcher.open(port()));
    ASSERT_FALSE(watcher.request(QStringLiteral("getState")).isEmpty());
    watcher.clearMessages();

    const int from = client->texts().size();
    const QJsonObject reply = client->request(QLatin1String(GetParam().cmd), on(true));
    EXPECT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    const int event = indexOf(*client, from, false);
    const int replyAt = indexOf(*client, from, true);
    ASSERT_GE(event, 0) << "no state event";
    EXPECT_LT(event, replyAt);
    // Sleep passes through preview off first: the last event before the reply has the new state.
    const QJsonObject last = client->messages()[replyAt - 1];
    EXPECT_EQ(last.value(QStringLiteral("event")).toString(), QStringLiteral("stateChanged"));
    EXPECT_TRUE(last.value(QStringLiteral("data")).toObject().value(QLatin1String(GetParam().stateKey)).toBool());
    ASSERT_TRUE(waitUntil([&] { return indexOf(watcher, 0, false) >= 0; })) << "the other client heard nothing";

    const bool recording = a().get(A::m_isRecording);
    const std::function<QString()> box = recording ? answerNoPictureBox() : nullptr;
    client->request(QLatin1String(GetParam().cmd), on(false));
    EXPECT_FALSE(stateOf(*client, GetParam().stateKey));
    if (box) {
        EXPECT_EQ(box().toStdString(), "录制文件未生成：没有画面送达录制器。");
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, StateEventOrderTest,
                         ::testing::Values(SwitchCase{"togglePreview", "preview"},
                                           SwitchCase{"toggleSuspend", "suspended"},
                                           SwitchCase{"toggleRecord", "recording"},
                                           SwitchCase{"toggleVirtualCamera", "virtualCamera"}),
                         [](const ::testing::TestParamInfo<SwitchCase> &info) { return std::string(info.param.cmd); });

// A plug-in that switches the recording on and off again and again with the preview off: each
// recording ends without a picture, and the window keeps one box saying so, the newest, rather
// than one for every recording. The plug-in is driven from a timer, so that it goes on from
// whichever event loop runs, as a real one does while a box is open.
TEST_F(SwitchCommandTest, RecordingsWithoutPicturesLeaveOneBoxOpen)
{
    start();
    constexpr int kCycles = 5;
    const QString noPicture = QStringLiteral("录制文件未生成：没有画面送达录制器。");
    struct Run {
        int sent = 0;
        int finished = 0;
        int most = 0;
        int openAtEnd = -1;
        bool done = false;
        QMetaObject::Connection following;
    };
    auto run = std::make_shared<Run>();
    TestClient *plugin = client.get();
    const MainWindowTestAccess window = a();
    test::poll(
        [run, plugin, window, noPicture] {
            run->most = std::max(run->most, int(test::visibleBoxes(noPicture).size()));
            if (!run->following) {
                if (CameraRecorder *recorder = window.get(A::m_recorder))
                    run->following = QObject::connect(recorder, &CameraRecorder::recordingFinished,
                                                      [run] { ++run->finished; });
            }
            int replies = 0;
            for (const QJsonObject &message : plugin->messages())
                replies += message.contains(QStringLiteral("status")) ? 1 : 0;
            if (replies < run->sent)
                return false; // the last command is not answered yet
            if (run->sent < 2 * kCycles) {
                // A recording starts once the one before has been told.
                if (run->sent % 2 == 0 && run->finished < run->sent / 2)
                    return false;
                const QJsonObject request{{QStringLiteral("cmd"), QStringLiteral("toggleRecord")},
                                          {QStringLiteral("params"), on(run->sent % 2 == 0)}};
                plugin->sendText(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
                ++run->sent;
                return false;
            }
            if (run->finished < kCycles)
                return false;
            run->openAtEnd = test::closeAllOnceShown(noPicture);
            run->done = run->openAtEnd > 0;
            return run->done;
        },
        60000);
    ASSERT_TRUE(waitUntil([run] { return run->done; }, 70000));
    QObject::disconnect(run->following);
    EXPECT_EQ(run->finished, kCycles);
    EXPECT_EQ(run->openAtEnd, 1);
    EXPECT_EQ(run->most, 1);
}

namespace {

// The rig's filter, except that every camera has its pictures refused from the first one on, as a
// loopback module refuses them while another program writes to it; given once per camera.
class RefusingSoftcam : public SoftcamSystem {
public:
    explicit RefusingSoftcam(SoftcamSystem *filter) : m_filter(filter) {}
    Camera scCreateCamera(int width, int height, float fps) override
    {
        return m_filter->scCreateCamera(width, height, fps);
    }
    void scSendFrame(Camera camera, const void *pixels) override { m_filter->scSendFrame(camera, pixels); }
    void scDeleteCamera(Camera camera) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_told.erase(camera);
        }
        m_filter->scDeleteCamera(camera);
    }
    QString scTakeSendFailure(Camera camera) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_told.insert(camera).second ? QStringLiteral("设备忙") : QString();
    }
    Registration registration() const override { return m_filter->registration(); }

private:
    SoftcamSystem *m_filter;
    std::mutex m_mutex;
    std::set<Camera> m_told;
};

class OneBoxOfAKindTest;

// One command of a plug-in's round; `ready` (optional) says whether it may go in the given round
// (from 0), so that a round's box is due before the round ends.
struct BoxStep {
    const char *cmd;
    QJsonObject params;
    std::function<bool(OneBoxOfAKindTest &, int)> ready;
};

struct BoxCase {
    const char *name;
    // The start of the text of the box the rounds raise.
    const char *text;
    std::function<void(OneBoxOfAKindTest &)> prepare;
    std::vector<BoxStep> round;
    // The start of the "msg" of every reply when the command failed; null when each reply is "ok".
    const char *refusal = nullptr;
};

void PrintTo(const BoxCase &c, std::ostream *os)
{
    *os << c.name;
}

class OneBoxOfAKindTest : public SwitchCommandTest, public ::testing::WithParamInterface<BoxCase> {
public:
    void closeCamera() { a().cameraManager().closeCamera(); }
    void failNextStart() { m_rig->softcam()->failNextCreate(); }
    void refuseEveryPicture()
    {
        m_softcam.reset();
        m_refusing = std::make_unique<RefusingSoftcam>(m_rig->softcam().get());
        m_softcam.emplace(m_refusing.get());
        // Queued after the window's own handling of the refusal, so counted once that has run.
        QObject::connect(
            a().get(A::m_virtualCamera).data(), &VirtualCameraOutput::sendRefused, m_window.get(),
            [this] { ++m_refusalsTold; }, Qt::QueuedConnection);
    }
    int refusalsTold() const { return m_refusalsTold; }
    // The scene asks for a preview that has not shown a picture yet: its widgets are hidden.
    void previewWithoutAPicture() { currentScene().devicePreview = true; }
    // A preview with a picture, and a file where the photos' folder should be.
    void previewWithAPictureAndNoFolder()
    {
        showPicture();
        if (HasFatalFailure())
            return;
        const QString folder = DataFolders::picturesDir(DataFolders::userJsonDir());
        QDir().mkpath(QFileInfo(folder).path());
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

protected:
    void TearDown() override
    {
        SwitchCommandTest::TearDown();
        m_refusing.reset();
    }

private:
    std::unique_ptr<RefusingSoftcam> m_refusing;
    int m_refusalsTold = 0;
};

} // namespace

// A plug-in that asks again and again for what raises a warning (a recording without a camera, a
// photo without a picture, a virtual camera that fails) leaves one box of that kind open, the
// newest, and gets its reply to each request at once: an error when no photo or recording came of
// it. The plug-in is driven from a timer,
// so that it goes on from whichever event loop runs, as a real one does while a box is open.
TEST_P(OneBoxOfAKindTest, RepeatedCommandsLeaveOneBoxOfTheirKind)
{
    start();
    const BoxCase &c = GetParam();
    c.prepare(*this);
    if (HasFatalFailure())
        return;
    client->clearMessages();
    constexpr int kRounds = 4;
    const QString text = QString::fromUtf8(c.text);
    struct Run {
        int sent = 0;
        int most = 0;
        int openAtEnd = -1;
        bool done = false;
    };
    auto run = std::make_shared<Run>();
    TestClient *plugin = client.get();
    const int total = kRounds * int(c.round.size());
    test::poll(
        [this, run, plugin, text, total, &c] {
            run->most = std::max(run->most, int(test::visibleBoxes(text).size()));
            int replies = 0;
            for (const QJsonObject &message : plugin->messages())
                replies += message.contains(QStringLiteral("status")) ? 1 : 0;
            if (replies < run->sent)
                return false; // the last command is not answered yet
            if (run->sent < total) {
                const BoxStep &step = c.round[std::size_t(run->sent) % c.round.size()];
                if (step.ready && !step.ready(*this, run->sent / int(c.round.size())))
                    return false;
                const QJsonObject request{{QStringLiteral("cmd"), QLatin1String(step.cmd)},
                                          {QStringLiteral("params"), step.params}};
                plugin->sendText(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
                ++run->sent;
                return false;
            }
            run->openAtEnd = test::closeAllOnceShown(text);
            run->done = run->openAtEnd > 0;
            return run->done;
        },
        60000);
    ASSERT_TRUE(waitUntil([run] { return run->done; }, 70000));
    EXPECT_EQ(run->openAtEnd, 1);
    EXPECT_EQ(run->most, 1);
    QList<QJsonObject> replies;
    for (const QJsonObject &message : client->messages()) {
        if (message.contains(QStringLiteral("status")))
            replies << message;
    }
    if (!c.refusal) {
        EXPECT_EQ(replies, QList<QJsonObject>(total, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}));
        return;
    }
    ASSERT_EQ(replies.size(), total);
    for (const QJsonObject &reply : replies) {
        EXPECT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        EXPECT_TRUE(reply.value(QStringLiteral("msg")).toString().startsWith(QString::fromUtf8(c.refusal)))
            << reply.value(QStringLiteral("msg")).toString().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OneBoxOfAKindTest,
    ::testing::Values(
        BoxCase{"toggleRecordWithoutACamera", "设备未唤醒！", [](OneBoxOfAKindTest &t) { t.closeCamera(); },
                {{"toggleRecord", on(true), nullptr}}, "recording not started: 设备未唤醒！"},
        BoxCase{"capturePhotoWithoutAPicture", "当前无可用画面，请稍后再试。",
                [](OneBoxOfAKindTest &t) { t.previewWithoutAPicture(); }, {{"capturePhoto", QJsonObject(), nullptr}},
                "photo not saved: 当前无可用画面，请稍后再试。"},
        BoxCase{"capturePhotoWithoutAFolder", "保存失败：",
                [](OneBoxOfAKindTest &t) { t.previewWithAPictureAndNoFolder(); },
                {{"capturePhoto", QJsonObject(), nullptr}}, "photo not saved: "},
        BoxCase{"toggleVirtualCameraThatCannotStart", "虚拟摄像头开启失败",
                [](OneBoxOfAKindTest &) {},
                {{"toggleVirtualCamera", on(true),
                  [](OneBoxOfAKindTest &t, int) {
                      t.failNextStart();
                      return true;
                  }}}},
        BoxCase{"toggleVirtualCameraWhosePicturesAreRefused", "虚拟摄像头的画面无法送出",
                [](OneBoxOfAKindTest &t) { t.refuseEveryPicture(); },
                {{"toggleVirtualCamera", on(true), nullptr},
                 {"toggleVirtualCamera", on(false),
                  [](OneBoxOfAKindTest &t, int round) { return t.refusalsTold() > round; }}}}),
    [](const ::testing::TestParamInfo<BoxCase> &info) { return std::string(info.param.name); });

// Asking for the state already held changes nothing: a second "on" neither restarts the recording
// nor suspends the closed device again nor starts a second virtual camera.
TEST_F(SwitchCommandTest, AskingForTheStateHeldDoesNothing)
{
    start();
    test::MessageCapture log(true);
    for (const char *cmd : {"toggleRecord", "toggleVirtualCamera", "toggleSuspend"}) {
        SCOPED_TRACE(cmd);
        // The virtual camera runs the camera: the recording has pictures by the time the sleep
        // stops it, and so a file, and no box saying that it has none.
        if (QLatin1String(cmd) == QLatin1String("toggleSuspend")) {
            ASSERT_TRUE(picturesProcessed(3));
        }
        client->clearMessages();
        EXPECT_EQ(client->request(QLatin1String(cmd), on(true)).value(QStringLiteral("status")).toString(),
                  QStringLiteral("ok"));
        const int events = client->events(QStringLiteral("stateChanged")).size();
        EXPECT_GE(events, 1);
        EXPECT_EQ(client->request(QLatin1String(cmd), on(true)).value(QStringLiteral("status")).toString(),
                  QStringLiteral("ok"));
        EXPECT_EQ(client->events(QStringLiteral("stateChanged")).size(), events) << "the second request acted";
    }
    EXPECT_EQ(log.count(QStringLiteral("[suspend] 设备已挂起")), 1);
    EXPECT_EQ(m_rig->softcam()->liveCameras(), 1);
    // Asleep, the recording was stopped once, by the sleep itself.
    EXPECT_FALSE(a().get(A::m_isRecording));

    client->clearMessages();
    client->request(QStringLiteral("toggleSuspend"), on(false));
    client->request(QStringLiteral("toggleSuspend"), on(false));
    EXPECT_EQ(log.count(QStringLiteral("[resume] 参数已恢复，设备唤醒完成")), 1);
}

TEST_F(SwitchCommandTest, OnlyAJsonTrueSwitchesOn)
{
    start();
    client->request(QStringLiteral("togglePreview"), on(true));
    ASSERT_TRUE(stateOf(*client, "preview"));
    EXPECT_TRUE(a().get(A::m_previewSwitch)->isChecked());
    client->request(QStringLiteral("togglePreview"), QJsonObject{{QStringLiteral("on"), 1}});
    EXPECT_FALSE(stateOf(*client, "preview"));
    EXPECT_FALSE(a().get(A::m_previewSwitch)->isChecked());
}

// Like the panel's switch: a preview asked for while the camera sleeps wakes it first, and every
// client hears of the wake; the picture never shows under the sleep veil.
TEST_F(SwitchCommandTest, PreviewAskedForDuringSleepWakesTheCamera)
{
    start();
    client->request(QStringLiteral("toggleSuspend"), on(true));
    ASSERT_TRUE(stateOf(*client, "suspended"));
    ASSERT_FALSE(stateOf(*client, "preview"));
    client->clearMessages();

    EXPECT_EQ(client->request(QStringLiteral("togglePreview"), on(true)).value(QStringLiteral("status")).toString(),
              QStringLiteral("ok"));
    const QJsonObject state = client->request(QStringLiteral("getState")).value(QStringLiteral("data")).toObject();
    EXPECT_FALSE(state.value(QStringLiteral("suspended")).toBool());
    EXPECT_TRUE(state.value(QStringLiteral("preview")).toBool());
    EXPECT_FALSE(a().get(A::m_isSleeping));
    EXPECT_TRUE(a().get(A::m_sleepOverlay)->isHidden());
    EXPECT_TRUE(a().get(A::m_previewSwitch)->isChecked());
    bool wakeHeard = false;
    for (const QJsonObject &event : client->events(QStringLiteral("stateChanged")))
        wakeHeard = wakeHeard || !event.value(QStringLiteral("data")).toObject().value(QStringLiteral("suspended")).toBool(true);
    EXPECT_TRUE(wakeHeard) << ::testing::PrintToString(client->messages());
}

TEST_F(SwitchCommandTest, FailingVirtualCameraRepliesOkAndStaysOff)
{
    start();
    m_rig->softcam()->failNextCreate();
    // Whatever the failure raises must not hold the reply; it is closed once it shows.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->done(QMessageBox::Ok);
    });
    closer.start(5);
    EXPECT_EQ(client->request(QStringLiteral("toggleVirtualCamera"), on(true)).value(QStringLiteral("status")).toString(),
              QStringLiteral("ok"));
    EXPECT_FALSE(stateOf(*client, "virtualCamera"));
    EXPECT_EQ(a().get(A::m_virtualCameraButton)->objectName(), QStringLiteral("normal"));
    EXPECT_EQ(m_rig->softcam()->liveCameras(), 0);
}

// A box the command raises shows only after the reply has gone: the box below is not closed until
// the client holds its reply, so a box that held the reply would never be closed.
TEST_F(SwitchCommandTest, RecordingWithoutACameraRepliesBeforeItsBoxShows)
{
    start();
    a().cameraManager().closeCamera();
    QString boxText;
    bool replyBeforeClose = false;
    test::whenModal(
        [&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box || client->texts().isEmpty())
                return false;
            boxText = box->text();
            replyBeforeClose = true;
            box->done(QMessageBox::Ok);
            return true;
        },
        5000);
    QElapsedTimer clock;
    clock.start();
    const QJsonObject reply = client->request(QStringLiteral("toggleRecord"), on(true), 1000);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    ASSERT_TRUE(waitUntil([&] { return !boxText.isEmpty(); })) << "the box never showed";
    EXPECT_TRUE(replyBeforeClose);
    EXPECT_EQ(boxText, QStringLiteral("设备未唤醒！"));
    EXPECT_FALSE(a().get(A::m_isRecording));
}

// Choosing a scene is a switch of the window too: every client hears the new scene before the
// requester gets its reply.
TEST_F(SwitchCommandTest, SelectingASceneTellsEveryClientBeforeTheReply)
{
    start();
    ++a().get(A::m_reprobeGeneration);
    QList<SceneData> &scenes = a().get(A::m_scenes);
    ASSERT_GT(scenes.size(), 2);
    scenes[2].valid = true;
    scenes[2].name = "会议";
    a().get(A::m_savedScenes)[2] = scenes[2];
    TestClient watcher;
    ASSERT_TRUE(watcher.open(port()));
    ASSERT_FALSE(watcher.request(QStringLiteral("getState")).isEmpty());
    watcher.clearMessages();

    const int from = client->texts().size();
    const QJsonObject reply = client->request(QStringLiteral("selectScene"), QJsonObject{{QStringLiteral("index"), 2}});
    EXPECT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    const int event = indexOf(*client, from, false);
    const int replyAt = indexOf(*client, from, true);
    ASSERT_GE(event, 0) << "no state event";
    EXPECT_LT(event, replyAt);
    // Waking, the preview and the scene are one change for the plug-in: one event.
    int events = 0;
    for (int i = from; i < replyAt; ++i)
        events += client->messages()[i].value(QStringLiteral("event")).toString() == QLatin1String("stateChanged");
    EXPECT_EQ(events, 1);
    const QJsonObject last = client->messages()[replyAt - 1];
    EXPECT_EQ(last.value(QStringLiteral("event")).toString(), QStringLiteral("stateChanged"));
    EXPECT_EQ(last.value(QStringLiteral("data")).toObject().value(QStringLiteral("currentScene")).toInt(), 2);
    EXPECT_EQ(a().get(A::m_currentSceneIndex), 2);
    EXPECT_TRUE(a().get(A::m_sceneActive));
    ASSERT_TRUE(waitUntil([&] { return indexOf(watcher, 0, false) >= 0; })) << "the other client heard nothing";
    EXPECT_EQ(watcher.events(QStringLiteral("stateChanged"))
                  .last()
                  .value(QStringLiteral("data"))
                  .toObject()
                  .value(QStringLiteral("currentScene"))
                  .toInt(),
              2);
}

// No segmentation model lies beside the test program. A scene that switches background blur or
// replacement on is still selected, and the reply names the effect that cannot work; the chroma
// key needs no model and is not named.
TEST_F(SwitchCommandTest, SelectingABackgroundSceneWithoutAModelNamesTheEffect)
{
    start();
    ++a().get(A::m_reprobeGeneration);
    ASSERT_TRUE(waitUntil([this] { return a().segmentationModelKnown(); })) << "the worker never tried the models";
    struct Row {
        int slot;
        bool blur;
        bool replace;
        bool green;
        const char *unavailable;
    };
    const Row rows[] = {{2, true, false, false, "backgroundBlur"},
                        {3, false, true, false, "backgroundReplace"},
                        {4, false, false, true, nullptr}};
    for (const Row &row : rows) {
        SceneData scene;
        scene.valid = true;
        scene.name = "背景";
        // With the preview off the switch ends at once, so the next command is not refused.
        scene.devicePreview = false;
        scene.blurEnabled = row.blur;
        scene.replaceEnabled = row.replace;
        scene.greenEnabled = row.green;
        a().get(A::m_scenes)[row.slot] = scene;
        a().get(A::m_savedScenes)[row.slot] = scene;

        const QJsonObject reply =
            client->request(QStringLiteral("selectScene"), QJsonObject{{QStringLiteral("index"), row.slot}});
        EXPECT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("ok")) << row.slot;
        EXPECT_EQ(a().get(A::m_currentSceneIndex), row.slot);
        const QJsonObject data = reply.value(QStringLiteral("data")).toObject();
        if (row.unavailable) {
            EXPECT_EQ(data.value(QStringLiteral("unavailable")).toArray(),
                      QJsonArray{QLatin1String(row.unavailable)})
                << row.slot;
            EXPECT_TRUE(data.value(QStringLiteral("msg")).toString().contains(QStringLiteral("models_init")))
                << data.value(QStringLiteral("msg")).toString().toStdString();
        } else {
            EXPECT_FALSE(reply.contains(QStringLiteral("data"))) << row.slot;
        }
    }
}

// A slot without a saved scene is no scene to select: the command is refused and nothing moves.
TEST_F(SwitchCommandTest, SelectingAnEmptySlotIsRefusedAndChangesNothing)
{
    start();
    ++a().get(A::m_reprobeGeneration);
    a().get(A::m_savedScenes)[5] = SceneData();
    a().get(A::m_scenes)[5] = SceneData();
    const int current = a().get(A::m_currentSceneIndex);
    const bool active = a().get(A::m_sceneActive);
    client->clearMessages();

    const QJsonObject reply = client->request(QStringLiteral("selectScene"), QJsonObject{{QStringLiteral("index"), 5}});
    EXPECT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    EXPECT_EQ(reply.value(QStringLiteral("msg")).toString(), QStringLiteral("invalid scene index"));
    EXPECT_EQ(a().get(A::m_currentSceneIndex), current);
    EXPECT_EQ(a().get(A::m_sceneActive), active);
    EXPECT_TRUE(client->events(QStringLiteral("stateChanged")).isEmpty());
}
