/*
 * Serves COM activation for the Linux devices by matching a class id to a factory function.
 * Apartment calls go straight to the ComApartment member. The device and audio enumerators receive
 * the shared kernel access and the sysfs root, while the graph and the capture builder are created
 * without either.
 */
#include "platform/devices/LinuxDeviceComRuntime.h"

#include "platform/devices/AlsaCoreAudio.h"
#include "platform/devices/V4l2DirectShow.h"

namespace platform {

LinuxDeviceComRuntime::LinuxDeviceComRuntime(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot)
    : m_kernel(std::move(kernel))
    , m_sysfsRoot(std::move(sysfsRoot))
{
}

HRESULT LinuxDeviceComRuntime::CoInitializeEx(DWORD coInit)
{
    return m_apartment.initialize(coInit);
}

void LinuxDeviceComRuntime::CoUninitialize()
{
    m_apartment.uninitialize();
}

HRESULT LinuxDeviceComRuntime::CoCreateInstance(const CLSID &clsid, DWORD, const IID &iid, void **object)
{
    // The result is cleared before any lookup, so every later failure leaves the caller with null.
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid == CLSID_SystemDeviceEnum) {
        // Each class answers to just one interface id here; even IID_IUnknown is refused at
        // creation. The check also ensures that the untyped pointer handed out is of the interface
        // the caller will cast it to.
        if (iid != IID_ICreateDevEnum)
            return E_NOINTERFACE;
        *object = newV4l2DeviceEnum(m_kernel, m_sysfsRoot);
        return S_OK;
    }
    if (clsid == CLSID_FilterGraph) {
        if (iid != IID_IGraphBuilder)
            return E_NOINTERFACE;
        *object = newV4l2Graph();
        return S_OK;
    }
    if (clsid == CLSID_CaptureGraphBuilder2) {
        if (iid != IID_ICaptureGraphBuilder2)
            return E_NOINTERFACE;
        *object = newV4l2CaptureBuilder();
        return S_OK;
    }
    if (clsid == CLSID_MMDeviceEnumerator) {
        // The new enumerator starts with one reference, which the caller owns and must Release().
        // It shares ownership of the kernel access, so it may outlive this runtime.
        if (iid != IID_IMMDeviceEnumerator)
            return E_NOINTERFACE;
        *object = newAlsaEndpointEnumerator(m_kernel, m_sysfsRoot);
        return S_OK;
    }
    // Reached only for an unknown class; a known class asked for a wrong interface has already
    // returned E_NOINTERFACE.
    return REGDB_E_CLASSNOTREG;
}

} // namespace platform
