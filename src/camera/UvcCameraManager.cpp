/*
 * Runs one camera at a time: opens and closes its video stream, picks the stream format, routes
 * the picture to a preview and passes controls to a DirectShow channel. Opening closes the
 * previous camera, creates the stream, probes the channel, announces the connection and then
 * releases the channel so that the stream can start; timers bind it again and check that the
 * stream survived. The list of devices is refreshed in the background, apart from the open camera.
 * Separate mutexes cover opening and closing, the changes of the channel with the camera's name
 * and id, and the cached list.
 */
#include "camera/UvcCameraManager.h"

#include "app/Configer.h"
#include "camera/ICameraPreviewTarget.h"
#include "camera/UsbDeviceLookup.h"
#include "camera/UvcController.h"
#include "camera/UvcDShowCamera.h"
#include "platform/media/CaptureStream.h"
#include "platform/media/VideoInputSource.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFuture>
#include <QMap>
#include <QThread>
#include <QThreadPool>
#include <QVideoFrameFormat>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <map>

using platform::CameraFormat;
using platform::CameraReference;

namespace {

using ChannelLock = std::lock_guard<std::recursive_mutex>;

// Kept as an int for comparison with the integer pixel format of a camera format. It also replaces
// a preferred format of 0.
constexpr int kNv12 = QVideoFrameFormat::Format_NV12;

QVideoFrameFormat::PixelFormat pixelFormatOf(const CameraFormat &format)
{
    return QVideoFrameFormat::PixelFormat(format.pixelFormat);
}

// Half a frame of slack at both ends lets nominal and real rates meet: a fixed 30 fps format
// accepts a request for 29.97, and one that tops out at 29.97 accepts 30. A request for 31 is
// refused by both.
bool rateInRange(const CameraFormat &format, double fps)
{
    return format.minFps - 0.5 <= fps && fps <= format.maxFps + 0.5;
}

// Lets a caller pass null for a result it does not want.
template <class T>
void put(T *out, T value)
{
    if (out)
        *out = value;
}

} // namespace

UvcCameraManager::UvcCameraManager(QObject *parent) : UvcCameraManager(platform::videoInputSource(), parent)
{
}

UvcCameraManager::UvcCameraManager(std::shared_ptr<platform::VideoInputSource> source, QObject *parent)
    : QObject(parent), m_source(std::move(source))
{
    {
        std::lock_guard<std::mutex> lock(m_deviceListMutex);
        loadCameraConfig();
    }
    // Connected before the first listing, so that a change reported while the devices are being
    // read still leads to a refresh.
    connect(m_source.get(), &platform::VideoInputSource::videoInputsChanged, this,
            &UvcCameraManager::onVideoInputsChanged);
    // Listed outside the lock and stored under it, so the mutex is held only for the assignment
    // and not for the enumeration.
    const QList<CameraReference> inputs = m_source->videoInputs();
    {
        std::lock_guard<std::mutex> lock(m_deviceListMutex);
        m_cachedInputs = inputs;
    }
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(m_delays.refreshDebounceMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &UvcCameraManager::processVideoInputsChangedDebounced);
    m_dshow = new UvcDShowCamera(this);
}

UvcCameraManager::~UvcCameraManager()
{
    // Closing uses the control channel, so it must come before the channel is deleted. Receivers
    // still connected get a last cameraConnected(false) from it.
    closeCamera();
    delete m_dshow;
    m_dshow = nullptr;
}

void UvcCameraManager::setDelays(const Delays &delays)
{
    // Only the refresh timer holds a copy of its delay. The delays for reopening the controls and
    // checking the stream are read when those timers are armed, so a timer already running keeps
    // its old value.
    m_delays = delays;
    m_refreshTimer.setInterval(delays.refreshDebounceMs);
}

// Expects the caller to hold m_deviceListMutex. The settings count units from 1 and the lists from
// 0, so GUID_1 and NodeID_1 land at index 0 and users of GUID_Auto_Index subtract 1. Both lists
// are filled in step, which keeps a GUID and its node id at the same index.
void UvcCameraManager::loadCameraConfig()
{
    Configer *config = Configer::instance();
    m_guidNum = std::uint8_t(config->getInt(QStringLiteral("CameraConfig/GUID_Num"), 0));
    m_guidAutoIndex = std::uint8_t(config->getInt(QStringLiteral("CameraConfig/GUID_Auto_Index"), 0));
    m_guids.clear();
    m_nodeIds.clear();
    for (int i = 1; i <= m_guidNum; ++i) {
        m_guids.append(config->getString(QStringLiteral("CameraConfig/GUID_%1").arg(i), QString()));
        m_nodeIds.append(std::uint8_t(config->getInt(QStringLiteral("CameraConfig/NodeID_%1").arg(i), 0)));
    }
}

// ---- device list -----------------------------------------------------------------------------

QList<CameraDeviceInfo> UvcCameraManager::getCameraList() const
{
    // Answers from the cached list without enumerating, so a camera just plugged in appears only
    // after the next refresh has been applied.
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    QList<CameraDeviceInfo> list;
    for (const CameraReference &input : m_cachedInputs)
        list.append({input.description, input.id});
    return list;
}

QList<CameraReference> UvcCameraManager::getAvailableCameras() const
{
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    return m_cachedInputs;
}

QString UvcCameraManager::getCurrentDeviceName() const
{
    // Name and id are written under this mutex by openCamera. closeCamera does not reset them, so
    // they keep describing the last camera; m_connected tells whether it is still open.
    ChannelLock lock(m_channelMutex);
    return m_description;
}

QString UvcCameraManager::getCurrentDevicePath() const
{
    ChannelLock lock(m_channelMutex);
    return m_id;
}

bool UvcCameraManager::getCurrentVidPid(std::uint16_t &vid, std::uint16_t &pid) const
{
    // m_device is reset on closing, so this fails while no camera is open. The ids are searched
    // for on each call rather than stored, which costs a device enumeration.
    if (m_device.isNull())
        return false;
    return getUsbVidPid(QString::fromUtf8(m_device.id), &vid, &pid);
}

bool UvcCameraManager::getDeviceVidPid(const CameraReference &device, std::uint16_t &vid, std::uint16_t &pid) const
{
    if (device.isNull())
        return false;
    return getUsbVidPid(QString::fromUtf8(device.id), &vid, &pid);
}

bool UvcCameraManager::isCameraActive() const
{
    return m_stream && m_stream->isActive();
}

QMediaCaptureSession *UvcCameraManager::getCaptureSession() const
{
    return m_stream ? m_stream->captureSession() : nullptr;
}

void UvcCameraManager::onVideoInputsChanged()
{
    // Starting a running timer restarts it, so a burst of signals ends in one refresh, after
    // refreshDebounceMs without a further signal.
    m_refreshTimer.start();
}

void UvcCameraManager::processVideoInputsChangedDebounced()
{
    // Each refresh takes the next number and carries it to applyRefreshResult. If refresh 4 begins
    // while 3 is still enumerating, the counter stands at 4 and the result of 3 is dropped, even
    // when it arrives last.
    const int generation = ++m_refreshGeneration;
    // The task gets its own share of the source, so the source stays alive until the enumeration
    // ends, even if the manager is destroyed meanwhile.
    std::shared_ptr<platform::VideoInputSource> source = m_source;
    // The enumeration may take long (drivers waking up); it runs on the pool and the result comes
    // back to this object's thread. With the manager as context, a manager gone by then drops it.
    QtConcurrent::run(QThreadPool::globalInstance(), [source] { return source->videoInputs(); })
        .then(this, [this, generation](const QList<CameraReference> &inputs) {
            applyRefreshResult(generation, inputs);
        });
}

void UvcCameraManager::applyRefreshResult(int generation, const QList<CameraReference> &inputs)
{
    if (m_refreshGeneration.load() != generation)
        return; // a newer refresh is on its way
    {
        std::lock_guard<std::mutex> lock(m_deviceListMutex);
        m_cachedInputs = inputs;
    }
    // Emitted after the lock is released: a receiver that calls getCameraList would otherwise lock
    // the same non-recursive mutex again on this thread and hang.
    emit cameraDeviceListChanged();
}

// ---- opening and closing ---------------------------------------------------------------------

bool UvcCameraManager::openCamera(const CameraReference &requested)
{
    QElapsedTimer timer;
    timer.start();
    // A copy, because the argument may refer to m_device, which closeCamera resets before the
    // target is used.
    CameraReference target = requested;
    qDebug() << "[CAM-DIAG] openCamera: >>> 开始, targetIsNull=" << target.isNull();
    // The mutex is recursive because closeCamera locks it again below, and because a receiver of
    // cameraConnected may open or close a camera while this call still holds it.
    std::lock_guard<std::recursive_mutex> openLock(m_openCloseMutex);
    qDebug() << "[CAM-DIAG] openCamera: 获取锁完成, elapsed=" << timer.elapsed() << "ms";

    qDebug() << "[CAM-DIAG] openCamera: closeCamera 开始, elapsed=" << timer.elapsed() << "ms";
    closeCamera();
    qDebug() << "[CAM-DIAG] openCamera: closeCamera 完成, elapsed=" << timer.elapsed() << "ms";

    // The ids serve the log only. A failed lookup leaves them at 0 and does not stop the opening.
    std::uint16_t vid = 0, pid = 0;
    if (target.isNull()) {
        // A null request means the first camera of a fresh enumeration; the cached list could lag
        // behind the hardware. Without any camera the opening fails, and the previous one has
        // already been closed.
        const QList<CameraReference> inputs = m_source->videoInputs();
        qDebug() << "[CAM-DIAG] openCamera: getAvailableCameras 返回 size=" << inputs.size() << "elapsed="
                 << timer.elapsed() << "ms";
        if (inputs.isEmpty()) {
            m_connected = false;
            emit cameraConnected(false);
            return false;
        }
        target = inputs.first();
        getUsbVidPid(QString::fromUtf8(target.id), &vid, &pid);
        qDebug() << "openCamera : targetinfo.isNull : camVid, camPid:" << vid << "," << pid;
    } else {
        getUsbVidPid(QString::fromUtf8(target.id), &vid, &pid);
        qDebug() << "openCamera : targetinfo.notNull : camVid, camPid:" << vid << "," << pid;
    }

    qDebug() << "[CAM-DIAG] openCamera: new QCamera 开始, elapsed=" << timer.elapsed() << "ms";
    m_stream = m_source->createStream(target, this);
    m_device = target;
    qDebug() << "[CAM-DIAG] openCamera: new QCamera 完成, elapsed=" << timer.elapsed() << "ms";
    // The outputs were set on the former stream or before any existed, so the stored choice is
    // applied to the new one.
    applyVideoOutput();

    {
        // Both strings change under one lock, so that sameDevice cannot compare the name of one
        // camera with the id of another.
        ChannelLock lock(m_channelMutex);
        m_description = target.description;
        m_id = QString::fromUtf8(target.id);
    }
    logFormats();

    qDebug() << "map去重";
    m_resolutions = buildResolutions(target.formats);
    qDebug() << "分辨率排序";
    qDebug() << "[CAM-DIAG] openCamera: 分辨率排序完成, elapsed=" << timer.elapsed() << "ms";

    qDebug() << "[CAM-DIAG] openCamera: DShow.openCamera 开始, elapsed=" << timer.elapsed() << "ms";
    {
        ChannelLock lock(m_channelMutex);
        // Stays false unless one of the probes below succeeds. A channel that cannot be opened
        // does not fail the opening: the camera then streams without controls.
        m_dshowAvailable = false;
        if (m_dshow && !m_description.isEmpty()) {
            if (!m_dshow->openCamera(m_description, m_id)) {
                qWarning() << "DShow UVC标准参数控制初始化失败";
            } else {
                bool probed = false;
                const int index = m_guidAutoIndex;
                // The index counts from 1, and 0 means that no unit is set. With two configured
                // units, index 2 passes since 2 - 1 = 1 is below 2, while index 3 is rejected and
                // the unit probe is skipped.
                const bool unitConfigured = index != 0 && index - 1 < m_guids.size() && index - 1 < m_nodeIds.size();
                if (unitConfigured) {
                    std::uint8_t buffer[60] = {};
                    std::uint32_t returned = 0;
                    bool guidOk = false;
                    const platform::GUID unit = parseGuidString(m_guids.at(index - 1), &guidOk);
                    const bool ok = guidOk
                        && m_dshow->xuKsProperty(12, unit, m_nodeIds.at(index - 1), buffer, int(sizeof buffer),
                                                 &returned, XuGetCur);
                    qDebug() << "[CAM-DIAG] openCamera: DShow XU 快速探测 ok=" << ok;
                    probed = ok;
                }
                // The settings may name the unit while another maker's camera is open: its image
                // controls are still served, so the unit failing is not the channel failing.
                if (!probed && m_dshow->isOpen()) {
                    // The values are discarded; what counts is whether the device answers for
                    // property 0, brightness. One answer is enough to treat the channel as usable.
                    int value = 0, min = 0, max = 0, step = 0, def = 0;
                    bool supportAuto = false, supportManual = false;
                    const bool ok = m_dshow->getVideoProcAmpRange(0, &value, &min, &max, &step, &def, &supportAuto,
                                                                  &supportManual);
                    qDebug() << "[CAM-DIAG] openCamera: DShow VideoProcAmp 探测 ok=" << ok;
                    probed = ok;
                }
                if (probed) {
                    m_dshowAvailable = true;
                } else {
                    qWarning() << "[CAM-DIAG] openCamera: DShow 属性通道不可用, 关闭 DShow 释放设备";
                    m_dshow->closeCamera();
                    m_dshowAvailable = false;
                }
            }
        }
    }
    qDebug() << "[CAM-DIAG] openCamera: DShow 阶段完成, dshowAvailable=" << m_dshowAvailable.load() << "elapsed="
             << timer.elapsed() << "ms";

    qDebug() << "[CAM-DIAG] openCamera: emit cameraConnected(true) 开始, elapsed=" << timer.elapsed() << "ms";
    // Set before emitting: a receiver may open or close from inside the emission, and its state
    // must not be overwritten afterwards.
    m_connected = true;
    emit cameraConnected(true);
    qDebug() << "[CAM-DIAG] openCamera: emit cameraConnected(true) 完成, elapsed=" << timer.elapsed() << "ms";

    {
        ChannelLock lock(m_channelMutex);
        if (m_dshow && m_dshow->isOpen()) {
            // Media Foundation may not start a stream while DirectShow holds the same device: let
            // go until the stream runs, then bind again.
            qDebug() << "[CAM-DIAG] openCamera: 释放 DShow 句柄, 准备 MF 流媒体";
            // m_dshowAvailable stays true although the channel is closed here. That is what lets
            // delayedControlReopen bind it again, and what lets xuRequest reach the unit in the
            // meantime.
            m_dshow->closeCamera();
            // Captured by value, so the timer can compare them with the camera open when it fires.
            // If another one has been opened by then, the reopening gives up.
            const QString description = m_description;
            const QString id = m_id;
            QTimer::singleShot(m_delays.controlReopenDelayMs, this,
                               [this, description, id] { delayedControlReopen(description, id); });
        }
    }
    qDebug() << "[CAM-DIAG] openCamera: <<< 全部完成, 总耗时=" << timer.elapsed() << "ms";
    return true;
}

bool UvcCameraManager::sameDevice(const QString &description, const QString &id) const
{
    // Callers such as delayedControlReopen already hold this mutex; locking it again works because
    // it is recursive.
    ChannelLock lock(m_channelMutex);
    return m_description == description && m_id == id;
}

void UvcCameraManager::delayedControlReopen(const QString &description, const QString &id)
{
    // Held from the checks through the binding, so that suspendCamera or the channel step of
    // closeCamera cannot run in between and have its effect undone.
    ChannelLock lock(m_channelMutex);
    // The id as well as the name: two identical cameras share a friendly name. A sleeping device
    // stays released until it is woken.
    if (!m_dshowAvailable || !m_dshow || m_dshow->isOpen() || !m_connected || m_suspended
        || !sameDevice(description, id))
        return;
    qDebug() << "[CAM-DIAG] DShow 延迟重新打开 开始";
    // A failure here leaves m_dshowAvailable set, so unit requests continue by device name, while
    // the other controls have no open channel.
    if (!m_dshow->openCamera(description, id)) {
        qWarning() << "[CAM-DIAG] DShow 延迟重新打开失败";
        return;
    }
    // Binding the channel can stop a running stream, and this may show only after a while, so the
    // check runs later. If no stream is running now, there is nothing to compare with and no check
    // is scheduled.
    if (m_stream && m_stream->isActive()) {
        QTimer::singleShot(m_delays.streamCheckDelayMs, this,
                           [this, description, id] { streamCheck(description, id); });
    } else {
        qDebug() << "[CAM-DIAG] DShow 延迟重新打开完成 (MF 未在流媒体)";
    }
}

void UvcCameraManager::streamCheck(const QString &description, const QString &id)
{
    // The timer cannot be recalled, so a camera closed or replaced since then is caught here:
    // closing leaves m_stream null, and another camera differs in name or id.
    if (!sameDevice(description, id) || !m_stream)
        return;
    if (m_stream->isActive()) {
        qDebug() << "[CAM-DIAG] DShow 与 MF 兼容, 保持 DShow 打开";
        return;
    }
    if (!m_streamWanted || m_suspended) {
        // Stopped on purpose (paused or asleep): that says nothing about the two channels.
        qDebug() << "[CAM-DIAG] 流已按请求停止, 保持 DShow 状态";
        return;
    }
    qWarning() << "[CAM-DIAG] DShow 与 MF 不兼容, 关闭 DShow 并重启 MF";
    {
        ChannelLock lock(m_channelMutex);
        if (m_dshow)
            m_dshow->closeCamera();
        // The picture goes before the controls. Only openCamera sets this flag again, so for the
        // rest of this session neither a reopening nor a unit request by name is tried.
        m_dshowAvailable = false;
    }
    // Restarted only after the channel has let go of the device, since the two have just proved
    // unable to share it.
    m_stream->setActive(true);
}

void UvcCameraManager::closeCamera()
{
    QElapsedTimer timer;
    timer.start();
    qDebug() << "[CAM-DIAG] closeCamera: >>> 开始";
    std::lock_guard<std::recursive_mutex> openLock(m_openCloseMutex);
    qDebug() << "[CAM-DIAG] closeCamera: 获取锁完成, elapsed=" << timer.elapsed() << "ms";
    if (m_stream) {
        qDebug() << "[CAM-DIAG] closeCamera: captureSession 清空 开始, elapsed=" << timer.elapsed() << "ms";
        // The outputs are cleared before the stream is stopped and deleted, so that it no longer
        // refers to a preview while it goes down.
        m_stream->detachCamera();
        m_stream->setVideoSink(nullptr);
        m_stream->setVideoOutput(nullptr);
        qDebug() << "[CAM-DIAG] closeCamera: captureSession 清空 完成, elapsed=" << timer.elapsed() << "ms";
        qDebug() << "[CAM-DIAG] closeCamera: camera->stop() 开始, elapsed=" << timer.elapsed() << "ms";
        m_stream->setActive(false);
        qDebug() << "[CAM-DIAG] closeCamera: camera->stop() 完成, elapsed=" << timer.elapsed() << "ms";
        delete m_stream;
        // Other methods take a null m_stream to mean that no camera is open, so it must not be
        // left pointing at the deleted stream when the signal below goes out.
        m_stream = nullptr;
    }
    qDebug() << "[CAM-DIAG] closeCamera: DShow.closeCamera 开始, elapsed=" << timer.elapsed() << "ms";
    {
        ChannelLock lock(m_channelMutex);
        if (m_dshow)
            m_dshow->closeCamera();
        m_dshowAvailable = false;
    }
    qDebug() << "[CAM-DIAG] closeCamera: DShow.closeCamera 完成, elapsed=" << timer.elapsed() << "ms";
    // The state is reset before the signal, because a receiver may open another camera from inside
    // it and its values must stand. The signal goes out even if no camera was open, so openCamera
    // causes a cameraConnected(false) before its own result.
    m_device = CameraReference();
    m_streamWanted = false;
    m_suspended = false;
    m_connected = false;
    emit cameraConnected(false);
    qDebug() << "[CAM-DIAG] closeCamera: <<< 完成, 总耗时=" << timer.elapsed() << "ms";
}

void UvcCameraManager::setCameraActive(bool active)
{
    if (!m_stream)
        return;
    // The wish is kept apart from the real state. streamCheck compares them: stopped but wanted
    // means that the control channel broke the stream, stopped and not wanted is a pause.
    m_streamWanted = active;
    m_stream->setActive(active);
    qDebug() << (active ? "Camera Started!" : "Camera Pause!");
}

void UvcCameraManager::setVideoWidget(ICameraPreviewTarget *widget)
{
    // Ends the watch on the former preview. Otherwise its later destruction would clear the
    // pointer to the new one.
    QObject::disconnect(m_videoWidgetGone);
    // The interface pointer is cast across to the QObject behind it, whose destroyed signal is
    // needed below. A preview without one could vanish unnoticed, so it is refused and treated as
    // null.
    QObject *object = dynamic_cast<QObject *>(widget);
    if (widget && !object) {
        qWarning() << "UvcCameraManager::setVideoWidget: the preview target is not a QObject, ignored";
        widget = nullptr;
    }
    m_videoWidget = widget;
    m_videoWidgetGuard = object;
    if (object) {
        // Its video sink dies with it: the stream must stop feeding it at once.
        m_videoWidgetGone = connect(object, &QObject::destroyed, this, [this] {
            m_videoWidget = nullptr;
            applyVideoOutput();
        });
    }
    if (widget) {
        // Mirroring and rotation may have been set before this preview was attached, so the stored
        // values are handed to it now.
        widget->setMirrorH(m_mirrorH);
        widget->setMirrorV(m_mirrorV);
        widget->setRotation(m_rotation);
    }
    applyVideoOutput();
}

void UvcCameraManager::setVideoOutput(QObject *output)
{
    // Remembered even while the widget shows the picture; it takes effect once setUseVideoOutput
    // turns direct output on.
    m_videoOutput = output;
    applyVideoOutput();
}

void UvcCameraManager::setUseVideoOutput(bool direct)
{
    if (m_useVideoOutput == direct)
        return;
    m_useVideoOutput = direct;
    applyVideoOutput();
}

void UvcCameraManager::setMirrorH(bool on)
{
    m_mirrorH = on;
    if (ICameraPreviewTarget *widget = videoWidget())
        widget->setMirrorH(on);
}

void UvcCameraManager::setMirrorV(bool on)
{
    m_mirrorV = on;
    if (ICameraPreviewTarget *widget = videoWidget())
        widget->setMirrorV(on);
}

void UvcCameraManager::setRotation(int degrees)
{
    // The remainder keeps the sign: 450 becomes 90, 360 becomes 0 and -90 stays -90. It is stored
    // even without a preview, for the next one to pick up.
    m_rotation = degrees % 360;
    if (ICameraPreviewTarget *widget = videoWidget())
        widget->setRotation(m_rotation);
}

ICameraPreviewTarget *UvcCameraManager::videoWidget() const
{
    // The guard refers to the same object as m_videoWidget. While it is null, the raw interface
    // pointer is not handed out.
    return m_videoWidgetGuard ? m_videoWidget : nullptr;
}

void UvcCameraManager::applyVideoOutput()
{
    if (!m_stream)
        return;
    // A stream feeds either the output or the sink, so the unused one is cleared before the other
    // is set. Direct mode without an output falls back to the widget; with no widget either, the
    // sink becomes null and the picture goes nowhere.
    if (m_useVideoOutput && m_videoOutput) {
        m_stream->setVideoSink(nullptr);
        m_stream->setVideoOutput(m_videoOutput);
    } else {
        m_stream->setVideoOutput(nullptr);
        ICameraPreviewTarget *widget = videoWidget();
        m_stream->setVideoSink(widget ? widget->videoSink() : nullptr);
    }
}

void UvcCameraManager::logFormats() const
{
    qDebug() << "[FPS-DIAG] device=" << m_description << "totalFormats=" << m_device.formats.size();
    struct Reference {
        const char *label;
        QSize size;
    };
    const Reference references[] = {{"720P", QSize(1280, 720)},
                                    {"1080P", QSize(1920, 1080)},
                                    {"2K", QSize(2560, 1440)},
                                    {"4K", QSize(3840, 2160)}};
    for (const Reference &ref : references) {
        int n = 0;
        for (const CameraFormat &format : m_device.formats) {
            if (format.resolution != ref.size)
                continue;
            qDebug().nospace() << "[FPS-DIAG] " << ref.label << " #" << n++ << " res=" << format.resolution
                               << " pixelFormat=" << pixelFormatOf(format) << " minFps=" << format.minFps
                               << " maxFps=" << format.maxFps;
        }
        if (n == 0)
            qDebug().nospace() << "[FPS-DIAG] " << ref.label << " (无任何 format)";
    }
}

// ---- formats ---------------------------------------------------------------------------------

QList<ResolutionEntry> UvcCameraManager::buildResolutions(const QList<CameraFormat> &formats)
{
    // Width decides first, then height, so formats of equal size share one key and 1280x720 comes
    // before 1920x1080.
    auto less = [](const QSize &a, const QSize &b) { return resolutionLess(a, b); };
    std::map<QSize, ResolutionEntry, decltype(less)> bySize(less);
    for (const CameraFormat &format : formats) {
        if (format.resolution.width() == 0 || format.resolution.height() == 0)
            continue;
        // Dropped only when neither rate is usable: a format of 0..30 stays, one of 0..0 goes.
        if (format.minFps <= 0 && format.maxFps <= 0)
            continue;
        auto it = bySize.find(format.resolution);
        if (it == bySize.end()) {
            bySize.emplace(format.resolution, ResolutionEntry{format.resolution, format.minFps, format.maxFps});
        } else {
            // Spans of one size are merged by their outer ends: 5..10 and 30..60 give 5..60. The
            // result can hold rates that no format offers, 20 in this case, so isFormatSupported
            // asks the formats themselves.
            it->second.minFps = std::min<double>(it->second.minFps, format.minFps);
            it->second.maxFps = std::max<double>(it->second.maxFps, format.maxFps);
        }
    }
    QList<ResolutionEntry> list;
    for (const auto &entry : bySize)
        list.append(entry.second);
    std::sort(list.begin(), list.end(),
              [](const ResolutionEntry &a, const ResolutionEntry &b) { return resolutionLess(a.resolution, b.resolution); });
    return list;
}

QList<ResolutionEntry> UvcCameraManager::getSupportedResolutions() const
{
    return m_resolutions;
}

bool UvcCameraManager::isFormatSupported(const QSize &size, int fps) const
{
    if (m_device.isNull())
        return false;
    return std::any_of(m_device.formats.begin(), m_device.formats.end(), [&](const CameraFormat &format) {
        return format.resolution == size && rateInRange(format, fps);
    });
}

// Looks at the top rate alone, since a span runs at its maximum: 5..30 streams at 30 but not at
// 15, although rateInRange accepts both.
bool UvcCameraManager::streamsAt(const CameraFormat &format, double fps)
{
    return std::abs(double(format.maxFps) - fps) <= 0.5;
}

bool UvcCameraManager::streamsAt(const QSize &size, int fps) const
{
    if (m_device.isNull())
        return false;
    return std::any_of(m_device.formats.begin(), m_device.formats.end(), [&](const CameraFormat &format) {
        return format.resolution == size && streamsAt(format, fps);
    });
}

// Chooses in two passes over the formats of the wanted size. The first finds out whether one with
// a high minimum rate exists; the second drops the weaker ones, returns at once on a fixed rate in
// the preferred pixel format and scores the others. Without any candidate the result is a default
// CameraFormat, which switchCameraConfig recognises by isNull.
CameraFormat UvcCameraManager::findMatchingCameraFormat(const CameraReference &device, const QSize &size, double fps,
                                                        int preferredPixelFormat) const
{
    const double t = fps;
    const int preferred = preferredPixelFormat == 0 ? kNv12 : preferredPixelFormat;
    // Formats whose minimum reaches 80 percent of the target are favoured. For 30 fps the
    // threshold is 24, so 25..30 qualifies and 5..30 does not.
    const double threshold = 0.8 * t;
    qDebug().nospace() << "[FPS-DIAG] findMatch 入口 targetRes=" << size << " targetFps=" << t
                       << " preferredPixelFormat=" << preferredPixelFormat << " highFpsThreshold=" << threshold;
    // A span streams at its top: where some of the size's formats stream at the rate asked, a
    // wider span that holds it would run faster than asked, and is no candidate.
    const bool someStreamIt = std::any_of(device.formats.begin(), device.formats.end(), [&](const CameraFormat &format) {
        return format.resolution == size && streamsAt(format, t);
    });
    bool hasHighMinCandidate = false;
    for (const CameraFormat &format : device.formats) {
        if (format.resolution != size || (someStreamIt && !streamsAt(format, t)))
            continue;
        const bool inRange = rateInRange(format, t);
        qDebug().nospace() << "[FPS-DIAG] candidate pixelFormat=" << pixelFormatOf(format) << " minFps="
                           << format.minFps << " maxFps=" << format.maxFps << " inRange=" << inRange;
        if (inRange && format.minFps >= threshold)
            hasHighMinCandidate = true;
    }
    qDebug() << "[FPS-DIAG] hasHighMinCandidate=" << hasHighMinCandidate;

    const CameraFormat *best = nullptr;
    double bestScore = -1.0;
    const CameraFormat *fixedAlternative = nullptr;
    for (const CameraFormat &format : device.formats) {
        const double min = format.minFps;
        const double max = format.maxFps;
        if (format.resolution != size || t < min - 0.5 || t > max + 0.5)
            continue;
        // A low minimum excludes a format only when a better one was found in the first pass. If
        // 5..30 is all the camera has for this size, it remains a candidate.
        if (hasHighMinCandidate && min < threshold)
            continue;
        if (someStreamIt && !streamsAt(format, t))
            continue;
        const double span = max - min;
        // The rates are floating-point numbers, so a span below 0.001 counts as fixed instead of
        // asking for equality.
        const bool fixedRate = std::abs(span) < 0.001;
        const bool isPreferred = format.pixelFormat == preferred;
        if (fixedRate && std::abs(max - t) < 0.5) {
            if (isPreferred) {
                qDebug() << "findMatchingCameraFormat 命中固定目标帧率格式:" << format.resolution << "minFps=" << min
                         << "maxFps=" << max << "pixelFormat=" << pixelFormatOf(format);
                return format;
            }
            // The first such format is kept, so the order of the device's list decides between
            // several. It is scored below like the others and may also become the best.
            if (!fixedAlternative)
                fixedAlternative = &format;
        }
        const double score = formatScore(format, t, preferred);
        // Scores are positive for the formats that get here, so -1 admits the first one. On a tie
        // the earlier format stays.
        if (score > bestScore) {
            best = &format;
            bestScore = score;
        }
    }
    // The fixed rate in another pixel format is returned unless the highest score went to an NV12
    // format. A best format in any other layout gives way to it.
    if (fixedAlternative && !(best && best->pixelFormat == kNv12)) {
        qDebug() << "findMatchingCameraFormat 命中固定目标帧率(像素格式不同):" << fixedAlternative->resolution
                 << "minFps=" << fixedAlternative->minFps << "maxFps=" << fixedAlternative->maxFps
                 << "pixelFormat=" << pixelFormatOf(*fixedAlternative);
        return *fixedAlternative;
    }
    if (best) {
        qDebug() << "findMatchingCameraFormat 选择:" << best->resolution << "minFps=" << best->minFps
                 << "maxFps=" << best->maxFps << "pixelFormat=" << pixelFormatOf(*best);
        return *best;
    }
    qWarning() << "未找到匹配格式：" << size << "@" << t << "FPS";
    return CameraFormat();
}

// Each rate term shrinks with the distance from the target; the added 1 avoids a division by zero
// on an exact hit, and the span term is capped at 30 / 0.01 = 3000. At 30 fps with NV12 preferred,
// NV12 at 25..30 scores 150 + 800 + 6 + 2000 = 2956, and another pixel format fixed at 30 scores
// 900 + 800 + 3000 + 8 = 4708. A fixed rate can thus outweigh the preferred pixel format.
double UvcCameraManager::formatScore(const CameraFormat &format, double fps, int preferredPixelFormat)
{
    const double min = format.minFps;
    const double max = format.maxFps;
    const double span = max - min;
    const bool fixedRate = std::abs(span) < 0.001;
    const int preferred = preferredPixelFormat == 0 ? kNv12 : preferredPixelFormat;
    return 900.0 / (std::abs(min - fps) + 1.0) + 800.0 / (std::abs(max - fps) + 1.0) + 30.0 / std::max(span, 0.01)
        + (fixedRate ? 8.0 : 0.0) + (format.pixelFormat == preferred ? 2000.0 : 0.0);
}

void UvcCameraManager::switchCameraConfig(const QSize &size, double fps)
{
    if (!m_stream || !m_stream->isAvailable())
        return;
    qDebug().nospace() << "[FPS-DIAG] switchCameraConfig 入口 targetRes=" << size << " targetFps=" << fps;
    // The stream is stopped while its format changes. From here on both ways out start it again,
    // so a switch also starts a stream that was paused.
    m_stream->setActive(false);
    const CameraFormat chosen = findMatchingCameraFormat(m_device, size, fps, 0);
    // The switch restarts the stream itself: from here on it is as wanted as one the user started,
    // and the stream check must bring it back if the control channel stops it.
    m_streamWanted = true;
    // Without a match the format is left as it was and the stream resumes with it, so a failed
    // switch does not leave the picture stopped.
    if (chosen.isNull()) {
        qWarning() << "切换失败：无匹配格式";
        m_stream->setActive(true);
        return;
    }
    auto logFormat = [](const char *tag, const CameraFormat &format) {
        qDebug().nospace() << tag << format.resolution << " pixelFormat=" << pixelFormatOf(format)
                           << " minFps=" << format.minFps << " maxFps=" << format.maxFps;
    };
    logFormat("[FPS-DIAG] selectedFormat res=", chosen);
    const CameraFormat old = m_stream->cameraFormat();
    qDebug() << "switchCameraConfig: oldFormat res=" << old.resolution << "fps=[" << old.minFps << "," << old.maxFps
             << "]" << "pixelFormat=" << pixelFormatOf(old);
    m_stream->setCameraFormat(chosen);
    // Read back from the stream, here and after the start, so the log shows the format it reports
    // and not just the one requested.
    logFormat("[FPS-DIAG] afterSetFormat res=", m_stream->cameraFormat());
    m_stream->setActive(true);
    logFormat("[FPS-DIAG] afterStart res=", m_stream->cameraFormat());
    qDebug() << "已切换至：" << size << "@" << fps << "FPS";
}

CameraFormat UvcCameraManager::currentCameraFormat() const
{
    return m_stream ? m_stream->cameraFormat() : CameraFormat();
}

// ---- controls --------------------------------------------------------------------------------

#define MAROVEL_FORWARD_GETTER(name, call, property)                                                           \
    bool UvcCameraManager::name(int *value, int *min, int *max, int *step, int *defaultVal, bool *supportAuto, \
                                bool *supportManual)                                                           \
    {                                                                                                          \
        return m_dshow && m_dshow->call(property, value, min, max, step, defaultVal, supportAuto, supportManual); \
    }
// This form also returns the current mode through autoMode, for the properties that can run
// automatically; the form above leaves it out.
#define MAROVEL_FORWARD_GETTER_AUTO(name, call, property)                                                       \
    bool UvcCameraManager::name(int *value, bool *autoMode, int *min, int *max, int *step, int *defaultVal,    \
                                bool *supportAuto, bool *supportManual)                                        \
    {                                                                                                          \
        return m_dshow                                                                                         \
            && m_dshow->call(property, value, autoMode, min, max, step, defaultVal, supportAuto, supportManual); \
    }

// The numbers are DirectShow property indexes, and the two groups count separately: 0 is
// brightness among the VideoProcAmp properties and pan among the CameraControl ones. The call
// named in the middle picks the group, so the call and the number must be changed together.
MAROVEL_FORWARD_GETTER(getBrightness, getVideoProcAmpRange, 0)
MAROVEL_FORWARD_GETTER(getContrast, getVideoProcAmpRange, 1)
MAROVEL_FORWARD_GETTER(getHue, getVideoProcAmpRange, 2)
MAROVEL_FORWARD_GETTER_AUTO(getHueWithAuto, getVideoProcAmpRangeWithAuto, 2)
MAROVEL_FORWARD_GETTER(getSaturation, getVideoProcAmpRange, 3)
MAROVEL_FORWARD_GETTER(getSharpness, getVideoProcAmpRange, 4)
MAROVEL_FORWARD_GETTER(getGamma, getVideoProcAmpRange, 5)
MAROVEL_FORWARD_GETTER(getColorEnable, getVideoProcAmpRange, 6)
MAROVEL_FORWARD_GETTER(getWhiteBalance, getVideoProcAmpRange, 7)
MAROVEL_FORWARD_GETTER_AUTO(getWhiteBalanceWithAuto, getVideoProcAmpRangeWithAuto, 7)
MAROVEL_FORWARD_GETTER(getBacklightCompensation, getVideoProcAmpRange, 8)
MAROVEL_FORWARD_GETTER(getGain, getVideoProcAmpRange, 9)
MAROVEL_FORWARD_GETTER(getPan, getCameraControlRange, 0)
MAROVEL_FORWARD_GETTER(getTilt, getCameraControlRange, 1)
MAROVEL_FORWARD_GETTER(getRoll, getCameraControlRange, 2)
MAROVEL_FORWARD_GETTER(getZoom, getCameraControlRange, 3)
MAROVEL_FORWARD_GETTER(getExposure, getCameraControlRange, 4)
MAROVEL_FORWARD_GETTER_AUTO(getExposureWithAuto, getCameraControlRangeWithAuto, 4)
MAROVEL_FORWARD_GETTER(getIris, getCameraControlRange, 5)
MAROVEL_FORWARD_GETTER(getFocus, getCameraControlRange, 6)
MAROVEL_FORWARD_GETTER_AUTO(getFocusWithAuto, getCameraControlRangeWithAuto, 6)
#undef MAROVEL_FORWARD_GETTER
#undef MAROVEL_FORWARD_GETTER_AUTO

bool UvcCameraManager::getAutoExposurePriority(int *value, int *min, int *max, int *step, int *defaultVal,
                                               bool *supportAuto, bool *supportManual)
{
    return m_dshow && m_dshow->getAutoExposurePriority(value, min, max, step, defaultVal, supportAuto, supportManual);
}

bool UvcCameraManager::getPowerLineFrequency(int *value, int *min, int *max, int *step, int *defaultVal,
                                             bool *supportAuto, bool *supportManual)
{
    if (!m_dshow)
        return false;
    // Read into locals, since the flags may still be corrected below and the caller's pointers may
    // be null.
    int v = 0, lo = 0, hi = 0, st = 0, def = 0;
    bool canAuto = false, canManual = false;
    if (!m_dshow->getPowerLineFrequency(&v, &lo, &hi, &st, &def, &canAuto, &canManual))
        return false;
    // Flags reported by the device are passed on unchanged. The separate support query is asked
    // only when both are missing.
    if (!canAuto && !canManual) {
        switch (getPowerLineFrequencySupport()) {
        case Supported:
            canAuto = canManual = true;
            break;
        case AutoOnly:
            canAuto = true;
            break;
        case ManualOnly:
            canManual = true;
            break;
        default:
            break;
        }
        // A device that reports no flags but a usable 0..2 range can still be set by hand.
        if (!canAuto && !canManual && lo <= 0 && hi == 2 && st > 0)
            canManual = true;
    }
    // Reached only after a successful read, so on failure the caller's variables keep their old
    // values.
    put(value, v);
    put(min, lo);
    put(max, hi);
    put(step, st);
    put(defaultVal, def);
    put(supportAuto, canAuto);
    put(supportManual, canManual);
    return true;
}

#define MAROVEL_FORWARD_SETTER(name, call, property)       \
    bool UvcCameraManager::name(int value, bool autoMode)  \
    {                                                      \
        return m_dshow && m_dshow->call(property, value, autoMode); \
    }

// The numbers are those of the getters above and must stay in step with them, or a control would
// read one property and write another. Saturation is written out below because it also logs the
// calling thread.
MAROVEL_FORWARD_SETTER(setBrightness, setVideoProcAmpParam, 0)
MAROVEL_FORWARD_SETTER(setContrast, setVideoProcAmpParam, 1)
MAROVEL_FORWARD_SETTER(setHue, setVideoProcAmpParam, 2)
MAROVEL_FORWARD_SETTER(setSharpness, setVideoProcAmpParam, 4)
MAROVEL_FORWARD_SETTER(setGamma, setVideoProcAmpParam, 5)
MAROVEL_FORWARD_SETTER(setWhiteBalance, setVideoProcAmpParam, 7)
MAROVEL_FORWARD_SETTER(setBacklightCompensation, setVideoProcAmpParam, 8)
MAROVEL_FORWARD_SETTER(setGain, setVideoProcAmpParam, 9)
MAROVEL_FORWARD_SETTER(setPan, setCameraControlParam, 0)
MAROVEL_FORWARD_SETTER(setTilt, setCameraControlParam, 1)
MAROVEL_FORWARD_SETTER(setZoom, setCameraControlParam, 3)
MAROVEL_FORWARD_SETTER(setExposure, setCameraControlParam, 4)
MAROVEL_FORWARD_SETTER(setFocus, setCameraControlParam, 6)
#undef MAROVEL_FORWARD_SETTER

bool UvcCameraManager::setSaturation(int value, bool autoMode)
{
    qDebug() << "[SET Saturation]" << value << "auto=" << autoMode << "调用栈:" << QThread::currentThread();
    return m_dshow && m_dshow->setSaturation(value, autoMode);
}

int UvcCameraManager::getPowerLineFrequencySupport()
{
    return m_dshow ? int(m_dshow->getPowerLineFrequencySupport()) : 0;
}

bool UvcCameraManager::setPowerLineFrequency(int value)
{
    return m_dshow && m_dshow->setPowerLineFrequency(value);
}

QString UvcCameraManager::getPowerLineFrequencySource() const
{
    return m_dshow ? m_dshow->getPowerLineFrequencySource() : QStringLiteral("None");
}

bool UvcCameraManager::xuGet(int ctlmode, unsigned selector, std::uint16_t length, void *buffer,
                             unsigned *bytesReturned)
{
    // Reads pass the caller's mode through, while xuSet always uses XuSetCur. Both share
    // xuRequest, so they choose the unit and the route to it in the same way.
    return xuRequest(ctlmode, selector, length, buffer, bytesReturned);
}

bool UvcCameraManager::xuSet(std::uint16_t selector, std::uint16_t length, void *buffer, unsigned *bytesReturned)
{
    return xuRequest(XuSetCur, selector, length, buffer, bytesReturned);
}

bool UvcCameraManager::xuRequest(int ctlmode, unsigned selector, std::uint16_t length, void *buffer,
                                 unsigned *bytesReturned)
{
    if (!m_dshow)
        return false;
    const int index = m_guidAutoIndex;
    // The same one-based index as in the probe of openCamera: with two units, 1 and 2 pass and use
    // entries 0 and 1. Without a configured unit the request fails before the device is touched.
    if (index == 0 || index > m_guids.size() || index > m_nodeIds.size())
        return false;
    const QString guidText = m_guids.at(index - 1);
    const std::uint8_t node = m_nodeIds.at(index - 1);
    // Held for the whole request, so that a delayed reopening or a closing cannot change the
    // channel between the isOpen test and the transfer.
    ChannelLock lock(m_channelMutex);
    if (m_dshow->isOpen()) {
        bool guidOk = false;
        const platform::GUID unit = parseGuidString(guidText, &guidOk);
        if (!guidOk)
            return false;
        std::uint32_t returned = 0;
        const bool ok = m_dshow->xuKsProperty(std::uint16_t(selector), unit, node, buffer, length, &returned,
                                              XuCtlMode(ctlmode));
        // Stored whether or not the transfer succeeded, so the return value has to be checked
        // before the count is used.
        put(bytesReturned, unsigned(returned));
        return ok;
    }
    // False once the camera is closed or its channel given up. Name and id outlive the closing, so
    // without this test a request could still go to the last camera.
    if (!m_dshowAvailable)
        return false;
    // The channel is let go while the stream starts; a controller of its own reaches the unit.
    std::uint32_t returned = 0;
    // Only XuSetCur takes the writing route. Other modes go to the reading function, which needs
    // the mode to know what to ask for.
    const bool ok = ctlmode == XuSetCur
        ? xuSetByDeviceName(m_description, m_id, guidText, node, selector, length, buffer, &returned)
        : xuGetByDeviceName(ctlmode, m_description, m_id, guidText, node, selector, length, buffer, &returned);
    put(bytesReturned, unsigned(returned));
    return ok;
}

bool UvcCameraManager::suspendCamera()
{
    if (!m_dshow)
        return false;
    ChannelLock lock(m_channelMutex);
    const bool ok = m_dshow->suspend();
    // Set only when the device really went to sleep. While it is set, delayedControlReopen leaves
    // the channel closed and streamCheck does not restart a stopped stream.
    if (ok)
        m_suspended = true;
    return ok;
}

bool UvcCameraManager::resumeCamera()
{
    if (!m_dshow)
        return false;
    ChannelLock lock(m_channelMutex);
    const bool ok = m_dshow->resume();
    // Cleared whatever the result, unlike in suspendCamera, so a failed wake-up no longer holds
    // back the reopening or the stream check.
    m_suspended = false;
    return ok;
}
