#pragma once

// The camera controls that travel the window's request path. The values are also the property
// numbers of the plug-in API, so they never change.
namespace CameraEffectId {

enum Id : int {
    Brightness = 0,
    Contrast = 1,
    Sharpness = 2,
    Saturation = 3,
    Hue = 4,
    Gamma = 5,
    BacklightCompensation = 6,
    Exposure = 7,
    Km = 8,
    Gain = 9,
    ISO = 10,
    Aj = 11,
    WhiteBalance = 12,
    AWB = 13,
    Red = 14,
    Blue = 15,
    Focus = 16,
    Zoom = 17,
    Tilt = 18,
    Pan = 19,
};

} // namespace CameraEffectId
