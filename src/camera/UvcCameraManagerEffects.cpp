// The effect forwarders of UvcCameraManager: each hands one value to the processing pipeline's
// preview widget, which relays it to its frame worker. Nothing happens while no widget is attached.

#include "camera/UvcCameraManager.h"

#include "camera/ICameraPreviewTarget.h"
#include "camera/IVideoEffectTarget.h"

#include <QImage>
#include <QString>

namespace {

// The manager holds the preview widget as ICameraPreviewTarget, while the effect setters belong to
// the separate IVideoEffectTarget interface, so this is a sideways cast resolved at run time. The
// result is null for a null widget and also for a live widget that does not implement the effect
// interface, and callers must test it before use.
IVideoEffectTarget *effectTarget(ICameraPreviewTarget *widget)
{
    return dynamic_cast<IVideoEffectTarget *>(widget);
}

} // namespace

// Asks videoWidget() afresh on each call, so no target pointer is kept from one setter to the
// next. The do/while wrapper makes the expansion a single statement that takes its own semicolon.
// An argument expression must not use the name target, because the macro's local variable would
// hide it.
#define MAROVEL_FORWARD(call)                                      \
    do {                                                           \
        if (IVideoEffectTarget *target = effectTarget(videoWidget())) \
            target->call;                                          \
    } while (false)

// The forwarders neither check nor store what they pass on. A value sent while there is no effect
// target is dropped, so it has to be sent again once a widget is attached.
void UvcCameraManager::setBackgroundImage(const QImage &image) { MAROVEL_FORWARD(setBackgroundImage(image)); }
void UvcCameraManager::setBlurIntensity(int kernel) { MAROVEL_FORWARD(setBlurIntensity(kernel)); }
void UvcCameraManager::setGreenTolerance(int tolerance) { MAROVEL_FORWARD(setGreenTolerance(tolerance)); }
void UvcCameraManager::setGreenFeatherRadius(int radius) { MAROVEL_FORWARD(setGreenFeatherRadius(radius)); }
void UvcCameraManager::setGreenSpillSuppression(float amount) { MAROVEL_FORWARD(setGreenSpillSuppression(amount)); }
void UvcCameraManager::setGreenPresetColor(int preset) { MAROVEL_FORWARD(setGreenPresetColor(preset)); }
void UvcCameraManager::setFilterPreset(int preset) { MAROVEL_FORWARD(setFilterPreset(preset)); }
void UvcCameraManager::setFilterPresetIntensity(float intensity) { MAROVEL_FORWARD(setFilterPresetIntensity(intensity)); }

// Written out instead of using the macro because it must return a result. False covers both a
// missing effect target and a target that rejected the path, and the caller cannot tell the two
// apart.
bool UvcCameraManager::setFilterLutPath(const QString &path)
{
    IVideoEffectTarget *target = effectTarget(videoWidget());
    return target && target->setFilterLutPath(path);
}

void UvcCameraManager::setFilterLutIntensity(float intensity) { MAROVEL_FORWARD(setFilterLutIntensity(intensity)); }
void UvcCameraManager::clearFilterLut() { MAROVEL_FORWARD(clearFilterLut()); }
void UvcCameraManager::setBeautySmooth(float strength) { MAROVEL_FORWARD(setBeautySmooth(strength)); }
void UvcCameraManager::setBeautyWhitening(float strength) { MAROVEL_FORWARD(setBeautyWhitening(strength)); }
void UvcCameraManager::setBeautySlimFace(float strength) { MAROVEL_FORWARD(setBeautySlimFace(strength)); }
void UvcCameraManager::setBeautyBigEye(float strength) { MAROVEL_FORWARD(setBeautyBigEye(strength)); }
void UvcCameraManager::setBeautyBlemish(float strength) { MAROVEL_FORWARD(setBeautyBlemish(strength)); }
void UvcCameraManager::setBeautyUnderEye(float strength) { MAROVEL_FORWARD(setBeautyUnderEye(strength)); }
void UvcCameraManager::setBeautyTeethWhite(float strength) { MAROVEL_FORWARD(setBeautyTeethWhite(strength)); }
void UvcCameraManager::setBeautyEyeBrighten(float strength) { MAROVEL_FORWARD(setBeautyEyeBrighten(strength)); }
void UvcCameraManager::setBeautyLipstickStrength(float strength) { MAROVEL_FORWARD(setBeautyLipstickStrength(strength)); }
// The commas sit inside the inner parentheses, so the preprocessor still sees
// setBeautyLipstickColor(r, g, b) as one macro argument.
void UvcCameraManager::setBeautyLipstickColor(int r, int g, int b) { MAROVEL_FORWARD(setBeautyLipstickColor(r, g, b)); }
void UvcCameraManager::setBeautyBlusherStrength(float strength) { MAROVEL_FORWARD(setBeautyBlusherStrength(strength)); }
void UvcCameraManager::setBeautyBlusherColor(int r, int g, int b) { MAROVEL_FORWARD(setBeautyBlusherColor(r, g, b)); }
void UvcCameraManager::setLowLatencyMode(bool on) { MAROVEL_FORWARD(setLowLatencyMode(on)); }
void UvcCameraManager::setBackgroundLowLatency(bool on) { MAROVEL_FORWARD(setBackgroundLowLatency(on)); }
void UvcCameraManager::setFeatherDownscale(int factor) { MAROVEL_FORWARD(setFeatherDownscale(factor)); }
void UvcCameraManager::setMaxProcessingSize(int width, int height) { MAROVEL_FORWARD(setMaxProcessingSize(width, height)); }
void UvcCameraManager::setResizeOptimizationEnabled(bool on) { MAROVEL_FORWARD(setResizeOptimizationEnabled(on)); }
void UvcCameraManager::setEffect(int effect) { MAROVEL_FORWARD(setEffect(effect)); }
// Goes to the effect target only; the capture stream and its format are not touched here.
void UvcCameraManager::setMaxFps(int fps) { MAROVEL_FORWARD(setMaxFps(fps)); }
// The one setting that enters the portrait processor from the GUI thread.
void UvcCameraManager::setBeautifyMode(int mode) { MAROVEL_FORWARD(setBeautifyMode(mode)); }

#undef MAROVEL_FORWARD
