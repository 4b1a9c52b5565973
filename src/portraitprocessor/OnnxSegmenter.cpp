/*
 * Turns a BGR frame into a person mask and, with the matting model, a foreground picture as well.
 * load() derives the model variant from the file name and tries ONNX Runtime first; classifiers
 * may fall back to OpenCV DNN, the matting model may not. segment() then routes each frame by
 * useOrt and m_variant: classifiers end in personMask(), while matting feeds four recurrent
 * tensors from one frame into the next. A long run of implausible masks from a GPU session makes
 * segment() reload the same file through OpenCV DNN. Calls share buffers and counters without a
 * lock, so they must not overlap.
 */
#include "portraitprocessor/OnnxSegmenter.h"

#include "app/ConfigRules.h"
#include "portraitprocessor/GpuExecutionProvider.h"
#include "portraitprocessor/OrtSupport.h"
#include "portraitprocessor/PortraitSteps.h"

#include <QDebug>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace {

const char *variantName(OnnxSegmenter::ModelVariant v)
{
    switch (v) {
    case OnnxSegmenter::MediaPipeSelfie: return "MediaPipeSelfie";
    case OnnxSegmenter::PpHumanSeg: return "PpHumanSeg";
    case OnnxSegmenter::RvmAlphaMatting: return "RvmAlphaMatting";
    }
    return "?";
}

// Tensor-name slots of the matting model: six inputs, then six outputs.
const char *const kRvmNames[12] = {"src", "r1i", "r2i", "r3i", "r4i", "downsample_ratio",
                                   "fgr", "pha", "r1o", "r2o", "r3o", "r4o"};

// The matting model's long-side limit is read once per process; a changed setting takes effect
// at the next start.
int rvmMaxLongSide()
{
    static const int limit = configuredRvmMaxLongSide();
    return limit;
}

// Counts successful matting runs across all instances, so that only the first three in the process
// are logged; a warm-up run uses up one of them.
std::atomic<int> g_rvmOkLines{0};

// Where a 4-D output keeps its channels: [1, C, H, W] when the second dimension is small and the
// last is not, else [1, H, W, C].
struct OutputLayout {
    // These defaults describe a single-plane output; classifierLayout() leaves channels and
    // channelsFirst at them for shapes with fewer than four dimensions.
    int channels = 1;
    int height = 0;
    int width = 0;
    bool channelsFirst = true;
};

// Decides by size alone: [1, 2, 192, 192] has a small second and a large last dimension, so it is
// two channels first; [1, 256, 256, 1] fails the first test and is read as one channel last. Three
// dimensions are taken as [1, H, W], and anything shorter as one plane of the fallback size.
OutputLayout classifierLayout(const std::vector<int64_t> &shape, int fallbackHeight, int fallbackWidth)
{
    OutputLayout l;
    if (shape.size() >= 4) {
        if (shape[1] <= 4 && shape[3] > 4) {
            l.channels = int(shape[1]);
            l.height = int(shape[2]);
            l.width = int(shape[3]);
            l.channelsFirst = true;
        } else {
            l.height = int(shape[1]);
            l.width = int(shape[2]);
            l.channels = int(shape[3]);
            l.channelsFirst = false;
        }
    } else if (shape.size() == 3) {
        l.height = int(shape[1]);
        l.width = int(shape[2]);
    } else {
        l.height = fallbackHeight;
        l.width = fallbackWidth;
    }
    return l;
}

// Channel 1 is read only for PpHumanSeg with at least two channels; a single-channel output, and
// any other variant, uses channel 0.
int personChannel(OnnxSegmenter::ModelVariant v, int channels)
{
    return (v == OnnxSegmenter::PpHumanSeg && channels >= 2) ? 1 : 0;
}

// Copies one channel of a model output into `m` (its buffer kept unless a receiver of an earlier
// mask still holds it); a NaN becomes 0 here so that it cannot spread through resizing and the
// owner's smoothing. False when the output does not hold the channel.
bool extractChannel(const float *data, size_t count, const OutputLayout &l, int channel, cv::Mat &m)
{
    if (l.channels < 1 || l.height < 1 || l.width < 1)
        return false;
    const size_t plane = size_t(l.height) * size_t(l.width);
    // The layout may come from the fallback size rather than the tensor, so it is checked against
    // the real element count before anything is read.
    if (plane * size_t(l.channels) > count)
        return false;
    channel = std::min(channel, l.channels - 1);
    portrait::releaseIfShared(m);
    // create() keeps the existing memory when size and type match, which is why a shared buffer
    // has to be let go first: otherwise a mask already handed out would change under its holder.
    m.create(l.height, l.width, CV_32FC1);
    float *dst = m.ptr<float>();
    if (l.channelsFirst) {
        // Planar data holds one whole channel after another: at 256 x 256, channel 1 starts at
        // value 65536.
        std::copy(data + plane * channel, data + plane * (channel + 1), dst);
    } else {
        // Interleaved data steps by the channel count: with two channels, channel 1 of pixel 3 is
        // value 3 * 2 + 1 = 7.
        for (size_t i = 0; i < plane; ++i)
            dst[i] = data[i * l.channels + channel];
    }
    cv::patchNaNs(m, 0.0);
    return true;
}

// The person channel of a classifier's output, brought to the frame's size; `channelBuffer` keeps
// the channel's memory between frames.
cv::Mat personMask(const float *data, size_t count, const OutputLayout &l, OnnxSegmenter::ModelVariant v,
                   const cv::Size &frame, cv::Mat &channelBuffer)
{
    if (!extractChannel(data, count, l, personChannel(v, l.channels), channelBuffer))
        return {};
    // The caller gets the buffer itself, not a copy. extractChannel() gives that memory up before
    // its next write if the mask is still held.
    if (channelBuffer.size() == frame)
        return channelBuffer;
    cv::Mat mask;
    cv::resize(channelBuffer, mask, frame, 0, 0, cv::INTER_LINEAR);
    return mask;
}

} // namespace

// Everything that lives and dies with one ONNX Runtime session, so resetting the single pointer
// drops the session, its buffers and the matting sequence together.
struct OnnxSegmenter::OrtState {
    // One recurrent tensor kept in our own memory. The length of data must equal the product of
    // shape, because the next run wraps the two as an input tensor.
    struct Recurrent {
        std::vector<float> data;
        std::vector<int64_t> shape;
    };

    // Declared before the session so that it is destroyed after it; members are destroyed in
    // reverse order and the session needs its environment until the end.
    Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "OnnxSegmenter"};
    std::unique_ptr<Ort::Session> session;
    Ort::MemoryInfo memoryInfo = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::string providerLabel;
    bool gpu = false;
    ortsupport::TensorNames names;
    // Classifier input, three floats per pixel, sized once in loadOrt() after the input size is
    // settled.
    std::vector<float> inputBuffer;
    bool channelsFirst = true;

    // Fed to r1i..r4i and replaced by r1o..r4o after each successful run.
    std::array<Recurrent, 4> recurrentStates;
    std::vector<float> srcBuffer;
    // The size srcBuffer was last filled for; a different one makes inferRvm() start a new
    // sequence.
    int srcWidth = 0;
    int srcHeight = 0;
    // Kept here rather than as a local because the ratio tensor points straight at it during the
    // run.
    float downsampleRatio = 0.7f;
    // The long side the ratio was chosen for; 0 makes the next frame choose again.
    int lastLongSide = 0;
    // For each slot of kRvmNames, its position in names.inputs (slots 0 to 5) or names.outputs
    // (slots 6 to 11); -1 means the name was not found.
    std::array<int, 12> tensorIndex{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

OnnxSegmenter::OnnxSegmenter()
{
    qDebug() << "[OnnxSegmenter] 初始化";
}

// unload() returns early when nothing counts as loaded, so both engines are also cleared
// explicitly.
OnnxSegmenter::~OnnxSegmenter()
{
    unload();
    net = cv::dnn::Net();
    ortState.reset();
}

// Matching ignores case, and "rvm" is tested first, so a name containing both words counts as
// matting. Any name without either is treated as MediaPipeSelfie.
OnnxSegmenter::ModelVariant OnnxSegmenter::variantForPath(const QString &path)
{
    // Only the file name counts: a folder that happens to contain these letters says nothing
    // about the model inside it.
    const QString name = QFileInfo(path).fileName().toLower();
    if (name.contains("rvm"))
        return RvmAlphaMatting;
    if (name.contains("pphumanseg"))
        return PpHumanSeg;
    return MediaPipeSelfie;
}

// Returns true once one engine holds the model. forceCpu only rules out the GPU provider; ONNX
// Runtime is still tried first, on the CPU.
bool OnnxSegmenter::load(const QString &path, bool forceCpu)
{
    // unload() clears modelPath and the flags, so it has to run before the new values are stored.
    if (loaded)
        unload();
    modelPath = path;
    m_variant = variantForPath(path);
    qDebug() << "[OnnxSegmenter] 模型变体:" << variantName(m_variant) << "路径:" << path;

    // Set by loadOrt() or loadRvm() when the sizes declared in the file are refused. That verdict
    // is about the file, not the engine, so the DNN fallback is skipped too.
    sizeRefused = false;
    if (loadOrt(path, forceCpu)) {
        loaded = true;
        useOrt = true;
        badMaskCount = 0;
        // Records the request, not the outcome: it stays false when the GPU provider could not be
        // added, which is why segment() also looks at ortState->gpu.
        cpuOnly = forceCpu;
        return true;
    }
    if (sizeRefused)
        return false;
    if (m_variant == RvmAlphaMatting) {
        qWarning() << "[OnnxSegmenter] RVM 必须走 ONNX Runtime, 加载失败不降级 DNN";
        return false;
    }
    qDebug() << "[OnnxSegmenter] GPU 推理不可用, 回退 OpenCV DNN CPU";
    if (loadDnn(path)) {
        loaded = true;
        useOrt = false;
        badMaskCount = 0;
        cpuOnly = true;
        return true;
    }
    return false;
}

// Builds the session and reads the input layout and size. Every failure, thrown or detected,
// leaves ortState empty and returns false, so load() can move on to the DNN.
bool OnnxSegmenter::loadOrt(const QString &path, bool forceCpu)
{
    try {
        ortState = std::make_unique<OrtState>();
        OrtState &st = *ortState;
        Ort::SessionOptions options;
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        // One thread is enough while the GPU does the work; the CPU branch below sets up its own
        // thread count on the same options.
        options.SetIntraOpNumThreads(1);

        bool gpu = false;
        if (!forceCpu) {
            // A provider that cannot be added is not fatal: the error text is logged and the
            // session is created for the CPU instead.
            const std::string error = appendGpuExecutionProvider(options);
            if (error.empty()) {
                gpu = true;
                st.providerLabel = "directml";
                qDebug() << "[OnnxSegmenter] DirectML provider 已添加";
            } else {
                qWarning() << "[OnnxSegmenter] DirectML 初始化失败:" << error.c_str();
            }
        }
        if (!gpu) {
            ortsupport::useCpuThreads(options, ortsupport::cpuThreadCount());
            st.providerLabel = forceCpu ? "cpu(forced)" : "cpu";
            qDebug() << "[OnnxSegmenter] 无 GPU provider, 将使用 ONNX Runtime CPU";
        }
        st.gpu = gpu;

        const std::string file = ortsupport::modelPath(path);
        st.session = std::make_unique<Ort::Session>(st.env, file.c_str(), options);
        if (!st.session) {
            qWarning() << "[OnnxSegmenter] ORT Session 创建失败";
            ortState.reset();
            return false;
        }
        st.names.read(*st.session);

        if (m_variant == RvmAlphaMatting)
            return loadRvm();

        if (st.names.inputs.empty() || st.names.outputs.empty()) {
            qWarning() << "[OnnxSegmenter] ORT Session 创建失败";
            ortState.reset();
            return false;
        }
        const std::vector<int64_t> shape = ortsupport::inputShape(*st.session, 0);
        // A second dimension of 3 means [1, 3, H, W]; otherwise the input is read as [1, H, W, 3].
        // This choice decides which two dimensions are checked as sides and later how the pixels
        // are laid out.
        const bool inputChannelsFirst = shape.size() >= 4 && shape[1] == 3;
        // The output's channel position is not known yet, so all three of its non-batch dimensions
        // are checked, while for the input only the two sides are.
        if (!ortsupport::sidesUsable("[OnnxSegmenter]", path, "input", shape,
                                     inputChannelsFirst ? std::initializer_list<size_t>{2, 3}
                                                        : std::initializer_list<size_t>{1, 2})
            || !ortsupport::sidesUsable("[OnnxSegmenter]", path, "output", ortsupport::outputShape(*st.session, 0),
                                        {1, 2, 3})) {
            sizeRefused = true;
            ortState.reset();
            return false;
        }
        if (shape.size() >= 4) {
            if (inputChannelsFirst) {
                st.channelsFirst = true;
                inputHeight = int(shape[2]);
                inputWidth = int(shape[3]);
            } else {
                st.channelsFirst = false;
                inputHeight = int(shape[1]);
                inputWidth = int(shape[2]);
            }
        }
        // A dynamic spatial size has no value of its own: feed the size the classifiers are
        // trained on.
        if (inputWidth <= 0 || inputHeight <= 0) {
            inputWidth = 256;
            inputHeight = 256;
        }
        st.inputBuffer.assign(size_t(inputWidth) * size_t(inputHeight) * 3, 0.0f);
        qDebug() << "[OnnxSegmenter] ORT 模型加载成功" << (gpu ? "(GPU)" : "(CPU)") << "输入尺寸:"
                 << inputWidth << "x" << inputHeight;
        // The first GPU run pays for setup, so it is spent on a black picture here instead of on a
        // live frame. inferOrt() needs only the session, not the loaded flag, which load() sets
        // later.
        if (gpu) {
            qDebug() << "[OnnxSegmenter] GPU 预热中...";
            inferOrt(cv::Mat::zeros(inputHeight, inputWidth, CV_8UC3));
            qDebug() << "[OnnxSegmenter] GPU 预热完成";
        }
        return true;
    } catch (const Ort::Exception &e) {
        qWarning() << "[OnnxSegmenter] ORT 加载失败:" << e.what();
    } catch (const std::exception &e) {
        qWarning() << "[OnnxSegmenter] ORT 加载异常:" << e.what();
    }
    ortState.reset();
    return false;
}

// Finds the tensors by name, so the model may list them in any order. On refusal it drops ortState
// itself, because loadOrt() returns its result directly.
bool OnnxSegmenter::loadRvm()
{
    OrtState &st = *ortState;
    for (int slot = 0; slot < 12; ++slot) {
        const auto &list = slot < 6 ? st.names.inputs : st.names.outputs;
        for (size_t i = 0; i < list.size(); ++i) {
            if (std::strcmp(list[i], kRvmNames[slot]) == 0) {
                st.tensorIndex[slot] = int(i);
                break;
            }
        }
    }
    // inferRvm() uses these numbers as indexes without checking them again, so a single missing
    // name refuses the model.
    if (std::any_of(st.tensorIndex.begin(), st.tensorIndex.end(), [](int i) { return i < 0; })) {
        qWarning() << "[OnnxSegmenter] RVM 模型 input/output 名称不匹配, 拒绝加载. input 期望: "
                      "src/r1i/r2i/r3i/r4i/downsample_ratio; output 期望: fgr/pha/r1o/r2o/r3o/r4o";
        ortState.reset();
        return false;
    }
    // The picture is fed at most 1920 on its long side; a model fixed at another size would fail
    // on every frame.
    const auto side = [&st](bool input, int slot) {
        return input ? ortsupport::inputShape(*st.session, size_t(st.tensorIndex[slot]))
                     : ortsupport::outputShape(*st.session, size_t(st.tensorIndex[slot]));
    };
    if (!ortsupport::sidesUsable("[OnnxSegmenter]", modelPath, "src", side(true, 0), {2, 3})
        || !ortsupport::sidesUsable("[OnnxSegmenter]", modelPath, "fgr", side(false, 6), {2, 3})
        || !ortsupport::sidesUsable("[OnnxSegmenter]", modelPath, "pha", side(false, 7), {2, 3})) {
        sizeRefused = true;
        ortState.reset();
        return false;
    }
    // Gives the recurrent tensors their starting shape and value; without this the warm-up would
    // wrap empty buffers.
    resetRvmState();
    qDebug() << "[OnnxSegmenter] ORT RVM 模型加载成功" << (st.gpu ? "(GPU)" : "(CPU)") << "输入数:"
             << int(st.names.inputs.size()) << "输出数:" << int(st.names.outputs.size());
    qDebug() << "[OnnxSegmenter] RVM 预热中...";
    cv::Mat mask, fgr;
    inferRvm(cv::Mat::zeros(720, 1280, CV_8UC3), mask, fgr);
    // Drops what the black picture left in the recurrent tensors. If the first real frame had the
    // same size, inferRvm() would see no size change and would carry that state into it.
    resetRvmState();
    qDebug() << "[OnnxSegmenter] RVM 预热完成";
    return true;
}

bool OnnxSegmenter::loadDnn(const QString &path)
{
    try {
        net = cv::dnn::readNetFromONNX(path.toUtf8().toStdString());
        if (net.empty()) {
            qWarning() << "[OnnxSegmenter] DNN 模型加载失败";
            return false;
        }
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        inputWidth = 256;
        inputHeight = 256;
        qDebug() << "[OnnxSegmenter] DNN 模型加载成功 (CPU 回退)";
        return true;
    } catch (const std::exception &e) {
        // OpenCV's own errors and whatever else a damaged file makes the importer throw.
        qWarning() << "[OnnxSegmenter] DNN 加载错误:" << e.what();
    }
    // Reached only after an exception; an empty net keeps net.empty() a reliable test for a usable
    // model.
    net = cv::dnn::Net();
    return false;
}

bool OnnxSegmenter::ortReady() const
{
    return ortState && ortState->session;
}

bool OnnxSegmenter::isLoaded() const
{
    if (!loaded)
        return false;
    return useOrt ? ortReady() : !net.empty();
}

// Runs a classifier on ONNX Runtime and returns the person channel at the frame's size, or an
// empty Mat on any failure, which segment() turns into false.
cv::Mat OnnxSegmenter::inferOrt(const cv::Mat &bgr)
{
    if (!ortReady())
        return {};
    OrtState &st = *ortState;
    try {
        cv::Mat image = bgr;
        if (image.cols != inputWidth || image.rows != inputHeight) {
            // The resize goes into a member so that its memory is reused from frame to frame.
            cv::resize(bgr, m_resizedInput, cv::Size(inputWidth, inputHeight), 0, 0, cv::INTER_LINEAR);
            image = m_resizedInput;
        }

        // PpHumanSeg is fed values from -1 to 1, since 255 * 0.007843138 - 1 is about 1; the
        // others get 0 to 1. inferDnn() has to apply the same mapping, or the two engines would
        // disagree on one model.
        const float scale = m_variant == PpHumanSeg ? 0.007843138f : 0.003921569f;
        const float offset = m_variant == PpHumanSeg ? -1.0f : 0.0f;
        ortsupport::fillRgbInput(image, st.inputBuffer.data(), st.channelsFirst, {scale, scale, scale},
                                 {offset, offset, offset});
        auto outputs = ortsupport::runImage(*st.session, st.names, st.memoryInfo, st.inputBuffer, st.channelsFirst,
                                            inputHeight, inputWidth);
        if (outputs.empty())
            return {};
        auto info = outputs[0].GetTensorTypeAndShapeInfo();
        const OutputLayout l = classifierLayout(info.GetShape(), inputHeight, inputWidth);
        // The data belongs to outputs, which ends with this block, so personMask() copies the
        // channel out and the returned mask never points into the tensor.
        return personMask(outputs[0].GetTensorData<float>(), info.GetElementCount(), l, m_variant, bgr.size(),
                          m_personChannel);
    } catch (const std::exception &e) {
        // The runtime's and OpenCV's errors alike, and an allocation that failed.
        qWarning() << "[OnnxSegmenter] ORT 推理失败:" << e.what();
    }
    return {};
}

cv::Mat OnnxSegmenter::inferDnn(const cv::Mat &bgr)
{
    if (net.empty() || bgr.empty())
        return {};
    try {
        const bool hs = m_variant == PpHumanSeg;
        // The mean is subtracted before scaling, so 255 becomes (255 - 127.5) / 127.5 = 1 and 0
        // becomes -1. The two flags swap BGR to RGB and stretch the whole frame to the input size
        // instead of cropping it.
        cv::Mat blob = cv::dnn::blobFromImage(bgr, hs ? 1.0 / 127.5 : 1.0 / 255.0, cv::Size(inputWidth, inputHeight),
                                              hs ? cv::Scalar(127.5, 127.5, 127.5) : cv::Scalar(), true, false, CV_32F);
        net.setInput(blob);
        cv::Mat out = net.forward();
        if (out.dims != 4)
            return {};
        // The same layout rule as the ONNX Runtime road: a channel-last output stays readable.
        const std::vector<int64_t> shape{out.size[0], out.size[1], out.size[2], out.size[3]};
        const OutputLayout l = classifierLayout(shape, inputHeight, inputWidth);
        // extractChannel() walks the values as one flat array, which needs memory without gaps
        // between rows.
        cv::Mat cont = out.isContinuous() ? out : out.clone();
        return personMask(cont.ptr<float>(), cont.total(), l, m_variant, bgr.size(), m_personChannel);
    } catch (const std::exception &e) {
        qWarning() << "[OnnxSegmenter] DNN 推理错误:" << e.what();
    }
    return {};
}

// Judges whether a mask is plausible, not whether it is right. NaN, infinity, wild values and a
// mean close to 0 or 1 fail; a type other than single-channel float passes unjudged. A person
// covering 0.05 % of the frame at full score gives a mean of 0.0005 and fails too, so one bad mask
// proves little.
bool OnnxSegmenter::isMaskHealthy(const cv::Mat &mask)
{
    if (mask.empty())
        return false;
    if (mask.type() != CV_32FC1)
        return true;
    if (!cv::checkRange(mask, true, nullptr, -1000.0, 1001.0))
        return false;
    const double mean = cv::mean(mask)[0];
    return mean >= 0.001 && mean <= 0.999;
}

// Returns true exactly when mask is filled. The foreground comes from the matting model only, and
// may be empty even on success.
bool OnnxSegmenter::segment(const cv::Mat &bgr, cv::Mat &mask, cv::Mat &foreground)
{
    // Clearing first keeps the previous frame's result from surviving a failure, and lets go of a
    // mask that may still share the classifier's channel buffer.
    mask.release();
    foreground.release();
    if (!loaded || bgr.empty())
        return false;
    if (useOrt ? !ortReady() : net.empty())
        return false;

    if (useOrt && m_variant == RvmAlphaMatting) {
        inferRvm(bgr, mask, foreground);
        return !mask.empty();
    }
    if (useOrt) {
        mask = inferOrt(bgr);
        // Only a session that really got the GPU provider is judged: an empty room gives an
        // all-zero mask on any back end, and that must not push a working CPU session aside.
        if (!cpuOnly && ortState->gpu) {
            // Bad masks must follow each other without a break: 29 bad ones and then a good one
            // start the count again. An empty mask from a failed run counts as bad.
            if (isMaskHealthy(mask)) {
                badMaskCount = 0;
            } else if (++badMaskCount >= 30) {
                qWarning() << "[OnnxSegmenter] 连续" << badMaskCount
                           << "帧 mask 异常(全 0/全 1/NaN), 判定 GPU 后端不可用, 降级到 OpenCV DNN CPU";
                forceFallbackToCpu();
            }
        }
        // The fallback may have changed useOrt and loaded, so both are tested again. After a
        // successful switch this same frame goes on to inferDnn() below.
        if (useOrt)
            return !mask.empty();
        if (!loaded)
            return false;
    }
    mask = inferDnn(bgr);
    return !mask.empty();
}

cv::Mat OnnxSegmenter::segmentMask(const cv::Mat &bgr)
{
    cv::Mat mask, foreground;
    segment(bgr, mask, foreground);
    return mask;
}

// Moves a classifier from ONNX Runtime to OpenCV DNN using the path stored by load(). The old
// session is released before the new load, so a failure leaves no engine and loaded false. The
// matting model cannot run there and is unloaded instead.
bool OnnxSegmenter::forceFallbackToCpu()
{
    if (cpuOnly && !useOrt)
        return true;
    if (m_variant == RvmAlphaMatting) {
        qWarning() << "[OnnxSegmenter] forceFallbackToCpu: RVM 不支持 DNN 降级, 卸载并禁用";
        unloadOrt();
        loaded = false;
        useOrt = false;
        cpuOnly = true;
        return false;
    }
    if (modelPath.isEmpty()) {
        qWarning() << "[OnnxSegmenter] forceFallbackToCpu: 未记录模型路径, 无法重新加载 DNN";
        cpuOnly = true;
        return false;
    }
    if (useOrt) {
        unloadOrt();
        useOrt = false;
    }
    const bool ok = loadDnn(modelPath);
    loaded = ok;
    cpuOnly = true;
    badMaskCount = 0;
    if (ok)
        qDebug() << "[OnnxSegmenter] 已切换到 OpenCV DNN CPU 推理";
    else
        qWarning() << "[OnnxSegmenter] 降级失败: DNN 模型加载不成功, 推理将全部返回空 mask";
    return ok;
}

void OnnxSegmenter::unloadOrt()
{
    ortState.reset();
    qDebug() << "[OnnxSegmenter] ORT 模型已卸载";
}

void OnnxSegmenter::unload()
{
    if (!loaded)
        return;
    if (useOrt)
        unloadOrt();
    else
        net = cv::dnn::Net();
    loaded = false;
    useOrt = false;
    badMaskCount = 0;
    cpuOnly = false;
    modelPath.clear();
    qDebug() << "[OnnxSegmenter] 模型已卸载";
}

// Puts the matting sequence back to its start: each recurrent tensor becomes a single zero of
// shape 1 x 1 x 1 x 1. Does nothing for classifiers or without a session.
void OnnxSegmenter::resetRvmState()
{
    if (!ortState || m_variant != RvmAlphaMatting)
        return;
    for (auto &r : ortState->recurrentStates) {
        r.shape = {1, 1, 1, 1};
        r.data.assign(1, 0.0f);
    }
    ortState->lastLongSide = 0;
    qDebug() << "[OnnxSegmenter][RVM] 时序状态已重置";
}

// Runs one matting step: shrink if needed, feed the frame with the four recurrent tensors, bring
// mask and foreground back to the frame's size, then store the new recurrent tensors. Frames must
// arrive in order, since each result depends on the ones before it.
void OnnxSegmenter::inferRvm(const cv::Mat &bgr, cv::Mat &mask, cv::Mat &foreground)
{
    mask.release();
    foreground.release();
    if (!ortReady() || bgr.empty())
        return;
    OrtState &st = *ortState;
    const int W = bgr.cols;
    const int H = bgr.rows;
    try {
        const int limit = rvmMaxLongSide();
        int inW = W;
        int inH = H;
        if (std::max(W, H) > limit) {
            // With a limit of 1280, a 1920 x 1080 frame gets s = 0.667 and is fed as 1280 x 720.
            // The lower bound of 1 keeps a very narrow frame from rounding to a side of zero.
            const double s = double(limit) / double(std::max(W, H));
            inW = std::max(1, int(std::lround(W * s)));
            inH = std::max(1, int(std::lround(H * s)));
        }
        const int longSide = std::max(inW, inH);
        // 1280 x 720 gets a ratio of 0.4 and 640 x 480 gets 0.7. The reset after a size change
        // zeroes lastLongSide, so the following frame chooses again and arrives at the same ratio.
        if (longSide != st.lastLongSide) {
            st.lastLongSide = longSide;
            st.downsampleRatio = longSide > 768 ? 0.4f : 0.7f;
        }
        cv::Mat image = bgr;
        // Writing into image leaves the caller's frame alone: the size differs, so resize()
        // allocates new memory instead of using the shared one.
        if (image.cols != inW || image.rows != inH)
            cv::resize(bgr, image, cv::Size(inW, inH), 0, 0, cv::INTER_AREA);

        const size_t plane = size_t(inW) * size_t(inH);
        if (inW != st.srcWidth || inH != st.srcHeight || st.srcBuffer.size() != plane * 3) {
            st.srcBuffer.assign(plane * 3, 0.0f);
            st.srcWidth = inW;
            st.srcHeight = inH;
            // A new size starts a new sequence: the recurrent state of the old one does not fit.
            resetRvmState();
        }
        const float toUnit = 0.003921569f;
        ortsupport::fillRgbInput(image, st.srcBuffer.data(), true, {toUnit, toUnit, toUnit});

        const std::array<int64_t, 4> srcShape{1, 3, inH, inW};
        const int64_t ratioShape[1] = {1};
        // These tensors wrap our buffers without copying, so srcBuffer, downsampleRatio and the
        // recurrent data must stay in place and unchanged until Run() returns.
        std::array<Ort::Value, 6> inputs{
            Ort::Value::CreateTensor<float>(st.memoryInfo, st.srcBuffer.data(), st.srcBuffer.size(),
                                            srcShape.data(), srcShape.size()),
            Ort::Value(nullptr), Ort::Value(nullptr), Ort::Value(nullptr), Ort::Value(nullptr),
            Ort::Value::CreateTensor<float>(st.memoryInfo, &st.downsampleRatio, 1, ratioShape, 1)};
        for (int i = 0; i < 4; ++i) {
            auto &r = st.recurrentStates[i];
            inputs[1 + i] = Ort::Value::CreateTensor<float>(st.memoryInfo, r.data.data(), r.data.size(),
                                                            r.shape.data(), r.shape.size());
        }
        std::array<const char *, 6> inNames{};
        std::array<const char *, 6> outNames{};
        // Names are passed in slot order, so whatever order the model uses, outputs[0] is fgr,
        // outputs[1] is pha and outputs[2] to outputs[5] are r1o to r4o.
        for (int i = 0; i < 6; ++i) {
            inNames[i] = st.names.inputs[st.tensorIndex[i]];
            outNames[i] = st.names.outputs[st.tensorIndex[6 + i]];
        }
        const auto t0 = std::chrono::steady_clock::now();
        auto outputs = st.session->Run(Ort::RunOptions{nullptr}, inNames.data(), inputs.data(), 6,
                                       outNames.data(), 6);
        const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - t0).count();

        // Timing totals belong to the thread, not the instance, and restart after 60 runs: 720000
        // microseconds over 60 runs are logged as 12.00 ms.
        thread_local qint64 sumUs = 0;
        thread_local qint64 maxUs = 0;
        thread_local int runs = 0;
        sumUs += us;
        maxUs = std::max(maxUs, us);
        if (++runs >= 60) {
            qInfo().nospace() << "[RVM-Perf] ep=" << QString::fromStdString(st.providerLabel) << " Run avg="
                              << QString::number(sumUs / 1000.0 / runs, 'f', 2) << "ms max="
                              << QString::number(maxUs / 1000.0, 'f', 2) << "ms in=" << inW << "x" << inH
                              << " ratio=" << st.downsampleRatio;
            sumUs = 0;
            maxUs = 0;
            runs = 0;
        }

        if (outputs.size() != 6) {
            qWarning() << "[OnnxSegmenter][RVM] 输出数量异常:" << int(outputs.size());
            return;
        }
        const auto phaShape = outputs[1].GetTensorTypeAndShapeInfo().GetShape();
        if (phaShape.size() < 4) {
            qWarning() << "[OnnxSegmenter][RVM] pha shape 不正确, 维度:" << int(phaShape.size());
            return;
        }
        {
            const int rows = int(phaShape[2]);
            const int cols = int(phaShape[3]);
            cv::Mat pha(rows, cols, CV_32FC1, const_cast<float *>(outputs[1].GetTensorData<float>()));
            // pha only wraps the runtime's memory, so the NaN cleanup works on a copy. It has to
            // come before the resize, which would blend a NaN into neighbouring pixels.
            cv::Mat clean = pha.clone();
            cv::patchNaNs(clean, 0.0);
            cv::resize(clean, mask, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
        }
        const auto fgrShape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
        // An unexpected foreground shape costs only the foreground; the mask made above is still
        // returned.
        if (fgrShape.size() >= 4 && fgrShape[1] == 3) {
            const int rows = int(fgrShape[2]);
            const int cols = int(fgrShape[3]);
            const size_t fplane = size_t(rows) * size_t(cols);
            float *data = const_cast<float *>(outputs[0].GetTensorData<float>());
            // The model's planes are red, green, blue, so they are listed backwards to merge into
            // BGR. At 1280 x 720 a plane has 921600 values and blue starts at 1843200.
            std::vector<cv::Mat> planes{cv::Mat(rows, cols, CV_32FC1, data + 2 * fplane),
                                        cv::Mat(rows, cols, CV_32FC1, data + fplane),
                                        cv::Mat(rows, cols, CV_32FC1, data)};
            cv::Mat merged, bytes;
            cv::merge(planes, merged);
            // The conversion saturates, so a value slightly above 1, such as 1.01, becomes 255
            // instead of wrapping around.
            merged.convertTo(bytes, CV_8UC3, 255.0);
            cv::resize(bytes, foreground, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
        } else {
            qWarning() << "[OnnxSegmenter][RVM] fgr shape 不正确";
        }
        // The new state is copied because outputs is freed when this block ends. Shape and data
        // are replaced together; the early returns above skip this and keep the previous state.
        for (int i = 0; i < 4; ++i) {
            auto info = outputs[2 + i].GetTensorTypeAndShapeInfo();
            auto &r = st.recurrentStates[i];
            r.shape = info.GetShape();
            const float *d = outputs[2 + i].GetTensorData<float>();
            r.data.assign(d, d + info.GetElementCount());
        }
        if (g_rvmOkLines.fetch_add(1) < 3) {
            qDebug().nospace() << "[OnnxSegmenter][RVM] 推理 ok orig=" << W << "x" << H << " in=" << inW << "x"
                               << inH << " ratio=" << st.downsampleRatio << " mask=" << mask.cols << "x"
                               << mask.rows << " fgr=" << foreground.cols << "x" << foreground.rows;
        }
    } catch (const Ort::Exception &e) {
        qWarning() << "[OnnxSegmenter][RVM] ORT 推理失败:" << e.what();
        // The error may come after the mask was filled or after only some of the four recurrent
        // tensors were replaced, so both results are dropped and the sequence starts over with the
        // next frame.
        mask.release();
        foreground.release();
        resetRvmState();
    } catch (const std::exception &e) {
        qWarning() << "[OnnxSegmenter][RVM] 推理异常:" << e.what();
        mask.release();
        foreground.release();
        resetRvmState();
    }
}
