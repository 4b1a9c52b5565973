/*
 * Makes the virtual camera known to the system, by one of three roads that
 * softcamSystem()->registration() picks: nothing to do, loading the v4l2loopback module through
 * pkexec, or running an elevated regsvr32 on the 64-bit and 32-bit filter DLLs. A registration
 * clears the log, notes what it finds, runs the tool, and then, where it can, checks the result
 * against the list of video inputs instead of relying on the exit code alone. Log, repair causes
 * and kind of success live in shared statics without a lock, so callers read them after the call,
 * from the same thread, before the next attempt replaces them.
 */
#include "video/SoftcamRegistration.h"

#include "platform/SoftcamSystem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

// Matched as parts of a device name without regard to case, so a device listed as "DirectShow
// Softcam" counts as visible too.
const char *const kVisibleNames[] = {"Softcam", "QWV Virtual Camera", "Kestrova Virtual Camera"};
// The loopback module carries the name it was loaded with; the filter's own name means nothing there.
const char *const kLoopbackVisibleNames[] = {"Kestrova Virtual Camera"};
// A folder length that reaches this value is treated as a failure in runRegsvr32, since the path
// did not fit.
constexpr quint32 kPathBuffer = 260;         // MAX_PATH
// Limits the wait for pkexec as well as for regsvr32. The log texts spell out ">10s" by hand, so
// they have to change together with this value.
constexpr quint32 kRegsvr32TimeoutMs = 10000;

// Kept in the order of discovery, because loopbackRepairCause reports the first entry. Both
// loopback entry points empty it before they look, and a repair that succeeds empties it again.
QList<LoopbackRepairCause> g_loopbackCauses;
// Written where a registration succeeds. A failed one leaves the earlier value in place, and so
// does the loopback check at start-up, so read it only after a registration that returned true.
SoftcamRegistrationDone g_done = SoftcamRegistrationDone::FiltersRegistered;

// A cause is named once, where it first showed.
void addCause(LoopbackRepairCause cause)
{
    // The same cause can turn up twice in one repair, for example before the load and again in the
    // check after it; the list keeps the first position.
    if (!g_loopbackCauses.contains(cause))
        g_loopbackCauses.append(cause);
}

bool loopbackRoad()
{
    return softcamSystem()->registration() == SoftcamSystem::Registration::LoopbackModule;
}

bool nothingToRegister()
{
    return softcamSystem()->registration() == SoftcamSystem::Registration::None;
}

QStringList &softcamRegistrationLogStorage()
{
    // A function-local static is built on first use, so a line can be logged without depending on
    // the order in which globals are initialised.
    static QStringList s_log;
    return s_log;
}

QStringList &shownLogStorage()
{
    // Runs parallel to the log above: entry n here is the translated wording of entry n there.
    static QStringList s_shown;
    return s_shown;
}

// A text of the registration log in two wordings: the log's own, which the diagnostic log and
// whoever reads it keep, and the interface language's, which the user is shown.
struct Words {
    QString logged;
    QString shown;
};

// `source` is marked for translation where it is written.
Words said(const char *source)
{
    // The context given here has to equal the one in the QT_TRANSLATE_NOOP around the literal, or
    // the lookup finds nothing. Without a translation, translate returns the source text and both
    // wordings are the same.
    return {QString::fromUtf8(source), QCoreApplication::translate("SoftcamRegistration", source)};
}

// Paths, device names and commands read the same in every language.
Words verbatim(const QString &text)
{
    return {text, text};
}

Words operator+(const Words &a, const Words &b)
{
    // Joins like with like, so a translated tag never ends up in the diagnostic wording.
    return {a.logged + b.logged, a.shown + b.shown};
}

// These overloads let fill take Words and plain strings side by side; a plain string goes
// unchanged into both wordings.
const QString &loggedOf(const Words &w) { return w.logged; }
const QString &shownOf(const Words &w) { return w.shown; }
const QString &loggedOf(const QString &s) { return s; }
const QString &shownOf(const QString &s) { return s; }

// The pattern's %1, %2, … in each wording, all at once, so that an argument holding "%1" stays
// as it is.
template <typename... Args>
Words fill(const Words &pattern, const Args &...args)
{
    // The multi-argument form of QString::arg accepts strings only, which is why callers pass
    // numbers through QString::number first.
    return {pattern.logged.arg(loggedOf(args)...), pattern.shown.arg(shownOf(args)...)};
}

Words yesNo(bool yes)
{
    return yes ? said(QT_TRANSLATE_NOOP("SoftcamRegistration", "是")) : said(QT_TRANSLATE_NOOP("SoftcamRegistration", "否"));
}

Words notFound()
{
    return said(QT_TRANSLATE_NOOP("SoftcamRegistration", "<未找到>"));
}

Words verdictLine(bool verdict)
{
    // The value is passed as a plain string, so "success=true" reads the same in either wording
    // and can be searched for whatever the interface language.
    return fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[结果] 最终判定 success=%1")),
                verdict ? QStringLiteral("true") : QStringLiteral("false"));
}

void appendLine(const Words &line)
{
    // Lines enter the two lists here and nowhere else, and clearSoftcamRegistrationLog empties
    // both; that keeps them the same length.
    softcamRegistrationLogStorage().append(line.logged);
    shownLogStorage().append(line.shown);
}

// A line for the user only.
void logLine(const Words &line)
{
    appendLine(line);
}

// A line for the user that the diagnostic log should carry too.
void warnLine(const Words &line)
{
    // Without noquote, QDebug would put the text in quotes and escape the backslashes of Windows
    // paths.
    qWarning().noquote() << "[虚拟摄像头]" << line.logged;
    appendLine(line);
}

Words exitExplanation(quint32 code)
{
    switch (code) {
    case 3: return said(QT_TRANSLATE_NOOP("SoftcamRegistration", "DLL 缺少 DllRegisterServer 导出 (DLL 损坏或被裁剪)"));
    case 4: return said(QT_TRANSLATE_NOOP("SoftcamRegistration", "DllRegisterServer 返回失败 (依赖缺失 / 权限不足 / 被拦截)"));
    case 5: return said(QT_TRANSLATE_NOOP("SoftcamRegistration", "OleInitialize 失败 (COM 子系统异常)"));
    default: return said(QT_TRANSLATE_NOOP("SoftcamRegistration", "regsvr32 退出码异常"));
    }
}

Words startErrorExplanation(quint32 error)
{
    // The number is the Windows error of the failed start, not an exit code of regsvr32. A value
    // without its own text keeps its number: 1155 gives "LastError=1155".
    switch (error) {
    case 1223: return said(QT_TRANSLATE_NOOP("SoftcamRegistration", "用户取消 UAC 提权 (ERROR_CANCELLED, 1223)"));
    case 5: return said(QT_TRANSLATE_NOOP("SoftcamRegistration", "访问被拒绝 (ERROR_ACCESS_DENIED, 5), 可能被组策略 / 安全软件拦截"));
    case 2: return said(QT_TRANSLATE_NOOP("SoftcamRegistration", "regsvr32 不存在 (ERROR_FILE_NOT_FOUND, 2), 系统目录异常"));
    default: return fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "启动 regsvr32 失败 LastError=%1")), QString::number(error));
    }
}

bool usable(const QString &path)
{
    return !path.isEmpty() && QFile::exists(path);
}

} // namespace

const QStringList &softcamRegistrationLog()
{
    // Hands out the live list, not a copy: the next registration empties it under whoever still
    // holds the reference.
    return softcamRegistrationLogStorage();
}

const QStringList &softcamRegistrationLogShown()
{
    return shownLogStorage();
}

void appendSoftcamRegistrationLog(const QString &line)
{
    // For lines from outside: the text has one wording, goes into both lists and is not sent to
    // the diagnostic log.
    appendLine(verbatim(line));
}

void clearSoftcamRegistrationLog()
{
    // Clears the texts only; the repair causes and the kind of the last success stay as they are.
    softcamRegistrationLogStorage().clear();
    shownLogStorage().clear();
}

bool isSoftcamVisible()
{
    // The road is asked once, so that begin and end belong to the same array. The two arrays
    // differ in length, but std::begin and std::end give plain pointers, which lets the
    // conditional choose between them.
    const bool loopback = loopbackRoad();
    const auto begin = loopback ? std::begin(kLoopbackVisibleNames) : std::begin(kVisibleNames);
    const auto end = loopback ? std::end(kLoopbackVisibleNames) : std::end(kVisibleNames);
    bool visible = false;
    // Returning true asks the enumeration to stop. The result depends on that: `visible` is
    // overwritten for each name, so another name after the match would turn it back to false.
    softcamSystem()->videoInputFriendlyNames([&](const QString &name) {
        qDebug() << "[FriendlyName]: " << name;
        visible = std::any_of(begin, end, [&](const char *known) {
            return name.contains(QLatin1String(known), Qt::CaseInsensitive);
        });
        return visible;
    });
    return visible;
}

bool softcamRegistrationLoadsModule()
{
    return loopbackRoad();
}

LoopbackRepairCause loopbackRepairCause()
{
    // The first cause is the one to mend first. With the module and pkexec both missing the list
    // is ModuleMissing, PkexecMissing, and this returns ModuleMissing.
    return g_loopbackCauses.isEmpty() ? LoopbackRepairCause::None : g_loopbackCauses.first();
}

QList<LoopbackRepairCause> loopbackRepairCauses()
{
    return g_loopbackCauses;
}

SoftcamRegistrationDone softcamRegistrationDone()
{
    return g_done;
}

QStringList loopbackModuleCommand()
{
    // The positions matter: runLoopbackModprobe runs the first word with the rest as arguments,
    // loadObstacles looks for the first word on the search path, and loopbackSudoCommand replaces
    // words 0 and 1. The label has to match kLoopbackVisibleNames and the name given to
    // virtualCameraState, or a successful load would not be recognised. It needs no quotes here,
    // since each list entry is one argument.
    return {QStringLiteral("pkexec"), QStringLiteral("/sbin/modprobe"), QStringLiteral("v4l2loopback"),
            QStringLiteral("exclusive_caps=1"), QStringLiteral("card_label=Kestrova Virtual Camera")};
}

namespace {

// The command as one would type it in a terminal.
QString shellForm(const QStringList &command)
{
    QStringList words;
    for (const QString &word : command) {
        const int eq = word.indexOf(QLatin1Char('='));
        // Quotes just the value of a name=value word that holds a space: card_label=Kestrova
        // Virtual Camera becomes card_label="Kestrova Virtual Camera", while exclusive_caps=1
        // stays as it is. The result is for reading and pasting; runLoopbackModprobe runs the list
        // itself.
        words << (word.contains(QLatin1Char(' ')) && eq > 0 ? word.left(eq + 1) + QLatin1Char('"') + word.mid(eq + 1) + QLatin1Char('"')
                                                          : word);
    }
    return words.join(QLatin1Char(' '));
}

} // namespace

QString loopbackSudoCommand()
{
    // Derived from the pkexec command so that the options the user is told to type cannot drift
    // from those used here. It gives: sudo modprobe v4l2loopback exclusive_caps=1
    // card_label="Kestrova Virtual Camera".
    QStringList command = loopbackModuleCommand();
    command[0] = QStringLiteral("sudo");
    command[1] = QStringLiteral("modprobe");
    return shellForm(command);
}

namespace {

QString sudoForm()
{
    return loopbackSudoCommand();
}

void logLoopbackEnvironment()
{
    logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[环境] 应用目录=%1")),
                 QDir::toNativeSeparators(softcamSystem()->applicationDirPath())));
    logLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera")));
    QStringList found;
    // Returning false keeps the enumeration going, so the log names every loopback device and
    // shows when another program's device is there instead of ours.
    softcamSystem()->videoInputFriendlyNames([&](const QString &name) {
        found << name;
        return false;
    });
    logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[查找] 回环设备=%1")),
                 found.isEmpty() ? notFound() : verbatim(found.join(QStringLiteral(", ")))));
}

bool logLoopbackVisibility()
{
    const bool visible = isSoftcamVisible();
    logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[复核] 回环设备中是否可见 Kestrova Virtual Camera: %1")), yesNo(visible)));
    return visible;
}

// Whether a start can write our node, as the driver shows it now; a node that cannot be written
// is said in the log and recorded as the cause.
bool checkLoopbackWritable()
{
    const QString name = QStringLiteral("Kestrova Virtual Camera");
    // The state decides what the user has to do, so each blocking state has its own text and
    // cause. Both callers come here only after the device list showed our name.
    SoftcamSystem::DeviceState state = softcamSystem()->virtualCameraState(name);
    // What a writer that never started left behind can be mended without an administrator.
    if (state == SoftcamSystem::DeviceState::NeedsReload && softcamSystem()->reclaimVirtualCamera(name)) {
        logLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                       "[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): 已收回输出")));
        // Read again rather than assumed, so the switch judges the node as it is after the
        // reclaim. It is tried once: a node that still needs a reload gets the warning below.
        state = softcamSystem()->virtualCameraState(name);
    }
    switch (state) {
    case SoftcamSystem::DeviceState::Writable:
        return true;
    case SoftcamSystem::DeviceState::WrittenElsewhere:
        warnLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[复核] 回环设备 Kestrova Virtual Camera 正被其它程序写入: 关闭那个程序后再开启虚拟摄像头")));
        addCause(LoopbackRepairCause::WrittenElsewhere);
        return false;
    case SoftcamSystem::DeviceState::NeedsReload:
        warnLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                        "[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): "
                                        "关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复")));
        addCause(LoopbackRepairCause::NeedsReload);
        return false;
    case SoftcamSystem::DeviceState::NoPermission:
        warnLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                        "[复核] 回环设备 Kestrova Virtual Camera 已存在, 但当前用户无权打开它 (权限不足): "
                                        "把当前用户加入 video 组 (sudo usermod -aG video $USER) 并重新登录后再开启虚拟摄像头")));
        addCause(LoopbackRepairCause::NoPermission);
        return false;
    case SoftcamSystem::DeviceState::Busy:
        warnLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                        "[复核] 回环设备 Kestrova Virtual Camera 已存在, 但打开它的程序已达模块允许的数目 (max_openers, 设备忙): "
                                        "关闭使用它的程序后再开启虚拟摄像头")));
        addCause(LoopbackRepairCause::Busy);
        return false;
    // The node was listed a moment ago but has no state now. This ends in false without a line or
    // a cause, so an empty list of causes must not be taken for success.
    case SoftcamSystem::DeviceState::Missing:
        break;
    }
    return false;
}

// Where the module is not installed, the command that would load it cannot work yet.
void warnPkexecMissing(bool moduleInstalled)
{
    warnLine(moduleInstalled ? fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                                           "[模块] 找不到 pkexec: 请安装 Debian 软件包 pkexec (sudo apt install pkexec), 或在终端运行 %1")),
                                    sudoForm())
                             : said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[模块] 找不到 pkexec: 请安装 Debian 软件包 pkexec (sudo apt install pkexec)")));
}

// What can be told before asking for a password: a module loaded without our device cannot be
// given it by loading (it has to be unloaded first), a module that is not installed cannot be
// loaded (its package comes first), and without pkexec nothing can be loaded from here. In the
// order of mending.
QList<LoopbackRepairCause> loadObstacles(bool ourNodeVisible)
{
    // Asks only, and neither logs nor records, so loopbackLoadObstacles can use it without
    // touching the state of the last repair. Loaded and Missing exclude each other, which leaves
    // at most two causes: a module loaded without our node on a system without pkexec gives
    // LoadedUnderOtherName, PkexecMissing.
    QList<LoopbackRepairCause> causes;
    const SoftcamSystem::ModuleState module = softcamSystem()->loopbackModuleState();
    // modprobe answers 0 and changes nothing for a loaded module: no password is asked for that,
    // and the loads the other causes speak of come after the unload.
    if (module == SoftcamSystem::ModuleState::Loaded && !ourNodeVisible)
        causes << LoopbackRepairCause::LoadedUnderOtherName;
    if (module == SoftcamSystem::ModuleState::Missing)
        causes << LoopbackRepairCause::ModuleMissing;
    if (!softcamSystem()->programOnSearchPath(loopbackModuleCommand().first()))
        causes << LoopbackRepairCause::PkexecMissing;
    return causes;
}

// Each obstacle is named in the log and recorded; true when the load is worth trying.
bool loopbackLoadPossible()
{
    // Goes through all obstacles instead of stopping at the first, so the user learns in one
    // attempt what has to be mended.
    const QList<LoopbackRepairCause> obstacles = loadObstacles(isSoftcamVisible());
    for (const LoopbackRepairCause cause : obstacles) {
        addCause(cause);
        switch (cause) {
        case LoopbackRepairCause::LoadedUnderOtherName:
            warnLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                            "[模块] v4l2loopback 已经加载, 但没有名为 Kestrova Virtual Camera 的回环设备 (常见原因: 别的程序以它自己的参数加载了模块), "
                                            "再加载也不会改变它: 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复")));
            break;
        case LoopbackRepairCause::ModuleMissing:
            warnLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                            "[模块] 当前内核没有安装 v4l2loopback 模块: 请先安装 Debian 软件包 v4l2loopback-dkms 和当前内核的头文件 "
                                            "(sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)), 再加载模块")));
            break;
        case LoopbackRepairCause::PkexecMissing:
            // With the module missing as well, the text leaves out the terminal command, which
            // could not work before the package is installed.
            warnPkexecMissing(!obstacles.contains(LoopbackRepairCause::ModuleMissing));
            break;
        default:
            break;
        }
    }
    return obstacles.isEmpty();
}

// Loads the module through pkexec; true when modprobe ended with 0.
bool runLoopbackModprobe()
{
    const QStringList command = loopbackModuleCommand();
    logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[模块] 准备调用: %1")), shellForm(command)));
    qDebug() << "[虚拟摄像头] 尝试加载 v4l2loopback:" << command;
    // The time runs while the password prompt is open, so a slow answer ends as TimedOut although
    // nothing is wrong; the text for that case asks for another repair after the password is
    // entered.
    const SoftcamSystem::Run run = softcamSystem()->runProgram(command.first(), command.mid(1), int(kRegsvr32TimeoutMs));
    // Carries its own leading space and brackets, so that a pattern such as "exit=%1%2" reads well
    // both with and without error output.
    const QString detail = run.errorOutput.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(run.errorOutput);
    bool ok = false;
    switch (run.outcome) {
    case SoftcamSystem::Run::Outcome::Missing:
        addCause(LoopbackRepairCause::PkexecMissing);
        // Passing true is right here: loopbackLoadPossible lets no load through while the module
        // is missing.
        warnPkexecMissing(true);
        break;
    case SoftcamSystem::Run::Outcome::NotStarted:
        addCause(LoopbackRepairCause::PkexecNotStarted);
        warnLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[模块] 启动 pkexec 失败%1: 请在终端运行 %2")), detail, sudoForm()));
        break;
    case SoftcamSystem::Run::Outcome::TimedOut:
        addCause(LoopbackRepairCause::PkexecTimedOut);
        warnLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[模块] 等待 pkexec 超时 (>10s), 进程未退出: 输入密码后请再次修复")));
        break;
    case SoftcamSystem::Run::Outcome::Finished:
        // The order of the tests counts: 126 and 127 are settled by the code alone, even if the
        // error text holds "not found". Other failures are told apart by that text, so exit 1 with
        // "Module v4l2loopback not found" means ModuleMissing and any other exit 1 means
        // ModprobeFailed.
        if (run.exitCode == 0) {
            logLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[模块] modprobe 退出码 0 (成功)")));
            ok = true;
        } else if (run.exitCode == 126 || run.exitCode == 127) {
            // pkexec's own codes: the prompt was dismissed, or the request was not authorised.
            addCause(LoopbackRepairCause::Refused);
            warnLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                                 "[模块] 提权请求被拒绝或取消 (pkexec exit=%1)%2: 请在弹出的窗口中输入管理员密码后重试")),
                          QString::number(run.exitCode), detail));
        } else if (run.errorOutput.contains(QLatin1String("not found"), Qt::CaseInsensitive)) {
            addCause(LoopbackRepairCause::ModuleMissing);
            warnLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                                 "[模块] 没有安装 v4l2loopback 模块 (modprobe exit=%1): 请安装 Debian 软件包 v4l2loopback-dkms "
                                                 "(sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)) 后再修复")),
                          QString::number(run.exitCode)));
        } else {
            addCause(LoopbackRepairCause::ModprobeFailed);
            warnLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[模块] modprobe 执行失败 exit=%1%2: 请在终端运行 %3 查看原因")),
                          QString::number(run.exitCode), detail, sudoForm()));
        }
        break;
    }
    qDebug() << "[虚拟摄像头] modprobe 返回:" << ok;
    return ok;
}

bool registerLoopbackModule()
{
    // What an earlier attempt left must go before the first line is written, or its causes would
    // come first in loopbackRepairCause.
    clearSoftcamRegistrationLog();
    g_loopbackCauses.clear();
    logLoopbackEnvironment();
    const QString name = QStringLiteral("Kestrova Virtual Camera");
    // Our node is there already when this user cannot open it: a load would change nothing, and
    // the check below names what stands in the way.
    const SoftcamSystem::DeviceState before = softcamSystem()->virtualCameraState(name);
    // Only these two states skip the load. A node that is writable, written elsewhere or in need
    // of a reload still goes through loopbackLoadPossible.
    const bool unopenable = before == SoftcamSystem::DeviceState::NoPermission || before == SoftcamSystem::DeviceState::Busy;
    // Remembered from before the load, since afterwards it cannot be told whether modprobe brought
    // the node or found it there.
    const bool ourNodeBefore = before != SoftcamSystem::DeviceState::Missing;
    // The order spares the user a password: a node that cannot be opened skips the obstacle
    // checks, and an obstacle skips modprobe. Moving runLoopbackModprobe forward would bring up
    // the prompt for a load that cannot help.
    const bool loaded = !unopenable && loopbackLoadPossible() && runLoopbackModprobe();
    // Looked up again after the load and also when there was none, because a node that was there
    // before can pass the repair by itself.
    const bool visible = logLoopbackVisibility();
    bool verdict = false;
    // A node with our name that a start cannot write fails the repair as a missing one does;
    // modprobe's answer alone proves nothing, since it does nothing for a loaded module.
    if (visible && checkLoopbackWritable()) {
        qDebug() << "[虚拟摄像头]" << "v4l2loopback" << "注册已复核通过(可见 Kestrova Virtual Camera)";
        logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[复核] %1 注册复核通过")), QStringLiteral("v4l2loopback")));
        // Obstacles met on the way no longer count. With a writable node but no pkexec,
        // PkexecMissing was recorded above; the camera works all the same, so the list is emptied
        // and the repair succeeds.
        g_loopbackCauses.clear();
        // Loaded is claimed only when modprobe ended with 0 and our node was missing before;
        // modprobe also ends with 0 when it had nothing to do.
        g_done = loaded && !ourNodeBefore ? SoftcamRegistrationDone::LoopbackModuleLoaded
                                          : SoftcamRegistrationDone::LoopbackModuleWasLoaded;
        verdict = true;
    } else if (loaded && !visible) {
        // modprobe does nothing for a module that is already loaded, whatever its options.
        addCause(LoopbackRepairCause::LoadedUnderOtherName);
        warnLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                        "[复核] modprobe 报告成功, 但没有名为 Kestrova Virtual Camera 的回环设备 (常见原因: 模块早先已以别的参数加载): "
                                        "关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复")));
    }
    // A load that was held back or failed takes neither branch above: loopbackLoadPossible or
    // runLoopbackModprobe has already named its cause.
    logLine(verdictLine(verdict));
    return verdict;
}

// The stand-in filter takes the pictures as it is; a registration has nothing to do.
bool noteFilterWithoutRegistration()
{
    // Clears and closes the log like a real registration, so the user is not shown the lines of an
    // earlier attempt.
    clearSoftcamRegistrationLog();
    logLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[环境] 虚拟摄像头=进程内的替身过滤器 (模拟摄像头), 不注册 softcam.dll, 其它程序看不到它")));
    logLine(verdictLine(true));
    qDebug() << "[虚拟摄像头] 替身过滤器无需注册 softcam.dll";
    g_done = SoftcamRegistrationDone::NothingToRegister;
    return true;
}

} // namespace

QList<LoopbackRepairCause> loopbackLoadObstacles()
{
    if (!loopbackRoad())
        return {};
    // A visible node needs no load, so nothing can stand in its way; otherwise false is passed on,
    // as the visibility has just been asked. Neither the log nor the recorded causes change, so
    // this can be called at any time between repairs.
    return isSoftcamVisible() ? QList<LoopbackRepairCause>() : loadObstacles(false);
}

bool registerSoftcamAtStartup()
{
    if (nothingToRegister())
        return noteFilterWithoutRegistration();
    if (!loopbackRoad())
        return registerSoftcam(QString(), QString());
    // Loading the module takes an administrator's password, which start-up never asks for.
    clearSoftcamRegistrationLog();
    // Emptied here as well, so that a cause found later belongs to this check. A node that is
    // merely absent records none.
    g_loopbackCauses.clear();
    logLoopbackEnvironment();
    const bool visible = logLoopbackVisibility();
    // The local name hides the file's usable() function in this scope. The check can do more than
    // look: it may reclaim the node and record a cause.
    const bool usable = visible && checkLoopbackWritable();
    if (!visible) {
        logLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[结果] 启动时不加载 v4l2loopback (需要管理员密码): 可在 设置 -> 修复虚拟摄像头 中加载")));
        qDebug() << "[虚拟摄像头] 未见 Kestrova Virtual Camera 回环设备; 启动时不加载模块, 可在 设置 -> 修复虚拟摄像头 中加载";
    }
    logLine(verdictLine(usable));
    return usable;
}

QString findSoftcamDll(bool x64)
{
    // The order is the preference: the first file that exists and passes the folder test wins. The
    // bare /softcam.dll is tried for 64-bit only, so a DLL lying next to the program is not taken
    // for a 32-bit one.
    static const char *const kX64[] = {"/softcam/x64/softcam.dll", "/x64/softcam.dll", "/softcam.dll"};
    static const char *const kX32[] = {"/softcam/x32/softcam.dll", "/x32/softcam.dll"};
    const QString appDir = softcamSystem()->applicationDirPath();
    const auto pick = [&](const char *const *begin, const char *const *end) -> QString {
        for (auto it = begin; it != end; ++it) {
            const QString path = appDir + QLatin1String(*it);
            if (!QFile::exists(path))
                continue;
            // A 32-bit build must never be handed to the 64-bit tool and vice versa; the test looks
            // at the whole path, the application's folder included.
            const QString lower = path.toLower();
            // For an application in C:/Tools/x32 a 64-bit search skips all three candidates and
            // returns an empty path, even if the files exist.
            if (lower.contains(QLatin1String(x64 ? "/x32/" : "/x64/")))
                continue;
            // Converted only on the way out, because the folder test above looks for forward
            // slashes.
            return QDir::toNativeSeparators(path);
        }
        return QString();
    };
    return x64 ? pick(std::begin(kX64), std::end(kX64)) : pick(std::begin(kX32), std::end(kX32));
}

// Runs the regsvr32 of the matching width, elevated, and waits for it. True means exit code 0 or,
// where the start handed back no process to wait for, just that it started; whether the camera
// then shows up is for registerSoftcam to check.
bool runRegsvr32(const QString &dllPath, bool unregister, bool x32)
{
    // Starts each line of this call, for example "[x32-注册]", so that the two builds can be told
    // apart in one log.
    const Words tag = fill(verbatim(QStringLiteral("[%1-%2]")), x32 ? QStringLiteral("x32") : QStringLiteral("x64"),
                           unregister ? said(QT_TRANSLATE_NOOP("SoftcamRegistration", "注销"))
                                      : said(QT_TRANSLATE_NOOP("SoftcamRegistration", "注册")));
    if (dllPath.isEmpty()) {
        warnLine(tag + said(QT_TRANSLATE_NOOP("SoftcamRegistration", " DLL 路径为空, 跳过本次 regsvr32 调用")));
        return false;
    }
    const QString dll = QDir::toNativeSeparators(dllPath);
    // Checked before the start, so that a missing file does not cost the user an elevation prompt.
    if (!QFile::exists(dllPath)) {
        warnLine(tag + fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", " DLL 文件不存在: %1")), dll));
        return false;
    }

    SoftcamSystem *system = softcamSystem();
    SoftcamSystem::Folder folder;
    if (x32) {
        // On 64-bit Windows the 32-bit tools live in the WOW64 folder and the system folder holds
        // the 64-bit ones. Length 0 means there is no such folder, as on 32-bit Windows, and there
        // the system folder has the 32-bit tool.
        folder = system->systemWow64Directory(kPathBuffer);
        if (folder.length == 0)
            folder = system->systemDirectory(kPathBuffer);
    } else {
        folder = system->systemDirectory(kPathBuffer);
    }
    // Windows returns 0 on failure and the size it needs when the buffer is too small, so with 260
    // characters the longest path that passes has 259.
    if (folder.length == 0 || folder.length >= kPathBuffer) {
        warnLine(tag + fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", " 获取 regsvr32 系统目录失败, n=%1 LastError=%2")),
                            QString::number(folder.length), QString::number(folder.lastError)));
        return false;
    }
    const QString program = QDir::toNativeSeparators(folder.path + QStringLiteral("/regsvr32.exe"));
    // The quotes keep a path with spaces in one piece: /s "C:\My App\x64\softcam.dll". With /s
    // regsvr32 shows no message boxes, so its exit code is what tells the outcome.
    const QString parameters = (unregister ? QStringLiteral("/s /u ") : QStringLiteral("/s ")) + QLatin1Char('"') + dll + QLatin1Char('"');
    logLine(tag + fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", " 准备调用 regsvr32, dll=%1")), dll));

    // The "runas" verb brings up the elevation prompt. Each call starts a process of its own, so
    // registering both builds can prompt twice.
    const SoftcamSystem::Start start = system->shellExecute(QStringLiteral("runas"), program, parameters,
                                                             SoftcamSystem::kShowHidden);
    if (!start.started) {
        warnLine(tag + fill(verbatim(QStringLiteral(" %1, dll=%2")), startErrorExplanation(start.lastError), dll));
        return false;
    }
    if (start.process) {
        const SoftcamSystem::Wait wait = system->waitForProcess(start.process, kRegsvr32TimeoutMs);
        // Closed before the result is looked at, so that the timeout and the failed exit both give
        // the handle back.
        system->closeProcess(start.process);
        if (!wait.finished) {
            // Left running: ending an elevated process is not ours to do.
            warnLine(tag + fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", " 等待 regsvr32 超时 (>10s), 进程未退出, dll=%1")), dll));
            return false;
        }
        if (wait.exitCode != 0) {
            warnLine(tag + fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", " regsvr32 执行失败 exit=%1 (%2), dll=%3")),
                                QString::number(wait.exitCode), exitExplanation(wait.exitCode), dll));
            return false;
        }
    }
    logLine(tag + fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", " regsvr32 退出码 0 (成功), dll=%1")), dll));
    return true;
}

bool registerSoftcam(const QString &x64DllPath, const QString &x32DllPath)
{
    // These two roads ignore the DLL paths and clear the log themselves, so they branch off before
    // anything is written here.
    if (nothingToRegister())
        return noteFilterWithoutRegistration();
    if (loopbackRoad())
        return registerLoopbackModule();
    clearSoftcamRegistrationLog();
    // An empty argument means search beside the application; a given path is used as it is,
    // without the search's test for the wrong folder.
    const QString x64Path = x64DllPath.isEmpty() ? findSoftcamDll(true) : x64DllPath;
    const QString x32Path = x32DllPath.isEmpty() ? findSoftcamDll(false) : x32DllPath;
    const auto pathOrNotFound = [](const QString &path) {
        return path.isEmpty() ? notFound() : verbatim(QDir::toNativeSeparators(path));
    };

    logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[环境] 应用目录=%1")),
                 QDir::toNativeSeparators(softcamSystem()->applicationDirPath())));
    logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[环境] 当前 EXE 架构=%1")), QStringLiteral("x64")));
    logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[查找] x64 dll=%1")), pathOrNotFound(x64Path)));
    logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[查找] x32 dll=%1")), pathOrNotFound(x32Path)));

    // Records that regsvr32 was called for this build, whatever it answered. It decides below
    // whether the device list has a say in the verdict.
    bool x64Tried = false;
    bool x64Ok = false;
    if (x64Path.isEmpty()) {
        logLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[查找] 当前可执行目录及已知系统路径下都没找到 x64 softcam.dll")));
    } else if (!QFile::exists(x64Path)) {
        warnLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[查找] x64 DLL 路径解析到了但文件不存在: %1")),
                      QDir::toNativeSeparators(x64Path)));
    } else {
        x64Tried = true;
        qDebug() << "[虚拟摄像头] 尝试注册 x64 过滤器:" << x64Path;
        x64Ok = runRegsvr32(x64Path, false, false);
        qDebug() << "[虚拟摄像头] x64 regsvr32 返回:" << x64Ok;
    }

    bool x32Ok = false;
    if (x32Path.isEmpty()) {
        logLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[查找] 当前可执行目录及已知系统路径下都没找到 x32 softcam.dll")));
    } else if (!QFile::exists(x32Path)) {
        warnLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[查找] x32 DLL 路径解析到了但文件不存在: %1")),
                      QDir::toNativeSeparators(x32Path)));
    } else {
        qDebug() << "[虚拟摄像头] 尝试注册 x32 过滤器:" << x32Path;
        // Runs whether or not the 64-bit call succeeded; the 32-bit build serves 32-bit programs
        // and is registered separately.
        x32Ok = runRegsvr32(x32Path, false, true);
        qDebug() << "[虚拟摄像头] x32 regsvr32 返回:" << x32Ok;
    }
    // True when neither build could be tried. It returns before the device check, so a camera
    // registered earlier cannot turn this attempt into a success.
    if (!usable(x32Path) && !x64Tried) {
        warnLine(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[结果] 没找到任何可注册的 softcam.dll, 无法继续")));
        return false;
    }

    const bool visible = isSoftcamVisible();
    logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[复核] DirectShow 设备枚举中是否可见 Softcam: %1")), yesNo(visible)));

    // Only the build of the running architecture can be checked against the device list; the
    // 32-bit result decides alone when there is no 64-bit build.
    bool verdict = false;
    if (!x64Tried) {
        logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[复核] 未提供当前架构 %1 的 DLL, 跳过设备枚举复核")), QStringLiteral("x64")));
        // For example, with only a 32-bit DLL found and regsvr32 ending with 0, the verdict is
        // true without a look at the device list.
        verdict = x32Ok;
    } else if (visible) {
        qDebug() << "[虚拟摄像头]" << "x64" << "注册已复核通过(设备枚举中可见 Softcam)";
        logLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration", "[复核] %1 注册复核通过")), QStringLiteral("x64")));
        // Visibility alone is not enough, since the camera may be listed from an earlier
        // registration: if the user now declines the prompt, `visible` is true, x64Ok is false and
        // the verdict is false.
        verdict = x64Ok;
    } else if (x64Ok) {
        warnLine(fill(said(QT_TRANSLATE_NOOP("SoftcamRegistration",
                                             "[复核] %1 regsvr32 报告成功, 但设备枚举中没出现 Softcam (常见原因: 安全软件 / HVCI / Smart App Control 拦截 COM 注册)")),
                      QStringLiteral("x64")));
    }
    logLine(verdictLine(verdict));
    if (verdict)
        g_done = SoftcamRegistrationDone::FiltersRegistered;
    return verdict;
}

// Returns true when at least one build was unregistered. The log is not cleared first, so the
// lines of this call follow those already there.
bool unregisterSoftcam(const QString &x64DllPath, const QString &x32DllPath)
{
    if (nothingToRegister())
        return false;
    if (loopbackRoad()) {
        // Unloading would take the loopback devices of other programs with it, and a second
        // password; loading again with our name is what the repair needs.
        qDebug() << "[虚拟摄像头] v4l2loopback 不卸载";
        return false;
    }
    const QString x64Path = x64DllPath.isEmpty() ? findSoftcamDll(true) : x64DllPath;
    const QString x32Path = x32DllPath.isEmpty() ? findSoftcamDll(false) : x32DllPath;
    bool x64Ok = false;
    // A build that is not there is passed over silently; runRegsvr32 would log a warning for it.
    if (usable(x64Path))
        x64Ok = runRegsvr32(x64Path, true, false);
    if (usable(x32Path)) {
        // Called before the results are combined. Written as x64Ok || runRegsvr32(...), a 64-bit
        // success would leave the 32-bit filter registered.
        const bool x32Ok = runRegsvr32(x32Path, true, true);
        return x64Ok || x32Ok;
    }
    return x64Ok;
}
