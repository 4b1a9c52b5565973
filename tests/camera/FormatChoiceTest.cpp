/*
 * Checks how the camera manager picks a capture format for a wanted size and frame rate. A table
 * of cases runs through findMatchingCameraFormat, comparing both the chosen format and the logged
 * line that tells which rule decided. Further tests pin the scores behind the choice and the
 * merging of formats into a list of sizes. The last two open a simulated camera to check the rate
 * limits and a switch while it is running.
 */
#include "ManagerFixture.h"

#include "support/MessageCapture.h"

#include <QVideoFrameFormat>

#include <gtest/gtest.h>

using platform::CameraFormat;
using platform::CameraReference;

namespace {

constexpr int NV12 = QVideoFrameFormat::Format_NV12;
constexpr int MJPG = QVideoFrameFormat::Format_Jpeg;
constexpr int YUY2 = QVideoFrameFormat::Format_YUYV;
const QSize k720(1280, 720);
const QSize k1080(1920, 1080);

struct ChoiceCase {
    const char *name;
    QList<CameraFormat> formats;
    QSize size;
    double fps;
    // Pixel format to favour. With 0 the choice favours NV12, as NtscRateCountsAsFixed30 shows by
    // passing over an equal MJPG entry listed first.
    int preferred;
    int expected;       // index into formats, -1 for none
    const char *logged; // the line that names how the choice was made
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChoiceCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const ChoiceCase &c, std::ostream *os)
{
    *os << c.name;
}

class FormatChoice : public cameratest::ManagerFixture, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(FormatChoice, PicksTheExpectedFormat)
{
    const ChoiceCase &c = GetParam();
    auto manager = makeManager();
    CameraReference device{"dev", QStringLiteral("Device"), c.formats};
    // Has to exist before the call, since the line checked below is logged during it.
    test::MessageCapture capture;
    const CameraFormat chosen = manager->findMatchingCameraFormat(device, c.size, c.fps, c.preferred);
    if (c.expected < 0) {
        EXPECT_TRUE(chosen.isNull());
    } else {
        // Formats within a case differ in pixel format, so equality identifies the index.
        EXPECT_EQ(chosen, c.formats.at(c.expected));
    }
    EXPECT_TRUE(capture.contains(QString::fromUtf8(c.logged))) << capture.texts().join('\n').toStdString();
}

// The logged line separates four outcomes: a fixed rate in the favoured pixel format, a fixed rate
// in another one, a choice by score, and no match. At 1080p and 30 fps a range starting at 5 is
// skipped while one starting at 10 still competes. On equal scores the earlier entry wins, hence
// the reversed pair.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatChoice,
    ::testing::Values(
        ChoiceCase{"Nv12FixedWinsAtOnce", {{k720, NV12, 30, 30}, {k720, MJPG, 30, 30}}, k720, 30, 0, 0,
                   "命中固定目标帧率格式"},
        ChoiceCase{"HighMinSkipsWideRange", {{k1080, MJPG, 30, 30}, {k1080, YUY2, 5, 30}}, k1080, 30, 0, 0,
                   "命中固定目标帧率(像素格式不同)"},
        // Unskipped, the NV12 range would outscore the narrow YUY2 range by far.
        ChoiceCase{"HighMinSkipsEvenTheNv12Range", {{k1080, NV12, 5, 30}, {k1080, YUY2, 25, 30}}, k1080, 30, 0, 1,
                   "findMatchingCameraFormat 选择:"},
        ChoiceCase{"FixedOtherBeatsNv12Range", {{k1080, NV12, 25, 30}, {k1080, MJPG, 30, 30}}, k1080, 30, 0, 1,
                   "命中固定目标帧率(像素格式不同)"},
        ChoiceCase{"Nv12RangeOverYuy2Range", {{k1080, NV12, 10, 30}, {k1080, YUY2, 10, 30}}, k1080, 30, 0, 0,
                   "findMatchingCameraFormat 选择:"},
        ChoiceCase{"Target60SkipsLowRange", {{k1080, NV12, 5, 60}, {k1080, MJPG, 60, 60}}, k1080, 60, 0, 1,
                   "命中固定目标帧率(像素格式不同)"},
        ChoiceCase{"NtscRateCountsAsFixed30", {{k720, MJPG, 30, 30}, {k720, NV12, 30, 30}}, k720, 29.97, 0, 1,
                   "命中固定目标帧率格式"},
        ChoiceCase{"TieKeepsEarlier", {{k720, YUY2, 10, 30}, {k720, MJPG, 10, 30}}, k720, 30, 0, 0,
                   "findMatchingCameraFormat 选择:"},
        ChoiceCase{"TieKeepsEarlierReversed", {{k720, MJPG, 10, 30}, {k720, YUY2, 10, 30}}, k720, 30, 0, 0,
                   "findMatchingCameraFormat 选择:"},
        ChoiceCase{"ExplicitPreference", {{k720, NV12, 30, 30}, {k720, MJPG, 30, 30}}, k720, 30, MJPG, 1,
                   "命中固定目标帧率格式"},
        ChoiceCase{"NoFormatOfThatSize", {{k720, NV12, 30, 30}}, k1080, 30, 0, -1, "未找到匹配格式："},
        ChoiceCase{"RateOutOfEveryRange", {{k720, NV12, 5, 15}}, k720, 30, 0, -1, "未找到匹配格式："}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

TEST(FormatScore, MatchesTheWorkedExamples)
{
    // A fixed rate outweighs the pixel format: MJPG at a fixed 30 leads the narrow NV12 range
    // below by 4708 - 2956 = 1752.
    EXPECT_DOUBLE_EQ(UvcCameraManager::formatScore({k1080, MJPG, 30, 30}, 30, 0), 4708.0);
    EXPECT_DOUBLE_EQ(UvcCameraManager::formatScore({k1080, NV12, 25, 30}, 30, 0), 2956.0);
    EXPECT_NEAR(UvcCameraManager::formatScore({k1080, NV12, 10, 30}, 30, 0), 2844.4, 0.1);
    // Same range as the line above, so the difference of 2000 is what NV12 is worth when no
    // preference is given.
    EXPECT_NEAR(UvcCameraManager::formatScore({k1080, YUY2, 10, 30}, 30, 0), 844.4, 0.1);
}

TEST(Resolutions, MergedPerSizeSortedAndZeroRatesLeftOut)
{
    const QList<ResolutionEntry> list = UvcCameraManager::buildResolutions({
        {QSize(1920, 1080), MJPG, 30, 30},
        {QSize(1280, 960), NV12, 15, 15},
        {QSize(1280, 720), NV12, 30, 30},
        {QSize(1920, 1080), YUY2, 5, 10},
        {QSize(1920, 1080), NV12, 30, 60},
        {QSize(3840, 2160), MJPG, 0, 0},  // reports no rate: no size
        {QSize(0, 480), NV12, 30, 30},    // no width
    });
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].resolution, QSize(1280, 720));
    EXPECT_EQ(list[1].resolution, QSize(1280, 960));
    EXPECT_EQ(list[2].resolution, QSize(1920, 1080));
    // The bounds are the extremes over the three 1080p entries: 5 from YUY2 and 60 from NV12. They
    // may enclose rates that no entry offers, such as 20.
    EXPECT_DOUBLE_EQ(list[2].minFps, 5.0);
    EXPECT_DOUBLE_EQ(list[2].maxFps, 60.0);
    EXPECT_TRUE(UvcCameraManager::buildResolutions({{k720, NV12, 0, 0}, {k1080, MJPG, 0, 0}}).isEmpty());
}

using SupportedFormats = cameratest::ManagerFixture;

TEST_F(SupportedFormats, RateBoundsIncludeHalfAFrame)
{
    const int cam = addCamera();
    // A maximum of 29.5 still admits 30, half a frame above it, but not 31. The 1080p entry
    // reports no rate and must not show up among the sizes.
    m_source->setFormats(m_rig->camera(cam).qtId, {{k720, YUY2, 5, 29.5f}, {k1080, MJPG, 0, 0}});
    auto manager = makeManager();
    EXPECT_FALSE(manager->isFormatSupported(k720, 30)); // nothing open yet
    ASSERT_TRUE(manager->openCamera(reference(cam)));
    EXPECT_TRUE(manager->isFormatSupported(k720, 30));
    EXPECT_TRUE(manager->isFormatSupported(k720, 5));
    EXPECT_FALSE(manager->isFormatSupported(k720, 31));
    // Sizes must match exactly; one extra row is enough to be refused.
    EXPECT_FALSE(manager->isFormatSupported(QSize(1280, 721), 30));
    const QList<ResolutionEntry> sizes = manager->getSupportedResolutions();
    ASSERT_EQ(sizes.size(), 1);
    EXPECT_EQ(sizes[0].resolution, k720);
}

TEST_F(SupportedFormats, SwitchAppliesTheChosenFormatOrKeepsTheOld)
{
    const int cam = addCamera();
    m_source->setFormats(m_rig->camera(cam).qtId,
                         {{k720, MJPG, 30, 30}, {k1080, MJPG, 30, 30}, {k1080, NV12, 30, 30}});
    auto manager = makeManager();
    ASSERT_TRUE(manager->openCamera(reference(cam)));
    manager->setCameraActive(true);
    test::MessageCapture capture;
    manager->switchCameraConfig(k1080, 30);
    // The text ends before the pixel format's value, so this proves the new size but not which of
    // the two 1080p formats was applied.
    EXPECT_TRUE(capture.contains(QStringLiteral("[FPS-DIAG] afterSetFormat res=QSize(1920, 1080) pixelFormat=")));
    EXPECT_TRUE(manager->isCameraActive());
    // Drops the messages of the first switch, so the next check sees only those of the second.
    capture.clear();
    manager->switchCameraConfig(QSize(640, 480), 30);
    EXPECT_TRUE(capture.contains(QStringLiteral("切换失败：无匹配格式")));
    // A size the camera does not offer leaves it running.
    EXPECT_TRUE(manager->isCameraActive());
}

} // namespace
