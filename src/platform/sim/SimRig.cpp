/*
 * Keeps a scriptable set of simulated cameras, USB interfaces and audio endpoints, together with
 * the reference counting of the COM objects that expose them. Shared state sits in
 * SimRig::Internal behind one non-recursive mutex, and the list getters lock it and return copies.
 * A device operation goes through deviceCall, which counts it, picks a scripted fault or flaky
 * failure, and then waits at matching gates with the mutex free. Each COM object shares ownership
 * of the rig until its last release, so the rig outlives its live objects.
 */
#include "platform/sim/SimRig.h"

#include "platform/sim/SimRigInternal.h"

#include <algorithm>
#include <chrono>

namespace platform::sim {

// ---- SimGate ---------------------------------------------------------------------------------

void SimGate::waitForCalls(int count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_calls >= count; });
}

// Nothing closes a gate again: once it is open, later calls are still counted but go straight
// through.
void SimGate::open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

int SimGate::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void SimGate::pass()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_calls;
    // The arrival is announced before blocking, so that waitForCalls wakes while this call is
    // still held. Both waits share one condition variable, hence notify_all.
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open; });
}

// ---- SimObjectBase ---------------------------------------------------------------------------

SimObjectBase::SimObjectBase(SimRig &rig, int camera)
    : m_rig(&rig), m_keepAlive(rig.shared_from_this()), m_camera(camera)
{
    ++rig.internal().live;
}

ULONG SimObjectBase::addRef()
{
    ULONG refs = m_refs.load();
    // Zero is final: the loop raises only a nonzero count, so a late AddRef cannot revive a
    // released object. A failed exchange reloads refs, and the zero test runs again on the new
    // value.
    do {
        if (refs == 0) {
            ++m_rig->internal().usesAfterRelease;
            return 0;
        }
    } while (!m_refs.compare_exchange_weak(refs, refs + 1));
    return refs + 1;
}

ULONG SimObjectBase::release()
{
    ULONG refs = m_refs.load();
    do {
        // A surplus Release is counted and leaves the count at zero instead of wrapping the
        // unsigned value.
        if (refs == 0) {
            ++m_rig->internal().usesAfterRelease;
            return 0;
        }
    } while (!m_refs.compare_exchange_weak(refs, refs - 1));
    if (refs - 1 != 0)
        return refs - 1;

    // Reached by only one thread, the one whose exchange took the count from 1 to 0.
    finalRelease();
    // Moving the pointer out breaks a cycle: with KeepReleased the rig holds this object in its
    // released list, and an object still owning the rig would keep both alive forever. The local
    // copy keeps the rig valid for the lines below, even after the delete.
    std::shared_ptr<SimRig> keep = std::move(m_keepAlive);
    SimRig::Internal &rig = m_rig->internal();
    rig.objectReleased(this, m_activeCalls.load() > 0);
    if (rig.tracking == SimRig::Tracking::FreeReleased)
        delete this;
    // `keep` may drop the last reference to the rig, which frees the kept objects (this one
    // too); nothing of this object is touched after this point.
    return 0;
}

SimObjectBase::Call::Call(SimObjectBase *object) : m_object(object)
{
    // The call is marked before the count is read, while release() zeroes the count before it
    // reads the marks. When the two overlap, at least one side therefore notices the other.
    ++object->m_activeCalls;
    m_ok = object->m_refs.load() > 0;
    if (!m_ok)
        ++object->m_rig->internal().usesAfterRelease;
}

SimObjectBase::Call::~Call()
{
    --m_object->m_activeCalls;
}

// ---- Internal --------------------------------------------------------------------------------

HRESULT SimRig::Internal::consult(Op op, int camera, LONG property)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A call with a property is counted twice, under that property and under -1, so callCount(op)
    // gives the total over all properties. A call without one already has the key -1 and is
    // counted once.
    ++counts[{op, property}];
    if (property != -1)
        ++counts[{op, -1}];
    // Faults are tried in the order they were added and the first that applies wins. Later ones do
    // not see that call, so their own counters stand still.
    for (Fault &f : faults) {
        if (f.op != op || (f.camera != -1 && f.camera != camera) || (f.property != -1 && f.property != property))
            continue;
        if (f.period > 0) {
            // With a period of 3, seen goes 1, 2, 3 and the third matching call fails, then the
            // sixth. Calls in between go on to the remaining faults.
            if (++f.seen % f.period == 0)
                return f.result;
            continue;
        }
        if (f.times == 0)
            continue;
        // With times at 2, two calls fail and the entry then stays in the list at 0, where it is
        // skipped. The value -1 is never decremented, so it keeps failing.
        if (f.times > 0)
            --f.times;
        return f.result;
    }
    return S_OK;
}

HRESULT SimRig::Internal::deviceCall(Op op, int camera, LONG property)
{
    // Must come before the lock below, because consult takes the same mutex itself.
    HRESULT result = consult(op, camera, property);
    std::vector<std::shared_ptr<SimGate>> held;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (SUCCEEDED(result) && cameraValid(camera)) {
            // Only calls that no scripted fault has failed advance the flaky counter. With
            // flakyEvery at 4, the 4th, 8th and 12th of them fail.
            const int every = cameras[camera].flakyEvery;
            if (every > 0 && ++flakyCounters[camera] % every == 0)
                result = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
        }
        for (const GateEntry &g : gates)
            if (g.op == op && (g.camera == -1 || g.camera == camera) && (g.property == -1 || g.property == property))
                held.push_back(g.gate);
    }
    // Waiting happens outside the mutex, so a test can still use the rig while the call is held;
    // the shared pointers keep the gates alive meanwhile. The result is already fixed here, so a
    // fault added during the wait does not affect this call.
    for (const auto &gate : held)
        gate->pass();
    return result;
}

// The returned pointer leads into the camera's map, so it may be used only while the caller still
// holds the mutex. Null means an unknown camera or a control the camera lacks.
SimControl *SimRig::Internal::findControl(int camera, ControlInterface iface, LONG property)
{
    if (!cameraValid(camera))
        return nullptr;
    auto &map = iface == ControlInterface::VideoProcAmp ? cameras[camera].videoProcAmp : cameras[camera].cameraControl;
    auto it = map.find(property);
    return it == map.end() ? nullptr : &it->second;
}

void SimRig::Internal::objectReleased(SimObjectBase *object, bool callInFlight)
{
    --live;
    // The last reference went while a method was still running on the object, which counts as a
    // use after release.
    if (callInFlight)
        ++usesAfterRelease;
    if (tracking == Tracking::KeepReleased) {
        std::lock_guard<std::mutex> lock(mutex);
        released.push_back(object);
    }
}

// ---- SimRig ----------------------------------------------------------------------------------

std::shared_ptr<SimRig> SimRig::create(Tracking tracking)
{
    // The rig must be owned by a shared_ptr from the start, since its objects and services call
    // shared_from_this(). make_shared cannot reach the private constructor.
    return std::shared_ptr<SimRig>(new SimRig(tracking));
}

SimRig::SimRig(Tracking tracking) : d(std::make_unique<Internal>(*this, tracking)) {}

SimRig::~SimRig()
{
    // Only released objects can be left here, as a live one would still own the rig. Their own rig
    // pointer was emptied in release(), so deleting them does not come back to this destructor.
    for (SimObjectBase *object : d->released)
        delete object;
}

SimRig::Internal &SimRig::internal()
{
    return *d;
}

std::shared_ptr<SimSoftcamSystem> SimRig::softcam() const
{
    return d->softcam;
}

Services SimRig::services()
{
    Services s;
    s.com = std::make_shared<SimComRuntime>(shared_from_this());
    s.setupApi = newSimSetupApi(*this);
    s.rig = shared_from_this();
    return s;
}

int SimRig::addCamera(const SimCamera &camera)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->cameras.push_back(camera);
    // Grows in step with cameras, because deviceCall checks the index against cameras alone and
    // then uses it here.
    d->flakyCounters.push_back(0);
    SimUsbInterface usb;
    // The ids are padded to four lowercase hex digits, so 0x1a2 becomes 01a2; the hardware ids
    // below are turned to upper case.
    usb.path = QStringLiteral("\\\\?\\usb#vid_%1&pid_%2#5&%3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")
                   .arg(camera.vid, 4, 16, QLatin1Char('0'))
                   .arg(camera.pid, 4, 16, QLatin1Char('0'))
                   .arg(camera.instanceId);
    const QString vp = QStringLiteral("USB\\VID_%1&PID_%2")
                           .arg(camera.vid, 4, 16, QLatin1Char('0'))
                           .arg(camera.pid, 4, 16, QLatin1Char('0'))
                           .toUpper();
    usb.hardwareIds = {vp + QStringLiteral("&REV_0100"), vp};
    d->usb.push_back(usb);
    return int(d->cameras.size()) - 1;
}

void SimRig::applyProfile(Profile profile)
{
    // No lock is taken in this method, since each rig method it calls locks the mutex for itself.
    const int index = addCamera(kestrovaCamera(profile));
    SimAudioEndpoint mic;
    mic.id = QStringLiteral("{0.0.1.00000000}.{7c3e9a51-2b84-4d6f-9e10-a5c8b3d2f401}");
    mic.name = QStringLiteral("Microphone (%1)").arg(camera(index).friendlyName);
    mic.volume = 0.75f;
    addAudioEndpoint(mic);
}

int SimRig::cameraCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return int(d->cameras.size());
}

SimCamera SimRig::camera(int index) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->cameras.at(index);
}

std::vector<SimCamera> SimRig::cameras() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->cameras;
}

void SimRig::updateCamera(int index, const std::function<void(SimCamera &)> &change)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // The callback runs with the mutex held, so it must not call the rig's locking methods, which
    // would deadlock. An index out of range throws from at().
    change(d->cameras.at(index));
}

SimControl SimRig::control(int camera, ControlInterface iface, LONG property) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const SimControl *c = d->findControl(camera, iface, property);
    // An unknown camera or control yields a default SimControl, whereas setControl and
    // removeControl throw for an unknown camera.
    return c ? *c : SimControl{};
}

void SimRig::setControl(int camera, ControlInterface iface, LONG property, const SimControl &control)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto &map = iface == ControlInterface::VideoProcAmp ? d->cameras.at(camera).videoProcAmp
                                                        : d->cameras.at(camera).cameraControl;
    map[property] = control;
}

void SimRig::removeControl(int camera, ControlInterface iface, LONG property)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto &map = iface == ControlInterface::VideoProcAmp ? d->cameras.at(camera).videoProcAmp
                                                        : d->cameras.at(camera).cameraControl;
    map.erase(property);
}

SimXuControl SimRig::xuControl(int camera, const GUID &unit, ULONG node, ULONG selector) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    for (const SimXuControl &c : d->cameras.at(camera).xu)
        if (c.unit == unit && c.node == node && c.selector == selector)
            return c;
    return SimXuControl{};
}

void SimRig::addUsbInterface(const SimUsbInterface &usb)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->usb.push_back(usb);
}

std::vector<SimUsbInterface> SimRig::usbInterfaces() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->usb;
}

void SimRig::setUsbInterfaces(const std::vector<SimUsbInterface> &list)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Replaces the whole list, including the entries addCamera made; the cameras themselves stay.
    d->usb = list;
}

void SimRig::setClassDevsError(DWORD error)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->classDevsError = error;
}

namespace {

void notifyEndpointObservers(SimRig::Internal &d)
{
    // Observers are copied under the lock and run after it is dropped, so they may call back into
    // the rig, even to stop observing. One that is removed after the copy can still run once more.
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        for (const auto &entry : d.endpointObservers)
            observers.push_back(entry.second);
    }
    for (const auto &observer : observers)
        observer();
}

} // namespace

void SimRig::addAudioEndpoint(const SimAudioEndpoint &endpoint)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->endpoints.push_back(endpoint);
    }
    notifyEndpointObservers(*d);
}

int SimRig::observeAudioEndpoints(std::function<void()> observer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const int key = d->nextEndpointObserver++;
    d->endpointObservers[key] = std::move(observer);
    return key;
}

void SimRig::stopObservingAudioEndpoints(int key)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->endpointObservers.erase(key);
}

std::vector<SimAudioEndpoint> SimRig::audioEndpoints() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->endpoints;
}

void SimRig::updateAudioEndpoint(int index, const std::function<void(SimAudioEndpoint &)> &change)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        change(d->endpoints.at(index));
    }
    // Sent after every update, even if the callback changed nothing, and only once the block above
    // has freed the mutex that the notification takes.
    notifyEndpointObservers(*d);
}

std::unique_ptr<AudioCaptureStream> SimRig::openCaptureStream(const QString &endpointId) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    for (const SimAudioEndpoint &e : d->endpoints) {
        if (e.id != endpointId || e.flow != eCapture || e.state != DEVICE_STATE_ACTIVE)
            continue;
        const auto tone = d->tones.find(endpointId);
        // The tone is copied when the stream opens, so a later setCaptureTone reaches only streams
        // opened after it.
        return std::make_unique<SimToneStream>(tone == d->tones.end() ? SimToneStream::Tone() : tone->second,
                                               d->audioClock);
    }
    return nullptr;
}

void SimRig::setCaptureTone(const QString &endpointId, const SimToneStream::Tone &tone)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->tones[endpointId] = tone;
}

void SimRig::setAudioClock(MonotonicClock clock)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // An empty clock brings back the steady clock.
    d->audioClock = clock ? std::move(clock) : steadyClock();
}

void SimRig::fail(Op op, HRESULT result, int times, int camera, LONG property)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->faults.push_back({op, result, times, 0, 0, camera, property});
}

void SimRig::failEvery(Op op, int period, HRESULT result, int camera, LONG property)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // A period of zero or less is raised to 1, which fails every matching call.
    d->faults.push_back({op, result, -1, std::max(period, 1), 0, camera, property});
}

void SimRig::clearFaults()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->faults.clear();
}

std::shared_ptr<SimGate> SimRig::hold(Op op, int camera, LONG property)
{
    auto gate = std::make_shared<SimGate>();
    std::lock_guard<std::mutex> lock(d->mutex);
    // The entry stays registered after the gate is opened, and clearFaults does not remove it.
    d->gates.push_back({op, camera, property, gate});
    return gate;
}

std::vector<SetRecord> SimRig::setLog() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->sets;
}

std::vector<KsRecord> SimRig::ksLog() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->ks;
}

void SimRig::clearLogs()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->sets.clear();
    d->ks.clear();
    // Call counts restart at zero, but the progress of scripted faults and the object counters are
    // kept.
    d->counts.clear();
}

int SimRig::callCount(Op op, LONG property) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto it = d->counts.find({op, property});
    return it == d->counts.end() ? 0 : it->second;
}

int SimRig::liveObjects() const
{
    return d->live.load();
}

int SimRig::usesAfterRelease() const
{
    return d->usesAfterRelease.load();
}

const ComApartment &SimRig::apartment() const
{
    return d->apartment;
}

} // namespace platform::sim
