#include "beauty/BlemishEffect.h"

#include "beauty/EffectSupport.h"

#include <QDebug>
#include <QElapsedTimer>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace beauty {

struct BlemishEffect::Cache {
    cv::Mat output; // the frame handed back, reused once the caller lets go of it
    cv::Mat blurred;
    cv::Mat diff;
    cv::Mat weight1;
    cv::Mat weight3;
    cv::Mat cropF;
    cv::Mat fillF;
    cv::Mat blendF;
    // scratch
    cv::Mat absDiff;
    cv::Mat local;
    cv::Mat spots;
    cv::Mat absSpots;
    cv::Mat feathered;
    cv::Mat diffF;
    cv::Mat tmp;
    cv::Mat fill;
    std::vector<cv::Mat> channels;
    cv::Mat element;
    int elementScale = 0;
};

BlemishEffect::BlemishEffect() = default;
BlemishEffect::~BlemishEffect() = default;

void BlemishEffect::setParams(const EffectParams &params)
{
    m_params = params;
    m_params.strength = clamp01(params.strength);
}

bool BlemishEffect::isActive() const { return m_params.strength > 0.001f; }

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

    const cv::Rect box = cv::boundingRect(skin);
    if (box.width == 0 || box.height == 0)
        return skip("emptySkin", ctx);
    const float s = m_params.strength;
    const Settings st = settingsFor(s, in.rows);
    const cv::Rect crop = growClipped(box, st.margin, in.size());
    if (crop.empty())
        return skip("emptyRoi", ctx);
    m_lastSkip.clear();

    copyIntoReusable(in, c.output, out);
    const cv::Mat r = in(crop);
    const cv::Mat sm = skin(crop);

    cv::GaussianBlur(r, c.blurred, cv::Size(33, 33), 8, 8, cv::BORDER_DEFAULT);
    cv::absdiff(r, c.blurred, c.absDiff);
    cv::split(c.absDiff, c.channels);
    cv::max(c.channels[0], c.channels[1], c.diff);
    cv::max(c.diff, c.channels[2], c.diff);

    cv::boxFilter(c.diff, c.local, CV_8U, cv::Size(15, 15), cv::Point(-1, -1), true, cv::BORDER_DEFAULT);

    // Relative: d > local * factor + 4, in float so the threshold is not rounded.
    c.local.convertTo(c.tmp, CV_32F, st.factor, 4.0);
    c.diff.convertTo(c.diffF, CV_32F);
    cv::compare(c.diffF, c.tmp, c.spots, cv::CMP_GT);
    cv::compare(c.diff, st.absThreshold, c.absSpots, cv::CMP_GT);
    cv::bitwise_and(c.spots, c.absSpots, c.spots);
    cv::bitwise_and(c.spots, sm, c.spots);
    // The skin mask may hold soft values: any non-zero pixel counts as skin.
    cv::compare(c.spots, 0, c.spots, cv::CMP_GT);

    const int K = st.spotScale;
    if (c.elementScale != K) {
        c.element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * K + 1, 2 * K + 1));
        c.elementScale = K;
    }
    cv::dilate(c.spots, c.absSpots, c.element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
    const int fk = makeOdd(std::max(3, 4 * K));
    cv::GaussianBlur(c.absSpots, c.feathered, cv::Size(fk, fk), 0, 0, cv::BORDER_DEFAULT);

    const int fillK = 4 * st.radius + 1;
    cv::GaussianBlur(r, c.fill, cv::Size(fillK, fillK), st.radius, st.radius, cv::BORDER_DEFAULT);

    c.feathered.convertTo(c.weight1, CV_32F, 1.0 / 255.0);
    const cv::Mat weights[3] = {c.weight1, c.weight1, c.weight1};
    cv::merge(weights, 3, c.weight3);
    r.convertTo(c.cropF, CV_32F);
    c.fill.convertTo(c.fillF, CV_32F);
    cv::subtract(c.fillF, c.cropF, c.blendF);
    cv::multiply(c.blendF, c.weight3, c.blendF);
    cv::add(c.cropF, c.blendF, c.blendF);
    cv::Mat dst = out(crop);
    c.blendF.convertTo(dst, CV_8U);

    static OncePerSecond tick;
    if (tick.due()) {
        qDebug().nospace() << "[BlemishEffect] tick" << " strength=" << s << " factor=" << st.factor
                           << " outlierPx=" << cv::countNonZero(c.feathered) << " size=" << in.cols << "x" << in.rows
                           << " roi=" << crop.width << "x" << crop.height << " cost=" << elapsedMs(cost) << "ms";
    }
    return !out.empty();
}

} // namespace beauty
