#pragma once

// Description of one simulated camera: its identities on every system road (DirectShow
// moniker, media-stack id, USB interface) and the state of its controls. A SimRig keeps a list
// of these and answers every platform seam from it.

#include "platform/ComInterfaces.h"
#include "platform/media/CameraFormat.h"

#include <QList>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <vector>

namespace platform::sim {

// Named camera set-ups that tests and the application reuse.
enum class Profile {
    Full,             // every control, the vendor extension unit, pan, tilt and zoom
    Plain,            // image controls only: no extension unit, no pan/tilt/zoom
    ZoomOnlyPtz,      // as Full, but of pan, tilt and zoom only zoom
    NoControlChannel, // the capture filter offers none of the control interfaces
    Flaky,            // as Full, but every few device calls fail
};

// One VideoProcAmp or CameraControl property.
struct SimControl {
    LONG min = 0;
    LONG max = 0;
    LONG step = 1;
    LONG defaultValue = 0;
    LONG caps = VideoProcAmp_Flags_Manual;
    LONG value = 0;
    LONG flags = VideoProcAmp_Flags_Manual;
    // The driver accepts the Auto flag although its capabilities do not list it.
    bool acceptsAutoBeyondCaps = false;
    // The driver rejects the Auto flag although its capabilities list it.
    bool refusesAuto = false;
    // The driver accepts the Auto flag, yet the control keeps running (and reads back) manual.
    bool staysManual = false;
    // How long a Set takes, and by how much the value a Set stores differs from the one sent
    // (a motor that stops short of the target).
    int setLatencyMs = 0;
    LONG readBackDrift = 0;
};

// One control of a vendor extension unit, addressed by unit GUID, node and selector.
struct SimXuControl {
    GUID unit;
    ULONG node = 0;
    ULONG selector = 0;
    std::uint32_t value = 0;
    std::uint32_t defaultValue = 0;
    int size = 2;              // bytes the device answers with: 2 or 4
    int bytesReturned = -1;    // byte count it reports; -1 means `size`
    HRESULT getResult = S_OK;  // result of current-value reads
    HRESULT setResult = S_OK;  // result of writes
    HRESULT defaultResult = S_OK;
    // How long a read of the current or default value takes.
    int readLatencyMs = 0;
};

enum class PathKind { String, Absent, NotString };

struct SimCamera {
    QString friendlyName;
    bool hasFriendlyName = true;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    QString instanceId;         // e.g. "6&2b5c6c8&0&0000"
    QString qtId;               // the camera id the media stack reports
    QString devicePath;         // "DevicePath" of the moniker's property bag
    PathKind devicePathKind = PathKind::String;
    QString displayName;        // the moniker's display name
    bool propertyBagFails = false;
    bool connected = true;      // listed by the enumerations

    bool hasVideoProcAmp = true;
    bool hasCameraControl = true;
    bool hasKsControl = true;
    std::map<LONG, SimControl> videoProcAmp;  // by VideoProcAmpProperty
    std::map<LONG, SimControl> cameraControl; // by CameraControlProperty

    // Power-line frequency through a kernel-streaming request; the state is VideoProcAmp 13's.
    bool ksPowerLine = true;
    LONG ksPowerLineCaps = -1;  // capabilities the KS answer reports; -1: those of VideoProcAmp 13

    std::vector<SimXuControl> xu;

    // Every n-th device call (GetRange, Get, Set, KsProperty) fails; 0 never.
    int flakyEvery = 0;

    // Capture formats the media stack lists for the camera; empty offers a common webcam's set.
    QList<CameraFormat> formats;
};

// The vendor extension unit of the Kestrova camera.
constexpr GUID kKestrovaXuGuid = makeGuid(0x4A3F8C21, 0x6B7D, 0x4E59, 0x9A, 0x12, 0x3C, 0x5D, 0x7E, 0x8F, 0x9A, 0x0B);
constexpr ULONG kKestrovaXuNode = 4;

// "Kestrova Live Camera", VID 0x1d6b, PID 0x0102, set up as the profile says.
SimCamera kestrovaCamera(Profile profile = Profile::Full, const QString &instanceId = QStringLiteral("6&2b5c6c8&0&0000"));

// Fills the identities of a USB camera (media-stack id, DirectShow path and display name) from
// vendor, product and instance id, so that they share one core id.
void assignUsbIdentity(SimCamera &camera, std::uint16_t vid, std::uint16_t pid, const QString &instanceId);

// The Kestrova extension-unit controls (Blue, Red, Km, Aj, AWB, ISO) with their defaults.
std::vector<SimXuControl> kestrovaXuControls();

} // namespace platform::sim
