#pragma once

// Shared state of a SimRig, seen by the rig's COM objects. Not for use outside the rig.

#include "platform/sim/SimObject.h"
#include "platform/sim/SimRig.h"
#include "platform/sim/SimSoftcamSystem.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform::sim {

struct SimRig::Internal {
    explicit Internal(SimRig &owner, Tracking t) : self(owner), tracking(t) {}

    SimRig &self;
    Tracking tracking;

    mutable std::mutex mutex;
    std::vector<SimCamera> cameras;
    std::vector<int> flakyCounters;
    std::vector<SimUsbInterface> usb;
    DWORD classDevsError = 0;
    std::vector<SimAudioEndpoint> endpoints;
    MonotonicClock audioClock = steadyClock();
    std::map<QString, SimToneStream::Tone> tones; // by endpoint id
    std::map<int, std::function<void()>> endpointObservers;
    int nextEndpointObserver = 1;

    struct Fault {
        Op op;
        HRESULT result;
        int times;   // -1 always
        int period;  // 0: not periodic
        int seen = 0;
        int camera;
        LONG property;
    };
    std::vector<Fault> faults;

    struct GateEntry {
        Op op;
        int camera;
        LONG property;
        std::shared_ptr<SimGate> gate;
    };
    std::vector<GateEntry> gates;

    // Request logs for the tests' checks; the application's rig keeps none, as they would only grow.
    bool keepsLogs() const { return tracking == Tracking::KeepReleased; }
    std::vector<SetRecord> sets;
    std::vector<KsRecord> ks;
    std::map<std::pair<Op, LONG>, int> counts;

    std::atomic<int> live{0};
    std::atomic<int> usesAfterRelease{0};
    std::vector<SimObjectBase *> released; // kept for late-call detection (KeepReleased)

    ComApartment apartment;
    const std::shared_ptr<SimSoftcamSystem> softcam = std::make_shared<SimSoftcamSystem>();

    // Counts the call and returns the scripted fault for it, or S_OK. Takes the mutex.
    HRESULT consult(Op op, int camera = -1, LONG property = -1);
    // A device call: counted, scripted faults, the camera's flakiness, then any gate.
    HRESULT deviceCall(Op op, int camera, LONG property);

    // With the mutex held.
    SimControl *findControl(int camera, ControlInterface iface, LONG property);
    bool cameraValid(int camera) const { return camera >= 0 && camera < int(cameras.size()); }

    void objectReleased(SimObjectBase *object, bool callInFlight);
};

// Object factories of the DirectShow side.
ICreateDevEnum *newSimDeviceEnum(SimRig &rig);
IGraphBuilder *newSimGraph(SimRig &rig);
ICaptureGraphBuilder2 *newSimCaptureBuilder(SimRig &rig);
IMMDeviceEnumerator *newSimEndpointEnumerator(SimRig &rig);
std::shared_ptr<SetupApi> newSimSetupApi(SimRig &rig);

// The rig's COM runtime.
class SimComRuntime : public ComRuntime {
public:
    explicit SimComRuntime(std::shared_ptr<SimRig> rig) : m_rig(std::move(rig)) {}
    HRESULT CoInitializeEx(DWORD coInit) override;
    void CoUninitialize() override;
    HRESULT CoCreateInstance(const CLSID &clsid, DWORD clsContext, const IID &iid, void **object) override;

private:
    std::shared_ptr<SimRig> m_rig;
};

} // namespace platform::sim
