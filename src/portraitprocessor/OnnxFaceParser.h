#pragma once

#include <QString>
#include <memory>
#include <opencv2/core.hpp>

// Face parsing: a BGR frame in, a label map out, holding per pixel the class with the highest
// score. Runs on ONNX Runtime only. Not thread-safe: the owner serialises calls.
class OnnxFaceParser {
public:
    OnnxFaceParser();
    ~OnnxFaceParser();
    OnnxFaceParser(const OnnxFaceParser &) = delete;
    OnnxFaceParser &operator=(const OnnxFaceParser &) = delete;

    bool load(const QString &path);
    bool isLoaded() const { return loaded; }
    bool usesGpu() const { return m_usesGpu; }
    // The label map at the frame's size.
    cv::Mat parse(const cv::Mat &frame);
    // The label map at the model's output size, where per-frame work on it is cheapest; the
    // frame-sized map is this one resized with INTER_NEAREST.
    cv::Mat parseAtModelSize(const cv::Mat &frame);

    int inputWidth = 512;
    int inputHeight = 512;

    // Intra-op threads of a CPU session; 0 picks the usable cores within 2..8. Takes effect
    // at the next load.
    void setCpuThreadCount(int threads) { cpuThreads = threads; }
    QString modelPath() const { return m_modelPath; }

private:
    struct OrtState;

    bool loadOrt(const QString &path, bool &gpu);
    cv::Mat infer(const cv::Mat &frame);

    bool loaded = false;
    bool m_usesGpu = false;
    QString m_modelPath;
    std::unique_ptr<OrtState> ortState;
    int cpuThreads = 0;
};
