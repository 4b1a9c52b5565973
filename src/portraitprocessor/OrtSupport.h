#pragma once

#include <onnxruntime_cxx_api.h>

#include <QFile>
#include <QString>
#include <string>
#include <thread>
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

// Intra-op threads for a session that runs on the CPU provider: the machine's threads, but
// never fewer than 2 nor more than 8.
inline int cpuThreadCount()
{
    unsigned hw = std::thread::hardware_concurrency();
    int n = hw == 0 ? 4 : static_cast<int>(hw);
    return n < 2 ? 2 : (n > 8 ? 8 : n);
}

inline std::vector<int64_t> inputShape(Ort::Session &session, size_t index)
{
    return session.GetInputTypeInfo(index).GetTensorTypeAndShapeInfo().GetShape();
}

} // namespace ortsupport
