#include "platform/devices/UsbVideoDescriptors.h"

#include <optional>

namespace platform {

namespace {

constexpr std::uint8_t kDeviceDescriptor = 0x01;
constexpr std::uint8_t kConfigurationDescriptor = 0x02;
constexpr std::uint8_t kInterfaceDescriptor = 0x04;
constexpr std::uint8_t kEndpointDescriptor = 0x05;
constexpr std::uint8_t kClassInterfaceDescriptor = 0x24;
constexpr std::uint8_t kVideoClass = 0x0E;
constexpr std::uint8_t kVideoControlSubclass = 0x01;
constexpr std::uint8_t kExtensionUnitSubtype = 0x06;
// Logitech declares its own units in a vendor descriptor of the extension unit's layout, which
// uvcvideo takes as extension units as well.
constexpr unsigned kLogitech = 0x046d;
constexpr std::uint8_t kLogitechUnitDescriptor = 0x41;
constexpr std::uint8_t kLogitechUnitSubtype = 0x01;

unsigned le16(const std::uint8_t *p)
{
    return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

// USB stores a GUID as Windows lays out its GUID structure: the first three fields
// little-endian, the last eight bytes in order.
GUID guidAt(const std::uint8_t *p)
{
    GUID g;
    g.Data1 = std::uint32_t(le16(p)) | (std::uint32_t(le16(p + 2)) << 16);
    g.Data2 = std::uint16_t(le16(p + 4));
    g.Data3 = std::uint16_t(le16(p + 6));
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = p[8 + i];
    return g;
}

std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<unsigned long> readNumber(KernelAccess &kernel, const std::string &path, int base)
{
    const std::optional<std::string> text = kernel.readFile(path);
    if (!text)
        return std::nullopt;
    try {
        std::size_t used = 0;
        const unsigned long v = std::stoul(*text, &used, base);
        return used ? std::optional<unsigned long>(v) : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

std::vector<ExtensionUnitDescriptor> extensionUnitsInDescriptors(const std::string &descriptors, int interfaceNumber,
                                                                 int configurationValue, bool boundByUvcvideo)
{
    std::vector<ExtensionUnitDescriptor> units;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(descriptors.data());
    const std::size_t size = descriptors.size();
    unsigned vendor = 0;
    int configurationsSeen = 0;
    bool inConfiguration = false;
    bool inVideoControl = false;

    for (std::size_t at = 0; at + 2 <= size;) {
        const std::uint8_t *d = bytes + at;
        const std::size_t length = d[0];
        if (length < 2 || at + length > size)
            break;
        const std::size_t remaining = size - at;
        switch (d[1]) {
        case kDeviceDescriptor:
            if (length >= 18)
                vendor = le16(d + 8);
            break;
        case kConfigurationDescriptor:
            if (length < 9)
                return units;
            ++configurationsSeen;
            inConfiguration = configurationValue == 0 ? configurationsSeen == 1 : d[5] == configurationValue;
            inVideoControl = false;
            break;
        case kInterfaceDescriptor:
            inVideoControl = inConfiguration && length >= 9 && d[2] == interfaceNumber && d[3] == 0
                && (boundByUvcvideo || (d[5] == kVideoClass && d[6] == kVideoControlSubclass));
            break;
        case kEndpointDescriptor:
            // The interface's class-specific descriptors end where its endpoints begin.
            inVideoControl = false;
            break;
        default:
            if (!inVideoControl || length < 3)
                break;
            const bool standard = d[1] == kClassInterfaceDescriptor && d[2] == kExtensionUnitSubtype;
            const bool logitech =
                vendor == kLogitech && d[1] == kLogitechUnitDescriptor && d[2] == kLogitechUnitSubtype;
            if (!standard && !logitech)
                break;
            // The sizes uvcvideo checks before it accepts the unit: the source pins (p) and the
            // control bitmap (n) must fit, or the unit is not there.
            const std::size_t p = remaining >= 22 ? d[21] : 0;
            const std::size_t n = remaining >= (standard ? 24 : 25) + p ? d[22 + p] : 0;
            if (remaining < (standard ? 24 + p + n : 25 + p + 2 * n))
                break;
            units.push_back({d[3], guidAt(d + 4)});
            break;
        }
        at += length;
    }
    return units;
}

std::vector<ExtensionUnitDescriptor> extensionUnitsOfVideoNode(KernelAccess &kernel, const std::string &sysfsRoot,
                                                               const std::string &nodePath)
{
    const std::string prefix = "/dev/";
    if (nodePath.compare(0, prefix.size(), prefix) != 0 || nodePath.find('/', prefix.size()) != std::string::npos)
        return {};
    // A UVC camera's video nodes hang below its VideoControl interface; the USB device, whose
    // "descriptors" file holds every configuration, is the folder above.
    const std::optional<std::string> iface =
        kernel.canonicalPath(sysfsRoot + "/class/video4linux/" + nodePath.substr(prefix.size()) + "/device");
    if (!iface)
        return {};
    const std::optional<unsigned long> interfaceNumber = readNumber(kernel, *iface + "/bInterfaceNumber", 16);
    if (!interfaceNumber)
        return {};
    const std::string device = parentOf(*iface);
    const std::optional<std::string> descriptors = kernel.readFile(device + "/descriptors");
    if (!descriptors)
        return {};
    // An unconfigured device has an empty value; the first configuration is the usual one.
    const int configuration = int(readNumber(kernel, device + "/bConfigurationValue", 10).value_or(0));
    // The interface's "driver" link names the driver bound to it.
    const std::optional<std::string> driver = kernel.canonicalPath(*iface + "/driver");
    const bool uvcvideo = driver && driver->size() > 9 && driver->compare(driver->size() - 9, 9, "/uvcvideo") == 0;
    return extensionUnitsInDescriptors(*descriptors, int(*interfaceNumber), configuration, uvcvideo);
}

} // namespace platform
