#include "beauty/WhiteningEffect.h"

#include "beauty/BeautyBackend.h"
#include "beauty/EffectSupport.h"
#include "beauty/GuidedFilter.h"
#include "beauty/GaussianKernel.h"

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
    cv::Mat bump;
    cv::Mat bumpBlurred;
    cv::Mat dilated;
    cv::Mat feathered;
    cv::Mat skinDistance;
    cv::Mat inside;
    cv::Mat insideFeathered;
    cv::Mat result;
    GaussianKernel weightKernel;
    GaussianKernel bumpKernel;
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

cv::Rect grown(const cv::Rect &r, int by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

const cv::Mat &dilationElement()
{
    static const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(15, 15));
    return element;
}

// products[a * 256 + b] = a * b / 255 rounded as cv::multiply rounds it with that scale: worked out
// by cv::multiply itself for every pair once, then looked up per pixel for a fraction of the cost.
const uchar *weightProducts()
{
    static const cv::Mat table = [] {
        cv::Mat a(256, 256, CV_8U), b(256, 256, CV_8U), products;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                a.at<uchar>(y, x) = uchar(y);
                b.at<uchar>(y, x) = uchar(x);
            }
        }
        cv::multiply(a, b, products, 1.0 / 255.0);
        return products;
    }();
    return table.data;
}

// dst = src blurred with the kernel inside `area` and 0 elsewhere, dst made the size of src. The
// view reads its border from src around it, so the area comes out as from blurring the whole of src.
void featherInto(const cv::Mat &src, cv::Mat &dst, const cv::Rect &area, const GaussianKernel &kernel)
{
    dst.create(src.size(), CV_8U);
    dst.setTo(0);
    cv::Mat to = dst(area);
    kernel.blurView(src(area), to);
}

} // namespace

WhiteningEffect::WhiteningEffect() = default;
WhiteningEffect::~WhiteningEffect() = default;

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

    const cv::Rect box = skinBoxOf(ctx, skin);
    if (box.width == 0 || box.height == 0)
        return false;
    const cv::Rect roi = growClipped(box, std::max(50, box.height / 12), frame);
    if (roi.empty())
        return false;

    prepareOutput(ctx, in, c.output, out);
    const cv::Mat skinRoi = skin(roi);
    cv::cvtColor(in(roi), c.lab, cv::COLOR_BGR2Lab);
    if (c.lab.channels() != 3)
        return false;

    const cv::Scalar mean = cv::mean(c.lab, skinRoi);
    const Tone tone = classifyTone(mean[0], mean[2]);

    c.bump.create(roi.size(), CV_32F);
    c.bump.setTo(0.0);
    const int bumpR = std::max(20, roi.height / 12);
    cv::Rect painted;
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
            // A few pixels more on each side for the anti-aliased rim.
            painted |= cv::Rect(int(cx) - bumpR - 3, int(cy) - bumpR - 3, 2 * bumpR + 7, 2 * bumpR + 7);
        }
    }
    const float toUnit = float(1.0 / 255.0);
    c.lumaF.create(roi.size(), CV_32F);
    forRowStripes(roi.height, 32, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const cv::Vec3b *lab = c.lab.ptr<cv::Vec3b>(y);
            float *l = c.lumaF.ptr<float>(y);
            for (int x = 0; x < roi.width; ++x)
                l[x] = float(lab[x][0]) * toUnit;
        }
    });
    fastGuidedFilter(c.lumaF, c.base, 8, 0.0001f, 2, c.guided);

    // Weight: the skin mask widened and feathered. The widening reaches 7 pixels past the mask's
    // box; views of the planes read their borders from the planes around them, so the parts
    // worked on get the same pixels as a whole-region pass.
    const cv::Rect roiBox(0, 0, roi.width, roi.height);
    const cv::Rect skinBox = box - roi.tl();
    const int weightK = makeOdd(std::max(31, roi.height / 12));
    const int dilateReach = dilationElement().rows / 2;
    const cv::Rect widened = grown(skinBox, dilateReach) & roiBox;
    c.dilated.create(roi.size(), CV_8U);
    c.dilated.setTo(0);
    {
        cv::Mat dst = c.dilated(widened);
        cv::dilate(skinRoi(widened), dst, dilationElement(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
    }
    // OpenCV's 8-bit Gaussian works in fixed point, which for a kernel this wide costs about
    // five times the separable float filter; the float one differs from it by at most a level
    // of the 0..255 weight.
    c.weightKernel.get(weightK, 0);
    // The inward-feathered skin below is 0 outside the skin's box, and the weight is the product
    // of the two, so the widened mask is feathered over that box alone.
    featherInto(c.dilated, c.feathered, skinBox, c.weightKernel);
    // The widened, blurred weight alone reaches well past the skin and lifts hair and background
    // beside the face: a glowing rim on a dark background. It is therefore also multiplied by the
    // skin mask feathered inwards: shrunk by the blur's reach, then blurred with the same kernel, it
    // is 0 at the skin's edge and beyond, so the weight falls off inside the face. The skin's box
    // plus a pixel is shrunk, so that the box's own edge counts as an edge, while the frame's edge
    // does not.
    const cv::Rect distanceArea = grown(skinBox, 1) & roiBox;
    c.inside.create(roi.size(), CV_8U);
    c.inside.setTo(0);
    {
        cv::Mat inside = c.inside(distanceArea);
        shrinkSkin(ctx, skin, distanceArea + roi.tl(), float(weightK / 2), inside, c.skinDistance);
    }
    featherInto(c.inside, c.insideFeathered, skinBox, c.weightKernel);
    const uchar *products = weightProducts();
    forRowStripes(skinBox.height, 32, [&](int y0, int y1) {
        for (int y = skinBox.y + y0; y < skinBox.y + y1; ++y) {
            uchar *w = c.feathered.ptr<uchar>(y);
            const uchar *inner = c.insideFeathered.ptr<uchar>(y);
            for (int x = skinBox.x; x < skinBox.x + skinBox.width; ++x)
                w[x] = products[(w[x] << 8) | inner[x]];
        }
    });

    const float s = m_params.strength;
    const float weightScale = float(double(s * tone.factorL) / 255.0);

    const cv::Rect touched = cv::boundingRect(c.feathered);
    if (touched.empty())
        return !out.empty();
    // The bump map is 0 away from its circles, and so is its blur beyond the kernel's reach; it is
    // read only where the weight is above 0: only the part within reach and within the weight's
    // box is blurred. The view takes its border from the map around it, so those pixels come out
    // exactly as from blurring the whole map.
    const int bumpK = makeOdd(std::max(31, roi.height / 8));
    c.bumpBlurred.create(roi.size(), CV_32F);
    c.bumpBlurred.setTo(0.0);
    const cv::Rect bumpReach = grown(painted, bumpK / 2) & touched;
    if (!painted.empty() && !bumpReach.empty()) {
        cv::Mat dst = c.bumpBlurred(bumpReach);
        c.bumpKernel.get(bumpK, 0);
        c.bumpKernel.blurView(c.bump(bumpReach), dst);
    }

    // Lf = base + w * (1 - base) * (0.15 * gain + 0.05) + detail: the smooth base moves toward
    // white while the detail rides on top unchanged, so texture survives the lift. a and b move
    // by w times the tone's shifts. Pixels with no weight are skipped: they are not written back.
    const double gainScale = double(0.15f), gainShift = double(0.05f);
    const double deltaA = tone.deltaA, deltaB = tone.deltaB;
    // Only where the weight reaches is written back: the Lab round trip alone moves colours by a
    // level here and there, which would show the rectangle as a faint box around the face.
    c.result.create(touched.size(), CV_8UC3);
    cv::Mat dstRoi = out(roi);
    forRowStripes(touched.height, 16, [&](int r0, int r1) {
        for (int y = touched.y + r0; y < touched.y + r1; ++y) {
            const uchar *fw = c.feathered.ptr<uchar>(y);
            const float *bb = c.bumpBlurred.ptr<float>(y);
            const float *base = c.base.ptr<float>(y);
            const float *luma = c.lumaF.ptr<float>(y);
            cv::Vec3b *lab = c.lab.ptr<cv::Vec3b>(y);
            for (int x = touched.x; x < touched.x + touched.width; ++x) {
                if (!fw[x])
                    continue;
                const float w = float(fw[x]) * weightScale;
                const float gain = float(double(1.0f + bb[x]) * gainScale + gainShift);
                const float detail = luma[x] - base[x];
                float v = (1.0f - base[x]) * w;
                v = v * gain;
                v = v + base[x];
                v = v + detail;
                v = std::max(std::min(v, 1.0f), 0.0f);
                lab[x][0] = cv::saturate_cast<uchar>(v * 255.0f);
                // The shifted chroma saturates to 0..255 on the way back to 8 bits.
                lab[x][1] = cv::saturate_cast<uchar>(float(double(w) * deltaA + double(lab[x][1])));
                lab[x][2] = cv::saturate_cast<uchar>(float(double(w) * deltaB + double(lab[x][2])));
            }
        }
        const cv::Rect rows(touched.x, touched.y + r0, touched.width, r1 - r0);
        cv::Mat converted = c.result.rowRange(r0, r1);
        cv::cvtColor(c.lab(rows), converted, cv::COLOR_Lab2BGR);
        for (int y = r0; y < r1; ++y) {
            const uchar *fw = c.feathered.ptr<uchar>(touched.y + y) + touched.x;
            const cv::Vec3b *src = c.result.ptr<cv::Vec3b>(y);
            cv::Vec3b *d = dstRoi.ptr<cv::Vec3b>(touched.y + y) + touched.x;
            for (int x = 0; x < touched.width; ++x) {
                if (fw[x])
                    d[x] = src[x];
            }
        }
    });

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
