// Registration where the virtual camera is the loopback module: start-up only looks, the repair's
// unregistering leaves the module alone, and only our name counts as visible. (The repair's
// loading runs in the window's tests, with the setting it records.)

#include "platform/PlatformServices.h"
#include "platform/SoftcamSystem.h"
#include "platform/devices/LoopbackSoftcamSystem.h"
#include "support/FakeKernel.h"
#include "support/FakeLoopbackNode.h"
#include "support/MessageCapture.h"
#include "support/ScriptedLoopbackSystem.h"
#include "video/SoftcamRegistration.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <ostream>
#include <vector>

using test::FakeKernel;
using test::FakeLoopbackNode;
using test::ScriptedLoopbackSystem;

namespace {

class LoopbackRegistrationFixture : public ::testing::Test {
protected:
    LoopbackRegistrationFixture() : m_kernel(std::make_shared<FakeKernel>()), m_installed(&m_system)
    {
        platform::Services s;
        s.kernel = m_kernel;
        m_services = std::make_unique<platform::ScopedServices>(s);
        clearSoftcamRegistrationLog();
    }

    std::shared_ptr<FakeKernel> m_kernel;
    std::unique_ptr<platform::ScopedServices> m_services;
    ScriptedLoopbackSystem m_system;
    ScopedSoftcamSystem m_installed;
};

struct StartupCase {
    const char *name;
    std::vector<const char *> cards; // loopback nodes present, by card name
    // What other programs did with the last node before the start.
    std::function<void(FakeLoopbackNode &)> history;
    bool usable;
    std::vector<const char *> log; // after the application folder line
    FakeLoopbackNode::Module module = FakeLoopbackNode::Module::V0_12_7;
    bool exclusiveCaps = true;
};

void PrintTo(const StartupCase &c, std::ostream *os) { *os << c.name; }

class StartupCheckTest : public LoopbackRegistrationFixture, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupCheckTest, LooksRecordsAndStartsNothing)
{
    const StartupCase &c = GetParam();
    int n = 0;
    FakeLoopbackNode *last = nullptr;
    for (const char *card : c.cards)
        last = &m_kernel->addNode<FakeLoopbackNode>("/dev/video" + std::to_string(10 + n++), card, c.module, c.exclusiveCaps);
    if (last && c.history)
        c.history(*last);
    const std::uint32_t caps = last ? last->currentCaps() : 0;
    const v4l2_pix_format format = last ? last->heldFormat() : v4l2_pix_format{};
    const std::size_t buffers = last ? last->bufferBytes() : 0;
    test::MessageCapture log;
    EXPECT_TRUE(softcamRegistrationLoadsModule());
    EXPECT_EQ(registerSoftcamAtStartup(), c.usable);
    EXPECT_TRUE(m_system.started.empty()) << "start-up never asks for a password";

    QStringList expected{QStringLiteral("[环境] 应用目录=%1").arg(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()))};
    for (const char *line : c.log)
        expected << QString::fromUtf8(line);
    EXPECT_EQ(softcamRegistrationLog(), expected);
    const bool named = std::find(c.cards.begin(), c.cards.end(), std::string("Kestrova Virtual Camera")) != c.cards.end();
    EXPECT_EQ(log.contains(QStringLiteral("启动时不加载模块")), !named) << "the diagnostic log says it too";
    if (last && !c.usable) {
        // A node we cannot write is another program's business, or the administrator's.
        EXPECT_EQ(last->currentCaps(), caps);
        EXPECT_EQ(last->heldFormat().width, format.width);
        EXPECT_EQ(last->heldFormat().height, format.height);
        EXPECT_EQ(last->bufferBytes(), buffers);
    }
}

// An earlier run of ours, stopped while a call kept reading.
void ourRunStoppedWhileACallReads(FakeLoopbackNode &node)
{
    platform::LoopbackSoftcamSystem earlier;
    SoftcamSystem::Camera camera = earlier.scCreateCamera(640, 480, 30.0f);
    ASSERT_NE(camera, nullptr);
    const std::vector<std::uint8_t> picture(std::size_t(640 * 3) * 480, 0x40);
    earlier.scSendFrame(camera, picture.data());
    ASSERT_EQ(node.otherProgramReads(1), 0);
    earlier.scDeleteCamera(camera);
}

void pausedWriter(FakeLoopbackNode &node)
{
    node.otherProgramWrites(true, 640, 480);
    node.otherProgramPauses();
}

#define ENVIRONMENT "[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera"
#define FOUND_OURS "[查找] 回环设备=Kestrova Virtual Camera"
#define SEEN "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 是"
#define WRITTEN "[复核] 回环设备 Kestrova Virtual Camera 正被其它程序写入: 关闭那个程序后再开启虚拟摄像头"
#define NO_PERMISSION "[复核] 回环设备 Kestrova Virtual Camera 已存在, 但当前用户无权打开它 (权限不足): " \
                      "把当前用户加入 video 组 (sudo usermod -aG video $USER) 并重新登录后再开启虚拟摄像头"
#define BUSY "[复核] 回环设备 Kestrova Virtual Camera 已存在, 但打开它的程序已达模块允许的数目 (max_openers, 设备忙): " \
             "关闭使用它的程序后再开启虚拟摄像头"

INSTANTIATE_TEST_SUITE_P(
    Machines, StartupCheckTest,
    ::testing::Values(
        StartupCase{"Loaded",
                    {"Kestrova Virtual Camera"},
                    {},
                    true,
                    {"[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera",
                     "[查找] 回环设备=Kestrova Virtual Camera",
                     "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 是", "[结果] 最终判定 success=true"}},
        StartupCase{"NotLoaded",
                    {},
                    {},
                    false,
                    {"[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera", "[查找] 回环设备=<未找到>",
                     "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 否",
                     "[结果] 启动时不加载 v4l2loopback (需要管理员密码): 可在 设置 -> 修复虚拟摄像头 中加载",
                     "[结果] 最终判定 success=false"}},
        // The last writer was never taken for one by 0.12.7 (no STREAMON): the node offers
        // neither side until an opener of ours gives the output side back, which needs no
        // administrator.
        StartupCase{"LoadedButLeftWithoutAWriter",
                    {"Kestrova Virtual Camera"},
                    [](FakeLoopbackNode &node) { node.leftWithoutAWriter(); },
                    true,
                    {"[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera",
                     "[查找] 回环设备=Kestrova Virtual Camera",
                     "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 是",
                     "[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): 已收回输出",
                     "[结果] 最终判定 success=true"}},
        StartupCase{"LoadedButLeftWithoutAWriterForGood",
                    {"Kestrova Virtual Camera"},
                    [](FakeLoopbackNode &node) { node.leftWithoutAWriter(false); },
                    false,
                    {"[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera",
                     "[查找] 回环设备=Kestrova Virtual Camera",
                     "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 是",
                     "[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): "
                     "关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复",
                     "[结果] 最终判定 success=false"}},
        StartupCase{"WrittenByAnotherProgram",
                    {"Kestrova Virtual Camera"},
                    [](FakeLoopbackNode &node) { node.otherProgramWrites(true); },
                    false,
                    {"[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera",
                     "[查找] 回环设备=Kestrova Virtual Camera",
                     "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 是",
                     "[复核] 回环设备 Kestrova Virtual Camera 正被其它程序写入: 关闭那个程序后再开启虚拟摄像头",
                     "[结果] 最终判定 success=false"}},
        // 0.12.7 keeps the format fixed while the call reads on, and offers the output side
        // again: the virtual camera can start.
        StartupCase{"ReadByACallAfterOurStop",
                    {"Kestrova Virtual Camera"},
                    ourRunStoppedWhileACallReads,
                    true,
                    {"[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera",
                     "[查找] 回环设备=Kestrova Virtual Camera",
                     "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 是", "[结果] 最终判定 success=true"}},
        // 0.13: a pipeline paused in READY keeps the node open after STREAMOFF; the node offers
        // neither side, and is not taken over.
        StartupCase{"APausedWriter",
                    {"Kestrova Virtual Camera"},
                    [](FakeLoopbackNode &node) {
                        node.otherProgramWrites(true, 640, 480);
                        node.otherProgramPauses();
                    },
                    false,
                    {"[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera",
                     "[查找] 回环设备=Kestrova Virtual Camera",
                     "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 是",
                     "[复核] 回环设备 Kestrova Virtual Camera 正被其它程序写入: 关闭那个程序后再开启虚拟摄像头",
                     "[结果] 最终判定 success=false"},
                    FakeLoopbackNode::Module::V0_13_2},
        // The same without exclusive_caps: both sides offered, and the capture format refused
        // while the node is ready neither for capture nor for output.
        StartupCase{"APausedWriterWithoutExclusiveCaps",
                    {"Kestrova Virtual Camera"},
                    pausedWriter,
                    false,
                    {ENVIRONMENT, FOUND_OURS, SEEN, WRITTEN, "[结果] 最终判定 success=false"},
                    FakeLoopbackNode::Module::V0_13_2,
                    false},
        // 0.14 offers the output side again after STREAMOFF, or before the writer's first frame,
        // but keeps the output format for that writer and refuses a start its S_FMT.
        StartupCase{"APausedWriterOn014",
                    {"Kestrova Virtual Camera"},
                    pausedWriter,
                    false,
                    {ENVIRONMENT, FOUND_OURS, SEEN, WRITTEN, "[结果] 最终判定 success=false"},
                    FakeLoopbackNode::Module::V0_14},
        StartupCase{"AWriterThatSetOnlyItsFormatOn014",
                    {"Kestrova Virtual Camera"},
                    [](FakeLoopbackNode &node) { node.otherProgramSetsFormat(640, 480); },
                    false,
                    {ENVIRONMENT, FOUND_OURS, SEEN, WRITTEN, "[结果] 最终判定 success=false"},
                    FakeLoopbackNode::Module::V0_14,
                    false},
        // Our node is there but cannot be opened: told by its label from sysfs, with the reason,
        // and not sent to the repair's load.
        StartupCase{"OursWithoutPermission",
                    {"Kestrova Virtual Camera"},
                    [](FakeLoopbackNode &node) { node.deniedToUser(); },
                    false,
                    {ENVIRONMENT, FOUND_OURS, SEEN, NO_PERMISSION, "[结果] 最终判定 success=false"}},
        StartupCase{"OursWithAllItsOpenersTaken",
                    {"Kestrova Virtual Camera"},
                    [](FakeLoopbackNode &node) {
                        node.otherProgramOpens(1);
                        ASSERT_TRUE(node.setMaxOpeners(1));
                    },
                    false,
                    {ENVIRONMENT, FOUND_OURS, SEEN, BUSY, "[结果] 最终判定 success=false"},
                    FakeLoopbackNode::Module::V0_13_2},
        // The filter's own name means nothing here: only the label we load the module with.
        StartupCase{"LoadedUnderOtherNames",
                    {"OBS Virtual Camera", "Softcam"},
                    {},
                    false,
                    {"[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera",
                     "[查找] 回环设备=OBS Virtual Camera, Softcam",
                     "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 否",
                     "[结果] 启动时不加载 v4l2loopback (需要管理员密码): 可在 设置 -> 修复虚拟摄像头 中加载",
                     "[结果] 最终判定 success=false"}}),
    [](const ::testing::TestParamInfo<StartupCase> &info) { return std::string(info.param.name); });

TEST_F(LoopbackRegistrationFixture, UnregisteringLeavesTheModuleAndTheLogAlone)
{
    m_kernel->addNode<FakeLoopbackNode>("/dev/video10", "Kestrova Virtual Camera");
    appendSoftcamRegistrationLog(QStringLiteral("kept"));
    EXPECT_FALSE(unregisterSoftcam());
    EXPECT_TRUE(m_system.started.empty());
    EXPECT_EQ(softcamRegistrationLog(), QStringList{QStringLiteral("kept")});
    EXPECT_TRUE(isSoftcamVisible());
}

} // namespace
