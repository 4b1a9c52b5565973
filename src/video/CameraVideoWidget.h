#pragma once

#include "camera/ICameraPreviewTarget.h"
#include "camera/IVideoEffectTarget.h"
#include "portraitprocessor/IPortraitProcessor.h"
#include "video/ElapsedClock.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QThread>
#include <QVideoFrame>
#include <QWidget>

#include <atomic>

class FrameProcessorWorker;
class IVirtualCameraSink;
class QVideoSink;
class RhiVideoWindow;

// The processed live preview and the head of the frame path. Camera frames arrive in its video
// sink on the GUI thread. Frames that need no processing are drawn straight to the preview window
// as NV12 planes; all others go to the frame worker thread, with at most one frame in flight and
// only the newest one waiting. Processed images come back here and go to the preview window, the
// virtual camera and, through outputImageReady, the recorder.
//
// It also keeps the last picture for photos, can be suspended while the camera or its format
// changes, and relays every effect setting to the worker as a queued call that runs under the
// worker's mutex, so that a value posted before a frame is in force for that frame.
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
    int effect = IPortraitProcessor::None;
    int maxFps = 0;

    // Null once the worker has been stopped.
    FrameProcessorWorker *frameWorker() const { return m_worker; }

    void setSuspended(bool suspended);
    void setRecordingActive(bool active);
    void setVirtualCameraOutput(IVirtualCameraSink *output);
    void setVirtualCameraOutputEnabled(bool enabled);
    void setVirtualCameraOutputPaused(bool paused);
    void markSinkReset();
    // The picture for a photo: the last processed image, else the last directly drawn frame with
    // mirroring and rotation applied; null when there is neither.
    QImage currentImage();
    // A camera frame as the preview shows it: converted with the frame's own colours, mirrored,
    // then turned; null for a frame that holds no picture.
    static QImage pictureOfFrame(const QVideoFrame &frame, bool mirrorH, bool mirrorV, int rotation);
    // Loads the portrait models on the worker thread; modelsLoadFinished tells how it went.
    void preloadModels();

    // Test seam: the clock of the frame-rate cap and of the worker's latency adaptation.
    void setClock(MonotonicClock clock);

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

    // The digital pan-and-zoom view. Zoom runs from 1 to 5, each pan from -1 to 1; a pan of ±1
    // moves the zoomed picture until its edge meets the edge of the unzoomed one.
    void setPanoramaMode(bool on);
    void setPanoramaOffset(double x, double y);
    // Maps `value` on the control's range [minimum, maximum] to a zoom of 1 to 5.
    void setPanoramaZoom(int minimum, int maximum, int value);
    void resetPanoramaOffset();

    bool panoramaMode() const { return m_panoramaMode; }
    double zoom() const { return m_zoom; }
    double panX() const { return m_panX; }
    double panY() const { return m_panY; }
    bool isDragging() const { return m_dragging; }

    // Drags come from the overlay's mouse events and from the preview window's own.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void frameReady(QVideoFrame frame, IPortraitProcessor::Effect effect, bool mirrorH, bool mirrorV, int rotation);
    void outputImageReady(QImage image, qint64 frameStartTimeUs);
    void framePresented();
    // A frame waiting for the worker was replaced by a newer one: it reaches neither the preview
    // nor the outputs, and a recording is one picture short.
    void frameDropped();
    // A left-button drag over the preview, in device-independent pixels; the viewport is the
    // size of the preview's container.
    void previewDragStarted();
    void previewDragDelta(QPoint deltaPx, QSize viewportSize);
    void previewDragFinished();
    void panoramaOffsetChanged(double x, double y);
    // The frame worker has tried to load the portrait models (once per worker); false means no
    // person-segmentation model could be loaded from `folder`.
    void modelsLoadFinished(bool segmentationLoaded, QString folder);

public slots:
    void onFrameReceived(const QVideoFrame &frame);
    void onFrameProcessed(const QImage &image, qint64 frameStartTimeUs);
    // The preview window may deliver the same input twice over; each step is idempotent.
    void onRhiMousePressed(Qt::MouseButton button, QPointF pos);
    void handlePreviewDragMove(QPointF pos);
    void onRhiMouseReleased(Qt::MouseButton button);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend struct CameraVideoWidgetTestAccess;

    void pushViewTransform();
    void createWorker();
    void stopWorker();
    void logFirstFrame(const QVideoFrame &frame);
    bool drawDirect(const QVideoFrame &frame);
    void handOff(const QVideoFrame &frame);
    template <typename Apply>
    void postToWorker(Apply apply);

    QVideoSink *m_sink = nullptr;
    RhiVideoWindow *m_rhiWindow = nullptr;
    QWidget *m_container = nullptr;
    // The overlay over the whole widget that catches preview drags where the native preview
    // window does not take the mouse.
    QWidget *m_inputMask = nullptr;
    bool m_mirrorH = false;
    bool m_mirrorV = false;
    int m_rotation = 0;
    QThread m_workerThread;
    FrameProcessorWorker *m_worker = nullptr;
    QImage m_lastImage;
    // Guards m_lastImage and m_lastRawFrame.
    QMutex m_imageMutex;
    ElapsedClock m_fpsTimer;
    MonotonicClock m_clock;
    std::atomic<bool> m_inFlight{false};
    QVideoFrame m_pendingFrame;
    QMutex m_pendingMutex;
    bool m_presentProcessed = false;
    IVirtualCameraSink *m_virtualCameraOutput = nullptr;
    bool m_vcamEnabled = false;
    bool m_vcamPaused = false;
    std::atomic<bool> m_suspended{false};
    bool m_recordingActive = false;
    QVideoFrame m_lastRawFrame;
    bool m_panoramaMode = false;
    double m_zoom = 1.0;
    double m_panX = 0.0;
    double m_panY = 0.0;
    bool m_dragging = false;
    QPoint m_lastDragPos;
    bool m_firstFrameLogged = true;
    QElapsedTimer m_sinkResetTimer;
    bool m_assumeBt601 = true;
};
