#pragma once

#include <opencv2/core.hpp>

namespace beauty {

// Self-guided fast guided filter on a one-channel float image: an edge-keeping blur whose
// coefficients are estimated on a copy shrunk by `subsample` and brought back to full size.
// Anything but CV_32FC1 input is copied through unchanged.
void fastGuidedFilter(const cv::Mat &src, cv::Mat &dst, int radius, float eps, int subsample);

} // namespace beauty
