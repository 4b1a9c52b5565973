#pragma once

#include <QList>
#include <QString>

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
};
QList<MicrophoneInfo> availableMicrophones();
