#pragma once

// The SetupAPI calls that find a camera's USB device. Device paths and registry strings are
// UTF-16 like the wide-character Windows calls; the interface detail hands back the path alone.

#include "platform/WinTypes.h"

#include <cstdint>

namespace platform {

using HDEVINFO = void *;
inline HDEVINFO const INVALID_HANDLE_VALUE = reinterpret_cast<HDEVINFO>(~std::uintptr_t(0));

constexpr DWORD DIGCF_PRESENT = 0x2;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
constexpr DWORD SPDRP_HARDWAREID = 0x1;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr GUID GUID_DEVINTERFACE_USB_DEVICE =
    makeGuid(0xA5DCBF10, 0x6530, 0x11D2, 0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED);

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    GUID InterfaceClassGuid;
    DWORD Flags = 0;
    std::uintptr_t Reserved = 0;
};

struct SP_DEVINFO_DATA {
    DWORD cbSize = sizeof(SP_DEVINFO_DATA);
    GUID ClassGuid;
    DWORD DevInst = 0;
    std::uintptr_t Reserved = 0;
};

class SetupApi {
public:
    virtual ~SetupApi() = default;

    // INVALID_HANDLE_VALUE on failure (GetLastError tells why).
    virtual HDEVINFO SetupDiGetClassDevs(const GUID *classGuid, DWORD flags) = 0;
    // False with ERROR_NO_MORE_ITEMS past the last interface.
    virtual bool SetupDiEnumDeviceInterfaces(HDEVINFO set, const GUID &interfaceClass, DWORD index,
                                             SP_DEVICE_INTERFACE_DATA *data) = 0;
    // The device path as a terminated UTF-16 string in `pathBuffer` (`pathBufferBytes` long).
    // Asked with no buffer it fails with ERROR_INSUFFICIENT_BUFFER and the size needed.
    virtual bool SetupDiGetDeviceInterfaceDetail(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA *data,
                                                 char16_t *pathBuffer, DWORD pathBufferBytes,
                                                 DWORD *requiredSize, SP_DEVINFO_DATA *devInfo) = 0;
    // A registry property of the device; SPDRP_HARDWAREID is a UTF-16 multi-string.
    virtual bool SetupDiGetDeviceRegistryProperty(HDEVINFO set, const SP_DEVINFO_DATA *devInfo, DWORD property,
                                                  DWORD *regType, std::uint8_t *buffer, DWORD bufferBytes,
                                                  DWORD *requiredSize) = 0;
    virtual bool SetupDiDestroyDeviceInfoList(HDEVINFO set) = 0;
    // The calling thread's last error of the calls above.
    virtual DWORD GetLastError() = 0;

    // "USB\VID_xxxx&PID_xxxx&MI_xx" of the USB device behind a video input that the media stack
    // knows by its device node ("/dev/video0"); empty when there is none. Ids that already carry
    // the USB identity, as Windows' do, never need it.
    virtual QString usbIdOfVideoNode(const QString &nodePath)
    {
        Q_UNUSED(nodePath);
        return QString();
    }
};

} // namespace platform
