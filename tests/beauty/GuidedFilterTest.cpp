/*
 * Compares the fast guided filter with a slow reference that computes the same result pixel by
 * pixel. A synthetic picture goes through both with the settings of each smoothing tier, and the
 * largest single difference must stay tiny. Separate checks on the fast result confirm that noise
 * drops while the step survives, and a last test covers input that is not float.
 */
#include "beauty/GuidedFilter.h"
#include "beauty/SmoothEffect.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// Box mean over a (2h+1)^2 window with edge pixels repeated, summed directly in double.
cv::Mat naiveBoxMean(const cv::Mat &src, int h)
{
    // The divisor is the same everywhere because clamped positions count again: with h = 1, the
    // window at the top left corner takes that pixel four times out of nine.
    cv::Mat dst(src.size(), CV_32F);
    for (int y = 0; y < src.rows; ++y) {
        for (int x = 0; x < src.cols; ++x) {
            double sum = 0;
            for (int dy = -h; dy <= h; ++dy) {
                const int yy = std::clamp(y + dy, 0, src.rows - 1);
                for (int dx = -h; dx <= h; ++dx)
                    sum += src.at<float>(yy, std::clamp(x + dx, 0, src.cols - 1));
            }
            dst.at<float>(y, x) = float(sum / double((2 * h + 1) * (2 * h + 1)));
        }
    }
    return dst;
}

// The filter written out element by element, sharing only the resampling with the real one.
cv::Mat naiveGuidedFilter(const cv::Mat &I, int r, float eps, int s)
{
    cv::Mat P = I;
    if (s >= 2)
        cv::resize(I, P, cv::Size(), 1.0 / s, 1.0 / s, cv::INTER_AREA);
    // The window shrinks with the picture: r = 20 and s = 4 give 5. The outer max keeps it at 3 by
    // 3 or more when r is below s.
    const int h = std::max(1, r / std::max(1, s));
    const cv::Mat meanI = naiveBoxMean(P, h);
    cv::Mat sq(P.size(), CV_32F);
    for (int i = 0; i < int(P.total()); ++i)
        sq.at<float>(i) = P.at<float>(i) * P.at<float>(i);
    const cv::Mat corrI = naiveBoxMean(sq, h);
    cv::Mat a(P.size(), CV_32F), b(P.size(), CV_32F);
    for (int i = 0; i < int(P.total()); ++i) {
        const double m = meanI.at<float>(i);
        const double var = corrI.at<float>(i) - m * m;
        // Guide and input are the same picture, so the covariance is simply the variance. With eps
        // = 0.001, noise of variance 0.000225 gives a = 0.18 and is mostly averaged away, while a
        // 0.45 step halving the window has variance 0.0506, gives a = 0.98 and is kept.
        a.at<float>(i) = float(var / (var + eps));
        b.at<float>(i) = float(m - a.at<float>(i) * m);
    }
    cv::Mat meanA = naiveBoxMean(a, h), meanB = naiveBoxMean(b, h);
    if (s >= 2) {
        cv::resize(meanA, meanA, I.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(meanB, meanB, I.size(), 0, 0, cv::INTER_LINEAR);
    }
    cv::Mat out(I.size(), CV_32F);
    // The enlarged coefficients are applied to the full-size I, which is what keeps edges sharp
    // although a and b were worked out on the small picture.
    for (int i = 0; i < int(I.total()); ++i)
        out.at<float>(i) = meanA.at<float>(i) * I.at<float>(i) + meanB.at<float>(i);
    return out;
}

// Edges, texture and flat parts: a step, a ramp and noise.
cv::Mat testImage(cv::Size size)
{
    cv::Mat img(size, CV_32F);
    cv::RNG rng(11);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            img.at<float>(y, x) = (x < size.width / 2 ? 0.25f : 0.7f) + 0.0005f * y + float(rng.gaussian(0.015));
    return img;
}

class GuidedFilterTiers : public testing::TestWithParam<int> {};

} // namespace

TEST_P(GuidedFilterTiers, MatchesTheElementwiseReference)
{
    const auto t = beauty::SmoothEffect::tierSettings(GetParam());
    // Neither side divides by 2, 3 or 4, so subsampling by such a factor has to round the reduced
    // size.
    const cv::Mat I = testImage(cv::Size(161, 97));
    cv::Mat got;
    beauty::fastGuidedFilter(I, got, t.radius, t.eps, t.subsample);
    ASSERT_EQ(got.size(), I.size());
    ASSERT_EQ(got.type(), CV_32FC1);
    EXPECT_LE(cv::norm(got, naiveGuidedFilter(I, t.radius, t.eps, t.subsample), cv::NORM_INF), 1e-4);
    // It smooths the noise and keeps the step.
    cv::Scalar m, sdIn, sdOut;
    cv::meanStdDev(I(cv::Rect(5, 5, 30, 30)), m, sdIn);
    cv::meanStdDev(got(cv::Rect(5, 5, 30, 30)), m, sdOut);
    EXPECT_LT(sdOut[0], sdIn[0] * 0.7);
    // Both points lie on row 50, so the ramp cancels out and the 0.45 step remains, with 0.1 to
    // spare for noise and smoothing.
    EXPECT_GT(got.at<float>(50, 150) - got.at<float>(50, 10), 0.35f);
}

INSTANTIATE_TEST_SUITE_P(Tiers, GuidedFilterTiers, testing::Values(0, 1, 2));

TEST(GuidedFilter, OtherInputIsCopiedThrough)
{
    const cv::Mat bytes(10, 12, CV_8UC1, cv::Scalar(77));
    cv::Mat out;
    beauty::fastGuidedFilter(bytes, out, 20, 0.001f, 2);
    ASSERT_EQ(out.type(), CV_8UC1);
    EXPECT_EQ(cv::norm(out, bytes, cv::NORM_INF), 0.0);
    // The result must own its pixels; a shared header would pass the value check above but tie the
    // output to the input.
    EXPECT_NE(out.data, bytes.data);
}
