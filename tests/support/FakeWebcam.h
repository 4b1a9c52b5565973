#pragma once

// A USB webcam on the fake kernel, shaped like the simulated Kestrova camera: the same controls
// in V4L2's terms (pan and tilt in arc seconds, as uvcvideo gives them), its vendor extension
// unit, its metadata node, its sysfs entries with the USB descriptors, and its microphone's
// sound card.

#include "platform/WinTypes.h"
#include "support/FakeKernel.h"

#include <string>

namespace test {

struct FakeWebcamOptions {
    std::string node = "/dev/video0";
    std::string metadataNode = "/dev/video1";
    std::string card = "Kestrova Live Camera"; // the product string, which names the sound card too
    std::string usbName = "1-1.2"; // behind the hub 1-1
    unsigned vendor = 0x1d6b;
    unsigned product = 0x0102;
    std::string serial; // empty: the device has no serial number string
    // The class of the camera's VideoControl and VideoStreaming interfaces: 0xFF on older cameras
    // that uvcvideo binds by their ids.
    std::uint8_t interfaceClass = 0x0E;
    std::string controlDriver = "uvcvideo"; // bound to the VideoControl interface; empty: none
    int soundCard = 1; // -1: no microphone
};

// The node id the settings name for the vendor's unit. The camera numbers its units otherwise:
// the vendor's unit (the GUID of the settings) is unit 6, and unit 4 is another extension unit
// with the same selectors, so bytes sent to the node id land in the wrong unit.
constexpr std::uint8_t kFakeWebcamXuNode = 4;
constexpr std::uint8_t kFakeWebcamXuUnit = 6;
constexpr std::uint8_t kFakeWebcamOtherXuUnit = 4;
constexpr platform::GUID kFakeWebcamOtherXuGuid =
    platform::makeGuid(0x0F3E2D1C, 0x5B4A, 0x4978, 0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF9);

// Pan reaches ±170°, tilt ±90°, in 1° steps, in uvcvideo's arc seconds.
constexpr std::int32_t kFakeWebcamPanLimit = 612000;
constexpr std::int32_t kFakeWebcamTiltLimit = 324000;

FakeKernel::VideoNode &addFakeWebcam(FakeKernel &kernel, const FakeWebcamOptions &options = {});

} // namespace test
