#pragma once

#include "platform/ComInterfaces.h"

namespace platform {

// The COM library calls: apartments and object creation by class id.
class ComRuntime {
public:
    virtual ~ComRuntime() = default;
    virtual HRESULT CoInitializeEx(DWORD coInit) = 0;
    virtual void CoUninitialize() = 0;
    virtual HRESULT CoCreateInstance(const CLSID &clsid, DWORD clsContext, const IID &iid, void **object) = 0;
};

} // namespace platform
