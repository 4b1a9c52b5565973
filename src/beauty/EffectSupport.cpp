/*
 * Gives the effects their common groundwork: clamped parameters, checked masks and rectangles,
 * output buffers and row-parallel loops. Skin queries go to the context's share when the mask is
 * the context's own, and are worked out locally otherwise. An output frame is either the input
 * itself or a buffer whose reference count shows no other holder.
 */
#include "beauty/EffectSupport.h"

#include "beauty/SkinMaskShare.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace beauty {

EffectParams clampedParams(const EffectParams &p)
{
    EffectParams c = p;
    c.strength = clamp01(p.strength);
    c.strength2 = clamp01(p.strength2);
    c.lipColor = {clampByte(p.lipColor.r), clampByte(p.lipColor.g), clampByte(p.lipColor.b)};
    c.blusherColor = {clampByte(p.blusherColor.r), clampByte(p.blusherColor.g), clampByte(p.blusherColor.b)};
    return c;
}

bool isUsableMask(const cv::Mat &mask, const cv::Size &frame)
{
    return !mask.empty() && mask.type() == CV_8UC1 && mask.cols == frame.width && mask.rows == frame.height;
}

cv::Rect growClipped(const cv::Rect &box, int margin, const cv::Size &frame)
{
    const int x0 = std::max(0, box.x - margin);
    const int y0 = std::max(0, box.y - margin);
    // The size is not reduced by what the origin lost at 0: x 10, width 100 and margin 32 give
    // columns 0 to 163, although the grown box would end at 141.
    const int w = std::min(frame.width - x0, box.width + 2 * margin);
    const int h = std::min(frame.height - y0, box.height + 2 * margin);
    if (w <= 0 || h <= 0)
        return {};
    return {x0, y0, w, h};
}

LandmarkScale::LandmarkScale(const cv::Size &landmarkFrame, const cv::Size &frame)
{
    // Without a landmark frame size both factors stay 1, which also avoids a division by zero.
    if (landmarkFrame.width >= 1 && landmarkFrame.height >= 1) {
        sx = float(frame.width) / float(landmarkFrame.width);
        sy = float(frame.height) / float(landmarkFrame.height);
    }
}

namespace {

// Compares the pixel pointer and size, so another header on the same pixels still counts as the
// context's mask, while a copy does not.
bool isSkinOf(const EffectContext &ctx, const cv::Mat &skin)
{
    return ctx.skinShare && ctx.parse.valid && skin.data == ctx.parse.masks[ParseSkin].data &&
           skin.size() == ctx.parse.masks[ParseSkin].size();
}

} // namespace

void thresholdDistance(const cv::Mat &distance, float radius, cv::Mat &out)
{
    out.create(distance.size(), CV_8U);
    for (int y = 0; y < distance.rows; ++y) {
        const float *d = distance.ptr<float>(y);
        uchar *o = out.ptr<uchar>(y);
        for (int x = 0; x < distance.cols; ++x)
            o[x] = d[x] > radius ? 255 : 0;
    }
}

void shrinkMask(const cv::Mat &mask, float radius, cv::Mat &out, cv::Mat &distance)
{
    out.create(mask.size(), CV_8U);
    if (mask.empty())
        return;
    // A pixel's distance is measured to the nearest zero pixel inside this view; nothing outside
    // the view is read.
    cv::distanceTransform(mask, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
    thresholdDistance(distance, radius, out);
}

cv::Rect skinBoxOf(const EffectContext &ctx, const cv::Mat &skin)
{
    return isSkinOf(ctx, skin) ? ctx.skinShare->box(skin) : cv::boundingRect(skin);
}

void shrinkSkin(const EffectContext &ctx, const cv::Mat &skin, const cv::Rect &area, float radius, cv::Mat &out,
                cv::Mat &distance)
{
    if (isSkinOf(ctx, skin)) {
        ctx.skinShare->shrink(skin, area, radius, out);
        return;
    }
    shrinkMask(skin(area), radius, out, distance);
}

cv::Mat *unheldBuffer(cv::Mat *buffers, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // Adding 0 reads the count atomically, since other threads may be releasing their headers.
        // A count of 1 is the owner's own header.
        if (!buffers[i].u || CV_XADD(&buffers[i].u->refcount, 0) == 1)
            return &buffers[i];
    }
    return nullptr;
}

void copyIntoReusable(const cv::Mat &in, cv::Mat &buffer, cv::Mat &out)
{
    const bool shared = buffer.u && CV_XADD(&buffer.u->refcount, 0) > 1;
    // Assigning a new Mat only drops this header's hold on the old pixels, so a frame handed out
    // earlier stays intact with its holder.
    if (shared || buffer.size() != in.size() || buffer.type() != in.type() || buffer.data == in.data)
        buffer = cv::Mat(in.size(), in.type());
    // Every effect copies the whole frame; a single thread cannot draw on the memory bandwidth
    // that several have.
    forRowStripes(in.rows, 64, [&](int y0, int y1) {
        cv::Mat part = buffer.rowRange(y0, y1);
        in.rowRange(y0, y1).copyTo(part);
    });
    // Shares the pixels and raises the count to at least 2, which is how the next call sees
    // whether the caller still holds this result.
    out = buffer;
}

void prepareOutput(const EffectContext &ctx, const cv::Mat &in, cv::Mat &buffer, cv::Mat &out)
{
    if (ctx.inPlace) {
        out = in;
        return;
    }
    copyIntoReusable(in, buffer, out);
}

void translateMask(const cv::Mat &src, cv::Mat &dst, const cv::Size &size, float dx, float dy)
{
    // The bound keeps the later conversion to int in range.
    const bool whole = dx == std::round(dx) && dy == std::round(dy) && std::fabs(dx) < 1e6f && std::fabs(dy) < 1e6f;
    if (!whole) {
        const cv::Matx23f shift(1, 0, dx, 0, 1, dy);
        cv::warpAffine(src, dst, shift, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        return;
    }
    dst.create(size, src.type());
    dst.setTo(0);
    const int ix = int(dx), iy = int(dy);
    // The part of src that lands inside dst. With both 100 wide and dx 5, columns 0 to 94 are
    // taken and written to columns 5 to 99.
    const cv::Rect from = cv::Rect(0, 0, src.cols, src.rows) & cv::Rect(-ix, -iy, size.width, size.height);
    if (!from.empty()) {
        cv::Mat to = dst(from + cv::Point(ix, iy));
        src(from).copyTo(to);
    }
}

cv::Rect ellipseBox(const cv::Point &centre, const cv::Size &axes)
{
    // A pixel more on every side for the rounding of the outline's points.
    const int reach = std::max(axes.width, axes.height) + 1;
    // The longer axis is used both ways, which covers any rotation: axes 10 x 4 give reach 11 and
    // a box of 23 x 23.
    return {centre.x - reach, centre.y - reach, 2 * reach + 1, 2 * reach + 1};
}

void forRowStripes(int rows, int minRows, const std::function<void(int, int)> &body)
{
    if (rows <= 0)
        return;
    // The division rounds down, so no stripe falls below minRows unless there is just one: 200
    // rows with minRows 64 give at most 3 stripes, 0-66, 66-133 and 133-200.
    const int stripes = std::max(1, std::min(cv::getNumThreads(), rows / std::max(1, minRows)));
    if (stripes == 1) {
        body(0, rows);
        return;
    }
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range &range) {
            // Each stripe ends at the value the next one starts from, so no row is missed or done
            // twice. The product is 64-bit because rows times i could overflow an int.
            for (int i = range.start; i < range.end; ++i)
                body(int(int64_t(rows) * i / stripes), int(int64_t(rows) * (i + 1) / stripes));
        },
        stripes);
}

namespace {
std::atomic<int> g_gateGeneration{0};
} // namespace

bool OncePerSecond::due()
{
    // A gate opens on its first call, after a second, or when the generation has moved on since it
    // last opened. Relaxed order is enough because the counter guards no other data.
    const int generation = g_gateGeneration.load(std::memory_order_relaxed);
    if (!m_timer.isValid() || m_timer.elapsed() > 1000 || m_generation != generation) {
        m_timer.start();
        m_generation = generation;
        return true;
    }
    return false;
}

void reopenDiagnosticGatesForTesting() { g_gateGeneration.fetch_add(1, std::memory_order_relaxed); }

qint64 elapsedMs(const QElapsedTimer &timer) { return timer.elapsed(); }

} // namespace beauty
