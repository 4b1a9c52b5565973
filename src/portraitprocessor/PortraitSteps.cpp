#include "portraitprocessor/PortraitSteps.h"

#include <QDebug>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace portrait {

namespace {

// `bin` and `bin8` are the caller's scratch: each caller keeps a pair of the one size it works
// at, so that no buffer changes size from call to call on a thread.
std::vector<std::vector<cv::Point>> externalContours(const cv::Mat &mask, double threshold, cv::Mat &bin,
                                                     cv::Mat &bin8)
{
    cv::threshold(mask, bin, threshold, 1.0, cv::THRESH_BINARY);
    bin.convertTo(bin8, CV_8U, 255.0);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bin8, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    return contours;
}

// Index of the largest contour; the first one wins a tie.
size_t largestContour(const std::vector<std::vector<cv::Point>> &contours, std::vector<double> *areas = nullptr)
{
    size_t best = 0;
    double bestArea = -1.0;
    for (size_t i = 0; i < contours.size(); ++i) {
        const double a = cv::contourArea(contours[i]);
        if (areas)
            areas->push_back(a);
        if (a > bestArea) {
            bestArea = a;
            best = i;
        }
    }
    return best;
}

size_t bytesOf(const cv::Mat &m) { return m.total() * m.elemSize(); }
size_t bytesOf(const cv::UMat &m) { return m.total() * m.elemSize(); }

// A smaller frame size should give memory back instead of keeping the largest buffer forever.
template <typename M>
void dropIfOversized(M &buffer, size_t needed)
{
    if (bytesOf(buffer) > 2 * needed)
        buffer.release();
}

template <typename M>
struct FeatherBuffers {
    M result;
    M shrunk;
    M blurred;
    M enlarged; // apart from the two small ones, so that no buffer changes its size every frame
};

// The Gaussian blur of the feather over horizontal stripes in parallel; as with the box mean,
// each stripe reads its border rows from its neighbours, so the result is that of one call.
void featherBlur(const cv::Mat &src, cv::Mat &dst, int k)
{
    dst.create(src.size(), src.type());
    const int stripes = std::max(1, std::min(cv::getNumThreads(), src.rows / (4 * k)));
    if (stripes < 2 || src.data == dst.data) {
        cv::GaussianBlur(src, dst, cv::Size(k, k), 0, 0, cv::BORDER_DEFAULT);
        return;
    }
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range &r) {
            for (int i = r.start; i < r.end; ++i) {
                const int y0 = src.rows * i / stripes;
                const int y1 = src.rows * (i + 1) / stripes;
                const cv::Rect rows(0, y0, src.cols, y1 - y0);
                cv::Mat out = dst(rows);
                cv::GaussianBlur(src(rows), out, cv::Size(k, k), 0, 0, cv::BORDER_DEFAULT);
            }
        },
        stripes);
}

void featherBlur(const cv::UMat &src, cv::UMat &dst, int k)
{
    cv::GaussianBlur(src, dst, cv::Size(k, k), 0, 0, cv::BORDER_DEFAULT);
}

void clampInto(const cv::Mat &src, cv::Mat &dst)
{
    dst.create(src.size(), CV_32FC1);
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float *s = src.ptr<float>(y);
            float *d = dst.ptr<float>(y);
            for (int x = 0; x < src.cols; ++x) {
                // max then min in this order, written so that NaN turns out as the vectorised
                // pair gives it (0).
                float v = s[x] > 0.0f ? s[x] : 0.0f;
                d[x] = v < 1.0f ? v : 1.0f;
            }
        }
    });
}

void clampInto(const cv::UMat &src, cv::UMat &dst)
{
    cv::max(src, 0.0, dst);
    cv::min(dst, 1.0, dst);
}

template <typename M>
M featherImpl(const M &mask, int kernel, int downscale, FeatherBuffers<M> &buf)
{
    if (mask.empty())
        return M();
    const size_t needed = bytesOf(mask);
    dropIfOversized(buf.result, needed);
    dropIfOversized(buf.shrunk, needed);
    dropIfOversized(buf.blurred, needed);
    dropIfOversized(buf.enlarged, needed);

    // Without the shrink the mask is read where it is: copying it first would only add a pass.
    const bool shrink = downscale >= 2 && mask.cols >= downscale && mask.rows >= downscale;
    const M *current = &mask;
    if (shrink) {
        const cv::Size small(std::max(mask.cols / downscale, 1), std::max(mask.rows / downscale, 1));
        cv::resize(mask, buf.shrunk, small, 0, 0, cv::INTER_AREA);
        current = &buf.shrunk;
    }
    if (kernel > 0) {
        const int k = featherKernel(current->size(), kernel);
        featherBlur(*current, buf.blurred, k);
        current = &buf.blurred;
    }
    if (shrink) {
        cv::resize(*current, buf.enlarged, mask.size(), 0, 0, cv::INTER_LINEAR);
        current = &buf.enlarged;
    }
    clampInto(*current, buf.result);
    return buf.result;
}

// A copy of the mask no larger than kAnalysisSide on its longer side; `shrunk` tells whether it
// had to be shrunk. A shrunk copy is made in `kept`, whose buffer serves the caller's next call.
cv::Mat analysisCopy(const cv::Mat &mask, bool &shrunk, cv::Mat &kept)
{
    const int longer = std::max(mask.cols, mask.rows);
    shrunk = longer > kAnalysisSide;
    if (!shrunk)
        return mask.clone();
    const double scale = double(kAnalysisSide) / longer;
    const cv::Size small(std::max(int(mask.cols * scale), 1), std::max(int(mask.rows * scale), 1));
    shrinkArea(mask, kept, small);
    return kept;
}

} // namespace

cv::Size limitedSize(const cv::Size &frame, int maxWidth, int maxHeight)
{
    const bool tooWide = maxWidth > 0 && frame.width > maxWidth;
    const bool tooHigh = maxHeight > 0 && frame.height > maxHeight;
    if (!tooWide && !tooHigh)
        return frame;
    double scale = 1.0;
    bool have = false;
    if (maxWidth > 0) {
        scale = double(maxWidth) / frame.width;
        have = true;
    }
    if (maxHeight > 0) {
        const double s = double(maxHeight) / frame.height;
        scale = have ? std::min(scale, s) : s;
    }
    return {std::max(int(std::lround(frame.width * scale)), 1), std::max(int(std::lround(frame.height * scale)), 1)};
}

namespace {

// The guided filter runs on every classifier frame; its work images keep their memory between
// frames (Mat::create only reallocates when the size changes).
struct GuidedBuffers {
    cv::Mat smallI;
    cv::Mat smallP;
    cv::Mat stats;   // I, p, I·p, I·I interleaved: one box pass instead of four
    cv::Mat means;
    cv::Mat coeffs;  // a, b interleaved
    cv::Mat meanCoeffs;
    cv::Mat fullCoeffs;
};

// Box mean over horizontal stripes in parallel. Each stripe is filtered as a view of the whole
// image, so its border rows are read from the neighbouring stripes instead of being replicated:
// the result is that of one call over the whole image.
void boxMeanStriped(const cv::Mat &src, cv::Mat &dst, int k)
{
    dst.create(src.size(), src.type());
    const int stripes = std::max(1, std::min(cv::getNumThreads(), src.rows / (4 * k)));
    if (stripes < 2) {
        cv::boxFilter(src, dst, CV_32F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
        return;
    }
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range &r) {
            for (int i = r.start; i < r.end; ++i) {
                const int y0 = src.rows * i / stripes;
                const int y1 = src.rows * (i + 1) / stripes;
                const cv::Rect rows(0, y0, src.cols, y1 - y0);
                cv::Mat out = dst(rows);
                cv::boxFilter(src(rows), out, CV_32F, cv::Size(k, k), cv::Point(-1, -1), true,
                              cv::BORDER_REPLICATE);
            }
        },
        stripes);
}

} // namespace

void refineMaskGuided(const cv::Mat &guide, const cv::Mat &mask, cv::Mat &out, int radius, float eps,
                      int subsampling, bool clamp)
{
    if (guide.empty() || mask.empty() || guide.type() != CV_32FC1 || mask.type() != CV_32FC1 ||
        guide.size() != mask.size()) {
        out = mask.clone();
        return;
    }
    // A reference, because the row loops below run on other threads, where the name of a
    // thread_local would mean their own instance.
    thread_local GuidedBuffers buffers;
    GuidedBuffers &buf = buffers;
    const int s = std::max(subsampling, 1);
    cv::Mat I = guide;
    cv::Mat p = mask;
    if (subsampling >= 2) {
        const cv::Size small(std::max(guide.cols / s, 1), std::max(guide.rows / s, 1));
        shrinkArea(guide, buf.smallI, small);
        shrinkArea(mask, buf.smallP, small);
        I = buf.smallI;
        p = buf.smallP;
    }
    const int k = 2 * std::max(radius / s, 1) + 1;

    buf.stats.create(I.size(), CV_32FC4);
    cv::parallel_for_(cv::Range(0, I.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float *i = I.ptr<float>(y);
            const float *q = p.ptr<float>(y);
            float *st = buf.stats.ptr<float>(y);
            for (int x = 0; x < I.cols; ++x) {
                st[4 * x] = i[x];
                st[4 * x + 1] = q[x];
                st[4 * x + 2] = i[x] * q[x];
                st[4 * x + 3] = i[x] * i[x];
            }
        }
    });
    boxMeanStriped(buf.stats, buf.means, k);

    buf.coeffs.create(I.size(), CV_32FC2);
    cv::parallel_for_(cv::Range(0, I.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float *m = buf.means.ptr<float>(y);
            float *c = buf.coeffs.ptr<float>(y);
            for (int x = 0; x < I.cols; ++x) {
                const float meanI = m[4 * x];
                const float meanP = m[4 * x + 1];
                const float varI = m[4 * x + 3] - meanI * meanI;
                const float covIp = m[4 * x + 2] - meanI * meanP;
                const float a = covIp / (varI + eps);
                c[2 * x] = a;
                c[2 * x + 1] = meanP - a * meanI;
            }
        }
    });
    boxMeanStriped(buf.coeffs, buf.meanCoeffs, k);

    const cv::Mat *coeffs = &buf.meanCoeffs;
    if (subsampling >= 2) {
        cv::resize(buf.meanCoeffs, buf.fullCoeffs, guide.size(), 0, 0, cv::INTER_LINEAR);
        coeffs = &buf.fullCoeffs;
    }
    // `out` may be the guide itself: each pixel is read before it is written.
    out.create(guide.size(), CV_32FC1);
    cv::parallel_for_(cv::Range(0, guide.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float *g = guide.ptr<float>(y);
            const float *c = coeffs->ptr<float>(y);
            float *o = out.ptr<float>(y);
            if (!clamp) {
                for (int x = 0; x < guide.cols; ++x)
                    o[x] = c[2 * x] * g[x] + c[2 * x + 1];
                continue;
            }
            for (int x = 0; x < guide.cols; ++x) {
                // Written so that NaN becomes 1, as the vectorised min/max pair gives it.
                float v = c[2 * x] * g[x] + c[2 * x + 1];
                v = v < 1.0f ? v : 1.0f;
                o[x] = v > 0.0f ? v : 0.0f;
            }
        }
    });
}

void shrinkArea(const cv::Mat &src, cv::Mat &dst, const cv::Size &size)
{
    // OpenCV splits an area shrink by the output's size, so a small output runs on one thread.
    // Output rows at multiples of `step` start on whole source rows; stripes cut there see exactly
    // the weights of the whole shrink.
    const int g = std::gcd(src.rows, size.height);
    const int step = g > 0 ? size.height / g : 0;
    const int stripes = step > 0 ? std::min(cv::getNumThreads(), size.height / step) : 0;
    if (stripes < 2 || size.height >= src.rows || size.width >= src.cols || src.data == dst.data) {
        cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
        return;
    }
    dst.create(size, src.type());
    const int blocks = size.height / step;
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range &r) {
            for (int i = r.start; i < r.end; ++i) {
                const int y0 = blocks * i / stripes * step;
                const int y1 = blocks * (i + 1) / stripes * step;
                const int s0 = int(int64_t(y0) * src.rows / size.height);
                const int s1 = int(int64_t(y1) * src.rows / size.height);
                cv::Mat out = dst(cv::Rect(0, y0, size.width, y1 - y0));
                cv::resize(src(cv::Rect(0, s0, src.cols, s1 - s0)), out, out.size(), 0, 0, cv::INTER_AREA);
            }
        },
        stripes);
}

cv::Mat filterNearOnly(const cv::Mat &mask, bool nearOnly, float nearAreaRatio)
{
    if (!nearOnly || mask.empty() || mask.type() != CV_32FC1)
        return mask;
    bool shrunk = false;
    thread_local cv::Mat analysed;
    const cv::Mat small = analysisCopy(mask, shrunk, analysed);
    thread_local cv::Mat bin;
    thread_local cv::Mat bin8;
    const auto contours = externalContours(small, 0.4, bin, bin8);
    if (contours.size() <= 1)
        return mask;

    std::vector<double> areas;
    const size_t best = largestContour(contours, &areas);
    const double threshold = double(small.cols) * small.rows * nearAreaRatio;
    std::vector<std::vector<cv::Point>> kept;
    double droppedArea = 0.0;
    int dropped = 0;
    for (size_t i = 0; i < contours.size(); ++i) {
        if (i != best && areas[i] < threshold) {
            droppedArea += areas[i];
            ++dropped;
        } else {
            kept.push_back(contours[i]);
        }
    }
    if (dropped == 0)
        return mask;

    cv::Mat keep8 = cv::Mat::zeros(small.size(), CV_8UC1);
    cv::drawContours(keep8, kept, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    const int k = std::max(std::min(small.cols, small.rows) / 50, 3) | 1;
    cv::GaussianBlur(keep8, keep8, cv::Size(k, k), 0, 0, cv::BORDER_DEFAULT);
    cv::Mat keep;
    keep8.convertTo(keep, CV_32F, 1.0 / 255.0);
    if (shrunk) {
        // The enlarged keep image is only read once below; its memory serves the next frame.
        thread_local cv::Mat enlarged;
        cv::resize(keep, enlarged, mask.size(), 0, 0, cv::INTER_LINEAR);
        keep = enlarged;
    }

    thread_local int filteredFrames = 0;
    if (filteredFrames++ % 60 == 0) {
        qDebug() << "[Seg-NearOnly] contours=" << int(contours.size()) << "kept=" << int(kept.size())
                 << "dropped=" << dropped << "droppedAreaSum=" << droppedArea << "areaThresh=" << threshold
                 << "bestArea=" << areas[best];
    }
    cv::Mat result(mask.size(), CV_32FC1);
    cv::parallel_for_(cv::Range(0, mask.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float *m = mask.ptr<float>(y);
            const float *k = keep.ptr<float>(y);
            float *r = result.ptr<float>(y);
            for (int x = 0; x < mask.cols; ++x)
                r[x] = m[x] * k[x];
        }
    });
    return result;
}

cv::Mat cleanupMask(const cv::Mat &mask)
{
    cv::Mat out;
    cleanupMask(mask, out);
    return out;
}

void cleanupMask(const cv::Mat &mask, cv::Mat &out)
{
    if (mask.empty() || mask.type() != CV_32FC1) {
        out = mask;
        return;
    }
    bool shrunk = false;
    thread_local cv::Mat analysed;
    cv::Mat copy = analysisCopy(mask, shrunk, analysed);

    thread_local cv::Mat bin;
    thread_local cv::Mat bin8;
    cv::threshold(copy, bin, 0.35, 1.0, cv::THRESH_BINARY);
    bin.convertTo(bin8, CV_8U, 255.0);
    const int k = std::max((std::min(copy.cols, copy.rows) / 20) | 1, 3);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
    thread_local cv::Mat closed8;
    thread_local cv::Mat closed;
    cv::morphologyEx(bin8, closed8, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT);
    closed8.convertTo(closed, CV_32F, 1.0 / 255.0);
    cv::max(copy, closed, copy);

    // The closing is done with the binary planes: they serve again for the contours.
    const auto contours = externalContours(copy, 0.4, bin, bin8);
    if (!contours.empty()) {
        const cv::Rect box = cv::boundingRect(contours[largestContour(contours)]);
        const int bottom = box.y + box.height;
        const int band = std::min(int(1.8 * box.height), copy.rows - bottom);
        if (band > 0) {
            const int margin = std::min(copy.cols / 10, 30);
            const int left = std::max(box.x - margin, 0);
            const int right = std::min(box.x + box.width + margin, copy.cols);
            const int end = std::min(bottom + band, copy.rows);
            const float step = 0.92f - 0.75f;
            for (int i = bottom; left < right && i < end; ++i) {
                const float t = float(i - bottom) / float(end - bottom);
                const float floorValue = 0.92f - t * step;
                float *row = copy.ptr<float>(i);
                for (int x = left; x < right; ++x)
                    row[x] = std::max(row[x], floorValue);
            }
        }
    }
    if (shrunk) {
        CV_Assert(out.data != mask.data || out.empty());
        cv::resize(copy, out, mask.size(), 0, 0, cv::INTER_LINEAR);
    } else {
        out = copy;
    }
}

int featherKernel(const cv::Size &work, int kernel)
{
    if (work.width < kernel || work.height < kernel) {
        const int side = std::min(work.width, work.height) - 1;
        return side < 2 ? 1 : (side | 1);
    }
    return kernel | 1;
}

std::vector<cv::Rect> personBoxes(const cv::Mat &mask, const cv::Size &frame)
{
    std::vector<cv::Rect> boxes;
    if (mask.empty())
        return boxes;
    // Kept from call to call on this thread: the boxes are found over the whole frame.
    thread_local cv::Mat bin;
    thread_local cv::Mat bin8;
    // Every person, not only the largest: the near-person filter keeps a second person on
    // purpose, and blending only around the largest would erase them.
    for (const auto &contour : externalContours(mask, 0.05, bin, bin8)) {
        const cv::Rect r = cv::boundingRect(contour);
        const int x0 = std::max(r.x - 30, 0);
        const int y0 = std::max(r.y - 30, 0);
        const int w = std::min(r.width + 60, frame.width - x0);
        const int h = std::min(r.height + 60, frame.height - y0);
        if (w > 0 && h > 0)
            boxes.emplace_back(x0, y0, w, h);
    }
    return boxes;
}

std::vector<cv::Rect> disjointCover(const std::vector<cv::Rect> &boxes)
{
    std::vector<cv::Rect> cover;
    std::vector<cv::Rect> parts;
    std::vector<cv::Rect> rest;
    for (const cv::Rect &box : boxes) {
        if (box.empty())
            continue;
        // What the cover so far leaves of this box: each rectangle already in it cuts a part
        // into at most four (above, below, left and right of their overlap).
        parts.assign(1, box);
        for (const cv::Rect &taken : cover) {
            rest.clear();
            for (const cv::Rect &r : parts) {
                const cv::Rect both = r & taken;
                if (both.empty()) {
                    rest.push_back(r);
                    continue;
                }
                if (both.y > r.y)
                    rest.emplace_back(r.x, r.y, r.width, both.y - r.y);
                if (both.br().y < r.br().y)
                    rest.emplace_back(r.x, both.br().y, r.width, r.br().y - both.br().y);
                if (both.x > r.x)
                    rest.emplace_back(r.x, both.y, both.x - r.x, both.height);
                if (both.br().x < r.br().x)
                    rest.emplace_back(both.br().x, both.y, r.br().x - both.br().x, both.height);
            }
            parts.swap(rest);
        }
        cover.insert(cover.end(), parts.begin(), parts.end());
    }
    return cover;
}

void blendU8Fast(const cv::Mat &fg, const cv::Mat &bg, const cv::Mat &mask32f, cv::Mat &out)
{
    CV_Assert(fg.size() == bg.size() && fg.size() == mask32f.size());
    CV_Assert(fg.type() == CV_8UC3 && bg.type() == CV_8UC3);
    CV_Assert(mask32f.type() == CV_32FC1);
    out.create(fg.size(), CV_8UC3);
    cv::parallel_for_(cv::Range(0, fg.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *f = fg.ptr<uchar>(y);
            const uchar *b = bg.ptr<uchar>(y);
            const float *m = mask32f.ptr<float>(y);
            uchar *o = out.ptr<uchar>(y);
            for (int x = 0; x < fg.cols; ++x) {
                const float v = m[x] * 256.0f + 0.5f;
                // Written so that NaN falls to 0 as well.
                const int a = v >= 256.0f ? 256 : (v > 0.0f ? int(v) : 0);
                const int ia = 256 - a;
                for (int c = 0; c < 3; ++c)
                    o[3 * x + c] = uchar((a * f[3 * x + c] + ia * b[3 * x + c]) >> 8);
            }
        }
    });
}

cv::Mat anchorTransform(const std::vector<cv::Point2f> &from, const std::vector<cv::Point2f> &to)
{
    cv::Mat transform = cv::estimateAffinePartial2D(from, to, cv::noArray(), cv::LMEDS, 3.0, 2000, 0.99, 5);
    if (transform.rows != 2 || transform.cols != 3)
        return cv::Mat();
    return transform;
}

cv::Mat moveMask(const cv::Mat &mask, const cv::Mat &transform)
{
    cv::Mat moved;
    moveMask(mask, transform, moved);
    return moved;
}

void moveMask(const cv::Mat &mask, const cv::Mat &transform, cv::Mat &moved)
{
    CV_Assert(mask.data != moved.data || mask.empty());
    cv::warpAffine(mask, moved, transform, mask.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
}

cv::Mat featherMask(const cv::Mat &mask, int kernel, int downscale)
{
    thread_local FeatherBuffers<cv::Mat> buffers;
    return featherImpl(mask, kernel, downscale, buffers);
}

cv::UMat featherMaskGPU(const cv::UMat &mask, int kernel, int downscale)
{
    thread_local FeatherBuffers<cv::UMat> buffers;
    return featherImpl(mask, kernel, downscale, buffers);
}

} // namespace portrait
