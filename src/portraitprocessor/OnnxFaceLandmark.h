#pragma once

#include "beauty/BeautyTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/objdetect.hpp>

// One call of the landmark model: the face followed and its points in frame pixels.
struct FaceLandmarkResult {
    cv::Rect faceRect;
    float confidence = 0.0f;
    QList<beauty::FaceLandmark> landmarks;
    bool valid = false;
};

// Finds the face in a frame (YuNet detector) and the 468 face-mesh points of that face (landmark
// model on a crop around it). The detector runs on a schedule while a face is held. All of it
// runs on the CPU. Not thread-safe: the owner serialises calls.
class OnnxFaceLandmark {
public:
    // Milliseconds of a monotonic clock; the detection schedule runs on it.
    using Clock = std::function<qint64()>;

    OnnxFaceLandmark();
    ~OnnxFaceLandmark();
    OnnxFaceLandmark(const OnnxFaceLandmark &) = delete;
    OnnxFaceLandmark &operator=(const OnnxFaceLandmark &) = delete;

    bool loadDetector(const QString &detectorPath, const QString &landmarkPath);
    bool loadLandmarkModel(const QString &path);
    void unload();
    bool isLoaded() const { return landmarkLoaded; }
    bool hasDetector() const { return detectorLoaded; }
    FaceLandmarkResult detect(const cv::Mat &frame);

    // Replaces the schedule's time base (tests drive it by hand); an empty clock restores the
    // steady one.
    void setClock(Clock clock);

    // The crop handed to the landmark model for a face rectangle: a quarter of the face's width
    // on each side, 40 % of its height above and a quarter below, cut at the frame's edges.
    static cv::Rect cropForFace(const cv::Rect &face, const cv::Size &frame);

private:
    struct OrtModel;

    cv::Rect detectFace(const cv::Mat &frame);
    cv::Rect detectFaceDnn(const cv::Mat &frame);
    cv::Mat decodeYuNet2023(const cv::Mat &image);
    QList<beauty::FaceLandmark> inferLandmarks(const cv::Mat &crop, int cropX, int cropY, int frameWidth,
                                               int frameHeight);
    QList<beauty::FaceLandmark> inferLandmarksDnn(const cv::Mat &crop, int cropX, int cropY, int frameWidth,
                                                  int frameHeight);
    QList<beauty::FaceLandmark> decodePoints(const float *values, size_t count, const cv::Size &crop, int cropX,
                                             int cropY, int frameWidth, int frameHeight) const;
    qint64 now();

    cv::Ptr<cv::FaceDetectorYN> faceDetector;
    bool useYuNet = false;
    cv::dnn::Net detNet;
    // Kept between detections: the frame at the detector's size and the detector's input blob.
    cv::Mat m_detectorImage;
    cv::Mat m_detectorBlob;
    cv::Size detInputSize{128, 128};
    cv::dnn::Net lmNet;
    std::unique_ptr<OrtModel> lmOrt;
    bool useOrt = false;
    int lmInputWidth = 192;
    int lmInputHeight = 192;
    float scoreThreshold = 0.3f;
    bool detectorLoaded = false;
    bool landmarkLoaded = false;
    cv::Rect lastFace;
    int missCount = 0;
    int failCount = 0;
    QElapsedTimer clock;
    qint64 lastDetectMs = -1;

    // OpenCV's own detector predates the 2023mar output layout; such a network is decoded here.
    bool yunet2023 = false;
    Clock clockOverride;
};
