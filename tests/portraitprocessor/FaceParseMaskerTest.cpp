// The face-parse masker against the plain averaging over the whole label map followed by one
// nearest-neighbour resize per mask.
#include "WholeMapParseAveraging.h"
#include "portraitprocessor/FaceParseMasker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kClasses[] = {1, 12, 13, 11, 4, 5};
constexpr int kCount = int(std::size(kClasses));

bool sameBits(const cv::Mat &a, const cv::Mat &b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

// A face-like label map of run `run`: a skin ellipse that wanders, lips and eyes on it, a mouth
// only in runs 10-19 (so that its average then decays for the rest of the sequence), and scattered
// single pixels of the other classes.
cv::Mat labelMap(const cv::Size &size, int run, cv::RNG &rng)
{
    cv::Mat map = cv::Mat::zeros(size, CV_8UC1);
    const cv::Point centre(size.width / 2 + (run % 7) - 3, size.height / 2 + (run % 5) - 2);
    const cv::Size axes(std::max(size.width / 5, 2), std::max(size.height / 4, 2));
    cv::ellipse(map, centre, axes, 0, 0, 360, cv::Scalar(1), cv::FILLED);
    const int w = std::max(axes.width / 3, 1);
    const int h = std::max(axes.height / 6, 1);
    map(cv::Rect(centre.x - w / 2, centre.y + h, w, h) & cv::Rect(cv::Point(), size)).setTo(12);
    map(cv::Rect(centre.x - w / 2, centre.y + 2 * h, w, h) & cv::Rect(cv::Point(), size)).setTo(13);
    map(cv::Rect(centre.x - w, centre.y - 2 * h, w / 2 + 1, h) & cv::Rect(cv::Point(), size)).setTo(4);
    map(cv::Rect(centre.x + w / 2, centre.y - 2 * h, w / 2 + 1, h) & cv::Rect(cv::Point(), size)).setTo(5);
    if (run >= 10 && run < 20)
        map(cv::Rect(centre.x - w / 4, centre.y + h, w / 2 + 1, 2 * h) & cv::Rect(cv::Point(), size)).setTo(11);
    const uchar scattered[] = {1, 12, 13, 4, 5};
    for (int i = 0; i < 20; ++i)
        map.at<uchar>(rng.uniform(0, size.height), rng.uniform(0, size.width)) =
            scattered[rng.uniform(0, int(std::size(scattered)))];
    return map;
}

struct SizeCase {
    const char *name;
    cv::Size map;
    cv::Size frame;
};

class FaceParseMasker : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FaceParseMasker, MasksAndAveragesEqualTheWholeMapAveragingResized)
{
    const SizeCase c = GetParam();
    portrait::FaceParseMasker masker;
    std::array<cv::Mat, kCount> averages, expectedAverages;
    cv::RNG rng(7);
    // Masks a receiver still held when the next run came, and their pixels at that time.
    std::vector<std::pair<cv::Mat, cv::Mat>> held;
    // Long enough for the mouth's average to reach 0 again.
    for (int run = 0; run < 95; ++run) {
        SCOPED_TRACE(run);
        if (run == 90) {
            EXPECT_EQ(cv::countNonZero(averages[3]), 0) << "the mouth's average decays to 0";
            // As on a change of the frame's size: the averages start again from the hits.
            for (int k = 0; k < kCount; ++k) {
                averages[size_t(k)].release();
                expectedAverages[size_t(k)].release();
            }
        }
        const cv::Mat labels = labelMap(c.map, run, rng);
        std::array<cv::Mat, kCount> small;
        portrait::averageParseClasses(labels, kClasses, kCount, expectedAverages.data(), small.data());
        std::array<cv::Mat, kCount> masks;
        masker.update(labels, kClasses, kCount, averages.data(), masks.data(), c.frame);
        for (int k = 0; k < kCount; ++k) {
            SCOPED_TRACE(kClasses[k]);
            ASSERT_TRUE(sameBits(averages[size_t(k)], expectedAverages[size_t(k)]));
            cv::Mat expected;
            cv::resize(small[size_t(k)], expected, c.frame, 0, 0, cv::INTER_NEAREST);
            ASSERT_TRUE(sameBits(masks[size_t(k)], expected));
        }
        if (run % 9 == 4)
            held.emplace_back(masks[0], masks[0].clone());
    }
    for (const auto &[mask, pixels] : held)
        EXPECT_TRUE(sameBits(mask, pixels)) << "a mask still held was rewritten";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FaceParseMasker,
    ::testing::Values(SizeCase{"ParserMapTo720p", {512, 512}, {1280, 720}},
                      SizeCase{"SmallMapToOddFrame", {64, 48}, {333, 517}},
                      SizeCase{"FrameOfTheMapsSize", {100, 60}, {100, 60}},
                      SizeCase{"FrameSmallerThanTheMap", {128, 128}, {50, 41}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
