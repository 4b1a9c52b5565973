#pragma once

#include "camera/CameraDeviceInfo.h"
#include "camera/CameraTypes.h"
#include "camera/ResolutionEntry.h"
#include "platform/media/CameraFormat.h"
#include "platform/media/CameraReference.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ICameraPreviewTarget;
class QImage;
class QMediaCaptureSession;
class UvcDShowCamera;

namespace platform {
class CaptureStream;
class VideoInputSource;
} // namespace platform

// The one owner of the camera: the list of video inputs and its hot-plug refresh, opening one
// camera at a time for the picture, the DirectShow control channel to the same device, the
// extension-unit configuration, the capture sizes, and the routing of the picture.
//
// Opening and closing run on the GUI thread. Control getters and setters may also come from the
// effect worker thread; the control channel serialises them against the GUI thread's opening,
// closing and suspending.
class UvcCameraManager : public QObject {
    Q_OBJECT
public:
    // The device-list debounce, the delay before the control channel is bound again after an open,
    // and the wait after that before checking that the stream survived the binding.
    static constexpr int kRefreshDebounceMs = 250;
    static constexpr int kControlReopenDelayMs = 2000;
    static constexpr int kStreamCheckDelayMs = 800;

    struct Delays {
        int refreshDebounceMs = kRefreshDebounceMs;
        int controlReopenDelayMs = kControlReopenDelayMs;
        int streamCheckDelayMs = kStreamCheckDelayMs;
    };

    explicit UvcCameraManager(QObject *parent = nullptr);
    UvcCameraManager(std::shared_ptr<platform::VideoInputSource> source, QObject *parent = nullptr);
    ~UvcCameraManager() override;

    // Tests shorten the delays; the program keeps the constants above.
    void setDelays(const Delays &delays);

    // Device list and identity.
    QList<CameraDeviceInfo> getCameraList() const;
    QList<platform::CameraReference> getAvailableCameras() const;
    QString getCurrentDeviceName() const;
    QString getCurrentDevicePath() const;
    bool getCurrentVidPid(std::uint16_t &vid, std::uint16_t &pid) const;
    bool getDeviceVidPid(const platform::CameraReference &device, std::uint16_t &vid, std::uint16_t &pid) const;
    bool isCameraActive() const;
    QMediaCaptureSession *getCaptureSession() const;
    bool useVideoOutput() const { return m_useVideoOutput; }
    bool dshowAvailable() const { return m_dshowAvailable.load(); }
    bool isConnected() const { return m_connected; }

    // Opening, closing, routing.
    bool openCamera(const platform::CameraReference &target = platform::CameraReference());
    void closeCamera();
    void setCameraActive(bool active);
    void setVideoWidget(ICameraPreviewTarget *widget);
    void setVideoOutput(QObject *output);
    void setUseVideoOutput(bool direct);
    void setMirrorH(bool on);
    void setMirrorV(bool on);
    void setRotation(int degrees);
    void applyVideoOutput();

    // Effect forwarders to the processing pipeline (nothing happens while no widget is attached).
    void setBackgroundImage(const QImage &image);
    void setBlurIntensity(int kernel);
    void setGreenTolerance(int tolerance);
    void setGreenFeatherRadius(int radius);
    void setGreenSpillSuppression(float amount);
    void setGreenPresetColor(int preset);
    void setFilterPreset(int preset);
    void setFilterPresetIntensity(float intensity);
    bool setFilterLutPath(const QString &path);
    void setFilterLutIntensity(float intensity);
    void clearFilterLut();
    void setBeautySmooth(float strength);
    void setBeautyWhitening(float strength);
    void setBeautySlimFace(float strength);
    void setBeautyBigEye(float strength);
    void setBeautyBlemish(float strength);
    void setBeautyUnderEye(float strength);
    void setBeautyTeethWhite(float strength);
    void setBeautyEyeBrighten(float strength);
    void setBeautyLipstickStrength(float strength);
    void setBeautyLipstickColor(int r, int g, int b);
    void setBeautyBlusherStrength(float strength);
    void setBeautyBlusherColor(int r, int g, int b);
    void setLowLatencyMode(bool on);
    void setBackgroundLowLatency(bool on);
    void setFeatherDownscale(int factor);
    void setMaxProcessingSize(int width, int height);
    void setResizeOptimizationEnabled(bool on);
    void setEffect(int effect);
    void setMaxFps(int fps);
    void setBeautifyMode(int mode);

    // Capture formats.
    QList<ResolutionEntry> getSupportedResolutions() const;
    bool isFormatSupported(const QSize &size, int fps) const;
    // The open camera streams that size at that rate. A capture stream runs a format at the top of
    // its rate span (Qt's GStreamer backend and the simulated camera ask the camera for no rate of
    // their own), so a rate is streamed where it is the top of one of the size's formats, within
    // half a frame (29.97 streams as 30).
    bool streamsAt(const QSize &size, int fps) const;
    static bool streamsAt(const platform::CameraFormat &format, double fps);
    platform::CameraFormat findMatchingCameraFormat(const platform::CameraReference &device, const QSize &size,
                                                    double fps, int preferredPixelFormat = 0) const;
    void switchCameraConfig(const QSize &size, double fps);
    // The format the open camera's stream is set to; null without one.
    platform::CameraFormat currentCameraFormat() const;
    static QList<ResolutionEntry> buildResolutions(const QList<platform::CameraFormat> &formats);
    // How well a format in range meets the target rate: near bounds, a narrow span, a fixed rate
    // and the preferred pixel format all count.
    static double formatScore(const platform::CameraFormat &format, double fps, int preferredPixelFormat);

    // Controls. Each getter writes its out-parameters only when it returns true.
#define MAROVEL_MANAGER_GETTER(name) \
    bool name(int *value, int *min, int *max, int *step, int *defaultVal, bool *supportAuto, bool *supportManual);
#define MAROVEL_MANAGER_GETTER_AUTO(name)                                                                      \
    bool name(int *value, bool *autoMode, int *min, int *max, int *step, int *defaultVal, bool *supportAuto, \
              bool *supportManual);
    MAROVEL_MANAGER_GETTER(getBrightness)
    MAROVEL_MANAGER_GETTER(getContrast)
    MAROVEL_MANAGER_GETTER(getHue)
    MAROVEL_MANAGER_GETTER_AUTO(getHueWithAuto)
    MAROVEL_MANAGER_GETTER(getSaturation)
    MAROVEL_MANAGER_GETTER(getSharpness)
    MAROVEL_MANAGER_GETTER(getGamma)
    MAROVEL_MANAGER_GETTER(getColorEnable)
    MAROVEL_MANAGER_GETTER(getWhiteBalance)
    MAROVEL_MANAGER_GETTER_AUTO(getWhiteBalanceWithAuto)
    MAROVEL_MANAGER_GETTER(getBacklightCompensation)
    MAROVEL_MANAGER_GETTER(getGain)
    MAROVEL_MANAGER_GETTER(getPan)
    MAROVEL_MANAGER_GETTER(getTilt)
    MAROVEL_MANAGER_GETTER(getRoll)
    MAROVEL_MANAGER_GETTER(getZoom)
    MAROVEL_MANAGER_GETTER(getExposure)
    MAROVEL_MANAGER_GETTER_AUTO(getExposureWithAuto)
    MAROVEL_MANAGER_GETTER(getIris)
    MAROVEL_MANAGER_GETTER(getFocus)
    MAROVEL_MANAGER_GETTER_AUTO(getFocusWithAuto)
    MAROVEL_MANAGER_GETTER(getAutoExposurePriority)
    MAROVEL_MANAGER_GETTER(getPowerLineFrequency)
#undef MAROVEL_MANAGER_GETTER
#undef MAROVEL_MANAGER_GETTER_AUTO

    bool setBrightness(int value, bool autoMode);
    bool setContrast(int value, bool autoMode);
    bool setHue(int value, bool autoMode);
    bool setSaturation(int value, bool autoMode);
    bool setSharpness(int value, bool autoMode);
    bool setGamma(int value, bool autoMode);
    bool setWhiteBalance(int value, bool autoMode);
    bool setBacklightCompensation(int value, bool autoMode);
    bool setGain(int value, bool autoMode);
    bool setPan(int value, bool autoMode);
    bool setTilt(int value, bool autoMode);
    bool setZoom(int value, bool autoMode);
    bool setExposure(int value, bool autoMode);
    bool setFocus(int value, bool autoMode);

    int getPowerLineFrequencySupport();
    bool setPowerLineFrequency(int value);
    QString getPowerLineFrequencySource() const;

    bool xuGet(int ctlmode, unsigned selector, std::uint16_t length, void *buffer, unsigned *bytesReturned);
    bool xuSet(std::uint16_t selector, std::uint16_t length, void *buffer, unsigned *bytesReturned);

    bool suspendCamera();
    bool resumeCamera();

    // The extension-unit configuration as loaded from the settings.
    std::uint8_t guidNum() const { return m_guidNum; }
    std::uint8_t guidAutoIndex() const { return m_guidAutoIndex; }
    QStringList guids() const { return m_guids; }
    QList<std::uint8_t> nodeIds() const { return m_nodeIds; }

signals:
    void cameraConnected(bool connected);
    void cameraDeviceListChanged();

private slots:
    void onVideoInputsChanged();
    void processVideoInputsChangedDebounced();

private:
    void loadCameraConfig();
    void applyRefreshResult(int generation, const QList<platform::CameraReference> &inputs);
    void logFormats() const;
    void delayedControlReopen(const QString &description, const QString &id);
    void streamCheck(const QString &description, const QString &id);
    bool xuRequest(int ctlmode, unsigned selector, std::uint16_t length, void *buffer, unsigned *bytesReturned);
    bool sameDevice(const QString &description, const QString &id) const;
    ICameraPreviewTarget *videoWidget() const;

    std::shared_ptr<platform::VideoInputSource> m_source;
    platform::CaptureStream *m_stream = nullptr;
    bool m_mirrorH = false;
    bool m_mirrorV = false;
    int m_rotation = 0;
    // The preview widget belongs to the window, which may destroy it while it is still attached:
    // it is used only while its guard says it is alive.
    ICameraPreviewTarget *m_videoWidget = nullptr;
    QPointer<QObject> m_videoWidgetGuard;
    QMetaObject::Connection m_videoWidgetGone;
    QPointer<QObject> m_videoOutput;
    bool m_useVideoOutput = false;
    platform::CameraReference m_device;
    QTimer m_refreshTimer;
    UvcDShowCamera *m_dshow = nullptr;
    std::atomic<bool> m_dshowAvailable{false};
    QString m_description;
    QString m_id;
    std::uint8_t m_guidNum = 0;
    std::uint8_t m_guidAutoIndex = 0;
    QStringList m_guids;
    QList<std::uint8_t> m_nodeIds;
    mutable std::mutex m_deviceListMutex;
    std::recursive_mutex m_openCloseMutex;
    // Guards description and id, which the effect worker reads for the temporary extension-unit
    // road, and keeps that road's choice of channel stable while the GUI thread opens or closes it.
    mutable std::recursive_mutex m_channelMutex;
    QList<ResolutionEntry> m_resolutions;
    QList<platform::CameraReference> m_cachedInputs;
    std::atomic<int> m_refreshGeneration{0};
    bool m_connected = false;
    // The stream the user asked for, and the sleep state: a stream stopped on purpose is not
    // taken as a sign that the control channel disturbs it.
    bool m_streamWanted = false;
    bool m_suspended = false;
    Delays m_delays;
};
