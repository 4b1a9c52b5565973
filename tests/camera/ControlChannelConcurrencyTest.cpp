#include "DShowFixture.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace camtest;

namespace {

// A thousand cycles log tens of thousands of lines; keep them out of the output.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

TEST_F(DShowFixture, WorkerSettersDuringOpenCloseSuspendResumeNeverUseReleasedInterfaces)
{
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    ASSERT_TRUE(open());
    std::atomic<bool> stop{false};
    std::atomic<int> workerCalls{0};
    std::thread worker([&] {
        int i = 0;
        while (!stop.load()) {
            dshow->setVideoProcAmpParam(VideoProcAmp_Brightness, i % 50, false);
            dshow->setCameraControlParam(CameraControl_Pan, (i % 10) * 3600, false);
            dshow->setSaturation(i % 100, false);
            int v = 0;
            dshow->getZoom(&v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            dshow->setPowerLineFrequency(i % 3);
            ++i;
            workerCalls.fetch_add(1);
        }
    });
    // The cycles must overlap the worker's calls, however late a loaded machine starts it.
    while (workerCalls.load() == 0)
        std::this_thread::yield();
    const SimCamera c = rig->camera(cam);
    for (int cycle = 0; cycle < 1000; ++cycle) {
        dshow->closeCamera();
        dshow->openCamera(c.friendlyName, c.qtId);
        dshow->suspend();
        dshow->resume();
    }
    stop = true;
    worker.join();
    dshow->closeCamera();
    qInstallMessageHandler(previous);

    EXPECT_GT(workerCalls.load(), 0);
    EXPECT_EQ(rig->usesAfterRelease(), 0);
    EXPECT_EQ(rig->liveObjects(), 0);
}

TEST_F(DShowFixture, CloseWaitsForAWriteInFlight)
{
    ASSERT_TRUE(open());
    auto gate = rig->hold(Op::VpaSet);
    auto write = std::async(std::launch::async, [&] {
        return dshow->setVideoProcAmpParam(VideoProcAmp_Gain, 40, false);
    });
    gate->waitForCalls(1);
    auto close = std::async(std::launch::async, [&] { dshow->closeCamera(); });
    // The close must not get past the write while the device still holds it.
    EXPECT_EQ(close.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    gate->open();
    EXPECT_TRUE(write.get());
    close.get();
    EXPECT_FALSE(dshow->isOpen());
    EXPECT_EQ(rig->usesAfterRelease(), 0);
}
