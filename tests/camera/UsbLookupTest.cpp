/*
 * Checks how a camera id is matched to a USB device path and how vendor and product ids are then
 * read from that device's hardware ids. Each test installs a simulated rig through ScopedServices
 * before calling the two free functions, findUsbDevicePath and getUsbVidPid. The table covers
 * matching and parsing; the last test walks one rig through successive failures and checks the
 * log.
 */
#include "camera/UsbDeviceLookup.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace platform;
using namespace platform::sim;

namespace {

const QString kUsbGuid = QStringLiteral("#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

// The default error is the normal answer when Windows is asked for a detail size with no buffer;
// another code marks the interface as one the lookup has to pass over.
SimUsbInterface usb(const QString &core, const QStringList &hardwareIds, DWORD detailError = ERROR_INSUFFICIENT_BUFFER)
{
    SimUsbInterface u;
    u.path = QStringLiteral("\\\\?\\usb#") + core + kUsbGuid;
    u.hardwareIds = hardwareIds;
    u.detailSizeError = detailError;
    return u;
}

const QStringList kKestrovaIds = {QStringLiteral("USB\\VID_1D6B&PID_0102&REV_0100"), QStringLiteral("USB\\VID_1D6B&PID_0102")};
// Its instance part differs from that of the interface paths below, so a match can only rest on
// vendor and product.
const QString kCameraId =
    QStringLiteral("\\\\?\\usb#vid_1d6b&pid_0102&mi_00#6&2b5c6c8&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global");

struct UsbCase {
    const char *name;
    QString cameraId;
    std::vector<SimUsbInterface> interfaces;
    int expectedInterface; // -1: none
    // Separate from the path result, since a device can be found while its hardware ids cannot be
    // parsed.
    bool idsOk;
    std::uint16_t vid = 0x1d6b;
    std::uint16_t pid = 0x0102;
};

class UsbLookupTest : public ::testing::TestWithParam<UsbCase> {};

TEST_P(UsbLookupTest, FindsTheDeviceAndItsIds)
{
    const UsbCase &c = GetParam();
    auto rig = SimRig::create();
    rig->setUsbInterfaces(c.interfaces);
    ScopedServices guard(rig->services());
    test::MessageCapture log;

    const QString path = findUsbDevicePath(c.cameraId);
    EXPECT_EQ(path, c.expectedInterface < 0 ? QString() : c.interfaces[std::size_t(c.expectedInterface)].path);
    // Zero matches no expected id, so outputs left untouched are noticed.
    std::uint16_t vid = 0, pid = 0;
    EXPECT_EQ(getUsbVidPid(c.cameraId, &vid, &pid), c.idsOk);
    if (c.idsOk) {
        EXPECT_EQ(vid, c.vid);
        EXPECT_EQ(pid, c.pid);
    }
}

// FiveDigitVendorIsNotTruncated finds interface 0 but reads no ids: 1D6B5 must not be cut to 1D6B.
// In DuplicatesFirstWins both paths match; the first one wins and supplies product 0102, not the
// 0999 of the second. UpperCaseIdAndInterfaceNumberIgnored has MI_02 in the camera id and no such
// part in the device path, and still matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbLookupTest,
    ::testing::Values(
        UsbCase{"Camera", kCameraId,
                {usb(QStringLiteral("vid_046d&pid_0825#1"), {QStringLiteral("USB\\VID_046D&PID_0825")}),
                 usb(QStringLiteral("vid_1d6b&pid_0102#5&1f2e&0&3"), kKestrovaIds)},
                1, true},
        UsbCase{"DuplicatesFirstWins", kCameraId,
                {usb(QStringLiteral("vid_1d6b&pid_0102#first"), kKestrovaIds),
                 usb(QStringLiteral("vid_1d6b&pid_0102#second"), {QStringLiteral("USB\\VID_1D6B&PID_0999")})},
                0, true},
        UsbCase{"DetailErrorSkipsTheInterface", kCameraId,
                {usb(QStringLiteral("vid_1d6b&pid_0102#first"), kKestrovaIds, ERROR_GEN_FAILURE),
                 usb(QStringLiteral("vid_1d6b&pid_0102#second"), kKestrovaIds)},
                1, true},
        UsbCase{"UpperCaseIdAndInterfaceNumberIgnored",
                QStringLiteral("\\\\?\\USB#VID_1D6B&PID_0102&MI_02#6&2B5C6C8&0&0002#{X}"),
                {usb(QStringLiteral("VID_1D6B&PID_0102#5&1f2e&0&3"), kKestrovaIds)}, 0, true},
        UsbCase{"NoVendorAndProduct", QStringLiteral("/dev/video0"),
                {usb(QStringLiteral("vid_1d6b&pid_0102#5"), kKestrovaIds)}, -1, false},
        UsbCase{"NoMatchingDevice", kCameraId, {usb(QStringLiteral("vid_046d&pid_0825#1"), kKestrovaIds)}, -1, false},
        UsbCase{"FiveDigitVendorIsNotTruncated", kCameraId,
                {usb(QStringLiteral("vid_1d6b&pid_0102#5"), {QStringLiteral("USB\\VID_1D6B5&PID_0102")})}, 0, false},
        UsbCase{"UnterminatedHardwareId", kCameraId,
                {[] {
                    // usb() has no argument for a missing terminator, so the flag is cleared
                    // afterwards; the ids must still be readable.
                    SimUsbInterface u = usb(QStringLiteral("vid_1d6b&pid_0102#5"), {QStringLiteral("USB\\VID_1D6B&PID_0102")});
                    u.hardwareIdTerminated = false;
                    return u;
                }()},
                0, true},
        UsbCase{"HardwareIdWithoutProduct", kCameraId,
                {usb(QStringLiteral("vid_1d6b&pid_0102#5"), {QStringLiteral("USB\\VID_1D6B&REV_0100")})}, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

TEST(UsbLookupFailureTest, ReportsWhatWentWrong)
{
    auto rig = SimRig::create();
    rig->addCamera(kestrovaCamera());
    ScopedServices guard(rig->services());
    test::MessageCapture log;
    std::uint16_t vid = 0, pid = 0;

    EXPECT_TRUE(findUsbDevicePath(QStringLiteral("/dev/video0")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to extract core info from cameraId: \"/dev/video0\"")));

    EXPECT_TRUE(getUsbVidPid(rig->camera(0).qtId, &vid, &pid));
    EXPECT_TRUE(log.contains(QStringLiteral("Target core info - VID: \"1d6b\" PID: \"0102\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("Found matching device path:")));

    auto list = rig->usbInterfaces();
    // The rig got this interface from addCamera. The list is a copy, so the change takes effect
    // only once it is set again.
    list[0].hardwareIdFails = true;
    rig->setUsbInterfaces(list);
    EXPECT_FALSE(getUsbVidPid(rig->camera(0).qtId, &vid, &pid));

    // Now the device list itself cannot be obtained, so neither function gets as far as a device.
    rig->setClassDevsError(5);
    EXPECT_TRUE(findUsbDevicePath(rig->camera(0).qtId).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("SetupDiGetClassDevs failed, Error: 5")));
    EXPECT_FALSE(getUsbVidPid(rig->camera(0).qtId, &vid, &pid));
}
