#include "beauty/SkinMaskShare.h"

#include "beauty/EffectSupport.h"

#include <opencv2/imgproc.hpp>

namespace beauty {

void SkinMaskShare::forget()
{
    m_haveBox = false;
    m_haveDistance = false;
}

cv::Rect SkinMaskShare::box(const cv::Mat &skin)
{
    if (!m_haveBox) {
        m_box = cv::boundingRect(skin);
        m_haveBox = true;
    }
    return m_box;
}

void SkinMaskShare::shrink(const cv::Mat &skin, const cv::Rect &area, float radius, cv::Mat &out)
{
    out.create(area.size(), CV_8U);
    if (area.empty())
        return;
    // The distance of a view depends on the view's pixels alone (beyond its edge counts as
    // mask), so the same area gives the same distances whatever radius is asked for.
    if (!m_haveDistance || m_distanceArea != area) {
        cv::distanceTransform(skin(area), m_distance, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
        m_haveDistance = true;
        m_distanceArea = area;
    }
    thresholdDistance(m_distance, radius, out);
}

} // namespace beauty
