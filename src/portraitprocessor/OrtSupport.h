#pragma once

#include "platform/UsableCores.h"

#include <onnxruntime_cxx_api.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <array>
#include <initializer_list>
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <string>
#include <vector>

// Small helpers the ONNX Runtime model wrappers share.
namespace ortsupport {

// ONNX Runtime takes paths in the platform's narrow encoding here.
inline std::string modelPath(const QString &path)
{
    return std::string(QFile::encodeName(path).constData());
}

// Names are copied out of the allocator-owned strings once, at load; the C-string views point
// into the owned storage, which lives exactly as long as the views.
struct TensorNames {
    std::vector<Ort::AllocatedStringPtr> inputStorage;
    std::vector<Ort::AllocatedStringPtr> outputStorage;
    std::vector<const char *> inputs;
    std::vector<const char *> outputs;

    void read(Ort::Session &session)
    {
        Ort::AllocatorWithDefaultOptions allocator;
        inputStorage.clear();
        outputStorage.clear();
        inputs.clear();
        outputs.clear();
        for (size_t i = 0; i < session.GetInputCount(); ++i) {
            inputStorage.push_back(session.GetInputNameAllocated(i, allocator));
            inputs.push_back(inputStorage.back().get());
        }
        for (size_t i = 0; i < session.GetOutputCount(); ++i) {
            outputStorage.push_back(session.GetOutputNameAllocated(i, allocator));
            outputs.push_back(outputStorage.back().get());
        }
    }
};

// Intra-op threads for a session that runs on the CPU provider: the cores the process may use,
// but never fewer than 2 nor more than 8. Eight threads pinned to two cores run a model several
// times slower than two.
inline int cpuThreadCount()
{
    const int n = platform::usableCoreCount();
    return n < 2 ? 2 : (n > 8 ? 8 : n);
}

// A session on the CPU provider with `threads` intra-op threads that sleep between runs. Spinning
// workers would keep a core busy after every run, a core the frame's other stages (and the video
// call beside us) need more.
inline void useCpuThreads(Ort::SessionOptions &options, int threads)
{
    options.SetIntraOpNumThreads(threads);
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.AddConfigEntry("session.inter_op.allow_spinning", "0");
}

inline std::vector<int64_t> inputShape(Ort::Session &session, size_t index)
{
    return session.GetInputTypeInfo(index).GetTensorTypeAndShapeInfo().GetShape();
}

inline std::vector<int64_t> outputShape(Ort::Session &session, size_t index)
{
    return session.GetOutputTypeInfo(index).GetTensorTypeAndShapeInfo().GetShape();
}

// No model of ours works on pictures larger than this on a side. A damaged or hostile file that
// declares more would have the wrappers allocate buffers of that size, or the runtime fail on
// every frame; a declared side of 0 can never be fed at all. Dynamic sides (negative) are sized
// by the wrappers themselves.
constexpr int64_t kMaxModelSide = 4096;

inline QString shapeText(const std::vector<int64_t> &shape)
{
    QStringList dims;
    for (int64_t d : shape)
        dims << QString::number(d);
    return QLatin1Char('[') + dims.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Checks the sides (axes) of one declared tensor shape. On a side that is 0 or too large it
// warns, naming the model file and the shape, and answers false.
inline bool sidesUsable(const char *tag, const QString &modelPath, const char *tensor,
                        const std::vector<int64_t> &shape, std::initializer_list<size_t> axes)
{
    for (size_t axis : axes) {
        if (axis >= shape.size())
            continue;
        const int64_t side = shape[axis];
        if (side == 0 || side > kMaxModelSide) {
            qWarning().noquote() << tag << "模型尺寸不可用, 拒绝加载:" << QFileInfo(modelPath).fileName() << tensor
                                 << shapeText(shape) << QStringLiteral("(每边须在 1..%1 之间)").arg(kMaxModelSide);
            return false;
        }
    }
    return true;
}

// Writes an 8-bit BGR (or BGRA, alpha ignored) picture into a model's float input in RGB order,
// byte v of colour c (red, green, blue) becoming v * scale[c] + offset[c]: as three planes
// (channel-first) or as interleaved pixels. Reading the bytes swapped spares a converted copy of
// the picture. `dst` holds at least cols * rows * 3 floats. Any other picture type throws
// cv::Exception, as a colour conversion of it would.
inline void fillRgbInput(const cv::Mat &bgr, float *dst, bool channelsFirst, const std::array<float, 3> &scale,
                         const std::array<float, 3> &offset = {0.0f, 0.0f, 0.0f})
{
    CV_Assert(bgr.depth() == CV_8U && (bgr.channels() == 3 || bgr.channels() == 4));
    const int cn = bgr.channels();
    const int width = bgr.cols;
    const size_t plane = size_t(width) * size_t(bgr.rows);
    for (int y = 0; y < bgr.rows; ++y) {
        const uchar *px = bgr.ptr<uchar>(y);
        if (channelsFirst) {
            float *red = dst + size_t(y) * size_t(width);
            float *green = red + plane;
            float *blue = green + plane;
            int x = 0;
#if CV_SIMD128
            // Sixteen pixels at a time: the compiler does not split the interleaved bytes itself.
            // A multiply and then an add, as below, so that every value is the same.
            if (cn == 3) {
                const cv::v_float32x4 scales[3] = {cv::v_setall_f32(scale[0]), cv::v_setall_f32(scale[1]),
                                                   cv::v_setall_f32(scale[2])};
                const cv::v_float32x4 offsets[3] = {cv::v_setall_f32(offset[0]), cv::v_setall_f32(offset[1]),
                                                    cv::v_setall_f32(offset[2])};
                float *planes[3] = {red, green, blue};
                for (; x + 16 <= width; x += 16, px += 48) {
                    cv::v_uint8x16 bytes[3];
                    cv::v_load_deinterleave(px, bytes[2], bytes[1], bytes[0]);
                    for (int c = 0; c < 3; ++c) {
                        cv::v_uint16x8 half[2];
                        cv::v_expand(bytes[c], half[0], half[1]);
                        for (int h = 0; h < 2; ++h) {
                            cv::v_uint32x4 quarter[2];
                            cv::v_expand(half[h], quarter[0], quarter[1]);
                            for (int q = 0; q < 2; ++q) {
                                const cv::v_float32x4 v = cv::v_cvt_f32(cv::v_reinterpret_as_s32(quarter[q]));
                                cv::v_store(planes[c] + x + 8 * h + 4 * q, v * scales[c] + offsets[c]);
                            }
                        }
                    }
                }
            }
#endif
            for (; x < width; ++x, px += cn) {
                red[x] = px[2] * scale[0] + offset[0];
                green[x] = px[1] * scale[1] + offset[1];
                blue[x] = px[0] * scale[2] + offset[2];
            }
        } else {
            float *out = dst + size_t(y) * size_t(width) * 3;
            for (int x = 0; x < width; ++x, px += cn, out += 3) {
                out[0] = px[2] * scale[0] + offset[0];
                out[1] = px[1] * scale[1] + offset[1];
                out[2] = px[0] * scale[2] + offset[2];
            }
        }
    }
}

// Wraps `buffer` without copying as a [1, 3, H, W] or [1, H, W, 3] float tensor.
inline Ort::Value imageTensor(const Ort::MemoryInfo &memoryInfo, std::vector<float> &buffer, bool channelsFirst,
                              int height, int width)
{
    const std::array<int64_t, 4> shape = channelsFirst ? std::array<int64_t, 4>{1, 3, height, width}
                                                       : std::array<int64_t, 4>{1, height, width, 3};
    return Ort::Value::CreateTensor<float>(memoryInfo, buffer.data(), buffer.size(), shape.data(), shape.size());
}

// Runs the session on `buffer`, wrapped as by imageTensor, as its first input, asking for every
// output.
inline std::vector<Ort::Value> runImage(Ort::Session &session, const TensorNames &names,
                                        const Ort::MemoryInfo &memoryInfo, std::vector<float> &buffer,
                                        bool channelsFirst, int height, int width)
{
    Ort::Value input = imageTensor(memoryInfo, buffer, channelsFirst, height, width);
    return session.Run(Ort::RunOptions{nullptr}, names.inputs.data(), &input, 1, names.outputs.data(),
                       names.outputs.size());
}

// As runImage, but writes the first output into `output`, a tensor the caller owns and sized as
// the model declares it; asks for no other output.
inline void runImageInto(Ort::Session &session, const TensorNames &names, const Ort::MemoryInfo &memoryInfo,
                         std::vector<float> &buffer, bool channelsFirst, int height, int width, Ort::Value &output)
{
    Ort::Value input = imageTensor(memoryInfo, buffer, channelsFirst, height, width);
    session.Run(Ort::RunOptions{nullptr}, names.inputs.data(), &input, 1, names.outputs.data(), &output, 1);
}

} // namespace ortsupport
