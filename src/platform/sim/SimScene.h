#pragma once

#include <QImage>
#include <QSize>

namespace platform::sim {

// The picture of the simulated camera: a figure with a drawn face in front of a keyable green
// backdrop, swaying with time so that motion shows, and four corner marks of different colours
// (top left red, top right yellow, bottom left blue, bottom right magenta) so that rotation and
// mirroring can be read from pixels.
class SimScene {
public:
    static constexpr QRgb kBackdrop = 0xff00b140;
    static constexpr QRgb kTopLeft = 0xffe02020;
    static constexpr QRgb kTopRight = 0xfff0e020;
    static constexpr QRgb kBottomLeft = 0xff2040e0;
    static constexpr QRgb kBottomRight = 0xffe020e0;

    // The scene at `size` and time `ms` (ARGB32, opaque).
    QImage render(const QSize &size, qint64 ms);
    // The same scene over the whole of `target`, which may wrap memory of its own (a video frame's)
    // in any 32-bit RGB layout: it is written once, and nothing is allocated but the backdrop,
    // once per size and layout.
    void paint(QImage &target, qint64 ms);

    // Centre of a corner mark, so that tests can sample it.
    static QPoint markCentre(const QSize &size, Qt::Corner corner);

private:
    QImage m_backdrop;
};

} // namespace platform::sim
