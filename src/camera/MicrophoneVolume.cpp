/*
 * Reads and sets the input level of a recording endpoint through the platform's COM audio
 * interfaces, and lists the microphones on which a capture can be started. Both volume functions
 * look the endpoint up afresh, activate its volume interface and release it again, so nothing is
 * kept between calls. The list comes from Qt's audio inputs unless a simulated rig is present;
 * then it comes from the same endpoint walk that the lookup by name uses.
 */
#include "camera/MicrophoneVolume.h"

#include "camera/QtAudioCaptureStream.h"

#include "platform/ComPtr.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

ComPtr<IMMDeviceEnumerator> createEnumerator()
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(com().CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                      enumerator.putVoid())))
        return {};
    return enumerator;
}

// Walks the active capture endpoints in list order with their friendly-name property as read;
// `visit` returns true to stop. Endpoints whose property cannot be read are passed over.
template <class Visit>
void forEachActiveCapture(IMMDeviceEnumerator *enumerator, Visit visit)
{
    // A failed enumeration ends like an empty one: visit is not called and the caller keeps its
    // initial result.
    ComPtr<IMMDeviceCollection> active;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, active.put())) || !active
        || FAILED(active->GetCount(&count)))
        return;
    for (UINT i = 0; i < count; ++i) {
        // These are local to one pass, so visit may move the device out without disturbing the
        // walk.
        ComPtr<IMMDevice> device;
        ComPtr<IPropertyStore> store;
        PROPVARIANT name;
        // The calls run left to right and stop at the first failure, so each pointer is checked
        // before the next call uses it.
        if (FAILED(active->Item(i, device.put())) || !device
            || FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store
            || FAILED(store->GetValue(PKEY_Device_FriendlyName, &name)))
            continue;
        if (visit(device, name))
            return;
    }
}

ComPtr<IMMDevice> findEndpoint(const QString &endpointId, const QString &friendlyName)
{
    ComPtr<IMMDeviceEnumerator> enumerator = createEnumerator();
    if (!enumerator)
        return {};
    ComPtr<IMMDevice> found;
    // The id goes first because several endpoints can share a friendly name. An id that finds
    // nothing falls through to the name.
    if (!endpointId.isEmpty() && SUCCEEDED(enumerator->GetDevice(endpointId, found.put())) && found)
        return found;
    if (friendlyName.isEmpty())
        return {};
    forEachActiveCapture(enumerator.get(), [&](ComPtr<IMMDevice> &device, const PROPVARIANT &name) {
        // The variant's type is tested before its string is read, and a name of another type is no
        // match. Of several equal names, the first in the walk wins.
        if (name.vt != VT_LPWSTR || name.bstrVal.compare(friendlyName, Qt::CaseInsensitive) != 0)
            return false;
        found = std::move(device);
        return true;
    });
    return found;
}

ComPtr<IAudioEndpointVolume> activateVolume(IMMDevice *device)
{
    ComPtr<IAudioEndpointVolume> volume;
    if (FAILED(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.putVoid())))
        return {};
    return volume;
}

} // namespace

float getCaptureEndpointVolume(const QString &endpointId, const QString &friendlyName)
{
    ComPtr<IMMDevice> device = findEndpoint(endpointId, friendlyName);
    if (!device)
        return -1.0f;
    ComPtr<IAudioEndpointVolume> volume = activateVolume(device.get());
    if (!volume)
        return -1.0f;
    float level = 0.0f;
    // The -1 lies outside the clamped range, so a caller can tell a failure from a level of 0.
    if (FAILED(volume->GetMasterVolumeLevelScalar(&level)) || std::isnan(level))
        return -1.0f;
    return std::clamp(level, 0.0f, 1.0f);
}

bool setCaptureEndpointVolume(const QString &endpointId, const QString &friendlyName, float volume)
{
    // NaN survives clamping and would reach the device as a volume.
    if (std::isnan(volume))
        return false;
    // Out-of-range requests are limited, not refused: 1.3 is sent as 1.0 and -0.2 as 0.0.
    const float clamped = std::clamp(volume, 0.0f, 1.0f);
    ComPtr<IMMDevice> device = findEndpoint(endpointId, friendlyName);
    if (!device)
        return false;
    ComPtr<IAudioEndpointVolume> endpointVolume = activateVolume(device.get());
    if (!endpointVolume)
        return false;
    return SUCCEEDED(endpointVolume->SetMasterVolumeLevelScalar(clamped, nullptr));
}

namespace {

MicrophoneInfo mediaMicrophone(const QAudioDevice &device)
{
    // The closure holds its own copy of the device, so it stays usable after the list it was built
    // from is gone.
    return {QString::fromUtf8(device.id()), device.description(),
            [device] { return QtAudioCaptureStream::open(device); }};
}

} // namespace

QList<MicrophoneInfo> availableMicrophones()
{
    QList<MicrophoneInfo> list;
    // Each open closure below copies this pointer, which keeps the rig alive as long as a listed
    // entry exists.
    const std::shared_ptr<sim::SimRig> rig = services().rig;
    if (!rig) {
        for (const QAudioDevice &device : QMediaDevices::audioInputs())
            list.append(mediaMicrophone(device));
        return list;
    }
    ComPtr<IMMDeviceEnumerator> enumerator = createEnumerator();
    if (!enumerator)
        return list;
    forEachActiveCapture(enumerator.get(), [&](ComPtr<IMMDevice> &device, const PROPVARIANT &name) {
        QString id;
        // An endpoint without a readable id is left out, since open needs the id. One whose name
        // is not a string shows its id instead.
        if (SUCCEEDED(device->GetId(&id)))
            list.append({id, name.vt == VT_LPWSTR ? name.bstrVal : id,
                         [rig, id] { return rig->openCaptureStream(id); }});
        return false;
    });
    return list;
}

MicrophoneInfo defaultMicrophone()
{
    if (!services().rig) {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        return device.isNull() ? MicrophoneInfo{} : mediaMicrophone(device);
    }
    // The list keeps the walk's order, so the default is the first active endpoint that could be
    // listed.
    const QList<MicrophoneInfo> list = availableMicrophones();
    return list.isEmpty() ? MicrophoneInfo{} : list.first();
}
