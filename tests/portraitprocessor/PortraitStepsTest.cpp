// The pixel steps of the person mask: near-person filter, clean-up, guided filter, feathering
// and the processing-size rule.
#include "WholeMapParseAveraging.h"
#include "portraitprocessor/PortraitSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

cv::Mat blankMask(cv::Size size) { return cv::Mat::zeros(size, CV_32FC1); }

// cv::norm throws when the two images differ in size or type, so tests that could meet a wrong
// shape assert the size first. A result of exactly 0.0 means the pixels are equal, not merely
// close.
double maxAbsDiff(const cv::Mat &a, const cv::Mat &b)
{
    return cv::norm(a, b, cv::NORM_INF);
}

// --- processing size ---------------------------------------------------------------------------

struct SizeCase {
    cv::Size frame;
    // A limit of 0 leaves that side unbounded: 1920 x 1080 under 0 x 720 is decided by the height
    // alone and gives 1280 x 720, and 0 x 0 returns the frame size as it is.
    int maxW;
    int maxH;
    cv::Size expected;
};

class LimitedSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LimitedSize, ShrinksByTheTighterLimit)
{
    const SizeCase c = GetParam();
    EXPECT_EQ(portrait::limitedSize(c.frame, c.maxW, c.maxH), c.expected);
}

// The smaller of the two ratios scales both sides, and a frame already within the limits keeps its
// size. 1920 x 1080 under 2 x 2 scales by 1/960, so the height of 1.125 becomes 1. Under 1 x 1 the
// height would be 0.56 and must still come out as 1, since an image side of 0 is unusable.
INSTANTIATE_TEST_SUITE_P(
    Table, LimitedSize,
    ::testing::Values(SizeCase{{1920, 1080}, 1280, 720, {1280, 720}}, SizeCase{{1920, 1080}, 960, 540, {960, 540}},
                      SizeCase{{1920, 1080}, 0, 720, {1280, 720}}, SizeCase{{1920, 1080}, 1280, 0, {1280, 720}},
                      SizeCase{{1280, 720}, 1280, 720, {1280, 720}}, SizeCase{{1920, 1080}, 0, 0, {1920, 1080}},
                      SizeCase{{1920, 1080}, 1, 1, {1, 1}}, SizeCase{{1920, 1080}, 2, 2, {2, 1}},
                      // A portrait frame under a landscape limit: the height decides.
                      SizeCase{{720, 1280}, 1280, 720, {405, 720}}));

// --- near-person filter ------------------------------------------------------------------------

struct NearCase {
    const char *name;
    cv::Size size;
    // The cases sit on either side of the 0.07 passed to the filter: 0.05 must go, 0.10 must stay.
    double secondFraction; // of the analysis area
    bool dropped;
};

class NearPerson : public ::testing::TestWithParam<NearCase> {};

TEST_P(NearPerson, SmallSecondFigureIsDroppedLargerOneKept)
{
    const NearCase c = GetParam();
    cv::Mat mask = blankMask(c.size);
    // The filter judges areas in a shrunken copy, so the figures are laid out in that copy's
    // pixels and multiplied up. With 256 on the long side a 1280 x 720 mask has scale 5 and an
    // analysis copy of 256 x 144.
    const double scale = double(std::max(c.size.width, c.size.height)) / portrait::kAnalysisSide;
    const cv::Size analysis(int(c.size.width / scale), int(c.size.height / scale));
    // In the analysis copy a filled w x w square encloses (w - 1)^2 pixels of contour area.
    const int side = int(std::round((std::sqrt(c.secondFraction * analysis.area()) + 1) * scale));
    // For five percent at 720p the second square gets sqrt(1843.2) + 1 = 43.9 analysis pixels,
    // times 5, so a side of 220. The person, 100 x 120 analysis pixels, is well above the
    // threshold at both sizes. The two figures stand at opposite sides with a gap between them,
    // because touching shapes would merge into one contour.
    const cv::Rect person(int(10 * scale), int(10 * scale), int(100 * scale), int(120 * scale));
    const cv::Rect second(c.size.width - side - int(10 * scale), int(20 * scale), side, side);
    mask(person).setTo(1.0f);
    mask(second).setTo(1.0f);

    const cv::Mat out = portrait::filterNearOnly(mask, true, 0.07f);
    ASSERT_EQ(out.size(), mask.size());
    ASSERT_EQ(out.type(), CV_32FC1);
    // The centres are sampled because they lie far from the outlines, where shrinking and
    // enlarging a mask may leave intermediate values.
    const cv::Point personCentre(person.x + person.width / 2, person.y + person.height / 2);
    const cv::Point secondCentre(second.x + second.width / 2, second.y + second.height / 2);
    EXPECT_NEAR(out.at<float>(personCentre), 1.0f, 1e-6);
    if (c.dropped) {
        EXPECT_NEAR(out.at<float>(secondCentre), 0.0f, 1e-6);
    } else {
        EXPECT_EQ(maxAbsDiff(out, mask), 0.0) << "nothing dropped: the mask must come back unchanged";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NearPerson,
                         ::testing::Values(NearCase{"FivePercent256", {256, 256}, 0.05, true},
                                           NearCase{"TenPercent256", {256, 256}, 0.10, false},
                                           NearCase{"FivePercent720p", {1280, 720}, 0.05, true},
                                           NearCase{"TenPercent720p", {1280, 720}, 0.10, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(NearPersonUnchanged, SingleFigureOrFilterOffLeavesTheMaskAlone)
{
    cv::Mat one = blankMask({256, 256});
    // The value 0.8 rather than 1 shows that an untouched mask keeps its soft values and is not
    // turned into a binary one.
    one(cv::Rect(40, 40, 100, 150)).setTo(0.8f);
    EXPECT_EQ(maxAbsDiff(portrait::filterNearOnly(one, true, 0.07f), one), 0.0);

    cv::Mat two = one.clone();
    // This square encloses 19 x 19 = 361 of 65536 pixels, about half a percent, far below the
    // threshold. It survives because the flag is off, not because of its size.
    two(cv::Rect(200, 10, 20, 20)).setTo(1.0f);
    EXPECT_EQ(maxAbsDiff(portrait::filterNearOnly(two, false, 0.07f), two), 0.0);

    // A mask that is not a float mask is not analysed at all.
    cv::Mat bytes(64, 64, CV_8UC1, cv::Scalar(0));
    // Two figures, one of them tiny, so an analysis would have something to drop. Equal data
    // pointers then show that the very same pixels come back, without a copy.
    bytes(cv::Rect(2, 2, 10, 10)).setTo(255);
    bytes(cv::Rect(40, 40, 3, 3)).setTo(255);
    EXPECT_EQ(portrait::filterNearOnly(bytes, true, 0.07f).data, bytes.data);
}

// --- clean-up ----------------------------------------------------------------------------------

TEST(CleanupMask, LowerBodyBandRunsFrom092DownTowards075)
{
    cv::Mat mask = blankMask({256, 256});
    // The box is 116 rows high, and 1.8 times that is 208 rows, more than the 100 left below it.
    // The band therefore ends at the frame's last row, and its fall is spread over those 100 rows.
    const cv::Rect shoulders(80, 40, 96, 116); // bottom at row 156, 100 rows above the frame's end
    mask(shoulders).setTo(1.0f);

    const cv::Mat out = portrait::cleanupMask(mask);
    ASSERT_EQ(out.size(), mask.size());
    const int bottom = 156;
    // The tenth is of the frame's width, 256 / 10 cut to 25, not of the 96-pixel box. The band
    // thus covers columns 55 to 200 inclusive, and the columns just outside, 54 and 201, must stay
    // 0.
    const int margin = 25; // a tenth of the width
    const int left = shoulders.x - margin;
    const int right = shoulders.x + shoulders.width + margin; // exclusive
    EXPECT_FLOAT_EQ(out.at<float>(bottom, shoulders.x + 10), 0.92f);
    EXPECT_FLOAT_EQ(out.at<float>(bottom, left), 0.92f);
    EXPECT_FLOAT_EQ(out.at<float>(bottom, right - 1), 0.92f);
    EXPECT_FLOAT_EQ(out.at<float>(bottom, left - 1), 0.0f);
    EXPECT_FLOAT_EQ(out.at<float>(bottom, right), 0.0f);
    // The value at row y is 0.92 - 0.17 * (y - 156) / 100. Row 206 is halfway and gives 0.835; the
    // last row, 255, gives 0.7517, so 0.75 itself is approached but not reached.
    const float step = 0.92f - 0.75f;
    EXPECT_FLOAT_EQ(out.at<float>(bottom + 50, 128), 0.92f - 0.5f * step);
    EXPECT_FLOAT_EQ(out.at<float>(255, 128), 0.92f - (99.0f / 100.0f) * step);
    // Falling all the way: every row is below the one above it.
    for (int y = bottom + 1; y < 256; ++y)
        ASSERT_LT(out.at<float>(y, 128), out.at<float>(y - 1, 128)) << "row " << y;
    // Above the person nothing is added.
    EXPECT_FLOAT_EQ(out.at<float>(20, 128), 0.0f);
}

TEST(CleanupMask, BandIsLimitedTo18TimesTheBoxHeight)
{
    cv::Mat mask = blankMask({256, 256});
    mask(cv::Rect(100, 20, 40, 20)).setTo(1.0f); // height 20: band of 36 rows from row 40
    const cv::Mat out = portrait::cleanupMask(mask);
    EXPECT_FLOAT_EQ(out.at<float>(40, 120), 0.92f);
    // Rows 40 to 75 are the 36 band rows. The last one holds 0.92 - 0.17 * 35 / 36 = 0.755, and
    // row 76 is already 0 although the frame goes on to row 255.
    EXPECT_GT(out.at<float>(75, 120), 0.74f);
    EXPECT_FLOAT_EQ(out.at<float>(76, 120), 0.0f);
}

TEST(CleanupMask, HoleInsideThePersonIsFilled)
{
    cv::Mat mask = blankMask({256, 256});
    mask(cv::Rect(60, 30, 120, 226)).setTo(1.0f); // reaches the bottom: no band
    // The hole covers columns 115 to 121 and rows 100 to 106; the pixel checked below, column 118
    // of row 103, is its centre.
    mask(cv::Rect(115, 100, 7, 7)).setTo(0.0f);
    const cv::Mat out = portrait::cleanupMask(mask);
    EXPECT_FLOAT_EQ(out.at<float>(103, 118), 1.0f);
    EXPECT_FLOAT_EQ(out.at<float>(10, 10), 0.0f);
}

TEST(CleanupMask, LargeMaskIsAnalysedSmallAndEnlarged)
{
    cv::Mat mask = blankMask({1280, 720});
    mask(cv::Rect(400, 100, 480, 400)).setTo(1.0f);
    const cv::Mat out = portrait::cleanupMask(mask);
    ASSERT_EQ(out.size(), mask.size());
    EXPECT_NEAR(out.at<float>(300, 640), 1.0f, 1e-5);
    // At scale 5 the box ends at row 100 of the 144-row copy, leaving 44 band rows. Frame row 520
    // falls about 4 rows into them, so the value is near 0.92 - 0.17 * 4 / 44 = 0.905. The
    // tolerance leaves room for the interpolation on enlarging.
    EXPECT_NEAR(out.at<float>(520, 640), 0.91f, 0.02f); // band below the box
    EXPECT_NEAR(out.at<float>(300, 50), 0.0f, 1e-6);
}

// --- guided filter -----------------------------------------------------------------------------

// Box mean with a replicated border, one pixel at a time.
cv::Mat naiveMean(const cv::Mat &src, int k)
{
    // k must be odd. The loops visit (2r + 1)^2 pixels while the sum is divided by k * k, and the
    // two agree only then: k = 8 would add 81 samples and divide by 64.
    const int r = k / 2;
    cv::Mat out(src.size(), CV_32FC1);
    for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x) {
            double sum = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    // Clamping the coordinates repeats the edge pixel outside the image, so the
                    // divisor stays the same at the borders as in the middle.
                    const int yy = std::clamp(y + dy, 0, src.rows - 1);
                    const int xx = std::clamp(x + dx, 0, src.cols - 1);
                    sum += src.at<float>(yy, xx);
                }
            out.at<float>(y, x) = float(sum / (k * k));
        }
    return out;
}

cv::Mat naiveGuided(const cv::Mat &fullGuide, const cv::Mat &I, const cv::Mat &p, int k, float eps)
{
    const cv::Mat meanI = naiveMean(I, k);
    const cv::Mat meanP = naiveMean(p, k);
    const cv::Mat corrIp = naiveMean(I.mul(p), k);
    const cv::Mat corrII = naiveMean(I.mul(I), k);
    cv::Mat a(I.size(), CV_32FC1);
    cv::Mat b(I.size(), CV_32FC1);
    for (int y = 0; y < I.rows; ++y)
        for (int x = 0; x < I.cols; ++x) {
            const float mi = meanI.at<float>(y, x);
            const float mp = meanP.at<float>(y, x);
            // The slope is the covariance of guide and mask over the guide's variance. In a flat
            // patch both are about 0, eps keeps the division defined, the slope goes to 0 and b
            // becomes the local mask mean, which means plain smoothing.
            const float av = (corrIp.at<float>(y, x) - mi * mp) / (corrII.at<float>(y, x) - mi * mi + eps);
            a.at<float>(y, x) = av;
            b.at<float>(y, x) = mp - av * mi;
        }
    cv::Mat meanA = naiveMean(a, k);
    cv::Mat meanB = naiveMean(b, k);
    if (meanA.size() != fullGuide.size()) {
        cv::resize(meanA, meanA, fullGuide.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(meanB, meanB, fullGuide.size(), 0, 0, cv::INTER_LINEAR);
    }
    cv::Mat out(fullGuide.size(), CV_32FC1);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            out.at<float>(y, x) = meanA.at<float>(y, x) * fullGuide.at<float>(y, x) + meanB.at<float>(y, x);
    return out;
}

struct GuidedInputs {
    cv::Mat guide;
    cv::Mat mask;
};

// A guide with a sharp vertical edge and noise; a mask whose soft edge sits near it.
GuidedInputs guidedInputs()
{
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    cv::RNG rng(7);
    cv::Mat guide(48, 64, CV_32FC1);
    rng.fill(guide, cv::RNG::UNIFORM, 0.0, 0.2);
    // The left part stays within 0 to 0.2 and the right part moves to 0.7 to 0.9, with the step at
    // column 30. The mask's own edge is at column 26 before the blur, so the filter has an offset
    // of four columns to work on.
    guide(cv::Rect(30, 0, 34, 48)) += 0.7;
    cv::Mat mask = blankMask(guide.size());
    mask(cv::Rect(26, 0, 38, 48)).setTo(1.0f);
    cv::GaussianBlur(mask, mask, cv::Size(9, 9), 0);
    return {guide, mask};
}

TEST(GuidedFilter, FullResolutionMatchesANaiveReference)
{
    const GuidedInputs in = guidedInputs();
    cv::Mat out;
    portrait::refineMaskGuided(in.guide, in.mask, out, 8, 0.001f, 1);
    // Radius 8 means a window of 2 * 8 + 1 = 17 pixels. With subsampling 1 the guide serves both
    // as the image the line is fitted on and as the one it is applied to.
    const cv::Mat expected = naiveGuided(in.guide, in.guide, in.mask, 17, 0.001f);
    EXPECT_LT(maxAbsDiff(out, expected), 1e-4);
}

TEST(GuidedFilter, SubsampledRoadMatchesTheSameStepsAtHalfSize)
{
    const GuidedInputs in = guidedInputs();
    cv::Mat out;
    portrait::refineMaskGuided(in.guide, in.mask, out, 8, 0.001f, 2);
    cv::Mat smallGuide;
    cv::Mat smallMask;
    cv::resize(in.guide, smallGuide, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
    cv::resize(in.mask, smallMask, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
    // Subsampling by 2 halves the radius along with the image: 8 / 2 = 4 gives a window of 9,
    // which covers about the same part of the picture as 17 does at full size.
    const cv::Mat expected = naiveGuided(in.guide, smallGuide, smallMask, 9, 0.001f);
    ASSERT_EQ(out.size(), in.guide.size());
    EXPECT_LT(maxAbsDiff(out, expected), 1e-4);
}

// The clamp in the filter's last pass gives what clamping its result afterwards gives, NaN
// (spread by the box means from one bad mask value) becoming 1.
TEST(GuidedFilter, ClampedInItsLastPassAsClampedAfterwards)
{
    GuidedInputs in = guidedInputs();
    // Overshoot both ways, and one NaN.
    in.mask(cv::Rect(0, 0, 10, 10)).setTo(-0.6f);
    in.mask(cv::Rect(40, 30, 8, 8)).setTo(1.7f);
    in.mask.at<float>(20, 5) = std::numeric_limits<float>::quiet_NaN();
    for (int s : {1, 2}) {
        SCOPED_TRACE(s);
        cv::Mat raw, clamped;
        portrait::refineMaskGuided(in.guide, in.mask, raw, 8, 0.001f, s);
        portrait::refineMaskGuided(in.guide, in.mask, clamped, 8, 0.001f, s, true);
        int nans = 0, outside = 0;
        for (int y = 0; y < raw.rows; ++y) {
            for (int x = 0; x < raw.cols; ++x) {
                const float v = raw.at<float>(y, x);
                nans += std::isnan(v) ? 1 : 0;
                // Comparisons with NaN are false, so a NaN pixel is counted in nans and not here.
                // The two counts prove separately that both kinds of input reached the output.
                outside += (v < 0.0f || v > 1.0f) ? 1 : 0;
                // NaN has to be picked out first: std::max(v, 0.0f) and std::min(v, 1.0f) both
                // hand back a NaN given as first argument, and the expected value would then be
                // NaN, which equals nothing.
                const float expected = std::isnan(v) ? 1.0f : std::min(std::max(v, 0.0f), 1.0f);
                ASSERT_EQ(clamped.at<float>(y, x), expected) << x << ", " << y;
            }
        }
        EXPECT_GT(nans, 0) << "the case needs a NaN";
        EXPECT_GT(outside, 0) << "the case needs values outside 0..1";
    }
}

// Frame-sized work is split into horizontal stripes across threads. A noisy guide and a blob
// with a horizontal edge make every row differ, so a stripe that replicated its own edge rows
// instead of reading its neighbours' would show.
struct StripedInputs {
    cv::Mat guide;
    cv::Mat mask;
};

StripedInputs stripedInputs()
{
    cv::RNG rng(11);
    cv::Mat guide(240, 320, CV_32FC1);
    rng.fill(guide, cv::RNG::UNIFORM, 0.0, 0.3);
    // The brighter block has horizontal edges at rows 70 and 190, and the ellipse below spans rows
    // 65 to 195, so both images change strongly from row to row as well as across columns.
    guide(cv::Rect(100, 70, 140, 120)) += 0.6;
    cv::Mat mask = blankMask(guide.size());
    cv::ellipse(mask, cv::Point(170, 130), cv::Size(75, 65), 0, 0, 360, cv::Scalar(1.0), cv::FILLED);
    mask.at<float>(0, 0) = 1.6f; // out of range: the feather clamps it
    // After the 5 x 5 blur at full size this corner still holds about -0.5 * 0.375 * 0.375 =
    // -0.07, so the lower clamp has something to do.
    mask.at<float>(239, 319) = -0.5f;
    return {guide, mask};
}

class StripedWork : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // OpenCV's thread count belongs to the whole process. The old value is kept and put back
        // in TearDown, or the tests that run afterwards would inherit the 4 threads.
        m_threads = cv::getNumThreads();
        cv::setNumThreads(4);
    }
    void TearDown() override { cv::setNumThreads(m_threads); }
    int m_threads = 1;
};

TEST_P(StripedWork, GuidedFilterEqualsTheWholeImageReference)
{
    const int s = GetParam();
    const StripedInputs in = stripedInputs();
    cv::Mat out;
    portrait::refineMaskGuided(in.guide, in.mask, out, 8, 0.001f, s);
    cv::Mat I = in.guide;
    cv::Mat p = in.mask;
    if (s >= 2) {
        cv::resize(in.guide, I, cv::Size(320 / s, 240 / s), 0, 0, cv::INTER_AREA);
        cv::resize(in.mask, p, cv::Size(320 / s, 240 / s), 0, 0, cv::INTER_AREA);
    }
    const cv::Mat expected = naiveGuided(in.guide, I, p, 2 * std::max(8 / s, 1) + 1, 0.001f);
    EXPECT_LT(maxAbsDiff(out, expected), 1e-4);
}

TEST_P(StripedWork, FeatherEqualsOneBlurOverTheWholeImage)
{
    const int downscale = GetParam();
    const StripedInputs in = stripedInputs();
    // The clone matters at downscale 1: the blur below works in place and would otherwise change
    // in.mask, which is handed to featherMask at the end as the input under test.
    cv::Mat work = in.mask.clone();
    if (downscale >= 2)
        cv::resize(in.mask, work, cv::Size(320 / downscale, 240 / downscale), 0, 0, cv::INTER_AREA);
    // BORDER_DEFAULT mirrors the image without repeating the edge pixel, unlike the replicated
    // border of the guided filter's means. Using the other one would make the outermost rows and
    // columns differ.
    cv::GaussianBlur(work, work, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    cv::Mat expected = work;
    if (downscale >= 2)
        cv::resize(work, expected, in.mask.size(), 0, 0, cv::INTER_LINEAR);
    expected = cv::min(cv::max(expected, 0.0), 1.0);
    EXPECT_LT(maxAbsDiff(portrait::featherMask(in.mask, 5, downscale), expected), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Subsampling, StripedWork, ::testing::Values(1, 2));

struct ShrinkCase {
    cv::Size from;
    cv::Size to;
    int type;
};

class ShrinkArea : public ::testing::TestWithParam<ShrinkCase> {
protected:
    void SetUp() override
    {
        m_threads = cv::getNumThreads();
        cv::setNumThreads(4);
    }
    void TearDown() override { cv::setNumThreads(m_threads); }
    int m_threads = 1;
};

TEST_P(ShrinkArea, SamePixelsAsOneAreaResize)
{
    const ShrinkCase c = GetParam();
    cv::Mat src(c.from, c.type);
    cv::RNG rng(5);
    // The upper bound of a uniform fill is exclusive, so 256 yields bytes from 0 to 255, while the
    // float images get values from 0 up to 1.
    rng.fill(src, cv::RNG::UNIFORM, 0, c.type == CV_8UC3 ? 256 : 1);
    cv::Mat expected;
    cv::resize(src, expected, c.to, 0, 0, cv::INTER_AREA);
    cv::Mat out;
    portrait::shrinkArea(src, out, c.to);
    ASSERT_EQ(out.size(), c.to);
    ASSERT_EQ(out.type(), c.type);
    // No tolerance here: any split of the work must reproduce the single resize bit for bit,
    // whatever the scale factors are.
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, ShrinkArea,
                         ::testing::Values(ShrinkCase{{1280, 720}, {256, 256}, CV_8UC3},
                                           ShrinkCase{{1920, 1080}, {256, 256}, CV_8UC3},
                                           ShrinkCase{{960, 540}, {256, 256}, CV_8UC3},
                                           ShrinkCase{{1280, 720}, {256, 144}, CV_32FC1},
                                           ShrinkCase{{1280, 720}, {640, 360}, CV_32FC1},
                                           ShrinkCase{{641, 479}, {256, 191}, CV_32FC1},
                                           ShrinkCase{{100, 80}, {256, 256}, CV_8UC3}));

TEST(GuidedFilter, MismatchedInputsGiveACopyOfTheMask)
{
    const GuidedInputs in = guidedInputs();
    cv::Mat out;
    // Half the mask's width at the same height: the sizes no longer match, so there is no guide
    // value for each mask pixel.
    cv::Mat smallerGuide = in.guide(cv::Rect(0, 0, 32, 48)).clone();
    portrait::refineMaskGuided(smallerGuide, in.mask, out, 8, 0.001f, 2);
    EXPECT_EQ(maxAbsDiff(out, in.mask), 0.0);
    // The output must own its pixels, so that writing to it later cannot change the caller's mask.
    EXPECT_NE(out.data, in.mask.data);

    cv::Mat byteGuide;
    in.guide.convertTo(byteGuide, CV_8U, 255);
    portrait::refineMaskGuided(byteGuide, in.mask, out, 8, 0.001f, 2);
    EXPECT_EQ(maxAbsDiff(out, in.mask), 0.0);
}

// --- feathering --------------------------------------------------------------------------------

struct KernelCase {
    cv::Size work;
    int asked;
    int expected;
};

class FeatherKernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(FeatherKernel, FollowsTheWorkImage)
{
    const KernelCase c = GetParam();
    EXPECT_EQ(portrait::featherKernel(c.work, c.asked), c.expected);
}

// An even request goes up to the next odd number, 4 to 5, since a Gaussian kernel needs a centre
// pixel. The result is also held to the largest odd number within the shorter side: 4 x 40 turns 5
// into 3, 6 x 40 turns 9 into 5, and 2 x 2 leaves 1, which is no blur.
INSTANTIATE_TEST_SUITE_P(Table, FeatherKernel,
                         ::testing::Values(KernelCase{{2, 2}, 5, 1}, KernelCase{{3, 3}, 5, 3},
                                           KernelCase{{640, 360}, 4, 5}, KernelCase{{640, 360}, 5, 5},
                                           KernelCase{{640, 360}, 3, 3}, KernelCase{{4, 40}, 5, 3},
                                           KernelCase{{6, 40}, 9, 5}));

cv::Mat softMask(cv::Size size)
{
    cv::Mat m = blankMask(size);
    // The block holds plain ones with hard edges and clears all four corners: for 90 x 60 it
    // starts at (22, 12) and measures 45 x 36. Tests can therefore plant their own values in the
    // corners.
    m(cv::Rect(size.width / 4, size.height / 5, size.width / 2, size.height * 3 / 5)).setTo(1.0f);
    return m;
}

TEST(FeatherMask, SmallMasksUseTheReducedKernelAtFullSize)
{
    // Downscale 3 cannot shrink a 2 x 2 mask, and kernel 1 leaves it as it is.
    cv::Mat tiny = (cv::Mat_<float>(2, 2) << 0.0f, 1.0f, 0.25f, 0.5f);
    EXPECT_EQ(maxAbsDiff(portrait::featherMask(tiny, 5, 3), tiny), 0.0);

    cv::Mat three = (cv::Mat_<float>(3, 3) << 0, 0, 1, 0, 1, 1, 1, 1, 1);
    cv::Mat expected;
    cv::GaussianBlur(three, expected, cv::Size(3, 3), 0);
    EXPECT_LT(maxAbsDiff(portrait::featherMask(three, 5, 1), expected), 1e-6);
}

TEST(FeatherMask, DownscaledFeatherBlursTheShrunkMaskAndClamps)
{
    cv::Mat mask = softMask({90, 60});
    mask.at<float>(0, 0) = 1.8f; // out of range on purpose: the result is clamped
    mask.at<float>(59, 89) = -0.7f;
    cv::Mat small;
    cv::resize(mask, small, cv::Size(30, 20), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(5, 5), 0);
    cv::Mat expected;
    cv::resize(small, expected, mask.size(), 0, 0, cv::INTER_LINEAR);
    expected = cv::min(cv::max(expected, 0.0), 1.0);
    // The requested kernel 4 is raised to 5, which is why the expected image is blurred with 5 x
    // 5. Downscale 3 turns 90 x 60 into the 30 x 20 used above.
    const cv::Mat out = portrait::featherMask(mask, 4, 3);
    EXPECT_LT(maxAbsDiff(out, expected), 1e-6);
    double lo = 0, hi = 0;
    cv::minMaxLoc(out, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
}

class FeatherGpu : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(FeatherGpu, UMatRoadEqualsMatRoad)
{
    const auto [kernel, downscale] = GetParam();
    cv::RNG rng(3);
    cv::Mat mask(720, 1280, CV_32FC1);
    rng.fill(mask, cv::RNG::UNIFORM, -0.2, 1.2);
    // The clone gives the CPU result its own pixels, so it stays independent of whatever buffers
    // later feather calls work in.
    const cv::Mat cpu = portrait::featherMask(mask, kernel, downscale).clone();
    cv::UMat umask;
    mask.copyTo(umask);
    cv::Mat gpu;
    portrait::featherMaskGPU(umask, kernel, downscale).copyTo(gpu);
    // The bound is looser than the 1e-6 of the CPU tests because an OpenCL device may round its
    // float arithmetic differently. Without such a device OpenCV runs UMat operations on the CPU,
    // and the comparison still holds.
    EXPECT_LT(maxAbsDiff(cpu, gpu), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(KernelAndDownscale, FeatherGpu,
                         ::testing::Values(std::make_pair(5, 1), std::make_pair(5, 2), std::make_pair(5, 3),
                                           std::make_pair(3, 1)));

TEST(FeatherMask, SmallerFrameAfterALargerOneStillFeathersCorrectly)
{
    // The per-thread buffers follow the frame size down as well as up.
    const cv::Mat big = softMask({1280, 720});
    // The result is dropped on purpose; the call is there to leave buffers of 1280 x 720 behind.
    // It must come first and on the same thread, or the small frame would not meet them.
    portrait::featherMask(big, 5, 1);
    const cv::Mat small = softMask({64, 36});
    cv::Mat expected;
    cv::GaussianBlur(small, expected, cv::Size(5, 5), 0);
    const cv::Mat out = portrait::featherMask(small, 5, 1);
    ASSERT_EQ(out.size(), small.size());
    EXPECT_LT(maxAbsDiff(out, expected), 1e-6);
}


// --- face-parse averaging ------------------------------------------------------------------------

// One pixel per column, each with its own history of labels over the runs; class 1 is averaged.
TEST(ParseAverage, HistoryOfEachPixelDecidesItsMask)
{
    // The first run takes the hit, 1 or 0, as the average itself; each later run computes 0.15 *
    // average + 0.85 * hit. So {1, 0, 0} goes 1, 0.15, 0.0225, and {0, 1, 5} goes 0, 0.85, 0.1275.
    // Starting from zero instead would give the first of these 0.0191.
    struct Column {
        std::vector<int> labels; // oldest first
        float average;
        uchar mask;
    };
    const Column columns[] = {
        {{1, 1, 1}, 1.0f, 255},
        {{1, 1, 0}, 0.15f, 0},     // one miss after a hit already falls below 0.2
        {{0, 0, 1}, 0.85f, 255},
        {{1, 0, 0}, 0.0225f, 0},
        {{0, 1, 5}, 0.1275f, 0},   // another class is a miss
        {{5, 5, 5}, 0.0f, 0},
    };
    const int runs = 3;
    for (int depth : {CV_8U, CV_32S}) {
        SCOPED_TRACE(depth);
        // Declared inside the depth loop so that both label types begin with an empty average. It
        // carries the history between calls and has to be passed back unchanged from run to run.
        cv::Mat average;
        cv::Mat mask;
        for (int run = 0; run < runs; ++run) {
            // Two identical rows, with the second one checked below, so stepping from row to row
            // is covered for one-byte and four-byte labels.
            cv::Mat labels(2, int(std::size(columns)), CV_MAKETYPE(depth, 1));
            for (int x = 0; x < labels.cols; ++x)
                labels.col(x).setTo(columns[x].labels[size_t(run)]);
            mask = portrait::averageParseClass(labels, 1, average);
        }
        ASSERT_EQ(mask.type(), CV_8UC1);
        for (int x = 0; x < mask.cols; ++x) {
            EXPECT_NEAR(average.at<float>(1, x), columns[x].average, 1e-6f) << x;
            EXPECT_EQ(mask.at<uchar>(1, x), columns[x].mask) << x;
        }

        // A label map of another size starts the average afresh from its hits.
        const cv::Mat other(3, 3, CV_MAKETYPE(depth, 1), cv::Scalar(0));
        mask = portrait::averageParseClass(other, 1, average);
        EXPECT_EQ(average.size(), cv::Size(3, 3));
        // None of the new labels is class 1, so a fresh start gives zeros throughout; anything
        // else would be history carried over from the earlier map.
        EXPECT_EQ(cv::countNonZero(average), 0);
        EXPECT_EQ(cv::countNonZero(mask), 0);
    }
}

TEST(ParseMove, MasksFollowTheAnchorsOrStayWhenNoTransformExists)
{
    cv::Mat mask = cv::Mat::zeros(60, 80, CV_8UC1);
    mask(cv::Rect(10, 12, 6, 4)).setTo(255);
    const std::vector<cv::Point2f> from = {{40, 30}, {20, 25}, {60, 25}};

    std::vector<cv::Point2f> to = from;
    for (cv::Point2f &pt : to)
        pt += cv::Point2f(7, -3);
    const cv::Mat shift = portrait::anchorTransform(from, to);
    // cv::Size is width by height, so this is the matrix of 2 rows and 3 columns that an affine
    // warp takes.
    ASSERT_EQ(shift.size(), cv::Size(3, 2));
    cv::Mat expected = cv::Mat::zeros(60, 80, CV_8UC1);
    // The block at (10, 12) moved by (7, -3) lands at (17, 9). With a whole-pixel shift no
    // interpolation should show, hence the exact comparison.
    expected(cv::Rect(17, 9, 6, 4)).setTo(255);
    EXPECT_EQ(cv::norm(portrait::moveMask(mask, shift), expected, cv::NORM_INF), 0.0);

    // A shift off the picture uncovers zeros, not repeated edge pixels.
    mask.col(0).setTo(255);
    // Moving right by 7 makes column 0 read from column -7, outside the picture. A repeated edge
    // would bring in the 255 just written there.
    EXPECT_EQ(cv::countNonZero(portrait::moveMask(mask, shift).col(0)), 0);

    // Anchors collapsed onto one point give no transform.
    const std::vector<cv::Point2f> collapsed(3, cv::Point2f(40, 30));
    // Three equal points fix neither a rotation nor a scale. The empty matrix is the sign of that,
    // so a caller has to test for it before moving a mask.
    EXPECT_TRUE(portrait::anchorTransform(collapsed, to).empty());
}

} // namespace

// --- cover of overlapping boxes ------------------------------------------------------------------

class DisjointCover : public ::testing::TestWithParam<std::vector<cv::Rect>> {};

TEST_P(DisjointCover, CoversTheUnionOnceAndNothingElse)
{
    const std::vector<cv::Rect> &boxes = GetParam();
    const cv::Size canvas(120, 100);
    cv::Mat union8 = cv::Mat::zeros(canvas, CV_8UC1);
    for (const cv::Rect &b : boxes)
        union8(b).setTo(1);
    cv::Mat covered = cv::Mat::zeros(canvas, CV_8UC1);
    // Each rectangle adds 1 while the union is merely set to 1. A pixel covered twice would hold 2
    // and a missed one 0, so either mistake, like any pixel outside the boxes, makes the norm
    // nonzero.
    for (const cv::Rect &r : portrait::disjointCover(boxes)) {
        ASSERT_FALSE(r.empty());
        covered(r) += 1;
    }
    EXPECT_EQ(cv::norm(covered, union8, cv::NORM_INF), 0.0);
}

// The empty list must yield no rectangles at all. The last layout chains three overlapping boxes
// and repeats the first one, so an exact duplicate must not be counted twice.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DisjointCover,
    ::testing::Values(std::vector<cv::Rect>{}, std::vector<cv::Rect>{{10, 10, 30, 20}},
                      std::vector<cv::Rect>{{0, 0, 40, 40}, {60, 50, 30, 30}},
                      std::vector<cv::Rect>{{0, 0, 40, 40}, {30, 20, 40, 40}},   // corners overlap
                      std::vector<cv::Rect>{{10, 10, 80, 80}, {30, 30, 20, 20}}, // one inside the other
                      std::vector<cv::Rect>{{30, 30, 20, 20}, {10, 10, 80, 80}}, // the other way round
                      std::vector<cv::Rect>{{0, 40, 120, 20}, {50, 0, 20, 100}}, // a cross
                      std::vector<cv::Rect>{{0, 0, 50, 50}, {25, 25, 50, 50}, {40, 10, 60, 30}, {0, 0, 50, 50}}));
