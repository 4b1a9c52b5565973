#include "beauty/SmoothEffect.h"

#include "beauty/BeautyBackend.h"
#include "beauty/EffectSupport.h"
#include "beauty/GuidedFilter.h"
#include "beauty/GaussianKernel.h"

#include <QDebug>
#include <QElapsedTimer>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace beauty {

struct SmoothEffect::Cache {
    cv::Mat output; // the frame handed back, reused once the caller lets go of it
    GuidedFilterWorkspace guided;
    cv::Mat ycrcb;
    cv::Mat luma;
    cv::Mat base;
    cv::Mat feather;
    cv::Mat converted; // the part the mask reaches, back in BGR
    GaussianKernel featherKernel;
};

SmoothEffect::SmoothEffect() = default;
SmoothEffect::~SmoothEffect() = default;

void SmoothEffect::applyToBackend(BeautyBackend &backend)
{
    backend.setBlur(m_standalone ? 0.0f : m_params.strength);
}

void SmoothEffect::onStandaloneChanged(bool) { m_cache.reset(); }

void SmoothEffect::setStandalone(bool standalone)
{
    if (standalone == m_standalone)
        return;
    m_standalone = standalone;
    onStandaloneChanged(standalone);
}

SmoothEffect::TierSettings SmoothEffect::tierSettings(int tier)
{
    switch (tier) {
    case 0:
        return {12, 4, 0.002f};
    case 2:
        return {32, 1, 0.0005f};
    default:
        return {20, 2, 0.001f};
    }
}

int SmoothEffect::featherKernel(int frameHeight) { return makeOdd(std::max(15, 3 * (frameHeight / 135))); }

float SmoothEffect::detailGain(float d, float strength)
{
    // Dark detail (pores, spots, shadows) is what reads as bad skin; bright detail carries edges
    // and highlights, so it is kept almost whole.
    if (d < 0.0f)
        return 1.0f - 0.92f * strength;
    if (d < 0.06f)
        return 1.0f - 0.8f * strength;
    return 1.0f - 0.15f * strength;
}

bool SmoothEffect::process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out)
{
    if (!m_standalone || !isActive() || in.empty() || in.type() != CV_8UC3)
        return false;
    if (!m_cache)
        m_cache = std::make_unique<Cache>();
    Cache &c = *m_cache;
    QElapsedTimer cost;
    cost.start();

    const TierSettings t = tierSettings(ctx.tier);
    const cv::Size frame = in.size();
    const cv::Mat skin = ctx.parse.valid ? ctx.parse.masks[ParseSkin] : cv::Mat();
    const bool useMask = isUsableMask(skin, frame);

    cv::Rect roi(0, 0, frame.width, frame.height);
    cv::Rect box;
    if (useMask) {
        box = skinBoxOf(ctx, skin);
        if (box.width > 0 && box.height > 0) {
            roi = growClipped(box, std::max(60, 4 * t.radius), frame);
            if (roi.empty())
                return false;
        }
    }

    prepareOutput(ctx, in, c.output, out);
    const cv::Mat src = in(roi);
    cv::cvtColor(src, c.ycrcb, cv::COLOR_BGR2YCrCb);
    if (c.ycrcb.channels() != 3)
        return false;
    const float toUnit = float(1.0 / 255.0);
    c.luma.create(roi.size(), CV_32F);
    forRowStripes(roi.height, 32, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const cv::Vec3b *p = c.ycrcb.ptr<cv::Vec3b>(y);
            float *l = c.luma.ptr<float>(y);
            for (int x = 0; x < roi.width; ++x)
                l[x] = float(p[x][0]) * toUnit;
        }
    });
    fastGuidedFilter(c.luma, c.base, t.radius, t.eps, t.subsample, c.guided);

    if (useMask) {
        const int k = featherKernel(frame.height);
        const cv::Mat mask = skin(roi);
        c.feather.create(roi.size(), CV_8U);
        // The feathered mask is 0 beyond the kernel's reach of the mask's box, so only that part
        // is blurred. A view of the mask reads its border from the mask around it, so the view,
        // and row stripes of it on OpenCV's worker threads (its float Gaussian of a view runs on
        // one), give the pixels of one whole pass. A region that is the whole frame takes the
        // fixed-point blur, which a view would not match: it is blurred whole, in one call.
        const bool view = mask.isSubmatrix();
        const cv::Rect roiBox(0, 0, roi.width, roi.height);
        const cv::Rect reach =
            view ? cv::Rect(box.x - roi.x - k / 2, box.y - roi.y - k / 2, box.width + 2 * (k / 2),
                            box.height + 2 * (k / 2)) &
                       roiBox
                 : roiBox;
        if (reach != roiBox)
            c.feather.setTo(0);
        const cv::Mat maskIn = mask(reach);
        cv::Mat featherIn = c.feather(reach);
        if (view) {
            c.featherKernel.get(k, 0);
            c.featherKernel.blurView(maskIn, featherIn);
        } else {
            cv::GaussianBlur(maskIn, featherIn, cv::Size(k, k), 0, 0, cv::BORDER_DEFAULT);
        }
    }
    // Per pixel: damp the detail the filter took out, add it back onto the base, blend that in
    // by the feathered mask (everywhere without one) and put it back as Y. One pass instead of
    // a plane per step. With a mask, only pixels it reaches are converted back and written: the
    // YCrCb round trip alone moves colours by a level here and there, and the margin the filter
    // needs around the skin is left as it was.
    const float s = m_params.strength;
    const float gainDark = detailGain(-1.0f, s), gainFine = detailGain(0.0f, s), gainBright = detailGain(1.0f, s);
    cv::Mat dstRoi = out(roi);
    const cv::Rect touched = useMask ? cv::boundingRect(c.feather) : cv::Rect(0, 0, roi.width, roi.height);
    if (touched.empty())
        return !out.empty();
    if (useMask)
        c.converted.create(touched.size(), CV_8UC3);
    forRowStripes(touched.height, 32, [&](int r0, int r1) {
        for (int y = touched.y + r0; y < touched.y + r1; ++y) {
            const float *l = c.luma.ptr<float>(y);
            const float *b = c.base.ptr<float>(y);
            const uchar *f = useMask ? c.feather.ptr<uchar>(y) : nullptr;
            cv::Vec3b *p = c.ycrcb.ptr<cv::Vec3b>(y);
            for (int x = touched.x; x < touched.x + touched.width; ++x) {
                if (f && !f[x])
                    continue;
                float d = l[x] - b[x];
                d *= d < 0.0f ? gainDark : (d < 0.06f ? gainFine : gainBright);
                float v = b[x] + d;
                if (f) {
                    const float alpha = float(f[x]) * toUnit;
                    v = l[x] + (v - l[x]) * alpha;
                }
                p[x][0] = cv::saturate_cast<uchar>(v * 255.0f);
            }
        }
        const cv::Rect rows(touched.x, touched.y + r0, touched.width, r1 - r0);
        if (!useMask) {
            cv::Mat part = dstRoi(rows);
            cv::cvtColor(c.ycrcb(rows), part, cv::COLOR_YCrCb2BGR);
            return;
        }
        cv::Mat converted = c.converted.rowRange(r0, r1);
        cv::cvtColor(c.ycrcb(rows), converted, cv::COLOR_YCrCb2BGR);
        for (int y = r0; y < r1; ++y) {
            const uchar *f = c.feather.ptr<uchar>(touched.y + y) + touched.x;
            const cv::Vec3b *from = c.converted.ptr<cv::Vec3b>(y);
            cv::Vec3b *to = dstRoi.ptr<cv::Vec3b>(touched.y + y) + touched.x;
            for (int x = 0; x < touched.width; ++x) {
                if (f[x])
                    to[x] = from[x];
            }
        }
    });

    static OncePerSecond tick;
    if (tick.due()) {
        qInfo().nospace() << "[SmoothEffect] tick" << " size=" << frame.width << "x" << frame.height
                          << " roi=" << roi.width << "x" << roi.height << " tier=" << ctx.tier
                          << " r=" << t.radius << " sub=" << t.subsample << " mode=" << "FS"
                          << " strength=" << s << " cost=" << elapsedMs(cost) << "ms";
    }
    return !out.empty();
}

} // namespace beauty
