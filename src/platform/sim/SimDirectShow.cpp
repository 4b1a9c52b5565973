/*
 * Answers the DirectShow and COM calls that list, open and control cameras from the simulated
 * rig's state. Control runs from CoCreateInstance to a device enumerator, which yields one moniker
 * per connected camera; a moniker binds to a property bag or a filter, and the filter hands out
 * the control interfaces. The camera objects carry only the rig and a camera index, so several
 * objects for one camera see the same settings, kept in the rig's internal state under its mutex.
 * Many calls first go through consult or deviceCall, whose failure is returned in place of the
 * normal answer, and take the mutex only afterwards.
 */
#include "platform/KsRequests.h"
#include "platform/sim/SimRigInternal.h"

#include <QByteArray>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace platform::sim {

namespace {

// Win32 codes wrapped this way have the failure bit set, so FAILED() is true for them. Callers can
// tell a missing set (kSetNotFound) from a known set that lacks the property (kNoSuchProperty).
constexpr HRESULT kNoSuchProperty = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT kSetNotFound = HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
constexpr HRESULT kDeviceRefused = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
constexpr HRESULT kNotSupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
constexpr HRESULT kBufferTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// Stores the pointer without adding a reference: code that hands out `this` must call addRef
// first, while a newly built object is passed on as constructed. The type is deduced from the
// argument, so the static_cast at each call decides which interface pointer ends up behind the
// void pointer.
template <class Iface>
HRESULT handOut(Iface *object, void **out)
{
    *out = object;
    return S_OK;
}

// VideoProcAmp and CameraControl share their behaviour; only the property table and the
// operation names differ.
template <class Iface, ControlInterface Kind>
class SimControlInterface : public SimCom<Iface> {
public:
    using SimCom<Iface>::SimCom;
    using Call = SimObjectBase::Call;

    // Checks run in a fixed order: connection, pointers, device call, then lookup. The outputs are
    // written only once the control is found, so a failing call leaves them as they were.
    HRESULT GetRange(LONG property, LONG *min, LONG *max, LONG *step, LONG *def, LONG *caps) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (!min || !max || !step || !def || !caps)
            return E_POINTER;
        auto &d = this->rig().internal();
        // Made before the mutex is taken, so time spent in the device call does not keep other
        // threads from the rig's state.
        HRESULT r = d.deviceCall(Kind == ControlInterface::VideoProcAmp ? Op::VpaGetRange : Op::CcGetRange,
                                 this->camera(), property);
        if (FAILED(r))
            return r;
        // findControl returns a pointer into the rig's state, so the lock has to last until the
        // fields are copied out.
        std::lock_guard<std::mutex> lock(d.mutex);
        const SimControl *c = d.findControl(this->camera(), Kind, property);
        if (!c)
            return kNoSuchProperty;
        *min = c->min;
        *max = c->max;
        *step = c->step;
        *def = c->defaultValue;
        *caps = c->caps;
        return S_OK;
    }

    // Reads back what the last successful Set stored, which includes the control's readBackDrift
    // and so may differ from the value that was asked for.
    HRESULT Get(LONG property, LONG *value, LONG *flags) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (!value || !flags)
            return E_POINTER;
        auto &d = this->rig().internal();
        HRESULT r = d.deviceCall(Kind == ControlInterface::VideoProcAmp ? Op::VpaGet : Op::CcGet, this->camera(),
                                 property);
        if (FAILED(r))
            return r;
        std::lock_guard<std::mutex> lock(d.mutex);
        const SimControl *c = d.findControl(this->camera(), Kind, property);
        if (!c)
            return kNoSuchProperty;
        *value = c->value;
        *flags = c->flags;
        return S_OK;
    }

    // Changes the control and, when the rig keeps logs, records the attempt whether it succeeded
    // or not; only a disconnected object returns without a record.
    HRESULT Set(LONG property, LONG value, LONG flags) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        auto &d = this->rig().internal();
        HRESULT r = d.deviceCall(Kind == ControlInterface::VideoProcAmp ? Op::VpaSet : Op::CcSet, this->camera(),
                                 property);
        int latencyMs = 0;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            // Looked up even when the device call failed, because the latency below applies to
            // refused calls too.
            SimControl *c = d.findControl(this->camera(), Kind, property);
            if (SUCCEEDED(r))
                r = apply(c, value, flags);
            if (c)
                latencyMs = c->setLatencyMs;
            // Holds the value as requested, not as stored after drift. It is appended under the
            // same lock as the change, so the order of the log is the order in which changes took
            // effect.
            SetRecord rec;
            rec.camera = this->camera();
            rec.iface = Kind;
            rec.property = property;
            rec.value = value;
            rec.flags = flags;
            rec.thread = std::this_thread::get_id();
            rec.result = r;
            if (d.keepsLogs())
                d.sets.push_back(rec);
        }
        // Sleeps after the lock is released, so other threads can use the rig meanwhile. The new
        // value is already stored by then: another thread can read it before this call returns.
        if (latencyMs > 0) // a motor that takes its time
            std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
        return r;
    }

private:
    // Validates the request and then stores it; the caller must hold the rig's mutex. Nothing is
    // changed unless every check passes. A null control gives kNoSuchProperty.
    static HRESULT apply(SimControl *c, LONG value, LONG flags)
    {
        if (!c)
            return kNoSuchProperty;
        // The CameraControl flags have the same values for auto (1) and manual (2), so these
        // constants serve both interfaces.
        const bool wantsAuto = flags & VideoProcAmp_Flags_Auto;
        const bool wantsManual = flags & VideoProcAmp_Flags_Manual;
        // Exactly one mode must be named: flags of 0 (neither) and 3 (both) make the two equal and
        // are rejected.
        if (wantsAuto == wantsManual)
            return E_INVALIDARG;
        // refusesAuto wins over everything else. Otherwise auto needs the capability bit, unless
        // acceptsAutoBeyondCaps lets it through without one.
        if (wantsAuto && (c->refusesAuto || (!(c->caps & VideoProcAmp_Flags_Auto) && !c->acceptsAutoBeyondCaps)))
            return kNotSupported;
        if (wantsManual && !(c->caps & VideoProcAmp_Flags_Manual))
            return kNotSupported;
        // The range is checked in auto mode as well, so an auto request must still carry a value
        // within the limits.
        if (value < c->min || value > c->max)
            return kDeviceRefused;
        // Drift is added after the range check: with a maximum of 10 and a drift of 1, setting 10
        // is accepted and reads back as 11.
        c->value = value + c->readBackDrift;
        c->flags = flags;
        return S_OK;
    }
};

using SimVideoProcAmp = SimControlInterface<IAMVideoProcAmp, ControlInterface::VideoProcAmp>;
using SimCameraControl = SimControlInterface<IAMCameraControl, ControlInterface::CameraControl>;

// Writes the low `size` bytes, lowest first: 0x1234 with size 2 becomes 0x34, 0x12. Higher bytes
// are dropped.
void putLe(std::uint8_t *dst, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        dst[i] = std::uint8_t(value >> (8 * i));
}

// The reverse of putLe. Missing high bytes are zero, so a single byte 0xFF reads as 255 and not as
// -1.
std::uint32_t getLe(const std::uint8_t *src, int size)
{
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= std::uint32_t(src[i]) << (8 * i);
    return v;
}

class SimKsControl : public SimCom<IKsControl> {
public:
    using SimCom::SimCom;

    // Records the raw request, asks the device, and lets answer() work out the reply only if the
    // device call succeeded. Failed requests are logged with their result as well.
    HRESULT KsProperty(void *property, ULONG propertyLength, void *data, ULONG dataLength,
                       ULONG *bytesReturned) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        KsRecord rec;
        rec.camera = camera();
        if (property)
            rec.property = QByteArray(static_cast<const char *>(property), int(propertyLength));
        // Copied before answer() runs, because a get writes its reply into this same buffer and
        // the record must show what the caller sent.
        if (data)
            rec.data = QByteArray(static_cast<const char *>(data), int(dataLength));
        rec.thread = std::this_thread::get_id();
        // The property id (an extension unit's selector) lets a test hold or fail one control.
        LONG id = -1;
        // The id stays -1 when the request is too short to hold a header; the device call is still
        // made with it. The header is copied out because the caller's untyped buffer need not be
        // aligned for the structure.
        if (property && propertyLength >= sizeof(KSPROPERTY)) {
            KSPROPERTY head;
            std::memcpy(&head, property, sizeof head);
            id = LONG(head.Id);
        }

        auto &d = rig().internal();
        HRESULT r = d.deviceCall(Op::KsProperty, camera(), id);
        // Held across answer() and the logging: answer() reads and changes camera state without
        // locking by itself.
        std::lock_guard<std::mutex> lock(d.mutex);
        if (SUCCEEDED(r))
            r = answer(d, property, propertyLength, static_cast<std::uint8_t *>(data), dataLength, bytesReturned);
        rec.result = r;
        if (d.keepsLogs())
            d.ks.push_back(rec);
        return r;
    }

private:
    // Serves two kinds of request: the power line frequency of the VideoProcAmp set, and extension
    // unit controls addressed by node. Expects d.mutex to be held. The returned byte count is
    // zeroed right after the first check, so later refusals report no bytes.
    HRESULT answer(SimRig::Internal &d, void *property, ULONG propertyLength, std::uint8_t *data, ULONG dataLength,
                   ULONG *bytesReturned)
    {
        if (!property || propertyLength < sizeof(KSPROPERTY) || !bytesReturned)
            return E_POINTER;
        *bytesReturned = 0;
        KSPROPERTY head;
        std::memcpy(&head, property, sizeof head);
        SimCamera &cam = d.cameras[camera()];

        // The topology flag decides the route: a request with it set skips this block even when it
        // names the VideoProcAmp set.
        if (head.Set == PROPSETID_VIDCAP_VIDEOPROCAMP && !(head.Flags & KSPROPERTY_TYPE_TOPOLOGY)) {
            SimControl *c = d.findControl(camera(), ControlInterface::VideoProcAmp, head.Id);
            // Only the power line property is answered here, and only if the camera offers it this
            // way and has the control. Other ids get the same error as an unknown set.
            if (head.Id != KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY || !cam.ksPowerLine || !c)
                return kSetNotFound;
            if (!data || dataLength < sizeof(KSPROPERTY_VIDEOPROCAMP_S))
                return kBufferTooSmall;
            KSPROPERTY_VIDEOPROCAMP_S s;
            std::memcpy(&s, data, sizeof s);
            // Flags are compared as a whole, so a get or set combined with another flag falls
            // through to kNotSupported.
            if (head.Flags == KSPROPERTY_TYPE_GET) {
                s.Property = head;
                s.Value = c->value;
                s.Flags = ULONG(c->flags);
                // A ksPowerLineCaps of zero or more replaces the control's own capabilities, so
                // this route can report different ones from GetRange; a negative value means no
                // override.
                s.Capabilities = ULONG(cam.ksPowerLineCaps >= 0 ? cam.ksPowerLineCaps : c->caps);
                std::memcpy(data, &s, sizeof s);
                *bytesReturned = sizeof s;
                return S_OK;
            }
            if (head.Flags == KSPROPERTY_TYPE_SET) {
                // Same limits as the interface route, and the same SimControl, so a change made
                // here shows up in IAMVideoProcAmp::Get. No drift is added on this route.
                if (s.Value < c->min || s.Value > c->max)
                    return kDeviceRefused;
                c->value = s.Value;
                c->flags = LONG(s.Flags);
                return S_OK;
            }
            return kNotSupported;
        }

        // Extension units answer only node-addressed topology requests.
        if (!(head.Flags & KSPROPERTY_TYPE_TOPOLOGY) || propertyLength < sizeof(KSP_NODE))
            return kSetNotFound;
        KSP_NODE node;
        std::memcpy(&node, property, sizeof node);
        SimXuControl *x = nullptr;
        bool unitKnown = false;
        // Runs through the whole list because one unit can have several selectors, each its own
        // entry. unitKnown separates a wrong unit or node (kSetNotFound) from a unit that lacks
        // this selector (kNoSuchProperty).
        for (SimXuControl &candidate : cam.xu) {
            if (candidate.unit == head.Set && candidate.node == node.NodeId) {
                unitKnown = true;
                if (candidate.selector == head.Id)
                    x = &candidate;
            }
        }
        if (!unitKnown)
            return kSetNotFound;
        if (!x)
            return kNoSuchProperty;
        if (!data || dataLength < ULONG(x->size))
            return kBufferTooSmall;
        // A negative bytesReturned means the true size is reported. Any other value is reported as
        // it is, so the count can differ from the bytes written: for a 2-byte control, -1 reports
        // 2 and 0 reports 0.
        const ULONG reported = x->bytesReturned < 0 ? ULONG(x->size) : ULONG(x->bytesReturned);
        switch (head.Flags & ~KSPROPERTY_TYPE_TOPOLOGY) {
        case KSPROPERTY_TYPE_GET:
            // Only failures stop the read. A configured success code other than S_OK is returned
            // together with the data, so callers can meet one.
            if (FAILED(x->getResult))
                return x->getResult;
            putLe(data, x->value, x->size);
            *bytesReturned = reported;
            return x->getResult;
        case KSPROPERTY_TYPE_SET:
            // A configured failure leaves the stored value untouched, so a later get still returns
            // the old one.
            if (FAILED(x->setResult))
                return x->setResult;
            x->value = getLe(data, x->size);
            return x->setResult;
        case KSPROPERTY_TYPE_DEFAULTVALUES:
            if (FAILED(x->defaultResult))
                return x->defaultResult;
            putLe(data, x->defaultValue, x->size);
            *bytesReturned = reported;
            return x->defaultResult;
        case KSPROPERTY_TYPE_BASICSUPPORT:
            putLe(data, std::uint32_t(x->size), 4);
            *bytesReturned = 4;
            return S_OK;
        default:
            return kNotSupported;
        }
    }
};

class SimFilter : public SimCom<IBaseFilter> {
public:
    using SimCom::SimCom;

protected:
    // Returns the filter itself for IBaseFilter, and builds a new object for each request of a
    // control interface. Settings survive releasing such an object because they live in the rig,
    // not in it.
    HRESULT queryOther(const IID &iid, void **out) override
    {
        auto &d = rig().internal();
        if (iid == IID_IBaseFilter) {
            addRef();
            return handOut(static_cast<IBaseFilter *>(this), out);
        }
        Op op;
        if (iid == IID_IAMVideoProcAmp)
            op = Op::QueryVideoProcAmp;
        else if (iid == IID_IAMCameraControl)
            op = Op::QueryCameraControl;
        else if (iid == IID_IKsControl)
            op = Op::QueryKsControl;
        else
            return E_NOINTERFACE;
        // Consulted before the camera's own flags are read, so a failure from here takes
        // precedence over E_NOINTERFACE for an absent interface.
        HRESULT r = d.consult(op, camera());
        if (FAILED(r))
            return r;
        // Copied out so that the lock covers just the read and is released before the new object
        // is built.
        bool present;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            const SimCamera &cam = d.cameras[camera()];
            present = op == Op::QueryVideoProcAmp    ? cam.hasVideoProcAmp
                      : op == Op::QueryCameraControl ? cam.hasCameraControl
                                                     : cam.hasKsControl;
        }
        if (!present)
            return E_NOINTERFACE;
        if (op == Op::QueryVideoProcAmp)
            return handOut(static_cast<IAMVideoProcAmp *>(new SimVideoProcAmp(rig(), camera())), out);
        if (op == Op::QueryCameraControl)
            return handOut(static_cast<IAMCameraControl *>(new SimCameraControl(rig(), camera())), out);
        return handOut(static_cast<IKsControl *>(new SimKsControl(rig(), camera())), out);
    }
};

class SimPropertyBag : public SimCom<IPropertyBag> {
public:
    using SimCom::SimCom;

    // The variant is reset to empty before the name is looked at, so an unknown or absent property
    // leaves it empty along with E_INVALIDARG.
    HRESULT Read(const QString &name, VARIANT *value) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (!value)
            return E_POINTER;
        auto &d = rig().internal();
        std::lock_guard<std::mutex> lock(d.mutex);
        const SimCamera &cam = d.cameras[camera()];
        *value = VARIANT{};
        if (name == QLatin1String("FriendlyName")) {
            if (!cam.hasFriendlyName)
                return E_INVALIDARG;
            value->vt = VT_BSTR;
            value->bstrVal = cam.friendlyName;
            return S_OK;
        }
        if (name == QLatin1String("DevicePath")) {
            switch (cam.devicePathKind) {
            case PathKind::String:
                value->vt = VT_BSTR;
                value->bstrVal = cam.devicePath;
                return S_OK;
            // The read succeeds but gives an integer, so a caller has to check vt before it uses
            // bstrVal.
            case PathKind::NotString:
                value->vt = VT_I4;
                value->lVal = 7;
                return S_OK;
            case PathKind::Absent:
                return E_INVALIDARG;
            }
        }
        return E_INVALIDARG;
    }
};

class SimMoniker : public SimCom<IMoniker> {
public:
    using SimCom::SimCom;

    // The output is nulled before anything can fail. The consulted result comes first, then the
    // interface check, and propertyBagFails last, so that flag shows only to callers asking for
    // IPropertyBag.
    HRESULT BindToStorage(const IID &iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        auto &d = rig().internal();
        HRESULT r = d.consult(Op::BindPropertyBag, camera());
        if (FAILED(r))
            return r;
        if (iid != IID_IPropertyBag)
            return E_NOINTERFACE;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            if (d.cameras[camera()].propertyBagFails)
                return E_FAIL;
        }
        return handOut(static_cast<IPropertyBag *>(new SimPropertyBag(rig(), camera())), out);
    }

    // Each successful bind builds a separate filter; two filters for one camera still act on the
    // same controls.
    HRESULT BindToObject(const IID &iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        HRESULT r = rig().internal().consult(Op::BindFilter, camera());
        if (FAILED(r))
            return r;
        if (iid != IID_IBaseFilter)
            return E_NOINTERFACE;
        return handOut(static_cast<IBaseFilter *>(new SimFilter(rig(), camera())), out);
    }

    // An empty display name counts as a failure, though the caller's string has been overwritten
    // by then.
    HRESULT GetDisplayName(QString *name) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (!name)
            return E_POINTER;
        auto &d = rig().internal();
        std::lock_guard<std::mutex> lock(d.mutex);
        *name = d.cameras[camera()].displayName;
        return name->isEmpty() ? E_FAIL : S_OK;
    }
};

// Walks a list of camera indices fixed when the enumerator was made, so cameras connected later do
// not appear in it. The base class gets -1 because the object stands for no single camera.
class SimEnumMoniker : public SimCom<IEnumMoniker> {
public:
    SimEnumMoniker(SimRig &rig, std::vector<int> cameras) : SimCom(rig, -1), m_cameras(std::move(cameras)) {}

    // Continues where the previous call stopped. With three cameras and a count of 2, the first
    // call gives two and S_OK, the second gives one and S_FALSE, and the third gives none and
    // S_FALSE. Slots past the number fetched are not written, so callers must go by that number or
    // the result.
    HRESULT Next(ULONG count, IMoniker **monikers, ULONG *fetched) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (!monikers)
            return E_POINTER;
        ULONG n = 0;
        while (n < count && m_next < m_cameras.size())
            monikers[n++] = new SimMoniker(rig(), m_cameras[m_next++]);
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }

private:
    std::vector<int> m_cameras;
    std::size_t m_next = 0;
};

class SimDeviceEnum : public SimCom<ICreateDevEnum> {
public:
    explicit SimDeviceEnum(SimRig &rig) : SimCom(rig, -1) {}

    // S_FALSE with a null output means there is nothing to list, either for another category or
    // because no camera is connected. It is a success code, so testing FAILED() alone is not
    // enough before using the pointer.
    HRESULT CreateClassEnumerator(const CLSID &category, IEnumMoniker **out, DWORD) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        auto &d = rig().internal();
        HRESULT r = d.consult(Op::CreateClassEnumerator);
        if (FAILED(r))
            return r;
        if (category != CLSID_VideoInputDeviceCategory)
            return S_FALSE;
        std::vector<int> listed;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            // Collects positions in d.cameras, not running numbers: with the middle one of three
            // cameras unplugged the list is 0 and 2. Monikers use these as camera indices, so they
            // must not be renumbered.
            for (int i = 0; i < int(d.cameras.size()); ++i)
                if (d.cameras[i].connected)
                    listed.push_back(i);
        }
        if (listed.empty())
            return S_FALSE;
        *out = new SimEnumMoniker(rig(), std::move(listed));
        return S_OK;
    }
};

class SimGraph : public SimCom<IGraphBuilder> {
public:
    explicit SimGraph(SimRig &rig) : SimCom(rig, -1) {}

    // The reference is taken only once the call is sure to succeed, so a refused filter is not
    // kept. Adding the same filter twice stores it twice, with one reference for each entry.
    HRESULT AddFilter(IBaseFilter *filter, const QString &) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (!filter)
            return E_POINTER;
        HRESULT r = rig().internal().consult(Op::AddFilter);
        if (FAILED(r))
            return r;
        filter->AddRef();
        m_filters.push_back(filter);
        return S_OK;
    }

protected:
    HRESULT queryOther(const IID &iid, void **out) override
    {
        if (iid != IID_IGraphBuilder)
            return E_NOINTERFACE;
        addRef();
        return handOut(static_cast<IGraphBuilder *>(this), out);
    }
    // Gives back the references AddFilter took, one per entry.
    void finalRelease() override
    {
        for (IBaseFilter *f : m_filters)
            f->Release();
        m_filters.clear();
    }

private:
    std::vector<IBaseFilter *> m_filters;
};

class SimCaptureBuilder : public SimCom<ICaptureGraphBuilder2> {
public:
    explicit SimCaptureBuilder(SimRig &rig) : SimCom(rig, -1) {}

    // Replaces any earlier graph. A failure leaves the earlier one in place.
    HRESULT SetFiltergraph(IGraphBuilder *graph) override
    {
        Call call(this);
        if (!call)
            return RPC_E_DISCONNECTED;
        if (!graph)
            return E_POINTER;
        HRESULT r = rig().internal().consult(Op::SetFiltergraph);
        if (FAILED(r))
            return r;
        // The new graph is referenced before the old one is released: if both are the same object,
        // the opposite order could destroy it in between.
        graph->AddRef();
        if (m_graph)
            m_graph->Release();
        m_graph = graph;
        return S_OK;
    }

protected:
    // Returns the reference held on the graph; there is none if SetFiltergraph never succeeded.
    void finalRelease() override
    {
        if (m_graph)
            m_graph->Release();
        m_graph = nullptr;
    }

private:
    IGraphBuilder *m_graph = nullptr;
};

} // namespace

// The classes are local to this source, so this and the next two functions are how they are
// created from outside. The caller receives the new object and has to release it.
ICreateDevEnum *newSimDeviceEnum(SimRig &rig)
{
    return new SimDeviceEnum(rig);
}

IGraphBuilder *newSimGraph(SimRig &rig)
{
    return new SimGraph(rig);
}

ICaptureGraphBuilder2 *newSimCaptureBuilder(SimRig &rig)
{
    return new SimCaptureBuilder(rig);
}

// A failure from consult is returned before the apartment is touched, so, as with real COM, a
// failed call must not be paired with CoUninitialize.
HRESULT SimComRuntime::CoInitializeEx(DWORD coInit)
{
    auto &d = m_rig->internal();
    HRESULT r = d.consult(Op::CoInitialize);
    if (FAILED(r))
        return r;
    return d.apartment.initialize(coInit);
}

// Goes straight to the apartment without consulting the rig, so no failure can be injected here.
void SimComRuntime::CoUninitialize()
{
    m_rig->internal().apartment.uninitialize();
}

// Finds the class in a small table, consults the rig for that class's operation, then checks the
// interface and builds the object. The output is null on every failure after the first check.
HRESULT SimComRuntime::CoCreateInstance(const CLSID &clsid, DWORD, const IID &iid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    auto &d = m_rig->internal();
    struct Entry {
        const CLSID &clsid;
        const IID &iid;
        Op op;
    };
    const Entry table[] = {
        {CLSID_SystemDeviceEnum, IID_ICreateDevEnum, Op::CreateDevEnum},
        {CLSID_FilterGraph, IID_IGraphBuilder, Op::CreateGraph},
        {CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2, Op::CreateCaptureBuilder},
        {CLSID_MMDeviceEnumerator, IID_IMMDeviceEnumerator, Op::CreateEndpointEnumerator},
    };
    for (const Entry &e : table) {
        if (e.clsid != clsid)
            continue;
        HRESULT r = d.consult(e.op);
        if (FAILED(r))
            return r;
        // Each class is created through one interface only; asking for another fails here, before
        // anything is built, so nothing needs releasing.
        if (e.iid != iid)
            return E_NOINTERFACE;
        switch (e.op) {
        case Op::CreateDevEnum:
            *object = newSimDeviceEnum(*m_rig);
            break;
        case Op::CreateGraph:
            *object = newSimGraph(*m_rig);
            break;
        case Op::CreateCaptureBuilder:
            *object = newSimCaptureBuilder(*m_rig);
            break;
        // Reached only by the endpoint enumerator's row. A row added to the table needs a case of
        // its own, or it would produce an endpoint enumerator.
        default:
            *object = newSimEndpointEnumerator(*m_rig);
            break;
        }
        return S_OK;
    }
    return REGDB_E_CLASSNOTREG;
}

} // namespace platform::sim
