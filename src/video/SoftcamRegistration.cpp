#include "video/SoftcamRegistration.h"

#include "platform/SoftcamSystem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStringList>

namespace {
const char *const kVisibleNames[] = {"Softcam", "QWV Virtual Camera", "Kestrova Virtual Camera"};
} // namespace

bool isSoftcamVisible()
{
    QStringList names;
    if (!softcamSystem()->videoInputFriendlyNames(names))
        return false;
    for (const QString &name : names) {
        qDebug() << "[FriendlyName]: " << name;
        for (const char *visible : kVisibleNames) {
            if (name.contains(QLatin1String(visible), Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

QString findSoftcamDll(bool x64)
{
    static const char *const kX64[] = {"/softcam/x64/softcam.dll", "/x64/softcam.dll", "/softcam.dll"};
    static const char *const kX32[] = {"/softcam/x32/softcam.dll", "/x32/softcam.dll"};
    const QString appDir = QCoreApplication::applicationDirPath();
    const auto pick = [&](const char *const *begin, const char *const *end) -> QString {
        for (auto it = begin; it != end; ++it) {
            const QString path = appDir + QLatin1String(*it);
            if (!QFile::exists(path))
                continue;
            // A 32-bit build must never be handed to the 64-bit tool and vice versa.
            const QString lower = path.toLower();
            if (lower.contains(QLatin1String(x64 ? "/x32/" : "/x64/")))
                continue;
            return QDir::toNativeSeparators(path);
        }
        return QString();
    };
    return x64 ? pick(std::begin(kX64), std::end(kX64)) : pick(std::begin(kX32), std::end(kX32));
}

bool registerSoftcam(const QString &x64DllPath, const QString &x32DllPath)
{
    const QString x64Path = x64DllPath.isEmpty() ? findSoftcamDll(true) : x64DllPath;
    const QString x32Path = x32DllPath.isEmpty() ? findSoftcamDll(false) : x32DllPath;

    const bool x64Usable = !x64Path.isEmpty() && QFile::exists(x64Path);
    const bool x32Usable = !x32Path.isEmpty() && QFile::exists(x32Path);
    if (!x64Usable && !x32Usable) {
        qWarning() << "[虚拟摄像头]" << "[结果] 没找到任何可注册的 softcam.dll, 无法继续";
        return false;
    }

    bool x64Ok = false;
    if (x64Usable) {
        qDebug() << "[虚拟摄像头] 尝试注册 x64 过滤器:" << x64Path;
        x64Ok = softcamSystem()->runRegistrationTool(x64Path, false, false);
        qDebug() << "[虚拟摄像头] x64 regsvr32 返回:" << x64Ok;
    }
    bool x32Ok = false;
    if (x32Usable) {
        qDebug() << "[虚拟摄像头] 尝试注册 x32 过滤器:" << x32Path;
        x32Ok = softcamSystem()->runRegistrationTool(x32Path, false, true);
        qDebug() << "[虚拟摄像头] x32 regsvr32 返回:" << x32Ok;
    }

    const bool visible = isSoftcamVisible();
    // Only the build of the running architecture can be checked against the device list; the
    // 32-bit result decides alone when there is no 64-bit build.
    bool verdict = false;
    if (!x64Usable) {
        verdict = x32Ok;
    } else if (x64Ok && !visible) {
        qWarning() << "[虚拟摄像头]"
                   << "[复核] x64 regsvr32 报告成功, 但设备枚举中没出现 Softcam (常见原因: 安全软件 / HVCI / Smart App Control 拦截 COM 注册)";
    } else {
        verdict = x64Ok && visible;
    }
    qDebug().noquote() << QStringLiteral("[结果] 最终判定 success=%1").arg(verdict ? "true" : "false");
    return verdict;
}
