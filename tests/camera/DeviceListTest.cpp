/*
 * Drives the camera manager's device list from a simulated video source: cameras are plugged in
 * and unplugged, and the tests watch the change signal, the list and the number of enumerations. A
 * change leads to an enumeration on the global thread pool, whose result is handed back to the
 * manager through the event loop, so a test has to wait for the signal or drain both before it
 * counts. Held enumerations stand for a slow driver and let a test fix the order in which results
 * return.
 */
#include "ManagerFixture.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

using platform::sim::SimVideoInputSource;

namespace {

using DeviceList = cameratest::ManagerFixture;

QStringList names(const QList<CameraDeviceInfo> &list)
{
    QStringList out;
    for (const CameraDeviceInfo &info : list)
        out << info.description;
    return out;
}

// Lets every pool task end and every hand-back it posted be delivered.
void drainRefreshes()
{
    // The pool comes first: a task posts its result before it ends, so delivering events earlier
    // could miss the last one.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST_F(DeviceList, FilledAtConstructionInEnumerationOrder)
{
    addCamera();
    addOtherCamera();
    auto manager = makeManager();
    const QList<CameraDeviceInfo> list = manager->getCameraList();
    EXPECT_EQ(names(list), QStringList({QStringLiteral("Kestrova Live Camera"), QStringLiteral("Other Camera")}));
    EXPECT_EQ(list[0].id, m_rig->camera(0).qtId.toUtf8());
    EXPECT_EQ(manager->getAvailableCameras().size(), 2);
}

TEST_F(DeviceList, BurstOfChangesGivesOneRefreshAndOneSignal)
{
    addCamera();
    auto manager = makeManager();
    QSignalSpy changed(manager.get(), &UvcCameraManager::cameraDeviceListChanged);
    // The manager already enumerated when it was constructed; only the difference from here on
    // counts.
    const int enumerationsBefore = m_source->enumerationCount();

    // One camera, plus one, minus one, plus one leaves two in the final list.
    m_source->plugIn(platform::sim::kestrovaCamera(platform::sim::Profile::Plain, QStringLiteral("9&1&0&0000")));
    m_source->unplug(0);
    m_source->plugIn(platform::sim::kestrovaCamera(platform::sim::Profile::Plain, QStringLiteral("9&2&0&0000")));

    ASSERT_TRUE(changed.wait(3000));
    // The signal alone would not reveal a second refresh still under way; after draining, it would
    // show in both counts.
    drainRefreshes();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_source->enumerationCount() - enumerationsBefore, 1);
    EXPECT_EQ(manager->getCameraList().size(), 2);
}

TEST_F(DeviceList, StaleEnumerationIsDroppedForTheNewerOne)
{
    addCamera();
    auto manager = makeManager(20, 20, 10);
    QSignalSpy changed(manager.get(), &UvcCameraManager::cameraDeviceListChanged);

    // Taken after construction, so the hold catches the first refresh and not the manager's
    // initial enumeration. Only one is held; the refresh for the next change runs through.
    auto hold = m_source->holdEnumerations(1);
    m_source->notifyChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold->calls() == 1; }, 3000)); // the first refresh is stuck in the driver

    m_source->plugIn(platform::sim::kestrovaCamera(platform::sim::Profile::Plain, QStringLiteral("9&1&0&0000")));
    ASSERT_TRUE(changed.wait(3000));
    EXPECT_EQ(manager->getCameraList().size(), 2);

    hold->open(); // the stale list of one camera comes back late
    drainRefreshes();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(manager->getCameraList().size(), 2);
}

TEST_F(DeviceList, EmptyListStillSignals)
{
    addCamera();
    auto manager = makeManager(20, 20, 10);
    QSignalSpy changed(manager.get(), &UvcCameraManager::cameraDeviceListChanged);
    m_source->unplug(0);
    ASSERT_TRUE(changed.wait(3000));
    EXPECT_TRUE(manager->getCameraList().isEmpty());
}

TEST_F(DeviceList, RefreshNeverTouchesTheOpenCamera)
{
    addCamera();
    addOtherCamera();
    auto manager = makeManager(20, 20, 10);
    ASSERT_TRUE(manager->openCamera(reference(1)));
    QSignalSpy connected(manager.get(), &UvcCameraManager::cameraConnected);
    QSignalSpy changed(manager.get(), &UvcCameraManager::cameraDeviceListChanged);
    // Camera 0 goes while camera 1 is open, so the list changes but the open device stays present.
    m_source->unplug(0);
    ASSERT_TRUE(changed.wait(3000));
    EXPECT_EQ(connected.count(), 0);
    EXPECT_EQ(manager->getCurrentDeviceName(), QStringLiteral("Other Camera"));
}

TEST_F(DeviceList, LostCameraStopsItsStreamWhicheverComesFirst)
{
    for (auto order : {SimVideoInputSource::LossReport::BeforeListChange,
                       SimVideoInputSource::LossReport::AfterListChange}) {
        // Each order starts from a fresh rig, because the previous round left its camera
        // unplugged.
        m_rig = platform::sim::SimRig::create();
        m_services.reset();
        m_services.emplace(m_rig->services());
        m_source = SimVideoInputSource::forRig(m_rig);
        addCamera();
        auto manager = makeManager(20, 20, 10);
        ASSERT_TRUE(manager->openCamera());
        manager->setCameraActive(true);
        ASSERT_TRUE(manager->isCameraActive());
        QSignalSpy changed(manager.get(), &UvcCameraManager::cameraDeviceListChanged);
        m_source->unplug(0, order);
        // Checked before any wait: the stream has to stop within the unplug call, not with the
        // later list refresh.
        EXPECT_FALSE(manager->isCameraActive());
        ASSERT_TRUE(changed.wait(3000));
        EXPECT_TRUE(manager->getCameraList().isEmpty());
        // The manager does not close a lost camera by itself: the window decides.
        EXPECT_TRUE(manager->isConnected());
    }
}

TEST_F(DeviceList, ManagerGoneBeforeTheEnumerationReturnsDropsIt)
{
    addCamera();
    auto manager = makeManager(20, 20, 10);
    auto hold = m_source->holdEnumerations(1);
    m_source->notifyChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold->calls() == 1; }, 3000));
    // The refresh is still held at this point, so the destructor must not wait for it; the hold
    // opens only afterwards and the test would hang.
    manager.reset();
    hold->open();
    drainRefreshes(); // the result must not reach the destroyed manager
    // Nothing the manager had used was called late, and it let go of everything.
    EXPECT_EQ(m_rig->usesAfterRelease(), 0);
    EXPECT_EQ(m_rig->liveObjects(), 0);
}

} // namespace
