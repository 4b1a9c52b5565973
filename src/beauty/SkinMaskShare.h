#pragma once

#include <opencv2/core.hpp>

namespace beauty {

// What several effects work out from the same skin mask within one frame: its bounding box and
// its distance transform over an area. The engine keeps one across frames (its buffers with it),
// forgets what it holds at the start of every frame, and hands it to the effects in the context.
class SkinMaskShare {
public:
    void forget();
    // cv::boundingRect(skin).
    cv::Rect box(const cv::Mat &skin);
    // out (area's size) = skin(area) shrunk by `radius`, as shrinkMask; `area` lies in the frame.
    void shrink(const cv::Mat &skin, const cv::Rect &area, float radius, cv::Mat &out);

private:
    const uchar *m_boxOf = nullptr;
    cv::Rect m_box;
    const uchar *m_distanceOf = nullptr;
    cv::Rect m_distanceArea;
    cv::Mat m_distance;
};

} // namespace beauty
