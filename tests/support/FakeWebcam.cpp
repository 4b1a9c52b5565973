#include "support/FakeWebcam.h"

#include <cstdio>

namespace test {

namespace {

std::string hex4(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x\n", v & 0xFFFF);
    return text;
}

std::vector<std::uint8_t> le(std::uint32_t value, int size)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < size; ++i)
        bytes.push_back(std::uint8_t(value >> (8 * i)));
    return bytes;
}

} // namespace

FakeKernel::VideoNode &addFakeWebcam(FakeKernel &k, const FakeWebcamOptions &options)
{
    using C = FakeKernel::Control;
    auto &node = k.addVideoNode(options.node, options.card, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    node.busInfo = "usb-0000:00:14.0-" + options.usbName.substr(options.usbName.find('-') + 1);
    node.addControl(C::integer(V4L2_CID_BRIGHTNESS, -64, 64, 1, 0));
    node.addControl(C::integer(V4L2_CID_CONTRAST, 0, 100, 1, 50));
    node.addControl(C::integer(V4L2_CID_SATURATION, 0, 100, 1, 64));
    node.addControl(C::integer(V4L2_CID_HUE, -180, 180, 1, 0));
    node.addControl(C::boolean(V4L2_CID_AUTO_WHITE_BALANCE, 1));
    node.addControl(C::integer(V4L2_CID_GAMMA, 72, 500, 1, 100));
    node.addControl(C::integer(V4L2_CID_GAIN, 0, 255, 1, 32));
    node.addControl(C::menu(V4L2_CID_POWER_LINE_FREQUENCY, 0, 2, 1));
    node.addControl(C::integer(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 10, 4600)
                        .heldBy(V4L2_CID_AUTO_WHITE_BALANCE, {0}));
    node.addControl(C::integer(V4L2_CID_SHARPNESS, 0, 100, 1, 50));
    node.addControl(C::integer(V4L2_CID_BACKLIGHT_COMPENSATION, 0, 2, 1, 1));
    // Manual and aperture priority, as UVC cameras offer; exposure in 100 µs units.
    node.addControl(C::menu(V4L2_CID_EXPOSURE_AUTO, 0, 3, V4L2_EXPOSURE_APERTURE_PRIORITY,
                            {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY}));
    node.addControl(C::integer(V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2500, 1, 156)
                        .heldBy(V4L2_CID_EXPOSURE_AUTO, {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_SHUTTER_PRIORITY}));
    node.addControl(C::integer(V4L2_CID_PAN_ABSOLUTE, -36000, 36000, 3600, 0));
    node.addControl(C::integer(V4L2_CID_TILT_ABSOLUTE, -36000, 36000, 3600, 0));
    node.addControl(C::integer(V4L2_CID_FOCUS_ABSOLUTE, 0, 1023, 1, 68).heldBy(V4L2_CID_FOCUS_AUTO, {0}));
    node.addControl(C::integer(V4L2_CID_IRIS_ABSOLUTE, 0, 10, 1, 5));
    node.addControl(C::integer(V4L2_CID_ZOOM_ABSOLUTE, 100, 500, 1, 100));
    node.addControl(C::boolean(V4L2_CID_FOCUS_AUTO, 1));

    struct Xu {
        std::uint8_t selector;
        std::uint32_t value;
        int size;
    };
    for (const Xu &x : {Xu{10, 50, 2}, Xu{11, 50, 2}, Xu{12, 10000, 4}, Xu{13, 128, 2}, Xu{14, 5800, 4}, Xu{15, 100, 4}}) {
        FakeKernel::XuControl c;
        c.unit = kFakeWebcamXuUnit;
        c.selector = x.selector;
        c.current = le(x.value, x.size);
        c.defaultValue = le(x.value, x.size);
        c.maximum = le(0xFFFFFFFFu, x.size);
        c.resolution = le(1, x.size);
        node.addXuControl(c);
    }

    if (!options.metadataNode.empty()) {
        auto &meta = k.addVideoNode(options.metadataNode, options.card, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING);
        meta.busInfo = node.busInfo;
    }

    // sysfs: the video node's device is the camera's streaming interface, below the camera's USB
    // device, below the hub it is plugged into.
    const std::string hub = options.usbName.substr(0, options.usbName.rfind('.'));
    const std::string hubDir = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + hub;
    const std::string deviceDir = hub == options.usbName ? hubDir : hubDir + "/" + options.usbName;
    const std::string interfaceDir = deviceDir + "/" + options.usbName + ":1.0";
    if (hub != options.usbName) {
        k.setFile(hubDir + "/idVendor", "05e3\n");
        k.setFile(hubDir + "/idProduct", "0610\n");
        k.addLink("/sys/bus/usb/devices/" + hub, hubDir);
    }
    k.setFile(deviceDir + "/idVendor", hex4(options.vendor));
    k.setFile(deviceDir + "/idProduct", hex4(options.product));
    k.setFile(deviceDir + "/bcdDevice", "0100\n");
    k.setFile(interfaceDir + "/bInterfaceNumber", "00\n");
    k.addLink("/sys/bus/usb/devices/" + options.usbName, deviceDir);
    const std::string nodeName = options.node.substr(options.node.rfind('/') + 1);
    k.addLink("/sys/class/video4linux/" + nodeName + "/device", interfaceDir);

    if (options.soundCard >= 0) {
        FakeKernel::MixerElement mic;
        mic.name = "Mic";
        mic.minimum = 0;
        mic.maximum = 100;
        mic.value = 60;
        k.addSoundCard({options.soundCard, "Camera", options.card, true}, {mic});
    }
    return node;
}

} // namespace test
