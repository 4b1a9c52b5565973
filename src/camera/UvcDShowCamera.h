#pragma once

#include "camera/CameraTypes.h"
#include "platform/ComInterfaces.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <mutex>

// The DirectShow control channel of the open camera: the capture filter of the same device that
// Qt Multimedia streams, bound only for its control interfaces (VideoProcAmp, CameraControl and
// raw kernel-streaming requests).
//
// Every public operation holds one recursive lock, so that the effect worker thread's control
// calls never run while the GUI thread closes, reopens, suspends or resumes the channel.
class UvcDShowCamera : public QObject {
    Q_OBJECT
public:
    explicit UvcDShowCamera(QObject *parent = nullptr);
    ~UvcDShowCamera() override;

    bool openCamera(const QString &friendlyName, const QString &devicePath);
    void closeCamera();
    bool isOpen() const;

    // The part of a device path that names the physical device: "vvvv&pid_pppp#instance" for a
    // USB path, the second GUID of a software device's display name, else the whole text.
    static QString coreId(const QString &devicePath);

    // Range getters. The out-parameters are written only when the getter returns true.
    bool getVideoProcAmpRange(long property, int *value, int *min, int *max, int *step, int *defaultVal,
                              bool *supportAuto, bool *supportManual);
    bool getVideoProcAmpRangeWithAuto(long property, int *value, bool *autoMode, int *min, int *max, int *step,
                                      int *defaultVal, bool *supportAuto, bool *supportManual);
    bool getCameraControlRange(long property, int *value, int *min, int *max, int *step, int *defaultVal,
                               bool *supportAuto, bool *supportManual);
    bool getCameraControlRangeWithAuto(long property, int *value, bool *autoMode, int *min, int *max, int *step,
                                       int *defaultVal, bool *supportAuto, bool *supportManual);

#define MAROVEL_RANGE_GETTER(name) \
    bool name(int *value, int *min, int *max, int *step, int *defaultVal, bool *supportAuto, bool *supportManual);
#define MAROVEL_RANGE_GETTER_AUTO(name)                                                                          \
    bool name(int *value, bool *autoMode, int *min, int *max, int *step, int *defaultVal, bool *supportAuto,    \
              bool *supportManual);
    MAROVEL_RANGE_GETTER(getBrightness)
    MAROVEL_RANGE_GETTER(getContrast)
    MAROVEL_RANGE_GETTER(getHue)
    MAROVEL_RANGE_GETTER_AUTO(getHueWithAuto)
    MAROVEL_RANGE_GETTER(getSaturation)
    MAROVEL_RANGE_GETTER(getSharpness)
    MAROVEL_RANGE_GETTER(getGamma)
    MAROVEL_RANGE_GETTER(getColorEnable)
    MAROVEL_RANGE_GETTER(getWhiteBalance)
    MAROVEL_RANGE_GETTER_AUTO(getWhiteBalanceWithAuto)
    MAROVEL_RANGE_GETTER(getBacklightCompensation)
    MAROVEL_RANGE_GETTER(getGain)
    MAROVEL_RANGE_GETTER(getPan)
    MAROVEL_RANGE_GETTER(getTilt)
    MAROVEL_RANGE_GETTER(getRoll)
    MAROVEL_RANGE_GETTER(getZoom)
    MAROVEL_RANGE_GETTER(getExposure)
    MAROVEL_RANGE_GETTER_AUTO(getExposureWithAuto)
    MAROVEL_RANGE_GETTER(getAutoExposurePriority)
    MAROVEL_RANGE_GETTER(getIris)
    MAROVEL_RANGE_GETTER(getFocus)
    MAROVEL_RANGE_GETTER_AUTO(getFocusWithAuto)
#undef MAROVEL_RANGE_GETTER
#undef MAROVEL_RANGE_GETTER_AUTO

    // Setters: the value is clamped to the device's current range before it is written.
    bool setVideoProcAmpParam(int property, int value, bool autoMode);
    bool setCameraControlParam(int property, int value, bool autoMode);
    bool setSaturation(int value, bool autoMode);

    // Power-line frequency (0 off, 1 50 Hz, 2 60 Hz) over three roads: a kernel-streaming
    // request, VideoProcAmp with its range, plain VideoProcAmp.
    bool getPowerLineFrequency(int *value, int *min, int *max, int *step, int *defaultVal, bool *supportAuto,
                               bool *supportManual);
    PowerLineSupport getPowerLineFrequencySupport();
    bool setPowerLineFrequency(int value);
    QString getPowerLineFrequencySource() const;
    // 0 to 3 in the numbering of PowerLineSupport, from the capability flags of GetRange.
    int getVideoProcAmpSupport(long property);

    // One extension-unit request on the open channel (60-byte payloads in practice).
    bool xuKsProperty(std::uint16_t selector, const platform::GUID &unit, std::uint8_t nodeId, void *buffer,
                      int length, std::uint32_t *bytesReturned, XuCtlMode code);

    // Sleep: save 14 controls and let the device go; wake: reopen it and write them back.
    bool suspend();
    bool resume();

private:
    struct SnapshotEntry {
        std::int32_t value = 0;
        bool autoMode = false;
        bool valid = false;
    };

    platform::HRESULT ksPowerLineRead(platform::LONG *value, platform::ULONG *caps);
    platform::HRESULT ksPowerLineWrite(platform::LONG value);

    platform::IBaseFilter *CameraFilter = nullptr;
    platform::IAMVideoProcAmp *m_pVideoProcAmp = nullptr;
    platform::IAMCameraControl *m_pCameraControl = nullptr;
    platform::IKsControl *m_pKsControl = nullptr;
    QString m_powerLineSource;
    bool m_comInitialized = false;
    bool m_suspended = false;
    QString m_deviceName;
    QString m_devicePath;
    std::array<SnapshotEntry, 14> m_snapshot{};

    mutable std::recursive_mutex m_mutex;
};
