#pragma once

// One video node opened for its controls: the DirectShow control properties mapped onto V4L2
// controls, and extension-unit requests passed to uvcvideo. The node stays open for the life of
// the object, so that a camera unplugged meanwhile is noticed as gone rather than as a new
// device that happens to take the same node name.
//
// Pan and tilt cross in degrees as DirectShow gives them; uvcvideo speaks arc seconds. Both axes
// are one UVC control that the driver completes from the camera's current position on every
// single-axis write, so a write always carries both axes: the other one where the camera reports
// it, unless this object has just sent that axis somewhere and the camera is still on its way.

#include "platform/AudioCaptureStream.h"
#include "platform/ComInterfaces.h"
#include "platform/devices/KernelAccess.h"
#include "platform/devices/UsbVideoDescriptors.h"

#include <linux/videodev2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class V4l2Camera {
public:
    enum class Interface { VideoProcAmp, CameraControl };

    // Opens the node; check isOpen() (and openResult() for why not). `sysfsRoot` is where the
    // camera's USB descriptors are looked up; `clock` times how long a pan or tilt move of ours
    // may still be under way (the steady clock when empty).
    V4l2Camera(std::shared_ptr<KernelAccess> kernel, std::string path, std::string sysfsRoot = "/sys",
               MonotonicClock clock = {});
    ~V4l2Camera();
    V4l2Camera(const V4l2Camera &) = delete;
    V4l2Camera &operator=(const V4l2Camera &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    HRESULT openResult() const { return m_openResult; }
    const std::string &path() const { return m_path; }

    // The DirectShow calls, in DirectShow units and flags.
    HRESULT getRange(Interface iface, LONG property, LONG *min, LONG *max, LONG *step, LONG *defaultValue,
                     LONG *capsFlags);
    HRESULT get(Interface iface, LONG property, LONG *value, LONG *flags);
    HRESULT set(Interface iface, LONG property, LONG value, LONG flags);

    // One UVCIOC_CTRL_QUERY; `query` is a UVC request code. The bytes cross unchanged.
    HRESULT extensionUnit(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint8_t *data,
                          std::uint16_t size);
    // The id the camera gave its extension unit `guid`; ERROR_SET_NOT_FOUND when it has none.
    HRESULT extensionUnitId(const GUID &guid, std::uint8_t *unit);
    // The control's length in bytes, asked of the device once per unit and selector.
    HRESULT extensionUnitLength(std::uint8_t unit, std::uint8_t selector, std::uint16_t *length);

    // The result code a failed kernel call (-errno) becomes.
    static HRESULT resultOf(int negativeErrno);

    // DirectShow exposure is log2 of seconds; V4L2 speaks hundreds of microseconds.
    static LONG exposureToV4l2(LONG log2Seconds);
    static LONG exposureFromV4l2(LONG hundredMicroseconds);
    // Pan and tilt: whole degrees for DirectShow, arc seconds for V4L2.
    static LONG degreesFromArcSeconds(std::int32_t arcSeconds);
    static std::int32_t arcSecondsFromDegrees(LONG degrees);

    struct Mapping;

private:
    static const Mapping *mappingOf(Interface iface, LONG property);
    HRESULT getRangeLocked(const Mapping &m, LONG *min, LONG *max, LONG *step, LONG *defaultValue, LONG *capsFlags);
    int queryControl(std::uint32_t id, v4l2_queryctrl *out);
    int readControl(std::uint32_t id, std::int32_t *value);
    int writeControl(std::uint32_t id, std::int32_t value);
    int writePanTilt(std::uint32_t id, std::int32_t value);
    HRESULT extensionUnitLocked(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint8_t *data,
                                std::uint16_t size);
    // The partner's automatic value, or -1 when the camera offers no automatic mode for it.
    std::int32_t automaticValue(const Mapping &m);
    bool isAutomatic(const Mapping &m, std::int32_t partnerValue) const;

    std::shared_ptr<KernelAccess> m_kernel;
    std::string m_path;
    std::string m_sysfsRoot;
    int m_fd = -1;
    HRESULT m_openResult = S_OK;
    std::mutex m_mutex;
    // How long after our own write of an axis the camera may still be travelling there. Longer,
    // and a position the camera later took by itself (remote, presets, auto-framing) would be
    // undone by the next write of the other axis.
    static constexpr std::int64_t kOwnMoveMicroseconds = 3'000'000;
    // The pan or tilt this object last wrote, in arc seconds as the driver kept them, and when.
    struct AxisTarget {
        std::int32_t value = 0;
        std::int64_t writtenAt = 0;
    };
    MonotonicClock m_clock;
    std::optional<AxisTarget> m_panTarget;
    std::optional<AxisTarget> m_tiltTarget;
    std::optional<std::vector<ExtensionUnitDescriptor>> m_extensionUnits;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint16_t> m_xuLengths;
};

} // namespace platform
