#pragma once

#include "mainwindow/UvcXuParam.h"

#include <QList>
#include <QtGlobal>
#include <array>
#include <string>

namespace detail {

// Member-wise storage of one scene; `SceneData` adds the self-safe move on top so the copy and
// move operations themselves stay compiler-generated and cannot miss a field.
struct SceneDataFields {
    struct PtzPosition {
        qint16 pan = 0;
        qint16 tilt = 0;
    };
    struct FrameGeometry {
        qint16 x = 0;
        qint16 y = 0;
        quint16 width = 1280;
        quint16 height = 840;
    };
    struct FrameSize {
        quint16 width = 1280;
        quint16 height = 840;
    };
    struct Rgb {
        int r = 0;
        int g = 0;
        int b = 0;
    };

    bool valid = false;
    bool devicePreview = false;
    bool recordWithAudio = true;
    bool widgetFullscreen = false;
    bool hMirror = false;
    bool vMirror = false;
    qint16 rotateAngle = 0;
    // Position 0 is the default position, 1 to 3 the numbered ones.
    std::array<PtzPosition, 4> ptzPositions{};
    std::array<qint16, 4> ptzZoom{};
    qint16 curPosIndex = 0;
    FrameGeometry beforeFullscreen;
    quint16 devicePid = 0x0102;
    quint16 deviceVid = 0x1d6b;
    FrameSize beforeClosePreview;
    std::string name;
    std::string deviceFriendlyName = "Kestrova Live Camera";
    // Stored and compared only, never decoded.
    std::string devicePath = "%5C%5C%3F%5Cusb%23vid_1d6b%26pid_0102%26mi_00%236%264f61bc5%260%260000"
                             "%23%7B65e8773d-8f56-11d0-a3b9-00a0c9223196%7D%5Cglobal";
    std::string deviceResolution = "1920*1080 30FPS";
    QList<UvcXuParam> uvcXuData;
    // Never saved: an untrusted probe result must never be written to the camera.
    bool probeOk = true;

    bool lowLatencyMode = true;
    bool filterPresetEnabled = false;
    int filterPresetIndex = 0;
    int filterPresetIntensity = 50;
    bool filterLutEnabled = false;
    std::string filterLutPath;
    int filterLutIntensity = 50;
    bool beautyEnabled = false;
    int beautySmooth = 0;
    int beautyWhitening = 0;
    int beautySharpen = 0;
    int beautySlimFace = 0;
    int beautyBigEye = 0;
    int lipstickStrength = 0;
    Rgb lipstickColor{200, 80, 95};
    int blusherStrength = 0;
    Rgb blusherColor{235, 130, 125};
    bool greenEnabled = false;
    int greenPresetIndex = 0;
    int greenTolerance = 0;
    int greenSpill = 0;
    int greenFeather = 0;
    std::string greenBackgroundPath;
    bool blurEnabled = false;
    int blurIntensity = 25;
    bool replaceEnabled = false;
    std::string replaceBackgroundPath;
};

} // namespace detail

// One scene slot: camera identity, preview state and geometry, PTZ positions, camera controls and
// effect settings. Also the shape of a capability probe result.
struct SceneData : detail::SceneDataFields {
    SceneData() = default;
    SceneData(const SceneData &) = default;
    SceneData &operator=(const SceneData &) = default;
    // Moving takes the strings and the control list over and leaves them empty in the source.
    SceneData(SceneData &&other) noexcept;
    SceneData &operator=(SceneData &&other) noexcept;
    ~SceneData() = default;

private:
    void clearMovedFrom();
};
