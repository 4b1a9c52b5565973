/*
 * Maps a camera to its USB device and reads that device's vendor and product id through SetupAPI.
 * The path search takes the id pair from the camera's id text, or from what the platform reports
 * for its video node, then walks the present USB interfaces until a device path carries the same
 * pair. The id query builds on it: it gets the path first, then enumerates a second time to reach
 * the device data behind that path. An interface set lives for one enumeration, and no result is
 * kept between calls.
 */
#include "camera/UsbDeviceLookup.h"

#include "platform/PlatformServices.h"

#include <QDebug>
#include <QRegularExpression>

#include <functional>
#include <vector>

using namespace platform;

namespace {

const QRegularExpression &coreInfoPattern()
{
    // Built on the first call and reused. Groups 1 and 2 hold the vendor and product digits; the
    // interface part is optional, so "vid_12ab&pid_34cd" matches as well as
    // "vid_12ab&pid_34cd&mi_00".
    static const QRegularExpression re(QStringLiteral("vid_([0-9a-f]{4})&pid_([0-9a-f]{4})(&mi_([0-9a-f]{2}))?"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Closes the interface set on every way out.
class InterfaceSet {
public:
    InterfaceSet() : m_set(setupApi().SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_DEVICE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
    ~InterfaceSet()
    {
        if (valid())
            setupApi().SetupDiDestroyDeviceInfoList(m_set);
    }
    // A copy would hold the same handle and destroy the list twice.
    InterfaceSet(const InterfaceSet &) = delete;
    InterfaceSet &operator=(const InterfaceSet &) = delete;

    bool valid() const { return m_set != INVALID_HANDLE_VALUE; }

    // Calls `visit` with each interface's device path and device data, in enumeration order,
    // until it returns true. Interfaces whose detail cannot be read are skipped.
    bool forEach(const std::function<bool(const QString &, const SP_DEVINFO_DATA &)> &visit) const
    {
        SetupApi &api = setupApi();
        // The index also advances past skipped interfaces, so one unreadable entry does not end
        // the walk.
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA data;
            if (!api.SetupDiEnumDeviceInterfaces(m_set, GUID_DEVINTERFACE_USB_DEVICE, index, &data))
                return false;
            DWORD required = 0;
            // Asked without a buffer, the detail call must fail for want of room.
            if (api.SetupDiGetDeviceInterfaceDetail(m_set, &data, nullptr, 0, &required, nullptr)
                || api.GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0)
                continue;
            // The required size is in bytes. The extra unit makes up for a remainder lost in the
            // division: 101 bytes give 50 + 1 = 51 units, or 102 bytes.
            std::vector<char16_t> path(required / sizeof(char16_t) + 1, u'\0');
            SP_DEVINFO_DATA devInfo;
            if (!api.SetupDiGetDeviceInterfaceDetail(m_set, &data, path.data(),
                                                     DWORD(path.size() * sizeof(char16_t)), nullptr, &devInfo))
                continue;
            if (visit(QString::fromUtf16(path.data()), devInfo))
                return true;
        }
    }

    HDEVINFO handle() const { return m_set; }

private:
    HDEVINFO m_set;
};

// The first hexadecimal number after "VID_" (or "PID_"): exactly four digits, since a longer one
// does not fit the 16 bits of a USB id.
bool readId(const QString &hardwareId, const char *prefix, std::uint16_t *out)
{
    // The lookahead refuses a fifth digit: "VID_12AB&" yields 12AB, "VID_12ABC" no match.
    const QRegularExpression re(QStringLiteral("%1_([0-9A-Fa-f]{4})(?![0-9A-Fa-f])").arg(QLatin1String(prefix)),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(hardwareId);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    const uint value = m.captured(1).toUInt(&ok, 16);
    if (!ok)
        return false;
    *out = std::uint16_t(value);
    return true;
}

} // namespace

QString findUsbDevicePath(const QCameraDevice &camera)
{
    return findUsbDevicePath(QString::fromUtf8(camera.id()));
}

QString findUsbDevicePath(const QString &cameraId)
{
    InterfaceSet set;
    if (!set.valid()) {
        qWarning() << "SetupDiGetClassDevs failed, Error:" << setupApi().GetLastError();
        return QString();
    }
    QRegularExpressionMatch target = coreInfoPattern().match(cameraId);
    // A camera listed by its device node carries no USB ids in its name; its node leads to them.
    if (!target.hasMatch())
        target = coreInfoPattern().match(setupApi().usbIdOfVideoNode(cameraId));
    if (!target.hasMatch()) {
        qWarning() << "Failed to extract core info from cameraId:" << cameraId;
        return QString();
    }
    // Lowered on both sides, because the pattern ignores case but the comparison in the visitor
    // does not: "12AB" and "12ab" are the same id.
    const QString vid = target.captured(1).toLower();
    const QString pid = target.captured(2).toLower();
    qDebug() << "Target core info - VID:" << vid << "PID:" << pid;

    // Stays empty when no interface matches, which callers read as not found. Of several devices
    // with the same ids, the first one enumerated wins.
    QString found;
    set.forEach([&](const QString &path, const SP_DEVINFO_DATA &) {
        const QRegularExpressionMatch m = coreInfoPattern().match(path);
        if (!m.hasMatch())
            return false;
        const QString pathVid = m.captured(1).toLower();
        const QString pathPid = m.captured(2).toLower();
        qDebug() << "Enumerated device - Path:" << path << "VID:" << pathVid << "PID:" << pathPid;
        if (pathVid != vid || pathPid != pid)
            return false;
        qDebug() << "Found matching device path:" << path;
        found = path;
        return true;
    });
    return found;
}

bool getUsbVidPid(const QCameraDevice &camera, std::uint16_t *vid, std::uint16_t *pid)
{
    return getUsbVidPid(QString::fromUtf8(camera.id()), vid, pid);
}

bool getUsbVidPid(const QString &cameraId, std::uint16_t *vid, std::uint16_t *pid)
{
    const QString devicePath = findUsbDevicePath(cameraId);
    if (devicePath.isEmpty())
        return false;
    // The path search has closed its own set, so the device is looked up again by its exact path.
    // One unplugged in between is not met, and the result stays false.
    InterfaceSet set;
    if (!set.valid())
        return false;
    bool result = false;
    set.forEach([&](const QString &path, const SP_DEVINFO_DATA &devInfo) {
        if (path != devicePath)
            return false;
        // Zero-filled and read two units short, so the first string always ends in the buffer.
        std::vector<std::uint8_t> buffer(1024, 0);
        DWORD type = 0;
        // The right interface has been reached, so a failed read ends the walk too: returning true
        // means stop, not success.
        if (!setupApi().SetupDiGetDeviceRegistryProperty(set.handle(), &devInfo, SPDRP_HARDWAREID, &type,
                                                         buffer.data(), DWORD(buffer.size() - 2 * sizeof(char16_t)),
                                                         nullptr))
            return true;
        // Without a length the conversion stops at the first zero, so only the first hardware id
        // of the list is read.
        const QString first = QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer.data()));
        std::uint16_t v = 0, p = 0;
        // Both ids must parse before an output is written, so the caller cannot get half a pair.
        // Either output may be null.
        if (readId(first, "VID", &v) && readId(first, "PID", &p)) {
            if (vid)
                *vid = v;
            if (pid)
                *pid = p;
            result = true;
        }
        return true;
    });
    return result;
}
