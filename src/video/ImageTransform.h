#pragma once

#include <QImage>

// Mirrors the picture first and turns it clockwise by `rotation` degrees afterwards: the order in
// which the frame worker and the photo apply the view's flags. A null picture stays null.
QImage mirroredAndRotated(const QImage &image, bool mirrorH, bool mirrorV, int rotation);
