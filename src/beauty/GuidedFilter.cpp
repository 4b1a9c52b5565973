#include "beauty/GuidedFilter.h"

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

    boxMean(p, ws.meanI, k);
    cv::multiply(p, p, ws.sq);
    boxMean(ws.sq, ws.corrI, k);
    // varI = corrI - meanI^2; a = varI / (varI + eps); b = meanI - a * meanI.
    cv::multiply(ws.meanI, ws.meanI, ws.sq);
    cv::subtract(ws.corrI, ws.sq, ws.sq);
    cv::add(ws.sq, cv::Scalar(eps), ws.a);
    cv::divide(ws.sq, ws.a, ws.a);
    cv::multiply(ws.a, ws.meanI, ws.b);
    cv::subtract(ws.meanI, ws.b, ws.b);
    boxMean(ws.a, ws.meanA, k);
    boxMean(ws.b, ws.meanB, k);

    const cv::Mat *ma = &ws.meanA;
    const cv::Mat *mb = &ws.meanB;
    if (shrink) {
        cv::resize(ws.meanA, ws.fullA, src.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(ws.meanB, ws.fullB, src.size(), 0, 0, cv::INTER_LINEAR);
        ma = &ws.fullA;
        mb = &ws.fullB;
    }
    // dst may alias nothing we still read except src, which is only read here.
    cv::multiply(*ma, src, ws.product);
    cv::add(ws.product, *mb, dst);
}

} // namespace beauty
