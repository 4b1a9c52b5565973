#pragma once

// SetupAPI's USB device interfaces over sysfs: every USB device the kernel lists, with a device
// path and hardware ids in Windows' shapes, so that the USB lookups read them unchanged.

#include "platform/SetupApi.h"
#include "platform/devices/KernelAccess.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

class SysfsSetupApi : public SetupApi {
public:
    // `sysfsRoot` is where sysfs is mounted ("/sys"; a folder holding a copy in tests).
    SysfsSetupApi(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot);
    ~SysfsSetupApi() override;

    HDEVINFO SetupDiGetClassDevs(const GUID *classGuid, DWORD flags) override;
    bool SetupDiEnumDeviceInterfaces(HDEVINFO set, const GUID &interfaceClass, DWORD index,
                                     SP_DEVICE_INTERFACE_DATA *data) override;
    bool SetupDiGetDeviceInterfaceDetail(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA *data, char16_t *pathBuffer,
                                         DWORD pathBufferBytes, DWORD *requiredSize,
                                         SP_DEVINFO_DATA *devInfo) override;
    bool SetupDiGetDeviceRegistryProperty(HDEVINFO set, const SP_DEVINFO_DATA *devInfo, DWORD property,
                                          DWORD *regType, std::uint8_t *buffer, DWORD bufferBytes,
                                          DWORD *requiredSize) override;
    bool SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
    DWORD GetLastError() override;
    QString usbIdOfVideoNode(const QString &nodePath) override;

    struct UsbDevice {
        std::string name; // the kernel's name of the device ("1-1.2")
        unsigned vendor = 0;
        unsigned product = 0;
        unsigned revision = 0;
    };

private:
    struct DeviceSet {
        std::vector<UsbDevice> devices;
    };
    std::vector<UsbDevice> listUsbDevices();
    std::optional<unsigned> readHex(const std::string &path);
    DeviceSet *find(HDEVINFO set);

    std::shared_ptr<KernelAccess> m_kernel;
    std::string m_root;
    std::mutex m_mutex;
    std::set<DeviceSet *> m_sets;
};

} // namespace platform
