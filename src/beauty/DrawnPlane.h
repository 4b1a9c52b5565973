#pragma once

#include <opencv2/core.hpp>

namespace beauty {

// A frame-sized 8-bit plane that is 0 except where an effect marked it as drawn on: making it
// all 0 again for the next frame clears only that part instead of the whole frame.
class DrawnPlane {
public:
    // The plane of `size`, all 0.
    cv::Mat &clear(const cv::Size &size);
    // Marks `r` (clipped to the plane) as possibly written.
    void drawnIn(const cv::Rect &r);
    // Everything marked since the plane was last cleared: no pixel outside it is non-zero.
    cv::Rect drawn() const { return m_drawn; }
    // The plane's non-zero pixels, counted inside what was drawn only.
    int countNonZero() const;
    cv::Mat &plane() { return m_plane; }

private:
    cv::Mat m_plane;
    cv::Rect m_drawn;
};

} // namespace beauty
