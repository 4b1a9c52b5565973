#include "beauty/BeautyEngine.h"
#include "beauty/IBeautyEffect.h"
#include "EffectTestSupport.h"
#include "support/MessageCapture.h"
#include "support/ScopedPerf.h"
#include "support/SyntheticFace.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <functional>
#include <set>
#include <atomic>
#include <stdexcept>
#include <thread>

using beauty::EffectParams;

namespace {

EffectParams strength(float s, float s2 = 0.0f)
{
    EffectParams p;
    p.strength = s;
    p.strength2 = s2;
    return p;
}

// Stands in for one of the eight effects to observe what the engine hands it and does with its
// result.
class ProbeEffect : public beauty::IBeautyEffect {
public:
    using Body = std::function<bool(const cv::Mat &in, cv::Mat &out)>;
    ProbeEffect(int id, Body body) : m_id(id), m_body(std::move(body)) {}
    int id() const override { return m_id; }
    const char *name() const override { return "Probe"; }
    bool usesBackend() const override { return false; }
    void setParams(const EffectParams &) override {}
    EffectParams params() const override { return strength(1.0f); }
    bool isActive() const override { return true; }
    void applyToBackend(beauty::BeautyBackend &) override {}
    bool process(const beauty::EffectContext &, const cv::Mat &in, cv::Mat &out) override
    {
        seen.push_back(in);
        return m_body(in, out);
    }
    void onStandaloneChanged(bool) override {}
    std::vector<cv::Mat> seen;

private:
    int m_id;
    Body m_body;
};

cv::Mat smallFrame() { return cv::Mat(48, 64, CV_8UC3, cv::Scalar(120, 140, 180)); }

} // namespace

TEST(BeautyEngineCopyThrough, ReturnsTheSameBufferAndWritesNothing)
{
    BeautyEngine engine(false);
    const test::SyntheticFace face = test::makeSyntheticFace();
    test::MessageCapture capture;

    // Nothing active.
    cv::Mat out = engine.process(face.image, face.landmarks, face.parse);
    EXPECT_EQ(out.data, face.image.data);
    EXPECT_FALSE(engine.hasActiveEffect());

    // Every effect active, but a frame the effects cannot take.
    for (int id = 0; id < 8; ++id)
        engine.setParams(id, strength(1.0f, 1.0f));
    ASSERT_TRUE(engine.hasActiveEffect());
    cv::Mat grey(face.image.size(), CV_8UC1, cv::Scalar(100));
    out = engine.process(grey, face.landmarks, face.parse);
    EXPECT_EQ(out.data, grey.data);
    out = engine.process(cv::Mat(), face.landmarks, face.parse);
    EXPECT_TRUE(out.empty());

    EXPECT_TRUE(capture.messages().empty()) << capture.texts().join('\n').toStdString();
}

struct ParamCase {
    const char *label;
    int id;
    EffectParams in;
    EffectParams expected;
};

EffectParams make(float s, float s2, beauty::Rgb lip = {200, 80, 95}, beauty::Rgb blush = {235, 130, 125})
{
    EffectParams p;
    p.strength = s;
    p.strength2 = s2;
    p.lipColor = lip;
    p.blusherColor = blush;
    return p;
}

class BeautyEngineParams : public testing::TestWithParam<ParamCase> {};

TEST_P(BeautyEngineParams, ClampsAndDefaults)
{
    const ParamCase &c = GetParam();
    BeautyEngine engine(false);
    engine.setParams(c.id, c.in);
    const EffectParams got = engine.params(c.id);
    EXPECT_FLOAT_EQ(got.strength, c.expected.strength);
    EXPECT_FLOAT_EQ(got.strength2, c.expected.strength2);
    EXPECT_EQ(got.lipColor, c.expected.lipColor);
    EXPECT_EQ(got.blusherColor, c.expected.blusherColor);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BeautyEngineParams,
    testing::Values(
        // Reshape clamps both strengths.
        ParamCase{"reshape", 2, make(1.5f, -0.2f), make(1.0f, 0.0f)},
        // Makeup clamps strengths and all six colour components.
        ParamCase{"makeupHigh", 3, make(0.4f, 2.0f, {300, 10, 256}, {-5, 300, 0}), make(0.4f, 1.0f, {255, 10, 255}, {0, 255, 0})},
        // The single-strength effects clamp strength only and keep the rest as given.
        ParamCase{"smooth", 0, make(-1.0f, 3.0f, {1, 2, 3}), make(0.0f, 3.0f, {1, 2, 3})},
        ParamCase{"whitening", 1, make(7.0f, 0.5f), make(1.0f, 0.5f)},
        ParamCase{"blemish", 4, make(-0.5f, 0.0f), make(0.0f, 0.0f)},
        ParamCase{"underEye", 5, make(1.01f, 0.0f), make(1.0f, 0.0f)},
        ParamCase{"teeth", 6, make(0.25f, 0.0f), make(0.25f, 0.0f)},
        ParamCase{"eyes", 7, make(9.0f, -9.0f, {400, 0, 0}), make(1.0f, -9.0f, {400, 0, 0})},
        // Ids without an effect ignore the write and read back the defaults.
        ParamCase{"unknown9", 9, make(0.7f, 0.7f, {1, 1, 1}), make(0.0f, 0.0f)},
        ParamCase{"unknownNegative", -1, make(0.7f, 0.7f), make(0.0f, 0.0f)}),
    [](const testing::TestParamInfo<ParamCase> &i) { return std::string(i.param.label); });

// The performance line comes only when someone asked for it; the tick line always.
class BeautyEnginePerfLine : public ::testing::TestWithParam<test::PerfAsk> {};

TEST_P(BeautyEnginePerfLine, TickLineThenPerformanceLineOnTheSixtiethFrame)
{
    const test::ScopedPerf perfAsked(GetParam());
    const int expected = GetParam() == test::PerfAsk::Off ? 0 : 1;
    BeautyEngine engine(false);
    engine.setParams(beauty::Smooth, strength(0.6f));
    engine.setParams(beauty::Reshape, strength(0.5f, 0.0f));
    const cv::Mat frame = smallFrame();
    beauty::FaceParseMasks parse;
    test::MessageCapture capture;

    for (int i = 0; i < 59; ++i)
        engine.process(frame, {}, parse);
    EXPECT_EQ(capture.count("[Perf BeautyEngine]"), 0);
    const QStringList ticks = capture.texts(QtDebugMsg).filter("[BeautyEngine] tick");
    ASSERT_EQ(ticks.size(), 1);
    EXPECT_EQ(ticks.front(), "[BeautyEngine] tick tier=1 smooth=0.6 white=0 slim=0.5 eye=0 lip=0 blusher=0 blemish=0 "
                             "underEye=0 teeth=0 eyeBrighten=0 landmarks=0 parseMasks=invalid size=64x48");

    engine.process(frame, {}, parse);
    const QStringList perf = capture.texts(QtInfoMsg).filter("[Perf BeautyEngine]");
    ASSERT_EQ(perf.size(), expected);
    if (perf.isEmpty())
        return;
    // Smooth runs on the CPU; slim face belongs to the backend and is not counted. The times
    // themselves depend on the machine's load: only their form is fixed.
    EXPECT_TRUE(QRegularExpression("^\\[Perf BeautyEngine\\] tier=1 avgStandalone=\"[0-9]+\\.[0-9]{2}\"ms "
                                   "avgBackend=\"[0-9]+\\.[0-9]{2}\"ms standEffects=1 parseMasks=0$")
                    .match(perf.front())
                    .hasMatch())
        << perf.front().toStdString();

    // The averages restart: the next line comes 60 frames later, not on every frame.
    for (int i = 0; i < 59; ++i)
        engine.process(frame, {}, parse);
    EXPECT_EQ(capture.count("[Perf BeautyEngine]"), 1);
    engine.process(frame, {}, parse);
    EXPECT_EQ(capture.count("[Perf BeautyEngine]"), 2);
}

INSTANTIATE_TEST_SUITE_P(Asked, BeautyEnginePerfLine, test::allPerfAsks(), test::perfAskName);

TEST(BeautyEngineLogging, BackendOnlyFramesCountNoStandaloneEffect)
{
    const test::ScopedPerf perfAsked(test::PerfAsk::Environment);
    BeautyEngine engine(false);
    engine.setParams(beauty::Reshape, strength(0.5f));
    const cv::Mat frame = smallFrame();
    test::MessageCapture capture;
    cv::Mat out;
    for (int i = 0; i < 60; ++i)
        out = engine.process(frame, {}, {});
    EXPECT_EQ(cv::norm(out, frame, cv::NORM_INF), 0.0);
    ASSERT_EQ(capture.count("standEffects=0"), 1);

    // Back to 0: nothing is active any more, frames are copied through without a line.
    engine.setParams(beauty::Reshape, strength(0.0f));
    EXPECT_FALSE(engine.hasActiveEffect());
    capture.clear();
    EXPECT_EQ(engine.process(frame, {}, {}).data, frame.data);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(BeautyEngineChain, EachEffectWorksOnThePreviousResult)
{
    BeautyEngine engine(false);
    // An effect may change the size: only emptiness and type decide whether a result is taken.
    auto first = std::make_unique<ProbeEffect>(beauty::Blemish, [](const cv::Mat &, cv::Mat &out) {
        out = cv::Mat(32, 32, CV_8UC3, cv::Scalar(1, 2, 3));
        return true;
    });
    // A result of the wrong type is ignored.
    auto second = std::make_unique<ProbeEffect>(beauty::UnderEye, [](const cv::Mat &, cv::Mat &out) {
        out = cv::Mat(32, 32, CV_8UC1, cv::Scalar(9));
        return true;
    });
    // So is a result that the effect itself disowns.
    auto third = std::make_unique<ProbeEffect>(beauty::TeethWhitening, [](const cv::Mat &, cv::Mat &out) {
        out = cv::Mat(8, 8, CV_8UC3, cv::Scalar(7, 7, 7));
        return false;
    });
    auto last = std::make_unique<ProbeEffect>(beauty::EyeBrighten, [](const cv::Mat &, cv::Mat &) { return false; });
    ProbeEffect *secondP = second.get(), *thirdP = third.get(), *lastP = last.get();
    engine.replaceEffectForTesting(std::move(first));
    engine.replaceEffectForTesting(std::move(second));
    engine.replaceEffectForTesting(std::move(third));
    engine.replaceEffectForTesting(std::move(last));

    const cv::Mat out = engine.process(smallFrame(), {}, {});
    ASSERT_EQ(secondP->seen.size(), 1u);
    EXPECT_EQ(secondP->seen[0].size(), cv::Size(32, 32));
    EXPECT_EQ(thirdP->seen[0].type(), CV_8UC3);
    EXPECT_EQ(lastP->seen[0].size(), cv::Size(32, 32));
    EXPECT_EQ(out.size(), cv::Size(32, 32));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}

TEST(BeautyEngineChain, AThrowingEffectCostsOnlyItsOwnStep)
{
    BeautyEngine engine(false);
    auto thrower = std::make_unique<ProbeEffect>(beauty::Blemish, [](const cv::Mat &in, cv::Mat &out) -> bool {
        in.copyTo(out);
        out.setTo(cv::Scalar(0, 0, 0));
        throw cv::Exception(cv::Error::StsBadArg, "synthetic failure", "probe", __FILE__, __LINE__);
    });
    auto after = std::make_unique<ProbeEffect>(beauty::EyeBrighten, [](const cv::Mat &in, cv::Mat &out) {
        out = in.clone();
        out.at<cv::Vec3b>(0, 0) = cv::Vec3b(5, 6, 7);
        return true;
    });
    ProbeEffect *afterP = after.get();
    engine.replaceEffectForTesting(std::move(thrower));
    engine.replaceEffectForTesting(std::move(after));
    test::MessageCapture capture;

    const cv::Mat frame = smallFrame();
    cv::Mat out;
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_THROW(out = engine.process(frame, {}, {}));
    // The next effect saw the untouched frame, and the frame still got its later effects.
    ASSERT_EQ(afterP->seen.size(), 3u);
    EXPECT_EQ(cv::norm(afterP->seen[0], frame, cv::NORM_INF), 0.0);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(5, 6, 7));
    EXPECT_EQ(out.at<cv::Vec3b>(10, 10), frame.at<cv::Vec3b>(10, 10));
    // Logged, but not once per frame.
    EXPECT_EQ(capture.texts(QtWarningMsg).filter("effect=Probe").size(), 1);
}

TEST(BeautyEngineTier, StoredAsGivenAndUsedByTheNextFrame)
{
    BeautyEngine engine(false);
    EXPECT_EQ(engine.tier(), 1);
    engine.setTier(2);
    EXPECT_EQ(engine.tier(), 2);
    engine.setParams(beauty::Smooth, strength(0.5f));
    test::MessageCapture capture;
    engine.process(smallFrame(), {}, {});
    EXPECT_TRUE(capture.contains("[SmoothEffect] tick size=64x48 roi=64x48 tier=2 r=32 sub=1")) << capture.texts().join('\n').toStdString();
    EXPECT_TRUE(BeautyEngine::isAvailable()); // the GPU backend is part of every build
}

TEST(BeautyEngineTier, MayChangeFromAnotherThreadWhileFramesRun)
{
    BeautyEngine engine(false);
    engine.setParams(beauty::Smooth, strength(0.5f));
    std::atomic<bool> done{false};
    std::thread gui([&] {
        int t = 0;
        while (!done.load())
            engine.setTier(t++ % 3);
    });
    const cv::Mat frame = smallFrame();
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(engine.process(frame, {}, {}).empty());
    done = true;
    gui.join();
    const int tier = engine.tier();
    EXPECT_TRUE(tier >= 0 && tier <= 2);
}

// The CPU effects change one working frame in place. The frames must equal, byte for byte, those
// of a chain in which every effect writes into a copy of its input, at strengths that take each
// effect down its different roads.
class BeautyEngineInPlace : public testing::TestWithParam<float> {};

TEST_P(BeautyEngineInPlace, FramesEqualThoseOfACopyingChain)
{
    const float s = GetParam();
    BeautyEngine inPlace(false);
    BeautyEngine copying(false);
    copying.setInPlaceForTesting(false);
    for (BeautyEngine *e : {&inPlace, &copying}) {
        for (int id : {beauty::Smooth, beauty::Whitening, beauty::Makeup, beauty::Blemish, beauty::UnderEye,
                       beauty::TeethWhitening, beauty::EyeBrighten})
            e->setParams(id, strength(s, s));
    }
    for (int i = 0; i < 3; ++i) {
        test::SyntheticFaceOptions options;
        options.centre = {600.0f + 20.0f * i, 340.0f};
        options.mouthOpen = 0.06f;
        options.seed = unsigned(3 + i);
        const test::SyntheticFace face = test::makeSyntheticFace(options);
        const cv::Mat input = face.image.clone();
        const cv::Mat a = inPlace.process(input, face.landmarks, face.parse);
        const cv::Mat b = copying.process(input, face.landmarks, face.parse);
        ASSERT_EQ(a.size(), input.size());
        ASSERT_EQ(b.size(), input.size());
        EXPECT_GT(cv::norm(b, input, cv::NORM_L1), 0.0);
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << "frame " << i;
        EXPECT_EQ(cv::norm(input, face.image, cv::NORM_INF), 0.0) << "the caller's frame was written to";
    }
}

INSTANTIATE_TEST_SUITE_P(Strengths, BeautyEngineInPlace, testing::Values(0.3f, 0.6f, 0.75f, 1.0f));

TEST(BeautyEngineWorkingFrame, AResultStillHeldIsNotOverwritten)
{
    BeautyEngine engine(false);
    engine.setParams(beauty::Smooth, strength(0.6f));
    engine.setParams(beauty::Blemish, strength(0.6f));
    std::vector<cv::Mat> held;
    std::vector<cv::Mat> copies;
    for (int i = 0; i < 4; ++i) {
        test::SyntheticFaceOptions options;
        options.seed = unsigned(11 + i);
        options.centre = {560.0f + 30.0f * i, 360.0f};
        const test::SyntheticFace face = test::makeSyntheticFace(options);
        held.push_back(engine.process(face.image, face.landmarks, face.parse));
        copies.push_back(held.back().clone());
    }
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(cv::norm(held[i], copies[i], cv::NORM_INF), 0.0) << "frame " << i;

    // Two frames held fill both working frames, and the later ones get frames of their own; let
    // go, the two working frames are used again.
    const std::set<const uchar *> working = {held[0].data, held[1].data};
    EXPECT_EQ(working.size(), 2u);
    EXPECT_EQ(working.count(held[2].data) + working.count(held[3].data), 0u);
    held.clear();
    copies.clear();
    const test::SyntheticFace face = test::makeSyntheticFace();
    const cv::Mat first = engine.process(face.image, face.landmarks, face.parse);
    const cv::Mat second = engine.process(face.image, face.landmarks, face.parse);
    EXPECT_NE(first.data, second.data);
    EXPECT_EQ(working.count(first.data) + working.count(second.data), 2u);
}

// The effects keep their frame-sized masks from frame to frame and clear only the part they drew
// on, and the engine works out what several effects take from the skin mask once per frame. A face
// that moves and changes size, up to the frame's edge, must leave nothing of the last frame behind:
// every frame equals that of an engine that sees the face for the first time. The masks come in the
// same buffers every frame, as from a parser that reuses its output.
struct MovingFaceCase {
    const char *name;
    std::vector<int> effects;
    bool landmarks; // without them the eyes come from the parse masks
};

void PrintTo(const MovingFaceCase &c, std::ostream *os) { *os << c.name; }

class BeautyEngineMovingFace : public testing::TestWithParam<MovingFaceCase> {};

TEST_P(BeautyEngineMovingFace, LeavesNothingOfTheLastFrameBehind)
{
    const MovingFaceCase &c = GetParam();
    BeautyEngine kept(false);
    for (int id : c.effects)
        kept.setParams(id, strength(0.6f, 0.6f));
    const struct {
        cv::Point2f centre;
        float width;
    } places[] = {{{640, 360}, 300}, {{300, 240}, 180}, {{1150, 600}, 320}, {{700, 330}, 240}};
    beauty::FaceParseMasks parse;
    for (const auto &place : places) {
        test::SyntheticFaceOptions options;
        options.centre = place.centre;
        options.faceWidth = place.width;
        options.mouthOpen = 0.06f;
        const test::SyntheticFace face = test::makeSyntheticFace(options);
        const QList<beauty::FaceLandmark> landmarks = c.landmarks ? face.landmarks : QList<beauty::FaceLandmark>();
        for (int i = 0; i < beauty::FaceParseMasks::kClassCount; ++i)
            face.parse.masks[i].copyTo(parse.masks[i]);
        parse.valid = face.parse.valid;
        BeautyEngine fresh(false);
        for (int id : c.effects)
            fresh.setParams(id, strength(0.6f, 0.6f));
        const cv::Mat expected = fresh.process(face.image, landmarks, face.parse).clone();
        const cv::Mat actual = kept.process(face.image, landmarks, parse);
        ASSERT_GT(cv::norm(expected, face.image, cv::NORM_L1), 0.0) << "the effect did nothing, so proves nothing";
        EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0) << "face at " << place.centre;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Effects, BeautyEngineMovingFace,
    testing::Values(MovingFaceCase{"UnderEye", {beauty::UnderEye}, true},
                    MovingFaceCase{"Makeup", {beauty::Makeup}, true},
                    MovingFaceCase{"EyeBrighten", {beauty::EyeBrighten}, true},
                    MovingFaceCase{"EyeBrightenFromParse", {beauty::EyeBrighten}, false},
                    MovingFaceCase{"SkinEffects", {beauty::Smooth, beauty::Whitening, beauty::Blemish}, true}),
    [](const testing::TestParamInfo<MovingFaceCase> &info) { return std::string(info.param.name); });
