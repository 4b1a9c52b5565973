/*
 * Answers object creation with two enumerators that find nothing, so code that lists devices runs
 * its normal path and ends up with no entries. CoCreateInstance picks the object by class id, then
 * insists on the one interface id that object is offered under. The apartment calls go to the
 * ComApartment member, which object creation does not consult.
 */
#include "platform/LinuxComRuntime.h"

#include "platform/devices/ComObject.h"

namespace platform {

namespace {

class EmptyDeviceEnum : public ComObject<ICreateDevEnum> {
public:
    HRESULT CreateClassEnumerator(const CLSID &, IEnumMoniker **enumerator, DWORD) override
    {
        if (!enumerator)
            return E_POINTER;
        *enumerator = nullptr;
        // S_FALSE passes SUCCEEDED although the enumerator is null, so a caller has to compare
        // with S_OK or test the pointer.
        return S_FALSE;
    }
};

class EmptyEndpointCollection : public ComObject<IMMDeviceCollection> {
public:
    HRESULT GetCount(UINT *count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT Item(UINT, IMMDevice **device) override
    {
        if (!device)
            return E_POINTER;
        *device = nullptr;
        // With a count of 0, every index is out of range.
        return E_INVALIDARG;
    }
};

class EmptyEndpointEnumerator : public ComObject<IMMDeviceEnumerator> {
public:
    HRESULT EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection **devices) override
    {
        if (!devices)
            return E_POINTER;
        *devices = new EmptyEndpointCollection;
        return S_OK;
    }
    HRESULT GetDevice(const QString &, IMMDevice **device) override
    {
        if (!device)
            return E_POINTER;
        *device = nullptr;
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
};

} // namespace

HRESULT LinuxComRuntime::CoInitializeEx(DWORD coInit)
{
    return m_apartment.initialize(coInit);
}

void LinuxComRuntime::CoUninitialize()
{
    m_apartment.uninitialize();
}

HRESULT LinuxComRuntime::CoCreateInstance(const CLSID &clsid, DWORD, const IID &iid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid == CLSID_SystemDeviceEnum) {
        // Another interface id is refused, even IUnknown's, before an object is allocated, so this
        // path has nothing to release.
        if (iid != IID_ICreateDevEnum)
            return E_NOINTERFACE;
        *object = static_cast<ICreateDevEnum *>(new EmptyDeviceEnum);
        return S_OK;
    }
    if (clsid == CLSID_MMDeviceEnumerator) {
        if (iid != IID_IMMDeviceEnumerator)
            return E_NOINTERFACE;
        *object = static_cast<IMMDeviceEnumerator *>(new EmptyEndpointEnumerator);
        return S_OK;
    }
    return E_NOTIMPL;
}

} // namespace platform
