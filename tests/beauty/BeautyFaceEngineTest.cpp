// The GPU beauty backend on Mesa under Xvfb, with an injected face clock.
#include "beauty/BeautyEngine.h"
#include "beauty/BeautyFaceEngine.h"
#include "beauty/FaceLandmarkLayouts.h"
#include "glgraph_images/GlGraphImages.h"
#include "gpufilter/Util.h"
#include "support/BuildPaths.h"
#include "support/MatAllocationCounter.h"
#include "support/MessageCapture.h"
#include "support/ScopedPerf.h"
#include "support/SyntheticFace.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cstring>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <unistd.h>

using beauty::BeautyFaceEngine;

namespace {

const QString kReady = "[BeautyFaceEngine] glgraph pipeline ready (with lipstick / blusher)";
const QString kFailed = "[BeautyFaceEngine] failed to create glgraph pipeline";
// Only the start of the line, since the elapsed time varies; a full line ends in, for example, "
// 3100 ms)".
const QString kIdle = "[BeautyFaceEngine] idle teardown (no face for";

// Size and type are compared first because cv::norm throws on matrices that differ in either; the
// short circuit turns such a mismatch into a plain false.
bool sameBytes(const cv::Mat &a, const cv::Mat &b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Gives each test an engine whose time is the clockMs member. The engine asks for the time through
// the lambda, so a test moves time by assigning to clockMs, and time stands still otherwise.
class BackendTest : public testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<BeautyFaceEngine>([this] { return clockMs; });
        engine->setResourcePath(buildpaths::glgraphResources);
        face = test::makeSyntheticFace();
    }
    void TearDown() override
    {
        // The engine goes first, so that none is alive with a resource path pointing into the
        // directory removed next.
        engine.reset();
        if (!tempRoot.empty())
            std::filesystem::remove_all(tempRoot);
    }
    // Feeds one frame as the application would: the face clock is told whether there is a face
    // before the frame is processed. Tests that call process directly leave the face clock
    // untouched.
    cv::Mat frame(const cv::Mat &in, const QList<beauty::FaceLandmark> &landmarks)
    {
        engine->noteFace(!landmarks.isEmpty());
        return engine->process(in, landmarks);
    }
    // Writes the complete set of graph images below a new temporary directory and then deletes the
    // one named, so that a single file is the difference from a working root. Returns an empty
    // string if the directory or the images cannot be made.
    QString makeRootWithout(const char *missing)
    {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/backend_root_XXXXXX";
        if (!mkdtemp(pattern))
            return {};
        // Stored before the images are written, so TearDown removes the directory even when
        // writing fails halfway.
        tempRoot = pattern;
        std::string error;
        if (!glgraphimages::writeAll((tempRoot / "res").string(), &error))
            return {};
        std::filesystem::remove(tempRoot / "res" / missing);
        return QString::fromStdString(tempRoot.string());
    }

    qint64 clockMs = 0;
    std::unique_ptr<BeautyFaceEngine> engine;
    test::SyntheticFace face;
    // Empty unless makeRootWithout made a directory; TearDown deletes nothing in that case.
    std::filesystem::path tempRoot;
};

// With all strengths at zero the input buffer itself comes back and no chain is built. The same
// holds for frames of an unsuitable type, where the strength is set and the frame is the reason.
TEST_F(BackendTest, WithoutStrengthTheFramePassesWithoutAChain)
{
    test::MessageCapture capture;
    const cv::Mat out = frame(face.image, face.landmarks);
    EXPECT_EQ(out.data, face.image.data);
    EXPECT_FALSE(engine->hasPipeline());
    EXPECT_FALSE(capture.contains(kReady));
    // Empty and non-BGR frames pass the same way even with a strength.
    engine->setSlim(0.5f);
    // One channel instead of three: the strength is on by now, so only the format keeps the chain
    // from being built.
    const cv::Mat grey(64, 64, CV_8UC1, cv::Scalar(9));
    EXPECT_EQ(engine->process(grey, face.landmarks).data, grey.data);
    EXPECT_TRUE(engine->process(cv::Mat(), face.landmarks).empty());
    EXPECT_FALSE(engine->hasPipeline());
}

// Here the chain does run, in contrast to the test above: the pixels are equal but the buffer is a
// new one. A list of 467 landmarks is not empty, yet still too short to be used, so it must behave
// like no landmarks at all.
TEST_F(BackendTest, WithoutAUsableFaceTheChainHandsTheFrameBackUnchanged)
{
    const struct {
        const char *name;
        int landmarks;
        float slim, eye;
    } cases[] = {{"no_landmarks", 0, 0.5f, 0.0f}, {"467_landmarks", 467, 0.0f, 0.5f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both strengths are set in each round, because the engine is shared and the second case
        // has to switch the first one's slimming off.
        engine->setSlim(c.slim);
        engine->setEye(c.eye);
        test::MessageCapture capture;
        const cv::Mat out = engine->process(face.image, face.landmarks.mid(0, c.landmarks));
        EXPECT_TRUE(engine->hasPipeline());
        EXPECT_NE(out.data, face.image.data);
        EXPECT_TRUE(sameBytes(out, face.image));
    }
}

// Compares small boxes instead of the whole picture, to show where the warp acts. The jaw boxes
// must differ somewhere; the top left and bottom right corners must be identical. The second
// corner box ends exactly at the frame's edge: 1080 + 200 = 1280 and 570 + 150 = 720.
TEST_F(BackendTest, SlimFaceMovesTheJawAndLeavesTheBackground)
{
    engine->setSlim(0.5f);
    test::MessageCapture capture;
    const cv::Mat out = frame(face.image, face.landmarks);
    EXPECT_EQ(capture.count(kReady), 1);
    ASSERT_EQ(out.size(), face.image.size());
    ASSERT_EQ(out.type(), CV_8UC3);
    // Around the jaw contour (mesh 172 and 397 on either side) the picture changed.
    for (int mesh : {172, 397, 136, 365}) {
        const cv::Point p(face.landmarks[mesh].px, face.landmarks[mesh].py);
        // A box of 40 by 40 pixels centred on the landmark, large enough to catch movement around
        // the contour and not just at the point.
        const cv::Rect box(p.x - 20, p.y - 20, 40, 40);
        EXPECT_GT(cv::norm(out(box), face.image(box), cv::NORM_L1), 0.0) << mesh;
    }
    // Far from the face nothing moved.
    for (const cv::Rect box : {cv::Rect(0, 0, 200, 150), cv::Rect(1080, 570, 200, 150)})
        EXPECT_TRUE(sameBytes(out(box), face.image(box)));
}

// With the reshape alone in the chain only the face's part of the frame goes to the GPU; the
// frames must equal, byte for byte, those of an engine that sends every frame whole, for faces of
// any size and at the frame's edges, over frames whose layouts are smoothed into one another.
struct RegionCase {
    const char *name;
    cv::Size frame;
    cv::Point2f centre;
    float faceWidth;
    float slim;
    float eye;
    bool regionUsed; // false: the face fills too much of the frame for a region to pay
};

void PrintTo(const RegionCase &c, std::ostream *os) { *os << c.name; }

class RegionOnly : public testing::TestWithParam<RegionCase> {};

// Three engines get the same frames, strengths and times: one sends the face region, one the whole
// frame as the reference, and one may write into the frame it is given. Each keeps its own
// smoothing history, so all of them must see every frame for the results to be comparable.
TEST_P(RegionOnly, FramesEqualThoseRenderedWhole)
{
    const RegionCase &c = GetParam();
    qint64 clockMs = 0;
    BeautyFaceEngine region([&clockMs] { return clockMs; });
    BeautyFaceEngine whole([&clockMs] { return clockMs; });
    whole.setFaceRegionOnly(false);
    // Handed frames it may change in place.
    BeautyFaceEngine inPlace([&clockMs] { return clockMs; });
    for (BeautyFaceEngine *e : {&region, &whole, &inPlace}) {
        e->setResourcePath(buildpaths::glgraphResources);
        e->setSlim(c.slim);
        e->setEye(c.eye);
    }
    for (int i = 0; i < 3; ++i) {
        test::SyntheticFaceOptions options;
        options.frameSize = c.frame;
        // The face drifts 3 pixels right and 2 up per frame, (6, -4) in the last, so the smoothed
        // layouts differ from the current landmarks and the region has to cover the smoothed
        // positions.
        options.centre = c.centre + cv::Point2f(3.0f * i, -2.0f * i);
        options.faceWidth = c.faceWidth;
        options.seed = unsigned(5 + i);
        const test::SyntheticFace f = test::makeSyntheticFace(options);
        clockMs += 33;
        for (BeautyFaceEngine *e : {&region, &whole, &inPlace})
            e->noteFace(true);
        const cv::Mat input = f.image.clone();
        // Cloned so that the comparison does not depend on buffers the engine may use again.
        const cv::Mat a = region.process(input, f.landmarks).clone();
        const cv::Mat b = whole.process(input, f.landmarks).clone();
        const cv::Mat own = input.clone();
        // The true allows the engine to write into the frame. It gets a copy, because the shared
        // input is checked for changes at the end of the round.
        const cv::Mat changedInPlace = inPlace.process(own, f.landmarks, true);
        EXPECT_TRUE(sameBytes(changedInPlace, b)) << "in place, frame " << i;
        // With a region, the changed part is written back into the given frame and that same
        // buffer returned. When the whole frame is rendered, the result is in another buffer even
        // though writing was allowed.
        EXPECT_EQ(changedInPlace.data == own.data, c.regionUsed) << "frame " << i;
        ASSERT_TRUE(whole.hasPipeline());
        // The reference is worth something only if it really read back the full frame.
        ASSERT_EQ(whole.lastReadRegion(), cv::Rect(cv::Point(), c.frame));
        ASSERT_GT(cv::norm(b, input, cv::NORM_L1), 0.0) << "the warp changed nothing";
        EXPECT_TRUE(sameBytes(a, b)) << "frame " << i << ": " << cv::norm(a, b, cv::NORM_INF) << " levels apart";
        const cv::Rect read = region.lastReadRegion();
        if (c.regionUsed)
            EXPECT_LT(read.area(), c.frame.area()) << "frame " << i;
        else
            EXPECT_EQ(read, cv::Rect(cv::Point(), c.frame)) << "frame " << i;
        EXPECT_TRUE(sameBytes(input, f.image)) << "the input was written to";
    }
}

// The positions try the region's clipping: a face 260 wide centred at x = 90 would begin at 90 -
// 130 = -40, and one 280 wide at x = 1210 would end at 1350, beyond the 1280 columns. The 641 by
// 479 frame brings odd dimensions. In the last case a face 330 wide in a 640 by 360 frame leaves
// too little outside it, so the full frame is expected.
INSTANTIATE_TEST_SUITE_P(
    Faces, RegionOnly,
    testing::Values(RegionCase{"Centre720p", {1280, 720}, {640, 330}, 300, 0.6f, 0.6f, true},
                    RegionCase{"SlimOnly", {1280, 720}, {640, 330}, 300, 0.8f, 0.0f, true},
                    RegionCase{"EyesOnly", {1280, 720}, {640, 330}, 300, 0.0f, 1.0f, true},
                    RegionCase{"StrongestWarps", {1280, 720}, {600, 380}, 320, 1.0f, 1.0f, true},
                    RegionCase{"SmallFace360p", {640, 360}, {420, 160}, 90, 0.6f, 0.6f, true},
                    RegionCase{"LeftEdge", {1280, 720}, {90, 360}, 260, 0.6f, 0.6f, true},
                    RegionCase{"BottomRightCorner", {1280, 720}, {1210, 650}, 280, 0.6f, 0.6f, true},
                    RegionCase{"TopEdgeOddFrame", {641, 479}, {300, 60}, 150, 0.6f, 0.6f, true},
                    RegionCase{"FaceFillsTheFrame", {640, 360}, {320, 180}, 330, 0.6f, 0.6f, false}),
    [](const testing::TestParamInfo<RegionCase> &i) { return std::string(i.param.name); });

// Once warm, a frame allocates no plane while the face moves (its region changes size from frame
// to frame) and the caller holds the last result, as the pipeline does; the held result is left as
// it was.
TEST(BackendSteadyState, AWarmFrameAllocatesNoPlaneAndSparesTheHeldResult)
{
    // Each mode gets a new engine and so warms up from nothing.
    for (const bool regionOnly : {true, false}) {
        SCOPED_TRACE(regionOnly ? "face region" : "whole frames");
        // The counter is shared, so the test looks at differences between two readings and not at
        // its value.
        test::MatAllocationCounter &counter = test::matAllocations();
        qint64 clockMs = 0;
        BeautyFaceEngine engine([&clockMs] { return clockMs; });
        engine.setResourcePath(buildpaths::glgraphResources);
        engine.setFaceRegionOnly(regionOnly);
        engine.setSlim(0.6f);
        engine.setEye(0.6f);
        std::vector<test::SyntheticFace> faces;
        for (int i = 0; i < 3; ++i) {
            test::SyntheticFaceOptions options;
            options.centre = cv::Point2f(620.0f + 9.0f * i, 340.0f - 7.0f * i);
            options.faceWidth = 280.0f + 12.0f * i;
            faces.push_back(test::makeSyntheticFace(options));
        }
        cv::Mat held;
        // Frames 0 to 9 are the warm-up and show each of the three faces at least three times.
        // Frames 10 and 11 are measured; they use faces 1 and 2, so the region changes size
        // between them.
        for (int i = 0; i < 12; ++i) {
            const test::SyntheticFace &f = faces[size_t(i) % faces.size()];
            clockMs += 33;
            engine.noteFace(true);
            // Copied before the counter is read, so that this allocation is not charged to the
            // engine.
            const cv::Mat heldBytes = held.clone();
            const long before = counter.planes.load();
            cv::Mat out = engine.process(f.image, f.landmarks);
            ASSERT_GT(cv::norm(out, f.image, cv::NORM_L1), 0.0) << "the warp changed nothing";
            if (i >= 10) {
                EXPECT_EQ(counter.planes.load() - before, 0) << "planes allocated by warm frame " << i;
                EXPECT_NE(out.data, held.data);
                EXPECT_TRUE(sameBytes(held, heldBytes)) << "the held result was written to";
            }
            // Lets go of the result before, so that one result at a time is held while the next
            // frame is rendered.
            held = out;
        }
    }
}

// Leaving the beauty-face group out at zero smoothing and whitening must not change a byte: the
// same frames go through an engine that always renders the group, and through one that never
// smooths or whitens, while the strengths switch the group in and out.
TEST_F(BackendTest, TheIdleBeautyFaceGroupIsLeftOutWithoutChangingAByte)
{
    // The two references: this engine keeps the group in the chain at all strengths, and the next
    // one gets zero smoothing and whitening throughout.
    BeautyFaceEngine always([this] { return clockMs; });
    always.setBypassIdleBeautyFace(false);
    BeautyFaceEngine plain([this] { return clockMs; });
    // The engines live through all steps, so the order matters: the group is absent, enters,
    // leaves, enters through the other strength and leaves again. Slimming or eye enlargement is
    // on in each step, which keeps the chain running when the group is out.
    const struct {
        const char *name;
        float slim, eye, blur, white;
    } steps[] = {{"slim and eye", 0.5f, 0.5f, 0.0f, 0.0f},
                 {"smoothing", 0.5f, 0.5f, 0.6f, 0.0f},
                 {"back to zero", 0.5f, 0.5f, 0.0f, 0.0f},
                 {"whitening", 0.5f, 0.5f, 0.0f, 0.4f},
                 {"eye only", 0.0f, 0.8f, 0.0f, 0.0f}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        // Either strength alone is enough to bring the group in.
        const bool group = s.blur > 0.0f || s.white > 0.0f;
        for (BeautyFaceEngine *e : {engine.get(), &always, &plain}) {
            e->setSlim(s.slim);
            e->setEye(s.eye);
            // The plain engine differs from the other two in these two strengths and in nothing
            // else.
            e->setBlur(e == &plain ? 0.0f : s.blur);
            e->setWhite(e == &plain ? 0.0f : s.white);
            e->noteFace(true);
        }
        const cv::Mat out = engine->process(face.image, face.landmarks);
        const cv::Mat withGroup = always.process(face.image, face.landmarks);
        const cv::Mat withoutStrength = plain.process(face.image, face.landmarks);
        EXPECT_EQ(engine->beautyFaceRendered(), group);
        EXPECT_TRUE(always.beautyFaceRendered());
        EXPECT_FALSE(plain.beautyFaceRendered());
        ASSERT_EQ(out.type(), CV_8UC3);
        ASSERT_EQ(out.size(), face.image.size());
        // In the steps at zero this shows that leaving the group out is invisible; in the others,
        // that it was put back in properly.
        EXPECT_TRUE(sameBytes(out, withGroup));
        EXPECT_FALSE(sameBytes(out, face.image));
        // A strength makes the group change the picture; without one the frames agree.
        EXPECT_EQ(sameBytes(out, withoutStrength), !group);
    }
}

// The same for the lipstick and blusher filters left out at zero strength: against an engine that
// always renders both, and one that never paints makeup, while each strength is set and taken back
// on its own, together, and with the beauty-face group switching beside them.
TEST_F(BackendTest, IdleMakeupFiltersAreLeftOutWithoutChangingAByte)
{
    // Renders both makeup filters even at zero strength, so it shows what the frame looks like
    // when nothing is left out.
    BeautyFaceEngine always([this] { return clockMs; });
    always.setBypassIdleMakeup(false);
    BeautyFaceEngine bare([this] { return clockMs; });
    // Each step changes what is in the chain compared with the step before. "both" to "blusher
    // only again" takes out one filter while the other stays, and the step with smoothing swaps
    // the makeup filter and adds the beauty-face group at once.
    const struct {
        const char *name;
        float lip, blusher, blur;
    } steps[] = {{"no makeup", 0.0f, 0.0f, 0.0f},      {"lipstick", 0.6f, 0.0f, 0.0f},
                 {"lipstick off", 0.0f, 0.0f, 0.0f},   {"blusher", 0.0f, 0.7f, 0.0f},
                 {"both", 0.6f, 0.7f, 0.0f},           {"blusher only again", 0.0f, 0.7f, 0.0f},
                 {"lipstick and smoothing", 0.6f, 0.0f, 0.5f},
                 {"all off", 0.0f, 0.0f, 0.0f}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        for (BeautyFaceEngine *e : {engine.get(), &always, &bare}) {
            // Reshaping stays on so that there is a chain to render even in the steps without
            // makeup.
            e->setSlim(0.5f);
            e->setEye(0.5f);
            e->setBlur(s.blur);
            e->setLipStrength(e == &bare ? 0.0f : s.lip);
            e->setBlusherStrength(e == &bare ? 0.0f : s.blusher);
            e->setLipColor(200, 40, 60);
            e->noteFace(true);
        }
        const cv::Mat out = engine->process(face.image, face.landmarks);
        const cv::Mat withMakeup = always.process(face.image, face.landmarks);
        const cv::Mat withoutStrength = bare.process(face.image, face.landmarks);
        // The two filters are judged separately: a strength for one must not bring in the other.
        EXPECT_EQ(engine->lipstickRendered(), s.lip > 0.0f);
        EXPECT_EQ(engine->blusherRendered(), s.blusher > 0.0f);
        EXPECT_TRUE(always.lipstickRendered() && always.blusherRendered());
        EXPECT_FALSE(bare.lipstickRendered() || bare.blusherRendered());
        ASSERT_EQ(out.type(), CV_8UC3);
        ASSERT_EQ(out.size(), face.image.size());
        // Must hold in all steps, whether a filter is in the chain or left out.
        EXPECT_TRUE(sameBytes(out, withMakeup));
        // A strength paints the face; without one the frames agree.
        EXPECT_EQ(sameBytes(out, withoutStrength), s.lip == 0.0f && s.blusher == 0.0f);
    }
}

// The cap applies to the longer side: 1920 by 1080 shrinks by 1280 / 1920 to 1280 by 720, and 800
// by 1600 by 1280 / 1600 = 0.8 to 640 by 1280. A frame already at 1280 is rendered as it is, and
// without low latency there is no cap. The result has the input's size in every case.
TEST_F(BackendTest, LowLatencyCapsTheRenderSizeAndScalesBack)
{
    const struct {
        cv::Size in;
        bool lowLatency;
        cv::Size rendered;
    } cases[] = {{{1920, 1080}, true, {1280, 720}},
                 {{1280, 720}, true, {1280, 720}},
                 {{1920, 1080}, false, {1920, 1080}},
                 {{800, 1600}, true, {640, 1280}}};
    engine->setSlim(0.5f);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.width << "x" << c.in.height << " low " << c.lowLatency);
        engine->setLowLatency(c.lowLatency);
        // One flat colour, so that scaling down and up again loses no detail and any difference
        // comes from rounding; hence the tolerance of one level below.
        cv::Mat in(c.in, CV_8UC3, cv::Scalar(30, 120, 210));
        const cv::Mat out = engine->process(in, {});
        EXPECT_EQ(engine->lastRenderSize(), c.rendered);
        EXPECT_EQ(out.size(), c.in);
        EXPECT_LE(cv::norm(out, in, cv::NORM_INF), 1.0);
    }
}

// The face is last seen at 0, so at 3100 ms the three seconds are over: the chain is dropped, the
// smoothed points are cleared and the input buffer is returned. The frame at 3500 ms finds nothing
// left to tear down and must not log again.
TEST_F(BackendTest, IdleTeardownAndRebuildEachLogOnce)
{
    engine->setSlim(0.5f);
    test::MessageCapture capture;
    frame(face.image, face.landmarks); // t = 0: built
    EXPECT_TRUE(engine->hasPipeline());
    clockMs = 3100;
    const cv::Mat idle = frame(face.image, {});
    EXPECT_EQ(idle.data, face.image.data);
    EXPECT_FALSE(engine->hasPipeline());
    EXPECT_TRUE(engine->reshapePoints().empty());
    clockMs = 3500;
    EXPECT_EQ(frame(face.image, {}).data, face.image.data);
    ASSERT_EQ(capture.count(kIdle), 1);
    // The whole text is compared, because the time in it has to be the span since the last face.
    EXPECT_EQ(capture.matching(kIdle).front().text, kIdle + " 3100 ms)");
    EXPECT_EQ(capture.count(kReady), 1);

    // The new face has to rebuild the chain within the same call, without a frame passing through
    // unprocessed first.
    clockMs = 9000; // a face again: processed on its first frame
    const cv::Mat back = frame(face.image, face.landmarks);
    EXPECT_TRUE(engine->hasPipeline());
    EXPECT_NE(back.data, face.image.data);
    EXPECT_EQ(capture.count(kReady), 2);
    EXPECT_EQ(capture.count(kIdle), 1);
}

// The first frame comes at 500 ms, and the three seconds run from there. At 3400 ms only 2900 have
// passed and the frame is still rendered; counted from zero it would already be too late. At 3501
// ms the span is 3001 and the chain is gone.
TEST_F(BackendTest, WithNoFaceFromTheStartTheCountdownStartsAtTheFirstFrame)
{
    engine->setSlim(0.5f);
    clockMs = 500;
    EXPECT_NE(frame(face.image, {}).data, face.image.data); // within 3 s: still rendered
    clockMs = 3400;
    EXPECT_NE(frame(face.image, {}).data, face.image.data);
    clockMs = 3501;
    EXPECT_EQ(frame(face.image, {}).data, face.image.data);
    EXPECT_FALSE(engine->hasPipeline());
}

// One kind of landmark layout: how to switch on an effect that uses it, how to compute it from
// landmarks, and where the engine keeps its smoothed copy.
struct LayoutCase {
    const char *name;
    std::function<void(BeautyFaceEngine &)> enable;
    std::function<std::vector<float>(const QList<beauty::FaceLandmark> &, int, int)> build;
    // Returns a reference to the engine's own vector, so what it refers to changes with the next
    // frame.
    std::function<const std::vector<float> &(const BeautyFaceEngine &)> held;
    // Share of the previous set in the blend; the new set gets the rest up to 1.
    float previousWeight;
};

// The base is already a test fixture, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second testing::Test.
class LayoutSmoothingTest : public BackendTest, public testing::WithParamInterface<LayoutCase> {};

// The first set is taken as it is, the second is blended with it, and after a frame without
// landmarks the next is again taken as it is. With a weight of 0.6, a coordinate going from 100 to
// 110 becomes 0.6 * 100 + 0.4 * 110 = 104; with 0.35 it becomes 106.5.
TEST_P(LayoutSmoothingTest, BlendsConsecutiveSetsAndRestartsAfterAGap)
{
    const LayoutCase &c = GetParam();
    c.enable(*engine);
    test::SyntheticFaceOptions moved;
    moved.centre = {700.0f, 380.0f};
    moved.rollDeg = 6.0f;
    const test::SyntheticFace second = test::makeSyntheticFace(moved);
    // Computed outside the engine from the same landmarks and frame size, as the unsmoothed values
    // to compare with.
    const std::vector<float> a = c.build(face.landmarks, 1280, 720);
    const std::vector<float> b = c.build(second.landmarks, 1280, 720);
    ASSERT_FALSE(a.empty());

    frame(face.image, face.landmarks);
    EXPECT_EQ(c.held(*engine), a);
    frame(second.image, second.landmarks);
    // Read before the next frame is sent, since this is the engine's live vector.
    const std::vector<float> &blended = c.held(*engine);
    ASSERT_EQ(blended.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_FLOAT_EQ(blended[i], c.previousWeight * a[i] + (1.0f - c.previousWeight) * b[i]) << i;

    // Time has not moved, so it is the missing landmarks and not the idle teardown that clears the
    // points.
    frame(face.image, {}); // a gap: the next set starts afresh
    EXPECT_TRUE(c.held(*engine).empty());
    frame(second.image, second.landmarks);
    EXPECT_EQ(c.held(*engine), b);
}

// The two layouts lean opposite ways: the reshape follows the older set with 0.6, the makeup
// follows the newer one with 0.65.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutSmoothingTest,
    testing::Values(LayoutCase{"reshape", [](BeautyFaceEngine &e) { e.setSlim(0.5f); },
                               beauty::buildReshapeLandmarks,
                               [](const BeautyFaceEngine &e) -> const std::vector<float> & { return e.reshapePoints(); },
                               0.6f},
                    LayoutCase{"makeup", [](BeautyFaceEngine &e) { e.setLipStrength(0.5f); },
                               beauty::buildMakeupLandmarks,
                               [](const BeautyFaceEngine &e) -> const std::vector<float> & { return e.makeupPoints(); },
                               1.0f - 0.65f}),
    [](const testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

TEST_F(BackendTest, TheSameResourcePathReachesTheGraphOnce)
{
    const QString root = buildpaths::glgraphResources;
    // Changes the graph's path behind the engine's back. If the engine passed its unchanged path
    // on again, this marker would be overwritten.
    glgraph::Util::SetResourcePath("/elsewhere");
    engine->setResourcePath(root); // already passed on in SetUp
    EXPECT_EQ(glgraph::Util::GetResourcePath(), std::filesystem::path("/elsewhere"));
    engine->setResourcePath("/another/root");
    EXPECT_EQ(glgraph::Util::GetResourcePath(), std::filesystem::path("/another/root"));
    // The first root again, but different from the last one given, so it is passed on: the
    // comparison is with the latest path, not with all earlier ones. It also leaves the shared
    // path at the real resources.
    engine->setResourcePath(root);
    EXPECT_EQ(glgraph::Util::GetResourcePath(), std::filesystem::path(root.toStdString()));
}

// Out-of-range values land exactly on the limit, 0 or 1 for strengths and 0 or 255 for each colour
// component, so exact comparison is right. The value 0.25 lies within the range and must come
// through unchanged.
TEST_F(BackendTest, SettersClamp)
{
    const struct {
        const char *name;
        std::function<void()> set;
        std::function<bool()> check;
    } cases[] = {
        {"blur -0.5", [&] { engine->setBlur(-0.5f); }, [&] { return engine->blur() == 0.0f; }},
        {"white 1.5", [&] { engine->setWhite(1.5f); }, [&] { return engine->white() == 1.0f; }},
        {"slim 0.25", [&] { engine->setSlim(0.25f); }, [&] { return engine->slim() == 0.25f; }},
        {"eye 7", [&] { engine->setEye(7.0f); }, [&] { return engine->eye() == 1.0f; }},
        {"lip -1", [&] { engine->setLipStrength(-1.0f); }, [&] { return engine->lipStrength() == 0.0f; }},
        {"blusher 2", [&] { engine->setBlusherStrength(2.0f); }, [&] { return engine->blusherStrength() == 1.0f; }},
        {"lip colour", [&] { engine->setLipColor(300, -1, 128); },
         [&] { return engine->lipColor() == beauty::Rgb{255, 0, 128}; }},
        {"blusher colour", [&] { engine->setBlusherColor(-20, 256, 0); },
         [&] { return engine->blusherColor() == beauty::Rgb{0, 255, 0}; }},
    };
    // Each check runs directly after its own setter, on the one engine shared by all rows.
    for (const auto &c : cases) {
        c.set();
        EXPECT_TRUE(c.check()) << c.name;
    }
    EXPECT_TRUE(BeautyFaceEngine::isAvailable());
}

// The chain cannot be built without the image, so the input buffer comes back for each of the 26
// frames from 0 to 2500 ms, while the warning is held to three.
TEST_F(BackendTest, AMissingTemplateWarnsAtMostOnceASecondAndPassesFrames)
{
    engine->setResourcePath(makeRootWithout("mouth.png"));
    engine->setSlim(0.5f);
    test::MessageCapture capture;
    // Counts with the fixture's clock itself, so the engine sees the time advance with the loop.
    for (clockMs = 0; clockMs <= 2500; clockMs += 100) {
        const cv::Mat out = frame(face.image, face.landmarks);
        ASSERT_EQ(out.data, face.image.data) << clockMs;
    }
    EXPECT_EQ(capture.count(kFailed), 3); // at 0, 1000 and 2000 ms
    EXPECT_FALSE(capture.contains(kReady));
    EXPECT_FALSE(engine->hasPipeline());
}

struct FaultCase {
    const char *name;
    BeautyFaceEngine::ChainFault fault;
};

// Found by GoogleTest through the parameter's namespace; without it a failing case would be
// printed as raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class BackendFault : public BackendTest, public testing::WithParamInterface<FaultCase> {};

// A filter that fails halfway leaves the sink holding the previous frame: reading that back would
// pass an old picture off as this frame's result.
TEST_P(BackendFault, AFrameFailingMidChainPassesUnchangedWarnsOnceASecondAndTheNextRenders)
{
    engine->setSlim(0.5f);
    // A good frame first: it fills the sink with a picture that a failed frame could wrongly
    // return.
    const cv::Mat first = frame(face.image, face.landmarks);
    ASSERT_FALSE(sameBytes(first, face.image));
    // Another picture, so that the previous frame's result handed back would show.
    test::SyntheticFaceOptions options;
    options.centre = {600.0f, 380.0f};
    const test::SyntheticFace other = test::makeSyntheticFace(options);

    // The fault stays set for all fifteen frames of the loop, until it is set to None.
    engine->setChainFaultForTesting(GetParam().fault);
    test::MessageCapture capture;
    for (clockMs = 100; clockMs <= 1500; clockMs += 100) {
        const cv::Mat out = frame(other.image, other.landmarks);
        // Compares the pixels and not the buffer: what counts is that the frame is this one,
        // unchanged.
        ASSERT_TRUE(sameBytes(out, other.image)) << clockMs;
    }
    EXPECT_EQ(capture.count("[BeautyFaceEngine] ProcessData exception:"), 2) // at 100 and 1100 ms
        << capture.texts().join('\n').toStdString();
    // Unlike a failed build, a failed frame keeps the chain, so the next good frame needs no
    // rebuild.
    EXPECT_TRUE(engine->hasPipeline());

    engine->setChainFaultForTesting(BeautyFaceEngine::ChainFault::None);
    const cv::Mat next = frame(other.image, other.landmarks);
    EXPECT_FALSE(sameBytes(next, other.image));
    // The jaw of the second picture, to show that the recovered frame was warped for its own face.
    const cv::Point jaw(other.landmarks[172].px, other.landmarks[172].py);
    const cv::Rect box(jaw.x - 20, jaw.y - 20, 40, 40);
    EXPECT_GT(cv::norm(next(box), other.image(box), cv::NORM_L1), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BackendFault,
    testing::Values(FaultCase{"Throws", BeautyFaceEngine::ChainFault::MiddleThrows},
                    FaultCase{"StopsThePush", BeautyFaceEngine::ChainFault::MiddleStops}),
    [](const testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

TEST(BackendThroughEngine, SlimFaceChangesTheFrameAndReportsABackendTime)
{
    // Asks for the performance line, and has to last until the sixtieth frame, which writes it.
    const test::ScopedPerf perfAsked(test::PerfAsk::Environment);
    BeautyEngine engine;
    engine.setResourcePath(buildpaths::glgraphResources);
    // Starts from the current values so that setting the strength leaves the other fields as they
    // are.
    beauty::EffectParams params = engine.params(beauty::Reshape);
    params.strength = 0.5f;
    engine.setParams(beauty::Reshape, params);
    const test::SyntheticFace face = test::makeSyntheticFace();
    test::MessageCapture capture;
    cv::Mat out;
    // The line is written on the sixtieth frame, so this yields exactly one.
    for (int i = 0; i < 60; ++i) {
        engine.noteFace(true);
        out = engine.process(face.image, face.landmarks, face.parse);
    }
    ASSERT_EQ(out.size(), face.image.size());
    EXPECT_GT(cv::norm(out, face.image, cv::NORM_L1), 0.0);
    const auto lines = capture.matching("[Perf BeautyEngine]");
    ASSERT_EQ(lines.size(), 1u);
    // The number is accepted with or without quotes around it.
    const QRegularExpressionMatch m =
        QRegularExpression("avgBackend=\"?([0-9.]+)\"?ms").match(lines.front().text);
    ASSERT_TRUE(m.hasMatch()) << lines.front().text.toStdString();
    EXPECT_GT(m.captured(1).toDouble(), 0.0);
    // The reshape is the backend's work, so no CPU effect may be counted.
    EXPECT_TRUE(lines.front().text.contains("standEffects=0")) << lines.front().text.toStdString();
}

// With CPU effects on, the backend changes the engine's own working frame in place: the frames must
// equal those of the CPU effects followed by a backend that copies, and results the caller still
// holds must keep their pixels while later frames go through. Both backends run on the same
// injected clock: on the real one, a loaded machine taking over three seconds between noteFace and
// process tore the engine's backend down and handed back a frame without the reshape.
TEST(BackendThroughEngine, TheWorkingFrameIsChangedInPlaceAndHeldResultsAreSpared)
{
    qint64 clockMs = 0;
    BeautyEngine engine(true, [&clockMs] { return clockMs; });
    engine.setResourcePath(buildpaths::glgraphResources);
    BeautyEngine cpuOnly(false);
    BeautyFaceEngine copying([&clockMs] { return clockMs; });
    copying.setResourcePath(buildpaths::glgraphResources);
    // The smoothing goes to the two engines that run CPU effects, and the reshape below to the two
    // that have a backend. Together the second and third do what the first does alone.
    for (BeautyEngine *e : {&engine, &cpuOnly}) {
        beauty::EffectParams smooth = e->params(beauty::Smooth);
        smooth.strength = 0.6f;
        e->setParams(beauty::Smooth, smooth);
    }
    beauty::EffectParams reshape = engine.params(beauty::Reshape);
    reshape.strength = 0.5f;
    reshape.strength2 = 0.5f;
    engine.setParams(beauty::Reshape, reshape);
    // These match the reshape's two strengths: the first is the slimming, the second the eyes.
    copying.setSlim(0.5f);
    copying.setEye(0.5f);

    std::vector<cv::Mat> held, copies;
    for (int i = 0; i < 4; ++i) {
        test::SyntheticFaceOptions options;
        options.seed = unsigned(31 + i);
        options.centre = {580.0f + 25.0f * i, 350.0f};
        const test::SyntheticFace face = test::makeSyntheticFace(options);
        clockMs += 33;
        engine.noteFace(true);
        copying.noteFace(true);
        // The reference path: the CPU effects first, then a backend without permission to write
        // into its input.
        const cv::Mat expected = copying.process(cpuOnly.process(face.image, face.landmarks, face.parse), face.landmarks).clone();
        // The held matrix shares its pixels with the engine's result, while the clone below it is
        // independent; a later write into the held one shows as a difference between the two.
        held.push_back(engine.process(face.image, face.landmarks, face.parse));
        copies.push_back(held.back().clone());
        ASSERT_GT(cv::norm(expected, face.image, cv::NORM_L1), 0.0);
        EXPECT_TRUE(sameBytes(held.back(), expected)) << "frame " << i;
        // The same options, seed included, produce the same picture again, which serves as the
        // untouched original.
        EXPECT_TRUE(sameBytes(face.image, test::makeSyntheticFace(options).image)) << "the input was written to";
    }
    // Checked after the last frame, so that each held result has had all later frames go through
    // the engine.
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_TRUE(sameBytes(held[i], copies[i])) << "held frame " << i << " was written to";
}

} // namespace
