#pragma once

// DirectShow's video-input category and capture graph over V4L2 video nodes.

#include "platform/ComInterfaces.h"
#include "platform/devices/KernelAccess.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

// The /dev/video* nodes that capture video, in node-number order (metadata and output nodes,
// such as a loopback camera's feeding side, are left out).
struct VideoNodeInfo {
    std::string path;
    QString card; // the driver's name of the device, the name the media stack lists it by
};
std::vector<VideoNodeInfo> captureVideoNodes(KernelAccess &kernel);

// `sysfsRoot` is where the cameras' USB descriptors are read.
ICreateDevEnum *newV4l2DeviceEnum(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot = "/sys");
IGraphBuilder *newV4l2Graph();
ICaptureGraphBuilder2 *newV4l2CaptureBuilder();

} // namespace platform
