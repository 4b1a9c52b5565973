#pragma once

#include <opencv2/core.hpp>

namespace beauty {

// Self-guided fast guided filter on a one-channel float image: an edge-keeping blur whose
// coefficients are estimated on a copy shrunk by `subsample` and brought back to full size.
// Anything but CV_32FC1 input is copied through unchanged.
void fastGuidedFilter(const cv::Mat &src, cv::Mat &dst, int radius, float eps, int subsample);

// Intermediate planes of the filter. A caller that filters images of one size every frame keeps
// its own, so that two callers with different sizes do not make each other reallocate.
struct GuidedFilterWorkspace {
    cv::Mat small, meanI, corrI, sq, a, b, meanA, meanB, fullA, fullB;
};
void fastGuidedFilter(const cv::Mat &src, cv::Mat &dst, int radius, float eps, int subsample,
                      GuidedFilterWorkspace &workspace);

} // namespace beauty
