#include "beauty/BlemishEffect.h"

#include "beauty/EffectSupport.h"
#include "beauty/GaussianKernel.h"

#include <QDebug>
#include <QElapsedTimer>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace beauty {

struct BlemishEffect::Cache {
    cv::Mat output; // the frame handed back, reused once the caller lets go of it
    cv::Mat blurred; // background estimate, also the fill when the kernels agree
    cv::Mat diff;
    cv::Mat local;
    cv::Mat spots;
    cv::Mat absSpots; // dilated spots
    cv::Mat feathered;
    cv::Mat fill;
    cv::Mat element;
    int elementScale = 0;
    cv::Mat core; // the skin without the band along its edge
    cv::Mat distance;
    GaussianKernel estimateKernel;
    GaussianKernel fillKernel;
};

namespace {

// Half the background estimate's window. Within this distance of the skin's edge the estimate
// mixes in hair and background, so edge pixels stand out from it like spots; filling them would
// leave the jaw and hairline soft and wavy.
constexpr int kEstimateReach = 33 / 2;

} // namespace

BlemishEffect::BlemishEffect() = default;
BlemishEffect::~BlemishEffect() = default;

void BlemishEffect::onStandaloneChanged(bool) { m_cache.reset(); }

BlemishEffect::Settings BlemishEffect::settingsFor(float s, int frameHeight)
{
    Settings st{};
    st.radius = std::max(4, int(4 + 6 * s));
    st.margin = std::max(32, 4 * st.radius);
    st.factor = 3.0f - 1.5f * s;
    st.absThreshold = int(16 - 8 * s);
    st.spotScale = std::max(1, int(float(frameHeight) / 720.0f));
    return st;
}

bool BlemishEffect::skip(const char *reason, const EffectContext &ctx)
{
    m_lastSkip = QString::fromLatin1(reason);
    static OncePerSecond gate;
    if (gate.due()) {
        qDebug().nospace() << "[BlemishEffect] skip reason=" << reason << " strength=" << m_params.strength
                           << " parseValid=" << (ctx.parse.valid ? 1 : 0);
    }
    return false;
}

bool BlemishEffect::process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out)
{
    if (!isActive())
        return skip("disabled", ctx);
    if (in.empty() || in.type() != CV_8UC3)
        return skip("badInput", ctx);
    if (!ctx.parse.valid)
        return skip("noParse", ctx);
    const cv::Mat &skin = ctx.parse.masks[ParseSkin];
    // A mask at another scale would mark the wrong pixels, so it counts as no mask at all.
    if (!isUsableMask(skin, in.size()))
        return skip("noSkin", ctx);
    if (!m_cache)
        m_cache = std::make_unique<Cache>();
    Cache &c = *m_cache;
    QElapsedTimer cost;
    cost.start();

    const cv::Rect box = skinBoxOf(ctx, skin);
    if (box.width == 0 || box.height == 0)
        return skip("emptySkin", ctx);
    const float s = m_params.strength;
    const Settings st = settingsFor(s, in.rows);
    const cv::Rect crop = growClipped(box, st.margin, in.size());
    if (crop.empty())
        return skip("emptyRoi", ctx);
    m_lastSkip.clear();

    prepareOutput(ctx, in, c.output, out);
    const cv::Mat r = in(crop);

    // Spots are looked for on skin away from its edge only (the core), and their feathered weight
    // spreads a few pixels past them, so the background estimate and the differences are needed
    // only in the core's box grown by the reach of the local level (7) or of that spread,
    // whichever is larger; the rest of the crop is never read. The crop is a view into the frame,
    // so its blurs read their border from the frame around it, and parts and stripes of it come
    // out exactly as the whole crop would. (A crop that is the whole frame takes OpenCV's
    // fixed-point blur instead, which neither a smaller view nor stripes would match: it is worked
    // on whole.)
    const int K = st.spotScale;
    const int fk = makeOdd(std::max(3, 4 * K));
    const cv::Rect cropBox(0, 0, crop.width, crop.height);
    const bool striped = r.isSubmatrix();
    const int reach = std::max(7, K + fk / 2);

    // The core: any non-zero mask value counts as skin.
    {
        const cv::Rect skinBox = box - crop.tl();
        const cv::Rect area = cv::Rect(skinBox.x - 1, skinBox.y - 1, skinBox.width + 2, skinBox.height + 2) & cropBox;
        c.core.create(crop.size(), CV_8UC1);
        c.core.setTo(0);
        cv::Mat core = c.core(area);
        shrinkSkin(ctx, skin, area + crop.tl(), float(kEstimateReach), core, c.distance);
    }
    const cv::Rect coreBox = cv::boundingRect(c.core);
    const cv::Rect inner = !striped        ? cropBox
                           : coreBox.empty() ? cv::Rect()
                                             : cv::Rect(coreBox.x - reach, coreBox.y - reach,
                                                        coreBox.width + 2 * reach, coreBox.height + 2 * reach) &
                                                   cropBox;
    const cv::Mat rIn = r(inner);
    c.blurred.create(crop.size(), CV_8UC3);
    c.diff.create(crop.size(), CV_8UC1);
    c.diff.setTo(0);
    c.estimateKernel.get(33, 8);
    forRowStripes(inner.height, striped ? 32 : inner.height, [&](int y0, int y1) {
        cv::Mat blurred = c.blurred(inner).rowRange(y0, y1);
        if (striped)
            c.estimateKernel.blurRows(rIn.rowRange(y0, y1), blurred);
        else
            cv::GaussianBlur(rIn, blurred, cv::Size(33, 33), 8, 8, cv::BORDER_DEFAULT);
        // d = the largest of the three channel differences to the background estimate.
        for (int y = inner.y + y0; y < inner.y + y1; ++y) {
            const uchar *a = r.ptr<uchar>(y) + 3 * inner.x;
            const uchar *b = c.blurred.ptr<uchar>(y) + 3 * inner.x;
            uchar *d = c.diff.ptr<uchar>(y) + inner.x;
            for (int x = 0; x < inner.width; ++x, a += 3, b += 3) {
                const int d0 = std::abs(a[0] - b[0]), d1 = std::abs(a[1] - b[1]), d2 = std::abs(a[2] - b[2]);
                d[x] = uchar(std::max(d0, std::max(d1, d2)));
            }
        }
    });

    c.local.create(crop.size(), CV_8UC1);
    if (!inner.empty()) {
        cv::Mat local = c.local(inner);
        cv::boxFilter(c.diff(inner), local, CV_8U, cv::Size(15, 15), cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
    }

    // Relative: d > local * factor + 4, in float so the threshold is not rounded; the local level
    // has 256 values, so the thresholds are worked out once per frame. Absolute: d above a fixed
    // level. Both only in the core.
    float threshold[256];
    for (int v = 0; v < 256; ++v)
        threshold[v] = float(double(v) * double(st.factor) + 4.0);
    c.spots.create(crop.size(), CV_8UC1);
    c.spots.setTo(0);
    forRowStripes(coreBox.height, 32, [&](int y0, int y1) {
        for (int y = coreBox.y + y0; y < coreBox.y + y1; ++y) {
            const uchar *d = c.diff.ptr<uchar>(y);
            const uchar *l = c.local.ptr<uchar>(y);
            const uchar *m = c.core.ptr<uchar>(y);
            uchar *o = c.spots.ptr<uchar>(y);
            for (int x = coreBox.x; x < coreBox.x + coreBox.width; ++x)
                o[x] = (m[x] && d[x] > st.absThreshold && float(d[x]) > threshold[l[x]]) ? 255 : 0;
        }
    });

    if (c.elementScale != K) {
        c.element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * K + 1, 2 * K + 1));
        c.elementScale = K;
    }
    cv::dilate(c.spots, c.absSpots, c.element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
    cv::GaussianBlur(c.absSpots, c.feathered, cv::Size(fk, fk), 0, 0, cv::BORDER_DEFAULT);

    // From strength 2/3 to 5/6 the fill is the background estimate itself (33 x 33, sigma 8).
    const int fillK = 4 * st.radius + 1;
    const bool ownFill = fillK != 33 || st.radius != 8;
    const cv::Mat &fill = ownFill ? c.fill : c.blurred;
    if (ownFill)
        c.fill.create(crop.size(), CV_8UC3);

    // R + a * (fill - R), a = feathered / 255. Where a is 0 that is R itself, which `out` already
    // holds, so only the feathered spots are worked out.
    const float toUnit = float(1.0 / 255.0);
    cv::Mat dst = out(crop);
    // Only the box around the feathered spots is blended, and the fill is needed there alone.
    const cv::Rect blended = striped ? (cv::boundingRect(c.feathered) & inner) : inner;
    // The fill is blurred from the frame before any of it is written: the frame may be the one
    // written (in place), and a stripe's blur reads rows beyond the stripe.
    if (ownFill && !blended.empty()) {
        const cv::Mat from = r(blended);
        cv::Mat to = c.fill(blended);
        if (striped) {
            c.fillKernel.get(fillK, st.radius);
            c.fillKernel.blurView(from, to);
        } else {
            cv::GaussianBlur(from, to, cv::Size(fillK, fillK), st.radius, st.radius, cv::BORDER_DEFAULT);
        }
    }
    forRowStripes(blended.height, striped ? 32 : blended.height, [&](int y0, int y1) {
        for (int y = blended.y + y0; y < blended.y + y1; ++y) {
            const uchar *w = c.feathered.ptr<uchar>(y);
            const uchar *src = r.ptr<uchar>(y);
            const uchar *f = fill.ptr<uchar>(y);
            uchar *o = dst.ptr<uchar>(y);
            for (int x = blended.x; x < blended.x + blended.width; ++x) {
                if (!w[x])
                    continue;
                const float a = float(w[x]) * toUnit;
                for (int ch = 3 * x; ch < 3 * x + 3; ++ch) {
                    const float v = float(src[ch]);
                    o[ch] = cv::saturate_cast<uchar>(v + (float(f[ch]) - v) * a);
                }
            }
        }
    });

    static OncePerSecond tick;
    if (tick.due()) {
        qDebug().nospace() << "[BlemishEffect] tick" << " strength=" << s << " factor=" << st.factor
                           << " outlierPx=" << cv::countNonZero(c.feathered) << " size=" << in.cols << "x" << in.rows
                           << " roi=" << crop.width << "x" << crop.height << " cost=" << elapsedMs(cost) << "ms";
    }
    return !out.empty();
}

} // namespace beauty
