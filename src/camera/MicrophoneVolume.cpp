#include "camera/MicrophoneVolume.h"

#include "platform/ComPtr.h"
#include "platform/PlatformServices.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

ComPtr<IMMDevice> findEndpoint(const QString &endpointId, const QString &friendlyName)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(com().CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                      enumerator.putVoid())))
        return {};
    ComPtr<IMMDevice> device;
    if (!endpointId.isEmpty() && SUCCEEDED(enumerator->GetDevice(endpointId, device.put())) && device)
        return device;
    if (friendlyName.isEmpty())
        return {};
    ComPtr<IMMDeviceCollection> active;
    if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, active.put())) || !active)
        return {};
    UINT count = 0;
    if (FAILED(active->GetCount(&count)))
        return {};
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> candidate;
        if (FAILED(active->Item(i, candidate.put())) || !candidate)
            continue;
        ComPtr<IPropertyStore> store;
        if (FAILED(candidate->OpenPropertyStore(STGM_READ, store.put())) || !store)
            continue;
        PROPVARIANT name;
        if (FAILED(store->GetValue(PKEY_Device_FriendlyName, &name)) || name.vt != VT_LPWSTR)
            continue;
        if (name.bstrVal.compare(friendlyName, Qt::CaseInsensitive) == 0)
            return candidate;
    }
    return {};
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
    if (FAILED(volume->GetMasterVolumeLevelScalar(&level)) || std::isnan(level))
        return -1.0f;
    return std::clamp(level, 0.0f, 1.0f);
}

bool setCaptureEndpointVolume(const QString &endpointId, const QString &friendlyName, float volume)
{
    // NaN survives clamping and would reach the device as a volume.
    if (std::isnan(volume))
        return false;
    const float clamped = std::clamp(volume, 0.0f, 1.0f);
    ComPtr<IMMDevice> device = findEndpoint(endpointId, friendlyName);
    if (!device)
        return false;
    ComPtr<IAudioEndpointVolume> endpointVolume = activateVolume(device.get());
    if (!endpointVolume)
        return false;
    return SUCCEEDED(endpointVolume->SetMasterVolumeLevelScalar(clamped, nullptr));
}

QList<MicrophoneInfo> availableMicrophones()
{
    QList<MicrophoneInfo> list;
    if (!services().rig) {
        for (const QAudioDevice &device : QMediaDevices::audioInputs())
            list.append({QString::fromUtf8(device.id()), device.description()});
        return list;
    }
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(com().CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                      enumerator.putVoid())))
        return list;
    ComPtr<IMMDeviceCollection> active;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, active.put())) || !active
        || FAILED(active->GetCount(&count)))
        return list;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        ComPtr<IPropertyStore> store;
        QString id;
        PROPVARIANT name;
        if (FAILED(active->Item(i, device.put())) || FAILED(device->GetId(&id))
            || FAILED(device->OpenPropertyStore(STGM_READ, store.put()))
            || FAILED(store->GetValue(PKEY_Device_FriendlyName, &name)))
            continue;
        list.append({id, name.vt == VT_LPWSTR ? name.bstrVal : id});
    }
    return list;
}
