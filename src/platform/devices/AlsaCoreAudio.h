#pragma once

// Core Audio's capture endpoints over ALSA: each sound card that captures is one endpoint, and
// its capture mixer element is the endpoint's volume.
//
// A sound-server source is matched to its card by the USB device behind the card: two identical
// cameras give their cards the same name (only the short id differs, "C920" and "C920_1"), while
// the source's name carries the device's serial number or its USB port.

#include "platform/ComInterfaces.h"
#include "platform/devices/KernelAccess.h"

#include <memory>
#include <string>

namespace platform {

// `sysfsRoot` is where the cards' USB devices are looked up.
IMMDeviceEnumerator *newAlsaEndpointEnumerator(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot = "/sys");

// The scalar volume of a raw mixer value and back. The scalar spreads evenly over the element's
// raw steps, 0 at its minimum and 1 at its maximum (a USB microphone's steps are equal steps of
// dB); a scalar between two steps goes to the nearer one.
float scalarOfRawVolume(long raw, long min, long max);
long rawVolumeOfScalar(float scalar, long min, long max);

} // namespace platform
