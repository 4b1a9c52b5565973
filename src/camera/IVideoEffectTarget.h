#pragma once

class QImage;
class QString;

// What the camera manager's effect forwarders need of the processing pipeline's preview widget.
// The widget lives in a higher layer and implements this beside ICameraPreviewTarget. Everything
// is called on the GUI thread; the widget relays the values to its frame worker thread.
class IVideoEffectTarget {
public:
    virtual ~IVideoEffectTarget() = default;

    // Stored in the widget and read for every arriving frame.
    virtual void setEffect(int effect) = 0;
    virtual void setMaxFps(int fps) = 0;
    // Straight to the worker's portrait processor on the calling thread; nothing without one.
    virtual void setBeautifyMode(int mode) = 0;

    // Queued to the frame worker thread.
    virtual bool setFilterLutPath(const QString &path) = 0;
    virtual void clearFilterLut() = 0;
    virtual void setFilterPreset(int preset) = 0;
    virtual void setFilterPresetIntensity(float intensity) = 0;
    virtual void setFilterLutIntensity(float intensity) = 0;
    virtual void setBackgroundImage(const QImage &image) = 0;
    virtual void setBlurIntensity(int kernel) = 0;
    virtual void setGreenPresetColor(int preset) = 0;
    virtual void setGreenTolerance(int tolerance) = 0;
    virtual void setGreenFeatherRadius(int radius) = 0;
    virtual void setGreenSpillSuppression(float amount) = 0;
    virtual void setBeautySmooth(float strength) = 0;
    virtual void setBeautyWhitening(float strength) = 0;
    virtual void setBeautySlimFace(float strength) = 0;
    virtual void setBeautyBigEye(float strength) = 0;
    virtual void setBeautyBlemish(float strength) = 0;
    virtual void setBeautyUnderEye(float strength) = 0;
    virtual void setBeautyTeethWhite(float strength) = 0;
    virtual void setBeautyEyeBrighten(float strength) = 0;
    virtual void setBeautyLipstickStrength(float strength) = 0;
    virtual void setBeautyLipstickColor(int r, int g, int b) = 0;
    virtual void setBeautyBlusherStrength(float strength) = 0;
    virtual void setBeautyBlusherColor(int r, int g, int b) = 0;
    virtual void setLowLatencyMode(bool on) = 0;
    virtual void setBackgroundLowLatency(bool on) = 0;
    virtual void setFeatherDownscale(int factor) = 0;
    virtual void setMaxProcessingSize(int maxWidth, int maxHeight) = 0;
    virtual void setResizeOptimizationEnabled(bool on) = 0;
};
