#include "ManagerFixture.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using ManagerConcurrency = cameratest::ManagerFixture;

// The effect worker keeps writing controls and extension-unit values while the GUI thread opens,
// closes, suspends and resumes, and the delayed rebinding of the channel fires in between.
TEST_F(ManagerConcurrency, WorkerWritesNeverUseReleasedInterfaces)
{
    addCamera();
    configureExtensionUnit();
    auto manager = makeManager(1, 1, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread worker([&] {
        int i = 0;
        while (!stop.load()) {
            manager->setBrightness(i % 64, false);
            manager->setPan((i % 10) * 3600, false);
            std::uint8_t payload[60] = {std::uint8_t(i)};
            unsigned returned = 0;
            manager->xuSet(10, 60, payload, &returned);
            int value = 0, min = 0, max = 0, step = 0, def = 0;
            bool a = false, m = false;
            manager->getGain(&value, &min, &max, &step, &def, &a, &m);
            ++i;
            writes.fetch_add(1);
        }
    });
    // The cycles must overlap the worker's calls, however late a loaded machine starts it.
    while (writes.load() == 0)
        std::this_thread::yield();
    for (int cycle = 0; cycle < 150; ++cycle) {
        if (!manager->openCamera()) {
            ADD_FAILURE() << "open failed in cycle " << cycle; // the worker must still be joined
            break;
        }
        manager->setCameraActive(true);
        QTest::qWait(2); // the delayed rebinding and the stream check get their turn
        manager->suspendCamera();
        QCoreApplication::processEvents();
        manager->resumeCamera();
        if (cycle % 3 == 0)
            manager->closeCamera();
    }
    manager->closeCamera();
    stop = true;
    worker.join();
    EXPECT_GT(writes.load(), 0);
    EXPECT_EQ(m_rig->usesAfterRelease(), 0);
    EXPECT_EQ(m_rig->liveObjects(), 0);
}

} // namespace
