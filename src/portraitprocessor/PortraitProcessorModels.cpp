// Model loading and the start-up self-test of PortraitProcessor.

#include "portraitprocessor/PortraitProcessor.h"

#include "app/ConfigRules.h"
#include "app/Configer.h"
#include "beauty/BeautyEngine.h"
#include "portraitprocessor/ImageConverter.h"
#include "portraitprocessor/OnnxFaceLandmark.h"
#include "portraitprocessor/OnnxFaceParser.h"
#include "portraitprocessor/OnnxSegmenter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace {

// The three segmentation models come first, in order of preference; the matting one is tried only
// when Segmentation/UseRvm is on. The other three serve the face stages, and loadModels succeeds
// without them.
const char *const kMattingModel = "rvm_mobilenetv3_fp32.onnx";
const char *const kPpHumanSegModel = "human_segmentation_pphumanseg_2023mar.onnx";
const char *const kSelfieModel = "selfie_segmentation.onnx";
const char *const kDetectorModel = "face_detection_yunet_2023mar.onnx";
const char *const kLandmarkModel = "face_landmark.onnx";
const char *const kParserModel = "face_parsing_bisenet_512.onnx";

// Upper bound for the longer side of the self-test picture, in pixels; a smaller picture keeps its
// size.
constexpr int kSelfTestMaxSide = 640;

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The defaults describe a run that gave no mask: unhealthy, with a mean of -1 for the log.
struct MaskVerdict {
    bool healthy = false;
    double mean = -1.0;
    bool matting = false;
};

// A matte is judged by its range only: [-1, 2) without NaN, and something above 0. An all-zero
// matte is what a model that yields only NaN turns into after the wrapper's clean-up, and it
// would otherwise pass.
MaskVerdict judgeMask(OnnxSegmenter &segmenter, const cv::Mat &testImage)
{
    MaskVerdict verdict;
    const cv::Mat mask = segmenter.segmentMask(testImage);
    verdict.matting = segmenter.variant() == OnnxSegmenter::RvmAlphaMatting;
    verdict.mean = mask.empty() ? -1.0 : cv::mean(mask)[0];
    if (mask.empty())
        return verdict;
    if (verdict.matting) {
        double maxValue = 0.0;
        // The quiet flag makes checkRange return false instead of throwing. When it fails,
        // minMaxLoc is skipped and the matte is already condemned.
        const bool inRange = cv::checkRange(mask, true, nullptr, -1.0, 2.0);
        if (inRange)
            cv::minMaxLoc(mask, nullptr, &maxValue);
        verdict.healthy = inRange && maxValue > 0.0;
    } else {
        // The rule for mattes does not apply to a classifier's mask, which goes through the
        // segmenter's own check.
        verdict.healthy = OnnxSegmenter::isMaskHealthy(mask);
    }
    return verdict;
}

const char *variantLabel(bool matting)
{
    return matting ? "RVM" : "Classifier";
}

} // namespace

// The result, and the signal sent on both ways out, tell only whether a person model was loaded; a
// face model that is absent or fails costs a log line. The person model and the face models are
// loaded in separate lock scopes, so the two model mutexes are never held together.
bool PortraitProcessor::loadModels(const QString &modelFolder)
{
    const QDir dir(modelFolder);
    // An empty path needs its own test, because QDir takes it as the current directory, which
    // exists.
    if (modelFolder.isEmpty() || !dir.exists()) {
        qWarning() << "[PortraitProcessor] 模型目录不存在:" << modelFolder;
        emit modelsLoaded(false);
        return false;
    }

    if (m_beautyEngine) {
        const QString base = QCoreApplication::applicationDirPath() + QStringLiteral("/res/glgraph");
        // The doubled "res" is intended: the engine appends res/lookup_*.png to the base it is
        // given, so the probe looks where the engine will look.
        const QString probe = base + QStringLiteral("/res/lookup_origin.png");
        if (QFileInfo::exists(probe)) {
            m_beautyEngine->setResourcePath(base);
            qDebug() << "[PortraitProcessor] BeautyEngine 资源 base:" << base << " (GlGraph 内部拼 res/lookup_*.png)";
        } else if (BeautyEngine::isAvailable()) {
            qWarning() << "[PortraitProcessor] 未找到 GlGraph 资源, probe=" << probe
                       << "; 美颜启用时会触发 GlGraph 内部 assert, 请检查 POST_BUILD 是否把 dep/glgraph/src/res 拷到 "
                          "res/glgraph/res/.";
        }
    }

    Configer *config = Configer::instance();
    const bool useRvm = config->getBool(QStringLiteral("Segmentation/UseRvm"), true);
    const bool nearOnly = config->getBool(QStringLiteral("Segmentation/NearOnly"), true);
    const float ratio = configuredNearAreaRatio();
    // Read by the mask steps, which run on this same thread.
    m_nearOnly = nearOnly;
    m_nearAreaRatio = ratio;
    qInfo() << "[PortraitProcessor] 仅近景人物过滤:" << (nearOnly ? "启用" : "关闭") << "NearAreaRatio=" << ratio
            << "[CameraConfig.ini Segmentation/NearOnly + NearAreaRatio]";

    QStringList candidateNames;
    if (useRvm) {
        candidateNames << QLatin1String(kMattingModel);
        qInfo() << "[PortraitProcessor] 分割策略: RVM (优先, GPL-3.0) -> PP-HumanSeg V2 Lite -> Selfie "
                   "[CameraConfig.ini Segmentation/UseRvm=true]";
    } else {
        qInfo() << "[PortraitProcessor] 分割策略: PP-HumanSeg V2 Lite + EMA + Guided Filter "
                   "[CameraConfig.ini Segmentation/UseRvm=false]";
    }
    candidateNames << QLatin1String(kPpHumanSegModel) << QLatin1String(kSelfieModel);

    bool segmentationLoaded = false;
    {
        QMutexLocker lock(&m_segmenterMutex);
        // Only files that exist enter the list, so an index counts found files, not names: without
        // the matting file, index 0 is the PP-HumanSeg model. The index stays at -1 if nothing
        // loads, which the self-test takes as having no list to walk.
        m_candidateModelPaths.clear();
        m_candidateIndex = -1;
        for (const QString &name : candidateNames) {
            const QString path = dir.filePath(name);
            if (QFileInfo::exists(path))
                m_candidateModelPaths.append(path);
        }
        for (int i = 0; i < m_candidateModelPaths.size(); ++i) {
            const QString &path = m_candidateModelPaths.at(i);
            // Loading stops at the first success, but the later candidates stay in the list, since
            // the self-test may have to fall back on them. The false means that the CPU is not
            // forced.
            if (m_segmenter->load(path, false)) {
                m_candidateIndex = i;
                qDebug() << "[PortraitProcessor] 人像分割模型加载成功:" << fileNameOf(path);
                // A newly loaded model has not been tested yet; without this reset the next
                // self-test would take its short way out and skip it.
                m_selfTestDone.store(false);
                segmentationLoaded = true;
                break;
            }
            qWarning() << "[PortraitProcessor] 候选模型加载失败, 尝试下一个:" << fileNameOf(path);
        }
    }
    if (!segmentationLoaded)
        qWarning() << "[PortraitProcessor] 未找到任何分割模型, 已搜索:" << candidateNames << "目录:" << modelFolder;

    const QString landmarkPath = dir.filePath(QLatin1String(kLandmarkModel));
    if (QFileInfo::exists(landmarkPath)) {
        const QString detectorPath = dir.filePath(QLatin1String(kDetectorModel));
        QMutexLocker lock(&m_faceModelMutex);
        // Without a detector file the landmark model is loaded alone; a detector without a
        // landmark model is not loaded at all.
        const bool ok = QFileInfo::exists(detectorPath) ? m_faceLandmark->loadDetector(detectorPath, landmarkPath)
                                                        : m_faceLandmark->loadLandmarkModel(landmarkPath);
        if (ok)
            qDebug() << "[PortraitProcessor] 人脸关键点模型加载成功";
        else if (!m_faceLandmark->isLoaded())
            qWarning() << "[PortraitProcessor] 人脸关键点模型加载失败:" << landmarkPath;
        else if (QFileInfo::exists(detectorPath) && !m_faceLandmark->hasDetector())
            qWarning() << "[PortraitProcessor] 人脸检测模型加载失败:" << detectorPath;
    }

    const QString parserPath = dir.filePath(QLatin1String(kParserModel));
    if (QFileInfo::exists(parserPath)) {
        QMutexLocker lock(&m_faceModelMutex);
        if (m_faceParser->load(parserPath)) {
            qDebug() << "[PortraitProcessor] face parsing 模型加载成功:" << fileNameOf(parserPath)
                     << " 输入尺寸:" << m_faceParser->inputWidth << "x" << m_faceParser->inputHeight
                     << " GPU:" << m_faceParser->usesGpu();
        } else {
            qWarning() << "[PortraitProcessor] face parsing 模型加载失败:" << parserPath;
        }
    } else {
        qInfo() << "[PortraitProcessor] face parsing 模型未提供 (" << parserPath
                << "), 跳过; mask-based 美颜 effect (Blemish/UnderEye/Teeth/EyeBrighten/重写后的 Makeup/升级后的 "
                   "Whitening) 将退化为 no-op";
    }

    emit modelsLoaded(segmentationLoaded);
    return segmentationLoaded;
}

// Judges the loaded person model on a built-in picture and, if the mask is bad, walks the
// remaining candidates until one passes. The segmenter mutex is held throughout, so whoever needs
// that model waits for the reloads and test runs too.
bool PortraitProcessor::runStartupSelfTest()
{
    bool expected = false;
    // The flag is taken before the test runs, so one call per successful load does the work,
    // however it ends. Later calls only report whether the segmenter uses ORT.
    if (!m_selfTestDone.compare_exchange_strong(expected, true)) {
        QMutexLocker lock(&m_segmenterMutex);
        return m_segmenter && m_segmenter->usesOrt();
    }

    QMutexLocker lock(&m_segmenterMutex);
    if (!m_segmenter || !m_segmenter->isLoaded() || !m_segmenter->usesOrt())
        return m_segmenter && m_segmenter->usesOrt();

    const QImage picture(QStringLiteral(":/res/picture/test.png"));
    if (picture.isNull()) {
        qWarning() << "[PortraitProcessor] 启动自检: 找不到资源 :/res/picture/test.png, 跳过";
        // A missing picture says nothing about the model, so it counts as a pass and triggers no
        // downgrade.
        return true;
    }
    cv::Mat testImage = ImageConverter::qImageToMat(picture);
    if (testImage.empty())
        return true;
    const int longerSide = std::max(testImage.cols, testImage.rows);
    if (longerSide > kSelfTestMaxSide) {
        // One factor for both sides keeps the proportions: 1920x1080 gives a scale of 1/3 and
        // becomes 640x360.
        const double scale = double(kSelfTestMaxSide) / longerSide;
        cv::resize(testImage, testImage, cv::Size(), scale, scale, cv::INTER_AREA);
    }

    // The test picture leaves its trace in the matting model's recurrent state; the next clear
    // has to forget it, or the first live frames start from the test picture.
    m_segmentedSinceClear = true;
    const MaskVerdict first = judgeMask(*m_segmenter, testImage);
    if (first.healthy) {
        qDebug() << "[PortraitProcessor] 启动自检通过, GPU 分割工作正常, mean=" << first.mean << "variant="
                 << variantLabel(first.matting);
        return true;
    }
    qWarning() << "[PortraitProcessor] 启动自检未通过: GPU 分割输出异常, mean=" << first.mean << " variant="
               << variantLabel(first.matting) << ", 触发降级";

    // A reload that found no candidate keeps the old model with no index in the list: there is
    // nothing to walk, only the CPU fallback is left.
    if (m_candidateIndex >= 0) {
        // Kept apart from the member, which moves on during the walk, while the skip below must go
        // on comparing with the model that failed first.
        const int current = m_candidateIndex;
        // A failed matting model is left behind at once; a failed classifier gets a CPU run first.
        // With all three files found and index 0 failing, the order is candidate 1 on GPU, 1 on
        // CPU, 2 on GPU, 2 on CPU. With index 1 failing it is 1 on CPU, 2 on GPU, 2 on CPU.
        const int start = first.matting ? current + 1 : current;
        for (int i = start; i < m_candidateModelPaths.size(); ++i) {
            const QString path = m_candidateModelPaths.at(i);
            const QString name = fileNameOf(path);
            // The model that just failed is only worth a CPU run; the others get the GPU first.
            const bool tries[2] = {false, true}; // forceCpu
            for (bool forceCpu : tries) {
                if (!forceCpu && i == current)
                    continue;
                const char *suffix = forceCpu ? "(CPU)" : "(GPU)";
                qInfo() << "[PortraitProcessor] 自检降级: 试候选" << name << suffix;
                if (!m_segmenter->load(path, forceCpu)) {
                    qWarning() << "[PortraitProcessor] 候选加载失败:" << name << suffix;
                    continue;
                }
                // Set before the verdict, so that the index names the model now in the segmenter
                // even if its mask turns out bad.
                m_candidateIndex = i;
                if (judgeMask(*m_segmenter, testImage).healthy) {
                    qInfo() << "[PortraitProcessor] 自检降级成功: 分割改用" << name << suffix;
                    return true;
                }
                qWarning() << "[PortraitProcessor] 候选仍不健康:" << name << suffix;
            }
        }
    }

    // Reached with no list to walk or with every attempt failed; it acts on whichever model the
    // segmenter holds by then.
    m_segmenter->forceFallbackToCpu();
    return false;
}
