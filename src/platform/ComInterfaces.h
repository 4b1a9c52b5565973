/*
 * Declares the interfaces that lead from device enumeration to device controls. For video,
 * ICreateDevEnum gives an IEnumMoniker, whose monikers open an IPropertyBag or bind to an
 * IBaseFilter; QueryInterface on the filter asks for IAMVideoProcAmp, IAMCameraControl or
 * IKsControl. For audio, IMMDeviceEnumerator leads to an IMMDevice, whose Activate gives
 * IAudioEndpointVolume. By COM convention, an interface pointer handed out through an
 * out-parameter carries a reference that the caller must Release.
 */
#pragma once

// Our own declarations of the COM interfaces the camera code talks to (DirectShow, kernel
// streaming, Core Audio). They keep the shape of the Windows calls -- HRESULT results,
// out-parameters, reference counting -- so that the device code reads as it would on Windows and
// a simulated device can stand behind them. Wide strings are QString (UTF-16, like BSTR).

#include "platform/WinTypes.h"

#include <QString>

#include <cstdint>

namespace platform {

// Interface and class identifiers.
constexpr IID IID_IUnknown = makeGuid(0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
constexpr IID IID_IPropertyBag = makeGuid(0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
constexpr IID IID_IBaseFilter = makeGuid(0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
constexpr IID IID_IAMVideoProcAmp = makeGuid(0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
constexpr IID IID_IAMCameraControl = makeGuid(0xC6E13370, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
constexpr IID IID_IKsControl = makeGuid(0x28F54685, 0x06FD, 0x11D2, 0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
constexpr IID IID_ICreateDevEnum = makeGuid(0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
constexpr IID IID_IGraphBuilder = makeGuid(0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
constexpr IID IID_ICaptureGraphBuilder2 = makeGuid(0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D);
constexpr IID IID_IMMDeviceEnumerator = makeGuid(0xA95664D2, 0x9614, 0x4F35, 0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6);
constexpr IID IID_IAudioEndpointVolume = makeGuid(0x5CDF2C82, 0x841E, 0x4546, 0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A);

constexpr CLSID CLSID_SystemDeviceEnum = makeGuid(0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
constexpr CLSID CLSID_VideoInputDeviceCategory = makeGuid(0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
constexpr CLSID CLSID_FilterGraph = makeGuid(0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
constexpr CLSID CLSID_CaptureGraphBuilder2 = makeGuid(0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
constexpr CLSID CLSID_MMDeviceEnumerator = makeGuid(0xBCDE0395, 0xE52F, 0x467C, 0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E);

// Server contexts of CoCreateInstance / Activate.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;

struct IUnknown {
    virtual HRESULT QueryInterface(const IID &iid, void **object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected, so code holding an IUnknown pointer cannot delete the object and has to give up
    // its reference through Release.
    virtual ~IUnknown() = default;
};

enum VARTYPE : std::uint16_t { VT_EMPTY = 0, VT_I4 = 3, VT_R4 = 4, VT_BSTR = 8, VT_LPWSTR = 31 };

// VARIANT and PROPVARIANT in one: the property bag and the property store hand back either.
struct VARIANT {
    // Selects the member that counts. Each member has its own storage, so reading another one
    // gives a default or stale value, not reinterpreted bits.
    VARTYPE vt = VT_EMPTY;
    QString bstrVal; // VT_BSTR and VT_LPWSTR
    LONG lVal = 0;   // VT_I4
    float fltVal = 0; // VT_R4
};
using PROPVARIANT = VARIANT;

struct IPropertyBag : IUnknown {
    virtual HRESULT Read(const QString &propertyName, VARIANT *value) = 0;
};

// Stands for a device that need not be opened yet: BindToStorage reaches its describing
// properties, BindToObject the filter itself.
struct IMoniker : IUnknown {
    virtual HRESULT BindToStorage(const IID &iid, void **object) = 0;
    virtual HRESULT BindToObject(const IID &iid, void **object) = 0;
    virtual HRESULT GetDisplayName(QString *displayName) = 0;
};

// S_FALSE is a success code, so a fetching loop must test for S_OK; one testing SUCCEEDED would
// not stop at the end.
struct IEnumMoniker : IUnknown {
    // S_OK when `count` monikers were fetched, S_FALSE when fewer were left.
    virtual HRESULT Next(ULONG count, IMoniker **monikers, ULONG *fetched) = 0;
};

// An empty category still passes SUCCEEDED, so the enumerator has to be checked for null before
// Next is called.
struct ICreateDevEnum : IUnknown {
    // S_FALSE with a null enumerator when the category is empty.
    virtual HRESULT CreateClassEnumerator(const CLSID &category, IEnumMoniker **enumerator, DWORD flags) = 0;
};

struct IBaseFilter : IUnknown {
};

// These are the Windows property numbers, with a jump from 9 to 13, so each is spelled out rather
// than counted.
enum VideoProcAmpProperty : LONG {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast = 1,
    VideoProcAmp_Hue = 2,
    VideoProcAmp_Saturation = 3,
    VideoProcAmp_Sharpness = 4,
    VideoProcAmp_Gamma = 5,
    VideoProcAmp_ColorEnable = 6,
    VideoProcAmp_WhiteBalance = 7,
    VideoProcAmp_BacklightCompensation = 8,
    VideoProcAmp_Gain = 9,
    VideoProcAmp_PowerLineFrequency = 13,
};
// In capsFlags the bits combine, so 0x3 means both modes are supported; in Set and Get they name
// the mode in force.
enum VideoProcAmpFlags : LONG { VideoProcAmp_Flags_Auto = 0x1, VideoProcAmp_Flags_Manual = 0x2 };

// Numbers overlap with VideoProcAmpProperty: 4 is exposure here but sharpness there. Both
// interfaces take a plain LONG, so the compiler does not catch a mix-up.
enum CameraControlProperty : LONG {
    CameraControl_Pan = 0,
    CameraControl_Tilt = 1,
    CameraControl_Roll = 2,
    CameraControl_Zoom = 3,
    CameraControl_Exposure = 4,
    CameraControl_Iris = 5,
    CameraControl_Focus = 6,
};
enum CameraControlFlags : LONG { CameraControl_Flags_Auto = 0x1, CameraControl_Flags_Manual = 0x2 };

struct IAMVideoProcAmp : IUnknown {
    virtual HRESULT GetRange(LONG property, LONG *min, LONG *max, LONG *step, LONG *defaultValue, LONG *capsFlags) = 0;
    virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
    virtual HRESULT Get(LONG property, LONG *value, LONG *flags) = 0;
};

// Has the same signatures as IAMVideoProcAmp but is an unrelated type, so it must be queried by
// its own IID.
struct IAMCameraControl : IUnknown {
    virtual HRESULT GetRange(LONG property, LONG *min, LONG *max, LONG *step, LONG *defaultValue, LONG *capsFlags) = 0;
    virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
    virtual HRESULT Get(LONG property, LONG *value, LONG *flags) = 0;
};

// One call serves reads and writes: the flags inside the request decide whether `data` is filled
// or consumed. Both lengths are in bytes.
struct IKsControl : IUnknown {
    // `property` holds a KSPROPERTY (or a KSP_NODE for topology requests); the layouts are in
    // KsRequests.h.
    virtual HRESULT KsProperty(void *property, ULONG propertyLength, void *data, ULONG dataLength,
                               ULONG *bytesReturned) = 0;
};

struct IGraphBuilder : IUnknown {
    virtual HRESULT AddFilter(IBaseFilter *filter, const QString &name) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown {
    virtual HRESULT SetFiltergraph(IGraphBuilder *graph) = 0;
};

// Core Audio.
enum EDataFlow : std::uint32_t { eRender = 0, eCapture = 1, eAll = 2 };
// The state bits can be joined into a stateMask: 0x1 | 0x8 = 0x9 asks for active and unplugged
// endpoints.
constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
constexpr DWORD STGM_READ = 0x0;

// A pid is only unique within its fmtid, so equality needs both.
struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid = 0;
    friend bool operator==(const PROPERTYKEY &a, const PROPERTYKEY &b) { return a.fmtid == b.fmtid && a.pid == b.pid; }
};
// Windows delivers this value as VT_LPWSTR, so the name is read from bstrVal.
constexpr PROPERTYKEY PKEY_Device_FriendlyName = {
    makeGuid(0xA45C254E, 0xDF1C, 0x4EFD, 0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0), 14};

struct IPropertyStore : IUnknown {
    virtual HRESULT GetValue(const PROPERTYKEY &key, PROPVARIANT *value) = 0;
};

struct IMMDevice : IUnknown {
    virtual HRESULT Activate(const IID &iid, DWORD clsContext, void *activationParams, void **object) = 0;
    virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore **store) = 0;
    // The id is what IMMDeviceEnumerator::GetDevice takes, so an endpoint can be found again
    // without enumerating.
    virtual HRESULT GetId(QString *id) = 0;
    virtual HRESULT GetState(DWORD *state) = 0;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT GetCount(UINT *count) = 0;
    virtual HRESULT Item(UINT index, IMMDevice **device) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection **devices) = 0;
    virtual HRESULT GetDevice(const QString &id, IMMDevice **device) = 0;
};

// Levels are fractions from 0.0 to 1.0, not decibels. The event context is passed on to change
// notifications so a client can recognise its own changes; it may be null.
struct IAudioEndpointVolume : IUnknown {
    virtual HRESULT GetMasterVolumeLevelScalar(float *level) = 0;
    virtual HRESULT SetMasterVolumeLevelScalar(float level, const GUID *eventContext) = 0;
};

} // namespace platform
