/*
 * Feeds synthetic frames to OnnxFaceLandmark and checks the way from the detected face through the
 * widened crop to the decoded points. A manual clock decides when a detection is due, and the log
 * shows which road a model took, ONNX Runtime or OpenCV DNN. Models have to be loaded before
 * detect is called, and a manual clock is set before the first detection, since later times are
 * measured from it.
 */
#include "OnnxTestSupport.h"

#include "portraitprocessor/OnnxFaceLandmark.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace onnxtest;

namespace {

const QString kDetector = "face_detection_yunet_2023mar.onnx";
const QString kLandmark = "face_landmark.onnx";

// The stand-in detector scores pure red per 32-pixel cell of the picture it sees, so a square
// aligned to that grid is found exactly.
const cv::Rect kFace(640, 320, 64, 64); // in a 1280 x 720 frame: cell (10, 5) at 640 x 360
// Twice 640 x 360, so a box found in the reduced picture is doubled on its way back: cell (10, 5)
// starts at 320, 160 there and at 640, 320 in the frame.
const cv::Size kHd(1280, 720);

// A clock the test moves by hand.
struct ManualClock {
    // Moves only when a test assigns to it, so a detection is due at an exact millisecond however
    // long inference takes.
    qint64 ms = 0;
    OnnxFaceLandmark::Clock fn()
    {
        // The function refers to this object, so the clock has to outlive the OnnxFaceLandmark
        // that uses it. The tests declare it first for that reason.
        return [this] { return ms; };
    }
};

} // namespace

// --- crop ----------------------------------------------------------------------------------------

struct CropCase {
    // The detected face, the frame it lies in, and the region that should be cut out for the
    // landmark model.
    cv::Rect face;
    cv::Size frame;
    cv::Rect crop;
};

class LandmarkCrop : public ::testing::TestWithParam<CropCase> {};

TEST_P(LandmarkCrop, WidensTheFaceWithinTheFrame)
{
    EXPECT_EQ(OnnxFaceLandmark::cropForFace(GetParam().face, GetParam().frame), GetParam().crop);
}

void PrintTo(const CropCase &c, std::ostream *os)
{
    *os << c.face << " in " << c.frame;
}

// The crop reaches out by a quarter of the face size to the left, right and bottom and by 0.4 of
// its height at the top. A 200 x 200 face at 400, 300 gives 350 to 650 across and 220 to 550 down,
// which is 300 x 330. The other two faces lie near a corner, where the crop is cut at the frame:
// the second would start at -15, -30 and starts at 0, 0.
INSTANTIATE_TEST_SUITE_P(Faces, LandmarkCrop,
                         ::testing::Values(CropCase{{400, 300, 200, 200}, kHd, {350, 220, 300, 330}},
                                           CropCase{{10, 10, 100, 100}, kHd, {0, 0, 135, 135}},
                                           CropCase{{1200, 650, 80, 70}, kHd, {1180, 622, 100, 98}}));

// --- detection -----------------------------------------------------------------------------------

TEST(LandmarkDetection, RedSquareIsFoundOnThisOpenCvAndMappedBack)
{
    test::MessageCapture log;
    OnnxFaceLandmark lm;
    ASSERT_TRUE(lm.loadDetector(model(kDetector), model(kLandmark)));
    EXPECT_TRUE(lm.isLoaded());
    // Written once, at load time; the log is cleared afterwards so that the checks below see only
    // what detect writes.
    EXPECT_EQ(log.count("FaceDetectorYN 不支持 2023mar 输出布局"), 1);

    log.clear();
    // Repeated calls have to agree whether they run the detector or reuse the held face, and none
    // of them may add a warning.
    for (int i = 0; i < 5; ++i) {
        const FaceLandmarkResult r = lm.detect(frameWith(kHd, kFace));
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.faceRect, kFace); // found at 640 x 360 and doubled
        EXPECT_FLOAT_EQ(r.confidence, 1.0f);
        EXPECT_EQ(r.landmarks.size(), 468);
    }
    EXPECT_TRUE(log.texts(QtWarningMsg).isEmpty()) << log.texts().join("\n").toStdString();
    EXPECT_TRUE(log.contains("[detectFace] YuNet rect: 640 320 64 64 score: 1"));
}

// No reduction takes place at this size, so the box comes back unscaled. The square is 32 pixels
// wide, exactly one detector cell, where the larger frame needs 64.
TEST(LandmarkDetection, FrameAtMost640IsSeenAsItIs)
{
    OnnxFaceLandmark lm;
    ASSERT_TRUE(lm.loadDetector(model(kDetector), model(kLandmark)));
    const FaceLandmarkResult r = lm.detect(frameWith({640, 480}, {96, 64, 32, 32}));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.faceRect, cv::Rect(96, 64, 32, 32));
}

// Follows one face through holding, replacement, bridging and loss, with the clock moved by hand
// so that each call is known to be due or not.
TEST(LandmarkSchedule, DetectsEvery200msWhileHeldAndTheEleventhMissDrops)
{
    ManualClock clock;
    OnnxFaceLandmark lm;
    lm.setClock(clock.fn());
    ASSERT_TRUE(lm.loadDetector(model(kDetector), model(kLandmark)));

    EXPECT_EQ(lm.detect(frameWith(kHd, kFace)).faceRect, kFace);

    // Between detections the held face is used, whatever the frame shows.
    const cv::Rect moved(320, 192, 64, 64);
    // One millisecond short of the interval, so the old place is still reported; at exactly 200
    // the detector runs and finds the new one.
    clock.ms = 199;
    FaceLandmarkResult r = lm.detect(frameWith(kHd, moved));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.faceRect, kFace);
    clock.ms = 200;
    EXPECT_EQ(lm.detect(frameWith(kHd, moved)).faceRect, moved);

    // An empty room: ten missed detections are bridged, the eleventh drops the face.
    const cv::Mat empty = frameWith(kHd);
    // Each round makes two calls but counts one miss, because the second comes only 100 ms after
    // the last detection. Were every call counted, the face would be lost in the sixth round.
    for (int miss = 1; miss <= 10; ++miss) {
        clock.ms += 200;
        r = lm.detect(empty);
        EXPECT_TRUE(r.valid) << "miss " << miss;
        EXPECT_EQ(r.faceRect, moved);
        clock.ms += 100; // not due: no detection, nothing counted
        EXPECT_TRUE(lm.detect(empty).valid);
    }
    // The eleventh detection without a face, one more than is bridged.
    clock.ms += 200;
    EXPECT_FALSE(lm.detect(empty).valid);

    // With no face held the next call detects at once.
    EXPECT_EQ(lm.detect(frameWith(kHd, kFace)).faceRect, kFace);
}

// Both smaller frames arrive before 200 ms have passed, so the detector does not run first and the
// held rectangle itself has to be brought in line with the frame.
TEST(LandmarkSchedule, HeldFaceOutsideASmallerFrameIsClampedOrDropped)
{
    ManualClock clock;
    OnnxFaceLandmark lm;
    lm.setClock(clock.fn());
    ASSERT_TRUE(lm.loadDetector(model(kDetector), model(kLandmark)));
    ASSERT_TRUE(lm.detect(frameWith(kHd, kFace)).valid);

    // The camera switches to 660 x 340 before the next detection: the face is cut at the edge.
    clock.ms = 50;
    // The face covers 640 to 704 and 320 to 384; cut at 660 and 340, it keeps 20 x 20 pixels.
    FaceLandmarkResult r = lm.detect(frameWith({660, 340}));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.faceRect, cv::Rect(640, 320, 20, 20));
    // Strictly less, since the last pixel of the frame is 659, 339. A point beyond it would lead
    // later drawing or warping outside the picture.
    for (const auto &p : r.landmarks) {
        EXPECT_LT(p.px, 660);
        EXPECT_LT(p.py, 340);
    }

    // Entirely outside: the face is dropped, not thrown about.
    clock.ms = 100;
    EXPECT_FALSE(lm.detect(frameWith({320, 240})).valid);
    clock.ms = 150;
    EXPECT_FALSE(lm.detect(frameWith({320, 240})).valid);
}

// loadDetector returns false when the detector file does not exist but still loads the landmark
// model, and isLoaded speaks only for the latter. A loaded object can therefore still find no
// face, just as after loadLandmarkModel alone.
TEST(LandmarkDetection, OnlyTheLandmarkModelLoadsButNothingIsFound)
{
    test::MessageCapture log;
    OnnxFaceLandmark lm;
    EXPECT_FALSE(lm.loadDetector(modelsDir() + "/nowhere/" + kDetector, model(kLandmark)));
    EXPECT_TRUE(log.contains("[OnnxFaceLandmark] 人脸检测模型不存在:"));
    EXPECT_TRUE(lm.isLoaded());
    EXPECT_FALSE(lm.detect(frameWith(kHd, kFace)).valid);

    OnnxFaceLandmark alone;
    EXPECT_TRUE(alone.loadLandmarkModel(model(kLandmark)));
    EXPECT_TRUE(alone.isLoaded());
    EXPECT_FALSE(alone.detect(frameWith(kHd, kFace)).valid);
}

// Loading a landmark model over a working one: a file that neither road can read leaves no model
// behind, whichever road the old one ran on.
TEST(LandmarkDetection, AFailedReloadLeavesNoModelBehind)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(kLandmark);
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a model");
    // Closes the file so that its bytes are on disk before a load reads it.
    file.close();

    // The first model runs on ONNX Runtime, the second on OpenCV DNN, so the failed load has to
    // clear the old model on both roads.
    for (const QString &first : {model(kLandmark), variant("landmark_dnnonly", kLandmark)}) {
        SCOPED_TRACE(first.toStdString());
        OnnxFaceLandmark lm;
        ASSERT_TRUE(lm.loadDetector(model(kDetector), first));
        // Proves that the old model was working, so the failures checked below come from the
        // reload.
        ASSERT_TRUE(lm.detect(frameWith(kHd, kFace)).valid);

        test::MessageCapture log;
        EXPECT_FALSE(lm.loadLandmarkModel(broken));
        EXPECT_TRUE(log.contains("[OnnxFaceLandmark] 关键点模型加载失败:"));
        EXPECT_FALSE(lm.isLoaded());
        EXPECT_FALSE(lm.detect(frameWith(kHd, kFace)).valid);
    }
}

// --- point decoding ------------------------------------------------------------------------------

struct DecodeCase {
    const char *name;
    const char *folder; // empty: the model folder
    // Zero means that the model loads but its output cannot be read as points, and the result has
    // to be invalid.
    int points;
};

void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

// The cases differ in how the model takes its picture or lays out its output; the decoded points
// have to be the same for all that yield any.
class LandmarkDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LandmarkDecode, PointsLandInTheCrop)
{
    const DecodeCase c = GetParam();
    const QString path = QString(c.folder).isEmpty() ? model(kLandmark) : variant(c.folder, kLandmark);
    OnnxFaceLandmark lm;
    ASSERT_TRUE(lm.loadDetector(model(kDetector), path));
    const FaceLandmarkResult r = lm.detect(frameWith(kHd, kFace));
    ASSERT_EQ(r.landmarks.size(), c.points);
    EXPECT_EQ(r.valid, c.points > 0);
    if (c.points == 0)
        return;
    // The stand-in puts point 0 at (24, 24) and the first eye's points at (64, 80) of 192.
    const cv::Rect crop = OnnxFaceLandmark::cropForFace(kFace, kHd);
    // Maps a position in the 192-pixel model input to the frame: its share of the crop, cut to
    // whole pixels, plus the crop's corner. The crop is 96 wide and starts at 624, so u = 24 gives
    // 624 + 12 = 636. The ratio is turned into a float first, so that the rounding before the cut
    // is that of single precision.
    const auto expectAt = [&](int index, double u, double v) {
        const beauty::FaceLandmark &p = r.landmarks[index];
        EXPECT_EQ(p.px, crop.x + int(crop.width * float(u / 192.0))) << index;
        EXPECT_EQ(p.py, crop.y + int(crop.height * float(v / 192.0))) << index;
        // The normalised position refers to the whole frame, not to the crop: pixel 636 of 1280 is
        // 0.496875.
        EXPECT_FLOAT_EQ(p.x, float(p.px) / kHd.width);
        EXPECT_FLOAT_EQ(p.y, float(p.py) / kHd.height);
        EXPECT_NEAR(p.z, 0.01 * index, 1e-5);
    };
    expectAt(0, 24, 24);
    expectAt(33, 64, 80);
    // The points form a grid 24 wide with steps of 6 and 7 pixels. For 467 that is column 11 and
    // row 19, so 90, 157.
    expectAt(467, 24 + (467 % 24) * 6, 24 + (467 / 24) * 7);
}

// The numbers in the names count values, three per point: 1404 / 3 = 468 and 1434 / 3 = 478.
INSTANTIATE_TEST_SUITE_P(Models, LandmarkDecode,
                         ::testing::Values(DecodeCase{"Pixels1404", "", 468},
                                           DecodeCase{"Planar", "landmark_nchw", 468},
                                           DecodeCase{"Fractions", "landmark_fractions", 468},
                                           DecodeCase{"Values1434", "landmark_p478", 478},
                                           DecodeCase{"FiveValues", "landmark_v5", 0},
                                           DecodeCase{"FlagFirst", "landmark_swapped", 468},
                                           DecodeCase{"PlainNetwork", "landmark_dnnonly", 468}),
                         [](const auto &info) { return std::string(info.param.name); });

// Uses a model that loads through OpenCV DNN but fails at each inference. After three failures in
// a row isLoaded turns false, so callers stop asking a model that cannot answer.
TEST(LandmarkPlainNetwork, ThreeFailedInferencesPauseTheModel)
{
    test::MessageCapture log;
    OnnxFaceLandmark lm;
    ASSERT_TRUE(lm.loadDetector(model(kDetector), variant("landmark_dnnfail", kLandmark)));
    EXPECT_TRUE(log.contains("[OnnxFaceLandmark] ORT 关键点模型加载失败，回退 OpenCV DNN:"));
    EXPECT_TRUE(log.contains("[OnnxFaceLandmark] 关键点模型加载成功 (OpenCV DNN)"));

    for (int i = 1; i <= 3; ++i) {
        // Asked before each call, so it still has to be true ahead of the third one; the pause
        // begins only after that has failed.
        EXPECT_TRUE(lm.isLoaded()) << i;
        EXPECT_FALSE(lm.detect(frameWith(kHd, kFace)).valid);
    }
    EXPECT_FALSE(lm.isLoaded());
    EXPECT_EQ(log.count("[OnnxFaceLandmark] 关键点推理失败:"), 3);
    EXPECT_EQ(log.count("[OnnxFaceLandmark] 连续失败 3 次, 暂停关键点推理"), 1);

    // A new load resumes with a clean record.
    ASSERT_TRUE(lm.loadLandmarkModel(variant("landmark_dnnfail", kLandmark)));
    EXPECT_FALSE(lm.detect(frameWith(kHd, kFace)).valid);
    // One failure does not pause the model again, because the count started from zero with the new
    // load.
    EXPECT_TRUE(lm.isLoaded());
}

TEST(LandmarkPlainNetwork, EyeCentresAreLoggedFromTheDecodedPoints)
{
    test::MessageCapture log;
    OnnxFaceLandmark lm;
    ASSERT_TRUE(lm.loadDetector(model(kDetector), variant("landmark_dnnonly", kLandmark)));
    ASSERT_TRUE(lm.detect(frameWith(kHd, kFace)).valid);
    // The face is 64 x 64, so the crop is 64 x 1.5 = 96 wide and 64 x 1.65 = 105.6, cut to 105,
    // high.
    EXPECT_TRUE(log.contains("[OnnxFaceLandmark] 关键点解析: 468 个点 roi= 96 x 105"))
        << log.texts().join("\n").toStdString();
    const cv::Rect crop = OnnxFaceLandmark::cropForFace(kFace, kHd);
    // The first eye's points all sit at 64, 80 of the model input, so their mean is that same
    // place: 624 + 32 = 656 across.
    const int lx = crop.x + int(crop.width * float(64 / 192.0));
    const int ly = crop.y + int(crop.height * float(80 / 192.0));
    EXPECT_TRUE(log.contains(QString("[OnnxFaceLandmark] 眼睛中心: L( %1 , %2 )").arg(lx).arg(ly)))
        << log.texts().join("\n").toStdString();
}

TEST(LandmarkPlainNetwork, ChannelLastModelIsRetriedWithAChannelLastPicture)
{
    test::MessageCapture log;
    OnnxFaceLandmark lm;
    ASSERT_TRUE(lm.loadDetector(model(kDetector), variant("landmark_dnnretry", kLandmark)));
    // Four calls are one more than the failures that pause a model, so the first, rejected picture
    // layout must not count as a failed inference.
    for (int i = 0; i < 4; ++i) {
        const FaceLandmarkResult r = lm.detect(frameWith(kHd, kFace));
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.landmarks.size(), 468);
    }
    EXPECT_TRUE(lm.isLoaded());
    EXPECT_FALSE(log.contains("[OnnxFaceLandmark] 关键点推理失败:"));
}

// --- detectors that are not the 2023mar layout ---------------------------------------------------

struct PlainDetectorCase {
    const char *name;
    const char *folder;
    // In frame pixels. For the normalised detector 640, 180, 320, 360 are the shares 0.5, 0.25,
    // 0.25 and 0.5 of a 1280 x 720 frame.
    cv::Rect face;
};

void PrintTo(const PlainDetectorCase &c, std::ostream *os)
{
    *os << c.name;
}

class LandmarkPlainDetector : public ::testing::TestWithParam<PlainDetectorCase> {};

TEST_P(LandmarkPlainDetector, BestCandidateBoxIsMappedToTheFrame)
{
    test::MessageCapture log;
    OnnxFaceLandmark lm;
    ASSERT_TRUE(lm.loadDetector(variant(GetParam().folder, kDetector), model(kLandmark)));
    EXPECT_TRUE(log.contains("[OnnxFaceLandmark] 人脸检测模型加载成功 (dnn::Net)"));
    EXPECT_FALSE(log.contains("2023mar"));
    // The frame holds no red square, so the box can come only from what the model puts out, not
    // from the picture.
    const FaceLandmarkResult r = lm.detect(frameWith(kHd));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.faceRect, GetParam().face);
}

// Logits -5 and 3: only the second candidate passes the threshold.
INSTANTIATE_TEST_SUITE_P(
    Boxes, LandmarkPlainDetector,
    ::testing::Values(PlainDetectorCase{"Normalised", "detector_normalised", {640, 180, 320, 360}},
                      PlainDetectorCase{"CentreInInputPixels", "detector_centre", {480, 270, 320, 180}}),
    [](const auto &info) { return std::string(info.param.name); });
