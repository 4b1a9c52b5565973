#pragma once

// A USB webcam on the fake kernel, shaped like the simulated Kestrova camera: the same controls
// in V4L2's terms, its vendor extension unit, its metadata node, its sysfs entries and its
// microphone's sound card.

#include "support/FakeKernel.h"

#include <string>

namespace test {

struct FakeWebcamSpec {
    std::string node = "/dev/video0";
    std::string metadataNode = "/dev/video1";
    std::string card = "Kestrova Live Camera";
    std::string usbName = "1-1.2"; // behind the hub 1-1
    unsigned vendor = 0x1d6b;
    unsigned product = 0x0102;
    int soundCard = 1; // -1: no microphone
};

// The extension unit's id (the node id the settings name) and its selectors' sizes.
constexpr std::uint8_t kFakeWebcamXuUnit = 4;

FakeKernel::VideoNode &addFakeWebcam(FakeKernel &kernel, const FakeWebcamSpec &spec = {});

} // namespace test
