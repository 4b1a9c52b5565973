#pragma once

#include "portraitprocessor/GpuFilterParams.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

// What the frame worker and the preview widget use of the portrait pipeline. The worker owns one
// and drives it on its thread; the GUI thread calls only the getters listed as such below (under
// the worker's mutex) and setBeautifyMode. Tests put a stand-in behind this seam through the
// factory.
class IPortraitProcessor {
public:
    enum Effect { None = 0, BackgroundBlur = 1, BackgroundReplace = 2, ChromaKey = 3 };

    // Makes the processor a new frame worker uses. An empty factory restores the real one.
    using Factory = std::function<std::unique_ptr<IPortraitProcessor>()>;
    static std::unique_ptr<IPortraitProcessor> create();
    static void setFactory(Factory factory);

    virtual ~IPortraitProcessor() = default;

    // Also called from the GUI thread, for every camera frame.
    virtual bool needsProcessing() const = 0;
    virtual bool isColorFilterActive() const = 0;
    virtual float beautySmooth() const = 0;
    virtual float beautyWhitening() const = 0;
    virtual float beautySlimFace() const = 0;
    virtual float beautyBigEye() const = 0;
    virtual float beautyLipstickStrength() const = 0;
    virtual float beautyBlusherStrength() const = 0;
    virtual float beautyBlemish() const = 0;
    virtual float beautyUnderEye() const = 0;
    virtual float beautyTeethWhite() const = 0;
    virtual float beautyEyeBrighten() const = 0;
    // Called straight from the GUI thread.
    virtual void setBeautifyMode(int mode) = 0;

    virtual cv::Mat applyEffect(const cv::Mat &frame) = 0;
    virtual Effect effect() const = 0;
    virtual void setEffect(Effect newEffect) = 0;
    virtual bool gpuFilterParams(GpuFilterParams &out) const = 0;
    virtual void copyLutData(std::vector<cv::Vec3f> &out) const = 0;
    virtual bool isResizeOptimizationEnabled() const = 0;
    virtual int maxProcessingWidth() const = 0;
    virtual int maxProcessingHeight() const = 0;
    virtual bool isLowLatencyMode() const = 0;
    // True when a person-segmentation model loaded; the face models are optional beside it.
    virtual bool loadModels(const QString &modelFolder) = 0;
    virtual bool runStartupSelfTest() = 0;
    virtual bool loadLut(const QString &path) = 0;
    virtual void clearLut() = 0;

    virtual void setBackgroundImage(const QImage &image) = 0;
    virtual void setBlurIntensity(int size) = 0;
    virtual void setChromaKeyPresetColor(int preset) = 0;
    virtual void setChromaKeyTolerance(int tolerance) = 0;
    virtual void setChromaKeyFeatherRadius(int radius) = 0;
    virtual void setChromaKeySpillSuppression(float v) = 0;
    virtual void setFilterPreset(int preset) = 0;
    virtual void setFilterPresetIntensity(float v) = 0;
    virtual void setFilterLutIntensity(float v) = 0;
    virtual void setBeautySmooth(float v) = 0;
    virtual void setBeautyWhitening(float v) = 0;
    virtual void setBeautySlimFace(float v) = 0;
    virtual void setBeautyBigEye(float v) = 0;
    virtual void setBeautyBlemish(float v) = 0;
    virtual void setBeautyUnderEye(float v) = 0;
    virtual void setBeautyTeethWhite(float v) = 0;
    virtual void setBeautyEyeBrighten(float v) = 0;
    virtual void setBeautyLipstickStrength(float v) = 0;
    virtual void setBeautyBlusherStrength(float v) = 0;
    virtual void setBeautyLipstickColor(int r, int g, int b) = 0;
    virtual void setBeautyBlusherColor(int r, int g, int b) = 0;
    virtual void setLowLatencyMode(bool on) = 0;
    virtual void setFastBackgroundMode(bool on) = 0;
    virtual void setFeatherDownscale(int factor) = 0;
    virtual void setMaxProcessingSize(int width, int height) = 0;
    virtual void setResizeOptimizationEnabled(bool on) = 0;
};
