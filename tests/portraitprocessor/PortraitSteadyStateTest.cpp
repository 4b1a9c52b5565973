// Once warm, a frame of the face stage and of the person-mask stage allocates no large plane: each stage keeps its work images and its results from frame to frame, alternating
// between two where a receiver may still hold the last one. A fresh frame-sized buffer costs a
// trip to the heap and, for large ones, pages the kernel has to fault in and clear.
#include "PortraitProcessorTestAccess.h"
#include "support/BuildPaths.h"
#include "support/MatAllocationCounter.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using Access = PortraitProcessorTest;

namespace {

QString model(const char *file)
{
    return QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init/") + file;
}

// A pure red head on a red body in a dark room: the stand-in segmenter takes red for the person,
// the stand-in detector finds the head (a red square on its 32-pixel cells), and the stand-in
// parser reads the red as skin, the green mouth as upper lip and the blue eyes as an eye.
cv::Mat scene()
{
    cv::Mat m(360, 640, CV_8UC3, cv::Scalar(60, 50, 40));
    m(cv::Rect(224, 224, 192, 136)).setTo(cv::Scalar(0, 0, 255));
    m(cv::Rect(256, 96, 128, 128)).setTo(cv::Scalar(0, 0, 255));
    m(cv::Rect(290, 180, 60, 12)).setTo(cv::Scalar(0, 255, 0));
    m(cv::Rect(280, 130, 20, 10)).setTo(cv::Scalar(255, 0, 0));
    m(cv::Rect(340, 130, 20, 10)).setTo(cv::Scalar(255, 0, 0));
    return m;
}

enum class Stage { Face, Mask };

struct Case {
    const char *name;
    Stage stage;
    int tier;        // face stage: the beauty tier (0 parses every second frame)
    bool lowLatency; // mask stage
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class SteadyStateStage : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(SteadyStateStage, WarmFramesAllocateNoLargePlane)
{
    const Case &c = GetParam();
    test::MatAllocationCounter &allocations = test::matAllocations();
    PortraitProcessor p;
    qint64 now = 0;
    p.setClock([&now] { return now; });
    const cv::Mat frame = scene();
    std::function<void()> runFrame;
    if (c.stage == Stage::Face) {
        ASSERT_TRUE(Access::loadParser(p, model("face_parsing_bisenet_512.onnx")));
        ASSERT_TRUE(Access::loadLandmarks(p, model("face_detection_yunet_2023mar.onnx"), model("face_landmark.onnx")));
        Access::faceLandmark(p).setClock([&now] { return now; });
        Access::engine(p).setTier(c.tier);
        runFrame = [&] {
            Access::updateFaceLandmarks(p, frame, 33);
            const beauty::FaceParseMasks masks = Access::updateFaceParse(p, frame);
            ASSERT_TRUE(masks.valid);
            ASSERT_GT(cv::countNonZero(masks.masks[beauty::ParseSkin]), 0) << "the parser found nothing";
            ASSERT_GT(cv::countNonZero(masks.masks[beauty::ParseUpperLip]), 0) << "the parser found no lips";
        };
    } else {
        ASSERT_TRUE(Access::loadSegmenter(p, model("selfie_segmentation.onnx")));
        p.setLowLatencyMode(c.lowLatency);
        p.setFeatherDownscale(2);
        p.setBlurIntensity(25);
        Access::setEffectField(p, PortraitProcessor::BackgroundBlur);
        // The last result is held while the next is made, as the preview does.
        auto held = std::make_shared<cv::Mat>();
        runFrame = [&, held] {
            const cv::Mat out = p.applyEffect(frame);
            ASSERT_EQ(out.size(), frame.size());
            ASSERT_GT(cv::norm(out, frame, cv::NORM_L1), 0.0) << "the stage did nothing, so proves nothing";
            if (!held->empty()) {
                ASSERT_NE(out.data, held->data) << "a result still held was overwritten";
            }
            *held = out;
        };
    }
    for (int i = 0; i < 10; ++i) {
        now += 34;
        runFrame();
        ASSERT_FALSE(HasFatalFailure());
    }
    allocations.takePagePlanes();
    const long planesBefore = allocations.planes.load();
    const long linesBefore = allocations.lines.load();
    // Six frames: one with a face detection among them, and parser runs and moved masks alike.
    for (int i = 0; i < 6; ++i) {
        now += 34;
        runFrame();
        ASSERT_FALSE(HasFatalFailure());
    }
    // Planes of 64 KB and more: smaller ones come from the heap's free lists once warm. OpenCV's
    // contour tracer copies its input with a one-pixel border on every call; nothing here can
    // spare it that.
    std::string large;
    for (const auto &plane : allocations.takePagePlanes()) {
        // It traces the frame (the person boxes) and the analysis copy (256 on the long side).
        const cv::Size traced(plane.cols - 2, plane.rows - 2);
        const bool tracerCopy =
            plane.type == CV_8UC1 && (traced == frame.size() || traced == cv::Size(256, 144));
        if (plane.bytes >= 64 * 1024 && !tracerCopy)
            large += std::to_string(plane.rows) + "x" + std::to_string(plane.cols) + " type " +
                     std::to_string(plane.type) + "; ";
    }
    EXPECT_TRUE(large.empty()) << "large planes allocated by warm frames: " << large;
    RecordProperty("planes", int(allocations.planes.load() - planesBefore));
    RecordProperty("kernelCopies", int(allocations.lines.load() - linesBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, SteadyStateStage,
    ::testing::Values(Case{"FaceParsedEveryFrame", Stage::Face, 1, false},
                      Case{"FaceParsedEverySecondFrame", Stage::Face, 0, false},
                      Case{"PersonMaskStandard", Stage::Mask, 1, false},
                      Case{"PersonMaskLowLatency", Stage::Mask, 1, true}),
    [](const auto &info) { return std::string(info.param.name); });
