#pragma once

#include "platform/ComApartment.h"
#include "platform/ComRuntime.h"
#include "platform/devices/KernelAccess.h"

#include <memory>
#include <string>

namespace platform {

// COM for the Linux devices: the video-input category lists the V4L2 capture nodes, the capture
// graph holds their filters, and the audio endpoints are the ALSA cards that capture.
class LinuxDeviceComRuntime : public ComRuntime {
public:
    // `sysfsRoot` is where sysfs is mounted ("/sys"; a folder holding a copy in tests).
    explicit LinuxDeviceComRuntime(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot = "/sys");

    HRESULT CoInitializeEx(DWORD coInit) override;
    void CoUninitialize() override;
    HRESULT CoCreateInstance(const CLSID &clsid, DWORD clsContext, const IID &iid, void **object) override;

private:
    std::shared_ptr<KernelAccess> m_kernel;
    std::string m_sysfsRoot;
    ComApartment m_apartment;
};

} // namespace platform
