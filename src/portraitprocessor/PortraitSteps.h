#pragma once

// Internal to the portrait processor: the pixel steps of its mask and filter stages, kept as free
// functions so that they can be checked one by one. Nothing outside src/portraitprocessor (and
// its tests) includes this header.

#include <array>
#include <opencv2/core.hpp>
#include <vector>

namespace portrait {

// Work images keep their memory from frame to frame, but one handed out as a result must not be
// rewritten while its receiver still holds it (the picture may be on its way to the screen or the
// virtual camera, or a caller compares two frames' masks): such a buffer is left to the receiver.
inline bool isShared(const cv::Mat &m) { return m.u && CV_XADD(&m.u->refcount, 0) > 1; }
inline void releaseIfShared(cv::Mat &m)
{
    if (isShared(m))
        m.release();
}

// One of two buffers that no receiver holds, so that a result can be handed on while the next
// one is made; when both are held, the first is left to its receiver and made anew.
inline cv::Mat &unheldOf(std::array<cv::Mat, 2> &pair)
{
    for (cv::Mat &m : pair)
        if (!isShared(m))
            return m;
    pair[0].release();
    return pair[0];
}

// Longest side of the copy the near-person filter and the clean-up analyse.
constexpr int kAnalysisSide = 256;

// The size a stage works at under the processing limits (0 = no limit on that side). A frame
// within the limits keeps its size; otherwise both sides shrink by the tighter factor, rounded
// and at least 1.
cv::Size limitedSize(const cv::Size &frame, int maxWidth, int maxHeight);

// Fast guided filter: pulls the mask's edges onto the edges of the grey guide. With subsampling
// s >= 2 the coefficients are computed at 1/s of the size and applied at full size.
// With `clamp` the result is clamped to 0..1 in the same pass (NaN becomes 1).
void refineMaskGuided(const cv::Mat &guide, const cv::Mat &mask, cv::Mat &out, int radius, float eps,
                      int subsampling, bool clamp = false);

// cv::resize with cv::INTER_AREA to a smaller size, the same pixels, spread over threads.
void shrinkArea(const cv::Mat &src, cv::Mat &dst, const cv::Size &size);

// Drops every figure but the largest whose area stays below `nearAreaRatio` of the picture, so
// that people far behind the user do not count as foreground.
cv::Mat filterNearOnly(const cv::Mat &mask, bool nearOnly, float nearAreaRatio);

// Fills holes inside the person and continues the person's box downwards, where classifiers tend
// to lose the body at the bottom edge of a webcam picture. The result has the analysis copy's
// detail, enlarged to the mask's size.
cv::Mat cleanupMask(const cv::Mat &mask);
// The same into `out`, whose buffer is kept when it has the mask's size (`out` must not be the
// mask).
void cleanupMask(const cv::Mat &mask, cv::Mat &out);

// The Gaussian kernel the feather uses on a work image of this size for the asked kernel.
int featherKernel(const cv::Size &work, int kernel);

// Softens the mask's edge, optionally on a copy shrunk by `downscale`, and clamps it to 0..1.
// The result shares a per-thread buffer that the next call on the same thread reuses.
cv::Mat featherMask(const cv::Mat &mask, int kernel, int downscale);
cv::UMat featherMaskGPU(const cv::UMat &mask, int kernel, int downscale);

// The regions the CPU composite blends: the box of every person in the mask (alpha above 0.05),
// widened by 30 pixels on each side and clipped to the frame. Empty when nobody is there.
std::vector<cv::Rect> personBoxes(const cv::Mat &mask, const cv::Size &frame);

// Rectangles that cover exactly the union of `boxes`, none overlapping another.
std::vector<cv::Rect> disjointCover(const std::vector<cv::Rect> &boxes);

// out = fg * a + bg * (1 - a) in 8-bit fixed point, a = the mask scaled to 0..256 (values outside
// 0..1 are clamped). `out` keeps its buffer when it already has fg's size and type, so a region of
// a larger image is written in place.
void blendU8Fast(const cv::Mat &fg, const cv::Mat &bg, const cv::Mat &mask32f, cv::Mat &out);

// Between parser runs the masks follow the face: the similarity transform that carries the
// anchor points of the last run onto the current ones (empty when none can be estimated), and a
// mask moved by it (nearest neighbour, zero where it uncovers the picture).
cv::Mat anchorTransform(const std::vector<cv::Point2f> &from, const std::vector<cv::Point2f> &to);
cv::Mat moveMask(const cv::Mat &mask, const cv::Mat &transform);
// The same into `moved`, whose buffer is kept when it has the mask's size and type.
void moveMask(const cv::Mat &mask, const cv::Mat &transform, cv::Mat &moved);

} // namespace portrait
