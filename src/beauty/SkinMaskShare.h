#pragma once

#include <opencv2/core.hpp>

namespace beauty {

// What several effects work out from the same skin mask within one frame: its bounding box and
// its distance transform over an area. The engine keeps one across frames (its buffers with it),
// forgets what it holds at the start of every frame, and hands it to the effects in the context,
// which ask it about that frame's own skin mask only. What it holds is therefore keyed on nothing
// but forget(): a parser reuses its mask buffers, so the mask's address alone could not tell one
// frame's mask from the next.
class SkinMaskShare {
public:
    void forget();
    // cv::boundingRect(skin).
    cv::Rect box(const cv::Mat &skin);
    // out (area's size) = skin(area) shrunk by `radius`, as shrinkMask; `area` lies in the frame.
    void shrink(const cv::Mat &skin, const cv::Rect &area, float radius, cv::Mat &out);

private:
    bool m_haveBox = false;
    cv::Rect m_box;
    bool m_haveDistance = false;
    cv::Rect m_distanceArea;
    cv::Mat m_distance;
};

} // namespace beauty
