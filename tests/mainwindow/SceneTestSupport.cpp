#include "SceneTestSupport.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scenetest {

namespace {

template <typename T>
void cmp(QStringList &out, const QString &name, const T &a, const T &b)
{
    if (!(a == b))
        out << name;
}

} // namespace

QStringList diffFields(const SceneData &a, const SceneData &b)
{
    QStringList d;
    cmp(d, "valid", a.valid, b.valid);
    cmp(d, "devicePreview", a.devicePreview, b.devicePreview);
    cmp(d, "recordWithAudio", a.recordWithAudio, b.recordWithAudio);
    cmp(d, "widgetFullscreen", a.widgetFullscreen, b.widgetFullscreen);
    cmp(d, "hMirror", a.hMirror, b.hMirror);
    cmp(d, "vMirror", a.vMirror, b.vMirror);
    cmp(d, "rotateAngle", a.rotateAngle, b.rotateAngle);
    for (int i = 0; i < 4; ++i) {
        cmp(d, QString("ptzPositions[%1].pan").arg(i), a.ptzPositions[i].pan, b.ptzPositions[i].pan);
        cmp(d, QString("ptzPositions[%1].tilt").arg(i), a.ptzPositions[i].tilt, b.ptzPositions[i].tilt);
        cmp(d, QString("ptzZoom[%1]").arg(i), a.ptzZoom[i], b.ptzZoom[i]);
    }
    cmp(d, "curPosIndex", a.curPosIndex, b.curPosIndex);
    cmp(d, "beforeFullscreen.x", a.beforeFullscreen.x, b.beforeFullscreen.x);
    cmp(d, "beforeFullscreen.y", a.beforeFullscreen.y, b.beforeFullscreen.y);
    cmp(d, "beforeFullscreen.width", a.beforeFullscreen.width, b.beforeFullscreen.width);
    cmp(d, "beforeFullscreen.height", a.beforeFullscreen.height, b.beforeFullscreen.height);
    cmp(d, "devicePid", a.devicePid, b.devicePid);
    cmp(d, "deviceVid", a.deviceVid, b.deviceVid);
    cmp(d, "beforeClosePreview.width", a.beforeClosePreview.width, b.beforeClosePreview.width);
    cmp(d, "beforeClosePreview.height", a.beforeClosePreview.height, b.beforeClosePreview.height);
    cmp(d, "name", a.name, b.name);
    cmp(d, "deviceFriendlyName", a.deviceFriendlyName, b.deviceFriendlyName);
    cmp(d, "devicePath", a.devicePath, b.devicePath);
    cmp(d, "deviceResolution", a.deviceResolution, b.deviceResolution);
    cmp(d, "uvcXuData.size", a.uvcXuData.size(), b.uvcXuData.size());
    for (int i = 0; i < std::min(a.uvcXuData.size(), b.uvcXuData.size()); ++i) {
        const UvcXuParam &p = a.uvcXuData[i];
        const UvcXuParam &q = b.uvcXuData[i];
        const QString n = QString("uvcXuData[%1].").arg(i);
        cmp(d, n + "type", p.type, q.type);
        cmp(d, n + "proc", p.proc, q.proc);
        cmp(d, n + "value", p.value, q.value);
        cmp(d, n + "min", p.min, q.min);
        cmp(d, n + "max", p.max, q.max);
        cmp(d, n + "step", p.step, q.step);
        cmp(d, n + "defaultVal", p.defaultVal, q.defaultVal);
        cmp(d, n + "autoMode", p.autoMode, q.autoMode);
        cmp(d, n + "isXu", p.isXu, q.isXu);
        cmp(d, n + "supportAuto", p.supportAuto, q.supportAuto);
        cmp(d, n + "supportManual", p.supportManual, q.supportManual);
        cmp(d, n + "present", p.present, q.present);
    }
    cmp(d, "probeOk", a.probeOk, b.probeOk);
    cmp(d, "lowLatencyMode", a.lowLatencyMode, b.lowLatencyMode);
    cmp(d, "filterPresetEnabled", a.filterPresetEnabled, b.filterPresetEnabled);
    cmp(d, "filterPresetIndex", a.filterPresetIndex, b.filterPresetIndex);
    cmp(d, "filterPresetIntensity", a.filterPresetIntensity, b.filterPresetIntensity);
    cmp(d, "filterLutEnabled", a.filterLutEnabled, b.filterLutEnabled);
    cmp(d, "filterLutPath", a.filterLutPath, b.filterLutPath);
    cmp(d, "filterLutIntensity", a.filterLutIntensity, b.filterLutIntensity);
    cmp(d, "beautyEnabled", a.beautyEnabled, b.beautyEnabled);
    cmp(d, "beautySmooth", a.beautySmooth, b.beautySmooth);
    cmp(d, "beautyWhitening", a.beautyWhitening, b.beautyWhitening);
    cmp(d, "beautySharpen", a.beautySharpen, b.beautySharpen);
    cmp(d, "beautySlimFace", a.beautySlimFace, b.beautySlimFace);
    cmp(d, "beautyBigEye", a.beautyBigEye, b.beautyBigEye);
    cmp(d, "lipstickStrength", a.lipstickStrength, b.lipstickStrength);
    cmp(d, "lipstickColor.r", a.lipstickColor.r, b.lipstickColor.r);
    cmp(d, "lipstickColor.g", a.lipstickColor.g, b.lipstickColor.g);
    cmp(d, "lipstickColor.b", a.lipstickColor.b, b.lipstickColor.b);
    cmp(d, "blusherStrength", a.blusherStrength, b.blusherStrength);
    cmp(d, "blusherColor.r", a.blusherColor.r, b.blusherColor.r);
    cmp(d, "blusherColor.g", a.blusherColor.g, b.blusherColor.g);
    cmp(d, "blusherColor.b", a.blusherColor.b, b.blusherColor.b);
    cmp(d, "greenEnabled", a.greenEnabled, b.greenEnabled);
    cmp(d, "greenPresetIndex", a.greenPresetIndex, b.greenPresetIndex);
    cmp(d, "greenTolerance", a.greenTolerance, b.greenTolerance);
    cmp(d, "greenSpill", a.greenSpill, b.greenSpill);
    cmp(d, "greenFeather", a.greenFeather, b.greenFeather);
    cmp(d, "greenBackgroundPath", a.greenBackgroundPath, b.greenBackgroundPath);
    cmp(d, "blurEnabled", a.blurEnabled, b.blurEnabled);
    cmp(d, "blurIntensity", a.blurIntensity, b.blurIntensity);
    cmp(d, "replaceEnabled", a.replaceEnabled, b.replaceEnabled);
    cmp(d, "replaceBackgroundPath", a.replaceBackgroundPath, b.replaceBackgroundPath);
    return d;
}

SceneData everyFieldChanged()
{
    SceneData s;
    s.valid = true;
    s.devicePreview = true;
    s.recordWithAudio = false;
    s.widgetFullscreen = true;
    s.hMirror = true;
    s.vMirror = true;
    s.rotateAngle = -90;
    for (int i = 0; i < 4; ++i) {
        s.ptzPositions[i].pan = static_cast<qint16>(-1000 - i);
        s.ptzPositions[i].tilt = static_cast<qint16>(2000 + i);
        s.ptzZoom[i] = static_cast<qint16>(300 + i);
    }
    s.curPosIndex = 3;
    s.beforeFullscreen = {-12, 34, 40000, 50000};
    s.devicePid = 0xfffe;
    s.deviceVid = 0x8086;
    s.beforeClosePreview = {1600, 61000};
    s.name = "场景 A";
    s.deviceFriendlyName = "Other Cam";
    s.devicePath = "%5C%5C%3F%5Cusb%23vid_8086%26pid_fffe";
    s.deviceResolution = "1280*720 60FPS";
    s.lowLatencyMode = false;
    s.filterPresetEnabled = true;
    s.filterPresetIndex = 4;
    s.filterPresetIntensity = 71;
    s.filterLutEnabled = true;
    s.filterLutPath = "/home/u/looks/teal.cube";
    s.filterLutIntensity = 72;
    s.beautyEnabled = true;
    s.beautySmooth = 11;
    s.beautyWhitening = 12;
    s.beautySharpen = 13;
    s.beautySlimFace = 14;
    s.beautyBigEye = 15;
    s.lipstickStrength = 16;
    s.lipstickColor = {201, 81, 96};
    s.blusherStrength = 17;
    s.blusherColor = {236, 131, 126};
    s.greenEnabled = true;
    s.greenPresetIndex = 5;
    s.greenTolerance = 18;
    s.greenSpill = 19;
    s.greenFeather = 21;
    s.greenBackgroundPath = "/home/u/bg/green.png";
    s.blurEnabled = true;
    s.blurIntensity = 26;
    s.replaceEnabled = true;
    s.replaceBackgroundPath = "/home/u/bg/room.jpg";

    UvcXuParam exposure;
    exposure.type = "CameraControl";
    exposure.proc = "Exposure";
    exposure.value = -6;
    exposure.min = -13;
    exposure.max = -1;
    exposure.step = 2;
    exposure.defaultVal = -5;
    exposure.autoMode = true;
    exposure.supportAuto = true;
    exposure.supportManual = true;
    UvcXuParam km;
    km.type = "Xu";
    km.proc = "Km";
    km.value = 33333;
    km.min = 199;
    km.max = 100000;
    km.step = 1;
    km.defaultVal = 10000;
    km.isXu = true;
    km.supportManual = true;
    s.uvcXuData = {exposure, km};
    return s;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QString fixturePath(const QString &name)
{
    return test::executableDir() + QStringLiteral("/fixtures/") + name;
}

int resultWithin(int ms, qint64 memoryBytes, const std::function<int()> &work)
{
    const pid_t child = fork();
    if (child < 0)
        return -2;
    if (child == 0) {
        // On top of what the process already maps: a sanitizer's shadow alone takes terabytes of
        // address space.
        qint64 pages = 0;
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (statm.open(QIODevice::ReadOnly))
            pages = statm.readAll().split(' ').value(0).toLongLong();
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = rlim_t(pages * sysconf(_SC_PAGESIZE) + memoryBytes);
        setrlimit(RLIMIT_AS, &limit);
        int result = 255;
        try {
            result = work();
        } catch (...) {
        }
        std::_Exit(result);
    }
    // Waits on the child's end itself where the system can tell it (a descriptor for the
    // process); else looks every few milliseconds.
    const QDeadlineTimer deadline(ms);
    const int watch = int(syscall(SYS_pidfd_open, child, 0));
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (deadline.hasExpired()) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            status = -1;
            break;
        }
        if (watch >= 0) {
            pollfd end{watch, POLLIN, 0};
            poll(&end, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        } else {
            QThread::msleep(5);
        }
    }
    if (watch >= 0)
        close(watch);
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

bool linkToZeroDevice(const QString &path)
{
    QString device = QStringLiteral("/dev/zero");
    if (geteuid() == 0) {
        device = QFileInfo(path).absolutePath() + QStringLiteral("/private-zero-device");
        if (mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
            return false;
    }
    return QFile::link(device, path);
}

} // namespace scenetest
