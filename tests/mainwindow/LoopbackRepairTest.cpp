// The virtual camera's repair and its errors where the virtual camera is the loopback module: the
// window on the simulated camera, the virtual camera on loopback nodes of the scripted kernel and
// pkexec scripted.
#include "SwitchesSupport.h"

#include "app/TranslationManager.h"

#include "platform/PlatformServices.h"
#include "support/FakeKernel.h"
#include "support/FakeLoopbackNode.h"
#include "support/MessageCapture.h"
#include "support/ModalHelper.h"
#include "support/ScriptedLoopbackSystem.h"
#include "support/TestEnvironment.h"
#include "video/SoftcamRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRect>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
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
    // What other programs did with the last of them.
    void (*history)(FakeLoopbackNode &);
    Run answer;
    const char *loadedCard;                // the node the module brings when the load succeeds
    bool success;
    std::vector<const char *> log;         // the registration log after the environment lines
    std::vector<const char *> warnings;    // of those, the lines the diagnostic log carries too
    const char *textStart; // the cause and what to do, in the interface language
    bool startsAfter;      // a switch-on succeeds after the repair (any free loopback node serves)
    FakeLoopbackNode::Module module = FakeLoopbackNode::Module::V0_12_7;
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
#define NO_WRITER "[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复"
#define LOADED_ELSEWHERE "[模块] v4l2loopback 已经加载, 但没有名为 Kestrova Virtual Camera 的回环设备 (常见原因: 别的程序以它自己的参数加载了模块), " \
                         "再加载也不会改变它: 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复"
#define RECLAIMED "[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): 已收回输出"
#define NO_PKEXEC_TEXT "找不到 pkexec, 无法请求管理员权限来加载 v4l2loopback 模块。\n\n解决办法: 安装 pkexec 软件包后再修复:\nsudo apt install pkexec\n或在终端运行:\n" SUDO
#define WRITTEN "[复核] 回环设备 Kestrova Virtual Camera 正被其它程序写入: 关闭那个程序后再开启虚拟摄像头"
#define NO_PERMISSION "[复核] 回环设备 Kestrova Virtual Camera 已存在, 但当前用户无权打开它 (权限不足): " \
                      "把当前用户加入 video 组 (sudo usermod -aG video $USER) 并重新登录后再开启虚拟摄像头"
#define BUSY "[复核] 回环设备 Kestrova Virtual Camera 已存在, 但打开它的程序已达模块允许的数目 (max_openers, 设备忙): " \
             "关闭使用它的程序后再开启虚拟摄像头"
#define LOADED_NOW_TEXT "虚拟摄像头修复完成: 已加载 v4l2loopback 模块, 回环设备 Kestrova Virtual Camera 已就绪。"
#define LOADED_BEFORE_TEXT "虚拟摄像头修复完成: v4l2loopback 模块早已以 Kestrova Virtual Camera 的名称加载, 回环设备已就绪。"
#define NO_PERMISSION_TEXT "回环设备 Kestrova Virtual Camera 已经存在, 但当前用户无权打开它。\n\n解决办法: 把当前用户加入 video 组, " \
                           "重新登录后再开启虚拟摄像头:\nsudo usermod -aG video $USER"
#define BUSY_TEXT "回环设备 Kestrova Virtual Camera 已经存在, 但设备忙: 打开它的程序已达 v4l2loopback 允许的数目 (max_openers)。" \
                  "\n\n解决办法: 关闭正在使用它的程序后再开启虚拟摄像头。"
#define UNLOAD_REMEDY "解决办法: 关闭使用回环设备的程序, 在终端运行下面的命令后再修复:\nsudo modprobe -r v4l2loopback"
#define NO_WRITER_TEXT "回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集: 上一个写入者关闭后, 模块没有收回它的输出。\n\n" UNLOAD_REMEDY

QString detailsOf(QMessageBox *box)
{
    auto *view = box->findChild<QPlainTextEdit *>(QStringLiteral("roundedDetails"));
    return view ? view->toPlainText() : QString();
}

bool hasHan(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
}

// Every command in the box (a line of its text that starts with "sudo ") stands whole on a line
// that cannot wrap, inside the box, selectable, and no wrapping text holds it; each line of the
// details stays one line.
::testing::AssertionResult commandsShownWhole(QMessageBox *box)
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    const QList<QPlainTextEdit *> fields = box->findChildren<QPlainTextEdit *>(QStringLiteral("roundedCommand"));
    for (const QString &line : box->text().split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("sudo ")))
            continue;
        const auto field = std::find_if(fields.begin(), fields.end(), [&](QPlainTextEdit *f) { return f->toPlainText() == line; });
        if (field == fields.end() || !(*field)->isVisible())
            return ::testing::AssertionFailure() << "\"" << line.toStdString() << "\" is not shown on a line of its own";
        if (!(*field)->isReadOnly() || (*field)->lineWrapMode() != QPlainTextEdit::NoWrap)
            return ::testing::AssertionFailure() << "\"" << line.toStdString() << "\" can be edited or wraps";
        const QRect at((*field)->mapTo(box, QPoint(0, 0)), (*field)->size());
        if (!box->rect().contains(at))
            return ::testing::AssertionFailure() << "\"" << line.toStdString() << "\" reaches out of the box";
        for (QLabel *label : box->findChildren<QLabel *>()) {
            if (label->isVisible() && label->text().contains(line))
                return ::testing::AssertionFailure() << "\"" << line.toStdString() << "\" is in a text that wraps";
        }
    }
    if (auto *view = box->findChild<QPlainTextEdit *>(QStringLiteral("roundedDetails"));
        view && view->lineWrapMode() != QPlainTextEdit::NoWrap)
        return ::testing::AssertionFailure() << "the details wrap their lines";
    return ::testing::AssertionSuccess();
}

// A writer that 0.12.7 never took for one (no STREAMON) has come and gone; an opener of ours
// gives the output side back.
void leftWithoutAWriter(FakeLoopbackNode &node)
{
    node.leftWithoutAWriter();
}

// The same, on a node where that does not help: only reloading the module mends it.
void leftWithoutAWriterForGood(FakeLoopbackNode &node)
{
    node.leftWithoutAWriter(false);
}

class LoopbackRepairTest : public LoopbackWindow, public ::testing::WithParamInterface<RepairScenario> {};

TEST_P(LoopbackRepairTest, LoadsTheModuleOnceAndReportsIt)
{
    const RepairScenario &s = GetParam();
    int n = 0;
    FakeLoopbackNode *last = nullptr;
    for (const char *card : s.cardsBefore)
        last = &m_kernel->addNode<FakeLoopbackNode>("/dev/video" + std::to_string(20 + n++), card, s.module);
    // Nodes of the module mean that it is loaded, as the kernel shows it.
    if (last)
        m_kernel->setFile("/sys/module/v4l2loopback/refcnt", std::to_string(n) + "\n");
    if (last && s.history)
        s.history(*last);
    m_loopback.answer = [this, &s](const QString &, const QStringList &) {
        if (s.answer.outcome == Run::Outcome::Finished && s.answer.exitCode == 0 && s.loadedCard)
            m_kernel->addNode<FakeLoopbackNode>("/dev/video30", s.loadedCard);
        return s.answer;
    };
    startWindow();

    QString title;
    QString text;
    QString details;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        details = detailsOf(box);
    });
    test::MessageCapture log;
    access().repairVirtualCamera();

    // One elevated start, with the fixed command and the registration's wait, where the log
    // says it was prepared; none where loading could change nothing.
    const bool asked = std::find(s.log.begin(), s.log.end(), std::string(PREPARE)) != s.log.end();
    ASSERT_EQ(m_loopback.started.size(), asked ? 1u : 0u);
    if (asked) {
        EXPECT_EQ(m_loopback.started[0].program, QStringLiteral("pkexec"));
        EXPECT_EQ(m_loopback.started[0].arguments,
                  (QStringList{QStringLiteral("/sbin/modprobe"), QStringLiteral("v4l2loopback"),
                               QStringLiteral("exclusive_caps=1"), QStringLiteral("card_label=Kestrova Virtual Camera")}));
        EXPECT_EQ(m_loopback.started[0].timeoutMs, 10000);
    }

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
    const bool seen = std::find(s.log.begin(), s.log.end(), std::string(SEEN)) != s.log.end();
    EXPECT_TRUE(log.contains(QStringLiteral("[VCAM-REPAIR] 注册结果 registered= %1 verified= %2")
                                 .arg(QLatin1String(verdict), seen ? QStringLiteral("true") : QStringLiteral("false"))));

    EXPECT_EQ(settingValue(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered")), s.success ? QStringLiteral("true") : QString());
    EXPECT_EQ(title, s.success ? QStringLiteral("提示") : QStringLiteral("虚拟摄像头修复失败"));
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(s.textStart))) << text.toStdString();
    if (!s.success) {
        EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n详细诊断:"))) << text.toStdString();
        EXPECT_EQ(details, expected.join(QLatin1Char('\n'))) << "the details as the log writes them";
    }

    // A successful repair means the switch goes on now; only another free loopback node can
    // carry it after a failed one.
    EXPECT_TRUE(!s.success || s.startsAfter);
    if (!s.startsAfter)
        test::answerMessageBox(QMessageBox::Ok);
    access().onVirtualCameraButtonClicked();
    EXPECT_EQ(access().get(A::m_virtualCameraOn), s.startsAfter);
    if (s.startsAfter)
        access().onVirtualCameraButtonClicked();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, LoopbackRepairTest,
    ::testing::Values(
        RepairScenario{"PkexecMissing", {}, nullptr, missing(), nullptr, false, {PREPARE, NO_PKEXEC, UNSEEN, "[结果] 最终判定 success=false"},
                       {NO_PKEXEC}, NO_PKEXEC_TEXT, false},
        RepairScenario{"StartRefused",
                       {},
                       nullptr,
                       ScriptedLoopbackSystem::finished(126, QStringLiteral("Error executing command as another user: Request dismissed")),
                       nullptr,
                       false,
                       {PREPARE, REFUSED, UNSEEN, "[结果] 最终判定 success=false"},
                       {REFUSED},
                       "管理员密码请求被拒绝或取消。\n\n解决办法: 再次修复, 并在弹出的窗口中输入管理员密码。",
                       false},
        RepairScenario{"ModuleMissing",
                       {},
                       nullptr,
                       ScriptedLoopbackSystem::finished(
                           1, QStringLiteral("modprobe: FATAL: Module v4l2loopback not found in directory /lib/modules/6.1.0-18-amd64")),
                       nullptr,
                       false,
                       {PREPARE, NO_MODULE, UNSEEN, "[结果] 最终判定 success=false"},
                       {NO_MODULE},
                       "没有为当前内核安装 v4l2loopback 模块。\n\n解决办法: 在 Debian/Ubuntu 上安装 v4l2loopback-dkms 软件包和当前内核的头文件后再修复:\n"
                       "sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)",
                       false},
        RepairScenario{"LoadedAndVisible",
                       {},
                       nullptr,
                       ScriptedLoopbackSystem::finished(0),
                       kOurs,
                       true,
                       {PREPARE, LOADED, SEEN, "[复核] v4l2loopback 注册复核通过", "[结果] 最终判定 success=true"},
                       {},
                       LOADED_NOW_TEXT,
                       true},
        // Loaded earlier under another label: modprobe would have nothing to do, so it is not
        // run, and the unload is named.
        RepairScenario{"LoadedButNotVisible",
                       {"OBS Virtual Camera"},
                       nullptr,
                       ScriptedLoopbackSystem::finished(0),
                       nullptr,
                       false,
                       {LOADED_ELSEWHERE, UNSEEN, "[结果] 最终判定 success=false"},
                       {LOADED_ELSEWHERE},
                       "v4l2loopback 早先已以别的参数加载, 没有名为 Kestrova Virtual Camera 的回环设备。\n\n" UNLOAD_REMEDY,
                       true},
        // Loaded now, but under the label an options file of the machine gives it.
        RepairScenario{"LoadedUnderTheLabelOfItsOptions",
                       {},
                       nullptr,
                       ScriptedLoopbackSystem::finished(0),
                       "OBS Virtual Camera",
                       false,
                       {PREPARE, LOADED, UNSEEN, HIDDEN, "[结果] 最终判定 success=false"},
                       {HIDDEN},
                       "v4l2loopback 早先已以别的参数加载, 没有名为 Kestrova Virtual Camera 的回环设备。\n\n" UNLOAD_REMEDY,
                       true},
        // modprobe has nothing to do for the loaded module; the node with our name is mended
        // without an administrator and written by the next switch-on.
        RepairScenario{"LoadedButLeftWithoutAWriter",
                       {kOurs},
                       leftWithoutAWriter,
                       ScriptedLoopbackSystem::finished(0),
                       nullptr,
                       true,
                       {PREPARE, LOADED, SEEN, RECLAIMED, "[复核] v4l2loopback 注册复核通过", "[结果] 最终判定 success=true"},
                       {},
                       LOADED_BEFORE_TEXT,
                       true},
        // ... and where it cannot be mended, the repair fails as the next switch-on would.
        RepairScenario{"LoadedButLeftWithoutAWriterForGood",
                       {kOurs},
                       leftWithoutAWriterForGood,
                       ScriptedLoopbackSystem::finished(0),
                       nullptr,
                       false,
                       {PREPARE, LOADED, SEEN, NO_WRITER, "[结果] 最终判定 success=false"},
                       {NO_WRITER},
                       NO_WRITER_TEXT,
                       false},
        // Our node is there, but this user may not open it, or as many programs have it open as
        // the module allows: said as it is, and no password asked for a load that changes nothing.
        RepairScenario{"OursWithoutPermission",
                       {kOurs},
                       [](FakeLoopbackNode &node) { node.deniedToUser(); },
                       ScriptedLoopbackSystem::finished(0),
                       nullptr,
                       false,
                       {SEEN, NO_PERMISSION, "[结果] 最终判定 success=false"},
                       {NO_PERMISSION},
                       NO_PERMISSION_TEXT,
                       false},
        RepairScenario{"OursWithAllItsOpenersTaken",
                       {kOurs},
                       [](FakeLoopbackNode &node) {
                           node.otherProgramOpens(1);
                           node.otherProgramOpens(2);
                           node.setMaxOpeners(2);
                       },
                       ScriptedLoopbackSystem::finished(0),
                       nullptr,
                       false,
                       {SEEN, BUSY, "[结果] 最终判定 success=false"},
                       {BUSY},
                       BUSY_TEXT,
                       false,
                       FakeLoopbackNode::Module::V0_14},
        // 0.14 offers the output side of a paused writer's node, but a start is refused there.
        RepairScenario{"APausedWriterOn014",
                       {kOurs},
                       [](FakeLoopbackNode &node) {
                           node.otherProgramWrites(true, 640, 480);
                           node.otherProgramPauses();
                       },
                       ScriptedLoopbackSystem::finished(0),
                       nullptr,
                       false,
                       {PREPARE, LOADED, SEEN, WRITTEN, "[结果] 最终判定 success=false"},
                       {WRITTEN},
                       "回环设备 Kestrova Virtual Camera 正被其它程序写入。\n\n解决办法: 关闭正在写入它的程序后再开启虚拟摄像头。",
                       false,
                       FakeLoopbackNode::Module::V0_14}),
    [](const ::testing::TestParamInfo<RepairScenario> &info) { return std::string(info.param.name); });

// ---- The repair's message in each language --------------------------------------------------------

struct LanguageCase {
    const char *language;
    const char *title;
    const char *noWriter; // the cause and what to do when the last writer left the node unusable
    const char *lastDetails; // the details' last two lines
};

void PrintTo(const LanguageCase &c, std::ostream *os) { *os << c.language; }

class RepairLanguageTest : public LoopbackWindow, public ::testing::WithParamInterface<LanguageCase> {};

// The cause and what to do come in the interface language; the details stay as the log has them;
// the box stays inside the window.
TEST_P(RepairLanguageTest, SaysTheCauseInTheInterfaceLanguageInsideTheWindow)
{
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam().language)));
    leftWithoutAWriterForGood(m_kernel->addNode<FakeLoopbackNode>("/dev/video20", kOurs));
    m_loopback.answer = [](const QString &, const QStringList &) { return ScriptedLoopbackSystem::finished(0); };
    MainWindow *window = startWindow();

    QString title;
    QString text;
    QString details;
    QRect box;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *b) {
        title = b->windowTitle();
        text = b->text();
        details = detailsOf(b);
        box = b->frameGeometry();
    });
    access().repairVirtualCamera();
    EXPECT_EQ(title, QString::fromUtf8(GetParam().title));
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(GetParam().noWriter) + QStringLiteral("\n\n"))) << text.toStdString();
    // The log keeps its own words; the details say the same in the interface language.
    EXPECT_TRUE(softcamRegistrationLog().contains(QStringLiteral(NO_WRITER)));
    EXPECT_EQ(details, softcamRegistrationLogShown().join(QLatin1Char('\n')));
    EXPECT_EQ(details.split(QLatin1Char('\n')).size(), softcamRegistrationLog().size());
    EXPECT_TRUE(details.endsWith(QString::fromUtf8(GetParam().lastDetails))) << details.toStdString();
    if (std::string(GetParam().language) == "en") {
        EXPECT_FALSE(hasHan(details)) << details.toStdString();
    } else {
        EXPECT_EQ(details, softcamRegistrationLog().join(QLatin1Char('\n')));
    }
    const QRect inside = window->frameGeometry();
    EXPECT_TRUE(inside.contains(box)) << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height()
                                      << " in window " << inside.x() << "," << inside.y() << " " << inside.width() << "x"
                                      << inside.height();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, RepairLanguageTest,
    ::testing::Values(LanguageCase{"zh", "虚拟摄像头修复失败", NO_WRITER_TEXT, NO_WRITER "\n[结果] 最终判定 success=false"},
                      LanguageCase{"en", "Virtual camera repair failed",
                                   "The loopback device Kestrova Virtual Camera offers neither output nor capture: the module did "
                                   "not take its output back when the last writer closed it.\n\nWhat to do: close the programs "
                                   "using loopback devices, run this command in a terminal, then repair again:\n"
                                   "sudo modprobe -r v4l2loopback",
                                   "[Check] the loopback device Kestrova Virtual Camera offers neither output nor capture (the "
                                   "module did not take its output back when the last writer closed it): close the programs "
                                   "using loopback devices, run sudo modprobe -r v4l2loopback in a terminal, then repair "
                                   "again\n[Result] final verdict success=false"}),
    [](const ::testing::TestParamInfo<LanguageCase> &info) { return std::string(info.param.language); });

// What a successful repair did, and why our node could not be opened, in each language: the
// module loaded now, or found loaded with our label (nothing registered on this system).
struct DoneWordsCase {
    const char *language;
    const char *loadedNow;
    const char *loadedBefore;
    const char *busy;
};

void PrintTo(const DoneWordsCase &c, std::ostream *os) { *os << c.language; }

class RepairWordsTest : public LoopbackWindow, public ::testing::WithParamInterface<DoneWordsCase> {};

TEST_P(RepairWordsTest, SayWhatTheRepairMadeReadyInTheInterfaceLanguage)
{
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam().language)));
    m_loopback.answer = [this](const QString &, const QStringList &) {
        if (!m_kernel->node("/dev/video30"))
            m_kernel->addNode<FakeLoopbackNode>("/dev/video30", kOurs);
        return ScriptedLoopbackSystem::finished(0);
    };
    startWindow();
    QStringList texts;
    const auto repair = [&] {
        test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { texts << box->text(); });
        access().repairVirtualCamera();
    };
    repair();
    repair();
    FakeLoopbackNode *node = dynamic_cast<FakeLoopbackNode *>(m_kernel->node("/dev/video30"));
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->setMaxOpeners(0));
    repair();
    TranslationManager::instance().loadLanguage(QStringLiteral("zh"));

    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0], QString::fromUtf8(GetParam().loadedNow));
    EXPECT_EQ(texts[1], QString::fromUtf8(GetParam().loadedBefore));
    EXPECT_TRUE(texts[2].startsWith(QString::fromUtf8(GetParam().busy))) << texts[2].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, RepairWordsTest,
    ::testing::Values(DoneWordsCase{"zh", LOADED_NOW_TEXT, LOADED_BEFORE_TEXT, BUSY_TEXT},
                      DoneWordsCase{"en",
                                    "The virtual camera has been repaired: the v4l2loopback module was loaded, and the loopback "
                                    "device Kestrova Virtual Camera is ready.",
                                    "The virtual camera has been repaired: the v4l2loopback module was already loaded with the "
                                    "label Kestrova Virtual Camera, and the loopback device is ready.",
                                    "The loopback device Kestrova Virtual Camera exists, but it is busy: as many programs have "
                                    "it open as v4l2loopback allows (max_openers).\n\nWhat to do: close the programs using it, "
                                    "then switch the virtual camera on."}),
    [](const ::testing::TestParamInfo<DoneWordsCase> &info) { return std::string(info.param.language); });

// ---- Every cause that holds, in the order of mending -----------------------------------------------

struct CausesCase {
    const char *name;
    bool moduleInstalled; // for the running kernel, as depmod lists it
    bool pkexecOnPath;
    std::vector<const char *> cards; // loopback nodes of a module loaded earlier, if any
    std::vector<const char *> log;  // the registration log after the environment lines
    const char *text;               // the cause or causes and what mends each
    bool moduleTree = true;         // /lib/modules/<release> is there at all
};

void PrintTo(const CausesCase &c, std::ostream *os) { *os << c.name; }

class RepairCausesTest : public LoopbackWindow, public ::testing::WithParamInterface<CausesCase> {};

#define NOT_INSTALLED "[模块] 当前内核没有安装 v4l2loopback 模块: 请先安装 Debian 软件包 v4l2loopback-dkms 和当前内核的头文件 " \
                      "(sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)), 再加载模块"
#define NOT_INSTALLED_TEXT(gap) "没有为当前内核安装 v4l2loopback 模块。" gap "解决办法: 在 Debian/Ubuntu 上安装 v4l2loopback-dkms 软件包和当前内核的头文件后再修复:\n" \
                           "sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)"
#define NO_PKEXEC_CAUSE(gap) "找不到 pkexec, 无法请求管理员权限来加载 v4l2loopback 模块。" gap "解决办法: 安装 pkexec 软件包后再修复:\n" \
                        "sudo apt install pkexec\n或在终端运行:\n" SUDO
// Where the module is not installed, no load command is offered: it could not work.
#define NO_PKEXEC_UNINSTALLED "[模块] 找不到 pkexec: 请安装 Debian 软件包 pkexec (sudo apt install pkexec)"
#define NO_PKEXEC_UNINSTALLED_CAUSE(gap) "找不到 pkexec, 无法请求管理员权限来加载 v4l2loopback 模块。" gap \
                                         "解决办法: 安装 pkexec 软件包后再修复:\nsudo apt install pkexec"
#define OTHER_LABEL_CAUSE(gap) "v4l2loopback 早先已以别的参数加载, 没有名为 Kestrova Virtual Camera 的回环设备。" gap \
                          UNLOAD_REMEDY

// What can be seen before a password is asked for is said without asking: a module that is not
// installed comes first (its package before any load), then a missing pkexec; the dialog names
// each with its command, whole, inside the window.
TEST_P(RepairCausesTest, NamesEachCauseWithItsCommandWithoutAskingForAPassword)
{
    const CausesCase &c = GetParam();
    m_kernel->setFile("/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    if (c.moduleTree)
        m_kernel->setFile("/lib/modules/6.1.0-18-amd64/modules.dep",
                          std::string("kernel/drivers/media/v4l2-core/videodev.ko: kernel/drivers/media/mc/mc.ko\n")
                              + (c.moduleInstalled ? "updates/dkms/v4l2loopback.ko: kernel/drivers/media/v4l2-core/videodev.ko\n" : ""));
    m_loopback.onSearchPath = [&c](const QString &program) { return program != QStringLiteral("pkexec") || c.pkexecOnPath; };
    // Another program loaded the module with its own options: its nodes carry its labels.
    int n = 0;
    for (const char *card : c.cards)
        m_kernel->addNode<FakeLoopbackNode>("/dev/video" + std::to_string(20 + n++), card);
    if (!c.cards.empty())
        m_kernel->setFile("/sys/module/v4l2loopback/refcnt", "2\n");
    startWindow();
    QString text;
    ::testing::AssertionResult whole = ::testing::AssertionFailure() << "no box";
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        text = box->text();
        whole = textsWhole(box);
    });
    access().repairVirtualCamera();

    EXPECT_TRUE(m_loopback.started.empty()) << "nothing that could work was there to ask a password for";
    QStringList found;
    for (const char *card : c.cards)
        found << QString::fromUtf8(card);
    QStringList expected{
        QStringLiteral("[环境] 应用目录=%1").arg(QDir::toNativeSeparators(QCoreApplication::applicationDirPath())),
        QStringLiteral("[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera"),
        QStringLiteral("[查找] 回环设备=%1").arg(found.isEmpty() ? QStringLiteral("<未找到>") : found.join(QStringLiteral(", ")))};
    for (const char *line : c.log)
        expected << QString::fromUtf8(line);
    EXPECT_EQ(softcamRegistrationLog(), expected);
    EXPECT_EQ(text, QString::fromUtf8(c.text) + QStringLiteral("\n\n详细诊断:"));
    EXPECT_TRUE(whole) << "in a window " << m_window->width() << " px wide";
}

INSTANTIATE_TEST_SUITE_P(
    Machines, RepairCausesTest,
    ::testing::Values(
        CausesCase{"ModuleAndPkexecMissing", false, false, {}, {NOT_INSTALLED, NO_PKEXEC_UNINSTALLED, UNSEEN, "[结果] 最终判定 success=false"},
                   "1) " NOT_INSTALLED_TEXT("\n") "\n\n2) " NO_PKEXEC_UNINSTALLED_CAUSE("\n")},
        CausesCase{"ModuleMissing", false, true, {}, {NOT_INSTALLED, UNSEEN, "[结果] 最终判定 success=false"}, NOT_INSTALLED_TEXT("\n\n")},
        // A kernel without a module tree of its own (a container's, a live system's) has no module
        // to load either.
        CausesCase{"NoModuleTreeAndPkexecMissing", false, false, {}, {NOT_INSTALLED, NO_PKEXEC_UNINSTALLED, UNSEEN, "[结果] 最终判定 success=false"},
                   "1) " NOT_INSTALLED_TEXT("\n") "\n\n2) " NO_PKEXEC_UNINSTALLED_CAUSE("\n"), false},
        CausesCase{"NoModuleTree", false, true, {}, {NOT_INSTALLED, UNSEEN, "[结果] 最终判定 success=false"}, NOT_INSTALLED_TEXT("\n\n"), false},
        CausesCase{"PkexecMissing", true, false, {}, {NO_PKEXEC, UNSEEN, "[结果] 最终判定 success=false"}, NO_PKEXEC_CAUSE("\n\n")},
        // Loading again would change nothing: the unload comes first, then the load it needs.
        CausesCase{"LoadedUnderAnotherLabelAndPkexecMissing", true, false, {"OBS Virtual Camera"},
                   {LOADED_ELSEWHERE, NO_PKEXEC, UNSEEN, "[结果] 最终判定 success=false"},
                   "1) " OTHER_LABEL_CAUSE("\n") "\n\n2) " NO_PKEXEC_CAUSE("\n")},
        // With pkexec there, no password is asked for a load that could change nothing.
        CausesCase{"LoadedUnderAnotherLabel", true, true, {"OBS Virtual Camera", "Droidcam"},
                   {LOADED_ELSEWHERE, UNSEEN, "[结果] 最终判定 success=false"}, OTHER_LABEL_CAUSE("\n\n")}),
    [](const ::testing::TestParamInfo<CausesCase> &info) { return std::string(info.param.name); });

// In English the causes come in the same order, each with its remedy; the commands are the same.
TEST_F(LoopbackWindow, TheCausesOfARepairComeInTheInterfaceLanguageInTheOrderOfMending)
{
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QStringLiteral("en")));
    m_loopback.onSearchPath = [](const QString &program) { return program != QStringLiteral("pkexec"); };
    m_kernel->addNode<FakeLoopbackNode>("/dev/video20", "OBS Virtual Camera");
    m_kernel->setFile("/sys/module/v4l2loopback/refcnt", "1\n");
    startWindow();
    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { text = box->text(); });
    access().repairVirtualCamera();
    TranslationManager::instance().loadLanguage(QStringLiteral("zh"));

    EXPECT_TRUE(m_loopback.started.empty());
    EXPECT_EQ(text, QStringLiteral(
                        "1) v4l2loopback was loaded earlier with other options and has no loopback device named Kestrova "
                        "Virtual Camera.\nWhat to do: close the programs using loopback devices, run this command in a "
                        "terminal, then repair again:\nsudo modprobe -r v4l2loopback\n\n2) pkexec was not found, so "
                        "administrator rights to load the v4l2loopback module cannot be requested.\nWhat to do: install "
                        "the pkexec package and repair again:\nsudo apt install pkexec\nor run in a terminal:\n" SUDO
                        "\n\nDetails:"));
}

// ---- What the repair and the switch say about the module, in each language -------------------------

struct ModuleAdviceCase {
    const char *name;
    bool moduleInstalled; // in the running kernel's module tree; else the kernel has none at all
    bool pkexecOnPath;
    const char *language;
    const char *repairText;  // the repair box's text before its details
    const char *switchText;  // the switch's box after "could not start: <reason>\n\n"
};

void PrintTo(const ModuleAdviceCase &c, std::ostream *os) { *os << c.name << "_" << c.language; }

class ModuleAdviceTest : public LoopbackWindow, public ::testing::WithParamInterface<ModuleAdviceCase> {};

// No loopback node, the module loaded nowhere: the repair names what it needs, and the switch's
// box sends the user to the repair only where the repair can load the module; a load command is
// offered only where the module is installed.
TEST_P(ModuleAdviceTest, TheRepairAndTheSwitchOfferOnlyWhatCanLoadTheModule)
{
    const ModuleAdviceCase &c = GetParam();
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(c.language)));
    m_kernel->setFile("/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    if (c.moduleInstalled)
        m_kernel->setFile("/lib/modules/6.1.0-18-amd64/updates/dkms/v4l2loopback.ko.zst", "");
    m_loopback.onSearchPath = [&c](const QString &program) { return program != QStringLiteral("pkexec") || c.pkexecOnPath; };
    // Where pkexec is there, the administrator's password is refused.
    m_loopback.answer = [](const QString &, const QStringList &) {
        return ScriptedLoopbackSystem::finished(126, QStringLiteral("Error executing command as another user: Request dismissed"));
    };
    startWindow();

    // Each box shows its whole text, and is kept for a look in both languages.
    const QString shots = test::executableDir() + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    const QString name = QStringLiteral("%1_%2.png").arg(QString::fromLatin1(c.name), QString::fromLatin1(c.language));
    ::testing::AssertionResult repairWhole = ::testing::AssertionFailure() << "no box";
    QString repairText;
    QString repairDetails;
    ::testing::AssertionResult repairCommands = ::testing::AssertionFailure() << "no box";
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        repairText = box->text();
        repairWhole = textsWhole(box);
        repairCommands = commandsShownWhole(box);
        repairDetails = detailsOf(box);
        box->grab().save(shots + QStringLiteral("/repair_") + name);
    });
    access().repairVirtualCamera();
    EXPECT_EQ(m_loopback.started.size(), c.moduleInstalled && c.pkexecOnPath ? 1u : 0u);
    EXPECT_TRUE(repairWhole);
    EXPECT_TRUE(repairCommands);
    EXPECT_EQ(repairDetails, softcamRegistrationLogShown().join(QLatin1Char('\n')));

    ::testing::AssertionResult switchWhole = ::testing::AssertionFailure() << "no box";
    QString switchText;
    ::testing::AssertionResult switchCommands = ::testing::AssertionFailure() << "no box";
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        switchText = box->text();
        switchWhole = textsWhole(box);
        switchCommands = commandsShownWhole(box);
        box->grab().save(shots + QStringLiteral("/switch_") + name);
    });
    access().onVirtualCameraButtonClicked();
    ASSERT_TRUE(waitUntil([&switchText] { return !switchText.isEmpty(); }));
    EXPECT_TRUE(switchWhole);
    EXPECT_TRUE(switchCommands);
    EXPECT_FALSE(access().get(A::m_virtualCameraOn));
    TranslationManager::instance().loadLanguage(QStringLiteral("zh"));

    const bool en = std::string(c.language) == "en";
    // The details in the interface language, the module's line among them.
    EXPECT_EQ(hasHan(repairDetails), !en) << repairDetails.toStdString();
    if (!c.moduleInstalled) {
        EXPECT_TRUE(repairDetails.contains(en ? QStringLiteral("[Module] the v4l2loopback module is not installed for the running kernel")
                                              : QStringLiteral("[模块] 当前内核没有安装 v4l2loopback 模块")))
            << repairDetails.toStdString();
    }
    EXPECT_EQ(repairText, QString::fromUtf8(c.repairText) + (en ? QStringLiteral("\n\nDetails:") : QStringLiteral("\n\n详细诊断:")));
    EXPECT_EQ(switchText, (en ? QStringLiteral("Could not start the virtual camera: Failed to create the Softcam virtual camera\n\n")
                              : QStringLiteral("虚拟摄像头开启失败: 创建 Softcam 虚拟摄像头失败\n\n"))
                              + QString::fromUtf8(c.switchText));
    for (const QString &text : {repairText, switchText})
        EXPECT_TRUE(c.moduleInstalled || !text.contains(QStringLiteral("modprobe"))) << text.toStdString();
}

#define EN_NOT_INSTALLED(gap) "The v4l2loopback module is not installed for the running kernel." gap "What to do: on Debian or " \
                              "Ubuntu, install the v4l2loopback-dkms package with the running kernel's headers, then repair " \
                              "again:\nsudo apt install v4l2loopback-dkms linux-headers-$(uname -r)"
#define EN_NO_PKEXEC(gap) "pkexec was not found, so administrator rights to load the v4l2loopback module cannot be requested." gap
#define EN_REFUSED "The administrator password request was refused or cancelled.\n\nWhat to do: repair again and enter the " \
                   "administrator password in the window that opens."
#define ZH_REFUSED "管理员密码请求被拒绝或取消。\n\n解决办法: 再次修复, 并在弹出的窗口中输入管理员密码。"
#define ZH_SWITCH_TO_REPAIR "常见原因:\n  1) v4l2loopback 模块未加载\n  2) 回环设备正被其它程序写入\n\n可在: 设置 -> 修复虚拟摄像头 中加载模块。"
#define EN_SWITCH_TO_REPAIR "Common causes:\n  1) the v4l2loopback module is not loaded\n  2) another program is writing to the " \
                            "loopback device\n\nYou can load the module in Settings -> Repair virtual camera."

INSTANTIATE_TEST_SUITE_P(
    Machines, ModuleAdviceTest,
    ::testing::Values(
        ModuleAdviceCase{"Absent", false, true, "zh", NOT_INSTALLED_TEXT("\n\n"), NOT_INSTALLED_TEXT("\n\n")},
        ModuleAdviceCase{"AbsentWithoutPkexec", false, false, "zh",
                         "1) " NOT_INSTALLED_TEXT("\n") "\n\n2) " NO_PKEXEC_UNINSTALLED_CAUSE("\n"),
                         "1) " NOT_INSTALLED_TEXT("\n") "\n\n2) " NO_PKEXEC_UNINSTALLED_CAUSE("\n")},
        ModuleAdviceCase{"Present", true, true, "zh", ZH_REFUSED, ZH_SWITCH_TO_REPAIR},
        ModuleAdviceCase{"PresentWithoutPkexec", true, false, "zh", NO_PKEXEC_CAUSE("\n\n"), NO_PKEXEC_CAUSE("\n\n")},
        ModuleAdviceCase{"Absent", false, true, "en", EN_NOT_INSTALLED("\n\n"), EN_NOT_INSTALLED("\n\n")},
        ModuleAdviceCase{"AbsentWithoutPkexec", false, false, "en",
                         "1) " EN_NOT_INSTALLED("\n") "\n\n2) " EN_NO_PKEXEC("\n") "What to do: install the pkexec package and repair again:\nsudo apt install pkexec",
                         "1) " EN_NOT_INSTALLED("\n") "\n\n2) " EN_NO_PKEXEC("\n") "What to do: install the pkexec package and repair again:\nsudo apt install pkexec"},
        ModuleAdviceCase{"Present", true, true, "en", EN_REFUSED, EN_SWITCH_TO_REPAIR},
        ModuleAdviceCase{"PresentWithoutPkexec", true, false, "en",
                         EN_NO_PKEXEC("\n\n") "What to do: install the pkexec package and repair again:\nsudo apt install pkexec\nor run in a terminal:\n" SUDO,
                         EN_NO_PKEXEC("\n\n") "What to do: install the pkexec package and repair again:\nsudo apt install pkexec\nor run in a terminal:\n" SUDO}),
    [](const ::testing::TestParamInfo<ModuleAdviceCase> &info) { return std::string(info.param.name) + "_" + info.param.language; });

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
    ASSERT_TRUE(waitUntil([&text] { return !text.isEmpty(); }));
    EXPECT_EQ(text, QStringLiteral("虚拟摄像头开启失败: 创建 Softcam 虚拟摄像头失败\n\n常见原因:\n  1) v4l2loopback 模块未加载\n  "
                                   "2) 回环设备正被其它程序写入\n\n可在: 设置 -> 修复虚拟摄像头 中加载模块。"));

    FakeLoopbackNode &node = m_kernel->addNode<FakeLoopbackNode>("/dev/video7", kOurs);
    std::atomic<int> writes{0};
    node.onWrite = [&writes](const void *, std::size_t) -> std::optional<long> {
        ++writes;
        return std::nullopt;
    };
    // On, off, on, off, on, off: the module (0.12.7, exclusive caps) takes the node back each time.
    for (int round = 1; round <= 3; ++round) {
        const int before = writes;
        access().onVirtualCameraButtonClicked();
        EXPECT_TRUE(access().get(A::m_virtualCameraOn)) << "start " << round;
        EXPECT_TRUE(waitUntil([&writes, before] { return writes >= before + 5; }, 15000))
            << "the processed frames reach the node, start " << round;
        access().onVirtualCameraButtonClicked();
        EXPECT_EQ(m_kernel->openDescriptors("/dev/video7"), 0);
        EXPECT_TRUE(node.currentCaps() & V4L2_CAP_VIDEO_OUTPUT) << "after stop " << round;
    }
}

// A video call reads the virtual camera, or keeps it open without reading, while the user switches
// it off and on again (0.12.7 with exclusive caps, as the repair loads it): the driver keeps the
// format fixed for the call and gives the output side back, and the switch goes on again.
TEST_F(LoopbackWindow, TheSwitchGoesOnAgainWhileACallKeepsTheNode)
{
    startWindow();
    FakeLoopbackNode &node = m_kernel->addNode<FakeLoopbackNode>("/dev/video7", kOurs);
    std::atomic<int> writes{0};
    node.onWrite = [&writes](const void *, std::size_t) -> std::optional<long> {
        ++writes;
        return std::nullopt;
    };
    test::MessageCapture log;
    access().onVirtualCameraButtonClicked();
    ASSERT_TRUE(access().get(A::m_virtualCameraOn));
    ASSERT_TRUE(waitUntil([&writes] { return writes >= 1; }, 15000));
    QString refusal;
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "the call reads" : "the call holds the node open");
        if (reads)
            ASSERT_EQ(node.otherProgramReads(1), 0);
        else
            node.otherProgramOpens(2);
        access().onVirtualCameraButtonClicked();
        EXPECT_FALSE(access().get(A::m_virtualCameraOn));
        const int before = writes;
        // A refusal would come as a warning box; it must not.
        test::answerMessageBox(QMessageBox::Ok, [&refusal](QMessageBox *box) { refusal = box->text(); }, 2000);
        access().onVirtualCameraButtonClicked();
        ASSERT_TRUE(access().get(A::m_virtualCameraOn)) << refusal.toStdString();
        EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        EXPECT_TRUE(waitUntil([&writes, before] { return writes >= before + 3; }, 15000));
        if (reads)
            node.otherProgramCloses(1);
    }
    EXPECT_EQ(log.count(QStringLiteral("[虚拟摄像头] 错误:")), 0);
    access().onVirtualCameraButtonClicked();
    node.otherProgramCloses(2);
}

// The repair, with a call reading after our stop, finds the node as the switch does, and the
// switch goes on after it.
TEST_F(LoopbackWindow, TheRepairSucceedsWhileACallReads)
{
    startWindow();
    FakeLoopbackNode &node = m_kernel->addNode<FakeLoopbackNode>("/dev/video7", kOurs);
    std::atomic<int> writes{0};
    node.onWrite = [&writes](const void *, std::size_t) -> std::optional<long> {
        ++writes;
        return std::nullopt;
    };
    access().onVirtualCameraButtonClicked();
    ASSERT_TRUE(access().get(A::m_virtualCameraOn));
    ASSERT_TRUE(waitUntil([&writes] { return writes >= 1; }, 15000));
    ASSERT_EQ(node.otherProgramReads(1), 0);

    m_loopback.answer = [](const QString &, const QStringList &) { return ScriptedLoopbackSystem::finished(0); };
    QString title;
    QString said;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        title = box->windowTitle();
        said = box->text();
    });
    access().repairVirtualCamera();
    EXPECT_EQ(title.toStdString() + "|" + said.toStdString(), std::string("提示|") + LOADED_BEFORE_TEXT)
        << softcamRegistrationLog().join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(access().get(A::m_virtualCameraOn)) << "the repair stops it first";
    ASSERT_TRUE(title == QStringLiteral("提示")) << "a refused switch-on would wait on its box";
    const int before = writes;
    access().onVirtualCameraButtonClicked();
    ASSERT_TRUE(access().get(A::m_virtualCameraOn));
    EXPECT_TRUE(waitUntil([&writes, before] { return writes >= before + 3; }, 15000));
    access().onVirtualCameraButtonClicked();
    node.otherProgramCloses(1);
}

// A write the module refuses while the camera runs (0.13 answers a second writer with EINVAL) is
// said once, in a dialog with the driver's answer, and not taken for another program's writing.
TEST_F(LoopbackWindow, RefusedPicturesAreSaidOnceWithTheDriversAnswer)
{
    FakeLoopbackNode &node = m_kernel->addNode<FakeLoopbackNode>("/dev/video7", kOurs, FakeLoopbackNode::Module::V0_13_2, true);
    std::atomic<int> writes{0};
    node.onWrite = [&writes](const void *, std::size_t) -> std::optional<long> {
        ++writes;
        return -EINVAL;
    };
    startWindow();
    QString text;
    test::answerMessageBox(QMessageBox::Ok, [&text](QMessageBox *box) { text = box->text(); }, 20000);
    test::MessageCapture log;
    access().onVirtualCameraButtonClicked();
    EXPECT_TRUE(access().get(A::m_virtualCameraOn));
    ASSERT_TRUE(waitUntil([&text] { return !text.isEmpty(); }, 20000));
    EXPECT_TRUE(text.contains(QStringLiteral("写入回环设备 /dev/video7 失败: ") + QString::fromLocal8Bit(std::strerror(EINVAL))))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("正被其它程序写入")));
    const int seen = writes;
    EXPECT_TRUE(waitUntil([&writes, seen] { return writes >= seen + 5; }, 15000)) << "the pictures are still offered";
    EXPECT_EQ(log.count(QStringLiteral("[虚拟摄像头] 画面无法送出:")), 1);
    access().onVirtualCameraButtonClicked();
    EXPECT_FALSE(access().get(A::m_virtualCameraOn));
}

} // namespace
