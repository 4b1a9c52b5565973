/*
 * Declares the SetupApi overrides for a search without results, so a caller's loop of open,
 * enumerate and destroy stops at its first enumeration.
 */
#pragma once

#include "platform/SetupApi.h"

namespace platform {

// SetupAPI on a PC with no USB camera: the interface set opens and is empty.
class LinuxSetupApi : public SetupApi {
public:
    // Ignores both arguments and never returns INVALID_HANDLE_VALUE.
    HDEVINFO SetupDiGetClassDevs(const GUID *classGuid, DWORD flags) override;
    bool SetupDiEnumDeviceInterfaces(HDEVINFO set, const GUID &interfaceClass, DWORD index,
                                     SP_DEVICE_INTERFACE_DATA *data) override;
    // Fails without writing through the pointers, requiredSize included, so no buffer size can be
    // taken from it.
    bool SetupDiGetDeviceInterfaceDetail(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA *data, char16_t *pathBuffer,
                                         DWORD pathBufferBytes, DWORD *requiredSize,
                                         SP_DEVINFO_DATA *devInfo) override;
    bool SetupDiGetDeviceRegistryProperty(HDEVINFO set, const SP_DEVINFO_DATA *devInfo, DWORD property,
                                          DWORD *regType, std::uint8_t *buffer, DWORD bufferBytes,
                                          DWORD *requiredSize) override;
    // True only for the handle SetupDiGetClassDevs returns, however often it is passed.
    bool SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
    DWORD GetLastError() override;
};

} // namespace platform
