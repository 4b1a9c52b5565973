#pragma once

#include <QDebug>
#include <QSize>

namespace platform {

// One capture format a camera offers: the media stack's format reduced to what format choice
// reads. The pixel format is numbered as QVideoFrameFormat::PixelFormat (NV12 is 18).
struct CameraFormat {
    QSize resolution;
    int pixelFormat = 0;
    float minFps = 0.0f;
    float maxFps = 0.0f;

    bool isNull() const { return resolution.isEmpty() && pixelFormat == 0 && minFps == 0.0f && maxFps == 0.0f; }
    bool operator==(const CameraFormat &other) const;
    bool operator!=(const CameraFormat &other) const { return !(*this == other); }
};

QDebug operator<<(QDebug debug, const CameraFormat &format);

} // namespace platform
