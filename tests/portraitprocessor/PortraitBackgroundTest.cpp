// The background stage: the fixed-point blend, the CPU road's person boxes, blur and replacement
// on both roads, processing limits, chroma key and the OpenCL road's fallback and warm-up.
#include "PortraitProcessorTestAccess.h"
#include "portraitprocessor/ImageConverter.h"
#include "portraitprocessor/PortraitSteps.h"
#include "support/BuildPaths.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <opencv2/imgproc.hpp>

using Access = PortraitProcessorTest;

namespace {

// Three ramps that differ per channel: channel 0 grows with x, channel 1 with y, and channel 2
// wraps at 256. A result that is shifted, flipped or scaled the wrong way therefore differs
// somewhere. The max(..., 1) keeps a frame one pixel wide or high from dividing by zero, which the
// 1 x 1 blur case relies on.
cv::Mat gradientFrame(cv::Size size)
{
    cv::Mat m(size, CV_8UC3);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / std::max(size.width - 1, 1)),
                                              uchar(y * 255 / std::max(size.height - 1, 1)), uchar((3 * x + y) % 256));
    return m;
}

// The ramps wrap at different periods, so stretching the picture gives values that depend on the
// exact interpolation. Comparisons for exact equality need that.
QImage gradientImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 3) % 256, (x + y) % 256));
    return image;
}

// Largest difference over every pixel and channel, so 0.0 means identical pictures. cv::norm
// throws when sizes or types differ, so a mismatch there fails the test as well.
double maxAbsDiff(const cv::Mat &a, const cv::Mat &b) { return cv::norm(a, b, cv::NORM_INF); }

// Blur of the CPU road: quarter size, a q x q box, back to full size.
cv::Mat cpuBlur(const cv::Mat &frame, int blurSize)
{
    cv::Mat quarter;
    // Integer division gives 3 / 4 = 0 for the 3 x 2 frame, and cv::resize refuses an empty
    // target, so each side is held at one pixel or more.
    cv::resize(frame, quarter, cv::Size(std::max(frame.cols / 4, 1), std::max(frame.rows / 4, 1)), 0, 0,
               cv::INTER_LINEAR);
    // The box is a quarter as wide because the picture is, and "| 1" makes it odd so that it has a
    // centre pixel. A blur of 25 gives 6, then 7; a blur of 3 gives 0, then 1, and a 1 x 1 box
    // changes nothing.
    const int q = std::max(blurSize / 4, 1) | 1;
    cv::boxFilter(quarter, quarter, -1, cv::Size(q, q));
    cv::Mat out;
    cv::resize(quarter, out, frame.size(), 0, 0, cv::INTER_LINEAR);
    return out;
}

// --- fixed-point blend -----------------------------------------------------------------------------

struct BlendCase {
    // May lie outside 0 to 1; the table has 1.2 and -0.3, which must act like 1 and 0.
    float mask;
    cv::Vec3b expected;
};

class BlendU8Fast : public ::testing::TestWithParam<BlendCase> {};

// Flat inputs make one expected colour valid for the whole picture. The shift by 8 drops the
// fraction: for a mask of 0.25 channel 0 is (64 * 200 + 192 * 10) >> 8 = 14720 >> 8 = 57, not 58.
TEST_P(BlendU8Fast, MixesInSteps0To256)
{
    const cv::Mat fg(3, 4, CV_8UC3, cv::Scalar(200, 100, 50));
    const cv::Mat bg(3, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat mask(3, 4, CV_32FC1, cv::Scalar(GetParam().mask));
    cv::Mat out;
    portrait::blendU8Fast(fg, bg, mask, out);
    ASSERT_EQ(out.type(), CV_8UC3);
    ASSERT_EQ(out.size(), fg.size());
    const cv::Vec3b e = GetParam().expected;
    // The last pixel of the last row is checked by itself first, which gives a readable message if
    // the loop stops short; the next line then covers all the others.
    EXPECT_EQ(out.at<cv::Vec3b>(2, 3), e);
    EXPECT_EQ(maxAbsDiff(out, cv::Mat(fg.size(), CV_8UC3, cv::Scalar(e[0], e[1], e[2]))), 0.0);
}

// 0.5 -> a = 128: (128 * 200 + 128 * 10) >> 8 = 105, and so on; 0.25 -> a = 64.
INSTANTIATE_TEST_SUITE_P(Table, BlendU8Fast,
                         ::testing::Values(BlendCase{0.5f, {105, 60, 40}}, BlendCase{1.0f, {200, 100, 50}},
                                           BlendCase{0.0f, {10, 20, 30}}, BlendCase{1.2f, {200, 100, 50}},
                                           BlendCase{-0.3f, {10, 20, 30}}, BlendCase{0.25f, {57, 40, 35}}));

// An output that already has the right size and type must be written where it is. The CPU road's
// expected pictures in this file depend on that, because they blend into regions of a larger
// picture.
TEST(BlendU8FastRegion, RegionOfALargerImageIsWrittenInPlace)
{
    cv::Mat big(10, 12, CV_8UC3, cv::Scalar(1, 2, 3));
    // Columns 2 to 5 and rows 3 to 7 of the large picture; the region shares its pixels and has no
    // buffer of its own.
    cv::Mat region = big(cv::Rect(2, 3, 4, 5));
    const uchar *before = region.data;
    portrait::blendU8Fast(cv::Mat(5, 4, CV_8UC3, cv::Scalar(9, 9, 9)), cv::Mat(5, 4, CV_8UC3, cv::Scalar(0, 0, 0)),
                          cv::Mat(5, 4, CV_32FC1, cv::Scalar(1.0f)), region);
    // A new buffer would leave the large picture untouched and the region pointing elsewhere.
    EXPECT_EQ(region.data, before);
    // Indices are (row, column): (3, 2) and (7, 5) are the region's first and last pixels, while
    // (2, 2) lies just above it and (3, 6) just right of it.
    EXPECT_EQ(big.at<cv::Vec3b>(3, 2), cv::Vec3b(9, 9, 9));
    EXPECT_EQ(big.at<cv::Vec3b>(7, 5), cv::Vec3b(9, 9, 9));
    EXPECT_EQ(big.at<cv::Vec3b>(2, 2), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(big.at<cv::Vec3b>(3, 6), cv::Vec3b(1, 2, 3));
}

struct AssertCase {
    const char *name;
    cv::Mat fg, bg, mask;
    // Part of the message expected in the exception. It is compared letter for letter, so
    // rewording the condition in the blend means changing it here too.
    const char *text;
};

// GoogleTest uses this to name the case in its output; without it the parameter would be shown as
// raw bytes.
void PrintTo(const AssertCase &c, std::ostream *os) { *os << c.name; }

class BlendAssertions : public ::testing::TestWithParam<AssertCase> {};

TEST_P(BlendAssertions, NameTheBrokenCondition)
{
    const AssertCase &c = GetParam();
    cv::Mat out;
    try {
        portrait::blendU8Fast(c.fg, c.bg, c.mask, out);
        // Reached only if the blend accepted the input. FAIL returns from the test body and is not
        // caught below.
        FAIL() << "no assertion";
    } catch (const cv::Exception &e) {
        EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
}

// Each case breaks exactly one condition and meets the other two, so the message can only come
// from the condition it names. The pixels are left unset because only sizes and types matter.
INSTANTIATE_TEST_SUITE_P(
    Table, BlendAssertions,
    ::testing::Values(AssertCase{"Size", cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 5, CV_8UC3), cv::Mat(4, 4, CV_32FC1),
                                 "fg.size() == bg.size() && fg.size() == mask32f.size()"},
                      AssertCase{"Type", cv::Mat(4, 4, CV_8UC4), cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 4, CV_32FC1),
                                 "fg.type() == CV_8UC3 && bg.type() == CV_8UC3"},
                      AssertCase{"Mask", cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 4, CV_8UC1),
                                 "mask32f.type() == CV_32FC1"}),
    [](const auto &info) { return std::string(info.param.name); });

// A mask of 1 must give the foreground back unchanged, and bad input must be refused with a
// message that names the broken condition.
TEST(BlendGpu, AssertionsAndResultOnUMat)
{
    PortraitProcessor p;
    cv::UMat fg(4, 4, CV_8UC3, cv::Scalar(200, 100, 50));
    cv::UMat bg(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::UMat mask(4, 4, CV_32FC1, cv::Scalar(1.0f));
    cv::Mat out;
    Access::blendGPU(p, fg, bg, mask).copyTo(out);
    EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(200, 100, 50));
    try {
        // An empty matrix also differs in size from the foreground, so this text is found only if
        // emptiness is checked before the sizes are compared.
        Access::blendGPU(p, fg, cv::UMat(), mask);
        FAIL();
    } catch (const cv::Exception &e) {
        EXPECT_NE(std::string(e.what()).find("!fg.empty() && !bg.empty() && !mask.empty()"), std::string::npos);
    }
    try {
        Access::blendGPU(p, fg, cv::UMat(5, 4, CV_8UC3), mask);
        FAIL();
    } catch (const cv::Exception &e) {
        EXPECT_NE(std::string(e.what()).find("fg.size() == bg.size() && fg.size() == mask.size()"), std::string::npos);
    }
}

// --- CPU road: where it blends ---------------------------------------------------------------------

struct BoxCase {
    const char *name;
    // Rectangles painted into the mask as people.
    std::vector<cv::Rect> persons;
    // Where blending is expected: each person grown by 30 pixels on every side and cut at the
    // frame's edges. The order doesn't matter, since both lists are sorted before they are
    // compared.
    std::vector<cv::Rect> regions;
};

void PrintTo(const BoxCase &c, std::ostream *os) { *os << c.name; }

class CpuBoxes : public ::testing::TestWithParam<BoxCase> {};

// The expected picture is the stretched background with the blend applied only inside the listed
// regions. As the mask is 0.04 everywhere else, blending too far or not far enough leaves a small
// but measurable difference at the borders: 0.04 * 256 is a weight of about 10 out of 256.
TEST_P(CpuBoxes, BlendsAroundEveryPersonAndLeavesPureBackgroundElsewhere)
{
    const BoxCase &c = GetParam();
    PortraitProcessor p;
    p.setBackgroundImage(gradientImage(800, 800));
    const cv::Size size(1280, 720);
    const cv::Mat frame = gradientFrame(size);
    // A faint veil below the person threshold everywhere shows where blending happened.
    cv::Mat mask(size, CV_32FC1, cv::Scalar(0.04f));
    for (const cv::Rect &r : c.persons)
        mask(r).setTo(1.0f);

    // Mode 2 puts the background image behind the person; mode 1, used by the blur test, puts the
    // blurred frame there. The clone keeps the result apart from any buffer of the processor.
    const cv::Mat out = Access::compositeCPU(p, frame, mask, 2, 25).clone();

    cv::Mat background;
    // The 800 x 800 picture is stretched to 1280 x 720 without keeping its proportions.
    cv::resize(Access::backgroundMat(p), background, size, 0, 0, cv::INTER_LINEAR);
    // A deep copy, because the loop writes to the expected picture while it still reads the plain
    // background.
    cv::Mat expected = background.clone();
    // Each region is blended from the plain background and not from what an earlier region wrote.
    // Where two regions overlap, the second pass therefore writes the same values again and does
    // not blend twice.
    for (const cv::Rect &r : c.regions) {
        cv::Mat region = expected(r);
        portrait::blendU8Fast(frame(r), background(r), mask(r), region);
    }
    EXPECT_EQ(maxAbsDiff(out, expected), 0.0);
    auto byX = [](const cv::Rect &a, const cv::Rect &b) { return a.x < b.x; };
    // The boxes are also checked directly, since the picture alone cannot tell two overlapping
    // boxes from one that covers the same pixels.
    std::vector<cv::Rect> boxes = portrait::personBoxes(mask, size);
    std::vector<cv::Rect> regions = c.regions;
    // No two boxes of a case start at the same x, so sorting by x gives one definite order.
    std::sort(boxes.begin(), boxes.end(), byX);
    std::sort(regions.begin(), regions.end(), byX);
    EXPECT_EQ(boxes, regions);
}

// For the person at the corner the box would start at (1170, 570) and measure 140 x 180. The frame
// ends at 1280 x 720, which leaves 110 x 150. With two overlapping boxes, columns 300 to 329
// belong to both.
INSTANTIATE_TEST_SUITE_P(
    Table, CpuBoxes,
    ::testing::Values(
        // The box starts at x = 0 but keeps its full w + 60 width.
        BoxCase{"OneAtX10", {{10, 100, 200, 300}}, {{0, 70, 260, 360}}},
        BoxCase{"OneAtTheCorner", {{1200, 600, 80, 120}}, {{1170, 570, 110, 150}}},
        BoxCase{"TwoFarApart", {{10, 100, 200, 300}, {900, 200, 150, 200}}, {{870, 170, 210, 260}, {0, 70, 260, 360}}},
        // The margins overlap: the pixels there are blended once, from the background.
        BoxCase{"TwoWithOverlappingBoxes", {{100, 100, 200, 300}, {330, 150, 150, 300}},
                {{70, 70, 260, 360}, {300, 120, 210, 360}}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- blur --------------------------------------------------------------------------------------------

struct BlurCase {
    cv::Size size;
    // Box width in pixels of the full-size frame; the quarter-size step divides it by four.
    int blur;
};

class CpuBlur : public ::testing::TestWithParam<BlurCase> {};

TEST_P(CpuBlur, QuarterSizeAtEverySize)
{
    PortraitProcessor p;
    const cv::Mat frame = gradientFrame(GetParam().size);
    // A mask of zeros means nobody is in the picture, so the output is the blurred frame alone and
    // can be compared with no blending in between.
    const cv::Mat none = cv::Mat::zeros(frame.size(), CV_32FC1);
    const cv::Mat out = Access::compositeCPU(p, frame, none, 1, GetParam().blur);
    EXPECT_EQ(maxAbsDiff(out, cpuBlur(frame, GetParam().blur)), 0.0);
}

// The two smallest frames shrink to a single pixel, and the result is one flat colour. The blur of
// 3 shrinks to a 1 x 1 box, so only the two resizes change that picture.
INSTANTIATE_TEST_SUITE_P(Table, CpuBlur,
                         ::testing::Values(BlurCase{{1280, 720}, 25}, BlurCase{{640, 360}, 25}, BlurCase{{320, 180}, 3},
                                           BlurCase{{3, 2}, 25}, BlurCase{{1, 1}, 25}));

// Unlike the CPU road, this one shrinks with INTER_AREA, and at 640 x 360 it does not shrink at
// all.
TEST(GpuBlur, QuarterSizeOnlyAbove640x360)
{
    PortraitProcessor p;
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(640, 360)}) {
        const cv::Mat frame = gradientFrame(size);
        cv::UMat gpuFrame;
        frame.copyTo(gpuFrame);
        const cv::UMat none(size, CV_32FC1, cv::Scalar(0.0f));
        cv::Mat out;
        Access::blurGPU(p, gpuFrame, none, 25).copyTo(out);
        cv::Mat expected;
        // At 1280 x 720 the expected result is made at 320 x 180 with a box of 7, from 25 / 4 = 6
        // made odd. At 640 x 360 the full box of 25 runs on the frame itself.
        if (size.width > 640) {
            cv::Mat quarter;
            cv::resize(frame, quarter, cv::Size(320, 180), 0, 0, cv::INTER_AREA);
            cv::boxFilter(quarter, quarter, -1, cv::Size(7, 7));
            cv::resize(quarter, expected, size, 0, 0, cv::INTER_LINEAR);
        } else {
            cv::boxFilter(frame, expected, -1, cv::Size(25, 25));
        }
        EXPECT_EQ(maxAbsDiff(out, expected), 0.0) << size;
    }
}

// --- replacement and limits --------------------------------------------------------------------------

TEST(Replacement, BackgroundIsStretchedOncePerSize)
{
    PortraitProcessor p;
    const QImage image = gradientImage(800, 800);
    p.setBackgroundImage(image);
    p.setEffect(PortraitProcessor::BackgroundReplace);
    const cv::Mat frame = gradientFrame({1280, 720});
    cv::Mat expected;
    cv::resize(ImageConverter::qImageToMat(image), expected, frame.size(), 0, 0, cv::INTER_LINEAR);

    // No segmentation model: nobody in the picture, so the whole background shows.
    const cv::Mat first = p.applyEffect(frame).clone();
    EXPECT_EQ(maxAbsDiff(first, expected), 0.0);
    // The buffer's address is remembered so that it can be compared after a second frame of the
    // same size.
    const uchar *stretched = Access::backgroundResized(p).data;
    ASSERT_NE(stretched, nullptr);
    p.applyEffect(frame);
    EXPECT_EQ(Access::backgroundResized(p).data, stretched) << "stretched again for the same size";
    // A frame of another size must replace the stretched copy, or the background would no longer
    // fit the frame.
    p.applyEffect(gradientFrame({640, 360}));
    EXPECT_EQ(Access::backgroundResized(p).size(), cv::Size(640, 360));
}

TEST(Replacement, NullImageClearsTheBackgroundAndTheCaches)
{
    PortraitProcessor p;
    const QString selfie =
        QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init/selfie_segmentation.onnx");
    // Without a loaded model there would be no person mask to cache, and the check that the cache
    // is emptied would have nothing to work on.
    ASSERT_TRUE(Access::loadSegmenter(p, selfie));
    p.setBackgroundImage(gradientImage(64, 64));
    p.setEffect(PortraitProcessor::BackgroundReplace);
    cv::Mat frame = gradientFrame({320, 240});
    frame(cv::Rect(100, 40, 120, 150)).setTo(cv::Scalar(0, 0, 255));
    p.applyEffect(frame);
    // Both caches must be filled at this point; otherwise finding them empty after the null image
    // would prove nothing.
    ASSERT_FALSE(Access::cachedMask(p).empty());
    ASSERT_FALSE(Access::backgroundResized(p).empty());

    p.setBackgroundImage(QImage());
    EXPECT_TRUE(Access::backgroundMat(p).empty());
    EXPECT_TRUE(Access::backgroundResized(p).empty());
    EXPECT_TRUE(Access::cachedMask(p).empty());
    // Without a background the frame comes back as it was.
    const cv::Mat out = p.applyEffect(frame);
    EXPECT_EQ(maxAbsDiff(out, frame), 0.0);
}

struct LimitCase {
    const char *name;
    PortraitProcessor::Effect effect;
    // Decides how the small result is enlarged: linear when set, cubic when not.
    bool lowLatency;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class ProcessingLimit : public ::testing::TestWithParam<LimitCase> {};

// The frame is shrunk to 960 x 540, composed at that size and only then enlarged. The expected
// picture follows the same order, because stretching the background straight to 1920 x 1080 would
// give other pixel values.
TEST_P(ProcessingLimit, BlendsAtTheLimitAndEnlargesTheResult)
{
    const LimitCase &c = GetParam();
    PortraitProcessor p;
    const QImage image = gradientImage(800, 800);
    p.setBackgroundImage(image);
    p.setMaxProcessingSize(960, 540);
    p.setLowLatencyMode(c.lowLatency);
    p.setEffect(c.effect);
    const cv::Mat frame = gradientFrame({1920, 1080});
    const cv::Mat out = p.applyEffect(frame);
    ASSERT_EQ(out.size(), frame.size());

    cv::Mat work;
    cv::resize(frame, work, cv::Size(960, 540), 0, 0, cv::INTER_AREA);
    cv::Mat small;
    // No segmentation model is loaded, so the whole picture is background. The test sets no blur
    // size either; 25 is what a new processor is expected to use.
    if (c.effect == PortraitProcessor::BackgroundBlur)
        small = cpuBlur(work, 25);
    else
        cv::resize(ImageConverter::qImageToMat(image), small, work.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat expected;
    cv::resize(small, expected, frame.size(), 0, 0, c.lowLatency ? cv::INTER_LINEAR : cv::INTER_CUBIC);
    EXPECT_EQ(maxAbsDiff(out, expected), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessingLimit,
                         ::testing::Values(LimitCase{"BlurCubic", PortraitProcessor::BackgroundBlur, false},
                                           LimitCase{"BlurLinear", PortraitProcessor::BackgroundBlur, true},
                                           LimitCase{"ReplaceCubic", PortraitProcessor::BackgroundReplace, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// With so small a limit, integer division by four gives zero, so the sizes of the work pictures
// have to be held at one pixel. One processor serves all six runs, so caches left by one effect
// and size also meet the next.
TEST(ProcessingLimitTiny, OneAndTwoPixelLimitsDoNotThrow)
{
    PortraitProcessor p;
    p.setBackgroundImage(gradientImage(16, 16));
    const cv::Mat frame = gradientFrame({1280, 720});
    for (int limit : {1, 2}) {
        p.setMaxProcessingSize(limit, limit);
        for (auto e : {PortraitProcessor::BackgroundBlur, PortraitProcessor::BackgroundReplace, PortraitProcessor::ChromaKey}) {
            p.setEffect(e);
            // Declared outside the macro so that the size can still be checked after the call.
            cv::Mat out;
            EXPECT_NO_THROW(out = p.applyEffect(frame)) << limit << " " << e;
            EXPECT_EQ(out.size(), frame.size());
        }
    }
}

// --- chroma key ------------------------------------------------------------------------------------

// A person in front of a green screen, with a greenish fringe for the spill step to find.
cv::Mat greenScreen(cv::Size size)
{
    cv::Mat m(size, CV_8UC3, cv::Scalar(0, 255, 0));
    // For a 320 x 240 frame this is the rectangle at (106, 48), 106 wide and 144 high, with green
    // on all four sides.
    const cv::Rect person(size.width / 3, size.height / 5, size.width / 3, size.height * 3 / 5);
    m(person).setTo(cv::Scalar(90, 120, 200));
    return m;
}

struct SpillCase {
    const char *name;
    float spill;
    bool lowLatency;
    // Whether the output is expected to differ from the input at all; the amount is not checked.
    bool changes;
};

void PrintTo(const SpillCase &c, std::ostream *os) { *os << c.name; }

class ChromaSpill : public ::testing::TestWithParam<SpillCase> {};

// With no background set there is nothing to put behind the person, so any difference must come
// from the spill step.
TEST_P(ChromaSpill, WithoutABackgroundOnlyTheSpillStepChangesThePicture)
{
    const SpillCase &c = GetParam();
    PortraitProcessor p;
    p.setEffect(PortraitProcessor::ChromaKey);
    p.setChromaKeySpillSuppression(c.spill);
    p.setLowLatencyMode(c.lowLatency);
    const cv::Mat frame = greenScreen({320, 240});
    const cv::Mat out = p.applyEffect(frame);
    ASSERT_EQ(out.size(), frame.size());
    EXPECT_EQ(maxAbsDiff(out, frame) > 0.0, c.changes);
}

// The step is skipped at 0.01 and runs at 0.02, so the threshold lies between them. Low latency
// skips it even at full strength.
INSTANTIATE_TEST_SUITE_P(Table, ChromaSpill,
                         ::testing::Values(SpillCase{"Spill001Skipped", 0.01f, false, false},
                                           SpillCase{"Spill002Runs", 0.02f, false, true},
                                           SpillCase{"SpillFull", 1.0f, false, true},
                                           SpillCase{"LowLatencySkips", 1.0f, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Only the mask is made at half size, 640 x 360 here; it is then enlarged, feathered and used to
// blend the full-size frame. Low latency also skips the spill step, so the expected picture is
// built without one.
TEST(ChromaLowLatency, LargeFrameIsKeyedAtHalfSize)
{
    PortraitProcessor p;
    const QImage image = gradientImage(320, 180);
    p.setBackgroundImage(image);
    p.setEffect(PortraitProcessor::ChromaKey);
    p.setLowLatencyMode(true);
    const cv::Mat frame = greenScreen({1280, 720});
    const cv::Mat out = p.applyEffect(frame).clone();

    ChromaKey key;
    cv::Mat half;
    cv::resize(frame, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::Mat mask;
    cv::resize(key.computeMask(half), mask, frame.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat feathered = portrait::featherMask(mask, 3, 1).clone();
    // A second processor only lends its background and the blend, so nothing the first one cached
    // can reach the expected picture.
    PortraitProcessor reference;
    reference.setBackgroundImage(image);
    const cv::Mat expected = Access::compositeCPU(reference, frame, feathered, 2, 25);
    EXPECT_EQ(maxAbsDiff(out, expected), 0.0);
}

// --- OpenCL road -----------------------------------------------------------------------------------

cv::Mat redPerson(cv::Size size)
{
    cv::Mat m = gradientFrame(size);
    // The middle third of the width and two thirds of the height, in pure red. A 640 x 360 frame
    // gets the rectangle at (213, 60), 213 x 240.
    m(cv::Rect(size.width / 3, size.height / 6, size.width / 3, size.height * 2 / 3)).setTo(cv::Scalar(0, 0, 255));
    return m;
}

class OpenClRoad : public ::testing::TestWithParam<PortraitProcessor::Effect> {};

TEST_P(OpenClRoad, AgreesWithTheCpuRoadInsideThePerson)
{
    const QString selfie =
        QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init/selfie_segmentation.onnx");
    const QImage image = gradientImage(200, 100);
    PortraitProcessor gpu;
    PortraitProcessor cpu;
    for (PortraitProcessor *p : {&gpu, &cpu}) {
        ASSERT_TRUE(Access::loadSegmenter(*p, selfie));
        p->setBackgroundImage(image);
    }
    // Only one of the two processors is switched over, and before its effect is set.
    Access::forceOpenCl(gpu, true);
    gpu.setEffect(GetParam());
    cpu.setEffect(GetParam());
    // If OpenCL were not on here, both processors would take the CPU road and the comparison would
    // say nothing.
    ASSERT_TRUE(Access::snapshot(gpu).openCl);
    const cv::Size size(640, 360);
    const cv::Mat frame = redPerson(size);
    // Forty pixels in from every edge of the red block: (253, 100), 133 x 160. The border is left
    // out because the soft edge of the mask need not be the same on both roads.
    const cv::Rect inside(size.width / 3 + 40, size.height / 6 + 40, size.width / 3 - 80, size.height * 2 / 3 - 80);
    for (int i = 0; i < 3; ++i) {
        const cv::Mat a = gpu.applyEffect(frame).clone();
        const cv::Mat b = cpu.applyEffect(frame).clone();
        // Two levels of difference are allowed for rounding, unlike the exact comparisons on the
        // CPU road.
        EXPECT_LE(maxAbsDiff(a(inside), b(inside)), 2.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, OpenClRoad,
                         ::testing::Values(PortraitProcessor::BackgroundBlur, PortraitProcessor::BackgroundReplace));

TEST(OpenClRoadFailure, WarnsOncePerProcessAndStillComposites)
{
    test::MessageCapture capture;
    const QImage image = gradientImage(200, 100);
    const cv::Mat frame = redPerson({320, 180});
    PortraitProcessor reference;
    reference.setBackgroundImage(image);
    reference.setEffect(PortraitProcessor::BackgroundReplace);
    const cv::Mat expected = reference.applyEffect(frame).clone();
    // The expected picture must differ from the input, or a fallback that merely returned the
    // frame would pass.
    ASSERT_GT(maxAbsDiff(expected, frame), 0.0);
    // Two processors with three frames each, and a single warning expected over all of them: the
    // limit must hold across processors and not only within one.
    for (int n = 0; n < 2; ++n) {
        PortraitProcessor p;
        p.setBackgroundImage(image);
        Access::forceOpenCl(p, true);
        // Makes the OpenCL road throw, so the pictures compared below must come from the fallback.
        Access::setGpuRoadFault(p, [] { throw cv::Exception(cv::Error::OpenCLApiCallError, "device lost", "test", "", 0); });
        p.setEffect(PortraitProcessor::BackgroundReplace);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(maxAbsDiff(p.applyEffect(frame), expected), 0.0);
    }
    const auto warnings = capture.matching(QStringLiteral("[PortraitProcessor] GPU 路径异常, 自动回退 CPU:"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, QtWarningMsg);
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("device lost")));
}

TEST(OpenClWarmUp, RunsOnceWithItsLinesInOrder)
{
    PortraitProcessor p;
    Access::forceOpenCl(p, true);
    p.setEffect(PortraitProcessor::BackgroundBlur);
    // Capturing starts after setEffect, so the lines collected here are those written while frames
    // are processed.
    test::MessageCapture capture;
    const cv::Mat frame = redPerson({320, 180});
    for (int i = 0; i < 3; ++i)
        p.applyEffect(frame);
    QStringList warmUp;
    for (const QString &t : capture.texts())
        if (t.contains(QStringLiteral("OpenCL")))
            warmUp << t.section(QLatin1Char(' '), 0, 2);
    // Keeping the first three words drops whatever follows them, such as the device's name, which
    // depends on the machine. Comparing the whole list checks the order and, over three frames,
    // that nothing is repeated.
    EXPECT_EQ(warmUp, (QStringList{"[PortraitProcessor] OpenCL 内核预热", "[PortraitProcessor] OpenCL GPU:",
                                   "[PortraitProcessor] OpenCL 内核预热完成"}));
}

} // namespace
