#include "RequestPathFixture.h"

#include "app/Configer.h"

#include "mainwindow/CameraEffectId.h"
#include "mainwindow/CameraEffectWorker.h"
#include "mainwindow/EffectThrottle.h"
#include "mainwindow/IIpcServer.h"
#include "platform/ComInterfaces.h"
#include "support/MessageCapture.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

using A = MainWindowTestAccess;
using platform::sim::ControlInterface;
using platform::sim::Op;
using requesttest::RequestPathFixture;
using platform::LONG;

namespace {

namespace Id = CameraEffectId;

class RequestPath : public RequestPathFixture {
protected:
    void dispatch(int id, int value, bool autoMode = false) { access().dispatchEffect({id, value, autoMode}); }
    QList<LONG> valuesAt(ControlInterface iface, LONG property) const
    {
        QList<LONG> values;
        for (const platform::sim::SetRecord &set : setsOf(iface, property))
            values << set.value;
        return values;
    }
    bool idle() const { return access().get(A::m_inFlightEffects).isEmpty(); }
};

// Pan is held at the camera while three values arrive: the first is written, the second waits and
// is replaced by the third, and only the first and the third ever reach the motor.
TEST_F(RequestPath, OneWritePerControlAndTheNewestValueWaits)
{
    startWindow();
    useScene({{"Pan", 0}});
    auto gate = m_rig->hold(Op::CcSet, -1, platform::CameraControl_Pan);
    test::MessageCapture capture;

    dispatch(Id::Pan, 1);
    gate->waitForCalls(1);
    dispatch(Id::Pan, 2);
    dispatch(Id::Pan, 3);

    EXPECT_EQ(gate->calls(), 1);
    EXPECT_EQ(access().get(A::m_inFlightEffects), QSet<int>{Id::Pan});
    EXPECT_EQ(access().get(A::m_deferredEffects).value(Id::Pan).value, 3);
    EXPECT_TRUE(capture.contains("[PTZ-DIAG] dispatchEffect Pan=1 → worker queue, inFlightSet size=1"));
    EXPECT_TRUE(capture.contains("[PTZ-DIAG] dispatchEffect Pan=2 IN-FLIGHT, deferred queued, inFlightSet size=1"));
    EXPECT_TRUE(
        capture.contains("[PTZ-DIAG] dispatchEffect Pan=3 IN-FLIGHT, deferred OVERWRITTEN, inFlightSet size=1"));
    // The scene already follows the newest value, before the camera does.
    EXPECT_EQ(sceneValue("Pan"), 3);

    gate->open();
    ASSERT_TRUE(waitUntil([&] { return valuesAt(ControlInterface::CameraControl, 0).size() >= 2 && idle(); }));
    EXPECT_EQ(valuesAt(ControlInterface::CameraControl, 0), (QList<LONG>{1, 3}));
    EXPECT_TRUE(access().get(A::m_deferredEffects).isEmpty());
    static const QRegularExpression ack(QStringLiteral(R"(^\[PTZ-DIAG\] worker ack Pan success=true elapsed=\d+ms$)"));
    EXPECT_EQ(capture.texts().filter(ack).size(), 2) << capture.texts().join('\n').toStdString();
}

// One worker serialises every write: a control that is free still queues behind a held one.
TEST_F(RequestPath, WritesRunInPostingOrderOnOneThread)
{
    startWindow();
    useScene({});
    auto gate = m_rig->hold(Op::VpaSet, -1, platform::VideoProcAmp_Brightness);

    dispatch(Id::Brightness, 10);
    gate->waitForCalls(1);
    dispatch(Id::Contrast, 60);
    EXPECT_FALSE(waitUntil([&] { return !valuesAt(ControlInterface::VideoProcAmp, 1).isEmpty(); }, 300))
        << "Contrast overtook the held Brightness write";

    gate->open();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    const std::vector<platform::sim::SetRecord> log = m_rig->setLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].property, platform::VideoProcAmp_Brightness);
    EXPECT_EQ(log[1].property, platform::VideoProcAmp_Contrast);
    EXPECT_EQ(log[0].thread, log[1].thread);
}

// A write that throws releases its control, and the value that waited behind it still goes.
TEST_F(RequestPath, FailedWriteReleasesTheControlForTheDeferredValue)
{
    startWindow();
    useScene({});
    QHash<int, MainWindow::EffectDescriptor> &registry = access().get(A::m_effectRegistry);
    const MainWindow::EffectDescriptor real = registry.value(Id::Brightness);
    registry[Id::Brightness].apply = [](int, bool) { throw std::runtime_error("device gone"); };
    // Recorded on this thread, like the window's own acknowledgement: a spy fed on the effect thread
    // could still be appending while this thread reads it.
    QList<bool> brightnessOutcomes;
    QObject::connect(access().get(A::m_effectWorker), &CameraEffectWorker::taskFinished, access().w,
                     [&](int effectId, bool success) {
                         if (effectId == Id::Brightness)
                             brightnessOutcomes << success;
                     });
    test::MessageCapture capture;

    dispatch(Id::Brightness, 10);
    dispatch(Id::Brightness, 20); // the first has not been acknowledged yet: it waits
    registry[Id::Brightness] = real;

    ASSERT_TRUE(waitUntil([&] { return brightnessOutcomes.size() >= 2 && idle(); }));
    EXPECT_EQ(valuesAt(ControlInterface::VideoProcAmp, 0), QList<LONG>{20});
    // The window's own start-up work (the PTZ axes) may finish in between: only Brightness counts.
    EXPECT_EQ(brightnessOutcomes, (QList<bool>{false, true})) << "the throwing write must report failure";
    EXPECT_EQ(capture.count("CameraEffectWorker: task failed for effectId 0"), 1);
}

TEST_F(RequestPath, NothingIsRequestedWhileTheCameraIsNotReady)
{
    startWindow();
    useScene({{"Brightness", 1}});
    access().get(A::m_cameraReady) = false;
    QSignalSpy released(access().get(A::m_effectThrottle), &EffectThrottle::requestReady);

    access().w->requestEffect(9, Id::Brightness, false, true);
    access().w->requestEffect(9, Id::Brightness, false, false);
    access().get(A::m_effectThrottle)->flushNow();

    EXPECT_EQ(released.count(), 0);
    EXPECT_EQ(sceneValue("Brightness"), 1);
    EXPECT_TRUE(idle());

    // Dispatch itself does not ask: the scene takes the value and the write is queued.
    dispatch(Id::Brightness, 9);
    EXPECT_EQ(sceneValue("Brightness"), 9);
    ASSERT_TRUE(waitUntil([&] { return !valuesAt(ControlInterface::VideoProcAmp, 0).isEmpty(); }));
    EXPECT_EQ(valuesAt(ControlInterface::VideoProcAmp, 0), QList<LONG>{9});
}

TEST_F(RequestPath, ReadyRequestGoesStraightOrThroughTheThrottle)
{
    startWindow();
    useScene({{"Brightness", 1}, {"Contrast", 1}});

    access().w->requestEffect(11, Id::Brightness, false, true);
    EXPECT_EQ(sceneValue("Brightness"), 11) << "an immediate request is dispatched at once";
    access().w->requestEffect(22, Id::Contrast, false, false);
    EXPECT_EQ(sceneValue("Contrast"), 1) << "a throttled request waits for its window";
    ASSERT_TRUE(waitUntil([&] { return valuesAt(ControlInterface::VideoProcAmp, 1) == QList<LONG>{22}; }));
    EXPECT_EQ(sceneValue("Contrast"), 22);
}

TEST_F(RequestPath, UnknownControlIsIgnoredSilently)
{
    startWindow();
    useScene({{"Brightness", 1}});
    test::MessageCapture capture;

    for (int id : {-1, 20, 99})
        dispatch(id, 5);

    EXPECT_TRUE(capture.texts().isEmpty()) << capture.texts().join('\n').toStdString();
    EXPECT_TRUE(idle());
    EXPECT_EQ(sceneValue("Brightness"), 1);
}

// Stands in for the plug-in server; every notification also notes what the live scene held then.
class RecordingServer : public IIpcServer {
public:
    struct Call {
        QString name;
        int value;
        int sceneValue;
    };
    std::function<int(const QString &)> sceneValue;
    std::vector<Call> calls;

    bool start() override { return true; }
    void notifyStateChanged() override {}
    void notifyPropertyValueChanged(const QString &name, int value) override
    {
        calls.push_back({name, value, sceneValue ? sceneValue(name) : 0});
    }
    QString apiNameForDisplayName(const QString &displayName) const override
    {
        return QStringLiteral("api.") + displayName.toLower();
    }
};

class RequestPathWithServer : public RequestPath {
protected:
    void TearDown() override
    {
        RequestPath::TearDown();
        MainWindow::setIpcServerFactory({});
    }
    RecordingServer server;
};

TEST_F(RequestPathWithServer, EveryDispatchReachesThePluginAfterTheScene)
{
    MainWindow::setIpcServerFactory([this](MainWindow *) { return &server; });
    startWindow();
    useScene({{"Brightness", 0}, {"Km", 0}});
    server.sceneValue = [this](const QString &name) {
        return name == "api.brightness" ? sceneValue("Brightness") : sceneValue("Km");
    };
    server.calls.clear();

    dispatch(Id::Brightness, 12);
    dispatch(Id::Km, 20000);

    ASSERT_EQ(server.calls.size(), 2u);
    EXPECT_EQ(server.calls[0].name, "api.brightness");
    EXPECT_EQ(server.calls[0].value, 12);
    EXPECT_EQ(server.calls[0].sceneValue, 12);
    EXPECT_EQ(server.calls[1].name, "api.km");
    EXPECT_EQ(server.calls[1].value, 20000);
    EXPECT_EQ(server.calls[1].sceneValue, 20000);
}

class RequestPathClose : public RequestPath {};

TEST_F(RequestPathClose, EffectThreadEndsAfterTheCameraAndTakesItsWorker)
{
    const int apartmentsBefore = m_rig->apartment().outstanding();
    startWindow();
    useScene({});
    QThread *thread = access().get(A::m_effectThread);
    CameraEffectWorker *worker = access().get(A::m_effectWorker);
    QStringList order;
    // Written on the effect thread as the worker goes, after anything the window waits for.
    std::atomic<QThread *> deletedOn{nullptr};
    QObject::connect(&access().cameraManager(), &UvcCameraManager::cameraConnected, thread,
                     [&](bool connected) {
                         if (!connected)
                             order << "camera closed";
                     },
                     Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, thread, [&] { order << "thread finished"; }, Qt::DirectConnection);
    QObject::connect(worker, &QObject::destroyed, thread, [&] { deletedOn.store(QThread::currentThread()); },
                     Qt::DirectConnection);
    dispatch(Id::Brightness, 3);

    QElapsedTimer clock;
    clock.start();
    access().w->close();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(thread->isFinished());
    EXPECT_EQ(order, (QStringList{"camera closed", "thread finished"}));
    EXPECT_EQ(deletedOn.load(), thread) << "the worker must be deleted on its own thread";

    m_window.reset();
    EXPECT_EQ(m_rig->apartment().outstanding(), apartmentsBefore) << "a COM apartment was left entered";
    EXPECT_EQ(m_rig->apartment().unmatchedUninitializations(), 0);
}

// A write that never returns must not take the process down when the window goes: the effect
// thread is left running and the process ends normally.
TEST_F(RequestPathClose, HungWriteDoesNotAbortTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto closeWithAWriteThatNeverReturns = [this] {
        startWindow();
        useScene({});
        auto blocked = std::make_shared<std::promise<void>>();
        std::future<void> started = blocked->get_future();
        auto never = std::make_shared<std::promise<void>>();
        auto unblocked = std::make_shared<std::shared_future<void>>(never->get_future().share());
        // Held in the worker, not at the camera: a write held at the camera keeps the camera's
        // control lock, and the close would already wait for it when it closes the camera.
        access().get(A::m_effectRegistry)[Id::Brightness].apply = [blocked, unblocked](int, bool) {
            blocked->set_value();
            unblocked->wait();
        };
        dispatch(Id::Brightness, 1);
        started.wait();
        access().w->close();
        m_window.reset();
        // exit() skips the fixture's teardown: the child ends its settings as the program does
        // and takes its folders by hand.
        Configer::finishIfCreated();
        m_home.remove();
        m_dir.remove();
        std::exit(0);
    };
    EXPECT_EXIT(closeWithAWriteThatNeverReturns(), ::testing::ExitedWithCode(0), R"(\[MainWindow\].*3000 ms)");
}

} // namespace
