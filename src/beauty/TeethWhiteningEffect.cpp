/*
 * Builds a mask of tooth pixels inside the mouth and lightens them in HSV. The mouth comes from a
 * ring of landmarks, or from the parser's mouth mask when that ring is absent or covers almost
 * nothing. The mask is shrunk, filtered by colour and averaged with the one kept from before, then
 * feathered into a weight for the colour change. Because the cache carries that mask, its position
 * and the count of lost frames between calls, frames have to arrive in order;
 * onStandaloneChanged() drops all of it.
 */
#include "beauty/TeethWhiteningEffect.h"

#include "beauty/EffectSupport.h"
#include "beauty/MakeupHelpers.h"
#include "beauty/DrawnPlane.h"

#include <QDebug>
#include <QElapsedTimer>
#include <algorithm>
#include <climits>
#include <opencv2/imgproc.hpp>

namespace beauty {

struct TeethWhiteningEffect::Cache {
    DrawnPlane ringMask;
    // The averaged mask last stored, in the coordinates of prevRect. prevCx and prevCy are the
    // mouth centre of that same frame in image pixels, so these fields must be updated together.
    cv::Mat prevMask;
    cv::Rect prevRect;
    float prevCx = 0.0f;
    float prevCy = 0.0f;
    int lostFrames = 0;

    cv::Mat output; // the frame handed back, reused once the caller lets go of it
    cv::Mat hsv, test, redness, shifted, eroded, weight, result, touched, chan, factor, fS, fV;
    std::vector<cv::Mat> hsvPlanes, bgrPlanes;
    cv::Mat element;
    int elementSize = 0;
};

namespace {

// The order matters: the curve joins each point to the next and the last to the first. The indices
// stay below kFullMesh, so the size check behind landmarkMode covers these lookups.
const int kInnerRing[20] = {78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308, 324, 318, 402, 317, 14, 87, 178, 88, 95};
constexpr int kFullMesh = 468;
constexpr int kMaxLostFrames = 5;

const cv::Mat &openingElement()
{
    static const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    return element;
}

} // namespace

TeethWhiteningEffect::TeethWhiteningEffect() = default;
TeethWhiteningEffect::~TeethWhiteningEffect() = default;

void TeethWhiteningEffect::onStandaloneChanged(bool) { m_cache.reset(); }

int TeethWhiteningEffect::lostFrames() const { return m_cache ? m_cache->lostFrames : 0; }

int TeethWhiteningEffect::shrinkKernel(int cropHeight)
{
    // A crop 80 rows high gives 80 / 16 = 5, one of 56 rows gives 3 and so takes the fixed 3, and
    // from 112 rows up the value is held at 7.
    const int k0 = std::min(7, cropHeight / 16);
    return k0 < 4 ? 3 : makeOdd(k0);
}

// Returns false so that process() can refuse and return in one statement. It uses m_cache
// unchecked, so the cache must exist before the first call.
bool TeethWhiteningEffect::skip(const char *reason, const EffectContext &ctx, int teethPx, int lmCount)
{
    // Every refusal counts as a lost frame, logged or not.
    const int lost = ++m_cache->lostFrames;
    static OncePerSecond gate;
    if (gate.due()) {
        qDebug().nospace() << "[TeethWhiteningEffect] skip reason=" << reason << " strength=" << m_params.strength
                           << " parseValid=" << (ctx.parse.valid ? 1 : 0) << " landmarks=" << ctx.landmarks.size()
                           << " teethPx=" << teethPx << " lmCount=" << lmCount << " lostFrames=" << lost;
    }
    return false;
}

bool TeethWhiteningEffect::process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out)
{
    if (!m_cache)
        m_cache = std::make_unique<Cache>();
    Cache &c = *m_cache;
    if (!isActive())
        return skip("disabled", ctx, -1, -1);
    if (in.empty() || in.type() != CV_8UC3)
        return skip("badInput", ctx, -1, -1);
    const int count = int(ctx.landmarks.size());
    const bool landmarkMode = count >= kFullMesh && ctx.frameSize.width >= 1 && ctx.frameSize.height >= 1;
    if (!landmarkMode && !ctx.parse.valid)
        return skip("noLmNoParse", ctx, -1, count);
    // A mouth mask at another scale would point at the wrong pixels: treat it as missing.
    cv::Mat mouth;
    if (ctx.parse.valid && isUsableMask(ctx.parse.masks[ParseMouth], in.size()))
        mouth = ctx.parse.masks[ParseMouth];
    QElapsedTimer cost;
    cost.start();

    const int W = in.cols, H = in.rows;
    cv::Mat &ringMask = c.ringMask.clear(in.size());
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    bool found = false;
    int ringPx = 0;
    const LandmarkScale scale(ctx.frameSize, in.size());
    if (landmarkMode) {
        std::vector<cv::Point> ring(20);
        for (int k = 0; k < 20; ++k) {
            ring[k] = scale.mapRounded(ctx.landmarks[kInnerRing[k]]);
            minX = std::min(minX, ring[k].x);
            maxX = std::max(maxX, ring[k].x);
            minY = std::min(minY, ring[k].y);
            maxY = std::max(maxY, ring[k].y);
        }
        const std::vector<cv::Point> curve = catmullRomClosed(ring, 4);
        const cv::Point *pts = curve.data();
        const int n = int(curve.size());
        cv::fillPoly(ringMask, &pts, &n, 1, cv::Scalar(255), cv::LINE_8);
        c.ringMask.drawnIn(cv::boundingRect(curve));
        ringPx = c.ringMask.countNonZero();
        // A ring collapsed to a line has no area to work on; only the mouth mask can still supply
        // a region then.
        found = maxX > minX && maxY > minY;
    }
    // Without landmarks ringPx is still 0, so parse-only frames come through here too.
    if (ringPx < 16 && !mouth.empty()) {
        // Both the ring and the mouth are 0 outside their own boxes: only the union of those is
        // worth touching.
        const cv::Rect mbox = cv::boundingRect(mouth);
        if (!mbox.empty()) {
            cv::Mat part = ringMask(mbox);
            cv::bitwise_or(part, mouth(mbox), part);
            c.ringMask.drawnIn(mbox);
        }
        const cv::Rect area = c.ringMask.drawn();
        // This box is relative to the drawn area, hence the offset added to it. Bounds found here
        // replace those of the landmarks.
        cv::Rect box = area.empty() ? cv::Rect() : cv::boundingRect(ringMask(area));
        box.x += area.x;
        box.y += area.y;
        // An all-zero mouth mask is no mouth either.
        if (!box.empty()) {
            minX = box.x;
            minY = box.y;
            maxX = box.x + box.width;
            maxY = box.y + box.height;
            found = true;
        }
    }
    if (!found)
        return skip("noRoi", ctx, -1, ringPx);

    // Leaves 28 pixels on each side, more than the 10 the feather reaches. With minX 100 and maxX
    // 160 the crop starts at 72 and is 116 wide, unless the image ends sooner.
    const int x0 = std::max(0, minX - 28), y0 = std::max(0, minY - 28);
    const int cw = std::min({W - x0, maxX - minX + 56, W});
    const int ch = std::min({H - y0, maxY - minY + 56, H});
    if (cw <= 0 || ch <= 0)
        return false;
    const cv::Rect crop(x0, y0, cw, ch);

    // T is a view into the ring plane and the steps below may write anywhere in it, so the whole
    // crop is reported as drawn.
    c.ringMask.drawnIn(crop);
    cv::Mat T = ringMask(crop);
    const int k = shrinkKernel(ch);
    if (c.elementSize != k) {
        c.element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
        c.elementSize = k;
    }
    cv::erode(T, c.eroded, c.element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    // The opening removes specks left by the erosion that are too small to hold the 3 by 3
    // element.
    cv::morphologyEx(c.eroded, T, cv::MORPH_OPEN, openingElement(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());

    const cv::Mat E = in(crop);
    cv::cvtColor(E, c.hsv, cv::COLOR_BGR2HSV);
    cv::split(c.hsv, c.hsvPlanes);
    cv::split(E, c.bgrPlanes);
    // Teeth are bright, hardly saturated and not red: that keeps lips and the dark gaps out.
    cv::compare(c.hsvPlanes[2], 110, c.test, cv::CMP_GT);
    cv::bitwise_and(T, c.test, T);
    cv::compare(c.hsvPlanes[1], 70, c.test, cv::CMP_LE);
    cv::bitwise_and(T, c.test, T);
    cv::subtract(c.bgrPlanes[2], c.bgrPlanes[1], c.redness); // saturates at 0
    cv::compare(c.redness, 30, c.test, cv::CMP_LE);
    cv::bitwise_and(T, c.test, T);

    float cx, cy;
    if (landmarkMode) {
        cx = scale.sx * float(ctx.landmarks[13].px + ctx.landmarks[14].px) * 0.5f;
        cy = scale.sy * float(ctx.landmarks[13].py + ctx.landmarks[14].py) * 0.5f;
    } else {
        cx = float(x0) + float(cw) * 0.5f;
        cy = float(y0) + float(ch) * 0.5f;
    }

    // Steadying: last frame's mask, moved with the mouth into this frame's crop, averaged in.
    if (!c.prevMask.empty() && c.prevRect.area() > 0 && c.lostFrames < kMaxLostFrames) {
        // Mouth movement plus the change of crop origin. If the centre goes from 200 to 206 and
        // the crop start from 150 to 155, the old mask shifts by 6 - 5 = 1 pixel.
        const float dx = cx - c.prevCx + float(c.prevRect.x - x0);
        const float dy = cy - c.prevCy + float(c.prevRect.y - y0);
        translateMask(c.prevMask, c.shifted, T.size(), dx, dy);
        // A pixel that stops passing the tests fades by about half per frame, 255 to 128 to 64,
        // instead of flickering off.
        cv::addWeighted(T, 0.5, c.shifted, 0.5, 0.0, T);
    }
    // Needs a real copy, since T's plane is cleared on the next frame. Storing the averaged mask
    // lets older frames keep fading, and storing it before the size test means that even a frame
    // refused there leaves its mask behind.
    T.copyTo(c.prevMask);
    c.lostFrames = 0;
    c.prevCx = cx;
    c.prevCy = cy;
    c.prevRect = crop;

    const int teethPx = cv::countNonZero(T);
    if (teethPx < 32)
        return skip("teethTooSmall", ctx, teethPx, ringPx);

    cv::GaussianBlur(T, c.weight, cv::Size(21, 21), 0, 0, cv::BORDER_DEFAULT);
    const float s = m_params.strength;
    // Gives a, from 0 to the strength. At strength 0.5 and full weight a is 0.5, so a saturation
    // of 60 becomes 60 * 0.65 = 39 and a brightness of 200 becomes 230.
    c.weight.convertTo(c.chan, CV_32F, s / 255.0);
    // References into hsvPlanes, so the merge below picks up the new values together with the
    // unchanged hue.
    cv::Mat &S = c.hsvPlanes[1];
    cv::Mat &V = c.hsvPlanes[2];
    // S * (1 - 0.7a) and V + 60a; the conversions back to 8 bits saturate, which is the clamp.
    c.chan.convertTo(c.factor, CV_32F, -0.7, 1.0);
    S.convertTo(c.fS, CV_32F);
    cv::multiply(c.fS, c.factor, c.fS);
    c.fS.convertTo(S, CV_8U);
    V.convertTo(c.fV, CV_32F);
    cv::scaleAdd(c.chan, 60.0, c.fV, c.fV);
    c.fV.convertTo(V, CV_8U);
    cv::merge(c.hsvPlanes, c.hsv);
    cv::cvtColor(c.hsv, c.result, cv::COLOR_HSV2BGR);
    // Done after the last refusal, so a skipped frame leaves out untouched.
    prepareOutput(ctx, in, c.output, out);
    // Only where the weight reaches: the HSV round trip alone would leave a faint box.
    cv::compare(c.weight, 0, c.touched, cv::CMP_GT);
    c.result.copyTo(out(crop), c.touched);

    static OncePerSecond tick;
    if (tick.due()) {
        qDebug().nospace() << "[TeethWhiteningEffect] tick" << " strength=" << s << " teeth_px=" << teethPx
                           << " lmRing_px=" << ringPx << " shrink=" << k << " roi=" << cw << "x" << ch
                           << " size=" << W << "x" << H << " cost=" << elapsedMs(cost) << "ms";
    }
    return !out.empty();
}

} // namespace beauty
