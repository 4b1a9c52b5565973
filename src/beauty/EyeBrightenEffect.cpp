/*
 * Brightens the whites of the eyes. An eye mask, drawn from landmark outlines when the full set is
 * there and taken from the parser's masks otherwise, is narrowed to bright, weakly coloured pixels
 * and feathered into one weight. That weight drives the brightness lift and the sharpening, limits
 * the catch lights added in landmark mode, and selects the pixels copied to the output. The work
 * happens in cached buffers covering a crop around both eyes, and the frame is written only at the
 * end.
 */
#include "beauty/EyeBrightenEffect.h"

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

struct EyeBrightenEffect::Cache {
    DrawnPlane eyeMask;
    cv::Mat output; // the frame handed back, reused once the caller lets go of it
    cv::Mat tEroded, hsv, test, white, feathered, weight, result, soft, floatV, floatK, floatSoft, spot, spotBlurred,
        touched;
    cv::Mat element;
    // The size the element was built for. 0 matches no real size, so the first use builds it;
    // blurKernelSize works the same way.
    int elementSize = 0;
    cv::Mat blurKernel;
    int blurKernelSize = 0;
    std::vector<cv::Mat> planes;
};

namespace {

// Landmark indices in order around each eye. The outline joins neighbours in this order, so
// reordering them would make it cross itself.
const int kRings[2][16] = {
    {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246},
    {362, 382, 381, 380, 374, 373, 390, 249, 263, 466, 388, 387, 386, 385, 384, 398},
};
// Corner a, corner b, upper lid c, lower lid d of each eye.
const int kCatchLights[2][4] = {{133, 33, 159, 145}, {362, 263, 386, 374}};
// The highest index used above is 466, so with at least this many landmarks the rings can be read
// without a check per point.
constexpr int kFullMesh = 468;

void mergeRect(cv::Rect &u, bool &has, const cv::Rect &r)
{
    if (r.empty())
        return;
    u = has ? (u | r) : r;
    has = true;
}

} // namespace

EyeBrightenEffect::EyeBrightenEffect() = default;
EyeBrightenEffect::~EyeBrightenEffect() = default;

// Drops every buffer and kernel; the next process() that gets past its input checks builds them
// again.
void EyeBrightenEffect::onStandaloneChanged(bool) { m_cache.reset(); }

// uh is the height of the box around both eyes. A height of 80 gives blur 41, margin 80 and
// erosion 11; a height of 20 falls to the minimums of 25 and 5, with margin 24. The margin is at
// least twice the blur's radius, so the softened outline fades out inside the crop.
EyeBrightenEffect::Sizes EyeBrightenEffect::sizesFor(int uh)
{
    Sizes s{};
    s.blurKernel = makeOdd(std::max(25, uh / 2));
    s.margin = std::max(uh, s.blurKernel - 1);
    s.erosion = makeOdd(std::max(5, std::min(11, uh / 8)));
    return s;
}

bool EyeBrightenEffect::skip(const char *reason, const EffectContext &ctx, int extra)
{
    // One gate serves every reason and every instance, so a different reason within the same
    // second is not logged.
    static OncePerSecond gate;
    if (gate.due()) {
        qDebug().nospace() << "[EyeBrightenEffect] skip reason=" << reason << " strength=" << m_params.strength
                           << " parseValid=" << (ctx.parse.valid ? 1 : 0) << " landmarks=" << ctx.landmarks.size()
                           << " extra=" << extra;
    }
    return false;
}

bool EyeBrightenEffect::process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out)
{
    if (!isActive())
        return skip("disabled", ctx, -1);
    if (in.empty() || in.type() != CV_8UC3)
        return skip("badInput", ctx, -1);
    const int count = int(ctx.landmarks.size());
    const bool landmarkMode = count >= kFullMesh && ctx.frameSize.width >= 1 && ctx.frameSize.height >= 1;
    const cv::Mat eyeA = ctx.parse.valid ? ctx.parse.masks[ParseLeftEye] : cv::Mat();
    const cv::Mat eyeB = ctx.parse.valid ? ctx.parse.masks[ParseRightEye] : cv::Mat();
    if (!landmarkMode && eyeA.empty() && eyeB.empty())
        return skip("noLmNoEyeMask", ctx, -1);
    if (!m_cache)
        m_cache = std::make_unique<Cache>();
    Cache &c = *m_cache;
    QElapsedTimer cost;
    cost.start();

    const cv::Rect frame(0, 0, in.cols, in.rows);
    cv::Mat &eyeMask = c.eyeMask.clear(in.size());
    cv::Rect unionRect;
    bool hasUnion = false;
    bool parseMode = false;
    int ringPx = 0;
    const LandmarkScale scale(ctx.frameSize, in.size());
    if (landmarkMode) {
        for (const auto &ringIdx : kRings) {
            std::vector<cv::Point> ring(16);
            int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
            for (int k = 0; k < 16; ++k) {
                ring[k] = scale.mapRounded(ctx.landmarks[ringIdx[k]]);
                minX = std::min(minX, ring[k].x);
                maxX = std::max(maxX, ring[k].x);
                minY = std::min(minY, ring[k].y);
                maxY = std::max(maxY, ring[k].y);
            }
            const std::vector<cv::Point> curve = catmullRomClosed(ring, 4);
            const cv::Point *pts = curve.data();
            const int n = int(curve.size());
            cv::fillPoly(eyeMask, &pts, &n, 1, cv::Scalar(255), cv::LINE_8);
            // The curve can bulge past its ring points, so its own box is reported rather than the
            // ring's; otherwise the bulge would survive the next clear.
            c.eyeMask.drawnIn(cv::boundingRect(curve));
            mergeRect(unionRect, hasUnion, cv::Rect(minX, minY, maxX - minX + 1, maxY - minY + 1) & frame);
        }
        ringPx = c.eyeMask.countNonZero();
    } else {
        for (const cv::Mat &m : {eyeA, eyeB}) {
            if (!isUsableMask(m, in.size()))
                continue;
            // Outside its box the mask is 0, so OR-ing only the box keeps the per-frame work small.
            const cv::Rect box = cv::boundingRect(m);
            if (!box.empty()) {
                cv::Mat part = eyeMask(box);
                cv::bitwise_or(part, m(box), part);
                c.eyeMask.drawnIn(box);
                mergeRect(unionRect, hasUnion, box);
                // Set only together with the union. Past the size check below, a false parseMode
                // therefore means that landmark outlines were drawn.
                parseMode = true;
            }
        }
    }
    const int eyePx = c.eyeMask.countNonZero();
    if (!hasUnion || eyePx < 16)
        return skip("eyeTooSmall", ctx, eyePx);

    const Sizes sz = sizesFor(unionRect.height);
    const cv::Rect crop = cv::Rect(unionRect.x - sz.margin, unionRect.y - sz.margin, unionRect.width + 2 * sz.margin,
                                   unionRect.height + 2 * sz.margin) &
                          frame;
    if (crop.empty())
        return false;

    const cv::Mat o = in(crop);
    // The blur below writes through t into the plane and spreads beyond the outlines, so the whole
    // crop has to be cleared next time.
    c.eyeMask.drawnIn(crop);
    cv::Mat t = eyeMask(crop);
    if (!parseMode) {
        // Landmark outlines reach onto the lids: pull them in and soften them. The parser's
        // masks already follow the visible eye, so they keep their edge.
        if (c.elementSize != sz.erosion) {
            c.element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(sz.erosion, sz.erosion));
            c.elementSize = sz.erosion;
        }
        cv::erode(t, c.tEroded, c.element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
        // The separable float Gaussian: OpenCV's 8-bit one works in fixed point, which for a
        // kernel of 25 pixels and more costs several times as much; the two differ by at most a
        // level of the 0..255 weight.
        if (c.blurKernelSize != sz.blurKernel) {
            // Sigma 0 lets OpenCV derive it from the size: 25 pixels give 4.1.
            c.blurKernel = cv::getGaussianKernel(sz.blurKernel, 0, CV_32F);
            c.blurKernelSize = sz.blurKernel;
        }
        // t already has the right size and type, so the result lands in the plane itself instead
        // of a new buffer.
        cv::sepFilter2D(c.tEroded, t, CV_8U, c.blurKernel, c.blurKernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
    }

    cv::cvtColor(o, c.hsv, cv::COLOR_BGR2HSV);
    cv::split(c.hsv, c.planes);
    // White means value above 110 and saturation up to 70. BGR (180, 190, 200) has value 200 and
    // saturation about 26 and passes; (120, 150, 200) has saturation 102 and fails.
    cv::compare(c.planes[2], 110, c.test, cv::CMP_GT);
    cv::compare(c.planes[1], 70, c.white, cv::CMP_LE);
    cv::bitwise_and(c.test, c.white, c.test);
    // (t / 255) * (test / 255) * 255 with test 0 or 255 is t where the test holds.
    c.white.create(t.size(), CV_8UC1);
    // The buffer still holds the saturation test, and the masked copy leaves unselected pixels
    // alone, so without this they would count as white.
    c.white.setTo(0);
    t.copyTo(c.white, c.test);

    const int scleraPx = cv::countNonZero(c.white);
    if (scleraPx <= 7)
        return skip("scleraTooSmall", ctx, scleraPx);

    // The feather grows with the eye's area: under 3000 mask pixels the kernel is 3, from 3000 it
    // is 5, and from 4500 it is 7.
    const int fk = 2 * std::max(1, std::min(3, cv::countNonZero(t) / 1500)) + 1;
    cv::GaussianBlur(c.white, c.feathered, cv::Size(fk, fk), 0, 0, cv::BORDER_DEFAULT);
    const float s = m_params.strength;
    // The weight runs from 0 to the strength: at strength 0.6 a full pixel gets 0.6, which the
    // lift below turns into 30 levels of value.
    c.feathered.convertTo(c.weight, CV_32F, s / 255.0);

    cv::Mat &V = c.planes[2];
    V.convertTo(c.floatV, CV_32F);
    cv::scaleAdd(c.weight, 50.0, c.floatV, c.floatV);
    // The conversion saturates, so 240 + 30 becomes 255 instead of wrapping. V refers to the plane
    // in c.planes, so the merge picks up the lifted values.
    c.floatV.convertTo(V, CV_8U);
    cv::merge(c.planes, c.hsv);
    cv::cvtColor(c.hsv, c.result, cv::COLOR_HSV2BGR);

    // Unsharp mask scaled by the same weight: K + a * (K - blur(K)).
    cv::GaussianBlur(c.result, c.soft, cv::Size(3, 3), 1.0, 1.0, cv::BORDER_DEFAULT);
    c.result.convertTo(c.floatK, CV_32F);
    c.soft.convertTo(c.floatSoft, CV_32F);
    // Float keeps the negative differences, which darken the dark side of an edge. With weight
    // 0.6, a value of 200 over a blur of 190 becomes 206.
    cv::subtract(c.floatK, c.floatSoft, c.floatSoft);
    for (int y = 0; y < c.floatK.rows; ++y) {
        cv::Vec3f *k = c.floatK.ptr<cv::Vec3f>(y);
        const cv::Vec3f *d = c.floatSoft.ptr<cv::Vec3f>(y);
        const float *a = c.weight.ptr<float>(y);
        for (int x = 0; x < c.floatK.cols; ++x)
            k[x] += a[x] * d[x];
    }

    c.floatK.convertTo(c.result, CV_8U);

    if (!parseMode) {
        // Grows with the strength up to about 0.58 and then stays at 0.7, so some of the eye
        // always shows through the light.
        const float weightCap = std::min(1.2f * s, 0.7f);
        const cv::Vec3f target(245.0f, 245.0f, 240.0f);
        for (const auto &q : kCatchLights) {
            if (q[0] >= count || q[1] >= count || q[2] >= count || q[3] >= count)
                continue;
            const FaceLandmark &a = ctx.landmarks[q[0]], &b = ctx.landmarks[q[1]], &cl = ctx.landmarks[q[2]],
                               &d = ctx.landmarks[q[3]];
            // The mean of the two corners and two lids, scaled to the frame and then made relative
            // to the crop. The centre is raised by 0.15 of the lid gap: 6 pixels for a gap of 40.
            const float mx = scale.sx * float(a.px + b.px + cl.px + d.px) * 0.25f - float(crop.x);
            const float my = scale.sy * float(a.py + b.py + cl.py + d.py) * 0.25f - float(crop.y) -
                             0.15f * std::fabs(scale.sy * float(cl.py - d.py));
            const int cx = int(mx + 0.5f), cy = int(my + 0.5f);
            // A tenth of the horizontal distance between the corners, at least 3: corners 80 apart
            // give radius 8.
            const int r = std::max(3, int(std::fabs(scale.sx * float(a.px - b.px)) / 10.0f));
            // A light cut by the crop's edge would show as a hard half-disc: leave it out.
            if (cx - r < 0 || cy - r < 0 || cx + r >= crop.width || cy + r >= crop.height)
                continue;
            c.spot.create(crop.size(), CV_8UC1);
            c.spot.setTo(0);
            cv::circle(c.spot, cv::Point(cx, cy), r, cv::Scalar(255), -1, cv::LINE_AA);
            cv::GaussianBlur(c.spot, c.spotBlurred, cv::Size(2 * r + 1, 2 * r + 1), 0, 0, cv::BORDER_DEFAULT);
            // Holds the light to the weight of the white beneath it, so nothing is added where
            // that weight is 0, such as on a dark iris.
            cv::min(c.spotBlurred, c.feathered, c.spot);
            // The disc reaches r and its blur another r, so 2 * r on each side covers the light
            // without scanning the whole crop.
            for (int y = std::max(0, cy - 2 * r); y < std::min(crop.height, cy + 2 * r + 1); ++y) {
                const uchar *sp = c.spot.ptr<uchar>(y);
                cv::Vec3b *k = c.result.ptr<cv::Vec3b>(y);
                for (int x = std::max(0, cx - 2 * r); x < std::min(crop.width, cx + 2 * r + 1); ++x) {
                    // With a full spot and a cap of 0.6, a value of 200 moves towards 245 and
                    // becomes 227.
                    const float w = float(sp[x]) * weightCap / 255.0f;
                    for (int ch = 0; ch < 3; ++ch)
                        k[x][ch] = cv::saturate_cast<uchar>(float(k[x][ch]) * (1.0f - w) + target[ch] * w);
                }
            }
        }
    }

    // Has to follow the last read of the input: o is a view into it, and in place the copy below
    // overwrites those same pixels.
    prepareOutput(ctx, in, c.output, out);
    // Only where the weight reaches (the catch light lies inside it): the HSV round trip alone
    // would otherwise leave a faint box around the eyes.
    cv::compare(c.feathered, 0, c.touched, cv::CMP_GT);
    c.result.copyTo(out(crop), c.touched);

    // Separate from the gate in skip(), so a skipped frame does not hold back this line.
    static OncePerSecond tick;
    if (tick.due()) {
        qDebug().nospace() << "[EyeBrightenEffect] tick" << " mode=" << (parseMode ? "faceParse" : "mediapipeRing")
                           << " strength=" << s << " lmRing_px=" << ringPx << " sclera_px=" << scleraPx
                           << " roi=" << crop.width << "x" << crop.height << " size=" << in.cols << "x" << in.rows
                           << " cost=" << elapsedMs(cost) << "ms";
    }
    return !out.empty();
}

} // namespace beauty
