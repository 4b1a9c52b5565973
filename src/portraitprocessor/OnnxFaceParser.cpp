/*
 * Runs a face-parsing network through ONNX Runtime and reduces its class scores to a map with one
 * class number per pixel. load() has to succeed first: it picks the GPU or the CPU, reads the
 * layout and sizes and allocates the input buffer. After that parse() goes through
 * parseAtModelSize() to infer() and scales the map to the frame. Each run writes into the buffers
 * held in OrtState, so runs on one object must not overlap.
 */
#include "portraitprocessor/OnnxFaceParser.h"

#include "portraitprocessor/GpuExecutionProvider.h"
#include "portraitprocessor/OrtSupport.h"
#include "portraitprocessor/PortraitSteps.h"

#include <QDebug>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cstdint>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

// The loaded model with its working buffers. The environment comes before the session so that it
// is destroyed after it.
struct OnnxFaceParser::OrtState {
    Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "OnnxFaceParser"};
    std::unique_ptr<Ort::Session> session;
    // Describes ordinary CPU memory, which is where the input and output buffers live even when
    // the GPU does the computing.
    Ort::MemoryInfo memoryInfo = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    ortsupport::TensorNames names;
    std::vector<float> inputBuffer;
    // Layout of the input only; infer() works out the output's layout separately.
    bool channelsFirst = true;
    // The frame at the model's input size.
    cv::Mat resized;
    // The scores of a model whose output size is fixed are written here instead of into a
    // fresh tensor of the runtime's: a 512 x 512 parser gives 20 MB of scores per run, and
    // fresh pages for them cost more than the argmax that reads them.
    std::vector<int64_t> outputShape;
    // A tensor made over this vector refers to its memory without copying, so the vector must not
    // be resized while that tensor is in use.
    std::vector<float> outputBuffer;
    cv::Mat labels;
};

OnnxFaceParser::OnnxFaceParser() = default;
OnnxFaceParser::~OnnxFaceParser() = default;

// Drops the old model before anything is checked, so after a failed load the object is empty and
// parsing returns empty maps.
bool OnnxFaceParser::load(const QString &path)
{
    ortState.reset();
    loaded = false;
    m_usesGpu = false;
    if (!QFileInfo::exists(path)) {
        qWarning() << "[OnnxFaceParser] 模型文件不存在:" << path
                   << "; face parsing 将禁用, 依赖 mask 的美颜 effect 退化为 no-op";
        return false;
    }
    m_modelPath = path;
    bool gpu = false;
    // The provider is reported through a local variable and reaches m_usesGpu only on success.
    if (loadOrt(path, gpu)) {
        loaded = true;
        m_usesGpu = gpu;
        return true;
    }
    qWarning() << "[OnnxFaceParser] 模型加载失败 (HAS_ONNXRUNTIME 未启用 或 ORT 异常):"
               << QFileInfo(path).fileName();
    return false;
}

// Builds the session and fixes input size, layout and buffers. Each failure path resets ortState,
// so no half-prepared model remains; gpu tells the caller which provider was set up.
bool OnnxFaceParser::loadOrt(const QString &path, bool &gpu)
{
    gpu = false;
    try {
        ortState = std::make_unique<OrtState>();
        OrtState &st = *ortState;
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        // An empty text means the GPU provider was added; otherwise it holds the reason, and the
        // session is created for the CPU.
        const std::string error = appendGpuExecutionProvider(options);
        if (error.empty()) {
            gpu = true;
            qDebug() << "[OnnxFaceParser] DirectML provider 已添加";
        } else {
            qWarning() << "[OnnxFaceParser] DirectML 初始化失败:" << error.c_str();
            qDebug() << "[OnnxFaceParser] 无 GPU provider, 走 ONNX Runtime CPU";
            // The CPU provider is the only road here, not a rare fallback: give it the threads
            // the segmenter gets.
            ortsupport::useCpuThreads(options, cpuThreads > 0 ? cpuThreads : ortsupport::cpuThreadCount());
        }
        const std::string file = ortsupport::modelPath(path);
        // The session takes its options when it is constructed, so provider and thread settings
        // have to be complete by now.
        st.session = std::make_unique<Ort::Session>(st.env, file.c_str(), options);
        if (!st.session) {
            qWarning() << "[OnnxFaceParser] ORT Session 创建失败";
            ortState.reset();
            return false;
        }
        st.names.read(*st.session);
        // infer() feeds input 0 and reads output 0, so at least one of each must exist.
        if (st.names.inputs.empty() || st.names.outputs.empty()) {
            qWarning().nospace() << "[OnnxFaceParser] 模型 input/output 数量异常: in=" << int(st.names.inputs.size())
                                 << " out=" << int(st.names.outputs.size());
            ortState.reset();
            return false;
        }
        const auto shape = ortsupport::inputShape(*st.session, 0);
        // The layout counts as known only if there are four sides with a 3 in second or last
        // place; if both are 3, channels first wins.
        const bool sized = shape.size() >= 4 && (shape[1] == 3 || shape[3] == 3);
        const bool inputChannelsFirst = sized && shape[1] == 3;
        if ((sized && !ortsupport::sidesUsable("[OnnxFaceParser]", path, "input", shape,
                                               inputChannelsFirst ? std::initializer_list<size_t>{2, 3}
                                                                  : std::initializer_list<size_t>{1, 2}))
            || !ortsupport::sidesUsable("[OnnxFaceParser]", path, "output", ortsupport::outputShape(*st.session, 0),
                                        {1, 2, 3})) {
            ortState.reset();
            gpu = false;
            return false;
        }
        if (shape.size() >= 4) {
            if (shape[1] == 3) {
                st.channelsFirst = true;
                inputHeight = int(shape[2]);
                inputWidth = int(shape[3]);
            } else if (shape[3] == 3) {
                st.channelsFirst = false;
                inputHeight = int(shape[1]);
                inputWidth = int(shape[2]);
            }
        }
        // Dynamic sides arrive as negative numbers. One of them is enough to replace both: (1, 3,
        // -1, 640) is run at 512 x 512.
        if (inputWidth <= 0 || inputHeight <= 0) {
            inputWidth = 512;
            inputHeight = 512;
        }
        st.inputBuffer.assign(size_t(inputWidth) * size_t(inputHeight) * 3, 0.0f);
        const auto output = st.session->GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo();
        const auto outShape = output.GetShape();
        // Only a float output with four fixed sides gets the preset buffer. In every other case
        // outputShape stays empty, and infer() lets the runtime allocate the result.
        if (output.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && outShape.size() == 4
            && std::all_of(outShape.begin(), outShape.end(), [](int64_t d) { return d > 0; }))
            st.outputShape = outShape;
        qDebug().nospace().noquote() << "[OnnxFaceParser] ORT 模型加载成功 " << (gpu ? "(GPU)" : "(CPU)")
                                     << " 输入: " << inputWidth << "x" << inputHeight << " ("
                                     << (st.channelsFirst ? "NCHW" : "NHWC") << ")"
                                     << " input names: " << int(st.names.inputs.size())
                                     << " output names: " << int(st.names.outputs.size());
        if (gpu) {
            qDebug() << "[OnnxFaceParser] GPU 预热中...";
            // A blank picture puts the first, slower GPU run into loading. It calls infer()
            // directly, since parse() would return early while loaded is still false. infer()
            // handles its own exceptions, so a failed warm-up does not fail the load.
            infer(cv::Mat::zeros(inputHeight, inputWidth, CV_8UC3));
            qDebug() << "[OnnxFaceParser] GPU 预热完成";
        }
        return true;
    } catch (const Ort::Exception &e) {
        qWarning() << "[OnnxFaceParser] ORT 加载异常:" << e.what();
    } catch (const std::exception &e) {
        qWarning() << "[OnnxFaceParser] ORT 加载异常 (std):" << e.what();
    }
    ortState.reset();
    gpu = false;
    return false;
}

// Gives the map at the frame's size. If the sizes already agree, the returned matrix shares its
// pixels with the parser's own map.
cv::Mat OnnxFaceParser::parse(const cv::Mat &frame)
{
    const cv::Mat labels = parseAtModelSize(frame);
    if (labels.empty() || labels.size() == frame.size())
        return labels;
    cv::Mat resized;
    // Nearest neighbour is required, because the values are class numbers: averaging classes 1 and
    // 17 would invent a class 9.
    cv::resize(labels, resized, frame.size(), 0, 0, cv::INTER_NEAREST);
    return resized;
}

// Skips the scaling, so the map has the size of the network's output. Anything but a non-empty
// frame of three 8-bit channels gives an empty map.
cv::Mat OnnxFaceParser::parseAtModelSize(const cv::Mat &frame)
{
    if (!loaded || frame.empty() || frame.type() != CV_8UC3)
        return {};
    return infer(frame);
}

namespace {

// Writes into `labels` (kept when nobody else holds it) the class with the highest score per
// pixel; a strict "greater" lets the lower class keep a tie, and a NaN never wins.
void argmaxChannelsFirst(const float *scores, int classes, int height, int width, cv::Mat &labels)
{
    // Size of one class's plane. The score of class c is at c * hw + y * width + x: at 512 x 512,
    // class 2, row 1, column 5 is element 524805.
    const size_t hw = size_t(height) * size_t(width);
    // Each worker writes only the label rows of its own range and keeps its scratch arrays on its
    // own stack, so no locking is needed.
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range &rows) {
        // A piece of a row at a time: its best scores stay in the first-level cache while every
        // class's plane streams past once.
        constexpr int kPiece = 1024;
        float top[kPiece];
        // The class as a 32-bit lane beside its score, so that both selects vectorise alike.
        int32_t best[kPiece];
        for (int y = rows.start; y < rows.end; ++y) {
            uchar *labelRow = labels.ptr<uchar>(y);
            for (int x0 = 0; x0 < width; x0 += kPiece) {
                const int n = std::min(kPiece, width - x0);
                const size_t at = size_t(y) * size_t(width) + size_t(x0);
                // Class 0 supplies the starting scores, which is why the class loop begins at 1.
                std::copy(scores + at, scores + at + n, top);
                std::fill(best, best + n, 0);
                for (int c = 1; c < classes; ++c) {
                    const float *p = scores + size_t(c) * hw + at;
                    int i = 0;
#if CV_SIMD128
                    // The compiler leaves the float compare-and-select below as branches.
                    const cv::v_int32x4 label = cv::v_setall_s32(c);
                    for (; i + 4 <= n; i += 4) {
                        const cv::v_float32x4 score = cv::v_load(p + i);
                        const cv::v_float32x4 held = cv::v_load(top + i);
                        // Each lane of the mask is all ones or all zeros, so its bits can also
                        // select among the integer class lanes.
                        const cv::v_float32x4 higher = score > held;
                        cv::v_store(top + i, cv::v_select(higher, score, held));
                        cv::v_store(best + i,
                                    cv::v_select(cv::v_reinterpret_as_s32(higher), label, cv::v_load(best + i)));
                    }
#endif
                    // Finishes the up to three pixels left after the groups of four, or the whole
                    // piece where no SIMD is available. The comparison is the same, so ties fall
                    // alike on both paths.
                    for (; i < n; ++i) {
                        const bool higher = p[i] > top[i];
                        top[i] = higher ? p[i] : top[i];
                        best[i] = higher ? c : best[i];
                    }
                }
                uchar *lab = labelRow + x0;
                // Narrowing to a byte loses nothing, as infer() admits at most 64 classes.
                for (int i = 0; i < n; ++i)
                    lab[i] = uchar(best[i]);
            }
        }
    });
}

// Counterpart for outputs that keep all scores of a pixel side by side; the same strict comparison
// gives ties to the lower class.
void argmaxChannelsLast(const float *scores, int classes, int height, int width, cv::Mat &labels)
{
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uchar *lab = labels.ptr<uchar>(y);
            for (int x = 0; x < width; ++x) {
                // Pixels are `classes` floats apart: with 19 classes and width 512, row 1, column
                // 0 starts at element 9728.
                const float *p = scores + (size_t(y) * size_t(width) + size_t(x)) * size_t(classes);
                int arg = 0;
                for (int c = 1; c < classes; ++c)
                    if (p[c] > p[arg])
                        arg = c;
                lab[x] = uchar(arg);
            }
        }
    });
}

} // namespace

// Resizes, normalises, runs the model and takes the best class per pixel. It checks for a session
// but not for `loaded`, which lets loadOrt() use it for the warm-up. Every failure returns an
// empty matrix.
cv::Mat OnnxFaceParser::infer(const cv::Mat &frame)
{
    if (!ortState || !ortState->session)
        return {};
    OrtState &st = *ortState;
    try {
        // Copies only the matrix header, so a frame already at the model's size is read in place.
        cv::Mat image = frame;
        if (image.cols != inputWidth || image.rows != inputHeight) {
            cv::resize(frame, st.resized, cv::Size(inputWidth, inputHeight), 0, 0, cv::INTER_LINEAR);
            image = st.resized;
        }

        // ImageNet mean and deviation folded into one multiply-add per byte.
        ortsupport::fillRgbInput(image, st.inputBuffer.data(), st.channelsFirst,
                                 {0.017124753f, 0.017507002f, 0.017429193f}, {-2.117904f, -2.0357141f, -1.8044444f});
        std::vector<Ort::Value> outputs;
        if (!st.outputShape.empty()) {
            size_t count = 1;
            for (int64_t d : st.outputShape)
                count *= size_t(d);
            // The count stays the same from run to run, so memory is allocated the first time
            // only.
            st.outputBuffer.resize(count);
            outputs.push_back(Ort::Value::CreateTensor<float>(st.memoryInfo, st.outputBuffer.data(), count,
                                                              st.outputShape.data(), st.outputShape.size()));
            try {
                ortsupport::runImageInto(*st.session, st.names, st.memoryInfo, st.inputBuffer, st.channelsFirst,
                                         inputHeight, inputWidth, outputs.front());
            } catch (const Ort::Exception &) {
                // A model whose output differs from what it declares: let the runtime size it
                // from now on.
                st.outputShape.clear();
                // Assigning a new vector gives the memory back, which clear() would not do. The
                // tensor over it goes with outputs.clear(), and the emptied list starts the
                // ordinary run below, so this frame still gets its map.
                st.outputBuffer = std::vector<float>();
                outputs.clear();
            }
        }
        if (outputs.empty())
            outputs = ortsupport::runImage(*st.session, st.names, st.memoryInfo, st.inputBuffer, st.channelsFirst,
                                           inputHeight, inputWidth);
        if (outputs.empty())
            return {};
        auto info = outputs[0].GetTensorTypeAndShapeInfo();
        const auto out = info.GetShape();
        if (out.size() < 4) {
            qWarning() << "[OnnxFaceParser] 输出 shape 异常, 维度=" << int(out.size());
            return {};
        }
        int C, H, W;
        bool channelsFirst;
        // The output layout is judged by size: (1, 19, 512, 512) has at most 19 in second place
        // and more than 19 at the end, so channels come first; (1, 512, 512, 19) takes the other
        // branch.
        if (out[1] <= 19 && out[3] > 19) {
            channelsFirst = true;
            C = int(out[1]);
            H = int(out[2]);
            W = int(out[3]);
        } else {
            channelsFirst = false;
            H = int(out[1]);
            W = int(out[2]);
            C = int(out[3]);
        }
        // The upper limit turns away shapes whose last side is a picture side rather than a class
        // count, and keeps every class number within a byte.
        if (C < 1 || C > 64 || H < 1 || W < 1) {
            qWarning() << "[OnnxFaceParser] 输出尺寸异常: C=" << C << "H=" << H << "W=" << W;
            return {};
        }
        const float *scores = outputs[0].GetTensorData<float>();
        // The map handed out last time is reused unless its receiver still holds it.
        portrait::releaseIfShared(st.labels);
        st.labels.create(H, W, CV_8UC1);
        if (channelsFirst)
            argmaxChannelsFirst(scores, C, H, W, st.labels);
        else
            argmaxChannelsLast(scores, C, H, W, st.labels);
        // Returned without copying the pixels: the receiver's matrix and st.labels refer to the
        // same memory.
        return st.labels;
    } catch (const Ort::Exception &e) {
        qWarning() << "[OnnxFaceParser] ORT 推理失败:" << e.what();
    } catch (const std::exception &e) {
        qWarning() << "[OnnxFaceParser] ORT 推理异常 (std):" << e.what();
    }
    return {};
}
