/*
 * Drives PortraitProcessor through loading model folders, switching quality tiers and running the
 * start-up self-test. A case fills a temporary folder with test models under the real file names,
 * writes its settings, points Configer at that ini file and calls loadModels. Results are read
 * through the PortraitProcessorTest accessors and from captured log messages, so the wording of
 * those messages is part of what is checked. Settings have to be written before the load, and a
 * capture has to exist before the call whose messages it counts.
 */
#include "OnnxTestSupport.h"
#include "PortraitProcessorTestAccess.h"

#include "app/Configer.h"
#include "beauty/BeautyEngine.h"
#include "portraitprocessor/GpuExecutionProvider.h"
#include "portraitprocessor/PortraitProcessor.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using onnxtest::model;
using onnxtest::variant;

// The expected candidate lists compare against these names, so a test model has to be stored under
// exactly this spelling, whatever folder it was taken from.
const QString kRvm = QStringLiteral("rvm_mobilenetv3_fp32.onnx");
const QString kPp = QStringLiteral("human_segmentation_pphumanseg_2023mar.onnx");
const QString kSelfie = QStringLiteral("selfie_segmentation.onnx");
const QString kDetector = QStringLiteral("face_detection_yunet_2023mar.onnx");
const QString kLandmark = QStringLiteral("face_landmark.onnx");
const QString kParser = QStringLiteral("face_parsing_bisenet_512.onnx");

// One file of a model folder: where the stand-in comes from, and the real name it gets.
struct ModelFile {
    // An empty source marks a file that gets unreadable text instead of a copied model.
    QString source;
    QString name;
};

// The copy keeps its name, so the file looks and behaves like a working model of that kind.
ModelFile normal(const QString &name) { return {model(name), name}; }
// Takes a differently behaving model from a variant folder but stores it under the usual name, so
// the loader picks it up in the usual place of the candidate order.
ModelFile from(const char *variantFolder, const QString &name) { return {variant(variantFolder, name), name}; }
// Leaves the source empty, which makes ModelFolder write plain text under the model's name: the
// file exists and is listed, but cannot be loaded.
ModelFile garbage(const QString &name) { return {QString(), name}; }

// A model folder of its own per case, and settings in a file of their own.
class ModelFolder {
public:
    // Fills the folder right away, so the object is ready for loadModels once constructed. Names
    // within one list have to differ, because QFile::copy refuses to overwrite an existing target.
    // An empty list gives an existing but empty folder.
    explicit ModelFolder(const std::vector<ModelFile> &files)
    {
        for (const ModelFile &f : files) {
            const QString target = m_dir.filePath(f.name);
            if (f.source.isEmpty()) {
                QFile out(target);
                if (out.open(QIODevice::WriteOnly))
                    out.write("not a model");
            } else {
                QFile::copy(f.source, target);
            }
        }
    }
    QString path() const { return m_dir.path(); }

private:
    // Deletes the folder with its files when the object goes, so a ModelFolder has to stay alive
    // for as long as a processor may still read from its path.
    QTemporaryDir m_dir;
};

// Goes through a QSettings object of its own rather than through Configer, so the values sit in
// the file as if a user had stored them. Keys that are not listed stay untouched.
void writeSettings(const QString &iniPath, const QList<QPair<QString, QVariant>> &values)
{
    QSettings settings(iniPath, QSettings::IniFormat);
    for (const auto &v : values)
        settings.setValue(v.first, v.second);
    // Puts the values on disk now, because the callers hand the same path to Configer directly
    // afterwards.
    settings.sync();
}

// Strips the folder, since the temporary path differs on each run while the file names and their
// order are what the cases state.
QStringList fileNames(const QList<QString> &paths)
{
    QStringList names;
    for (const QString &p : paths)
        names << QFileInfo(p).fileName();
    return names;
}

// One folder and what a load should make of it. The variant is compared only when result is true,
// and index is the position in candidates, or -1 when no segmentation model was found.
struct LoadCase {
    const char *name;
    std::vector<ModelFile> files;
    bool useRvm;
    bool result;
    QStringList candidates;
    int index;
    OnnxSegmenter::ModelVariant variant;
    bool landmarkLoaded;
    bool detectorLoaded;
    bool parserLoaded;
};

// Lets GoogleTest name the case in a failure message instead of dumping the bytes of the struct.
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

// The settings member is built before the test body runs and outlives everything the body creates,
// so the processor never outlives the settings it was loaded with.
class ModelLoadingTest : public testing::TestWithParam<LoadCase> {
protected:
    onnxtest::ScopedSettings settings;
};

// The candidate order is fixed by kind, not by the order in which files were written: matting,
// then PP-HumanSeg, then selfie. A broken file still counts as a candidate, so in
// brokenFirstCandidateIsSkipped the list holds two names and the index is 1. Face models never
// enter the list, and a detector counts as loaded only when a landmark model is there too.
INSTANTIATE_TEST_SUITE_P(
    Folders, ModelLoadingTest,
    testing::Values(
        LoadCase{"selfieAloneWithoutMatting", {normal(kSelfie)}, false, true, {kSelfie}, 0,
                 OnnxSegmenter::MediaPipeSelfie, false, false, false},
        LoadCase{"mattingFirst", {normal(kSelfie), normal(kRvm), normal(kPp)}, true, true, {kRvm, kPp, kSelfie}, 0,
                 OnnxSegmenter::RvmAlphaMatting, false, false, false},
        LoadCase{"mattingLeftOutWhenOff", {normal(kSelfie), normal(kRvm), normal(kPp)}, false, true, {kPp, kSelfie}, 0,
                 OnnxSegmenter::PpHumanSeg, false, false, false},
        LoadCase{"brokenFirstCandidateIsSkipped", {garbage(kRvm), normal(kSelfie)}, true, true, {kRvm, kSelfie}, 1,
                 OnnxSegmenter::MediaPipeSelfie, false, false, false},
        LoadCase{"faceModelsWithoutSegmentation", {normal(kDetector), normal(kLandmark), normal(kParser)}, true,
                 false, {}, -1, OnnxSegmenter::MediaPipeSelfie, true, true, true},
        LoadCase{"landmarkWithoutDetector", {normal(kPp), normal(kLandmark)}, true, true, {kPp}, 0,
                 OnnxSegmenter::PpHumanSeg, true, false, false},
        LoadCase{"detectorWithoutLandmarkIsNotUsed", {normal(kPp), normal(kDetector)}, true, true, {kPp}, 0,
                 OnnxSegmenter::PpHumanSeg, false, false, false}),
    [](const testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

// Checks a load from every side it can be seen: return value, signal, candidate list, the
// segmenter itself and the log. The sides have to agree, because callers may rely on any one of
// them.
TEST_P(ModelLoadingTest, FindsAndLoadsTheModelsOfTheFolder)
{
    const LoadCase &c = GetParam();
    writeSettings(settings.path(), {{"Segmentation/UseRvm", c.useRvm}});
    // Comes after the ini file is written and before loadModels, so the load sees UseRvm as the
    // case wants it.
    Configer::instance()->resetForTesting(settings.path());
    ModelFolder folder(c.files);
    PortraitProcessor processor;
    QSignalSpy loaded(&processor, &PortraitProcessor::modelsLoaded);
    // Starts before the load, as the success, retry and strategy messages counted below are all
    // written during it.
    test::MessageCapture capture;

    EXPECT_EQ(processor.loadModels(folder.path()), c.result);

    // The signal has to come exactly once, also when nothing could be loaded; a listener waiting
    // for the outcome would otherwise wait for good or act twice. The count is an ASSERT because
    // the next line reads the first entry.
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_EQ(loaded.at(0).at(0).toBool(), c.result);
    EXPECT_EQ(fileNames(PortraitProcessorTest::candidates(processor)), c.candidates);
    EXPECT_EQ(PortraitProcessorTest::candidateIndex(processor), c.index);
    OnnxSegmenter &segmenter = PortraitProcessorTest::segmenter(processor);
    EXPECT_EQ(segmenter.isLoaded(), c.result);
    if (c.result) {
        EXPECT_EQ(segmenter.variant(), c.variant);
        // The file name stands in quotation marks because QDebug prints a QString that way.
        // Candidates are indexed only inside this branch, since a failed load has index -1.
        EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 人像分割模型加载成功: \"%1\"")
                                    .arg(c.candidates.at(c.index))),
                  1);
    } else {
        EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 未找到任何分割模型, 已搜索:")), 1);
    }
    // One message per candidate passed over, which equals the index of the one that loaded: index
    // 1 means one failure. The index -1 of an empty list is turned into 0.
    EXPECT_EQ(capture.count(QStringLiteral("候选模型加载失败, 尝试下一个:")), c.index > 0 ? c.index : 0);
    // The landmark model is judged on its own, apart from the detector: landmarkWithoutDetector
    // expects it loaded while the detector message stays away.
    EXPECT_EQ(PortraitProcessorTest::faceLandmark(processor).isLoaded(), c.landmarkLoaded);
    EXPECT_EQ(capture.contains(QStringLiteral("[PortraitProcessor] 人脸关键点模型加载成功")), c.landmarkLoaded);
    EXPECT_EQ(capture.contains(QStringLiteral("人脸检测模型加载成功")), c.detectorLoaded);
    EXPECT_EQ(PortraitProcessorTest::faceParser(processor).isLoaded(), c.parserLoaded);
    EXPECT_EQ(capture.contains(QStringLiteral("[PortraitProcessor] face parsing 模型加载成功: \"%1\"  输入尺寸:")
                                   .arg(kParser)),
              c.parserLoaded);
    // Exactly one of the two parser messages may appear, so a folder without a parsing model is
    // reported rather than passed over in silence.
    EXPECT_EQ(capture.contains(QStringLiteral("[PortraitProcessor] face parsing 模型未提供 (")), !c.parserLoaded);
    // The strategy line follows the setting, not the files: landmarkWithoutDetector has no matting
    // model in its folder but still expects the RVM line, because UseRvm is on.
    EXPECT_EQ(capture.contains(c.useRvm ? QStringLiteral("分割策略: RVM (优先, GPL-3.0) -> PP-HumanSeg V2 Lite -> Selfie")
                                        : QStringLiteral("分割策略: PP-HumanSeg V2 Lite + EMA + Guided Filter")),
              true);
}

// A folder that does not exist is a normal failure: false is returned, the signal is still sent
// once, and the load stops before it touches anything else.
TEST(ModelLoading, MissingFolderLoadsNothing)
{
    onnxtest::ScopedSettings settings;
    PortraitProcessor processor;
    QSignalSpy loaded(&processor, &PortraitProcessor::modelsLoaded);
    test::MessageCapture capture;
    EXPECT_FALSE(processor.loadModels(QStringLiteral("/nonexistent/models_init")));
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_FALSE(loaded.at(0).at(0).toBool());
    EXPECT_TRUE(capture.contains(QStringLiteral("[PortraitProcessor] 模型目录不存在: \"/nonexistent/models_init\"")));
    EXPECT_FALSE(PortraitProcessorTest::segmenter(processor).isLoaded());
    // Nothing else was looked at: not even the settings.
    EXPECT_FALSE(QSettings(settings.path(), QSettings::IniFormat).contains("Segmentation/UseRvm"));
}

// The test stores no values itself, so the three keys read back are those the load put there.
// Reading them through a new QSettings object on the same path shows that they reached the ini
// file, and the accessors show that the processor works with the same values.
TEST(ModelLoading, WritesItsThreeKeysBackWithTheirDefaults)
{
    onnxtest::ScopedSettings settings;
    ModelFolder folder({normal(kSelfie)});
    PortraitProcessor processor;
    ASSERT_TRUE(processor.loadModels(folder.path()));
    QSettings written(settings.path(), QSettings::IniFormat);
    EXPECT_EQ(written.value("Segmentation/UseRvm").toString(), QStringLiteral("true"));
    EXPECT_EQ(written.value("Segmentation/NearOnly").toString(), QStringLiteral("true"));
    EXPECT_DOUBLE_EQ(written.value("Segmentation/NearAreaRatio").toDouble(), 0.07);
    EXPECT_TRUE(PortraitProcessorTest::nearOnly(processor));
    EXPECT_FLOAT_EQ(PortraitProcessorTest::nearAreaRatio(processor), 0.07f);
}

// The value as it stands in the ini file, and the ratio the processor should end up with.
struct RatioCase {
    double stored;
    float expected;
};

class NearAreaRatioTest : public testing::TestWithParam<RatioCase> {};

// Both ends of the range belong to it: 0.0 and 1.0 are kept, while 1.5 and -0.1 are replaced by
// 0.07. An invalid value is not clamped to the nearer end, so 1.5 does not become 1.0.
INSTANTIATE_TEST_SUITE_P(Values, NearAreaRatioTest,
                         testing::Values(RatioCase{1.5, 0.07f}, RatioCase{-0.1, 0.07f}, RatioCase{0.0, 0.0f},
                                         RatioCase{1.0, 1.0f}, RatioCase{0.25, 0.25f}));

TEST_P(NearAreaRatioTest, OutOfRangeRatiosFallBackToTheDefault)
{
    onnxtest::ScopedSettings settings;
    // NearOnly is stored as false, the opposite of its default, which shows that it is really read
    // and that the ratio is taken over even while the filter is off.
    writeSettings(settings.path(),
                  {{"Segmentation/NearAreaRatio", GetParam().stored}, {"Segmentation/NearOnly", false}});
    Configer::instance()->resetForTesting(settings.path());
    ModelFolder folder({normal(kSelfie)});
    PortraitProcessor processor;
    test::MessageCapture capture;
    processor.loadModels(folder.path());
    EXPECT_FLOAT_EQ(PortraitProcessorTest::nearAreaRatio(processor), GetParam().expected);
    EXPECT_FALSE(PortraitProcessorTest::nearOnly(processor));
    EXPECT_TRUE(capture.contains(QStringLiteral("[PortraitProcessor] 仅近景人物过滤: 关闭 NearAreaRatio=")));
}

// Runs two loads of the same folder, first without and then with the probe image beside the
// program, and expects the log to name the base folder only in the second.
TEST(ModelLoading, BeautyResourcesAreTakenFromBesideTheProgram)
{
    onnxtest::ScopedSettings settings;
    ModelFolder folder({normal(kSelfie)});
    const QString base = QCoreApplication::applicationDirPath() + QStringLiteral("/res/glgraph");
    const QString probe = base + QStringLiteral("/res/lookup_origin.png");
    // An image left behind by an interrupted run would make the first half find resources.
    QFile::remove(probe);
    {
        // Each half has its own processor and capture, so neither state nor messages of the first
        // load reach the second.
        PortraitProcessor processor;
        test::MessageCapture capture;
        processor.loadModels(folder.path());
        EXPECT_FALSE(capture.contains(QStringLiteral("BeautyEngine 资源 base:")));
        // The warning is only worth giving where the GPU backend could use the images.
        EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 未找到 GlGraph 资源, probe= \"%1\"").arg(probe)),
                  BeautyEngine::isAvailable() ? 1 : 0);
    }
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/res")));
    {
        // An empty file is enough, since finding the resources depends on the probe being there
        // and not on its content. The inner scope closes it before the load.
        QFile file(probe);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    {
        PortraitProcessor processor;
        test::MessageCapture capture;
        processor.loadModels(folder.path());
        // The base ends at glgraph and leaves out the inner res folder, because the res/lookup
        // part is appended to it later.
        EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] BeautyEngine 资源 base: \"%1\"  (GlGraph 内部拼 "
                                               "res/lookup_*.png)")
                                    .arg(base)),
                  1);
        EXPECT_FALSE(capture.contains(QStringLiteral("未找到 GlGraph 资源")));
    }
    // Removes the whole res folder beside the test program, so later tests again start without
    // resources. Nothing else may be kept in that folder.
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/res")).removeRecursively();
}

// A reload that finds no segmentation model clears the candidate list and the index but leaves the
// segmenter loaded. Code that walks the candidates therefore has to cope with a loaded model at
// index -1, which the self-test tests further down rely on.
TEST(ModelLoading, ReloadWithoutAnyCandidateKeepsTheOldModelWithoutAnIndex)
{
    onnxtest::ScopedSettings settings;
    ModelFolder first({normal(kSelfie)});
    ModelFolder second({normal(kLandmark)});
    PortraitProcessor processor;
    ASSERT_TRUE(processor.loadModels(first.path()));
    EXPECT_FALSE(processor.loadModels(second.path()));
    EXPECT_EQ(PortraitProcessorTest::candidateIndex(processor), -1);
    EXPECT_TRUE(PortraitProcessorTest::candidates(processor).isEmpty());
    EXPECT_TRUE(PortraitProcessorTest::segmenter(processor).isLoaded());
}

// --- quality tiers ---------------------------------------------------------------------------------

struct TierCase {
    int mode;
    int tier;
    bool lowLatency;
};

class BeautifyModeTest : public testing::TestWithParam<TierCase> {};

// Only mode 0 turns low latency on. Modes outside 0 to 2, here 5 and -1, land on tier 1 without
// low latency.
INSTANTIATE_TEST_SUITE_P(Modes, BeautifyModeTest,
                         testing::Values(TierCase{0, 0, true}, TierCase{1, 1, false}, TierCase{2, 2, false},
                                         TierCase{5, 1, false}, TierCase{-1, 1, false}));

TEST_P(BeautifyModeTest, SetsTheEngineTierAndLowLatency)
{
    PortraitProcessor processor;
    // Start from the opposite, so both values really change.
    processor.setBeautifyMode(GetParam().tier == 0 ? 2 : 0);
    // The call under test; both values checked below were set to something else just before, so
    // they cannot pass by being left over.
    processor.setBeautifyMode(GetParam().mode);
    EXPECT_EQ(PortraitProcessorTest::engine(processor).tier(), GetParam().tier);
    EXPECT_EQ(processor.isLowLatencyMode(), GetParam().lowLatency);
}

// Tier 2 survives switching low latency on, because only the choice between tiers 0 and 1 follows
// that flag. From mode 0, switching it off raises the tier to 1, and switching it on again brings
// the tier back to 0.
TEST(QualityTiers, LowLatencyLeavesTheQualityTierAlone)
{
    PortraitProcessor processor;
    processor.setBeautifyMode(2);
    processor.setLowLatencyMode(true);
    EXPECT_EQ(PortraitProcessorTest::engine(processor).tier(), 2);
    EXPECT_TRUE(processor.isLowLatencyMode());

    processor.setBeautifyMode(0);
    processor.setLowLatencyMode(false);
    EXPECT_EQ(PortraitProcessorTest::engine(processor).tier(), 1);
    EXPECT_FALSE(processor.isLowLatencyMode());

    processor.setLowLatencyMode(true);
    EXPECT_EQ(PortraitProcessorTest::engine(processor).tier(), 0);
}

// The frame worker's automatic adaptation may switch any of these between two frames, so every
// combination has to process a frame of every effect.
TEST(QualityTiers, EveryCombinationOfTheAdaptiveSettingsProcessesEveryEffect)
{
    onnxtest::ScopedSettings settings;
    writeSettings(settings.path(), {{"Segmentation/UseRvm", false}});
    Configer::instance()->resetForTesting(settings.path());
    ModelFolder folder({normal(kPp), normal(kSelfie)});
    PortraitProcessor processor;
    ASSERT_TRUE(processor.loadModels(folder.path()));
    // Much smaller than the 1280 x 720 frame, so the replacement has to fit the picture to the
    // frame instead of using it pixel for pixel.
    QImage background(320, 180, QImage::Format_RGB888);
    background.fill(Qt::darkCyan);
    processor.setBackgroundImage(background);
    processor.setFilterPreset(1);
    processor.setFilterPresetIntensity(0.8f);
    processor.setBeautyWhitening(0.5f);
    processor.setResizeOptimizationEnabled(true);

    // Mostly green in BGR order, with a red block reaching the lower edge in place of a person, so
    // that chroma key has both something to remove and something to keep.
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(60, 120, 40));
    cv::rectangle(frame, cv::Rect(480, 160, 320, 560), cv::Scalar(60, 60, 220), cv::FILLED);

    const PortraitProcessor::Effect effects[] = {PortraitProcessor::None, PortraitProcessor::BackgroundBlur,
                                                 PortraitProcessor::BackgroundReplace, PortraitProcessor::ChromaKey};
    // Covers 0 x 0, a size below the frame, the exact frame size, and 1 x 1 as the smallest
    // possible target, where scaling or feathering could reach an empty picture.
    const QSize limits[] = {{0, 0}, {960, 540}, {1280, 720}, {1, 1}};
    for (PortraitProcessor::Effect effect : effects) {
        // Set once per effect, outside the inner loops, because switching the effect clears the
        // caches. This way cached masks and sizes pass from one combination to the next, as they
        // do in the running program. Each effect sees 2 x 2 x 3 x 4 = 48 frames.
        processor.setEffect(effect);
        for (bool lowLatency : {false, true})
            for (bool fast : {false, true})
                for (int downscale = 1; downscale <= 3; ++downscale)
                    for (const QSize &limit : limits) {
                        processor.setLowLatencyMode(lowLatency);
                        processor.setFastBackgroundMode(fast);
                        processor.setFeatherDownscale(downscale);
                        processor.setMaxProcessingSize(limit.width(), limit.height());
                        // Names the combination in a failure message; without it a failing frame
                        // among the 192 could not be told from the others.
                        SCOPED_TRACE(testing::Message() << "effect " << int(effect) << " lowLatency " << lowLatency
                                                        << " fast " << fast << " downscale " << downscale
                                                        << " limit " << limit.width() << "x" << limit.height());
                        cv::Mat out;
                        ASSERT_NO_THROW(out = processor.applyEffect(frame));
                        // Whatever limit was used inside, the result has to come back in the size
                        // and type of the frame that went in.
                        ASSERT_EQ(out.size(), frame.size());
                        ASSERT_EQ(out.type(), CV_8UC3);
                    }
    }
}

// --- the start-up self-test ------------------------------------------------------------------------


// The stand-ins run on the CPU; the GPU hook then lets a session count as a GPU session, which
// is what the self-test's "(GPU)" tries need.
class SelfTest : public testing::Test {
protected:
    void SetUp() override
    {
            setGpuExecutionProviderSucceedsForTesting(true);
    }
    // The hook is a process-wide switch, so it has to be taken back after each test or later tests
    // would count CPU sessions as GPU sessions.
    void TearDown() override { setGpuExecutionProviderSucceedsForTesting(false); }

    // Does the three steps in the order they need: store the setting, point Configer at the file,
    // then load. A test may call it again to reload the same processor.
    void load(const ModelFolder &folder, bool useRvm)
    {
        writeSettings(settings.path(), {{"Segmentation/UseRvm", useRvm}});
        Configer::instance()->resetForTesting(settings.path());
        ASSERT_TRUE(processor.loadModels(folder.path()));
    }

    // "name (GPU)" per try, in order.
    static QStringList tries(const test::MessageCapture &capture)
    {
        // Takes the text behind the marker, which is four characters long including its space, and
        // drops the quotation marks. A message ending in the quoted file name and (GPU) thus
        // becomes the plain name followed by (GPU), the form the cases are written in.
        QStringList out;
        for (const auto &m : capture.matching(QStringLiteral("[PortraitProcessor] 自检降级: 试候选 "))) {
            QString text = m.text.mid(m.text.indexOf(QStringLiteral("试候选 ")) + 4);
            out << text.remove(QLatin1Char('"'));
        }
        return out;
    }

    // Declared before the processor, so it is built first and destroyed last.
    onnxtest::ScopedSettings settings;
    PortraitProcessor processor;
};

// A folder, the tries expected in order, and the state the segmenter is left in. An empty tries
// list means that the loaded model passed at once.
struct WalkCase {
    const char *name;
    std::vector<ModelFile> files;
    bool useRvm;
    QStringList tries;
    bool result;
    OnnxSegmenter::ModelVariant finalVariant;
    bool finalUsesOrt;
    int finalIndex;
};

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.name; }

// SelfTest is already a GoogleTest fixture, so only the parameter interface is added; the plain
// TEST_F cases below share the same base.
class SelfTestWalk : public SelfTest, public testing::WithParamInterface<WalkCase> {};

// A matting model that fails on the GPU is given up at once, and the next candidate is tried on
// the GPU. A failing classifier is first tried again on the CPU, before the next candidate. With
// three unhealthy models this gives four tries: two for each classifier and none for the matting
// model. The last candidate then stays loaded without ONNX Runtime, and the result is false.
INSTANTIATE_TEST_SUITE_P(
    Candidates, SelfTestWalk,
    testing::Values(
        WalkCase{"healthyModelPassesAtOnce", {normal(kRvm), normal(kPp), normal(kSelfie)}, true, {}, true,
                 OnnxSegmenter::RvmAlphaMatting, true, 0},
        WalkCase{"healthyClassifierPassesAtOnce", {normal(kPp)}, false, {}, true, OnnxSegmenter::PpHumanSeg, true, 0},
        WalkCase{"unhealthyMattingIsSkippedForTheNextOnTheGpu",
                 {from("rvm_zero", kRvm), normal(kPp), normal(kSelfie)},
                 true,
                 {kPp + " (GPU)"},
                 true,
                 OnnxSegmenter::PpHumanSeg,
                 true,
                 1},
        WalkCase{"unhealthyClassifierIsTriedOnTheCpuFirst",
                 {from("seg_zeros", kPp), normal(kSelfie)},
                 false,
                 {kPp + " (CPU)", kSelfie + " (GPU)"},
                 true,
                 OnnxSegmenter::MediaPipeSelfie,
                 true,
                 1},
        WalkCase{"allUnhealthyEndsOnTheCpuFallback",
                 {from("rvm_zero", kRvm), from("seg_zeros", kPp), from("selfie_zeros", kSelfie)},
                 true,
                 {kPp + " (GPU)", kPp + " (CPU)", kSelfie + " (GPU)", kSelfie + " (CPU)"},
                 false,
                 OnnxSegmenter::MediaPipeSelfie,
                 false,
                 2}),
    [](const testing::TestParamInfo<WalkCase> &info) { return std::string(info.param.name); });

// The order of the tries matters as much as the outcome, so the whole list is compared. A
// segmenter has to be loaded at the end in every case, even when no candidate was healthy.
TEST_P(SelfTestWalk, WalksTheCandidatesInOrder)
{
    const WalkCase &c = GetParam();
    ModelFolder folder(c.files);
    load(folder, c.useRvm);
    test::MessageCapture capture;

    EXPECT_EQ(processor.runStartupSelfTest(), c.result);

    EXPECT_EQ(tries(capture), c.tries);
    OnnxSegmenter &segmenter = PortraitProcessorTest::segmenter(processor);
    EXPECT_TRUE(segmenter.isLoaded());
    EXPECT_EQ(segmenter.variant(), c.finalVariant);
    EXPECT_EQ(segmenter.usesOrt(), c.finalUsesOrt);
    EXPECT_EQ(PortraitProcessorTest::candidateIndex(processor), c.finalIndex);
    if (c.tries.isEmpty()) {
        EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 启动自检通过, GPU 分割工作正常, mean=")), 1);
    } else {
        EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 启动自检未通过: GPU 分割输出异常, mean=")), 1);
        EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 自检降级成功: 分割改用")), c.result ? 1 : 0);
        // Each try that fails leaves one message and the try that passes leaves none: two tries
        // with success give one message, four tries without success give four.
        EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 候选仍不健康:")), c.tries.size() - (c.result ? 1 : 0));
    }

    // The second call only reports.
    capture.clear();
    // By now the test has been done, so the call returns whether the segmenter runs on ONNX
    // Runtime. After allUnhealthyEndsOnTheCpuFallback that is false.
    EXPECT_EQ(processor.runStartupSelfTest(), segmenter.usesOrt());
    EXPECT_EQ(capture.count(QStringLiteral("启动自检")), 0);
    EXPECT_TRUE(tries(capture).isEmpty());
}

// This model loads without ONNX Runtime, as the ASSERT makes sure. There is no GPU session to
// check, so the call returns false without writing a self-test message.
TEST_F(SelfTest, AModelOnOpenCvDnnIsNotTested)
{
    ModelFolder folder({from("seg_dnnonly", kPp)});
    load(folder, false);
    ASSERT_FALSE(PortraitProcessorTest::segmenter(processor).usesOrt());
    test::MessageCapture capture;
    EXPECT_FALSE(processor.runStartupSelfTest());
    EXPECT_EQ(capture.count(QStringLiteral("启动自检")), 0);
}

TEST_F(SelfTest, NothingLoadedNothingTested)
{
    test::MessageCapture capture;
    EXPECT_FALSE(processor.runStartupSelfTest());
    EXPECT_EQ(capture.count(QStringLiteral("启动自检")), 0);
}

// The self-test runs once per load, not once per processor: a new load may bring a different
// model, so the earlier result no longer counts. The capture starts after the second load, which
// ties the one message to the second run.
TEST_F(SelfTest, ALoadReArmsIt)
{
    ModelFolder folder({normal(kSelfie)});
    load(folder, false);
    EXPECT_TRUE(processor.runStartupSelfTest());
    load(folder, false);
    test::MessageCapture capture;
    EXPECT_TRUE(processor.runStartupSelfTest());
    EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 启动自检通过")), 1);
}

// Uses an unhealthy first model so that the work includes a change of segmenter, the part that two
// threads must not do together. One failure message and one try show that only one of them did it.
TEST_F(SelfTest, TwoThreadsAtOnceDoTheWorkOnce)
{
    ModelFolder folder({from("rvm_zero", kRvm), normal(kPp)});
    load(folder, true);
    test::MessageCapture capture;
    bool results[2] = {false, false};
    std::thread threads[2];
    // Each thread writes only its own element of results, and the array is read after both joins,
    // so the test needs no lock of its own.
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([this, &results, i] { results[i] = processor.runStartupSelfTest(); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 启动自检未通过")), 1);
    EXPECT_EQ(tries(capture), QStringList{kPp + " (GPU)"});
    // The one that came second reports the segmenter as it found it; both see ONNX Runtime.
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
}

// After the second load the old classifier is still in place but the candidate list is empty, so
// there is nothing to walk. Although the first folder also held a healthy selfie model, it is not
// tried; the failing classifier itself moves to the CPU.
TEST_F(SelfTest, AReloadWithoutCandidatesThenAnUnhealthyModelFallsBackWithoutWalking)
{
    ModelFolder unhealthy({from("seg_zeros", kPp), normal(kSelfie)});
    ModelFolder faceOnly({normal(kLandmark)});
    load(unhealthy, false);
    EXPECT_FALSE(processor.loadModels(faceOnly.path()));
    ASSERT_EQ(PortraitProcessorTest::candidateIndex(processor), -1);

    test::MessageCapture capture;
    EXPECT_FALSE(processor.runStartupSelfTest());
    EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 启动自检未通过")), 1);
    EXPECT_TRUE(tries(capture).isEmpty());
    // The classifier went to OpenCV DNN on the CPU.
    EXPECT_FALSE(PortraitProcessorTest::segmenter(processor).usesOrt());
    EXPECT_EQ(PortraitProcessorTest::segmenter(processor).variant(), OnnxSegmenter::PpHumanSeg);
}

// A matting model carries state from frame to frame, and the self-test feeds it a picture of its
// own. The clear that follows has to reset that state, or traces of the test picture would reach
// the first real frames.
TEST_F(SelfTest, TheNextClearForgetsTheTestPictureInTheMattingState)
{
    ModelFolder folder({normal(kRvm)});
    load(folder, true);
    ASSERT_TRUE(processor.runStartupSelfTest());
    // Created after the self-test, so the one reset message counted comes from the change of
    // effect.
    test::MessageCapture capture;
    // Switching the effect clears the caches; the self-test has already run.
    processor.setEffect(PortraitProcessor::BackgroundBlur);
    EXPECT_EQ(capture.count(QStringLiteral("[OnnxSegmenter][RVM] 时序状态已重置")), 1);
}

// Nobody calls runStartupSelfTest here: choosing a portrait effect triggers it. When setEffect
// returns, the unhealthy matting model has already been replaced, so the first frame goes to the
// healthy one.
TEST_F(SelfTest, APortraitEffectRunsItFirst)
{
    ModelFolder folder({from("rvm_zero", kRvm), normal(kPp)});
    load(folder, true);
    test::MessageCapture capture;
    processor.setEffect(PortraitProcessor::BackgroundBlur);
    EXPECT_EQ(capture.count(QStringLiteral("[PortraitProcessor] 启动自检未通过")), 1);
    EXPECT_EQ(PortraitProcessorTest::segmenter(processor).variant(), OnnxSegmenter::PpHumanSeg);
}

} // namespace
