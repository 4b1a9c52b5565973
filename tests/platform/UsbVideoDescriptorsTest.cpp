#include "platform/devices/UsbVideoDescriptors.h"
#include "platform/sim/SimCamera.h"
#include "support/FakeKernel.h"
#include "support/FakeWebcam.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

// The GUIDs as the descriptors below hold them: the first three fields little-endian.
const GUID kFirmwareUnit = makeGuid(0x12345678, 0x9ABC, 0xDEF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08);
const GUID kVendorUnit = makeGuid(0x4A3F8C21, 0x6B7D, 0x4E59, 0x9A, 0x12, 0x3C, 0x5D, 0x7E, 0x8F, 0x9A, 0x0B);

// The sysfs "descriptors" file of a UVC 1.0 camera: device descriptor, then configuration 1 with
// an interface association, the VideoControl interface 0 (camera terminal 1, processing unit 2,
// extension unit 3, extension unit 5, output terminal 4, status endpoint) and the VideoStreaming
// interface 1 with an MJPEG format descriptor (class-specific subtype 6, as an extension unit's).
const std::vector<std::uint8_t> kTwoUnitCamera = {
    // device: USB 2.0, misc/IAD class, vendor 0x1d6b, product 0x0102, one configuration
    0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x6B, 0x1D, 0x02, 0x01, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01,
    // configuration 1, wTotalLength 0x00E0, two interfaces
    0x09, 0x02, 0xE0, 0x00, 0x02, 0x01, 0x00, 0x80, 0xFA,
    // interface association: interfaces 0-1, video
    0x08, 0x0B, 0x00, 0x02, 0x0E, 0x03, 0x00, 0x00,
    // interface 0, alternate 0, one endpoint, video control
    0x09, 0x04, 0x00, 0x00, 0x01, 0x0E, 0x01, 0x00, 0x00,
    // VC header, UVC 1.00, wTotalLength 0x006A, 48 MHz, one streaming interface (1)
    0x0D, 0x24, 0x01, 0x00, 0x01, 0x6A, 0x00, 0x00, 0x6C, 0xDC, 0x02, 0x01, 0x01,
    // camera terminal 1
    0x12, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0E, 0x0A, 0x00,
    // processing unit 2 from 1
    0x0B, 0x24, 0x05, 0x02, 0x01, 0x00, 0x00, 0x02, 0x7F, 0x15, 0x00,
    // extension unit 3 (firmware unit) from 2: 4 controls, one pin, 2-byte bitmap
    0x1B, 0x24, 0x06, 0x03, 0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
    0x07, 0x08, 0x04, 0x01, 0x02, 0x02, 0x0F, 0x00, 0x00,
    // extension unit 5 (vendor unit) from 3: 6 controls, one pin, 3-byte bitmap
    0x1C, 0x24, 0x06, 0x05, 0x21, 0x8C, 0x3F, 0x4A, 0x7D, 0x6B, 0x59, 0x4E, 0x9A, 0x12, 0x3C, 0x5D, 0x7E, 0x8F,
    0x9A, 0x0B, 0x06, 0x01, 0x03, 0x03, 0x3F, 0xFC, 0x00, 0x00,
    // output terminal 4 from 5
    0x09, 0x24, 0x03, 0x04, 0x01, 0x01, 0x00, 0x05, 0x00,
    // status endpoint and its class-specific part
    0x07, 0x05, 0x83, 0x03, 0x10, 0x00, 0x06, 0x05, 0x25, 0x03, 0x10, 0x00,
    // interface 1, alternate 0, video streaming
    0x09, 0x04, 0x01, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00,
    // VS input header, MJPEG format 1, one frame
    0x0E, 0x24, 0x01, 0x01, 0x37, 0x00, 0x81, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x0B, 0x24, 0x06, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x1E, 0x24, 0x07, 0x01, 0x00, 0x80, 0x07, 0x38, 0x04, 0x00, 0x00, 0x77, 0x01, 0x00, 0x00, 0xCA, 0x08, 0x00,
    0x48, 0x3F, 0x00, 0x15, 0x16, 0x05, 0x00, 0x01, 0x15, 0x16, 0x05, 0x00,
    // interface 1, alternate 1, isochronous endpoint
    0x09, 0x04, 0x01, 0x01, 0x01, 0x0E, 0x02, 0x00, 0x00,
    0x07, 0x05, 0x81, 0x05, 0x00, 0x14, 0x01};

std::string file(const std::vector<std::uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

bool sameUnits(const std::vector<ExtensionUnitDescriptor> &a, const std::vector<ExtensionUnitDescriptor> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].unitId != b[i].unitId || !(a[i].guid == b[i].guid))
            return false;
    }
    return true;
}

TEST(UsbVideoDescriptorsTest, ListsTheControlInterfacesExtensionUnitsWithTheirIdsAndGuids)
{
    ASSERT_EQ(kTwoUnitCamera.size(), 18u + 0xE0);
    const auto units = extensionUnitsInDescriptors(file(kTwoUnitCamera), 0);
    EXPECT_TRUE(sameUnits(units, {{3, kFirmwareUnit}, {5, kVendorUnit}}));
    EXPECT_TRUE(sameUnits(extensionUnitsInDescriptors(file(kTwoUnitCamera), 0, 1), units));

    // The streaming interface's MJPEG format shares the subtype number, not the meaning.
    EXPECT_TRUE(extensionUnitsInDescriptors(file(kTwoUnitCamera), 1).empty());
    // No such interface, no such configuration.
    EXPECT_TRUE(extensionUnitsInDescriptors(file(kTwoUnitCamera), 2).empty());
    EXPECT_TRUE(extensionUnitsInDescriptors(file(kTwoUnitCamera), 0, 2).empty());
}

TEST(UsbVideoDescriptorsTest, ShortOrBrokenDescriptorsKeepOnlyTheUnitsThatFit)
{
    // The file cut inside the second unit's bitmap: the first unit is still there.
    std::vector<std::uint8_t> cut(kTwoUnitCamera.begin(), kTwoUnitCamera.begin() + 18 + 9 + 8 + 9 + 13 + 18 + 11 + 27 + 26);
    EXPECT_TRUE(sameUnits(extensionUnitsInDescriptors(file(cut), 0), {{3, kFirmwareUnit}}));

    // A zero length ends the walk rather than looping on the same byte.
    std::vector<std::uint8_t> zero = kTwoUnitCamera;
    zero[18 + 9 + 8 + 9 + 13 + 18 + 11 + 27] = 0;
    EXPECT_TRUE(sameUnits(extensionUnitsInDescriptors(file(zero), 0), {{3, kFirmwareUnit}}));

    EXPECT_TRUE(extensionUnitsInDescriptors(std::string(), 0).empty());
    EXPECT_TRUE(extensionUnitsInDescriptors(file({0x12, 0x01, 0x00}), 0).empty());
}

TEST(UsbVideoDescriptorsTest, LogitechVendorUnitsCountOnlyOnLogitechDevices)
{
    // Unit 5 declared in Logitech's vendor descriptor (type 0x41, subtype 1): the bitmap's control
    // types and a reserved byte make it four bytes longer.
    std::vector<std::uint8_t> bytes = kTwoUnitCamera;
    const std::size_t unit5 = 18 + 9 + 8 + 9 + 13 + 18 + 11 + 27;
    bytes[unit5] = 0x20;
    bytes[unit5 + 1] = 0x41;
    bytes[unit5 + 2] = 0x01;
    bytes.insert(bytes.begin() + long(unit5) + 28, {0x00, 0x00, 0x00, 0x00});
    bytes[18 + 2] = 0xE4;
    EXPECT_TRUE(sameUnits(extensionUnitsInDescriptors(file(bytes), 0), {{3, kFirmwareUnit}}));
    bytes[8] = 0x6D;
    bytes[9] = 0x04;
    EXPECT_TRUE(sameUnits(extensionUnitsInDescriptors(file(bytes), 0), {{3, kFirmwareUnit}, {5, kVendorUnit}}));
}

TEST(UsbVideoDescriptorsTest, VideoNodeLeadsToItsUsbDevicesDescriptors)
{
    test::FakeKernel kernel;
    const std::string device = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    kernel.setFile(device + "/descriptors", file(kTwoUnitCamera));
    kernel.setFile(device + "/bConfigurationValue", "1\n");
    kernel.setFile(device + "/1-3:1.0/bInterfaceNumber", "00\n");
    kernel.addLink("/sys/class/video4linux/video2/device", device + "/1-3:1.0");
    EXPECT_TRUE(sameUnits(extensionUnitsOfVideoNode(kernel, "/sys", "/dev/video2"),
                          {{3, kFirmwareUnit}, {5, kVendorUnit}}));

    // Unconfigured: the first configuration is read.
    kernel.setFile(device + "/bConfigurationValue", "\n");
    EXPECT_EQ(extensionUnitsOfVideoNode(kernel, "/sys", "/dev/video2").size(), 2u);
    // The streaming interface holds no units.
    kernel.setFile(device + "/1-3:1.0/bInterfaceNumber", "01\n");
    EXPECT_TRUE(extensionUnitsOfVideoNode(kernel, "/sys", "/dev/video2").empty());
    // A node without a USB device behind it (a loopback device, say), or no node at all.
    EXPECT_TRUE(extensionUnitsOfVideoNode(kernel, "/sys", "/dev/video7").empty());
    EXPECT_TRUE(extensionUnitsOfVideoNode(kernel, "/sys", "/dev/../etc/passwd").empty());
}

// uvcvideo reads the units of the interface it is bound to, whatever its class: besides every
// video-class control interface it binds some older cameras by their ids whose control interface
// is vendor-specific (class 0xFF, subclass 1), such as Logitech's QuickCam Fusion, 046d:08c1.
struct BindingCase {
    const char *name;
    unsigned product;
    std::uint8_t interfaceClass;
    const char *driver; // bound to the control interface; "" none
    bool unitsFound;
};

void PrintTo(const BindingCase &c, std::ostream *os)
{
    *os << c.name;
}

class ControlInterfaceBindingTest : public ::testing::TestWithParam<BindingCase> {};

TEST_P(ControlInterfaceBindingTest, UnitsComeFromTheInterfaceUvcvideoIsBoundTo)
{
    const BindingCase &c = GetParam();
    test::FakeKernel kernel;
    test::FakeWebcamOptions camera;
    camera.vendor = 0x046d;
    camera.product = c.product;
    camera.interfaceClass = c.interfaceClass;
    camera.controlDriver = c.driver;
    test::addFakeWebcam(kernel, camera);
    const auto units = extensionUnitsOfVideoNode(kernel, "/sys", "/dev/video0");
    if (c.unitsFound) {
        EXPECT_TRUE(sameUnits(units, {{test::kFakeWebcamOtherXuUnit, test::kFakeWebcamOtherXuGuid},
                                      {test::kFakeWebcamXuUnit, sim::kKestrovaXuGuid}}));
    } else {
        EXPECT_TRUE(units.empty()) << units.size() << " units of an interface uvcvideo does not drive";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, ControlInterfaceBindingTest,
    ::testing::Values(BindingCase{"VideoClass", 0x082d, 0x0E, "uvcvideo", true},
                      BindingCase{"VendorClassBoundByItsIds", 0x08c1, 0xFF, "uvcvideo", true},
                      // The same interface left to no driver, or claimed by a program through usbfs.
                      BindingCase{"VendorClassUnbound", 0x08c1, 0xFF, "", false},
                      BindingCase{"VendorClassHeldByUsbfs", 0x08c1, 0xFF, "usbfs", false},
                      // A copy of sysfs without the driver links: a video-class interface still counts.
                      BindingCase{"VideoClassWithoutDriverLink", 0x082d, 0x0E, "", true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
