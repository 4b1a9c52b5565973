/*
 * Simulates the Windows audio endpoint interfaces on top of a rig's list of endpoints. The
 * enumerator hands out collections and devices, and a device hands out its volume control and
 * property store. These objects hold no endpoint data, only an index into the rig's list, so
 * changes in the rig show through objects that already exist. Removing or reordering entries while
 * such objects live would point them at the wrong endpoint. Methods first check that the object is
 * still connected, and many then ask the rig through consult() whether the operation should fail;
 * the endpoint list is read and written under the rig's mutex.
 */
#include "platform/sim/SimRigInternal.h"

#include <vector>

namespace platform::sim {

namespace {

// The audio objects keep the endpoint's index in the rig where the camera objects keep the
// camera's.
class SimEndpointVolume : public SimCom<IAudioEndpointVolume> {
public:
    using SimCom::SimCom;

    HRESULT GetMasterVolumeLevelScalar(float *level) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        // Checked before consult(), so a call with a null pointer never reaches the rig as an
        // operation.
        if (!level)
            return E_POINTER;
        auto &d = rig().internal();
        HRESULT r = d.consult(Op::GetMasterVolume, camera());
        if (FAILED(r))
            return r;
        std::lock_guard<std::mutex> lock(d.mutex);
        *level = d.endpoints.at(camera()).volume;
        return S_OK;
    }

    HRESULT SetMasterVolumeLevelScalar(float level, const GUID *) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        auto &d = rig().internal();
        // consult() runs before the range check, so a failure the rig orders wins over
        // E_INVALIDARG. The mutex is taken only afterwards.
        HRESULT r = d.consult(Op::SetMasterVolume, camera());
        if (FAILED(r))
            return r;
        // Written as a negated range so that NaN, for which both comparisons are false, is
        // rejected too. 0.0 and 1.0 are accepted; 1.2 returns E_INVALIDARG and the stored volume
        // stays as it was.
        if (!(level >= 0.0f && level <= 1.0f))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(d.mutex);
        d.endpoints.at(camera()).volume = level;
        return S_OK;
    }
};

// Reads are not put to consult(); a simulated failure of the property store happens when the
// device opens it.
class SimEndpointProperties : public SimCom<IPropertyStore> {
public:
    using SimCom::SimCom;

    HRESULT GetValue(const PROPERTYKEY &key, PROPVARIANT *value) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (!value)
            return E_POINTER;
        *value = PROPVARIANT{};
        if (!(key == PKEY_Device_FriendlyName))
            return S_OK; // an unknown key reads as empty
        auto &d = rig().internal();
        std::lock_guard<std::mutex> lock(d.mutex);
        const SimAudioEndpoint &e = d.endpoints.at(camera());
        // An endpoint can be set up to answer with the integer 1 instead of a name, so a caller
        // has to look at vt before it reads the text.
        if (e.nameIsString) {
            value->vt = VT_LPWSTR;
            value->bstrVal = e.name;
        } else {
            value->vt = VT_I4;
            value->lVal = 1;
        }
        return S_OK;
    }
};

class SimEndpoint : public SimCom<IMMDevice> {
public:
    using SimCom::SimCom;

    HRESULT Activate(const IID &iid, DWORD, void *, void **object) override
    {
        // The out pointer is checked and cleared before anything else can fail, so every later
        // error return leaves the caller with null.
        if (!object)
            return E_POINTER;
        *object = nullptr;
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        HRESULT r = rig().internal().consult(Op::ActivateEndpointVolume, camera());
        if (FAILED(r))
            return r;
        // Comes after consult(), so a request for an unsupported interface still counts as an
        // activation for the rig.
        if (iid != IID_IAudioEndpointVolume)
            return E_NOINTERFACE;
        *object = static_cast<IAudioEndpointVolume *>(new SimEndpointVolume(rig(), camera()));
        return S_OK;
    }

    HRESULT OpenPropertyStore(DWORD, IPropertyStore **store) override
    {
        if (!store)
            return E_POINTER;
        *store = nullptr;
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        HRESULT r = rig().internal().consult(Op::OpenPropertyStore, camera());
        if (FAILED(r))
            return r;
        *store = new SimEndpointProperties(rig(), camera());
        return S_OK;
    }

    HRESULT GetId(QString *id) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (!id)
            return E_POINTER;
        auto &d = rig().internal();
        std::lock_guard<std::mutex> lock(d.mutex);
        *id = d.endpoints.at(camera()).id;
        return S_OK;
    }

    HRESULT GetState(DWORD *state) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        // State is read straight from the rig without consult(), as is the id, so an endpoint that
        // changes after it was listed reports its new state here.
        if (!state)
            return E_POINTER;
        auto &d = rig().internal();
        std::lock_guard<std::mutex> lock(d.mutex);
        *state = d.endpoints.at(camera()).state;
        return S_OK;
    }
};

// The list of indices is fixed when the collection is made: an endpoint that changes state later
// stays listed, though its device object reports the new state.
class SimEndpointCollection : public SimCom<IMMDeviceCollection> {
public:
    // The -1 marks an object tied to no single endpoint; camera() must not be used as an index
    // here.
    SimEndpointCollection(SimRig &rig, std::vector<int> endpoints) : SimCom(rig, -1), m_endpoints(std::move(endpoints)) {}

    HRESULT GetCount(UINT *count) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (!count)
            return E_POINTER;
        *count = UINT(m_endpoints.size());
        return S_OK;
    }

    HRESULT Item(UINT index, IMMDevice **device) override
    {
        if (!device)
            return E_POINTER;
        *device = nullptr;
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        // With three endpoints, 0 to 2 are valid and 3 returns E_INVALIDARG with the out pointer
        // already null.
        if (index >= m_endpoints.size())
            return E_INVALIDARG;
        *device = new SimEndpoint(rig(), m_endpoints[index]);
        return S_OK;
    }

private:
    std::vector<int> m_endpoints;
};

class SimEndpointEnumerator : public SimCom<IMMDeviceEnumerator> {
public:
    explicit SimEndpointEnumerator(SimRig &rig) : SimCom(rig, -1) {}

    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection **devices) override
    {
        if (!devices)
            return E_POINTER;
        *devices = nullptr;
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        auto &d = rig().internal();
        HRESULT r = d.consult(Op::EnumAudioEndpoints);
        if (FAILED(r))
            return r;
        std::vector<int> listed;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            for (int i = 0; i < int(d.endpoints.size()); ++i) {
                const SimAudioEndpoint &e = d.endpoints[i];
                // State and mask are bit sets that need one bit in common: state 8 is skipped
                // under mask 1 and listed under mask 9. The rig's order is kept.
                if ((flow == eAll || e.flow == flow) && (e.state & stateMask))
                    listed.push_back(i);
            }
        }
        *devices = new SimEndpointCollection(rig(), std::move(listed));
        return S_OK;
    }

    HRESULT GetDevice(const QString &id, IMMDevice **device) override
    {
        if (!device)
            return E_POINTER;
        *device = nullptr;
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        auto &d = rig().internal();
        HRESULT r = d.consult(Op::GetDevice);
        if (FAILED(r))
            return r;
        int found = -1;
        {
            // Neither flow nor state is looked at, so an endpoint that an enumeration filters out
            // can still be opened by id. The search runs to the end, so of two equal ids the last
            // one wins.
            std::lock_guard<std::mutex> lock(d.mutex);
            for (int i = 0; i < int(d.endpoints.size()); ++i)
                if (d.endpoints[i].id == id)
                    found = i;
        }
        if (found < 0)
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        *device = new SimEndpoint(rig(), found);
        return S_OK;
    }
};

} // namespace

// The way in from outside, as the classes above are local to this source; the new object is handed
// to the caller.
IMMDeviceEnumerator *newSimEndpointEnumerator(SimRig &rig)
{
    return new SimEndpointEnumerator(rig);
}

} // namespace platform::sim
