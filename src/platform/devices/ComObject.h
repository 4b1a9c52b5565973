#pragma once

// Reference counting for the COM objects of the Linux runtimes (the devices' and the empty one).

#include "platform/ComInterfaces.h"

#include <atomic>

namespace platform {

template <class Iface>
class ComObject : public Iface {
public:
    HRESULT QueryInterface(const IID &iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown) {
            AddRef();
            *object = static_cast<IUnknown *>(this);
            return S_OK;
        }
        return queryOther(iid, object);
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Interfaces beyond IUnknown; hands out a new reference on success.
    virtual HRESULT queryOther(const IID &, void **) { return E_NOINTERFACE; }

private:
    std::atomic<ULONG> m_refs{1};
};

} // namespace platform
