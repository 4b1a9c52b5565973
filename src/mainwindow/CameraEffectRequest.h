#pragma once

#include <QMetaType>

// One change of a camera control on its way to the device: which control, the value in the
// control's own unit and whether the camera should run it automatically.
struct CameraEffectRequest {
    int effectId = 0;
    int value = 0;
    bool autoMode = false;
};

Q_DECLARE_METATYPE(CameraEffectRequest)
