#include "mainwindow/CameraEffectId.h"
#include "mainwindow/EffectThrottle.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace Id = CameraEffectId;

class Throttle : public ::testing::Test {
protected:
    CameraEffectRequest taken(int index) const { return spy.at(index).at(0).value<CameraEffectRequest>(); }

    EffectThrottle throttle{10};
    QSignalSpy spy{&throttle, &EffectThrottle::requestReady};
};

TEST_F(Throttle, BurstOfOneControlReleasesOnlyTheNewestValue)
{
    for (int value : {10, 20, 30})
        throttle.submit({Id::Brightness, value, false});
    ASSERT_TRUE(spy.wait(1000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(taken(0).effectId, Id::Brightness);
    EXPECT_EQ(taken(0).value, 30);
    throttle.flushNow();
    EXPECT_EQ(spy.count(), 1) << "older values of the burst were kept";
}

TEST_F(Throttle, DifferentControlsLeaveInTheSameFlush)
{
    throttle.submit({Id::Brightness, 5, false});
    throttle.submit({Id::Contrast, 40, true});
    ASSERT_TRUE(spy.wait(1000));
    // Both are emitted by the one flush that ended the wait.
    ASSERT_EQ(spy.count(), 2);
    QHash<int, CameraEffectRequest> byId;
    for (int i = 0; i < spy.count(); ++i)
        byId.insert(taken(i).effectId, taken(i));
    EXPECT_EQ(byId.value(Id::Brightness).value, 5);
    EXPECT_EQ(byId.value(Id::Contrast).value, 40);
    EXPECT_TRUE(byId.value(Id::Contrast).autoMode);
}

// A window restarted by every submit would hold a steady drag back until it stops.
TEST_F(Throttle, SteadyStreamIsReleasedEveryWindowNotAtItsEnd)
{
    QElapsedTimer clock;
    clock.start();
    int value = 0;
    while (clock.elapsed() < 200) {
        throttle.submit({Id::Zoom, ++value, false});
        QTest::qWait(2);
    }
    EXPECT_GE(spy.count(), 8);
    ASSERT_TRUE(spy.count() > 0 || spy.wait(1000));
    throttle.flushNow();
    EXPECT_EQ(taken(spy.count() - 1).value, value) << "the last value of the stream must win";
}

TEST_F(Throttle, FlushNowReleasesAtOnceAndNothingWhenEmpty)
{
    throttle.flushNow();
    EXPECT_EQ(spy.count(), 0);
    throttle.submit({Id::Gain, 7, false});
    throttle.flushNow();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(taken(0).value, 7);
}

// A thread without an event loop cannot run the throttle's timer; the request must still go.
TEST_F(Throttle, SubmitFromAPlainThreadIsFlushed)
{
    std::thread([this] { throttle.submit({Id::Pan, 3600, false}); }).join();
    ASSERT_TRUE(spy.wait(1000)) << "the request from the other thread was never released";
    EXPECT_EQ(taken(0).value, 3600);
    // And the throttle is not left armed: the next burst is released too.
    std::thread([this] { throttle.submit({Id::Pan, 7200, false}); }).join();
    ASSERT_TRUE(spy.wait(1000));
    EXPECT_EQ(taken(1).value, 7200);
}

} // namespace
