#pragma once

// Base of every COM object the simulated rig hands out: reference counting with the rig's
// live-object count, and detection of calls on released objects.

#include "platform/ComInterfaces.h"

#include <atomic>
#include <memory>

namespace platform::sim {

class SimRig;

class SimObjectBase {
public:
    SimObjectBase(SimRig &rig, int camera);
    virtual ~SimObjectBase() = default;
    SimObjectBase(const SimObjectBase &) = delete;
    SimObjectBase &operator=(const SimObjectBase &) = delete;

    ULONG addRef();
    ULONG release();

    // Marks one method call for its duration; false when the object was already released
    // (the call is then counted as a use after release and must not touch the device).
    class Call {
    public:
        explicit Call(SimObjectBase *object);
        ~Call();
        explicit operator bool() const { return m_ok; }

    private:
        SimObjectBase *m_object;
        bool m_ok;
    };

protected:
    // Drops the references this object holds to others when its own last reference goes.
    virtual void finalRelease() {}
    SimRig &rig() const { return *m_rig; }
    int camera() const { return m_camera; }

private:
    SimRig *m_rig;
    std::shared_ptr<SimRig> m_keepAlive;
    int m_camera;
    std::atomic<ULONG> m_refs{1};
    std::atomic<int> m_activeCalls{0};
};

template <class Iface>
class SimCom : public Iface, public SimObjectBase {
public:
    SimCom(SimRig &rig, int camera) : SimObjectBase(rig, camera) {}

    HRESULT QueryInterface(const IID &iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (iid == IID_IUnknown) {
            addRef();
            *object = static_cast<IUnknown *>(static_cast<Iface *>(this));
            return S_OK;
        }
        return queryOther(iid, object);
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }

protected:
    virtual HRESULT queryOther(const IID &, void **) { return E_NOINTERFACE; }
};

} // namespace platform::sim
