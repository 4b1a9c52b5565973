#pragma once

#include "platform/ComApartment.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimCamera.h"
#include "platform/sim/SimToneStream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::sim {

class SimObjectBase;
class SimSoftcamSystem;

// The platform calls a test can make fail or count.
enum class Op {
    CoInitialize,
    CreateDevEnum,         // CoCreateInstance(CLSID_SystemDeviceEnum)
    CreateClassEnumerator,
    BindPropertyBag,       // IMoniker::BindToStorage
    BindFilter,            // IMoniker::BindToObject
    QueryVideoProcAmp,     // IBaseFilter::QueryInterface
    QueryCameraControl,
    QueryKsControl,
    VpaGetRange,
    VpaGet,
    VpaSet,
    CcGetRange,
    CcGet,
    CcSet,
    KsProperty,
    CreateGraph,           // CoCreateInstance(CLSID_FilterGraph)
    CreateCaptureBuilder,  // CoCreateInstance(CLSID_CaptureGraphBuilder2)
    SetFiltergraph,
    AddFilter,
    SetupGetClassDevs,
    CreateEndpointEnumerator, // CoCreateInstance(CLSID_MMDeviceEnumerator)
    EnumAudioEndpoints,
    GetDevice,
    OpenPropertyStore,
    ActivateEndpointVolume,
    GetMasterVolume,
    SetMasterVolume,
};

enum class ControlInterface { VideoProcAmp, CameraControl };

// One Set on VideoProcAmp or CameraControl as the device received it.
struct SetRecord {
    int camera = -1;
    ControlInterface iface = ControlInterface::VideoProcAmp;
    LONG property = 0;
    LONG value = 0;
    LONG flags = 0;
    std::thread::id thread;
    HRESULT result = S_OK;
};

// One kernel-streaming request: the property and data bytes as sent, before the device answered.
struct KsRecord {
    int camera = -1;
    QByteArray property;
    QByteArray data;
    std::thread::id thread;
    HRESULT result = S_OK;
};

// A USB device interface of GUID_DEVINTERFACE_USB_DEVICE.
struct SimUsbInterface {
    QString path;
    QStringList hardwareIds;
    // What the size query of the interface detail reports as its error; Windows answers
    // ERROR_INSUFFICIENT_BUFFER.
    DWORD detailSizeError = ERROR_INSUFFICIENT_BUFFER;
    bool hardwareIdFails = false;
    // Registry data is not bound to end in terminators; false leaves them off.
    bool hardwareIdTerminated = true;
};

// A Core Audio endpoint.
struct SimAudioEndpoint {
    QString id;
    QString name;
    bool nameIsString = true;
    EDataFlow flow = eCapture;
    DWORD state = DEVICE_STATE_ACTIVE;
    float volume = 1.0f;
};

// Holds every call that reaches it (one operation at the device, or a device-list enumeration)
// until the test opens it, so that a test can act while a request is in flight.
class SimGate {
public:
    // Blocks until `count` calls are waiting at (or have passed) the gate.
    void waitForCalls(int count = 1);
    void open();
    int calls() const;

private:
    friend class SimRig;
    friend class SimVideoInputSource;
    void pass();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_calls = 0;
};

// The simulated camera rig: N cameras kept consistent over every platform seam, scriptable and
// observable by tests, and usable by the application (MAROVEL_SIMULATED_CAMERA=1).
//
//   auto rig = SimRig::create();
//   int cam = rig->addCamera(kestrovaCamera(Profile::Full));
//   platform::ScopedServices guard(rig->services());
//
// Every COM object the rig hands out is counted while alive; a call on an object after its last
// Release, or a Release while a call on it is still running, counts as a use after release.
class SimRig : public std::enable_shared_from_this<SimRig> {
public:
    // KeepReleased keeps released objects' memory so that late calls are caught and counted, and
    // logs every Set and kernel-streaming request (tests); FreeReleased frees released objects like
    // COM does and logs no request (the application, which may run for hours).
    enum class Tracking { KeepReleased, FreeReleased };

    static std::shared_ptr<SimRig> create(Tracking tracking = Tracking::KeepReleased);
    ~SimRig();

    // Services answering from this rig (they keep it alive).
    Services services();

    // Cameras, in enumeration order; the index is the camera's number in every log. Adding a
    // camera also adds its USB interface; audio endpoints are added on their own.
    int addCamera(const SimCamera &camera);
    // One Kestrova camera of the profile, its USB interface and its microphone endpoint.
    void applyProfile(Profile profile);
    int cameraCount() const;
    SimCamera camera(int index) const;
    std::vector<SimCamera> cameras() const;
    void updateCamera(int index, const std::function<void(SimCamera &)> &change);
    SimControl control(int camera, ControlInterface iface, LONG property) const;
    void setControl(int camera, ControlInterface iface, LONG property, const SimControl &control);
    void removeControl(int camera, ControlInterface iface, LONG property);
    SimXuControl xuControl(int camera, const GUID &unit, ULONG node, ULONG selector) const;

    void addUsbInterface(const SimUsbInterface &usb);
    std::vector<SimUsbInterface> usbInterfaces() const;
    void setUsbInterfaces(const std::vector<SimUsbInterface> &list);
    // Last error SetupDiGetClassDevs fails with; 0 lets it succeed.
    void setClassDevsError(DWORD error);

    void addAudioEndpoint(const SimAudioEndpoint &endpoint);
    std::vector<SimAudioEndpoint> audioEndpoints() const;
    void updateAudioEndpoint(int index, const std::function<void(SimAudioEndpoint &)> &change);
    // As the system's endpoint notifications: `observer` runs after every change of the endpoint
    // list, on the changing thread, outside the rig's lock. Returns the key to stop with.
    int observeAudioEndpoints(std::function<void()> observer);
    void stopObservingAudioEndpoints(int key);
    // Opens the active capture endpoint of that id; null when there is none. The stream plays
    // the endpoint's tone on the rig's audio clock (the steady clock unless a test sets one).
    std::unique_ptr<AudioCaptureStream> openCaptureStream(const QString &endpointId) const;
    void setAudioClock(MonotonicClock clock);
    // What capture streams on the endpoint hear; 440 Hz at -12 dBFS, 44.1 kHz mono unless set.
    void setCaptureTone(const QString &endpointId, const SimToneStream::Tone &tone);

    // Faults. `camera` and `property` -1 match any. `times` -1 fails every call.
    void fail(Op op, HRESULT result, int times = -1, int camera = -1, LONG property = -1);
    // Fails every `period`-th matching call.
    void failEvery(Op op, int period, HRESULT result, int camera = -1, LONG property = -1);
    void clearFaults();

    // Holds every matching call (VpaSet, CcSet, KsProperty, VpaGet, CcGet) at the device.
    // `property` -1 matches any; for KsProperty it is the request's property id (an extension
    // unit's control selector), so that one control can be held while the others pass.
    std::shared_ptr<SimGate> hold(Op op, int camera = -1, LONG property = -1);

    // The rig's virtual-camera filter; the application on the rig installs it as the process's
    // SoftcamSystem.
    std::shared_ptr<SimSoftcamSystem> softcam() const;

    // Observations.
    std::vector<SetRecord> setLog() const;
    std::vector<KsRecord> ksLog() const;
    void clearLogs();
    int callCount(Op op, LONG property = -1) const;
    int liveObjects() const;
    int usesAfterRelease() const;
    const ComApartment &apartment() const;

    // Used by the rig's objects.
    struct Internal;
    Internal &internal();

private:
    SimRig(Tracking tracking);
    std::unique_ptr<Internal> d;
};

} // namespace platform::sim
