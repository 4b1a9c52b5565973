// The face stage: One-Euro smoothing, the landmark schedule and misses, the face-parse schedule
// with its averaging and the move of the masks between parser runs, and the hand-off to the
// beauty engine. The stand-in parser reads pure red as skin (1), pure green as upper lip (12)
// and pure blue as an eye (4).
#include "PortraitProcessorTestAccess.h"
#include "WholeMapParseAveraging.h"
#include "portraitprocessor/OneEuroFilter.h"
#include "portraitprocessor/PortraitSteps.h"
#include "support/BuildPaths.h"
#include "support/MessageCapture.h"
#include "support/ScopedPerf.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <thread>

using Access = PortraitProcessorTest;

namespace {

// The models lie in the build's test folder, so the path does not depend on the directory the
// tests are started from.
QString model(const char *file)
{
    return QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init/") + file;
}

// A clock the test moves by hand.
struct ManualClock {
    qint64 now = 0;
    // The function points back to this object, so the clock must not be moved or copied away while
    // a processor reads the time from it. Changing now takes effect at the next reading.
    PortraitProcessor::Clock clock()
    {
        return [this] { return now; };
    }
};

// --- One-Euro filter ---------------------------------------------------------------------------

TEST(OneEuro, FollowsTheFormulaStepByStep)
{
    // Worked by hand from the filter's formula: rate 30, min cut-off 1.5, beta 0.5, d cut-off 1.
    const float inputs[] = {100.0f, 110.0f, 110.0f, 130.0f, 90.0f};
    // The second value: the speed is (110 - 100) * 30 = 300, which the derivative filter reduces
    // to about 52. The cut-off becomes 1.5 + 0.5 * 52, about 27.5, which gives a weight of about
    // 0.852 and so 100 + 0.852 * 10 = 108.52.
    const double expected[] = {100.0, 108.51950, 109.77629, 128.78912, 94.00144};
    OneEuroFilter f;
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(f.filter(inputs[i]), expected[i], 2e-3) << "step " << i;
    f.reset();
    // Exact equality is right here, because a first value has nothing to be mixed with.
    EXPECT_EQ(f.filter(42.0f), 42.0f) << "a reset filter passes the next value through";
}

// --- landmark schedule -------------------------------------------------------------------------

beauty::FaceLandmark point(int px, int py)
{
    beauty::FaceLandmark p;
    p.px = px;
    p.py = py;
    // The relative coordinates assume a 640 x 360 frame, the size used by the landmark tests.
    p.x = px / 640.0f;
    p.y = py / 360.0f;
    return p;
}

// A grid with 40 points to a row, 5 pixels apart, and 10 pixels between rows. Unshifted, the 468
// points span x from 200 to 395 and y from 100 to 210; dx and dy move them all together.
QList<beauty::FaceLandmark> face(int dx, int dy, int count = 468)
{
    QList<beauty::FaceLandmark> points;
    for (int i = 0; i < count; ++i)
        points << point(200 + (i % 40) * 5 + dx, 100 + (i / 40) * 10 + dy);
    return points;
}

// An empty list becomes an invalid result with no rectangle, which is how these tests express a
// frame without a face. The rectangle encloses the unshifted grid and does not follow dx and dy.
FaceLandmarkResult detection(const QList<beauty::FaceLandmark> &points)
{
    FaceLandmarkResult r;
    r.landmarks = points;
    r.valid = !points.isEmpty();
    if (r.valid)
        r.faceRect = cv::Rect(200, 100, 200, 120);
    return r;
}

TEST(LandmarkSchedule, SmoothingAloneRefreshesOnceASecondLandmarkEffectsEvery33ms)
{
    PortraitProcessor p;
    ManualClock clock;
    p.setClock(clock.clock());
    beauty::EffectParams smooth;
    smooth.strength = 0.8f;
    // The strength goes straight to the engine, so smoothing is the only effect in use until the
    // blemish setting below.
    Access::engine(p).setParams(beauty::Smooth, smooth);
    int detections = 0;
    // Counts the calls and returns the same face each time, so the count shows exactly when the
    // processor decided to detect again.
    Access::setDetector(p, [&](const cv::Mat &) {
        ++detections;
        return detection(face(0, 0));
    });
    const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(90, 110, 160));

    // Returns the total so far, so a number that stays the same between two calls means the frame
    // reused the old landmarks.
    auto frameAt = [&](qint64 ms) {
        clock.now = ms;
        p.applyEffect(frame);
        return detections;
    };
    EXPECT_EQ(frameAt(0), 1);
    EXPECT_EQ(frameAt(500), 1);
    EXPECT_EQ(frameAt(999), 1);
    // The limit is inclusive: 999 ms after the detection at 0 is too early, 1000 ms is enough.
    EXPECT_EQ(frameAt(1000), 2);
    // The shorter interval counts from the last detection at 1000, not from this call. So 1032 is
    // too early and 1033 is due, and the next one is due at 1033 + 33 = 1066.
    p.setBeautyBlemish(0.01f);
    EXPECT_EQ(frameAt(1032), 2);
    EXPECT_EQ(frameAt(1033), 3);
    EXPECT_EQ(frameAt(1050), 3);
    EXPECT_EQ(frameAt(1066), 4);
    EXPECT_EQ(Access::lastLandmarkMs(p), 1066);
}

// Detection results given one by one; an empty list is a frame without a face.
struct Sequence {
    std::vector<QList<beauty::FaceLandmark>> results;
    // Index of the next result to hand out. It is kept between runs, so a test can append results
    // and carry on with the same processor.
    size_t next = 0;
};

QList<beauty::FaceLandmark> runSequence(PortraitProcessor &p, ManualClock &clock, Sequence &s)
{
    // The detector refers to the caller's sequence, which must outlive any further detection. Each
    // one uses up a result, so no frame may be processed once the list is used up.
    Access::setDetector(p, [&s](const cv::Mat &) { return detection(s.results[s.next++]); });
    const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar::all(0));
    while (s.next < s.results.size()) {
        // Steps of 40 ms exceed the 33 ms interval, so every call detects and uses exactly one
        // result.
        clock.now += 40;
        Access::updateFaceLandmarks(p, frame, 33);
    }
    return Access::landmarks(p);
}

// After three misses the filters still remember the old position, so the face that returns 60
// pixels away is pulled back towards it. After four they start afresh and the first detection
// passes through unchanged.
TEST(LandmarkMisses, FourMissesRestartTheFiltersThreeDoNot)
{
    for (int misses : {3, 4}) {
        // A new processor for each count, so the filters start without history.
        PortraitProcessor p;
        ManualClock clock;
        p.setClock(clock.clock());
        Sequence s;
        s.results.push_back(face(0, 0));
        s.results.push_back(face(12, 6));
        for (int i = 0; i < misses; ++i)
            s.results.push_back({});
        s.results.push_back(face(60, 30));
        const QList<beauty::FaceLandmark> got = runSequence(p, clock, s);
        const QList<beauty::FaceLandmark> detected = face(60, 30);
        ASSERT_EQ(got.size(), detected.size());
        // Stays true only if every point matches the detection in both pixel coordinates.
        bool exact = true;
        for (int i = 0; i < got.size(); ++i)
            exact = exact && got[i].px == detected[i].px && got[i].py == detected[i].py;
        EXPECT_EQ(exact, misses == 4) << misses << " misses";
    }
}

TEST(LandmarkMisses, SmoothedPointsMoveOnlyPartWayAndMissesEmptyTheList)
{
    PortraitProcessor p;
    ManualClock clock;
    p.setClock(clock.clock());
    Sequence s;
    s.results = {face(0, 0), face(30, 0)};
    QList<beauty::FaceLandmark> got = runSequence(p, clock, s);
    ASSERT_EQ(got.size(), 468);
    // The first point goes from 200 to 230; a smoothed value must lie strictly between the two.
    EXPECT_GT(got[0].px, 200);
    EXPECT_LT(got[0].px, 230);
    EXPECT_EQ(got[0].x, face(30, 0)[0].x) << "only the pixel coordinates are smoothed";

    // Carries on with the same processor and sequence. A single miss empties the list at once,
    // although the filters keep their history for longer.
    s.results.push_back({});
    got = runSequence(p, clock, s);
    EXPECT_TRUE(got.isEmpty());
}

// A detector that throws is treated differently from one that finds no face: the old landmarks
// stay instead of being cleared.
TEST(LandmarkFailure, ExceptionKeepsThePreviousLandmarks)
{
    PortraitProcessor p;
    ManualClock clock;
    p.setClock(clock.clock());
    Sequence s;
    s.results = {face(0, 0)};
    const QList<beauty::FaceLandmark> before = runSequence(p, clock, s);
    ASSERT_EQ(before.size(), 468);
    test::MessageCapture capture;
    // The return type has to be written out, because a body that only throws would otherwise be
    // deduced to return void.
    Access::setDetector(p, [](const cv::Mat &) -> FaceLandmarkResult {
        throw cv::Exception(cv::Error::StsError, "model broke", "detect", "", 0);
    });
    // Moves past the 33 ms interval; otherwise no detection would be due and the exception would
    // not be thrown.
    clock.now += 100;
    Access::updateFaceLandmarks(p, cv::Mat(360, 640, CV_8UC3, cv::Scalar::all(0)), 33);
    EXPECT_EQ(Access::landmarks(p).size(), 468);
    EXPECT_EQ(Access::landmarks(p)[5].px, before[5].px);
    const auto warnings = capture.matching(QStringLiteral("[PortraitProcessor] face landmark exception:"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, QtWarningMsg);
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("model broke")));
}

TEST(FaceReport, NoteFaceOncePerFrameTrueExactlyWithLandmarks)
{
    PortraitProcessor p;
    ManualClock clock;
    p.setClock(clock.clock());
    // Some effect has to need landmarks, or the frames would not ask for a detection. This one
    // also brings the 33 ms interval that the times below are built on.
    p.setBeautyBlemish(0.5f);
    std::vector<bool> reports;
    Access::setFaceNoted(p, [&](bool found) { reports.push_back(found); });
    Sequence s;
    s.results = {face(0, 0), {}, face(0, 0)};
    Access::setDetector(p, [&s](const cv::Mat &) { return detection(s.results[s.next++]); });
    const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(90, 110, 160));
    // Detections at 0 (face), 40 (none) and 80 ms (face); the frames at 10 and 50 ms reuse the
    // last result.
    for (qint64 t : {0, 10, 40, 50, 80}) {
        clock.now = t;
        p.applyEffect(frame);
    }
    // One entry per frame and not per detection. The frames at 10 and 50 ms come only 10 ms after
    // a detection, so they repeat true and false.
    const std::vector<bool> expected = {true, true, false, false, true};
    EXPECT_EQ(reports, expected);
    EXPECT_NE(std::count(reports.begin(), reports.end(), true), 0);
    EXPECT_NE(std::count(reports.begin(), reports.end(), false), 0);
}

TEST(LandmarkModel, RedSquareFaceGivesLandmarks)
{
    PortraitProcessor p;
    ASSERT_TRUE(Access::loadLandmarks(p, model("face_detection_yunet_2023mar.onnx"), model("face_landmark.onnx")));
    // Switches on an effect that needs landmarks, so that applyEffect runs the detector at all.
    p.setBeautyEyeBrighten(0.5f);
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar::all(0));
    frame(cv::Rect(512, 256, 128, 128)).setTo(cv::Scalar(0, 0, 255));
    test::MessageCapture quiet;
    p.applyEffect(frame);
    EXPECT_EQ(Access::landmarks(p).size(), 468);
}

// --- face parsing ------------------------------------------------------------------------------

const cv::Size kParseSize(320, 240);
// The lip and eye rectangles lie wholly inside this one and do not touch each other.
const cv::Rect kSkin(60, 30, 200, 190);
const cv::Rect kLip(130, 170, 60, 16);
const cv::Rect kEye(100, 80, 30, 16);

// The order of painting matters: lip and eye cover the skin, so their pixels count only for their
// own class. The rectangles do not scale with the frame, which must be at least 260 x 220 to hold
// them.
cv::Mat parseFrame(cv::Size size = kParseSize)
{
    cv::Mat m(size, CV_8UC3, cv::Scalar::all(0));
    m(kSkin).setTo(cv::Scalar(0, 0, 255));
    m(kLip).setTo(cv::Scalar(0, 255, 0));
    m(kEye).setTo(cv::Scalar(255, 0, 0));
    return m;
}

// Landmarks whose anchors (1, 234, 454) sit on the face.
QList<beauty::FaceLandmark> anchoredFace(int dx, int dy, int count = 468)
{
    // The checks on count let a caller leave anchors out. With 454 points the last index is 453,
    // so anchor 454 is missing while 1 and 234 are present.
    QList<beauty::FaceLandmark> points = face(0, 0, count);
    if (count > 1)
        points[1] = point(160, 130);
    if (count > 234)
        points[234] = point(60, 110);
    if (count > 454)
        points[454] = point(260, 110);
    // Only the pixel coordinates are shifted; the relative ones keep their old values.
    for (auto &pt : points) {
        pt.px += dx;
        pt.py += dy;
    }
    return points;
}

cv::Point2d centroid(const cv::Mat &mask)
{
    // The true flag counts every non-zero pixel as one, so 255 weighs no more than 1. A mask
    // without such pixels would divide by zero, which is why callers check for a non-empty area
    // first.
    const cv::Moments m = cv::moments(mask, true);
    return {m.m10 / m.m00, m.m01 / m.m00};
}

class FaceParse : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so no test goes on without
        // a parser.
        ASSERT_TRUE(Access::loadParser(p, model("face_parsing_bisenet_512.onnx")));
        p.setClock(clock.clock());
        Access::setParserFault(p, [this] {
            // Counted before the throw, so runs includes the attempts that fail.
            ++runs;
            if (failNext) {
                // Cleared before throwing, so exactly one run fails and the next one works again.
                failNext = false;
                throw std::runtime_error("parser broke");
            }
        });
    }
    PortraitProcessor p;
    ManualClock clock;
    int runs = 0;
    bool failNext = false;
};

// Parses happen on the first and third calls. On the second, the masks of lips and eyes follow the
// landmarks, while the skin mask stays where it was.
TEST_F(FaceParse, TierZeroParsesEverySecondFrameAndMovesLipsAndEyesBetween)
{
    p.setBeautifyMode(0);
    Access::setLandmarks(p, anchoredFace(0, 0));
    const beauty::FaceParseMasks first = Access::updateFaceParse(p, parseFrame());
    ASSERT_EQ(runs, 1);
    ASSERT_TRUE(first.valid);
    ASSERT_GT(cv::countNonZero(first.masks[beauty::ParseUpperLip]), 0);
    ASSERT_GT(cv::countNonZero(first.masks[beauty::ParseLeftEye]), 0);

    // All three anchors move by (40, 20), with no change of scale or angle, so the centres of the
    // moved masks must shift by the same amount. The frame itself stays the same; had it been
    // parsed again, the shift would be zero.
    Access::setLandmarks(p, anchoredFace(40, 20));
    const beauty::FaceParseMasks moved = Access::updateFaceParse(p, parseFrame());
    EXPECT_EQ(runs, 1) << "the second frame reuses the last parse";
    ASSERT_TRUE(moved.valid);
    for (int c : {int(beauty::ParseUpperLip), int(beauty::ParseLeftEye)}) {
        const cv::Point2d shift = centroid(moved.masks[c]) - centroid(first.masks[c]);
        EXPECT_NEAR(shift.x, 40.0, 1.0) << "class " << c;
        EXPECT_NEAR(shift.y, 20.0, 1.0) << "class " << c;
    }
    EXPECT_EQ(cv::norm(moved.masks[beauty::ParseSkin], first.masks[beauty::ParseSkin], cv::NORM_INF), 0.0);
    // No mouth is painted in the frame, so its mask may be missing; if there is one, it must not
    // have moved.
    EXPECT_TRUE(moved.masks[beauty::ParseMouth].empty() ||
                cv::norm(moved.masks[beauty::ParseMouth], first.masks[beauty::ParseMouth], cv::NORM_INF) == 0.0);

    Access::updateFaceParse(p, parseFrame());
    EXPECT_EQ(runs, 2);
}

// The landmarks move just as in the test before, but one of the three anchors is missing, so the
// shift cannot be worked out and all masks must stay put.
TEST_F(FaceParse, WithoutAnchorLandmarksTheMasksStayPut)
{
    p.setBeautifyMode(0);
    Access::setLandmarks(p, anchoredFace(0, 0, 454));
    const beauty::FaceParseMasks first = Access::updateFaceParse(p, parseFrame());
    Access::setLandmarks(p, anchoredFace(40, 20, 454));
    const beauty::FaceParseMasks second = Access::updateFaceParse(p, parseFrame());
    EXPECT_EQ(runs, 1);
    for (int c = 0; c < beauty::FaceParseMasks::kClassCount; ++c) {
        // A class without a mask has nothing to compare.
        if (first.masks[c].empty())
            continue;
        EXPECT_EQ(cv::norm(second.masks[c], first.masks[c], cv::NORM_INF), 0.0) << "class " << c;
    }
}

TEST_F(FaceParse, SizeChangeForcesARunOnTheNextFrame)
{
    p.setBeautifyMode(0);
    Access::updateFaceParse(p, parseFrame());
    ASSERT_EQ(runs, 1);
    // At tier zero the second frame would normally reuse the last parse, but those masks have the
    // old size and would not fit this frame.
    const beauty::FaceParseMasks larger = Access::updateFaceParse(p, parseFrame({640, 480}));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(larger.masks[beauty::ParseSkin].size(), cv::Size(640, 480));
}

// Sets no mode, so it also relies on a new processor starting above tier zero; the timing line
// below reports tier 1.
TEST_F(FaceParse, EveryFrameAboveTierZero)
{
    for (int i = 0; i < 4; ++i)
        Access::updateFaceParse(p, parseFrame());
    EXPECT_EQ(runs, 4);
}

TEST_F(FaceParse, AveragedPixelSwitchesOffTheFrameAfterItLeavesTheClass)
{
    const cv::Point probe(kSkin.x + 5, kSkin.y + 5);
    Access::updateFaceParse(p, parseFrame());
    cv::Mat second = parseFrame();
    // The hole is wider than the one pixel under test, so that the parser's pixels around it leave
    // the class as well. It covers columns 62 to 68 and rows 32 to 38, still inside the skin.
    second(cv::Rect(probe.x - 3, probe.y - 3, 7, 7)).setTo(cv::Scalar::all(0));
    const beauty::FaceParseMasks masks = Access::updateFaceParse(p, second);
    // The average is kept at the parser's resolution; the frame's pixel reads its nearest one.
    cv::Mat average;
    // Nearest neighbour, because interpolation could mix in averages from the skin around the
    // hole.
    cv::resize(Access::faceParseAverage(p, beauty::ParseSkin), average, second.size(), 0, 0, cv::INTER_NEAREST);
    // The first frame left an average of 1. The new label counts for 0.85 and the old average for
    // 0.15, so the pixel falls to 0.15 * 1 + 0.85 * 0 = 0.15 and its mask goes off at once.
    EXPECT_NEAR(average.at<float>(probe), 0.15f, 1e-6);
    EXPECT_EQ(masks.masks[beauty::ParseSkin].at<uchar>(probe), 0);
    // A skin pixel at column 80, row 130, away from the hole, the lip and the eye, shows that the
    // rest of the mask stays on.
    EXPECT_EQ(masks.masks[beauty::ParseSkin].at<uchar>(kSkin.y + 100, kSkin.x + 20), 255);
}

// The masks are averaged at the parser's resolution and resized once; they must equal the masks
// of the frame-sized label maps averaged at the frame's size, over a run of changing frames and at
// sizes the parser's map does not divide evenly.
class FaceParseAtModelSize : public FaceParse, public ::testing::WithParamInterface<cv::Size> {};

TEST_P(FaceParseAtModelSize, MasksEqualThoseAveragedAtTheFrameSize)
{
    const cv::Size size = GetParam();
    OnnxFaceParser reference;
    ASSERT_TRUE(reference.load(model("face_parsing_bisenet_512.onnx")));
    // One running average per class, carried from frame to frame. It stays in step with the
    // processor because each frame is parsed and averaged exactly once on both sides.
    std::array<cv::Mat, beauty::FaceParseMasks::kClassCount> averages;
    const int classes[] = {beauty::ParseSkin, beauty::ParseUpperLip, beauty::ParseLowerLip,
                           beauty::ParseMouth, beauty::ParseLeftEye, beauty::ParseRightEye};
    for (int i = 0; i < 8; ++i) {
        // Blocks that move and change colour, so that averages rise and fall.
        cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
        const int w = size.width, h = size.height;
        // Moves right by w / 40 a frame, which is 32 pixels at a width of 1280. Pixels keep
        // entering the class on one side and leaving it on the other.
        frame(cv::Rect(w / 6 + i * w / 40, h / 8, w / 2, h / 2)).setTo(cv::Scalar(0, 0, 255));
        frame(cv::Rect(w / 3, h / 2 + (i % 3) * h / 30, w / 5, h / 12)).setTo(cv::Scalar(0, 255, 0));
        // Jumps by 3 pixels from frame to frame, and in frames 3 and 7 it is painted as skin, so
        // the eye class disappears for one frame and its average has to fall.
        frame(cv::Rect(w / 4 + (i % 2) * 3, h / 4, w / 9, h / 15)).setTo(i % 4 == 3 ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 0));
        const beauty::FaceParseMasks masks = Access::updateFaceParse(p, frame);
        ASSERT_TRUE(masks.valid);
        const cv::Mat labels = reference.parse(frame);
        ASSERT_EQ(labels.size(), size);
        for (int c : classes) {
            // Updates the average passed in and returns the mask made from it, so it must be
            // called once per frame and class, in frame order.
            const cv::Mat expected = portrait::averageParseClass(labels, c, averages[size_t(c)]);
            ASSERT_EQ(masks.masks[size_t(c)].size(), size);
            EXPECT_EQ(cv::norm(masks.masks[size_t(c)], expected, cv::NORM_INF), 0.0) << "frame " << i << " class " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FaceParseAtModelSize,
                         ::testing::Values(cv::Size(1280, 720), cv::Size(333, 517), cv::Size(512, 512)));

// The timing line comes only when someone asked for it.
class FaceParsePerf : public FaceParse, public ::testing::WithParamInterface<test::PerfAsk> {};

TEST_P(FaceParsePerf, FailedOrEmptyParseGivesThePreviousMasksAndCountsForNoLine)
{
    const test::ScopedPerf perfAsked(GetParam());
    // Whichever way the timing was asked for, one line is due; when it is off, there must be none.
    const size_t expected = GetParam() == test::PerfAsk::Off ? 0 : 1;
    // The run counters belong to the thread; a fresh one starts them at zero.
    std::thread([this, expected] {
        const beauty::FaceParseMasks first = Access::updateFaceParse(p, parseFrame());
        ASSERT_TRUE(first.valid);
        test::MessageCapture capture;
        failNext = true;
        const beauty::FaceParseMasks afterThrow = Access::updateFaceParse(p, parseFrame({320, 240}));
        EXPECT_TRUE(afterThrow.valid);
        // The same address means the previous masks themselves were handed back and not masks
        // computed again.
        EXPECT_EQ(afterThrow.masks[beauty::ParseSkin].data, first.masks[beauty::ParseSkin].data);
        EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] face parser exception: parser broke")), 1);

        // A picture the parser cannot read yields an empty map.
        cv::Mat bgra;
        // Four channels where the parser expects three.
        cv::cvtColor(parseFrame(), bgra, cv::COLOR_BGR2BGRA);
        const beauty::FaceParseMasks afterEmpty = Access::updateFaceParse(p, bgra);
        EXPECT_EQ(afterEmpty.masks[beauty::ParseSkin].data, first.masks[beauty::ParseSkin].data);

        // 1 good run before, 28 now: the two failed runs must not bring the line forward.
        for (int i = 0; i < 28; ++i)
            Access::updateFaceParse(p, parseFrame());
        // So far there were 1 + 28 = 29 good runs and 2 failed ones. If the failed ones counted,
        // the total would be 31 and the line would already have appeared; it is due at the 30th
        // good run, which comes next.
        EXPECT_EQ(capture.count(QStringLiteral("[Perf faceParse]")), 0);
        Access::updateFaceParse(p, parseFrame());
        const auto lines = capture.matching(QStringLiteral("[Perf faceParse]"));
        ASSERT_EQ(lines.size(), expected);
        if (lines.empty())
            return;
        EXPECT_EQ(lines[0].type, QtInfoMsg);
        // Only the times vary. The input size here is the parser's own 512 x 512, while the
        // diagnostic line gives the frame's size.
        static const QRegularExpression form(QStringLiteral(
            "^\\[Perf faceParse\\] tier=1 interval=1 avgInfer=\\d+\\.\\d\\dms avgTotal=\\d+\\.\\d\\dms "
            "maxTotal=\\d+\\.\\d\\dms gpu=false inputSize=512x512$"));
        EXPECT_TRUE(form.match(lines[0].text).hasMatch()) << lines[0].text.toStdString();
    }).join();
}

INSTANTIATE_TEST_SUITE_P(Asked, FaceParsePerf, test::allPerfAsks(), test::perfAskName);

TEST_F(FaceParse, DiagnosticLineAtMostOnceASecond)
{
    // The gate is process-wide: start well after any line an earlier case may have written.
    const qint64 start = 1000000000;
    clock.now = start;
    test::MessageCapture capture;
    // Three frames at the same moment and one 999 ms later may write only one line between them;
    // the frame at exactly 1000 ms writes the second.
    for (int i = 0; i < 3; ++i)
        Access::updateFaceParse(p, parseFrame());
    clock.now = start + 999;
    Access::updateFaceParse(p, parseFrame());
    EXPECT_EQ(capture.count(QStringLiteral("[FaceParseDiag]")), 1);
    clock.now = start + 1000;
    Access::updateFaceParse(p, parseFrame());
    const auto lines = capture.matching(QStringLiteral("[FaceParseDiag]"));
    ASSERT_EQ(lines.size(), 2u);
    // The frame holds only red, green and blue areas, which give skin, upper lip and left eye; the
    // other three classes must therefore count zero pixels.
    static const QRegularExpression form(QStringLiteral(
        "^\\[FaceParseDiag\\] skin=\\d+ upperLip=\\d+ lowerLip=0 mouth=0 leftEye=\\d+ rightEye=0 inputSize=320x240$"));
    EXPECT_TRUE(form.match(lines[1].text).hasMatch()) << lines[1].text.toStdString();
}

TEST_F(FaceParse, DiagnosticLineOfAYoungerProcessorIsNotHeldBack)
{
    // A processor made later has a clock that starts again near zero; the shared gate must not
    // keep its lines back until that clock passes the first processor's time.
    clock.now = 5000000;
    test::MessageCapture capture;
    Access::updateFaceParse(p, parseFrame());
    // The gate may still hold the much later time of the test before, so even this first line
    // requires a clock that has gone backwards to be let through.
    ASSERT_EQ(capture.count(QStringLiteral("[FaceParseDiag]")), 1);

    PortraitProcessor younger;
    ASSERT_TRUE(Access::loadParser(younger, model("face_parsing_bisenet_512.onnx")));
    ManualClock youngerClock;
    younger.setClock(youngerClock.clock());
    Access::updateFaceParse(younger, parseFrame());
    EXPECT_EQ(capture.count(QStringLiteral("[FaceParseDiag]")), 2);
    // The gate must have taken over the younger clock's time: 999 ms after its line at 0 is still
    // too early.
    youngerClock.now = 999;
    Access::updateFaceParse(younger, parseFrame());
    EXPECT_EQ(capture.count(QStringLiteral("[FaceParseDiag]")), 2) << "still at most one a second";
}

// Without a parser the call must not fail. The valid flag and the empty matrices both tell the
// caller that there is nothing to use.
TEST(FaceParseMissing, NoParserGivesEmptyInvalidMasks)
{
    PortraitProcessor p;
    const beauty::FaceParseMasks masks = Access::updateFaceParse(p, parseFrame());
    EXPECT_FALSE(masks.valid);
    for (const cv::Mat &m : masks.masks)
        EXPECT_TRUE(m.empty());
}

} // namespace
