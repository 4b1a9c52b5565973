#pragma once

#include "beauty/BeautyTypes.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

// The CPU colour stage of the processed picture: a preset look, a 3D look-up table read from a
// ".cube" file, skin smoothing, whitening and eye enlargement, in that order, each with its own
// strength. It also keeps the look-up table that the OpenGL filter path copies.
//
// No lock: the owner drives it from the frame worker thread only.
class ColorFilter {
public:
    // In the order of the effects panel's buttons.
    enum Preset { None = 0, Warm, Cool, BlackWhite, Vintage, Film, Vivid, Faded, Drama };

    // The filtered image, or the input itself when nothing is active or the input is empty.
    // `landmarks` are face-mesh points in the image's pixel coordinates. Without
    // `fullFrameSmoothSkin` smoothing is limited to the face.
    cv::Mat apply(const cv::Mat &image, const QList<beauty::FaceLandmark> &landmarks,
                  bool fullFrameSmoothSkin);
    bool isActive() const;

    // A ".cube" file larger than this is no table anybody made; it is not read.
    static constexpr qint64 kMaxCubeBytes = 16LL * 1024 * 1024;

    // On failure (a path that names no plain file of at most kMaxCubeBytes among them) the filter
    // is left without a table.
    bool loadLut(const QString &path);
    void clearLut();
    void copyLut(std::vector<cv::Vec3f> &out) const;

    void setSmoothSkin(float strength);
    void setWhitening(float strength);
    void setBigEye(float strength);

    // The stages on their own (the image is 8-bit BGR in every case).
    static cv::Mat blendIntensity(const cv::Mat &base, const cv::Mat &filtered, float strength);
    cv::Mat presetImage(const cv::Mat &image) const;
    cv::Mat applyLut(const cv::Mat &image) const;
    cv::Mat applySmoothSkin(const cv::Mat &image) const;
    cv::Mat whiten(const cv::Mat &image) const;
    cv::Mat applyBigEye(const cv::Mat &image, const QList<beauty::FaceLandmark> &landmarks) const;

    int preset = None;
    float intensity = 0.7f;
    std::vector<cv::Vec3f> lut; // (red, green, blue), red varying fastest, then green, then blue
    int lutSize = 0;
    bool lutLoaded = false;
    float lutIntensity = 1.0f;
    float smoothSkin = 0.0f;
    float whitening = 0.0f;
    float bigEye = 0.0f;
    float lutGamma = 1.0f;
    // Changes whenever the table changes, so that a GPU copy knows when to upload it again.
    uint32_t lutVersion = 0;

private:
    bool parseCubeFile(const QString &path);
    void smoothFaceRegion(cv::Mat &image, const QList<beauty::FaceLandmark> &landmarks) const;

    // The table in the lookup's own layout, rebuilt when the table changes.
    mutable std::vector<cv::Vec4f> m_padded;
    mutable uint32_t m_paddedVersion = 0;
    mutable bool m_paddedValid = false;
};
