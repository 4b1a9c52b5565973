#pragma once

#include <opencv2/core.hpp>

namespace beauty {

// OpenCV's Gaussian of a view into a larger image (its border read from the image around it), and
// of any float image, is cv::sepFilter2D with cv::getGaussianKernel both ways. Kept here, the kernel
// is made once instead of for every stripe of every frame, and the blur is shared out in row
// stripes, which OpenCV's separable float filter does not do itself. (An 8-bit image that is no
// view takes OpenCV's fixed-point Gaussian instead, which this does not match.)
class GaussianKernel {
public:
    // The kernel of a square Gaussian of `size` and `sigma` (0: from the size, as OpenCV does).
    const cv::Mat &get(int size, double sigma);
    // dst = src blurred with the kernel last made by get(), at src's depth, in row stripes run in
    // parallel. dst is src's size and depth already (usually a view itself): each stripe writes
    // into its own rows of it.
    void blurView(const cv::Mat &src, cv::Mat &dst) const;
    // The same blur in one go, for a caller that already runs in stripes of its own.
    void blurRows(const cv::Mat &src, cv::Mat &dst) const;

private:
    cv::Mat m_kernel;
    int m_size = 0;
    double m_sigma = -1.0;
};

} // namespace beauty
