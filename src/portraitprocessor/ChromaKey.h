#pragma once

#include <QColor>
#include <opencv2/core.hpp>

// Green-screen keying: a soft person mask from one key colour in HSV space, and removal of the
// key colour's spill from the edge zone of the composited picture.
//
// Not synchronised: the owner calls it, setters included, from the frame worker thread only.
class ChromaKey {
public:
    // In the order of the effects panel's buttons.
    enum PresetColor { Green = 0, Blue = 1, Red = 2, Yellow = 3, Magenta = 4, DarkGreen = 5 };

    ChromaKey();

    // 0..5 choose a key colour; any other value is remembered but keeps the current colour.
    // Returns the key hue on OpenCV's 0..180 scale.
    int setPresetColor(int preset);
    // Clamped to 0..15 and made odd when positive (the feather kernel is 2r + 1 wide).
    int setFeatherRadius(int radius);

    // CV_32FC1 mask of the frame's size, 1 for the person and 0 for the key colour; empty for an
    // empty frame.
    cv::Mat computeMask(const cv::Mat &frame);
    // Returns the picture itself (no copy) when there is nothing to suppress.
    cv::Mat composite(const cv::Mat &picture, const cv::Mat &mask) const;

    int preset = Green;
    QColor keyColor = QColor(0, 255, 0);
    int keyHue = 60;
    int hueTolerance = 40; // the owner keeps it in 1..90
    int satMin = 50;
    int valMin = 50;
    float spill = 0.5f; // the owner keeps it in 0..1
    int featherRadius = 3;

private:
    static int hueOf(const QColor &color);

    // Reused between frames so that keying allocates nothing in the steady state.
    cv::Mat m_hsv;
    cv::Mat m_keyed;
    cv::Mat m_keyedExtra;
};
