/*
 * Checks SysfsSetupApi, which answers SetupDi-style device queries from a sysfs tree, against a
 * small tree built on disk. The fixture writes the attribute files and links first and then makes
 * the API object with that folder as its root. The set tests ask for a device set, walk it by
 * index until no items are left, fetch each path in two calls (size, then data) and destroy the
 * set. Another test goes from a video node to the USB id behind it.
 */
#include "platform/devices/SysfsSetupApi.h"
#include "platform/devices/SystemKernelAccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

// A sysfs tree in a temporary folder: a root hub, a hub on it, and a camera on that hub whose
// video node points at its streaming interface. Links are absolute, as realpath resolves them.
class SysfsSetupApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Resolved before anything is created, because the absolute links embed m_root: if the
        // temporary folder were itself reached through a link, a path resolved by realpath would
        // not start with the root.
        m_root = QDir(m_dir.path()).canonicalPath();
        const QString pci = QStringLiteral("/devices/pci0000:00/0000:00:14.0");
        device(pci + "/usb1", "1d6b", "0002", "0601");
        device(pci + "/usb1/1-1", "05e3", "0610", "9226");
        device(pci + "/usb1/1-1/1-1.2", "1d6b", "0102", "0100");
        write(pci + "/usb1/1-1/1-1.2/1-1.2:1.0/bInterfaceNumber", "00\n");
        // A second interface of the camera, numbered 02 and without a bus entry: the MI_00
        // expected for video0 has to come from the interface its device link names.
        write(pci + "/usb1/1-1/1-1.2/1-1.2:1.2/bInterfaceNumber", "02\n");
        link(pci + "/usb1", "/bus/usb/devices/usb1");
        link(pci + "/usb1/1-1", "/bus/usb/devices/1-1");
        link(pci + "/usb1/1-1/1-1.2", "/bus/usb/devices/1-1.2");
        // This interface is listed beside the devices, but its folder has no idVendor, and the
        // enumeration is expected to leave it out.
        link(pci + "/usb1/1-1/1-1.2/1-1.2:1.0", "/bus/usb/devices/1-1.2:1.0");
        link(pci + "/usb1/1-1/1-1.2/1-1.2:1.0", "/class/video4linux/video0/device");
        // A video node of no USB device (a loopback device).
        QDir().mkpath(m_root + "/devices/virtual/video4linux/video7");
        link("/devices/virtual/video4linux/video7", "/class/video4linux/video7");
        m_api = std::make_unique<SysfsSetupApi>(std::make_shared<SystemKernelAccess>(), m_root.toStdString());
    }

    void write(const QString &path, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(m_root + path).absolutePath());
        QFile f(m_root + path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    void device(const QString &dir, const char *vid, const char *pid, const char *bcd)
    {
        write(dir + "/idVendor", QByteArray(vid) + "\n");
        write(dir + "/idProduct", QByteArray(pid) + "\n");
        write(dir + "/bcdDevice", QByteArray(bcd) + "\n");
    }
    void link(const QString &target, const QString &at)
    {
        QDir().mkpath(QFileInfo(m_root + at).absolutePath());
        ASSERT_TRUE(QFile::link(m_root + target, m_root + at));
    }

    // Gathers the path of each interface in a set, plus its SP_DEVINFO_DATA at the same position
    // when `infos` is given. The loop ends when the enumeration fails, which must be with
    // ERROR_NO_MORE_ITEMS. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::vector<QString> devicePaths(HDEVINFO set, std::vector<SP_DEVINFO_DATA> *infos = nullptr)
    {
        std::vector<QString> paths;
        for (DWORD i = 0;; ++i) {
            SP_DEVICE_INTERFACE_DATA data;
            if (!m_api->SetupDiEnumDeviceInterfaces(set, GUID_DEVINTERFACE_USB_DEVICE, i, &data)) {
                EXPECT_EQ(m_api->GetLastError(), ERROR_NO_MORE_ITEMS);
                return paths;
            }
            DWORD required = 0;
            EXPECT_FALSE(m_api->SetupDiGetDeviceInterfaceDetail(set, &data, nullptr, 0, &required, nullptr));
            EXPECT_EQ(m_api->GetLastError(), ERROR_INSUFFICIENT_BUFFER);
            // The size is in bytes and the buffer in 16-bit units, hence the half. The x filling
            // holds no terminator, so the call must write the one that fromUtf16 stops at.
            std::vector<char16_t> path(required / 2, u'x');
            SP_DEVINFO_DATA info;
            EXPECT_TRUE(m_api->SetupDiGetDeviceInterfaceDetail(set, &data, path.data(), required, nullptr, &info));
            paths.push_back(QString::fromUtf16(path.data()));
            if (infos)
                infos->push_back(info);
        }
    }

    QTemporaryDir m_dir;
    QString m_root;
    std::unique_ptr<SysfsSetupApi> m_api;
};

TEST_F(SysfsSetupApiTest, UsbDevicesWithWindowsShapedPathsAndHardwareIds)
{
    HDEVINFO set = m_api->SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_DEVICE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<SP_DEVINFO_DATA> infos;
    const std::vector<QString> paths = devicePaths(set, &infos);
    const QString tail = QStringLiteral("#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    // Sorted by bus name, not in the order SetUp made the links: 1-1, 1-1.2, usb1. The camera is
    // therefore infos[1] below.
    ASSERT_EQ(paths, (std::vector<QString>{QStringLiteral("\\\\?\\usb#vid_05e3&pid_0610#1-1") + tail,
                                           QStringLiteral("\\\\?\\usb#vid_1d6b&pid_0102#1-1.2") + tail,
                                           QStringLiteral("\\\\?\\usb#vid_1d6b&pid_0002#usb1") + tail}));

    DWORD type = 0, required = 0;
    std::uint8_t small[8];
    EXPECT_FALSE(m_api->SetupDiGetDeviceRegistryProperty(set, &infos[1], SPDRP_HARDWAREID, &type, small, sizeof small,
                                                         &required));
    EXPECT_EQ(m_api->GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<std::uint8_t> buffer(required);
    ASSERT_TRUE(m_api->SetupDiGetDeviceRegistryProperty(set, &infos[1], SPDRP_HARDWAREID, &type, buffer.data(),
                                                        DWORD(buffer.size()), nullptr));
    EXPECT_EQ(type, REG_MULTI_SZ);
    // The length is passed because the list holds NULs inside: 30 characters, a NUL, 21
    // characters, a NUL and a closing NUL make 54 units, so `required` is 108 bytes.
    const QString ids = QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer.data()), int(required / 2));
    EXPECT_EQ(ids, QStringLiteral("USB\\VID_1D6B&PID_0102&REV_0100") + QChar(0) + QStringLiteral("USB\\VID_1D6B&PID_0102")
                       + QChar(0) + QChar(0));

    EXPECT_TRUE(m_api->SetupDiDestroyDeviceInfoList(set));
    SP_DEVICE_INTERFACE_DATA data;
    EXPECT_FALSE(m_api->SetupDiEnumDeviceInterfaces(set, GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
    EXPECT_FALSE(m_api->SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SysfsSetupApiTest, VideoNodeLeadsToTheCameraBehindTheHub)
{
    EXPECT_EQ(m_api->usbIdOfVideoNode(QStringLiteral("/dev/video0")), QStringLiteral("USB\\VID_1D6B&PID_0102&MI_00"));
    EXPECT_EQ(m_api->usbIdOfVideoNode(QStringLiteral("/dev/video7")), QString()) << "not a USB device";
    EXPECT_EQ(m_api->usbIdOfVideoNode(QStringLiteral("/dev/video3")), QString()) << "no such node";
    // The last part names an existing node, video0, so only the folder in front of it can make the
    // answer empty.
    EXPECT_EQ(m_api->usbIdOfVideoNode(QStringLiteral("/dev/../etc/video0")), QString());
}

TEST_F(SysfsSetupApiTest, ANewSetSeesADeviceUnpluggedMeanwhile)
{
    HDEVINFO before = m_api->SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_DEVICE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // Only the bus link goes and the device's folder stays, so a new set has to follow the bus
    // entries. The first set is walked after this, and its paths must still be obtainable.
    ASSERT_TRUE(QFile::remove(m_root + "/bus/usb/devices/1-1.2"));
    HDEVINFO after = m_api->SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_DEVICE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_EQ(devicePaths(before).size(), 3u) << "a set is what was present when it was made";
    EXPECT_EQ(devicePaths(after).size(), 2u);
    m_api->SetupDiDestroyDeviceInfoList(before);
    m_api->SetupDiDestroyDeviceInfoList(after);
}

} // namespace
