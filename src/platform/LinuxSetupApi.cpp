/*
 * Plays a device search that opens a set and then ends at index 0. Failures go through fail(),
 * which stores the code that GetLastError hands back on the same thread. Opening a set clears that
 * code, while a successful destroy leaves it as it was.
 */
#include "platform/LinuxSetupApi.h"

namespace platform {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
// Only its address matters: it is the one handle given to every caller, so destroying the set
// frees nothing.
int g_emptySet = 0;

bool fail(DWORD error)
{
    t_lastError = error;
    return false;
}
} // namespace

HDEVINFO LinuxSetupApi::SetupDiGetClassDevs(const GUID *, DWORD)
{
    t_lastError = ERROR_SUCCESS;
    return &g_emptySet;
}

bool LinuxSetupApi::SetupDiEnumDeviceInterfaces(HDEVINFO set, const GUID &, DWORD, SP_DEVICE_INTERFACE_DATA *)
{
    return fail(set == &g_emptySet ? ERROR_NO_MORE_ITEMS : ERROR_NOT_FOUND);
}

bool LinuxSetupApi::SetupDiGetDeviceInterfaceDetail(HDEVINFO, const SP_DEVICE_INTERFACE_DATA *, char16_t *, DWORD,
                                                    DWORD *, SP_DEVINFO_DATA *)
{
    return fail(ERROR_NO_MORE_ITEMS);
}

bool LinuxSetupApi::SetupDiGetDeviceRegistryProperty(HDEVINFO, const SP_DEVINFO_DATA *, DWORD, DWORD *,
                                                     std::uint8_t *, DWORD, DWORD *)
{
    return fail(ERROR_NOT_FOUND);
}

bool LinuxSetupApi::SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    return set == &g_emptySet ? true : fail(ERROR_NOT_FOUND);
}

DWORD LinuxSetupApi::GetLastError()
{
    return t_lastError;
}

} // namespace platform
