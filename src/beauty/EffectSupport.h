#pragma once

#include "beauty/BeautyTypes.h"

#include <QElapsedTimer>
#include <functional>
#include <opencv2/core.hpp>

// Small pieces the CPU effects share: clamping, the working rectangle around a region, landmark
// scaling to the frame being processed, and the once-a-second gate of the diagnostic lines.
namespace beauty {

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int makeOdd(int v) { return v | 1; }

// Clamps the strengths to 0..1 and the colours to 0..255.
EffectParams clampedParams(const EffectParams &p);

// A mask the effects may read: present, one 8-bit channel and exactly the frame's size. Anything
// else is treated as missing rather than misread at the wrong scale.
bool isUsableMask(const cv::Mat &mask, const cv::Size &frame);

// `box` grown by `margin` on every side: the origin is clipped at 0 and the size at the frame's
// far edge. The result can be empty when the box lies outside the frame.
cv::Rect growClipped(const cv::Rect &box, int margin, const cv::Size &frame);

// Landmark pixel coordinates refer to ctx.frameSize; this maps them onto the frame at hand.
struct LandmarkScale {
    LandmarkScale(const cv::Size &landmarkFrame, const cv::Size &frame);
    float sx = 1.0f;
    float sy = 1.0f;
    cv::Point2f map(const FaceLandmark &lm) const { return {lm.px * sx, lm.py * sy}; }
    // Rounded to the nearest pixel (adding 0.5 and truncating).
    cv::Point mapRounded(const FaceLandmark &lm) const
    {
        return {int(lm.px * sx + 0.5f), int(lm.py * sy + 0.5f)};
    }
};

// out (8-bit, the mask's size) = 255 where `mask` is non-zero and its nearest zero pixel lies more
// than `radius` away, else 0: the mask eroded by a disc, at a cost that does not grow with the
// radius. Beyond the view's edge counts as mask, as with an erosion's default border, so a caller
// that wants the view's edge to erode passes a view one pixel larger than the mask's box.
// `distance` is scratch kept by the caller.
void shrinkMask(const cv::Mat &mask, float radius, cv::Mat &out, cv::Mat &distance);

// out (distance's size) = 255 where `distance` exceeds `radius`, 0 elsewhere.
void thresholdDistance(const cv::Mat &distance, float radius, cv::Mat &out);

// The skin mask's box and shrunk mask through the context's share when there is one and `skin` is
// the context's own skin mask, worked out here otherwise.
cv::Rect skinBoxOf(const EffectContext &ctx, const cv::Mat &skin);
void shrinkSkin(const EffectContext &ctx, const cv::Mat &skin, const cv::Rect &area, float radius, cv::Mat &out,
                cv::Mat &distance);

// out = a copy of `in`, written into `buffer` when nobody but the effect holds that buffer any
// more (the previous result has been let go), otherwise into a fresh one. Keeps steady-state
// frames from allocating a whole frame per effect without ever overwriting a result in use.
void copyIntoReusable(const cv::Mat &in, cv::Mat &buffer, cv::Mat &out);

// The first of `n` buffers that nobody but its owner holds (an empty one counts), so it can be
// written without changing a frame handed out earlier; null when every one is still held.
cv::Mat *unheldBuffer(cv::Mat *buffers, size_t n);

// Makes `out` the frame an effect writes its result into, equal to `in` to start with: `in`
// itself when the engine hands out its working frame to be changed in place (ctx.inPlace), a copy
// of it (as copyIntoReusable) otherwise. An effect that calls this writes `out` only after its last
// read of `in`, or reads `in` at no pixel it has already written.
void prepareOutput(const EffectContext &ctx, const cv::Mat &in, cv::Mat &buffer, cv::Mat &out);

// dst (of `size`) = src moved by (dx, dy) with bilinear interpolation, 0 where it has no source:
// what cv::warpAffine gives for that translation. A move by whole pixels is a plain copy, which
// spares the warp's work and its per-call buffers when the face holds still.
void translateMask(const cv::Mat &src, cv::Mat &dst, const cv::Size &size, float dx, float dy);

// The box around a filled ellipse's pixels, as cv::ellipse draws it with these axes at any angle.
cv::Rect ellipseBox(const cv::Point &centre, const cv::Size &axes);

// Calls body(firstRow, endRow) over stripes that together cover rows 0..rows-1, in parallel on
// OpenCV's worker threads: one stripe per thread, none shorter than minRows, and a single call
// when OpenCV runs on one thread. The body must treat every row on its own; neighbourhood
// filters qualify when they work on views that read the rows above and below from the image
// around them (OpenCV's non-isolated borders), which makes every stripe's pixels those of one
// whole pass.
void forRowStripes(int rows, int minRows, const std::function<void(int, int)> &body);

// Process-wide gate for diagnostic lines: true at most once a second.
class OncePerSecond {
public:
    bool due();

private:
    QElapsedTimer m_timer;
    int m_generation = 0;
};

// Opens every diagnostic gate again, so that a test case sees the first line of its own frames
// whatever ran before it in the same process.
void reopenDiagnosticGatesForTesting();

qint64 elapsedMs(const QElapsedTimer &timer);

} // namespace beauty
