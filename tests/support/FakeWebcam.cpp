#include "support/FakeWebcam.h"

#include "platform/sim/SimCamera.h"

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

void putGuid(std::vector<std::uint8_t> &out, const platform::GUID &g)
{
    for (std::uint8_t b : le(g.Data1, 4))
        out.push_back(b);
    for (std::uint8_t b : le(g.Data2, 2))
        out.push_back(b);
    for (std::uint8_t b : le(g.Data3, 2))
        out.push_back(b);
    out.insert(out.end(), g.Data4, g.Data4 + 8);
}

// An extension unit descriptor with one source and a two-byte control bitmap.
std::vector<std::uint8_t> extensionUnit(std::uint8_t id, const platform::GUID &guid, std::uint8_t source)
{
    std::vector<std::uint8_t> d = {27, 0x24, 0x06, id};
    putGuid(d, guid);
    const std::vector<std::uint8_t> tail = {6, 1, source, 2, 0x3F, 0x00, 0};
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
}

// The sysfs "descriptors" file of the camera: the device descriptor, then its one configuration
// with the VideoControl interface (camera terminal 1, processing unit 2, extension units 4 and
// 6, output terminal 3) and a VideoStreaming interface whose MJPEG format descriptor shares the
// extension unit's subtype number.
std::string descriptorsFile(unsigned vendor, unsigned product, std::uint8_t interfaceClass)
{
    std::vector<std::uint8_t> config = {9, 0x02, 0, 0, 2, 1, 0, 0x80, 0xFA,
                                        8, 0x0B, 0, 2, 0x0E, 0x03, 0, 2,
                                        9, 0x04, 0, 0, 1, interfaceClass, 0x01, 0, 2};
    std::vector<std::uint8_t> vc = {13, 0x24, 0x01, 0x00, 0x01, 0, 0, 0x00, 0x6C, 0xDC, 0x02, 1, 1,
                                    18, 0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0E, 0x20, 0x00,
                                    11, 0x24, 0x05, 2, 1, 0, 0, 2, 0x7F, 0x15, 0};
    for (const auto &unit : {extensionUnit(kFakeWebcamOtherXuUnit, kFakeWebcamOtherXuGuid, 2),
                             extensionUnit(kFakeWebcamXuUnit, platform::sim::kKestrovaXuGuid, kFakeWebcamOtherXuUnit)})
        vc.insert(vc.end(), unit.begin(), unit.end());
    const std::vector<std::uint8_t> output = {9, 0x24, 0x03, 3, 0x01, 0x01, 0, kFakeWebcamXuUnit, 0};
    vc.insert(vc.end(), output.begin(), output.end());
    vc[5] = std::uint8_t(vc.size());
    vc[6] = std::uint8_t(vc.size() >> 8);
    config.insert(config.end(), vc.begin(), vc.end());
    const std::vector<std::uint8_t> rest = {
        7, 0x05, 0x83, 0x03, 0x10, 0x00, 6,                   // status endpoint
        5, 0x25, 0x03, 0x10, 0x00,                            // its class-specific part
        9, 0x04, 1, 0, 0, interfaceClass, 0x02, 0, 0,         // VideoStreaming, no bandwidth
        14, 0x24, 0x01, 1, 0, 0, 0x81, 0, 3, 0, 0, 0, 1, 0,   // input header
        11, 0x24, 0x06, 1, 1, 0x01, 1, 0, 0, 0, 0,            // MJPEG format
        9, 0x04, 1, 1, 1, interfaceClass, 0x02, 0, 0,         // alternate setting 1
        7, 0x05, 0x81, 0x05, 0x00, 0x14, 1};                  // isochronous endpoint
    config.insert(config.end(), rest.begin(), rest.end());
    config[2] = std::uint8_t(config.size());
    config[3] = std::uint8_t(config.size() >> 8);

    std::vector<std::uint8_t> file = {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40};
    for (std::uint8_t b : le(vendor, 2))
        file.push_back(b);
    for (std::uint8_t b : le(product, 2))
        file.push_back(b);
    const std::vector<std::uint8_t> deviceTail = {0x00, 0x01, 1, 2, 3, 1};
    file.insert(file.end(), deviceTail.begin(), deviceTail.end());
    file.insert(file.end(), config.begin(), config.end());
    return std::string(file.begin(), file.end());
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
                        .heldBy(V4L2_CID_AUTO_WHITE_BALANCE, 0));
    node.addControl(C::integer(V4L2_CID_SHARPNESS, 0, 100, 1, 50));
    node.addControl(C::integer(V4L2_CID_BACKLIGHT_COMPENSATION, 0, 2, 1, 1));
    // Manual and aperture priority, as UVC cameras offer; exposure in 100 µs units.
    node.addControl(C::menu(V4L2_CID_EXPOSURE_AUTO, 0, 3, V4L2_EXPOSURE_APERTURE_PRIORITY,
                            {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY}));
    node.addControl(C::integer(V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2500, 1, 156)
                        .heldBy(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL));
    node.addControl(C::integer(V4L2_CID_PAN_ABSOLUTE, -kFakeWebcamPanLimit, kFakeWebcamPanLimit, 3600, 0));
    node.addControl(C::integer(V4L2_CID_TILT_ABSOLUTE, -kFakeWebcamTiltLimit, kFakeWebcamTiltLimit, 3600, 0));
    node.addControl(C::integer(V4L2_CID_FOCUS_ABSOLUTE, 0, 1023, 1, 68).heldBy(V4L2_CID_FOCUS_AUTO, 0));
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
        // The other unit answers the same selectors with the same lengths, all zero.
        c.unit = kFakeWebcamOtherXuUnit;
        c.current = c.defaultValue = le(0, x.size);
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
    k.setFile(deviceDir + "/bConfigurationValue", "1\n");
    k.setFile(deviceDir + "/descriptors", descriptorsFile(options.vendor, options.product, options.interfaceClass));
    // drivers/usb/core/sysfs.c, dev_string_attrs_are_visible: "serial" only when the device has one.
    if (!options.serial.empty())
        k.setFile(deviceDir + "/serial", options.serial + "\n");
    k.setFile(interfaceDir + "/bInterfaceNumber", "00\n");
    // drivers/base/dd.c, driver_sysfs_add: the bound interface links to its driver's folder.
    if (!options.controlDriver.empty()) {
        const std::string driverDir = "/sys/bus/usb/drivers/" + options.controlDriver;
        k.setFile(driverDir + "/uevent", "");
        k.addLink(interfaceDir + "/driver", driverDir);
    }
    k.addLink("/sys/bus/usb/devices/" + options.usbName, deviceDir);
    const std::string nodeName = options.node.substr(options.node.rfind('/') + 1);
    k.addLink("/sys/class/video4linux/" + nodeName + "/device", interfaceDir);

    if (options.soundCard >= 0) {
        // sound/usb/card.c: usb_audio_probe binds the AudioControl interface (2 here) and
        // snd_usb_audio_create makes the card its child, named by the product string
        // (usb_audio_make_shortname) with no id of its own, so ALSA derives one.
        // sound/core/init.c, snd_card_new: the card device is "card<index>" of the sound class.
        const std::string audioDir = deviceDir + "/" + options.usbName + ":1.2";
        const std::string cardDir = audioDir + "/sound/card" + std::to_string(options.soundCard);
        const std::string id = k.soundCardIdFor(options.card);
        k.setFile(audioDir + "/bInterfaceNumber", "02\n");
        k.setFile(cardDir + "/id", id + "\n");
        k.setFile(cardDir + "/number", std::to_string(options.soundCard) + "\n");
        k.addLink(cardDir + "/device", audioDir);
        k.addLink("/sys/class/sound/card" + std::to_string(options.soundCard), cardDir);
        FakeKernel::MixerElement mic;
        mic.name = "Mic";
        mic.minimum = 0;
        mic.maximum = 100;
        mic.value = 60;
        k.addSoundCard({options.soundCard, id, options.card, true}, {mic});
    }
    return node;
}

} // namespace test
