#include "beauty/UnderEyeEffect.h"

#include "beauty/EffectSupport.h"
#include "beauty/MakeupHelpers.h"
#include "beauty/DrawnPlane.h"

#include <QDebug>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace beauty {

struct UnderEyeEffect::Cache {
    // Frame-sized, so that the feather below reads the zeros around the bands as its border.
    DrawnPlane band;
    cv::Mat output; // the frame handed back, reused once the caller lets go of it
    cv::Mat lab;
    cv::Mat lightness;
    cv::Mat smooth;
    cv::Mat feathered;
    cv::Mat result;
};

namespace {
constexpr int kMinLandmarks = 455;
const int kLowerLids[2][2] = {{145, 153}, {374, 380}};
} // namespace

UnderEyeEffect::UnderEyeEffect() = default;
UnderEyeEffect::~UnderEyeEffect() = default;

void UnderEyeEffect::onStandaloneChanged(bool) { m_cache.reset(); }

UnderEyeEffect::Sizes UnderEyeEffect::sizesFor(float F)
{
    Sizes s{};
    s.bandHeight = std::max(10, int(F / 10.0f));
    s.sideMargin = std::max(6, int(F / 25.0f));
    s.featherKernel = makeOdd(s.bandHeight);
    s.smoothSigma = std::max(8, s.bandHeight / 3);
    s.smoothKernel = 4 * s.smoothSigma + 1;
    return s;
}

bool UnderEyeEffect::skip(const char *reason, const EffectContext &ctx)
{
    static OncePerSecond gate;
    if (gate.due()) {
        qDebug().nospace() << "[UnderEyeEffect] skip reason=" << reason << " strength=" << m_params.strength
                           << " parseValid=" << (ctx.parse.valid ? 1 : 0) << " lm=" << ctx.landmarks.size();
    }
    return false;
}

bool UnderEyeEffect::process(const EffectContext &ctx, const cv::Mat &in, cv::Mat &out)
{
    if (!isActive())
        return skip("disabled", ctx);
    if (in.empty() || in.type() != CV_8UC3)
        return skip("badInput", ctx);
    if (!ctx.parse.valid)
        return skip("noParse", ctx);
    if (ctx.landmarks.size() < kMinLandmarks)
        return skip("lmTooFew", ctx);
    const cv::Mat &skin = ctx.parse.masks[ParseSkin];
    // A mask at another scale would put the band on the wrong pixels: treat it as missing.
    if (!isUsableMask(skin, in.size()))
        return skip("noSkin", ctx);
    if (!m_cache)
        m_cache = std::make_unique<Cache>();
    Cache &c = *m_cache;
    QElapsedTimer cost;
    cost.start();

    const cv::Rect frame(0, 0, in.cols, in.rows);
    const LandmarkScale scale(ctx.frameSize, in.size());
    const float F = std::fabs(scale.map(ctx.landmarks[454]).x - scale.map(ctx.landmarks[234]).x);
    const Sizes sz = sizesFor(F);

    cv::Mat &bandPlane = c.band.clear(in.size());
    cv::Rect unionRect;
    bool any = false;
    for (const auto &pair : kLowerLids) {
        if (pair[0] >= ctx.landmarks.size() || pair[1] >= ctx.landmarks.size())
            continue;
        const cv::Point2f a = scale.map(ctx.landmarks[pair[0]]);
        const cv::Point2f b = scale.map(ctx.landmarks[pair[1]]);
        const int x = int(std::min(a.x, b.x)) - sz.sideMargin;
        const int y = int(std::min(a.y, b.y));
        const int w = int(std::max(a.x, b.x)) + sz.sideMargin - x;
        const cv::Rect band = cv::Rect(x, y, w, sz.bandHeight) & frame;
        if (band.empty())
            continue;
        bandPlane(band).setTo(255);
        c.band.drawnIn(band);
        unionRect = any ? (unionRect | band) : band;
        any = true;
    }
    if (!any)
        return false;
    {
        // The bands lie inside their union: outside it there is nothing to mask.
        cv::Mat bands = bandPlane(unionRect);
        cv::bitwise_and(bands, skin(unionRect), bands);
    }

    const int t = std::max(8, sz.bandHeight);
    const cv::Rect crop =
        cv::Rect(unionRect.x - t, unionRect.y - t, unionRect.width + 2 * t, unionRect.height + 2 * t) & frame;
    if (crop.empty())
        return false;
    c.band.drawnIn(crop);
    cv::Mat bandCrop = bandPlane(crop);
    if (cv::countNonZero(bandCrop) < 64)
        return false;
    cv::GaussianBlur(bandCrop, c.feathered, cv::Size(sz.featherKernel, sz.featherKernel), 0, 0, cv::BORDER_DEFAULT);
    c.feathered.copyTo(bandCrop);

    // The mean over the skin mask, taken over the box holding its pixels: the same sums (they are
    // exact integers) without a pass over the whole frame.
    const cv::Rect skinBox = skinBoxOf(ctx, skin);
    const cv::Scalar meanBgr = skinBox.empty() ? cv::Scalar() : cv::mean(in(skinBox), skin(skinBox));
    const float meanL = labOfPixel({cv::saturate_cast<uchar>(meanBgr[0]), cv::saturate_cast<uchar>(meanBgr[1]),
                                    cv::saturate_cast<uchar>(meanBgr[2])})[0];

    // Where the feathered band is 0 the pixel stays as it is, so the conversion, the blur and the
    // blend work on the band's box alone. The crop is a view into the frame and so is that box:
    // the blur reads its border from the frame around it and gives the pixels of a whole-crop
    // pass. (A crop that is the whole frame takes OpenCV's fixed-point blur, which a smaller view
    // would not match: it is worked on whole.)
    const cv::Rect cropBox(0, 0, crop.width, crop.height);
    cv::Rect weighted = cropBox;
    if (in(crop).isSubmatrix()) {
        weighted = cv::boundingRect(c.feathered);
        if (weighted.empty())
            return false;
    }
    const cv::Rect area = weighted + crop.tl();
    const cv::Mat E = in(area);
    cv::cvtColor(E, c.lab, cv::COLOR_BGR2Lab);
    cv::extractChannel(c.lab, c.lightness, 0);
    cv::GaussianBlur(E, c.smooth, cv::Size(sz.smoothKernel, sz.smoothKernel), sz.smoothSigma, sz.smoothSigma,
                     cv::BORDER_DEFAULT);
    const cv::Mat weights = bandCrop(weighted);

    const float s = m_params.strength;
    c.result.create(E.size(), CV_8UC3);
    for (int y = 0; y < E.rows; ++y) {
        const cv::Vec3b *e = E.ptr<cv::Vec3b>(y);
        const cv::Vec3b *b = c.smooth.ptr<cv::Vec3b>(y);
        const uchar *l = c.lightness.ptr<uchar>(y);
        const uchar *m = weights.ptr<uchar>(y);
        cv::Vec3b *r = c.result.ptr<cv::Vec3b>(y);
        for (int x = 0; x < E.cols; ++x) {
            // Darker than the face's average gets the full pull, lighter less.
            const float gain = std::clamp(0.85f + 0.005f * (meanL - float(l[x])), 0.0f, 1.0f);
            const float a = float(m[x]) / 255.0f * s * gain;
            for (int ch = 0; ch < 3; ++ch) {
                const float v = float(e[x][ch]) + a * (float(b[x][ch]) - float(e[x][ch]) + 18.0f);
                r[x][ch] = cv::saturate_cast<uchar>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    prepareOutput(ctx, in, c.output, out);
    c.result.copyTo(out(area));

    static OncePerSecond tick;
    if (tick.due()) {
        qDebug().nospace() << "[UnderEyeEffect] tick" << " strength=" << s << " meanL=" << meanL << " roi=" << crop.width
                           << "x" << crop.height << " size=" << in.cols << "x" << in.rows
                           << " cost=" << elapsedMs(cost) << "ms";
    }
    return !out.empty();
}

} // namespace beauty
