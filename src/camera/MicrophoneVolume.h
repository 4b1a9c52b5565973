#pragma once

#include "platform/AudioCaptureStream.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// Master volume of a recording microphone's audio endpoint, as a scalar from 0 to 1. The
// endpoint is found by its id, else by its friendly name (without regard to case) among the
// active capture endpoints.
float getCaptureEndpointVolume(const QString &endpointId, const QString &friendlyName); // -1.0 on failure
bool setCaptureEndpointVolume(const QString &endpointId, const QString &friendlyName, float volume);

// The microphones to offer: the simulated rig's active capture endpoints when it is in use (so
// that the volume functions find what is listed), else the media stack's audio inputs.
struct MicrophoneInfo {
    QString id;
    QString description;
    // Starts a capture on the microphone; null when it cannot be opened (unplugged since).
    std::function<std::unique_ptr<platform::AudioCaptureStream>()> open;

    // A null info stands for "no microphone" (or, where a device is asked for, the default one).
    bool isNull() const { return !open; }
};
QList<MicrophoneInfo> availableMicrophones();
// The system's default input: on the rig its first active capture endpoint. Null when there is none.
MicrophoneInfo defaultMicrophone();
