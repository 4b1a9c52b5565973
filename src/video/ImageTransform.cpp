/*
 * Reorients a picture by value, skipping whichever step its arguments don't ask for.
 */
#include "video/ImageTransform.h"

#include <QTransform>

QImage mirroredAndRotated(const QImage &image, bool mirrorH, bool mirrorV, int rotation)
{
    if (image.isNull())
        return image;
    QImage result = (mirrorH || mirrorV) ? image.mirrored(mirrorH, mirrorV) : image;
    // Turning by 90 makes a 640x480 picture 480x640.
    if (rotation != 0)
        result = result.transformed(QTransform().rotate(rotation), Qt::SmoothTransformation);
    return result;
}
