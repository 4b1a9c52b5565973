#pragma once

// The extension units a USB video camera declares in its own descriptors. uvcvideo addresses a
// unit by the id the camera gave it (bUnitID), while the settings name a unit by its GUID and a
// Windows kernel-streaming node id that numbers the topology differently; only the GUID names
// the same unit on both systems.

#include "platform/WinTypes.h"
#include "platform/devices/KernelAccess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ExtensionUnitDescriptor {
    std::uint8_t unitId = 0;
    GUID guid;
};

// The extension units of the VideoControl interface `interfaceNumber` in the raw bytes of a USB
// device's sysfs "descriptors" file (the device descriptor, then every configuration's
// descriptors). `configurationValue` picks the configuration; 0 takes the first. A video-class
// control interface always counts; any other only when `boundByUvcvideo`, since uvcvideo also
// binds cameras whose control interface is vendor-specific and reads their units all the same.
// Malformed or truncated descriptors end the walk with what was read before them.
std::vector<ExtensionUnitDescriptor> extensionUnitsInDescriptors(const std::string &descriptors, int interfaceNumber,
                                                                 int configurationValue = 0,
                                                                 bool boundByUvcvideo = false);

// The extension units of the camera behind a video node ("/dev/video0"), read from sysfs under
// `sysfsRoot`; empty when the node has no USB video function behind it.
std::vector<ExtensionUnitDescriptor> extensionUnitsOfVideoNode(KernelAccess &kernel, const std::string &sysfsRoot,
                                                               const std::string &nodePath);

} // namespace platform
