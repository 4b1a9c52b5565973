#pragma once

#include <opencv2/core.hpp>
#include <utility>
#include <vector>

// Drawing helpers of the face-colour effects: smooth closed outlines from a few landmarks and
// a chroma-only tint that keeps the skin's own lightness and texture.
namespace beauty {

// Closed Catmull-Rom curve through `points`, `samplesPerEdge` points per edge, starting at each
// input point. Fewer than 4 points or fewer than 2 samples give the input back.
std::vector<cv::Point> catmullRomClosed(const std::vector<cv::Point> &points, int samplesPerEdge);

// OpenCV's 8-bit Lab of one BGR pixel.
cv::Vec3b labOfPixel(const cv::Vec3b &bgr);

// a and b (128 neutral) of an RGB colour in OpenCV's 8-bit Lab.
std::pair<uchar, uchar> colorToLabAB(int red, int green, int blue);

// Moves a and b of `dst` inside `rect` towards (targetA, targetB) by mask / 255 * strength,
// lightness untouched. Pixels where the mask is 0 are left exactly as they were.
void applyLabTint(cv::Mat &dst, const cv::Mat &mask, const cv::Rect &rect, uchar targetA, uchar targetB,
                  float strength);

// Scratch planes of one tint; a caller tinting the same region size every frame keeps its own.
struct LabTintWorkspace {
    cv::Mat lab, bgr;
};
void applyLabTint(cv::Mat &dst, const cv::Mat &mask, const cv::Rect &rect, uchar targetA, uchar targetB,
                  float strength, LabTintWorkspace &workspace);

} // namespace beauty
