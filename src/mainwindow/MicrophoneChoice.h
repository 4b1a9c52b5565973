#pragma once

#include "camera/MicrophoneVolume.h"

#include <QList>
#include <QString>

// The rules that pick a microphone from the system's list, kept apart from the window so that
// they can be checked on any list.

// The microphone to use: the first input whose id is `savedId`; without one, the first whose
// description contains `cameraName` (case aside); else `systemDefault` (which may be null).
MicrophoneInfo chooseMicrophone(const QList<MicrophoneInfo> &inputs, const QString &savedId,
                                const QString &cameraName, const MicrophoneInfo &systemDefault);

// The row of the microphone combo to select, where row 0 is "follow the camera" and row i + 1
// shows inputs[i]: the last input whose id is `savedId`, else 0.
int microphoneComboRow(const QList<MicrophoneInfo> &inputs, const QString &savedId);
