#include "beauty/GaussianKernel.h"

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
    cv::sepFilter2D(src, dst, src.depth(), m_kernel, m_kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
}

} // namespace beauty
