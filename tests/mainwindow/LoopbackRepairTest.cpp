// The virtual camera's repair and its errors where the virtual camera is the loopback module: the
// window on the simulated camera, the virtual camera on loopback nodes of the scripted kernel and
// pkexec scripted.
#include "SwitchesSupport.h"

#include "platform/PlatformServices.h"
#include "support/FakeKernel.h"
#include "support/FakeLoopbackNode.h"
#include "support/MessageCapture.h"
#include "support/ModalHelper.h"
#include "support/ScriptedLoopbackSystem.h"
#include "video/SoftcamRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

using namespace switchestest;
using test::FakeKernel;
using test::FakeLoopbackNode;
using test::ScriptedLoopbackSystem;
using Run = SoftcamSystem::Run;

namespace {

const char *const kOurs = "Kestrova Virtual Camera";

class LoopbackWindow : public SwitchWindow {
protected:
    void SetUp() override
    {
        SwitchWindow::SetUp();
        platform::Services s = platform::services();
        s.kernel = m_kernel;
        m_kernelServices.emplace(s);
        m_loopbackInstalled.emplace(&m_loopback);
    }
    void TearDown() override
    {
        // The window's output lets go of its node before the system goes.
        m_window.reset();
        m_loopbackInstalled.reset();
        m_kernelServices.reset();
        SwitchWindow::TearDown();
    }

    std::shared_ptr<FakeKernel> m_kernel = std::make_shared<FakeKernel>();
    std::optional<platform::ScopedServices> m_kernelServices;
    ScriptedLoopbackSystem m_loopback;
    std::optional<ScopedSoftcamSystem> m_loopbackInstalled;
};

// ---- Repair: loading the module -----------------------------------------------------------------

struct RepairScenario {
    const char *name;
    std::vector<const char *> cardsBefore; // loopback nodes before the repair
    Run answer;
    const char *loadedCard;                // the node the module brings when the load succeeds
    bool success;
    std::vector<const char *> log;         // the registration log after the environment lines
    std::vector<const char *> warnings;    // of those, the lines the diagnostic log carries too
    const char *textStart;
};

void PrintTo(const RepairScenario &s, std::ostream *os) { *os << s.name; }

// No pkexec on the search path.
Run missing()
{
    return Run{};
}

#define PREPARE "[模块] 准备调用: pkexec /sbin/modprobe v4l2loopback exclusive_caps=1 card_label=\"Kestrova Virtual Camera\""
#define SEEN "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 是"
#define UNSEEN "[复核] 回环设备中是否可见 Kestrova Virtual Camera: 否"
#define SUDO "sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"Kestrova Virtual Camera\""
#define NO_PKEXEC "[模块] 找不到 pkexec: 请安装 Debian 软件包 pkexec (sudo apt install pkexec), 或在终端运行 " SUDO
#define REFUSED "[模块] 提权请求被拒绝或取消 (pkexec exit=126) (Error executing command as another user: Request dismissed): 请在弹出的窗口中输入管理员密码后重试"
#define NO_MODULE "[模块] 没有安装 v4l2loopback 模块 (modprobe exit=1): 请安装 Debian 软件包 v4l2loopback-dkms (sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)) 后再修复"
#define LOADED "[模块] modprobe 退出码 0 (成功)"
#define HIDDEN "[复核] modprobe 报告成功, 但没有名为 Kestrova Virtual Camera 的回环设备 (常见原因: 模块早先已以别的参数加载): 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复"
#define FAILED_TEXT "加载 v4l2loopback 失败, 可能原因:"

class LoopbackRepairTest : public LoopbackWindow, public ::testing::WithParamInterface<RepairScenario> {};

TEST_P(LoopbackRepairTest, LoadsTheModuleOnceAndReportsIt)
{
    const RepairScenario &s = GetParam();
    int n = 0;
    for (const char *card : s.cardsBefore)
        m_kernel->addNode<FakeLoopbackNode>("/dev/video" + std::to_string(20 + n++), card);
    m_loopback.answer = [this, &s](const QString &, const QStringList &) {
        if (s.answer.outcome == Run::Outcome::Finished && s.answer.exitCode == 0 && s.loadedCard)
            m_kernel->addNode<FakeLoopbackNode>("/dev/video30", s.loadedCard);
        return s.answer;
    };
    startWindow();

    QString title;
    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
    });
    test::MessageCapture log;
    access().repairVirtualCamera();

    // One elevated start, with the fixed command and the registration's wait.
    ASSERT_EQ(m_loopback.started.size(), 1u);
    EXPECT_EQ(m_loopback.started[0].program, QStringLiteral("pkexec"));
    EXPECT_EQ(m_loopback.started[0].arguments,
              (QStringList{QStringLiteral("/sbin/modprobe"), QStringLiteral("v4l2loopback"), QStringLiteral("exclusive_caps=1"),
                           QStringLiteral("card_label=Kestrova Virtual Camera")}));
    EXPECT_EQ(m_loopback.started[0].timeoutMs, 10000);

    QStringList found;
    for (const char *card : s.cardsBefore)
        found << QString::fromUtf8(card);
    QStringList expected{
        QStringLiteral("[环境] 应用目录=%1").arg(QDir::toNativeSeparators(QCoreApplication::applicationDirPath())),
        QStringLiteral("[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera"),
        QStringLiteral("[查找] 回环设备=%1").arg(found.isEmpty() ? QStringLiteral("<未找到>") : found.join(QStringLiteral(", ")))};
    for (const char *line : s.log)
        expected << QString::fromUtf8(line);
    EXPECT_EQ(softcamRegistrationLog(), expected);
    for (const char *warning : s.warnings)
        EXPECT_EQ(log.count(QStringLiteral("[虚拟摄像头] ") + QString::fromUtf8(warning)), 1) << warning;
    // Loaded but not under our name is a failed registration, as a registration that shows nothing is.
    const char *verdict = s.success ? "true" : "false";
    EXPECT_TRUE(log.contains(QStringLiteral("[VCAM-REPAIR] 注册结果 registered= %1 verified= %2").arg(verdict, verdict)));

    EXPECT_EQ(settingValue(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered")), s.success ? QStringLiteral("true") : QString());
    EXPECT_EQ(title, s.success ? QStringLiteral("提示") : QStringLiteral("虚拟摄像头修复失败"));
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(s.textStart))) << text.toStdString();
    if (!s.success) {
        EXPECT_TRUE(text.endsWith(QStringLiteral("详细诊断:\n") + expected.join(QLatin1Char('\n')))) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, LoopbackRepairTest,
    ::testing::Values(
        RepairScenario{"PkexecMissing", {}, missing(), nullptr, false, {PREPARE, NO_PKEXEC, UNSEEN, "[结果] 最终判定 success=false"},
                       {NO_PKEXEC}, FAILED_TEXT},
        RepairScenario{"StartRefused",
                       {},
                       ScriptedLoopbackSystem::finished(126, QStringLiteral("Error executing command as another user: Request dismissed")),
                       nullptr,
                       false,
                       {PREPARE, REFUSED, UNSEEN, "[结果] 最终判定 success=false"},
                       {REFUSED},
                       FAILED_TEXT},
        RepairScenario{"ModuleMissing",
                       {},
                       ScriptedLoopbackSystem::finished(
                           1, QStringLiteral("modprobe: FATAL: Module v4l2loopback not found in directory /lib/modules/6.1.0-18-amd64")),
                       nullptr,
                       false,
                       {PREPARE, NO_MODULE, UNSEEN, "[结果] 最终判定 success=false"},
                       {NO_MODULE},
                       FAILED_TEXT},
        RepairScenario{"LoadedAndVisible",
                       {},
                       ScriptedLoopbackSystem::finished(0),
                       kOurs,
                       true,
                       {PREPARE, LOADED, SEEN, "[复核] v4l2loopback 注册复核通过", "[结果] 最终判定 success=true"},
                       {},
                       "虚拟摄像头修复完成, 已重新注册。"},
        // Loaded earlier under another label: modprobe has nothing to do and says so with 0.
        RepairScenario{"LoadedButNotVisible",
                       {"OBS Virtual Camera"},
                       ScriptedLoopbackSystem::finished(0),
                       nullptr,
                       false,
                       {PREPARE, LOADED, UNSEEN, HIDDEN, "[结果] 最终判定 success=false"},
                       {HIDDEN},
                       FAILED_TEXT}),
    [](const ::testing::TestParamInfo<RepairScenario> &info) { return std::string(info.param.name); });

// ---- The switch on the loopback node --------------------------------------------------------------

TEST_F(LoopbackWindow, TheSwitchFeedsOurNodeAndTurnsBackOffWithLinuxAdviceWithoutOne)
{
    startWindow();
    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&text](QMessageBox *box) { text = box->text(); });
    test::MessageCapture log;
    access().onVirtualCameraButtonClicked();
    EXPECT_FALSE(access().get(A::m_virtualCameraOn));
    EXPECT_EQ(log.count(QStringLiteral("[虚拟摄像头] 错误:")), 1);
    EXPECT_EQ(text, QStringLiteral("虚拟摄像头开启失败: 创建 Softcam 虚拟摄像头失败\n\n常见原因:\n  1) v4l2loopback 模块未加载\n  "
                                   "2) 回环设备正被其它程序写入\n\n可在: 设置 -> 修复虚拟摄像头 中加载模块。"));

    FakeLoopbackNode &node = m_kernel->addNode<FakeLoopbackNode>("/dev/video7", kOurs);
    std::atomic<int> writes{0};
    node.onWrite = [&writes](const void *, std::size_t) -> std::optional<long> {
        ++writes;
        return std::nullopt;
    };
    access().onVirtualCameraButtonClicked();
    EXPECT_TRUE(access().get(A::m_virtualCameraOn));
    EXPECT_TRUE(waitUntil([&writes] { return writes >= 5; }, 15000)) << "the processed frames reach the node";
    access().onVirtualCameraButtonClicked();
    EXPECT_EQ(m_kernel->openDescriptors("/dev/video7"), 0);
}

} // namespace
