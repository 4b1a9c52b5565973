// Registration of the virtual camera on the rig's scripted system: the log the user reads, the
// diagnostic lines, the verdict and every regsvr32 start.

#include "platform/PlatformServices.h"
#include "platform/SoftcamSystem.h"
#include "platform/sim/SimRig.h"
#include "platform/sim/SimSoftcamSystem.h"
#include "support/MessageCapture.h"
#include "support/QtPrinters.h"
#include "video/SoftcamRegistration.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace platform;
using namespace platform::sim;

namespace {

// Milliseconds that each wait for a started regsvr32 is expected to be given; the timeout line in
// the log words it as 10s.
constexpr quint32 kWait = 10000;

// Makes the missing parent folders too, so a test can name a deep path straight away. A failed
// ASSERT leaves only this helper, not the calling test, which goes on with the failure recorded.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MZ");
}

// Gives each test an empty application folder of its own and a fresh rig, installed as both the
// platform services and the softcam system. The free functions under test, such as registerSoftcam
// and findSoftcamDll, take neither as an argument and so reach the rig through what is installed
// here.
class RegistrationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_app = m_dir.path() + QStringLiteral("/app");
        QDir().mkpath(m_app);
        m_rig = SimRig::create();
        m_services.emplace(m_rig->services());
        m_softcam = m_rig->softcam();
        m_softcam->setApplicationDir(m_app);
        m_installed.emplace(m_softcam.get());
        // The log is shared by the whole process, so lines from an earlier test would otherwise
        // turn up in this one's exact comparison.
        clearSoftcamRegistrationLog();
    }

    // Together with x32() the first place the lookup tries, ahead of the plain x64 and x32 folders
    // and of the application folder itself.
    QString x64() const { return m_app + QStringLiteral("/softcam/x64/softcam.dll"); }
    QString x32() const { return m_app + QStringLiteral("/softcam/x32/softcam.dll"); }

    // The order of these members matters, since they are destroyed from the last to the first. The
    // two scope guards go before the objects they refer to: m_installed was given a bare pointer
    // taken from m_softcam, which therefore has to outlive it.
    QTemporaryDir m_dir;
    QString m_app;
    std::shared_ptr<SimRig> m_rig;
    // Optional because the guard needs the rig, which exists only once SetUp has run.
    std::optional<ScopedServices> m_services;
    std::shared_ptr<SimSoftcamSystem> m_softcam;
    std::optional<ScopedSoftcamSystem> m_installed;
};

// ---- The whole registration -------------------------------------------------------------------

// What a scenario expects; %A stands for the application folder, %6 and %3 for the two DLL paths.
struct Scenario {
    const char *name;
    // Whether the file is put at x64() before the run; hasX32 does the same for x32().
    bool hasX64;
    bool hasX32;
    // Adjusts the simulated system before the run. An empty function leaves the defaults: regsvr32
    // exits with 0, and the camera shows up once the one in System32 has succeeded.
    std::function<void(SimSoftcamSystem &)> script;
    bool verdict;
    // The complete user log in order; one line more or less fails the test.
    std::vector<const char *> log;
    std::vector<const char *> warnings; // also in the log, after the tag in the diagnostic log
    std::vector<const char *> starts;   // "program|parameters"
    // The timeout of each wait in order. It stays empty when the process did not start or came
    // without a handle, although a failed start still counts in starts.
    std::vector<quint32> waits;
    std::vector<const char *> debugs = {}; // diagnostic-only lines that must appear
    const char *x64Argument = nullptr;     // a path handed to registerSoftcam instead of the lookup
};

// GoogleTest finds this by argument lookup and prints the name on a failure, in place of the raw
// bytes of the struct.
void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

// The ENV macros expand to several list elements, not to one string, so they only fit inside a
// braced list.
#define ENV_BOTH "[环境] 应用目录=%A", "[环境] 当前 EXE 架构=x64", "[查找] x64 dll=%6", "[查找] x32 dll=%3"
#define ENV_X32 "[环境] 应用目录=%A", "[环境] 当前 EXE 架构=x64", "[查找] x64 dll=<未找到>", "[查找] x32 dll=%3", \
                "[查找] 当前可执行目录及已知系统路径下都没找到 x64 softcam.dll"
// Does not include the line about the missing x32 DLL. The x64 DLL is registered before the x32
// one is dealt with, so NO32 comes after the x64 result; ENV_X32 can carry its own missing line
// because nothing runs before it.
#define ENV_X64 "[环境] 应用目录=%A", "[环境] 当前 EXE 架构=x64", "[查找] x64 dll=%6", "[查找] x32 dll=<未找到>"
// On 64-bit Windows System32 holds the 64-bit regsvr32 and SysWOW64 the 32-bit one, so each DLL
// has to go to the tool of its own architecture. The quotes keep a path with spaces together as
// one parameter.
#define REG64_START "C:/Windows/System32/regsvr32.exe|/s \"%6\""
#define REG32_START "C:/Windows/SysWOW64/regsvr32.exe|/s \"%3\""
#define PREP64 "[x64-注册] 准备调用 regsvr32, dll=%6"
#define PREP32 "[x32-注册] 准备调用 regsvr32, dll=%3"
#define OK64 "[x64-注册] regsvr32 退出码 0 (成功), dll=%6"
#define OK32 "[x32-注册] regsvr32 退出码 0 (成功), dll=%3"
#define NO32 "[查找] 当前可执行目录及已知系统路径下都没找到 x32 softcam.dll"
#define SEEN "[复核] DirectShow 设备枚举中是否可见 Softcam: 是"
#define UNSEEN "[复核] DirectShow 设备枚举中是否可见 Softcam: 否"
#define NO_X64_CHECK "[复核] 未提供当前架构 x64 的 DLL, 跳过设备枚举复核"
#define PASSED "[复核] x64 注册复核通过"
#define BLOCKED "[复核] x64 regsvr32 报告成功, 但设备枚举中没出现 Softcam (常见原因: 安全软件 / HVCI / Smart App Control 拦截 COM 注册)"
#define TRUE_LINE "[结果] 最终判定 success=true"
#define FALSE_LINE "[结果] 最终判定 success=false"

// The process starts and ends with this code, so a wait is recorded; startFails stands for a
// process that was never created, and there no wait follows.
SimRegsvr32Script exitWith(quint32 code)
{
    SimRegsvr32Script s;
    s.exitCode = code;
    return s;
}

SimRegsvr32Script startFails(quint32 error)
{
    SimRegsvr32Script s;
    s.startError = error;
    return s;
}

// WithParamInterface adds only the parameter, because the fixture already brings in
// ::testing::Test and TestWithParam would bring it in a second time.
class RegisterScenarioTest : public RegistrationFixture, public ::testing::WithParamInterface<Scenario> {
protected:
    // The scenarios are built before any temporary folder exists, so their texts carry
    // placeholders that are filled in here. %6 follows x64Argument when one is given: in
    // GivenPathMissing it becomes /nowhere/softcam.dll and not the path below the application
    // folder.
    QString expand(const char *text) const
    {
        return QString::fromUtf8(text)
            .replace(QStringLiteral("%A"), QDir::toNativeSeparators(m_app))
            .replace(QStringLiteral("%6"), QDir::toNativeSeparators(GetParam().x64Argument ? QString::fromUtf8(GetParam().x64Argument) : x64()))
            .replace(QStringLiteral("%3"), QDir::toNativeSeparators(x32()));
    }
    QStringList expand(const std::vector<const char *> &texts) const
    {
        QStringList out;
        for (const char *t : texts)
            out << expand(t);
        return out;
    }
};

TEST_P(RegisterScenarioTest, LogVerdictAndStarts)
{
    const Scenario &s = GetParam();
    if (s.hasX64)
        touch(x64());
    if (s.hasX32)
        touch(x32());
    // Calling an empty std::function would throw, and several scenarios leave it empty.
    if (s.script)
        s.script(*m_softcam);
    // Registration has to begin with an emptied log. If this line survived, the comparison with
    // s.log would fail.
    appendSoftcamRegistrationLog(QStringLiteral("left over from before"));
    test::MessageCapture messages;

    // An empty argument means that the DLL is looked up. The x32 path is looked up in every
    // scenario.
    const bool verdict = registerSoftcam(s.x64Argument ? QString::fromUtf8(s.x64Argument) : QString(), QString());

    EXPECT_EQ(verdict, s.verdict);
    EXPECT_EQ(softcamRegistrationLog(), expand(s.log));
    QStringList warnings;
    // The same sentence stands bare in the user log and with the tag in the diagnostic log, so the
    // scenarios list it once without the tag.
    for (const QString &w : expand(s.warnings))
        warnings << QStringLiteral("[虚拟摄像头] ") + w;
    EXPECT_EQ(messages.texts(QtWarningMsg), warnings);
    const QStringList debugs = messages.texts(QtDebugMsg);
    // Only looked for, not compared as a whole, so other debug lines may come and go without
    // breaking the scenarios.
    for (const QString &d : expand(s.debugs))
        EXPECT_TRUE(debugs.contains(d)) << d.toStdString() << "\nin\n" << debugs.join('\n').toStdString();
    QStringList starts;
    for (const SimShellStart &start : m_softcam->shellStarts()) {
        // The runas verb is what makes Windows ask for elevation, which regsvr32 needs to write
        // machine-wide entries; the window stays hidden.
        EXPECT_EQ(start.verb, QStringLiteral("runas"));
        EXPECT_EQ(start.showCommand, SoftcamSystem::kShowHidden);
        starts << start.file + QLatin1Char('|') + start.parameters;
    }
    // Order counts here as well: with both DLLs present the x64 run comes first.
    EXPECT_EQ(starts, expand(s.starts));
    EXPECT_EQ(m_softcam->waitTimeouts(), s.waits);
    EXPECT_EQ(m_softcam->openProcesses(), 0) << "every process handle is closed";
    // Each COM initialisation made during the run has been undone, on the failing paths too.
    EXPECT_EQ(m_rig->apartment().outstanding(), 0);
}

// The verdict depends on which DLLs exist. With an x64 DLL, success takes both a good x64 run and
// a visible camera: a good run that stays unseen gives BLOCKED and false, and a failed x32 run
// changes nothing. With only an x32 DLL its exit code decides alone, and visibility is merely
// logged. A system folder length of 0 or 260 ends that architecture before any start, so starts
// and waits stay empty.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, RegisterScenarioTest,
    ::testing::Values(
        Scenario{"NoDll", false, false, {}, false,
                 {"[环境] 应用目录=%A", "[环境] 当前 EXE 架构=x64", "[查找] x64 dll=<未找到>", "[查找] x32 dll=<未找到>",
                  "[查找] 当前可执行目录及已知系统路径下都没找到 x64 softcam.dll", NO32,
                  "[结果] 没找到任何可注册的 softcam.dll, 无法继续"},
                 {"[结果] 没找到任何可注册的 softcam.dll, 无法继续"}, {}, {}},
        Scenario{"X32OnlySucceedsUnseen", false, true, {}, true,
                 {ENV_X32, PREP32, OK32, UNSEEN, NO_X64_CHECK, TRUE_LINE}, {}, {REG32_START}, {kWait},
                 {"[虚拟摄像头] 尝试注册 x32 过滤器: \"%3\"", "[虚拟摄像头] x32 regsvr32 返回: true"}},
        Scenario{"X32OnlySucceedsSeen", false, true, [](SimSoftcamSystem &s) { s.setCatalogue(SimCatalogue::Shown); }, true,
                 {ENV_X32, PREP32, OK32, SEEN, NO_X64_CHECK, TRUE_LINE}, {}, {REG32_START}, {kWait}},
        Scenario{"X32OnlyFailsSeen", false, true,
                 [](SimSoftcamSystem &s) {
                     // The flag true picks the x32 run, false the x64 one. A camera that is
                     // visible anyway must not turn the failed run into a success.
                     s.setRegsvr32Script(true, exitWith(4));
                     s.setCatalogue(SimCatalogue::Shown);
                 },
                 false,
                 {ENV_X32, PREP32,
                  "[x32-注册] regsvr32 执行失败 exit=4 (DllRegisterServer 返回失败 (依赖缺失 / 权限不足 / 被拦截)), dll=%3", SEEN,
                  NO_X64_CHECK, FALSE_LINE},
                 {"[x32-注册] regsvr32 执行失败 exit=4 (DllRegisterServer 返回失败 (依赖缺失 / 权限不足 / 被拦截)), dll=%3"},
                 {REG32_START}, {kWait}},
        Scenario{"X32OnlyFailsUnseen", false, true, [](SimSoftcamSystem &s) { s.setRegsvr32Script(true, exitWith(4)); }, false,
                 {ENV_X32, PREP32,
                  "[x32-注册] regsvr32 执行失败 exit=4 (DllRegisterServer 返回失败 (依赖缺失 / 权限不足 / 被拦截)), dll=%3", UNSEEN,
                  NO_X64_CHECK, FALSE_LINE},
                 {"[x32-注册] regsvr32 执行失败 exit=4 (DllRegisterServer 返回失败 (依赖缺失 / 权限不足 / 被拦截)), dll=%3"},
                 {REG32_START}, {kWait}},
        Scenario{"X64SucceedsSeen", true, true, {}, true, {ENV_BOTH, PREP64, OK64, PREP32, OK32, SEEN, PASSED, TRUE_LINE}, {},
                 {REG64_START, REG32_START}, {kWait, kWait},
                 {"[虚拟摄像头] 尝试注册 x64 过滤器: \"%6\"", "[虚拟摄像头] x64 regsvr32 返回: true",
                  "[虚拟摄像头] x64 注册已复核通过(设备枚举中可见 Softcam)", "[FriendlyName]:  \"Kestrova Virtual Camera\""}},
        // The 32-bit result does not count while a 64-bit build exists.
        Scenario{"X64SucceedsSeenX32Fails", true, true, [](SimSoftcamSystem &s) { s.setRegsvr32Script(true, exitWith(5)); }, true,
                 {ENV_BOTH, PREP64, OK64, PREP32, "[x32-注册] regsvr32 执行失败 exit=5 (OleInitialize 失败 (COM 子系统异常)), dll=%3",
                  SEEN, PASSED, TRUE_LINE},
                 {"[x32-注册] regsvr32 执行失败 exit=5 (OleInitialize 失败 (COM 子系统异常)), dll=%3"},
                 {REG64_START, REG32_START}, {kWait, kWait}},
        Scenario{"X64SucceedsButSecuritySoftwareHidesIt", true, true,
                 [](SimSoftcamSystem &s) { s.setCatalogue(SimCatalogue::Hidden); }, false,
                 {ENV_BOTH, PREP64, OK64, PREP32, OK32, UNSEEN, BLOCKED, FALSE_LINE}, {BLOCKED}, {REG64_START, REG32_START},
                 {kWait, kWait}},
        Scenario{"X64FailsButIsSeen", true, false,
                 [](SimSoftcamSystem &s) {
                     // The reverse of the hidden case: the camera is seen although regsvr32
                     // failed, for instance when it was there already. The log then holds PASSED
                     // for the visibility check and still ends with false, because both conditions
                     // have to hold.
                     s.setRegsvr32Script(false, exitWith(4));
                     s.setCatalogue(SimCatalogue::Shown);
                 },
                 false,
                 {ENV_X64, PREP64,
                  "[x64-注册] regsvr32 执行失败 exit=4 (DllRegisterServer 返回失败 (依赖缺失 / 权限不足 / 被拦截)), dll=%6", NO32, SEEN,
                  PASSED, FALSE_LINE},
                 {"[x64-注册] regsvr32 执行失败 exit=4 (DllRegisterServer 返回失败 (依赖缺失 / 权限不足 / 被拦截)), dll=%6"},
                 {REG64_START}, {kWait}},
        Scenario{"Exit3", true, false, [](SimSoftcamSystem &s) { s.setRegsvr32Script(false, exitWith(3)); }, false,
                 {ENV_X64, PREP64, "[x64-注册] regsvr32 执行失败 exit=3 (DLL 缺少 DllRegisterServer 导出 (DLL 损坏或被裁剪)), dll=%6", NO32,
                  UNSEEN, FALSE_LINE},
                 {"[x64-注册] regsvr32 执行失败 exit=3 (DLL 缺少 DllRegisterServer 导出 (DLL 损坏或被裁剪)), dll=%6"}, {REG64_START},
                 {kWait}},
        Scenario{"Exit5", true, false, [](SimSoftcamSystem &s) { s.setRegsvr32Script(false, exitWith(5)); }, false,
                 {ENV_X64, PREP64, "[x64-注册] regsvr32 执行失败 exit=5 (OleInitialize 失败 (COM 子系统异常)), dll=%6", NO32, UNSEEN,
                  FALSE_LINE},
                 {"[x64-注册] regsvr32 执行失败 exit=5 (OleInitialize 失败 (COM 子系统异常)), dll=%6"}, {REG64_START}, {kWait}},
        Scenario{"Exit7", true, false, [](SimSoftcamSystem &s) { s.setRegsvr32Script(false, exitWith(7)); }, false,
                 {ENV_X64, PREP64, "[x64-注册] regsvr32 执行失败 exit=7 (regsvr32 退出码异常), dll=%6", NO32, UNSEEN, FALSE_LINE},
                 {"[x64-注册] regsvr32 执行失败 exit=7 (regsvr32 退出码异常), dll=%6"}, {REG64_START}, {kWait}},
        Scenario{"ElevationRefused", true, false, [](SimSoftcamSystem &s) { s.setRegsvr32Script(false, startFails(1223)); }, false,
                 {ENV_X64, PREP64, "[x64-注册] 用户取消 UAC 提权 (ERROR_CANCELLED, 1223), dll=%6", NO32, UNSEEN, FALSE_LINE},
                 {"[x64-注册] 用户取消 UAC 提权 (ERROR_CANCELLED, 1223), dll=%6"}, {REG64_START}, {}},
        Scenario{"AccessDenied", true, false, [](SimSoftcamSystem &s) { s.setRegsvr32Script(false, startFails(5)); }, false,
                 {ENV_X64, PREP64, "[x64-注册] 访问被拒绝 (ERROR_ACCESS_DENIED, 5), 可能被组策略 / 安全软件拦截, dll=%6", NO32, UNSEEN,
                  FALSE_LINE},
                 {"[x64-注册] 访问被拒绝 (ERROR_ACCESS_DENIED, 5), 可能被组策略 / 安全软件拦截, dll=%6"}, {REG64_START}, {}},
        Scenario{"ToolMissing", true, false, [](SimSoftcamSystem &s) { s.setRegsvr32Script(false, startFails(2)); }, false,
                 {ENV_X64, PREP64, "[x64-注册] regsvr32 不存在 (ERROR_FILE_NOT_FOUND, 2), 系统目录异常, dll=%6", NO32, UNSEEN, FALSE_LINE},
                 {"[x64-注册] regsvr32 不存在 (ERROR_FILE_NOT_FOUND, 2), 系统目录异常, dll=%6"}, {REG64_START}, {}},
        Scenario{"OtherStartError", true, false, [](SimSoftcamSystem &s) { s.setRegsvr32Script(false, startFails(1155)); }, false,
                 {ENV_X64, PREP64, "[x64-注册] 启动 regsvr32 失败 LastError=1155, dll=%6", NO32, UNSEEN, FALSE_LINE},
                 {"[x64-注册] 启动 regsvr32 失败 LastError=1155, dll=%6"}, {REG64_START}, {}},
        Scenario{"Hangs", true, false,
                 [](SimSoftcamSystem &s) {
                     // The process starts but does not end, so the full wait is recorded and the
                     // run counts as failed. The handle still has to be closed, which the count of
                     // open processes in the test checks.
                     SimRegsvr32Script hang;
                     hang.hang = true;
                     s.setRegsvr32Script(false, hang);
                 },
                 false,
                 {ENV_X64, PREP64, "[x64-注册] 等待 regsvr32 超时 (>10s), 进程未退出, dll=%6", NO32, UNSEEN, FALSE_LINE},
                 {"[x64-注册] 等待 regsvr32 超时 (>10s), 进程未退出, dll=%6"}, {REG64_START}, {kWait}},
        // Without a handle there is nothing to wait on: counted as success.
        Scenario{"NoProcessHandle", true, false,
                 [](SimSoftcamSystem &s) {
                     // The start succeeds but gives no handle, so waits stays empty and the log
                     // shows exit code 0 without any code having been read.
                     SimRegsvr32Script noHandle;
                     noHandle.noHandle = true;
                     s.setRegsvr32Script(false, noHandle);
                 },
                 true, {ENV_X64, PREP64, OK64, NO32, SEEN, PASSED, TRUE_LINE}, {}, {REG64_START}, {}},
        Scenario{"FolderLengthZero", true, true, [](SimSoftcamSystem &s) { s.failFolders(0, 5); }, false,
                 {ENV_BOTH, "[x64-注册] 获取 regsvr32 系统目录失败, n=0 LastError=5",
                  "[x32-注册] 获取 regsvr32 系统目录失败, n=0 LastError=5", UNSEEN, FALSE_LINE},
                 {"[x64-注册] 获取 regsvr32 系统目录失败, n=0 LastError=5", "[x32-注册] 获取 regsvr32 系统目录失败, n=0 LastError=5"},
                 {}, {}},
        Scenario{"FolderLengthTooLong", true, false, [](SimSoftcamSystem &s) { s.failFolders(260, 122); }, false,
                 {ENV_X64, "[x64-注册] 获取 regsvr32 系统目录失败, n=260 LastError=122", NO32, UNSEEN, FALSE_LINE},
                 {"[x64-注册] 获取 regsvr32 系统目录失败, n=260 LastError=122"}, {}, {}},
        // The rig counts what System32's regsvr32 registered as the system's own architecture.
        Scenario{"NoWow64FolderUsesTheSystemFolder", false, true, [](SimSoftcamSystem &s) { s.removeWow64Folder(); }, true,
                 {ENV_X32, PREP32, OK32, SEEN, NO_X64_CHECK, TRUE_LINE}, {},
                 {"C:/Windows/System32/regsvr32.exe|/s \"%3\""}, {kWait}},
        Scenario{"GivenPathMissing", false, false, {}, false,
                 {"[环境] 应用目录=%A", "[环境] 当前 EXE 架构=x64", "[查找] x64 dll=%6", "[查找] x32 dll=<未找到>",
                  "[查找] x64 DLL 路径解析到了但文件不存在: %6", NO32, "[结果] 没找到任何可注册的 softcam.dll, 无法继续"},
                 {"[查找] x64 DLL 路径解析到了但文件不存在: %6", "[结果] 没找到任何可注册的 softcam.dll, 无法继续"}, {}, {}, {},
                 "/nowhere/softcam.dll"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Finding the DLLs -------------------------------------------------------------------------

struct FindCase {
    const char *name;
    // Appended to the temporary application folder to form the one the lookup sees; empty keeps
    // the folder as it is.
    const char *appSubfolder;
    // Files to create, relative to that folder. Their order means nothing, since the lookup has
    // its own.
    std::vector<const char *> files;
    const char *x64; // relative to the application folder, "" none
    const char *x32;
};

void PrintTo(const FindCase &c, std::ostream *os) { *os << c.name; }

class FindSoftcamDllTest : public RegistrationFixture, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindSoftcamDllTest, FirstUsableCandidateInOrder)
{
    const FindCase &c = GetParam();
    const QString app = m_app + QString::fromUtf8(c.appSubfolder);
    // Replaces the folder that SetUp installed, so the candidates are searched below the case's
    // own subfolder.
    m_softcam->setApplicationDir(app);
    for (const char *f : c.files)
        touch(app + QString::fromUtf8(f));
    // An empty text stands for nothing found and becomes an empty string; without the check it
    // would turn into the application folder itself.
    const auto expected = [&](const char *rel) { return *rel ? QDir::toNativeSeparators(app + QString::fromUtf8(rel)) : QString(); };
    EXPECT_EQ(findSoftcamDll(true), expected(c.x64));
    EXPECT_EQ(findSoftcamDll(false), expected(c.x32));
}

// A softcam.dll beside the executable counts only as x64. The last two cases show what the
// whole-path test costs: below /Build/X64/bin both x32 files exist, yet no x32 DLL is found,
// because the path also contains x64 and upper case makes no difference. Below /opt/x32 the x64
// lookup comes back empty in the same way.
INSTANTIATE_TEST_SUITE_P(
    Trees, FindSoftcamDllTest,
    ::testing::Values(
        FindCase{"Nothing", "", {}, "", ""},
        FindCase{"PreferredFolders", "", {"/softcam/x64/softcam.dll", "/x64/softcam.dll", "/softcam.dll", "/softcam/x32/softcam.dll", "/x32/softcam.dll"},
                 "/softcam/x64/softcam.dll", "/softcam/x32/softcam.dll"},
        FindCase{"SecondChoices", "", {"/x64/softcam.dll", "/softcam.dll", "/x32/softcam.dll"}, "/x64/softcam.dll", "/x32/softcam.dll"},
        FindCase{"BesideTheExecutableIsX64", "", {"/softcam.dll"}, "/softcam.dll", ""},
        // The architecture test looks at the whole path, the application folder included.
        FindCase{"AppFolderNamedX64", "/Build/X64/bin", {"/softcam/x64/softcam.dll", "/softcam/x32/softcam.dll", "/x32/softcam.dll"},
                 "/softcam/x64/softcam.dll", ""},
        FindCase{"AppFolderNamedX32", "/opt/x32", {"/softcam/x64/softcam.dll", "/softcam.dll", "/softcam/x32/softcam.dll"}, "",
                 "/softcam/x32/softcam.dll"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Visibility -------------------------------------------------------------------------------

class VisibilityTest : public RegistrationFixture {
protected:
    // The camera count goes into the identifier, so cameras added one after another stay distinct:
    // 6&0, 6&1 and so on. With named false the device offers no friendly name at all, which is not
    // the same as an empty one.
    void addCamera(const QString &name, bool named = true)
    {
        SimCamera camera = kestrovaCamera(Profile::Full, QStringLiteral("6&%1").arg(m_rig->cameraCount()));
        camera.friendlyName = name;
        camera.hasFriendlyName = named;
        m_rig->addCamera(camera);
    }
};

TEST_F(VisibilityTest, StopsAtTheFirstKnownName)
{
    addCamera(QStringLiteral("Integrated Webcam"));
    addCamera(QString(), false);
    addCamera(QStringLiteral("my SOFTCAM device"));
    addCamera(QStringLiteral("After It"));
    test::MessageCapture messages;
    EXPECT_TRUE(isSoftcamVisible());
    // Two lines for four cameras: the one without a name is passed over silently, and the last is
    // not reached because the third already matched. The match ignores case and accepts other
    // words around the known name.
    EXPECT_EQ(messages.texts(QtDebugMsg), (QStringList{QStringLiteral("[FriendlyName]:  \"Integrated Webcam\""),
                                                       QStringLiteral("[FriendlyName]:  \"my SOFTCAM device\"")}));
    // Stopping in the middle of the enumeration must still release the enumerator and the devices
    // read so far.
    EXPECT_EQ(m_rig->liveObjects(), 0);
    EXPECT_EQ(m_rig->apartment().outstanding(), 0);
}

TEST_F(VisibilityTest, UnknownNamesAndFailuresAreNotVisible)
{
    addCamera(QStringLiteral("Kestrova Live Camera"));
    EXPECT_FALSE(isSoftcamVisible());
    // Each fault is cleared before the next is set, so every negative answer has one cause. The
    // first breaks creating the device enumerator, the second the step after it, opening the
    // category.
    m_rig->fail(Op::CreateDevEnum, REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(isSoftcamVisible());
    m_rig->clearFaults();
    m_rig->fail(Op::CreateClassEnumerator, E_FAIL);
    EXPECT_FALSE(isSoftcamVisible());
    m_rig->clearFaults();
    m_rig->updateCamera(0, [](SimCamera &c) { c.connected = false; });
    EXPECT_FALSE(isSoftcamVisible()); // an empty category
    EXPECT_EQ(m_rig->liveObjects(), 0);
    EXPECT_EQ(m_rig->apartment().outstanding(), 0);
}

TEST_F(VisibilityTest, LeavesAnApartmentItDidNotSetUp)
{
    addCamera(QStringLiteral("Softcam"));
    // Puts the thread into an apartment first, so that the call inside isSoftcamVisible is the
    // second one and answers S_FALSE instead of S_OK.
    ASSERT_EQ(com().CoInitializeEx(COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_TRUE(isSoftcamVisible());
    // Its own initialisation answered S_FALSE, so it did not undo anything.
    EXPECT_EQ(m_rig->apartment().outstanding(), 2);
    // One call for the test's own initialisation and one for the count that isSoftcamVisible left
    // behind; the checks below confirm that the two calls match exactly.
    com().CoUninitialize();
    com().CoUninitialize();
    EXPECT_EQ(m_rig->apartment().outstanding(), 0);
    EXPECT_EQ(m_rig->apartment().unmatchedUninitializations(), 0);
}

// ---- Unregistration ---------------------------------------------------------------------------

struct UnregisterCase {
    const char *name;
    bool hasX64;
    // Exit code scripted for the x64 regsvr32; without an x64 DLL it has no effect, because
    // nothing is started.
    quint32 x64Exit;
    bool hasX32;
    quint32 x32Exit;
    bool result;
};

void PrintTo(const UnregisterCase &c, std::ostream *os) { *os << c.name; }

class UnregisterTest : public RegistrationFixture, public ::testing::WithParamInterface<UnregisterCase> {};

TEST_P(UnregisterTest, EitherRunSucceedingIsEnough)
{
    const UnregisterCase &c = GetParam();
    if (c.hasX64)
        touch(x64());
    if (c.hasX32)
        touch(x32());
    // Both scripts are set whether or not the DLL exists; the comparison of starts shows that a
    // missing one leads to no run.
    m_softcam->setRegsvr32Script(false, exitWith(c.x64Exit));
    m_softcam->setRegsvr32Script(true, exitWith(c.x32Exit));
    appendSoftcamRegistrationLog(QStringLiteral("kept"));
    EXPECT_EQ(unregisterSoftcam(), c.result);
    QStringList starts;
    for (const SimShellStart &s : m_softcam->shellStarts())
        starts << s.parameters;
    // Both architectures are expected to run whenever their DLLs exist, whatever the first one
    // returned: after a success x32 is still unregistered, and after a failure it is still tried.
    QStringList expected;
    if (c.hasX64)
        expected << QStringLiteral("/s /u \"%1\"").arg(QDir::toNativeSeparators(x64()));
    if (c.hasX32)
        expected << QStringLiteral("/s /u \"%1\"").arg(QDir::toNativeSeparators(x32()));
    EXPECT_EQ(starts, expected);
    // value() gives an empty string when the log is too short, so the test fails with a message
    // where at() would stop the program.
    EXPECT_EQ(softcamRegistrationLog().value(0), QStringLiteral("kept")) << "unregistering does not empty the log";
    if (c.hasX64) {
        EXPECT_TRUE(softcamRegistrationLog().value(1).startsWith(QStringLiteral("[x64-注销] 准备调用 regsvr32")));
    }
}

// True as soon as one run succeeds, so exit codes 4 and 0 give true while 4 and 3 give false.
// Finding no DLL gives false too. Registration is stricter: there a good x32 run cannot make up
// for a failed x64 one.
INSTANTIATE_TEST_SUITE_P(Rule, UnregisterTest,
                         ::testing::Values(UnregisterCase{"NothingFound", false, 0, false, 0, false},
                                           UnregisterCase{"X64OnlyFails", true, 4, false, 0, false},
                                           UnregisterCase{"X64OnlySucceeds", true, 0, false, 0, true},
                                           UnregisterCase{"X32OnlySucceeds", false, 0, true, 0, true},
                                           UnregisterCase{"BothFail", true, 4, true, 3, false},
                                           UnregisterCase{"X64FailsX32Succeeds", true, 4, true, 0, true},
                                           UnregisterCase{"X64SucceedsX32Fails", true, 0, true, 4, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RegistrationFixture, RegisteringThenUnregisteringShowsAndHidesTheCamera)
{
    touch(x64());
    touch(x32());
    EXPECT_TRUE(registerSoftcam());
    // The flag is the same as for the scripts: false asks about the x64 registration, true about
    // the x32 one.
    EXPECT_TRUE(m_softcam->registered(false));
    EXPECT_TRUE(m_softcam->registered(true));
    EXPECT_TRUE(unregisterSoftcam());
    // The default catalogue follows the x64 registration, so this also shows that the x64 run took
    // effect; the x32 one has to be asked for directly.
    EXPECT_FALSE(isSoftcamVisible());
    EXPECT_FALSE(m_softcam->registered(true));
}

// ---- This machine -------------------------------------------------------------------------------

TEST(LinuxSoftcamSystemTest, AnswersAsAPcWithoutTheFilter)
{
    // The base class itself, with no rig behind it, as the application gets it on Linux.
    SoftcamSystem machine;
    const SoftcamSystem::Folder system = machine.systemDirectory(260);
    EXPECT_EQ(system.length, 0u);
    EXPECT_EQ(system.lastError, 50u);
    EXPECT_EQ(machine.systemWow64Directory(260).length, 0u);
    const SoftcamSystem::Start start = machine.shellExecute(QStringLiteral("runas"), QStringLiteral("regsvr32.exe"), QString(), 0);
    EXPECT_FALSE(start.started);
    EXPECT_EQ(start.lastError, 2u);
    // The counter tells an empty enumeration from one that offered names and had them refused,
    // since both would return false.
    int names = 0;
    EXPECT_FALSE(machine.videoInputFriendlyNames([&](const QString &) { return ++names, false; }));
    EXPECT_EQ(names, 0);
}

TEST(LinuxSoftcamSystemTest, RegistrationWithoutDllEndsAtOnceAndWithDllsFailsAtTheFolder)
{
    // No rig is installed here, so registration runs against the real system. The first half
    // relies on no softcam.dll being found for the test executable.
    clearSoftcamRegistrationLog();
    EXPECT_FALSE(registerSoftcam());
    EXPECT_EQ(softcamRegistrationLog().last(), QStringLiteral("[结果] 没找到任何可注册的 softcam.dll, 无法继续"));

    QTemporaryDir dir;
    const QString dll = dir.filePath(QStringLiteral("softcam.dll"));
    touch(dll);
    test::MessageCapture messages;
    // One file serves as both DLLs, which is enough to pass the existence check. Each architecture
    // then stops at the system folder, before any process is started, and the last error 50
    // reported by SoftcamSystem appears in both log lines.
    EXPECT_FALSE(registerSoftcam(dll, dll));
    EXPECT_TRUE(softcamRegistrationLog().contains(QStringLiteral("[x64-注册] 获取 regsvr32 系统目录失败, n=0 LastError=50")));
    EXPECT_TRUE(softcamRegistrationLog().contains(QStringLiteral("[x32-注册] 获取 regsvr32 系统目录失败, n=0 LastError=50")));
    EXPECT_EQ(softcamRegistrationLog().last(), QStringLiteral("[结果] 最终判定 success=false"));
    EXPECT_FALSE(isSoftcamVisible());
}

} // namespace

// ---- The application on the simulated camera ----------------------------------------------------

// The rig's stand-in filter takes the pictures without any DLL: start-up and the repair have
// nothing to register, say so, and log no failure; the stand-in counts as there.
TEST(SimulatedApplicationTest, TheStandInNeedsNoRegistrationAndLogsNoFailure)
{
    // Declared ahead of the guard that is given its address, so it is destroyed after it.
    SoftcamSystem before;
    ScopedSoftcamSystem restore(&before);
    // Needed only while installServicesFromEnvironment reads it; it is removed right after so that
    // later tests in this process do not see it.
    qputenv("MAROVEL_SIMULATED_CAMERA", "1");
    ASSERT_TRUE(installServicesFromEnvironment());
    qunsetenv("MAROVEL_SIMULATED_CAMERA");
    const std::shared_ptr<SimSoftcamSystem> standIn = services().rig->softcam();
    // Installing the services has to switch the softcam system as well. Otherwise the calls below
    // would go to the plain system and fail for want of a DLL.
    ASSERT_EQ(softcamSystem(), standIn.get());

    test::MessageCapture messages;
    EXPECT_TRUE(registerSoftcamAtStartup());
    EXPECT_TRUE(isSoftcamVisible());
    EXPECT_TRUE(registerSoftcam());
    EXPECT_FALSE(unregisterSoftcam()) << "nothing was registered to take back";
    // Just one pair of lines remains after two registrations and an unregistration: the second
    // registration does not pile up on the first, and unregistering adds nothing.
    EXPECT_EQ(softcamRegistrationLog(),
              (QStringList{QStringLiteral("[环境] 虚拟摄像头=进程内的替身过滤器 (模拟摄像头), 不注册 softcam.dll, 其它程序看不到它"),
                           QStringLiteral("[结果] 最终判定 success=true")}));
    EXPECT_TRUE(messages.texts(QtWarningMsg).isEmpty()) << messages.texts(QtWarningMsg).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(standIn->shellStarts().empty());
    EXPECT_NE(standIn->scCreateCamera(640, 480, 30.0f), nullptr);
}
