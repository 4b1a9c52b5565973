/*
 * Tints lips and cheeks on the CPU from face landmarks, or hands the same colours and strengths to
 * the backend. The standalone flag picks the path: process() works only while it is set, and
 * applyToBackend() then sends zero strengths. On the CPU path each part draws an 8-bit mask,
 * softens it with a blur and lets applyLabTint() change the output image in place, lips before
 * cheeks. Masks and scratch planes stay in a cache between frames, made on first use and dropped
 * when the mode changes.
 */
#include "beauty/MakeupEffect.h"

#include "beauty/BeautyBackend.h"
#include "beauty/EffectSupport.h"
#include "beauty/MakeupHelpers.h"
#include "beauty/DrawnPlane.h"

#include <QDebug>
#include <QElapsedTimer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace beauty {

// Whatever is drawn or blurred into the two masks is reported through drawnIn(), so new drawing
// code has to report its area as well.
struct MakeupEffect::Cache {
    DrawnPlane lipMask;
    DrawnPlane blusherMask;
    cv::Mat output; // the frame handed back, reused once the caller lets go of it
    cv::Mat lipScratch;
    cv::Mat mouthOpening;
    cv::Mat blusherScratch;
    // One workspace per part: the lip and cheek boxes differ in size, and sharing one would
    // reallocate its planes on every frame.
    LabTintWorkspace lipTint;
    LabTintWorkspace blusherTint;
};

namespace {

// Both rings run in order around their contour, because the closed spline joins neighbours and
// then the last point to the first.
const int kOuterLip[20] = {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185};
const int kInnerLip[20] = {78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 415, 310, 311, 312, 13, 82, 81, 80, 191};
// One more than the highest index each part reads: 415 for the lips, 454 for the cheeks.
constexpr int kLipLandmarks = 416;
constexpr int kBlusherLandmarks = 455;

const cv::Mat &lipErosionElement()
{
    static const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    return element;
}

const cv::Mat &mouthOpeningElement()
{
    static const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    return element;
}

} // namespace

MakeupEffect::MakeupEffect() = default;
MakeupEffect::~MakeupEffect() = default;

void MakeupEffect::setParams(const EffectParams &params) { m_params = clampedParams(params); }

// Either strength alone is enough; at 0.001 or below a part counts as off.
bool MakeupEffect::isActive() const { return m_params.strength > 0.001f || m_params.strength2 > 0.001f; }

void MakeupEffect::applyToBackend(BeautyBackend &backend)
{
    // Zeros replace any strengths sent while the effect was still running on the backend.
    if (m_standalone) {
        backend.setLipStrength(0.0f);
        backend.setBlusherStrength(0.0f);
        return;
    }
    backend.setLipColor(m_params.lipColor.r, m_params.lipColor.g, m_params.lipColor.b);
    backend.setLipStrength(m_params.strength);
    backend.setBlusherColor(m_params.blusherColor.r, m_params.blusherColor.g, m_params.blusherColor.b);
    backend.setBlusherStrength(m_params.strength2);
}

void MakeupEffect::onStandaloneChanged(bool) { m_cache.reset(); }

// Setting the same mode again returns early and so keeps the cache.
void MakeupEffect::setStandalone(bool standalone)
{
    if (standalone == m_standalone)
        return;
    m_standalone = standalone;
    onStandaloneChanged(standalone);
}

// With leftX 200, rightX 440, noseX 290 and shortAxis 30, yaw is (320 - 290) * 2 / 240 = 0.25, the
// shrink factor 0.875 and the left axis int(26.25) = 26, while the right one stays 30.
MakeupEffect::Pose MakeupEffect::cheekPose(cv::Point2f eyeA, cv::Point2f eyeB, float leftX, float rightX, float noseX,
                                            int shortAxis)
{
    Pose pose;
    const float dx = eyeB.x - eyeA.x, dy = eyeB.y - eyeA.y;
    // Eyes less than a pixel apart on both axes give no usable direction, so roll is 0. The factor
    // turns radians into the degrees cv::ellipse expects.
    pose.rollDeg = (std::fabs(dx) < 1.0f && std::fabs(dy) < 1.0f) ? 0.0f : std::atan2(dy, dx) * 57.29578f;
    const float F = std::fabs(rightX - leftX);
    // 0 with the nose midway between the face edges, 1 with it at leftX, -1 at rightX. A face
    // under one pixel wide would make the division meaningless.
    pose.yaw = F < 1.0f ? 0.0f : std::clamp(((rightX + leftX) * 0.5f - noseX) * 2.0f / F, -1.0f, 1.0f);
    // The cheek on the side the face turns away from is seen at a slant: draw it narrower.
    const float shrink = 1.0f - std::min(0.5f * std::fabs(pose.yaw), 0.5f);
    const int narrowed = std::max(5, int(shortAxis * shrink));
    // Turns of up to 0.05 either way leave both cheeks equal, so landmark jitter on a frontal face
    // does not make them change size.
    pose.leftAxis = pose.yaw > 0.05f ? narrowed : shortAxis;
    pose.rightAxis = pose.yaw < -0.05f ? narrowed : shortAxis;
    return pose;
}

// Returns false before touching `out` when there is nothing to do. With landmarks present but too
// few for either part it still succeeds, and `out` stays as prepareOutput() left it.
bool MakeupEffect::process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out)
{
    if (!m_standalone || !isActive() || in.empty() || in.type() != CV_8UC3 || ctx.landmarks.isEmpty())
        return false;
    const bool lipOn = m_params.strength > 0.001f;
    const bool blushOn = m_params.strength2 > 0.001f;
    if (!lipOn && !blushOn)
        return false;
    if (!m_cache)
        m_cache = std::make_unique<Cache>();
    Cache &c = *m_cache;
    QElapsedTimer cost;
    cost.start();
    // Has to come before the tints, which edit `out` in place.
    prepareOutput(ctx, in, c.output, out);

    const int W = in.cols, Hf = in.rows;
    // Blur scale by image height: 3 for anything below 1440 rows, larger above.
    const int J = makeOdd(std::max(3, int(2.0f * std::max(1.0f, float(Hf) / 720.0f))));
    // Landmark pixels belong to ctx.frameSize, which may differ from the size of `in`: found at
    // 1280 wide and drawn at 640, px 500 becomes 250. Without a frame size they are used as they
    // are.
    const bool scaled = ctx.frameSize.width >= 1 && ctx.frameSize.height >= 1;
    const float sx = scaled ? float(W) / float(ctx.frameSize.width) : 1.0f;
    const float sy = scaled ? float(Hf) / float(ctx.frameSize.height) : 1.0f;
    auto mapped = [&](int i) {
        const FaceLandmark &lm = ctx.landmarks[i];
        return cv::Point2f(sx * float(lm.px), sy * float(lm.py));
    };
    auto mappedInt = [&](int i) {
        const cv::Point2f p = mapped(i);
        return cv::Point(int(p.x), int(p.y));
    };
    const int count = int(ctx.landmarks.size());

    if (lipOn) {
        cv::Mat &lipMask = c.lipMask.clear(in.size());
        if (count >= kLipLandmarks) {
            std::vector<cv::Point> outer(20), inner(20);
            int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
            for (int k = 0; k < 20; ++k) {
                outer[k] = mappedInt(kOuterLip[k]);
                inner[k] = mappedInt(kInnerLip[k]);
                minX = std::min(minX, outer[k].x);
                maxX = std::max(maxX, outer[k].x);
                minY = std::min(minY, outer[k].y);
                maxY = std::max(maxY, outer[k].y);
            }
            // Four steps per segment turn the 20 points into 80 vertices, which rounds off the
            // corners of the polygon.
            const std::vector<cv::Point> outerCurve = catmullRomClosed(outer, 4);
            const std::vector<cv::Point> innerCurve = catmullRomClosed(inner, 4);
            cv::fillPoly(lipMask, std::vector<std::vector<cv::Point>>{outerCurve}, cv::Scalar(255), cv::LINE_8);
            // Cuts the mouth out of the filled outer shape, so it must come second.
            cv::fillPoly(lipMask, std::vector<std::vector<cv::Point>>{innerCurve}, cv::Scalar(0), cv::LINE_8);
            // The spline can swing slightly outside its control points, so the curve's own box is
            // reported rather than minX to maxY.
            c.lipMask.drawnIn(cv::boundingRect(outerCurve));
            // With J = 3 the margin is 30 pixels, well over the dozen or so the blur below
            // reaches, so the mask fades out inside the rectangle.
            const int pad = std::max(24, 10 * J);
            const int x0 = std::max(0, minX - pad), y0 = std::max(0, minY - pad);
            const int w = std::min({maxX - minX + 2 * pad, W, W - x0});
            const int h = std::min({maxY - minY + 2 * pad, Hf, Hf - y0});
            // Lips lying outside the image leave no width or height, and a view of the mask could
            // not be made.
            if (w >= 1 && h >= 1) {
                const cv::Rect r(x0, y0, w, h);
                c.lipMask.drawnIn(r);
                cv::Mat region = lipMask(r);
                // Takes about two pixels off the ring first, to offset part of the blur's outward
                // spread.
                cv::erode(region, c.lipScratch, lipErosionElement(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                          cv::morphologyDefaultBorderValue());
                const int k = makeOdd(std::max(21, 8 * J));
                cv::GaussianBlur(c.lipScratch, region, cv::Size(k, k), 0, 0, cv::BORDER_DEFAULT);
                // The blur spreads the ring back over the mouth opening and would tint the teeth:
                // inside the inner contour the weight goes back to 0, leaving a pixel along the
                // contour so that the lip's inner edge keeps its colour.
                c.mouthOpening.create(r.size(), CV_8UC1);
                // create() keeps the old pixels when the size is unchanged, so the previous
                // frame's opening has to be wiped.
                c.mouthOpening.setTo(0);
                // The curve is in image coordinates and this plane starts at r: with r at (300,
                // 400), vertex (350, 430) is drawn at (50, 30).
                cv::fillPoly(c.mouthOpening, std::vector<std::vector<cv::Point>>{innerCurve}, cv::Scalar(255),
                             cv::LINE_8, 0, -r.tl());
                cv::erode(c.mouthOpening, c.mouthOpening, mouthOpeningElement());
                region.setTo(0, c.mouthOpening);
                const auto ab = colorToLabAB(m_params.lipColor.r, m_params.lipColor.g, m_params.lipColor.b);
                applyLabTint(out, lipMask, r, ab.first, ab.second, m_params.strength, c.lipTint);
            }
        }
    }

    if (blushOn && count >= kBlusherLandmarks) {
        cv::Mat &blusherMask = c.blusherMask.clear(in.size());
        const float xL = mapped(234).x, xR = mapped(454).x;
        const float F = std::fabs(xR - xL);
        // The semi-axes follow the face width: 240 pixels give G = 43 and H = 30. The minimums
        // keep small faces from losing their blush.
        const int G = std::max(13, int(F / 5.5f));
        const int H = std::max(10, int(F * 0.125f));
        const Pose pose = cheekPose(mapped(33), mapped(263), xL, xR, mapped(1).x, H);
        const cv::Point2f c50 = mapped(50), c280 = mapped(280);
        const cv::Point leftCentre(int(c50.x), int(c50.y)), rightCentre(int(c280.x), int(c280.y));
        const cv::Size leftAxes(G, pose.leftAxis), rightAxes(G, pose.rightAxis);
        cv::ellipse(blusherMask, leftCentre, leftAxes, pose.rollDeg, 0, 360, cv::Scalar(255), -1, cv::LINE_8);
        cv::ellipse(blusherMask, rightCentre, rightAxes, pose.rollDeg, 0, 360, cv::Scalar(255), -1, cv::LINE_8);
        c.blusherMask.drawnIn(ellipseBox(leftCentre, leftAxes));
        c.blusherMask.drawnIn(ellipseBox(rightCentre, rightAxes));
        const int k = makeOdd(std::max(33, int(F / 5.0f)));
        // G is the longer semi-axis, so it bounds the ellipses in both directions whatever their
        // roll.
        const int x0 = std::max(0, int(std::floor(std::min(c50.x, c280.x))) - G - 2 * k);
        const int y0 = std::max(0, int(std::floor(std::min(c50.y, c280.y))) - G - 2 * k);
        const int w = std::max(0, std::min(G + int(std::floor(std::max(c50.x, c280.x))) + 2 * k, W) - x0);
        const int h = std::max(0, std::min(G + int(std::floor(std::max(c50.y, c280.y))) + 2 * k, Hf) - y0);
        if (w >= 1 && h >= 1) {
            const cv::Rect r(x0, y0, w, h);
            // The rectangle leaves room for a wide blur on every side, so most of it is empty:
            // blur only what lies within the kernel's reach of the two ellipses. The view reads
            // its border from the mask around it, so every pixel comes out as it would from
            // blurring the whole rectangle, and the rest stays 0.
            const cv::Rect drawn = cv::boundingRect(blusherMask(r)) + r.tl();
            // Grows the drawn box by half a kernel on each side, for example 24 pixels for k = 49,
            // and clips it to r so that the view stays inside the mask.
            const cv::Rect reach = cv::Rect(drawn.x - k / 2, drawn.y - k / 2, drawn.width + 2 * (k / 2),
                                            drawn.height + 2 * (k / 2)) &
                                   r;
            if (!drawn.empty() && !reach.empty()) {
                // The blur writes beyond the two ellipse boxes reported above, so the wider area
                // is reported too.
                c.blusherMask.drawnIn(reach);
                cv::Mat region = blusherMask(reach);
                cv::GaussianBlur(region, c.blusherScratch, cv::Size(k, k), 0, 0, cv::BORDER_DEFAULT);
                c.blusherScratch.copyTo(region);
            }
            const auto ab = colorToLabAB(m_params.blusherColor.r, m_params.blusherColor.g, m_params.blusherColor.b);
            // If no ellipse pixel fell inside r the mask is empty there, and applyLabTint()
            // returns without changing the image.
            applyLabTint(out, blusherMask, r, ab.first, ab.second, m_params.strength2, c.blusherTint);
        }
        // Static, so all instances share one limiter for this line.
        static OncePerSecond poseLine;
        if (poseLine.due()) {
            qInfo() << "[MakeupEffect] pose roll=" << QString::number(pose.rollDeg, 'f', 1) << "deg"
                    << " yaw=" << QString::number(pose.yaw, 'f', 2) << " axB_L=" << pose.leftAxis
                    << " axB_R=" << pose.rightAxis;
        }
    }

    static OncePerSecond tick;
    if (tick.due()) {
        qDebug().nospace() << "[MakeupEffect] mask-based tick" << " lip=" << m_params.strength
                           << " blusher=" << m_params.strength2 << " lipMode=" << "mediapipeRing" << " size=" << W << "x"
                           << Hf << " cost=" << elapsedMs(cost) << "ms";
    }
    return !out.empty();
}

} // namespace beauty
