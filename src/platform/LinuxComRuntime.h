#pragma once

#include "platform/ComApartment.h"
#include "platform/ComRuntime.h"

namespace platform {

// COM as a Windows PC without a camera or microphone answers it: apartments work, the video
// input category is empty, there are no audio endpoints, and the DirectShow graph classes are
// not available here.
class LinuxComRuntime : public ComRuntime {
public:
    HRESULT CoInitializeEx(DWORD coInit) override;
    void CoUninitialize() override;
    HRESULT CoCreateInstance(const CLSID &clsid, DWORD clsContext, const IID &iid, void **object) override;

private:
    ComApartment m_apartment;
};

} // namespace platform
