/*
 * Answers device-enumeration calls in the SetupAPI style from the USB entries of sysfs, read
 * through KernelAccess. SetupDiGetClassDevs takes a snapshot of the devices into a heap set whose
 * pointer is the handle. Enumeration then puts a one-based position into Reserved, the detail call
 * passes it on as DevInst, and the registry call uses that to build the hardware ids. m_mutex
 * guards the sets, while the last error is kept per thread. usbIdOfVideoNode uses no set and reads
 * sysfs afresh.
 */
#include "platform/devices/SysfsSetupApi.h"

#include <QRegularExpression>

#include <cstring>

namespace platform {

namespace {

// One value per thread, so a call on another thread cannot replace the error between a failure and
// GetLastError.
thread_local DWORD t_lastError = ERROR_SUCCESS;

bool fail(DWORD error)
{
    t_lastError = error;
    return false;
}

bool succeed()
{
    t_lastError = ERROR_SUCCESS;
    return true;
}

// Keeps the low 16 bits and pads with zeros: 0xAB becomes "00AB".
QString hex4(unsigned value)
{
    return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

// "/a/b" gives "/a"; "/a", "/" and a path without a slash all give "/", which ends the climb in
// usbIdOfVideoNode.
std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

SysfsSetupApi::SysfsSetupApi(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot)
    : m_kernel(std::move(kernel))
    , m_root(std::move(sysfsRoot))
{
}

// Frees the sets that callers never passed to SetupDiDestroyDeviceInfoList.
SysfsSetupApi::~SysfsSetupApi()
{
    for (DeviceSet *set : m_sets)
        delete set;
}

// The text is read as base 16 after trimming the line end, so "0100\n" gives 256. An unreadable
// file and text that is not a number both give nullopt.
std::optional<unsigned> SysfsSetupApi::readHex(const std::string &path)
{
    const std::optional<std::string> text = m_kernel->readFile(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const unsigned value = QString::fromStdString(*text).trimmed().toUInt(&ok, 16);
    return ok ? std::optional<unsigned>(value) : std::nullopt;
}

std::vector<SysfsSetupApi::UsbDevice> SysfsSetupApi::listUsbDevices()
{
    std::vector<UsbDevice> devices;
    const std::string dir = m_root + "/bus/usb/devices";
    for (const std::string &name : m_kernel->listDirectory(dir)) {
        // Entries with a colon are the devices' interfaces, not devices.
        if (name.find(':') != std::string::npos)
            continue;
        const std::string base = dir + "/" + name + "/";
        const auto vendor = readHex(base + "idVendor");
        const auto product = readHex(base + "idProduct");
        if (!vendor || !product)
            continue;
        // A missing revision does not drop the device; it counts as 0 and shows as REV_0000.
        devices.push_back({name, *vendor, *product, readHex(base + "bcdDevice").value_or(0)});
    }
    return devices;
}

// Looks the pointer up without dereferencing it, so a null or already destroyed handle gives null.
// The caller must hold m_mutex, and keep it while using the result.
SysfsSetupApi::DeviceSet *SysfsSetupApi::find(HDEVINFO set)
{
    auto *candidate = static_cast<DeviceSet *>(set);
    return m_sets.count(candidate) ? candidate : nullptr;
}

HDEVINFO SysfsSetupApi::SetupDiGetClassDevs(const GUID *classGuid, DWORD flags)
{
    auto *set = new DeviceSet;
    // Only USB device interfaces are asked for; any other class is an empty set.
    if (classGuid && *classGuid == GUID_DEVINTERFACE_USB_DEVICE && (flags & DIGCF_DEVICEINTERFACE))
        set->devices = listUsbDevices();
    // The listing is done before locking: no other thread can know the new set yet, and slow file
    // reads hold nobody up.
    std::lock_guard lock(m_mutex);
    m_sets.insert(set);
    succeed();
    return set;
}

bool SysfsSetupApi::SetupDiEnumDeviceInterfaces(HDEVINFO handle, const GUID &interfaceClass, DWORD index,
                                                SP_DEVICE_INTERFACE_DATA *data)
{
    std::lock_guard lock(m_mutex);
    DeviceSet *set = find(handle);
    if (!set)
        return fail(ERROR_INVALID_HANDLE_STATE);
    if (!data)
        return fail(ERROR_INVALID_USER_BUFFER);
    if (interfaceClass != GUID_DEVINTERFACE_USB_DEVICE || index >= set->devices.size())
        return fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = interfaceClass;
    data->Flags = 0x1; // SPINT_ACTIVE
    // Stored one higher than the index, so that 0 marks a structure no enumeration has filled.
    // Index 0 becomes 1 and leads back to devices[0].
    data->Reserved = index + 1;
    return succeed();
}

bool SysfsSetupApi::SetupDiGetDeviceInterfaceDetail(HDEVINFO handle, const SP_DEVICE_INTERFACE_DATA *data,
                                                    char16_t *pathBuffer, DWORD pathBufferBytes,
                                                    DWORD *requiredSize, SP_DEVINFO_DATA *devInfo)
{
    std::lock_guard lock(m_mutex);
    DeviceSet *set = find(handle);
    if (!set)
        return fail(ERROR_INVALID_HANDLE_STATE);
    if (!data || data->Reserved == 0 || data->Reserved > set->devices.size())
        return fail(ERROR_INVALID_USER_BUFFER);
    const UsbDevice &d = set->devices[data->Reserved - 1];
    const QString path = QStringLiteral("\\\\?\\usb#vid_%1&pid_%2#%3#{%4}")
                             .arg(hex4(d.vendor).toLower(), hex4(d.product).toLower(), QString::fromStdString(d.name),
                                  guidToString(GUID_DEVINTERFACE_USB_DEVICE).toLower());
    const DWORD bytes = DWORD((path.size() + 1) * sizeof(char16_t));
    // Set before the buffer check, so a first call without a buffer fails but learns the size to
    // allocate. DevInst is filled only by the call that succeeds.
    if (requiredSize)
        *requiredSize = bytes;
    if (!pathBuffer || pathBufferBytes < bytes)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(pathBuffer, path.utf16(), path.size() * sizeof(char16_t));
    pathBuffer[path.size()] = u'\0';
    if (devInfo)
        devInfo->DevInst = DWORD(data->Reserved);
    return succeed();
}

bool SysfsSetupApi::SetupDiGetDeviceRegistryProperty(HDEVINFO handle, const SP_DEVINFO_DATA *devInfo, DWORD property,
                                                     DWORD *regType, std::uint8_t *buffer, DWORD bufferBytes,
                                                     DWORD *requiredSize)
{
    std::lock_guard lock(m_mutex);
    DeviceSet *set = find(handle);
    if (!set)
        return fail(ERROR_INVALID_HANDLE_STATE);
    if (!devInfo || devInfo->DevInst == 0 || devInfo->DevInst > set->devices.size())
        return fail(ERROR_INVALID_USER_BUFFER);
    if (property != SPDRP_HARDWAREID)
        return fail(ERROR_INVALID_DATA);
    const UsbDevice &d = set->devices[devInfo->DevInst - 1];
    const QString plain = QStringLiteral("USB\\VID_%1&PID_%2").arg(hex4(d.vendor), hex4(d.product));
    // Two strings, the one with the revision first, each ended by a null, and one more null to end
    // the list. With four-digit ids that is 30 + 1 + 21 + 1 + 1 = 54 characters, or 108 bytes.
    const QString ids = plain + QStringLiteral("&REV_") + hex4(d.revision) + QChar(u'\0') + plain + QChar(u'\0')
        + QChar(u'\0');
    const DWORD bytes = DWORD(ids.size() * sizeof(char16_t));
    if (regType)
        *regType = REG_MULTI_SZ;
    if (requiredSize)
        *requiredSize = bytes;
    if (!buffer || bufferBytes < bytes)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, ids.utf16(), bytes);
    return succeed();
}

bool SysfsSetupApi::SetupDiDestroyDeviceInfoList(HDEVINFO handle)
{
    std::lock_guard lock(m_mutex);
    DeviceSet *set = find(handle);
    if (!set)
        return fail(ERROR_INVALID_HANDLE_STATE);
    // Both steps run under the lock, so no other call can still be reading the set when it is
    // freed.
    m_sets.erase(set);
    delete set;
    return succeed();
}

DWORD SysfsSetupApi::GetLastError()
{
    return t_lastError;
}

QString SysfsSetupApi::usbIdOfVideoNode(const QString &nodePath)
{
    static const QRegularExpression node(QStringLiteral("^/dev/(video[0-9]+)$"));
    const QRegularExpressionMatch m = node.match(nodePath);
    if (!m.hasMatch())
        return QString();
    // The node's device is the USB interface that streams; the USB device is the first folder
    // above it with USB ids (hubs in between are folders of their own devices, further up).
    const std::optional<std::string> iface =
        m_kernel->canonicalPath(m_root + "/class/video4linux/" + m.captured(1).toStdString() + "/device");
    if (!iface)
        return QString();
    // Read before the climb, because the number belongs to the interface's folder and not to the
    // device's above it.
    const std::optional<unsigned> interfaceNumber = readHex(*iface + "/bInterfaceNumber");
    std::string dir = *iface;
    // Looks at the interface's own folder and at most three above it, stopping early at "/". A
    // node with no USB ids on that way gives an empty string.
    for (int depth = 0; depth < 4 && dir.size() > 1; ++depth, dir = parentOf(dir)) {
        const auto vendor = readHex(dir + "/idVendor");
        const auto product = readHex(dir + "/idProduct");
        if (!vendor || !product)
            continue;
        QString id = QStringLiteral("USB\\VID_%1&PID_%2").arg(hex4(*vendor), hex4(*product));
        if (interfaceNumber)
            id += QStringLiteral("&MI_%1").arg(*interfaceNumber & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
        return id;
    }
    return QString();
}

} // namespace platform
