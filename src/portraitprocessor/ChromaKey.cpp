/*
 * Builds a soft person mask by keying one hue out of a BGR frame, then mixes the key colour's
 * channel towards the other two along the mask's soft edge. The mask step works from keyHue, the
 * spill step from keyColor, so the two fields must change together. The scratch matrices are
 * overwritten on each mask call, while the returned mask has its own storage.
 */
#include "portraitprocessor/ChromaKey.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

// Indexed directly by the preset number, so the order must match PresetColor.
const QColor kPresetColors[] = {
    QColor(0, 255, 0),   // Green
    QColor(0, 0, 255),   // Blue
    QColor(255, 0, 0),   // Red
    QColor(255, 255, 0), // Yellow
    QColor(255, 0, 255), // Magenta
    QColor(0, 120, 0),   // DarkGreen
};

} // namespace

ChromaKey::ChromaKey()
{
    keyHue = hueOf(keyColor);
}

int ChromaKey::hueOf(const QColor &color)
{
    const int hue = color.hsvHue();
    // Qt hues run 0..359 and OpenCV's 8-bit hues 0..179, hence the halving: pure green, 120,
    // becomes 60.
    return hue < 0 ? 0 : hue / 2; // achromatic colours have no hue
}

int ChromaKey::setPresetColor(int presetIndex)
{
    preset = presetIndex;
    if (presetIndex >= 0 && presetIndex < int(std::size(kPresetColors)))
        keyColor = kPresetColors[presetIndex];
    // Recomputed even for an unknown preset, which brings the hue back in step if keyColor was
    // assigned directly.
    keyHue = hueOf(keyColor);
    return keyHue;
}

int ChromaKey::setFeatherRadius(int radius)
{
    radius = std::clamp(radius, 0, 15);
    // Rounding up cannot pass the limit, since 15 is odd: 14 becomes 15.
    if (radius > 0 && (radius & 1) == 0)
        ++radius;
    featherRadius = radius;
    return featherRadius;
}

cv::Mat ChromaKey::computeMask(const cv::Mat &frame)
{
    if (frame.empty())
        return cv::Mat();

    cv::cvtColor(frame, m_hsv, cv::COLOR_BGR2HSV);

    const int h = keyHue;
    const int t = hueTolerance;
    const auto keyRange = [&](int lo, int hi, cv::Mat &out) {
        cv::inRange(m_hsv, cv::Scalar(lo, satMin, valMin), cv::Scalar(hi, 255, 255), out);
    };
    // Hue is circular. Hue 60 with tolerance 40 is the single range 20..100; hue 0 needs 0..40 and
    // 140..180; hue 150 needs 110..180 and 0..10. A tolerance of at most 90 means only one end can
    // wrap.
    if (h - t >= 0 && h + t <= 180) {
        keyRange(h - t, h + t, m_keyed);
    } else if (h < t) { // the range wraps below 0
        keyRange(0, h + t, m_keyed);
        keyRange(h - t + 180, 180, m_keyedExtra);
        cv::bitwise_or(m_keyed, m_keyedExtra, m_keyed);
    } else { // the range wraps above 180
        keyRange(h - t, 180, m_keyed);
        keyRange(0, h + t - 180, m_keyedExtra);
        cv::bitwise_or(m_keyed, m_keyedExtra, m_keyed);
    }

    // inRange marks the key colour with 255, so inverting makes the person 255, scaled to 1 below.
    cv::bitwise_not(m_keyed, m_keyed);
    cv::Mat mask;
    m_keyed.convertTo(mask, CV_32F, 1.0 / 255.0);
    if (featherRadius > 0) {
        const int k = 2 * featherRadius + 1;
        cv::GaussianBlur(mask, mask, cv::Size(k, k), 0, 0);
    }
    cv::max(mask, 0.0, mask);
    cv::min(mask, 1.0, mask);
    return mask;
}

cv::Mat ChromaKey::composite(const cv::Mat &picture, const cv::Mat &mask) const
{
    if (picture.empty() || mask.empty() || spill <= 0.001f)
        return picture;
    // A mask made for another picture would be read out of bounds.
    if (mask.type() != CV_32FC1 || mask.rows < picture.rows || mask.cols < picture.cols
        || picture.type() != CV_8UC3)
        return picture;

    cv::Mat out = picture.clone();

    int channel; // BGR index of the channel the key colour spills into
    // Ties fall through: yellow selects green, magenta selects blue.
    if (keyColor.red() > keyColor.green() && keyColor.red() > keyColor.blue())
        channel = 2;
    else if (keyColor.green() > keyColor.blue())
        channel = 1;
    else
        channel = 0;
    const int other1 = channel == 0 ? 1 : 0;
    const int other2 = channel == 2 ? 1 : 2;
    const float strength = spill;

    for (int y = 0; y < out.rows; ++y) {
        const float *a = mask.ptr<float>(y);
        uchar *p = out.ptr<uchar>(y);
        for (int x = 0; x < out.cols; ++x, p += 3) {
            const float alpha = a[x];
            // Only the edge band carries spill; solid person and solid key stay as they are.
            if (alpha < 0.05f || alpha > 0.95f)
                continue;
            // The weight peaks at alpha 0.5. With spill 0.5 it is 0.5 there, so a channel of 200
            // beside two of 100 drops to 150.
            const float w = (1.0f - 2.0f * std::fabs(alpha - 0.5f)) * strength;
            const float mixed = float(p[other1] + p[other2]) * 0.5f * w + (1.0f - w) * float(p[channel]);
            const int v = int(mixed); // truncation toward zero
            p[channel] = uchar(std::clamp(v, 0, 255));
        }
    }
    return out;
}
