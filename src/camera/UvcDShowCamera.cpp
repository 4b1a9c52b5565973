/*
 * Drives one camera through its DirectShow capture filter. Opening matches a device by name and
 * core id, binds its filter and queries three control interfaces from it; the getters, setters and
 * raw property requests then work on those pointers and fail when the one they need is null. The
 * pointers are used under one recursive mutex, so locked methods can call each other. Suspending
 * snapshots the picture and lens controls and closes the device; resuming reopens it by the
 * remembered name and path and writes the snapshot back in a chosen order.
 */
#include "camera/UvcDShowCamera.h"

#include "camera/XuRequest.h"
#include "platform/ComPtr.h"
#include "platform/KsRequests.h"
#include "platform/PlatformServices.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// A null `out` means the caller has no interest in that value, which is why the getters accept
// null for their outputs.
template <class T>
void put(T *out, T value)
{
    if (out)
        *out = value;
}

// The controls that sleep saves, in snapshot order.
struct SnapshotSlot {
    // Picks the interface for the property: true for IAMCameraControl, false for IAMVideoProcAmp.
    // The two number their properties independently, so the number alone does not identify a
    // control.
    bool cameraControl;
    LONG property;
};
// Indexed by SnapshotIndex and in step with m_snapshot, so an entry added or moved here must be
// moved in the enum too. suspend() loops up to m_snapshot.size(), which therefore must not exceed
// the length of this table.
constexpr SnapshotSlot kSnapshotSlots[14] = {
    {false, VideoProcAmp_Brightness}, {false, VideoProcAmp_Contrast},   {false, VideoProcAmp_Hue},
    {false, VideoProcAmp_Saturation}, {false, VideoProcAmp_Sharpness},  {false, VideoProcAmp_Gamma},
    {false, VideoProcAmp_WhiteBalance}, {false, VideoProcAmp_BacklightCompensation}, {false, VideoProcAmp_Gain},
    {true, CameraControl_Pan},        {true, CameraControl_Tilt},       {true, CameraControl_Zoom},
    {true, CameraControl_Exposure},   {true, CameraControl_Focus},
};
// The values count up from 0 and are positions in kSnapshotSlots: SnapGain is 8 and slot 8 holds
// gain, SnapPan is 9 and slot 9 holds pan.
enum SnapshotIndex {
    SnapBrightness, SnapContrast, SnapHue, SnapSaturation, SnapSharpness, SnapGamma, SnapWhiteBalance,
    SnapBacklight, SnapGain, SnapPan, SnapTilt, SnapZoom, SnapExposure, SnapFocus
};

// The unsigned cast keeps a failure code at its usual eight digits: E_FAIL prints as 80004005 and
// not as a negative or sign-extended number.
QString hex(HRESULT hr)
{
    return QString::number(quint32(hr), 16);
}

} // namespace

// Enters a single-threaded apartment on the constructing thread. COM initialization is per thread,
// so the object must be destroyed on that same thread for the CoUninitialize in the destructor to
// balance this call.
UvcDShowCamera::UvcDShowCamera(QObject *parent) : QObject(parent), m_powerLineSource(QStringLiteral("None"))
{
    const HRESULT hr = com().CoInitializeEx(COINIT_APARTMENTTHREADED);
    // S_FALSE means COM was already initialized on this thread; it still counts and needs its own
    // CoUninitialize. A failure must not be balanced, so the flag stays false and openCamera
    // refuses to work.
    if (hr == S_OK || hr == S_FALSE)
        m_comInitialized = true;
    else
        qCritical() << "COM库初始化失败：" << hr;
}

UvcDShowCamera::~UvcDShowCamera()
{
    Lock lock(m_mutex);
    // The interfaces have to be released while COM is still initialized, so closing comes before
    // CoUninitialize.
    closeCamera();
    if (m_comInitialized) {
        com().CoUninitialize();
        m_comInitialized = false;
    }
}

// Reduces a device path to the part that identifies the physical device, so that paths differing
// only in prefix, interface number or trailing class GUID compare equal. A path that fits neither
// pattern is returned whole. The original letter case is kept, so callers must compare results
// without regard to case.
QString UvcDShowCamera::coreId(const QString &devicePath)
{
    // Device ids are case-insensitive on Windows: "VID_1D6B" names the same device as "vid_1d6b".
    static const QRegularExpression usb(QStringLiteral("vid_([0-9a-fA-F]{4})&pid_([0-9a-fA-F]{4}).*?#([0-9a-fA-F&]+)"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression software(
        QStringLiteral("@device:sw:\\{[0-9a-fA-F-]+\\}\\\\\\{([0-9a-fA-F-]+)\\}"));
    // For "usb#vid_1d6b&pid_0102&mi_00#7&1a2b&0&0000#{...}" the captures are 1d6b, 0102 and
    // 7&1a2b&0&0000, giving "1d6b&pid_0102#7&1a2b&0&0000". The lazy gap skips "&mi_00", and the
    // last group ends at the next '#'.
    QRegularExpressionMatch m = usb.match(devicePath);
    if (m.hasMatch())
        return QStringLiteral("%1&pid_%2#%3").arg(m.captured(1), m.captured(2), m.captured(3));
    // Software cameras have no USB ids; the second GUID of their display name identifies them.
    m = software.match(devicePath);
    if (m.hasMatch())
        return m.captured(1);
    return devicePath;
}

// Closes whatever was open, then walks the video inputs until one matches both name and core id
// and its filter binds. A failed call therefore leaves no camera open, but keeps the name, path
// and suspended flag of earlier calls, since these are set only at the end.
bool UvcDShowCamera::openCamera(const QString &friendlyName, const QString &devicePath)
{
    Lock lock(m_mutex);
    QElapsedTimer timer;
    timer.start();
    qDebug() << "[CAM-DIAG] DShow.openCamera: >>> 开始";
    qDebug() << "[CAM-DIAG] DShow.openCamera: closeCamera 开始, elapsed=" << timer.elapsed() << "ms";
    closeCamera();
    qDebug() << "[CAM-DIAG] DShow.openCamera: closeCamera 完成, elapsed=" << timer.elapsed() << "ms";

    if (!m_comInitialized)
        return false;

    qDebug() << "[CAM-DIAG] DShow.openCamera: 设备枚举 开始, elapsed=" << timer.elapsed() << "ms";
    ComPtr<ICreateDevEnum> devEnum;
    HRESULT hr = com().CoCreateInstance(CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                        devEnum.putVoid());
    if (FAILED(hr) || !devEnum)
        return false;
    ComPtr<IEnumMoniker> monikers;
    hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0);
    // The test is for S_OK and not SUCCEEDED because an empty device category answers S_FALSE
    // without an enumerator.
    if (hr != S_OK || !monikers)
        return false;

    const QString wantedCore = coreId(devicePath);
    int index = 0;
    IMoniker *raw = nullptr;
    while (monikers->Next(1, &raw, nullptr) == S_OK) {
        ComPtr<IMoniker> moniker(raw);
        raw = nullptr;
        // Counts the devices skipped below as well, so the logged index is the position in the
        // enumeration.
        const int current = index++;

        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(IID_IPropertyBag, bag.putVoid())) || !bag)
            continue;

        QString path;
        VARIANT pathValue;
        // Inputs without a DevicePath property, such as software cameras, are identified by their
        // moniker's display name, which is the form the second pattern in coreId reads.
        if (SUCCEEDED(bag->Read(QStringLiteral("DevicePath"), &pathValue)) && pathValue.vt == VT_BSTR) {
            path = pathValue.bstrVal;
        } else {
            QString displayName;
            if (SUCCEEDED(moniker->GetDisplayName(&displayName)))
                path = displayName;
        }
        VARIANT nameValue;
        if (FAILED(bag->Read(QStringLiteral("FriendlyName"), &nameValue)) || nameValue.vt != VT_BSTR)
            continue;
        const QString name = nameValue.bstrVal;
        const QString core = coreId(path);
        qDebug() << "[CAM-DIAG] DShow.openCamera: 枚举设备[" << current << "] name=" << name << "coreId=" << core
                 << "elapsed=" << timer.elapsed() << "ms";

        // Both must match: the name exactly, including case, and the core id in any case. The core
        // id tells two cameras of the same name apart.
        if (name != friendlyName || core.compare(wantedCore, Qt::CaseInsensitive) != 0)
            continue;
        qDebug() << "[CAM-DIAG] DShow.openCamera: BindToObject 开始, elapsed=" << timer.elapsed() << "ms";
        IBaseFilter *filter = nullptr;
        hr = moniker->BindToObject(IID_IBaseFilter, reinterpret_cast<void **>(&filter));
        qDebug() << "[CAM-DIAG] DShow.openCamera: BindToObject 完成, hr=" << hr << "elapsed=" << timer.elapsed()
                 << "ms";
        if (SUCCEEDED(hr) && filter) {
            // The member takes over the reference from BindToObject, and closeCamera gives it
            // back. If the bind fails, the search goes on with the next device.
            CameraFilter = filter;
            break;
        }
        releaseAndNull(filter);
    }
    qDebug() << "[CAM-DIAG] DShow.openCamera: 设备枚举循环结束, found=" << (CameraFilter ? 1 : 0)
             << "elapsed=" << timer.elapsed() << "ms";
    if (!CameraFilter)
        return false;

    // One row per control interface, so the same query, logging and failure handling serves all
    // three.
    struct Query {
        const IID &iid;
        void **target;
        const char *name;
        const char *failure;
    };
    const Query queries[] = {
        {IID_IAMVideoProcAmp, reinterpret_cast<void **>(&m_pVideoProcAmp), "IAMVideoProcAmp", "IAMVideoProcAmp接口查询失败："},
        {IID_IAMCameraControl, reinterpret_cast<void **>(&m_pCameraControl), "IAMCameraControl",
         "IAMCameraControl接口查询失败："},
        {IID_IKsControl, reinterpret_cast<void **>(&m_pKsControl), "IKsControl", "IKsControl接口查询失败："},
    };
    for (const Query &q : queries) {
        qDebug().noquote() << QStringLiteral("[CAM-DIAG] DShow.openCamera: QueryInterface(%1) 开始, elapsed=")
                                  .arg(QLatin1String(q.name))
                           << timer.elapsed() << "ms";
        hr = CameraFilter->QueryInterface(q.iid, q.target);
        qDebug().noquote() << QStringLiteral("[CAM-DIAG] DShow.openCamera: QueryInterface(%1) 完成, hr=")
                                  .arg(QLatin1String(q.name))
                           << hr << "elapsed=" << timer.elapsed() << "ms";
        // A missing interface does not fail the open. Its pointer stays null and the methods that
        // need it report failure on their own, so a camera without lens controls, for example,
        // still offers its picture controls.
        if (FAILED(hr)) {
            *q.target = nullptr;
            qWarning() << q.failure << hr;
        }
    }

    // Remembered for resume(), and only once the camera is open, so a failed attempt does not
    // replace the last device that worked.
    m_deviceName = friendlyName;
    m_devicePath = devicePath;
    m_suspended = false;
    qDebug() << "[CAM-DIAG] DShow.openCamera: <<< 完成, 总耗时=" << timer.elapsed() << "ms";
    return true;
}

// Releases the control interfaces and then the filter they came from. The name, path, snapshot and
// suspended flag are left alone on purpose: suspend() closes through here and resume() needs them
// afterwards. It also runs with nothing open, as at the first openCamera.
void UvcDShowCamera::closeCamera()
{
    Lock lock(m_mutex);
    QElapsedTimer timer;
    timer.start();
    qDebug() << "[CAM-DIAG] DShow.closeCamera: >>> 开始";
    releaseAndNull(m_pVideoProcAmp);
    releaseAndNull(m_pCameraControl);
    releaseAndNull(m_pKsControl);
    if (CameraFilter) {
        qDebug() << "[CAM-DIAG] DShow.closeCamera: Release(CameraFilter) 开始, elapsed=" << timer.elapsed() << "ms";
        releaseAndNull(CameraFilter);
        qDebug() << "[CAM-DIAG] DShow.closeCamera: Release(CameraFilter) 完成, elapsed=" << timer.elapsed() << "ms";
    }
    qDebug() << "[CAM-DIAG] DShow.closeCamera: <<< 完成, 总耗时=" << timer.elapsed() << "ms";
}

bool UvcDShowCamera::isOpen() const
{
    Lock lock(m_mutex);
    return CameraFilter != nullptr;
}

// ---- getters ---------------------------------------------------------------------------------

namespace {

// A template because IAMVideoProcAmp and IAMCameraControl have GetRange and Get of the same shape
// but no common base for them. Succeeds only if both calls do. A failure in the second leaves the
// range already written, so callers pass locals and copy them out only after success.
template <class Iface>
bool readRange(Iface *iface, long property, LONG &value, LONG &flags, LONG &min, LONG &max, LONG &step, LONG &def,
               LONG &caps)
{
    if (!iface)
        return false;
    if (FAILED(iface->GetRange(LONG(property), &min, &max, &step, &def, &caps)))
        return false;
    return SUCCEEDED(iface->Get(LONG(property), &value, &flags));
}

// Hands the values to the caller, skipping null outputs. Bit 0x1 of `caps` means automatic and 0x2
// manual on both interfaces: caps 3 sets both flags, caps 2 only supportManual.
void writeRange(LONG value, LONG min, LONG max, LONG step, LONG def, LONG caps, int *pValue, int *pMin, int *pMax,
                int *pStep, int *pDef, bool *supportAuto, bool *supportManual)
{
    put(pValue, int(value));
    put(pMin, int(min));
    put(pMax, int(max));
    put(pStep, int(step));
    put(pDef, int(def));
    put(supportAuto, (caps & 0x1) != 0);
    put(supportManual, (caps & 0x2) != 0);
}

} // namespace

// On failure the caller's variables are left unchanged, as the results are collected in locals
// first.
bool UvcDShowCamera::getVideoProcAmpRange(long property, int *value, int *min, int *max, int *step, int *defaultVal,
                                          bool *supportAuto, bool *supportManual)
{
    Lock lock(m_mutex);
    LONG v = 0, fl = 0, mn = 0, mx = 0, st = 0, df = 0, caps = 0;
    if (!readRange(m_pVideoProcAmp, property, v, fl, mn, mx, st, df, caps))
        return false;
    writeRange(v, mn, mx, st, df, caps, value, min, max, step, defaultVal, supportAuto, supportManual);
    return true;
}

bool UvcDShowCamera::getCameraControlRange(long property, int *value, int *min, int *max, int *step, int *defaultVal,
                                           bool *supportAuto, bool *supportManual)
{
    // The same two calls; the current mode is just not handed out.
    return getCameraControlRangeWithAuto(property, value, nullptr, min, max, step, defaultVal, supportAuto,
                                         supportManual);
}

// `autoMode` reports the mode in force now, taken from the flags of Get, while supportAuto and
// supportManual come from the capabilities of GetRange. Unlike its VideoProcAmp counterpart it
// never writes to the device.
bool UvcDShowCamera::getCameraControlRangeWithAuto(long property, int *value, bool *autoMode, int *min, int *max,
                                                   int *step, int *defaultVal, bool *supportAuto,
                                                   bool *supportManual)
{
    Lock lock(m_mutex);
    LONG v = 0, fl = 0, mn = 0, mx = 0, st = 0, df = 0, caps = 0;
    if (!readRange(m_pCameraControl, property, v, fl, mn, mx, st, df, caps))
        return false;
    writeRange(v, mn, mx, st, df, caps, value, min, max, step, defaultVal, supportAuto, supportManual);
    put(autoMode, (fl & CameraControl_Flags_Auto) != 0);
    return true;
}

// This getter can write to the device: when Auto is missing from the capabilities it briefly
// switches the property to automatic to see whether the driver accepts it. The value and mode
// handed out are those read before the probe.
bool UvcDShowCamera::getVideoProcAmpRangeWithAuto(long property, int *value, bool *autoMode, int *min, int *max,
                                                  int *step, int *defaultVal, bool *supportAuto,
                                                  bool *supportManual)
{
    Lock lock(m_mutex);
    LONG v = 0, fl = 0, mn = 0, mx = 0, st = 0, df = 0, caps = 0;
    if (!readRange(m_pVideoProcAmp, property, v, fl, mn, mx, st, df, caps))
        return false;
    bool canAuto = caps & VideoProcAmp_Flags_Auto;
    // White balance is probed with its default value, as setVideoProcAmpParam also sends for
    // automatic white balance; other properties keep their current value.
    if (!canAuto) {
        // Some drivers accept Auto without listing it; try it and put the old state back.
        const LONG probeValue = property == VideoProcAmp_WhiteBalance ? df : v;
        if (SUCCEEDED(m_pVideoProcAmp->Set(LONG(property), probeValue, VideoProcAmp_Flags_Auto))) {
            canAuto = true;
            // The mode read before the probe decides the restore, so a property that was already
            // automatic is not turned manual.
            const LONG restoreFlags = (fl & VideoProcAmp_Flags_Auto) ? VideoProcAmp_Flags_Auto
                                                                      : VideoProcAmp_Flags_Manual;
            const HRESULT hr = m_pVideoProcAmp->Set(LONG(property), v, restoreFlags);
            // A failed restore is only logged. The range and the old value were read successfully,
            // so the call still returns true.
            if (FAILED(hr))
                qWarning() << "[CAM-DIAG] 自动模式探测后恢复失败, 设备可能仍处于自动模式: prop=" << property
                           << ", value=" << v << ", hr=" << hr;
        }
    }
    writeRange(v, mn, mx, st, df, caps, value, min, max, step, defaultVal, supportAuto, supportManual);
    // Must follow writeRange, which fills supportAuto from the capabilities alone. With caps 2 and
    // an accepted probe, writeRange stores false and this line corrects it to true.
    put(supportAuto, canAuto);
    put(autoMode, (fl & VideoProcAmp_Flags_Auto) != 0);
    return true;
}

// Defines a getter bound to one VideoProcAmp property. These go through getVideoProcAmpRange, so
// they never probe and never write to the device.
#define MAROVEL_VPA_GETTER(name, prop)                                                                         \
    bool UvcDShowCamera::name(int *value, int *min, int *max, int *step, int *defaultVal, bool *supportAuto,  \
                              bool *supportManual)                                                            \
    {                                                                                                          \
        return getVideoProcAmpRange(prop, value, min, max, step, defaultVal, supportAuto, supportManual);      \
    }
// The same for IAMCameraControl. The property constants of the two interfaces overlap in value, so
// a constant passed to the wrong macro would compile and read another control.
#define MAROVEL_CC_GETTER(name, prop)                                                                          \
    bool UvcDShowCamera::name(int *value, int *min, int *max, int *step, int *defaultVal, bool *supportAuto,  \
                              bool *supportManual)                                                            \
    {                                                                                                          \
        return getCameraControlRange(prop, value, min, max, step, defaultVal, supportAuto, supportManual);     \
    }
MAROVEL_VPA_GETTER(getBrightness, VideoProcAmp_Brightness)
MAROVEL_VPA_GETTER(getContrast, VideoProcAmp_Contrast)
MAROVEL_VPA_GETTER(getHue, VideoProcAmp_Hue)
MAROVEL_VPA_GETTER(getSaturation, VideoProcAmp_Saturation)
MAROVEL_VPA_GETTER(getSharpness, VideoProcAmp_Sharpness)
MAROVEL_VPA_GETTER(getGamma, VideoProcAmp_Gamma)
MAROVEL_VPA_GETTER(getColorEnable, VideoProcAmp_ColorEnable)
MAROVEL_VPA_GETTER(getWhiteBalance, VideoProcAmp_WhiteBalance)
MAROVEL_VPA_GETTER(getBacklightCompensation, VideoProcAmp_BacklightCompensation)
MAROVEL_VPA_GETTER(getGain, VideoProcAmp_Gain)
MAROVEL_CC_GETTER(getPan, CameraControl_Pan)
MAROVEL_CC_GETTER(getTilt, CameraControl_Tilt)
MAROVEL_CC_GETTER(getRoll, CameraControl_Roll)
MAROVEL_CC_GETTER(getZoom, CameraControl_Zoom)
MAROVEL_CC_GETTER(getExposure, CameraControl_Exposure)
MAROVEL_CC_GETTER(getIris, CameraControl_Iris)
MAROVEL_CC_GETTER(getFocus, CameraControl_Focus)
#undef MAROVEL_VPA_GETTER
#undef MAROVEL_CC_GETTER

bool UvcDShowCamera::getHueWithAuto(int *value, bool *autoMode, int *min, int *max, int *step, int *defaultVal,
                                    bool *supportAuto, bool *supportManual)
{
    // Unlike getHue, this may probe for automatic mode and so briefly change the device's setting.
    return getVideoProcAmpRangeWithAuto(VideoProcAmp_Hue, value, autoMode, min, max, step, defaultVal, supportAuto,
                                        supportManual);
}

bool UvcDShowCamera::getWhiteBalanceWithAuto(int *value, bool *autoMode, int *min, int *max, int *step,
                                             int *defaultVal, bool *supportAuto, bool *supportManual)
{
    // Goes through the probing getter too, so supportAuto can be true here while getWhiteBalance
    // reports false for the same camera.
    return getVideoProcAmpRangeWithAuto(VideoProcAmp_WhiteBalance, value, autoMode, min, max, step, defaultVal,
                                        supportAuto, supportManual);
}

bool UvcDShowCamera::getExposureWithAuto(int *value, bool *autoMode, int *min, int *max, int *step, int *defaultVal,
                                         bool *supportAuto, bool *supportManual)
{
    // Reads only; automatic support is taken from the capabilities as the driver lists them.
    return getCameraControlRangeWithAuto(CameraControl_Exposure, value, autoMode, min, max, step, defaultVal,
                                         supportAuto, supportManual);
}

bool UvcDShowCamera::getFocusWithAuto(int *value, bool *autoMode, int *min, int *max, int *step, int *defaultVal,
                                      bool *supportAuto, bool *supportManual)
{
    return getCameraControlRangeWithAuto(CameraControl_Focus, value, autoMode, min, max, step, defaultVal,
                                         supportAuto, supportManual);
}

bool UvcDShowCamera::getAutoExposurePriority(int *value, int *min, int *max, int *step, int *defaultVal,
                                             bool *supportAuto, bool *supportManual)
{
    qDebug() << "[注意] getAutoExposurePriority: DirectShow无此标准属性，返回Exposure值作为占位";
    return getCameraControlRange(CameraControl_Exposure, value, min, max, step, defaultVal, supportAuto,
                                 supportManual);
}

// ---- setters ---------------------------------------------------------------------------------

bool UvcDShowCamera::setVideoProcAmpParam(int property, int value, bool autoMode)
{
    // Needs a readable range before it writes anything: a property whose GetRange fails cannot be
    // set through here. Out-of-range values are clamped and not rejected.
    Lock lock(m_mutex);
    if (!m_pVideoProcAmp) {
        qWarning() << "setVideoProcAmpParam: m_pVideoProcAmp 为空，prop=" << property;
        return false;
    }
    LONG mn = 0, mx = 0, st = 0, df = 0, caps = 0;
    HRESULT hr = m_pVideoProcAmp->GetRange(LONG(property), &mn, &mx, &st, &df, &caps);
    if (FAILED(hr)) {
        qWarning() << "获取VideoProcAmp参数范围失败（设置时）：prop=" << property << ", hr=" << hr;
        return false;
    }
    // With a range of 0 to 255, a request for 300 is sent as 255 and one for -5 as 0. The step is
    // not applied, so a value between two steps goes to the driver as it is.
    LONG v = std::max<LONG>(value, mn);
    v = std::min<LONG>(v, mx);
    // In automatic white balance the caller's value is ignored and the driver's default is sent
    // along with the Auto flag.
    if (property == VideoProcAmp_WhiteBalance && autoMode)
        v = df;
    hr = m_pVideoProcAmp->Set(LONG(property), v, autoMode ? VideoProcAmp_Flags_Auto : VideoProcAmp_Flags_Manual);
    if (FAILED(hr)) {
        qWarning() << "设置VideoProcAmp参数失败：prop=" << property << ", value=" << v << ", autoMode=" << autoMode
                   << ", hr=" << hr;
        return false;
    }
    return true;
}

// Clamps like setVideoProcAmpParam, but also fits the requested mode to what the device lists, and
// times and reads back pan and tilt moves for the log.
bool UvcDShowCamera::setCameraControlParam(int property, int value, bool autoMode)
{
    Lock lock(m_mutex);
    if (!m_pCameraControl)
        return false;
    LONG mn = 0, mx = 0, st = 0, df = 0, caps = 0;
    HRESULT hr = m_pCameraControl->GetRange(LONG(property), &mn, &mx, &st, &df, &caps);
    if (FAILED(hr)) {
        qWarning() << "获取CameraControl参数范围失败（设置时）：prop=" << property << ", hr=" << hr;
        return false;
    }
    const bool capAuto = caps & CameraControl_Flags_Auto;
    const bool capManual = caps & CameraControl_Flags_Manual;
    LONG flag;
    // The requested mode is swapped only when the device lists just the other one. With caps 2
    // (manual only), a request for automatic is sent as manual with the clamped value; with both
    // bits or neither, the request stands.
    if (autoMode)
        flag = (capManual && !capAuto) ? CameraControl_Flags_Manual : CameraControl_Flags_Auto;
    else
        flag = (capAuto && !capManual) ? CameraControl_Flags_Auto : CameraControl_Flags_Manual;
    LONG v = std::max<LONG>(value, mn);
    v = std::min<LONG>(v, mx);

    // Only pan and tilt are timed and read back; other properties cost a single Set.
    const bool ptz = property == CameraControl_Pan || property == CameraControl_Tilt;
    QElapsedTimer setTimer;
    if (ptz)
        setTimer.start();
    hr = m_pCameraControl->Set(LONG(property), v, flag);
    if (ptz) {
        const qint64 setMs = setTimer.elapsed();
        const QString axis = property == CameraControl_Pan ? QStringLiteral("Pan") : QStringLiteral("Tilt");
        if (FAILED(hr)) {
            qWarning().noquote() << QStringLiteral("[PTZ-DIAG] DShow Set %1 requested=%2 clamped=%3 range=[%4,%5] "
                                                   "step=%6 hr=0x%7 setMs=%8")
                                        .arg(axis).arg(value).arg(v).arg(mn).arg(mx).arg(st).arg(hex(hr)).arg(setMs);
        } else {
            // The read-back serves the log only. `drift` is the reported position minus the one
            // sent: 3600 sent and 3000 reported gives -600, as when the axis is still moving or
            // the device rounds.
            QElapsedTimer getTimer;
            getTimer.start();
            LONG actual = 0, actualFlags = 0;
            const HRESULT getHr = m_pCameraControl->Get(LONG(property), &actual, &actualFlags);
            const qint64 getMs = getTimer.elapsed();
            if (SUCCEEDED(getHr))
                qDebug().noquote() << QStringLiteral("[PTZ-DIAG] DShow Set %1 requested=%2 clamped=%3 range=[%4,%5] "
                                                     "step=%6 setMs=%7 actualGet=%8 drift=%9 getMs=%10")
                                          .arg(axis).arg(value).arg(v).arg(mn).arg(mx).arg(st).arg(setMs)
                                          .arg(actual).arg(actual - v).arg(getMs);
            else
                qDebug().noquote() << QStringLiteral("[PTZ-DIAG] DShow Set %1 ok requested=%2 clamped=%3 setMs=%4 "
                                                     "(Get failed hr=0x%5)")
                                          .arg(axis).arg(value).arg(v).arg(setMs).arg(hex(getHr));
        }
    }
    // `hr` is still the result of Set, because the read-back keeps its own `getHr`; a failed Get
    // does not turn a successful move into a failure.
    if (FAILED(hr)) {
        qWarning() << "设置CameraControl参数失败：prop=" << property << ", value=" << v << ", autoMode=" << autoMode
                   << ", hr=" << hr;
        return false;
    }
    return true;
}

bool UvcDShowCamera::setSaturation(int value, bool autoMode)
{
    return setVideoProcAmpParam(VideoProcAmp_Saturation, value, autoMode);
}

// ---- power-line frequency --------------------------------------------------------------------

HRESULT UvcDShowCamera::ksPowerLineRead(LONG *value, ULONG *caps)
{
    // Failing here instead of crashing lets the callers fall through to the DirectShow routes.
    // This method takes no lock itself, so callers must hold the mutex.
    if (!m_pKsControl)
        return E_POINTER;
    // The property argument is the leading KSPROPERTY of the same 40-byte buffer the answer
    // overwrites.
    std::uint8_t buffer[40] = {};
    KSPROPERTY_VIDEOPROCAMP_S request;
    request.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
    request.Property.Id = KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    std::memcpy(buffer, &request, sizeof request);
    ULONG returned = 0;
    // The property length covers only the KSPROPERTY header, while the data length is the whole
    // buffer, leaving the driver room for the value, flags and capabilities behind it.
    const HRESULT hr = m_pKsControl->KsProperty(buffer, sizeof(KSPROPERTY), buffer, sizeof buffer, &returned);
    if (FAILED(hr))
        return hr;
    // Copied out with memcpy rather than read through a cast, as a byte array need not have the
    // structure's alignment. The outputs are written only on success.
    KSPROPERTY_VIDEOPROCAMP_S answer;
    std::memcpy(&answer, buffer, sizeof answer);
    *value = answer.Value;
    *caps = answer.Capabilities;
    return hr;
}

HRESULT UvcDShowCamera::ksPowerLineWrite(LONG value)
{
    if (!m_pKsControl)
        return E_POINTER;
    std::uint8_t buffer[40] = {};
    KSPROPERTY_VIDEOPROCAMP_S request;
    request.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
    request.Property.Id = KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY;
    request.Property.Flags = KSPROPERTY_TYPE_SET;
    request.Value = value;
    request.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    request.Capabilities = 0;
    std::memcpy(buffer, &request, sizeof request);
    ULONG returned = 0;
    // For a write the whole buffer goes in both as property and as data, since the new value and
    // the manual flag lie behind the header. The value is not clamped here.
    return m_pKsControl->KsProperty(buffer, sizeof buffer, buffer, sizeof buffer, &returned);
}

// Tries three routes in turn: the kernel-streaming property, DirectShow with its range, and a bare
// DirectShow Get. The first that answers is recorded in m_powerLineSource; if none does, the
// source becomes "None" and the outputs are untouched.
bool UvcDShowCamera::getPowerLineFrequency(int *value, int *min, int *max, int *step, int *defaultVal,
                                           bool *supportAuto, bool *supportManual)
{
    Lock lock(m_mutex);
    LONG v = 0;
    ULONG caps = 0;
    if (SUCCEEDED(ksPowerLineRead(&v, &caps))) {
        // This route reads no range, so the range is fixed at 0 to 2 with step 1 and default 0.
        // Only the value and the capabilities come from the device.
        writeRange(v, 0, 2, 1, 0, LONG(caps), value, min, max, step, defaultVal, supportAuto, supportManual);
        m_powerLineSource = QStringLiteral("KS");
        return true;
    }
    if (getVideoProcAmpRange(VideoProcAmp_PowerLineFrequency, value, min, max, step, defaultVal, supportAuto,
                             supportManual)) {
        m_powerLineSource = QStringLiteral("DShow");
        return true;
    }
    // Reached when the property has no readable range but may still answer a plain Get.
    LONG flags = 0;
    if (m_pVideoProcAmp && SUCCEEDED(m_pVideoProcAmp->Get(VideoProcAmp_PowerLineFrequency, &v, &flags))) {
        // Capabilities are unknown here, so 0 is passed and both support flags come out false; the
        // two lines below then overwrite them and must stay after this call. Automatic is reported
        // only if it is in force now, manual always.
        writeRange(v, 0, 2, 1, 0, 0, value, min, max, step, defaultVal, supportAuto, supportManual);
        put(supportAuto, (flags & VideoProcAmp_Flags_Auto) != 0);
        put(supportManual, true);
        m_powerLineSource = QStringLiteral("DShow");
        return true;
    }
    m_powerLineSource = QStringLiteral("None");
    return false;
}

// Follows the same three routes as getPowerLineFrequency and also updates the recorded source, so
// asking for support can change what getPowerLineFrequencySource returns.
PowerLineSupport UvcDShowCamera::getPowerLineFrequencySupport()
{
    Lock lock(m_mutex);
    LONG v = 0;
    ULONG caps = 0;
    if (SUCCEEDED(ksPowerLineRead(&v, &caps))) {
        m_powerLineSource = QStringLiteral("KS");
        // Capabilities 3 give Supported and 1 gives AutoOnly. Both 2 and 0 give ManualOnly: a
        // device that answers the read counts as at least manually adjustable.
        if (caps & 0x1)
            return (caps & 0x2) ? Supported : AutoOnly;
        return ManualOnly;
    }
    // Unsupported also covers a range that was read but lists neither mode, so the plain Get below
    // still gets its chance.
    const int support = getVideoProcAmpSupport(VideoProcAmp_PowerLineFrequency);
    if (support != Unsupported) {
        m_powerLineSource = QStringLiteral("DShow");
        return PowerLineSupport(support);
    }
    LONG flags = 0;
    if (m_pVideoProcAmp && SUCCEEDED(m_pVideoProcAmp->Get(VideoProcAmp_PowerLineFrequency, &v, &flags))) {
        m_powerLineSource = QStringLiteral("DShow");
        return (flags & VideoProcAmp_Flags_Auto) ? Supported : ManualOnly;
    }
    m_powerLineSource = QStringLiteral("None");
    return Unsupported;
}

// Writes by the first route that accepts the value, always in manual mode. The first sends the
// value unchanged, the second clamps it to the driver's range, the third to 0 to 2.
bool UvcDShowCamera::setPowerLineFrequency(int value)
{
    Lock lock(m_mutex);
    if (SUCCEEDED(ksPowerLineWrite(value))) {
        m_powerLineSource = QStringLiteral("KS");
        return true;
    }
    if (setVideoProcAmpParam(VideoProcAmp_PowerLineFrequency, value, false)) {
        m_powerLineSource = QStringLiteral("DShow");
        return true;
    }
    // For drivers that refuse GetRange, which makes setVideoProcAmpParam give up before its Set. A
    // request for 5 is sent as 2.
    if (m_pVideoProcAmp
        && SUCCEEDED(m_pVideoProcAmp->Set(VideoProcAmp_PowerLineFrequency, std::clamp(value, 0, 2),
                                          VideoProcAmp_Flags_Manual))) {
        m_powerLineSource = QStringLiteral("DShow");
        return true;
    }
    m_powerLineSource = QStringLiteral("None");
    return false;
}

// Names the route used by the latest power-line call: "KS", "DShow" or "None". Closing the camera
// does not reset it.
QString UvcDShowCamera::getPowerLineFrequencySource() const
{
    Lock lock(m_mutex);
    return m_powerLineSource;
}

// Judges by the listed capabilities alone, without reading the current value or probing. The int
// it returns holds a PowerLineSupport value, which getPowerLineFrequencySupport casts back.
int UvcDShowCamera::getVideoProcAmpSupport(long property)
{
    Lock lock(m_mutex);
    if (!m_pVideoProcAmp)
        return Unsupported;
    LONG mn = 0, mx = 0, st = 0, df = 0, caps = 0;
    if (FAILED(m_pVideoProcAmp->GetRange(LONG(property), &mn, &mx, &st, &df, &caps)))
        return Unsupported;
    const bool a = caps & VideoProcAmp_Flags_Auto;
    const bool m = caps & VideoProcAmp_Flags_Manual;
    if (a && m)
        return Supported;
    if (a)
        return AutoOnly;
    if (m)
        return ManualOnly;
    return Unsupported;
}

// ---- extension unit --------------------------------------------------------------------------

bool UvcDShowCamera::xuKsProperty(std::uint16_t selector, const GUID &unit, std::uint8_t nodeId, void *buffer,
                                  int length, std::uint32_t *bytesReturned, XuCtlMode code)
{
    Lock lock(m_mutex);
    // Rejected calls return before `bytesReturned` is written. Once the request is sent it is set
    // whatever the result, so callers must go by the return value first.
    if (!m_pKsControl || !buffer || !bytesReturned)
        return false;
    // Reads start from a zeroed buffer, so bytes the device does not fill come back as 0 and not
    // as the caller's old data. For XuSetCur the buffer is the payload and must be kept. It must
    // hold at least `length` bytes.
    if (code != XuSetCur && length > 0)
        std::memset(buffer, 0, std::size_t(length));
    KSP_NODE request = makeXuRequest(unit, selector, code, nodeId);
    QElapsedTimer timer;
    timer.start();
    ULONG returned = 0;
    // A negative length is sent as 0; cast directly to ULONG it would become a huge size.
    const HRESULT hr = m_pKsControl->KsProperty(&request, sizeof request, buffer, ULONG(std::max(length, 0)),
                                                &returned);
    *bytesReturned = returned;
    qDebug() << "[CAM-DIAG] xuKsProperty:" << (code == XuSetCur ? "SET" : "GET") << "propId=" << selector
             << "nodeId=" << nodeId << "hr=" << hr << "elapsed=" << timer.elapsed() << "ms";
    return SUCCEEDED(hr);
}

// ---- suspend and resume ----------------------------------------------------------------------

bool UvcDShowCamera::suspend()
{
    Lock lock(m_mutex);
    // A second suspend must not reach the loop below: with the camera closed, every entry would be
    // reset and the saved settings lost.
    if (m_suspended) {
        qWarning() << "设备已处于挂起状态";
        return false;
    }
    if (!CameraFilter) {
        qWarning() << "没有已打开的摄像头，无法挂起";
        return false;
    }
    for (std::size_t i = 0; i < m_snapshot.size(); ++i) {
        SnapshotEntry &entry = m_snapshot[i];
        // Clears what an earlier suspend left, so a control that cannot be read now is not
        // restored from an old value.
        entry = SnapshotEntry{};
        const SnapshotSlot &slot = kSnapshotSlots[i];
        LONG value = 0, flags = 0;
        // Starts as a failure, so a missing interface leaves the entry invalid just as a failed
        // Get does.
        HRESULT hr = E_POINTER;
        if (slot.cameraControl && m_pCameraControl)
            hr = m_pCameraControl->Get(slot.property, &value, &flags);
        else if (!slot.cameraControl && m_pVideoProcAmp)
            hr = m_pVideoProcAmp->Get(slot.property, &value, &flags);
        if (SUCCEEDED(hr)) {
            entry.value = value;
            entry.autoMode = flags & 0x1;
            entry.valid = true;
        }
    }
    qDebug() << "[suspend] 参数快照已保存";
    // Closing has to wait until the snapshot is complete, as it releases the interfaces the loop
    // reads from.
    closeCamera();
    m_suspended = true;
    qDebug() << "[suspend] 设备已挂起:" << m_deviceName;
    return true;
}

// Holds the mutex from the reopening to the last restored control, so no other locked call can
// change a setting in between.
bool UvcDShowCamera::resume()
{
    Lock lock(m_mutex);
    if (!m_suspended) {
        qWarning() << "设备未处于挂起状态，无需唤醒";
        return false;
    }
    if (m_deviceName.isEmpty() || m_devicePath.isEmpty()) {
        qWarning() << "缺少挂起前的设备信息，无法唤醒";
        m_suspended = false;
        return false;
    }
    qDebug() << "[resume] 正在重新打开设备:" << m_deviceName;
    // A successful open clears m_suspended itself; on failure it is cleared here. A further
    // resume() is then refused, and the camera has to be opened with openCamera.
    if (!openCamera(m_deviceName, m_devicePath)) {
        qWarning() << "[resume] 重新打开设备失败";
        m_suspended = false;
        return false;
    }

    // Exposure first: in automatic exposure the device drives gain and backlight itself, so
    // those are written back only when exposure is manual.
    std::vector<int> order = {SnapExposure, SnapWhiteBalance, SnapFocus, SnapHue};
    if (!m_snapshot[SnapExposure].autoMode) {
        order.push_back(SnapGain);
        order.push_back(SnapBacklight);
    }
    // These depend on no automatic mode saved here and are written last. With manual exposure all
    // 14 controls are in the order, with automatic exposure 12.
    for (int i : {SnapBrightness, SnapContrast, SnapSaturation, SnapSharpness, SnapGamma, SnapPan, SnapTilt, SnapZoom})
        order.push_back(i);
    for (int i : order) {
        const SnapshotEntry &entry = m_snapshot[std::size_t(i)];
        // A control that could not be read at suspend is skipped; writing its empty entry would
        // overwrite the device's own setting.
        if (!entry.valid)
            continue;
        const SnapshotSlot &slot = kSnapshotSlots[i];
        // The setters clamp again against the reopened device's range. Their results are not
        // checked: one refused control does not stop the rest, and resume() still returns true.
        if (slot.cameraControl)
            setCameraControlParam(int(slot.property), entry.value, entry.autoMode);
        else
            setVideoProcAmpParam(int(slot.property), entry.value, entry.autoMode);
    }
    qDebug() << "[resume] 参数已恢复，设备唤醒完成";
    m_suspended = false;
    return true;
}
