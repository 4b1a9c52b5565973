#include "beauty/WhiteningEffect.h"

#include "beauty/BeautyBackend.h"
#include "beauty/EffectSupport.h"
#include "beauty/GuidedFilter.h"

#include <QDebug>
#include <QElapsedTimer>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace beauty {

struct WhiteningEffect::Cache {
    cv::Mat output; // the frame handed back, reused once the caller lets go of it
    GuidedFilterWorkspace guided;
    cv::Mat lab;
    cv::Mat lumaF;
    cv::Mat base;
    cv::Mat detail;
    cv::Mat weight;
    cv::Mat gain;
    cv::Mat bump;
    std::vector<cv::Mat> planes;
    cv::Mat dilated;
    cv::Mat feathered;
    cv::Mat bumpBlurred;
    cv::Mat tmp;
    cv::Mat chan;
    cv::Mat result;
    cv::Mat touched;
};

namespace {

struct Bump {
    int landmark;
    float value;
};

// Face high points get more light, the mouth corners less, so the lift follows the face's shape
// instead of flattening it.
const Bump kBumps[] = {
    {10, 0.5f}, {168, 0.4f}, {50, 0.4f}, {280, 0.4f}, {1, 0.3f}, {152, 0.3f}, {61, -0.3f}, {291, -0.3f},
};

const cv::Mat &dilationElement()
{
    static const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(15, 15));
    return element;
}

} // namespace

WhiteningEffect::WhiteningEffect() = default;
WhiteningEffect::~WhiteningEffect() = default;

void WhiteningEffect::setParams(const EffectParams &params)
{
    m_params = params;
    m_params.strength = clamp01(params.strength);
}

bool WhiteningEffect::isActive() const { return m_params.strength > 0.001f; }

void WhiteningEffect::applyToBackend(BeautyBackend &backend)
{
    backend.setWhite(m_standalone ? 0.0f : m_params.strength);
}

void WhiteningEffect::onStandaloneChanged(bool) { m_cache.reset(); }

void WhiteningEffect::setStandalone(bool standalone)
{
    if (standalone == m_standalone)
        return;
    m_standalone = standalone;
    onStandaloneChanged(standalone);
}

WhiteningEffect::Tone WhiteningEffect::classifyTone(double meanL, double meanB)
{
    if (meanL < 70)
        return {"dark", 0.6f, -3.0f, -3.0f};
    if (meanL > 190)
        return {"cool", 0.85f, 0.0f, -5.0f};
    if (meanB > 150)
        return {"warmYellow", 1.0f, -2.0f, -10.0f};
    return {"normal", 1.0f, -3.0f, -8.0f};
}

bool WhiteningEffect::process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out)
{
    if (!m_standalone || !isActive() || in.empty() || in.type() != CV_8UC3 || !ctx.parse.valid)
        return false;
    const cv::Size frame = in.size();
    const cv::Mat &skin = ctx.parse.masks[ParseSkin];
    if (!isUsableMask(skin, frame))
        return false;
    if (!m_cache)
        m_cache = std::make_unique<Cache>();
    Cache &c = *m_cache;
    QElapsedTimer cost;
    cost.start();

    const cv::Rect box = cv::boundingRect(skin);
    if (box.width == 0 || box.height == 0)
        return false;
    const cv::Rect roi = growClipped(box, std::max(50, box.height / 12), frame);
    if (roi.empty())
        return false;

    copyIntoReusable(in, c.output, out);
    const cv::Mat skinRoi = skin(roi);
    cv::cvtColor(in(roi), c.lab, cv::COLOR_BGR2Lab);
    cv::split(c.lab, c.planes);
    if (c.planes.size() != 3)
        return false;

    const cv::Scalar mean = cv::mean(c.lab, skinRoi);
    const Tone tone = classifyTone(mean[0], mean[2]);

    c.gain.create(roi.size(), CV_32F);
    c.gain.setTo(1.0);
    c.bump.create(roi.size(), CV_32F);
    c.bump.setTo(0.0);
    const int bumpR = std::max(20, roi.height / 12);
    if (ctx.frameSize.width >= 1 && ctx.frameSize.height >= 1) {
        const float sx = float(frame.width) / float(ctx.frameSize.width);
        const float sy = float(frame.height) / float(ctx.frameSize.height);
        for (const Bump &b : kBumps) {
            if (b.landmark >= ctx.landmarks.size())
                continue;
            const FaceLandmark &lm = ctx.landmarks[b.landmark];
            const float cx = float(int(sx * lm.px + 0.5f)) - roi.x;
            const float cy = float(int(sy * lm.py + 0.5f)) - roi.y;
            if (cx + bumpR < 0 || cy + bumpR < 0 || cx - bumpR >= roi.width || cy - bumpR >= roi.height)
                continue;
            cv::circle(c.bump, cv::Point(int(cx), int(cy)), bumpR, cv::Scalar(b.value), -1, cv::LINE_AA);
        }
    }
    const int bumpK = makeOdd(std::max(31, roi.height / 8));
    cv::GaussianBlur(c.bump, c.bumpBlurred, cv::Size(bumpK, bumpK), 0, 0, cv::BORDER_DEFAULT);
    cv::add(c.gain, c.bumpBlurred, c.gain);

    c.planes[0].convertTo(c.lumaF, CV_32F, 1.0 / 255.0);
    fastGuidedFilter(c.lumaF, c.base, 8, 0.0001f, 2, c.guided);
    cv::subtract(c.lumaF, c.base, c.detail);

    cv::dilate(skinRoi, c.dilated, dilationElement(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
    const int weightK = makeOdd(std::max(31, roi.height / 12));
    cv::GaussianBlur(c.dilated, c.feathered, cv::Size(weightK, weightK), 0, 0, cv::BORDER_DEFAULT);
    const float s = m_params.strength;
    c.feathered.convertTo(c.weight, CV_32F, s * tone.factorL / 255.0);

    // Lf = base + w * (1 - base) * (0.15 * gain + 0.05) + detail: the smooth base moves toward
    // white while the detail rides on top unchanged, so texture survives the lift.
    c.gain.convertTo(c.gain, CV_32F, 0.15, 0.05);
    cv::subtract(cv::Scalar(1.0), c.base, c.tmp);
    cv::multiply(c.tmp, c.weight, c.tmp);
    cv::multiply(c.tmp, c.gain, c.tmp);
    cv::add(c.tmp, c.base, c.tmp);
    cv::add(c.tmp, c.detail, c.tmp);
    cv::min(c.tmp, 1.0, c.tmp);
    cv::max(c.tmp, 0.0, c.tmp);
    c.tmp.convertTo(c.planes[0], CV_8U, 255.0);

    const float deltas[2] = {tone.deltaA, tone.deltaB};
    for (int i = 0; i < 2; ++i) {
        cv::Mat &plane = c.planes[1 + i];
        plane.convertTo(c.chan, CV_32F);
        cv::scaleAdd(c.weight, deltas[i], c.chan, c.chan);
        // convertTo saturates to 0..255, which is the clamp.
        c.chan.convertTo(plane, CV_8U);
    }
    cv::merge(c.planes, c.lab);
    cv::cvtColor(c.lab, c.result, cv::COLOR_Lab2BGR);
    // Only where the weight reaches: the Lab round trip alone moves colours by a level here and
    // there, which would show the rectangle as a faint box around the face.
    cv::compare(c.weight, 0, c.touched, cv::CMP_GT);
    cv::Mat dstRoi = out(roi);
    c.result.copyTo(dstRoi, c.touched);

    static OncePerSecond tick;
    if (tick.due()) {
        qDebug().nospace() << "[WhiteningEffect] mask-based tick" << " strength=" << s << " tone=" << tone.name
                           << " meanL=" << mean[0] << " meanB=" << mean[2] << " factorL=" << tone.factorL
                           << " deltaA=" << tone.deltaA << " deltaB=" << tone.deltaB << " size=" << frame.width
                           << "x" << frame.height << " roi=" << roi.width << "x" << roi.height << " bumpR=" << bumpR
                           << " cost=" << elapsedMs(cost) << "ms";
    }
    return !out.empty();
}

} // namespace beauty
