/*
 * Keeps a frame-sized mask cheap to reuse: a clear wipes only the rectangle reported since the
 * previous one, so every write to the plane must be reported or its pixels survive into the next
 * frame.
 */
#include "beauty/DrawnPlane.h"

namespace beauty {

cv::Mat &DrawnPlane::clear(const cv::Size &size)
{
    if (m_plane.size() != size || m_plane.type() != CV_8UC1) {
        m_plane.create(size, CV_8UC1);
        m_plane.setTo(0);
    } else if (!m_drawn.empty()) {
        m_plane(m_drawn).setTo(0);
    }
    m_drawn = cv::Rect();
    return m_plane;
}

void DrawnPlane::drawnIn(const cv::Rect &r)
{
    const cv::Rect clipped = r & cv::Rect(0, 0, m_plane.cols, m_plane.rows);
    if (!clipped.empty())
        m_drawn = m_drawn.empty() ? clipped : (m_drawn | clipped);
}

int DrawnPlane::countNonZero() const
{
    return m_drawn.empty() ? 0 : cv::countNonZero(m_plane(m_drawn));
}

} // namespace beauty
