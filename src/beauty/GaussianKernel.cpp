#include "beauty/GaussianKernel.h"

#include "beauty/EffectSupport.h"

#include <opencv2/imgproc.hpp>

namespace beauty {

const cv::Mat &GaussianKernel::get(int size, double sigma)
{
    if (m_kernel.empty() || size != m_size || sigma != m_sigma) {
        m_kernel = cv::getGaussianKernel(size, sigma, CV_32F);
        m_size = size;
        m_sigma = sigma;
    }
    return m_kernel;
}

void GaussianKernel::blurView(const cv::Mat &src, cv::Mat &dst) const
{
    // Each stripe is a view too, reading its border rows from src's rows around it, so the
    // stripes together come out as one blur of the whole view.
    forRowStripes(src.rows, 32, [&](int y0, int y1) {
        cv::Mat part = dst.rowRange(y0, y1);
        blurRows(src.rowRange(y0, y1), part);
    });
}

void GaussianKernel::blurRows(const cv::Mat &src, cv::Mat &dst) const
{
    cv::sepFilter2D(src, dst, src.depth(), m_kernel, m_kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
}

} // namespace beauty
