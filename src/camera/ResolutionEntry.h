#pragma once

#include <QSize>

// One capture size of the open camera with the widest frame-rate span any of its formats offers.
struct ResolutionEntry {
    QSize resolution;
    double minFps = 0.0;
    double maxFps = 0.0;
};

// Sizes by width, then by height.
inline bool resolutionLess(const QSize &a, const QSize &b)
{
    return a.width() != b.width() ? a.width() < b.width() : a.height() < b.height();
}
