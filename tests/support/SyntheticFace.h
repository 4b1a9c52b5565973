#pragma once

#include "beauty/BeautyTypes.h"

#include <QList>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace test {

// A drawn face whose picture, 468-point face mesh and parse masks agree with one another, so
// that the face effects can be exercised without the landmark and parsing models.
struct SyntheticFaceOptions {
    cv::Size frameSize{1280, 720};
    cv::Point2f centre{640.0f, 360.0f};
    float faceWidth = 300.0f; // pixels between mesh points 234 and 454 when facing the camera
    float rollDeg = 0.0f;     // in-plane rotation, positive turns clockwise on screen
    float yaw = 0.0f;         // radians; positive turns the nose towards the image's left
    float mouthOpen = 0.0f;   // gap between the inner lips, as a fraction of the face width
    float noiseSigma = 6.0f;  // Gaussian skin noise in grey levels
    bool spots = true;        // dark dots on the cheeks and chin
    std::optional<cv::Scalar> background; // flat BGR background instead of the default gradient
    unsigned seed = 7;
};

struct SyntheticFace {
    cv::Mat image;  // 8-bit BGR
    cv::Mat clean;  // the same picture without noise and without spots
    QList<beauty::FaceLandmark> landmarks;
    beauty::FaceParseMasks parse;
    std::vector<cv::Point> spotCentres;
    int spotRadius = 0;
    cv::Rect foreheadPatch; // plain skin: no spot, band or feature
    cv::Scalar skinColour;  // BGR of the plain skin
    cv::Scalar teethColour;
    cv::Mat underEyeBands;  // 255 where the darker bands under the eyes were drawn
};

SyntheticFace makeSyntheticFace(const SyntheticFaceOptions &options = {});

// Face-mesh index lists of the features the effects read.
extern const int kOuterLipRing[20];
extern const int kInnerLipRing[20];
extern const int kFirstEyeRing[16];
extern const int kSecondEyeRing[16];

} // namespace test
