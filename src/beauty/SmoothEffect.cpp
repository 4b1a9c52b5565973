#include "beauty/SmoothEffect.h"

#include "beauty/BeautyBackend.h"
#include "beauty/EffectSupport.h"
#include "beauty/GuidedFilter.h"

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
    cv::Mat detail;
    cv::Mat luma8;
    std::vector<cv::Mat> planes;
    cv::Mat feather;
    cv::Mat alpha;
};

SmoothEffect::SmoothEffect() = default;
SmoothEffect::~SmoothEffect() = default;

void SmoothEffect::setParams(const EffectParams &params)
{
    m_params = params;
    m_params.strength = clamp01(params.strength);
}

bool SmoothEffect::isActive() const { return m_params.strength > 0.001f; }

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
    if (useMask) {
        const cv::Rect box = cv::boundingRect(skin);
        if (box.width > 0 && box.height > 0) {
            roi = growClipped(box, std::max(60, 4 * t.radius), frame);
            if (roi.empty())
                return false;
        }
    }

    copyIntoReusable(in, c.output, out);
    const cv::Mat src = in(roi);
    cv::cvtColor(src, c.ycrcb, cv::COLOR_BGR2YCrCb);
    cv::split(c.ycrcb, c.planes);
    if (c.planes.size() != 3)
        return false;
    c.planes[0].convertTo(c.luma, CV_32F, 1.0 / 255.0);
    fastGuidedFilter(c.luma, c.base, t.radius, t.eps, t.subsample, c.guided);
    cv::subtract(c.luma, c.base, c.detail);

    const float s = m_params.strength;
    if (s > 0.001f && c.detail.type() == CV_32FC1) {
        c.detail.forEach<float>([s](float &d, const int *) { d *= detailGain(d, s); });
    }
    // detail now holds the smoothed luma (base + damped detail).
    cv::add(c.base, c.detail, c.detail);

    if (!useMask) {
        std::swap(c.luma, c.detail);
    } else {
        const int k = featherKernel(frame.height);
        cv::GaussianBlur(skin(roi), c.feather, cv::Size(k, k), 0, 0, cv::BORDER_DEFAULT);
        c.feather.convertTo(c.alpha, CV_32F, 1.0 / 255.0);
        // luma += alpha * (smoothed - luma)
        cv::subtract(c.detail, c.luma, c.detail);
        cv::multiply(c.detail, c.alpha, c.detail);
        cv::add(c.luma, c.detail, c.luma);
    }
    c.luma.convertTo(c.luma8, CV_8U, 255.0);
    c.luma8.copyTo(c.planes[0]);
    cv::merge(c.planes, c.ycrcb);
    cv::Mat dstRoi = out(roi);
    cv::cvtColor(c.ycrcb, dstRoi, cv::COLOR_YCrCb2BGR);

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
