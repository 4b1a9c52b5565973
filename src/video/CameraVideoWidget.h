#pragma once

#include "camera/ICameraPreviewTarget.h"
#include "camera/IVideoEffectTarget.h"

#include <QImage>
#include <QMutex>
#include <QThread>
#include <QWidget>

class FrameProcessorWorker;
class PortraitProcessor;
class QVideoSink;

// The processing pipeline's preview widget. It owns the video sink the camera manager routes the
// picture into, and the mirror, rotation, effect and frame-rate cap the pipeline applies. It
// creates the frame worker and its thread, and relays every effect setting to the worker as a
// queued call that runs under the worker's mutex.
class CameraVideoWidget : public QWidget, public ICameraPreviewTarget, public IVideoEffectTarget {
    Q_OBJECT
public:
    explicit CameraVideoWidget(QWidget *parent = nullptr);
    ~CameraVideoWidget() override;

    QVideoSink *videoSink() const override;
    void setMirrorH(bool on) override;
    void setMirrorV(bool on) override;
    void setRotation(int degrees) override;

    bool mirrorH() const { return m_mirrorH; }
    bool mirrorV() const { return m_mirrorV; }
    int rotation() const { return m_rotation; }

    // The portrait effect that travels with every frame, and the frame-rate cap (0 = none).
    int effect = 0;
    int maxFps = 0;

    // Null once the worker has been stopped.
    FrameProcessorWorker *frameWorker() const { return m_worker; }

    void setEffect(int effect) override;
    void setMaxFps(int fps) override;
    void setBeautifyMode(int mode) override;

    // False for an empty path or without a worker; true once the load is queued, before the file
    // has been read.
    bool setFilterLutPath(const QString &path) override;
    void clearFilterLut() override;
    void setFilterPreset(int preset) override;
    void setFilterPresetIntensity(float intensity) override;
    void setFilterLutIntensity(float intensity) override;
    void setBackgroundImage(const QImage &image) override;
    void setBlurIntensity(int kernel) override;
    void setGreenPresetColor(int preset) override;
    void setGreenTolerance(int tolerance) override;
    void setGreenFeatherRadius(int radius) override;
    void setGreenSpillSuppression(float amount) override;
    void setBeautySmooth(float strength) override;
    void setBeautyWhitening(float strength) override;
    void setBeautySlimFace(float strength) override;
    void setBeautyBigEye(float strength) override;
    void setBeautyBlemish(float strength) override;
    void setBeautyUnderEye(float strength) override;
    void setBeautyTeethWhite(float strength) override;
    void setBeautyEyeBrighten(float strength) override;
    void setBeautyLipstickStrength(float strength) override;
    void setBeautyLipstickColor(int r, int g, int b) override;
    void setBeautyBlusherStrength(float strength) override;
    void setBeautyBlusherColor(int r, int g, int b) override;
    void setLowLatencyMode(bool on) override;
    void setBackgroundLowLatency(bool on) override;
    void setFeatherDownscale(int factor) override;
    void setMaxProcessingSize(int maxWidth, int maxHeight) override;
    void setResizeOptimizationEnabled(bool on) override;

private:
    void pushTransform();
    void createWorker();
    void stopWorker();
    template <typename Apply>
    void postToWorker(Apply apply);

    QVideoSink *m_sink = nullptr;
    bool m_mirrorH = false;
    bool m_mirrorV = false;
    int m_rotation = 0;
    QMutex m_pictureMutex;
    QImage m_lastPicture;
    QThread m_workerThread;
    FrameProcessorWorker *m_worker = nullptr;
};
