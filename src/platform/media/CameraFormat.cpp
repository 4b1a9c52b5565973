/*
 * Compares two camera formats and prints one for debug output.
 */
#include "platform/media/CameraFormat.h"

namespace platform {

bool CameraFormat::operator==(const CameraFormat &other) const
{
    // Rates compare exactly, so 29.97 and 30 make different formats.
    return resolution == other.resolution && pixelFormat == other.pixelFormat && minFps == other.minFps
        && maxFps == other.maxFps;
}

QDebug operator<<(QDebug debug, const CameraFormat &format)
{
    // Restores the caller's spacing, which nospace() below changes.
    QDebugStateSaver saver(debug);
    debug.nospace() << "CameraFormat(" << format.resolution.width() << "x" << format.resolution.height()
                    << " pf=" << format.pixelFormat << " fps=[" << format.minFps << "," << format.maxFps << "])";
    return debug;
}

} // namespace platform
