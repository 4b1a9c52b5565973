#include "platform/devices/V4l2Camera.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>

namespace platform {

namespace {

enum class Unit { Same, Exposure, Degrees };

// Automatic partners come in two shapes: a boolean switch, or the exposure menu whose automatic
// entries depend on the camera.
enum class Partner { None, Switch, ExposureMenu };

} // namespace

struct V4l2Camera::Mapping {
    Interface iface;
    LONG property;
    std::uint32_t control;
    Partner partnerKind;
    std::uint32_t partner;
    Unit unit;
};

namespace {

using I = V4l2Camera::Interface;

// The properties with a V4L2 counterpart. Colour enable and roll have none in V4L2, so they
// answer as on a camera without them.
const V4l2Camera::Mapping kMappings[] = {
    {I::VideoProcAmp, VideoProcAmp_Brightness, V4L2_CID_BRIGHTNESS, Partner::None, 0, Unit::Same},
    {I::VideoProcAmp, VideoProcAmp_Contrast, V4L2_CID_CONTRAST, Partner::None, 0, Unit::Same},
    {I::VideoProcAmp, VideoProcAmp_Hue, V4L2_CID_HUE, Partner::Switch, V4L2_CID_HUE_AUTO, Unit::Same},
    {I::VideoProcAmp, VideoProcAmp_Saturation, V4L2_CID_SATURATION, Partner::None, 0, Unit::Same},
    {I::VideoProcAmp, VideoProcAmp_Sharpness, V4L2_CID_SHARPNESS, Partner::None, 0, Unit::Same},
    {I::VideoProcAmp, VideoProcAmp_Gamma, V4L2_CID_GAMMA, Partner::None, 0, Unit::Same},
    {I::VideoProcAmp, VideoProcAmp_WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, Partner::Switch,
     V4L2_CID_AUTO_WHITE_BALANCE, Unit::Same},
    {I::VideoProcAmp, VideoProcAmp_BacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION, Partner::None, 0,
     Unit::Same},
    {I::VideoProcAmp, VideoProcAmp_Gain, V4L2_CID_GAIN, Partner::None, 0, Unit::Same},
    {I::VideoProcAmp, VideoProcAmp_PowerLineFrequency, V4L2_CID_POWER_LINE_FREQUENCY, Partner::None, 0, Unit::Same},
    {I::CameraControl, CameraControl_Pan, V4L2_CID_PAN_ABSOLUTE, Partner::None, 0, Unit::Degrees},
    {I::CameraControl, CameraControl_Tilt, V4L2_CID_TILT_ABSOLUTE, Partner::None, 0, Unit::Degrees},
    {I::CameraControl, CameraControl_Zoom, V4L2_CID_ZOOM_ABSOLUTE, Partner::None, 0, Unit::Same},
    {I::CameraControl, CameraControl_Exposure, V4L2_CID_EXPOSURE_ABSOLUTE, Partner::ExposureMenu,
     V4L2_CID_EXPOSURE_AUTO, Unit::Exposure},
    {I::CameraControl, CameraControl_Iris, V4L2_CID_IRIS_ABSOLUTE, Partner::None, 0, Unit::Same},
    {I::CameraControl, CameraControl_Focus, V4L2_CID_FOCUS_ABSOLUTE, Partner::Switch, V4L2_CID_FOCUS_AUTO,
     Unit::Same},
};

constexpr HRESULT kNotSupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

LONG toDirectShow(Unit unit, std::int32_t v)
{
    switch (unit) {
    case Unit::Exposure: return V4l2Camera::exposureFromV4l2(v);
    case Unit::Degrees: return V4l2Camera::degreesFromArcSeconds(v);
    case Unit::Same: break;
    }
    return LONG(v);
}

std::int32_t toV4l2(Unit unit, LONG v)
{
    switch (unit) {
    case Unit::Exposure: return V4l2Camera::exposureToV4l2(v);
    case Unit::Degrees: return V4l2Camera::arcSecondsFromDegrees(v);
    case Unit::Same: break;
    }
    return std::int32_t(v);
}

constexpr std::int32_t kArcSecondsPerDegree = 3600;

} // namespace

V4l2Camera::V4l2Camera(std::shared_ptr<KernelAccess> kernel, std::string path, std::string sysfsRoot,
                       MonotonicClock clock)
    : m_kernel(std::move(kernel))
    , m_path(std::move(path))
    , m_sysfsRoot(std::move(sysfsRoot))
    , m_clock(clock ? std::move(clock) : steadyClock())
{
    // Non-blocking: the node may be streaming in another process, and controls never wait for frames.
    m_fd = m_kernel->open(m_path, O_RDWR | O_NONBLOCK);
    if (m_fd < 0)
        m_openResult = resultOf(m_fd);
}

V4l2Camera::~V4l2Camera()
{
    if (m_fd >= 0)
        m_kernel->close(m_fd);
}

HRESULT V4l2Camera::resultOf(int negativeErrno)
{
    switch (-negativeErrno) {
    case 0:
        return S_OK;
    case EINVAL:
    case ENOTTY:
        // The driver does not know the control or the request.
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    case EACCES:
    case EPERM:
        // Read-only, or held by its automatic mode.
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case EBUSY:
        return HRESULT_FROM_WIN32(ERROR_BUSY);
    case ENODEV:
    case ENOENT:
    case ENXIO:
    case ESHUTDOWN:
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    case ETIMEDOUT:
        return HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT);
    case ENOBUFS:
    case ENOSPC:
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    case EPIPE:
    case EIO:
    case ERANGE:
    case EPROTO:
    case EILSEQ:
    case EREMOTE:
    case EBADRQC:
        // The device refused or stalled the request.
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    default:
        return E_FAIL;
    }
}

LONG V4l2Camera::exposureToV4l2(LONG log2Seconds)
{
    const double units = std::ldexp(1.0, int(std::clamp<LONG>(log2Seconds, -30, 20))) * 10000.0;
    return LONG(std::lround(std::min(units, 2147483647.0)));
}

LONG V4l2Camera::exposureFromV4l2(LONG hundredMicroseconds)
{
    if (hundredMicroseconds <= 0)
        return -30;
    return LONG(std::lround(std::log2(double(hundredMicroseconds) / 10000.0)));
}

LONG V4l2Camera::degreesFromArcSeconds(std::int32_t arcSeconds)
{
    return LONG(std::lround(double(arcSeconds) / kArcSecondsPerDegree));
}

std::int32_t V4l2Camera::arcSecondsFromDegrees(LONG degrees)
{
    using Limits = std::numeric_limits<std::int32_t>;
    const std::int64_t v = std::int64_t(degrees) * kArcSecondsPerDegree;
    return std::int32_t(std::clamp<std::int64_t>(v, Limits::min(), Limits::max()));
}

const V4l2Camera::Mapping *V4l2Camera::mappingOf(Interface iface, LONG property)
{
    for (const Mapping &m : kMappings) {
        if (m.iface == iface && m.property == property)
            return &m;
    }
    return nullptr;
}

int V4l2Camera::queryControl(std::uint32_t id, v4l2_queryctrl *out)
{
    std::memset(out, 0, sizeof *out);
    out->id = id;
    const int r = m_kernel->ioctl(m_fd, VIDIOC_QUERYCTRL, out);
    if (r < 0)
        return r;
    return (out->flags & V4L2_CTRL_FLAG_DISABLED) ? -EINVAL : 0;
}

int V4l2Camera::readControl(std::uint32_t id, std::int32_t *value)
{
    v4l2_control c{};
    c.id = id;
    const int r = m_kernel->ioctl(m_fd, VIDIOC_G_CTRL, &c);
    if (r >= 0)
        *value = c.value;
    return std::min(r, 0);
}

int V4l2Camera::writeControl(std::uint32_t id, std::int32_t value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return std::min(m_kernel->ioctl(m_fd, VIDIOC_S_CTRL, &c), 0);
}

std::int32_t V4l2Camera::automaticValue(const Mapping &m)
{
    if (m.partnerKind == Partner::None)
        return -1;
    v4l2_queryctrl q;
    if (queryControl(m.partner, &q) < 0)
        return -1;
    if (m.partnerKind == Partner::Switch)
        return 1;
    // UVC cameras mostly offer aperture priority (the camera picks the exposure time) and rarely
    // full automatic; either hands the exposure to the camera.
    for (std::int32_t mode : {std::int32_t(V4L2_EXPOSURE_APERTURE_PRIORITY), std::int32_t(V4L2_EXPOSURE_AUTO)}) {
        v4l2_querymenu item{};
        item.id = m.partner;
        item.index = std::uint32_t(mode);
        if (m_kernel->ioctl(m_fd, VIDIOC_QUERYMENU, &item) >= 0)
            return mode;
    }
    return -1;
}

bool V4l2Camera::isAutomatic(const Mapping &m, std::int32_t partnerValue) const
{
    if (m.partnerKind == Partner::Switch)
        return partnerValue != 0;
    // uvcvideo takes the exposure time only in manual mode; shutter priority holds it as well.
    return partnerValue != V4L2_EXPOSURE_MANUAL;
}

HRESULT V4l2Camera::getRange(Interface iface, LONG property, LONG *min, LONG *max, LONG *step, LONG *defaultValue,
                             LONG *capsFlags)
{
    if (!min || !max || !step || !defaultValue || !capsFlags)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return m_openResult;
    const Mapping *m = mappingOf(iface, property);
    if (!m)
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return getRangeLocked(*m, min, max, step, defaultValue, capsFlags);
}

HRESULT V4l2Camera::getRangeLocked(const Mapping &mapping, LONG *min, LONG *max, LONG *step, LONG *defaultValue,
                                   LONG *capsFlags)
{
    const Mapping *m = &mapping;
    v4l2_queryctrl q;
    if (const int r = queryControl(m->control, &q); r < 0)
        return resultOf(r);
    if (m->unit == Unit::Exposure) {
        // Only whole powers of two inside the driver's range, so that every step can be written.
        *min = LONG(std::ceil(std::log2(std::max(1, q.minimum) / 10000.0) - 1e-9));
        *max = LONG(std::floor(std::log2(std::max(1, q.maximum) / 10000.0) + 1e-9));
        // A range narrower than one power of two holds none: offer the nearest one alone.
        if (*max < *min)
            *min = *max = exposureFromV4l2(q.minimum);
        *step = 1;
        *defaultValue = std::clamp(exposureFromV4l2(q.default_value), *min, *max);
    } else if (m->unit == Unit::Degrees) {
        *min = degreesFromArcSeconds(q.minimum);
        *max = degreesFromArcSeconds(q.maximum);
        *step = std::max<LONG>(1, degreesFromArcSeconds(q.step));
        *defaultValue = degreesFromArcSeconds(q.default_value);
    } else {
        *min = q.minimum;
        *max = q.maximum;
        *step = std::max(1, q.step);
        *defaultValue = q.default_value;
    }
    LONG caps = 0;
    if (!(q.flags & V4L2_CTRL_FLAG_READ_ONLY))
        caps |= VideoProcAmp_Flags_Manual;
    if (automaticValue(*m) >= 0)
        caps |= VideoProcAmp_Flags_Auto;
    *capsFlags = caps;
    return S_OK;
}

HRESULT V4l2Camera::get(Interface iface, LONG property, LONG *value, LONG *flags)
{
    if (!value || !flags)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return m_openResult;
    const Mapping *m = mappingOf(iface, property);
    if (!m)
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    std::int32_t v = 0;
    if (const int r = readControl(m->control, &v); r < 0)
        return resultOf(r);
    LONG mode = VideoProcAmp_Flags_Manual;
    std::int32_t partnerValue = 0;
    if (m->partnerKind != Partner::None && readControl(m->partner, &partnerValue) == 0 && isAutomatic(*m, partnerValue))
        mode = VideoProcAmp_Flags_Auto;
    LONG converted = toDirectShow(m->unit, v);
    if (m->unit == Unit::Exposure) {
        // The nearest power of two of a driver's extreme can lie just outside the range offered.
        LONG min, max, step, def, caps;
        if (getRangeLocked(*m, &min, &max, &step, &def, &caps) == S_OK)
            converted = std::clamp(converted, min, max);
    }
    *value = converted;
    *flags = mode;
    return S_OK;
}

HRESULT V4l2Camera::set(Interface iface, LONG property, LONG value, LONG flags)
{
    const bool wantsAuto = flags & VideoProcAmp_Flags_Auto;
    const bool wantsManual = flags & VideoProcAmp_Flags_Manual;
    if (wantsAuto == wantsManual)
        return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return m_openResult;
    const Mapping *m = mappingOf(iface, property);
    if (!m)
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    v4l2_queryctrl q;
    if (const int r = queryControl(m->control, &q); r < 0)
        return resultOf(r);

    if (wantsAuto) {
        // In automatic mode the camera owns the value; writing it would be refused as inactive.
        const std::int32_t automatic = automaticValue(*m);
        if (automatic < 0)
            return kNotSupported;
        return resultOf(writeControl(m->partner, automatic));
    }
    if (m->partnerKind != Partner::None) {
        std::int32_t partnerValue = 0;
        if (readControl(m->partner, &partnerValue) == 0 && isAutomatic(*m, partnerValue)) {
            const std::int32_t manual = m->partnerKind == Partner::Switch ? 0 : V4L2_EXPOSURE_MANUAL;
            if (const int r = writeControl(m->partner, manual); r < 0)
                return resultOf(r);
        }
    }
    const std::int32_t v = toV4l2(m->unit, value);
    if (m->unit == Unit::Degrees)
        return resultOf(writePanTilt(m->control, v));
    return resultOf(writeControl(m->control, v));
}

int V4l2Camera::writePanTilt(std::uint32_t id, std::int32_t value)
{
    const bool pan = id == V4L2_CID_PAN_ABSOLUTE;
    const std::uint32_t otherId = pan ? V4L2_CID_TILT_ABSOLUTE : V4L2_CID_PAN_ABSOLUTE;
    std::optional<AxisTarget> &target = pan ? m_panTarget : m_tiltTarget;
    std::optional<AxisTarget> &otherTarget = pan ? m_tiltTarget : m_panTarget;
    const std::int64_t now = m_clock();

    // The camera moves by itself too, so the other axis is where it reports. Only a move of ours
    // that is still on its way overrides that: a camera reports the position it has reached, and
    // resending that would stop it short.
    v4l2_queryctrl q;
    if (queryControl(otherId, &q) < 0)
        return writeControl(id, value);
    std::int32_t other = 0;
    const bool reported = readControl(otherId, &other) == 0;
    if (otherTarget
        && (now - otherTarget->writtenAt >= kOwnMoveMicroseconds || (reported && other == otherTarget->value)))
        otherTarget.reset();
    if (otherTarget)
        other = otherTarget->value;
    else if (!reported)
        return writeControl(id, value);

    v4l2_ext_control both[2] = {};
    both[0].id = id;
    both[0].value = value;
    both[1].id = otherId;
    both[1].value = other;
    v4l2_ext_controls request{};
    request.which = V4L2_CTRL_WHICH_CUR_VAL;
    request.count = 2;
    request.controls = both;
    const int r = std::min(m_kernel->ioctl(m_fd, VIDIOC_S_EXT_CTRLS, &request), 0);
    if (r < 0) {
        // What the camera holds now is not known; the next write starts from its position.
        target.reset();
        otherTarget.reset();
        return r;
    }
    // The driver hands back each value as it rounded and clamped it. The other axis keeps the
    // time of its own move: resending it starts none.
    target = AxisTarget{std::int32_t(both[0].value), now};
    if (otherTarget)
        otherTarget->value = std::int32_t(both[1].value);
    return 0;
}

HRESULT V4l2Camera::extensionUnit(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint8_t *data,
                                  std::uint16_t size)
{
    std::lock_guard lock(m_mutex);
    return extensionUnitLocked(unit, selector, query, data, size);
}

HRESULT V4l2Camera::extensionUnitId(const GUID &guid, std::uint8_t *unit)
{
    if (!unit)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return m_openResult;
    // The descriptors of a plugged-in device do not change; an unplug is noticed on the node.
    if (!m_extensionUnits) {
        std::vector<ExtensionUnitDescriptor> units = extensionUnitsOfVideoNode(*m_kernel, m_sysfsRoot, m_path);
        if (units.empty())
            return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
        m_extensionUnits = std::move(units);
    }
    for (const ExtensionUnitDescriptor &u : *m_extensionUnits) {
        if (u.guid == guid) {
            *unit = u.unitId;
            return S_OK;
        }
    }
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

HRESULT V4l2Camera::extensionUnitLength(std::uint8_t unit, std::uint8_t selector, std::uint16_t *length)
{
    if (!length)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (auto it = m_xuLengths.find({unit, selector}); it != m_xuLengths.end()) {
        *length = it->second;
        return S_OK;
    }
    std::uint8_t bytes[2] = {0, 0};
    const HRESULT r = extensionUnitLocked(unit, selector, UVC_GET_LEN, bytes, 2);
    if (FAILED(r))
        return r;
    *length = std::uint16_t(bytes[0] | (bytes[1] << 8));
    m_xuLengths[{unit, selector}] = *length;
    return S_OK;
}

HRESULT V4l2Camera::extensionUnitLocked(std::uint8_t unit, std::uint8_t selector, std::uint8_t query,
                                        std::uint8_t *data, std::uint16_t size)
{
    if (m_fd < 0)
        return m_openResult;
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = selector;
    q.query = query;
    q.size = size;
    q.data = data;
    const int r = std::min(m_kernel->ioctl(m_fd, UVCIOC_CTRL_QUERY, &q), 0);
    // uvcvideo's ENOENT here means a unit or selector the camera lacks, not a missing device;
    // EINVAL is the device refusing the value ("invalid value within range"), not an unknown
    // control as it is for the V4L2 controls.
    if (r == -ENOENT)
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    if (r == -EINVAL)
        return E_INVALIDARG;
    return resultOf(r);
}

} // namespace platform
