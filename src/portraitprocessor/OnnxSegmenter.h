#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

// Person segmentation: a BGR frame in, a float person mask of the frame's size out.
// Two single-frame classifiers run on ONNX Runtime or, as a last resort, on OpenCV DNN; the
// recurrent matting model runs on ONNX Runtime only and also yields a foreground picture.
// Not thread-safe: the owner serialises every call.
class OnnxSegmenter {
public:
    enum ModelVariant { MediaPipeSelfie = 0, PpHumanSeg = 1, RvmAlphaMatting = 2 };

    OnnxSegmenter();
    ~OnnxSegmenter();
    OnnxSegmenter(const OnnxSegmenter &) = delete;
    OnnxSegmenter &operator=(const OnnxSegmenter &) = delete;

    bool load(const QString &modelPath, bool forceCpu);
    bool isLoaded() const;
    ModelVariant variant() const { return m_variant; }
    bool usesOrt() const { return useOrt; }

    bool segment(const cv::Mat &bgr, cv::Mat &mask, cv::Mat &foreground);
    cv::Mat segmentMask(const cv::Mat &bgr);
    static bool isMaskHealthy(const cv::Mat &mask);

    bool forceFallbackToCpu();
    void resetRvmState();
    void unload();

    // The variant a model file stands for, judged by its file name.
    static ModelVariant variantForPath(const QString &modelPath);

private:
    struct OrtState;

    bool loadOrt(const QString &path, bool forceCpu);
    bool loadRvm();
    bool loadDnn(const QString &path);
    cv::Mat inferOrt(const cv::Mat &bgr);
    cv::Mat inferDnn(const cv::Mat &bgr);
    void inferRvm(const cv::Mat &bgr, cv::Mat &mask, cv::Mat &foreground);
    void unloadOrt();
    bool ortReady() const;

    int inputWidth = 256;
    int inputHeight = 256;
    bool loaded = false;
    ModelVariant m_variant = MediaPipeSelfie;
    bool useOrt = false;
    std::unique_ptr<OrtState> ortState;
    cv::dnn::Net net;
    QString modelPath;
    int badMaskCount = 0;
    bool cpuOnly = false;
    // The last load refused the file for its declared size; no other back end gets to try it.
    bool sizeRefused = false;
    // Kept from frame to frame: the picture at the model's input size, and the person channel
    // (rewritten only when no receiver holds it any more).
    cv::Mat m_resizedInput;
    cv::Mat m_personChannel;
};
