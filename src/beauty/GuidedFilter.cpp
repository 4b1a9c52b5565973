#include "beauty/GuidedFilter.h"

#include "beauty/EffectSupport.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace beauty {

namespace {

void boxMean(const cv::Mat &src, cv::Mat &dst, int k)
{
    cv::boxFilter(src, dst, CV_32F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
}

} // namespace

void fastGuidedFilter(const cv::Mat &src, cv::Mat &dst, int radius, float eps, int subsample)
{
    thread_local GuidedFilterWorkspace ws;
    fastGuidedFilter(src, dst, radius, eps, subsample, ws);
}

void fastGuidedFilter(const cv::Mat &src, cv::Mat &dst, int radius, float eps, int subsample,
                      GuidedFilterWorkspace &ws)
{
    if (src.empty() || src.type() != CV_32FC1) {
        src.copyTo(dst);
        return;
    }
    const bool shrink = subsample >= 2;
    cv::Mat p = src;
    if (shrink) {
        cv::resize(src, ws.small, cv::Size(), 1.0 / subsample, 1.0 / subsample, cv::INTER_AREA);
        p = ws.small;
    }
    const int r = radius / std::max(1, subsample);
    const int k = 2 * std::max(1, r) + 1;

    // The box filters work on row stripes of the planes on OpenCV's worker threads: each stripe
    // is a view that reads its border rows from the plane, so it gives the rows of one whole
    // pass. The arithmetic between them runs in the same stripes, one pass per step.
    const cv::Size small = p.size();
    for (cv::Mat *m : {&ws.sq, &ws.meanI, &ws.corrI, &ws.a, &ws.b, &ws.meanA, &ws.meanB})
        m->create(small, CV_32F);
    forRowStripes(small.height, 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float *pi = p.ptr<float>(y);
            float *sq = ws.sq.ptr<float>(y);
            for (int x = 0; x < small.width; ++x)
                sq[x] = pi[x] * pi[x];
        }
    });
    forRowStripes(small.height, 16, [&](int y0, int y1) {
        cv::Mat meanI = ws.meanI.rowRange(y0, y1), corrI = ws.corrI.rowRange(y0, y1);
        boxMean(p.rowRange(y0, y1), meanI, k);
        boxMean(ws.sq.rowRange(y0, y1), corrI, k);
        // varI = corrI - meanI^2; a = varI / (varI + eps); b = meanI - a * meanI.
        for (int y = y0; y < y1; ++y) {
            const float *m = ws.meanI.ptr<float>(y), *c = ws.corrI.ptr<float>(y);
            float *a = ws.a.ptr<float>(y), *b = ws.b.ptr<float>(y);
            for (int x = 0; x < small.width; ++x) {
                const float var = c[x] - m[x] * m[x];
                a[x] = var / (var + eps);
                b[x] = m[x] - a[x] * m[x];
            }
        }
    });
    forRowStripes(small.height, 16, [&](int y0, int y1) {
        cv::Mat meanA = ws.meanA.rowRange(y0, y1), meanB = ws.meanB.rowRange(y0, y1);
        boxMean(ws.a.rowRange(y0, y1), meanA, k);
        boxMean(ws.b.rowRange(y0, y1), meanB, k);
    });

    const cv::Mat *ma = &ws.meanA;
    const cv::Mat *mb = &ws.meanB;
    if (shrink) {
        cv::resize(ws.meanA, ws.fullA, src.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(ws.meanB, ws.fullB, src.size(), 0, 0, cv::INTER_LINEAR);
        ma = &ws.fullA;
        mb = &ws.fullB;
    }
    // dst = meanA * I + meanB; dst may be src itself, which is only read pixel by pixel here.
    dst.create(src.size(), CV_32F);
    forRowStripes(src.rows, 32, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float *a = ma->ptr<float>(y), *b = mb->ptr<float>(y), *i = src.ptr<float>(y);
            float *o = dst.ptr<float>(y);
            for (int x = 0; x < src.cols; ++x)
                o[x] = a[x] * i[x] + b[x];
        }
    });
}

} // namespace beauty
