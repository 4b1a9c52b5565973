/*
 * Tests the simulated virtual camera filter, which takes pictures through the softcam calls and
 * records what it was given. Tests create a camera, send padded BGR pictures to its handle, and
 * read back the recorded sends, the last frame and the count of stray calls. Sends can be stalled
 * and let through one by one to fix the order between threads. The last test checks which softcam
 * system is current as the simulated services are switched on and off.
 */
#include "platform/PlatformServices.h"
#include "platform/SoftcamSystem.h"
#include "platform/devices/LoopbackSoftcamSystem.h"
#include "platform/sim/SimRig.h"
#include "platform/sim/SimSoftcamSystem.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>
#include <vector>

using namespace platform;
using namespace platform::sim;
using namespace std::chrono_literals;

namespace {
// A picture as the filter reads it: rows of width × 3 bytes at the padded stride, the padding
// filled with a value the filter must never read into a picture.
std::vector<uchar> paddedPicture(int width, int height, uchar padding)
{
    const int stride = SimSoftcamSystem::strideFor(width);
    // Fills the whole buffer with the padding value first; the loop then overwrites the pixels,
    // leaving it in the gap at the end of each row. At width 5 a row has 15 picture bytes and one
    // padding byte.
    std::vector<uchar> bytes(std::size_t(stride) * height, padding);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uchar *p = bytes.data() + std::size_t(y) * stride + x * 3;
            p[0] = uchar(x);     // blue
            p[1] = uchar(y);     // green
            p[2] = uchar(x + y); // red
        }
    return bytes;
}
} // namespace

TEST(SoftcamLinuxDefaultTest, CreatesNoCamera)
{
    SoftcamSystem linuxDefault;
    EXPECT_EQ(linuxDefault.scCreateCamera(1280, 720, 30.0f), nullptr);
}

TEST(SimSoftcamSystemTest, ReadsPaddedBgrRowsTopFirst)
{
    SimSoftcamSystem filter;
    const int width = 5; // 15 bytes a row, read at a stride of 16
    SoftcamSystem::Camera camera = filter.scCreateCamera(width, 3, 30.0f);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(filter.liveCameras(), 1);

    // The same picture twice, differing in the padding bytes alone, so equal checksums show that
    // the padding was skipped.
    const auto a = paddedPicture(width, 3, 0x00);
    const auto b = paddedPicture(width, 3, 0xff);
    filter.scSendFrame(camera, a.data());
    filter.scSendFrame(camera, b.data());

    const auto sends = filter.sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_TRUE(sends[0].known);
    EXPECT_EQ(sends[0].checksum, sends[1].checksum) << "the row padding is not part of the picture";
    EXPECT_EQ(sends[0].firstPixel, qRgb(0, 0, 0));
    // Equal times are allowed, because both sends can fall within one microsecond.
    EXPECT_LE(sends[0].monotonicUs, sends[1].monotonicUs);

    const QImage last = filter.lastFrame();
    ASSERT_EQ(last.size(), QSize(width, 3));
    EXPECT_EQ(last.pixel(4, 0), qRgb(4, 0, 4));
    // At x = 1, y = 2 the bytes are blue 1, green 2, red 3. All three differ and the row is not
    // the middle one, so swapped channels or rows read bottom first would show up here.
    EXPECT_EQ(last.pixel(1, 2), qRgb(3, 2, 1));
    EXPECT_EQ(filter.strayCalls(), 0);
}

TEST(SimSoftcamSystemTest, RecordsTheCallingThreadsName)
{
    SimSoftcamSystem filter;
    SoftcamSystem::Camera camera = filter.scCreateCamera(4, 2, 30.0f);
    const auto picture = paddedPicture(4, 2, 0);
    std::thread sender([&] {
        // The thread names itself before sending, because the name is recorded with the send.
        // Linux allows at most 15 characters for it.
        pthread_setname_np(pthread_self(), "VCamSubmit");
        filter.scSendFrame(camera, picture.data());
    });
    sender.join();
    ASSERT_EQ(filter.sendCount(), 1);
    EXPECT_EQ(filter.sends()[0].thread, QStringLiteral("VCamSubmit"));
}

TEST(SimSoftcamSystemTest, FlagsCallsOnDeletedOrUnknownHandles)
{
    SimSoftcamSystem filter;
    SoftcamSystem::Camera camera = filter.scCreateCamera(4, 2, 30.0f);
    const auto picture = paddedPicture(4, 2, 0);
    filter.scDeleteCamera(camera);
    EXPECT_EQ(filter.liveCameras(), 0);

    filter.scSendFrame(camera, picture.data());
    filter.scSendFrame(reinterpret_cast<SoftcamSystem::Camera>(0x7777), picture.data());
    filter.scDeleteCamera(camera);
    // A send to the deleted handle, a send to a made-up one and a second delete make three. The
    // two sends are still recorded, marked as not known, but their pictures never become the last
    // frame.
    EXPECT_EQ(filter.strayCalls(), 3);
    ASSERT_EQ(filter.sendCount(), 2);
    EXPECT_FALSE(filter.sends()[0].known);
    EXPECT_TRUE(filter.lastFrame().isNull());
}

TEST(SimSoftcamSystemTest, ScriptedCreateFailureHitsOnlyTheNextCreate)
{
    SimSoftcamSystem filter;
    filter.failNextCreate();
    EXPECT_EQ(filter.scCreateCamera(640, 480, 30.0f), nullptr);
    SoftcamSystem::Camera camera = filter.scCreateCamera(640, 480, 30.0f);
    ASSERT_NE(camera, nullptr);
    const auto cameras = filter.cameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].width, 640);
    EXPECT_EQ(cameras[0].fps, 30.0f);
}

TEST(SimSoftcamSystemTest, StalledSendsPassOnePermitAtATime)
{
    SimSoftcamSystem filter;
    SoftcamSystem::Camera camera = filter.scCreateCamera(4, 2, 30.0f);
    const auto picture = paddedPicture(4, 2, 0);
    filter.stallSends();
    std::thread sender([&] {
        filter.scSendFrame(camera, picture.data());
        filter.scSendFrame(camera, picture.data());
    });
    // Once the sender is known to be blocked, a count of zero means that the stall held, not that
    // the thread was late to start.
    ASSERT_TRUE(filter.waitForStalledSends(1, 5s));
    EXPECT_EQ(filter.sendCount(), 0);
    // Grants a single permit: the first send completes and the second one blocks in turn.
    filter.releaseSends();
    ASSERT_TRUE(filter.waitForSends(1, 5s));
    ASSERT_TRUE(filter.waitForStalledSends(1, 5s));
    EXPECT_EQ(filter.sendCount(), 1);
    // Ends the stall altogether. This has to come before the join, which would otherwise wait
    // forever for the blocked second send.
    filter.resumeSends();
    sender.join();
    EXPECT_EQ(filter.sendCount(), 2);
}

TEST(SimSoftcamSystemTest, TheRigsFilterIsInstalledWithTheSimulatedServices)
{
    SoftcamSystem scripted;
    // Installs the local system for this test and puts the earlier one back at the end, whatever
    // the calls below install in between.
    ScopedSoftcamSystem restore(&scripted);
    qunsetenv("MAROVEL_SIMULATED_CAMERA");
    ASSERT_FALSE(installServicesFromEnvironment());
    EXPECT_EQ(softcamSystem(), &scripted) << "an installed system stays without the rig";

    qputenv("MAROVEL_SIMULATED_CAMERA", "1");
    ASSERT_TRUE(installServicesFromEnvironment());
    ASSERT_TRUE(services().rig);
    EXPECT_EQ(softcamSystem(), services().rig->softcam().get());
    EXPECT_NE(softcamSystem()->scCreateCamera(1920, 1080, 30.0f), nullptr);
    // Kept for comparing addresses only, since the rig that owns this filter may be gone after the
    // next install.
    const SoftcamSystem *rigFilter = softcamSystem();

    qunsetenv("MAROVEL_SIMULATED_CAMERA");
    ASSERT_FALSE(installServicesFromEnvironment());
    // Leaving the rig does not bring back the system that was installed before it; the loopback
    // system takes over instead of scripted.
    EXPECT_NE(softcamSystem(), rigFilter);
    EXPECT_NE(dynamic_cast<LoopbackSoftcamSystem *>(softcamSystem()), nullptr)
        << "off the rig the machine's loopback module is the virtual camera";
}
