#pragma once

#include "platform/ComApartment.h"
#include "platform/ComRuntime.h"
#include "platform/devices/KernelAccess.h"

#include <memory>

namespace platform {

// COM for the Linux devices: the video-input category lists the V4L2 capture nodes, the capture
// graph holds their filters, and the audio endpoints are the ALSA cards that capture.
class LinuxDeviceComRuntime : public ComRuntime {
public:
    explicit LinuxDeviceComRuntime(std::shared_ptr<KernelAccess> kernel);

    HRESULT CoInitializeEx(DWORD coInit) override;
    void CoUninitialize() override;
    HRESULT CoCreateInstance(const CLSID &clsid, DWORD clsContext, const IID &iid, void **object) override;

private:
    std::shared_ptr<KernelAccess> m_kernel;
    ComApartment m_apartment;
};

} // namespace platform
