// The virtual camera output writing to a loopback node of the scripted kernel: pictures reach the
// node, and a missing, taken or vanishing node ends in the output's own failure road, once.

#include "video/VirtualCameraOutput.h"

#include "platform/PlatformServices.h"
#include "platform/SoftcamSystem.h"
#include "platform/devices/LoopbackSoftcamSystem.h"
#include "support/FakeKernel.h"
#include "support/FakeLoopbackNode.h"
#include "support/MessageCapture.h"

#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

using namespace std::chrono_literals;
using test::FakeKernel;
using test::FakeLoopbackNode;

namespace {

const char *const kOurs = "Kestrova Virtual Camera";
const QString kFailure = QStringLiteral("创建 Softcam 虚拟摄像头失败");

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class LoopbackOutputFixture : public ::testing::Test {
protected:
    LoopbackOutputFixture() : m_kernel(std::make_shared<FakeKernel>()), m_installed(&m_system)
    {
        platform::Services s;
        s.kernel = m_kernel;
        m_services = std::make_unique<platform::ScopedServices>(s);
        m_output.setResolution(640, 480);
        m_output.setFps(30);
    }

    // Counts the frames that reach a node, from the output's submit thread.
    void countWrites(FakeLoopbackNode &node)
    {
        node.onWrite = [this](const void *, std::size_t) -> std::optional<long> {
            ++m_writes;
            return std::nullopt;
        };
    }

    // Pushes pictures as the processing path would until `done` or the time is up.
    bool pushUntil(const std::function<bool()> &done)
    {
        const QImage picture(640, 480, QImage::Format_RGB888);
        return waitUntil([&] {
            m_output.pushFrame(picture.copy());
            return done();
        });
    }

    std::shared_ptr<FakeKernel> m_kernel;
    std::unique_ptr<platform::ScopedServices> m_services;
    platform::LoopbackSoftcamSystem m_system;
    ScopedSoftcamSystem m_installed;
    std::atomic<int> m_writes{0};
    VirtualCameraOutput m_output;
};

struct StartFailure {
    const char *name;
    std::function<void(FakeKernel &)> machine;
};

void PrintTo(const StartFailure &c, std::ostream *os) { *os << c.name; }

class StartFailureTest : public LoopbackOutputFixture, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, StartFailsOnceWithTheOutputsError)
{
    GetParam().machine(*m_kernel);
    QSignalSpy errors(&m_output, &VirtualCameraOutput::errorOccurred);
    QSignalSpy started(&m_output, &VirtualCameraOutput::started);
    test::MessageCapture log;
    EXPECT_FALSE(m_output.start());
    EXPECT_FALSE(m_output.isActive());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), kFailure);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(log.count(QStringLiteral("[虚拟摄像头] ") + kFailure), 1);
    m_output.stop(); // nothing to stop, nothing to crash on
}

INSTANTIATE_TEST_SUITE_P(
    Roads, StartFailureTest,
    ::testing::Values(StartFailure{"NoNode", [](FakeKernel &) {}},
                      StartFailure{"NodeInUse",
                                   [](FakeKernel &k) { k.addNode<FakeLoopbackNode>("/dev/video5", kOurs).takeByOtherWriter(true); }},
                      // 0.12.7 without exclusive caps answers S_FMT with the format another writer fixed.
                      StartFailure{"NodeFormatFixedByAnotherWriter",
                                   [](FakeKernel &k) {
                                       k.addNode<FakeLoopbackNode>("/dev/video5", kOurs, FakeLoopbackNode::Module::V0_12_7, false)
                                           .otherProgramWrites(true, 1280, 720);
                                   }},
                      // 0.13.2 without exclusive caps would take our STREAMON beside the other
                      // writer's; the start keeps off it.
                      StartFailure{"NodeWrittenByAnotherProgramWithoutExclusiveCaps",
                                   [](FakeKernel &k) {
                                       k.addNode<FakeLoopbackNode>("/dev/video5", kOurs, FakeLoopbackNode::Module::V0_13_2, false)
                                           .otherProgramWrites(false);
                                   }}),
    [](const ::testing::TestParamInfo<StartFailure> &info) { return std::string(info.param.name); });

// The window's switch on, off, on, off, on: every start sends pictures, on each module version.
class RestartTest : public LoopbackOutputFixture, public ::testing::WithParamInterface<FakeLoopbackNode::Module> {};

TEST_P(RestartTest, EveryStartSendsPictures)
{
    FakeLoopbackNode &node = m_kernel->addNode<FakeLoopbackNode>("/dev/video5", kOurs, GetParam(), true);
    countWrites(node);
    QSignalSpy errors(&m_output, &VirtualCameraOutput::errorOccurred);
    for (int round = 1; round <= 3; ++round) {
        const int before = m_writes;
        const std::size_t framesBefore = node.frames.size(); // no thread writes while stopped
        ASSERT_TRUE(m_output.start()) << "start " << round;
        ASSERT_TRUE(pushUntil([&] { return m_writes >= before + 3; })) << "start " << round;
        m_output.stop();
        EXPECT_GE(node.frames.size(), framesBefore + 3) << "the module took them, start " << round;
        EXPECT_EQ(m_kernel->openDescriptors("/dev/video5"), 0);
    }
    EXPECT_EQ(errors.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, RestartTest,
                         ::testing::Values(FakeLoopbackNode::Module::V0_12_7, FakeLoopbackNode::Module::V0_13_2,
                                           FakeLoopbackNode::Module::V0_14),
                         [](const ::testing::TestParamInfo<FakeLoopbackNode::Module> &info) {
                             return std::string(FakeLoopbackNode::name(info.param));
                         });

// A write the module refuses (a second writer on 0.13 gets EINVAL) is said once per start, with
// the driver's answer; the pictures keep being offered.
TEST_F(LoopbackOutputFixture, RefusedPicturesAreSaidOncePerStart)
{
    FakeLoopbackNode &node = m_kernel->addNode<FakeLoopbackNode>("/dev/video5", kOurs, FakeLoopbackNode::Module::V0_13_2, true);
    node.onWrite = [this](const void *, std::size_t) -> std::optional<long> {
        ++m_writes;
        return -EINVAL;
    };
    std::atomic<int> refusals{0};
    QString reason;
    std::mutex reasonMutex;
    QObject::connect(
        &m_output, &VirtualCameraOutput::sendRefused, &m_output,
        [&](const QString &text) {
            std::lock_guard<std::mutex> lock(reasonMutex);
            reason = text;
            ++refusals;
        },
        Qt::DirectConnection);
    for (int round = 1; round <= 2; ++round) {
        const int before = m_writes;
        ASSERT_TRUE(m_output.start());
        ASSERT_TRUE(pushUntil([&] { return m_writes >= before + 5; }));
        m_output.stop();
        EXPECT_EQ(refusals, round);
    }
    std::lock_guard<std::mutex> lock(reasonMutex);
    EXPECT_EQ(reason, QStringLiteral("写入回环设备 /dev/video5 失败: ") + QString::fromLocal8Bit(std::strerror(EINVAL)));
}

TEST_F(LoopbackOutputFixture, PicturesReachTheNodeUntilItVanishesWhichIsReportedOnce)
{
    FakeLoopbackNode &node = m_kernel->addNode<FakeLoopbackNode>("/dev/video5", kOurs);
    countWrites(node);
    ASSERT_TRUE(m_output.start());
    ASSERT_TRUE(pushUntil([&] { return m_writes >= 3; }));

    test::MessageCapture log;
    m_kernel->unplug("/dev/video5");
    ASSERT_TRUE(pushUntil([&] { return log.contains(QStringLiteral("设备已消失")); }));
    // The output keeps submitting; the platform drops what it can no longer write.
    const int writes = m_writes;
    const std::uint64_t submitted = m_output.statistics().submissions;
    ASSERT_TRUE(pushUntil([&] { return m_output.statistics().submissions >= submitted + 3; }));
    EXPECT_EQ(m_writes, writes);
    EXPECT_EQ(log.count(QStringLiteral("写入回环设备 /dev/video5 失败")), 1);

    QSignalSpy stopped(&m_output, &VirtualCameraOutput::stopped);
    m_output.stop();
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(m_kernel->openDescriptors("/dev/video5"), 0);

    // With the node gone, the next start takes the failure road.
    QSignalSpy errors(&m_output, &VirtualCameraOutput::errorOccurred);
    EXPECT_FALSE(m_output.start());
    EXPECT_EQ(errors.count(), 1);
}

} // namespace
